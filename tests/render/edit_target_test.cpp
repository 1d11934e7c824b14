// The export target's own rules: where file clips go, its range, the job
// properties a render reads and what its settings copy into.
#include <gtest/gtest.h>

#include <string>

#include <engine/ZtClip.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>
#include <render/ZtDShowEditTarget.h>
#include <render/ZtMpegMergeTarget.h>
#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/video_format.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>

namespace {

class EditTarget : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = zt_test::ScratchFolder("edit_target");
    movie = zt_test::MakeWithFfmpeg(dir + "/both.avi",
                                    zt_test::Words("-f lavfi -i testsrc2=size=64x48:rate=25 -f lavfi -i "
                                                   "sine=r=48000 -t 1 -c:v mjpeg -c:a pcm_s16le"));
    sound = zt_test::MakeWithFfmpeg(dir + "/sound.wav", zt_test::Words("-f lavfi -i sine=r=48000 -t 1"));
  }
  void SetUp() override {
    ZteeInitialize();
    ZtInstallRenderTargets();
    job = ZteeCreateJoblist("Editor", nullptr, nullptr, (dir + "/temp").c_str());
    target = static_cast<ZtDShowEditTarget*>(ZteeCreateTarget(job, 3));
  }
  void TearDown() override {
    ZteeUninitialize();
    ZtSetTargetFactory(nullptr);
  }
  static std::string dir, movie, sound;
  ZtHandle job = nullptr;
  ZtDShowEditTarget* target = nullptr;
};
std::string EditTarget::dir, EditTarget::movie, EditTarget::sound;

TEST_F(EditTarget, FileClipsGoIntoTheFirstTracksWithTheirSoundLinked) {
  ASSERT_FALSE(movie.empty());
  ASSERT_FALSE(sound.empty());
  auto* clip = static_cast<ZtClip*>(ZteeAddClip(target, ZteeOpenFile(movie.c_str(), job), 0.0, 1.0, 0.0));
  ASSERT_NE(clip, nullptr);
  ASSERT_EQ(target->m_videoTracks.size(), 1u);
  ASSERT_EQ(target->m_audioTracks.size(), 1u);
  ZtClip* video = target->m_videoTracks[0];
  ZtClip* audio = target->m_audioTracks[0];
  // The clip in the video track, a copy of it in the audio track linked to
  // it, and the audio track linked to the video track it came after.
  ASSERT_EQ(video->GetChildCount(), 1);
  EXPECT_EQ(video->GetChild(0), clip);
  ASSERT_EQ(audio->GetChildCount(), 1);
  ZtClip* copy = audio->GetChild(0);
  EXPECT_NE(copy, clip);
  EXPECT_EQ(copy->GetFile(), clip->GetFile());
  EXPECT_EQ(clip->GetLinkedClip(0), copy);
  EXPECT_EQ(video->GetLinkedClip(0), audio);

  // A sound file goes into the audio track only.
  ASSERT_NE(ZteeAddClip(target, ZteeOpenFile(sound.c_str(), job), 0.0, 1.0, 1.0), nullptr);
  EXPECT_EQ(video->GetChildCount(), 1);
  EXPECT_EQ(audio->GetChildCount(), 2);

  // Tracks are video or audio.
  ZtClip other(2, 0.0, 0.0);
  EXPECT_FALSE(target->AddClip(&other));
  EXPECT_EQ(target->GetClipCount(), 2);
}

TEST_F(EditTarget, ARangeStartsNearZeroWhereverTheFirstClipIs) {
  ZtHandle track = ZteeAddTrack(target, 1, 0);
  ZtHandle frames = ZteeRegisterUserClipClass(
      [](void*, BITMAPINFOHEADER* h) {
        *h = zt_test::Rgb24Format(16, 16);
        return 1;
      },
      nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(ZteeAddUserClip(track, frames, 5.0, 6.0, nullptr), nullptr);
  EXPECT_EQ(target->ComputeRange(), 60000000 - 100);
  EXPECT_EQ(target->m_llRangeStart, 100);
  EXPECT_EQ(target->GetEndTime(), 6.0);
}

TEST_F(EditTarget, RendersReadTheNetworkAndAviVersionProperties) {
  ZteeAddTrack(target, 1, 0);
  ASSERT_TRUE(ZteeSetTargetParameters(target, "type=mpeg;subtype=mpeg1;"));
  struct Step {
    const char* key;
    const char* value;
    int net, version;
  };
  // Nothing is open for writing: each render reads the properties and stops.
  const Step steps[] = {{nullptr, nullptr, 0, 0},    {"AVIVersion", "1", 0, 10}, {"AVIVersion", "1.5", 0, 15},
                        {"MpegNet", "0", 0, 15},     {"MpegNet", "1", 1, 15},    {"MpegNet", "0", 1, 15}};
  for (const Step& s : steps) {
    if (s.key != nullptr) ZteeSetJoblistProperty(job, s.key, s.value);
    EXPECT_TRUE(target->Render());
    EXPECT_EQ(target->m_bMpegNet, s.net) << (s.key ? s.key : "") << "=" << (s.value ? s.value : "");
    EXPECT_EQ(target->m_nAviVersion, s.version) << (s.key ? s.key : "") << "=" << (s.value ? s.value : "");
    EXPECT_FALSE(target->GetRenderResult());
  }
}

TEST_F(EditTarget, SettingsCopyOnlyIntoAnotherExportTarget) {
  ASSERT_TRUE(ZteeSetTargetParameters(target, "type=dvavi;ntsc=no;samplerate=48000;"));
  target->m_strProfileName = "mine";
  auto* copy = static_cast<ZtDShowEditTarget*>(ZteeCreateTarget(job, 3));
  ASSERT_TRUE(target->CopySettingsTo(copy));
  EXPECT_EQ(copy->GetOutputType(), 3);
  EXPECT_EQ(copy->m_bDvNtsc, 0);
  EXPECT_EQ(copy->GetFrameRate(), 25.0);
  EXPECT_EQ(copy->m_strProfileName, "");  // names stay with their target

  // Any other kind of target joins MPEG files: it takes the common part only.
  ZtTarget* merge = static_cast<ZtTarget*>(ZteeCreateTarget(job, 0));
  ASSERT_TRUE(merge->IsKindOf(ZT_RUNTIME_CLASS(ZtMpegMergeTarget)));
  EXPECT_FALSE(target->CopySettingsTo(merge));
  EXPECT_EQ(merge->GetFrameRate(), 25.0);
}

}  // namespace

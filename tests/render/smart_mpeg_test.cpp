// Smart MPEG export and the MPEG merge: copied stretches keep the source's
// bytes, the results pass dvdauthor and vcdimager, and failures and cancels
// are reported as such.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <engine/ZtClip.h>
#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtMpegFile.h>
#include <render/ZtDShowEditTarget.h>
#include <render/ZtMpegMergeTarget.h>
#include <render/ZtMpegSmartTarget.h>
#include <testsupport/disc_authoring.h>
#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>

namespace {

namespace fs = std::filesystem;

// The GOPs of a video elementary stream: each from its GOP header up to the
// next GOP, sequence header or sequence end, without the 8 header bytes
// (time code and flags change when pieces are joined).
std::vector<std::string> Gops(const std::string& es) {
  std::vector<std::string> gops;
  size_t at = es.find(std::string("\0\0\1\xB8", 4));
  while (at != std::string::npos) {
    size_t end = at + 4;
    for (;;) {
      end = es.find(std::string("\0\0\1", 3), end);
      if (end == std::string::npos) break;
      const unsigned char code = static_cast<unsigned char>(es[end + 3]);
      if (code == 0xB8 || code == 0xB3 || code == 0xB7) break;
      end += 3;
    }
    gops.push_back(es.substr(at + 8, (end == std::string::npos ? es.size() : end) - at - 8));
    at = end == std::string::npos ? end : es.find(std::string("\0\0\1\xB8", 4), end);
  }
  return gops;
}

// The GOPs of the movie's video stream, copied out by ffmpeg as an
// elementary stream of that format.
std::vector<std::string> GopsOf(const std::string& movie, const char* format) {
  const zt_test::ProgramResult r = zt_test::RunProgram(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", movie, "-map", "0:v", "-c", "copy", "-f", format, "-"});
  EXPECT_TRUE(r.Ok()) << r.err;
  return Gops(r.out);
}

// A joblist whose continue answer the test decides, and which keeps every
// text it sends.
class TestJob : public ZtJoblist {
 public:
  explicit TestJob(const std::string& temp) : ZtJoblist("Editor", &TestJob::Event, this, temp.c_str()) {}
  BOOL ShouldContinue() override { return stop ? !stop(*this) : TRUE; }
  static int Event(void* user, const char*, int code, const char* text, int*) {
    auto* self = static_cast<TestJob*>(user);
    if (text != nullptr && code % 10 != 0) self->texts += std::to_string(code % 10) + ":" + text + "\n";
    return 0;
  }
  std::function<bool(ZtJoblist&)> stop;
  std::string texts;
};

class SmartMpeg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ZteeInitialize();
    ZtInstallRenderTargets();
    dir = zt_test::ScratchFolder("smart_mpeg");
    fs::create_directories(dir + "/temp");
    // A DVD source of 10 s (GOPs of 15 pictures) and two VCD clips of 3 s,
    // made once for both suites.
    const std::pair<const char*, const char*> sources[] = {
        {"dvd.mpg", "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                    "-t 10 -target pal-dvd -c:a mp2 -b:a 224k"},
        {"a.mpg", "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                  "-t 3 -target pal-vcd"},
        {"b.mpg", "-f lavfi -i smptebars=size=352x288:rate=25 -f lavfi -i sine=frequency=660:sample_rate=44100 "
                  "-t 3 -target pal-vcd"},
        {"svcd.mpg", "-f lavfi -i testsrc=size=480x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                     "-t 1 -target pal-svcd"},
    };
    for (const auto& [name, args] : sources) {
      std::string errors;
      EXPECT_FALSE(zt_test::MakeWithFfmpeg(dir + "/" + name, zt_test::Words(args), &errors).empty()) << errors;
    }
  }
  void SetUp() override { fs::remove_all(dir + "/temp"); }

  // An export target holding the clips given as (file, in, out, position).
  struct Edit {
    Edit(const std::string& dirName, const char* parameters) : job(dirName + "/temp"), target(&job) {
      EXPECT_TRUE(target.SetParameters(parameters));
    }
    ZtClip* Add(const std::string& path, double in, double out, double at) {
      auto* file = static_cast<ZtFile*>(ZteeOpenFile(path.c_str(), &job));
      EXPECT_NE(file, nullptr) << path;
      auto* clip = new ZtClip(file, in, out, at);
      EXPECT_TRUE(target.AddClip(clip));
      return clip;
    }
    TestJob job;
    ZtDShowEditTarget target;
  };

  static bool TempFolderEmpty() {
    return fs::is_empty(dir + "/temp");
  }
  static inline std::string dir;
};

TEST_F(SmartMpeg, CopiesTheSourceGopsAndPassesDvdauthor) {
  Edit edit(dir, "type=mpeg;subtype=dvd;ntsc=no;vbr=yes;render=smart;");
  auto* source = static_cast<ZtMpegFile*>(ZteeOpenFile((dir + "/dvd.mpg").c_str(), &edit.job));
  ASSERT_NE(source, nullptr);
  // The export takes the source's stream facts, as the settings dialog does.
  ASSERT_TRUE(edit.target.SetFormatFromFile(source));
  ASSERT_TRUE(edit.target.SetParameters("type=mpeg;subtype=dvd;ntsc=no;vbr=yes;render=smart;"));
  edit.target.m_mpegInfo.nAspectRatio = source->GetStreamInfo()->nAspectRatio;
  edit.target.m_nBitRate = source->GetBitRate();
  edit.Add(dir + "/dvd.mpg", 0, 10, 0);
  const std::string movie = dir + "/smart.mpg";
  ASSERT_TRUE(edit.target.OpenOutput(movie.c_str()));
  ASSERT_TRUE(edit.target.Render());
  ASSERT_TRUE(edit.target.GetRenderResult()) << edit.job.texts;
  EXPECT_NE(edit.job.texts.find("Copying part 1"), std::string::npos) << edit.job.texts;
  EXPECT_EQ(zt_test::CountPictures(movie), 250);
  EXPECT_TRUE(TempFolderEmpty());

  // Every source GOP of the copied stretch is in the output byte for byte.
  const auto src = GopsOf(dir + "/dvd.mpg", "mpeg2video"), out = GopsOf(movie, "mpeg2video");
  ASSERT_EQ(src.size(), 17u);  // 250 pictures in GOPs of 15
  int copied = 0;
  for (const std::string& g : out)
    for (size_t i = 0; i < src.size(); ++i)
      if (g == src[i]) ++copied;
  // Copied: the GOPs that start at or after frame 61 and end by frame 189;
  // GOP 4 (frames 60..74) starts one frame too early, so 75..179: 7 GOPs.
  EXPECT_EQ(copied, 7);

  EXPECT_EQ(zt_test::DvdauthorComplaints(movie, dir + "/dvd"), "");
}

// The smart target on its own, over a DVD edit whose middle is copied;
// stop decides when the joblist says the job must end.
class SmartMpegFaults : public SmartMpeg {
 protected:
  int RunSmart(Edit& edit, const std::string& movie) {
    auto* source = static_cast<ZtMpegFile*>(ZteeOpenFile((dir + "/dvd.mpg").c_str(), &edit.job));
    edit.target.m_mpegInfo.nAspectRatio = source->GetStreamInfo()->nAspectRatio;
    edit.target.m_nBitRate = source->GetBitRate();
    edit.target.m_mpegInfo.bVbr = 1;
    edit.Add(dir + "/dvd.mpg", 0, 10, 0);
    ZtMpegSmartTarget smart(&edit.job);
    smart.m_pParent = &edit.target;
    return smart.RenderTo(movie.c_str());
  }
};

TEST_F(SmartMpegFaults, APieceThatCannotBeJoinedFailsTheExport) {
  Edit edit(dir, "type=mpeg;subtype=dvd;ntsc=no;render=smart;");
  // Once the audio is being rendered every video piece is done: the last
  // rendered one is taken away, so the join cannot append it.
  edit.job.stop = [](ZtJoblist& job) {
    const auto& files = job.GetTempFiles();
    bool audio = false;
    for (const std::string& f : files) audio = audio || f.find("audio_full") != std::string::npos;
    if (audio)
      for (const std::string& f : files)
        if (f.find("filted_v2") != std::string::npos) fs::remove(f);
    return false;
  };
  const std::string movie = dir + "/unjoined.mpg";
  EXPECT_EQ(RunSmart(edit, movie), 1);
  EXPECT_FALSE(edit.target.GetRenderResult());
  EXPECT_NE(edit.job.texts.find("could not be joined"), std::string::npos) << edit.job.texts;
  EXPECT_FALSE(fs::exists(movie));
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(SmartMpegFaults, ACancelWhilePackingIsACancel) {
  Edit edit(dir, "type=mpeg;subtype=dvd;ntsc=no;render=smart;");
  // The multiplexer's stage is the last ninth of the progress.
  edit.job.stop = [](ZtJoblist& job) { return job.GetStageStart() > 85.0; };
  EXPECT_EQ(RunSmart(edit, dir + "/cancelled.mpg"), 0);
  EXPECT_FALSE(edit.target.GetRenderResult());
  EXPECT_NE(edit.job.texts.find("Joining"), std::string::npos) << edit.job.texts;
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(SmartMpegFaults, AStretchThatCannotBeCutIsRenderedOnce) {
  Edit edit(dir, "type=mpeg;subtype=dvd;ntsc=no;render=smart;");
  // The source is opened and found copyable, then taken away: its cut fails
  // and its frames go to the neighbouring renders, each frame once. It is
  // back once the cut has been tried, so the renders read its pictures.
  const std::string copy = dir + "/gone-dvd.mpg";
  edit.job.stop = [&](ZtJoblist&) {
    if (!fs::exists(copy)) fs::copy_file(dir + "/dvd.mpg", copy);
    return false;
  };
  fs::copy_file(dir + "/dvd.mpg", copy, fs::copy_options::overwrite_existing);
  auto* source = static_cast<ZtMpegFile*>(ZteeOpenFile(copy.c_str(), &edit.job));
  edit.target.m_mpegInfo.nAspectRatio = source->GetStreamInfo()->nAspectRatio;
  edit.target.m_nBitRate = source->GetBitRate();
  edit.target.m_mpegInfo.bVbr = 1;
  edit.Add(copy, 0, 10, 0);
  fs::remove(copy);
  const std::string movie = dir + "/uncut.mpg";
  ZtMpegSmartTarget smart(&edit.job);
  smart.m_pParent = &edit.target;
  ASSERT_EQ(smart.RenderTo(movie.c_str()), 1);
  ASSERT_TRUE(edit.target.GetRenderResult()) << edit.job.texts;
  EXPECT_EQ(edit.job.texts.find("Real cut"), std::string::npos);
  EXPECT_EQ(zt_test::CountPictures(movie), 250);
  EXPECT_TRUE(TempFolderEmpty());
}

// ---- Merge --------------------------------------------------------------------

TEST_F(SmartMpeg, MergesTwoVcdClipsWithoutReencoding) {
  Edit edit(dir, "type=mpeg;subtype=vcd;ntsc=no;render=merge;");
  edit.Add(dir + "/a.mpg", 0, 3, 0);
  edit.Add(dir + "/b.mpg", 0, 3, 3);
  const std::string movie = dir + "/merged.mpg";
  ASSERT_TRUE(edit.target.OpenOutput(movie.c_str()));
  ASSERT_TRUE(edit.target.Render());
  ASSERT_TRUE(edit.target.GetRenderResult()) << edit.job.texts;
  EXPECT_EQ(zt_test::CountPictures(movie), 150);
  // Both clips' GOPs are in the result unchanged.
  auto expected = GopsOf(dir + "/a.mpg", "mpeg1video");
  const auto second = GopsOf(dir + "/b.mpg", "mpeg1video");
  expected.insert(expected.end(), second.begin(), second.end());
  const auto merged = GopsOf(movie, "mpeg1video");
  ASSERT_EQ(merged.size(), expected.size());
  // The second clip's first GOP may be closed by the joiner; all others match.
  int same = 0;
  for (size_t i = 0; i < merged.size(); ++i) same += merged[i] == expected[i];
  EXPECT_GE(same, static_cast<int>(expected.size()) - 1);
  EXPECT_EQ(zt_test::VcdimagerComplaints(movie, "vcd2", dir + "/disc"), "");
  EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(SmartMpeg, MergeAcceptsOnlyMatchingClipsAndWeighsEachCutByItsOwnLength) {
  TestJob job(dir + "/temp");
  ZtMpegMergeTarget merge(&job);
  auto clip = [&](const char* name, double in, double out, double at) {
    return new ZtClip(static_cast<ZtFile*>(ZteeOpenFile((dir + "/" + name).c_str(), &job)), in, out, at);
  };
  ZtClip* svcd = clip("svcd.mpg", 0, 1, 0);
  EXPECT_TRUE(merge.AddClip(clip("a.mpg", 0, 0.96, 0)));      // frames 0..24: 25
  EXPECT_FALSE(merge.AddClip(svcd));                          // another kind
  EXPECT_TRUE(merge.AddClip(clip("b.mpg", 0, 1.96, 0.96)));   // 50
  EXPECT_TRUE(merge.AddClip(clip("a.mpg", 0, 2.96, 2.92)));   // frames 73..147: 75
  delete svcd;
  const std::vector<UINT> weights = merge.StageWeights();
  ASSERT_EQ(weights.size(), 4u);
  EXPECT_EQ(weights[0], 25u);
  EXPECT_EQ(weights[1], 50u);
  EXPECT_EQ(weights[2], 75u);
  EXPECT_EQ(weights[3], 150u / 8);
}

TEST_F(SmartMpeg, MergeResultIsResetAndCancelIsSeenBetweenCuts) {
  TestJob job(dir + "/temp");
  ZtMpegMergeTarget merge(&job);
  const std::string copy = dir + "/temp-a.mpg";
  fs::copy_file(dir + "/a.mpg", copy, fs::copy_options::overwrite_existing);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(merge.AddClip(new ZtClip(static_cast<ZtFile*>(ZteeOpenFile(copy.c_str(), &job)), 0, 3, 3.0 * i)));
  const std::string movie = dir + "/merge-twice.mpg";
  ASSERT_TRUE(merge.OpenOutput(movie.c_str()));
  ASSERT_TRUE(merge.Render()) << job.texts;
  EXPECT_TRUE(merge.GetRenderResult());
  // The same merge once its source is gone: it fails and says so.
  fs::remove(copy);
  ASSERT_TRUE(merge.OpenOutput(movie.c_str()));
  EXPECT_FALSE(merge.Render());
  EXPECT_FALSE(merge.GetRenderResult());
  // A cancel between the cuts: the last question before the second cut is
  // the merge's own (the cutter asks at every start code). A first run counts
  // the questions, a second one says stop at that one.
  fs::copy_file(dir + "/a.mpg", copy, fs::copy_options::overwrite_existing);
  int calls = 0, beforeSecond = 0;
  job.texts.clear();
  job.stop = [&](ZtJoblist&) {
    ++calls;
    if (job.texts.find("Cutting clip 2") == std::string::npos) beforeSecond = calls;
    return false;
  };
  ASSERT_TRUE(merge.OpenOutput(movie.c_str()));
  ASSERT_TRUE(merge.Render()) << job.texts;
  ASSERT_GT(beforeSecond, 1);
  job.texts.clear();
  calls = 0;
  job.stop = [&](ZtJoblist&) { return ++calls >= beforeSecond; };
  ASSERT_TRUE(merge.OpenOutput(movie.c_str()));
  EXPECT_FALSE(merge.Render());
  EXPECT_NE(job.texts.find("Cutting clip 1"), std::string::npos) << job.texts;
  EXPECT_EQ(job.texts.find("Cutting clip 2"), std::string::npos) << job.texts;
  EXPECT_EQ(job.texts.find("could not be cut"), std::string::npos) << job.texts;
  fs::remove(copy);
}

}  // namespace

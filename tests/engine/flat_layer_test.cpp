/*
 * Tests the flat functions that work on handles, from joblists and files down to clips, filters
 * and links. The tests build a project through these calls, joblist first, then target, tracks and
 * clips, and read it back mostly through the same layer. A null joblist handle stands for the
 * first joblist, which is created on demand. Files belong to a joblist but can be used by clips in
 * another one, so closing them depends on every user.
 */
#include "model_fixture.h"

#include <engine/ZtFilter.h>
#include <engine/ZtTime.h>

namespace model_test {
namespace {

using FlatJobsTest = EngineTest;

TEST_F(FlatJobsTest, DefaultJoblist) {
  // Deleting the default joblist when there is none succeeds and does not create one first.
  EXPECT_EQ(ZteeDeleteJoblist(nullptr), 1);
  EXPECT_TRUE(g_ZtJoblists.empty());
  // This query is what creates "Default"; the repeat below must reuse it rather than add a second.
  EXPECT_EQ(ZteeGetFileCount(nullptr), 0);
  ASSERT_EQ(g_ZtJoblists.size(), 1u);
  EXPECT_EQ(g_ZtJoblists[0]->GetName(), "Default");
  EXPECT_EQ(ZteeGetFileCount(nullptr), 0);
  EXPECT_EQ(g_ZtJoblists.size(), 1u);
  ZtHandle other = ZteeCreateJoblist("Other", nullptr, nullptr, "");
  EXPECT_EQ(ZteeGetJoblist(other), other);
  EXPECT_EQ(ZteeGetJoblist(nullptr), g_ZtJoblists[0]);
  EXPECT_EQ(ZteeDeleteJoblist(nullptr), 1);
  // With the default deleted, "Other" is first in the list and takes over the role of the null
  // handle. No new "Default" appears while any joblist exists.
  EXPECT_EQ(ZteeGetJoblist(nullptr), other);
}

TEST_F(FlatJobsTest, FileClassByExtension) {
  // Extensions are compared without case, and a name without one counts as MPEG. The dot in
  // "my.dir/take" belongs to the folder, so that name has no extension either.
  struct {
    const char* name;
    int cls;
    BOOL open;
  } cases[] = {
      {"a.AVI", ZtFileClassAvi, TRUE},        {"b.wma", ZtFileClassPlain, TRUE},
      {"take", ZtFileClassMpeg, TRUE},        {"c.Mp3", ZtFileClassPlain, TRUE},
      {"d.dvr-ms", ZtFileClassAsf, TRUE},     {"e.mpg", ZtFileClassMpeg, TRUE},
      {"my.dir/take", ZtFileClassMpeg, TRUE}, {"http://host/v.wmv", ZtFileClassAsf, TRUE},
      {"mms://media.example.org/live", ZtFileClassAsf, FALSE},
  };
  for (const auto& c : cases) {
    // Starts at a value that no row expects, so an output left unset fails. The reset of
    // lastFileClass below serves the same end by hiding the previous row's class.
    BOOL open = -1;
    EXPECT_EQ(ZtFileClassOf(c.name, &open), c.cls) << c.name;
    EXPECT_EQ(open, c.open) << c.name;
    lastFileClass = -1;
    ZtFile* f = static_cast<ZtFile*>(ZteeOpenFile(c.name, nullptr));
    ASSERT_NE(f, nullptr) << c.name;
    EXPECT_EQ(lastFileClass, c.cls) << c.name;
    EXPECT_EQ(ZteeGetFileName(f), c.name);
  }
}

TEST_F(FlatJobsTest, OpenFindAndCloseFiles) {
  ZtHandle f = ZteeOpenFile("Song.wav", nullptr);
  ASSERT_NE(f, nullptr);
  // File names match without case, so opening the same file again returns the existing handle and
  // the count stays at 1.
  EXPECT_EQ(ZteeOpenFile("SONG.WAV", nullptr), f);
  EXPECT_EQ(ZteeFindFile("song.wav", nullptr), f);
  EXPECT_EQ(ZteeGetFileCount(nullptr), 1);
  EXPECT_EQ(ZteeGetFile(nullptr, 0), f);
  EXPECT_EQ(ZteeGetFile(nullptr, 1), nullptr);
  // A failed open must leave no half-made file in the joblist, as the unchanged count shows.
  EXPECT_EQ(ZteeOpenFile("missing.wav", nullptr), nullptr);
  EXPECT_EQ(ZteeGetFileCount(nullptr), 1);
  // In use by a clip of a track of another joblist.
  ZtHandle job = ZteeCreateJoblist("ImageFile", nullptr, nullptr, "");
  ZtHandle track = ZteeAddTrack(ZteeCreateTarget(job, 3), 0, 0);
  // The clip lives under the second joblist while the file belongs to the default one, so the
  // in-use check has to look beyond the file's own joblist.
  ZtHandle clip = ZteeAddClip(track, f, 0, 1, 0);
  EXPECT_EQ(ZteeIsFileInUse(f), 1);
  EXPECT_EQ(ZteeIsFileNameInUse("SONG.wav"), 1);
  // Closing is refused while the clip exists; once the clip is deleted, the same call succeeds.
  EXPECT_EQ(ZteeCloseFile(f), 0);
  EXPECT_EQ(ZteeGetFileCount(nullptr), 1);
  EXPECT_EQ(ZteeDeleteObject(clip), 1);
  EXPECT_EQ(ZteeIsFileNameInUse("song.wav"), 0);
  EXPECT_EQ(ZteeCloseFile(f), 1);
  EXPECT_EQ(ZteeGetFileCount(nullptr), 0);
}

// Counts its renders through a borrowed pointer and reports success, so the tests can see which
// targets a run reached.
class CountingTarget : public ZtTarget {
 public:
  CountingTarget(ZtJoblist* p, int* pRenders) : ZtTarget(p), renders(pRenders) {}
  BOOL Render() override {
    ZtTarget::Render();
    ++*renders;
    m_bRenderResult = 1;
    return TRUE;
  }
  int* renders;
};

// The factory's signature has no room for a test's own data, so the counter has to be global and
// is reset by the test that uses it.
int g_renders = 0;
ZtTarget* MakeCounting(int, ZtJoblist* p) { return new CountingTarget(p, &g_renders); }
int StopNow(void*) { return 0; }

TEST_F(FlatJobsTest, RunsReachTheTargets) {
  // Must come before the targets are created, because the factory is what makes them.
  ZtSetTargetFactory(MakeCounting);
  g_renders = 0;
  ZtHandle a = ZteeCreateTarget(nullptr, 3);
  ZteeCreateTarget(nullptr, 3);
  // The last argument limits the run to one target, giving one render. With null there, both
  // render and the total becomes 3.
  EXPECT_EQ(ZteeRunJoblist(nullptr, nullptr, nullptr, a), 1);
  EXPECT_EQ(g_renders, 1);
  EXPECT_EQ(ZteeGetRenderResult(a), 1);
  EXPECT_EQ(ZteeRunJoblist(nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(g_renders, 3);
  // The callback's 0 stops the run after one more render: the total goes from 3 to 4, the second
  // target is not reached, and the run returns 0.
  EXPECT_EQ(ZteeRunJoblist(nullptr, StopNow, nullptr, nullptr), 0);
  EXPECT_EQ(g_renders, 4);
  EXPECT_EQ(ZteeIsJoblistRunning(nullptr), 0);
}

// The studio's storyboard, built and read back through the flat layer only.
int g_titleCalls = 0;
int Title(void*, const BITMAPINFOHEADER*, void*, double, double, double) { return ++g_titleCalls; }
void* Fade(void*, void* p, int, int*, double, double) { return p; }

TEST_F(FlatJobsTest, StoryboardOfAThousandFrames) {
  ZtHandle editor = ZteeCreateJoblist("Editor", nullptr, nullptr, "");
  ZtHandle title = ZteeRegisterVideoEffect(Title, 1);
  ZtHandle imageClass = UserClipLog::Register();
  ZtHandle converter = ZteeRegisterConverter(nullptr, Fade, 1);
  ZtHandle target = ZteeCreateTarget(nullptr, 3);
  const char* names[] = {"Video1", "Audio1", "Title", "Audio-Mix1", "Audio-Mix2"};
  const int video[] = {1, 0, 1, 0, 0};
  ZtHandle tracks[5];
  for (int i = 0; i < 5; ++i) {
    // Only the third track gets a nonzero last argument; it is the one that later holds the title
    // filters.
    tracks[i] = ZteeAddTrack(target, video[i], i == 2);
    ZteeSetLabel(tracks[i], names[i], 0, 0);
    if (!video[i]) ZteeSetTrackMix(tracks[i], 1);
  }
  ZteeLinkClip(tracks[0], tracks[1], 1);
  const double frame = 0.2;
  for (int i = 0; i < 1000; ++i) {
    // The client pointer is i + 1 so that even the first clip has a non-null value. Reading it
    // back by index shows that the thousand clips kept their order.
    ZtHandle clip = ZteeAddUserClip(tracks[0], imageClass, i * frame, (i + 1) * frame,
                                    reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)));
    ASSERT_NE(clip, nullptr);
    ZteeSetLabel(clip, "frame.jpg", i + 1, i);
  }
  ZtHandle song = ZteeOpenFile("song.mp3", nullptr);
  // Sets the length before any clip is made from the song, because the 100 s clip added further
  // down is cut against it.
  static_cast<TestFile*>(song)->m_dDuration = 30.0;
  for (int i = 0; i < 10; ++i) {
    // Frames last 0.2 s, so frame i * 100 starts at i * 20 s, exactly where its sound is placed.
    // The sound plays seconds 1 to 5 of the song and is 4 s long.
    ZtHandle sound = ZteeAddClip(tracks[1], song, 1.0, 5.0, i * 20.0);
    ZteeLinkClip(ZteeGetClip(tracks[0], i * 100), sound, 1);
    ZteeSetClipConverter(sound, converter, nullptr);
  }
  ZteeAddClip(tracks[3], song, 0.0, 100.0, 0.0);  // cut to the 30 s of the song
  for (int i = 0; i < 5; ++i) ZteeAddFilter(tracks[2], title, i * 40.0, i * 40.0 + 3.0, nullptr);

  EXPECT_EQ(ZteeGetJoblist(nullptr), editor);
  ASSERT_EQ(ZteeGetClipCount(target), 5);
  EXPECT_EQ(ZteeGetClipCount(tracks[0]), 1000);
  EXPECT_EQ(ZteeGetClipCount(tracks[1]), 10);
  EXPECT_EQ(ZteeGetFilterCount(tracks[2]), 5);
  for (int i = 0; i < 5; ++i) {
    std::string label;
    int a = -1, b = -1;
    ZteeGetLabel(ZteeGetClip(target, i), &label, &a, &b);
    EXPECT_EQ(label, names[i]);
    EXPECT_EQ(ZteeGetTrackKind(ZteeGetClip(target, i)), video[i] ? 0 : 1);
  }
  for (int i = 0; i < 1000; ++i) {
    ZtHandle clip = ZteeGetClip(tracks[0], i);
    ASSERT_EQ(ZteeGetUserClipData(clip), reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)));
    // Compared with the rounded product because multiples of 0.2 are not exact in binary; 3 * 0.2
    // comes out slightly above 0.6. The layer stores rounded times, so the raw product could
    // differ.
    EXPECT_EQ(ZteeGetStartTime(clip), ZtRoundTime(i * frame));
    EXPECT_EQ(ZteeGetEndTime(clip), ZtRoundTime((i + 1) * frame));
    EXPECT_EQ(ZteeGetParent(clip), tracks[0]);
    EXPECT_EQ(ZteeGetVideoFormat(clip)->biWidth, 8);
    int a = 0, b = 0;
    ZteeGetLabel(clip, nullptr, &a, &b);
    EXPECT_EQ(a, i + 1);
    EXPECT_EQ(b, i);
  }
  ZtHandle sound = ZteeGetClip(tracks[1], 3);
  EXPECT_EQ(ZteeGetInPoint(sound), 1.0);
  EXPECT_EQ(ZteeGetOutPoint(sound), 5.0);
  // Sound 3 starts at 60 s and belongs to frame 300; the link must be found from either end.
  EXPECT_EQ(ZteeGetLink(sound, 0, 0), ZteeGetClip(tracks[0], 300));
  EXPECT_EQ(ZteeGetLink(ZteeGetClip(tracks[0], 300), 1, 0), sound);
  EXPECT_EQ(ZteeGetClipConverterData(sound), nullptr);
  EXPECT_EQ(ZteeGetEndTime(ZteeGetClip(tracks[3], 0)), 30.0);
  EXPECT_EQ(ZteeGetStartTime(ZteeGetFilter(tracks[2], 4)), 160.0);
  EXPECT_EQ(ZteeGetParent(ZteeGetFilter(tracks[2], 4)), tracks[2]);

  // Moving frame 300 takes its sound along, which keeps its 4 s.
  ASSERT_EQ(ZteeMoveClip(tracks[0], ZteeGetClip(tracks[0], 300), 0.0, frame, 300.0), 1);
  EXPECT_EQ(ZteeGetStartTime(sound), 300.0);
  EXPECT_EQ(ZteeGetEndTime(sound), 304.0);
  EXPECT_EQ(ZteeGetInPoint(sound), 1.0);
  // Clips are kept in order of start time. Moved from 60 s to 300 s, the sound passes the others,
  // the last of which starts at 180 s, and goes from index 3 to 9.
  EXPECT_EQ(ZteeGetClip(tracks[1], 9), sound);
  // Deleting the frame deletes the sound.
  EXPECT_EQ(ZteeDeleteObject(ZteeGetClip(tracks[0], 999)), 1);
  EXPECT_EQ(ZteeGetClipCount(tracks[0]), 999);
  EXPECT_EQ(ZteeGetClipCount(tracks[1]), 9);
}

TEST_F(FlatJobsTest, QueriesAnswerNeutrallyForOtherKinds) {
  ZtHandle target = ZteeCreateTarget(nullptr, 0);
  ZtHandle track = ZteeAddTrack(target, 7, 0);
  ZtHandle audio = ZteeAddTrack(target, 0, 0);
  ZtHandle file = ZteeOpenFile("v.avi", nullptr);
  ZtHandle clip = ZteeAddClip(track, file, 2.5, 5.5, 10.0);
  ZtHandle third = ZteeAddClip(track, file, 0.0, 1.0, 1.0 / 3.0);
  ZtHandle cls = ZteeRegisterVideoEffect(Title, 0);
  ZtHandle job = ZteeGetJoblist(nullptr);
  // Any nonzero video argument, here 7, makes a video track of kind 0; zero makes an audio track
  // of kind 1.
  EXPECT_EQ(ZteeGetTrackKind(track), 0);
  EXPECT_EQ(ZteeGetTrackKind(audio), 1);
  // Times are rounded to ten decimals when stored, so one third reads back as exactly this
  // literal.
  EXPECT_EQ(ZteeGetStartTime(third), 0.3333333333);
  EXPECT_EQ(ZteeGetOutPoint(clip), 5.5);
  EXPECT_EQ(ZteeGetEndTime(file), 10.0);
  EXPECT_EQ(ZteeGetStartTime(file), 0.0);
  EXPECT_EQ(ZteeGetDuration(clip), 3.0);
  EXPECT_EQ(ZteeGetFrameRate(track), 0.0);
  EXPECT_EQ(ZteeGetFrameRate(file), 25.0);
  EXPECT_EQ(ZteeGetAudioFormat(clip), static_cast<ZtFile*>(file)->GetAudioFormat());
  EXPECT_EQ(ZteeGetAudioFormat(track), nullptr);
  EXPECT_EQ(ZteeGetSourceFile(track), nullptr);
  EXPECT_EQ(ZteeGetSourceFile(file), file);
  EXPECT_EQ(ZteeGetClip(target, 0), track);
  EXPECT_EQ(ZteeGetClip(track, 5), nullptr);
  // A track reports no parent although a target holds it, so code walking upwards must stop at the
  // track.
  EXPECT_EQ(ZteeGetParent(track), nullptr);
  EXPECT_EQ(ZteeGetDuration(cls), 0.0);
  EXPECT_EQ(ZteeGetVideoFormat(cls), nullptr);
  EXPECT_EQ(ZteeGetClipCount(file), 0);
  EXPECT_EQ(ZteeGetLink(file, 1, 0), nullptr);
  EXPECT_EQ(ZteeGetFrame(job, ZtThumbnailProc, nullptr, 0, 0), 0);
  // The clip sits in a track, not directly in the target, so the target refuses to move it.
  EXPECT_EQ(ZteeMoveClip(target, clip, 0, 1, 0), 0);
  EXPECT_EQ(ZteeMoveFilter(file, nullptr, 0, 1, 0), 0);
  EXPECT_EQ(ZteeAddClip(file, file, 0, 1, 0), nullptr);
  // Files are not removed this way; ZteeCloseFile does that. The count below shows the refusal
  // left the file in place.
  EXPECT_EQ(ZteeDeleteObject(file), 0);
  EXPECT_EQ(ZteeGetFileCount(nullptr), 1);
  // A clip the target holds directly, and a track, go through the target.
  ZtHandle direct = ZteeAddClip(target, file, 0, 1, 0);
  // Two tracks and the direct clip make 3, since the target counts tracks and clips in one list.
  // The two deletions then leave one track.
  EXPECT_EQ(ZteeGetClipCount(target), 3);
  EXPECT_EQ(ZteeDeleteObject(direct), 1);
  EXPECT_EQ(ZteeDeleteObject(audio), 1);
  EXPECT_EQ(ZteeGetClipCount(target), 1);
  ZteeEnableObject(clip, 0);
  EXPECT_EQ(static_cast<ZtClip*>(clip)->m_bEnabled, 0);
  // Deleting the target takes its remaining track and clips with it, so those handles must not be
  // used afterwards; the joblist stays.
  EXPECT_EQ(ZteeDeleteObject(target), 1);
  EXPECT_EQ(static_cast<ZtJoblist*>(job)->GetTargetCount(), 0);
}

}  // namespace
}  // namespace model_test

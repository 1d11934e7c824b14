/*
 * Checks filters, which apply effect and transition callbacks over a time span, and user clips,
 * whose frames come from registered callbacks. Direct calls on a filter go through to stub
 * callbacks that store their times in g_seen, while user-clip calls land in UserClipLog, where
 * their order can be compared. Other tests follow a request from a filter to its owning clip and
 * on to that clip's file. Both records are static, so a test has to clear them or take a count
 * before the step it measures.
 */
#include "model_fixture.h"

#include <engine/ZtFilter.h>

namespace model_test {
namespace {

struct Seen {
  // The -1 defaults lie outside the times a filter passes on, which start at 0.
  double from = -1, to = -1, length = -1;
  int calls = 0;
};
Seen g_seen;

int VideoEffect(void*, const BITMAPINFOHEADER*, void*, double f, double t, double l) {
  // The right side is built before the assignment, so the call count carries over while the times
  // are replaced.
  g_seen = {f, t, l, g_seen.calls + 1};
  // The stubs return different nonzero values, which shows that the result is passed through and
  // keeps 0 free for "nothing was called".
  return 7;
}
int AudioEffect(void*, const WAVEFORMATEX*, void*, int, double, double, double) { return 1; }
int VideoTransition(void*, const BITMAPINFOHEADER*, void*, void*, void*, double, double, double) {
  return 2;
}
int AudioTransition(void*, const WAVEFORMATEX*, int, void*, void*, void*, double f, double t,
                    double l) {
  g_seen = {f, t, l, g_seen.calls + 1};
  return 3;
}

using FilterTest = EngineTest;

TEST_F(FilterTest, TimesAreRelativeToTheFilterAndClamped) {
  ZtFilterClass* cls = static_cast<ZtFilterClass*>(ZteeRegisterVideoEffect(VideoEffect, 0));
  ZtFilter filter(nullptr, cls, 10.0, 12.0, nullptr);
  struct {
    // Worked for the filter at 10-12: the span 9.5-10.5 is cut to 10-10.5 and shifted by 10 to
    // 0-0.5, and 11.5-12.5 becomes 1.5-2.0. An empty span at 11 still calls the callback, with 1.0
    // twice.
    double t1, t2, from, to;
  } cases[] = {{9.5, 10.5, 0.0, 0.5}, {11.5, 12.5, 1.5, 2.0}, {10.0, 12.0, 0.0, 2.0},
               {11.0, 11.0, 1.0, 1.0}};
  for (const auto& c : cases) {
    EXPECT_EQ(filter.ApplyVideoEffect(nullptr, nullptr, c.t1, c.t2), 7);
    EXPECT_DOUBLE_EQ(g_seen.from, c.from) << c.t1;
    EXPECT_DOUBLE_EQ(g_seen.to, c.to) << c.t2;
    EXPECT_DOUBLE_EQ(g_seen.length, 2.0);
  }
  // Operations whose callback the class lacks call nothing.
  const int calls = g_seen.calls;
  EXPECT_EQ(filter.ApplyAudioEffect(nullptr, nullptr, 0, 10, 11), 0);
  EXPECT_EQ(filter.ApplyVideoTransition(nullptr, nullptr, nullptr, nullptr, 10, 11), 0);
  EXPECT_EQ(g_seen.calls, calls);
  ZtFilter audioTransition(
      nullptr, static_cast<ZtFilterClass*>(ZteeRegisterAudioTransition(AudioTransition, 1, 0)), 1,
      3, nullptr);
  // The filter runs from 1 to 3, so the span 2-9 is cut to 2-3 and arrives as 1-2.
  EXPECT_EQ(audioTransition.ApplyAudioTransition(nullptr, 0, nullptr, nullptr, nullptr, 2, 9), 3);
  EXPECT_DOUBLE_EQ(g_seen.from, 1.0);
  EXPECT_DOUBLE_EQ(g_seen.to, 2.0);
}

TEST_F(FilterTest, CategoriesAndVideoFlag) {
  // A filter without a class has category 0, and effects have 1 for picture and sound alike. For
  // transitions the second registration argument chooses between 2 and 3.
  struct {
    ZtHandle cls;
    int category;
    BOOL video;
  } cases[] = {
      {nullptr, 0, FALSE},
      {ZteeRegisterVideoEffect(VideoEffect, 0), 1, TRUE},
      {ZteeRegisterAudioEffect(AudioEffect, 0), 1, FALSE},
      {ZteeRegisterVideoTransition(VideoTransition, 0, 0), 2, TRUE},
      {ZteeRegisterVideoTransition(VideoTransition, 1, 0), 3, TRUE},
      {ZteeRegisterAudioTransition(AudioTransition, 0, 0), 2, FALSE},
  };
  for (const auto& c : cases) {
    ZtFilter f(nullptr, static_cast<ZtFilterClass*>(c.cls), 0, 1, nullptr);
    EXPECT_EQ(f.GetCategory(), c.category);
    EXPECT_EQ(f.IsVideo(), c.video);
  }
}

struct Data : CObject {
  explicit Data(int* p) : count(p) {}
  ~Data() override { ++*count; }
  int* count;
};

TEST_F(FilterTest, OwnsClientDataOnlyWhenTheClassSaysSo) {
  int destroyed = 0;
  ZtHandle target = ZteeCreateTarget(nullptr, 3);
  ZtHandle track = ZteeAddTrack(target, 1, 1);
  ZtHandle owning = ZteeRegisterVideoEffect(VideoEffect, 1);
  ZtHandle lending = ZteeRegisterVideoEffect(VideoEffect, 0);
  // The lent object stays the test's: a filter that destroyed it would raise the count to 2 and
  // make the delete at the end a second one.
  Data* lent = new Data(&destroyed);
  ZtHandle f1 = ZteeAddFilter(track, owning, 0, 1, new Data(&destroyed));
  ZtHandle f2 = ZteeAddFilter(track, lending, 0, 1, lent);
  EXPECT_EQ(ZteeGetFilterData(f2), lent);
  EXPECT_EQ(ZteeDeleteObject(f1), 1);
  EXPECT_EQ(ZteeDeleteObject(f2), 1);
  EXPECT_EQ(destroyed, 1);
  delete lent;
}

TEST_F(FilterTest, FilterAsksTheOwnersFileAndRate) {
  ZtHandle target = ZteeCreateTarget(nullptr, 3);
  ZtHandle track = ZteeAddTrack(target, 1, 0);
  // The cast holds because the fixture's factory makes a TestFile for any name; nothing is read
  // from disk.
  TestFile* file = static_cast<TestFile*>(ZteeOpenFile("a.avi", nullptr));
  ZtHandle clip = ZteeAddClip(track, file, 2.0, 6.0, 10.0);
  ZtHandle cls = ZteeRegisterVideoEffect(VideoEffect, 0);
  ZtFilter* onClip = static_cast<ZtFilter*>(ZteeAddFilter(clip, cls, 11.0, 12.0, nullptr));
  ZtHandle onTrack = ZteeAddFilter(track, cls, 0, 1, nullptr);
  EXPECT_EQ(ZteeGetFrameRate(onClip), 25.0);
  EXPECT_EQ(ZteeGetFrameRate(onTrack), 0.0);
  EXPECT_EQ(ZteeGetSourceFile(onClip), file);
  // A filter on a track finds no file behind its owner, so no frame is delivered.
  EXPECT_EQ(ZteeGetFrame(onTrack, ZtThumbnailProc, nullptr, 0, 0), 0);
  HBITMAP bmp = nullptr;
  EXPECT_EQ(onClip->GetFrame(ZtThumbnailProc, &bmp, 0, 0), 1);
  // The filter starts at 11.0, 1 s after its clip, and the clip's in point is 2.0, so the file is
  // asked for 3.0.
  EXPECT_EQ(file->grabTimes.back(), 3.0);  // a time inside the file
  ZtDeleteBitmap(bmp);
}

int CountFrames(void* pContext, int, const BITMAPINFOHEADER* pFormat, const void* pBits) {
  EXPECT_NE(pBits, nullptr);
  EXPECT_EQ(pFormat->biWidth, 8);
  // Logged between the class's own calls, this shows that the pixels are handed over before
  // ReleaseFrame.
  UserClipLog::Add("proc");
  ++*static_cast<int*>(pContext);
  return 5;
}

TEST_F(FilterTest, UserClipFrameCycle) {
  ZtHandle cls = UserClipLog::Register();
  ZtHandle target = ZteeCreateTarget(nullptr, 3);
  ZtHandle track = ZteeAddTrack(target, 1, 0);
  ZtHandle clip = ZteeAddUserClip(track, cls, 3.0, 3.2, reinterpret_cast<void*>(42));
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(ZteeGetUserClipData(clip), reinterpret_cast<void*>(42));
  EXPECT_EQ(ZteeGetUserClipClass(clip), cls);
  EXPECT_EQ(ZteeGetSourceFile(clip), g_ZtGlobalFile);
  EXPECT_EQ(static_cast<ZtClip*>(clip)->GetFrameRate(), 29.97);
  // The comparison is exact, and 3.2 - 3.0 in doubles is not quite 0.2, so the bare difference
  // would not pass.
  EXPECT_EQ(ZteeGetOutPoint(clip), 0.2);
  // Drops the calls made while the clip was being added.
  UserClipLog::Reset();
  int frames = 0;
  EXPECT_EQ(ZteeGetFrame(clip, CountFrames, &frames, 0, 0), 5);
  EXPECT_EQ(UserClipLog::Calls(),
            (std::vector<std::string>{"Open", "GetFrame", "proc", "ReleaseFrame", "Close"}));
  // The callback gets the time inside the clip, 0.0, not the movie time 3.0.
  EXPECT_EQ(UserClipLog::times, (std::vector<double>{0.0}));
  UserClipLog::Reset();
  // This has to follow Reset, which sets the result back to 1. After a failed GetFrame the frame
  // procedure is skipped, but ReleaseFrame and Close are still called.
  UserClipLog::getFrameResult = 0;
  EXPECT_EQ(ZteeGetFrame(clip, CountFrames, &frames, 0, 0), 0);
  EXPECT_EQ(UserClipLog::Calls(),
            (std::vector<std::string>{"Open", "GetFrame", "ReleaseFrame", "Close"}));
  EXPECT_EQ(frames, 1);
}

BITMAPINFOHEADER g_converted{};
BITMAPINFOHEADER* VideoFormat(void*, const BITMAPINFOHEADER*) { return &g_converted; }
void* VideoConvert(void*, void* pFrame, double, double) { return pFrame; }

TEST_F(FilterTest, UserClipFormatComesFromTheConverterWhenOneIsSet) {
  ZtHandle cls = UserClipLog::Register();
  ZtHandle target = ZteeCreateTarget(nullptr, 3);
  ZtHandle track = ZteeAddTrack(target, 1, 0);
  ZtUserClip* clip = static_cast<ZtUserClip*>(ZteeAddUserClip(track, cls, 0, 1, nullptr));
  EXPECT_EQ(ZteeGetVideoFormat(clip), &clip->m_format);
  ZtConverterClass* conv = static_cast<ZtConverterClass*>(ZteeRegisterConverter(nullptr, nullptr, 0));
  // The video callbacks are set on the class directly, and before it is attached, because
  // attaching requires the callback for the clip's kind.
  conv->m_pVideoFormat = VideoFormat;
  conv->m_pVideoConvert = VideoConvert;
  ASSERT_TRUE(ZteeSetClipConverter(clip, conv, nullptr));
  EXPECT_EQ(ZteeGetVideoFormat(clip), &g_converted);
  // A class that reports width 0 is refused and leaves nothing behind.
  UserClipLog::width = 0;
  EXPECT_EQ(ZteeAddUserClip(track, cls, 1, 2, nullptr), nullptr);
  EXPECT_EQ(ZteeGetClipCount(track), 1);
}

}  // namespace
}  // namespace model_test

// Frame and audio compositing: the pixel rules as tables and the track rules
// through a real export target with user clips and filter classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <engine/ZtClip.h>
#include <engine/ZtClipInst.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFilter.h>
#include <engine/ZtFlat.h>
#include <render/FrameCompositing.h>
#include <render/ZtDShowEditTarget.h>
#include <render/ZtDShowEncodingInst.h>
#include <testsupport/grey_clip.h>

namespace {

using zt_test::Rgb24Format;

TEST(PixelRules, NearestNeighbourStretchReadsPaddedRows) {
  // 3 x 2 source: rows of 9 bytes padded to 12; pixel (x, y) = 10 * y + x.
  const int sw = 3, sh = 2, stride = 12;
  std::vector<BYTE> src(stride * sh, 0xEE);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) std::memset(&src[y * stride + x * 3], 10 * y + x, 3);
  const BITMAPINFOHEADER f = Rgb24Format(sw, sh);
  struct Case { int w, h; std::vector<int> expected; };
  const Case cases[] = {
      {3, 2, {0, 1, 2, 10, 11, 12}},                      // same size: rows unpadded
      {6, 2, {0, 1, 1, 2, 2, 2, 10, 11, 11, 12, 12, 12}},  // x * 3 / 6 + 0.5
      {2, 1, {0, 2}},
      {3, 4, {0, 1, 2, 10, 11, 12, 10, 11, 12, 10, 11, 12}},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> out(c.w * c.h * 3, 0x77);
    StretchFrame(out.data(), c.w, c.h, src.data(), &f);
    std::vector<int> got;
    for (int i = 0; i < c.w * c.h; ++i) {
      got.push_back(out[i * 3]);
      EXPECT_TRUE(out[i * 3] == out[i * 3 + 1] && out[i * 3] == out[i * 3 + 2]);
    }
    EXPECT_EQ(got, c.expected) << c.w << "x" << c.h;
  }
}

// Noise pictures scaled up, down and to odd widths into rows with bytes to
// spare after them: every pixel is its nearest source pixel and nothing
// past a row's last pixel is written.
TEST(PixelRules, NearestNeighbourScalingOfWholePicturesKeepsToItsRows) {
  const struct {
    int sw, sh, w, h;
  } cases[] = {{640, 480, 720, 576}, {720, 576, 352, 288}, {7, 5, 20, 9}, {33, 3, 41, 2},
               {16, 2, 16, 3}, {5, 4, 6, 4}, {100, 1, 301, 1}};
  uint32_t seed = 5;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h);
    const int srcStride = (c.sw * 3 + 3) & ~3, dstStride = c.w * 3 + 21;
    std::vector<BYTE> src(static_cast<size_t>(srcStride) * c.sh);
    for (BYTE& b : src) b = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 24);
    std::vector<BYTE> out(static_cast<size_t>(dstStride) * c.h, 0x5A);
    ResizeNearest(out.data(), c.w, c.h, c.sw, c.sh, dstStride, srcStride, src.data());
    int wrong = 0, spilt = 0;
    for (int y = 0; y < c.h; ++y) {
      const int sy = std::min(static_cast<int>(static_cast<double>(y) * c.sh / c.h + 0.5), c.sh - 1);
      for (int x = 0; x < c.w; ++x) {
        const int sx = std::min(static_cast<int>(static_cast<double>(x) * c.sw / c.w + 0.5), c.sw - 1);
        wrong += std::memcmp(&out[static_cast<size_t>(y) * dstStride + x * 3],
                             &src[static_cast<size_t>(sy) * srcStride + sx * 3], 3) != 0;
      }
      for (int k = c.w * 3; k < dstStride; ++k) spilt += out[static_cast<size_t>(y) * dstStride + k] != 0x5A;
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(spilt, 0);
  }
}

// A w x h source with rows padded to 4 bytes (padding 0xEE); pixel (x, y)
// has the grey value 10 * y + x + 1.
std::vector<BYTE> PaddedSource(int w, int h) {
  const int stride = (w * 3 + 3) & ~3;
  std::vector<BYTE> src(static_cast<size_t>(stride * h), 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) std::memset(&src[static_cast<size_t>(y * stride + x * 3)], 10 * y + x + 1, 3);
  return src;
}

TEST(PixelRules, CentredPlacementAndFitReadPaddedRows) {
  struct Case {
    bool fit;
    int sw, sh, w, h;
    std::vector<int> expected;
  };
  const Case cases[] = {
      // Centred at the source size: odd borders go after the picture.
      {false, 3, 2, 5, 4, {0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 11, 12, 13, 0, 0, 0, 0, 0, 0}},
      {false, 2, 2, 4, 4, {0, 0, 0, 0, 0, 1, 2, 0, 0, 11, 12, 0, 0, 0, 0, 0}},
      {false, 3, 2, 3, 2, {1, 2, 3, 11, 12, 13}},  // same size: rows unpadded
      {false, 3, 2, 1, 1, {2}},                    // cropped about the centre
      // Shrunk keeping the aspect: 3 x 3 to 2 x 2 takes rows 0 and 2.
      {true, 3, 3, 2, 2, {1, 3, 21, 23}},
      // A wide 4 x 1 source makes one row; the odd border row follows it.
      {true, 4, 1, 2, 2, {1, 3, 0, 0}},
      {true, 2, 2, 4, 4, {0, 0, 0, 0, 0, 1, 2, 0, 0, 11, 12, 0, 0, 0, 0, 0}},  // fits: placed
  };
  for (const Case& c : cases) {
    const std::vector<BYTE> src = PaddedSource(c.sw, c.sh);
    const BITMAPINFOHEADER f = Rgb24Format(c.sw, c.sh);
    std::vector<BYTE> out(static_cast<size_t>(c.w * c.h * 3), 0x77);
    if (c.fit) FitFrame(out.data(), c.w, c.h, src.data(), &f, 0x8022);
    else PlaceFrame(out.data(), c.w, c.h, src.data(), &f, 0x22);
    std::vector<int> got;
    for (int i = 0; i < c.w * c.h; ++i) got.push_back(out[static_cast<size_t>(i * 3)]);
    EXPECT_EQ(got, c.expected) << (c.fit ? "fit " : "place ") << c.sw << "x" << c.sh << " in " << c.w << "x" << c.h;
  }
}

TEST(PixelRules, SaturatedSums) {
  const BITMAPINFOHEADER f = Rgb24Format(1, 1);
  const BYTE a[3] = {200, 10, 255}, b[3] = {100, 20, 1};
  BYTE out[3];
  AddRgbSaturated(&f, a, b, out);
  EXPECT_EQ((std::vector<int>{out[0], out[1], out[2]}), (std::vector<int>{255, 30, 255}));
  const short pa[3] = {32767, -32768, 1000}, pb[3] = {32767, -32768, -3000};
  short po[3] = {0, 0, 0x5555};
  WAVEFORMATEX w{};
  // An odd byte count covers whole samples only.
  AddPcm16Saturated(&w, 5, reinterpret_cast<const BYTE*>(pa), reinterpret_cast<const BYTE*>(pb),
                    reinterpret_cast<BYTE*>(po));
  EXPECT_EQ(po[0], 32767);
  EXPECT_EQ(po[1], -32768);
  EXPECT_EQ(po[2], 0x5555);
}

// ---- Track rules ------------------------------------------------------------

using zt_test::GreyClip;

// Grey clips that count the frames they hand out and get back.
struct CountedGrey {
  static int GetFrame(void* data, double t, void** frame) {
    ++got;
    return GreyClip::GetFrame(data, t, frame);
  }
  static int Release(void*) {
    ++released;
    return 1;
  }
  static inline int got = 0, released = 0;
};

// Effects and transitions that leave a trace of what they were given.
std::vector<std::string> g_calls;
int MarkEffect(void* data, const BITMAPINFOHEADER*, void* frame, double, double, double) {
  BYTE* p = static_cast<BYTE*>(frame);
  g_calls.push_back("effect " + std::to_string(reinterpret_cast<intptr_t>(data)) + " on " +
                    std::to_string(p[0]));
  p[0] = static_cast<BYTE>(p[0] + 1);
  return 1;
}
int MarkTransition(void*, const BITMAPINFOHEADER* f, void* a, void* b, void* out, double, double,
                   double) {
  g_calls.push_back("transition " + std::to_string(static_cast<BYTE*>(a)[0]) + "," +
                    std::to_string(static_cast<BYTE*>(b)[0]));
  std::memset(out, 99, static_cast<size_t>(f->biWidth) * f->biHeight * 3);
  return 1;
}

class ComposeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZteeInitialize();
    ZtInstallRenderTargets();
    g_calls.clear();
    hJoblist = ZteeCreateJoblist("Editor", nullptr, nullptr, nullptr);
    target = static_cast<ZtDShowEditTarget*>(ZteeCreateTarget(hJoblist, 3));
    ASSERT_TRUE(ZteeSetTargetParameters(target, "type=mpeg;subtype=mpeg1;width=4;height=2;framerate=25;"));
    video = ZteeAddTrack(target, 1, 0);
    upper = ZteeAddTrack(target, 1, 0);
    title = ZteeAddTrack(target, 1, 1);
    hClass = ZteeRegisterUserClipClass(GreyClip::Format, GreyClip::Format, GreyClip::GetFrame,
                                       GreyClip::Nothing, GreyClip::Nothing);
    hCounted = ZteeRegisterUserClipClass(GreyClip::Format, GreyClip::Format, CountedGrey::GetFrame,
                                         CountedGrey::Release, GreyClip::Nothing);
    CountedGrey::got = CountedGrey::released = 0;
    hEffect = ZteeRegisterVideoEffect(MarkEffect, 0);
    hTransition = ZteeRegisterVideoTransition(MarkTransition, 0, 0);
  }
  void TearDown() override {
    ZteeUninitialize();
    ZtSetTargetFactory(nullptr);
  }
  // The first byte of every pixel of the frame composed at time t.
  std::vector<int> Compose(double t) {
    target->ComputeRange();
    ZtDShowEncodingInst inst(target, nullptr);
    for (ZtClip* track : target->m_videoTracks) inst.m_videoTracks.push_back(track->CreateTrackInst(&inst, nullptr));
    std::vector<BYTE> out(4 * 2 * 3, 0x77);
    EXPECT_EQ(inst.ComposeOutput(0, static_cast<std::int64_t>(t * 1e7), out.data()), 1);
    releasedByCompose = CountedGrey::released;  // before the clips close
    std::vector<int> first;
    for (int i = 0; i < 8; ++i) first.push_back(out[i * 3]);
    return first;
  }
  ZtHandle hJoblist = nullptr, video = nullptr, upper = nullptr, title = nullptr, hClass = nullptr;
  ZtHandle hCounted = nullptr, hEffect = nullptr, hTransition = nullptr;
  ZtDShowEditTarget* target = nullptr;
  int releasedByCompose = 0;
};

TEST_F(ComposeTest, TitleOverBlackAndStretchedClips) {
  ASSERT_NE(ZteeAddFilter(title, hEffect, 0.0, 1.0, reinterpret_cast<CObject*>(7)), nullptr);
  EXPECT_EQ(Compose(0.5), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"effect 7 on 0"}));
  ASSERT_NE(ZteeAddUserClip(video, hClass, 0.0, 0.4, reinterpret_cast<void*>(40)), nullptr);
  g_calls.clear();
  EXPECT_EQ(Compose(0.0), (std::vector<int>{41, 40, 40, 40, 40, 40, 40, 40}));
  EXPECT_EQ(Compose(0.45), (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0}));  // past the clip
}

TEST_F(ComposeTest, AHookThatDeclinesASmallerFrameGetsItStretched) {
  // The hook keeps the clip's own 2 x 2 frame; the 4 x 2 output never reads
  // past its 16 bytes.
  ZtHandle clip = ZteeAddUserClip(video, hClass, 0.0, 1.0, reinterpret_cast<void*>(41));
  ASSERT_NE(clip, nullptr);
  auto declines = [](void*, double, void*, void*, const BITMAPINFOHEADER*, const BITMAPINFOHEADER*) { return 0; };
  ASSERT_TRUE(ZteeSetClipFrameHook(clip, declines, nullptr));
  EXPECT_EQ(Compose(0.5), (std::vector<int>(8, 41)));
}

TEST_F(ComposeTest, TransitionTakesTheLaterClipFirstAndEffectsFollowTheCentre) {
  ASSERT_NE(ZteeAddUserClip(video, hClass, 0.0, 2.0, reinterpret_cast<void*>(10)), nullptr);
  ASSERT_NE(ZteeAddUserClip(video, hClass, 1.0, 3.0, reinterpret_cast<void*>(21)), nullptr);
  ASSERT_NE(ZteeAddFilter(video, hTransition, 1.0, 2.0, nullptr), nullptr);
  // Centre 1.5 s: an effect centred later works on the earlier clip's frame.
  ASSERT_NE(ZteeAddFilter(video, hEffect, 1.2, 2.0, reinterpret_cast<CObject*>(1)), nullptr);
  ASSERT_NE(ZteeAddFilter(video, hEffect, 1.0, 1.6, reinterpret_cast<CObject*>(2)), nullptr);
  EXPECT_EQ(Compose(1.5), (std::vector<int>(8, 99)));
  std::vector<std::string> sorted = g_calls;
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted.back(), "transition 22,11");
  std::sort(sorted.begin(), sorted.end() - 1);
  EXPECT_EQ(sorted[0], "effect 1 on 10");
  EXPECT_EQ(sorted[1], "effect 2 on 21");
}

TEST_F(ComposeTest, AnOpaqueTrackHidesTheOnesBelowAndEveryFrameGoesBack) {
  ASSERT_NE(ZteeAddUserClip(video, hCounted, 0.0, 1.0, reinterpret_cast<void*>(30)), nullptr);
  ASSERT_NE(ZteeAddUserClip(upper, hCounted, 0.0, 1.0, reinterpret_cast<void*>(51)), nullptr);
  EXPECT_EQ(Compose(0.5), (std::vector<int>(8, 51)));
  // Both clips were asked for their frames; the hidden one's is given back too.
  EXPECT_EQ(CountedGrey::got, 2);
  EXPECT_EQ(releasedByCompose, CountedGrey::got);
}

}  // namespace

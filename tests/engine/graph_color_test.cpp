/*
 * Checks colour conversion to RGB24 at three levels: the row-pair routine YuvRowToRgbMmx, the
 * whole-frame Yuy2ToRgb24, and the filters CvtColorFilter and Yuy2Filter inside a running graph.
 * Solid frames give hand-checked pixels, and a scalar formula that imitates 16-bit arithmetic
 * covers the wider range of inputs. The graph tests connect a source, the converter and a
 * renderer, push one frame and inspect the negotiated format, buffer size and delivered bytes.
 */
#include <gtest/gtest.h>

#include <engine/ZtColorFilters.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include <testsupport/test_filters.h>

using namespace dstest;

namespace {

// Packs two pixels into four bytes in the order Y, U, Y, V. The width times the height must be
// even, or the last step would write past the end.
std::vector<BYTE> SolidYuy2(int w, int h, BYTE y, BYTE u, BYTE v) {
  std::vector<BYTE> f(static_cast<size_t>(w) * h * 2);
  for (size_t i = 0; i < f.size(); i += 4) {
    f[i] = y;
    f[i + 1] = u;
    f[i + 2] = y;
    f[i + 3] = v;
  }
  return f;
}

std::vector<BYTE> ToRgb(const std::vector<BYTE>& yuy2, int w, int h) {
  int w16 = (w + 15) / 16 * 16, h16 = (h + 15) / 16 * 16;
  // Room is made for dimensions rounded up to multiples of 16, so 720 x 576 stays as it is. The
  // 0x5A filler makes pixels that the conversion failed to write show up in the exact comparisons.
  std::vector<BYTE> out(static_cast<size_t>(w16) * h16 * 3, 0x5A);
  Yuy2ToRgb24(yuy2.data(), out.data(), w, h);
  return out;
}

// The grey rows follow from 74 * (Y - 16) shifted right by 6. Y = 235 gives 16206 and so 253; Y =
// 128 gives 8288 and so 129; Y = 255 gives 276, which is clamped to 255.
TEST(ColorConversion, SolidFramesGiveTheExactPixels) {
  struct Case {
    BYTE y, u, v;
    std::array<BYTE, 3> bgr;
  } cases[] = {
      {235, 128, 128, {253, 253, 253}},  // studio white is not 255
      {255, 128, 128, {255, 255, 255}},
      {16, 128, 128, {0, 0, 0}},
      {128, 128, 128, {129, 129, 129}},
      {81, 90, 240, {0, 0, 253}},
      {145, 54, 34, {0, 254, 0}},
      {255, 255, 128, {0, 226, 255}},  // the blue sum wraps in 16 bits before the clamp
  };
  for (const auto& c : cases) {
    const int w = 32, h = 16;
    auto rgb = ToRgb(SolidYuy2(w, h, c.y, c.u, c.v), w, h);
    for (size_t i = 0; i < rgb.size(); i += 3) {
      ASSERT_EQ(c.bgr[0], rgb[i]) << int(c.y) << "," << int(c.u) << "," << int(c.v) << " pixel " << i / 3;
      ASSERT_EQ(c.bgr[1], rgb[i + 1]);
      ASSERT_EQ(c.bgr[2], rgb[i + 2]);
    }
  }
}

TEST(ColorConversion, FullPalFrameAndRowOrder) {
  const int w = 720, h = 576;
  auto yuy2 = SolidYuy2(w, h, 16, 128, 128);
  // The first source row is white: it becomes the last row in memory.
  for (int x = 0; x < 2 * w; x += 2) yuy2[static_cast<size_t>(x)] = 235;
  auto rgb = ToRgb(yuy2, w, h);
  const size_t stride = static_cast<size_t>(w) * 3;
  // The output is stored bottom row first, so the white source row appears at the end of the
  // buffer and everything before it stays black.
  for (size_t i = 0; i < stride; ++i) ASSERT_EQ(253, rgb[(h - 1) * stride + i]);
  for (size_t i = 0; i < (h - 1) * stride; ++i) ASSERT_EQ(0, rgb[i]);
}

TEST(ColorConversion, ChromaComesFromTheUpperRowOfEachPair) {
  const int w = 16, h = 16;
  auto even = SolidYuy2(w, h, 120, 90, 200);
  // Only the chroma of the odd rows is changed, at offsets 1 and 3 of each group. Identical output
  // shows that those values are never used and the even row's chroma serves both rows.
  auto mixed = even;
  for (int row = 1; row < h; row += 2)
    for (int x = 0; x < 2 * w; x += 4) {
      mixed[static_cast<size_t>(row) * 2 * w + x + 1] = 30;
      mixed[static_cast<size_t>(row) * 2 * w + x + 3] = 250;
    }
  EXPECT_EQ(ToRgb(even, w, h), ToRgb(mixed, w, h));
}

TEST(ColorConversion, RowPairSharesChromaAcrossFourPixels) {
  // Two rows of 8 pixels, 4 chroma samples: each chroma value colours a 2 x 2 block.
  BYTE yUp[8] = {16, 235, 16, 235, 128, 128, 16, 16}, yLo[8] = {235, 16, 235, 16, 128, 128, 16, 16};
  BYTE u[4] = {128, 128, 128, 128}, v[4] = {128, 128, 128, 128};
  BYTE up[24] = {}, lo[24] = {};
  // The final 4 counts chroma samples, so 8 pixels are written to each row, 24 bytes apiece. Byte
  // 3 is the blue of pixel 1, and byte 12 that of pixel 4.
  YuvRowToRgbMmx(up, lo, yUp, yLo, u, v, 4);
  EXPECT_EQ(0, up[0]);
  EXPECT_EQ(253, up[3]);
  EXPECT_EQ(253, lo[0]);
  EXPECT_EQ(129, up[12]);
  EXPECT_EQ(129, lo[15]);
}

// Source -> converter -> RGB24 renderer, one frame.
struct ConvertGraph : TestGraph {
  // The plain pointers give access to the test classes, while the ComPtr members hold the
  // references that keep the filters alive.
  PushSource* src;
  CountingRenderer* ren;
  ComPtr<IBaseFilter> rs, rr, rc;
  HRESULT connected;

  ConvertGraph(CTransformFilter* conv, CMediaType in, LONG bytes, std::function<void(int, BYTE*, LONG)> fill) {
    src = new PushSource(1, in, 1);
    // Set before Connect, because the pins settle their buffer sizes while connecting.
    src->Stream()->bufferSize = bytes;
    src->Stream()->fill = std::move(fill);
    ren = new CountingRenderer(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    rs = src->Filter();
    rr = ren->Filter();
    rc = static_cast<IBaseFilter*>(conv);
    graph->AddFilter(rc.Get(), L"Color Converter");
    connected = Connect({src->Filter(), rc.Get(), ren->Filter()});
  }
  void Run() { RunToEnd(); }
};

TEST(CvtColorFilter, CopiesBgrAndDropsTheFourthByte) {
  const int w = 16, h = 4;
  ConvertGraph cg(new CvtColorFilter, VideoType(MEDIASUBTYPE_RGB32, w, h, 32), w * h * 4, [](int, BYTE* p, LONG n) {
    for (LONG i = 0; i < n; ++i) p[i] = static_cast<BYTE>(i * 7 + 1);
  });
  ASSERT_EQ(S_OK, cg.connected);
  cg.Run();
  ASSERT_EQ(1u, cg.ren->frames.size());
  ASSERT_EQ(static_cast<size_t>(w * h * 3), cg.ren->lastData.size());
  // Pixel 1 comes from source bytes 4 to 6, values 29, 36 and 43; byte 7 is skipped. The pixel
  // index is the same on both sides, so this filter keeps the row order.
  for (int px = 0; px < w * h; ++px)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(static_cast<BYTE>((px * 4 + c) * 7 + 1), cg.ren->lastData[px * 3 + c]);
}

TEST(Yuy2Filter, PalFrameBufferAndSampleSizes) {
  const int w = 720, h = 576;
  ConvertGraph cg(new Yuy2Filter, VideoType(MEDIASUBTYPE_YUY2, w, h, 16, FORMAT_VideoInfo2), w * h * 2,
                  [](int, BYTE* p, LONG n) {
                    for (LONG i = 0; i < n; i += 4) {
                      p[i] = p[i + 2] = 235;
                      p[i + 1] = p[i + 3] = 128;
                    }
                  });
  ASSERT_EQ(S_OK, cg.connected);
  ComPtr<IMemInputPin> mip;
  ComPtr<IPin>(cg.ren->Pin()).As(&mip);
  ComPtr<IMemAllocator> alloc;
  mip->GetAllocator(alloc.GetAddressOf());
  ALLOCATOR_PROPERTIES props{};
  alloc->GetProperties(&props);
  EXPECT_EQ(1, props.cBuffers);
  // The buffer is larger than the picture: 1307136 is 736 * 592 * 3, 16 more in each direction.
  // The delivered sample is still only 720 * 576 * 3 = 1244160 bytes, as checked after the run.
  EXPECT_EQ(1307136, props.cbBuffer);
  AM_MEDIA_TYPE mt{};
  cg.ren->Pin()->ConnectionMediaType(&mt);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
  // The input came with FORMAT_VideoInfo2, but the output must use the older structure, which is
  // what makes the cast of pbFormat valid.
  EXPECT_EQ(FORMAT_VideoInfo, mt.formattype);
  EXPECT_EQ(24, vih->bmiHeader.biBitCount);
  EXPECT_EQ(static_cast<DWORD>(w * h * 3), vih->bmiHeader.biSizeImage);
  EXPECT_EQ(kFrame, vih->AvgTimePerFrame);
  // Frees the format block that vih points into, so vih must not be used after this.
  FreeMediaType(mt);
  cg.Run();
  ASSERT_EQ(1u, cg.ren->lengths.size());
  EXPECT_EQ(1244160, cg.ren->lengths[0]);
  EXPECT_EQ(253, cg.ren->lastData[0]);
}

TEST(ColorFilters, TypeChecksAndMediaTypePositions) {
  struct Case {
    CTransformFilter* f;
    CMediaType in;
    HRESULT expected;
  };
  CvtColorFilter cvt;
  Yuy2Filter yuy;
  // These filters live on the stack. The extra reference keeps a balanced AddRef and Release
  // during the checks from bringing the count to zero, which would delete an object that was not
  // made with new.
  cvt.NonDelegatingAddRef();
  yuy.NonDelegatingAddRef();
  // The format structure counts as well as the subtype: each filter refuses its own pixel format
  // when it comes with the other structure.
  Case cases[] = {
      {&cvt, VideoType(MEDIASUBTYPE_RGB32, 16, 16, 32), S_OK},
      {&cvt, VideoType(MEDIASUBTYPE_RGB32, 16, 16, 32, FORMAT_VideoInfo2), E_FAIL},
      {&cvt, VideoType(MEDIASUBTYPE_RGB24), E_FAIL},
      {&yuy, VideoType(MEDIASUBTYPE_YUY2, 16, 16, 16, FORMAT_VideoInfo2), S_OK},
      {&yuy, VideoType(MEDIASUBTYPE_YUY2, 16, 16, 16, FORMAT_VideoInfo), E_FAIL},
  };
  for (auto& c : cases) EXPECT_EQ(c.expected, c.f->CheckInputType(&c.in));
  CMediaType mt;
  // The output type is derived from the connected input, so there is nothing to offer yet.
  EXPECT_EQ(E_UNEXPECTED, cvt.GetMediaType(0, &mt)) << "input not connected";

  ConvertGraph cg(new CvtColorFilter, VideoType(MEDIASUBTYPE_RGB32, 16, 16, 32), 16 * 16 * 4, nullptr);
  ASSERT_EQ(S_OK, cg.connected);
  auto* conv = static_cast<CvtColorFilter*>(cg.rc.Get());
  // Position 0 is the only type offered. Asking beyond it gives a code that still counts as
  // success, while a negative position is an error.
  EXPECT_EQ(VFW_S_NO_MORE_ITEMS, conv->GetMediaType(1, &mt));
  EXPECT_EQ(E_INVALIDARG, conv->GetMediaType(-1, &mt));
  EXPECT_EQ(S_OK, conv->GetMediaType(0, &mt));
  CMediaType rgb32 = VideoType(MEDIASUBTYPE_RGB32, 16, 16, 32);
  EXPECT_EQ(E_FAIL, conv->CheckTransform(&rgb32, &rgb32));
}

}  // namespace

namespace {

// The 16-bit lane formula, one pixel at a time.
std::array<BYTE, 3> Reference(int Y, int U, int V) {
  // Keeps the low 16 bits and reads them as signed, as a 16-bit lane does, so sums wrap instead of
  // growing.
  auto lane = [](int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); };
  auto clamp = [](int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); };
  int y = lane(74 * (Y - 16)), u = U - 128, v = V - 128;
  // Wrapping happens before the shift and the clamp. For Y = 255 and U = 255 the blue sum is 17686
  // + 16383 = 34069, which wraps to -31467 and ends as 0, not 255.
  return {clamp(lane(y + lane(129 * u)) >> 6), clamp(lane(y - lane(25 * u) - lane(52 * v)) >> 6),
          clamp(lane(y + lane(102 * v)) >> 6)};
}

TEST(ColorConversion, RowRoutineMatchesTheLaneFormulaAcrossTheRange) {
  // Every luma value against a grid of chroma pairs, eight pixels per step.
  for (int U = 0; U < 256; U += 5) {
    for (int V = 0; V < 256; V += 5) {
      BYTE yUp[256], yLo[256], u[128], v[128], up[768], lo[768];
      // One row rises while the other falls, so each column has different luma above and below,
      // and a mix-up of the two rows would show.
      for (int i = 0; i < 256; ++i) {
        yUp[i] = static_cast<BYTE>(i);
        yLo[i] = static_cast<BYTE>(255 - i);
      }
      // U and V change along the row at different rates, so taking a neighbour's sample or
      // swapping the two planes gives a wrong colour.
      for (int i = 0; i < 128; ++i) {
        u[i] = static_cast<BYTE>((U + i) & 0xFF);
        v[i] = static_cast<BYTE>((V + 3 * i) & 0xFF);
      }
      YuvRowToRgbMmx(up, lo, yUp, yLo, u, v, 128);
      for (int x = 0; x < 256; ++x) {
        // Two adjacent pixels share a chroma sample, hence x / 2, and both rows use the same one.
        auto a = Reference(yUp[x], u[x / 2], v[x / 2]);
        auto b = Reference(yLo[x], u[x / 2], v[x / 2]);
        ASSERT_EQ(0, std::memcmp(up + 3 * x, a.data(), 3)) << U << "," << V << " x " << x;
        ASSERT_EQ(0, std::memcmp(lo + 3 * x, b.data(), 3)) << U << "," << V << " x " << x;
      }
    }
  }
}

}  // namespace

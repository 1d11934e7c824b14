// What an outside decoder shows of our streams, against the source pictures:
// placement at sizes that are not whole macroblocks, the quality of every
// picture type, and the rate and VBV that the headers declare.
#include "mpvenc_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace mpvtest;

namespace {

class QualityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg missing";
    Mpv()->kernel_choice = 0;
  }
};

// Grey blocks of 4x4 samples, light or dark at random: any displacement of
// the picture shows as a large error.
uint8_t BlockGrey(int x, int y) {
  uint32_t v = static_cast<uint32_t>(x / 4) * 73856093u ^ static_cast<uint32_t>(y / 4) * 19349663u;
  v ^= v >> 13;
  v *= 0x5bd1e995u;
  return (v >> 15) & 1 ? 200 : 50;
}

// Y' of a grey RGB value by the encoder's conversion.
int GreyLuma(int v) { return ((((9798 + 19235 + 3736) * v * 219) >> 8) + 540672) >> 15; }

}  // namespace

TEST_F(QualityTest, BitmapSitsOnThePictureAtSizesThatAreNotWholeMacroblocks) {
  const struct {
    int width, height;  // picture
    int bw, bh;         // bitmap
  } cases[] = {
      {724, 580, 724, 580},
      {722, 578, 722, 578},
      {724, 580, 700, 560},  // smaller: centred
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " from " +
                 std::to_string(c.bw) + "x" + std::to_string(c.bh));
    const std::string path = TempPath("place.m2v");
    ASSERT_EQ(MpvEnc_Open(path.c_str(), MPVENC_MPEG2, 4, 8, 12, 3, 1, 15000, 112, 1, c.width,
                          c.height, 1, 2, 1, 3, 0, nullptr, 0, nullptr, 0, 0, 1, ""),
              0);
    BITMAPINFOHEADER bih{};
    bih.biSize = sizeof bih;
    bih.biWidth = c.bw;
    bih.biHeight = c.bh;
    bih.biBitCount = 24;
    bih.biCompression = BI_RGB;
    const size_t stride = (3 * static_cast<size_t>(c.bw) + 3) & ~static_cast<size_t>(3);
    std::vector<uint8_t> dib(stride * c.bh);
    for (int y = 0; y < c.bh; y++)  // bottom-up rows
      std::memset(&dib[stride * (c.bh - 1 - y)], 0, stride);
    for (int y = 0; y < c.bh; y++)
      for (int x = 0; x < c.bw; x++)
        std::memset(&dib[stride * (c.bh - 1 - y) + 3 * x], BlockGrey(x, y), 3);
    std::vector<uint8_t> f(static_cast<size_t>(MpvEnc_FrameBytes()));
    for (int k = 0; k < 3; k++) {
      MpvEnc_ConvertDib(&bih, dib.data(), f.data(), 0);
      MpvEnc_EncodeFrame(f.data(), 0, 0);
    }
    MpvEnc_Flush();
    MpvEnc_Close(nullptr, nullptr);

    Decoded d = DecodeWithFfmpeg(path);
    ASSERT_EQ(d.log, "");
    const size_t fs = static_cast<size_t>(c.width) * c.height * 3 / 2;
    ASSERT_EQ(d.yuv.size(), 3 * fs);
    const int left = (c.width - c.bw) / 2, top = (c.height - c.bh) / 2;
    // Error of the decoded first picture against the bitmap placed dx, dy
    // away from where it belongs, over the bitmap's inner part.
    auto mse = [&](int dx, int dy) {
      double se = 0;
      long n = 0;
      for (int y = 8; y < c.bh - 8; y++)
        for (int x = 8; x < c.bw - 8; x++) {
          const int e = d.yuv[static_cast<size_t>(y + top + dy) * c.width + x + left + dx] -
                        GreyLuma(BlockGrey(x, y));
          se += e * e;
          n++;
        }
      return se / n;
    };
    const double placed = mse(0, 0);
    EXPECT_LT(placed, 40.0);  // better than 32 dB
    for (int dy = -3; dy <= 3; dy++)
      for (int dx = -8; dx <= 8; dx++) {
        if (dx == 0 && dy == 0) continue;
        EXPECT_GT(mse(dx, dy), 20 * placed + 100) << dx << "," << dy;
      }
  }
}

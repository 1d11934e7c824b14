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
    ASSERT_EQ(MpvEnc_Open(Mpv(), path.c_str(), MPVENC_MPEG2, 4, 8, 12, 3, 1, 15000, 112, 1, c.width,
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
    std::vector<uint8_t> f(static_cast<size_t>(MpvEnc_FrameBytes(Mpv())));
    for (int k = 0; k < 3; k++) {
      MpvEnc_ConvertDib(Mpv(), &bih, dib.data(), f.data(), 0);
      MpvEnc_EncodeFrame(Mpv(), f.data(), 0, 0);
    }
    MpvEnc_Flush(Mpv());
    MpvEnc_Close(Mpv(), nullptr, nullptr);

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

TEST_F(QualityTest, EveryPictureTypeOfAHighRateStreamDecodesNearTheOthers) {
  const struct {
    const char* name;
    const char* source;
    int mux, width, height, kbits, vbv, search;
  } cases[] = {
      {"mpeg1-cif", "mandelbrot", MPVENC_MPEG1, 352, 288, 4000, 20, 1},
      {"mpeg2-cif", "mandelbrot", MPVENC_MPEG2, 352, 288, 15000, 112, 1},
      {"mpeg2-odd", "testsrc2", MPVENC_MPEG2, 200, 150, 8000, 112, 0},
      // a rate beyond what the VBV buffer holds per picture
      {"mpeg2-pal", "mandelbrot", MPVENC_MPEG2, 720, 576, 60000, 112, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frames = SourceFrames(c.source, c.width, c.height, 25);
    ASSERT_EQ(frames.size(), 25u);
    EncodeSettings s;
    s.mux = c.mux, s.width = c.width, s.height = c.height, s.kbits = c.kbits, s.vbv = c.vbv;
    s.search = c.search, s.aspect = c.mux == MPVENC_MPEG1 ? 7 : 1;
    const std::string path = TempPath("quality.mpv");
    EncodeFrames(s, path, frames);
    Decoded d = DecodeWithFfmpeg(path);
    ASSERT_EQ(d.log, "");
    const std::string types = PictureTypes(path);
    ASSERT_EQ(types, "IBBPBBPBBPBBIBBPBBPBBPBBP");
    const size_t fs = frames[0].size(), ys = static_cast<size_t>(c.width) * c.height;
    ASSERT_EQ(d.yuv.size(), 25 * fs);
    // Every picture decodes within a few dB of the reference picture shown
    // last before it (the rate control warms up over the first pictures, so
    // quality may rise but must not fall away).
    double sum = 0, last_ref = 0;
    for (size_t k = 0; k < 25; k++) {
      const double psnr = Psnr(frames[k].data(), &d.yuv[k * fs], ys);
      sum += psnr;
      if (k > 0) {
        EXPECT_GT(psnr, last_ref - 4.0) << types[k] << k;
      }
      if (types[k] != 'B') last_ref = psnr;
    }
    EXPECT_GT(sum / 25, 44.0);
  }
}

TEST_F(QualityTest, ConstantRateKeepsItsRateAndBufferOnHighDetailMovingPictures) {
  const struct {
    const char* name;
    int mux, width, height, kbits, vbv, search;
  } cases[] = {
      {"dvd-step", MPVENC_DVD, 720, 576, 6000, 112, 1},
      {"vcd-step", MPVENC_VCD, 352, 288, 1150, 20, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int frames = 36;
    const auto source =
        SourceFrames("cellauto=rule=110:seed=1", c.width, c.height, frames);
    ASSERT_EQ(source.size(), static_cast<size_t>(frames));
    EncodeSettings s;
    s.mux = c.mux, s.width = c.width, s.height = c.height, s.kbits = c.kbits, s.vbv = c.vbv;
    s.search = c.search, s.aspect = c.mux == MPVENC_VCD ? 7 : 1;
    const std::string path = TempPath("cbr_detail.mpv");
    EncodeFrames(s, path, source);
    const auto data = ReadFile(path);
    const Stream st = Parse(data);
    ASSERT_EQ(st.pictures.size(), static_cast<size_t>(frames));
    // The stream holds what arrives at the rate until its last picture is
    // decoded: the pictures' time plus the first picture's buffer delay.
    const double rate = c.kbits * 1000.0, seconds = frames / 25.0;
    const double bits = data.size() * 8.0;
    EXPECT_LE(bits, rate * (seconds + st.pictures[0].vbv_delay / 90000.0) * 1.02);
    EXPECT_GE(bits, rate * seconds * 0.98);
    CheckVbv(st, data.size(), rate, c.vbv);
    EXPECT_EQ(DecodeWithFfmpeg(path).log, "");
  }
}

// Pictures that need more bits than the rate or the VBV buffer gives (fine
// detail where prediction fails, a one-sample checkerboard near the buffer
// size) come out coarse, not starved: every picture decodes within 3 dB of
// the same picture coded intra at the largest quantiser, the buffer holds,
// the rate holds where the content allows, and a higher rate never gives a
// worse picture.
TEST_F(QualityTest, ConstantRateCodesHardPicturesCoarserInsteadOfStarvingThem) {
  const struct {
    const char* name;
    std::string source;
    int mux, frames;
    std::vector<int> kbits;  // rising
    bool holds_rate;         // the content fits the rate at the largest quantiser
  } cases[] = {
      {"cellauto", "cellauto=rule=110:seed=1", MPVENC_DVD, 15, {6000}, true},
      {"life", "life=mold=10:ratio=0.5:seed=1", MPVENC_DVD, 15, {6000}, false},
      {"checkerboard", "", MPVENC_MPEG2, 13, {8000, 11000, 14000}, true},
  };
  const int w = 720, h = 576;
  const size_t ys = static_cast<size_t>(w) * h, fs = ys * 3 / 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto frames = c.source.empty() ? std::vector<std::vector<uint8_t>>(c.frames)
                                   : SourceFrames(c.source, w, h, c.frames);
    ASSERT_EQ(frames.size(), static_cast<size_t>(c.frames));
    if (c.source.empty()) {  // a one-sample checkerboard
      for (auto& f : frames) {
        f.assign(fs, 128);
        for (int y = 0; y < h; y++)
          for (int x = 0; x < w; x++) f[static_cast<size_t>(y) * w + x] = (x + y) % 2 ? 235 : 16;
      }
    }
    EncodeSettings s;
    s.mux = c.mux, s.width = w, s.height = h, s.vbv = 112, s.search = 1;
    // every picture intra at the largest quantiser: a variable rate far too
    // low for the pictures
    EncodeSettings intra = s;
    intra.N = 1, intra.M = 1, intra.cbr = 0, intra.kbits = 100;
    const std::string ref_path = TempPath("hard_intra.mpv");
    EncodeFrames(intra, ref_path, frames);
    const Decoded ref = DecodeWithFfmpeg(ref_path);
    ASSERT_EQ(ref.yuv.size(), frames.size() * fs);
    double last_i = 0, last_mean = 0;
    for (const int kbits : c.kbits) {
      SCOPED_TRACE(kbits);
      s.kbits = kbits;
      const std::string path = TempPath("hard.mpv");
      EncodeFrames(s, path, frames);
      const auto data = ReadFile(path);
      const Stream st = Parse(data);
      ASSERT_EQ(st.pictures.size(), frames.size());
      CheckVbv(st, data.size(), kbits * 1000.0, s.vbv);
      if (c.holds_rate) {
        EXPECT_LE(data.size() * 8.0, kbits * 1000.0 * c.frames / 25.0 * 1.02);
      }
      const Decoded d = DecodeWithFfmpeg(path);
      ASSERT_EQ(d.log, "");
      ASSERT_EQ(d.yuv.size(), frames.size() * fs);
      double sum = 0;
      for (size_t k = 0; k < frames.size(); k++) {
        const double psnr = Psnr(frames[k].data(), &d.yuv[k * fs], ys);
        const double floor = Psnr(frames[k].data(), &ref.yuv[k * fs], ys) - 3.0;
        EXPECT_GE(psnr, floor) << "picture " << k;
        sum += psnr;
      }
      // The first picture is the first I picture. A finer quantiser may
      // round the few large coefficients of the checkerboard worse, by a few
      // dB; a truncated picture loses far more.
      const double first = Psnr(frames[0].data(), d.yuv.data(), ys);
      EXPECT_GE(first, last_i - 5.0);
      EXPECT_GE(sum / frames.size(), last_mean - 0.5);
      last_i = first;
      last_mean = sum / frames.size();
    }
  }
}

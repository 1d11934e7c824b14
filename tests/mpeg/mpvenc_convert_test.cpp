// Conversion of bottom-up bitmaps into the encoder's 4:2:0 frames.
#include "mpvenc_test_util.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
// Builds bitmaps in memory, converts them with MpvEnc_ConvertDib and reads single samples or whole
// frames back. A test makes a Dib, fills its rows, opens the encoder through the fixture and
// converts into the fixture's frame, whose planes lie as Y, Cb, Cr. The encoder must be open
// first, because its size fixes both the frame's length and the offsets the sample readers use.
// The later tests compare frames across depths, thread counts and kernel sets, changing these
// choices on the shared context between a close and the next open and setting them back to 0 at
// the end.
struct Dib {
  std::vector<uint8_t> header;  // BITMAPINFOHEADER, then the palette for 8 bits
  std::vector<uint8_t> bits;
  // Worked out from the vector on each call, so it stays right when a Dib is copied or moved.
  BITMAPINFOHEADER* bih() { return reinterpret_cast<BITMAPINFOHEADER*>(header.data()); }
};

Dib MakeDib(int w, int h, int bpp) {
  Dib d;
  // The 256 palette entries of four bytes follow the header directly, and zeros make them black
  // until a test sets one.
  d.header.assign(sizeof(BITMAPINFOHEADER) + (bpp == 8 ? 256 * 4 : 0), 0);
  BITMAPINFOHEADER* b = d.bih();
  b->biSize = sizeof(BITMAPINFOHEADER);
  b->biWidth = w;
  b->biHeight = h;
  b->biPlanes = 1;
  b->biBitCount = static_cast<WORD>(bpp);
  b->biCompression = BI_RGB;
  // Rows are padded to a multiple of four bytes: 333 pixels of 24 bits take 999 bytes and a stride
  // of 1000. Rows of 32 bits need no padding.
  long stride = bpp == 32 ? 4L * w : ((static_cast<long>(w) * bpp / 8 + 3) & ~3L);
  d.bits.assign(static_cast<size_t>(stride) * h, 0);
  return d;
}

// For 24-bit bitmaps only, since the stride and the three-byte step are fixed. Samples are stored
// blue, green, red.
void Fill24(Dib& d, int r, int g, int b) {
  const int w = d.bih()->biWidth, h = d.bih()->biHeight;
  const long stride = (3L * w + 3) & ~3L;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t* p = &d.bits[y * stride + 3 * x];
      p[0] = static_cast<uint8_t>(b), p[1] = static_cast<uint8_t>(g), p[2] = static_cast<uint8_t>(r);
    }
}

class ConvertTest : public ::testing::Test {
 protected:
  // A failed assertion here leaves this helper but not the test that called it.
  void Open(int mux, int w, int h) {
    ASSERT_EQ(MpvEnc_Open(Mpv(), mpvtest::TempPath("convert.m2v").c_str(), mux, 4, 8, 12, 3, 1,
                          4000, 112, 1, w, h, 2, 3, mux <= 1 ? 0 : 1, 5, 0, nullptr, 0, nullptr,
                          0, 0, 1, ""),
              0);
    // 0xAA marks samples that a conversion never wrote. The size is asked for after opening
    // because a closed encoder reports 0.
    frame_.assign(static_cast<size_t>(MpvEnc_FrameBytes(Mpv())), 0xAA);
  }
  // Also runs after tests that have already closed the encoder themselves, so closing twice has to
  // be harmless.
  void TearDown() override { MpvEnc_Close(Mpv(), nullptr, nullptr); }
  uint8_t Y(int x, int y) const { return frame_[static_cast<size_t>(y) * Mpv()->s.width + x]; }
  uint8_t Cb(int x, int y) const {
    return frame_[static_cast<size_t>(Mpv()->s.width) * Mpv()->s.height + y * (Mpv()->s.width / 2) + x];
  }
  // Cr follows a Cb plane a quarter the size of luma. For 352x240, luma takes 84480 samples, Cb
  // starts there and Cr starts at 105600.
  uint8_t Cr(int x, int y) const {
    size_t ys = static_cast<size_t>(Mpv()->s.width) * Mpv()->s.height;
    return frame_[ys + ys / 4 + y * (Mpv()->s.width / 2) + x];
  }
  std::vector<uint8_t> frame_;
};
}  // namespace

TEST_F(ConvertTest, FlatColoursGiveTheirLevels) {
  const struct {
    int mux, r, g, b, y, cb, cr;
  } cases[] = {
      {MPVENC_MPEG2, 255, 255, 255, 234, 128, 128},
      {MPVENC_MPEG2, 0, 0, 0, 16, 128, 128},
      {MPVENC_MPEG2, 128, 128, 128, 126, 128, 128},
      {MPVENC_MPEG1, 128, 128, 128, 126, 128, 128},
      {MPVENC_MPEG2, 0, 0, 255, 41, 240, 110},
      {MPVENC_MPEG1, 0, 0, 255, 41, 240, 110},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.r << "," << c.g << "," << c.b << " mux " << c.mux);
    Open(c.mux, 352, 240);
    Dib d = MakeDib(352, 240, 24);
    Fill24(d, c.r, c.g, c.b);
    MpvEnc_ConvertDib(Mpv(), d.bih(), d.bits.data(), frame_.data(), 0);
    EXPECT_EQ(Y(0, 0), c.y);
    EXPECT_EQ(Y(351, 239), c.y);
    EXPECT_EQ(Cb(0, 0), c.cb);
    EXPECT_EQ(Cb(100, 60), c.cb);
    // The last chroma sample, as the planes are 176 by 120.
    EXPECT_EQ(Cr(175, 119), c.cr);
    MpvEnc_Close(Mpv(), nullptr, nullptr);
  }
}

TEST_F(ConvertTest, SmallBitmapIsCentredWithBlackMargins) {
  Open(MPVENC_MPEG2, 352, 240);
  Dib d = MakeDib(320, 200, 24);
  Fill24(d, 255, 255, 255);
  MpvEnc_ConvertDib(Mpv(), d.bih(), d.bits.data(), frame_.data(), 0);
  // The margins are (352 - 320) / 2 = 16 columns and (240 - 200) / 2 = 20 rows, so the picture
  // covers columns 16 to 335 and rows 20 to 219. Margin luma is 0, not the 16 that a black pixel
  // converts to, while margin chroma is the neutral 128.
  EXPECT_EQ(Y(15, 100), 0);
  EXPECT_EQ(Y(16, 100), 234);
  EXPECT_EQ(Y(335, 100), 234);
  EXPECT_EQ(Y(336, 100), 0);
  EXPECT_EQ(Y(100, 19), 0);
  EXPECT_EQ(Y(100, 20), 234);
  EXPECT_EQ(Y(100, 219), 234);
  EXPECT_EQ(Y(100, 220), 0);
  EXPECT_EQ(Cb(2, 2), 128);
  EXPECT_EQ(Cr(170, 2), 128);
}

TEST_F(ConvertTest, RowsAreBottomUpAndLargeBitmapsKeepTheirTopLeft) {
  Open(MPVENC_MPEG2, 352, 240);
  Dib d = MakeDib(400, 300, 24);
  const long stride = (3L * 400 + 3) & ~3L;
  // the last row in memory is the top of the picture: make it white
  for (int x = 0; x < 400; x++) std::memset(&d.bits[299 * stride + 3 * x], 255, 3);
  // and the first column white too
  for (int y = 0; y < 300; y++) std::memset(&d.bits[y * stride], 255, 3);
  MpvEnc_ConvertDib(Mpv(), d.bih(), d.bits.data(), frame_.data(), 0);
  EXPECT_EQ(Y(100, 0), 234);
  EXPECT_EQ(Y(100, 1), 16);
  // Frame row 239 comes from memory row 299 - 239 = 60, where just the first column is white. A
  // centred crop would start at bitmap column 24 and show black here.
  EXPECT_EQ(Y(0, 239), 234);
  EXPECT_EQ(Y(1, 239), 16);
}

TEST_F(ConvertTest, OtherDepthsAndUnsupportedBitmaps) {
  Open(MPVENC_MPEG2, 352, 240);
  // 16 bits: white (all fields 31) expands to 255
  Dib d16 = MakeDib(352, 240, 16);
  // The low byte comes first, so each pixel is 0x7FFF: three fields of five bits, all ones, with
  // the top bit clear.
  for (size_t i = 0; i + 1 < d16.bits.size(); i += 2) d16.bits[i] = 0xff, d16.bits[i + 1] = 0x7f;
  MpvEnc_ConvertDib(Mpv(), d16.bih(), d16.bits.data(), frame_.data(), 0);
  EXPECT_EQ(Y(10, 10), 234);
  // 32 bits: blue, green, red, ignored
  Dib d32 = MakeDib(352, 240, 32);
  // The fourth byte gets a value other than zero to show that it does not affect the result, which
  // is that of pure blue.
  for (size_t i = 0; i < d32.bits.size(); i += 4) d32.bits[i] = 255, d32.bits[i + 3] = 99;
  MpvEnc_ConvertDib(Mpv(), d32.bih(), d32.bits.data(), frame_.data(), 0);
  EXPECT_EQ(Y(10, 10), 41);
  EXPECT_EQ(Cb(10, 10), 240);
  // 8 bits through the palette
  Dib d8 = MakeDib(352, 240, 8);
  RGBQUAD* pal = reinterpret_cast<RGBQUAD*>(d8.header.data() + sizeof(BITMAPINFOHEADER));
  // The other entries stay black, so a wrong index would give 16 instead of 234.
  pal[7] = RGBQUAD{255, 255, 255, 0};
  std::fill(d8.bits.begin(), d8.bits.end(), 7);
  MpvEnc_ConvertDib(Mpv(), d8.bih(), d8.bits.data(), frame_.data(), 0);
  EXPECT_EQ(Y(10, 10), 234);
  // compressed or odd depths leave the destination as it was
  std::vector<uint8_t> before = frame_;
  // The frame is still white from the palette case and this bitmap is black, so even a partial
  // conversion would change it.
  Dib bad = MakeDib(352, 240, 24);
  bad.bih()->biCompression = BI_BITFIELDS;
  MpvEnc_ConvertDib(Mpv(), bad.bih(), bad.bits.data(), frame_.data(), 0);
  EXPECT_EQ(frame_, before);
  // Compression goes back to the accepted value, so that the depth alone is the reason for
  // refusal.
  bad.bih()->biCompression = BI_RGB;
  bad.bih()->biBitCount = 12;
  MpvEnc_ConvertDib(Mpv(), bad.bih(), bad.bits.data(), frame_.data(), 0);
  EXPECT_EQ(frame_, before);
}

TEST_F(ConvertTest, FieldFilterLeavesStillPicturesAlone) {
  Open(MPVENC_MPEG2, 352, 240);
  Dib d = MakeDib(352, 240, 24);
  Fill24(d, 90, 140, 200);
  MpvEnc_ConvertDib(Mpv(), d.bih(), d.bits.data(), frame_.data(), 1);
  std::vector<uint8_t> filtered = frame_;
  MpvEnc_ConvertDib(Mpv(), d.bih(), d.bits.data(), frame_.data(), 0);
  EXPECT_EQ(filtered, frame_);
  // combing between the fields is smoothed away
  const long stride = (3L * 352 + 3) & ~3L;
  // White lines now alternate with the old colour, whose luma is 129 against 234. The step of 105
  // is well over the limit of 60, so without the filter each pair compared below would count as
  // combed.
  for (int y = 0; y < 240; y += 2) std::memset(&d.bits[y * stride], 255, 352 * 3);
  MpvEnc_ConvertDib(Mpv(), d.bih(), d.bits.data(), frame_.data(), 1);
  int combed = 0;
  for (int y = 0; y + 1 < 238; y += 2) combed += std::abs(Y(50, y) - Y(50, y + 1)) > 60;
  EXPECT_EQ(combed, 0);
}

// One picture as 24 and as 32 bits, converted with and without worker
// threads, centred on a larger frame and through the field filter: every
// frame is the same.
TEST_F(ConvertTest, DepthsAndWorkerThreadsGiveTheSameFrame) {
  // Odd sizes give rows with padding and uneven margins: 9 columns on the left and 38 rows above
  // in the 352x288 frame.
  const int w = 333, h = 211;
  Dib d24 = MakeDib(w, h, 24), d32 = MakeDib(w, h, 32);
  const long s24 = (3L * w + 3) & ~3L;
  uint32_t seed = 7;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int k = 0; k < 3; k++) {
        // Unsigned arithmetic wraps by definition, so the fixed seed gives the same picture on
        // each run.
        seed = seed * 1103515245u + 12345u;
        // smooth ramps with noise, so that the filters see real structure
        const auto v = static_cast<uint8_t>((x * (k + 1) + y * (3 - k) + ((seed >> 16) & 31)) & 255);
        d24.bits[static_cast<size_t>(y * s24 + 3 * x + k)] = v;
        d32.bits[static_cast<size_t>(y * 4L * w + 4 * x + k)] = v;
      }
  for (int filter : {0, 1}) {
    SCOPED_TRACE(filter);
    std::vector<uint8_t> frames[3];
    // Frames 0 and 1 differ in depth alone and frames 1 and 2 in thread count alone, so a mismatch
    // tells which of the two caused it.
    const int threads[3] = {1, 1, 4};
    for (int n = 0; n < 3; n++) {
      // The encoder is still open from the round before, and the thread count has to be set before
      // the next open.
      MpvEnc_Close(Mpv(), nullptr, nullptr);
      Mpv()->thread_choice = threads[n];
      Open(MPVENC_MPEG2, 352, 288);
      Dib& d = n == 0 ? d32 : d24;
      MpvEnc_ConvertDib(Mpv(), d.bih(), d.bits.data(), frame_.data(), filter);
      frames[n] = frame_;
    }
    // The context outlives this test, so the choice is reset for those that follow.
    Mpv()->thread_choice = 0;
    EXPECT_NE(Y(176, 144), 0xAA);
    EXPECT_EQ(Y(2, 144), 0);  // the margin
    EXPECT_TRUE(frames[0] == frames[1]);
    EXPECT_TRUE(frames[0] == frames[2]);
  }
}

// Full-range noise below, ramps above, through the plain, SSE and AVX2
// conversions, with and without the field filter: the same frame for every
// set, width and depth (tails of every length, a centred picture, one wider
// than the frame; frames whose halved chroma rows end in eight samples after
// the sixteen-wide kernels), and without the filter every luma sample is
// ((((9798 R + 19235 G + 3736 B) * 219) >> 8) + 540672) >> 15.
TEST_F(ConvertTest, KernelSetsGiveTheSameFrameAndExactLuma) {
  const struct {
    int mux, w, h, W, H;
  } cases[] = {{MPVENC_MPEG2, 352, 288, 352, 288}, {MPVENC_MPEG2, 341, 200, 352, 288},
               {MPVENC_MPEG1, 337, 288, 352, 288}, {MPVENC_MPEG2, 360, 100, 352, 288},
               {MPVENC_MPEG1, 17, 31, 352, 288},   {MPVENC_MPEG2, 368, 288, 368, 288},
               {MPVENC_MPEG1, 301, 150, 336, 240}, {MPVENC_MPEG2, 720, 576, 720, 576}};
  std::vector<int> choices = {1, 3};
  // Set 2 is tried only on processors that have AVX2.
  if (MpvEnc_HaveAvx2()) choices.push_back(2);
  uint32_t seed = 99;
  for (const auto& c : cases)
    for (int bpp : {24, 32}) {
      SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " bpp " << bpp << " mux " << c.mux);
      Dib d = MakeDib(c.w, c.h, bpp);
      const size_t rowBytes = d.bits.size() / static_cast<size_t>(c.h);
      // The fill covers the padding bytes too, so a kernel that takes padding for pixels changes
      // the frame.
      for (size_t i = 0; i < d.bits.size(); i++) {
        seed = seed * 1103515245u + 12345u;
        // the field filter takes the mean of the lines around for noise and
        // the shifted blend for ramps
        const size_t row = i / rowBytes;
        d.bits[i] = static_cast<uint8_t>(row < static_cast<size_t>(c.h / 2) ? seed >> 23 : i % rowBytes + 2 * row);
      }
      for (int filter : {0, 1}) {
        SCOPED_TRACE(filter);
        std::vector<uint8_t> first;
        for (int choice : choices) {
          SCOPED_TRACE(choice);
          Mpv()->kernel_choice = choice;
          Open(c.mux, c.W, c.H);
          MpvEnc_ConvertDib(Mpv(), d.bih(), d.bits.data(), frame_.data(), filter);
          // The first set's frame becomes the reference for the others. It is checked against the
          // formula only without the filter, since filtering changes the luma.
          if (first.empty()) {
            first = frame_;
            if (filter) {
              MpvEnc_Close(Mpv(), nullptr, nullptr);
              continue;
            }
            // A bitmap larger than the frame gets no margin and is cut at the right and bottom.
            // Width 341 in 352 gives 5 columns on the left, and height 100 in 288 gives 94 rows
            // above.
            const int bytes = bpp / 8, left = c.w < c.W ? (c.W - c.w) / 2 : 0, top = c.h < c.H ? (c.H - c.h) / 2 : 0;
            const long stride = bpp == 32 ? 4L * c.w : (3L * c.w + 3) & ~3L;
            int wrong = 0;
            for (int y = 0; y < std::min(c.h, c.H); y++)
              for (int x = 0; x < std::min(c.w, c.W - left); x++) {
                // Rows are stored bottom-up, so picture row y is memory row h - 1 - y.
                const uint8_t* p = &d.bits[static_cast<size_t>((c.h - 1 - y) * stride + x * bytes)];
                const int v = 9798 * p[2] + 19235 * p[1] + 3736 * p[0];
                // For white, v is 32769 * 255 = 8356095 and the result is 234. The product with
                // 219 is then 1829984805, which still fits in a signed 32-bit int.
                wrong += Y(left + x, top + y) != (((v * 219) >> 8) + 540672) >> 15;
              }
            EXPECT_EQ(wrong, 0);
          } else {
            EXPECT_TRUE(frame_ == first);
          }
          MpvEnc_Close(Mpv(), nullptr, nullptr);
        }
      }
    }
  Mpv()->kernel_choice = 0;
}

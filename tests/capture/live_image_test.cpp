// The live picture's rules as plain functions.
#include <capture/LiveImage.h>
#include <capture/ShutterSound.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <testsupport/scratch.h>

using namespace live;

namespace {

// A packed frame where each pixel's bytes are (x, y, 7).
std::vector<BYTE> Numbered(int w, int h) {
  std::vector<BYTE> f(FrameBytes(w, h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows follow each other without padding. The cast comes before the multiplication so that
      // the index is worked out in size_t.
      BYTE* p = &f[(static_cast<size_t>(y) * w + x) * 3];
      // The casts wrap at 256, so the bytes identify a pixel only in frames of at most 256 by 256.
      p[0] = static_cast<BYTE>(x);
      p[1] = static_cast<BYTE>(y);
      p[2] = 7;
    }
  return f;
}

// Takes and stores the bytes in the order blue, green, red, so pure red is passed as 0, 0, 255.
std::vector<BYTE> Filled(int w, int h, BYTE b, BYTE g, BYTE r) {
  std::vector<BYTE> f(FrameBytes(w, h));
  for (size_t i = 0; i < f.size(); i += 3) {
    f[i] = b;
    f[i + 1] = g;
    f[i + 2] = r;
  }
  return f;
}

std::string TmpPath(const char* name) {
  return zt_test::ScratchRoot() + "/" + name;
}

}  // namespace

TEST(Brightness, StepTable) {
  // The values fit a move of k/128 of the way towards 255, or towards 0 for negative k, with the
  // fraction dropped. For k = 64, 0 goes to 127.5 and gives 127; for k = -1, 255 * 127 / 128 =
  // 253.008 gives 253.
  struct Case {
    int k;
    BYTE in, out;
  } cases[] = {{64, 0, 127}, {64, 255, 255}, {-64, 255, 127}, {-64, 0, 0}, {128, 3, 255},
               {-128, 200, 0}, {0, 77, 77},  {1, 0, 1},       {-1, 255, 253}};
  for (const auto& c : cases) EXPECT_EQ(BrightnessStep(c.in, c.k), c.out) << c.k << " " << int(c.in);
}

TEST(Contrast, StepsAroundMidGrey) {
  // 128 is the fixed point. Positive contrast pushes values away from it and clamps them: at 50,
  // 100 lies 28 below and ends 83 below, at 45. Negative contrast pulls them in, until at -100
  // everything is 128.
  struct Case {
    int contrast;
    BYTE in, out;
  } cases[] = {{0, 30, 30}, {50, 128, 128}, {50, 100, 45}, {50, 200, 255}, {-50, 100, 119}, {-100, 0, 128},
               {-100, 255, 128}, {100, 127, 0}, {100, 129, 255}};
  for (const auto& c : cases) EXPECT_EQ(ContrastStep(c.in, c.contrast), c.out) << c.contrast << " " << int(c.in);
}

TEST(Adjustments, GeometryTable) {
  const int w = 5, h = 3;
  const auto src = Numbered(w, h);
  // With w = 5 and h = 3, mirroring takes x = 1 to 5 - 1 - 1 = 3 and flipping takes y = 0 to 3 - 1
  // - 0 = 2.
  struct Case {
    bool mirror, flip;
    int x, y;  // where source pixel (1, 0) lands
  } cases[] = {{false, false, 1, 0}, {true, false, 3, 0}, {false, true, 1, 2}, {true, true, 3, 2}};
  for (const auto& c : cases) {
    // Zeroed, so a target pixel that was never written fails the check for 1 below.
    std::vector<BYTE> work(src.size(), 0);
    Adjustments a;
    a.mirror = c.mirror;
    a.flip = c.flip;
    ApplyImageAdjustments(src.data(), work.data(), w, h, a);
    const BYTE* p = &work[(static_cast<size_t>(c.y) * w + c.x) * 3];
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 0);
  }
  // Mirror plus flip is a half turn: every pixel (x, y) goes to (w-1-x, h-1-y).
  std::vector<BYTE> turned(src.size());
  Adjustments both;
  both.mirror = both.flip = true;
  ApplyImageAdjustments(src.data(), turned.data(), w, h, both);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(std::memcmp(&turned[(static_cast<size_t>(h - 1 - y) * w + (w - 1 - x)) * 3],
                            &src[(static_cast<size_t>(y) * w + x) * 3], 3),
                0);
  // In place (the work frame as its own source) gives the same.
  std::vector<BYTE> inPlace = src;
  // Source and target are one buffer here. A mirror that simply copied pixels across would read
  // some that it had already overwritten.
  ApplyImageAdjustments(inPlace.data(), inPlace.data(), w, h, Adjustments{true, false});
  std::vector<BYTE> copied(src.size());
  ApplyImageAdjustments(src.data(), copied.data(), w, h, Adjustments{true, false});
  EXPECT_EQ(inPlace, copied);
}

TEST(Adjustments, BrightnessAndContrastTogetherAndTooWideFrames) {
  const auto src = Filled(4, 2, 0, 128, 255);
  std::vector<BYTE> work(src.size());
  Adjustments a;
  a.brightness = 64;
  a.contrastOn = true;
  a.contrast = 50;
  EXPECT_TRUE(a.Any());
  ApplyImageAdjustments(src.data(), work.data(), 4, 2, a);
  // Brightness runs first: 0 becomes 127, and contrast is then applied to 127, not to 0.
  EXPECT_EQ(work[0], ContrastStep(127, 50));
  EXPECT_EQ(work[1], ContrastStep(BrightnessStep(128, 64), 50));
  // The contrast value does nothing while its button is up.
  Adjustments off;
  off.contrast = 80;
  EXPECT_FALSE(off.Any());
  // A 2000-pixel-wide frame passes unadjusted.
  std::vector<BYTE> wide(FrameBytes(2000, 1), 9), out(FrameBytes(2000, 1), 1);
  ApplyImageAdjustments(wide.data(), out.data(), 2000, 1, Adjustments{true, true, 100});
  // The target is not even written: it keeps its 1 and does not receive the source's 9, so a
  // caller cannot count on a copy at this width.
  EXPECT_EQ(out[0], 1);
}

TEST(ChromaKey, HueSaturationOfColours) {
  // Pure red has hue 360, not 0, while greys report hue 0 with saturation 0. In the last case the
  // bytes span 100 and the extremes add up to 300, above 255, so the divisor is 510 - 300 = 210.
  struct Case {
    BYTE b, g, r;
    float hue, sat;
  } cases[] = {{255, 0, 0, 240, 1},   {0, 0, 255, 360, 1}, {0, 255, 0, 120, 1},
               {128, 128, 128, 0, 0}, {0, 0, 0, 0, 0},     {200, 100, 100, 240, 100.0f / 210.0f}};
  for (const auto& c : cases) {
    float hue, sat;
    HueSaturation(c.b, c.g, c.r, &hue, &sat);
    EXPECT_FLOAT_EQ(hue, c.hue);
    EXPECT_NEAR(sat, c.sat, 1e-6);
  }
}

TEST(ChromaKey, BlueKeyedGreyNeverAndMaskClasses) {
  const int w = 4, h = 2;
  // Row 0 (bottom): blue, grey, blue, red. Row 1 (top): the same.
  std::vector<BYTE> frame;
  for (int y = 0; y < h; ++y)
    for (auto px : {std::vector<BYTE>{255, 0, 0}, {128, 128, 128}, {255, 0, 0}, {0, 0, 255}})
      frame.insert(frame.end(), px.begin(), px.end());
  const auto bg = Filled(w, h, 1, 2, 3);
  std::vector<int32_t> mask(static_cast<size_t>(w) * h, kMaskByColour);
  // Mask rows run from the top of the picture, frame rows from the bottom. With h = 2, mask[2]
  // therefore governs frame pixel (2, 1), and mask[w + 3], index 7, governs (3, 0).
  mask[2] = kMaskArea;        // top row, the second blue: kept
  mask[w + 3] = kMaskBackground;  // bottom row, red: replaced
  std::vector<BYTE> work = frame;
  // The default range takes in pure blue, hue 240 at saturation 1, but neither grey nor red, so
  // those two change only where the mask says so.
  ApplyChromaKey(work.data(), bg.data(), mask.data(), w, h, KeyRange{});
  auto at = [&](int x, int y) { return std::vector<BYTE>(&work[(y * w + x) * 3], &work[(y * w + x) * 3] + 3); };
  const std::vector<BYTE> background{1, 2, 3}, blue{255, 0, 0}, grey{128, 128, 128}, red{0, 0, 255};
  EXPECT_EQ(at(0, 0), background);
  EXPECT_EQ(at(1, 0), grey);
  EXPECT_EQ(at(2, 0), background);
  EXPECT_EQ(at(3, 0), background);  // class 3 (bottom row is mask row 1)
  EXPECT_EQ(at(0, 1), background);
  EXPECT_EQ(at(1, 1), grey);
  EXPECT_EQ(at(2, 1), blue);  // class 2
  EXPECT_EQ(at(3, 1), red);
  // A grey pixel is keyed only by a range that holds hue 0 and saturation 0.
  std::vector<BYTE> g = Filled(1, 1, 90, 90, 90), b = Filled(1, 1, 5, 5, 5);
  KeyRange withGrey{0, 10, 0, 0.1f};
  // With a null mask the colour alone decides: hue 0 and saturation 0 lie inside the range, so 90
  // is replaced by 5.
  ApplyChromaKey(g.data(), b.data(), nullptr, 1, 1, withGrey);
  EXPECT_EQ(g[0], 5);
}

TEST(ChromaKey, SoftenedKeyAveragesEdges) {
  // 5 x 5 frame, the left two columns blue: the centre pixel sees 10 keyed
  // cells of 25 and becomes the average of 10 background and 15 frame pixels.
  const int w = 5, h = 5;
  std::vector<BYTE> frame = Filled(w, h, 0, 0, 200);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 2; ++x) {
      BYTE* p = &frame[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = 255;
      p[1] = 0;
      p[2] = 0;
    }
  const auto bg = Filled(w, h, 100, 50, 0);
  std::vector<int32_t> mask(static_cast<size_t>(w) * h, 0);
  std::vector<BYTE> work = frame;
  ApplyAntiAliasedKey(work.data(), frame.data(), bg.data(), mask.data(), w, h, KeyRange{});
  const BYTE* c = &work[(2 * w + 2) * 3];
  // The three results are 40, 20 and 120: ten cells of background (100, 50, 0) and fifteen of
  // frame (0, 0, 200), divided by 25.
  EXPECT_EQ(c[0], (10 * 100 + 15 * 0) / 25);
  EXPECT_EQ(c[1], (10 * 50) / 25);
  EXPECT_EQ(c[2], (15 * 200) / 25);
  // The mask went in as zeros, so the call writes it too: a keyed cell comes back as by-colour and
  // an unkeyed one as foreground.
  EXPECT_EQ(mask[0], kMaskByColour);
  EXPECT_EQ(mask[4], kMaskForeground);
  // Far corner (3 x 3 window, 6 of 9 keyed at x = 0): r = 0.67 averages too;
  // the right edge sees no keyed cell and stays.
  EXPECT_EQ(std::vector<BYTE>(&work[4 * 3], &work[4 * 3] + 3), (std::vector<BYTE>{0, 0, 200}));
}

TEST(Overlay, BlendTable) {
  // Both weights are percentages turned into 64ths, each with its fraction dropped. 40 gives 25.6,
  // so 25, and the remaining 60 gives 38.4, so 38; together that is 63, not 64. The result can
  // therefore be slightly darker than either input: at 1, 255 over 255 gives 251.
  struct Case {
    int p;
    BYTE work, overlay, out;
  } cases[] = {{100, 10, 200, 200}, {50, 100, 200, 150}, {0, 10, 200, 10}, {40, 0, 255, (0 * 38 + 255 * 25) >> 6},
               {1, 255, 255, (255 * 63 + 255 * 0) >> 6}};
  for (const auto& c : cases) {
    BYTE w = c.work;
    BlendOverlay(&w, &c.overlay, 1, c.p);
    EXPECT_EQ(w, c.out) << c.p;
  }
}

TEST(Grid, DivisionsAndLines) {
  // The count is 3 plus one for every full five slider steps, so 4 still gives 3, and 100 gives 3
  // + 20 = 23.
  struct Case {
    int pos, n;
  } cases[] = {{0, 3}, {4, 3}, {5, 4}, {50, 13}, {100, 23}};
  for (const auto& c : cases) EXPECT_EQ(GridDivisionsForSlider(c.pos), c.n);
  EXPECT_EQ(GridLines(640, 3), (std::vector<int>{0, 213, 426, 639}));
  EXPECT_EQ(GridLines(480, 10).size(), 10u);
  EXPECT_EQ(GridLines(480, 10).front(), 0);
  EXPECT_EQ(GridLines(5, 10).size(), 5u);  // steps never fall to 0
}

TEST(PreviewRect, FitsTheCaptureAspect) {
  // The picture is scaled to fit 640 x 480 and centred. For 720 x 480 the height is 640 * 480 /
  // 720 = 426 and the spare 54 rows put 27 above it; for 480 x 480 the spare 160 columns put 80 on
  // the left.
  struct Case {
    int cw, ch;
    QRect expected;
  } cases[] = {{320, 240, QRect(9, 35, 640, 480)}, {720, 480, QRect(9, 35 + 27, 640, 426)},
               {480, 480, QRect(9 + 80, 35, 480, 480)}};
  for (const auto& c : cases) EXPECT_EQ(FitPreviewRect(c.cw, c.ch, QSize(640, 480)), c.expected) << c.cw;
}

TEST(MaskRegion, FillsScaledCellsAndNeedsThreePoints) {
  std::vector<int32_t> mask(320 * 240, 0);
  // The top-left quarter of a 640 x 480 preview of a 320 x 240 frame.
  const std::vector<QPoint> quarter{{0, 0}, {320, 0}, {320, 240}, {0, 240}};
  // The preview is twice the frame's size, so the 320 x 240 corner covers 160 x 120 cells, and the
  // return value is the number of cells filled. The right and bottom edges are exclusive: column
  // 159 and row 119 are the last ones inside.
  EXPECT_EQ(FillMaskRegion(quarter, QSize(640, 480), 320, 240, kMaskArea, mask.data()), 160 * 120);
  EXPECT_EQ(mask[0], kMaskArea);
  EXPECT_EQ(mask[119 * 320 + 159], kMaskArea);
  EXPECT_EQ(mask[119 * 320 + 160], 0);
  EXPECT_EQ(mask[120 * 320], 0);
  std::vector<int32_t> none(320 * 240, 0);
  EXPECT_EQ(FillMaskRegion({{0, 0}, {300, 300}}, QSize(640, 480), 320, 240, kMaskArea, none.data()), 0);
  // Points outside the preview are clamped; nothing is written past the mask.
  std::vector<int32_t> small(4 * 4, 0);
  EXPECT_EQ(FillMaskRegion({{-50, -50}, {900, -50}, {900, 900}, {-50, 900}}, QSize(8, 8), 4, 4, kMaskBackground,
                           small.data()),
            16);
  int col, row;
  // 639 * 320 / 640 = 319.5 is cut to column 319. Position 640 is already one past the last
  // preview column and is refused.
  ASSERT_TRUE(PreviewPointToCell(QPoint(639, 0), QSize(640, 480), 320, 240, &col, &row));
  EXPECT_EQ(col, 319);
  EXPECT_EQ(row, 0);
  EXPECT_FALSE(PreviewPointToCell(QPoint(640, 10), QSize(640, 480), 320, 240, &col, &row));
}

TEST(CameraFrames, PaddedAnd32BitFramesArePacked) {
  const int w = 3, h = 2;
  BITMAPINFOHEADER bih{};
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biBitCount = 24;
  // 24-bit rows padded to 12 bytes.
  std::vector<BYTE> padded(12 * h, 0xEE);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < 9; ++i) padded[static_cast<size_t>(y) * 12 + i] = static_cast<BYTE>(y * 10 + i);
  std::vector<BYTE> out;
  ASSERT_TRUE(ToPacked24(bih, padded.data(), padded.size(), out));
  ASSERT_EQ(out.size(), 18u);
  // Packed rows are 9 bytes, so index 9 is the first byte of the second row, 1 * 10 + 0, and index
  // 17 its last, 10 + 8.
  EXPECT_EQ(out[9], 10);
  EXPECT_EQ(out[17], 18);
  // Two padded rows take 24 bytes, and even without the last row's padding 21 would be needed.
  EXPECT_FALSE(ToPacked24(bih, padded.data(), 20, out));  // short
  // 32-bit: the fourth byte goes.
  bih.biBitCount = 32;
  std::vector<BYTE> rgb32(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < rgb32.size(); ++i) rgb32[i] = static_cast<BYTE>(i);
  ASSERT_TRUE(ToPacked24(bih, rgb32.data(), rgb32.size(), out));
  // Bytes 3 and 7, the fourth of each pixel, are gone.
  EXPECT_EQ((std::vector<BYTE>(out.begin(), out.begin() + 6)), (std::vector<BYTE>{0, 1, 2, 4, 5, 6}));
  // Top-down frames are turned bottom-up.
  bih.biHeight = -h;
  ASSERT_TRUE(ToPacked24(bih, rgb32.data(), rgb32.size(), out));
  // The second row of the source starts at byte 3 * 4 = 12 and now comes first.
  EXPECT_EQ(out[0], 12);
  bih.biBitCount = 16;
  EXPECT_FALSE(ToPacked24(bih, rgb32.data(), rgb32.size(), out));
}

namespace {
// A 24-bit BMP with an extra gap before the pixels.
void WriteBmp(const std::string& path, int w, int h, int gap, BYTE value) {
  // Rounds a row up to a multiple of four bytes, as BMP rows require: 5 pixels are 15 bytes and
  // take 16.
  const int stride = (w * 3 + 3) & ~3;
  // 54 bytes are the file header of 14 and the info header of 40. The 0xAA filling stays in the
  // gap, the row padding and the header fields not set below, so a reader that uses any of those
  // picks up wrong values.
  std::vector<BYTE> f(54 + gap + static_cast<size_t>(stride) * h, 0xAA);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<BYTE>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, static_cast<uint32_t>(f.size()));
  // The start of the pixels, which a reader has to follow: with a gap of 16 it is 70, not the
  // usual 54.
  put32(10, static_cast<uint32_t>(54 + gap));
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  f[26] = 1;
  f[27] = 0;
  f[28] = 24;
  f[29] = 0;
  put32(30, 0);
  // The height is positive, so row 0 is the bottom row. Each row has its own value, which lets a
  // test see where a row begins.
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w * 3; ++i) f[54 + gap + static_cast<size_t>(y) * stride + i] = static_cast<BYTE>(value + y);
  FILE* out = std::fopen(path.c_str(), "wb");
  std::fwrite(f.data(), 1, f.size(), out);
  std::fclose(out);
}
}  // namespace

TEST(RawBitmap, HonoursOffsetAndPaddingAndRefusesOtherSizes) {
  const std::string path = TmpPath("raw.bmp");
  WriteBmp(path, 5, 3, 16, 40);
  std::vector<BYTE> out;
  ASSERT_TRUE(ReadRawBitmap(path, 5, 3, out));
  ASSERT_EQ(out.size(), FrameBytes(5, 3));
  EXPECT_EQ(out[0], 40);
  EXPECT_EQ(out[14], 40);
  EXPECT_EQ(out[15], 41);  // the second row starts after the first one's padding
  EXPECT_EQ(out[44], 42);
  // A picture at another size than the live frame is refused, whichever way.
  EXPECT_FALSE(ReadRawBitmap(path, 4, 3, out));
  // out still held the frame read above, so a refused read empties it and leaves no old picture
  // behind.
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(ReadRawBitmap(path, 6, 3, out));
  EXPECT_FALSE(ReadRawBitmap(TmpPath("none.bmp"), 5, 3, out));
  // A file cut short in its pixels is refused.
  WriteBmp(path, 5, 3, 0, 1);
  FILE* f = std::fopen(path.c_str(), "r+b");
  // Leaves the headers whole and only 6 of the 48 pixel bytes, so the size still matches and only
  // the missing data can cause the refusal.
  ASSERT_EQ(ftruncate(fileno(f), 60), 0);
  std::fclose(f);
  EXPECT_FALSE(ReadRawBitmap(path, 5, 3, out));
}

TEST(ShutterSound, IsAShortEightBitMonoWave) {
  const auto& w = ShutterWave();
  // A fatal check, because the reads below index into the 44 header bytes.
  ASSERT_GT(w.size(), 44u);
  EXPECT_EQ(std::string(w.begin(), w.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(w.begin() + 8, w.begin() + 16), "WAVEfmt ");
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<uint32_t>(w[at + i]) << (8 * i);
    return v;
  };
  EXPECT_EQ(le(20, 2), 1u);      // PCM
  EXPECT_EQ(le(22, 2), 1u);      // mono
  EXPECT_EQ(le(24, 4), 11025u);  // samples a second
  EXPECT_EQ(le(34, 2), 8u);      // bits
  EXPECT_EQ(le(40, 4), w.size() - 44);
  // One channel of 8 bits makes a byte a sample, so the limits allow 552 to 5512 bytes of sound.
  const double seconds = (w.size() - 44) / 11025.0;
  EXPECT_GT(seconds, 0.05);
  EXPECT_LT(seconds, 0.5);  // a click, not a tune
  // It is not silence.
  int loud = 0;
  // 8-bit PCM is unsigned with silence at 128, so the distance from 128 is the loudness of a
  // sample.
  for (size_t i = 44; i < w.size(); ++i) loud += std::abs(static_cast<int>(w[i]) - 128) > 40;
  EXPECT_GT(loud, 50);
}

TEST(ChromaKey, TableClassifierAgreesWithTheColourModel) {
  // The last range has bounds between whole numbers, so a classifier that rounded its limits could
  // disagree with the colour model.
  const KeyRange ranges[] = {KeyRange{}, KeyRange{0, 360, 0, 1}, KeyRange{0, 10, 0, 0.1f}, KeyRange{100.5f, 130.25f, 0.3f, 0.7f}};
  for (const auto& range : ranges) {
    const KeyClassifier key(range);
    // Mismatches are counted and checked once per range, since each range tries 86 * 86 * 86 =
    // 636056 colours. Steps of 3 include both 0 and 255.
    int mismatches = 0;
    for (int r = 0; r < 256; r += 3)
      for (int g = 0; g < 256; g += 3)
        for (int b = 0; b < 256; b += 3) {
          float hue, sat;
          HueSaturation(static_cast<BYTE>(b), static_cast<BYTE>(g), static_cast<BYTE>(r), &hue, &sat);
          mismatches += key.Keyed(static_cast<BYTE>(b), static_cast<BYTE>(g), static_cast<BYTE>(r)) != range.Contains(hue, sat);
        }
    EXPECT_EQ(mismatches, 0) << range.hueLow << ".." << range.hueHigh;
  }
}

/*
 * Does the pixel and geometry work for a live picture: tone changes, flipping, colour keying,
 * overlay blending, mask filling, preview fitting and bitmap loading. The functions keep no state;
 * callers own the buffers. Frames are packed 24-bit pixels in blue, green, red order with the
 * bottom row first, while masks hold one int32_t per pixel with the top row first, so code that
 * pairs them reads mask row h - 1 - y for frame row y. Bitmaps loaded here are brought into that
 * same frame layout.
 */
#include <capture/LiveImage.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace live {

// Moves the value by k/128 of the room left in that direction, so the result approaches 255 or 0
// without jumping past it. With k = 64, 100 gains (155 * 64) >> 7 = 77 and becomes 177; with k =
// -64, 101 loses 51 and becomes 50.
BYTE BrightnessStep(BYTE b, int k) {
  int v = b;
  if (k > 0)
    v = b + (((255 - b) * k) >> 7);
  else if (k < 0)
    v = b + ((b * k) >> 7);  // arithmetic shift: rounds toward minus infinity
  return static_cast<BYTE>(std::clamp(v, 0, 255));
}

// Scales the distance from the middle value 128. The clamp to 100 keeps c at 255 or less, so the
// divisor 259 - c stays at least 4. At -100 the factor is 0 and every input becomes 128; at 100 it
// is 129.5, which drives nearly everything to 0 or 255.
BYTE ContrastStep(BYTE b, int contrast) {
  if (contrast == 0) return b;
  const double c = std::clamp(contrast, -100, 100) * 255.0 / 100.0;
  const double f = (259.0 * (c + 255.0)) / (255.0 * (259.0 - c));
  const long v = std::lround((b - 128.0) * f + 128.0);
  return static_cast<BYTE>(std::clamp(v, 0L, 255L));
}

void ApplyImageAdjustments(const BYTE* src, BYTE* work, int w, int h, const Adjustments& a) {
  if (!src || !work || !ValidFrameSize(w, h)) return;
  const bool contrast = a.contrastOn && a.contrast != 0;
  const bool tones = a.brightness != 0 || contrast;
  std::array<BYTE, 256> lut;
  for (int i = 0; i < 256; ++i) {
    // Brightness goes first and contrast works on its result; swapping them would change the
    // picture. One table serves all three colour channels.
    BYTE v = BrightnessStep(static_cast<BYTE>(i), std::clamp(a.brightness, -128, 128));
    if (contrast) v = ContrastStep(v, a.contrast);
    lut[static_cast<size_t>(i)] = v;
  }
  const size_t row = static_cast<size_t>(w) * 3;
  std::vector<BYTE> copy;
  // Flipping or mirroring in place would otherwise read pixels that had already been overwritten.
  if (src == work) {  // in place: read from a copy
    copy.assign(src, src + FrameBytes(w, h));
    src = copy.data();
  }
  for (int y = 0; y < h; ++y) {
    const BYTE* s = src + row * y;
    BYTE* d = work + row * (a.flip ? h - 1 - y : y);
    if (!a.mirror) {
      if (tones)
        for (size_t i = 0; i < row; ++i) d[i] = lut[s[i]];
      else
        std::memcpy(d, s, row);
      continue;
    }
    // Mirroring walks the source backwards in whole pixels, which keeps the channel order. The
    // table is an identity map when no tone change is set, so it needs no separate path.
    const BYTE* q = s + row - 3;
    for (int x = 0; x < w; ++x, q -= 3, d += 3) {
      d[0] = lut[q[0]];
      d[1] = lut[q[1]];
      d[2] = lut[q[2]];
    }
  }
}

// Gives hue in degrees and saturation from 0 to 1. Greys have no hue, so they report 0 for both
// and avoid a division by zero. For blue 0, green 128, red 255 the spread is 255 and the sum 383,
// unless minimum and maximum are taken: these give 255 + 0 = 255, hence saturation 1 and a hue of
// about 30.1.
void HueSaturation(BYTE b, BYTE g, BYTE r, float* hue, float* saturation) {
  const int mx = std::max({b, g, r}), mn = std::min({b, g, r});
  if (mx == mn) {
    *hue = 0.0f;
    *saturation = 0.0f;
    return;
  }
  const float delta = static_cast<float>(mx - mn);
  const int sum = mx + mn;
  *saturation = sum <= 255 ? delta / static_cast<float>(sum) : delta / static_cast<float>(510 - sum);
  float hh;
  if (r == mx)
    hh = (static_cast<float>(g - b) / delta + 6.0f);
  else if (g == mx)
    hh = (static_cast<float>(b - r) / delta + 2.0f);
  else
    hh = (static_cast<float>(r - g) / delta + 4.0f);
  hh *= 60.0f;
  // The red sector starts at 6 instead of 0 so that a negative green minus blue still gives a
  // positive hue. Pure red lands on exactly 360 and stays there, because only larger values wrap.
  if (hh > 360.0f) hh -= 360.0f;
  *hue = hh;
}

namespace {
inline bool Keyed(const BYTE* p, const KeyRange& range) {
  float hue, sat;
  HueSaturation(p[0], p[1], p[2], &hue, &sat);
  return range.Contains(hue, sat);
}
}  // namespace

// Evaluates the range beforehand for each possible input and stores the answers as bits, so keying
// a pixel needs no float arithmetic on the range. Greys get one flag of their own. Saturation is
// indexed by spread and divisor; hue by the largest channel (red, green, blue), the signed
// difference of the other two, and the spread.
KeyClassifier::KeyClassifier(const KeyRange& range) : m_range(range) {
  m_grey = range.Contains(0.0f, 0.0f);
  m_sat.assign(256 * 256 / 64, 0);
  for (int delta = 1; delta < 256; ++delta)
    for (int den = delta; den < 256; ++den) {
      const float sat = static_cast<float>(delta) / static_cast<float>(den);
      if (sat >= range.satLow && sat <= range.satHigh) SetBit(m_sat, static_cast<size_t>(delta) * 256 + den);
    }
  m_hue.assign(3 * 511 * 256 / 64, 0);
  const float offset[3] = {6.0f, 2.0f, 4.0f};
  for (int which = 0; which < 3; ++which)
    for (int num = -255; num <= 255; ++num)
      for (int delta = 1; delta < 256; ++delta) {
        // These must stay the same float steps as in HueSaturation, or colours on the edge of the
        // range could be classified differently by the two paths.
        float hue = (static_cast<float>(num) / static_cast<float>(delta) + offset[which]) * 60.0f;
        if (hue > 360.0f) hue -= 360.0f;
        if (hue >= range.hueLow && hue <= range.hueHigh)
          SetBit(m_hue, (static_cast<size_t>(which) * 511 + (num + 255)) * 256 + delta);
      }
}

void ApplyChromaKey(BYTE* work, const BYTE* background, const int32_t* mask, int w, int h, const KeyRange& range) {
  // Checked here as well, so that bad arguments do not cost the building of the tables.
  if (!work || !background || !ValidFrameSize(w, h)) return;
  ApplyChromaKey(work, background, mask, w, h, KeyClassifier(range));
}

void ApplyChromaKey(BYTE* work, const BYTE* background, const int32_t* mask, int w, int h, const KeyClassifier& key) {
  if (!work || !background || !ValidFrameSize(w, h)) return;
  for (int y = 0; y < h; ++y) {
    const int32_t* m = mask ? mask + static_cast<size_t>(h - 1 - y) * w : nullptr;
    BYTE* p = work + static_cast<size_t>(y) * w * 3;
    const BYTE* bg = background + static_cast<size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x, p += 3, bg += 3) {
      const int32_t cls = m ? m[x] : 0;
      // Marks outrank colour: kMaskArea keeps the pixel whatever its colour, and kMaskBackground
      // replaces it. Any other value, or a null mask, leaves the decision to the key.
      if (cls == kMaskArea) continue;
      if (cls == kMaskBackground || key.Keyed(p[0], p[1], p[2])) {
        p[0] = bg[0];
        p[1] = bg[1];
        p[2] = bg[2];
      }
    }
  }
}

void ApplyAntiAliasedKey(BYTE* work, const BYTE* raw, const BYTE* background, int32_t* mask, int w, int h,
                         const KeyRange& range) {
  if (!work || !raw || !background || !mask || !ValidFrameSize(w, h)) return;
  // 1. Classify from the work frame.
  for (int y = 0; y < h; ++y) {
    int32_t* m = mask + static_cast<size_t>(h - 1 - y) * w;
    const BYTE* p = work + static_cast<size_t>(y) * w * 3;
    // The two marks survive, while other cells are classified afresh for this frame, so the mask
    // is both input and output.
    for (int x = 0; x < w; ++x, p += 3)
      if (m[x] != kMaskArea && m[x] != kMaskBackground) m[x] = Keyed(p, range) ? kMaskByColour : kMaskForeground;
  }
  // 2. Blend by the 5 x 5 neighbourhood, from an unchanged copy of the frame.
  std::vector<BYTE> out(work, work + FrameBytes(w, h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int n = 0, k = 0;
      int sum[3] = {0, 0, 0};
      for (int dy = -2; dy <= 2; ++dy) {
        const int yy = y + dy;
        if (yy < 0 || yy >= h) continue;
        const int32_t* m = mask + static_cast<size_t>(h - 1 - yy) * w;
        for (int dx = -2; dx <= 2; ++dx) {
          const int xx = x + dx;
          if (xx < 0 || xx >= w) continue;
          // Neighbours beyond the frame are not counted, so n is 25 inside and 9 in a corner. With
          // 25, up to 5 keyed cells keep the pixel, 20 or more take the background, and 6 to 19
          // store the average.
          ++n;
          const size_t at = (static_cast<size_t>(yy) * w + xx) * 3;
          const bool keyed = m[xx] == kMaskByColour || m[xx] == kMaskBackground;
          const BYTE* src = keyed ? background + at : raw + at;
          if (keyed) ++k;
          sum[0] += src[0];
          sum[1] += src[1];
          sum[2] += src[2];
        }
      }
      BYTE* d = out.data() + (static_cast<size_t>(y) * w + x) * 3;
      if (5 * k <= n) continue;  // r <= 0.2 keeps the pixel
      if (5 * k >= 4 * n) {      // r >= 0.8 takes the background
        std::memcpy(d, background + (static_cast<size_t>(y) * w + x) * 3, 3);
      } else {
        for (int c = 0; c < 3; ++c) d[c] = static_cast<BYTE>(sum[c] / n);
      }
    }
  }
  std::memcpy(work, out.data(), out.size());
}

void BlendOverlay(BYTE* work, const BYTE* overlay, size_t bytes, int percent) {
  if (!work || !overlay || percent == 0) return;
  percent = std::clamp(percent, 0, 100);
  // Percent becomes weights out of 64, both rounded down: 50 gives 32 and 32, 30 gives 44 and 19.
  const int a = static_cast<int>((100 - percent) * 0.64), b = static_cast<int>(percent * 0.64);
  // a + b <= 64, so (work * a + overlay * b) >> 6 never passes 255: eight
  // bytes at a time, as four 16-bit lanes of even and of odd bytes.
  constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;
  const uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t wv, ov;
    std::memcpy(&wv, work + i, 8);
    std::memcpy(&ov, overlay + i, 8);
    // A lane holds at most 255 * 64 = 16320, so no sum carries into its neighbour. The shift does
    // push low bits of one lane into the top of the next, and the second mask removes them.
    const uint64_t even = ((((wv & kLanes) * ua) + ((ov & kLanes) * ub)) >> 6) & kLanes;
    const uint64_t odd = (((((wv >> 8) & kLanes) * ua) + (((ov >> 8) & kLanes) * ub)) >> 6) & kLanes;
    const uint64_t out = even | (odd << 8);
    std::memcpy(work + i, &out, 8);
  }
  for (; i < bytes; ++i) work[i] = static_cast<BYTE>((work[i] * a + overlay[i] * b) >> 6);
}

std::vector<int> GridLines(int extent, int divisions) {
  std::vector<int> out;
  if (extent <= 0 || divisions <= 0) return out;
  // At least 1, or more divisions than pixels would make the loop endless. Rounding down can add a
  // line: 640 by 3 steps 213 and gives 0, 213, 426 and 639.
  const int step = std::max(1, extent / divisions);
  for (int x = 0; x < extent; x += step) out.push_back(x);
  return out;
}

// Fits the capture's shape into the area, full width first and full height if that is too tall,
// then centres it and adds the fixed offset (9, 35). A 400 x 400 capture in 640 x 480 becomes 480
// x 480 at (89, 35).
QRect FitPreviewRect(int captureWidth, int captureHeight, QSize area) {
  const int W = area.width(), H = area.height();
  if (captureWidth <= 0 || captureHeight <= 0 || W <= 0 || H <= 0) return QRect(9, 35, std::max(W, 0), std::max(H, 0));
  const double aspect = static_cast<double>(captureWidth) / captureHeight;
  int height = static_cast<int>(W / aspect), width = W;
  if (height > H) {
    height = H;
    width = static_cast<int>(H * aspect);
  }
  return QRect((W - width) / 2 + 9, (H - height) / 2 + 35, width, height);
}

namespace {
// Non-zero winding with half-open edges: points on the left and top edges
// are inside, on the right and bottom edges outside.
bool InPolygon(const std::vector<QPoint>& pts, int px, int py) {
  int wn = 0;
  const size_t n = pts.size();
  for (size_t i = 0; i < n; ++i) {
    const QPoint& a = pts[i];
    const QPoint& b = pts[(i + 1) % n];
    const long long cross = static_cast<long long>(b.x() - a.x()) * (py - a.y()) -
                            static_cast<long long>(px - a.x()) * (b.y() - a.y());
    // An edge counts when it crosses the point's row with the point on the matching side. Using <=
    // at one end and > at the other counts a shared corner once; horizontal edges never count.
    if (a.y() <= py) {
      if (b.y() > py && cross > 0) ++wn;
    } else if (b.y() <= py && cross < 0) {
      --wn;
    }
  }
  return wn != 0;
}
inline int RoundHalfUp(double v) { return static_cast<int>(v + 0.5); }
}  // namespace

// Tests each mask cell in the polygon's bounding box by mapping it back to preview coordinates.
// With 320 cells across 640 preview pixels, x = 100 starts at cell 50, which is tested as 100. The
// result counts written cells, including those that already held the value.
int FillMaskRegion(const std::vector<QPoint>& points, QSize preview, int fw, int fh, int value, int32_t* mask) {
  if (points.size() <= 2 || !mask || preview.width() <= 0 || preview.height() <= 0 || !ValidFrameSize(fw, fh)) return 0;
  int left = points[0].x(), right = left, top = points[0].y(), bottom = top;
  for (const QPoint& p : points) {
    left = std::min(left, p.x());
    right = std::max(right, p.x());
    top = std::min(top, p.y());
    bottom = std::max(bottom, p.y());
  }
  left = std::clamp(left, 0, preview.width());
  right = std::clamp(right, 0, preview.width());
  top = std::clamp(top, 0, preview.height());
  bottom = std::clamp(bottom, 0, preview.height());
  const double sx = static_cast<double>(fw) / preview.width(), sy = static_cast<double>(fh) / preview.height();
  int set = 0;
  for (int y = RoundHalfUp(top * sy); y <= RoundHalfUp(bottom * sy); ++y) {
    if (y < 0 || y >= fh) continue;
    for (int x = RoundHalfUp(left * sx); x <= RoundHalfUp(right * sx); ++x) {
      if (x < 0 || x >= fw) continue;
      if (!InPolygon(points, RoundHalfUp(x / sx), RoundHalfUp(y / sy))) continue;
      mask[static_cast<size_t>(y) * fw + x] = value;
      ++set;
    }
  }
  return set;
}

bool PreviewPointToCell(QPoint p, QSize preview, int fw, int fh, int* column, int* rowFromTop) {
  if (preview.width() <= 0 || preview.height() <= 0 || fw <= 0 || fh <= 0) return false;
  const int c = static_cast<int>(static_cast<long long>(p.x()) * fw / preview.width());
  const int r = static_cast<int>(static_cast<long long>(p.y()) * fh / preview.height());
  // The point's own sign is tested because division truncates toward zero: -1 * 320 / 640 gives
  // column 0.
  if (p.x() < 0 || p.y() < 0 || c < 0 || r < 0 || c >= fw || r >= fh) return false;
  *column = c;
  *rowFromTop = r;
  return true;
}

bool ToPacked24(const BITMAPINFOHEADER& h, const BYTE* pixels, size_t size, std::vector<BYTE>& out) {
  const int w = h.biWidth, height = std::abs(h.biHeight);
  if (!pixels || w <= 0 || height <= 0 || w > 8192 || height > 8192) return false;
  size_t stride;
  if (h.biBitCount == 24 && h.biCompression == BI_RGB)
    stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
  else if (h.biBitCount == 32 && (h.biCompression == BI_RGB || h.biCompression == BI_BITFIELDS))
    stride = static_cast<size_t>(w) * 4;
  else
    return false;
  const size_t bpp = h.biBitCount / 8;
  // The last row may lack its padding: a 24-bit picture 5 wide and 2 high has a stride of 16 but
  // needs only 16 + 15 = 31 bytes.
  if (size < stride * (height - 1) + static_cast<size_t>(w) * bpp) return false;
  out.resize(FrameBytes(w, height));
  const bool topDown = h.biHeight < 0;
  for (int y = 0; y < height; ++y) {
    const BYTE* s = pixels + stride * (topDown ? height - 1 - y : y);
    BYTE* d = out.data() + static_cast<size_t>(y) * w * 3;
    if (bpp == 3) {
      std::memcpy(d, s, static_cast<size_t>(w) * 3);
    } else {
      for (int x = 0; x < w; ++x, s += 4, d += 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
    }
  }
  return true;
}

namespace {
uint32_t Le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t Le16(const BYTE* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
}  // namespace

// Accepts an uncompressed 24-bit bitmap of exactly the given size. The output is emptied first, so
// it stays empty on failure.
bool ReadRawBitmap(const std::string& path, int width, int height, std::vector<BYTE>& out) {
  out.clear();
  if (!ValidFrameSize(width, height)) return false;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  std::vector<BYTE> file;
  BYTE chunk[65536];
  size_t got;
  const size_t limit = 54 + FrameBytes(width, height) * 2 + 65536;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0 && file.size() <= limit) file.insert(file.end(), chunk, chunk + got);
  std::fclose(f);
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
  const BYTE* ih = file.data() + 14;
  const uint32_t offset = Le32(file.data() + 10);
  const int32_t bw = static_cast<int32_t>(Le32(ih + 4)), bh = static_cast<int32_t>(Le32(ih + 8));
  if (Le32(ih) < 40 || Le16(ih + 12) != 1 || Le16(ih + 14) != 24 || Le32(ih + 16) != BI_RGB) return false;
  if (bw != width || std::abs(bh) != height) return false;  // not at the live size: refused
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
  // The offset is compared with the file size before the subtraction, which would otherwise wrap
  // around.
  if (offset < 54 || offset > file.size() || file.size() - offset < stride * (height - 1) + static_cast<size_t>(width) * 3)
    return false;
  out.resize(FrameBytes(width, height));
  for (int y = 0; y < height; ++y) {
    const BYTE* s = file.data() + offset + stride * (bh < 0 ? height - 1 - y : y);
    std::memcpy(out.data() + static_cast<size_t>(y) * width * 3, s, static_cast<size_t>(width) * 3);
  }
  return true;
}

}  // namespace live

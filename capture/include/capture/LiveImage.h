// The live picture's processing, as plain functions over packed frames: 24
// bits per pixel (B, G, R), rows bottom-up, each row exactly width x 3 bytes.
// Key masks hold one 32-bit class per pixel, row 0 being the picture's top.
#pragma once

#include <win/types.h>

#include <QPoint>
#include <QRect>
#include <QSize>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace live {

// The stages work only on frames with 0 < width, height < 2000.
inline bool ValidFrameSize(int w, int h) { return w > 0 && w < 2000 && h > 0 && h < 2000; }
inline size_t FrameBytes(int w, int h) { return static_cast<size_t>(w) * static_cast<size_t>(h) * 3; }

struct Adjustments {
  bool mirror = false;
  bool flip = false;
  int brightness = 0;  // -128 ... 128
  bool contrastOn = false;
  int contrast = 0;  // -100 ... 100
  // Whether a frame needs the adjustment stage at all.
  bool Any() const { return mirror || flip || brightness != 0 || (contrastOn && contrast != 0); }
};

// b + ((255 - b) * k >> 7) for k > 0, b + (b * k >> 7) for k < 0.
BYTE BrightnessStep(BYTE b, int k);
// The contrast step around mid-grey: (b - 128) * f + 128, clamped, with the
// usual factor f = 259 (C + 255) / (255 (259 - C)) for C = contrast * 255 / 100.
BYTE ContrastStep(BYTE b, int contrast);
// Writes the adjusted src (geometry, brightness, contrast) into work. Frames
// of an invalid size are left alone.
void ApplyImageAdjustments(const BYTE* src, BYTE* work, int w, int h, const Adjustments& a);

// Hue (degrees, a pure red gives 360) and saturation (0 ... 1) of a pixel.
void HueSaturation(BYTE b, BYTE g, BYTE r, float* hue, float* saturation);

struct KeyRange {
  float hueLow = 200.0f, hueHigh = 280.0f;
  float satLow = 0.14f, satHigh = 1.0f;
  bool Contains(float hue, float sat) const {
    return hue >= hueLow && hue <= hueHigh && sat >= satLow && sat <= satHigh;
  }
};

// The key test of KeyRange::Contains(HueSaturation(...)) from tables, with
// the same floating-point results; build it once per key range.
class KeyClassifier {
 public:
  explicit KeyClassifier(const KeyRange& range);
  const KeyRange& Range() const { return m_range; }
  bool Keyed(BYTE b, BYTE g, BYTE r) const {
    const int mx = std::max({b, g, r}), mn = std::min({b, g, r});
    if (mx == mn) return m_grey;
    const int delta = mx - mn, sum = mx + mn;
    const int den = sum <= 255 ? sum : 510 - sum;
    if (!Bit(m_sat, static_cast<size_t>(delta) * 256 + den)) return false;
    int which, num;
    if (r == mx) {
      which = 0;
      num = g - b;
    } else if (g == mx) {
      which = 1;
      num = b - r;
    } else {
      which = 2;
      num = r - g;
    }
    return Bit(m_hue, (static_cast<size_t>(which) * 511 + (num + 255)) * 256 + delta);
  }

 private:
  static bool Bit(const std::vector<uint64_t>& bits, size_t i) { return (bits[i >> 6] >> (i & 63)) & 1; }
  static void SetBit(std::vector<uint64_t>& bits, size_t i) { bits[i >> 6] |= uint64_t{1} << (i & 63); }
  KeyRange m_range;
  bool m_grey;
  std::vector<uint64_t> m_sat;  // bits [delta][den]
  std::vector<uint64_t> m_hue;  // bits [which][num + 255][delta]
};

enum MaskClass : int32_t { kMaskByColour = 0, kMaskForeground = 1, kMaskArea = 2, kMaskBackground = 3 };

// Replaces the key-coloured pixels of work with the background's; mask
// class 2 keeps a pixel, 3 always takes the background. mask may be null.
void ApplyChromaKey(BYTE* work, const BYTE* background, const int32_t* mask, int w, int h, const KeyRange& range);
void ApplyChromaKey(BYTE* work, const BYTE* background, const int32_t* mask, int w, int h, const KeyClassifier& key);
// The softened key: classifies the cells (writes the mask, keeping 2 and 3),
// then blends each pixel by the keyed share of its 5 x 5 neighbourhood, taking
// the background for keyed cells and raw (the adjusted frame) for the others.
void ApplyAntiAliasedKey(BYTE* work, const BYTE* raw, const BYTE* background, int32_t* mask, int w, int h,
                         const KeyRange& range);

// work = (work * a + overlay * b) >> 6 with a = (100 - p) * 0.64, b = p * 0.64.
void BlendOverlay(BYTE* work, const BYTE* overlay, size_t bytes, int percent);

// Grid divisions for the grid slider's position: position / 5 + 3.
inline int GridDivisionsForSlider(int position) { return position / 5 + 3; }
// Line positions 0, e / n, 2 (e / n), ... below the extent.
std::vector<int> GridLines(int extent, int divisions);

// The preview rectangle for a capture size in an area: the largest of the
// capture's aspect ratio, centred, moved by (9, 35).
QRect FitPreviewRect(int captureWidth, int captureHeight, QSize area);

// Fills the polygon (points relative to the preview's origin, closed or not)
// into the mask: every frame cell whose preview point lies inside gets
// `value`. Polygons of 2 points or fewer fill nothing. Returns the cells set.
int FillMaskRegion(const std::vector<QPoint>& points, QSize preview, int frameWidth, int frameHeight, int value,
                   int32_t* mask);

// The frame cell under a preview point (column, row from the top); false
// outside the frame.
bool PreviewPointToCell(QPoint p, QSize preview, int frameWidth, int frameHeight, int* column, int* rowFromTop);

// Converts a delivered camera frame to the packed 24-bit form: 24-bit frames
// with padded rows and 32-bit frames are repacked; false for other formats or
// when size is too small for the header's picture.
bool ToPacked24(const BITMAPINFOHEADER& h, const BYTE* pixels, size_t size, std::vector<BYTE>& out);

// Reads an uncompressed 24-bit BMP into out as a packed frame. The file must
// have the expected size (it is refused otherwise); its data offset and row
// padding are honoured, top-down files are turned bottom-up.
bool ReadRawBitmap(const std::string& path, int width, int height, std::vector<BYTE>& out);

}  // namespace live

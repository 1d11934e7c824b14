// Decoders behind CxImage. Each returns false (never throws) on bad input.
#pragma once

#include <image/ximage.h>

namespace ztimg {
using Rgb24 = CxImage::Rgb24;
bool DecodeBmp(const uint8_t* data, size_t size, Rgb24& out);
// With want width and height above 0 both may give the picture reduced by a
// power of two, not below that size.
bool DecodeJpeg(const uint8_t* data, size_t size, Rgb24& out, int wantWidth = 0, int wantHeight = 0);
bool DecodePng(const uint8_t* data, size_t size, Rgb24& out, int wantWidth = 0, int wantHeight = 0);
bool DecodeGif(const uint8_t* data, size_t size, Rgb24& out, int index = 0);
bool DecodeTiff(const uint8_t* data, size_t size, Rgb24& out);
bool DecodeJp2(const uint8_t* data, size_t size, bool codestream, Rgb24& out);
bool DecodePnm(const uint8_t* data, size_t size, Rgb24& out);
// Picture sizes from the headers alone.
bool ReadJpegSize(const uint8_t* data, size_t size, int* width, int* height);
bool ReadPngSize(const uint8_t* data, size_t size, int* width, int* height);

// The largest reduction (1/2^k per side) that keeps a w x h picture at
// least wantW x wantH, up to 1/maxFactor; 1 when nothing is wanted.
inline int ReductionFor(uint64_t w, uint64_t h, int wantW, int wantH, int maxFactor) {
  if (wantW <= 0 || wantH <= 0) return 1;
  int f = 1;
  while (f < maxFactor && (w + 2 * f - 1) / (2 * f) >= static_cast<uint64_t>(wantW) &&
         (h + 2 * f - 1) / (2 * f) >= static_cast<uint64_t>(wantH))
    f *= 2;
  return f;
}

// Pictures larger than this many pixels are refused (guards allocations).
constexpr uint64_t kMaxPixels = CxImage::kMaxPixels;
inline bool SizeOk(uint64_t w, uint64_t h) { return w > 0 && h > 0 && w <= 65535 && h <= 65535 && w * h <= kMaxPixels; }
}  // namespace ztimg

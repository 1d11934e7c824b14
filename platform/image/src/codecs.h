// Decoders behind CxImage. Each returns false (never throws) on bad input.
#pragma once

#include <image/ximage.h>

namespace ztimg {
using Rgb24 = CxImage::Rgb24;
bool DecodeBmp(const uint8_t* data, size_t size, Rgb24& out);
bool DecodeJpeg(const uint8_t* data, size_t size, Rgb24& out);
bool DecodePng(const uint8_t* data, size_t size, Rgb24& out);
bool DecodeGif(const uint8_t* data, size_t size, Rgb24& out, int index = 0);
bool DecodeTiff(const uint8_t* data, size_t size, Rgb24& out);
bool DecodeJp2(const uint8_t* data, size_t size, bool codestream, Rgb24& out);
bool DecodePnm(const uint8_t* data, size_t size, Rgb24& out);
// Picture sizes from the headers alone.
bool ReadJpegSize(const uint8_t* data, size_t size, int* width, int* height);
bool ReadPngSize(const uint8_t* data, size_t size, int* width, int* height);

// Pictures larger than this many pixels are refused (guards allocations).
constexpr uint64_t kMaxPixels = 16384ull * 16384ull;
inline bool SizeOk(uint64_t w, uint64_t h) { return w > 0 && h > 0 && w <= 65535 && h <= 65535 && w * h <= kMaxPixels; }
}  // namespace ztimg

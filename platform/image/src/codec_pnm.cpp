// Binary portable bitmaps: P5 (grey) and P6 (colour), 8 bits per sample.
#include <cctype>

#include "codecs.h"

namespace ztimg {
namespace {
// Reads one decimal header field, first skipping any mix of white space and # comments. pos ends
// on the byte after the last digit, so the next call carries on from there.
bool Number(const uint8_t* d, size_t n, size_t& pos, uint64_t& v) {
  for (;;) {
    while (pos < n && std::isspace(d[pos])) ++pos;
    if (pos < n && d[pos] == '#') {
      while (pos < n && d[pos] != '\n') ++pos;
      continue;
    }
    break;
  }
  if (pos >= n || !std::isdigit(d[pos])) return false;
  v = 0;
  while (pos < n && std::isdigit(d[pos])) {
    v = v * 10 + (d[pos++] - '0');
    // Stopping at a million keeps v from overflowing on long digit runs, and w * h * 3 within 64
    // bits.
    if (v > 1000000) return false;
  }
  return true;
}
}  // namespace

bool DecodePnm(const uint8_t* d, size_t n, Rgb24& out) {
  if (n < 3 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) return false;
  const bool colour = d[1] == '6';
  size_t pos = 2;
  uint64_t w, h, maxv;
  if (!Number(d, n, pos, w) || !Number(d, n, pos, h) || !Number(d, n, pos, maxv)) return false;
  // A zero maximum would be divided by below, and pos must still have a byte to step over.
  if (maxv == 0 || maxv > 255 || !SizeOk(w, h) || pos >= n) return false;
  ++pos;  // the single white space after the maximum
  const uint64_t need = w * h * (colour ? 3 : 1);
  if (n - pos < need) return false;
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.rgb.resize(static_cast<size_t>(w * h * 3));
  for (size_t i = 0; i < w * h; ++i) {
    for (int c = 0; c < 3; ++c) {
      const uint8_t v = colour ? d[pos + i * 3 + c] : d[pos + i];
      // Stretches samples to the full range: with a maximum of 15, a sample of 7 becomes 7 * 255 /
      // 15 = 119.
      out.rgb[i * 3 + c] = static_cast<uint8_t>(v * 255u / maxv);
    }
  }
  return true;
}
}  // namespace ztimg

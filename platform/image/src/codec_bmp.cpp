// Windows bitmap files: 1, 4, 8, 16, 24 and 32 bits, uncompressed or bit fields.
#include <cstring>

#include "codecs.h"

namespace ztimg {
namespace {
// Little-endian read that needs no alignment. The top byte is widened to unsigned first, because a
// value of 128 or more shifted by 24 would not fit a signed int.
uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Position of the mask's lowest set bit. An empty mask must leave early, since the loop would
// never find a bit to stop at.
int Shift(uint32_t mask) {
  int s = 0;
  if (!mask) return 0;
  while (!(mask & 1)) { mask >>= 1; ++s; }
  return s;
}
// Scales a masked field to 0..255 by its own largest value. With mask 0x7C00 the shift is 10 and
// the maximum 31, so a field of 16 becomes 16 * 255 / 31 = 131.
uint8_t Channel(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  const int s = Shift(mask);
  const uint32_t m = mask >> s;
  return static_cast<uint8_t>(((v & mask) >> s) * 255u / m);
}
}  // namespace

bool DecodeBmp(const uint8_t* d, size_t n, Rgb24& out) {
  if (n < 14 + 12 || d[0] != 'B' || d[1] != 'M') return false;
  const uint32_t offBits = U32(d + 10);
  const uint32_t hsize = U32(d + 14);
  int64_t w, h;
  int bpp;
  uint32_t comp = 0, clrUsed = 0;
  size_t palEntry = 4;
  // The 12-byte header has 16-bit dimensions and three-byte palette entries; the larger ones use
  // 32-bit dimensions and four-byte entries.
  if (hsize == 12) {
    w = U16(d + 18);
    h = static_cast<int16_t>(U16(d + 20));
    bpp = U16(d + 24);
    palEntry = 3;
  } else if (hsize >= 40 && n >= 14 + 40) {
    w = static_cast<int32_t>(U32(d + 18));
    h = static_cast<int32_t>(U32(d + 22));
    bpp = U16(d + 28);
    comp = U32(d + 30);
    clrUsed = U32(d + 46);
  } else {
    return false;
  }
  // A negative height marks rows stored top first. The sign is kept in topDown and the rest of the
  // function works with the positive height.
  const bool topDown = h < 0;
  if (topDown) h = -h;
  if (w <= 0 || !SizeOk(static_cast<uint64_t>(w), static_cast<uint64_t>(h))) return false;
  uint32_t rmask = 0, gmask = 0, bmask = 0;
  if (comp == 3) {  // bit fields: masks follow a 40-byte header, or are inside a bigger one
    if (bpp != 16 && bpp != 32) return false;
    if (n < 14 + 40 + 12) return false;
    rmask = U32(d + 54);
    gmask = U32(d + 58);
    bmask = U32(d + 62);
  } else if (comp != 0) {
    return false;  // compressed bitmaps are not read
  } else if (bpp == 16) {
    rmask = 0x7C00; gmask = 0x03E0; bmask = 0x001F;
  } else if (bpp == 32) {
    rmask = 0xFF0000; gmask = 0xFF00; bmask = 0xFF;
  }
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;

  const uint8_t* pal = nullptr;
  size_t palCount = 0;
  if (bpp <= 8) {
    // A zero count in the header stands for a full palette, such as 16 entries at 4 bits. The
    // count is then cut to 256 and to the entries the data really holds, so an index below
    // palCount can be read.
    palCount = clrUsed ? clrUsed : (1u << bpp);
    if (palCount > 256) palCount = 256;
    const size_t palOff = 14 + hsize + (comp == 3 && hsize == 40 ? 12 : 0);
    if (palOff > n) return false;
    const size_t avail = (n - palOff) / palEntry;
    if (avail < palCount) palCount = avail;
    pal = d + palOff;
  }
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, so 16
  // bytes.
  const uint64_t stride = ((static_cast<uint64_t>(w) * bpp + 31) / 32) * 4;
  // The offset is compared first so that n - offBits cannot wrap. The pixel loop has no bounds
  // checks of its own and depends on this test.
  if (offBits > n || stride * static_cast<uint64_t>(h) > n - offBits) return false;

  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.rgb.assign(static_cast<size_t>(w) * h * 3, 0);
  for (int64_t row = 0; row < h; ++row) {
    // Output rows run top-down. For a bottom-up file of 3 rows, output row 0 therefore comes from
    // stored row 2.
    const uint8_t* src = d + offBits + stride * static_cast<uint64_t>(topDown ? row : h - 1 - row);
    uint8_t* dst = &out.rgb[static_cast<size_t>(row * w * 3)];
    for (int64_t x = 0; x < w; ++x, dst += 3) {
      switch (bpp) {
        case 24: dst[0] = src[x * 3 + 2]; dst[1] = src[x * 3 + 1]; dst[2] = src[x * 3]; break;
        case 32: {
          const uint32_t v = U32(src + x * 4);
          dst[0] = Channel(v, rmask); dst[1] = Channel(v, gmask); dst[2] = Channel(v, bmask);
          break;
        }
        case 16: {
          const uint32_t v = U16(src + x * 2);
          dst[0] = Channel(v, rmask); dst[1] = Channel(v, gmask); dst[2] = Channel(v, bmask);
          break;
        }
        default: {
          const int perByte = 8 / bpp;
          const uint8_t byte = src[x / perByte];
          // The leftmost pixel sits in the highest bits. At 4 bits, pixel 0 gets shift 4 and pixel
          // 1 gets shift 0.
          const int shift = 8 - bpp * (static_cast<int>(x % perByte) + 1);
          const size_t idx = (byte >> shift) & ((1u << bpp) - 1);
          // An index beyond the palette leaves the pixel at the black set by assign.
          if (idx < palCount) {
            const uint8_t* e = pal + idx * palEntry;
            dst[0] = e[2]; dst[1] = e[1]; dst[2] = e[0];
          }
        }
      }
    }
  }
  return true;
}
}  // namespace ztimg

// Conversion of bottom-up RGB bitmaps into planar 4:2:0 Y'CbCr frames.
#include "MpvEncInternal.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <initializer_list>
#include <vector>

namespace {

inline uint8_t Clip(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

inline void ToYCbCr(int r, int g, int b, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  int y32 = 9798 * r + 19235 * g + 3736 * b;
  int cb32 = -5538 * r - 10846 * g + 16384 * b;
  int cr32 = 16384 * r - 13730 * g - 2654 * b;
  *y = static_cast<uint8_t>((((y32 * 219) >> 8) + 540672) >> 15);
  *cb = static_cast<uint8_t>((((cb32 * 224) >> 8) + 4210688) >> 15);
  *cr = static_cast<uint8_t>((((cr32 * 224) >> 8) + 4210688) >> 15);
}

// Converts n pixels given as R, G, B rows (int16) into Y, Cb and Cr bytes.
void ConvertRow(const int16_t* r, const int16_t* g, const int16_t* b, int n, uint8_t* y,
                uint8_t* cb, uint8_t* cr) {
  int x = 0;
#if defined(__SSE2__)
  auto pair = [](int lo, int hi) {
    return _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(hi) << 16) |
                                           (static_cast<uint32_t>(lo) & 0xffffu)));
  };
  const __m128i yrg = pair(9798, 19235), yb = pair(3736, 0);
  const __m128i brg = pair(-5538, -10846), bb = pair(16384, 0);
  const __m128i rrg = pair(16384, -13730), rb = pair(-2654, 0);
  const __m128i z = _mm_setzero_si128();
  const __m128i yoff = _mm_set1_epi32(540672), coff = _mm_set1_epi32(4210688);
  // ((v * 219) >> 8 + offset) >> 15 and the same with 224, in exact int32 steps
  auto luma = [&](__m128i v) {
    __m128i m = _mm_sub_epi32(_mm_slli_epi32(v, 8),
                              _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 5), _mm_slli_epi32(v, 2)), v));
    return _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(m, 8), yoff), 15);
  };
  auto chroma = [&](__m128i v) {
    __m128i m = _mm_sub_epi32(_mm_slli_epi32(v, 8), _mm_slli_epi32(v, 5));
    return _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(m, 8), coff), 15);
  };
  for (; x + 8 <= n; x += 8) {
    __m128i R = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x));
    __m128i G = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + x));
    __m128i B = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
    __m128i rgl = _mm_unpacklo_epi16(R, G), rgh = _mm_unpackhi_epi16(R, G);
    __m128i bl = _mm_unpacklo_epi16(B, z), bh = _mm_unpackhi_epi16(B, z);
    auto out = [&](const __m128i& crg, const __m128i& cb0, bool is_luma, uint8_t* d) {
      __m128i lo = _mm_add_epi32(_mm_madd_epi16(rgl, crg), _mm_madd_epi16(bl, cb0));
      __m128i hi = _mm_add_epi32(_mm_madd_epi16(rgh, crg), _mm_madd_epi16(bh, cb0));
      lo = is_luma ? luma(lo) : chroma(lo);
      hi = is_luma ? luma(hi) : chroma(hi);
      __m128i v = _mm_packs_epi32(lo, hi);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
    };
    out(yrg, yb, true, y + x);
    out(brg, bb, false, cb + x);
    out(rrg, rb, false, cr + x);
  }
#endif
  for (; x < n; x++) ToYCbCr(r[x], g[x], b[x], y + x, cb + x, cr + x);
}

inline int Clamp(int i, int lo, int hi) { return i < lo ? lo : (i > hi ? hi : i); }

#if defined(__SSE2__)
// Sum of c * line over pairs of int16 rows, eight samples: two int32 halves.
struct Tap {
  const int16_t* p;
  int c;
};
inline void MultiplyAdd(const Tap* taps, int n, int x, __m128i& lo, __m128i& hi) {
  lo = _mm_set1_epi32(256);
  hi = lo;
  for (int t = 0; t < n; t += 2) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps[t].p + x));
    __m128i b = t + 1 < n ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(taps[t + 1].p + x))
                          : _mm_setzero_si128();
    const int cb = t + 1 < n ? taps[t + 1].c : 0;
    __m128i cc = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(cb) << 16) |
                                                 (static_cast<uint32_t>(taps[t].c) & 0xffffu)));
    lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), cc));
    hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), cc));
  }
}
// (sum >> 9) clipped to 0..255, eight samples
inline void Store8(uint8_t* d, __m128i lo, __m128i hi) {
  __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 9), _mm_srai_epi32(hi, 9));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
}
#endif

void HorizontalFilter(const uint8_t* src, uint8_t* dst, int W, int H, int mpeg1) {
  const int CW = W >> 1;
  // even and odd samples of a row, edges repeated: E[k + 4] = s[2k], O[k + 4] = s[2k + 1]
  std::vector<int16_t> E(static_cast<size_t>(CW) + 16), O(static_cast<size_t>(CW) + 16);
  for (int j = 0; j < H; j++) {
    const uint8_t* s = src + static_cast<size_t>(j) * W;
    uint8_t* d = dst + static_cast<size_t>(j) * CW;
    for (int k = -4; k < CW + 12; k++) {
      E[k + 4] = s[Clamp(2 * k, 0, W - 1)];
      O[k + 4] = s[Clamp(2 * k + 1, 0, W - 1)];
    }
    const int16_t* e = E.data() + 4;
    const int16_t* o = O.data() + 4;
    // output k reads s[2k + offset]: even offsets from E, odd ones from O
    const int16_t* ps[12];
    int cs[12], n = 0;
    auto add = [&](int offset, int c) {
      if (!c) return;
      int k = offset >= 0 ? offset / 2 : -((-offset + 1) / 2);  // floor(offset / 2)
      ps[n] = (offset & 1 ? o : e) + k;
      cs[n++] = c;
    };
    if (mpeg1) {
      const int taps[12] = {5, 11, -21, -37, 70, 228, 228, 70, -37, -21, 11, 5};
      for (int t = 0; t < 12; t++) add(t - 5, taps[t]);
    } else {
      // co-sited taps; the centre tap makes them sum to 512 so that a flat
      // colour (neutral grey above all) keeps its value
      const int taps[11] = {22, 0, -52, 0, 159, 254, 159, 0, -52, 0, 22};
      for (int t = 0; t < 11; t++) add(t - 5, taps[t]);
    }
    int k = 0;
#if defined(__SSE2__)
    Tap tv[12];
    for (int t = 0; t < n; t++) tv[t] = Tap{ps[t], cs[t]};
    for (; k + 8 <= CW; k += 8) {
      __m128i lo, hi;
      MultiplyAdd(tv, n, k, lo, hi);
      Store8(d + k, lo, hi);
    }
#endif
    for (; k < CW; k++) {
      int v = 256;
      for (int t = 0; t < n; t++) v += cs[t] * ps[t][k];
      d[k] = Clip(v >> 9);
    }
  }
}

void VerticalFilter(const uint8_t* src, uint8_t* dst, int CW, int H) {
  static const int kEven[12] = {8, 5, -30, -18, 113, 242, 192, 35, -38, -10, 11, 2};
  static const int kOdd[12] = {2, 11, -10, -38, 35, 192, 242, 113, -18, -30, 5, 8};
  // the plane widened to int16 once
  std::vector<int16_t> wide(static_cast<size_t>(CW) * H);
  for (size_t n = 0; n < wide.size(); n++) wide[n] = src[n];
  for (int i = 0; i < H; i += 4) {
    for (int half = 0; half < 2; half++) {
      const int* taps = half ? kOdd : kEven;
      const int16_t* ps[12];
      for (int t = 0; t < 12; t++) {
        // even output: lines i-10 .. i+12 limited to 0..H-2;
        // odd output: lines i-9 .. i+13 limited to 1..H-1
        int line = half ? Clamp(i - 9 + 2 * t, 1, H - 1) : Clamp(i - 10 + 2 * t, 0, H - 2);
        ps[t] = wide.data() + static_cast<size_t>(line) * CW;
      }
      uint8_t* d = dst + static_cast<size_t>((i >> 1) + half) * CW;
      int x = 0;
#if defined(__SSE2__)
      Tap tv[12];
      for (int t = 0; t < 12; t++) tv[t] = Tap{ps[t], taps[t]};
      for (; x + 8 <= CW; x += 8) {
        __m128i lo, hi;
        MultiplyAdd(tv, 12, x, lo, hi);
        Store8(d + x, lo, hi);
      }
#endif
      for (; x < CW; x++) {
        int v = 256;
        for (int t = 0; t < 12; t++) v += taps[t] * ps[t][x];
        d[x] = Clip(v >> 9);
      }
    }
  }
}

// Motion-adaptive line filter for interlaced material: replaces every odd
// line by the best-matching shifted blend with its neighbours.
void FieldFilter(MpvEncContext* c, uint8_t* y, int W, int H) {
  for (int row = 0; row + 1 < H; row += 2) {
    const uint8_t* l0 = y + row * W;
    const uint8_t* l1 = l0 + W;
    const uint8_t* l2 = row + 2 < H ? l1 + W : l0;
    auto s1 = [&](int x) { return static_cast<int>(l1[x < 0 ? 0 : (x > W - 1 ? W - 1 : x)]); };
    for (int x = 0; x < W; x += 8) {
      int best = 1 << 30, bestd = 0;
      for (int d = -8; d <= 15; d++) {
        int sum = 0;
        for (int k = 0; k < 8 && x + k < W; k++) {
          int m = s1(x + k + d);
          sum += std::abs(l0[x + k] - m) + std::abs(l2[x + k] - m);
        }
        if (sum < best) {
          best = sum;
          bestd = d;
        }
      }
      for (int k = 0; k < 8 && x + k < W; k++) {
        if (best <= 192)
          c->conv.line[x + k] = static_cast<uint8_t>((l0[x + k] + s1(x + k + bestd) + 1) >> 1);
        else
          c->conv.line[x + k] = static_cast<uint8_t>((l0[x + k] + l2[x + k]) >> 1);
      }
    }
    std::memcpy(y + (row + 1) * W, c->conv.line, static_cast<size_t>(W));
  }
}
}  // namespace

int MpvEnc_PrepareConversion(MpvEncContext* c) {
  const int W = c->s.width, H = c->s.height;
  const size_t full = static_cast<size_t>(W) * H;
  c->conv.cbFull = static_cast<uint8_t*>(std::malloc(full));
  c->conv.crFull = static_cast<uint8_t*>(std::malloc(full));
  c->conv.cbHalf = static_cast<uint8_t*>(std::malloc(full / 2));
  c->conv.crHalf = static_cast<uint8_t*>(std::malloc(full / 2));
  c->conv.y = static_cast<uint8_t*>(std::malloc(full));
  c->conv.cb = static_cast<uint8_t*>(std::malloc(full / 4));
  c->conv.cr = static_cast<uint8_t*>(std::malloc(full / 4));
  c->conv.line = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(W) + 16));
  if (!c->conv.cbFull || !c->conv.crFull || !c->conv.cbHalf || !c->conv.crHalf || !c->conv.y || !c->conv.cb || !c->conv.cr ||
      !c->conv.line) {
    MpvEnc_ReleaseConversion(c);
    return 0;
  }
  return 1;
}

void MpvEnc_ReleaseConversion(MpvEncContext* c) {
  for (uint8_t** p : {&c->conv.cbFull, &c->conv.crFull, &c->conv.cbHalf, &c->conv.crHalf, &c->conv.y, &c->conv.cb, &c->conv.cr,
                      &c->conv.line}) {
    std::free(*p);
    *p = nullptr;
  }
}

void MpvEnc_ConvertDib(MpvEncContext* c, const BITMAPINFOHEADER* header, const BYTE* bits,
                       BYTE* destination, int filter) {
  if (!c->s.open || !header || !bits || !destination || !c->conv.y) return;
  if (header->biCompression != BI_RGB) return;
  const int bpp = header->biBitCount;
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return;
  const int w = header->biWidth;
  const int h = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  if (w <= 0 || h <= 0) return;
  const int W = c->s.width, H = c->s.height;

  // Centred on the displayed picture: a bitmap of the stream's own size sits
  // exactly on it, whatever the coded size adds on the right and below.
  const int left = w < c->s.horizontal_size ? (c->s.horizontal_size - w) / 2 : 0;
  const int cols = w < W - left ? w : W - left;
  const int rows = h < H ? h : H;
  const int top = h < c->s.vertical_size ? (c->s.vertical_size - h) / 2 : 0;
  long stride;
  switch (bpp) {
    case 8: stride = (w + 3) & ~3L; break;
    case 16: stride = (2L * w + 3) & ~3L; break;
    case 24: stride = (3L * (w + 1)) & ~3L; break;
    default: stride = 4L * w; break;
  }
  const RGBQUAD* palette = reinterpret_cast<const RGBQUAD*>(
      reinterpret_cast<const BYTE*>(header) + header->biSize);

  std::vector<int16_t> rr(static_cast<size_t>(cols)), gg(rr.size()), bb(rr.size());
  for (int yy = 0; yy < H; yy++) {
    uint8_t* Y = c->conv.y + static_cast<size_t>(yy) * W;
    uint8_t* Cb = c->conv.cbFull + static_cast<size_t>(yy) * W;
    uint8_t* Cr = c->conv.crFull + static_cast<size_t>(yy) * W;
    int src_row = yy - top;
    if (src_row < 0 || src_row >= rows) {
      std::memset(Y, 0, static_cast<size_t>(W));
      std::memset(Cb, 128, static_cast<size_t>(W));
      std::memset(Cr, 128, static_cast<size_t>(W));
      continue;
    }
    // bottom-up: picture row 0 is the last row in memory
    const BYTE* p = bits + static_cast<long>(h - 1 - src_row) * stride;
    std::memset(Y, 0, static_cast<size_t>(left));
    std::memset(Cb, 128, static_cast<size_t>(left));
    std::memset(Cr, 128, static_cast<size_t>(left));
    for (int x = 0; x < cols; x++) {
      switch (bpp) {
        case 8: {
          const RGBQUAD& q = palette[p[x]];
          rr[x] = q.rgbRed, gg[x] = q.rgbGreen, bb[x] = q.rgbBlue;
          break;
        }
        case 16: {
          int v = p[2 * x] | (p[2 * x + 1] << 8);
          rr[x] = static_cast<int16_t>(((v >> 10) & 31) * 8 + 7);
          gg[x] = static_cast<int16_t>(((v >> 5) & 31) * 8 + 7);
          bb[x] = static_cast<int16_t>((v & 31) * 8 + 7);
          break;
        }
        case 24:
          bb[x] = p[3 * x], gg[x] = p[3 * x + 1], rr[x] = p[3 * x + 2];
          break;
        default:
          bb[x] = p[4 * x], gg[x] = p[4 * x + 1], rr[x] = p[4 * x + 2];
          break;
      }
    }
    ConvertRow(rr.data(), gg.data(), bb.data(), cols, Y + left, Cb + left, Cr + left);
    int right = W - left - cols;
    if (right > 0) {
      std::memset(Y + left + cols, 0, static_cast<size_t>(right));
      std::memset(Cb + left + cols, 128, static_cast<size_t>(right));
      std::memset(Cr + left + cols, 128, static_cast<size_t>(right));
    }
  }

  HorizontalFilter(c->conv.cbFull, c->conv.cbHalf, W, H, c->s.mpeg1);
  HorizontalFilter(c->conv.crFull, c->conv.crHalf, W, H, c->s.mpeg1);
  VerticalFilter(c->conv.cbHalf, c->conv.cb, W >> 1, H);
  VerticalFilter(c->conv.crHalf, c->conv.cr, W >> 1, H);
  if (filter) FieldFilter(c, c->conv.y, W, H);

  const size_t ysize = static_cast<size_t>(W) * H;
  std::memcpy(destination, c->conv.y, ysize);
  std::memcpy(destination + ysize, c->conv.cb, ysize / 4);
  std::memcpy(destination + ysize + ysize / 4, c->conv.cr, ysize / 4);
}

// Conversion of bottom-up RGB bitmaps into planar 4:2:0 Y'CbCr frames.
#include "MpvEncInternal.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#include <tmmintrin.h>
#endif

#include <atomic>
#include <initializer_list>
#include <memory>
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

// Kernel sets of the conversion, from the encoder's choice: every set gives
// the same frame.
enum ConvLevel { kPlain = 0, kSse = 1, kAvx2 = 2 };

#if defined(__SSE2__)
// lo and hi as the two int16 halves of every int32, for _mm_madd_epi16.
inline __m128i Pair16(int lo, int hi) {
  return _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(lo) & 0xffffu)));
}
#endif

// Converts n pixels given as R, G, B rows (int16) into Y, Cb and Cr bytes.
void ConvertRow(const int16_t* r, const int16_t* g, const int16_t* b, int n, uint8_t* y,
                uint8_t* cb, uint8_t* cr, int level) {
  int x = 0;
#if defined(__SSE2__)
  if (level >= kSse) {
    const __m128i yrg = Pair16(9798, 19235), yb = Pair16(3736, 0);
    const __m128i brg = Pair16(-5538, -10846), bb = Pair16(16384, 0);
    const __m128i rrg = Pair16(16384, -13730), rb = Pair16(-2654, 0);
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
  }
#endif
  for (; x < n; x++) ToYCbCr(r[x], g[x], b[x], y + x, cb + x, cr + x);
}

inline int Clamp(int i, int lo, int hi) { return i < lo ? lo : (i > hi ? hi : i); }

// Kernels that the wider ones finish their rows with: inlined, so that they
// are built with the same instructions as their callers.
#define MPV_INLINE inline __attribute__((always_inline))

#if defined(__SSE2__)
// (sum >> 9) clipped to 0..255, eight samples as int16
inline void Store8(int16_t* d, __m128i lo, __m128i hi) {
  __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 9), _mm_srai_epi32(hi, 9));
  v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
}
// the same as bytes
inline void Store8(uint8_t* d, __m128i lo, __m128i hi) {
  __m128i v = _mm_packs_epi32(_mm_srai_epi32(lo, 9), _mm_srai_epi32(hi, 9));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
}
#endif

#if defined(__SSE2__)
#define MPV_AVX2 __attribute__((target("avx2")))
MPV_AVX2 inline __m256i Sum16(__m256i lo, __m256i hi) {
  return _mm256_packs_epi32(_mm256_srai_epi32(lo, 9), _mm256_srai_epi32(hi, 9));
}
MPV_AVX2 inline void Store16(int16_t* d, __m256i lo, __m256i hi) {
  __m256i v = _mm256_min_epi16(_mm256_max_epi16(Sum16(lo, hi), _mm256_setzero_si256()), _mm256_set1_epi16(255));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
}
// Sixteen int16 in order to bytes, saturated.
MPV_AVX2 inline void StoreBytes16(uint8_t* d, __m256i v) {
  v = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm256_castsi256_si128(v));
}
// Keeps a sum in a register as it is: the compiler would otherwise regroup
// the additions for parallelism and run out of registers.
template <typename V>
inline void InOrder(V& v) {
  __asm__("" : "+x"(v));
}

// The vertical filter, M output lines of one parity at a time: output m
// takes the line pairs (L[2i], L[2i + 1]), i = m .. m + 5, with the
// coefficient pairs (c[2u], c[2u + 1]), u = i - m. Neighbouring outputs share
// five of their six pairs, which are loaded and interleaved once.
template <int M>
MPV_INLINE int VerticalBandSse2(const int16_t* const* L, const int* c, uint8_t* const* d, int x, int CW) {
  __m128i cc[6];
  for (int u = 0; u < 6; u++) cc[u] = Pair16(c[2 * u], c[2 * u + 1]);
  for (; x + 8 <= CW; x += 8) {
    __m128i lo[M], hi[M];
    for (int m = 0; m < M; m++) lo[m] = hi[m] = _mm_set1_epi32(256);
#pragma GCC unroll 16
    for (int i = 0; i < M + 5; i++) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(L[2 * i] + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(L[2 * i + 1] + x));
      const __m128i pl = _mm_unpacklo_epi16(a, b), ph = _mm_unpackhi_epi16(a, b);
#pragma GCC unroll 4
      for (int m = 0; m < M; m++) {
        if (i - m < 0 || i - m > 5) continue;
        lo[m] = _mm_add_epi32(lo[m], _mm_madd_epi16(pl, cc[i - m]));
        hi[m] = _mm_add_epi32(hi[m], _mm_madd_epi16(ph, cc[i - m]));
        InOrder(lo[m]), InOrder(hi[m]);
      }
    }
    for (int m = 0; m < M; m++) Store8(d[m] + x, lo[m], hi[m]);
  }
  return x;
}
// The same, sixteen samples at a time.
template <int M>
MPV_AVX2 int VerticalBandAvx2(const int16_t* const* L, const int* c, uint8_t* const* d, int CW) {
  __m256i cc[6];
  for (int u = 0; u < 6; u++) cc[u] = _mm256_broadcastsi128_si256(Pair16(c[2 * u], c[2 * u + 1]));
  int x = 0;
  for (; x + 16 <= CW; x += 16) {
    __m256i lo[M], hi[M];
    for (int m = 0; m < M; m++) lo[m] = hi[m] = _mm256_set1_epi32(256);
#pragma GCC unroll 16
    for (int i = 0; i < M + 5; i++) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(L[2 * i] + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(L[2 * i + 1] + x));
      const __m256i pl = _mm256_unpacklo_epi16(a, b), ph = _mm256_unpackhi_epi16(a, b);
#pragma GCC unroll 4
      for (int m = 0; m < M; m++) {
        if (i - m < 0 || i - m > 5) continue;
        lo[m] = _mm256_add_epi32(lo[m], _mm256_madd_epi16(pl, cc[i - m]));
        hi[m] = _mm256_add_epi32(hi[m], _mm256_madd_epi16(ph, cc[i - m]));
        InOrder(lo[m]), InOrder(hi[m]);
      }
    }
    for (int m = 0; m < M; m++) StoreBytes16(d[m] + x, Sum16(lo[m], hi[m]));
  }
  return VerticalBandSse2<M>(L, c, d, x, CW);
}
#endif

// Margins of a chroma row for the horizontal filter: the row's first and
// last samples repeated, so that the taps read inside the buffer.
constexpr int kRowMarginLeft = 16, kRowMarginRight = 48;

// The horizontal taps as pairs of equal coefficients: output k is
// 256 + sum c * (s[2k + a] + s[2k + b]) (b unused when single).
struct TapPair {
  int a, b, c;
  bool single;
};
// co-sited taps for MPEG-2; the centre tap makes them sum to 512 so that a
// flat colour (neutral grey above all) keeps its value
constexpr TapPair kTaps2[4] = {{-5, 5, 22, false}, {-3, 3, -52, false}, {-1, 1, 159, false}, {0, 0, 254, true}};
constexpr TapPair kTaps1[6] = {{-5, 6, 5, false},   {-4, 5, 11, false}, {-3, 4, -21, false},
                               {-2, 3, -37, false}, {-1, 2, 70, false}, {0, 1, 228, false}};

#if defined(__SSE2__)
// Samples s[2k + o] for eight k, as int16.
inline __m128i Every2nd8(const uint8_t* s, int o) {
  return _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + o)), _mm_set1_epi16(0xff));
}
inline __m128i PairSum8(const uint8_t* s, const TapPair& t) {
  return t.single ? Every2nd8(s, t.a) : _mm_add_epi16(Every2nd8(s, t.a), Every2nd8(s, t.b));
}
MPV_AVX2 inline __m256i Every2nd16(const uint8_t* s, int o) {
  return _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + o)), _mm256_set1_epi16(0xff));
}
MPV_AVX2 inline __m256i PairSum16(const uint8_t* s, const TapPair& t) {
  return t.single ? Every2nd16(s, t.a) : _mm256_add_epi16(Every2nd16(s, t.a), Every2nd16(s, t.b));
}
// Eight outputs at a time from k on; s points at sample 0. The taps are fixed
// at compile time, so that the offsets and coefficients stay out of the loop.
template <const TapPair* taps, int n>
MPV_INLINE int HorizontalTapsSse2(const uint8_t* s, int16_t* d, int k, int CW) {
  __m128i cc[n / 2];
  for (int t = 0; t < n; t += 2) cc[t / 2] = Pair16(taps[t].c, taps[t + 1].c);
  for (; k + 8 <= CW; k += 8) {
    const uint8_t* p = s + 2 * k;
    __m128i lo = _mm_set1_epi32(256), hi = lo;
#pragma GCC unroll 8
    for (int t = 0; t < n; t += 2) {
      const __m128i x = PairSum8(p, taps[t]), y = PairSum8(p, taps[t + 1]);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(x, y), cc[t / 2]));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(x, y), cc[t / 2]));
    }
    Store8(d + k, lo, hi);
  }
  return k;
}
// The same sixteen at a time, then eight.
template <const TapPair* taps, int n>
MPV_AVX2 int HorizontalTapsAvx2(const uint8_t* s, int16_t* d, int CW) {
  __m256i cc[n / 2];
  for (int t = 0; t < n; t += 2) cc[t / 2] = _mm256_broadcastsi128_si256(Pair16(taps[t].c, taps[t + 1].c));
  int k = 0;
  for (; k + 16 <= CW; k += 16) {
    const uint8_t* p = s + 2 * k;
    __m256i lo = _mm256_set1_epi32(256), hi = lo;
#pragma GCC unroll 8
    for (int t = 0; t < n; t += 2) {
      const __m256i x = PairSum16(p, taps[t]), y = PairSum16(p, taps[t + 1]);
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(x, y), cc[t / 2]));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(x, y), cc[t / 2]));
    }
    Store16(d + k, lo, hi);
  }
  return HorizontalTapsSse2<taps, n>(s, d, k, CW);
}
#endif

// Halves one chroma row horizontally: W samples of s into W / 2 of d. The
// row has its margins (kRowMarginLeft before it, kRowMarginRight after).
void HorizontalFilterRow(uint8_t* s, int16_t* d, int W, int mpeg1, int level) {
  const int CW = W >> 1;
  // out of the row, the edge samples
  std::memset(s - kRowMarginLeft, s[0], kRowMarginLeft);
  std::memset(s + W, s[W - 1], kRowMarginRight);
  const TapPair* taps = mpeg1 ? kTaps1 : kTaps2;
  const int n = mpeg1 ? 6 : 4;
  int k = 0;
#if defined(__SSE2__)
  if (level >= kAvx2)
    k = mpeg1 ? HorizontalTapsAvx2<kTaps1, 6>(s, d, CW) : HorizontalTapsAvx2<kTaps2, 4>(s, d, CW);
  else if (level >= kSse)
    k = mpeg1 ? HorizontalTapsSse2<kTaps1, 6>(s, d, 0, CW) : HorizontalTapsSse2<kTaps2, 4>(s, d, 0, CW);
#endif
  for (; k < CW; k++) {
    const uint8_t* p = s + 2 * k;
    int v = 256;
    for (int t = 0; t < n; t++) v += taps[t].c * (p[taps[t].a] + (taps[t].single ? 0 : p[taps[t].b]));
    d[k] = Clip(v >> 9);
  }
}

// Output lines 2q0 .. 2q1 - 1 of a chroma plane halved vertically (at most
// kMaxBandPairs values of q): src holds the lines of the horizontally halved
// plane (CW samples each), line i at i & ring.
constexpr int kMaxBandPairs = 4;
void VerticalFilterBand(const int16_t* src, int ring, uint8_t* dst, int CW, int H, int q0, int q1, int level) {
  static const int kEven[12] = {8, 5, -30, -18, 113, 242, 192, 35, -38, -10, 11, 2};
  static const int kOdd[12] = {2, 11, -10, -38, 35, 192, 242, 113, -18, -30, 5, 8};
  const int M = q1 - q0;
  for (int half = 0; half < 2; half++) {
    const int* taps = half ? kOdd : kEven;
    // even outputs: lines 4q - 10 .. 4q + 12 limited to 0..H-2;
    // odd outputs: lines 4q - 9 .. 4q + 13 limited to 1..H-1
    const int16_t* L[2 * kMaxBandPairs + 10];
    for (int j = 0; j < 2 * M + 10; j++) {
      const int line = half ? Clamp(4 * q0 - 9 + 2 * j, 1, H - 1) : Clamp(4 * q0 - 10 + 2 * j, 0, H - 2);
      L[j] = src + static_cast<size_t>(line & ring) * CW;
    }
    uint8_t* d[kMaxBandPairs];
    for (int m = 0; m < M; m++) d[m] = dst + static_cast<size_t>(2 * (q0 + m) + half) * CW;
    int x = 0;
#if defined(__SSE2__)
    // two outputs at a time: more would run out of registers
    for (int m = 0; m < M && level >= kSse; m += 2) {
      const bool two = m + 1 < M;
      if (level >= kAvx2)
        x = two ? VerticalBandAvx2<2>(L + 2 * m, taps, d + m, CW) : VerticalBandAvx2<1>(L + 2 * m, taps, d + m, CW);
      else
        x = two ? VerticalBandSse2<2>(L + 2 * m, taps, d + m, 0, CW) : VerticalBandSse2<1>(L + 2 * m, taps, d + m, 0, CW);
    }
#endif
    for (int m = 0; m < M; m++)
      for (int k = x; k < CW; k++) {
        int v = 256;
        for (int t = 0; t < 12; t++) v += taps[t] * L[2 * m + t][k];
        d[m][k] = Clip(v >> 9);
      }
  }
}

#if defined(__SSE2__)
// Four blocks of the line filter below from x on (x + 32 <= W): the sums of
// differences of each block in one quarter of the register. l1 is the odd
// line with its edge samples repeated 8 before it and 23 after it. Writes the
// blended samples into line.
MPV_AVX2 void FieldBlocksAvx2(const uint8_t* l0, const uint8_t* l1, const uint8_t* l2, int x, uint8_t* line) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l0 + x));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l2 + x));
  __m256i best = _mm256_set1_epi32(1 << 30), bestd = _mm256_setzero_si256();
  for (int d = -8; d <= 15; d++) {
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(l1 + x + d));
    const __m256i sum = _mm256_add_epi32(_mm256_sad_epu8(a, m), _mm256_sad_epu8(c, m));
    const __m256i less = _mm256_cmpgt_epi32(best, sum);  // the low int32 of each quarter
    best = _mm256_blendv_epi8(best, sum, less);
    bestd = _mm256_blendv_epi8(bestd, _mm256_set1_epi32(d), less);
  }
  alignas(32) int32_t b[8], bd[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(b), best);
  _mm256_store_si256(reinterpret_cast<__m256i*>(bd), bestd);
  for (int q = 0; q < 4; q++) {
    const int o = x + 8 * q;
    const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l0 + o));
    __m128i v;
    if (b[2 * q] <= 192) {
      v = _mm_avg_epu8(p0, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l1 + o + bd[2 * q])));
    } else {
      // (p0 + p2) >> 1: the rounded-up mean less the odd bit
      const __m128i p2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l2 + o));
      v = _mm_sub_epi8(_mm_avg_epu8(p0, p2), _mm_and_si128(_mm_xor_si128(p0, p2), _mm_set1_epi8(1)));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(line + o), v);
  }
}
#endif

// Margins of the odd line for the line filter's shifted blocks.
constexpr int kFieldMarginLeft = 8, kFieldMarginRight = 24;

// Motion-adaptive line filter for interlaced material: replaces every odd
// line of the row pair by the best-matching shifted blend with its
// neighbours. Even lines are only read, so row pairs are independent; line
// holds W samples, padded those of the odd line and its margins.
void FieldFilterPair(uint8_t* y, int W, int H, int row, uint8_t* line, uint8_t* padded, int level) {
  const uint8_t* l0 = y + static_cast<size_t>(row) * W;
  const uint8_t* l1 = l0 + W;
  const uint8_t* l2 = row + 2 < H ? l1 + W : l0;
  // the odd line with its edge samples repeated, so that the shifted blocks
  // read inside it
  uint8_t* e = padded + kFieldMarginLeft;
  std::memset(padded, l1[0], kFieldMarginLeft);
  std::memcpy(e, l1, static_cast<size_t>(W));
  std::memset(e + W, l1[W - 1], kFieldMarginRight);
  auto s1 = [&](int x) { return static_cast<int>(l1[x < 0 ? 0 : (x > W - 1 ? W - 1 : x)]); };
  // one block of eight samples from x on
  auto block = [&](int x) {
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
        line[x + k] = static_cast<uint8_t>((l0[x + k] + s1(x + k + bestd) + 1) >> 1);
      else
        line[x + k] = static_cast<uint8_t>((l0[x + k] + l2[x + k]) >> 1);
    }
  };
  for (int x = 0; x < W;) {
#if defined(__SSE2__)
    if (level >= kAvx2 && x + 32 <= W) {
      FieldBlocksAvx2(l0, e, l2, x, line);
      x += 32;
      continue;
    }
    // Two blocks at once: the sums of differences of each block in one half
    // of the register.
    if (level >= kSse && x + 16 <= W) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l0 + x));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(l2 + x));
      __m128i best = _mm_set1_epi32(1 << 30), bestd = _mm_setzero_si128();
      for (int d = -8; d <= 15; d++) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + x + d));
        const __m128i sum = _mm_add_epi32(_mm_sad_epu8(a, m), _mm_sad_epu8(c, m));
        const __m128i less = _mm_cmplt_epi32(sum, best);  // the low int32 of each half
        best = _mm_or_si128(_mm_and_si128(less, sum), _mm_andnot_si128(less, best));
        bestd = _mm_or_si128(_mm_and_si128(less, _mm_set1_epi32(d)), _mm_andnot_si128(less, bestd));
      }
      for (int half = 0; half < 2; half++) {
        const int o = x + 8 * half;
        const int b = _mm_cvtsi128_si32(half ? _mm_srli_si128(best, 8) : best);
        const int bd = _mm_cvtsi128_si32(half ? _mm_srli_si128(bestd, 8) : bestd);
        const __m128i p0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l0 + o));
        __m128i v;
        if (b <= 192) {
          v = _mm_avg_epu8(p0, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(e + o + bd)));
        } else {
          // (p0 + p2) >> 1: the rounded-up mean less the odd bit
          const __m128i p2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l2 + o));
          v = _mm_sub_epi8(_mm_avg_epu8(p0, p2), _mm_and_si128(_mm_xor_si128(p0, p2), _mm_set1_epi8(1)));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + o), v);
      }
      x += 16;
      continue;
    }
#endif
    block(x);
    x += 8;
  }
  std::memcpy(y + static_cast<size_t>(row + 1) * W, line, static_cast<size_t>(W));
}

#if defined(__x86_64__) || defined(__i386__)
#define MPV_SSSE3 __attribute__((target("ssse3")))
// 24-bit pixels, eight at a time: the bytes of each colour gathered by
// shuffles. Returns the pixels done.
MPV_SSSE3 int Unpack24Ssse3(const BYTE* p, int n, int16_t* rr, int16_t* gg, int16_t* bb) {
  // from the bytes 0..15 and 8..23 of eight pixels: blue and green bytes
  // side by side, then red
  const __m128i bgLo = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1);
  const __m128i bgHi = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 10, 13, -1, -1, -1, -1, -1, 8, 11, 14);
  const __m128i rLo = _mm_setr_epi8(2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i rHi = _mm_setr_epi8(-1, -1, -1, -1, -1, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m128i z = _mm_setzero_si128();
  int x = 0;
  for (; x + 8 <= n; x += 8, p += 24) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i bg = _mm_or_si128(_mm_shuffle_epi8(lo, bgLo), _mm_shuffle_epi8(hi, bgHi));
    const __m128i r = _mm_or_si128(_mm_shuffle_epi8(lo, rLo), _mm_shuffle_epi8(hi, rHi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bb + x), _mm_unpacklo_epi8(bg, z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(gg + x), _mm_unpackhi_epi8(bg, z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rr + x), _mm_unpacklo_epi8(r, z));
  }
  return x;
}

// Shuffles that give, for four pixels of bpp bytes each in sixteen bytes,
// red and green as the two int16 halves of each int32 (red low), and blue
// alone.
struct PixelShuffles {
  __m128i rg, b;
};
MPV_SSSE3 inline PixelShuffles ShufflesFor(int bytes) {
  const char k = static_cast<char>(bytes);
  return {_mm_setr_epi8(2, -1, 1, -1, static_cast<char>(k + 2), -1, static_cast<char>(k + 1), -1,
                        static_cast<char>(2 * k + 2), -1, static_cast<char>(2 * k + 1), -1,
                        static_cast<char>(3 * k + 2), -1, static_cast<char>(3 * k + 1), -1),
          _mm_setr_epi8(0, -1, -1, -1, k, -1, -1, -1, static_cast<char>(2 * k), -1, -1, -1,
                        static_cast<char>(3 * k), -1, -1, -1)};
}
// The weighted sums of ToYCbCr, then their levels: for the int32 sums here,
// ((v * 219) >> 8) + 540672) >> 15 equals (v * 219 + 540672 * 256) >> 23, and
// so for 224 and 4210688.
constexpr int kLumaOffset = 540672 * 256, kChromaOffset = 4210688 * 256;

// Converts packed 24- or 32-bit pixels straight into Y, Cb and Cr bytes,
// eight at a time, never reading past the first `readable` bytes from p
// (at least the n pixels). Returns the pixels done.
template <int bytes>
MPV_SSSE3 MPV_INLINE int ConvertPackedSsse3(const BYTE* p, int n, long readable, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  const PixelShuffles sh = ShufflesFor(bytes);
  const __m128i yrg = Pair16(9798, 19235), yb = Pair16(3736, 0);
  const __m128i brg = Pair16(-5538, -10846), bb = Pair16(16384, 0);
  const __m128i rrg = Pair16(16384, -13730), rb = Pair16(-2654, 0);
  const __m128i yoff = _mm_set1_epi32(kLumaOffset), coff = _mm_set1_epi32(kChromaOffset);
  auto luma = [&](__m128i v) {  // v * 219 = v * 256 - v * 32 - v * 4 - v
    __m128i m = _mm_sub_epi32(_mm_slli_epi32(v, 8),
                              _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 5), _mm_slli_epi32(v, 2)), v));
    return _mm_srai_epi32(_mm_add_epi32(m, yoff), 23);
  };
  auto chroma = [&](__m128i v) {  // v * 224 = v * 256 - v * 32
    return _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(v, 8), _mm_slli_epi32(v, 5)), coff), 23);
  };
  auto bytes8 = [](__m128i lo, __m128i hi, uint8_t* d) {
    const __m128i v = _mm_packs_epi32(lo, hi);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_packus_epi16(v, v));
  };
  int x = 0;
  for (; static_cast<long>(x + 4) * bytes + 16 <= readable && x + 8 <= n; x += 8) {
    const BYTE* q = p + static_cast<long>(x) * bytes;
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 4 * bytes));
    const __m128i rg0 = _mm_shuffle_epi8(v0, sh.rg), b0 = _mm_shuffle_epi8(v0, sh.b);
    const __m128i rg1 = _mm_shuffle_epi8(v1, sh.rg), b1 = _mm_shuffle_epi8(v1, sh.b);
    auto sum = [&](__m128i rg, __m128i b, __m128i crg, __m128i cb0) {
      return _mm_add_epi32(_mm_madd_epi16(rg, crg), _mm_madd_epi16(b, cb0));
    };
    bytes8(luma(sum(rg0, b0, yrg, yb)), luma(sum(rg1, b1, yrg, yb)), y + x);
    bytes8(chroma(sum(rg0, b0, brg, bb)), chroma(sum(rg1, b1, brg, bb)), cb + x);
    bytes8(chroma(sum(rg0, b0, rrg, rb)), chroma(sum(rg1, b1, rrg, rb)), cr + x);
  }
  return x;
}

// Eight pixels of bpp bytes from q, four in each 128-bit lane.
template <int bytes>
MPV_AVX2 inline __m256i Load8Pixels(const BYTE* q) {
  if (bytes == 4) return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 4 * bytes)), 1);
}
// The levels of eight pixels: (sum * 219 + kLumaOffset) >> 23 for luma,
// (sum * 224 + kChromaOffset) >> 23 for chroma, the second as
// (sum * 7 + kChromaOffset / 32) >> 18 (the offset is a multiple of 32).
MPV_AVX2 inline __m256i Luma8(__m256i sum) {
  const __m256i m = _mm256_mullo_epi32(sum, _mm256_set1_epi32(219));
  return _mm256_srai_epi32(_mm256_add_epi32(m, _mm256_set1_epi32(kLumaOffset)), 23);
}
MPV_AVX2 inline __m256i Chroma8(__m256i sum) {
  static_assert(kChromaOffset % 32 == 0, "the offset divides by 32");
  const __m256i m = _mm256_sub_epi32(_mm256_slli_epi32(sum, 3), sum);
  return _mm256_srai_epi32(_mm256_add_epi32(m, _mm256_set1_epi32(kChromaOffset / 32)), 18);
}

// The same, sixteen pixels at a time, asking on the way for the bytes of the
// row at `ahead` (if any).
template <int bytes>
MPV_AVX2 int ConvertPackedAvx2(const BYTE* p, int n, long readable, uint8_t* y, uint8_t* cb, uint8_t* cr,
                               const BYTE* ahead) {
  const PixelShuffles sh = ShufflesFor(bytes);
  const __m256i srg = _mm256_broadcastsi128_si256(sh.rg), sb = _mm256_broadcastsi128_si256(sh.b);
  const __m256i yrg = _mm256_broadcastsi128_si256(Pair16(9798, 19235));
  const __m256i yb = _mm256_broadcastsi128_si256(Pair16(3736, 0));
  const __m256i brg = _mm256_broadcastsi128_si256(Pair16(-5538, -10846));
  const __m256i rrg = _mm256_broadcastsi128_si256(Pair16(16384, -13730));
  const __m256i rb = _mm256_broadcastsi128_si256(Pair16(-2654, 0));
  // after the lane-wise packs, the dwords of pixels 0-3, 8-11 | 4-7, 12-15
  // of two rows: these put each row's sixteen bytes in order in one lane
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int x = 0;
  for (; static_cast<long>(x + 12) * bytes + 16 <= readable && x + 16 <= n; x += 16) {
    const BYTE* q = p + static_cast<long>(x) * bytes;
    if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + static_cast<long>(x) * bytes), _MM_HINT_T0);
    const __m256i v0 = Load8Pixels<bytes>(q), v1 = Load8Pixels<bytes>(q + 8 * bytes);
    const __m256i rg0 = _mm256_shuffle_epi8(v0, srg), b0 = _mm256_shuffle_epi8(v0, sb);
    const __m256i rg1 = _mm256_shuffle_epi8(v1, srg), b1 = _mm256_shuffle_epi8(v1, sb);
    // blue alone in each int32, so that 16384 * blue is a shift
    const __m256i l = _mm256_packs_epi32(Luma8(_mm256_add_epi32(_mm256_madd_epi16(rg0, yrg), _mm256_madd_epi16(b0, yb))),
                                         Luma8(_mm256_add_epi32(_mm256_madd_epi16(rg1, yrg), _mm256_madd_epi16(b1, yb))));
    const __m256i u = _mm256_packs_epi32(
        Chroma8(_mm256_add_epi32(_mm256_madd_epi16(rg0, brg), _mm256_slli_epi32(b0, 14))),
        Chroma8(_mm256_add_epi32(_mm256_madd_epi16(rg1, brg), _mm256_slli_epi32(b1, 14))));
    const __m256i v = _mm256_packs_epi32(Chroma8(_mm256_add_epi32(_mm256_madd_epi16(rg0, rrg), _mm256_madd_epi16(b0, rb))),
                                         Chroma8(_mm256_add_epi32(_mm256_madd_epi16(rg1, rrg), _mm256_madd_epi16(b1, rb))));
    const __m256i lu = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(l, u), order);
    const __m256i vv = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(v, v), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), _mm256_castsi256_si128(lu));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x), _mm256_extracti128_si256(lu, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x), _mm256_castsi256_si128(vv));
  }
  const long o = static_cast<long>(x) * bytes;
  return x + ConvertPackedSsse3<bytes>(p + o, n - x, readable - o, y + x, cb + x, cr + x);
}
// The SSSE3 kernel on its own.
template <int bytes>
MPV_SSSE3 int ConvertPackedRowSsse3(const BYTE* p, int n, long readable, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  return ConvertPackedSsse3<bytes>(p, n, readable, y, cb, cr);
}

bool HaveSsse3() {
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}
#endif

// The red, green and blue samples of n pixels of one bitmap row.
void UnpackRow(const BYTE* p, int bpp, const RGBQUAD* palette, int n, int16_t* rr, int16_t* gg,
               int16_t* bb, int level) {
  switch (bpp) {
    case 8:
      for (int x = 0; x < n; x++) {
        const RGBQUAD& q = palette[p[x]];
        rr[x] = q.rgbRed, gg[x] = q.rgbGreen, bb[x] = q.rgbBlue;
      }
      break;
    case 16:
      for (int x = 0; x < n; x++) {
        int v = p[2 * x] | (p[2 * x + 1] << 8);
        rr[x] = static_cast<int16_t>(((v >> 10) & 31) * 8 + 7);
        gg[x] = static_cast<int16_t>(((v >> 5) & 31) * 8 + 7);
        bb[x] = static_cast<int16_t>((v & 31) * 8 + 7);
      }
      break;
    case 24: {
      int x = 0;
#if defined(__x86_64__) || defined(__i386__)
      if (level >= kSse && HaveSsse3()) x = Unpack24Ssse3(p, n, rr, gg, bb);
#endif
      for (; x < n; x++) bb[x] = p[3 * x], gg[x] = p[3 * x + 1], rr[x] = p[3 * x + 2];
      break;
    }
    default:
      for (int x = 0; x < n; x++) bb[x] = p[4 * x], gg[x] = p[4 * x + 1], rr[x] = p[4 * x + 2];
      break;
  }
}

// Rows of the frame that one job of the conversion takes.
constexpr int kRowsPerJob = 16;
}  // namespace

int MpvEnc_PrepareConversion(MpvEncContext* c) {
  const int W = c->s.width, H = c->s.height;
  const size_t half = static_cast<size_t>(W / 2) * H;
  c->conv.cbHalf = static_cast<int16_t*>(std::malloc(half * sizeof(int16_t)));
  c->conv.crHalf = static_cast<int16_t*>(std::malloc(half * sizeof(int16_t)));
  if (!c->conv.cbHalf || !c->conv.crHalf) {
    MpvEnc_ReleaseConversion(c);
    return 0;
  }
  return 1;
}

void MpvEnc_ReleaseConversion(MpvEncContext* c) {
  for (int16_t** p : {&c->conv.cbHalf, &c->conv.crHalf}) {
    std::free(*p);
    *p = nullptr;
  }
}

void MpvEnc_ConvertDib(MpvEncContext* c, const BITMAPINFOHEADER* header, const BYTE* bits,
                       BYTE* destination, int filter) {
  if (!c->s.open || !header || !bits || !destination || !c->conv.cbHalf) return;
  if (header->biCompression != BI_RGB) return;
  const int bpp = header->biBitCount;
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return;
  const int w = header->biWidth;
  const int h = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  if (w <= 0 || h <= 0) return;
  const int W = c->s.width, H = c->s.height, CW = W >> 1;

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
  const int mpeg1 = c->s.mpeg1;
  const int level = c->s.fast;
  uint8_t* const Yplane = destination;
  const size_t ysize = static_cast<size_t>(W) * H;
  uint8_t* const cbPlane = destination + ysize;
  uint8_t* const crPlane = cbPlane + ysize / 4;
  int16_t* const cbHalf = c->conv.cbHalf;
  int16_t* const crHalf = c->conv.crHalf;

  // Luma rows straight into the frame; chroma rows, halved horizontally, into
  // the half planes, a band of rows a job. A band of output chroma lines
  // reads up to 13 half-plane lines beyond its own: it is halved vertically
  // by the job that finishes the last band it reads.
  const int jobs = (H + kRowsPerJob - 1) / kRowsPerJob;
  const int pairs = H / 4;
  const int pairsPerJob = kRowsPerJob / 4;
  static_assert(kRowsPerJob / 4 <= kMaxBandPairs, "a band of output lines fits the filter");
  const int bands = (pairs + pairsPerJob - 1) / pairsPerJob;
  // Per output band: the first and last job it reads, and the jobs of them
  // still to finish.
  std::vector<int> firstJob(static_cast<size_t>(bands)), lastJob(static_cast<size_t>(bands));
  std::unique_ptr<std::atomic<int>[]> waiting(new std::atomic<int>[static_cast<size_t>(bands)]);
  for (int b = 0; b < bands; b++) {
    const int q0 = b * pairsPerJob, q1 = std::min(pairs, q0 + pairsPerJob) - 1;
    firstJob[b] = std::max(0, 4 * q0 - 10) / kRowsPerJob;
    lastJob[b] = std::min(H - 1, 4 * q1 + 13) / kRowsPerJob;
    waiting[b].store(lastJob[b] - firstJob[b] + 1, std::memory_order_relaxed);
  }
  // Without worker threads the jobs run here in order, and a band reads at
  // most 42 lines back from the last line written: the half planes can be
  // rings of 64 lines, which stay in the cache.
  static_assert(kRowsPerJob == 16, "the ring holds the lines a band reads");
  const int ring = c->workers ? -1 : 63;
  auto convert = [&](int job) {
    // every sample is written before it is read
    std::unique_ptr<int16_t[]> scratch(new int16_t[3 * static_cast<size_t>(cols)]);
    const size_t row = static_cast<size_t>(kRowMarginLeft + W + kRowMarginRight);
    std::unique_ptr<uint8_t[]> chroma(new uint8_t[2 * row]);
    int16_t* rr = scratch.get();
    int16_t* gg = rr + cols;
    int16_t* bb = gg + cols;
    uint8_t* Cb = chroma.get() + kRowMarginLeft;
    uint8_t* Cr = Cb + row;
    const int end = (job + 1) * kRowsPerJob < H ? (job + 1) * kRowsPerJob : H;
    for (int yy = job * kRowsPerJob; yy < end; yy++) {
      uint8_t* Y = Yplane + static_cast<size_t>(yy) * W;
      const int src_row = yy - top;
      if (src_row < 0 || src_row >= rows) {
        std::memset(Y, 0, static_cast<size_t>(W));
        std::memset(Cb, 128, static_cast<size_t>(W));
        std::memset(Cr, 128, static_cast<size_t>(W));
      } else {
        // bottom-up: picture row 0 is the last row in memory
        const BYTE* p = bits + static_cast<long>(h - 1 - src_row) * stride;
        // The picture usually comes from another thread's cache: the next
        // row is asked for while this one is converted, by the AVX2 kernel
        // as it goes, which spreads the requests.
        const BYTE* ahead = src_row + 1 < rows && yy + 1 < end ? p - stride : nullptr;
        const bool packedAvx2 = (bpp == 24 || bpp == 32) && level >= kAvx2;
#if defined(__SSE2__)
        if (ahead && !packedAvx2)
          for (long o = 0; o < stride; o += 64)
            _mm_prefetch(reinterpret_cast<const char*>(ahead + o), _MM_HINT_T0);
#else
        static_cast<void>(ahead), static_cast<void>(packedAvx2);
#endif
        if (left > 0) {
          std::memset(Y, 0, static_cast<size_t>(left));
          std::memset(Cb, 128, static_cast<size_t>(left));
          std::memset(Cr, 128, static_cast<size_t>(left));
        }
        int done = 0;
#if defined(__x86_64__) || defined(__i386__)
        if ((bpp == 24 || bpp == 32) && level >= kSse && HaveSsse3()) {
          // The rows after this one in memory (the picture rows above it)
          // may be read too: only the last row in memory needs the tail.
          const long readable = static_cast<long>(cols) * (bpp / 8) + static_cast<long>(src_row) * stride;
          const int bytes = bpp / 8;
          uint8_t *y = Y + left, *u = Cb + left, *v = Cr + left;
          if (packedAvx2)
            done = bytes == 3 ? ConvertPackedAvx2<3>(p, cols, readable, y, u, v, ahead)
                              : ConvertPackedAvx2<4>(p, cols, readable, y, u, v, ahead);
          else
            done = bytes == 3 ? ConvertPackedRowSsse3<3>(p, cols, readable, y, u, v)
                              : ConvertPackedRowSsse3<4>(p, cols, readable, y, u, v);
        }
#endif
        UnpackRow(p + static_cast<long>(done) * (bpp / 8), bpp, palette, cols - done, rr, gg, bb, level);
        ConvertRow(rr, gg, bb, cols - done, Y + left + done, Cb + left + done, Cr + left + done, level);
        const int right = W - left - cols;
        if (right > 0) {
          std::memset(Y + left + cols, 0, static_cast<size_t>(right));
          std::memset(Cb + left + cols, 128, static_cast<size_t>(right));
          std::memset(Cr + left + cols, 128, static_cast<size_t>(right));
        }
      }
      HorizontalFilterRow(Cb, cbHalf + static_cast<size_t>(yy & ring) * CW, W, mpeg1, level);
      HorizontalFilterRow(Cr, crHalf + static_cast<size_t>(yy & ring) * CW, W, mpeg1, level);
    }
    // The output bands that read this job's lines, each halved by the job
    // that finishes its last input; the count carries the other jobs' lines.
    for (int b = std::max(0, job - 2); b < bands && firstJob[b] <= job; b++) {
      if (lastJob[b] < job || waiting[b].fetch_sub(1, std::memory_order_acq_rel) != 1) continue;
      const int q0 = b * pairsPerJob, q1 = std::min(pairs, q0 + pairsPerJob);
      VerticalFilterBand(cbHalf, ring, cbPlane, CW, H, q0, q1, level);
      VerticalFilterBand(crHalf, ring, crPlane, CW, H, q0, q1, level);
    }
  };
  if (ring >= 0) {
    for (int job = 0; job < jobs; job++) convert(job);
  } else {
    MpvEnc_ForEachRow(c, jobs, convert);
  }
  if (filter) {
    MpvEnc_ForEachRow(c, jobs, [&](int job) {
      std::vector<uint8_t> line(static_cast<size_t>(2 * W + kFieldMarginLeft + kFieldMarginRight));
      const int end = (job + 1) * kRowsPerJob < H ? (job + 1) * kRowsPerJob : H;
      for (int row = job * kRowsPerJob; row + 1 < end; row += 2)
        FieldFilterPair(Yplane, W, H, row, line.data(), line.data() + W, level);
    });
  }
}

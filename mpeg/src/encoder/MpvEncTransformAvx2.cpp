// AVX2 forms of the forward and inverse DCT: the plain integer arithmetic on
// eight rows or columns at once (the pair form on two blocks of sample
// differences at once, the inverse as products on its integer matrix), so the
// results are the plain ones exactly.
#include "MpvEncInternal.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#define MPV_AVX2 __attribute__((target("avx2")))

namespace {
// 8x8 transpose of int16 rows held in eight SSE registers.
MPV_AVX2 inline void Transpose(__m128i r[8]) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

MPV_AVX2 inline __m256i Mul(__m256i a, int c) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(c)); }
MPV_AVX2 inline __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
MPV_AVX2 inline __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
MPV_AVX2 inline __m256i Round(__m256i a, int add, int shift) {
  return _mm256_srai_epi32(_mm256_add_epi32(a, _mm256_set1_epi32(add)), shift);
}
// int32 -> int16 keeping the low 16 bits, as a plain cast does
MPV_AVX2 inline __m128i Pack(__m256i v) {
  v = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
  return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
MPV_AVX2 inline __m256i Widen(__m128i v) { return _mm256_cvtepi16_epi32(v); }

MPV_AVX2 inline __attribute__((always_inline)) void Fdct8(const __m256i* x, __m256i* out) {
  __m256i a0 = Add(x[0], x[7]), a1 = Add(x[1], x[6]), a2 = Add(x[2], x[5]), a3 = Add(x[3], x[4]);
  __m256i b0 = Sub(x[0], x[7]), b1 = Sub(x[1], x[6]), b2 = Sub(x[2], x[5]), b3 = Sub(x[3], x[4]);
  __m256i e0 = Add(a0, a3), e1 = Add(a1, a2), e2 = Sub(a1, a2), e3 = Sub(a0, a3);
  out[0] = Round(Mul(Add(e0, e1), 46341), 65536, 17);
  out[4] = Round(Mul(Sub(e0, e1), 46341), 65536, 17);
  // each rotation with three products: a c1 + b c2 = (a + b) c2 + a (c1 - c2)
  // and a c2 - b c1 = (a + b) c2 - b (c1 + c2), the same integers
  const __m256i z2 = Mul(Add(e3, e2), 25080);
  out[2] = Round(Add(z2, Mul(e3, 60547 - 25080)), 65536, 17);
  out[6] = Round(Sub(z2, Mul(e2, 60547 + 25080)), 65536, 17);
  __m256i p = Round(Mul(Add(b2, b1), 46341), 8192, 14);
  __m256i q = Round(Mul(Sub(b1, b2), 46341), 8192, 14);
  __m256i b04 = _mm256_slli_epi32(b0, 2), b34 = _mm256_slli_epi32(b3, 2);
  __m256i f0 = Add(b04, p), f1 = Sub(b04, p), f2 = Add(b34, q), f3 = Sub(b34, q);
  const __m256i z1 = Mul(Add(f0, f2), 3196);
  out[1] = Round(Add(z1, Mul(f0, 16069 - 3196)), 65536, 17);
  out[7] = Round(Sub(z1, Mul(f2, 16069 + 3196)), 65536, 17);
  const __m256i z5 = Mul(Add(f3, f1), 9102);
  out[5] = Round(Add(z5, Mul(f3, 13623 - 9102)), 65536, 17);
  out[3] = Round(Sub(Mul(f1, 13623 + 9102), z5), 65536, 17);
}

// The forward transform in 16-bit lanes, two blocks at once (one in each
// 128-bit half). Every intermediate of a block of sample differences
// (-255..255) stays below 14000, so the sums and differences fit 16 bits,
// and each product pair of the plain rule is one 16 x 16 -> 32-bit madd
// (the constants above 32767 split as c x = c' x + 25080 (2 x)), each
// single product a high-half one.
MPV_AVX2 inline void Transpose16(__m256i r[8]) {
  __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
  __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
  __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
  __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
  __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
  __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
  __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
  __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
  r[0] = _mm256_unpacklo_epi64(b0, b4);
  r[1] = _mm256_unpackhi_epi64(b0, b4);
  r[2] = _mm256_unpacklo_epi64(b1, b5);
  r[3] = _mm256_unpackhi_epi64(b1, b5);
  r[4] = _mm256_unpacklo_epi64(b2, b6);
  r[5] = _mm256_unpackhi_epi64(b2, b6);
  r[6] = _mm256_unpacklo_epi64(b3, b7);
  r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// Interleaved pairs (u, v) of eight lanes, in the two halves' order.
struct Pairs {
  __m256i lo, hi;
};
MPV_AVX2 inline Pairs Interleave(__m256i u, __m256i v) {
  return {_mm256_unpacklo_epi16(u, v), _mm256_unpackhi_epi16(u, v)};
}
MPV_AVX2 inline __m256i K(int a, int b) {
  return _mm256_set1_epi32(static_cast<int>((static_cast<uint32_t>(b) << 16) |
                                            (static_cast<uint32_t>(a) & 0xffffu)));
}
// (u a + v b + 2^(shift - 1)) >> shift in 16-bit lanes
MPV_AVX2 inline __m256i Dot(const Pairs& p, __m256i k, int shift) {
  const __m256i r = _mm256_set1_epi32(1 << (shift - 1));
  const __m128i n = _mm_cvtsi32_si128(shift);
  __m256i lo = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(p.lo, k), r), n);
  __m256i hi = _mm256_sra_epi32(_mm256_add_epi32(_mm256_madd_epi16(p.hi, k), r), n);
  return _mm256_packs_epi32(lo, hi);
}

// The single-constant products, 46341 x = 65536 x - 19195 x, the last as a
// high-half product: (x 46341 + 2^16) >> 17, from floor(x 46341 / 2^16) =
// mulhi(x, -19195) + x.
MPV_AVX2 inline __m256i HalfSqrtHalf(__m256i x) {
  const __m256i t = _mm256_add_epi16(_mm256_mulhi_epi16(x, _mm256_set1_epi16(-19195)), x);
  return _mm256_srai_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(1)), 1);
}
// (x 46341 + 2^13) >> 14 = mulhrs(2x, -19195) + 4x, for |x| < 8192.
MPV_AVX2 inline __m256i TwoSqrtTwo(__m256i x) {
  const __m256i x2 = _mm256_add_epi16(x, x);
  return _mm256_add_epi16(_mm256_mulhrs_epi16(x2, _mm256_set1_epi16(-19195)),
                          _mm256_add_epi16(x2, x2));
}

MPV_AVX2 inline __attribute__((always_inline)) void Fdct16(const __m256i* x, __m256i* out) {
  const __m256i a0 = _mm256_add_epi16(x[0], x[7]), a1 = _mm256_add_epi16(x[1], x[6]);
  const __m256i a2 = _mm256_add_epi16(x[2], x[5]), a3 = _mm256_add_epi16(x[3], x[4]);
  const __m256i b0 = _mm256_sub_epi16(x[0], x[7]), b1 = _mm256_sub_epi16(x[1], x[6]);
  const __m256i b2 = _mm256_sub_epi16(x[2], x[5]), b3 = _mm256_sub_epi16(x[3], x[4]);
  const __m256i e0 = _mm256_add_epi16(a0, a3), e1 = _mm256_add_epi16(a1, a2);
  const __m256i e2 = _mm256_sub_epi16(a1, a2), e3 = _mm256_sub_epi16(a0, a3);
  const __m256i s = _mm256_add_epi16(e0, e1), d = _mm256_sub_epi16(e0, e1);
  out[0] = HalfSqrtHalf(s);
  out[4] = HalfSqrtHalf(d);
  // e3 60547 + e2 25080 = e3 10387 + (e2 + 2 e3) 25080
  out[2] = Dot(Interleave(e3, _mm256_add_epi16(e2, _mm256_slli_epi16(e3, 1))), K(10387, 25080), 17);
  // e3 25080 - e2 60547 = (e3 - 2 e2) 25080 - e2 10387
  out[6] = Dot(Interleave(_mm256_sub_epi16(e3, _mm256_slli_epi16(e2, 1)), e2), K(25080, -10387), 17);
  const __m256i sp = _mm256_add_epi16(b2, b1), sq = _mm256_sub_epi16(b1, b2);
  const __m256i p = TwoSqrtTwo(sp);
  const __m256i q = TwoSqrtTwo(sq);
  const __m256i b04 = _mm256_slli_epi16(b0, 2), b34 = _mm256_slli_epi16(b3, 2);
  const __m256i f0 = _mm256_add_epi16(b04, p), f1 = _mm256_sub_epi16(b04, p);
  const __m256i f2 = _mm256_add_epi16(b34, q), f3 = _mm256_sub_epi16(b34, q);
  const Pairs f02 = Interleave(f0, f2), f31 = Interleave(f3, f1);
  out[1] = Dot(f02, K(16069, 3196), 17);
  out[7] = Dot(f02, K(3196, -16069), 17);
  out[5] = Dot(f31, K(13623, 9102), 17);
  out[3] = Dot(f31, K(-9102, 13623), 17);
}

MPV_AVX2 inline void LoadRows(const int16_t* b, __m128i r[8]) {
  for (int k = 0; k < 8; k++) r[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * k));
}
MPV_AVX2 inline void StoreRows(int16_t* b, const __m128i r[8]) {
  for (int k = 0; k < 8; k++) _mm_storeu_si128(reinterpret_cast<__m128i*>(b + 8 * k), r[k]);
}
// The inverse transform as 16 x 16 -> 32-bit products on its integer matrix.
// The plain butterfly is linear in 32-bit wrap-around arithmetic, so each
// output is the matrix row times the inputs modulo 2^32, whatever the
// inputs; every matrix entry fits 16 bits. Even part (inputs 0, 2, 4, 6)
// and odd part (1, 3, 5, 7) give outputs j and 7 - j as their sum and
// difference.
constexpr int kI0 = 8192;
constexpr int kI2a = 4433 + 6270, kI6a = 4433;            // tmp3
constexpr int kI2b = 4433, kI6b = 4433 - 15137;           // tmp2
constexpr int kZ5 = 9633;
constexpr int kZ1 = -7373, kZ2 = -20995, kZ3 = -16069 + kZ5, kZ4 = -3196 + kZ5;
// odd outputs t0..t3 as coefficients of in[1], in[3], in[5], in[7]
constexpr int kT0[4] = {kZ1 + kZ5, kZ3, kZ5, 2446 + kZ1 + kZ3};
constexpr int kT1[4] = {kZ4, kZ2 + kZ5, 16819 + kZ2 + kZ4, kZ5};
constexpr int kT2[4] = {kZ5, 25172 + kZ2 + kZ3, kZ2 + kZ5, kZ3};
constexpr int kT3[4] = {12299 + kZ1 + kZ4, kZ5, kZ4, kZ1 + kZ5};

// Four rows of four 32-bit elements in each half: afterwards a holds the
// rows' elements 0, b elements 1, c 2 and d 3 (in row order, per half).
MPV_AVX2 inline void Transpose4x32(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
  const __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpackhi_epi32(a, b);
  const __m256i t2 = _mm256_unpacklo_epi32(c, d), t3 = _mm256_unpackhi_epi32(c, d);
  a = _mm256_unpacklo_epi64(t0, t2);
  b = _mm256_unpackhi_epi64(t0, t2);
  c = _mm256_unpacklo_epi64(t1, t3);
  d = _mm256_unpackhi_epi64(t1, t3);
}

// One pass on eight lanes of 16-bit input pairs (x0, x4), (x1, x5), (x2, x6),
// (x3, x7): out[j] = (row j of the matrix . x + 2^(shift - 1)) >> shift in
// 32 bits. The even part's products serve two outputs each.
template <int SHIFT>
MPV_AVX2 inline __attribute__((always_inline)) void Idct32(__m256i p04, __m256i p15, __m256i p26,
                                                           __m256i p37, __m256i* out) {
  const __m256i r = _mm256_set1_epi32(1 << (SHIFT - 1));
  const __m256i a0 = _mm256_add_epi32(_mm256_madd_epi16(p04, K(kI0, kI0)), r);
  const __m256i a1 = _mm256_add_epi32(_mm256_madd_epi16(p04, K(kI0, -kI0)), r);
  const __m256i b0 = _mm256_madd_epi16(p26, K(kI2a, kI6a));
  const __m256i b1 = _mm256_madd_epi16(p26, K(kI2b, kI6b));
  const __m256i e[4] = {_mm256_add_epi32(a0, b0), _mm256_add_epi32(a1, b1),
                        _mm256_sub_epi32(a1, b1), _mm256_sub_epi32(a0, b0)};
  const auto odd = [&](const int* t) __attribute__((target("avx2"), always_inline)) {
    return _mm256_add_epi32(_mm256_madd_epi16(p15, K(t[0], t[2])),
                            _mm256_madd_epi16(p37, K(t[1], t[3])));
  };
  const __m256i o[4] = {odd(kT3), odd(kT2), odd(kT1), odd(kT0)};
#pragma GCC unroll 4
  for (int j = 0; j < 4; j++) {
    out[j] = _mm256_srai_epi32(_mm256_add_epi32(e[j], o[j]), SHIFT);
    out[7 - j] = _mm256_srai_epi32(_mm256_sub_epi32(e[j], o[j]), SHIFT);
  }
}

// The low 16 bits of lanes i and i + 4 of s as a pair in lane i of the low
// half, the same of d in the high half (a plain cast keeps the low bits).
MPV_AVX2 inline __m256i PairHalves(__m256i s, __m256i d) {
  const __m256i lo = _mm256_permute2x128_si256(s, d, 0x20), hi = _mm256_permute2x128_si256(s, d, 0x31);
  return _mm256_blend_epi16(lo, _mm256_slli_epi32(hi, 16), 0xaa);
}
}  // namespace

MPV_AVX2 void MpvEnc_ForwardDctAvx2(int16_t* block) {
  __m128i r[8];
  __m256i x[8], out[8];
  LoadRows(block, r);
  for (int pass = 0; pass < 2; pass++) {
    Transpose(r);  // r[c] lane k = row k, column c
    for (int c = 0; c < 8; c++) x[c] = Widen(r[c]);
    Fdct8(x, out);  // out[k] lane row
    for (int k = 0; k < 8; k++) r[k] = Pack(out[k]);
  }
  StoreRows(block, r);
}

MPV_AVX2 void MpvEnc_ForwardDctPairAvx2(int16_t* blocks) {
  __m256i r[8], out[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; k++)
    r[k] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 8 * k))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 64 + 8 * k)), 1);
  Transpose16(r);  // r[c] lane k = row k, column c
  Fdct16(r, out);  // out[k] lane r: the first pass's row k
  Transpose16(out);
  Fdct16(out, r);  // r[k] = row k of the result
#pragma GCC unroll 8
  for (int k = 0; k < 8; k++) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + 8 * k), _mm256_castsi256_si128(r[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + 64 + 8 * k), _mm256_extracti128_si256(r[k], 1));
  }
}

// The differences of two 8 x 8 areas from their predictions, transformed as
// the pair form does, without passing through memory in between.
MPV_AVX2 void MpvEnc_SubtractTransformPairAvx2(const uint8_t* pred0, const uint8_t* cur0,
                                               const uint8_t* pred1, const uint8_t* cur1,
                                               int stride, int16_t* blocks) {
  __m256i r[8], out[8];
  if (cur1 == cur0 + 8 && pred1 == pred0 + 8) {
    // side by side (the luma pairs): a row of both in one load
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++) {
      const ptrdiff_t o = static_cast<ptrdiff_t>(k) * stride;
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur0 + o));
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pred0 + o));
      r[k] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(c), _mm256_cvtepu8_epi16(p));
    }
  } else {
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++) {
      const ptrdiff_t o = static_cast<ptrdiff_t>(k) * stride;
      // samples 0..7 of the first area's row, then the second's
      const __m128i c = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cur0 + o)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cur1 + o)));
      const __m128i p = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred0 + o)),
                                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred1 + o)));
      r[k] = _mm256_sub_epi16(_mm256_cvtepu8_epi16(c), _mm256_cvtepu8_epi16(p));
    }
  }
  Transpose16(r);
  Fdct16(r, out);
  Transpose16(out);
  Fdct16(out, r);
#pragma GCC unroll 8
  for (int k = 0; k < 8; k++) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + 8 * k), _mm256_castsi256_si128(r[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + 64 + 8 * k), _mm256_extracti128_si256(r[k], 1));
  }
}

namespace {
// Rows first, columns second, as the plain form; no 8 x 8 transposes: the
// lanes are rows in the first pass and columns (0..3, 7..4) in the second.
// out[k]: rows k (low half) and 7 - k (high half) of the result, k = 0..3.
MPV_AVX2 inline __attribute__((always_inline)) void InverseRows(const int16_t* block,
                                                                __m256i out[4]) {
  // (x0, x4), (x1, x5), (x2, x6), (x3, x7) of a row as 32-bit elements
  const __m256i pairs = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,
                                         0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  __m256i q[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) {
    const __m256i rows = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * k))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * (k + 4))), 1);
    q[k] = _mm256_shuffle_epi8(rows, pairs);  // rows k and k + 4
  }
  Transpose4x32(q[0], q[1], q[2], q[3]);  // q[m] lane k: pair m of row k
  __m256i t[8];
  Idct32<11>(q[0], q[1], q[2], q[3], t);  // t[c] lane k: row k, sample c
  // columns c and 7 - c, each with the pairs of rows (0, 4) .. (3, 7)
#pragma GCC unroll 4
  for (int c = 0; c < 4; c++) q[c] = PairHalves(t[c], t[7 - c]);
  Transpose4x32(q[0], q[1], q[2], q[3]);  // q[m] lanes: pair m of columns 0..3, 7..4
  Idct32<18>(q[0], q[1], q[2], q[3], t);  // t[k]: row k of the result
  // the low 16 bits of each lane, the high half's columns put back in order
  const __m256i low = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1,
                                       12, 13, 8, 9, 4, 5, 0, 1, -1, -1, -1, -1, -1, -1, -1, -1);
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++)
    out[k] = _mm256_permute4x64_epi64(
        _mm256_unpacklo_epi64(_mm256_shuffle_epi8(t[k], low), _mm256_shuffle_epi8(t[7 - k], low)),
        0xd8);
}
}  // namespace

MPV_AVX2 void MpvEnc_InverseDctAvx2(int16_t* block) {
  __m256i v[4];
  InverseRows(block, v);
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * k), _mm256_castsi256_si128(v[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * (7 - k)), _mm256_extracti128_si256(v[k], 1));
  }
}

// The inverse transform with the prediction added and clipped, as idct then
// add_pred do, the samples going straight to cur.
MPV_AVX2 void MpvEnc_InverseDctAddAvx2(int16_t* block, const uint8_t* pred, uint8_t* cur,
                                       int stride) {
  __m256i v[4];
  InverseRows(block, v);
#pragma GCC unroll 4
  for (int k = 0; k < 4; k++) {
    const ptrdiff_t a = static_cast<ptrdiff_t>(k) * stride, b = static_cast<ptrdiff_t>(7 - k) * stride;
    const __m128i p = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + a)),
                                         _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pred + b)));
    const __m256i sum = _mm256_adds_epi16(v[k], _mm256_cvtepu8_epi16(p));
    const __m256i q = _mm256_packus_epi16(sum, sum);  // each half: its row's samples, clipped
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cur + a), _mm256_castsi256_si128(q));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cur + b), _mm256_extracti128_si256(q, 1));
  }
}

int MpvEnc_HaveAvx2(void) {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? 1 : 0;
}

#else
void MpvEnc_ForwardDctAvx2(int16_t* block) { MpvEnc_ForwardDctFast(block); }
void MpvEnc_ForwardDctPairAvx2(int16_t* blocks) { MpvEnc_ForwardDctPairFast(blocks); }
void MpvEnc_InverseDctAvx2(int16_t* block) { MpvEnc_InverseDctFast(block); }
void MpvEnc_InverseDctAddAvx2(int16_t* block, const uint8_t* pred, uint8_t* cur, int stride) {
  MpvEnc_InverseDctAddFast(block, pred, cur, stride);
}
void MpvEnc_SubtractTransformPairAvx2(const uint8_t* pred0, const uint8_t* cur0,
                                      const uint8_t* pred1, const uint8_t* cur1, int stride,
                                      int16_t* blocks) {
  MpvEnc_SubtractTransformPairFast(pred0, cur0, pred1, cur1, stride, blocks);
}
int MpvEnc_HaveAvx2(void) { return 0; }
#endif

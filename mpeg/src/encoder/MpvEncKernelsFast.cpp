// Fast variants of the per-block kernels (SSE2, and vectorised transforms).
// Each gives exactly the results of its plain variant, so that both sets
// produce the same stream.
#include "MpvEncInternal.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
// One switch covers both vector sets. The AVX2 kernels below are compiled under it too, through a
// target attribute on the single function, so the rest of the unit stays on the baseline
// instruction set.
#define MPVENC_HAVE_SSE2 1
#else
// With 0 the quantisers use the scalar mask and the other kernels forward to their plain variants.
// The transforms use generic vectors and are compiled either way.
#define MPVENC_HAVE_SSE2 0
#endif

// The eight-lane vectors never cross a call boundary of another unit.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {
// Eight 32-bit lanes through the compiler's vector extension, which splits them into smaller
// registers on targets without 256-bit ones. The lanes hold eight rows or eight columns, so one
// pass of a transform handles the whole block.
typedef int V8 __attribute__((vector_size(32)));

inline V8 Splat(int v) { return V8{v, v, v, v, v, v, v, v}; }

// One-dimensional forward transform over the index of x, done for eight lanes at once. The sums of
// mirrored inputs give the even outputs and their differences the odd ones. The result carries the
// factor of an orthonormal transform: eight inputs of 100 give e0 = e1 = 400 and out[0] = (800 *
// 46341 + 65536) >> 17 = 283, close to 100 * sqrt(8).
inline void Fdct8V(const V8* x, V8* out) {
  V8 a0 = x[0] + x[7], a1 = x[1] + x[6], a2 = x[2] + x[5], a3 = x[3] + x[4];
  V8 b0 = x[0] - x[7], b1 = x[1] - x[6], b2 = x[2] - x[5], b3 = x[3] - x[4];
  V8 e0 = a0 + a3, e1 = a1 + a2, e2 = a1 - a2, e3 = a0 - a3;
  // Half of each divisor: 65536 rounds the shifts by 17 and 8192 the shifts by 14. Changing either
  // one changes results by one here and there and breaks the match with the plain transform.
  const V8 r17 = Splat(65536), r14 = Splat(8192);
  out[0] = ((e0 + e1) * 46341 + r17) >> 17;
  out[4] = ((e0 - e1) * 46341 + r17) >> 17;
  out[2] = (e3 * 60547 + e2 * 25080 + r17) >> 17;
  out[6] = (e3 * 25080 - e2 * 60547 + r17) >> 17;
  // p and q are kept at four times their real size, which is why b0 and b3 are multiplied by 4
  // before they are combined. The two extra bits limit the error of rounding twice on the odd
  // path.
  V8 p = ((b2 + b1) * 46341 + r14) >> 14;
  V8 q = ((b1 - b2) * 46341 + r14) >> 14;
  V8 f0 = 4 * b0 + p, f1 = 4 * b0 - p, f2 = 4 * b3 + q, f3 = 4 * b3 - q;
  out[1] = (f0 * 16069 + f2 * 3196 + r17) >> 17;
  out[7] = (f0 * 3196 - f2 * 16069 + r17) >> 17;
  out[5] = (f3 * 13623 + f1 * 9102 + r17) >> 17;
  out[3] = (f1 * 13623 - f3 * 9102 + r17) >> 17;
}

// x[c] lane r = m[r * 8 + c]
inline void LoadColumns(const int16_t* m, V8* x) {
  // Element c of a row goes to vector c, so a transform over the vector index works along the
  // rows, with the row number as the lane.
  for (int c = 0; c < 8; c++)
    for (int r = 0; r < 8; r++) x[c][r] = m[r * 8 + c];
}

// Vector k becomes row k. After LoadColumns and a transform this leaves the block transposed, and
// a second round of the same three steps turns it back.
inline void StoreRows(const V8* v, int16_t* m) {
  for (int k = 0; k < 8; k++)
    for (int r = 0; r < 8; r++) m[k * 8 + r] = static_cast<int16_t>(v[k][r]);
}

// One-dimensional inverse transform on eight lanes, with the weights scaled by 8192 (13 bits). It
// leaves that scale in the outputs: the caller adds its own rounding term and shifts, by a
// different amount in each of the two passes.
inline void Idct8V(const V8* in, V8* out) {
  V8 z2 = in[2], z3 = in[6];
  V8 z1 = (z2 + z3) * 4433;
  V8 tmp2 = z1 + z3 * (-15137);
  V8 tmp3 = z1 + z2 * 6270;
  // The two even inputs without a weight are multiplied by 8192 to bring them to the scale of the
  // weighted terms they are added to.
  V8 tmp0 = (in[0] + in[4]) * 8192;
  V8 tmp1 = (in[0] - in[4]) * 8192;
  V8 tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  V8 tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
  // The odd half shares one product, z5, among its rotations to save multiplications. The order
  // matters: z1 to z4 must be summed from the unscaled t values before those are multiplied in
  // place.
  V8 t0 = in[7], t1 = in[5], t2 = in[3], t3 = in[1];
  z1 = t0 + t3;
  z2 = t1 + t2;
  z3 = t0 + t2;
  V8 z4 = t1 + t3;
  V8 z5 = (z3 + z4) * 9633;
  t0 *= 2446;
  t1 *= 16819;
  t2 *= 25172;
  t3 *= 12299;
  z1 *= -7373;
  z2 *= -20995;
  z3 *= -16069;
  z4 *= -3196;
  z3 += z5;
  z4 += z5;
  t0 += z1 + z3;
  t1 += z2 + z4;
  t2 += z2 + z3;
  t3 += z1 + z4;
  out[0] = tmp10 + t3;
  out[7] = tmp10 - t3;
  out[1] = tmp11 + t2;
  out[6] = tmp11 - t2;
  out[2] = tmp12 + t1;
  out[5] = tmp12 - t1;
  out[3] = tmp13 + t0;
  out[4] = tmp13 - t0;
}

// Exact division n / d for n * d < 2^32 through a reciprocal.
inline uint64_t Recip(uint32_t d) { return (1ull << 32) / d + 1; }
inline uint32_t DivBy(uint32_t n, uint64_t m) {
  return static_cast<uint32_t>((static_cast<uint64_t>(n) * m) >> 32);
}
}  // namespace

// Rows first, then columns, in place. Each pass rounds to int16, so the order of the passes is
// part of the exact result. A flat block of 100 gives 283 for each row after the first pass and
// (2264 * 46341 + 65536) >> 17 = 800 in block[0] after the second.
void MpvEnc_ForwardDctFast(int16_t* block) {
  V8 x[8], out[8];
  int16_t tmp[64];
  LoadColumns(block, x);
  Fdct8V(x, out);
  StoreRows(out, tmp);  // tmp[k * 8 + r]
  // tmp holds the row coefficients transposed, so loading it the same way now lines up the eight
  // rows of one horizontal frequency, and StoreRows puts vertical frequency k in row k.
  LoadColumns(tmp, x);
  Fdct8V(x, out);
  StoreRows(out, block);
}

// The two blocks lie back to back, 64 coefficients each, and are transformed independently.
void MpvEnc_ForwardDctPairFast(int16_t* blocks) {
  MpvEnc_ForwardDctFast(blocks);
  MpvEnc_ForwardDctFast(blocks + 64);
}

// The block is scratch as well as input: on return it holds the residual samples, not the
// coefficients. The inverse transform has to come first, because the addition takes that residual
// from the block.
void MpvEnc_InverseDctAddFast(int16_t* block, const uint8_t* pred, uint8_t* cur, int stride) {
  MpvEnc_InverseDctFast(block);
  MpvEnc_AddPredictionFast(pred, cur, stride, block);
}

// Each difference is stored before the pair is transformed in place, so blocks needs room for 128
// values. One stride serves both predictions and both sources.
void MpvEnc_SubtractTransformPairFast(const uint8_t* pred0, const uint8_t* cur0,
                                      const uint8_t* pred1, const uint8_t* cur1, int stride,
                                      int16_t* blocks) {
  MpvEnc_SubtractPredictionFast(pred0, cur0, stride, blocks);
  MpvEnc_SubtractPredictionFast(pred1, cur1, stride, blocks + 64);
  MpvEnc_ForwardDctPairFast(blocks);
}

// Rows first, then columns, in place. The first pass shifts by 11 of the 13 weight bits and so
// keeps two fraction bits. The second shifts by 18: 13 for the weights, those 2, and 3 for the
// division by 8 of the two-dimensional transform. A lone DC of 800 becomes 3200 along row 0, then
// (3200 * 8192 + 131072) >> 18 = 100 in every sample.
void MpvEnc_InverseDctFast(int16_t* block) {
  V8 x[8], out[8];
  LoadColumns(block, x);  // x[c] lane r = block[r][c]
  Idct8V(x, out);         // out[c] lane r: row r, sample c
  // Half of 2^11 and half of 2^18, so both passes round to nearest instead of down.
  const V8 r11 = Splat(1024), r18 = Splat(131072);
  int16_t tmp[64];
  for (int c = 0; c < 8; c++) {
    V8 v = (out[c] + r11) >> 11;
    // The vectors are stored as columns here, which puts tmp back in normal row order; the second
    // pass can then take row r as vector r directly.
    for (int r = 0; r < 8; r++) tmp[r * 8 + c] = static_cast<int16_t>(v[r]);
  }
  // columns: in[r] lane c = tmp[r][c]
  for (int r = 0; r < 8; r++)
    for (int c = 0; c < 8; c++) x[r][c] = tmp[r * 8 + c];
  // No clipping to sample range happens here; AddPrediction does that after the prediction is
  // added.
  Idct8V(x, out);  // out[r] lane c
  for (int r = 0; r < 8; r++) {
    V8 v = (out[r] + r18) >> 18;
    for (int c = 0; c < 8; c++) block[r * 8 + c] = static_cast<int16_t>(v[c]);
  }
}

namespace {
// Reciprocals of the divisors that one matrix and one quantiser scale give,
// kept while the next blocks use the same ones.
struct DivisorCache {
  // The address alone does not identify a matrix, since a caller may fill the same buffer with
  // other weights. It is a cheap first test before the 64 bytes are compared with the copy below.
  const uint8_t* source = nullptr;
  uint8_t matrix[64];
  // No real scale is -1, so an unfilled set is rejected on this field before its tables are looked
  // at.
  int mq = -1;
  // 32-bit fixed point for DivBy. The largest dividend is 32 * 32768 + 127, about 2^20, and a
  // weight is below 2^8, well inside the n * d < 2^32 bound.
  uint64_t recip_w[64];   // 1 / W[i]                    (intra)
  // Eight more bits than the others because the divisor is the whole product 2 mq W. With mq up to
  // 128 it stays below 2^16, and times a dividend of about 2^20 that is far below the 2^40 that
  // exactness needs.
  uint64_t recip_wq[64];  // 1 / (2 mq W[i]), 40-bit     (non-intra)
  uint64_t recip_q;       // 1 / (2 mq)
  // These are thresholds for CandidateMask, which compares magnitudes with them so that the
  // division loop visits just the coefficients that can survive.
  int16_t min_intra[64];  // smallest |x| with a non-zero intra level
  int16_t min_inter[64];  // the same for the non-intra rule
};


// Compares all 64 weights. The byte results are and-ed over the four steps, so a single different
// weight clears a bit and the mask is no longer 0xffff.
inline bool SameMatrix(const uint8_t* a, const uint8_t* b) {
#if MPVENC_HAVE_SSE2
  __m128i eq = _mm_set1_epi8(-1);
  for (int k = 0; k < 64; k += 16)
    eq = _mm_and_si128(eq, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + k)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + k))));
  return _mm_movemask_epi8(eq) == 0xffff;
#else
  return std::memcmp(a, b, 64) == 0;
#endif
}
// A few sets per thread, for the quantisers that neighbouring macroblocks
// take in turn; encoders on separate threads never share them.
struct DivisorCaches {
  // Eight sets filled in turn. A set is found by matrix and scale together, so changing the scale
  // for a macroblock does not throw away the tables of the previous one.
  DivisorCache set[8];
  int next = 0;
  int last = 0;  // the set found last
};
// Intra and non-intra lookups get caches of their own, so the two kinds cannot push out each
// other's entries when macroblock types alternate.
thread_local DivisorCaches s_intraCache, s_nonIntraCache;

// Finds or builds the tables for a matrix and scale: the set used last, then all eight, then the
// oldest one is overwritten. The weights and the scale must be non-zero, since both become
// divisors. The reference points into the cache and its contents change once eight further misses
// in the same cache have come round to that set.
const DivisorCache& Divisors(DivisorCaches& caches, const uint8_t* matrix, int mq) {
  {
    // Blocks of one macroblock usually ask for the same tables, so this saves the scan.
    const DivisorCache& c = caches.set[caches.last];
    if (c.mq == mq && c.source == matrix && SameMatrix(c.matrix, matrix)) return c;
  }
  for (int k = 0; k < 8; k++) {
    const DivisorCache& c = caches.set[k];
    if (c.mq == mq && c.source == matrix && SameMatrix(c.matrix, matrix)) {
      caches.last = k;
      return c;
    }
  }
  // On a miss the new set is also noted as the last one found, which lets the next block hit on
  // the first test.
  caches.last = caches.next;
  DivisorCache& c = caches.set[caches.next];
  caches.next = (caches.next + 1) % 8;
  {
    c.source = matrix;
    std::memcpy(c.matrix, matrix, 64);
    c.mq = mq;
    for (int i = 0; i < 64; i++) {
      c.recip_w[i] = Recip(matrix[i]);
      // The multiplication is done in 64 bits from its first factor on; rounding the reciprocal up
      // by one keeps the shifted product at the exact floor, as in Recip.
      c.recip_wq[i] = (1ull << 40) / (2ull * mq * matrix[i]) + 1;
    }
    c.recip_q = Recip(static_cast<uint32_t>(2 * mq));
    // The intra rule's rounding offset, about three quarters of mq against a divisor of 2 mq. It
    // must be the same expression as in QuantIntraT, or the thresholds would drop coefficients
    // that the division rounds up to 1.
    const int add = (3 * mq + 2) >> 2;
    for (int i = 0; i < 64; i++) {
      const int w = matrix[i];
      // y >= 1  <=>  32|x| + W/2 >= need
      long need_inter = 2L * mq * w;
      // The intra level reaches 1 when floor((32|x| + W/2) / W) + add is at least 2 mq, which is
      // this bound on 32|x| + W/2. With W = 16 and mq = 8, add is 6 and the bound 16 * 10 = 160.
      long need_intra = static_cast<long>(w) * (2 * mq - add);
      // Adding 31 before the division by 32 rounds up to the smallest magnitude that qualifies.
      // With W = 16 and mq = 8 the non-intra bound is 256, giving (256 - 8 + 31) / 32 = 8: a
      // magnitude of 8 makes 264 / 256 = 1, while 7 makes 232 / 256 = 0. The intra threshold is 5.
      long t_inter = (need_inter - (w >> 1) + 31) / 32;
      long t_intra = (need_intra - (w >> 1) + 31) / 32;
      // The limit of 32767 matches CandidateMask, which reads -32768 as 32767. A threshold cut
      // down this way lets through extra candidates at worst, and the division still decides their
      // level.
      c.min_inter[i] = static_cast<int16_t>(t_inter < 0 ? 0 : (t_inter > 32767 ? 32767 : t_inter));
      c.min_intra[i] = static_cast<int16_t>(t_intra < 0 ? 0 : (t_intra > 32767 ? 32767 : t_intra));
    }
  }
  return c;
}
}  // namespace

namespace {
#if MPVENC_HAVE_SSE2
// Bit i set when coefficient i may give a non-zero level.
inline uint64_t CandidateMask(const int16_t* src, const int16_t* threshold) {
  uint64_t mask = 0;
  for (int k = 0; k < 8; k++) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8 * k));
    // All ones for a negative coefficient, else zero; the xor and subtraction below then negate
    // just the negative lanes.
    __m128i neg = _mm_srai_epi16(x, 15);
    // |x| with -32768 kept as 32767 (the threshold is at most 32767)
    __m128i ax = _mm_subs_epi16(_mm_xor_si128(x, neg), neg);
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(threshold + 8 * k));
    __m128i lt = _mm_cmplt_epi16(ax, t);
    // The 16-bit comparison results are narrowed to bytes so that movemask gives one bit per
    // coefficient. They mark the magnitudes below the threshold, hence the inversion on the next
    // line.
    int m = _mm_movemask_epi8(_mm_packs_epi16(lt, lt)) & 0xff;
    mask |= static_cast<uint64_t>(~m & 0xff) << (8 * k);
  }
  return mask;
}
#else
inline uint64_t CandidateMask(const int16_t* src, const int16_t* threshold) {
  uint64_t mask = 0;
  for (int i = 0; i < 64; i++) {
    int x = src[i];
    // The same saturation as in the vector form, so both forms give the same mask for -32768.
    int ax = x < 0 ? (x == -32768 ? 32767 : -x) : x;
    if (ax >= threshold[i]) mask |= 1ull << i;
  }
  return mask;
}
#endif

}  // namespace

namespace {
// 64 zero levels (a plain memset of this size becomes a slow string store)
inline void ZeroLevels(int16_t* levels) {
#if MPVENC_HAVE_SSE2
  // written out: a loop of them is made a string store again
  const __m128i z = _mm_setzero_si128();
  // Unaligned stores, because levels is an ordinary int16_t array without a promised 16-byte
  // alignment.
  __m128i* p = reinterpret_cast<__m128i*>(levels);
  _mm_storeu_si128(p, z);
  _mm_storeu_si128(p + 1, z);
  _mm_storeu_si128(p + 2, z);
  _mm_storeu_si128(p + 3, z);
  _mm_storeu_si128(p + 4, z);
  _mm_storeu_si128(p + 5, z);
  _mm_storeu_si128(p + 6, z);
  _mm_storeu_si128(p + 7, z);
#else
  std::memset(levels, 0, 64 * sizeof *levels);
#endif
}
}  // namespace

namespace {
// Intra rule: the DC is divided by a fixed step and each AC level is (floor((32|x| + W/2) / W) +
// add) / 2 mq with the sign put back. With W = 16, mq = 8 and x = -100 that is 3208 / 16 = 200,
// then 206 / 16 = 12, so -12. The mask function is a template argument so that the call can be
// inlined.
template <uint64_t (*Mask)(const int16_t*, const int16_t*)>
int QuantIntraT(const int16_t* src, int16_t* dst, int dc_prec, const uint8_t* matrix, int mq,
                int mpeg1) {
  const DivisorCache& c = Divisors(s_intraCache, matrix, mq);
  int d = 8 >> dc_prec;
  int x0 = src[0];
  // Levels are collected here and copied at the end. The loop still reads src while it writes
  // levels, so dst may be the same array as src.
  int16_t levels[64];
  ZeroLevels(levels);
  // Rounds to nearest with halves away from zero, by dividing the magnitude. With dc_prec 0 the
  // divisor is 8: 20 becomes 24 / 8 = 3 and -20 becomes -3.
  levels[0] = static_cast<int16_t>(x0 >= 0 ? (x0 + (d >> 1)) / d : -((-x0 + (d >> 1)) / d));
  const uint32_t add = static_cast<uint32_t>((3 * mq + 2) >> 2);
  // The largest level magnitude: 255 for MPEG-1 and 2047 for MPEG-2.
  const uint32_t lim = mpeg1 ? 255u : 2047u;
  // Bit 0 is cleared because the DC already has its level and must not go through the matrix rule.
  uint64_t mask = Mask(src, c.min_intra) & ~1ull;
  while (mask) {
    int i = __builtin_ctzll(mask);
    // Clears the lowest set bit, the one just taken, so the loop runs once per candidate.
    mask &= mask - 1;
    int x = src[i];
    // Negated as an int, so -32768 gives 32768 without overflow.
    uint32_t ax = static_cast<uint32_t>(x < 0 ? -x : x);
    uint32_t y = DivBy(32 * ax + (matrix[i] >> 1), c.recip_w[i]);
    y = DivBy(y + add, c.recip_q);
    if (y > lim) y = lim;
    levels[i] = static_cast<int16_t>(x >= 0 ? static_cast<int>(y) : -static_cast<int>(y));
  }
  std::memcpy(dst, levels, sizeof levels);
  // An intra block counts as coded even when its levels are zero, so the result does not depend on
  // them.
  return 1;
}

// floor(floor(a / W) / 2mq) = floor(a / (2 mq W)): one exact division, and
// only for the coefficients that can reach a level of 1.
template <uint64_t (*Mask)(const int16_t*, const int16_t*)>
int QuantNonIntraT(const int16_t* src, int16_t* dst, const uint8_t* matrix, int mq, int mpeg1) {
  // The non-intra rule has no rounding offset and treats coefficient 0 like the rest. With W = 16,
  // mq = 8 and x = 100 the level is 3208 / 256 = 12.
  const DivisorCache& c = Divisors(s_nonIntraCache, matrix, mq);
  uint64_t mask = Mask(src, c.min_inter);
  int16_t levels[64];
  ZeroLevels(levels);
  const uint32_t lim = mpeg1 ? 255u : 2047u;
  uint32_t nz = 0;
  while (mask) {
    int i = __builtin_ctzll(mask);
    mask &= mask - 1;
    int x = src[i];
    uint32_t ax = static_cast<uint32_t>(x < 0 ? -x : x);
    // Widened to 64 bits before the product with the 40-bit reciprocal, which would not fit in 32.
    uint64_t n = 32ull * ax + (matrix[i] >> 1);
    uint32_t y = static_cast<uint32_t>((n * c.recip_wq[i]) >> 40);
    if (y > lim) y = lim;
    levels[i] = static_cast<int16_t>(x >= 0 ? static_cast<int>(y) : -static_cast<int>(y));
    // Or-ing the magnitudes is enough to tell whether a level is non-zero; the signs play no part.
    nz |= y;
  }
  std::memcpy(dst, levels, sizeof levels);
  return nz != 0;
}

}  // namespace

// The reciprocal table argument is left unnamed because the divisors come from the per-thread
// cache. It stays in the list so that the signature matches the other quantiser variants.
int MpvEnc_QuantIntraFast(const int16_t* src, int16_t* dst, int dc_prec, const uint8_t* matrix,
                          const uint16_t*, int mq, int mpeg1) {
  return QuantIntraT<CandidateMask>(src, dst, dc_prec, matrix, mq, mpeg1);
}

int MpvEnc_QuantNonIntraFast(const int16_t* src, int16_t* dst, const uint8_t* matrix,
                             const uint16_t*, int mq, int mpeg1) {
  return QuantNonIntraT<CandidateMask>(src, dst, matrix, mq, mpeg1);
}

// Quantises n consecutive blocks and packs their flags with the first block in the highest bit.
// With n = 6, levels in blocks 0 and 5 alone give binary 100001, which is 33.
int MpvEnc_QuantNonIntraBlocksFast(const int16_t* src, int16_t* dst, int n,
                                   const uint8_t* matrix, const uint16_t*, int mq, int mpeg1) {
  int cbp = 0;
  for (int k = 0; k < n; k++)
    cbp = cbp << 1 | QuantNonIntraT<CandidateMask>(src + 64 * k, dst + 64 * k, matrix, mq, mpeg1);
  return cbp;
}

#if MPVENC_HAVE_SSE2
namespace {
// The quantisers' divisions in single precision: floor(n / d) is the
// truncated n times 1 / d rounded up, for every n below 2^21 and d up to
// 256; the non-intra rule is floor(floor(n / W) / 2mq). So the tables are
// the matrix's alone.
constexpr int kVectorLargestScale = 128;
// One matrix with its tables for scales 1 to 128 together, so a change of scale costs nothing. A
// change of matrix rebuilds the lot, including 128 * 64 zero bounds.
struct VectorTables {
  const uint8_t* source = nullptr;
  uint8_t matrix[64];
  int32_t half_w[64];    // W[i] / 2
  float recip_w[64];     // 1 / W[i]
  float recip_q[kVectorLargestScale + 1];  // 1 / (2 mq)
  // the largest magnitude whose non-intra level is 0, by scale
  uint16_t largest_zero[kVectorLargestScale + 1][64];
};
// A set for intra and one for non-intra, so that alternating between the two matrices does not
// rebuild the tables for each block.
thread_local VectorTables s_intraTables, s_nonIntraTables;

// 1 / d in single precision, rounded up.
float RecipUp(double d) {
  float r = static_cast<float>(1.0 / d);
  if (static_cast<double>(r) * d < 1.0) r = std::nextafter(r, 2.0f);
  return r;
}

// Returns the tables for the matrix, rebuilding them in place when the address or the weights
// differ. A reference from an earlier call with another matrix therefore sees the new contents.
const VectorTables& Tables(VectorTables& t, const uint8_t* matrix) {
  if (t.source == matrix && SameMatrix(t.matrix, matrix)) return t;
  t.source = matrix;
  std::memcpy(t.matrix, matrix, 64);
  for (int i = 0; i < 64; i++) {
    t.half_w[i] = matrix[i] >> 1;
    t.recip_w[i] = RecipUp(matrix[i]);
  }
  // Index 0 is filled so that the scale can be used as an index directly; the callers send scale 0
  // elsewhere.
  t.recip_q[0] = 0;
  for (int mq = 1; mq <= kVectorLargestScale; mq++) t.recip_q[mq] = RecipUp(2.0 * mq);
  // level 0 while 32 |x| + W / 2 < 2 mq W
  for (int i = 0; i < 64; i++) t.largest_zero[0][i] = 0;
  for (int mq = 1; mq <= kVectorLargestScale; mq++)
    for (int i = 0; i < 64; i++) {
      const int w = matrix[i];
      // One less than the smallest magnitude that gives level 1. For W = 16 and mq = 8 it is (256
      // - 8 + 31) / 32 - 1 = 7.
      t.largest_zero[mq][i] = static_cast<uint16_t>((2 * mq * w - (w >> 1) + 31) / 32 - 1);
    }
  return t;
}

// floor(n / d) for the eight lanes of n, r the rounded-up 1 / d
__attribute__((target("avx2"))) inline __m256i DivFloor(__m256i n, __m256 r) {
  // The conversion to float is exact for these dividends, and the conversion back truncates, which
  // is the floor because the lanes are not negative.
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(n), r));
}

// The magnitudes' levels of eight coefficients from i on, by the intra
// rule or the non-intra one.
template <bool INTRA>
__attribute__((target("avx2"), always_inline)) inline __m256i Level8(__m256i ax, int i,
                                                                     const VectorTables& t,
                                                                     __m256i add, __m256 rq) {
  // 32|x| + W/2 in 32-bit lanes. At most 2^20 + 127, it stays below the 2^21 for which the float
  // division is exact.
  const __m256i n = _mm256_add_epi32(
      _mm256_slli_epi32(ax, 5), _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.half_w + i)));
  __m256i y = DivFloor(n, _mm256_loadu_ps(t.recip_w + i));
  // The offset goes between the two divisions, as in the scalar intra rule; adding it before the
  // first one would change the result.
  if (INTRA) y = _mm256_add_epi32(y, add);
  // Dividing the first quotient again equals one division by 2 mq W, since floors of positive
  // integer divisors nest. So one reciprocal per scale suffices.
  return DivFloor(y, rq);
}

// All 64 levels, sixteen at a time, limited and given the coefficients'
// signs (src and dst may be the same). Returns the magnitudes or-ed.
template <bool INTRA>
__attribute__((target("avx2"), always_inline)) inline __m256i Levels64(const int16_t* src,
                                                                       int16_t* dst,
                                                                       const VectorTables& t,
                                                                       int mq, int mpeg1) {
  const __m256i add = _mm256_set1_epi32((3 * mq + 2) >> 2);
  const __m256i lim = _mm256_set1_epi32(mpeg1 ? 255 : 2047);
  // Indexes the table without a check, so mq must lie between 1 and 128. The entry points test
  // this.
  const __m256 rq = _mm256_set1_ps(t.recip_q[mq]);
  __m256i any = _mm256_setzero_si256();
  // eight coefficients from i on, signed
  const auto eight = [&](int i) __attribute__((target("avx2"), always_inline)) {
    const __m256i x =
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
    // |x| in 32 bits: -32768 is 32768, as in the plain rule
    const __m256i m = _mm256_min_epi32(Level8<INTRA>(_mm256_abs_epi32(x), i, t, add, rq), lim);
    any = _mm256_or_si256(any, m);
    // Gives the level the sign of x. It also yields 0 where x is 0, which agrees with the rule
    // because the offset alone is less than 2 mq.
    return _mm256_sign_epi32(m, x);
  };
#pragma GCC unroll 4
  for (int o = 0; o < 64; o += 16) {
    // Both halves are loaded before the store below, so working in place does not overwrite
    // coefficients still to be read.
    const __m256i lo = eight(o), hi = eight(o + 8);
    // the pack interleaves the halves' quarters; the permute puts them back
    const __m256i v = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xd8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + o), v);
  }
  return any;
}

// Intra block with AVX2: the DC by rounding and shifting, the rest by Levels64.
__attribute__((target("avx2"))) int QuantIntraVector(const int16_t* src, int16_t* dst, int dc_prec,
                                                     const VectorTables& t, int mq, int mpeg1) {
  // the DC rule's divisor is 8 >> dc_prec: a shift
  const int shift = 3 - dc_prec, half = (8 >> dc_prec) >> 1;
  const int x0 = src[0];
  // The DC level is taken from src before Levels64 runs, because in place that call overwrites
  // src[0]. It shifts the magnitude and negates afterwards; shifting a negative value would round
  // toward minus infinity.
  const int16_t dc = static_cast<int16_t>(x0 >= 0 ? (x0 + half) >> shift : -((-x0 + half) >> shift));
  Levels64<true>(src, dst, t, mq, mpeg1);
  // Replaces the level that the matrix rule has just written for coefficient 0.
  dst[0] = dc;
  return 1;
}

__attribute__((target("avx2"))) int QuantNonIntraVector(const int16_t* src, int16_t* dst,
                                                        const VectorTables& t, int mq, int mpeg1) {
  // a block of magnitudes all below their first levels comes to nothing
  // (|-32768| is 32768 unsigned, above every bound)
  __m256i over = _mm256_setzero_si256();
  for (int o = 0; o < 64; o += 16) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + o));
    const __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.largest_zero[mq] + o));
    // The unsigned saturating subtraction leaves a non-zero lane exactly where the magnitude
    // exceeds its bound. With a bound of 7, a magnitude of 7 leaves 0 and 8 leaves 1.
    over = _mm256_or_si256(over, _mm256_subs_epu16(_mm256_abs_epi16(x), z));
  }
  // The early exit still has to store 64 zeros, since dst may hold old levels or the coefficients
  // themselves.
  if (_mm256_testz_si256(over, over)) {
    for (int o = 0; o < 64; o += 16)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + o), _mm256_setzero_si256());
    return 0;
  }
  const __m256i any = Levels64<false>(src, dst, t, mq, mpeg1);
  return !_mm256_testz_si256(any, any);
}
}  // namespace
#endif

// The caller must have made sure that the processor has AVX2; nothing here checks it. Scales
// outside 1 to 128 have no table entries and take the integer route, which gives the same levels.
int MpvEnc_QuantIntraAvx2(const int16_t* src, int16_t* dst, int dc_prec, const uint8_t* matrix,
                          const uint16_t*, int mq, int mpeg1) {
#if MPVENC_HAVE_SSE2
  if (mq >= 1 && mq <= kVectorLargestScale)
    return QuantIntraVector(src, dst, dc_prec, Tables(s_intraTables, matrix), mq, mpeg1);
#endif
  return QuantIntraT<CandidateMask>(src, dst, dc_prec, matrix, mq, mpeg1);
}

// Same range check and fallback as the intra entry point, with the non-intra tables.
int MpvEnc_QuantNonIntraAvx2(const int16_t* src, int16_t* dst, const uint8_t* matrix,
                             const uint16_t*, int mq, int mpeg1) {
#if MPVENC_HAVE_SSE2
  if (mq >= 1 && mq <= kVectorLargestScale)
    return QuantNonIntraVector(src, dst, Tables(s_nonIntraTables, matrix), mq, mpeg1);
#endif
  return QuantNonIntraT<CandidateMask>(src, dst, matrix, mq, mpeg1);
}

// The tables looked up once for the macroblock's blocks.
int MpvEnc_QuantNonIntraBlocksAvx2(const int16_t* src, int16_t* dst, int n,
                                   const uint8_t* matrix, const uint16_t* recip, int mq,
                                   int mpeg1) {
#if MPVENC_HAVE_SSE2
  if (mq >= 1 && mq <= kVectorLargestScale) {
    // The reference stays valid through the loop, because nothing in it looks up another matrix.
    const VectorTables& t = Tables(s_nonIntraTables, matrix);
    int cbp = 0;
    for (int k = 0; k < n; k++)
      cbp = cbp << 1 | QuantNonIntraVector(src + 64 * k, dst + 64 * k, t, mq, mpeg1);
    return cbp;
  }
#endif
  // Larger scales go to the integer version, which packs its flags in the same bit order.
  return MpvEnc_QuantNonIntraBlocksFast(src, dst, n, matrix, recip, mq, mpeg1);
}

#if MPVENC_HAVE_SSE2
namespace {
inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// Reads exactly eight bytes and clears the upper half, so a narrow block at the edge of a buffer
// is not overrun.
inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// (a + b + c + d + 2) >> 2 on 16 bytes
inline __m128i Avg4(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z)),
                             _mm_add_epi16(_mm_unpacklo_epi8(c, z), _mm_unpacklo_epi8(d, z)));
  __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z)),
                             _mm_add_epi16(_mm_unpackhi_epi8(c, z), _mm_unpackhi_epi8(d, z)));
  lo = _mm_srli_epi16(_mm_add_epi16(lo, two), 2);
  hi = _mm_srli_epi16(_mm_add_epi16(hi, two), 2);
  return _mm_packus_epi16(lo, hi);
}

// the kernels' four-sample rule, valid for every flag combination
inline __m128i PredRow4(const uint8_t* r, int stride, int hx, int hy) {
  // Saves the widening for whole-sample positions, where the rule would return the samples
  // unchanged.
  if (!hx && !hy) return Load16(r);
  // The flags serve as offsets, so they must be 0 or 1. With one flag set the four samples are two
  // pairs of equal ones, and (2a + 2b + 2) >> 2 is the usual (a + b + 1) >> 1.
  const uint8_t* q = r + stride * hy;
  return Avg4(Load16(r), Load16(r + hx), Load16(q), Load16(q + hx));
}

// Adds the swapped 64-bit halves, then the swapped neighbours, so lane 0 ends up with the sum of
// all four.
inline int HorizontalSum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xb1));
  return _mm_cvtsi128_si32(v);
}

// A sum of absolute differences arrives as two 64-bit counts, one for each eight columns. Their
// low 32 bits are enough for block-sized totals.
inline int SadSum(__m128i acc) {
  return _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
}

// Differences need nine bits, so the bytes are widened first. The multiply-add squares them and
// adds neighbours, leaving four 32-bit partial sums for HorizontalSum32.
inline __m128i SquaredDiff(__m128i p, __m128i c) {
  const __m128i z = _mm_setzero_si128();
  __m128i dl = _mm_sub_epi16(_mm_unpacklo_epi8(p, z), _mm_unpacklo_epi8(c, z));
  __m128i dh = _mm_sub_epi16(_mm_unpackhi_epi8(p, z), _mm_unpackhi_epi8(c, z));
  return _mm_add_epi32(_mm_madd_epi16(dl, dl), _mm_madd_epi16(dh, dh));
}
}  // namespace

template <int HX, int HY>
inline __m128i PredRowT(const uint8_t* r, int stride) {
  if (!HX && !HY) return Load16(r);
  if (HX && !HY) return _mm_avg_epu8(Load16(r), Load16(r + 1));
  if (!HX && HY) return _mm_avg_epu8(Load16(r), Load16(r + stride));
  return Avg4(Load16(r), Load16(r + 1), Load16(r + stride), Load16(r + stride + 1));
}

// Both half flags: the horizontal pair sums of each row serve two rows.
inline void PairSums(const uint8_t* r, __m128i& lo, __m128i& hi) {
  const __m128i z = _mm_setzero_si128();
  __m128i a = Load16(r), b = Load16(r + 1);
  lo = _mm_add_epi16(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z));
  hi = _mm_add_epi16(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z));
}

// (a distance stops at half the block when it is at the limit)
template <bool SQUARED>
int DiagonalT(const uint8_t* ref, const uint8_t* cur, int stride, int h, int limit = 1 << 30) {
  const __m128i two = _mm_set1_epi16(2);
  __m128i acc = _mm_setzero_si128();
  __m128i lo0, hi0, lo1, hi1;
  PairSums(ref, lo0, hi0);
  for (int j = 0; j < h; j++) {
    // A squared distance ignores the limit. The half value returned here is a partial sum, good
    // for nothing more than knowing that the candidate is not below the limit.
    if (!SQUARED && j == h / 2) {
      const int half = SadSum(acc);
      if (half >= limit) return half;
    }
    ref += stride;
    PairSums(ref, lo1, hi1);
    __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo0, lo1), two), 2);
    __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(hi0, hi1), two), 2);
    __m128i p = _mm_packus_epi16(lo, hi);
    if (SQUARED)
      acc = _mm_add_epi32(acc, SquaredDiff(p, Load16(cur)));
    else
      acc = _mm_add_epi64(acc, _mm_sad_epu8(p, Load16(cur)));
    // The lower row of this step is the upper row of the next.
    lo0 = lo1;
    hi0 = hi1;
    cur += stride;
  }
  return SQUARED ? HorizontalSum32(acc) : SadSum(acc);
}

// Stops at half the block when the distance is already at the limit (a
// search keeps only distances below it).
template <int HX, int HY>
int SadT(const uint8_t* ref, const uint8_t* cur, int stride, int h, int limit) {
  // The diagonal case has a loop of its own that reuses the pair sums; PredRowT would compute them
  // twice.
  if (HX && HY) return DiagonalT<false>(ref, cur, stride, h, limit);
  __m128i acc = _mm_setzero_si128();
  for (int j = 0; j < h; j++) {
    // With h = 16 and a limit of 1000, a sum of 1200 after eight lines is returned as it stands.
    // The check sits at the same line in the AVX2 kernels, so the partial values agree as well.
    if (j == h / 2) {
      const int half = SadSum(acc);
      if (half >= limit) return half;
    }
    acc = _mm_add_epi64(acc, _mm_sad_epu8(PredRowT<HX, HY>(ref, stride), Load16(cur)));
    ref += stride;
    cur += stride;
  }
  return SadSum(acc);
}

template <int HX, int HY>
int SqeT(const uint8_t* ref, const uint8_t* cur, int stride, int h) {
  if (HX && HY) return DiagonalT<true>(ref, cur, stride, h);
  __m128i acc = _mm_setzero_si128();
  for (int j = 0; j < h; j++) {
    acc = _mm_add_epi32(acc, SquaredDiff(PredRowT<HX, HY>(ref, stride), Load16(cur)));
    ref += stride;
    cur += stride;
  }
  return HorizontalSum32(acc);
}

int MpvEnc_SadFast(const uint8_t* ref, const uint8_t* cur, int stride, int hx, int hy,
                   int h, int limit) {
  // Turns the flags into 0 to 3, whatever non-zero value they carry, and picks the loop compiled
  // for that case.
  switch ((hx ? 1 : 0) | (hy ? 2 : 0)) {
    case 0: return SadT<0, 0>(ref, cur, stride, h, limit);
    case 1: return SadT<1, 0>(ref, cur, stride, h, limit);
    case 2: return SadT<0, 1>(ref, cur, stride, h, limit);
    default: return SadT<1, 1>(ref, cur, stride, h, limit);
  }
}

// Distances at eight neighbouring whole-sample positions. The limit of 1 << 30 is out of reach for
// a block, so these are full sums without the early stop.
void MpvEnc_SadRow8Fast(const uint8_t* ref, const uint8_t* cur, int stride, int h, int* out) {
  for (int k = 0; k < 8; k++) out[k] = SadT<0, 0>(ref + k, cur, stride, h, 1 << 30);
}

// Whole-sample candidates at unrelated addresses. Entries at or above the limit may be sums of
// just the first half of the lines.
void MpvEnc_SadMultiFast(const uint8_t* const* refs, int n, const uint8_t* cur, int stride, int h,
                         int limit, int* out) {
  for (int k = 0; k < n; k++) out[k] = SadT<0, 0>(refs[k], cur, stride, h, limit);
}

namespace {
// lines p and p + stride
__attribute__((target("avx2"))) inline __m256i LinePair(const uint8_t* p, int stride) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}
__attribute__((target("avx2"))) inline int SadTotal(__m256i acc) {
  // Folds the four 64-bit counts to two, then to one.
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}
}  // namespace

// The current block's lines stay in registers, two to a register, for every
// candidate; a candidate stops at half the block when it is at the limit.
__attribute__((target("avx2"))) void MpvEnc_SadMultiAvx2(const uint8_t* const* refs, int n,
                                                         const uint8_t* cur, int stride, int h,
                                                         int limit, int* out) {
  // The array below holds eight line pairs, which is 16 lines; the loops also rely on a height
  // that halves evenly. Other heights use the single-line kernel.
  if (h != 16 && h != 8) {
    MpvEnc_SadMultiFast(refs, n, cur, stride, h, limit, out);
    return;
  }
  const int pairs = h / 2;
  __m256i c[8];
  for (int k = 0; k < pairs; k++) c[k] = LinePair(cur + 2 * k * stride, stride);
  for (int m = 0; m < n; m++) {
    const uint8_t* r = refs[m];
    __m256i acc = _mm256_setzero_si256();
    int k = 0;
    for (; k < pairs / 2; k++) acc = _mm256_add_epi64(acc, _mm256_sad_epu8(LinePair(r + 2 * k * stride, stride), c[k]));
    const int half = SadTotal(acc);
    // Tested after h / 2 lines, the same point as in the single-line loop, so the value stored for
    // a rejected candidate is the same too.
    if (half >= limit) {
      out[m] = half;
      continue;
    }
    // k carries on from the first loop, so this adds the remaining pairs to the same sum.
    for (; k < pairs; k++) acc = _mm256_add_epi64(acc, _mm256_sad_epu8(LinePair(r + 2 * k * stride, stride), c[k]));
    out[m] = SadTotal(acc);
  }
}

// Eight candidates at once: each 128-bit half of a multiple-block distance
// takes four-sample groups of the current row against eight neighbouring
// positions, the low half columns 0..7, the high half columns 8..15.
__attribute__((target("avx2"))) void MpvEnc_SadRow8Avx2(const uint8_t* ref, const uint8_t* cur,
                                                        int stride, int h, int* out) {
  __m256i acc = _mm256_setzero_si256();
  for (int j = 0; j < h; j++) {
    // ref columns 0..15 and 8..22 (read from 7 so that nothing past 22 is read)
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref));
    // Shifting out the byte of column 7 leaves columns 8 to 22 and a zero at the top. The distance
    // instruction does not use that last byte.
    const __m128i hi = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + 7)), 1);
    const __m256i a = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    // The current line is repeated in both halves, because each half picks its own four-sample
    // group from it.
    const __m256i b = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur)));
    // low half: groups 0 and 1 (at a + 0 and a + 4); high half: groups 2 and 3
    acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(a, b, (2 << 3) | 0));
    // In each three-bit field the low two bits choose the group in b and the top bit moves the
    // start in a by four. So 5 is group 1 from a + 4, and 7 is group 3 from a + 4 in the high
    // half, which is column 12.
    acc = _mm256_add_epi16(acc, _mm256_mpsadbw_epu8(a, b, (7 << 3) | 5));
    ref += stride;
    cur += stride;
  }
  // at most 16 x 16 x 255 per candidate: unsigned 16 bits
  const __m128i sum = _mm_add_epi16(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  const __m128i z = _mm_setzero_si128();
  // Widening with zeros keeps sums above 32767 positive in the int results. The order of the lanes
  // is the order of the positions.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(sum, z));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi16(sum, z));
}

int MpvEnc_SquaredErrorFast(const uint8_t* ref, const uint8_t* cur, int stride, int hx,
                            int hy, int h) {
  // No limit parameter: the squared error is summed over the whole block.
  switch ((hx ? 1 : 0) | (hy ? 2 : 0)) {
    case 0: return SqeT<0, 0>(ref, cur, stride, h);
    case 1: return SqeT<1, 0>(ref, cur, stride, h);
    case 2: return SqeT<0, 1>(ref, cur, stride, h);
    default: return SqeT<1, 1>(ref, cur, stride, h);
  }
}

int MpvEnc_BiSadFast(const uint8_t* pf, const uint8_t* pb, const uint8_t* cur, int stride,
                     int hxf, int hyf, int hxb, int hyb, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int j = 0; j < h; j++) {
    // Each direction is interpolated and rounded first, then the two are averaged with rounding
    // up. Merging the steps would change the rounding. The four flags must be 0 or 1, as PredRow4
    // uses them as offsets.
    __m128i q = _mm_avg_epu8(PredRow4(pf, stride, hxf, hyf), PredRow4(pb, stride, hxb, hyb));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(q, Load16(cur)));
    pf += stride;
    pb += stride;
    cur += stride;
  }
  return SadSum(acc);
}

int MpvEnc_BiSquaredErrorFast(const uint8_t* pf, const uint8_t* pb, const uint8_t* cur,
                              int stride, int hxf, int hyf, int hxb, int hyb, int h) {
  __m128i acc = _mm_setzero_si128();
  for (int j = 0; j < h; j++) {
    // The same prediction as in the absolute form, so both measures judge the same samples.
    __m128i q = _mm_avg_epu8(PredRow4(pf, stride, hxf, hyf), PredRow4(pb, stride, hxb, hyb));
    acc = _mm_add_epi32(acc, SquaredDiff(q, Load16(cur)));
    pf += stride;
    pb += stride;
    cur += stride;
  }
  return HorizontalSum32(acc);
}

namespace {
// (a + b + c + d + 2) >> 2 from two averages and the bit they lose (see the
// prediction kernels below)
__attribute__((target("avx2"))) inline __m256i Average4(__m256i a, __m256i b, __m256i c,
                                                         __m256i d) {
  // Two rounded averages can come out one too high, and the correction takes that back. For 10,
  // 11, 12, 12 they are 11 and 12, averaging to 12; the pairs and the averages differ in the low
  // bit, so 1 is subtracted and 11 is left, equal to 47 >> 2.
  const __m256i u = _mm256_avg_epu8(a, b), v = _mm256_avg_epu8(c, d);
  const __m256i either = _mm256_or_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d));
  const __m256i lost =
      _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(u, v), either), _mm256_set1_epi8(1));
  return _mm256_sub_epi8(_mm256_avg_epu8(u, v), lost);
}

// Lines p and p + stride of the prediction of a 16-sample-wide area with the
// half flags HX, HY.
template <int HX, int HY>
__attribute__((target("avx2"))) inline __m256i PredPair(const uint8_t* p, int stride) {
  // Staying in bytes lets one register hold two whole lines. With a vertical half, the second pair
  // starts one line lower and so overlaps the first by a line.
  const __m256i a = LinePair(p, stride);
  if (!HX && !HY) return a;
  if (HX && !HY) return _mm256_avg_epu8(a, LinePair(p + 1, stride));
  if (!HX && HY) return _mm256_avg_epu8(a, LinePair(p + stride, stride));
  return Average4(a, LinePair(p + 1, stride), LinePair(p + stride, stride),
                  LinePair(p + stride + 1, stride));
}

__attribute__((target("avx2"))) inline __m256i SquaredDiff256(__m256i p, __m256i c) {
  // The unpacking works inside each 128-bit half, for p and c alike, so the samples still meet
  // their partners; the order of the sums is irrelevant.
  const __m256i z = _mm256_setzero_si256();
  const __m256i dl = _mm256_sub_epi16(_mm256_unpacklo_epi8(p, z), _mm256_unpacklo_epi8(c, z));
  const __m256i dh = _mm256_sub_epi16(_mm256_unpackhi_epi8(p, z), _mm256_unpackhi_epi8(c, z));
  return _mm256_add_epi32(_mm256_madd_epi16(dl, dl), _mm256_madd_epi16(dh, dh));
}

__attribute__((target("avx2"))) inline int Sum32(__m256i v) {
  return HorizontalSum32(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// Two lines a step. SQUARED: the sum of squared differences; else the sum of
// absolute ones, which stops at half the block when it is at the limit, as
// the single-line form does.
template <bool SQUARED, int HX, int HY, int PAIRS>
__attribute__((target("avx2"))) int DistancePairs(const uint8_t* ref, const uint8_t* cur,
                                                  int stride, int limit) {
  // Two lines ahead, computed in pointer width.
  const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(stride);
  __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 2
  for (int k = 0; k < PAIRS; k++, ref += step, cur += step) {
    // After PAIRS / 2 steps half the lines are summed: 8 of 16, or 4 of 8.
    if (!SQUARED && k == PAIRS / 2) {
      const int half = SadTotal(acc);
      if (half >= limit) return half;
    }
    const __m256i p = PredPair<HX, HY>(ref, stride), c = LinePair(cur, stride);
    acc = SQUARED ? _mm256_add_epi32(acc, SquaredDiff256(p, c))
                  : _mm256_add_epi64(acc, _mm256_sad_epu8(p, c));
  }
  return SQUARED ? Sum32(acc) : SadTotal(acc);
}

template <bool SQUARED, int PAIRS>
__attribute__((target("avx2"))) int DistanceFlags(const uint8_t* ref, const uint8_t* cur,
                                                  int stride, int hx, int hy, int limit) {
  // The choice is made once per block, outside the loop.
  switch ((hx ? 1 : 0) | (hy ? 2 : 0)) {
    case 0: return DistancePairs<SQUARED, 0, 0, PAIRS>(ref, cur, stride, limit);
    case 1: return DistancePairs<SQUARED, 1, 0, PAIRS>(ref, cur, stride, limit);
    case 2: return DistancePairs<SQUARED, 0, 1, PAIRS>(ref, cur, stride, limit);
    default: return DistancePairs<SQUARED, 1, 1, PAIRS>(ref, cur, stride, limit);
  }
}

// The four-sample rule for any flags (the form of the diagonal one).
__attribute__((target("avx2"))) inline __m256i PredPairAny(const uint8_t* p, int stride, int hx,
                                                            int hy) {
  // The flags act as offsets here too. With both at 0 the same sample is taken four times, and (4a
  // + 2) >> 2 gives it back unchanged.
  const uint8_t* q = p + stride * hy;
  return Average4(LinePair(p, stride), LinePair(p + hx, stride), LinePair(q, stride),
                  LinePair(q + hx, stride));
}

// The average of a forward and a backward prediction against the block.
template <bool SQUARED, int PAIRS>
__attribute__((target("avx2"))) int BiPairs(const uint8_t* pf, const uint8_t* pb,
                                            const uint8_t* cur, int stride, int hxf, int hyf,
                                            int hxb, int hyb) {
  // Both predictions and the current block share one stride, so one step advances all three.
  const ptrdiff_t step = 2 * static_cast<ptrdiff_t>(stride);
  __m256i acc = _mm256_setzero_si256();
#pragma GCC unroll 2
  for (int k = 0; k < PAIRS; k++, pf += step, pb += step, cur += step) {
    const __m256i q = _mm256_avg_epu8(PredPairAny(pf, stride, hxf, hyf),
                                      PredPairAny(pb, stride, hxb, hyb));
    const __m256i c = LinePair(cur, stride);
    acc = SQUARED ? _mm256_add_epi32(acc, SquaredDiff256(q, c))
                  : _mm256_add_epi64(acc, _mm256_sad_epu8(q, c));
  }
  return SQUARED ? Sum32(acc) : SadTotal(acc);
}
}  // namespace

// The single-line kernels' results exactly, two lines a register; blocks of
// other heights go to them.
__attribute__((target("avx2"))) int MpvEnc_SadAvx2(const uint8_t* ref, const uint8_t* cur,
                                                   int stride, int hx, int hy, int h, int limit) {
  // The template argument is the number of line pairs, half the height.
  if (h == 16) return DistanceFlags<false, 8>(ref, cur, stride, hx, hy, limit);
  if (h == 8) return DistanceFlags<false, 4>(ref, cur, stride, hx, hy, limit);
  return MpvEnc_SadFast(ref, cur, stride, hx, hy, h, limit);
}

__attribute__((target("avx2"))) int MpvEnc_SquaredErrorAvx2(const uint8_t* ref,
                                                            const uint8_t* cur, int stride,
                                                            int hx, int hy, int h) {
  // The limit of 0 is a filler: the squared form does not look at it.
  if (h == 16) return DistanceFlags<true, 8>(ref, cur, stride, hx, hy, 0);
  if (h == 8) return DistanceFlags<true, 4>(ref, cur, stride, hx, hy, 0);
  return MpvEnc_SquaredErrorFast(ref, cur, stride, hx, hy, h);
}

__attribute__((target("avx2"))) int MpvEnc_BiSadAvx2(const uint8_t* pf, const uint8_t* pb,
                                                     const uint8_t* cur, int stride, int hxf,
                                                     int hyf, int hxb, int hyb, int h) {
  if (h == 16) return BiPairs<false, 8>(pf, pb, cur, stride, hxf, hyf, hxb, hyb);
  if (h == 8) return BiPairs<false, 4>(pf, pb, cur, stride, hxf, hyf, hxb, hyb);
  return MpvEnc_BiSadFast(pf, pb, cur, stride, hxf, hyf, hxb, hyb, h);
}

__attribute__((target("avx2"))) int MpvEnc_BiSquaredErrorAvx2(const uint8_t* pf,
                                                              const uint8_t* pb,
                                                              const uint8_t* cur, int stride,
                                                              int hxf, int hyf, int hxb, int hyb,
                                                              int h) {
  if (h == 16) return BiPairs<true, 8>(pf, pb, cur, stride, hxf, hyf, hxb, hyb);
  if (h == 8) return BiPairs<true, 4>(pf, pb, cur, stride, hxf, hyf, hxb, hyb);
  return MpvEnc_BiSquaredErrorFast(pf, pb, cur, stride, hxf, hyf, hxb, hyb, h);
}

// Returns 256 times the variance of a 16 by 16 block: the sum of squares less the squared sum over
// 256. With half the samples 0 and half 2, the sum is 256 and the squares add up to 512, so the
// result is 512 - 256 = 256, a variance of 1.
int MpvEnc_VarianceFast(const uint8_t* p, int stride) {
  const __m128i z = _mm_setzero_si128();
  __m128i s = z, s2 = z;
  for (int j = 0; j < 16; j++) {
    __m128i v = Load16(p);
    s = _mm_add_epi64(s, _mm_sad_epu8(v, z));
    __m128i lo = _mm_unpacklo_epi8(v, z), hi = _mm_unpackhi_epi8(v, z);
    s2 = _mm_add_epi32(s2, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    p += stride;
  }
  // Unsigned on purpose: the sum can be 65280, whose square is about 4.26 billion. That fits in 32
  // unsigned bits but not in an int.
  unsigned sum = static_cast<unsigned>(SadSum(s));
  unsigned sum2 = static_cast<unsigned>(HorizontalSum32(s2));
  return static_cast<int>(sum2 - ((sum * sum) >> 8));
}

// Source minus prediction for 8 by 8 samples, in the range -255 to 255. The residual is stored
// densely, eight values a row, whatever the stride of the pictures.
void MpvEnc_SubtractPredictionFast(const uint8_t* pred, const uint8_t* cur, int stride,
                                   int16_t* block) {
  const __m128i z = _mm_setzero_si128();
  for (int j = 0; j < 8; j++) {
    __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(Load8(cur), z), _mm_unpacklo_epi8(Load8(pred), z));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * j), d);
    cur += stride;
    pred += stride;
  }
}

void MpvEnc_AddPredictionFast(const uint8_t* pred, uint8_t* cur, int stride,
                              const int16_t* block) {
  const __m128i z = _mm_setzero_si128();
  for (int j = 0; j < 8; j++) {
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * j));
    // The addition saturates at 16 bits and the pack clips to 0 to 255, so a large residual cannot
    // wrap round: 200 plus 100 is stored as 255.
    __m128i v = _mm_adds_epi16(b, _mm_unpacklo_epi8(Load8(pred), z));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cur), _mm_packus_epi16(v, v));
    cur += stride;
    pred += stride;
  }
}

namespace {
// rows p and p + stride, eight samples each
__attribute__((target("avx2"))) inline __m256i TwoRows8(const uint8_t* p, int stride) {
  // Two eight-byte loads into one register. Nothing past the eighth sample of either row is read.
  const __m128i v = _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(Load8(p)), reinterpret_cast<const double*>(p + stride)));
  return _mm256_cvtepu8_epi16(v);
}
}  // namespace

// Two rows a register.
__attribute__((target("avx2"))) void MpvEnc_SubtractPredictionAvx2(const uint8_t* pred,
                                                                   const uint8_t* cur, int stride,
                                                                   int16_t* block) {
#pragma GCC unroll 4
  for (int j = 0; j < 8; j += 2) {
    // The low half is row j and the high half row j + 1, which is how the rows follow each other
    // in block, so one store writes both.
    const __m256i d = _mm256_sub_epi16(TwoRows8(cur, stride), TwoRows8(pred, stride));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 8 * j), d);
    cur += 2 * stride;
    pred += 2 * stride;
  }
}

__attribute__((target("avx2"))) void MpvEnc_AddPredictionAvx2(const uint8_t* pred, uint8_t* cur,
                                                              int stride, const int16_t* block) {
#pragma GCC unroll 4
  for (int j = 0; j < 8; j += 2) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + 8 * j));
    const __m256i v = _mm256_adds_epi16(b, TwoRows8(pred, stride));
    // each half: its row's eight samples, clipped
    const __m256i p = _mm256_packus_epi16(v, v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cur), _mm256_castsi256_si128(p));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cur + stride), _mm256_extracti128_si256(p, 1));
    cur += 2 * stride;
    pred += 2 * stride;
  }
}

namespace {
// The rows of one prediction with its flags fixed.
// Both half flags, in bytes: with u = avg(a, b) and v = avg(c, d),
// (a + b + c + d + 2) >> 2 = avg(u, v) - ((u ^ v) & ((a ^ b) | (c ^ d)) & 1),
// for every a, b, c, d; a row's u and a ^ b serve the row above it too.
template <bool WIDE, bool AVERAGE>
void PredictRowsDiagonal(const uint8_t* s, uint8_t* d, int stride, int h) {
  const auto load = [](const uint8_t* p) { return WIDE ? Load16(p) : Load8(p); };
  const __m128i one = _mm_set1_epi8(1);
  __m128i a = load(s), b = load(s + 1);
  __m128i u0 = _mm_avg_epu8(a, b), x0 = _mm_xor_si128(a, b);
  for (int j = 0; j < h; j++, d += stride) {
    s += stride;
    a = load(s);
    b = load(s + 1);
    const __m128i u1 = _mm_avg_epu8(a, b), x1 = _mm_xor_si128(a, b);
    // The bit by which two nested averages overshoot, 1 or 0 in each byte.
    const __m128i odd = _mm_and_si128(_mm_and_si128(_mm_xor_si128(u0, u1), _mm_or_si128(x0, x1)), one);
    __m128i p = _mm_sub_epi8(_mm_avg_epu8(u0, u1), odd);
    if (AVERAGE) p = _mm_avg_epu8(p, load(d));
    if (WIDE)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), p);
    else
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), p);
    u0 = u1;
    x0 = x1;
  }
}

template <bool WIDE, int XH, int YH, bool AVERAGE>
void PredictRows(const uint8_t* s, uint8_t* d, int stride, int h) {
  // The diagonal case goes to the loop that carries a row's averages over to the next.
  if (XH && YH) {
    PredictRowsDiagonal<WIDE, AVERAGE>(s, d, stride, h);
    return;
  }
  for (int j = 0; j < h; j++, s += stride, d += stride) {
    if (WIDE) {
      __m128i p = PredRowT<XH, YH>(s, stride);
      if (AVERAGE) p = _mm_avg_epu8(p, Load16(d));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), p);
    } else {
      // eight samples: read exactly the bytes the plain rule reads
      __m128i p = Load8(s);
      if (XH && !YH) p = _mm_avg_epu8(p, Load8(s + 1));
      if (!XH && YH) p = _mm_avg_epu8(p, Load8(s + stride));
      if (XH && YH) p = Avg4(p, Load8(s + 1), Load8(s + stride), Load8(s + stride + 1));
      if (AVERAGE) p = _mm_avg_epu8(p, Load8(d));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(d), p);
    }
  }
}

template <bool WIDE, bool AVERAGE>
void PredictRowsFlags(const uint8_t* s, uint8_t* d, int stride, int h, int xh, int yh) {
  // xh and yh must be 0 or 1, since they are combined as bits without being reduced first.
  switch (xh | (yh << 1)) {
    case 0: PredictRows<WIDE, 0, 0, AVERAGE>(s, d, stride, h); break;
    case 1: PredictRows<WIDE, 1, 0, AVERAGE>(s, d, stride, h); break;
    case 2: PredictRows<WIDE, 0, 1, AVERAGE>(s, d, stride, h); break;
    default: PredictRows<WIDE, 1, 1, AVERAGE>(s, d, stride, h); break;
  }
}
}  // namespace

// Copies or interpolates a block of w by h samples at x, y, displaced by dx, dy in half samples.
// Source and destination use the same stride. Widths other than 16 and 8 go to the plain version.
void MpvEnc_PredictComponentFast(const uint8_t* src, uint8_t* dst, int stride, int w, int h,
                                 int x, int y, int dx, int dy, int average) {
  if (w != 16 && w != 8) {
    MpvEnc_PredictComponentPlain(src, dst, stride, w, h, x, y, dx, dy, average);
    return;
  }
  const int xh = dx & 1, yh = dy & 1;
  // The shift rounds down, also for negative displacements, and the low bit is then a half step
  // forward. For dx = -3 that is -2 whole samples and a half, together -1.5.
  const uint8_t* s = src + stride * (y + (dy >> 1)) + x + (dx >> 1);
  uint8_t* d = dst + stride * y + x;
  if (w == 16) {
    if (average)
      PredictRowsFlags<true, true>(s, d, stride, h, xh, yh);
    else
      PredictRowsFlags<true, false>(s, d, stride, h, xh, yh);
  } else {
    if (average)
      PredictRowsFlags<false, true>(s, d, stride, h, xh, yh);
    else
      PredictRowsFlags<false, false>(s, d, stride, h, xh, yh);
  }
}

#else  // no SSE2: the fast set is the plain one

// The forwarders below give both the Fast and the Avx2 names a definition on other platforms, so
// callers can link to either set. The quantisers and dequantisers are not among them because they
// choose inside their own bodies.
void MpvEnc_SadRow8Fast(const uint8_t* ref, const uint8_t* cur, int stride, int h, int* out) {
  MpvEnc_SadRow8Plain(ref, cur, stride, h, out);
}
void MpvEnc_SadRow8Avx2(const uint8_t* ref, const uint8_t* cur, int stride, int h, int* out) {
  MpvEnc_SadRow8Plain(ref, cur, stride, h, out);
}
void MpvEnc_SadMultiFast(const uint8_t* const* refs, int n, const uint8_t* cur, int stride, int h,
                         int limit, int* out) {
  MpvEnc_SadMultiPlain(refs, n, cur, stride, h, limit, out);
}
void MpvEnc_SadMultiAvx2(const uint8_t* const* refs, int n, const uint8_t* cur, int stride, int h,
                         int limit, int* out) {
  MpvEnc_SadMultiPlain(refs, n, cur, stride, h, limit, out);
}

int MpvEnc_SadFast(const uint8_t* ref, const uint8_t* cur, int stride, int hx, int hy,
                   int h, int limit) {
  return MpvEnc_SadPlain(ref, cur, stride, hx, hy, h, limit);
}
int MpvEnc_SquaredErrorFast(const uint8_t* ref, const uint8_t* cur, int stride, int hx,
                            int hy, int h) {
  return MpvEnc_SquaredErrorPlain(ref, cur, stride, hx, hy, h);
}
int MpvEnc_BiSadFast(const uint8_t* pf, const uint8_t* pb, const uint8_t* cur, int stride,
                     int hxf, int hyf, int hxb, int hyb, int h) {
  return MpvEnc_BiSadPlain(pf, pb, cur, stride, hxf, hyf, hxb, hyb, h);
}
int MpvEnc_BiSquaredErrorFast(const uint8_t* pf, const uint8_t* pb, const uint8_t* cur,
                              int stride, int hxf, int hyf, int hxb, int hyb, int h) {
  return MpvEnc_BiSquaredErrorPlain(pf, pb, cur, stride, hxf, hyf, hxb, hyb, h);
}
int MpvEnc_VarianceFast(const uint8_t* p, int stride) { return MpvEnc_VariancePlain(p, stride); }
int MpvEnc_SadAvx2(const uint8_t* ref, const uint8_t* cur, int stride, int hx, int hy, int h,
                   int limit) {
  return MpvEnc_SadPlain(ref, cur, stride, hx, hy, h, limit);
}
int MpvEnc_SquaredErrorAvx2(const uint8_t* ref, const uint8_t* cur, int stride, int hx, int hy,
                            int h) {
  return MpvEnc_SquaredErrorPlain(ref, cur, stride, hx, hy, h);
}
int MpvEnc_BiSadAvx2(const uint8_t* pf, const uint8_t* pb, const uint8_t* cur, int stride,
                     int hxf, int hyf, int hxb, int hyb, int h) {
  return MpvEnc_BiSadPlain(pf, pb, cur, stride, hxf, hyf, hxb, hyb, h);
}
int MpvEnc_BiSquaredErrorAvx2(const uint8_t* pf, const uint8_t* pb, const uint8_t* cur,
                              int stride, int hxf, int hyf, int hxb, int hyb, int h) {
  return MpvEnc_BiSquaredErrorPlain(pf, pb, cur, stride, hxf, hyf, hxb, hyb, h);
}
// Residual and prediction kernels forward too, and so the combined transform functions above work
// unchanged in this build.
void MpvEnc_SubtractPredictionFast(const uint8_t* pred, const uint8_t* cur, int stride,
                                   int16_t* block) {
  MpvEnc_SubtractPredictionPlain(pred, cur, stride, block);
}
void MpvEnc_AddPredictionFast(const uint8_t* pred, uint8_t* cur, int stride,
                              const int16_t* block) {
  MpvEnc_AddPredictionPlain(pred, cur, stride, block);
}
void MpvEnc_SubtractPredictionAvx2(const uint8_t* pred, const uint8_t* cur, int stride,
                                   int16_t* block) {
  MpvEnc_SubtractPredictionPlain(pred, cur, stride, block);
}
void MpvEnc_AddPredictionAvx2(const uint8_t* pred, uint8_t* cur, int stride,
                              const int16_t* block) {
  MpvEnc_AddPredictionPlain(pred, cur, stride, block);
}
void MpvEnc_PredictComponentFast(const uint8_t* src, uint8_t* dst, int stride, int w, int h,
                                 int x, int y, int dx, int dy, int average) {
  MpvEnc_PredictComponentPlain(src, dst, stride, w, h, x, y, dx, dy, average);
}
#endif

// ---------------------------------------------------------------------------
// Dequantisers: the plain rules on eight coefficients at a time. Magnitudes
// are worked in unsigned 16 x 16 -> 32-bit products, which hold every int16
// level and every weight up to 255 x 128.

#if MPVENC_HAVE_SSE2
namespace {

// No DC of its own: dst[0] follows the rule of the others.
constexpr int kNoFirst = 1 << 20;

// dst[0..63] from src: |level| (doubled and plus one when nonIntra), times
// matrix * mq, shifted right by shift, made odd toward zero for MPEG-1,
// limited to 2047 (2048 below zero), the sign put back. Returns the
// exclusive or of the results (its low bit is the parity of their sum).
int DequantBlockSse2(const int16_t* src, int16_t* dst, const uint8_t* matrix, int mq, int mpeg1, bool nonIntra,
                     int shift, int first) {
  const __m128i zero = _mm_setzero_si128(), one16 = _mm_set1_epi16(1), one32 = _mm_set1_epi32(1);
  // A negative result may be one larger in magnitude than a positive one. The limit is therefore
  // adjusted per lane further down.
  const __m128i scale = _mm_set1_epi16(static_cast<short>(mq)), limit = _mm_set1_epi32(2047);
  const __m128i count = _mm_cvtsi32_si128(shift);
  __m128i parity = zero;
  for (int i = 0; i < 64; i += 8) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    // Kept for three uses: taking the magnitude, raising the limit for negative levels and putting
    // the sign back.
    const __m128i neg = _mm_cmpgt_epi16(zero, s);
    __m128i a = _mm_sub_epi16(_mm_xor_si128(s, neg), neg);  // |s|; -32768 reads as 32768
    // Non-intra levels become 2|s| + 1, but a zero level must stay zero, so the 1 is masked out
    // there. A level of 3 gives 7.
    if (nonIntra) a = _mm_add_epi16(_mm_add_epi16(a, a), _mm_andnot_si128(_mm_cmpeq_epi16(s, zero), one16));
    // Weight times scale stays within 255 * 128 = 32640, so the low 16 bits are the whole product.
    const __m128i w = _mm_mullo_epi16(
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(matrix + i)), zero), scale);
    // The two halves of the unsigned 32-bit product, interleaved below into full 32-bit lanes.
    const __m128i lo = _mm_mullo_epi16(a, w), hi = _mm_mulhi_epu16(a, w);
    __m128i m[2] = {_mm_srl_epi32(_mm_unpacklo_epi16(lo, hi), count),
                    _mm_srl_epi32(_mm_unpackhi_epi16(lo, hi), count)};
    const __m128i neg32[2] = {_mm_unpacklo_epi16(neg, neg), _mm_unpackhi_epi16(neg, neg)};
    for (int h = 0; h < 2; h++) {
      if (mpeg1) {
        // Marks even magnitudes other than 0, which lose 1. A non-intra level of 3 with W = 16 and
        // mq = 8 gives 7 * 128 >> 5 = 28 and becomes 27. Zero is left out, as it would turn into
        // -1.
        const __m128i even = _mm_andnot_si128(_mm_cmpeq_epi32(m[h], zero),
                                              _mm_cmpeq_epi32(_mm_and_si128(m[h], one32), zero));
        m[h] = _mm_sub_epi32(m[h], _mm_and_si128(even, one32));
      }
      // The sign mask is -1 in negative lanes, so subtracting it adds one to the limit.
      const __m128i top = _mm_sub_epi32(limit, neg32[h]);  // 2048 for negative levels
      const __m128i over = _mm_cmpgt_epi32(m[h], top);
      m[h] = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, m[h]));
    }
    __m128i v = _mm_packs_epi32(m[0], m[1]);
    v = _mm_sub_epi16(_mm_xor_si128(v, neg), neg);
    // The DC goes in after the sign is restored and before the parity is taken, so that the
    // mismatch decision counts the DC as stored.
    if (i == 0 && first != kNoFirst) v = _mm_insert_epi16(v, first, 0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), v);
    parity = _mm_xor_si128(parity, v);
  }
  // Folds eight lanes into one. Adding and xor agree in the lowest bit, so that bit tells whether
  // the sum of the block is odd.
  parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 8));
  parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 4));
  parity = _mm_xor_si128(parity, _mm_srli_si128(parity, 2));
  return _mm_cvtsi128_si32(parity);
}

// The same sixteen coefficients at a time, with the rule fixed; the unpacks
// and packs work within each 128-bit half, so the coefficients keep their
// order. The magnitudes before the limit are below 2^31, so the limit is a
// signed minimum.
template <bool NON_INTRA, bool MPEG1>
__attribute__((target("avx2"), always_inline)) inline int DequantBlockAvx2(const int16_t* src,
                                                                           int16_t* dst,
                                                                           const uint8_t* matrix,
                                                                           int mq, int first) {
  // The non-intra magnitude was doubled, and one more bit of shift makes up for it.
  constexpr int kShift = NON_INTRA ? 5 : 4;
  const __m256i zero = _mm256_setzero_si256(), one16 = _mm256_set1_epi16(1);
  const __m256i one32 = _mm256_set1_epi32(1);
  const __m256i scale = _mm256_set1_epi16(static_cast<short>(mq)), limit = _mm256_set1_epi32(2047);
  __m256i parity = zero;
  for (int i = 0; i < 64; i += 16) {
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i neg = _mm256_cmpgt_epi16(zero, s);
    __m256i a = _mm256_sub_epi16(_mm256_xor_si256(s, neg), neg);  // |s|; -32768 reads as 32768
    if (NON_INTRA)
      a = _mm256_add_epi16(_mm256_add_epi16(a, a), _mm256_andnot_si256(_mm256_cmpeq_epi16(s, zero), one16));
    // Sixteen weights widened in order, so lane k of w belongs to lane k of the levels.
    const __m256i w = _mm256_mullo_epi16(
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(matrix + i))), scale);
    const __m256i lo = _mm256_mullo_epi16(a, w), hi = _mm256_mulhi_epu16(a, w);
    __m256i m[2] = {_mm256_srli_epi32(_mm256_unpacklo_epi16(lo, hi), kShift),
                    _mm256_srli_epi32(_mm256_unpackhi_epi16(lo, hi), kShift)};
    const __m256i neg32[2] = {_mm256_unpacklo_epi16(neg, neg), _mm256_unpackhi_epi16(neg, neg)};
    for (int h = 0; h < 2; h++) {
      if (MPEG1) {
        const __m256i even = _mm256_andnot_si256(_mm256_cmpeq_epi32(m[h], zero),
                                                 _mm256_cmpeq_epi32(_mm256_and_si256(m[h], one32), zero));
        m[h] = _mm256_sub_epi32(m[h], _mm256_and_si256(even, one32));
      }
      // 2048 for negative levels
      m[h] = _mm256_min_epi32(m[h], _mm256_sub_epi32(limit, neg32[h]));
    }
    __m256i v = _mm256_packs_epi32(m[0], m[1]);
    v = _mm256_sub_epi16(_mm256_xor_si256(v, neg), neg);
    // Just the first group holds coefficient 0; the marker value lies outside int16, so it cannot
    // be confused with a real DC.
    if (i == 0 && first != kNoFirst)
      v = _mm256_insert_epi16(v, static_cast<short>(first), 0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), v);
    parity = _mm256_xor_si256(parity, v);
  }
  // First the two 128-bit halves, then the same folding as in the SSE2 version.
  __m128i p = _mm_xor_si128(_mm256_castsi256_si128(parity), _mm256_extracti128_si256(parity, 1));
  p = _mm_xor_si128(p, _mm_srli_si128(p, 8));
  p = _mm_xor_si128(p, _mm_srli_si128(p, 4));
  p = _mm_xor_si128(p, _mm_srli_si128(p, 2));
  return _mm_cvtsi128_si32(p);
}

// Whether a level is -32768, whose doubled magnitude plus one leaves 16 bits.
bool HasLowestLevel(const int16_t* src) {
  const __m128i lowest = _mm_set1_epi16(-32768);
  __m128i any = _mm_setzero_si128();
  for (int i = 0; i < 64; i += 8)
    any = _mm_or_si128(any, _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)), lowest));
  return _mm_movemask_epi8(any) != 0;
}

}  // namespace
#endif

void MpvEnc_DequantIntraFast(const int16_t* src, int16_t* dst, int dc_prec, const uint8_t* matrix, int mq,
                             int mpeg1) {
#if MPVENC_HAVE_SSE2
  // The range that keeps weight times scale within the 16-bit products; other scales take the
  // plain version.
  if (mq >= 0 && mq <= 128) {
    // The DC is scaled by 8 >> dc_prec and skips the matrix: with dc_prec 1 a level of 30 becomes
    // 120. The cast to int16 on the next line also keeps it apart from the no-DC marker.
    const int v0 = src[0] * (1 << (3 - dc_prec));
    const int parity = DequantBlockSse2(src, dst, matrix, mq, mpeg1, false, 4, static_cast<int16_t>(v0));
    // MPEG-2 mismatch control: the sum of the block (with the whole DC) made odd
    if (!mpeg1 && (parity & 1) == 0) dst[63] ^= 1;
    return;
  }
#endif
  MpvEnc_DequantIntraPlain(src, dst, dc_prec, matrix, mq, mpeg1);
}

#if MPVENC_HAVE_SSE2
// The block function is force-inlined, so its caller has to be compiled for the same instruction
// set.
__attribute__((target("avx2")))
#endif
void MpvEnc_DequantIntraAvx2(const int16_t* src, int16_t* dst, int dc_prec, const uint8_t* matrix, int mq,
                             int mpeg1) {
#if MPVENC_HAVE_SSE2
  if (mq >= 0 && mq <= 128) {
    // Computed before the block is written, which matters when src and dst are the same array.
    const int v0 = static_cast<int16_t>(src[0] * (1 << (3 - dc_prec)));
    if (mpeg1) {
      // The parity is ignored for MPEG-1, where each coefficient has already been made odd on its
      // own.
      DequantBlockAvx2<false, true>(src, dst, matrix, mq, v0);
    } else if ((DequantBlockAvx2<false, false>(src, dst, matrix, mq, v0) & 1) == 0) {
      // Flipping the lowest bit of the last coefficient changes the sum by one, so an even sum
      // turns odd: 0 becomes 1 and 5 becomes 4.
      dst[63] ^= 1;
    }
    return;
  }
#endif
  MpvEnc_DequantIntraPlain(src, dst, dc_prec, matrix, mq, mpeg1);
}

#if MPVENC_HAVE_SSE2
__attribute__((target("avx2")))
#endif
void MpvEnc_DequantNonIntraAvx2(const int16_t* src, int16_t* dst, const uint8_t* matrix, int mq, int mpeg1) {
#if MPVENC_HAVE_SSE2
  // The test for the lowest level runs before dst is touched, so the plain version still finds src
  // intact even when working in place.
  if (mq >= 0 && mq <= 128 && !HasLowestLevel(src)) {
    if (mpeg1) {
      DequantBlockAvx2<true, true>(src, dst, matrix, mq, kNoFirst);
    } else if ((DequantBlockAvx2<true, false>(src, dst, matrix, mq, kNoFirst) & 1) == 0) {
      // The same correction as for intra blocks, here over a sum whose coefficient 0 followed the
      // general rule.
      dst[63] ^= 1;
    }
    return;
  }
#endif
  MpvEnc_DequantNonIntraPlain(src, dst, matrix, mq, mpeg1);
}

void MpvEnc_DequantNonIntraFast(const int16_t* src, int16_t* dst, const uint8_t* matrix, int mq, int mpeg1) {
#if MPVENC_HAVE_SSE2
  if (mq >= 0 && mq <= 128 && !HasLowestLevel(src)) {
    // The shift of 5 goes with the doubled magnitudes, and the marker leaves coefficient 0 to the
    // matrix rule.
    const int parity = DequantBlockSse2(src, dst, matrix, mq, mpeg1, true, 5, kNoFirst);
    if (!mpeg1 && (parity & 1) == 0) dst[63] ^= 1;
    return;
  }
#endif
  MpvEnc_DequantNonIntraPlain(src, dst, matrix, mq, mpeg1);
}

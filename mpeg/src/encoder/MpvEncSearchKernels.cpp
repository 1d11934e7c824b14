// Distance kernels of the exhaustive search: sixteen whole-sample candidates
// of one line of the window against one block.
#include "MpvEncInternal.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define MPVENC_HAVE_SSE2 1
#else
#define MPVENC_HAVE_SSE2 0
#endif

namespace {
// Bit k set when out[k] < limit, k < 16.
unsigned BelowLimit(const int* out, int limit) {
  unsigned m = 0;
  for (int k = 0; k < 16; k++) m |= (out[k] < limit ? 1u : 0u) << k;
  return m;
}
}  // namespace

unsigned MpvEnc_SadRow16Fast(const uint8_t* ref, const uint8_t* cur, int stride, int h, int gap,
                             int limit, int* out) {
#if MPVENC_HAVE_SSE2
  for (int k = 0; k < 16; k++) {
    const uint8_t* r = ref + (k & 7) + (k >> 3) * gap;
    __m128i acc = _mm_setzero_si128();
    for (int j = 0; j < h; j++)
      acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + j * stride)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + j * stride))));
    out[k] = _mm_cvtsi128_si32(acc) + _mm_cvtsi128_si32(_mm_srli_si128(acc, 8));
  }
  return BelowLimit(out, limit);
#else
  return MpvEnc_SadRow16Plain(ref, cur, stride, h, gap, limit, out);
#endif
}

void MpvEnc_SadHalf9Fast(const uint8_t* ref, const uint8_t* cur, int stride, int h, int* out) {
#if MPVENC_HAVE_SSE2
  const __m128i z = _mm_setzero_si128(), two = _mm_set1_epi16(2);
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  // a line: its samples, the sums of each with its left and its right
  // neighbour (16 bits, low and high eight), and the averages of those pairs
  struct Line {
    __m128i c, hl, hr, l[2], r[2];
  };
  auto line = [&](const uint8_t* p) {
    Line n;
    const __m128i a = load(p - 1), b = load(p), d = load(p + 1);
    n.c = b;
    n.hl = _mm_avg_epu8(a, b);
    n.hr = _mm_avg_epu8(b, d);
    const __m128i blo = _mm_unpacklo_epi8(b, z), bhi = _mm_unpackhi_epi8(b, z);
    n.l[0] = _mm_add_epi16(_mm_unpacklo_epi8(a, z), blo);
    n.l[1] = _mm_add_epi16(_mm_unpackhi_epi8(a, z), bhi);
    n.r[0] = _mm_add_epi16(blo, _mm_unpacklo_epi8(d, z));
    n.r[1] = _mm_add_epi16(bhi, _mm_unpackhi_epi8(d, z));
    return n;
  };
  auto four = [&](const __m128i* s, const __m128i* t) {
    return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(s[0], t[0]), two), 2),
                            _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(s[1], t[1]), two), 2));
  };
  // the three predictions half a line below a line: left, middle, right
  struct Between {
    __m128i p[3];
  };
  auto between = [&](const Line& a, const Line& b) {
    return Between{{four(a.l, b.l), _mm_avg_epu8(a.c, b.c), four(a.r, b.r)}};
  };
  __m128i acc[9];
  for (__m128i& a : acc) a = z;
  Line m = line(ref);
  Between above = between(line(ref - stride), m);
  for (int y = 0; y < h; y++) {
    const Line b = line(ref + stride * (y + 1));
    const Between below = between(m, b);
    const __m128i c = load(cur + stride * y);
    const __m128i same[3] = {m.hl, m.c, m.hr};
    for (int k = 0; k < 3; k++) {
      acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(above.p[k], c));
      acc[3 + k] = _mm_add_epi64(acc[3 + k], _mm_sad_epu8(same[k], c));
      acc[6 + k] = _mm_add_epi64(acc[6 + k], _mm_sad_epu8(below.p[k], c));
    }
    m = b;
    above = below;
  }
  for (int k = 0; k < 9; k++)
    out[k] = _mm_cvtsi128_si32(acc[k]) + _mm_cvtsi128_si32(_mm_srli_si128(acc[k], 8));
#else
  MpvEnc_SadHalf9Plain(ref, cur, stride, h, out);
#endif
}

#if MPVENC_HAVE_SSE2
namespace {
// Each candidate pair (k, gap + k) has its own accumulator. A line of the
// window is read once, no further than its gap + 23 columns: x holds columns
// 0..15 and gap..gap + 15, y the 7 columns after each (then zeros), and the
// pair k is their alignment by k. The block's line is in both halves. A
// pair's line distances are at most 8 x 255 per 64-bit half, so 32 bits hold
// the sum of any block height up to 256.
__attribute__((target("avx2"))) inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

template <int GAP>
__attribute__((target("avx2"))) unsigned SadRow16Avx2T(const uint8_t* ref, const uint8_t* cur,
                                                       int stride, int h, int limit, int* out) {
  __m256i acc[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; k++) acc[k] = _mm256_setzero_si256();
  for (int j = 0; j < h; j++) {
    const __m256i c = _mm256_broadcastsi128_si256(Load16(cur));
    __m256i x, y;
    if (GAP == 16) {
      x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref));
      // columns 32..38 from the line at 7 (columns 7..38)
      const __m256i z = _mm256_srli_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + 7)), 9);
      y = _mm256_permute2x128_si256(x, z, 0x31);
    } else {
      x = _mm256_inserti128_si256(_mm256_castsi128_si256(Load16(ref)), Load16(ref + 8), 1);
      // columns 16..22 and 24..30 from the line at 15 (columns 15..30)
      const __m128i l = Load16(ref + 15);
      y = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_srli_si128(l, 1)), _mm_srli_si128(l, 9), 1);
    }
    acc[0] = _mm256_add_epi32(acc[0], _mm256_sad_epu8(x, c));
    acc[1] = _mm256_add_epi32(acc[1], _mm256_sad_epu8(_mm256_alignr_epi8(y, x, 1), c));
    acc[2] = _mm256_add_epi32(acc[2], _mm256_sad_epu8(_mm256_alignr_epi8(y, x, 2), c));
    acc[3] = _mm256_add_epi32(acc[3], _mm256_sad_epu8(_mm256_alignr_epi8(y, x, 3), c));
    acc[4] = _mm256_add_epi32(acc[4], _mm256_sad_epu8(_mm256_alignr_epi8(y, x, 4), c));
    acc[5] = _mm256_add_epi32(acc[5], _mm256_sad_epu8(_mm256_alignr_epi8(y, x, 5), c));
    acc[6] = _mm256_add_epi32(acc[6], _mm256_sad_epu8(_mm256_alignr_epi8(y, x, 6), c));
    acc[7] = _mm256_add_epi32(acc[7], _mm256_sad_epu8(_mm256_alignr_epi8(y, x, 7), c));
    ref += stride;
    cur += stride;
  }
  // each half's total into its lowest 32 bits
#pragma GCC unroll 8
  for (int k = 0; k < 8; k++) acc[k] = _mm256_add_epi32(acc[k], _mm256_srli_si256(acc[k], 8));
  __m256i q[2];
#pragma GCC unroll 2
  for (int n = 0; n < 2; n++) {
    // [k, k + 1, -, -] of each half, for k = 4n and 4n + 2
    const __m256i a = _mm256_or_si256(acc[4 * n], _mm256_slli_epi64(acc[4 * n + 1], 32));
    const __m256i b = _mm256_or_si256(acc[4 * n + 2], _mm256_slli_epi64(acc[4 * n + 3], 32));
    q[n] = _mm256_unpacklo_epi64(a, b);
  }
  const __m256i lo = _mm256_permute2x128_si256(q[0], q[1], 0x20);
  const __m256i hi = _mm256_permute2x128_si256(q[0], q[1], 0x31);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), lo);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8), hi);
  const __m256i l = _mm256_set1_epi32(limit);
  const unsigned mlo = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(l, lo))));
  const unsigned mhi = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(l, hi))));
  return mlo | mhi << 8;
}
}  // namespace
#endif

#if MPVENC_HAVE_SSE2
namespace {
// MpvEnc_SadHalf9Fast's lines with the pair sums in sixteen 16-bit lanes.
struct Line16 {
  __m128i c, hl, hr;
  __m256i l, r;
};

__attribute__((target("avx2"))) inline Line16 Line16At(const uint8_t* p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
  const __m256i b16 = _mm256_cvtepu8_epi16(b);
  return Line16{b, _mm_avg_epu8(a, b), _mm_avg_epu8(b, d), _mm256_add_epi16(_mm256_cvtepu8_epi16(a), b16),
                _mm256_add_epi16(b16, _mm256_cvtepu8_epi16(d))};
}

// (s + t + 2) >> 2 as sixteen bytes
__attribute__((target("avx2"))) inline __m128i Four16(__m256i s, __m256i t) {
  const __m256i v = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(s, t), _mm256_set1_epi16(2)), 2);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
}
}  // namespace

__attribute__((target("avx2"))) void MpvEnc_SadHalf9Avx2(const uint8_t* ref, const uint8_t* cur, int stride,
                                                         int h, int* out) {
  __m128i acc[9];
  for (__m128i& a : acc) a = _mm_setzero_si128();
  const Line16 top = Line16At(ref - stride);
  Line16 m = Line16At(ref);
  __m128i above[3] = {Four16(top.l, m.l), _mm_avg_epu8(top.c, m.c), Four16(top.r, m.r)};
  for (int y = 0; y < h; y++) {
    const Line16 b = Line16At(ref + stride * (y + 1));
    const __m128i below[3] = {Four16(m.l, b.l), _mm_avg_epu8(m.c, b.c), Four16(m.r, b.r)};
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + stride * y));
    const __m128i same[3] = {m.hl, m.c, m.hr};
    for (int k = 0; k < 3; k++) {
      acc[k] = _mm_add_epi64(acc[k], _mm_sad_epu8(above[k], c));
      acc[3 + k] = _mm_add_epi64(acc[3 + k], _mm_sad_epu8(same[k], c));
      acc[6 + k] = _mm_add_epi64(acc[6 + k], _mm_sad_epu8(below[k], c));
      above[k] = below[k];
    }
    m = b;
  }
  for (int k = 0; k < 9; k++)
    out[k] = _mm_cvtsi128_si32(acc[k]) + _mm_cvtsi128_si32(_mm_srli_si128(acc[k], 8));
}
#else
void MpvEnc_SadHalf9Avx2(const uint8_t* ref, const uint8_t* cur, int stride, int h, int* out) {
  MpvEnc_SadHalf9Plain(ref, cur, stride, h, out);
}
#endif

unsigned MpvEnc_SadRow16Avx2(const uint8_t* ref, const uint8_t* cur, int stride, int h, int gap,
                             int limit, int* out) {
#if MPVENC_HAVE_SSE2
  if (gap == 16) return SadRow16Avx2T<16>(ref, cur, stride, h, limit, out);
  if (gap == 8) return SadRow16Avx2T<8>(ref, cur, stride, h, limit, out);
#endif
  return MpvEnc_SadRow16Fast(ref, cur, stride, h, gap, limit, out);
}

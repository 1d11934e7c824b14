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

#if MPVENC_HAVE_SSE2
namespace {
// Each candidate pair (k, gap + k) has its own accumulator: one 32-byte line
// when gap is 16, two 16-byte ones when it is 8; the block's line is in both
// halves. A pair's line distances are at most 8 x 255 per 64-bit half, so 32
// bits hold the sum of any block height up to 256.
template <int GAP>
__attribute__((target("avx2"))) unsigned SadRow16Avx2T(const uint8_t* ref, const uint8_t* cur,
                                                       int stride, int h, int limit, int* out) {
  __m256i acc[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; k++) acc[k] = _mm256_setzero_si256();
  for (int j = 0; j < h; j++) {
    const __m256i c = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur)));
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++) {
      __m256i r;
      if (GAP == 16) {
        r = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref + k));
      } else {
        r = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + k))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + GAP + k)), 1);
      }
      acc[k] = _mm256_add_epi32(acc[k], _mm256_sad_epu8(r, c));
    }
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

unsigned MpvEnc_SadRow16Avx2(const uint8_t* ref, const uint8_t* cur, int stride, int h, int gap,
                             int limit, int* out) {
#if MPVENC_HAVE_SSE2
  if (gap == 16) return SadRow16Avx2T<16>(ref, cur, stride, h, limit, out);
  if (gap == 8) return SadRow16Avx2T<8>(ref, cur, stride, h, limit, out);
#endif
  return MpvEnc_SadRow16Fast(ref, cur, stride, h, gap, limit, out);
}

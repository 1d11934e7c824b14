// Whole-sample motion searches with half-sample refinement, and the plain
// distance kernels.
#include "MpvEncInternal.h"

#include <cstdlib>
#include <vector>

#include <immintrin.h>

namespace {
inline int Pred(const uint8_t* r, int i, int stride, int hx, int hy) {
  if (!hx && !hy) return r[i];
  if (hx && !hy) return (r[i] + r[i + 1] + 1) >> 1;
  if (!hx && hy) return (r[i] + r[i + stride] + 1) >> 1;
  return (r[i] + r[i + 1] + r[i + stride] + r[i + stride + 1] + 2) >> 2;
}

inline int Pred4(const uint8_t* r, int i, int stride, int hx, int hy) {
  int o = stride * hy;
  return (r[i] + r[i + hx] + r[i + o] + r[i + o + hx] + 2) >> 2;
}
}  // namespace

int MpvEnc_SadPlain(const uint8_t* ref, const uint8_t* cur, int stride, int hx,
                    int hy, int h, int limit) {
  int s = 0;
  if (!hx && !hy) {
    for (int j = 0; j < h; j++) {
      for (int i = 0; i < 16; i++) s += std::abs(ref[i] - cur[i]);
      if (s >= limit) break;
      ref += stride;
      cur += stride;
    }
    return s;
  }
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < 16; i++) s += std::abs(Pred(ref, i, stride, hx, hy) - cur[i]);
    ref += stride;
    cur += stride;
  }
  return s;
}

void MpvEnc_SadRow8Plain(const uint8_t* ref, const uint8_t* cur, int stride, int h,
                         int* out) {
  for (int k = 0; k < 8; k++) out[k] = MpvEnc_SadPlain(ref + k, cur, stride, 0, 0, h, 1 << 30);
}

void MpvEnc_SadHalf9Plain(const uint8_t* ref, const uint8_t* cur, int stride, int h, int* out) {
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++)
      out[3 * (dy + 1) + dx + 1] = MpvEnc_SadPlain(ref + (dx < 0 ? -1 : 0) + (dy < 0 ? -stride : 0), cur,
                                                   stride, dx & 1, dy & 1, h, 1 << 30);
}

unsigned MpvEnc_SadRow16Plain(const uint8_t* ref, const uint8_t* cur, int stride, int h, int gap,
                              int limit, int* out) {
  unsigned m = 0;
  for (int k = 0; k < 16; k++) {
    out[k] = MpvEnc_SadPlain(ref + (k & 7) + (k >> 3) * gap, cur, stride, 0, 0, h, 1 << 30);
    if (out[k] < limit) m |= 1u << k;
  }
  return m;
}

void MpvEnc_SadMultiPlain(const uint8_t* const* refs, int n, const uint8_t* cur, int stride,
                          int h, int limit, int* out) {
  for (int k = 0; k < n; k++) out[k] = MpvEnc_SadPlain(refs[k], cur, stride, 0, 0, h, limit);
}

int MpvEnc_SquaredErrorPlain(const uint8_t* ref, const uint8_t* cur, int stride,
                             int hx, int hy, int h) {
  int s = 0;
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < 16; i++) {
      int v = Pred(ref, i, stride, hx, hy) - cur[i];
      s += v * v;
    }
    ref += stride;
    cur += stride;
  }
  return s;
}

int MpvEnc_BiSadPlain(const uint8_t* pf, const uint8_t* pb, const uint8_t* cur,
                      int stride, int hxf, int hyf, int hxb, int hyb, int h) {
  int s = 0;
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < 16; i++) {
      int q = (Pred4(pf, i, stride, hxf, hyf) + Pred4(pb, i, stride, hxb, hyb) + 1) >> 1;
      s += std::abs(q - cur[i]);
    }
    pf += stride;
    pb += stride;
    cur += stride;
  }
  return s;
}

int MpvEnc_BiSquaredErrorPlain(const uint8_t* pf, const uint8_t* pb,
                               const uint8_t* cur, int stride, int hxf, int hyf,
                               int hxb, int hyb, int h) {
  int s = 0;
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < 16; i++) {
      int q = (Pred4(pf, i, stride, hxf, hyf) + Pred4(pb, i, stride, hxb, hyb) + 1) >> 1;
      int v = q - cur[i];
      s += v * v;
    }
    pf += stride;
    pb += stride;
    cur += stride;
  }
  return s;
}

int MpvEnc_VariancePlain(const uint8_t* p, int stride) {
  unsigned s = 0, s2 = 0;
  for (int j = 0; j < 16; j++) {
    for (int i = 0; i < 16; i++) {
      unsigned v = p[i];
      s += v;
      s2 += v * v;
    }
    p += stride;
  }
  return static_cast<int>(s2 - ((s * s) >> 8));
}

// ---------------------------------------------------------------------------

namespace {
// Half-sample refinement around twice the whole-sample position (bi, bj).
int Refine(MpvEncContext* c, const uint8_t* ref, const uint8_t* blk, int stride, int imin,
           int jmin, int h, int xmax, int ymax, int* iminp, int* jminp) {
  int bi = imin << 1, bj = jmin << 1;
  int dmin = 65536;
  int best_i = bi, best_j = bj;
  int ilow = bi - (bi > 0 ? 1 : 0);
  int ihigh = bi + (bi < ((xmax - 16) << 1) ? 1 : 0);
  int jlow = bj - (bj > 0 ? 1 : 0);
  int jhigh = bj + (bj < ((ymax - h) << 1) ? 1 : 0);
  if (ilow < bi && ihigh > bi && jlow < bj && jhigh > bj) {
    // all nine inside the picture: measured at once, exact
    int d[9];
    c->k.sad_half9(ref + imin + stride * jmin, blk, stride, h, d);
    for (int k = 0; k < 9; k++)
      if (d[k] < dmin) {
        dmin = d[k];
        best_i = bi + k % 3 - 1;
        best_j = bj + k / 3 - 1;
      }
    *iminp = best_i;
    *jminp = best_j;
    return dmin;
  }
  for (int j = jlow; j <= jhigh; j++) {
    for (int i = ilow; i <= ihigh; i++) {
      const uint8_t* p = ref + (i >> 1) + stride * (j >> 1);
      int d = c->k.sad(p, blk, stride, i & 1, j & 1, h, dmin);
      if (d < dmin) {
        dmin = d;
        best_i = i;
        best_j = j;
      }
    }
  }
  *iminp = best_i;
  *jminp = best_j;
  return dmin;
}
}  // namespace

namespace {
// Lower bounds of the distance of every whole-sample candidate of a window:
// the distance of two blocks is at least the sum, over their four quarters
// (8 samples wide, h/2 lines), of the differences of the quarters' sums. A
// candidate whose bound is not below the best distance so far cannot win.
// Sums of up to 32 samples and their differences fit 16 bits; the bound
// saturates at 65535, above any distance a search keeps.
class DistanceBounds {
 public:
  // Sums of 8 x hh samples whose corner is (x, y) of top, for x < aw and
  // y < ah, into out (row pitch); reads aw + 7 columns and ah + hh - 1 lines.
  void Areas(const uint8_t* top, int stride, int aw, int ah, int hh, int16_t* out, int pitch,
             bool avx2) {
    if (avx2) {
      AreasAvx2(top, stride, aw, ah, hh, out, pitch);
      return;
    }
    const int cw = aw + 7;
    column_.assign(static_cast<size_t>(cw + 16), 0);
    pairs_.resize(static_cast<size_t>(cw + 16));
    for (int y = 0; y < hh; y++) Slide(nullptr, top + stride * y, cw);
    for (int y = 0; y < ah; y++) {
      if (y > 0) Slide(top + stride * (y - 1), top + stride * (y - 1 + hh), cw);
      // sums of 2, 4, then 8 neighbouring columns
      Pairwise(column_.data(), pairs_.data(), aw + 6, 1);
      Pairwise(pairs_.data(), pairs_.data(), aw + 4, 2);
      Pairwise(pairs_.data(), out + static_cast<size_t>(y) * pitch, aw, 4);
    }
  }

  // The same, sixteen columns a step where a line holds them.
  __attribute__((target("avx2"))) void AreasAvx2(const uint8_t* top, int stride, int aw, int ah, int hh,
                                                 int16_t* out, int pitch) {
    const int cw = aw + 7;
    column_.assign(static_cast<size_t>(cw + 16), 0);
    pairs_.resize(static_cast<size_t>(cw + 16));
    for (int y = 0; y < hh; y++) SlideAvx2(nullptr, top + stride * y, cw);
    for (int y = 0; y < ah; y++) {
      if (y > 0) SlideAvx2(top + stride * (y - 1), top + stride * (y - 1 + hh), cw);
      PairwiseAvx2(column_.data(), pairs_.data(), aw + 6, 1);
      PairwiseAvx2(pairs_.data(), pairs_.data(), aw + 4, 2);
      PairwiseAvx2(pairs_.data(), out + static_cast<size_t>(y) * pitch, aw, 4);
    }
  }

  // The bounds of the window, from the block's quarters and the areas.
  void Measure(const uint8_t* org, const uint8_t* blk, int stride, int h, int ilow, int ihigh,
               int jlow, int jhigh, const int16_t* sums, int sums_pitch, bool avx2) {
    const int hh = h >> 1;
    ilow_ = ilow;
    jlow_ = jlow;
    const int width = ihigh - ilow + 1, height = jhigh - jlow + 1;
    const int16_t* area = nullptr;
    int apitch = sums_pitch;
    if (sums) {
      area = sums + static_cast<size_t>(jlow) * sums_pitch + ilow;
    } else {
      const int aw = width + 8, ah = height + hh;
      apitch = (aw + 15) & ~7;
      area_.resize(static_cast<size_t>(apitch) * ah);
      Areas(org + ilow + stride * jlow, stride, aw, ah, hh, area_.data(), apitch, avx2);
      area = area_.data();
    }
    // the sums of the block's left and right eight samples, top and bottom
    // half
    int quarter[4];
    for (int half = 0; half < 2; half++) {
      __m128i sum = _mm_setzero_si128();
      const uint8_t* p = blk + stride * hh * half;
      for (int y = 0; y < hh; y++, p += stride)
        sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                              _mm_setzero_si128()));
      quarter[2 * half] = _mm_cvtsi128_si32(sum);
      quarter[2 * half + 1] = _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
    }
    pitch_ = (width + 7) & ~7;
    // a margin of 8 before the first line and 40 after the last: a line's
    // bits may be asked from one column before the window up to 32 columns
    // past it (the bits outside mean nothing)
    bound_.resize(static_cast<size_t>(pitch_) * height + 48);
    if (avx2) {
      BoundsAvx2(area, apitch, hh, width, height, quarter);
      return;
    }
    __m128i q[4];
    for (int k = 0; k < 4; k++) q[k] = _mm_set1_epi16(static_cast<int16_t>(quarter[k]));
    for (int y = 0; y < height; y++) {
      const int16_t* a = area + static_cast<size_t>(y) * apitch;
      const int16_t* b = a + static_cast<size_t>(hh) * apitch;
      uint16_t* out = &bound_[8 + static_cast<size_t>(y) * pitch_];
      for (int x = 0; x < width; x += 8) {
        __m128i v = AbsDiff(q[0], a + x);
        v = _mm_adds_epu16(v, AbsDiff(q[1], a + x + 8));
        v = _mm_adds_epu16(v, AbsDiff(q[2], b + x));
        v = _mm_adds_epu16(v, AbsDiff(q[3], b + x + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
      }
    }
  }

  int Bound(int i, int j) const {
    return bound_[Index(i, j)];
  }

  // Bit k set when candidate (i + k, j), k < 8, may be below limit (bits
  // past the window's end are meaningless).
  unsigned Below(int i, int j, int limit) const {
    const __m128i b = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(&bound_[Index(i, j)]));
    const __m128i l = _mm_set1_epi16(static_cast<int16_t>(limit > 65535 ? 65535 : limit));
    const __m128i not_below = _mm_cmpeq_epi16(_mm_subs_epu16(l, b), _mm_setzero_si128());
    // one bit per candidate
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(not_below, not_below)) & 0xff) ^ 0xffu;
  }

  // The same for candidates (i + k, j), k < 32.
  unsigned Below32(int i, int j, int limit) const {
    const __m128i l = _mm_set1_epi16(static_cast<int16_t>(limit > 65535 ? 65535 : limit));
    const __m128i z = _mm_setzero_si128();
    const __m128i* b = reinterpret_cast<const __m128i*>(&bound_[Index(i, j)]);
    auto not_below = [&](int n) { return _mm_cmpeq_epi16(_mm_subs_epu16(l, _mm_loadu_si128(b + n)), z); };
    const unsigned lo = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(not_below(0), not_below(1))));
    const unsigned hi = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(not_below(2), not_below(3))));
    return ~(lo | hi << 16);
  }

 private:
  size_t Index(int i, int j) const {
    return static_cast<size_t>(8 + (j - jlow_) * pitch_ + (i - ilow_));
  }
  // The bounds sixteen candidates a step (a line's last step may write up to
  // eight past its end: the next line, or the margin, takes them).
  __attribute__((target("avx2"))) void BoundsAvx2(const int16_t* area, int apitch, int hh, int width,
                                                  int height, const int* quarter) {
    __m256i q[4];
    for (int k = 0; k < 4; k++) q[k] = _mm256_set1_epi16(static_cast<int16_t>(quarter[k]));
    for (int y = 0; y < height; y++) {
      const int16_t* a = area + static_cast<size_t>(y) * apitch;
      const int16_t* b = a + static_cast<size_t>(hh) * apitch;
      uint16_t* out = &bound_[8 + static_cast<size_t>(y) * pitch_];
      for (int x = 0; x < width; x += 16) {
        __m256i v = AbsDiff256(q[0], a + x);
        v = _mm256_adds_epu16(v, AbsDiff256(q[1], a + x + 8));
        v = _mm256_adds_epu16(v, AbsDiff256(q[2], b + x));
        v = _mm256_adds_epu16(v, AbsDiff256(q[3], b + x + 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v);
      }
    }
  }
  __attribute__((target("avx2"))) static __m256i AbsDiff256(__m256i q, const int16_t* p) {
    return _mm256_abs_epi16(_mm256_sub_epi16(q, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))));
  }
  static __m128i AbsDiff(__m128i q, const int16_t* p) {
    const __m128i d = _mm_sub_epi16(q, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
  }
  // Pairwise and Slide sixteen columns a step, the rest as they do.
  __attribute__((target("avx2"))) static void PairwiseAvx2(const int16_t* from, int16_t* to, int n, int gap) {
    int x = 0;
    for (; x + 16 <= n; x += 16) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x + gap));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x), _mm256_add_epi16(a, b));
    }
    if (x < n) Pairwise(from + x, to + x, n - x, gap);
  }
  __attribute__((target("avx2"))) void SlideAvx2(const uint8_t* out, const uint8_t* in, int n) {
    int x = 0;
    for (; x + 16 <= n; x += 16) {
      __m256i* c = reinterpret_cast<__m256i*>(&column_[x]);
      __m256i v = _mm256_add_epi16(_mm256_loadu_si256(c),
                                   _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x))));
      if (out)
        v = _mm256_sub_epi16(v, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x))));
      _mm256_storeu_si256(c, v);
    }
    for (; x < n; x++) column_[x] = static_cast<int16_t>(column_[x] + in[x] - (out ? out[x] : 0));
  }
  // to[x] = from[x] + from[x + gap] for x < n (in place when to is from)
  static void Pairwise(const int16_t* from, int16_t* to, int n, int gap) {
    for (int x = 0; x < n; x += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + x + gap));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_add_epi16(a, b));
    }
  }
  // Moves the column sums one line down: out leaves (none when null), in
  // joins.
  void Slide(const uint8_t* out, const uint8_t* in, int n) {
    const __m128i z = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= n; x += 16) {
      const __m128i o =
          out ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + x)) : z;
      const __m128i i = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
      __m128i* c = reinterpret_cast<__m128i*>(&column_[x]);
      __m128i lo = _mm_loadu_si128(c), hi = _mm_loadu_si128(c + 1);
      lo = _mm_sub_epi16(_mm_add_epi16(lo, _mm_unpacklo_epi8(i, z)), _mm_unpacklo_epi8(o, z));
      hi = _mm_sub_epi16(_mm_add_epi16(hi, _mm_unpackhi_epi8(i, z)), _mm_unpackhi_epi8(o, z));
      _mm_storeu_si128(c, lo);
      _mm_storeu_si128(c + 1, hi);
    }
    for (; x < n; x++) column_[x] = static_cast<int16_t>(column_[x] + in[x] - (out ? out[x] : 0));
  }

  int ilow_ = 0, jlow_ = 0, pitch_ = 0;
  std::vector<int16_t> column_, pairs_, area_;
  std::vector<uint16_t> bound_;
};

DistanceBounds& ThreadBounds() {
  static thread_local DistanceBounds bounds;
  return bounds;
}
}  // namespace

void MpvEnc_MeasureSearchAreas(MpvEncContext* c) {
  MpvEncState& s = c->s;
  for (MpvAreaSums& a : s.area_sums) a.sums = nullptr;
  if (s.search_mode != 0 || !s.area_store || s.pict_type == I_TYPE) return;
  const int W = s.width, H = s.height;
  const size_t plane = static_cast<size_t>(W) * H;
  const uint8_t* refs[2] = {s.oldorgframe[0], s.pict_type == B_TYPE ? s.neworgframe[0] : nullptr};
  int n = 0;
  for (const uint8_t* org : refs) {
    if (!org) continue;
    // the frame, then its top and bottom field
    const struct { const uint8_t* top; int stride, rows, hh; } planes[3] = {
        {org, W, H, 8}, {org, 2 * W, H / 2, 4}, {org + W, 2 * W, H / 2, 4}};
    for (const auto& p : planes) {
      // frame prediction only: no field searches
      if (s.frame_pred_dct && p.stride != W) continue;
      MpvAreaSums& a = s.area_sums[n];
      a.org = p.top;
      a.stride = p.stride;
      a.hh = p.hh;
      a.sums = s.area_store + plane * n;
      ThreadBounds().Areas(p.top, p.stride, W - 7, p.rows - p.hh + 1, p.hh, a.sums, W, s.fast == 2);
      n++;
    }
  }
}

int MpvEnc_SearchSpiral(MpvEncContext* c, const uint8_t* org, const uint8_t* ref,
                        const uint8_t* blk, int stride, int i0, int j0, int sx,
                        int sy, int h, int xmax, int ymax, int* iminp,
                        int* jminp, const int* hint) {
  int ilow = i0 - sx, ihigh = i0 + sx;
  if (ilow < 0) ilow = 0;
  if (ihigh > xmax - 16) ihigh = xmax - 16;
  int jlow = j0 - sy, jhigh = j0 + sy;
  if (jlow < 0) jlow = 0;
  if (jhigh > ymax - h) jhigh = ymax - h;

  int imin = i0, jmin = j0;
  int dmin = c->k.sad(org + imin + stride * jmin, blk, stride, 0, 0, h, 65536);
  DistanceBounds& bounds = ThreadBounds();
  // the picture's area sums of this plane, when they are measured
  const int16_t* sums = nullptr;
  for (const MpvAreaSums& a : c->s.area_sums)
    if (a.sums && a.org == org && a.stride == stride && a.hh == h / 2) sums = a.sums;
  bounds.Measure(org, blk, stride, h, ilow, ihigh, jlow, jhigh, sums, c->s.width, c->s.fast == 2);
  // The rings around the centre, each clockwise from its top-left corner
  // (the top side rightwards, the right side down, the bottom side
  // leftwards, the left side up), give the order in which the first smallest
  // distance wins: the candidates are worked row by row, eight at a time, and
  // a tie goes to the one earlier in that order.
  auto order = [i0, j0](int i, int j) {
    const int dx = i - i0, dy = j - j0;
    const int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    const int l = ax > ay ? ax : ay;
    int pos;
    if (dy == -l && dx < l) pos = dx + l;
    else if (dx == l && dy < l) pos = 3 * l + dy;
    else if (dy == l) pos = 5 * l - dx;
    else pos = 7 * l - dy;
    return l * 65536 + pos;
  };
  int best_order = 0;
  auto take = [&](int i, int j, int d) {
    if (d > dmin) return;
    if (d == dmin) {
      const int o = order(i, j);
      if (o >= best_order) return;
      best_order = o;
    } else {
      best_order = order(i, j);
    }
    dmin = d;
    imin = i;
    jmin = j;
  };
  // one candidate, exact up to the best distance, which a tie still needs
  auto single = [&](int i, int j) {
    if ((i == i0 && j == j0) || bounds.Bound(i, j) > dmin) return;
    take(i, j, c->k.sad(org + i + stride * j, blk, stride, 0, 0, h, dmin + 1));
  };
  // the neighbour's displacement first: a small best distance early leaves
  // fewer candidates to measure
  if (hint && (hint[0] || hint[1])) {
    const int hi = i0 + hint[0], hj = j0 + hint[1];
    if (hi >= ilow && hi <= ihigh && hj >= jlow && hj <= jhigh)
      take(hi, hj, c->k.sad(org + hi + stride * hj, blk, stride, 0, 0, h, dmin + 1));
  }
  int dist[16];
  // rows outwards from the centre's, so that the best distance falls early
  const int reach = j0 - jlow > jhigh - j0 ? j0 - jlow : jhigh - j0;
  for (int r = 0; r <= 2 * reach; r++) {
    const int j = j0 + ((r & 1) ? -(r + 1) / 2 : r / 2);
    if (j < jlow || j > jhigh) continue;
    int i = ilow;
    // 32 columns at a time where the window is at least 31 wide, from one
    // column before the window when it ends at the picture's right edge, as
    // two groups of sixteen candidates: eight pairs sixteen apart. Where the
    // bounds leave few candidates in a group, its two halves (eight
    // neighbours each) go to the eight-candidate kernel or one by one.
    while (ihigh - i >= 30) {
      int s0 = i;
      if (i + 31 > xmax - 16) {
        if (i == 0) break;
        s0 = i - 1;
      }
      // the candidates from i to ihigh
      const int before = i - s0, after = s0 + 31 - ihigh;
      const unsigned inside = (0xffffffffu << before) & (0xffffffffu >> (after > 0 ? after : 0));
      const unsigned m = bounds.Below32(s0, j, dmin + 1) & inside;
      for (int g = 0; g < 2; g++) {
        const unsigned gm = ((m >> 8 * g) & 0xffu) | ((m >> (8 * g + 16)) & 0xffu) << 8;
        if (!gm) continue;
        const int x = s0 + 8 * g;
        // each half is eight neighbours; two left in a half make it dense
        const unsigned lo = gm & 0xffu, hi = gm >> 8;
        const bool dense_lo = (lo & (lo - 1)) != 0, dense_hi = (hi & (hi - 1)) != 0;
        if (dense_lo && dense_hi) {
          const unsigned ginside = ((inside >> 8 * g) & 0xffu) | ((inside >> (8 * g + 16)) & 0xffu) << 8;
          for (unsigned hit = c->k.sad_row16(org + x + stride * j, blk, stride, h, 16, dmin + 1, dist) & ginside;
               hit; hit &= hit - 1) {
            const int k = __builtin_ctz(hit);
            take(x + (k & 7) + (k >> 3) * 16, j, dist[k]);
          }
          continue;
        }
        for (int half = 0; half < 2; half++) {
          unsigned n = half ? hi : lo;
          const int base = x + 16 * half;
          if ((half ? dense_hi : dense_lo)) {
            c->k.sad_row8(org + base + stride * j, blk, stride, h, dist);
            for (; n; n &= n - 1) {
              const int k = __builtin_ctz(n);
              take(base + k, j, dist[k]);
            }
          } else {
            for (; n; n &= n - 1) single(base + __builtin_ctz(n), j);
          }
        }
      }
      i = s0 + 32;
    }
    // sixteen neighbours, pairs eight apart
    if (ihigh - i >= 15) {
      const unsigned m = bounds.Below(i, j, dmin + 1) | bounds.Below(i + 8, j, dmin + 1) << 8;
      const unsigned two = m & (m - 1);
      if (two & (two - 1)) {
        for (unsigned hit = c->k.sad_row16(org + i + stride * j, blk, stride, h, 8, dmin + 1, dist);
             hit; hit &= hit - 1) {
          const int k = __builtin_ctz(hit);
          take(i + k, j, dist[k]);
        }
      } else {
        for (unsigned n = m; n; n &= n - 1) single(i + __builtin_ctz(n), j);
      }
      i += 16;
    }
    for (; i <= ihigh; i += 8) {
      // eight candidates from base (ending at the window's end, which may
      // start it before the window); those before i are done
      int base = i + 7 <= ihigh ? i : ihigh - 7;
      if (base < 0) base = 0;
      unsigned m = bounds.Below(base, j, dmin + 1);
      const int first = i - base, last = (ihigh - base < 7 ? ihigh - base : 7);
      m &= (0xffu << first) & (0xffu >> (7 - last));
      if (j == j0 && i0 >= base && i0 <= base + 7) m &= ~(1u << (i0 - base));  // the centre
      if (!m) continue;
      if ((m & (m - 1)) && base + 7 <= xmax - 16) {
        c->k.sad_row8(org + base + stride * j, blk, stride, h, dist);
        for (; m; m &= m - 1) {
          const int k = __builtin_ctz(m);
          take(base + k, j, dist[k]);
        }
      } else {
        for (; m; m &= m - 1) single(base + __builtin_ctz(m), j);
      }
    }
  }
  return Refine(c, ref, blk, stride, imin, jmin, h, xmax, ymax, iminp, jminp);
}

int MpvEnc_SearchStep(MpvEncContext* c, const uint8_t* org, const uint8_t* ref,
                      const uint8_t* blk, int stride, int i0, int j0, int sx,
                      int sy, int h, int xmax, int ymax, int* iminp,
                      int* jminp, const int* hint) {
  int ilow = i0 - sx, ihigh = i0 + sx;
  if (ilow < 0) ilow = 0;
  if (ihigh > xmax - 16) ihigh = xmax - 16;
  int jlow = j0 - sy, jhigh = j0 + sy;
  if (jlow < 0) jlow = 0;
  if (jhigh > ymax - h) jhigh = ymax - h;

  int dmin = c->k.sad(org + i0 + stride * j0, blk, stride, 0, 0, h, 65536);
  if (dmin <= 500) {
    *iminp = i0 << 1;
    *jminp = j0 << 1;
    return dmin;
  }
  int ci = i0, cj = j0;
  // Without a neighbour, the near displacements are all tried: they seed
  // the neighbours that follow.
  // Candidates go to the distance kernel a batch at a time with the best
  // distance before them as the limit, then are taken in order: a distance
  // at or above the limit loses either way.
  const uint8_t* refs[8];
  int cand[8][2], dist[8], n = 0;
  auto flush = [&](int& bi, int& bj) {
    if (!n) return;
    c->k.sad_multi(refs, n, blk, stride, h, dmin, dist);
    for (int k = 0; k < n; k++)
      if (dist[k] < dmin) {
        dmin = dist[k];
        bi = cand[k][0];
        bj = cand[k][1];
      }
    n = 0;
  };
  auto add = [&](int i, int j, int& bi, int& bj) {
    refs[n] = org + i + stride * j;
    cand[n][0] = i;
    cand[n][1] = j;
    if (++n == 8) flush(bi, bj);
  };
  if (!hint) {
    for (int j = j0 - 3; j <= j0 + 3; j++) {
      if (j < jlow || j > jhigh) continue;
      for (int i = i0 - 3; i <= i0 + 3; i++) {
        if (i < ilow || i > ihigh || (i == i0 && j == j0)) continue;
        add(i, j, ci, cj);
      }
    }
    flush(ci, cj);
  }
  // Where the picture moves as a whole, the neighbour's displacement is the
  // place to start from: the coarse levels alone miss it on fine detail.
  if (hint && (hint[0] || hint[1])) {
    const int hi = i0 + hint[0], hj = j0 + hint[1];
    if (hi >= ilow && hi <= ihigh && hj >= jlow && hj <= jhigh) {
      int d = c->k.sad(org + hi + stride * hj, blk, stride, 0, 0, h, dmin);
      if (d < dmin) {
        dmin = d;
        ci = hi;
        cj = hj;
      }
    }
  }
  // One level: a 3x3 grid of spacing step around the centre, cut to the
  // window; the centre moves to the best of it.
  auto level = [&](int step) {
    int bi = ci, bj = cj;
    const int jend = cj + step < jhigh ? cj + step : jhigh;
    const int iend = ci + step < ihigh ? ci + step : ihigh;
    for (int j = cj - step; j <= jend; j += step) {
      if (j < jlow) continue;
      for (int i = ci - step; i <= iend; i += step) {
        // the centre's distance is the running best already
        if (i < ilow || (i == ci && j == cj)) continue;
        add(i, j, bi, bj);
      }
    }
    flush(bi, bj);
    ci = bi;
    cj = bj;
  };
  int step = sx;
  if (step & 1) step--;
  while (step >= 2) {
    level(step);
    if (step == 2) break;
    step = (step + 1) / 2;
    if (step & 1) step--;
  }
  // The levels above only reach even displacements; the last one closes in
  // on the odd ones too (a picture moving one line reaches its place).
  level(1);
  return Refine(c, ref, blk, stride, ci, cj, h, xmax, ymax, iminp, jminp);
}

int MpvEnc_SearchNone(MpvEncContext*, const uint8_t*, const uint8_t*, const uint8_t*, int,
                      int i0, int j0, int, int, int, int, int, int* iminp,
                      int* jminp, const int*) {
  *iminp = i0 << 1;
  *jminp = j0 << 1;
  return 65536;
}

// Whole-sample motion searches with half-sample refinement, and the plain
// distance kernels.
#include "MpvEncInternal.h"

#include <cstdlib>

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

int MpvEnc_SearchSpiral(MpvEncContext* c, const uint8_t* org, const uint8_t* ref,
                        const uint8_t* blk, int stride, int i0, int j0, int sx,
                        int sy, int h, int xmax, int ymax, int* iminp,
                        int* jminp, const int*) {
  int ilow = i0 - sx, ihigh = i0 + sx;
  if (ilow < 0) ilow = 0;
  if (ihigh > xmax - 16) ihigh = xmax - 16;
  int jlow = j0 - sy, jhigh = j0 + sy;
  if (jlow < 0) jlow = 0;
  if (jhigh > ymax - h) jhigh = ymax - h;

  int imin = i0, jmin = j0;
  int dmin = c->k.sad(org + imin + stride * jmin, blk, stride, 0, 0, h, 65536);
  int sxy = sx > sy ? sx : sy;
  for (int l = 1; l <= sxy; l++) {
    int i = i0 - l;
    int j = j0 - l;
    for (int k = 0; k < 8 * l; k++) {
      if (i >= ilow && i <= ihigh && j >= jlow && j <= jhigh) {
        int d = c->k.sad(org + i + stride * j, blk, stride, 0, 0, h, dmin);
        if (d < dmin) {
          dmin = d;
          imin = i;
          jmin = j;
        }
      }
      if (k < 2 * l)
        i++;
      else if (k < 4 * l)
        j++;
      else if (k < 6 * l)
        i--;
      else
        j--;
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
  if (!hint) {
    for (int j = j0 - 3; j <= j0 + 3; j++) {
      if (j < jlow || j > jhigh) continue;
      for (int i = i0 - 3; i <= i0 + 3; i++) {
        if (i < ilow || i > ihigh || (i == i0 && j == j0)) continue;
        int d = c->k.sad(org + i + stride * j, blk, stride, 0, 0, h, dmin);
        if (d < dmin) {
          dmin = d;
          ci = i;
          cj = j;
        }
      }
    }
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
        int d = c->k.sad(org + i + stride * j, blk, stride, 0, 0, h, dmin);
        if (d < dmin) {
          dmin = d;
          bi = i;
          bj = j;
        }
      }
    }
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

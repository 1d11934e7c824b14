// Motion-compensated prediction of a whole picture.
#include "MpvEncInternal.h"

#include <cstring>

// Builds the motion-compensated prediction of a picture, one macroblock row at a time. The row
// routine walks the macroblocks: intra ones get a flat grey block, the others go through forward
// and then backward prediction, which split into frame or field areas and then into three
// components. The routine here does the last step, a copy with half-sample interpolation that
// either replaces the destination or is averaged into it. Averaging needs an earlier pass over the
// same area, so the order of the passes matters. A row writes only its own lines, but the
// reference rows its vectors reach must already be reconstructed.
void MpvEnc_PredictComponentPlain(const uint8_t* src, uint8_t* dst, int stride,
                                  int w, int h, int x, int y, int dx, int dy,
                                  int average) {
  // Vectors are in half samples. The arithmetic shift rounds down and the low bit is the remaining
  // half, so -3 gives -2 and 1, that is -1.5. With a half set, one more column or line than the
  // area is read from the source.
  int xint = dx >> 1, xh = dx & 1;
  int yint = dy >> 1, yh = dy & 1;
  const uint8_t* s = src + stride * (y + yint) + x + xint;
  uint8_t* d = dst + stride * y + x;
  for (int j = 0; j < h; j++) {
    for (int i = 0; i < w; i++) {
      int p;
      if (!xh && !yh)
        p = s[i];
      else if (xh && !yh)
        p = (s[i] + s[i + 1] + 1) >> 1;
      else if (!xh && yh)
        p = (s[i] + s[i + stride] + 1) >> 1;
      else
        p = (s[i] + s[i + 1] + s[i + stride] + s[i + stride + 1] + 2) >> 2;
      d[i] = static_cast<uint8_t>(average ? (d[i] + p + 1) >> 1 : p);
    }
    s += stride;
    d += stride;
  }
}

namespace {
// Predicts one area in all three components; fields select the source and
// destination field (0 top, 1 bottom) when the stride is doubled.
void PredictArea(MpvEncContext* c, uint8_t* const src[3], int sfield, uint8_t* const dst[3],
                 int dfield, int lx, int w, int h, int x, int y, int dx, int dy,
                 int average) {
  // luminance
  c->k.pred_comp(src[0] + (sfield ? lx >> 1 : 0), dst[0] + (dfield ? lx >> 1 : 0),
                   lx, w, h, x, y, dx, dy, average);
  // chrominance: halve sizes and vectors (vectors truncated toward zero)
  lx >>= 1;
  // A 16 x 8 field area becomes 8 x 4 here. The chrominance stride is taken as half the luminance
  // stride, while ClearBlock uses chrom_width2, so the two must agree.
  w >>= 1;
  x >>= 1;
  h >>= 1;
  y >>= 1;
  // Division, not a shift: -3 becomes -1, where a shift would give -2 and move the chrominance.
  dx /= 2;
  dy /= 2;
  for (int p = 1; p < 3; p++)
    c->k.pred_comp(src[p] + (sfield ? lx >> 1 : 0), dst[p] + (dfield ? lx >> 1 : 0),
                     lx, w, h, x, y, dx, dy, average);
}

// Gives an intra macroblock the constant prediction 128 in all components, so nothing left in the
// buffer from an earlier picture shows through.
void ClearBlock(MpvEncContext* c, uint8_t* const cur[3], int i, int j) {
  const MpvEncState& s = c->s;
  uint8_t* p = cur[0] + i + s.width2 * j;
  for (int k = 0; k < 16; k++) std::memset(p + k * s.width2, 128, 16);
  int ci = i >> 1, cj = j >> 1;
  // The loop variable hides the context parameter c; the strides still come from s, which was
  // bound before.
  for (int c = 1; c < 3; c++) {
    uint8_t* q = cur[c] + ci + s.chrom_width2 * cj;
    for (int k = 0; k < 8; k++) std::memset(q + k * s.chrom_width2, 128, 8);
  }
}
}  // namespace

// Derives the two opposite-parity vectors from the same-parity one, which spans two field periods.
// The opposite field lies one or three periods away, hence the factors 1/2 and 3/2, and topfirst
// decides which field gets which. mvy must already be in field lines. The -1 and +1 make up for
// the vertical offset between the lines of the two fields.
void MpvEnc_DualPrimeVectors(MpvEncContext* c, int DMV[][2], const int32_t dmvector[2], int mvx,
                             int mvy) {
  // Both helpers round halves away from zero: for 3 they give 2 and 5, for -3 they give -2 and -5.
  auto h = [](int v) { return (v + (v > 0)) >> 1; };
  auto g = [](int v) { return (3 * v + (v > 0)) >> 1; };
  if (c->s.topfirst) {
    DMV[0][0] = h(mvx) + dmvector[0];
    DMV[0][1] = h(mvy) + dmvector[1] - 1;
    DMV[1][0] = g(mvx) + dmvector[0];
    DMV[1][1] = g(mvy) + dmvector[1] + 1;
  } else {
    DMV[0][0] = g(mvx) + dmvector[0];
    DMV[0][1] = g(mvy) + dmvector[1] - 1;
    DMV[1][0] = h(mvx) + dmvector[0];
    DMV[1][1] = h(mvy) + dmvector[1] + 1;
  }
}

// Forward prediction writes the area first; backward prediction then overwrites it or, if there
// was a forward one, is averaged with it.
static void PredictMacroblock(MpvEncContext* c, uint8_t* const oldref[3], uint8_t* const newref[3],
                              uint8_t* const cur[3], int lx, int bx, int by,
                              int pict_type, const MpvMbInfo& mb) {
  int addflag = 0;
  const int mb_type = mb.mb_type;
  if (pict_type == P_TYPE || (mb_type & MB_FORWARD)) {
    // A P macroblock without MB_FORWARD takes this branch whatever its motion_type, so its
    // MV[0][0] must hold a valid vector too.
    if (mb.motion_type == MC_FRAME || !(mb_type & MB_FORWARD)) {
      PredictArea(c, oldref, 0, cur, 0, lx, 16, 16, bx, by, mb.MV[0][0][0],
                  mb.MV[0][0][1], 0);
    } else if (mb.motion_type == MC_FIELD) {
      PredictArea(c, oldref, mb.mv_field_sel[0][0], cur, 0, lx << 1, 16, 8, bx, by >> 1,
                  mb.MV[0][0][0], mb.MV[0][0][1] >> 1, 0);
      PredictArea(c, oldref, mb.mv_field_sel[1][0], cur, 1, lx << 1, 16, 8, bx, by >> 1,
                  mb.MV[1][0][0], mb.MV[1][0][1] >> 1, 0);
    } else if (mb.motion_type == MC_DMV) {
      int DMV[2][2];
      int mvx = mb.MV[0][0][0], mvy = mb.MV[0][0][1] >> 1;
      MpvEnc_DualPrimeVectors(c, DMV, mb.dmvector, mvx, mvy);
      // The two same-parity predictions must come first, as they overwrite; the two
      // opposite-parity ones below are averaged into them.
      PredictArea(c, oldref, 0, cur, 0, lx << 1, 16, 8, bx, by >> 1, mvx, mvy, 0);
      PredictArea(c, oldref, 1, cur, 1, lx << 1, 16, 8, bx, by >> 1, mvx, mvy, 0);
      PredictArea(c, oldref, 1, cur, 0, lx << 1, 16, 8, bx, by >> 1, DMV[0][0],
                  DMV[0][1], 1);
      PredictArea(c, oldref, 0, cur, 1, lx << 1, 16, 8, bx, by >> 1, DMV[1][0],
                  DMV[1][1], 1);
    } else {
      return;
    }
    addflag = 1;
  }
  if (mb_type & MB_BACKWARD) {
    if (mb.motion_type == MC_FRAME) {
      PredictArea(c, newref, 0, cur, 0, lx, 16, 16, bx, by, mb.MV[0][1][0],
                  mb.MV[0][1][1], addflag);
    } else {
      PredictArea(c, newref, mb.mv_field_sel[0][1], cur, 0, lx << 1, 16, 8, bx, by >> 1,
                  mb.MV[0][1][0], mb.MV[0][1][1] >> 1, addflag);
      PredictArea(c, newref, mb.mv_field_sel[1][1], cur, 1, lx << 1, 16, 8, bx, by >> 1,
                  mb.MV[1][1][0], mb.MV[1][1][1] >> 1, addflag);
    }
  }
}

void MpvEnc_PredictRow(MpvEncContext* c, uint8_t* const reff[3], uint8_t* const refb[3],
                       uint8_t* const cur[3], MpvMbInfo* mbi, int mb_row) {
  const MpvEncState& s = c->s;
  const int j = 16 * mb_row;
  int k = mb_row * s.mb_width;
  const int W = s.width2, cw = s.chrom_width2;
  const bool forward = s.pict_type != I_TYPE, backward = s.pict_type == B_TYPE;
  for (int i = 0; i < s.width; i += 16) {
    // some macroblocks on, four luma lines and a chroma line a macroblock,
    // one address per line: the prediction's lines, which are written over,
    // and the references' chroma where the zero vector points (the motion
    // search has read their luma)
    const int col = (i & ~63) + 128, ccol = ((i & ~127) + 256) >> 1;
    // The four macroblocks of a 64-sample group share one column and take four lines each, so
    // together they cover all 16 lines. For i = 80 the column is 192 and the lines are 4 to 7.
    if (col < s.width) {
      const size_t o = static_cast<size_t>(W) * (j + 4 * ((i >> 4) & 3)) + col;
      for (int y = 0; y < 4; y++) __builtin_prefetch(cur[0] + o + static_cast<size_t>(W) * y, 1);
    }
    // Eight macroblocks span 64 chrominance samples, so one line from each covers all eight lines
    // of the row.
    if (2 * ccol < s.width) {
      const size_t o = static_cast<size_t>(cw) * ((j >> 1) + ((i >> 4) & 7)) + ccol;
      for (int p = 1; p < 3; p++) {
        __builtin_prefetch(cur[p] + o, 1);
        if (forward) __builtin_prefetch(reff[p] + o);
        if (backward) __builtin_prefetch(refb[p] + o);
      }
    }
    const MpvMbInfo& mb = mbi[k++];
    if (mb.mb_type & MB_INTRA) {
      ClearBlock(c, cur, i, j);
      continue;
    }
    PredictMacroblock(c, reff, refb, cur, s.width2, i, j, s.pict_type, mb);
  }
}

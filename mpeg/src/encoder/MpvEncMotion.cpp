// Motion estimation: coding mode, prediction direction, motion type and
// vectors of every macroblock, decided on the luminance plane.
#include "MpvEncInternal.h"

namespace {
// Chooses for each macroblock of a row whether it is coded intra or predicted, from which
// reference and with which vectors, and writes that to its MpvMbInfo entry.
// MpvEnc_EstimateMotionRow walks the row from left to right and hands each macroblock to
// EstimateFrameMacroblock, which runs the searches, compares their distances and settles on one
// mode. Searches report absolute half-sample positions in a FrameSearchResult; these become
// relative to the macroblock when they are stored in MV. The hints carry one macroblock's
// displacement to the next, so the order within a row matters.
struct FrameSearchResult {
  int iframe, jframe, dframe;       // frame vector (absolute half samples)
  int itop, jtop, seltop;           // top field of the block
  int ibot, jbot, selbot;           // bottom field of the block
  int dfield;
  int ifv[2][2], jfv[2][2];         // [reference field][predicted field]
};

// Returns the distance of the best match and leaves its absolute half-sample position in ip and
// jp. i0, j0, sx, sy and the limits are whole samples, in lines of a field when the caller passes
// a doubled stride.
inline int Search(MpvEncContext* c, const uint8_t* org, const uint8_t* ref, const uint8_t* blk,
                  int stride, int i0, int j0, int sx, int sy, int h, int xmax,
                  int ymax, int* ip, int* jp, const int* hint) {
  // the first macroblock of a row has no neighbour to start from
  return c->k.search(c, org, ref, blk, stride, i0, j0, sx, sy, h, xmax, ymax, ip, jp,
                     i0 == 0 ? nullptr : hint);
}

// The whole-sample displacement of a frame vector found for the macroblock
// at (i, j), the next macroblock's hint.
inline void NoteHint(int* hint, int x, int y, int i, int j) {
  // The shift drops the half-sample bit, since hints are whole samples: x = 37 at i = 16 gives 18
  // - 16 = 2.
  hint[0] = (x >> 1) - i;
  hint[1] = (y >> 1) - j;
}

// Address of the whole-sample part of a half-sample position. The low bits are lost here, so
// callers pass x & 1 and y & 1 to the kernel separately: x = 35, y = 6 gives column 17, row 3 and
// a horizontal half step.
inline const uint8_t* At(const uint8_t* plane, int stride, int x, int y) {
  return plane + (x >> 1) + stride * (y >> 1);
}

void FrameSearches(MpvEncContext* c, const uint8_t* org, const uint8_t* ref, const uint8_t* blk,
                   int i, int j, int sx, int sy, int* hint, FrameSearchResult& r) {
  const int W = c->s.width, H = c->s.height;
  r.dframe = Search(c, org, ref, blk, W, i, j, sx, sy, 16, W, H, &r.iframe, &r.jframe, hint);
  // Must be taken before NoteHint overwrites the hint, so that the field searches also start from
  // the previous macroblock's displacement. The vertical part is halved because a field has half
  // the lines.
  const int fhint[2] = {hint[0], hint[1] / 2};
  NoteHint(hint, r.iframe, r.jframe, i, j);

  // top field of the block
  int it, jt, ib, jb;
  int dt = Search(c, org, ref, blk, W << 1, i, j >> 1, sx, sy >> 1, 8, W, H >> 1, &it, &jt,
                  fhint);
  int db = Search(c, org + W, ref + W, blk, W << 1, i, j >> 1, sx, sy >> 1, 8, W, H >> 1,
                  &ib, &jb, fhint);
  // All four field vectors are kept, not just the two winners, because the dual prime search
  // starts from each of them.
  r.ifv[0][0] = it;
  r.jfv[0][0] = jt;
  r.ifv[1][0] = ib;
  r.jfv[1][0] = jb;
  int dtop;
  // On a tie the field of the same parity wins: top here, bottom in the matching test further
  // down.
  if (dt <= db) {
    r.itop = it, r.jtop = jt, r.seltop = 0, dtop = dt;
  } else {
    r.itop = ib, r.jtop = jb, r.seltop = 1, dtop = db;
  }

  // bottom field of the block
  dt = Search(c, org, ref, blk + W, W << 1, i, j >> 1, sx, sy >> 1, 8, W, H >> 1, &it, &jt,
              fhint);
  db = Search(c, org + W, ref + W, blk + W, W << 1, i, j >> 1, sx, sy >> 1, 8, W, H >> 1,
              &ib, &jb, fhint);
  r.ifv[0][1] = it;
  r.jfv[0][1] = jt;
  r.ifv[1][1] = ib;
  r.jfv[1][1] = jb;
  int dbot;
  if (db <= dt) {
    r.ibot = ib, r.jbot = jb, r.selbot = 1, dbot = db;
  } else {
    r.ibot = it, r.jbot = jt, r.selbot = 0, dbot = dt;
  }
  // The two halves cover eight lines each, so their sum covers the same 256 samples as dframe and
  // can be compared with it.
  r.dfield = dtop + dbot;
}

// Squared error against the reconstructed reference for the field choices already made in r, eight
// lines for each field of the block.
int FieldSqe(MpvEncContext* c, const uint8_t* ref, const uint8_t* blk, const FrameSearchResult& r) {
  const int W = c->s.width;
  int v = c->k.sqe(At(ref + (r.seltop ? W : 0), W << 1, r.itop, r.jtop), blk, W << 1,
                     r.itop & 1, r.jtop & 1, 8);
  v += c->k.sqe(At(ref + (r.selbot ? W : 0), W << 1, r.ibot, r.jbot), blk + W, W << 1,
                  r.ibot & 1, r.jbot & 1, 8);
  return v;
}

int FrameSqe(MpvEncContext* c, const uint8_t* ref, const uint8_t* blk, int x, int y) {
  const int W = c->s.width;
  return c->k.sqe(At(ref, W, x, y), blk, W, x & 1, y & 1, 16);
}

// The flag changes the measure only, not the vectors. Absolute differences serve the choice among
// the six B picture modes, while squared error is what the intra test sets against the variance.
int FrameBi(MpvEncContext* c, bool squared, const uint8_t* reff, const uint8_t* refb,
            const uint8_t* blk, int xf, int yf, int xb, int yb) {
  const int W = c->s.width;
  const uint8_t* pf = At(reff, W, xf, yf);
  const uint8_t* pb = At(refb, W, xb, yb);
  return squared ? c->k.bisqe(pf, pb, blk, W, xf & 1, yf & 1, xb & 1, yb & 1, 16)
                 : c->k.bisad(pf, pb, blk, W, xf & 1, yf & 1, xb & 1, yb & 1, 16);
}

int FieldBi(MpvEncContext* c, bool squared, const uint8_t* reff, const uint8_t* refb,
            const uint8_t* blk, const FrameSearchResult& f,
            const FrameSearchResult& b) {
  const int W = c->s.width, S = W << 1;
  // Predicts one field of the block from both references. The forward and backward parities are
  // chosen independently, so a top field may average a top and a bottom reference field.
  auto one = [&](const uint8_t* pf, int xf, int yf, const uint8_t* pb, int xb, int yb,
                 const uint8_t* cur) {
    const uint8_t* a = At(pf, S, xf, yf);
    const uint8_t* q = At(pb, S, xb, yb);
    return squared ? c->k.bisqe(a, q, cur, S, xf & 1, yf & 1, xb & 1, yb & 1, 8)
                   : c->k.bisad(a, q, cur, S, xf & 1, yf & 1, xb & 1, yb & 1, 8);
  };
  int v = one(reff + (f.seltop ? W : 0), f.itop, f.jtop, refb + (b.seltop ? W : 0),
              b.itop, b.jtop, blk);
  v += one(reff + (f.selbot ? W : 0), f.ibot, f.jbot, refb + (b.selbot ? W : 0),
           b.ibot, b.jbot, blk + W);
  return v;
}

// vmc selects the best candidate inside the search and later feeds the intra test; dist competes
// with the frame and field distances. Both stay at 1 << 30 when no candidate fits in the picture.
struct DualPrimeResult {
  int is, js;  // same-parity vector relative to the macroblock (field units)
  int dmv[2];
  int dist;    // absolute-difference decision distance
  int vmc;     // squared error
};

// Tries each field vector as the shared same-parity vector, derives the two opposite-parity
// vectors from it and refines those by up to one half sample each way. Candidates are ranked by
// squared error; the winner is then measured again in absolute differences.
void DualPrimeFrameSearch(MpvEncContext* c, const uint8_t* ref, const uint8_t* blk, int i, int j,
                          const FrameSearchResult& fs, DualPrimeResult& out) {
  const int W = c->s.width, H = c->s.height, S = W << 1;
  const int topfirst = c->s.topfirst;
  const int jf = j >> 1;  // field row of the macroblock
  int vmin = 1 << 30;
  int best_is = 0, best_js = 0, best_dx = 0, best_dy = 0;
  int best_pos[4] = {0, 0, 0, 0};
  bool found = false;
  auto inside = [&](int x, int y) {
    // Limits are in half samples of a field. With H = 480 a field has 240 lines, the last 8-line
    // block starts at 232, and 232 * 2 = 464 = H - 16.
    return x >= 0 && x <= ((W - 16) << 1) && y >= 0 && y <= H - 16;
  };
  for (int rf = 0; rf < 2; rf++) {
    for (int pf = 0; pf < 2; pf++) {
      int is = fs.ifv[rf][pf] - (i << 1);
      int js = fs.jfv[rf][pf] - (jf << 1);
      // A vector between fields of opposite parity has to be converted to a same-parity one: first
      // the half-line offset between the fields is taken out, then the length is scaled.
      if (rf != pf) {
        if (pf == 0)
          js++;
        else
          js--;
        is <<= 1;
        js <<= 1;
        // Only the pairing in which the predicted field is the later one of its frame is used. Its
        // reference lies three field periods back against two for the same parity, hence the
        // factor 2/3, rounded to nearest for both signs: 7 becomes 14, then 15 / 3 = 5, and -7
        // becomes -5.
        if (topfirst != pf) continue;
        is = is >= 0 ? (is + 1) / 3 : -((-is + 1) / 3);
        js = js >= 0 ? (js + 1) / 3 : -((-js + 1) / 3);
      }
      int DMV[2][2];
      const int32_t zero[2] = {0, 0};
      // A zero differential gives the plain derived vectors; dx and dy below play the part of the
      // differential, which can only be -1, 0 or 1.
      MpvEnc_DualPrimeVectors(c, DMV, zero, is, js);
      int xs = (i << 1) + is, ys = (jf << 1) + js;
      if (!inside(xs, ys)) continue;
      for (int dy = -1; dy <= 1; dy++) {
        for (int dx = -1; dx <= 1; dx++) {
          int x0 = (i << 1) + DMV[0][0] + dx, y0 = (jf << 1) + DMV[0][1] + dy;
          int x1 = (i << 1) + DMV[1][0] + dx, y1 = (jf << 1) + DMV[1][1] + dy;
          if (!inside(x0, y0) || !inside(x1, y1)) continue;
          // The top field averages the top reference at the shared vector with the bottom
          // reference at the first derived one; the next call mirrors this for the bottom field.
          int d = c->k.bisqe(At(ref, S, xs, ys), At(ref + W, S, x0, y0), blk, S,
                               xs & 1, ys & 1, x0 & 1, y0 & 1, 8);
          d += c->k.bisqe(At(ref + W, S, xs, ys), At(ref, S, x1, y1), blk + W, S,
                            xs & 1, ys & 1, x1 & 1, y1 & 1, 8);
          if (d < vmin) {
            vmin = d;
            best_is = is;
            best_js = js;
            best_dx = dx;
            best_dy = dy;
            best_pos[0] = x0, best_pos[1] = y0, best_pos[2] = x1, best_pos[3] = y1;
            found = true;
          }
        }
      }
    }
  }
  out.is = best_is;
  out.js = best_js;
  out.dmv[0] = best_dx;
  out.dmv[1] = best_dy;
  out.vmc = vmin;
  // Without a valid candidate the best positions were never set, so the distance stays too large
  // to win and nothing is read from the reference.
  if (!found) {
    out.dist = 1 << 30;
    return;
  }
  int xs = (i << 1) + best_is, ys = (jf << 1) + best_js;
  int d = c->k.bisad(At(ref, S, xs, ys), At(ref + W, S, best_pos[0], best_pos[1]), blk,
                       S, xs & 1, ys & 1, best_pos[0] & 1, best_pos[1] & 1, 8);
  d += c->k.bisad(At(ref + W, S, xs, ys), At(ref, S, best_pos[2], best_pos[3]),
                    blk + W, S, xs & 1, ys & 1, best_pos[2] & 1, best_pos[3] & 1, 8);
  out.dist = d;
}

// s is 0 for forward and 1 for backward. Vertical values are doubled from field to frame units:
// with j = 32 and jtop = 35 the field displacement is 3, stored as 70 - 64 = 6.
void StoreFieldVectors(MpvMbInfo& mb, int s, const FrameSearchResult& r, int i, int j) {
  mb.MV[0][s][0] = r.itop - (i << 1);
  mb.MV[0][s][1] = (r.jtop << 1) - (j << 1);
  mb.MV[1][s][0] = r.ibot - (i << 1);
  mb.MV[1][s][1] = (r.jbot << 1) - (j << 1);
  mb.mv_field_sel[0][s] = r.seltop;
  mb.mv_field_sel[1][s] = r.selbot;
}

void EstimateFrameMacroblock(MpvEncContext* c, const uint8_t* oldorg, const uint8_t* neworg,
                             const uint8_t* oldref, const uint8_t* newref,
                             const uint8_t* cur, int i, int j, int sxf, int syf,
                             int sxb, int syb, int hints[2][2], MpvMbInfo& mb) {
  const MpvEncState& s = c->s;
  const int W = s.width;
  const uint8_t* blk = cur + i + W * j;
  mb.motion_type = MC_FRAME;
  if (s.pict_type == I_TYPE) {
    mb.mb_type = MB_INTRA;
    return;
  }
  const int var = c->k.variance(blk, W);
  if (s.pict_type == P_TYPE) {
    int vmc;
    int motion = MC_FRAME;
    int fx = 0, fy = 0;
    FrameSearchResult fs{};
    DualPrimeResult dp{};
    if (s.frame_pred_dct) {
      Search(c, oldorg, oldref, blk, W, i, j, sxf, syf, 16, W, s.height, &fx, &fy, hints[0]);
      NoteHint(hints[0], fx, fy, i, j);
      vmc = FrameSqe(c, oldref, blk, fx, fy);
    } else {
      FrameSearches(c, oldorg, oldref, blk, i, j, sxf, syf, hints[0], fs);
      fx = fs.iframe;
      fy = fs.jframe;
      bool dual = false;
      // Dual prime is tried only when M is 1, that is, with no B pictures between the references.
      // It has to beat both other distances strictly; a tie between frame and field goes to frame.
      if (s.M == 1) {
        DualPrimeFrameSearch(c, oldref, blk, i, j, fs, dp);
        dual = dp.dist < fs.dframe && dp.dist < fs.dfield;
      }
      if (dual) {
        motion = MC_DMV;
        vmc = dp.vmc;
      } else if (fs.dframe <= fs.dfield) {
        vmc = FrameSqe(c, oldref, blk, fx, fy);
      } else {
        motion = MC_FIELD;
        vmc = FieldSqe(c, oldref, blk, fs);
      }
    }
    // Intra wins when the prediction error is more than half the variance, unless the error is
    // under 2304. With vmc = 3000 and var = 5000, 5000 < 6000 gives intra; with vmc = 2000 the
    // macroblock stays predicted whatever its variance.
    if (var < 2 * vmc && vmc >= 2304) {
      mb.mb_type = MB_INTRA;
      return;
    }
    // the zero vector's error: the frame vector's when that is zero
    const bool zero = motion == MC_FRAME && fx == i << 1 && fy == j << 1;
    int z = zero ? vmc : c->k.sqe(oldref + i + W * j, blk, W, 0, 0, 16);
    // A vector is coded only if it brings the error clearly below that of the zero vector. For vmc
    // = 2400, z = 3000 gives 12000 > 12000, which fails and drops the vector, while z = 3001 keeps
    // it. When z is a copy of vmc the test cannot pass.
    if (4 * z > 5 * vmc && z >= 2304) {
      mb.mb_type = MB_FORWARD;
      mb.motion_type = motion;
      if (motion == MC_FRAME) {
        mb.MV[0][0][0] = fx - (i << 1);
        mb.MV[0][0][1] = fy - (j << 1);
      } else if (motion == MC_FIELD) {
        StoreFieldVectors(mb, 0, fs, i, j);
      } else {
        mb.MV[0][0][0] = dp.is;
        // The search kept the vertical part in field units; MV holds it in frame units, as
        // StoreFieldVectors does.
        mb.MV[0][0][1] = dp.js << 1;
        mb.dmvector[0] = dp.dmv[0];
        mb.dmvector[1] = dp.dmv[1];
      }
    } else {
      mb.mb_type = 0;
      mb.motion_type = MC_FRAME;
      mb.MV[0][0][0] = 0;
      mb.MV[0][0][1] = 0;
    }
    return;
  }

  // B picture
  int vmc;
  if (s.frame_pred_dct) {
    int fx, fy, bx, by;
    Search(c, oldorg, oldref, blk, W, i, j, sxf, syf, 16, W, s.height, &fx, &fy, hints[0]);
    Search(c, neworg, newref, blk, W, i, j, sxb, syb, 16, W, s.height, &bx, &by, hints[1]);
    NoteHint(hints[0], fx, fy, i, j);
    NoteHint(hints[1], bx, by, i, j);
    int vmcf = FrameSqe(c, oldref, blk, fx, fy);
    int vmcr = FrameSqe(c, newref, blk, bx, by);
    int vmci = FrameBi(c, true, oldref, newref, blk, fx, fy, bx, by);
    // Ties go to forward first and then to backward, so averaging is used only when it is strictly
    // better than both.
    if (vmcf <= vmcr && vmcf <= vmci) {
      vmc = vmcf;
      mb.mb_type = MB_FORWARD;
    } else if (vmcr <= vmci) {
      vmc = vmcr;
      mb.mb_type = MB_BACKWARD;
    } else {
      vmc = vmci;
      mb.mb_type = MB_FORWARD | MB_BACKWARD;
    }
    mb.motion_type = MC_FRAME;
    mb.MV[0][0][0] = fx - (i << 1);
    mb.MV[0][0][1] = fy - (j << 1);
    mb.MV[0][1][0] = bx - (i << 1);
    mb.MV[0][1][1] = by - (j << 1);
  } else {
    FrameSearchResult f{}, b{};
    FrameSearches(c, oldorg, oldref, blk, i, j, sxf, syf, hints[0], f);
    FrameSearches(c, neworg, newref, blk, i, j, sxb, syb, hints[1], b);
    int dmcf = f.dframe, dmcff = f.dfield, dmcb = b.dframe, dmcbf = b.dfield;
    int dmci = FrameBi(c, false, oldref, newref, blk, f.iframe, f.jframe, b.iframe, b.jframe);
    int dmcfi = FieldBi(c, false, oldref, newref, blk, f, b);
    int choice;
    // Every test is strict against the later candidates, so among equal minima the last in this
    // order wins: a single direction beats averaging, and backward beats forward.
    if (dmci < dmcfi && dmci < dmcf && dmci < dmcff && dmci < dmcb && dmci < dmcbf)
      choice = 0;
    else if (dmcfi < dmcf && dmcfi < dmcff && dmcfi < dmcb && dmcfi < dmcbf)
      choice = 1;
    else if (dmcf < dmcff && dmcf < dmcb && dmcf < dmcbf)
      choice = 2;
    else if (dmcff < dmcb && dmcff < dmcbf)
      choice = 3;
    else if (dmcb < dmcbf)
      choice = 4;
    else
      choice = 5;
    // The choice was made on absolute differences; only the winner's squared error is computed,
    // for the intra test at the end.
    switch (choice) {
      case 0:
        mb.mb_type = MB_FORWARD | MB_BACKWARD;
        mb.motion_type = MC_FRAME;
        vmc = FrameBi(c, true, oldref, newref, blk, f.iframe, f.jframe, b.iframe, b.jframe);
        break;
      case 1:
        mb.mb_type = MB_FORWARD | MB_BACKWARD;
        mb.motion_type = MC_FIELD;
        vmc = FieldBi(c, true, oldref, newref, blk, f, b);
        break;
      case 2:
        mb.mb_type = MB_FORWARD;
        mb.motion_type = MC_FRAME;
        vmc = FrameSqe(c, oldref, blk, f.iframe, f.jframe);
        break;
      case 3:
        mb.mb_type = MB_FORWARD;
        mb.motion_type = MC_FIELD;
        vmc = FieldSqe(c, oldref, blk, f);
        break;
      case 4:
        mb.mb_type = MB_BACKWARD;
        mb.motion_type = MC_FRAME;
        vmc = FrameSqe(c, newref, blk, b.iframe, b.jframe);
        break;
      default:
        mb.mb_type = MB_BACKWARD;
        mb.motion_type = MC_FIELD;
        vmc = FieldSqe(c, newref, blk, b);
        break;
    }
    // Vectors of both directions are stored even if mb_type names one; mb_type tells which of them
    // count.
    if (mb.motion_type == MC_FRAME) {
      mb.MV[0][0][0] = f.iframe - (i << 1);
      mb.MV[0][0][1] = f.jframe - (j << 1);
      mb.MV[0][1][0] = b.iframe - (i << 1);
      mb.MV[0][1][1] = b.jframe - (j << 1);
    } else {
      StoreFieldVectors(mb, 0, f, i, j);
      StoreFieldVectors(mb, 1, b, i, j);
    }
  }
  if (var < 2 * vmc && vmc >= 2304) {
    mb.mb_type = MB_INTRA;
    // The field cases may have set MC_FIELD, which must not remain on an intra macroblock.
    mb.motion_type = MC_FRAME;
  }
}
}  // namespace

// The hints are local to the call and start at zero, so no row depends on another through them.
void MpvEnc_EstimateMotionRow(MpvEncContext* c, uint8_t* oldorg, uint8_t* neworg, uint8_t* oldref,
                              uint8_t* newref, uint8_t* cur, int sxf, int syf, int sxb, int syb,
                              MpvMbInfo* mbi, int mb_row) {
  const MpvEncState& s = c->s;
  const int j = 16 * mb_row;
  int k = mb_row * s.mb_width;
  // forward and backward: the displacement the macroblock before found
  int hints[2][2] = {{0, 0}, {0, 0}};
  const int W = s.width;
  for (int i = 0; i < W; i += 16) {
    // the lines of the next four macroblocks, one address per line: the
    // source, and the references (the originals the search runs on and the
    // reconstructions it refines on) where the zero vector points
    const int col = (i & ~63) + 64;
    if (col < W) {
      // Position within the group of four. Each macroblock fetches its own share of the lines,
      // which spreads the memory traffic over the group.
      const int q = (i >> 4) & 3;
      MpvEnc_PrefetchLines4(cur + static_cast<size_t>(W) * (j + 4 * q) + col, W);
      // the references down to the line below the macroblock's, which the
      // half-sample refinement reads: five lines a macroblock
      const int y0 = j + 5 * q, y1 = y0 + 5 < s.height ? y0 + 5 : s.height;
      for (int y = y0; y < y1; y++) {
        const size_t o = static_cast<size_t>(W) * y + col;
        // Only the planes this picture type searches are fetched: none for I, the old pair for P,
        // both pairs for B.
        if (s.pict_type != I_TYPE) {
          __builtin_prefetch(oldorg + o);
          __builtin_prefetch(oldref + o);
        }
        if (s.pict_type == B_TYPE) {
          __builtin_prefetch(neworg + o);
          __builtin_prefetch(newref + o);
        }
      }
    }
    EstimateFrameMacroblock(c, oldorg, neworg, oldref, newref, cur, i, j, sxf, syf, sxb, syb,
                            hints, mbi[k++]);
  }
}

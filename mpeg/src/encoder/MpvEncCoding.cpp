// Per-picture coding core: DCT type choice, residual transform, the
// macroblock coding loop with slices and skipping, and reconstruction.
#include "MpvEncInternal.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Both images use the same stride, while the differences are packed as 64 consecutive values. They
// lie between -255 and 255, so the narrowing loses nothing.
void MpvEnc_SubtractPredictionPlain(const uint8_t* pred, const uint8_t* cur,
                                    int stride, int16_t* block) {
  for (int j = 0; j < 8; j++) {
    for (int i = 0; i < 8; i++) block[i] = static_cast<int16_t>(cur[i] - pred[i]);
    block += 8;
    cur += stride;
    pred += stride;
  }
}

void MpvEnc_AddPredictionPlain(const uint8_t* pred, uint8_t* cur, int stride,
                               const int16_t* block) {
  for (int j = 0; j < 8; j++) {
    for (int i = 0; i < 8; i++) {
      int v = block[i] + pred[i];
      // The sum can leave the byte range, so it is clipped: 250 + 20 is stored as 255, not as the
      // wrapped value 14.
      cur[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    block += 8;
    cur += stride;
    pred += stride;
  }
}

// The transform works in place, so the coefficients in block are gone afterwards.
void MpvEnc_InverseDctAddPlain(int16_t* block, const uint8_t* pred, uint8_t* cur, int stride) {
  MpvEnc_InverseDctPlain(block);
  MpvEnc_AddPredictionPlain(pred, cur, stride, block);
}

// The second residual goes directly behind the first because the pair transform takes both from
// one pointer. The single stride means that both blocks must have the same line spacing.
void MpvEnc_SubtractTransformPairPlain(const uint8_t* pred0, const uint8_t* cur0,
                                       const uint8_t* pred1, const uint8_t* cur1, int stride,
                                       int16_t* blocks) {
  MpvEnc_SubtractPredictionPlain(pred0, cur0, stride, blocks);
  MpvEnc_SubtractPredictionPlain(pred1, cur1, stride, blocks + 64);
  MpvEnc_ForwardDctPairPlain(blocks);
}

// Measures how well the residuals of the even and odd lines of each luma macroblock agree. Lines
// that vary together favour the frame transform (0), others the field transform (1). The result
// must be in place before MpvEnc_TransformRow, which lays out its blocks by it.
void MpvEnc_ChooseDctTypeRow(MpvEncContext* c, const uint8_t* pred, const uint8_t* cur,
                             MpvMbInfo* mbi, int mb_row) {
  const MpvEncState& s = c->s;
  const int W = s.width;
  const int j = 16 * mb_row;
  int k = mb_row * s.mb_width;
  for (int i = 0; i < W; i += 16) {
    MpvMbInfo& mb = mbi[k++];
    // With frame_pred_dct set, the stream carries no transform type, so the frame transform is the
    // one choice.
    if (s.frame_pred_dct) {
      mb.dct_type = 0;
      continue;
    }
    long long s0 = 0, s1 = 0, q0 = 0, q1 = 0, s01 = 0;
    for (int y = 0; y < 16; y += 2) {
      const uint8_t* p0 = pred + i + W * (j + y);
      const uint8_t* c0 = cur + i + W * (j + y);
      const uint8_t* p1 = p0 + W;
      const uint8_t* c1 = c0 + W;
      for (int x = 0; x < 16; x++) {
        int v0 = c0[x] - p0[x];
        int v1 = c1[x] - p1[x];
        s0 += v0;
        s1 += v1;
        q0 += v0 * v0;
        q1 += v1 * v1;
        s01 += v0 * v1;
      }
    }
    // Each field has 8 lines of 16 samples, hence 128. The factors are the fields' squared
    // deviations from their means.
    double d = (q0 - (static_cast<double>(s0) * s0) / 128.0) *
               (q1 - (static_cast<double>(s1) * s1) / 128.0);
    // A field with a constant residual has no deviation, so the correlation is undefined; this
    // branch also avoids dividing by zero.
    if (d <= 0.0) {
      mb.dct_type = 1;
    } else {
      double r = (s01 - (static_cast<double>(s0) * s1) / 128.0) / std::sqrt(d);
      // Equal, varying residuals in both fields give r = 1 and type 0; residuals of opposite sign
      // give -1 and type 1.
      mb.dct_type = r > 0.5 ? 0 : 1;
    }
  }
}

namespace {
inline bool AllZero(const int16_t* blk) {
#if defined(__SSE2__)
  // Ors the eight rows together, so that a single comparison shows whether any of the 64 levels is
  // nonzero.
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk));
  for (int k = 1; k < 8; k++)
    v = _mm_or_si128(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + 8 * k)));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) == 0xffff;
#else
  for (int i = 0; i < 64; i++)
    if (blk[i]) return false;
  return true;
#endif
}

// Origins and strides of the six blocks of the macroblock at (i, j): four
// luma blocks, then one in each chroma plane.
struct MacroblockBlocks {
  int offs[6];
  int lx[6];
  MacroblockBlocks(const MpvEncState& s, int i, int j, int dct_type) {
    const int W = s.width2;
    const int y = i + W * j;
    // With W at 720, the frame layout starts the lower blocks 5760 samples on and steps 720 a
    // line. The field layout starts them 720 on and steps 1440, so the upper pair holds the even
    // lines and the lower pair the odd ones.
    const int lower = dct_type ? W : 8 * W;  // the second row of luma blocks
    const int lx_y = dct_type ? 2 * W : W;
    offs[0] = y;
    offs[1] = y + 8;
    offs[2] = y + lower;
    offs[3] = y + lower + 8;
    // Chroma has half the resolution both ways and keeps its plain line spacing whatever the
    // transform type. The two blocks share an offset because they lie in different planes.
    offs[4] = offs[5] = (i >> 1) + s.chrom_width2 * (j >> 1);
    lx[0] = lx[1] = lx[2] = lx[3] = lx_y;
    lx[4] = lx[5] = s.chrom_width2;
  }
};
constexpr int kBlockPlane[6] = {0, 0, 0, 0, 1, 2};
}  // namespace

// Fills the six blocks of each macroblock in this row with transformed residuals, at the index
// that CodeMacroblocks later reads. MpvEnc_ReconstructRow must be given the same prediction, since
// it adds back what is subtracted here.
void MpvEnc_TransformRow(MpvEncContext* c, uint8_t* const pred[3], uint8_t* const cur[3],
                         MpvMbInfo* mbi, int16_t (*blocks)[64], int mb_row) {
  const MpvEncState& s = c->s;
  const int j = 16 * mb_row;
  int k = mb_row * s.mb_width;
  const auto sub_fdct_pair = c->k.sub_fdct_pair;
  const int cw = s.chrom_width2;
  for (int i = 0; i < s.width; i += 16, k++) {
    const MacroblockBlocks mb(s, i, j, mbi[k].dct_type);
    int16_t (*blk)[64] = blocks + k * 6;
    // the chroma source lines of the eight macroblocks from eight to sixteen
    // on (one address per line, a line a macroblock), and the coefficients
    // two macroblocks on, which are written over
    const int ccol = ((i & ~127) + 256) >> 1;
    if (2 * ccol < s.width) {
      const size_t o = static_cast<size_t>(cw) * ((j >> 1) + ((i >> 4) & 7)) + ccol;
      __builtin_prefetch(cur[1] + o);
      __builtin_prefetch(cur[2] + o);
    }
    if (i + 32 < s.width) {
      const char* b = reinterpret_cast<const char*>(blocks + (k + 2) * 6);
      for (int n = 0; n < 6 * 128; n += 64) __builtin_prefetch(b + n, 1);
    }
    // the macroblock's blocks follow one another: transformed two at a time
    for (int n = 0; n < 6; n += 2) {
      const int p = kBlockPlane[n], q = kBlockPlane[n + 1];
      // Passing one stride for two blocks works because the pairs 0-1, 2-3 and 4-5 each have equal
      // line spacing; the last pair takes its blocks from two planes.
      sub_fdct_pair(pred[p] + mb.offs[n], cur[p] + mb.offs[n], pred[q] + mb.offs[n + 1],
                    cur[q] + mb.offs[n + 1], mb.lx[n], blk[n]);
    }
  }
}

// Rebuilds the row as a decoder would see it, writing over cur and using up the levels in blocks.
// It needs the final levels, mb_type and mquant, so a row may come here only once no further
// coding attempt can change it.
void MpvEnc_ReconstructRow(MpvEncContext* c, uint8_t* const pred[3], uint8_t* const cur[3],
                           MpvMbInfo* mbi, int16_t (*blocks)[64], int mb_row) {
  const MpvEncState& s = c->s;
  const int j = 16 * mb_row;
  int k = mb_row * s.mb_width;
  const int W = s.width2, cw = s.chrom_width2;
  for (int i = 0; i < s.width; i += 16, k++) {
    // the prediction and the lines written over, some macroblocks on: four
    // luma lines and a chroma line a macroblock, one address per line
    const int col = (i & ~63) + 128, ccol = ((i & ~127) + 256) >> 1;
    if (col < s.width) {
      const size_t o = static_cast<size_t>(W) * (j + 4 * ((i >> 4) & 3)) + col;
      for (int y = 0; y < 4; y++) {
        __builtin_prefetch(pred[0] + o + static_cast<size_t>(W) * y);
        __builtin_prefetch(cur[0] + o + static_cast<size_t>(W) * y, 1);
      }
    }
    if (2 * ccol < s.width) {
      const size_t o = static_cast<size_t>(cw) * ((j >> 1) + ((i >> 4) & 7)) + ccol;
      for (int p = 1; p < 3; p++) {
        __builtin_prefetch(pred[p] + o);
        __builtin_prefetch(cur[p] + o, 1);
      }
    }
    const MpvMbInfo& info = mbi[k];
    const MacroblockBlocks mb(s, i, j, info.dct_type);
    int16_t (*blks)[64] = blocks + k * 6;
    for (int n = 0; n < 6; n++) {
      const int p = kBlockPlane[n];
      const int offs = mb.offs[n], lx = mb.lx[n];
      int16_t* blk = blks[n];
      if (AllZero(blk)) {
        // no levels: the inverse transform of the dequantised block (at most
        // the mismatch bit of the last coefficient) is zero everywhere
        const uint8_t* src = pred[p] + offs;
        uint8_t* dst = cur[p] + offs;
        for (int y = 0; y < 8; y++, src += lx, dst += lx) std::memcpy(dst, src, 8);
        continue;
      }
      // The type and quantiser must be those the levels were made with, or the result drifts from
      // the decoder's picture.
      if (info.mb_type & MB_INTRA)
        c->k.dequant_intra(blk, blk, s.dc_prec, s.intra_q, info.mquant, s.mpeg1);
      else
        c->k.dequant_non_intra(blk, blk, s.inter_q, info.mquant, s.mpeg1);
      c->k.idct_add(blk, pred[p] + offs, cur[p] + offs, lx);
    }
  }
}

int MpvEnc_QuantToCode(MpvEncContext* c, int mquant) {
  if (c->s.q_scale_type) {
    // The non-linear scale is looked up in a table, so the value is brought into 0 to 112 first.
    // The linear scale is twice its code: 16 gives code 8.
    if (mquant < 0) mquant = 0;
    if (mquant > 112) mquant = 112;
    return g_mpvMapNonLinear[mquant];
  }
  return mquant >> 1;
}

// Writes the vectors of direction s (0 forward, 1 backward) as differences from PMV, then updates
// PMV as the decoder will. The update has to follow the writing, or the differences would be zero.
void MpvEnc_WriteMotionVectors(MpvEncContext* c, const int32_t MV[2][2][2], int32_t PMV[2][2][2],
                               const int32_t sel[2][2], const int32_t dmv[2], int s,
                               int motion_type, int hor_f_code, int vert_f_code) {
  auto put = [c](uint32_t v, int n) { c->k.putbits(&c->s.bw, v, n); };
  if (motion_type == MC_FRAME) {
    MpvVlc_PutMotionVector(c, MV[0][s][0] - PMV[0][s][0], hor_f_code);
    MpvVlc_PutMotionVector(c, MV[0][s][1] - PMV[0][s][1], vert_f_code);
    // One vector serves the whole macroblock, so both predictors take it; a later field-predicted
    // macroblock relies on the second.
    PMV[0][s][0] = PMV[1][s][0] = MV[0][s][0];
    PMV[0][s][1] = PMV[1][s][1] = MV[0][s][1];
  } else if (motion_type == MC_FIELD) {
    put(static_cast<uint32_t>(sel[0][s]), 1);
    MpvVlc_PutMotionVector(c, MV[0][s][0] - PMV[0][s][0], hor_f_code);
    // Vertical field vectors are kept at frame scale and halved just for writing: 10 against a
    // predictor of 6 is sent as 5 - 3 = 2. The predictors stay at frame scale.
    MpvVlc_PutMotionVector(c, (MV[0][s][1] >> 1) - (PMV[0][s][1] >> 1), vert_f_code);
    put(static_cast<uint32_t>(sel[1][s]), 1);
    MpvVlc_PutMotionVector(c, MV[1][s][0] - PMV[1][s][0], hor_f_code);
    MpvVlc_PutMotionVector(c, (MV[1][s][1] >> 1) - (PMV[1][s][1] >> 1), vert_f_code);
    PMV[0][s][0] = MV[0][s][0];
    PMV[0][s][1] = MV[0][s][1];
    PMV[1][s][0] = MV[1][s][0];
    PMV[1][s][1] = MV[1][s][1];
  } else if (motion_type == MC_DMV) {
    MpvVlc_PutMotionVector(c, MV[0][s][0] - PMV[0][s][0], hor_f_code);
    MpvVlc_PutDualPrime(c, dmv[0]);
    MpvVlc_PutMotionVector(c, (MV[0][s][1] >> 1) - (PMV[0][s][1] >> 1), vert_f_code);
    MpvVlc_PutDualPrime(c, dmv[1]);
    PMV[0][s][0] = PMV[1][s][0] = MV[0][s][0];
    PMV[0][s][1] = PMV[1][s][1] = MV[0][s][1];
  }
}

namespace {
struct Pass {
  bool committed;  // the picture is coded at this attempt's quantisers
  int reported;    // rows handed on as coded
  int stopped_at;  // the macroblock the attempt stopped at (-1: coded)
  int all_largest; // every macroblock up to there at the largest quantiser
};

// Whether the picture fits the buffer even if what is still to code takes
// twice the bits per macroblock of what is coded (k macroblocks).
bool WillFit(MpvEncContext* c, int k) {
  const MpvEncState& s = c->s;
  const int mb_count = s.mb_width * s.mb_height2;
  const double used = static_cast<double>(c->k.bitcount(&c->s.bw) - c->rc.S0);
  if (k >= mb_count) return used <= c->rc.Tmax;
  const double left = mb_count - k;
  const double rows = s.mb_height2 - k / s.mb_width;
  // Adds 80 bits a macroblock, 48 a row and the largest macroblock as margin. With 45 by 30
  // macroblocks, 9000 bits after 90 of them give 9000 + 252000 + 100800 + 1344 = 363144, plus
  // largest_mb.
  return used + 2.0 * used / k * left + left * 80.0 + rows * 48.0 +
             static_cast<double>(c->rc.largest_mb) <=
         c->rc.Tmax;
}

// One attempt at the picture's macroblocks.
void CodeMacroblocks(MpvEncContext* c, Pass& pass, int fixed_scale,
                     void (*rowCoded)(void*, int), void* arg) {
  MpvEncState& s = c->s;
  auto put = [&](uint32_t v, int n) { c->k.putbits(&s.bw, v, n); };
  const int cbr = s.writer_mode == 1;
  const int largest = MpvRc_LargestQuant(c);
  int prev_mquant = cbr ? MpvRc_StartQuant(c) : fixed_scale;
  int all_largest = 1;
  int32_t PMV[2][2][2];
  int mb_inc = 1;
  const int mbw = s.mb_width;
  int k = 0;
  for (int j = 0; j < s.mb_height2; j++) {
    for (int i = 0; i < mbw; i++, k++) {
      MpvMbInfo& mb = s.mbinfo[k];
      if (i == 0) {
        // Every macroblock row is a slice of its own, and start codes must be byte-aligned.
        c->k.align(&s.bw);
        if (s.mpeg1 || s.vertical_size <= 2800) {
          put(static_cast<uint32_t>(0x101 + j), 32);
        } else {
          // Tall pictures have more rows than the slice start codes can number, so the upper bits
          // follow separately: row 130 gives code 0x103 and extension 1.
          put(static_cast<uint32_t>(0x101 + (j & 127)), 32);
          put(static_cast<uint32_t>(j >> 7), 3);
        }
        // The slice header states the quantiser in force, so the first macroblock needs MB_QUANT
        // only if it differs.
        put(static_cast<uint32_t>(MpvEnc_QuantToCode(c, prev_mquant)), 5);
        put(0, 1);
        // The decoder resets its DC and vector predictors at each slice, so the encoder has to do
        // the same.
        s.dc_dct_pred[0] = s.dc_dct_pred[1] = s.dc_dct_pred[2] = 0;
        std::memset(PMV, 0, sizeof PMV);
        mb_inc = 1;
      }

      int mb_type = mb.mb_type;
      const uint64_t mb_start = c->k.bitcount(&s.bw);
      mb.mquant = cbr ? MpvRc_MacroblockQuant(c, k) : fixed_scale;
      bool drop = false;
      if (cbr && MpvRc_MustDropCoefficients(c, k)) {
        // The picture would not be in the buffer in time: code it again at
        // a coarser quantiser while that is allowed, else go without the
        // coefficients from here on.
        if (!pass.committed) {
          // The return comes before macroblock k is backed up or quantised, so exactly the k
          // macroblocks before it need restoring.
          pass.stopped_at = k;
          pass.all_largest = all_largest;
          return;
        }
        drop = true;
      }
      if (mb.mquant != largest) all_largest = 0;
      int16_t (*blk)[64] = s.blocks + k * s.block_count;
      if (!pass.committed) {
        // Quantising overwrites the coefficients in place, so a further attempt needs this copy.
        // Once the picture is committed there is no further attempt.
        std::memcpy(s.blocks_backup + k * s.block_count, blk,
                    static_cast<size_t>(s.block_count) * sizeof *blk);
        s.types_backup[k] = mb.mb_type;
      }
      int cbp = 0;
      if (mb_type & MB_INTRA) {
        for (int n = 0; n < s.block_count; n++) {
          c->k.quant_intra(blk[n], blk[n], s.dc_prec, s.intra_q, s.i_intra_q,
                             mb.mquant, s.mpeg1);
          // Keeps the DC level, which an intra block must always carry.
          if (drop) std::memset(blk[n] + 1, 0, 63 * sizeof(int16_t));
        }
        // Intra macroblocks have no coded block pattern here; all six blocks are written, even
        // those without AC levels.
        cbp = 63;
      } else if (drop) {
        // cbp stays 0, so the macroblock can still be skipped below.
        std::memset(blk, 0, static_cast<size_t>(s.block_count) * sizeof *blk);
      } else {
        cbp = c->k.quant_non_intra_blocks(blk[0], blk[0], s.block_count, s.inter_q, s.i_inter_q,
                                          mb.mquant, s.mpeg1);
        if (cbp) mb_type |= MB_PATTERN;
      }
      if (cbr) MpvRc_NoteQuant(c, mb.mquant);
      // A new quantiser is sent only along with coefficients. Otherwise prev_mquant stays as it
      // is, matching what the decoder knows.
      if (cbp && mb.mquant != prev_mquant) mb_type |= MB_QUANT;

      // The first and last macroblock of a slice may not be skipped.
      if (i != 0 && i != mbw - 1 && !cbp) {
        if (s.pict_type == P_TYPE && !(mb_type & MB_FORWARD)) {
          // A skipped macroblock in a P picture means a zero vector, and the decoder resets its
          // predictors there.
          s.dc_dct_pred[0] = s.dc_dct_pred[1] = s.dc_dct_pred[2] = 0;
          std::memset(PMV, 0, sizeof PMV);
          mb.mb_type = mb_type;
          mb_inc++;
          continue;
        }
        // A skipped macroblock of a B picture takes the motion type of the
        // one before it, so that one must be frame-predicted as well.
        if (s.pict_type == B_TYPE && mb.motion_type == MC_FRAME &&
            s.mbinfo[k - 1].motion_type == MC_FRAME &&
            ((mb.mb_type ^ s.mbinfo[k - 1].mb_type) & (MB_FORWARD | MB_BACKWARD)) ==
                0 &&
            (!(mb_type & MB_FORWARD) ||
             (PMV[0][0][0] == mb.MV[0][0][0] && PMV[0][0][1] == mb.MV[0][0][1])) &&
            (!(mb_type & MB_BACKWARD) ||
             (PMV[0][1][0] == mb.MV[0][1][0] && PMV[0][1][1] == mb.MV[0][1][1]))) {
          mb.mb_type = mb_type;
          mb_inc++;
          continue;
        }
      }

      // P pictures have no macroblock type with neither vector nor coefficients. One that cannot
      // be skipped, such as the first of a slice, is therefore sent with its forward vector.
      if (s.pict_type == P_TYPE && !cbp && !(mb_type & MB_FORWARD))
        mb_type |= MB_FORWARD;

      MpvVlc_PutMacroblockStart(
          c, mb_inc, s.pict_type, mb_type,
          (mb_type & (MB_FORWARD | MB_BACKWARD)) && !s.frame_pred_dct ? mb.motion_type : -1,
          cbp && !s.frame_pred_dct ? mb.dct_type : -1,
          mb_type & MB_QUANT ? MpvEnc_QuantToCode(c, mb.mquant) : -1);
      mb_inc = 1;
      if (mb_type & MB_QUANT) prev_mquant = mb.mquant;
      if (mb_type & MB_FORWARD)
        MpvEnc_WriteMotionVectors(c, mb.MV, PMV, mb.mv_field_sel, mb.dmvector, 0,
                                  mb.motion_type, s.forw_hor_f_code,
                                  s.forw_vert_f_code);
      if (mb_type & MB_BACKWARD)
        MpvEnc_WriteMotionVectors(c, mb.MV, PMV, mb.mv_field_sel, mb.dmvector, 1,
                                  mb.motion_type, s.back_hor_f_code,
                                  s.back_vert_f_code);
      if (mb_type & MB_PATTERN) MpvVlc_PutCodedBlockPattern(c, cbp);
      for (int n = 0; n < s.block_count; n++) {
        // Block 0 has the highest bit: with six blocks it is tested against 32, and the last
        // chroma block against 1.
        if (cbp & (1 << (s.block_count - 1 - n))) {
          if (mb_type & MB_INTRA)
            MpvVlc_PutIntraBlock(c, blk[n], n < 4 ? 0 : (n == 4 ? 1 : 2));
          else
            MpvVlc_PutNonIntraBlock(c, blk[n]);
        }
      }
      if (cbr) MpvRc_NoteMacroblock(c, c->k.bitcount(&s.bw) - mb_start);
      if (!(mb_type & MB_INTRA))
        s.dc_dct_pred[0] = s.dc_dct_pred[1] = s.dc_dct_pred[2] = 0;
      // Mirrors the decoder, which clears the vector predictors after these macroblocks; the next
      // difference would otherwise start from a different value.
      if ((mb_type & MB_INTRA) || (s.pict_type == P_TYPE && !(mb_type & MB_FORWARD)))
        std::memset(PMV, 0, sizeof PMV);
      mb.mb_type = mb_type;
    }
    // Commitment comes at row ends and lasts. Rows held back until then are reported together:
    // committing after row 3 reports rows 0 to 3 at once, and later rows follow singly.
    if (!pass.committed && cbr) pass.committed = WillFit(c, k);
    if (pass.committed)
      for (; pass.reported <= j; pass.reported++)
        if (rowCoded) rowCoded(arg, pass.reported);
  }
  pass.stopped_at = -1;
}
}  // namespace

void MpvEnc_CodePicture(MpvEncContext* c, void (*rowCoded)(void*, int), void* arg) {
  MpvEncState& s = c->s;
  auto put = [&](uint32_t v, int n) { c->k.putbits(&s.bw, v, n); };
  const int cbr = s.writer_mode == 1;
  // The non-linear scale comes from a table; the linear one is twice the code, the reverse of
  // MpvEnc_QuantToCode.
  const int fixed_scale = s.q_scale_type ? g_mpvNonLinearQ[s.vbr_quant_code]
                                   : 2 * s.vbr_quant_code;

  MpvEnc_PutPictureHeader(c);
  if (!s.mpeg1) MpvEnc_PutPictureCodingExtension(c);

  if (s.mux_type == MPVENC_SVCD && s.pict_type == I_TYPE) {
    // Alignment must come first, so that the offset noted by MpvAu_ScanInfo is that of the start
    // code written next. The block takes 4 + 1 + 1 + 12 = 18 bytes.
    c->k.align(&s.bw);
    MpvAu_ScanInfo(c);
    put(0x1B2, 32);
    put(0x10, 8);
    put(0x0E, 8);
    for (int n = 0; n < 4; n++) put(0x008080, 24);
  }

  // Outside writer mode 1 the pass is committed from the start: nothing is backed up, the attempt
  // cannot stop early, and each row is reported as it ends.
  Pass pass{!cbr, 0, -1, 0};
  if (!cbr) {
    CodeMacroblocks(c, pass, fixed_scale, rowCoded, arg);
    return;
  }
  // A picture too large for the buffer is coded again, coarser each time,
  // until it fits or every quantiser is the largest; only then are
  // coefficients left out.
  MpvWordWriter_Hold(&s.bw);
  double factor = 1.0, floor = 0.0;
  for (int attempt = 1;; attempt++) {
    CodeMacroblocks(c, pass, fixed_scale, rowCoded, arg);
    const int k = pass.stopped_at;
    if (k < 0) break;
    // The bit count and Qsum belong to the failed attempt and must be read before the rewind and
    // the restart.
    const double used = static_cast<double>(c->k.bitcount(&s.bw) - c->rc.S0);
    const double mean_q = c->rc.Qsum / (k > 0 ? k : 1) * 0.5;
    MpvWordWriter_Rewind(&s.bw);
    // Puts back the unquantised coefficients and the original types of the k macroblocks that were
    // coded; those from k on were not touched.
    std::memcpy(s.blocks, s.blocks_backup, static_cast<size_t>(k) * s.block_count * sizeof *s.blocks);
    for (int n = 0; n < k; n++) s.mbinfo[n].mb_type = s.types_backup[n];
    // What the whole picture would take at this rate, against what fits.
    const int mb_count = s.mb_width * s.mb_height2;
    // If 300000 bits went into 675 of 1350 macroblocks and Tmax is 400000, the whole would take
    // 600000, so over is 1.5. The guards keep k = 0 and a tiny Tmax from dividing by zero.
    double over = used * mb_count / (k > 0 ? k : 1) / (c->rc.Tmax > 1 ? c->rc.Tmax : 1);
    // Coarsens by at least a quarter each time, so that a near miss does not repeat almost
    // unchanged.
    if (over < 1.25) over = 1.25;
    factor *= over;
    if (mean_q * over > floor) floor = mean_q * over;
    if (pass.all_largest || attempt >= 6) {
      factor = floor = 1e9;  // the largest quantiser everywhere
      // A committed pass no longer stops: where the buffer would still be missed, CodeMacroblocks
      // drops coefficients, so the next attempt ends the loop.
      pass.committed = true;
    }
    MpvRc_RestartPicture(c, factor, floor);
  }
  // Giving up the mark lets the buffered words go to the file. The rate control is then updated
  // once, from the attempt that was kept.
  MpvWordWriter_Release(&s.bw);
  MpvRc_UpdatePicture(c);
}

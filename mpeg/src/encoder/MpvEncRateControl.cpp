// Constant-bit-rate quantiser control (GOP budget, complexity-based picture
// targets, virtual buffers, activity-modulated macroblock quantiser) and the
// VBV timing behind every picture's vbv_delay.
#include "MpvEncInternal.h"

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif


namespace {
// Steers the quantiser towards a constant bit rate and computes the buffer timing that limits each
// picture's size. A sequence start sets the model, a group start sets the bit budget R, and a
// picture start takes a target T from it. Per macroblock, the bits spent so far and the measured
// activity give the quantiser, and the picture's end feeds its real size back into R, the virtual
// buffers and the complexities. The limits Tlow and Tmax must be computed before the picture start
// that reads them, and the activities before the first macroblock quantiser. Quantisers are on a
// doubled scale, up to 62 or 112.
const double K_I = static_cast<double>(0.7f);
const double K_P = 1.0;
// K_I and K_B are widened from float, so they are not exactly 0.7 and 1.4; plain double literals
// could change targets and with them the stream.
const double K_B = static_cast<double>(1.4f);

// Goes through two tables to get a quantiser the non-linear scale can express; the clamp keeps the
// first index within 1 to 112.
inline int NonLinearMquant(int value) {
  if (value < 1) value = 1;
  if (value > 112) value = 112;
  return g_mpvNonLinearQ[g_mpvMapNonLinear[value]];
}
}  // namespace

void MpvRc_ResetVbv(MpvEncContext* c) {
  MpvRcState& rc = c->rc;
  const MpvEncState& s = c->s;
  // Time to fill the buffer in 90 kHz ticks: 1474560000 is 16384 bits per size unit times 90000.
  // At 8000000 bit/s a size of 112 gives about 20644 ticks.
  rc.vbv_duration = 1474560000.0 / s.bit_rate * s.vbv_buffer_size;
  rc.Tlow = 0;
  rc.Tmax = 999999999.0;
  // Zero also marks the first picture for MpvRc_VbvDelay, which then sets the initial delay.
  rc.decoding_time = 0;
  rc.next_ip_delay = 0;
}

void MpvRc_InitSequence(MpvEncContext* c) {
  MpvRcState& rc = c->rc;
  const MpvEncState& s = c->s;
  // The VBV timing starts again with every sequence in both modes.
  MpvRc_ResetVbv(c);
  if (s.writer_mode != 1) return;
  // An eighth of an average picture: 40000 bits at 8000000 bit/s and 25 pictures a second.
  rc.Tfloor = std::floor(s.bit_rate / (s.frame_rate * 8.0) + 0.5);
  rc.R = 0;
  // Two average pictures' worth of bits. A larger r makes the quantiser react more slowly to a
  // deviation from the target.
  rc.r = 2.0 / s.frame_rate * s.bit_rate + 0.5;
  if (s.mux_type == 1) rc.r *= 7.0;
  rc.avg_act = 400.0;
  rc.Xi = std::floor(s.bit_rate * 160.0 / 115.0 + 0.5);
  rc.Xp = std::floor(s.bit_rate * 60.0 / 115.0 + 0.5);
  rc.Xb = std::floor(s.bit_rate * 42.0 / 115.0 + 0.5);
  // Chosen so that the first quantiser comes out near 5 before doubling: with r = 640000.5, d0 is
  // 206452, d0i is 103226, and 103226 * 31 / r is 5.
  int d0 = static_cast<int>(std::floor(rc.r * 10.0 / 31.0 + 0.5));
  rc.d0i = d0 / 2;
  rc.d0p = K_P * rc.d0i;
  rc.d0b = K_B * rc.d0i;
}

void MpvRc_InitGop(MpvEncContext* c, int np, int nb) {
  MpvRcState& rc = c->rc;
  const MpvEncState& s = c->s;
  rc.Ni = 1;
  rc.Np = np;
  rc.Nb = nb;
  // The budget is set afresh, so what the previous group left or overspent is not carried in R;
  // the virtual buffers still carry it. With np = 4 and nb = 10 at the rates above, R is 4800000.
  rc.R = s.bit_rate / s.frame_rate * (np + nb + 1) + 0.5;
  if (rc.d0p < 0) rc.d0p = 0;
  if (rc.d0b < 0) rc.d0b = 0;
}

void MpvRc_InitPicture(MpvEncContext* c) {
  MpvRcState& rc = c->rc;
  MpvEncState& s = c->s;
  switch (s.pict_type) {
    case I_TYPE:
      rc.T = rc.R / (rc.Ni + rc.Np * K_I * rc.Xp / (K_P * rc.Xi) +
                     rc.Nb * K_I * rc.Xb / (K_B * rc.Xi));
      rc.d = rc.d0i;
      break;
    case P_TYPE:
      rc.T = rc.R / (rc.Np + rc.Ni * K_P * rc.Xi / (K_I * rc.Xp) +
                     rc.Nb * K_P * rc.Xb / (K_B * rc.Xp));
      rc.d = rc.d0p;
      break;
    default:
      rc.T = rc.R / (rc.Nb + rc.Ni * K_B * rc.Xi / (K_I * rc.Xb) +
                     rc.Np * K_B * rc.Xp / (K_P * rc.Xb));
      rc.d = rc.d0b;
      break;
  }
  // Tlow is applied last and so wins if the two limits cross.
  if (rc.T > rc.Tmax) rc.T = rc.Tmax;
  if (rc.T < rc.Tlow) rc.T = rc.Tlow;
  // Catches a group whose budget is used up or nearly so: with R = 30000, T = 29000 and Tfloor =
  // 40000, the target becomes 40000. The divisor set here reaches the analysis of a later picture
  // through MpvEnc_NextJob.
  if (rc.R <= 0 || (rc.T / rc.R > 0.9 && rc.T < rc.Tfloor)) {
    rc.T = rc.Tfloor;
    s.search_divisor = 1;
  } else {
    s.search_divisor = 2;
  }
  rc.S0 = c->k.bitcount(&s.bw);
  rc.largest_mb = 0;
  rc.Qsum = 0;
  rc.actsum = 0;
  rc.qfactor = 1.0;
  rc.qfloor = 0.0;
  // Kept so that MpvRc_RestartPicture can begin again from the same previous quantiser.
  rc.start_mquant = rc.prev_mquant;
}

// Prepares another pass over the same picture. T, d and S0 stay, so the bit writer has to be back
// at the position S0 stands for. The floor has no effect when factor is exactly 1.0.
void MpvRc_RestartPicture(MpvEncContext* c, double factor, double floor) {
  MpvRcState& rc = c->rc;
  rc.largest_mb = 0;
  rc.Qsum = 0;
  rc.actsum = 0;
  rc.qfactor = factor;
  rc.qfloor = floor;
  rc.prev_mquant = rc.start_mquant;
}

int MpvRc_LargestQuant(MpvEncContext* c) { return c->s.q_scale_type ? 112 : 62; }

// Mean of the squares less the square of the mean. Both branches form the same integer sums, so
// the result does not depend on the instruction set.
double MpvRc_BlockVariance(const uint8_t* p, int lx) {
  unsigned s = 0, s2 = 0;
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  __m128i vs = z, vs2 = z;
  for (int j = 0; j < 8; j++) {
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    vs = _mm_add_epi64(vs, _mm_sad_epu8(v, z));
    __m128i w = _mm_unpacklo_epi8(v, z);
    vs2 = _mm_add_epi32(vs2, _mm_madd_epi16(w, w));
    p += lx;
  }
  // Folds the four partial sums into lane 0: first the upper half onto the lower, then lane 1 onto
  // lane 0.
  vs2 = _mm_add_epi32(vs2, _mm_shuffle_epi32(vs2, 0x4e));
  vs2 = _mm_add_epi32(vs2, _mm_shuffle_epi32(vs2, 0xb1));
  s = static_cast<unsigned>(_mm_cvtsi128_si32(vs));
  s2 = static_cast<unsigned>(_mm_cvtsi128_si32(vs2));
#else
  for (int j = 0; j < 8; j++) {
    for (int i = 0; i < 8; i++) {
      unsigned v = p[i];
      s += v;
      s2 += v * v;
    }
    p += lx;
  }
#endif
  double m = s / 64.0;
  return s2 / 64.0 - m * m;
}

namespace {
// The variances (as MpvRc_BlockVariance) of the two 8 x 8 blocks side by side
// at p; their smaller one.
inline double SmallerVarianceOfPair(const uint8_t* p, int lx) {
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  __m128i vs = z, vs2a = z, vs2b = z;
  for (int j = 0; j < 8; j++) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    vs = _mm_add_epi64(vs, _mm_sad_epu8(v, z));
    const __m128i a = _mm_unpacklo_epi8(v, z), b = _mm_unpackhi_epi8(v, z);
    vs2a = _mm_add_epi32(vs2a, _mm_madd_epi16(a, a));
    vs2b = _mm_add_epi32(vs2b, _mm_madd_epi16(b, b));
    p += lx;
  }
  // [a0+a1 b0+b1 a2+a3 b2+b3], then the two totals in lanes 0 and 1
  __m128i q = _mm_add_epi32(_mm_unpacklo_epi32(vs2a, vs2b), _mm_unpackhi_epi32(vs2a, vs2b));
  q = _mm_add_epi32(q, _mm_shuffle_epi32(q, 0x4e));
  // The byte sums stay apart by halves of the register: the left block in the low one, the right
  // block in the high one.
  const unsigned sa = static_cast<unsigned>(_mm_cvtsi128_si32(vs));
  const unsigned sb = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_shuffle_epi32(vs, 0x4e)));
  const unsigned qa = static_cast<unsigned>(_mm_cvtsi128_si32(q));
  const unsigned qb = static_cast<unsigned>(_mm_cvtsi128_si32(_mm_shuffle_epi32(q, 0x55)));
  const double ma = sa / 64.0, mb = sb / 64.0;
  const double va = qa / 64.0 - ma * ma, vb = qb / 64.0 - mb * mb;
  return vb < va ? vb : va;
#else
  const double va = MpvRc_BlockVariance(p, lx), vb = MpvRc_BlockVariance(p + 8, lx);
  return vb < va ? vb : va;
#endif
}
}  // namespace

// Writes only the entries of its own macroblock row. The frame is read with a stride of s.width,
// not width2.
void MpvRc_MeasureActivityRow(MpvEncContext* c, const uint8_t* frame, int mb_row) {
  MpvEncState& s = c->s;
  const int W = s.width;
  const int j = 16 * mb_row;
  int k = mb_row * s.mb_width;
  for (int i = 0; i < W; i += 16) {
    const uint8_t* p = frame + i + W * j;
    if ((i & 63) == 0 && i + 64 < W) MpvEnc_PrefetchLines16(p + 64, W);
    // the smallest variance of the frame blocks and, interlaced, the field blocks
    double actj = SmallerVarianceOfPair(p, W);
    double v;
    if ((v = SmallerVarianceOfPair(p + 8 * W, W)) < actj) actj = v;
    if (!s.prog_seq) {
      // Twice the stride takes every other line: from p the top field's blocks, from p + W the
      // bottom field's.
      if ((v = SmallerVarianceOfPair(p, W << 1)) < actj) actj = v;
      if ((v = SmallerVarianceOfPair(p + W, W << 1)) < actj) actj = v;
    }
    // The added 1 keeps the activity of a flat block above zero.
    s.mbinfo[k++].act = 1.0 + actj;
  }
}

int MpvRc_StartQuant(MpvEncContext* c) {
  MpvRcState& rc = c->rc;
  int mquant;
  if (c->s.q_scale_type) {
    int value = static_cast<int>(std::floor(62.0 / rc.r * rc.d + 0.5));
    mquant = NonLinearMquant(value);
  } else {
    mquant = static_cast<int>(std::floor(rc.d / rc.r * 31.0 + 0.5)) * 2;
    if (mquant < 4) mquant = 4;
    if (mquant > 62) mquant = 62;
    // Set only on the linear scale, as only there does MpvRc_MacroblockQuant compare with the
    // previous quantiser.
    rc.prev_mquant = mquant;
  }
  return mquant;
}

int MpvRc_MacroblockQuant(MpvEncContext* c, int j) {
  MpvRcState& rc = c->rc;
  const MpvEncState& s = c->s;
  int mb_count = s.mb_width * s.mb_height2;
  // Fullness of the virtual buffer: its level at the picture start plus the bits spent beyond an
  // even spread of T. With d = 100000, T = 400000 and 230000 bits spent halfway, dj is 130000.
  double dj = static_cast<double>(c->k.bitcount(&c->s.bw) - rc.S0) + rc.d -
              rc.T / mb_count * j;
  double actj = s.mbinfo[j].act;
  // The sum becomes the next avg_act, so this method must run once for each macroblock in a pass.
  rc.actsum += actj;
  // Lies between 0.5 and 2 and is 1 at average activity: flat areas get a finer quantiser, busy
  // ones a coarser one.
  double N_actj = (2.0 * actj + rc.avg_act) / (actj + 2.0 * rc.avg_act);
  double Qj = dj * 31.0 / rc.r * N_actj;
  if (rc.qfactor != 1.0) {
    Qj *= rc.qfactor;
    if (Qj < rc.qfloor) Qj = rc.qfloor;
  }
  int mquant;
  if (s.q_scale_type) {
    double v = std::floor(2.0 * Qj + 0.5);
    if (v < 1) v = 1;
    if (v > 112) v = 112;
    mquant = NonLinearMquant(static_cast<int>(v));
  } else {
    double v = std::floor(Qj + 0.5);
    if (v < 2) v = 2;
    if (v > 31) v = 31;
    mquant = static_cast<int>(v) * 2;
    if (mquant < 4) mquant = 4;
    if (mquant > 62) mquant = 62;
    // Suppresses small changes: after 12, a computed 14 stays 12, but 18 is taken. Below 8 each
    // step counts and is kept.
    if (mquant >= 8 && mquant - rc.prev_mquant >= -4 &&
        mquant - rc.prev_mquant <= 4)
      mquant = rc.prev_mquant;
  }
  return mquant;
}

int MpvRc_MustDropCoefficients(MpvEncContext* c, int j) {
  const MpvRcState& rc = c->rc;
  const MpvEncState& s = c->s;
  // What every macroblock still to come needs at the least (an intra one its
  // DC coefficients, a predicted one its type and vectors), each slice its
  // header, and room for one macroblock as large as the largest so far.
  const int left = s.mb_width * s.mb_height2 - j;
  // Counts the row of macroblock j as well: with 45 x 36 macroblocks and j = 100, 34 rows and 1520
  // macroblocks remain.
  const int rows = s.mb_height2 - j / s.mb_width;
  const double reserve = left * (s.pict_type == I_TYPE ? 80.0 : 64.0) + rows * 48.0 +
                         static_cast<double>(rc.largest_mb);
  const double used = static_cast<double>(c->k.bitcount(&c->s.bw) - rc.S0);
  return used + reserve > rc.Tmax ? 1 : 0;
}

void MpvRc_NoteMacroblock(MpvEncContext* c, uint64_t bits) {
  if (bits > c->rc.largest_mb) c->rc.largest_mb = bits;
}

// Must be called once per macroblock, as MpvRc_UpdatePicture divides Qsum by the macroblock count.
void MpvRc_NoteQuant(MpvEncContext* c, int mquant) {
  c->rc.prev_mquant = mquant;
  c->rc.Qsum += mquant;
}

void MpvRc_UpdatePicture(MpvEncContext* c) {
  MpvRcState& rc = c->rc;
  MpvEncState& s = c->s;
  double S = static_cast<double>(c->k.bitcount(&s.bw) - rc.S0);
  if (S < rc.Tlow) {
    long long n = static_cast<long long>(rc.Tlow - S);
    if (n > 0) {
      // Rounds up to whole 32-bit words, so 33 missing bits take two. S is measured again
      // afterwards so that the stuffing counts in R, d and X.
      long long words = (n - 1) / 32 + 1;
      for (long long k = 0; k < words; k++) c->k.putbits(&s.bw, 0, 32);
    }
    c->k.align(&s.bw);
    S = static_cast<double>(c->k.bitcount(&s.bw) - rc.S0);
  }
  rc.R -= S;
  int mb_count = s.mb_width * s.mb_height2;
  // Average quantiser, halved back from the doubled scale, times the bits used: an average of 10
  // and 400000 bits give 2000000.
  double X = std::floor(rc.Qsum * 0.5 / mb_count * S + 0.5);
  // The deviation from the target carries over to the next picture of the same type.
  rc.d += S - rc.T;
  if (rc.d < 0) rc.d = 0;
  rc.avg_act = rc.actsum / mb_count;
  switch (s.pict_type) {
    case I_TYPE:
      rc.Xi = X;
      rc.d0i = rc.d;
      rc.Ni--;
      break;
    case P_TYPE:
      rc.Xp = X;
      rc.d0p = rc.d;
      rc.Np--;
      break;
    default:
      rc.Xb = X;
      rc.d0b = rc.d;
      rc.Nb--;
      break;
  }
}

// Must run before MpvRc_InitPicture, which clamps the target to the limits computed here. Times
// are in 90 kHz ticks.
void MpvRc_VbvDelay(MpvEncContext* c) {
  MpvRcState& rc = c->rc;
  const MpvEncState& s = c->s;
  int64_t picture_delay;
  int64_t period = s.prog_seq
                       ? static_cast<int64_t>(90000.0 / s.frame_rate)
                       : static_cast<int64_t>(180000.0 / (2.0 * s.frame_rate));
  if (s.pict_type == B_TYPE) {
    picture_delay = period;
  } else {
    // A reference picture uses the delay stored by the one before it and leaves one period for the
    // next.
    picture_delay = rc.next_ip_delay;
    rc.next_ip_delay = period;
  }
  if (rc.decoding_time == 0) {
    // The first picture waits until the buffer is seven eighths full: size 112 at 8000000 bit/s
    // gives 18063 ticks.
    int64_t bits = static_cast<int64_t>(s.vbv_buffer_size) * 16384 * 7 / 8;
    picture_delay = static_cast<int64_t>(bits * 90000.0 / s.bit_rate);
  }
  rc.decoding_time += picture_delay;
  double bitcount = static_cast<double>(c->k.bitcount(&c->s.bw));
  // Decoding time less the time the bits written so far take to arrive.
  double delay = rc.decoding_time - bitcount * 90000.0 / s.bit_rate;
  long long v = static_cast<long long>(delay);
  if (v < 0) v = 0;
  if (v > 65535) v = 65535;
  rc.vbv_delay = static_cast<int>(v);
  // The buffer must not overflow before the next picture is taken out, one
  // picture period later: this picture carries at least what would overflow.
  double tlow = 8.0 * std::floor((((rc.vbv_delay - rc.vbv_duration) / 90000.0 +
                                   1.0 / s.frame_rate) *
                                      s.bit_rate +
                                  7.0) /
                                 8.0);
  // With a delay of 18063, the duration of about 20644 and 25 pictures a second, Tlow is 90592
  // bits.
  rc.Tlow = tlow < 0 ? 0 : tlow;
  // Bits that can arrive before decoding, less those already written, in whole bytes with a margin
  // of 100 bits: 1605500 for that first picture if nothing is written yet.
  rc.Tmax = 8.0 * std::floor((rc.decoding_time * s.bit_rate / 90000.0 - bitcount) /
                             8.0) -
            100.0;
}

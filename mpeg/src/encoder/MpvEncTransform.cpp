// 8x8 forward and inverse DCT, quantisers and dequantisers (plain variants),
// and the scan and quantiser tables.
#include "MpvEncInternal.h"

// Converts 8x8 blocks between samples, DCT coefficients and quantised levels in integer
// arithmetic. The forward transform feeds the quantisers; the dequantisers rebuild coefficients
// that the inverse transform turns back into samples. Blocks stay in raster order throughout, and
// none of the functions here applies the scan tables. The mpeg1 flag selects the level limit and
// the way parity is corrected. Both transforms work in place, while quantisers and dequantisers
// write to a separate destination argument.
const uint8_t g_mpvZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Maps scan position to raster index (row * 8 + column). This order runs down the columns first:
// position 1 is index 8, where the zigzag has index 1.
const uint8_t g_mpvAltScan[64] = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
    41, 33, 26, 18, 3,  11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
    51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
    53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

// Indexed by scale code. The step between values doubles after 8, 24 and 56, so code 9 gives 10
// and code 31 gives 112.
const uint8_t g_mpvNonLinearQ[32] = {0,  1,  2,  3,  4,  5,  6,  7,
                                     8,  10, 12, 14, 16, 18, 20, 22,
                                     24, 28, 32, 36, 40, 44, 48, 52,
                                     56, 64, 72, 80, 88, 96, 104, 112};

// quantiser value 0..112 -> quantiser_scale_code (q_scale_type 1)
const uint8_t g_mpvMapNonLinear[113] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12, 13,
    13, 14, 14, 15, 15, 16, 16, 16, 17, 17, 17, 18, 18, 18, 18, 19, 19, 19, 19,
    20, 20, 20, 20, 21, 21, 21, 21, 22, 22, 22, 22, 23, 23, 23, 23, 24, 24, 24,
    24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 26, 26, 26, 26, 26, 26, 26, 26,
    27, 27, 27, 27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 28, 28, 29, 29, 29, 29,
    29, 29, 29, 29, 29, 29, 30, 30, 30, 30, 30, 30, 30, 31, 31, 31, 31, 31};

// ---------------------------------------------------------------------------
// Forward DCT

namespace {
// Splits the input into sums (even outputs) and differences (odd outputs). The scale is
// orthonormal: 46341 / 2^17 is about 1 / (2 sqrt 2). Products are 32-bit, so the sum of the eight
// inputs must stay within about 46340 in magnitude.
inline void Fdct8(const int* x, int* out) {
  int a0 = x[0] + x[7], a1 = x[1] + x[6], a2 = x[2] + x[5], a3 = x[3] + x[4];
  int b0 = x[0] - x[7], b1 = x[1] - x[6], b2 = x[2] - x[5], b3 = x[3] - x[4];
  int e0 = a0 + a3, e1 = a1 + a2, e2 = a1 - a2, e3 = a0 - a3;
  out[0] = ((e0 + e1) * 46341 + 65536) >> 17;
  out[4] = ((e0 - e1) * 46341 + 65536) >> 17;
  out[2] = (e3 * 60547 + e2 * 25080 + 65536) >> 17;
  out[6] = (e3 * 25080 - e2 * 60547 + 65536) >> 17;
  // p and q are (b1 + b2) and (b1 - b2) times 4 / sqrt 2. The factor 4 keeps two fraction bits
  // through this first rounding, which is why b0 and b3 are also multiplied by 4 below.
  int p = ((b2 + b1) * 46341 + 8192) >> 14;
  int q = ((b1 - b2) * 46341 + 8192) >> 14;
  int f0 = 4 * b0 + p, f1 = 4 * b0 - p, f2 = 4 * b3 + q, f3 = 4 * b3 - q;
  out[1] = (f0 * 16069 + f2 * 3196 + 65536) >> 17;
  out[7] = (f0 * 3196 - f2 * 16069 + 65536) >> 17;
  out[5] = (f3 * 13623 + f1 * 9102 + 65536) >> 17;
  out[3] = (f1 * 13623 - f3 * 9102 + 65536) >> 17;
}
}  // namespace

// Each pass transforms rows and writes its results as columns, so the second pass handles the
// original columns and restores the orientation. A flat block of 100 gives 283 after the first
// pass and a DC of 800 after the second.
void MpvEnc_ForwardDctPlain(int16_t* block) {
  int16_t tmp[64];
  int x[8], out[8];
  for (int r = 0; r < 8; r++) {
    for (int c = 0; c < 8; c++) x[c] = block[r * 8 + c];
    Fdct8(x, out);
    for (int k = 0; k < 8; k++) tmp[k * 8 + r] = static_cast<int16_t>(out[k]);
  }
  for (int r = 0; r < 8; r++) {
    for (int c = 0; c < 8; c++) x[c] = tmp[r * 8 + c];
    Fdct8(x, out);
    for (int k = 0; k < 8; k++) block[k * 8 + r] = static_cast<int16_t>(out[k]);
  }
}

// The two blocks must be contiguous, 128 values in all.
void MpvEnc_ForwardDctPairPlain(int16_t* blocks) {
  MpvEnc_ForwardDctPlain(blocks);
  MpvEnc_ForwardDctPlain(blocks + 64);
}

// ---------------------------------------------------------------------------
// Inverse DCT: accurate integer factorisation, 13-bit constants, rows first
// keeping two extra bits, columns second.

namespace {
constexpr int kFix_0_298631336 = 2446;
constexpr int kFix_0_390180644 = 3196;
constexpr int kFix_0_541196100 = 4433;
constexpr int kFix_0_765366865 = 6270;
constexpr int kFix_0_899976223 = 7373;
constexpr int kFix_1_175875602 = 9633;
constexpr int kFix_1_501321110 = 12299;
constexpr int kFix_1_847759065 = 15137;
constexpr int kFix_1_961570560 = 16069;
constexpr int kFix_2_053119869 = 16819;
constexpr int kFix_2_562915447 = 20995;
constexpr int kFix_3_072711026 = 25172;

// One 8-point inverse transform; results before descaling.
inline void Idct8(const int* in, int* out) {
  // Even half: a rotation of inputs 2 and 6 using three multiplications instead of four.
  int z2 = in[2], z3 = in[6];
  int z1 = (z2 + z3) * kFix_0_541196100;
  int tmp2 = z1 + z3 * (-kFix_1_847759065);
  int tmp3 = z1 + z2 * kFix_0_765366865;
  // Multiplying by 8192 brings inputs 0 and 4 to the 13-bit scale of the constants; a left shift
  // of a negative int is undefined before C++20.
  int tmp0 = (in[0] + in[4]) * 8192;
  int tmp1 = (in[0] - in[4]) * 8192;
  int tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3;
  int tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

  // Odd half: the shared products z1 to z5 must be formed from the unscaled inputs, before t0 to
  // t3 are overwritten.
  int t0 = in[7], t1 = in[5], t2 = in[3], t3 = in[1];
  z1 = t0 + t3;
  z2 = t1 + t2;
  z3 = t0 + t2;
  int z4 = t1 + t3;
  int z5 = (z3 + z4) * kFix_1_175875602;
  t0 *= kFix_0_298631336;
  t1 *= kFix_2_053119869;
  t2 *= kFix_3_072711026;
  t3 *= kFix_1_501321110;
  z1 *= -kFix_0_899976223;
  z2 *= -kFix_2_562915447;
  z3 *= -kFix_1_961570560;
  z4 *= -kFix_0_390180644;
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
}  // namespace

void MpvEnc_InverseDctPlain(int16_t* block) {
  int in[8], out[8];
  for (int r = 0; r < 8; r++) {
    int16_t* row = block + r * 8;
    // Shortcut for a row with only its first coefficient. It matches the full path exactly, since
    // (x * 8192 + 1024) >> 11 is x * 4.
    if ((row[1] | row[2] | row[3] | row[4] | row[5] | row[6] | row[7]) == 0) {
      int16_t dc = static_cast<int16_t>(row[0] * 4);
      for (int c = 0; c < 8; c++) row[c] = dc;
      continue;
    }
    for (int c = 0; c < 8; c++) in[c] = row[c];
    Idct8(in, out);
    for (int c = 0; c < 8; c++)
      row[c] = static_cast<int16_t>((out[c] + 1024) >> 11);
  }
  for (int c = 0; c < 8; c++) {
    for (int r = 0; r < 8; r++) in[r] = block[r * 8 + c];
    Idct8(in, out);
    // The shift of 18 removes 13 constant bits, the 2 extra bits of the row pass and the factor of
    // 8 from both passes. A lone DC of 800 becomes 3200, then 100.
    for (int r = 0; r < 8; r++)
      block[r * 8 + c] = static_cast<int16_t>((out[r] + 131072) >> 18);
  }
}

// ---------------------------------------------------------------------------
// Quantisers

int MpvEnc_QuantIntraPlain(const int16_t* src, int16_t* dst, int dc_prec,
                           const uint8_t* matrix, const uint16_t*, int mq,
                           int mpeg1) {
  // dc_prec must be 0 to 3, giving divisors 8, 4, 2, 1; a larger value would divide by zero.
  int d = 8 >> dc_prec;
  int x = src[0];
  // Rounds half away from zero by working on the magnitude: -20 with d = 8 gives -3. The DC level
  // is not limited by lim.
  dst[0] = static_cast<int16_t>(x >= 0 ? (x + (d >> 1)) / d : -((-x + (d >> 1)) / d));
  // Rounding offset of about 3/8 of the 2 * mq step. With w = 16 and mq = 4, a coefficient of 47
  // scales to 94, and (94 + 3) / 8 gives 12.
  int add = (3 * mq + 2) >> 2;
  int lim = mpeg1 ? 255 : 2047;
  for (int i = 1; i < 64; i++) {
    x = src[i];
    int ax = x < 0 ? -x : x;
    int w = matrix[i];
    int y = (32 * ax + (w >> 1)) / w;
    y = (y + add) / (2 * mq);
    if (y > lim) y = lim;
    dst[i] = static_cast<int16_t>(x >= 0 ? y : -y);
  }
  return 1;
}

int MpvEnc_QuantNonIntraPlain(const int16_t* src, int16_t* dst,
                              const uint8_t* matrix, const uint16_t*, int mq,
                              int mpeg1) {
  int lim = mpeg1 ? 255 : 2047;
  int nzflag = 0;
  for (int i = 0; i < 64; i++) {
    int x = src[i];
    int ax = x < 0 ? -x : x;
    int w = matrix[i];
    // No offset is added before the last division, so small values fall to zero more readily: the
    // 47 that gives 12 in the intra rule gives 11 here. Matrix entries and mq must be nonzero.
    int y = ((32 * ax + (w >> 1)) / w) / (2 * mq);
    if (y > lim) y = lim;
    dst[i] = static_cast<int16_t>(x >= 0 ? y : -y);
    nzflag |= y;
  }
  return nzflag != 0;
}

// Builds a coded-block mask with block 0 in the highest of n bits. With n = 6 and only blocks 0
// and 5 nonzero, the result is 33. This relies on the single-block quantiser returning exactly 0
// or 1.
int MpvEnc_QuantNonIntraBlocksPlain(const int16_t* src, int16_t* dst, int n,
                                    const uint8_t* matrix, const uint16_t* recip, int mq,
                                    int mpeg1) {
  int cbp = 0;
  for (int k = 0; k < n; k++)
    cbp = cbp << 1 | MpvEnc_QuantNonIntraPlain(src + 64 * k, dst + 64 * k, matrix, recip, mq, mpeg1);
  return cbp;
}

// ---------------------------------------------------------------------------
// Dequantisers

namespace {
inline int Clamp2048(int v) { return v < -2048 ? -2048 : (v > 2047 ? 2047 : v); }
}  // namespace

void MpvEnc_DequantIntraPlain(const int16_t* src, int16_t* dst, int dc_prec,
                              const uint8_t* matrix, int mq, int mpeg1) {
  int v0 = src[0] * (1 << (3 - dc_prec));
  if (mpeg1) {
    dst[0] = static_cast<int16_t>(v0);
    for (int i = 1; i < 64; i++) {
      int v = (src[i] * matrix[i] * mq) / 16;
      // Makes nonzero even values odd by moving them one towards zero, so 48 becomes 47 and -48
      // becomes -47. It runs before the clamp.
      if ((v & 1) == 0 && v != 0) v += v > 0 ? -1 : 1;
      dst[i] = static_cast<int16_t>(Clamp2048(v));
    }
    return;
  }
  int sum = v0;
  dst[0] = static_cast<int16_t>(v0);
  for (int i = 1; i < 64; i++) {
    int v = Clamp2048((src[i] * matrix[i] * mq) / 16);
    sum += v;
    dst[i] = static_cast<int16_t>(v);
  }
  // Parity is corrected once per block here: if the sum of the clamped values and DC is even,
  // flipping the low bit of the last coefficient makes it odd.
  if ((sum & 1) == 0) dst[63] ^= 1;
}

void MpvEnc_DequantNonIntraPlain(const int16_t* src, int16_t* dst,
                                 const uint8_t* matrix, int mq, int mpeg1) {
  if (mpeg1) {
    for (int i = 0; i < 64; i++) {
      int s = src[i];
      // Zero needs its own case, because the sign term below would otherwise rebuild it as a
      // nonzero value.
      if (s == 0) {
        dst[i] = 0;
        continue;
      }
      // Rebuilds to the middle of the quantiser interval: level 11 with weight 16 and mq 4 gives
      // 23 * 64 / 32 = 46, which the parity step then turns into 45.
      int v = ((2 * s + (s > 0 ? 1 : -1)) * matrix[i] * mq) / 32;
      if ((v & 1) == 0 && v != 0) v += v > 0 ? -1 : 1;
      dst[i] = static_cast<int16_t>(Clamp2048(v));
    }
    return;
  }
  int sum = 0;
  for (int i = 0; i < 64; i++) {
    int s = src[i];
    int v = 0;
    if (s != 0) v = Clamp2048(((2 * s + (s > 0 ? 1 : -1)) * matrix[i] * mq) / 32);
    sum += v;
    dst[i] = static_cast<int16_t>(v);
  }
  // An all-zero block has an even sum, so it comes out with dst[63] equal to 1.
  if ((sum & 1) == 0) dst[63] ^= 1;
}

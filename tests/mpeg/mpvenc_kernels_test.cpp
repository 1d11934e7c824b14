// Transforms, quantisers, distance kernels, searches and prediction of the
// video encoder; the fast kernels must agree with the plain ones exactly.
#include "mpvenc_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {
std::mt19937 g_rng(1234);

void RandomBlock(int16_t* b, int lo, int hi) {
  std::uniform_int_distribution<int> d(lo, hi);
  for (int i = 0; i < 64; i++) b[i] = static_cast<int16_t>(d(g_rng));
}

void ReferenceDct(const int16_t* in, double* out) {
  for (int v = 0; v < 8; v++)
    for (int u = 0; u < 8; u++) {
      double s = 0;
      for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
          s += in[y * 8 + x] * std::cos((2 * x + 1) * u * M_PI / 16) *
               std::cos((2 * y + 1) * v * M_PI / 16);
      double cu = u ? 1.0 : std::sqrt(0.5), cv = v ? 1.0 : std::sqrt(0.5);
      out[v * 8 + u] = s * cu * cv / 4;
    }
}

// A test encoder open gives the kernels their tables (clipping, matrices).
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Mpv()->kernel_choice = 0;
    ASSERT_EQ(MpvEnc_Open(Mpv(), mpvtest::TempPath("kernels.m2v").c_str(), MPVENC_MPEG2, 4, 8, 12,
                          3, 1, 4000, 112, 1, 352, 288, 1, 2, 1, 10, 0, nullptr, 0, nullptr,
                          0, 0, 1, ""),
              0);
  }
  void TearDown() override { MpvEnc_Close(Mpv(), nullptr, nullptr); }
};
}  // namespace

TEST_F(KernelTest, ForwardAndInverseDctAreAccurateAndAllVariantsAgree) {
  for (int n = 0; n < 300; n++) {
    int16_t b[64], p[64], f[64], a[64];
    RandomBlock(b, n % 2 ? -255 : -40, n % 2 ? 255 : 40);
    std::memcpy(p, b, sizeof b);
    std::memcpy(f, b, sizeof b);
    std::memcpy(a, b, sizeof b);
    MpvEnc_ForwardDctPlain(p);
    MpvEnc_ForwardDctFast(f);
    ASSERT_EQ(std::memcmp(p, f, sizeof p), 0);
    if (MpvEnc_HaveAvx2()) {
      MpvEnc_ForwardDctAvx2(a);
      ASSERT_EQ(std::memcmp(p, a, sizeof p), 0);
    }
    double ref[64];
    ReferenceDct(b, ref);
    for (int i = 0; i < 64; i++) ASSERT_LE(std::fabs(p[i] - ref[i]), 1.5) << i;

    // inverse of the forward result comes back to the samples
    std::memcpy(f, p, sizeof p);
    std::memcpy(a, p, sizeof p);
    MpvEnc_InverseDctPlain(p);
    MpvEnc_InverseDctFast(f);
    ASSERT_EQ(std::memcmp(p, f, sizeof p), 0);
    if (MpvEnc_HaveAvx2()) {
      MpvEnc_InverseDctAvx2(a);
      ASSERT_EQ(std::memcmp(p, a, sizeof p), 0);
    }
    for (int i = 0; i < 64; i++) ASSERT_LE(std::abs(p[i] - b[i]), 2) << i;
  }
  // extreme dequantised coefficients, and any 16-bit ones (whose sums wrap
  // as the plain form's casts do): the variants still agree
  for (int n = 0; n < 100; n++) {
    int16_t p[64], f[64];
    if (n % 2)
      RandomBlock(p, -32768, 32767);
    else
      RandomBlock(p, -2048, 2047);
    std::memcpy(f, p, sizeof p);
    std::vector<int16_t> a(p, p + 64);  // the block alone on the heap
    MpvEnc_InverseDctPlain(p);
    MpvEnc_InverseDctFast(f);
    ASSERT_EQ(std::memcmp(p, f, sizeof p), 0);
    if (MpvEnc_HaveAvx2()) {
      MpvEnc_InverseDctAvx2(a.data());
      ASSERT_EQ(std::memcmp(p, a.data(), sizeof p), 0);
    }
  }
  // sparse blocks, as coded ones mostly are: each coefficient alone at the
  // range ends, and beside the DC (rows of only a DC take a short way)
  for (int i = 0; i < 64; i++)
    for (int v : {-2048, 2047}) {
      for (int dc : {0, -2048, 2047}) {
        int16_t p[64] = {}, f[64], a[64];
        p[0] = static_cast<int16_t>(dc);
        p[i] = static_cast<int16_t>(v);
        std::memcpy(f, p, sizeof p);
        std::memcpy(a, p, sizeof p);
        MpvEnc_InverseDctPlain(p);
        MpvEnc_InverseDctFast(f);
        ASSERT_EQ(std::memcmp(p, f, sizeof p), 0) << i << " " << v << " " << dc;
        if (MpvEnc_HaveAvx2()) {
          MpvEnc_InverseDctAvx2(a);
          ASSERT_EQ(std::memcmp(p, a, sizeof p), 0) << i << " " << v << " " << dc;
        }
      }
    }
}

// The pair form works in 16 bits: the blocks that drive its sums and products
// furthest (every sample +-255 by the sign of a basis function) and random
// differences give the plain results.
TEST_F(KernelTest, PairForwardDctGivesThePlainResultsOnSampleDifferences) {
  std::vector<std::vector<int16_t>> cases;
  for (int v = 0; v < 8; v++)
    for (int u = 0; u < 8; u++)
      for (const int sign : {1, -1}) {
        std::vector<int16_t> b(64);
        for (int y = 0; y < 8; y++)
          for (int x = 0; x < 8; x++) {
            const double basis = std::cos((2 * x + 1) * u * M_PI / 16) * std::cos((2 * y + 1) * v * M_PI / 16);
            b[y * 8 + x] = static_cast<int16_t>(sign * (basis >= 0 ? 255 : -255));
          }
        cases.push_back(b);
      }
  std::bernoulli_distribution sign;
  for (int n = 0; n < 300; n++) {
    std::vector<int16_t> b(64);
    RandomBlock(b.data(), n % 3 ? -255 : -16, n % 3 ? 255 : 16);
    // full-scale differences of random signs
    if (n % 3 == 2)
      for (auto& v : b) v = static_cast<int16_t>(sign(g_rng) ? 255 : -255);
    cases.push_back(b);
  }
  for (size_t n = 0; n + 1 < cases.size(); n++) {
    int16_t want[128], fast[128];
    std::memcpy(want, cases[n].data(), 128);
    std::memcpy(want + 64, cases[n + 1].data(), 128);
    std::memcpy(fast, want, sizeof want);
    // exactly the two blocks on the heap, so a read past them is caught
    std::vector<int16_t> avx2(want, want + 128);
    MpvEnc_ForwardDctPlain(want);
    MpvEnc_ForwardDctPlain(want + 64);
    MpvEnc_ForwardDctPairFast(fast);
    ASSERT_EQ(std::memcmp(want, fast, sizeof want), 0) << n;
    if (MpvEnc_HaveAvx2()) {
      MpvEnc_ForwardDctPairAvx2(avx2.data());
      ASSERT_EQ(std::memcmp(want, avx2.data(), sizeof want), 0) << n;
    }
  }
}

// Differences and pair transform in one: the two areas in separate
// allocations, each ending with its last row (a read past either is caught),
// at the sample extremes and at random.
TEST_F(KernelTest, SubtractTransformPairAgreesWithItsParts) {
  constexpr int S = 40;
  const size_t n = S * 7 + 8;
  std::uniform_int_distribution<int> d(0, 255);
  std::bernoulli_distribution coin;
  using Kernel = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, int,
                          int16_t*);
  std::vector<Kernel> kernels = {MpvEnc_SubtractTransformPairPlain,
                                 MpvEnc_SubtractTransformPairFast};
  if (MpvEnc_HaveAvx2()) kernels.push_back(MpvEnc_SubtractTransformPairAvx2);
  for (int t = 0; t < 200; t++) {
    // odd cases: the two areas side by side, as a macroblock's luma pairs
    const bool side = t % 2 == 1;
    std::vector<uint8_t> p0(side ? n + 8 : n), c0(side ? n + 8 : n), p1(n), c1(n);
    for (auto* v : {&p0, &c0, &p1, &c1})
      for (auto& x : *v)
        x = static_cast<uint8_t>(t % 4 == 0 ? (coin(g_rng) ? 255 : 0)
                                 : t % 4 == 1 ? 255 * (v == &c0 || v == &c1)
                                              : d(g_rng));
    const uint8_t* pred1 = side ? p0.data() + 8 : p1.data();
    const uint8_t* cur1 = side ? c0.data() + 8 : c1.data();
    int16_t want[128];
    MpvEnc_SubtractPredictionPlain(p0.data(), c0.data(), S, want);
    MpvEnc_SubtractPredictionPlain(pred1, cur1, S, want + 64);
    MpvEnc_ForwardDctPairPlain(want);
    for (size_t k = 0; k < kernels.size(); k++) {
      std::vector<int16_t> got(128, 7);
      kernels[k](p0.data(), c0.data(), pred1, cur1, S, got.data());
      ASSERT_EQ(std::memcmp(want, got.data(), sizeof want), 0) << "case " << t << " kernel " << k;
    }
  }
}

// Inverse transform and reconstruction in one: prediction and output each
// end with the block's last row, coefficients from small to the extremes.
TEST_F(KernelTest, InverseDctAddAgreesWithItsParts) {
  constexpr int S = 40;
  const size_t n = S * 7 + 8;
  std::uniform_int_distribution<int> d(0, 255);
  using Kernel = void (*)(int16_t*, const uint8_t*, uint8_t*, int);
  std::vector<Kernel> kernels = {MpvEnc_InverseDctAddPlain, MpvEnc_InverseDctAddFast};
  if (MpvEnc_HaveAvx2()) kernels.push_back(MpvEnc_InverseDctAddAvx2);
  for (int t = 0; t < 200; t++) {
    std::vector<uint8_t> pred(n);
    for (auto& x : pred) x = static_cast<uint8_t>(t % 5 == 0 ? 255 * (t % 2) : d(g_rng));
    int16_t coef[64];
    const int range = t % 4 == 0 ? 16 : t % 4 == 1 ? 2047 : t % 4 == 2 ? 300 : 32767;
    RandomBlock(coef, -range - (range == 32767), range);
    if (t % 4 == 3) {
      coef[0] = -32768;
      coef[63] = 32767;
    }
    int16_t tmp[64];
    std::memcpy(tmp, coef, sizeof coef);
    std::vector<uint8_t> want(n, 9);
    MpvEnc_InverseDctPlain(tmp);
    MpvEnc_AddPredictionPlain(pred.data(), want.data(), S, tmp);
    for (size_t k = 0; k < kernels.size(); k++) {
      std::vector<int16_t> blk(coef, coef + 64);
      std::vector<uint8_t> got(n, 9);
      kernels[k](blk.data(), pred.data(), got.data(), S);
      ASSERT_EQ(want, got) << "case " << t << " kernel " << k;
    }
  }
}

TEST_F(KernelTest, QuantisersAgreeForEveryScaleAndMatrix) {
  uint8_t matrices[3][64];
  std::memcpy(matrices[0], g_mpvDefaultIntraInit, 64);
  std::memset(matrices[1], 16, 64);
  std::uniform_int_distribution<int> w(1, 255);
  for (int i = 0; i < 64; i++) matrices[2][i] = static_cast<uint8_t>(i % 7 == 0 ? (i % 2 ? 1 : 255) : w(g_rng));
  for (const auto& m : matrices)
    for (int mq = 1; mq <= 112; mq++)
      for (int mpeg1 = 0; mpeg1 < 2; mpeg1++)
        for (int n = 0; n < 6; n++) {
          int16_t src[64], a[64], b[64];
          RandomBlock(src, n == 2 ? -32768 : -2048, n == 2 ? 32767 : 2047);
          if (n == 0)
            for (int i = 0; i < 64; i++) src[i] = static_cast<int16_t>(src[i] / 16);
          if (n == 2) src[37] = -32768;
          if (n == 3) {
            // where a level steps up (and just below): 32|x| + W/2 at a
            // multiple of 2 mq W, or of W with the intra rounding
            std::uniform_int_distribution<int> level(1, 40), bit(0, 1);
            const int add = (3 * mq + 2) / 4;
            for (int i = 0; i < 64; i++) {
              const int k = level(g_rng), w = m[i];
              const long need = bit(g_rng) ? 2L * mq * w * k : static_cast<long>(w) * (2 * mq * k - add);
              long ax = std::max(0L, (need - w / 2 + 31) / 32 - bit(g_rng));
              ax = std::min(ax, 32767L);
              src[i] = static_cast<int16_t>(bit(g_rng) ? -ax : ax);
            }
          }
          if (n >= 4) {
            // every magnitude the largest whose non-intra level is 0, or one
            // of them a step more (level 1)
            std::uniform_int_distribution<int> pos(0, 63);
            const int one = n == 5 ? pos(g_rng) : -1;
            for (int i = 0; i < 64; i++) {
              const int w = m[i];
              const int ax = (2 * mq * w - w / 2 + 31) / 32 - (i == one ? 0 : 1);
              src[i] = static_cast<int16_t>(i % 3 ? ax : -ax);
            }
          }
          const int dc_prec = (mq + n) % 4;
          for (const bool avx2 : {false, true}) {
            if (avx2 && !MpvEnc_HaveAvx2()) continue;
            int ra = MpvEnc_QuantIntraPlain(src, a, dc_prec, m, nullptr, mq, mpeg1);
            int rb = (avx2 ? MpvEnc_QuantIntraAvx2 : MpvEnc_QuantIntraFast)(src, b, dc_prec, m, nullptr, mq, mpeg1);
            ASSERT_EQ(ra, rb);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "intra mq " << mq << " avx2 " << avx2;
            // in place, as the coder calls them, in a block of its own on the heap
            std::vector<int16_t> v(src, src + 64);
            (avx2 ? MpvEnc_QuantIntraAvx2 : MpvEnc_QuantIntraFast)(v.data(), v.data(), dc_prec, m, nullptr, mq, mpeg1);
            ASSERT_EQ(std::memcmp(a, v.data(), sizeof a), 0) << "intra in place mq " << mq;
            ra = MpvEnc_QuantNonIntraPlain(src, a, m, nullptr, mq, mpeg1);
            if (n >= 4) {
              ASSERT_EQ(ra, n == 5 ? 1 : 0) << "mq " << mq;
            }
            v.assign(src, src + 64);
            rb = (avx2 ? MpvEnc_QuantNonIntraAvx2 : MpvEnc_QuantNonIntraFast)(v.data(), v.data(), m, nullptr, mq, mpeg1);
            ASSERT_EQ(ra, rb);
            ASSERT_EQ(std::memcmp(a, v.data(), sizeof a), 0) << "non-intra mq " << mq << " avx2 " << avx2;
          }
        }
}

// Levels over the whole int16 range, sparse blocks (where the MPEG-2
// mismatch control decides the last coefficient), every scale and the
// largest weights; also in place, as the coder calls them.
// A macroblock's blocks at once: the levels of the single-block rule, and
// the pattern with the first block in the highest bit (blocks that come to
// nothing among them), the blocks ending the allocation.
TEST_F(KernelTest, MacroblockQuantiserGivesLevelsAndPattern) {
  using Kernel = int (*)(const int16_t*, int16_t*, int, const uint8_t*, const uint16_t*, int, int);
  std::vector<Kernel> kernels = {MpvEnc_QuantNonIntraBlocksPlain, MpvEnc_QuantNonIntraBlocksFast};
  if (MpvEnc_HaveAvx2()) kernels.push_back(MpvEnc_QuantNonIntraBlocksAvx2);
  std::bernoulli_distribution coin;
  std::uniform_int_distribution<int> w(1, 255);
  uint8_t m[64];
  for (int i = 0; i < 64; i++) m[i] = static_cast<uint8_t>(i == 5 ? 1 : i == 9 ? 255 : w(g_rng));
  for (int n : {6, 8, 12})
    for (int mq : {1, 2, 31, 62, 112})
      for (int t = 0; t < 8; t++) {
        std::vector<int16_t> src(64 * static_cast<size_t>(n));
        for (int k = 0; k < n; k++) {
          // small blocks quantise to nothing at coarse scales
          const int range = coin(g_rng) ? 8 : (t == 7 ? 32767 : 2047);
          RandomBlock(src.data() + 64 * k, -range, range);
        }
        std::vector<int16_t> want(src.size());
        int cbp = 0;
        for (int k = 0; k < n; k++)
          cbp = cbp << 1 | MpvEnc_QuantNonIntraPlain(src.data() + 64 * k, want.data() + 64 * k, m,
                                                     Mpv()->s.i_inter_q, mq, t & 1);
        for (size_t k = 0; k < kernels.size(); k++) {
          std::vector<int16_t> got(src);
          EXPECT_EQ(kernels[k](got.data(), got.data(), n, m, Mpv()->s.i_inter_q, mq, t & 1),
                    cbp)
              << n << " " << mq << " " << k;
          ASSERT_EQ(got, want) << n << " " << mq << " " << k;
        }
      }
}

TEST_F(KernelTest, FastDequantisersGiveThePlainResults) {
  uint8_t matrices[2][64];
  std::memcpy(matrices[0], g_mpvDefaultIntraInit, 64);
  std::uniform_int_distribution<int> w(1, 255), pick(0, 63);
  for (int i = 0; i < 64; i++) matrices[1][i] = static_cast<uint8_t>(i % 5 == 0 ? 255 : w(g_rng));
  int mismatches = 0;
  for (const auto& m : matrices)
    for (int mq = 1; mq <= 128; mq++)
      for (int mpeg1 = 0; mpeg1 < 2; mpeg1++)
        for (int n = 0; n < 4; n++) {
          int16_t src[64] = {}, a[64], b[64];
          if (n < 2) {
            RandomBlock(src, n == 0 ? -32768 : -2048, n == 0 ? 32767 : 2047);
          } else {
            for (int k = 0; k < n; k++) src[pick(g_rng)] = static_cast<int16_t>(pick(g_rng) - 32);
          }
          const int dc_prec = mq % 4;
          for (const bool avx2 : {false, true}) {
            if (avx2 && !MpvEnc_HaveAvx2()) continue;
            MpvEnc_DequantIntraPlain(src, a, dc_prec, m, mq, mpeg1);
            (avx2 ? MpvEnc_DequantIntraAvx2 : MpvEnc_DequantIntraFast)(src, b, dc_prec, m, mq, mpeg1);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0)
                << "intra mq " << mq << " mpeg1 " << mpeg1 << " n " << n << " avx2 " << avx2;
            MpvEnc_DequantNonIntraPlain(src, a, m, mq, mpeg1);
            std::memcpy(b, src, sizeof b);
            (avx2 ? MpvEnc_DequantNonIntraAvx2 : MpvEnc_DequantNonIntraFast)(b, b, m, mq, mpeg1);
            ASSERT_EQ(std::memcmp(a, b, sizeof a), 0)
                << "non-intra mq " << mq << " mpeg1 " << mpeg1 << " n " << n << " avx2 " << avx2;
          }
          mismatches += !mpeg1 && src[63] == 0 && a[63] != 0;
        }
  EXPECT_GT(mismatches, 0);  // blocks whose last coefficient the mismatch control changed
}

TEST_F(KernelTest, QuantiserAndDequantiserRules) {
  const uint8_t* intra = g_mpvDefaultIntraInit;
  uint8_t flat[64];
  std::memset(flat, 16, 64);
  int16_t z[64] = {}, out[64];
  // zero block: zero levels, and the MPEG-2 mismatch control sets the last bit
  EXPECT_EQ(MpvEnc_QuantNonIntraPlain(z, out, flat, nullptr, 8, 0), 0);
  MpvEnc_DequantNonIntraPlain(z, out, flat, 8, 0);
  EXPECT_EQ(out[63], 1);
  MpvEnc_DequantIntraPlain(z, out, 0, intra, 8, 0);
  EXPECT_EQ(out[63], 1);
  MpvEnc_DequantNonIntraPlain(z, out, flat, 8, 1);
  EXPECT_EQ(out[63], 0);

  int16_t b[64] = {};
  b[0] = 1016;
  MpvEnc_QuantIntraPlain(b, out, 0, intra, nullptr, 8, 0);
  EXPECT_EQ(out[0], 127);
  MpvEnc_DequantIntraPlain(out, out, 0, intra, 8, 0);
  EXPECT_EQ(out[0], 1016);

  // MPEG-1 makes even dequantised values odd toward zero
  int16_t lv[64] = {};
  lv[1] = 4;
  lv[2] = -4;
  MpvEnc_DequantIntraPlain(lv, out, 0, flat, 16, 1);
  EXPECT_EQ(out[1], 63);
  EXPECT_EQ(out[2], -63);

  // AC limits: 255 for MPEG-1, 2047 for MPEG-2
  int16_t big[64] = {};
  big[1] = 599;   // level 300 with W 16, mq 2
  big[2] = 4095;  // level 2048
  MpvEnc_QuantIntraPlain(big, out, 0, flat, nullptr, 2, 1);
  EXPECT_EQ(out[1], 255);
  MpvEnc_QuantIntraPlain(big, out, 0, flat, nullptr, 2, 0);
  EXPECT_EQ(out[1], 300);
  EXPECT_EQ(out[2], 2047);

  // coefficients below the scale quantise to nothing with the flat matrix
  int16_t small[64];
  for (int i = 0; i < 64; i++) small[i] = static_cast<int16_t>((i % 2 ? -1 : 1) * (i % 10));
  EXPECT_EQ(MpvEnc_QuantNonIntraPlain(small, out, flat, nullptr, 10, 0), 0);

  int16_t one[64] = {};
  one[5] = 1;
  one[6] = -1;
  MpvEnc_DequantNonIntraPlain(one, out, flat, 2, 0);
  EXPECT_EQ(out[5], 3);
  EXPECT_EQ(out[6], -3);
}

TEST_F(KernelTest, DistanceKernelsAgreeAndMeasure) {
  const int S = 64;
  std::vector<uint8_t> ref(S * 40), cur(S * 40), bwd(S * 40);
  std::uniform_int_distribution<int> d(0, 255);
  for (auto* v : {&ref, &cur, &bwd})
    for (auto& x : *v) x = static_cast<uint8_t>(d(g_rng));
  for (int h : {8, 16})
    for (int hx = 0; hx < 2; hx++)
      for (int hy = 0; hy < 2; hy++) {
        const uint8_t* r = ref.data() + 3 * S + 5;
        const uint8_t* c = cur.data() + 2 * S + 1;
        int full = MpvEnc_SadPlain(r, c, S, hx, hy, h, 1 << 30);
        EXPECT_EQ(MpvEnc_SadFast(r, c, S, hx, hy, h, 1 << 30), full);
        // with a limit the plain kernel may stop early, never below the limit
        int part = MpvEnc_SadPlain(r, c, S, hx, hy, h, 100);
        EXPECT_GE(part, 100);
        EXPECT_EQ(MpvEnc_SquaredErrorPlain(r, c, S, hx, hy, h),
                  MpvEnc_SquaredErrorFast(r, c, S, hx, hy, h));
        for (int bx = 0; bx < 2; bx++)
          for (int by = 0; by < 2; by++) {
            const uint8_t* b = bwd.data() + 7 * S + 9;
            EXPECT_EQ(MpvEnc_BiSadPlain(r, b, c, S, hx, hy, bx, by, h),
                      MpvEnc_BiSadFast(r, b, c, S, hx, hy, bx, by, h));
            EXPECT_EQ(MpvEnc_BiSquaredErrorPlain(r, b, c, S, hx, hy, bx, by, h),
                      MpvEnc_BiSquaredErrorFast(r, b, c, S, hx, hy, bx, by, h));
          }
      }
  EXPECT_EQ(MpvEnc_VariancePlain(cur.data(), S), MpvEnc_VarianceFast(cur.data(), S));
  std::vector<uint8_t> flat(S * 16, 77), half(S * 16, 0);
  for (int y = 0; y < 16; y++) std::memset(&half[y * S + 8], 255, 8);
  EXPECT_EQ(MpvEnc_VariancePlain(flat.data(), S), 0);
  EXPECT_EQ(MpvEnc_VariancePlain(half.data(), S), 4161600);  // 256 * 16256.25
  EXPECT_EQ(MpvEnc_VarianceFast(half.data(), S), 4161600);
}

// The two-line distance kernels give the single-line ones' results exactly
// (a distance at the limit included: both stop at half the block), from
// random samples and the extremes, reading nothing past the lines and the
// columns the prediction needs (each window ends at its allocation's end).
TEST_F(KernelTest, TwoLineDistanceKernelsGiveTheSingleLineResults) {
  if (!MpvEnc_HaveAvx2()) GTEST_SKIP() << "no AVX2";
  const int S = 40;
  std::uniform_int_distribution<int> d(0, 255);
  auto window = [&](int h, int hx, int hy, int fill) {
    std::vector<uint8_t> v(static_cast<size_t>(S) * (h - 1 + hy) + 16 + hx);
    for (auto& x : v) x = static_cast<uint8_t>(fill == 0 ? d(g_rng) : fill == 1 ? 255 : 0);
    return v;
  };
  for (int h : {4, 8, 16})
    for (int fill = 0; fill < 3; fill++)
      for (int flags = 0; flags < 4; flags++) {
        const int hx = flags & 1, hy = flags >> 1;
        const auto ref = window(h, hx, hy, fill), cur = window(h, 0, 0, fill == 0 ? 0 : 3 - fill);
        const int full = MpvEnc_SadPlain(ref.data(), cur.data(), S, hx, hy, h, 1 << 30);
        if (fill) {
          EXPECT_EQ(full, 16 * h * 255);
        }
        for (int limit : {1 << 30, full / 2, full / 2 + 1, 1})
          ASSERT_EQ(MpvEnc_SadAvx2(ref.data(), cur.data(), S, hx, hy, h, limit),
                    MpvEnc_SadFast(ref.data(), cur.data(), S, hx, hy, h, limit))
              << h << " " << fill << " " << flags << " " << limit;
        ASSERT_EQ(MpvEnc_SquaredErrorAvx2(ref.data(), cur.data(), S, hx, hy, h),
                  MpvEnc_SquaredErrorPlain(ref.data(), cur.data(), S, hx, hy, h))
            << h << " " << fill << " " << flags;
        for (int bflags = 0; bflags < 4; bflags++) {
          const int bx = bflags & 1, by = bflags >> 1;
          const auto bwd = window(h, bx, by, fill == 0 ? 0 : 3 - fill);
          ASSERT_EQ(MpvEnc_BiSadAvx2(ref.data(), bwd.data(), cur.data(), S, hx, hy, bx, by, h),
                    MpvEnc_BiSadPlain(ref.data(), bwd.data(), cur.data(), S, hx, hy, bx, by, h))
              << h << " " << fill << " " << flags << " " << bflags;
          ASSERT_EQ(
              MpvEnc_BiSquaredErrorAvx2(ref.data(), bwd.data(), cur.data(), S, hx, hy, bx, by, h),
              MpvEnc_BiSquaredErrorPlain(ref.data(), bwd.data(), cur.data(), S, hx, hy, bx, by, h))
              << h << " " << fill << " " << flags << " " << bflags;
        }
      }
}

// Eight neighbouring candidates at once: each exact, from the random samples
// up to the largest distance (white on black), reading no sample past the
// 23 columns of each line (the window ends at the allocation's end).
TEST_F(KernelTest, RowOfEightDistancesAgreeWithSingleOnes) {
  const int S = 40;
  std::uniform_int_distribution<int> d(0, 255);
  for (int h : {8, 16})
    for (int fill = 0; fill < 3; fill++) {
      std::vector<uint8_t> ref(static_cast<size_t>(S) * (h - 1) + 23), cur(static_cast<size_t>(S) * h);
      for (auto& x : ref) x = static_cast<uint8_t>(fill == 0 ? d(g_rng) : (fill == 1 ? 255 : 0));
      for (auto& x : cur) x = static_cast<uint8_t>(fill == 0 ? d(g_rng) : (fill == 1 ? 0 : 255));
      int want[8];
      for (int k = 0; k < 8; k++)
        want[k] = MpvEnc_SadPlain(ref.data() + k, cur.data(), S, 0, 0, h, 1 << 30);
      if (fill) {
        EXPECT_EQ(want[0], 16 * h * 255);
      }
      using Row8 = void (*)(const uint8_t*, const uint8_t*, int, int, int*);
      std::vector<Row8> kernels = {MpvEnc_SadRow8Plain, MpvEnc_SadRow8Fast};
      if (MpvEnc_HaveAvx2()) kernels.push_back(MpvEnc_SadRow8Avx2);
      for (Row8 k : kernels) {
        int got[8] = {};
        k(ref.data(), cur.data(), S, h, got);
        for (int n = 0; n < 8; n++) {
          ASSERT_EQ(got[n], want[n]) << h << " " << fill << " " << n;
        }
      }
    }
}

// Sixteen candidates of a line, pairs 8 or 16 apart: each exact, the bits
// those below the limit, reading no sample past the gap + 23 columns of each
// line (the window ends at the allocation's end).
TEST_F(KernelTest, RowOfSixteenDistancesAgreeWithSingleOnes) {
  const int S = 48;
  std::uniform_int_distribution<int> d(0, 255);
  using Row16 = unsigned (*)(const uint8_t*, const uint8_t*, int, int, int, int, int*);
  std::vector<Row16> kernels = {MpvEnc_SadRow16Plain, MpvEnc_SadRow16Fast};
  if (MpvEnc_HaveAvx2()) kernels.push_back(MpvEnc_SadRow16Avx2);
  for (int gap : {8, 16})
    for (int h : {8, 16})
      for (int fill = 0; fill < 3; fill++) {
        std::vector<uint8_t> ref(static_cast<size_t>(S) * (h - 1) + gap + 23);
        std::vector<uint8_t> cur(static_cast<size_t>(S) * (h - 1) + 16);
        for (auto& x : ref) x = static_cast<uint8_t>(fill == 0 ? d(g_rng) : (fill == 1 ? 255 : 0));
        for (auto& x : cur) x = static_cast<uint8_t>(fill == 0 ? d(g_rng) : (fill == 1 ? 0 : 255));
        int want[16];
        for (int k = 0; k < 16; k++)
          want[k] = MpvEnc_SadPlain(ref.data() + (k & 7) + (k >> 3) * gap, cur.data(), S, 0, 0, h,
                                    1 << 30);
        if (fill) {
          EXPECT_EQ(want[15], 16 * h * 255);
        }
        std::vector<int> sorted(want, want + 16);
        std::sort(sorted.begin(), sorted.end());
        // none, some (ties at the limit stay out) and all below the limit
        for (int limit : {sorted[0], sorted[7], sorted[15] + 1}) {
          unsigned below = 0;
          for (int k = 0; k < 16; k++) below |= (want[k] < limit ? 1u : 0u) << k;
          for (Row16 kern : kernels) {
            int got[16] = {};
            ASSERT_EQ(kern(ref.data(), cur.data(), S, h, gap, limit, got), below)
                << gap << " " << h << " " << fill << " " << limit;
            for (int n = 0; n < 16; n++) {
              ASSERT_EQ(got[n], want[n]) << gap << " " << h << " " << fill << " " << n;
            }
          }
        }
      }
}

// The nine predictions half a sample or none around a place, each the single
// distance with its half flags, reading only lines -1..h and columns -1..16
// (the window is the whole allocation).
TEST_F(KernelTest, NineHalfSampleDistancesAgreeWithSingleOnes) {
  const int S = 24;
  std::uniform_int_distribution<int> d(0, 255);
  using Half9 = void (*)(const uint8_t*, const uint8_t*, int, int, int*);
  for (int h : {8, 16})
    for (int fill = 0; fill < 3; fill++) {
      std::vector<uint8_t> ref(static_cast<size_t>(S) * (h + 1) + 18);
      std::vector<uint8_t> cur(static_cast<size_t>(S) * (h - 1) + 16);
      for (auto& x : ref) x = static_cast<uint8_t>(fill == 0 ? d(g_rng) : (fill == 1 ? 255 : 0));
      for (auto& x : cur) x = static_cast<uint8_t>(fill == 0 ? d(g_rng) : (fill == 1 ? 0 : 255));
      const uint8_t* at = ref.data() + S + 1;
      int want[9];
      for (int k = 0; k < 9; k++) {
        const int dx = k % 3 - 1, dy = k / 3 - 1;
        want[k] = MpvEnc_SadPlain(at + (dx < 0 ? -1 : 0) + (dy < 0 ? -S : 0), cur.data(), S, dx & 1,
                                  dy & 1, h, 1 << 30);
      }
      if (fill) {
        EXPECT_EQ(want[8], 16 * h * 255);
      }
      std::vector<Half9> kernels = {MpvEnc_SadHalf9Plain, MpvEnc_SadHalf9Fast};
      if (MpvEnc_HaveAvx2()) kernels.push_back(MpvEnc_SadHalf9Avx2);
      for (Half9 kern : kernels) {
        int got[9] = {};
        kern(at, cur.data(), S, h, got);
        for (int k = 0; k < 9; k++) {
          ASSERT_EQ(got[k], want[k]) << h << " " << fill << " " << k;
        }
      }
    }
}

// A batch of candidates against one block: below the limit each distance is
// the single one, at or above it some value not below the limit.
TEST_F(KernelTest, BatchDistancesAgreeBelowTheLimit) {
  const int S = 64;
  std::vector<uint8_t> ref(S * 40), cur(S * 40);
  std::uniform_int_distribution<int> d(0, 255), off(0, 20);
  for (auto& x : ref) x = static_cast<uint8_t>(d(g_rng));
  for (size_t n = 0; n < cur.size(); n++)
    cur[n] = static_cast<uint8_t>(std::clamp(ref[n] + d(g_rng) % 9 - 4, 0, 255));
  using Multi = void (*)(const uint8_t* const*, int, const uint8_t*, int, int, int, int*);
  std::vector<Multi> kernels = {MpvEnc_SadMultiPlain, MpvEnc_SadMultiFast};
  if (MpvEnc_HaveAvx2()) kernels.push_back(MpvEnc_SadMultiAvx2);
  for (int h : {8, 16})
    for (int limit : {1, 300, 1500, 6000, 1 << 30}) {
      const uint8_t* refs[8];
      int want[8];
      for (int k = 0; k < 8; k++) {
        // the block's own place (a small distance) among random ones
        refs[k] = k == 3 ? ref.data() + 2 * S + 1 : ref.data() + off(g_rng) * S + off(g_rng);
        want[k] = MpvEnc_SadPlain(refs[k], cur.data() + 2 * S + 1, S, 0, 0, h, 1 << 30);
      }
      for (Multi m : kernels)
        for (int n : {1, 5, 8}) {
          int got[8];
          m(refs, n, cur.data() + 2 * S + 1, S, h, limit, got);
          for (int k = 0; k < n; k++) {
            if (want[k] < limit) {
              ASSERT_EQ(got[k], want[k]) << h << " " << limit << " " << k;
            } else {
              ASSERT_GE(got[k], limit) << h << " " << limit << " " << k;
            }
          }
        }
    }
}

TEST_F(KernelTest, PredictionKernelsAgreeAndRound) {
  const int S = 48;
  std::vector<uint8_t> src(S * 40);
  std::uniform_int_distribution<int> d(0, 255);
  for (auto& x : src) x = static_cast<uint8_t>(d(g_rng));
  for (int w : {8, 16})
    for (int dx = -3; dx <= 3; dx++)
      for (int dy = -3; dy <= 3; dy++)
        for (int avg = 0; avg < 2; avg++) {
          std::vector<uint8_t> a(S * 40, 50), b(S * 40, 50);
          MpvEnc_PredictComponentPlain(src.data(), a.data(), S, w, 8, 10, 12, dx, dy, avg);
          MpvEnc_PredictComponentFast(src.data(), b.data(), S, w, 8, 10, 12, dx, dy, avg);
          ASSERT_EQ(a, b) << w << " " << dx << " " << dy << " " << avg;
        }
  // half samples both ways from a source that ends at the last sample read
  for (int w : {8, 16})
    for (int avg = 0; avg < 2; avg++) {
      std::vector<uint8_t> tight(S * 8 + w + 1);
      for (auto& x : tight) x = static_cast<uint8_t>(d(g_rng) < 128 ? d(g_rng) % 2 * 255 : d(g_rng));
      std::vector<uint8_t> a(S * 7 + w, 9), b(S * 7 + w, 9);
      MpvEnc_PredictComponentPlain(tight.data(), a.data(), S, w, 8, 0, 0, 1, 1, avg);
      MpvEnc_PredictComponentFast(tight.data(), b.data(), S, w, 8, 0, 0, 1, 1, avg);
      ASSERT_EQ(a, b) << w << " " << avg;
    }
  // a vector of -1 half samples averages the sample with its left neighbour
  std::vector<uint8_t> row(S * 4, 0), out(S * 4, 0);
  row[S + 9] = 10;
  row[S + 10] = 21;
  MpvEnc_PredictComponentPlain(row.data(), out.data(), S, 8, 1, 10, 1, -1, 0, 0);
  EXPECT_EQ(out[S + 10], 16);
  // averaging into the destination rounds half up: 10 and 11 give 11
  std::vector<uint8_t> p(S * 2, 10), q(S * 2, 11);
  MpvEnc_PredictComponentFast(p.data(), q.data(), S, 16, 1, 0, 0, 0, 0, 1);
  EXPECT_EQ(q[0], 11);

  // differences and reconstruction of a block whose last row ends the
  // allocation (so that a read or write past it is caught)
  const size_t n = S * 7 + 8;
  int16_t blk[64], back[64];
  std::vector<uint8_t> pred(n), cur(n), r1(n), r2(n);
  for (auto* v : {&pred, &cur})
    for (auto& x : *v) x = static_cast<uint8_t>(d(g_rng));
  pred[0] = 0;
  cur[0] = 255;
  pred[1] = 255;
  cur[1] = 0;
  MpvEnc_SubtractPredictionPlain(pred.data(), cur.data(), S, blk);
  RandomBlock(back, -1, 1);
  MpvEnc_SubtractPredictionFast(pred.data(), cur.data(), S, back);
  ASSERT_EQ(std::memcmp(blk, back, sizeof blk), 0);
  if (MpvEnc_HaveAvx2()) {
    RandomBlock(back, -1, 1);
    MpvEnc_SubtractPredictionAvx2(pred.data(), cur.data(), S, back);
    ASSERT_EQ(std::memcmp(blk, back, sizeof blk), 0);
  }
  EXPECT_EQ(blk[0], 255);
  EXPECT_EQ(blk[1], -255);
  RandomBlock(blk, -32768, 32767);
  blk[0] = -32768;
  blk[1] = 32767;
  blk[63] = -300;
  MpvEnc_AddPredictionPlain(pred.data(), r1.data(), S, blk);
  MpvEnc_AddPredictionFast(pred.data(), r2.data(), S, blk);
  EXPECT_EQ(r1, r2);
  if (MpvEnc_HaveAvx2()) {
    std::fill(r2.begin(), r2.end(), 0);
    MpvEnc_AddPredictionAvx2(pred.data(), r2.data(), S, blk);
    EXPECT_EQ(r1, r2);
  }
  EXPECT_EQ(r1[0], 0);
  EXPECT_EQ(r1[1], 255);
  // small differences land between the ends unclipped
  RandomBlock(blk, -5, 5);
  for (int i = 0; i < 8; i++) pred[S * 7 + i] = 100;
  MpvEnc_AddPredictionPlain(pred.data(), r1.data(), S, blk);
  if (MpvEnc_HaveAvx2()) {
    std::fill(r2.begin(), r2.end(), 0);
    MpvEnc_AddPredictionAvx2(pred.data(), r2.data(), S, blk);
    EXPECT_EQ(r1, r2);
  }
  EXPECT_EQ(r1[S * 7 + 3], 100 + blk[59]);
}

TEST_F(KernelTest, SearchesFindTheBlockAndKeepToThePicture) {
  const int W = 96, H = 64;
  std::vector<uint8_t> org(W * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      org[y * W + x] = static_cast<uint8_t>((x * 7 + y * 13 + (x * y) % 17) & 255);
  // the block of the picture at (40, 24)
  const uint8_t* blk = org.data() + 24 * W + 40;
  int x, y;
  for (auto search : {MpvEnc_SearchSpiral, MpvEnc_SearchStep}) {
    EXPECT_EQ(search(Mpv(), org.data(), org.data(), blk, W, 40, 24, 16, 16, 16, W, H, &x, &y, nullptr), 0);
    EXPECT_EQ(x, 80);
    EXPECT_EQ(y, 48);
  }
  EXPECT_EQ(MpvEnc_SearchNone(Mpv(), nullptr, nullptr, nullptr, W, 40, 24, 16, 16, 16, W, H, &x, &y),
            65536);
  EXPECT_EQ(x, 80);
  EXPECT_EQ(y, 48);
  // the spiral finds a displaced block exactly
  EXPECT_EQ(MpvEnc_SearchSpiral(Mpv(), org.data(), org.data(), blk, W, 35, 27, 8, 8, 16, W, H, &x, &y),
            0);
  EXPECT_EQ(x, 80);
  EXPECT_EQ(y, 48);
  // on a smooth picture both searches find a block an odd number of lines
  // and columns away (which steps of two never reach) exactly
  std::vector<uint8_t> smooth(W * H);
  for (int y0 = 0; y0 < H; y0++)
    for (int x0 = 0; x0 < W; x0++)
      smooth[y0 * W + x0] = static_cast<uint8_t>(
          std::max(0, 250 - ((x0 - 48) * (x0 - 48) + 2 * (y0 - 32) * (y0 - 32)) / 12 + x0 / 3));
  const uint8_t* sblk = smooth.data() + 24 * W + 40;
  for (auto search : {MpvEnc_SearchSpiral, MpvEnc_SearchStep}) {
    EXPECT_EQ(search(Mpv(), smooth.data(), smooth.data(), sblk, W, 43, 21, 8, 8, 16, W, H, &x,
                     &y, nullptr),
              0);
    EXPECT_EQ(x, 80);
    EXPECT_EQ(y, 48);
  }
  // at the bottom-right corner no candidate lies beyond the picture
  const uint8_t* corner = org.data() + (H - 16) * W + (W - 16);
  MpvEnc_SearchSpiral(Mpv(), org.data(), org.data(), corner, W, W - 16, H - 16, 8, 8, 16, W, H, &x, &y);
  EXPECT_LE(x, 2 * (W - 16));
  EXPECT_LE(y, 2 * (H - 16));
}

// The exhaustive search visits every whole-sample candidate of the window in
// rings around the centre and keeps the first smallest distance; skipping the
// candidates that cannot win must leave its choice as it is.
TEST_F(KernelTest, ExhaustiveSearchChoosesAsVisitingEveryCandidateDoes) {
  const int W = 160, H = 96;
  std::vector<uint8_t> ref(W * H), cur(W * H);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      // texture with flat and repeating parts, so that distances tie; the
      // picture a little brighter, partly noisy, so that the bounds come
      // close to the distances
      int v = ((x / 5) % 3) * 40 + ((x * y) % 23) + (y > 60 ? 0 : (x ^ y) % 9);
      ref[y * W + x] = static_cast<uint8_t>(std::clamp(v + 60, 0, 255));
      cur[y * W + x] = static_cast<uint8_t>(v + 63 + (x > 80 ? noise(g_rng) : 0));
    }
  auto plain = [&](const uint8_t* org, const uint8_t* blk, int stride, int i0, int j0, int sx,
                   int sy, int h, int xmax, int ymax, int* bi, int* bj) {
    const int ilow = std::max(i0 - sx, 0), ihigh = std::min(i0 + sx, xmax - 16);
    const int jlow = std::max(j0 - sy, 0), jhigh = std::min(j0 + sy, ymax - h);
    int dmin = MpvEnc_SadPlain(org + i0 + stride * j0, blk, stride, 0, 0, h, 1 << 30);
    *bi = i0, *bj = j0;
    for (int l = 1; l <= std::max(sx, sy); l++) {
      int i = i0 - l, j = j0 - l;
      for (int k = 0; k < 8 * l; k++) {
        if (i >= ilow && i <= ihigh && j >= jlow && j <= jhigh) {
          const int d = MpvEnc_SadPlain(org + i + stride * j, blk, stride, 0, 0, h, 1 << 30);
          if (d < dmin) dmin = d, *bi = i, *bj = j;
        }
        if (k < 2 * l) i++;
        else if (k < 4 * l) j++;
        else if (k < 6 * l) i--;
        else j--;
      }
    }
  };
  std::uniform_int_distribution<int> px(0, W - 16), py(0, H - 16), win(1, 20);
  for (int n = 0; n < 300; n++) {
    // frame blocks, and field blocks (every second line), near and at the
    // edges
    const bool field = n % 3 == 2;
    const int stride = field ? 2 * W : W, h = field ? 8 : 16, ymax = field ? H / 2 : H;
    const int i0 = n % 7 == 0 ? 0 : px(g_rng);
    const int j0 = std::min(n % 5 == 0 ? ymax - h : py(g_rng), ymax - h);
    const int sx = win(g_rng), sy = field ? win(g_rng) / 2 + 1 : win(g_rng);
    // the block the search looks for lies a little away from the centre
    const int bx = std::clamp(i0 + win(g_rng) - 10, 0, W - 16);
    const int by = std::clamp(j0 + win(g_rng) / 2 - 5, 0, ymax - h);
    const uint8_t* blk = cur.data() + bx + stride * by;
    int bi, bj;
    plain(ref.data(), blk, stride, i0, j0, sx, sy, h, W, ymax, &bi, &bj);
    // a neighbour's displacement tried first (inside the window or not)
    // leaves the choice as it is
    const int hint[2] = {win(g_rng) - 10, win(g_rng) - 10};
    int x, y;
    MpvEnc_SearchSpiral(Mpv(), ref.data(), ref.data(), blk, stride, i0, j0, sx, sy, h, W, ymax,
                        &x, &y, n % 2 ? hint : nullptr);
    // the half-sample refinement around the plain choice: a window of one
    int ex, ey;
    MpvEnc_SearchSpiral(Mpv(), ref.data(), ref.data(), blk, stride, bi, bj, 0, 0, h, W, ymax,
                        &ex, &ey, nullptr);
    ASSERT_EQ(x, ex) << n;
    ASSERT_EQ(y, ey) << n;
  }
}

// A macroblock's activity: one more than the smallest variance of its frame
// blocks and, in an interlaced sequence, of its field blocks.
TEST_F(KernelTest, ActivityIsTheSmallestBlockVariance) {
  MpvEncState& s = Mpv()->s;
  const int W = s.width, mbw = s.mb_width;
  std::vector<uint8_t> frame(static_cast<size_t>(W) * 32);
  std::uniform_int_distribution<int> d(0, 255);
  for (uint8_t& v : frame) v = static_cast<uint8_t>(d(g_rng));
  // flat, ramped and one-sample-spike areas next to the random ones
  for (int y = 0; y < 32; y++)
    for (int x = 0; x < 16; x++) {
      frame[y * W + x] = 77;
      frame[y * W + 16 + x] = static_cast<uint8_t>(8 * y + x);
    }
  frame[21 * W + 40] = 255;
  const int prog = s.prog_seq;
  for (int interlaced = 0; interlaced < 2; interlaced++) {
    s.prog_seq = !interlaced;
    MpvRc_MeasureActivityRow(Mpv(), frame.data(), 1);
    for (int m = 0; m < mbw; m++) {
      const uint8_t* p = frame.data() + 16 * m + 16 * W;
      double v = std::min({MpvRc_BlockVariance(p, W), MpvRc_BlockVariance(p + 8, W),
                           MpvRc_BlockVariance(p + 8 * W, W),
                           MpvRc_BlockVariance(p + 8 * W + 8, W)});
      if (interlaced)
        v = std::min({v, MpvRc_BlockVariance(p, 2 * W), MpvRc_BlockVariance(p + 8, 2 * W),
                      MpvRc_BlockVariance(p + W, 2 * W), MpvRc_BlockVariance(p + W + 8, 2 * W)});
      EXPECT_EQ(s.mbinfo[mbw + m].act, 1.0 + v) << "macroblock " << m << " interlaced " << interlaced;
    }
  }
  s.prog_seq = prog;
}

TEST_F(KernelTest, DualPrimeVectors) {
  int DMV[2][2];
  const int32_t zero[2] = {0, 0};
  Mpv()->s.topfirst = 1;
  MpvEnc_DualPrimeVectors(Mpv(), DMV, zero, 3, 1);
  EXPECT_EQ(DMV[0][0], 2);
  EXPECT_EQ(DMV[0][1], 0);
  EXPECT_EQ(DMV[1][0], 5);
  EXPECT_EQ(DMV[1][1], 3);
  Mpv()->s.topfirst = 0;
  MpvEnc_DualPrimeVectors(Mpv(), DMV, zero, 3, 1);
  EXPECT_EQ(DMV[0][0], 5);
  EXPECT_EQ(DMV[0][1], 1);
  EXPECT_EQ(DMV[1][0], 2);
  EXPECT_EQ(DMV[1][1], 2);
}

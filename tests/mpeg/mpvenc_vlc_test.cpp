// Variable-length code writers of the video encoder.
#include "mpvenc_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {
std::string g_bits;

void Capture(MpvBitWriter*, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; i--) g_bits += ((value >> i) & 1u) ? '1' : '0';
}

class VlcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = g_mpvK;
    mpeg1_ = g_mpv.mpeg1;
    altscan_ = g_mpv.altscan;
    g_mpvK.putbits = Capture;
    g_mpv.mpeg1 = 0;
    g_mpv.altscan = 0;
    g_bits.clear();
  }
  void TearDown() override {
    g_mpvK = saved_;
    g_mpv.mpeg1 = mpeg1_;
    g_mpv.altscan = altscan_;
  }
  static std::string Bits(const std::function<void()>& f) {
    g_bits.clear();
    f();
    return g_bits;
  }
  MpvKernels saved_;
  int mpeg1_, altscan_;
};

// No code of a table may be the prefix of another one.
void ExpectPrefixFree(const std::vector<std::string>& codes) {
  for (size_t a = 0; a < codes.size(); a++)
    for (size_t b = 0; b < codes.size(); b++)
      if (a != b) {
        ASSERT_NE(codes[b].rfind(codes[a], 0), 0u) << codes[a] << " prefixes " << codes[b];
      }
}
}  // namespace

TEST_F(VlcTest, CodesOfTheSpecifiedExamples) {
  const struct {
    const char* what;
    std::function<void()> write;
    const char* bits;
  } cases[] = {
      {"increment 1", [] { MpvVlc_PutAddressIncrement(1); }, "1"},
      {"increment 34", [] { MpvVlc_PutAddressIncrement(34); }, "000000010001"},
      {"increment 67", [] { MpvVlc_PutAddressIncrement(67); }, "00000001000000000010001"},
      {"increment 33", [] { MpvVlc_PutAddressIncrement(33); }, "00000011000"},
      {"P forward coded", [] { MpvVlc_PutMacroblockType(P_TYPE, 10); }, "1"},
      {"I intra quant", [] { MpvVlc_PutMacroblockType(I_TYPE, 17); }, "01"},
      {"P intra quant", [] { MpvVlc_PutMacroblockType(P_TYPE, 17); }, "000001"},
      {"B interpolated coded quant", [] { MpvVlc_PutMacroblockType(B_TYPE, 30); }, "00010"},
      {"B backward", [] { MpvVlc_PutMacroblockType(B_TYPE, 4); }, "010"},
      {"cbp 60", [] { MpvVlc_PutCodedBlockPattern(60); }, "111"},
      {"cbp 0", [] { MpvVlc_PutCodedBlockPattern(0); }, "000000001"},
      {"mv 20 f1", [] { MpvVlc_PutMotionVector(20, 1); }, "00000100001"},
      {"mv -3 f2", [] { MpvVlc_PutMotionVector(-3, 2); }, "00110"},
      {"mv 0 f3", [] { MpvVlc_PutMotionVector(0, 3); }, "1"},
      {"dual prime", [] { MpvVlc_PutDualPrime(0), MpvVlc_PutDualPrime(1), MpvVlc_PutDualPrime(-1); }, "01011"},
      {"dc luma -5", [] { MpvVlc_PutLumaDc(-5); }, "101010"},
      {"dc luma 0", [] { MpvVlc_PutLumaDc(0); }, "100"},
      {"dc chroma 0", [] { MpvVlc_PutChromaDc(0); }, "00"},
      {"dc chroma 255", [] { MpvVlc_PutChromaDc(255); }, "1111111011111111"},
      {"run 0 level 1", [] { MpvVlc_PutCoefficient(0, 1); }, "110"},
      {"first run 0 level -1", [] { MpvVlc_PutFirstCoefficient(0, -1); }, "11"},
      {"run 1 level 1", [] { MpvVlc_PutCoefficient(1, 1); }, "0110"},
      {"run 2 level 6 escape", [] { MpvVlc_PutCoefficient(2, 6); }, "000001000010000000000110"},
      {"run 1 level 19 escape", [] { MpvVlc_PutCoefficient(1, -19); }, "000001000001111111101101"},
  };
  for (const auto& c : cases) EXPECT_EQ(Bits(c.write), c.bits) << c.what;
}

TEST_F(VlcTest, Mpeg1EscapesUseEightOrSixteenBitLevels) {
  g_mpv.mpeg1 = 1;
  EXPECT_EQ(Bits([] { MpvVlc_PutCoefficient(3, 200); }),
            "000001" "000011" "00000000" "11001000");
  EXPECT_EQ(Bits([] { MpvVlc_PutCoefficient(3, -200); }),
            "000001" "000011" "10000000" "00111000");
  EXPECT_EQ(Bits([] { MpvVlc_PutCoefficient(0, -100); }), "000001" "000000" "10011100");
}

TEST_F(VlcTest, BlocksFollowTheScanAndEndWithEob) {
  int16_t blk[64] = {};
  blk[8] = 1;  // second row, first column
  EXPECT_EQ(Bits([&] { MpvVlc_PutNonIntraBlock(blk); }), "01010" "10");  // run 2
  g_mpv.altscan = 1;
  EXPECT_EQ(Bits([&] { MpvVlc_PutNonIntraBlock(blk); }), "0110" "10");  // run 1
  g_mpv.altscan = 0;
  // intra: DC difference against the component's predictor, then the rest
  int16_t intra[64] = {};
  intra[0] = 5;
  intra[1] = -2;
  g_mpv.dc_dct_pred[1] = 7;
  EXPECT_EQ(Bits([&] { MpvVlc_PutIntraBlock(intra, 1); }), "10" "01" "01001" "10");
  EXPECT_EQ(g_mpv.dc_dct_pred[1], 5);
}

TEST_F(VlcTest, TablesArePrefixFree) {
  std::vector<std::string> coeff;
  for (int run = 0; run < 32; run++)
    for (int level = 1; level <= 40; level++) {
      std::string b = Bits([&] { MpvVlc_PutCoefficient(run, level); });
      if (b.rfind("000001", 0) != 0) coeff.push_back(b.substr(0, b.size() - 1));
    }
  EXPECT_EQ(coeff.size(), 111u);  // entries of the DCT coefficient table
  coeff.push_back("10");          // end of block
  coeff.push_back("000001");      // escape
  ExpectPrefixFree(coeff);

  std::vector<std::string> inc, cbp, motion;
  for (int i = 1; i <= 33; i++) inc.push_back(Bits([&] { MpvVlc_PutAddressIncrement(i); }));
  inc.push_back("00000001000");
  ExpectPrefixFree(inc);
  for (int i = 0; i < 64; i++) cbp.push_back(Bits([&] { MpvVlc_PutCodedBlockPattern(i); }));
  ExpectPrefixFree(cbp);
  for (int i = 0; i <= 16; i++) {
    std::string b = Bits([&] { MpvVlc_PutMotionCode(i); });
    motion.push_back(i ? b.substr(0, b.size() - 1) : b);
  }
  ExpectPrefixFree(motion);
  for (int pt : {P_TYPE, B_TYPE}) {
    std::vector<std::string> types;
    const int p_flags[] = {10, 2, 8, 1, 26, 18, 17};
    const int b_flags[] = {12, 14, 4, 6, 8, 10, 1, 30, 26, 22, 17};
    if (pt == P_TYPE)
      for (int f : p_flags) types.push_back(Bits([&] { MpvVlc_PutMacroblockType(pt, f); }));
    else
      for (int f : b_flags) types.push_back(Bits([&] { MpvVlc_PutMacroblockType(pt, f); }));
    ExpectPrefixFree(types);
  }
}

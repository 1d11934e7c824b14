// Variable-length code writers of the video encoder.
#include "mpvenc_test_util.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {
// A global because the putbits kernel is a plain function pointer, which cannot carry a capture.
std::string g_bits;

// Stands in for the bit writer and records each bit as a character, highest first: value 5 with n
// = 4 adds "0101".
void Capture(MpvBitWriter*, uint32_t value, int n) {
  for (int i = n - 1; i >= 0; i--) g_bits += ((value >> i) & 1u) ? '1' : '0';
}

// Redirects the shared context's bit output to g_bits for one test, so that codes can be compared
// as text.
class VlcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The context outlives the test, so the whole kernel table is saved here and put back in
    // TearDown, which also runs after a failed assertion.
    saved_ = Mpv()->k;
    mpeg1_ = Mpv()->s.mpeg1;
    altscan_ = Mpv()->s.altscan;
    Mpv()->k.putbits = Capture;
    // Each test starts with MPEG-2 syntax and the zigzag scan; those that need something else set
    // it themselves.
    Mpv()->s.mpeg1 = 0;
    Mpv()->s.altscan = 0;
    g_bits.clear();
  }
  void TearDown() override {
    Mpv()->k = saved_;
    Mpv()->s.mpeg1 = mpeg1_;
    Mpv()->s.altscan = altscan_;
  }
  // Returns only what f wrote, since the text is cleared first. Calls must not be nested, because
  // they share g_bits.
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
  // Checks each pair both ways round, as only the shorter code can be the prefix. Two equal codes
  // fail as well.
  for (size_t a = 0; a < codes.size(); a++)
    for (size_t b = 0; b < codes.size(); b++)
      if (a != b) {
        ASSERT_NE(codes[b].rfind(codes[a], 0), 0u) << codes[a] << " prefixes " << codes[b];
      }
}
}  // namespace

TEST_F(VlcTest, CodesOfTheSpecifiedExamples) {
  // Macroblock types are sums of flags: 10 is forward (8) plus pattern (2), 17 is quant (16) plus
  // intra (1). Increments above 33 put out an 11-bit escape for every 33, so 67 is two escapes and
  // the code of 1. Vector 20 with f_code 1 is out of range and wraps by 32 to -12. Luma DC -5 has
  // size 3, "101", followed by -5 + 7 = 2 as "010".
  const struct {
    const char* what;
    std::function<void()> write;
    const char* bits;
  } cases[] = {
      {"increment 1", [] { MpvVlc_PutAddressIncrement(Mpv(), 1); }, "1"},
      {"increment 34", [] { MpvVlc_PutAddressIncrement(Mpv(), 34); }, "000000010001"},
      {"increment 67", [] { MpvVlc_PutAddressIncrement(Mpv(), 67); }, "00000001000000000010001"},
      {"increment 33", [] { MpvVlc_PutAddressIncrement(Mpv(), 33); }, "00000011000"},
      {"P forward coded", [] { MpvVlc_PutMacroblockType(Mpv(), P_TYPE, 10); }, "1"},
      {"I intra quant", [] { MpvVlc_PutMacroblockType(Mpv(), I_TYPE, 17); }, "01"},
      {"P intra quant", [] { MpvVlc_PutMacroblockType(Mpv(), P_TYPE, 17); }, "000001"},
      {"B interpolated coded quant", [] { MpvVlc_PutMacroblockType(Mpv(), B_TYPE, 30); }, "00010"},
      {"B backward", [] { MpvVlc_PutMacroblockType(Mpv(), B_TYPE, 4); }, "010"},
      {"cbp 60", [] { MpvVlc_PutCodedBlockPattern(Mpv(), 60); }, "111"},
      {"cbp 0", [] { MpvVlc_PutCodedBlockPattern(Mpv(), 0); }, "000000001"},
      {"mv 20 f1", [] { MpvVlc_PutMotionVector(Mpv(), 20, 1); }, "00000100001"},
      {"mv -3 f2", [] { MpvVlc_PutMotionVector(Mpv(), -3, 2); }, "00110"},
      {"mv 0 f3", [] { MpvVlc_PutMotionVector(Mpv(), 0, 3); }, "1"},
      {"dual prime", [] { MpvVlc_PutDualPrime(Mpv(), 0), MpvVlc_PutDualPrime(Mpv(), 1), MpvVlc_PutDualPrime(Mpv(), -1); }, "01011"},
      {"dc luma -5", [] { MpvVlc_PutLumaDc(Mpv(), -5); }, "101010"},
      {"dc luma 0", [] { MpvVlc_PutLumaDc(Mpv(), 0); }, "100"},
      {"dc chroma 0", [] { MpvVlc_PutChromaDc(Mpv(), 0); }, "00"},
      {"dc chroma 255", [] { MpvVlc_PutChromaDc(Mpv(), 255); }, "1111111011111111"},
      {"run 0 level 1", [] { MpvVlc_PutCoefficient(Mpv(), 0, 1); }, "110"},
      {"first run 0 level -1", [] { MpvVlc_PutFirstCoefficient(Mpv(), 0, -1); }, "11"},
      {"run 1 level 1", [] { MpvVlc_PutCoefficient(Mpv(), 1, 1); }, "0110"},
      {"run 2 level 6 escape", [] { MpvVlc_PutCoefficient(Mpv(), 2, 6); }, "000001000010000000000110"},
      {"run 1 level 19 escape", [] { MpvVlc_PutCoefficient(Mpv(), 1, -19); }, "000001000001111111101101"},
  };
  for (const auto& c : cases) EXPECT_EQ(Bits(c.write), c.bits) << c.what;
}

TEST_F(VlcTest, Mpeg1EscapesUseEightOrSixteenBitLevels) {
  // After the escape code and the 6-bit run, a level within ±127 takes 8 bits. Larger ones take
  // 16: a first byte of 0 or 128 gives the sign, and the second holds the level modulo 256, so
  // -200 ends in 56.
  Mpv()->s.mpeg1 = 1;
  EXPECT_EQ(Bits([] { MpvVlc_PutCoefficient(Mpv(), 3, 200); }),
            "000001" "000011" "00000000" "11001000");
  EXPECT_EQ(Bits([] { MpvVlc_PutCoefficient(Mpv(), 3, -200); }),
            "000001" "000011" "10000000" "00111000");
  EXPECT_EQ(Bits([] { MpvVlc_PutCoefficient(Mpv(), 0, -100); }), "000001" "000000" "10011100");
}

TEST_F(VlcTest, BlocksFollowTheScanAndEndWithEob) {
  int16_t blk[64] = {};
  blk[8] = 1;  // second row, first column
  // In zigzag order index 8 comes third, after 0 and 1, so two zeros precede it. The alternate
  // scan goes down the first column and reaches it second, which leaves one.
  EXPECT_EQ(Bits([&] { MpvVlc_PutNonIntraBlock(Mpv(), blk); }), "01010" "10");  // run 2
  Mpv()->s.altscan = 1;
  EXPECT_EQ(Bits([&] { MpvVlc_PutNonIntraBlock(Mpv(), blk); }), "0110" "10");  // run 1
  Mpv()->s.altscan = 0;
  // intra: DC difference against the component's predictor, then the rest
  int16_t intra[64] = {};
  intra[0] = 5;
  intra[1] = -2;
  Mpv()->s.dc_dct_pred[1] = 7;
  // The difference is 5 - 7 = -2: chroma size 2 is "10" and -2 + 3 = 1 gives "01". Then come level
  // -2 at run 0 and the end of block. The predictor must take the new DC value, or the next
  // block's difference would be wrong.
  EXPECT_EQ(Bits([&] { MpvVlc_PutIntraBlock(Mpv(), intra, 1); }), "10" "01" "01001" "10");
  EXPECT_EQ(Mpv()->s.dc_dct_pred[1], 5);
}

// The macroblock start in one write is the separate codes one after another.
TEST_F(VlcTest, MacroblockStartIsItsFieldsInOrder) {
  auto field = [](int v, int n) {
    std::string b;
    for (int i = n - 1; i >= 0; i--) b += ((v >> i) & 1) ? '1' : '0';
    return b;
  };
  // A -1 marks a field that is left out of the macroblock. Increment 100 needs three escapes
  // before the code of 1.
  const struct {
    int inc, pict_type, mb_type, motion_type, dct_type, quant;
  } cases[] = {
      {1, I_TYPE, MB_INTRA, -1, -1, -1},
      {1, I_TYPE, MB_INTRA | MB_QUANT, -1, 1, 17},
      {34, P_TYPE, MB_FORWARD | MB_PATTERN, 2, 0, -1},
      {100, B_TYPE, MB_FORWARD | MB_BACKWARD | MB_PATTERN | MB_QUANT, 1, 1, 31},
      {7, B_TYPE, MB_BACKWARD, 3, -1, -1},
      {0, P_TYPE, MB_PATTERN | MB_QUANT, -1, 0, 1},
  };
  for (const auto& m : cases) {
    // The expected text comes from the separate writers, so this test covers order and field
    // widths only; the codes themselves are checked by the examples above.
    std::string expected = Bits([&] {
      MpvVlc_PutAddressIncrement(Mpv(), m.inc);
      MpvVlc_PutMacroblockType(Mpv(), m.pict_type, m.mb_type);
    });
    if (m.motion_type >= 0) expected += field(m.motion_type, 2);
    if (m.dct_type >= 0) expected += field(m.dct_type, 1);
    if (m.quant >= 0) expected += field(m.quant, 5);
    EXPECT_EQ(Bits([&] {
                MpvVlc_PutMacroblockStart(Mpv(), m.inc, m.pict_type, m.mb_type, m.motion_type,
                                          m.dct_type, m.quant);
              }),
              expected)
        << "increment " << m.inc << " type " << m.mb_type;
  }
}

TEST_F(VlcTest, TablesArePrefixFree) {
  std::vector<std::string> coeff;
  // The limits reach past the table on purpose: pairs without a code of their own come out as
  // escapes and are filtered out below.
  for (int run = 0; run < 32; run++)
    for (int level = 1; level <= 40; level++) {
      std::string b = Bits([&] { MpvVlc_PutCoefficient(Mpv(), run, level); });
      // The last bit is the sign, not part of the code, and is cut off.
      if (b.rfind("000001", 0) != 0) coeff.push_back(b.substr(0, b.size() - 1));
    }
  EXPECT_EQ(coeff.size(), 111u);  // entries of the DCT coefficient table
  coeff.push_back("10");          // end of block
  coeff.push_back("000001");      // escape
  ExpectPrefixFree(coeff);

  std::vector<std::string> inc, cbp, motion;
  for (int i = 1; i <= 33; i++) inc.push_back(Bits([&] { MpvVlc_PutAddressIncrement(Mpv(), i); }));
  // The escape for increments above 33 must not collide with a code either.
  inc.push_back("00000001000");
  ExpectPrefixFree(inc);
  for (int i = 0; i < 64; i++) cbp.push_back(Bits([&] { MpvVlc_PutCodedBlockPattern(Mpv(), i); }));
  ExpectPrefixFree(cbp);
  for (int i = 0; i <= 16; i++) {
    std::string b = Bits([&] { MpvVlc_PutMotionCode(Mpv(), i); });
    // Motion code 0 has no sign bit, so only the others lose their last bit.
    motion.push_back(i ? b.substr(0, b.size() - 1) : b);
  }
  ExpectPrefixFree(motion);
  // Each picture type has its own table, so the codes are compared only within one type.
  for (int pt : {P_TYPE, B_TYPE}) {
    std::vector<std::string> types;
    const int p_flags[] = {10, 2, 8, 1, 26, 18, 17};
    const int b_flags[] = {12, 14, 4, 6, 8, 10, 1, 30, 26, 22, 17};
    if (pt == P_TYPE)
      for (int f : p_flags) types.push_back(Bits([&] { MpvVlc_PutMacroblockType(Mpv(), pt, f); }));
    else
      for (int f : b_flags) types.push_back(Bits([&] { MpvVlc_PutMacroblockType(Mpv(), pt, f); }));
    ExpectPrefixFree(types);
  }
}

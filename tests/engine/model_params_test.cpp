/*
 * Pins down how parameter texts are taken apart, starting with the single-token splitter and going
 * on to key/value maps, option lists, lookup of one key, and the escape and hex encodings. The
 * tests call free functions on local data, so they share no state and can run in any order. Map
 * keys and values are expected in upper case, whatever the input used.
 */
#include <engine/ZtParams.h>

#include <gtest/gtest.h>

namespace {

struct TokenCase {
  const char* text;
  const char* separators;
  BOOL result;
  const char* token;
  const char* rest;
};

TEST(ZtNextTokenTest, TakesOneTokenAndOneSeparator) {
  const TokenCase cases[] = {
      {"a;b", ";", 1, "a", "b"},
      {";;a;;b", ";", 1, "a", ";b"},
      {"abc", ";", 1, "abc", ""},
      {";;;", ";", 0, "", ""},
      {"", ";", 0, "", ""},
      {" x | y", "|", 1, " x ", " y"},
      {"a,b;c", ",;", 1, "a", "b;c"},
      // Without separators the rest is the token; one character is not enough.
      {"abc", nullptr, 1, "abc", ""},
      {"a", "", 0, "a", ""},
  };
  for (const TokenCase& c : cases) {
    // The call consumes its text argument, so each case works on a copy. For ";;a;;b" the leading
    // separators go, "a" is taken and one separator after it is dropped, which leaves ";b".
    std::string text = c.text;
    std::string token;
    EXPECT_EQ(ZtNextToken(text, c.separators, token), c.result) << c.text;
    EXPECT_EQ(token, c.token) << c.text;
    EXPECT_EQ(text, c.rest) << c.text;
  }
}

TEST(ZtParseParametersTest, TrimsUpperCasesAndSkipsEmptyPairs) {
  ZtParamMap tidy, messy;
  ZtParseParameters("WIDTH=640;HEIGHT=480;TYPE=MPEG;", tidy);
  ZtParseParameters("  width = 640 ;;height=480; type =mpeg", messy);
  EXPECT_EQ(tidy, messy);
  EXPECT_EQ(tidy.size(), 3u);
}

TEST(ZtParseParametersTest, PairRules) {
  ZtParamMap params;
  ZtParseParameters("key=a=b;novalue;=lone;width=1;width=2;", params);
  // The pair splits at its first equals sign; the second one stays in the value.
  EXPECT_EQ(params["KEY"], "A=B");
  // "novalue" and "=lone" both land under the empty key; the later one wins.
  EXPECT_EQ(params[""], "LONE");
  EXPECT_EQ(params["WIDTH"], "2");
  // Escapes are kept as written.
  ZtParamMap escaped;
  ZtParseParameters("name=a[SEMICOLON]b[OR]c;", escaped);
  EXPECT_EQ(escaped["NAME"], "A[SEMICOLON]B[OR]C");
}

TEST(ZtParseOptionListsTest, FirstListWinsAndEmptyChoicesAreSkipped) {
  ZtOptionMap options;
  ZtParseOptionLists("type=mpeg|avi;type=wmv;subtype=|mpeg1||mpeg2|;", options);
  EXPECT_EQ(options["TYPE"], (ZtOptionList{"MPEG", "AVI"}));
  EXPECT_EQ(options["SUBTYPE"], (ZtOptionList{"MPEG1", "MPEG2"}));
  // A null text adds nothing and keeps what the map already holds.
  ZtParseOptionLists(nullptr, options);
  EXPECT_EQ(options.size(), 2u);
}

TEST(ZtFindParameterTest, MatchesOnlyWholeKeys) {
  // AUDIOBITRATE stands before BITRATE, so a plain substring search for "bitrate" would wrongly
  // give 128. LAST has no closing separator.
  const std::string text = "AUDIOBITRATE=128;WIDTH=352;FRAMERATE=29.970000;BITRATE=1150000;EMPTY=;LAST=9";
  struct {
    const char* key;
    const char* value;
  } cases[] = {
      {"framerate", "29.970000"}, {"rate", ""},     {"bitrate", "1150000"},
      {"audiobitrate", "128"},    {"width", "352"}, {"empty", ""},
      {"last", "9"},              {"missing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ZtFindParameter(text, c.key), c.value) << c.key;
  EXPECT_EQ(ZtFindParameter(text, nullptr), "");
  EXPECT_EQ(ZtFindParameter("KEY=", "key"), "");
}

TEST(ZtEscapeTest, RoundTripsSeparatorsAndBytes) {
  const std::string raw = "Profile; one|two";
  const std::string escaped = ZtEscapeParameterValue(raw);
  EXPECT_EQ(escaped, "Profile[SEMICOLON] one[OR]two");
  EXPECT_EQ(ZtUnescapeParameterValue(escaped), raw);

  const BYTE block[] = {0x00, 0x0F, 0xA5, 0xFF};
  const std::string hex = ZtBytesToHex(block, sizeof(block));
  EXPECT_EQ(hex, "000FA5FF");
  std::vector<BYTE> back;
  ASSERT_TRUE(ZtHexToBytes(hex, back));
  EXPECT_EQ(back, std::vector<BYTE>(block, block + sizeof(block)));
  // An odd digit count and a non-hex digit are both refused. The vector still held four bytes from
  // the good conversion, so a failure must also empty it.
  EXPECT_FALSE(ZtHexToBytes("ABC", back));
  EXPECT_FALSE(ZtHexToBytes("G0", back));
  EXPECT_TRUE(back.empty());
}

}  // namespace

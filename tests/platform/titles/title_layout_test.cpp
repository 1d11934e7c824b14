// Reading a title's parameter text.
#include <gtest/gtest.h>

#include <titles/TitleLayout.h>

TEST(TitleLayoutTest, ReadsTheKeysItDrawsWith) {
  // The input mixes both line endings, upper and lower case keys, and spaces and tabs around keys.
  // A line is split at its first equals sign, so "title=a=b" yields "a=b", and lines without a key
  // or without an equals sign are skipped.
  const ZtTitleStyle s = ZtParseTitleParameters(
      "INDEX=12000\r\ntitle=\r\ntitle=a=b\r\nTITLE=  third \r\n\r\n  FontName =Times New Roman\n\t\tFONTSIZE= 72px\n"
      "\t\tX=-15\n\t\tY=+400\n\t\tTEXTCOLOR=255\n\t\tBOLD=700\n\t\tITALIC=0\n\t\tUNDERLINE=x\n\t\tSHADOW=1\n"
      "\t\tSHADOWCOLOR=65280\n\t\tOUTLINE=2\n\t\tOUTLINECOLOR=16711680\nOUTLINESIZE=3\n=junk\nnoequals\nFADEOUT=1.5");
  // The empty first line is kept; values are not trimmed.
  EXPECT_EQ(s.lines, (std::vector<std::string>{"", "a=b", "  third "}));
  EXPECT_EQ(s.fontName, "Times New Roman");
  EXPECT_EQ(s.fontSize, 72);
  EXPECT_EQ(s.x, -15);
  EXPECT_EQ(s.y, 400);
  EXPECT_EQ(s.textColor, 255u);
  // Any number other than zero switches a flag on. UNDERLINE=x has no leading number, which reads
  // as 0 and leaves the flag off.
  EXPECT_TRUE(s.bold);
  EXPECT_FALSE(s.italic);
  EXPECT_FALSE(s.underline);
  EXPECT_TRUE(s.shadow);
  EXPECT_EQ(s.shadowColor, 65280u);
  EXPECT_TRUE(s.outline);
  EXPECT_EQ(s.outlineColor, 16711680u);
  EXPECT_EQ(s.outlineSize, 3);
  EXPECT_DOUBLE_EQ(s.fadeOut, 1.5);
  // BACKCOLOR is absent from the text, so this is the default.
  EXPECT_EQ(s.backColor, -1);
}

TEST(TitleLayoutTest, LeadingIntegers) {
  struct Case {
    const char* text;
    long value;
  } cases[] = {{"42", 42}, {"  -7x", -7}, {"+3", 3}, {"", 0}, {"abc", 0}, {"99999999999", 2147483647},
               {"-99999999999", -2147483647 - 1}, {"\t12 13", 12}};
  // Values beyond 32 bits are clamped, not wrapped: 99999999999 gives 2147483647. Text without
  // leading digits gives 0.
  for (const Case& c : cases) EXPECT_EQ(ZtLeadingInteger(c.text), c.value) << c.text;
}

TEST(TitleLayoutTest, OpacityOverFades) {
  ZtTitleStyle s;
  s.fadeIn = 1.0;
  s.fadeOut = 2.0;
  struct Case {
    double from, opacity;
  } cases[] = {{0.0, 0.0}, {0.25, 0.25}, {1.0, 1.0}, {5.0, 1.0}, {9.0, 0.5}, {10.0, 0.0}, {12.0, 0.0}};
  // The title lasts 10 seconds and fades out over the last 2, so at 9.0 there is 1 second left and
  // the opacity is 1 / 2 = 0.5. Times after the end stay at 0.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ZtTitleOpacity(s, c.from, 10.0), c.opacity) << c.from;
}

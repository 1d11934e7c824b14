/*
 * Feeds RTF bytes to the reader and checks the QTextDocument it fills: plain text, character
 * formats and number of paragraphs. Formats are found by searching the plain text for a word, so a
 * sample word must first occur where its format is meant to be checked. The last test sends
 * refused, cut, oversized and random input through one shared document and then shows that a good
 * text still reads.
 */
#include <ui/richtext.h>

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>

#include <random>

#include <testsupport/gui_test.h>

namespace {
// The character format at the first occurrence of `needle`.
QTextCharFormat FormatAt(QTextDocument& doc, const QString& needle) {
  const int at = doc.toPlainText().indexOf(needle);
  EXPECT_GE(at, 0) << needle.toStdString();
  QTextCursor c(&doc);
  // A cursor's charFormat describes the character before it, so the position is one past the start
  // of the match.
  c.setPosition(at + 1);
  return c.charFormat();
}

TEST(RichText, ReadsTextStylesColoursSizesAndParagraphs) {
  ZtTestApp();
  const QByteArray rtf =
      "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Verdana;}}"
      "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
      "{\\*\\generator Writer;}{\\info{\\title hidden}}"
      "\\pard\\fs20 plain \\b bold\\b0  \\i italic\\i0  \\ul under\\ulnone  "
      "\\cf1 red\\cf0  {\\cf2\\fs40 bigblue} after\\par "
      "Second caf\\'e9 \\u8364?\\par}";
  QTextDocument doc;
  ASSERT_TRUE(ZtReadRtf(rtf, &doc));
  const QString text = doc.toPlainText();
  EXPECT_EQ(text, QString::fromUtf8("plain bold italic under red bigblue after\nSecond café €\n"));
  EXPECT_FALSE(text.contains("Verdana"));
  EXPECT_FALSE(text.contains("hidden"));
  EXPECT_FALSE(text.contains("Writer"));
  EXPECT_EQ(FormatAt(doc, "bold").fontWeight(), QFont::Bold);
  EXPECT_EQ(FormatAt(doc, "plain").fontWeight(), QFont::Normal);
  EXPECT_TRUE(FormatAt(doc, "italic").fontItalic());
  EXPECT_TRUE(FormatAt(doc, "under").fontUnderline());
  EXPECT_FALSE(FormatAt(doc, "after").fontUnderline());
  // Entry 0 of the colour table is the empty one before the first semicolon, so \cf1 is red and
  // \cf2 blue.
  EXPECT_EQ(FormatAt(doc, "red").foreground().color(), QColor(255, 0, 0));
  EXPECT_EQ(FormatAt(doc, "bigblue").foreground().color(), QColor(0, 0, 255));
  // \fs counts half points: \fs40 gives 20 pt, and the outer \fs20 gives 10 pt.
  EXPECT_DOUBLE_EQ(FormatAt(doc, "bigblue").fontPointSize(), 20.0);
  EXPECT_DOUBLE_EQ(FormatAt(doc, "after").fontPointSize(), 10.0);  // group ended: size restored
  // Each of the two \par ends a paragraph, which leaves an empty third block after the last one.
  EXPECT_EQ(doc.blockCount(), 3);
}

TEST(RichText, BlanksBeforeTheDocumentAreNotText) {
  ZtTestApp();
  QTextDocument doc;
  ASSERT_TRUE(ZtReadRtf(" \t\r\n{\\rtf1 ok}", &doc));
  EXPECT_EQ(doc.toPlainText(), "ok");
}

TEST(RichText, GarbageNeverCrashes) {
  ZtTestApp();
  QTextDocument doc;
  EXPECT_FALSE(ZtReadRtf("not rich text at all", &doc));
  EXPECT_TRUE(doc.isEmpty());
  EXPECT_FALSE(ZtReadRtf("", &doc));
  EXPECT_FALSE(ZtReadRtf("x", nullptr));
  EXPECT_FALSE(ZtReadRtfFile("/nonexistent/help.zt", &doc));
  const QByteArray broken[] = {
      "{\\rtf1",
      "{\\rtf1 text \\",
      "{\\rtf1 \\'",
      "{\\rtf1 \\'zz \\u-",
      "{\\rtf1 \\u-99999999999999999999 \\fs-5 \\cf999999 x}",
      "{\\rtf1 }}}}} trailing {{{",
      "{\\rtf1 {\\colortbl \\red999\\green-1;} \\cf1 x}",
      QByteArray("{\\rtf1 ") + QByteArray(200000, '{') + "deep",
      QByteArray("{\\rtf1 \\") + QByteArray(1000, 'a') + "123456789012345678901234567890",
  };
  // Results are ignored, since a broken text may be read in part or refused. What counts is
  // surviving unclosed groups, numbers too large for an int and 200000 nested braces.
  for (const QByteArray& b : broken) ZtReadRtf(b, &doc);
  // The fixed seed gives the same texts in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const char alphabet[] = "{}\\'abcu0123456789- ;\n*";
  for (int round = 0; round < 300; ++round) {
    QByteArray b = "{\\rtf1 ";
    const int len = static_cast<int>(rng() % 400);
    // The alphabet is mostly RTF syntax, to reach the parser's branches often. The "- 1" leaves
    // out the terminating NUL.
    for (int i = 0; i < len; ++i) b += alphabet[rng() % (sizeof alphabet - 1)];
    ZtReadRtf(b, &doc);
  }
  // After all that, a good document still reads.
  ASSERT_TRUE(ZtReadRtf("{\\rtf1 ok}", &doc));
  // Exactly "ok" also shows that a read replaces what earlier reads left in the document.
  EXPECT_EQ(doc.toPlainText(), "ok");
}
}  // namespace

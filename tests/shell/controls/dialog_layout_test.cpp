/*
 * Checks how a text table of dialogs is parsed into a size and a list of items, and how a layout
 * built from the program's own table turns into pixel rectangles. The parser tests feed small
 * inline tables to the static Parse and look at its output arguments, which are reused between
 * calls so that leftovers from an earlier success would show. The layout tests build a
 * CDialogLayout from a dialog name and a font, then query it by control id.
 */
#include <controls/DialogLayout.h>

#include <gtest/gtest.h>

#include <QFontMetrics>

TEST(DialogLayout, ReadsOneDialogOfTheTable) {
  const QString table =
      "# comment\n"
      "dialog A 10 20\n"
      "5 IDC_X button 1 2 3 4 \"Go\"\n"
      "dialog B 100 50\n"
      "0 - label 8 16 40 8 \"a b\"\n"
      "7 IDC_Y edit 4 8 12 16 \"\"\n";
  QSize size;
  std::vector<ZtDialogItem> items;
  ASSERT_TRUE(CDialogLayout::Parse(table, "B", size, items));
  EXPECT_EQ(size, QSize(100, 50));
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, 0);
  EXPECT_EQ(items[0].kind, "label");
  EXPECT_EQ(items[0].text, "a b");
  EXPECT_EQ(items[1].rect, QRect(4, 8, 12, 16));
  EXPECT_FALSE(CDialogLayout::Parse(table, "C", size, items));
  // The vector still held the two rows of B, so a failed lookup has to clear it.
  EXPECT_TRUE(items.empty());
  // A broken row refuses the dialog rather than laying out half of it.
  EXPECT_FALSE(CDialogLayout::Parse("dialog A 1 1\n5 IDC_X button 1 2 3 \"x\"\n", "A", size, items));
  EXPECT_TRUE(items.empty());
}

TEST(DialogLayout, ADialogMayStateItsUnit) {
  const QString table =
      "dialog P 300 200\n"
      "units pixels\n"
      "5 IDC_X button 10 20 30 40 \"Go\"\n"
      "dialog D 30 20\n"
      "units dialog\n"
      "dialog L 1 1\n"
      "5 IDC_X button 1 2 3 4 \"x\"\n"
      "units pixels\n";
  QSize size;
  std::vector<ZtDialogItem> items;
  bool pixels = false;
  ASSERT_TRUE(CDialogLayout::Parse(table, "P", size, items, &pixels));
  EXPECT_TRUE(pixels);
  EXPECT_EQ(size, QSize(300, 200));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].rect, QRect(10, 20, 30, 40));
  // The flag is still true from P, so D has to reset it.
  ASSERT_TRUE(CDialogLayout::Parse(table, "D", size, items, &pixels));
  EXPECT_FALSE(pixels);
  // The unit is the dialog's first line or a broken row.
  EXPECT_FALSE(CDialogLayout::Parse(table, "L", size, items, &pixels));
  EXPECT_FALSE(pixels);
  EXPECT_FALSE(CDialogLayout::Parse("dialog Q 1 1\nunits inches\n", "Q", size, items, &pixels));
  // A dialog of the program's table in pixels keeps them whatever the font.
  QFont font("Verdana");
  font.setPointSize(20);
  const CDialogLayout layout("MpegSettings", font);
  EXPECT_EQ(layout.Size(), QSize(330, 360));
  EXPECT_EQ(layout.Rect(1), QRect(45, 328, 100, 20));
  EXPECT_EQ(layout.Text(1062), "Video");
}

TEST(DialogLayout, DialogUnitsFollowTheFont) {
  QFont font("Verdana");
  font.setPointSize(9);
  const CDialogLayout layout("CreateTitle", font);
  const QFontMetrics fm(font);
  // A horizontal unit is a quarter of the average character width and a vertical one an eighth of
  // the font height: with an average width of 8, 410 units become 820 pixels.
  const double x = fm.averageCharWidth() / 4.0, y = fm.height() / 8.0;
  EXPECT_EQ(layout.Size(), QSize(qRound(410 * x), qRound(258 * y)));
  EXPECT_EQ(layout.Rect(1), QRect(qRound(168 * x), qRound(237 * y), qRound(50 * x), qRound(14 * y)));
  EXPECT_TRUE(layout.Rect(4711).isNull());
  EXPECT_TRUE(CDialogLayout("NoSuchDialog", font).Items().empty());
}

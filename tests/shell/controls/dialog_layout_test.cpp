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
  EXPECT_TRUE(items.empty());
  // A broken row refuses the dialog rather than laying out half of it.
  EXPECT_FALSE(CDialogLayout::Parse("dialog A 1 1\n5 IDC_X button 1 2 3 \"x\"\n", "A", size, items));
  EXPECT_TRUE(items.empty());
}

TEST(DialogLayout, DialogUnitsFollowTheFont) {
  QFont font("Verdana");
  font.setPointSize(9);
  const CDialogLayout layout("CreateTitle", font);
  const QFontMetrics fm(font);
  const double x = fm.averageCharWidth() / 4.0, y = fm.height() / 8.0;
  EXPECT_EQ(layout.Size(), QSize(qRound(410 * x), qRound(258 * y)));
  EXPECT_EQ(layout.Rect(1), QRect(qRound(168 * x), qRound(237 * y), qRound(50 * x), qRound(14 * y)));
  EXPECT_TRUE(layout.Rect(4711).isNull());
  EXPECT_TRUE(CDialogLayout("NoSuchDialog", font).Items().empty());
}

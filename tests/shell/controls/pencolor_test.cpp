/*
 * Checks the pen palette first as plain data, through its recency ranks, cell replacement and the
 * arithmetic that places its popup, and then through a real button in a window. The button tests
 * open the modal popup with a click and act on it from a timer that fires while it runs. A choice
 * goes from the popup into the button's colour and the global g_penPalette, and a posted message
 * tells the parent, which records it. Because g_penPalette outlives a single test, the fixture
 * resets it before each button test.
 */
#include <controls/PenColor.h>

#include <ui/msgbox.h>

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <algorithm>
#include <random>

#include <testsupport/gui_test.h>

namespace {
// Sorts a copy of the ranks and compares it with 1, 2, 3 and so on, so both a duplicate and a gap
// show up as a mismatch. Ranks 1, 2, 2, 4, for example, fail at the third place.
bool RanksArePermutation(const CPenPalette& p) {
  std::vector<int> ranks;
  for (int i = 0; i < CPenPalette::kCells; ++i) ranks.push_back(p.Rank(i));
  std::sort(ranks.begin(), ranks.end());
  for (int i = 0; i < CPenPalette::kCells; ++i)
    if (ranks[i] != i + 1) return false;
  return true;
}

TEST(PenPalette, TouchMovesOnlyTheMoreRecentCellsDown) {
  CPenPalette p;
  EXPECT_TRUE(RanksArePermutation(p));
  EXPECT_EQ(p.Rank(0), 1);
  EXPECT_EQ(p.Rank(10), 20);
  p.Touch(18);  // rank 4: ranks 1..3 move to 2..4, the rest stay
  EXPECT_EQ(p.Rank(18), 1);
  EXPECT_EQ(p.Rank(0), 2);
  EXPECT_EQ(p.Rank(19), 3);
  EXPECT_EQ(p.Rank(1), 4);
  EXPECT_EQ(p.Rank(17), 6);
  EXPECT_EQ(p.Rank(10), 20);
  p.Touch(18);  // already the most recent: nothing moves
  EXPECT_EQ(p.Rank(18), 1);
  EXPECT_EQ(p.Rank(0), 2);

  // The fixed seed gives the same 200 touches on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) p.Touch(static_cast<int>(rng() % CPenPalette::kCells));
  EXPECT_TRUE(RanksArePermutation(p));
}

TEST(PenPalette, OtherColoursReplaceTheLeastRecentlyUsedCell) {
  CPenPalette p;
  EXPECT_EQ(p.Choose(RGB(255, 0, 0)), 13);  // already a cell: nothing replaced
  EXPECT_EQ(p.Color(13), RGB(255, 0, 0));
  EXPECT_EQ(p.Rank(13), 1);
  CPenPalette q;
  EXPECT_EQ(q.Choose(RGB(1, 2, 3)), 10);  // rank 20 at start
  EXPECT_EQ(q.Color(10), RGB(1, 2, 3));
  // The first choice gave cell 10 rank 1 and pushed the other cells down by one, so cell 9 went
  // from 19 to 20 and is next to be replaced.
  EXPECT_EQ(q.Choose(RGB(4, 5, 6)), 9);  // rank 20 after the first choice
  EXPECT_EQ(q.Color(9), RGB(4, 5, 6));
  EXPECT_EQ(q.Color(10), RGB(1, 2, 3));
  EXPECT_EQ(q.Choose(RGB(1, 2, 3)), 10);  // the replaced colour is now found
  EXPECT_TRUE(RanksArePermutation(q));
}

TEST(PenPalette, PopupPlacement) {
  // The popup needs 119 pixels below the button. At y 470 it would end at 470 + 24 + 119 = 613,
  // past 600, so it goes to 470 - 119 = 351. At x 760 it would end at 834, past 800, so it moves
  // to 800 - 74 = 726. The last case crosses both edges and gets both corrections.
  const QSize popup(74, 119), screen(800, 600);
  struct {
    QRect button;
    QPoint expected;
  } cases[] = {
      {QRect(100, 100, 60, 24), QPoint(100, 124)},  // under the button
      {QRect(100, 470, 60, 24), QPoint(100, 351)},  // would reach below: above the button
      {QRect(760, 100, 30, 24), QPoint(726, 124)},  // beyond the right edge: moved left
      {QRect(780, 500, 20, 24), QPoint(726, 381)},
  };
  for (const auto& c : cases) EXPECT_EQ(PlacePalettePopup(c.button, popup, screen), c.expected) << c.button.x();
}

class PenButton : public ::testing::Test {
 protected:
  void SetUp() override {
    g_penPalette = CPenPalette();
    parent.move(50, 50);
    button = new CPenColorButton(&parent);
    button->setGeometry(20, 20, 60, 24);
    parent.show();
  }
  // The hook set by a test captures that test's locals by reference, so it must not outlive the
  // test.
  void TearDown() override { ZtSetColorDialogHook(nullptr); }
  // Clicks the button and, once the popup runs, does `inside` with it.
  void ClickThen(std::function<void(CColorPaletteDlg&)> inside) {
    bool ran = false;
    // The timer has to be queued before the click, because mouseClick does not return until the
    // popup has closed. It then fires in the popup's own event loop.
    QTimer::singleShot(0, [&] {
      ran = true;
      inside(button->Palette());
      // Whatever happened, the popup must not stay open.
      if (button->Palette().isVisible()) button->Palette().reject();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(ran);
    // The button posts its message, so the queue must be emptied before a caller looks at
    // parent.messages.
    Drain();
  }
  // Members are initialised in the order they are declared, so this one has to stay above parent,
  // which is a widget.
  QApplication* app = ZtTestApp();  // before any widget
  MessageRecorder parent;
  CPenColorButton* button = nullptr;
};

TEST_F(PenButton, ACellChoiceIsTakenAndPostedOnce) {
  EXPECT_EQ(button->m_color, RGB(255, 255, 255));
  QPoint popupAt;
  ClickThen([&](CColorPaletteDlg& dlg) {
    popupAt = dlg.pos();
    QImage img = Grab(&dlg);
    const QPoint c = dlg.Cell(13)->geometry().center();
    EXPECT_EQ(img.pixelColor(c), QColor(255, 0, 0));
    QTest::mouseClick(dlg.Cell(13), Qt::LeftButton);
  });
  // With room below, the popup's top left corner meets the button's bottom left corner.
  EXPECT_EQ(popupAt, button->mapToGlobal(QPoint(0, button->height())));
  EXPECT_EQ(button->Palette().result(), QDialog::Accepted);
  EXPECT_EQ(button->m_color, RGB(255, 0, 0));
  EXPECT_EQ(g_penPalette.Rank(13), 1);
  ASSERT_EQ(parent.messages.size(), 1u);
  EXPECT_EQ(parent.messages[0], (RecordedMessage{WM_COLOR_SELCHANGE, 0, 0}));

  // The same colour again: accepted, but nothing is posted.
  parent.messages.clear();
  ClickThen([&](CColorPaletteDlg& dlg) { QTest::mouseClick(dlg.Cell(13), Qt::LeftButton); });
  EXPECT_EQ(button->Palette().result(), QDialog::Accepted);
  EXPECT_TRUE(parent.messages.empty());
}

TEST_F(PenButton, AClickOutsideCancels) {
  button->m_color = RGB(0, 0, 255);
  // The point is relative to the popup, so (-5, -5) lies just beyond its top left corner.
  ClickThen([&](CColorPaletteDlg& dlg) { QTest::mouseClick(&dlg, Qt::LeftButton, {}, QPoint(-5, -5)); });
  EXPECT_EQ(button->Palette().result(), QDialog::Rejected);
  EXPECT_EQ(button->m_color, RGB(0, 0, 255));
  EXPECT_TRUE(parent.messages.empty());
}

TEST_F(PenButton, OtherColoursGoThroughTheColourDialog) {
  int asked = 0;
  COLORREF answer = 0;
  bool accept = false;
  // The hook takes the place of the colour dialog. It reads answer and accept by reference, so the
  // second half of the test changes the outcome without setting a new hook.
  ZtSetColorDialogHook([&](COLORREF initial, COLORREF* chosen) {
    ++asked;
    // The dialog starts from black even on the first call, when the button is still white.
    EXPECT_EQ(initial, RGB(0, 0, 0));
    *chosen = answer;
    return accept;
  });
  // Cancelled: the popup stays open; a cell then ends it.
  ClickThen([&](CColorPaletteDlg& dlg) {
    dlg.OtherButton()->click();
    EXPECT_TRUE(dlg.isVisible());
    QTest::mouseClick(dlg.Cell(0), Qt::LeftButton);
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(button->m_color, RGB(0, 0, 0));

  accept = true;
  answer = RGB(10, 20, 30);
  ClickThen([&](CColorPaletteDlg& dlg) { dlg.OtherButton()->click(); });
  // Cell 0 already had rank 1, so choosing it moved nothing and cell 10 is still the least
  // recently used one.
  EXPECT_EQ(button->Palette().m_nSelected, 10);
  EXPECT_EQ(g_penPalette.Color(10), RGB(10, 20, 30));
  EXPECT_EQ(button->m_color, RGB(10, 20, 30));
  // One message came from white to black through cell 0, the other from black to the new colour.
  // The list is not cleared in between.
  EXPECT_EQ(parent.Only(WM_COLOR_SELCHANGE).size(), 2u);
}

TEST_F(PenButton, DrawsFrameArrowSwatchAndFocus) {
  const QColor face = ToQColor(GetSysColor(COLOR_3DFACE)), black(0, 0, 0), grey(128, 128, 128), white(255, 255, 255);
  button->m_color = RGB(0, 200, 0);
  // With the 60 by 24 button, r is 60, b is 24 and mid is 12. The separator is then sampled at x
  // 49 and 50, the top row of the arrow from x 52 to 56 at y 11, its tip at (54, 13), and the
  // swatch frame at (5, 4) and (44, 19).
  const int r = button->width(), b = button->height(), mid = b / 2;
  QImage img = Grab(button);
  struct {
    QPoint at;
    QColor color;
  } raised[] = {
      {{0, 0}, face},           {{r - 1, b - 1}, black},     {{0, b - 1}, black},       {{r - 1, 0}, face},
      {{r - 2, b - 2}, grey},   {{1, 1}, white},             {{r - 10, mid}, white},    {{r - 11, mid}, grey},
      {{r - 4, mid - 1}, black}, {{r - 8, mid - 1}, black},  {{r - 9, mid - 1}, face},  {{r - 6, mid + 1}, black},
      {{5, 4}, black},          {{r - 16, b - 5}, black},    {{10, mid}, QColor(0, 200, 0)},
  };
  for (const auto& c : raised) EXPECT_EQ(img.pixelColor(c.at), c.color) << c.at.x() << "," << c.at.y();

  button->setDown(true);
  img = Grab(button);
  EXPECT_EQ(img.pixelColor(0, 0), grey);
  EXPECT_EQ(img.pixelColor(1, 1), black);
  EXPECT_EQ(img.pixelColor(6, 5), black);  // the swatch moved one pixel right and down
  EXPECT_EQ(img.pixelColor(5, 4), face);
  button->setDown(false);

  button->setEnabled(false);
  img = Grab(button);
  EXPECT_EQ(img.pixelColor(10, mid), face);  // no swatch
  EXPECT_EQ(img.pixelColor(r - 4, mid - 1), white);
  EXPECT_EQ(img.pixelColor(r - 7, mid - 1), grey);
  EXPECT_EQ(img.pixelColor(r - 6, mid + 1), white);
  button->setEnabled(true);

  parent.activateWindow();
  // A widget has the keyboard focus only while its window is the active one, so the parent is
  // activated before setFocus.
  QApplication::setActiveWindow(&parent);
  button->setFocus();
  ASSERT_TRUE(button->hasFocus());
  img = Grab(button);
  // The focus frame lies three pixels inside the button, with its left and top at 3, its right at
  // 56 and its bottom at 20.
  EXPECT_EQ(img.pixelColor(3, 3), black);
  EXPECT_EQ(img.pixelColor(5, 3), black);
  EXPECT_EQ(img.pixelColor(3, b - 4), black);
  EXPECT_EQ(img.pixelColor(r - 4, 5), black);
}
}  // namespace

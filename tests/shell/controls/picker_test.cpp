/*
 * Checks the colour picker from its key navigation, a plain function, up to the popup as a user
 * works it. The popup reports hovered colours to the picker's parent while it is open, and the
 * picker takes the colour only when the selection ends with acceptance. The tests therefore look
 * at the order and contents of the messages recorded by the parent as well as at GetColor. The
 * last test adds a hue range box to the same window and moves colours through DDX_ColorPicker.
 */
#include <controls/ColorPicker.h>
#include <controls/DataExchange.h>
#include <controls/HsiRangeBox.h>

#include <ui/msgbox.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>

#include <testsupport/gui_test.h>

namespace {
// The cells are numbered 0 to 39 in rows of eight, so Down from 3 gives 11 and Up from 12 gives 4.
// The moves form a ring of Automatic, the cells and More, in which an absent box is skipped.
// Leaving the grid vertically loses the column: with neither box, Down from 35 gives 0 and Up from
// 4 gives 39.
TEST(ColorPicker, KeyboardNavigation) {
  struct {
    int from, key;
    bool hasAuto, hasMore;
    int to;
  } cases[] = {
      {kPickerNone, Qt::Key_Down, true, true, kPickerMore},  {kPickerNone, Qt::Key_Right, true, true, kPickerMore},
      {kPickerNone, Qt::Key_Up, true, true, kPickerAuto},    {kPickerNone, Qt::Key_Left, true, true, kPickerAuto},
      {kPickerAuto, Qt::Key_Down, true, true, 0},            {kPickerMore, Qt::Key_Down, true, true, kPickerAuto},
      {kPickerMore, Qt::Key_Down, false, true, 0},           {3, Qt::Key_Down, true, true, 11},
      {35, Qt::Key_Down, true, true, kPickerMore},           {35, Qt::Key_Down, true, false, kPickerAuto},
      {35, Qt::Key_Down, false, false, 0},                   {kPickerAuto, Qt::Key_Up, true, true, kPickerMore},
      {kPickerAuto, Qt::Key_Up, true, false, 39},            {kPickerMore, Qt::Key_Up, true, true, 39},
      {12, Qt::Key_Up, true, true, 4},                       {4, Qt::Key_Up, false, true, kPickerMore},
      {4, Qt::Key_Up, false, false, 39},                     {7, Qt::Key_Right, true, true, 8},
      {39, Qt::Key_Right, true, true, kPickerMore},          {kPickerAuto, Qt::Key_Right, true, true, 0},
      {8, Qt::Key_Left, true, true, 7},                      {0, Qt::Key_Left, true, true, kPickerAuto},
      {0, Qt::Key_Left, false, false, 39},                   {kPickerMore, Qt::Key_Left, true, true, 39},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ColorPickerNavigate(c.from, c.key, c.hasAuto, c.hasMore), c.to)
        << "from " << c.from << " key " << c.key << " auto " << c.hasAuto << " more " << c.hasMore;
}

struct PickerHost {
  MessageRecorder parent;
  CColorPicker* picker;
  PickerHost() {
    ZtTestApp();
    parent.move(100, 100);
    picker = new CColorPicker(&parent);
    // The picker sends this number as the lParam of its messages, and DDX_ColorPicker finds the
    // control by it.
    SetDlgCtrlID(picker, 1234);
    picker->setGeometry(10, 10, 60, 24);
    parent.show();
  }
};

TEST(ColorPicker, HoverReportsEachChangeAndAcceptEnds) {
  PickerHost h;
  h.picker->SetColor(RGB(255, 0, 0));
  QTest::mouseClick(h.picker, Qt::LeftButton);
  CColorPopup* popup = h.picker->Popup();
  ASSERT_NE(popup, nullptr);
  // The popup opens with the cell that matches the picker's current colour already chosen.
  EXPECT_EQ(popup->Chosen(), 16);  // red
  ASSERT_EQ(h.parent.Only(WM_COLOR_DROPDOWN).size(), 1u);
  EXPECT_EQ(h.parent.Only(WM_COLOR_DROPDOWN)[0].lParam, 1234);
  const QPoint c13 = popup->CellRect(13).center(), c14 = popup->CellRect(14).center();
  QTest::mouseMove(popup, c13);
  // The pointer moves by one pixel within cell 13. Only a change of cell is reported, so three
  // moves give two messages.
  QTest::mouseMove(popup, c13 + QPoint(1, 0));  // same cell: nothing new
  QTest::mouseMove(popup, c14);
  auto changes = h.parent.Only(WM_COLOR_SELCHANGE);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0], (RecordedMessage{WM_COLOR_SELCHANGE, RGB(0, 0, 255), 1234}));
  EXPECT_EQ(changes[1].wParam, RGB(123, 123, 192));
  EXPECT_EQ(h.picker->GetColor(), RGB(255, 0, 0));  // unchanged until the end
  h.parent.messages.clear();
  // Return accepts the cell last hovered, which is 14 here.
  QTest::keyClick(popup, Qt::Key_Return);
  Drain();
  EXPECT_EQ(h.picker->GetColor(), RGB(123, 123, 192));
  // Order matters to a receiver: the popup reports that it closed, then the accepted colour, then
  // the change.
  ASSERT_EQ(h.parent.messages.size(), 3u);
  EXPECT_EQ(h.parent.messages[0].message, WM_COLOR_CLOSEUP);
  EXPECT_EQ(h.parent.messages[1], (RecordedMessage{WM_COLOR_SELENDOK, RGB(123, 123, 192), 1234}));
  EXPECT_EQ(h.parent.messages[2].message, WM_COLOR_SELCHANGE);
}

TEST(ColorPicker, ReleasingOutsideCancelsWithTheInitialColour) {
  PickerHost h;
  h.picker->SetColor(RGB(1, 2, 3));  // no cell: "More Colors..." is chosen
  h.picker->OpenPopup();
  CColorPopup* popup = h.picker->Popup();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->Chosen(), kPickerMore);
  // Hovering a cell first makes sure that cancelling has a different colour to discard.
  QTest::mouseMove(popup, popup->CellRect(0).center());
  h.parent.messages.clear();
  QTest::mouseRelease(popup, Qt::LeftButton, Qt::NoModifier, QPoint(-30, -30));
  Drain();
  // Cancelling ends with two messages instead of three, as no final WM_COLOR_SELCHANGE follows.
  // The cancel message carries the colour set before the popup opened, not the hovered one.
  ASSERT_EQ(h.parent.messages.size(), 2u);
  EXPECT_EQ(h.parent.messages[0].message, WM_COLOR_CLOSEUP);
  EXPECT_EQ(h.parent.messages[1], (RecordedMessage{WM_COLOR_SELENDCANCEL, RGB(1, 2, 3), 1234}));
  EXPECT_EQ(h.picker->GetColor(), RGB(1, 2, 3));
}

TEST(ColorPicker, MoreColorsRunsTheColourDialog) {
  PickerHost h;
  h.picker->SetColor(CLR_AUTOMATIC);
  h.picker->OpenPopup();
  CColorPopup* popup = h.picker->Popup();
  EXPECT_EQ(popup->Chosen(), kPickerAuto);
  const QImage shot = Grab(popup);
  // The chosen "Automatic" box has the light fill.
  EXPECT_EQ(QColor(shot.pixel(popup->AutoRect().left() + 3, popup->AutoRect().top() + 3)), QColor(255, 255, 255));
  // save does not create missing folders, so the folder is made first.
  QDir().mkpath(ZT_SCREENSHOT_DIR);
  EXPECT_TRUE(shot.save(QString(ZT_SCREENSHOT_DIR) + "/color-picker-popup.png"));
  QTest::mouseMove(popup, popup->MoreRect().center());
  // The More box has no colour of its own, so hovering it reports the colour the popup started
  // with.
  EXPECT_EQ(h.parent.Only(WM_COLOR_SELCHANGE).back().wParam, CLR_AUTOMATIC);  // the initial colour
  int asked = 0;
  // The previous hook is kept and put back right after the release, because this one refers to the
  // local counter. The count of 1 checked below shows that the dialog ran within the release
  // itself.
  auto old = ZtSetColorDialogHook([&](COLORREF initial, COLORREF*) {
    ++asked;
    EXPECT_EQ(initial, CLR_AUTOMATIC);
    return false;  // cancelled
  });
  QTest::mouseRelease(popup, Qt::LeftButton, Qt::NoModifier, popup->MoreRect().center());
  ZtSetColorDialogHook(old);
  Drain();
  EXPECT_EQ(asked, 1);
  // Cancelling the colour dialog still ends the popup as accepted, with the initial colour
  // unchanged.
  EXPECT_EQ(h.parent.Only(WM_COLOR_SELENDOK).size(), 1u);
  EXPECT_EQ(h.parent.Only(WM_COLOR_SELENDOK)[0].wParam, CLR_AUTOMATIC);
}

TEST(ColorPicker, PopupNearTheBottomOpensAbove) {
  PickerHost h;
  const QRect screen = h.picker->screen()->geometry();
  // This leaves 50 pixels to the right of the parent's corner and 40 below it, and the picker
  // starts 10 pixels further in. The popup must then move both left and above the button.
  h.parent.move(screen.width() - 50, screen.height() - 40);
  h.picker->OpenPopup();
  CColorPopup* popup = h.picker->Popup();
  ASSERT_NE(popup, nullptr);
  EXPECT_LE(popup->geometry().bottom(), h.picker->mapToGlobal(QPoint(0, 0)).y());
  EXPECT_LE(popup->geometry().right(), screen.width());
  // Ends the selection so that the popup does not stay open after the test.
  popup->EndSelection(false);
}
// A window holding both a picker and a hue box tells their messages apart:
// opening the palette is no change of the hue range.
TEST(ColorPicker, DropDownIsNotAHueRangeChangeAndDataExchangeMovesTheColour) {
  PickerHost h;
  auto* box = new CHsiRangeBox(&h.parent);
  box->setGeometry(100, 10, 100, 100);
  h.picker->OpenPopup();
  h.picker->Popup()->EndSelection(false);
  Drain();
  EXPECT_EQ(h.parent.Only(WM_COLOR_DROPDOWN).size(), 1u);
  EXPECT_TRUE(h.parent.Only(WM_HSI_RANGE_CHANGED).empty());
  // The reset has to add one range message and leave the count of drop-down messages at 1, which
  // shows that the two controls use distinct messages.
  box->ResetRange();
  EXPECT_EQ(h.parent.Only(WM_HSI_RANGE_CHANGED).size(), 1u);
  EXPECT_EQ(h.parent.Only(WM_COLOR_DROPDOWN).size(), 1u);

  COLORREF value = RGB(10, 20, 30);
  // The flag gives the direction: false copies the variable into the control, true copies the
  // control into the variable.
  ASSERT_TRUE(DDX_ColorPicker(&h.parent, false, 1234, value));
  EXPECT_EQ(h.picker->GetColor(), RGB(10, 20, 30));
  h.picker->SetColor(RGB(40, 50, 60));
  ASSERT_TRUE(DDX_ColorPicker(&h.parent, true, 1234, value));
  EXPECT_EQ(value, RGB(40, 50, 60));
  // No control has the number 999, so the call reports failure and leaves the variable as it was.
  EXPECT_FALSE(DDX_ColorPicker(&h.parent, true, 999, value));
  EXPECT_EQ(value, RGB(40, 50, 60));
}
}  // namespace

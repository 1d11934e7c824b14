/*
 * Drives the small dialogs and controls as a user would, with keys and clicks, and compares what
 * is shown with what the owner can read afterwards. The usual path is that the owner sets a
 * member, show loads it into the controls, and OK or Enter writes it back while Cancel leaves it
 * alone. The pen setup differs, as its members follow each choice at once. Message boxes are
 * answered and recorded by the fixture, so no test waits for a person.
 */
#include <controls/GotoFrameDlg.h>
#include <controls/ImagePreviewBox.h>
#include <controls/NumberPromptDlg.h>
#include <controls/PenColor.h>
#include <controls/PenSetupDlg.h>
#include <controls/ProgressDlg.h>
#include <controls/SkinButton.h>
#include <controls/SpinButtonCtrl.h>
#include <controls/VolumeDlg.h>

#include <ui/msgbox.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include "bmp_fixture.h"
#include <testsupport/gui_test.h>

namespace {
// The boxes member answers each message box with boxes.answer and keeps its text and type. A new
// fixture object is made for each test, so counts start from zero.
class SmallDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ZtTestApp();
  }
  MessageBoxes boxes;
};

QPushButton* Button(QWidget* dlg, int id) { return GetDlgItemAs<QPushButton>(dlg, id); }

TEST_F(SmallDialogs, ProgressCancelAsksAndSetsTheOwnersFlag) {
  int cancel = 0;
  CProgressDlg dlg;
  dlg.m_pOwnerCancel = &cancel;
  dlg.show();
  // The bar takes whole percents by cutting off the fraction, not by rounding, so 99.99 shows as
  // 99 and 100 appears only at the end.
  for (auto [in, out] : {std::pair{42.9, 42}, {0.0, 0}, {99.99, 99}, {100.0, 100}}) {
    dlg.SetPos(in);
    EXPECT_EQ(dlg.Bar()->value(), out) << in;
  }
  QTest::keyClick(&dlg, Qt::Key_Return);  // OK and Enter do nothing
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_TRUE(boxes.shown.empty());

  // Answering No must keep the dialog open and the owner's flag at 0, whether the question came
  // from the button, Escape or the close box.
  boxes.answer = IDNO;
  Button(&dlg, IDCANCEL)->click();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0], "Do you want to stop the process?");
  // The low four bits of a message box type hold the button set. The mask leaves out the icon and
  // default button bits.
  EXPECT_EQ(boxes.types[0] & 0x0F, static_cast<UINT>(MB_YESNO));
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_EQ(cancel, 0);
  QTest::keyClick(&dlg, Qt::Key_Escape);
  EXPECT_EQ(boxes.shown.size(), 2u);
  EXPECT_TRUE(dlg.isVisible());
  dlg.close();  // the close box asks too
  EXPECT_EQ(boxes.shown.size(), 3u);
  EXPECT_TRUE(dlg.isVisible());

  boxes.answer = IDYES;
  // Starting from 5 shows that Yes stores exactly 1 and does not add to the value or merely leave
  // it non-zero.
  cancel = 5;
  Button(&dlg, IDCANCEL)->click();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(cancel, 1);
  EXPECT_EQ(dlg.result(), QDialog::Rejected);

  // The owner's close never asks.
  dlg.show();
  // This is the dialog's own Close, not QWidget's close used above, which asks. The count stays at
  // 4: three refusals and one Yes.
  dlg.Close();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(boxes.shown.size(), 4u);
}

TEST_F(SmallDialogs, FrameNumbersOutsideTheRangeAreRefused) {
  CGoToSpecificFrameDlg go;
  CDeleteTextDlg del;
  EXPECT_EQ(go.parentWidget(), nullptr);
  EXPECT_EQ(go.windowTitle(), "Go To Specific Frame");
  EXPECT_EQ(del.windowTitle(), "Delete Text");
  struct Prompt {
    CNumberPromptDlg* dlg;
    int* value;
    int editId, spinId;
  } prompts[] = {{&go, &go.m_nFrame, 20054, 20059}, {&del, &del.m_nDuration, 20259, 20260}};
  struct {
    const char* typed;
    // The accepted range includes both ends, 1 and 65536. The eleven-digit number does not fit in
    // a 32-bit int and must be refused as well.
    bool accepted;
  } cases[] = {{"0", false}, {"65537", false}, {"99999999999", false}, {"", false}, {"1", true}, {"65536", true}};
  for (const Prompt& p : prompts) {
    ASSERT_EQ(GetDlgItem(p.dlg, p.editId), p.dlg->Edit());
    ASSERT_EQ(GetDlgItem(p.dlg, p.spinId), p.dlg->Spin());
    for (const auto& c : cases) {
      *p.value = 7;
      // The value and the list are reset for each case, since an accepted number overwrites the 7
      // and a refused one adds a message box.
      boxes.shown.clear();
      p.dlg->show();
      EXPECT_EQ(p.dlg->Edit()->text(), "7");
      p.dlg->Edit()->clear();
      QTest::keyClicks(p.dlg->Edit(), c.typed);
      QTest::keyClick(p.dlg->Edit(), Qt::Key_Return);
      EXPECT_EQ(p.dlg->isVisible(), !c.accepted) << c.typed;
      EXPECT_EQ(*p.value, c.accepted ? QString(c.typed).toInt() : 7) << c.typed;
      // The empty edit also brings up one box, but only the cases with typed digits have their
      // text compared below.
      EXPECT_EQ(boxes.shown.size(), c.accepted ? 0u : 1u) << c.typed;
      if (!c.accepted && QString(c.typed).size()) {
        EXPECT_EQ(boxes.shown.value(0), "Please enter an integer between 1 and 65536.") << c.typed;
      }
      // A refused number leaves the dialog open, and it must be hidden for the next show to load
      // the value again.
      p.dlg->hide();
    }
  }
  // Letters never reach the number edit.
  go.show();
  go.Edit()->setText("12");
  // Of the three keys only the 3 is taken, and it goes after the existing 12.
  QTest::keyClicks(go.Edit(), "a-3");
  EXPECT_EQ(go.Edit()->text(), "123");
}

TEST_F(SmallDialogs, SpinArrowsStopAtTheLimits) {
  CDeleteTextDlg dlg;
  dlg.show();
  EXPECT_EQ(dlg.Spin()->Lower(), 1);
  EXPECT_EQ(dlg.Spin()->Upper(), 65536);
  CSpinButtonCtrl* spin = dlg.Spin();
  // A number outside the range is brought to the nearest limit before the step is taken. So 0
  // becomes 1 and Up gives 2, while 70000 becomes 65536 and Down gives 65535.
  struct {
    const char* text;
    int key;
    const char* after;
  } cases[] = {{"65536", Qt::Key_Up, "65536"}, {"65535", Qt::Key_Up, "65536"}, {"1", Qt::Key_Down, "1"},
               {"2", Qt::Key_Down, "1"},       {"0", Qt::Key_Up, "2"},         {"70000", Qt::Key_Down, "65535"}};
  for (const auto& c : cases) {
    dlg.Edit()->setText(c.text);
    QTest::keyClick(dlg.Edit(), static_cast<Qt::Key>(c.key));
    EXPECT_EQ(dlg.Edit()->text(), c.after) << c.text;
  }
  dlg.Edit()->setText("10");
  // The upper half of the control counts up and the lower half down: 10 goes to 11, and two clicks
  // near the bottom edge bring it to 9.
  QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, 2));
  EXPECT_EQ(dlg.Edit()->text(), "11");
  QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, spin->height() - 2));
  QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, spin->height() - 2));
  EXPECT_EQ(dlg.Edit()->text(), "9");
}

TEST_F(SmallDialogs, VolumeShowsPercentAndOnlyOkTakesIt) {
  CVolumeDlg dlg;
  EXPECT_EQ(GetDlgItemAs<QLabel>(&dlg, 20267)->text(), "100 %");
  dlg.m_nVolume = 250;
  dlg.show();
  EXPECT_EQ(dlg.Trackbar()->minimum(), 0);
  EXPECT_EQ(dlg.Trackbar()->maximum(), 300);
  EXPECT_EQ(dlg.Trackbar()->value(), 250);
  EXPECT_EQ(dlg.ValueLabel()->text(), "250 %");
  dlg.Trackbar()->setFocus();
  QTest::keyClick(dlg.Trackbar(), Qt::Key_Right);
  EXPECT_EQ(dlg.ValueLabel()->text(), "251 %");
  // The label followed the trackbar to 251, but the member must keep 250, and the next show must
  // load that again.
  Button(&dlg, IDCANCEL)->click();
  EXPECT_EQ(dlg.m_nVolume, 250);

  dlg.show();
  EXPECT_EQ(dlg.ValueLabel()->text(), "250 %");
  QTest::keyClick(dlg.Trackbar(), Qt::Key_End);
  EXPECT_EQ(dlg.ValueLabel()->text(), "300 %");
  Button(&dlg, IDOK)->click();
  EXPECT_EQ(dlg.m_nVolume, 300);
}

TEST_F(SmallDialogs, PenSetupShowsTheWidthDownAndTakesTheColour) {
  const QString folder = TestTmp() + "/pen-skin/";
  QDir().mkpath(folder);
  for (int w = 1; w <= 5; ++w) {
    WriteBmp("pen-skin/LineS" + QString::number(w) + "0.bmp", Solid(100, 12, QColor(200, 200, 200)));
    WriteBmp("pen-skin/LineS" + QString::number(w) + "1.bmp", Solid(100, 12, QColor(20, 20, 160)));
  }
  QFile::remove(folder + "LineS40.bmp");  // a missing picture leaves that button blank
  // The palette is global and other tests replace its cells, so it is reset to make sure cell 16
  // is blue.
  g_penPalette = CPenPalette();
  MessageRecorder owner;
  CPenSetupDlg dlg(&owner);
  dlg.m_strImageFolder = folder;
  dlg.m_crPen = RGB(0, 128, 0);
  dlg.m_nWidth = 3;
  dlg.show();
  EXPECT_EQ(dlg.ColorButton()->m_color, RGB(0, 128, 0));
  // The control numbers do not follow the widths: widths 1 and 2 have 20263 and 20264, while 3 and
  // 4 have 20261 and 20262. The index is the width less one.
  const int ids[5] = {20263, 20264, 20261, 20262, 20265};
  for (int w = 1; w <= 5; ++w) {
    ASSERT_EQ(GetDlgItem(&dlg, ids[w - 1]), dlg.WidthButton(w));
    // State 2 is the down state. One width button has it at a time, so choosing another must
    // release the first.
    EXPECT_EQ(dlg.WidthButton(w)->GetState(), w == 3 ? 2 : 0) << w;
    EXPECT_EQ(dlg.WidthButton(w)->m_bLoaded, w != 4) << w;
  }
  EXPECT_EQ(dlg.WidthButton(1)->geometry(), QRect(175, 75, 100, 15));
  EXPECT_EQ(dlg.WidthButton(5)->geometry(), QRect(175, 126, 100, 15));
  // The down picture shows on the current width's button.
  QImage img = Grab(&dlg);
  EXPECT_EQ(img.pixelColor(dlg.WidthButton(3)->geometry().center()), QColor(20, 20, 160));
  EXPECT_EQ(img.pixelColor(dlg.WidthButton(2)->geometry().center()), QColor(200, 200, 200));

  QTest::mouseClick(dlg.WidthButton(5), Qt::LeftButton);
  EXPECT_EQ(dlg.WidthButton(5)->GetState(), 2);
  EXPECT_EQ(dlg.WidthButton(3)->GetState(), 0);
  EXPECT_EQ(dlg.m_nWidth, 5);

  // The click below returns only when the colour popup has closed, so the cell choice is queued
  // beforehand.
  QTimer::singleShot(0, [&] { QTest::mouseClick(dlg.ColorButton()->Palette().Cell(16), Qt::LeftButton); });
  QTest::mouseClick(dlg.ColorButton(), Qt::LeftButton);
  Drain();
  // The pen colour is already updated here, before OK is pressed.
  EXPECT_EQ(dlg.m_crPen, RGB(0, 0, 255));
  Button(&dlg, IDOK)->click();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(dlg.m_nWidth, 5);
  EXPECT_TRUE(boxes.shown.empty());

  // Without any picture the dialog still works.
  CPenSetupDlg bare(&owner);
  bare.m_strImageFolder = TestTmp() + "/no-such-folder/";
  bare.m_nWidth = 1;
  bare.show();
  // A button without a picture must still change the width, here from 1 to 2.
  QTest::mouseClick(bare.WidthButton(2), Qt::LeftButton);
  Button(&bare, IDOK)->click();
  EXPECT_EQ(bare.m_nWidth, 2);
}

TEST_F(SmallDialogs, TextPromptStartsWithTheInitialText) {
  CGotoFrameDlg dlg;
  EXPECT_EQ(dlg.windowTitle(), "Goto Frame");
  dlg.m_strInitial = "Hello";
  dlg.show();
  EXPECT_EQ(dlg.m_strText, "Hello");
  EXPECT_EQ(GetDlgItemAs<QLineEdit>(&dlg, 20015)->text(), "Hello");
  QTest::keyClicks(dlg.Edit(), " world");
  Button(&dlg, IDCANCEL)->click();
  // The typed words were in the edit only. Cancel must not carry them into m_strText.
  EXPECT_EQ(dlg.m_strText, "Hello");
  dlg.show();
  dlg.Edit()->setText("Bye");
  QTest::keyClick(dlg.Edit(), Qt::Key_Return);
  EXPECT_EQ(dlg.m_strText, "Bye");
}

TEST_F(SmallDialogs, PreviewBoxDrawsThePictureOrNone) {
  const QString png = TestTmp() + "/preview.png";
  ASSERT_TRUE(Solid(20, 10, QColor(250, 0, 0)).save(png, "PNG"));
  const QString misnamed = TestTmp() + "/preview-png.jpg";  // PNG bytes under another extension
  // QFile::copy refuses to overwrite, so a file left by an earlier run has to be removed first.
  QFile::remove(misnamed);
  ASSERT_TRUE(QFile::copy(png, misnamed));
  const QString truncated = TestTmp() + "/preview-cut.png";
  {
    // The files are closed at the end of this block, so the shortened picture is fully written
    // before the box reads it.
    QFile in(png), out(truncated);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A PNG starts with an 8-byte signature and a 25-byte header chunk, 33 bytes together, so 30
    // bytes stop inside the header.
    out.write(in.read(30));
  }
  const QString bmp = WriteBmp("preview.bmp", Solid(8, 8, QColor(0, 0, 240)));
  struct {
    QString path;
    bool shown;
    QColor center;
  } cases[] = {
      {png, true, QColor(250, 0, 0)},
      {bmp, true, QColor(0, 0, 240)},
      {misnamed, true, QColor(250, 0, 0)},
      {"", false, Qt::white},
      {TestTmp() + "/no-such-picture.png", false, Qt::white},
      {truncated, false, Qt::white},
  };
  MessageRecorder host;
  // One box serves all cases, so a path that cannot be loaded must also clear the picture shown
  // before it.
  auto* box = new CImagePreviewBox(&host);
  box->setGeometry(10, 10, 120, 90);
  host.show();
  for (const auto& c : cases) {
    box->SetImagePath(c.path);
    const QImage img = Grab(box);
    EXPECT_EQ(box->IsShown(), c.shown) << c.path.toStdString();
    // The picture fills the whole box; "None" has a black frame on white.
    EXPECT_EQ(img.pixelColor(60, 10), c.center) << c.path.toStdString();
    EXPECT_EQ(img.pixelColor(0, 0), c.shown ? c.center : QColor(Qt::black)) << c.path.toStdString();
    EXPECT_EQ(img.pixelColor(119, 89), c.shown ? c.center : QColor(Qt::black)) << c.path.toStdString();
    if (!c.shown) {
      int dark = 0;
      // The text is looked for in the middle of the 120 by 90 box, away from the frame. More than
      // ten dark pixels count as text, which does not depend on the exact font.
      for (int x = 30; x < 90; ++x)
        for (int y = 35; y < 55; ++y) dark += img.pixelColor(x, y).lightness() < 128;
      EXPECT_GT(dark, 10) << "no text drawn for " << c.path.toStdString();
    }
  }
}
}  // namespace

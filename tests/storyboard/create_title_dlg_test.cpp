// The Create Title dialog driven as a user drives it: it opens at 100 %
// with the caller's presets, the length spin stays within 1..100, the
// background follows the last choice, pictures that a cancelled run
// registered are let go, and the title commands place what it returns.
#include "storyboard_fixture.h"

#include <storyboard/CreateTitleDlg.h>
#include <storyboard/FilterClip.h>

#include <controls/ColorPicker.h>
#include <controls/SpinButtonCtrl.h>
#include <titles/TitleLayout.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

namespace {

void Screenshot(QWidget* w, const char* name) {
  // QPixmap::save does not create folders. Its result is not checked, so a picture that cannot be
  // written fails no test.
  QDir().mkpath(ZT_SCREENSHOT_DIR);
  w->grab().save(QString(ZT_SCREENSHOT_DIR) + "/" + name + ".png");
}

// Runs `act` on the first modal dialog that shows up.
void WhenModal(std::function<void(QDialog*)> act) {
  // Call this before the code that opens the dialog, because a modal dialog blocks its caller. The
  // timer then fires inside the dialog's own event loop. It polls until a dialog appears and
  // deletes itself afterwards.
  auto* timer = new QTimer;
  timer->setInterval(10);
  // Both captures are copies, since WhenModal has returned long before the timer fires.
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      // Stopped before act runs: act handles events itself, and a timer still running could start
      // it a second time on the same dialog.
      timer->stop();
      // Deletion waits for the event loop because this code runs inside the timer's own signal.
      timer->deleteLater();
      act(d);
    }
  });
  timer->start();
}

// Finds a control by ID and type. ASSERT_NE cannot be used in a function that returns a value, so
// a missing control is reported with its ID and null still goes back to the caller.
template <class T>
T* Item(QWidget* dlg, int id) {
  T* w = GetDlgItemAs<T>(dlg, id);
  EXPECT_NE(w, nullptr) << id;
  return w;
}

// Replaces the whole content through key events rather than a setter, so the control's own
// filtering of keys takes part in the test.
void TypeInto(QWidget* edit, const QString& text) {
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

// A click on the spin's upper or lower arrow.
void ClickSpin(CSpinButtonCtrl* spin, bool up) {
  // One pixel below the top edge is in the upper arrow, one above the bottom edge in the lower.
  QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, QPoint(spin->width() / 2, up ? 1 : spin->height() - 2));
}

}  // namespace

class CreateTitleDlgTest : public StoryboardTest {
 protected:
  // Shows the dialog without running it modally, so a test can act on it directly and WhenModal is
  // not needed.
  std::unique_ptr<CCreateTitleDlg> Open(int frames = 1, bool fixed = false) {
    auto dlg = std::make_unique<CCreateTitleDlg>(sb.get(), &host.window);
    // The middle of the three flags is bold. The colour has its red in the lowest byte, so
    // 0x00FFFF is yellow. The text is placed at 100, 300 and the last argument is the length in
    // frames.
    dlg->SetPresets("Hello", "DejaVu Sans", 40, false, true, false, 0x00FFFF, "unused", 7, 100, 300, frames);
    // Set before show so that the dialog comes up with its background controls already in the
    // right state.
    dlg->m_bFixedBackground = fixed ? 1 : 0;
    dlg->show();
    QCoreApplication::processEvents();
    return dlg;
  }
};

TEST_F(CreateTitleDlgTest, OpensAtFullSizeWithThePresets) {
  auto dlg = Open();
  CTitleCanvas& canvas = dlg->Canvas();
  // The zoom is a step number, not a percentage: 0 is the smallest step and 3 is one step above
  // full size.
  EXPECT_EQ(canvas.Zoom(), 2);  // 100 %
  EXPECT_EQ(GetDlgItem(dlg.get(), 20034), &canvas);
  EXPECT_TRUE(canvas.isVisible());
  // A scroll range of 0 means that the whole frame fits into the view at this zoom.
  EXPECT_EQ(canvas.horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(canvas.verticalScrollBar()->maximum(), 0);
  // This colour does not come from the presets in Open. Red is the lowest byte, so 0x804010 is red
  // 0x10, green 0x40 and blue 0x80, the QColor expected further down.
  EXPECT_EQ(Item<CColorPicker>(dlg.get(), 20035)->GetColor(), 0x804010u);
  EXPECT_EQ(canvas.m_crBackground, 0x804010u);
  EXPECT_EQ(canvas.m_bColorBackground, 1);
  EXPECT_EQ(canvas.Text(), "Hello");
  EXPECT_EQ(canvas.GetFaceName(), "DejaVu Sans");
  EXPECT_EQ(canvas.GetFontSize(), 40);
  EXPECT_EQ(canvas.GetBold(), 1);
  EXPECT_EQ(canvas.GetTextColor(), 0x00FFFFu);
  EXPECT_EQ(canvas.GetX(), 100);
  EXPECT_EQ(canvas.GetY(), 300);
  EXPECT_EQ(Item<QPlainTextEdit>(dlg.get(), 20032)->toPlainText(), "Hello");
  EXPECT_EQ(Item<QLineEdit>(dlg.get(), 20038)->text(), "1");
  EXPECT_TRUE(Item<QWidget>(dlg.get(), 20026)->isEnabled());

  // The background colour on screen, where no text is.
  const QImage shot = Grab(canvas.viewport());
  // Heights in the frame are counted upwards, so (0, FrameHeight) is the upper left corner. Five
  // pixels right and down from there lie inside the frame and clear of the text.
  const QPoint corner = canvas.ToDevice(QPointF(0, canvas.FrameHeight())).toPoint() + QPoint(5, 5);
  EXPECT_EQ(shot.pixelColor(corner), QColor(0x10, 0x40, 0x80));

  // Zoom buttons, refused at the ends.
  QTest::mouseClick(Item<QPushButton>(dlg.get(), 20037), Qt::LeftButton);
  QTest::mouseClick(Item<QPushButton>(dlg.get(), 20037), Qt::LeftButton);
  QTest::mouseClick(Item<QPushButton>(dlg.get(), 20037), Qt::LeftButton);
  EXPECT_EQ(canvas.Zoom(), 0);
  // This button goes straight back to full size, two steps in one click.
  QTest::mouseClick(Item<QPushButton>(dlg.get(), 20040), Qt::LeftButton);
  EXPECT_EQ(canvas.Zoom(), 2);
  // The text position is kept in frame units, so zooming must not alter it.
  EXPECT_EQ(canvas.GetX(), 100);
}

TEST_F(CreateTitleDlgTest, TheLengthSpinStaysBetweenOneAndAHundred) {
  auto dlg = Open();
  auto* edit = Item<QLineEdit>(dlg.get(), 20038);
  auto* spin = Item<CSpinButtonCtrl>(dlg.get(), 20039);
  // Each case types a value and clicks one arrow. The result is the value plus or minus one, held
  // within 1 and 100, so 250 up gives 100 and 0 down gives 1.
  struct Case {
    const char* typed;
    bool up;
    const char* shown;
  } cases[] = {{"99", true, "100"}, {"100", true, "100"}, {"250", true, "100"}, {"5", true, "6"},
               {"5", false, "4"},   {"1", false, "1"},    {"0", false, "1"}};
  for (const Case& c : cases) {
    TypeInto(edit, c.typed);
    // Typing itself is not limited: 250 stays in the edit until an arrow is clicked.
    ASSERT_EQ(edit->text(), c.typed);
    ClickSpin(spin, c.up);
    EXPECT_EQ(edit->text(), c.shown) << c.typed << (c.up ? " up" : " down");
    // The member has to follow the edit, whether the change came from typing or from an arrow.
    EXPECT_EQ(dlg->m_nDuration, edit->text().toInt());
  }
  // Only digits go in; an empty edit is a length of 0.
  TypeInto(edit, "x-");
  EXPECT_EQ(edit->text(), "");
  EXPECT_EQ(dlg->m_nDuration, 0);

  // With a length of 0 frames the edit cannot be used at all.
  auto none = Open(0);
  EXPECT_FALSE(Item<QLineEdit>(none.get(), 20038)->isEnabled());
}

TEST_F(CreateTitleDlgTest, FixedBackgroundKeepsFontTextAndZoom) {
  auto dlg = Open(1, true);
  // The colour button and the picture button are off, since both would change the background; text
  // and zoom go on working below.
  EXPECT_FALSE(Item<QWidget>(dlg.get(), 20035)->isEnabled());
  EXPECT_FALSE(Item<QWidget>(dlg.get(), 20026)->isEnabled());
  EXPECT_TRUE(Item<QWidget>(dlg.get(), 20033)->isEnabled());
  TypeInto(Item<QPlainTextEdit>(dlg.get(), 20032), "Still");
  EXPECT_EQ(dlg->Canvas().Text(), "Still");
  QTest::mouseClick(Item<QPushButton>(dlg.get(), 20036), Qt::LeftButton);
  EXPECT_EQ(dlg->Canvas().Zoom(), 3);
}

TEST_F(CreateTitleDlgTest, PictureThenColourEndsWithTheColour) {
  // Green and much smaller than the frame, so the test can see on screen that the picture is
  // stretched over it.
  const std::string a = MakePicture(dir + "/a.bmp", 64, 48, Qt::green);
  MakePicture(dir + "/b.bmp");
  MakePicture(dir + "/c.bmp");
  // A folder that differs from the pictures' own makes the later change visible.
  sb->m_strImageFolder = "/somewhere/else";
  auto dlg = Open();
  int asked = 0;
  // Takes the place of the file chooser, which would otherwise wait for a user, and counts how
  // often it is asked.
  dlg->m_chooseImageFiles = [&] {
    ++asked;
    return QStringList{QString::fromStdString(a), QString::fromStdString(dir + "/b.bmp"),
                       QString::fromStdString(dir + "/c.bmp")};
  };
  const size_t records = sb->FrameSources().ImageRecordCount();
  QTest::mouseClick(Item<QPushButton>(dlg.get(), 20026), Qt::LeftButton);
  ASSERT_EQ(asked, 1);
  CTitleCanvas& canvas = dlg->Canvas();
  // The first file only; the folder the files are in.
  EXPECT_EQ(dlg->m_strBackgroundPath.toStdString(), a);
  // Three files were offered, but only the one used may be registered.
  EXPECT_EQ(sb->FrameSources().ImageRecordCount(), records + 1);
  EXPECT_EQ(sb->m_strImageFolder, dir);
  EXPECT_EQ(canvas.m_bColorBackground, 0);
  // The frame keeps its 640 by 480 although the picture is 64 by 48.
  EXPECT_EQ(canvas.FrameWidth(), 640);
  EXPECT_EQ(canvas.FrameHeight(), 480);
  // The point is used again after the colour is chosen; this works because neither zoom nor frame
  // size changes in between.
  const QPoint corner = canvas.ToDevice(QPointF(0, canvas.FrameHeight())).toPoint() + QPoint(5, 5);
  EXPECT_EQ(Grab(canvas.viewport()).pixelColor(corner), QColor(0, 255, 0));

  // Then a colour from the colour button's palette.
  auto* picker = Item<CColorPicker>(dlg.get(), 20035);
  QTest::mouseClick(picker, Qt::LeftButton);
  CColorPopup* popup = picker->Popup();
  ASSERT_NE(popup, nullptr);
  // Moving over a cell marks it and Return accepts it, so the choice needs no second click.
  QTest::mouseMove(popup, popup->CellRect(13).center());  // blue
  QTest::keyClick(popup, Qt::Key_Return);
  Drain();
  // The dialog and its canvas each hold the colour, and both must agree.
  EXPECT_EQ(dlg->m_crBackground, RGB(0, 0, 255));
  EXPECT_EQ(canvas.m_crBackground, RGB(0, 0, 255));
  EXPECT_EQ(canvas.m_bColorBackground, 1);
  EXPECT_EQ(Grab(canvas.viewport()).pixelColor(corner), QColor(0, 0, 255));
}

TEST_F(CreateTitleDlgTest, ACancelledRunLetsItsPictureGo) {
  const std::string a = MakePicture(dir + "/a.bmp");
  const size_t records = sb->FrameSources().ImageRecordCount();
  {
    // The inner block destroys the dialog before the counts are compared, so the record may be let
    // go on Cancel or on destruction.
    auto dlg = Open();
    dlg->m_chooseImageFiles = [&] { return QStringList{QString::fromStdString(a)}; };
    QTest::mouseClick(Item<QPushButton>(dlg.get(), 20026), Qt::LeftButton);
    ASSERT_EQ(sb->FrameSources().ImageRecordCount(), records + 1);
    QTest::mouseClick(Item<QPushButton>(dlg.get(), IDCANCEL), Qt::LeftButton);
  }
  // The count alone could hide a swap of one record for another, so the path is looked up as well.
  EXPECT_EQ(sb->FrameSources().ImageRecordCount(), records);
  EXPECT_EQ(sb->FrameSources().FindImageFileClip(a), nullptr);
  // A picture that frames show stays.
  AddPictures(1);
  const std::string shown = dir + "/1.bmp";
  {
    auto dlg = Open();
    dlg->m_chooseImageFiles = [&] { return QStringList{QString::fromStdString(shown)}; };
    QTest::mouseClick(Item<QPushButton>(dlg.get(), 20026), Qt::LeftButton);
    EXPECT_EQ(dlg->Canvas().m_bColorBackground, 0);
    QTest::mouseClick(Item<QPushButton>(dlg.get(), IDCANCEL), Qt::LeftButton);
  }
  // Cancelling must not take the record away from the frame that uses it.
  EXPECT_NE(sb->FrameSources().FindImageRecord(shown), nullptr);
}

TEST_F(CreateTitleDlgTest, ParametersOverwriteOnlyThePresetsTheyName) {
  // Keys match in any case, and a line is split at its first equals sign, so "TITLE=a=b" gives
  // "a=b". Title lines together replace the preset text and are joined with "\r\n", empty ones
  // included. A bold value other than 0, such as 700, counts as true.
  struct Case {
    const char* parameters;
    const char* text;
    int size;
    bool bold;
  } cases[] = {
      {"INDEX=12000\ntitle=\ntitle=Second\nBOLD=0", "\r\nSecond", 40, false},  // empty first line kept
      {"TITLE=a=b\nFONTSIZE=25\nbold=700", "a=b", 25, true},
      {"FONTNAME=Other", "Hello", 40, true},                                   // no title line: the preset
      {"title=End\ntitle=\n", "End\r\n", 40, true},
  };
  for (const Case& c : cases) {
    CCreateTitleDlg dlg(sb.get());
    dlg.SetPresets("Hello", "DejaVu Sans", 40, false, true, false, 0x00FFFF, "", 0, 100, 300, 1);
    // Must follow SetPresets, which would otherwise overwrite what was parsed. The dialog need not
    // be shown for this.
    dlg.ParseParameters(c.parameters);
    EXPECT_EQ(dlg.m_strText.toStdString(), c.text) << c.parameters;
    EXPECT_EQ(dlg.m_nFontSize, c.size) << c.parameters;
    EXPECT_EQ(dlg.m_bBold, c.bold) << c.parameters;
    // None of the cases names a position or a text colour, so these presets must survive in each.
    EXPECT_EQ(dlg.m_nX, 100);
    EXPECT_EQ(dlg.m_crTextColor, 0x00FFFFu);
  }
}

// The intro title command with the dialog: two typed lines become two
// "title=" entries, and editing shows them again.
TEST_F(CreateTitleDlgTest, TheIntroTitleCommandPlacesWhatTheDialogReturns) {
  AddPictures(2);
  // The command runs the real dialog here, with the test's window as parent, instead of whatever
  // the fixture put in its place.
  dialogs.m_runTitleDialog = [this](CTitleSettings& s) { return RunCreateTitleDialog(*sb, s, &host.window); };
  // Set near the end of the handler. A failed ASSERT in there leaves only the lambda, so this flag
  // tells the test whether the steps were carried out.
  bool screenshot = false;
  WhenModal([&](QDialog* d) {
    auto* text = Item<QPlainTextEdit>(d, 20032);
    TypeInto(text, "Hello");
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, "World");
    TypeInto(Item<QLineEdit>(d, 20038), "2");
    auto* canvas = qobject_cast<CTitleCanvas*>(GetDlgItem(d, 20034));
    ASSERT_NE(canvas, nullptr);
    // Drag the text 40 pixels right.
    const CTitleCanvas::Box& b = canvas->TextBox();
    // The centre of the text box, turned from frame units into pixels, is a point where the mouse
    // surely grabs the text.
    const QPoint at = canvas->ToDevice(QPointF((b.left + b.right) / 2.0, (b.bottom + b.top) / 2.0)).toPoint();
    const int x = canvas->GetX();
    QTest::mousePress(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseMove(canvas->viewport(), at + QPoint(40, 0));
    QTest::mouseRelease(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, at + QPoint(40, 0));
    EXPECT_GT(canvas->GetX(), x);
    Screenshot(d, "create_title_dialog");
    screenshot = true;
    // Comes last because it ends the dialog; the command below then goes on with the settings.
    QTest::mouseClick(Item<QPushButton>(d, IDOK), Qt::LeftButton);
  });
  // Blocks until the handler has clicked OK, so the results can be read right after it.
  sb->OnAddIntroTitle();
  ASSERT_TRUE(screenshot);
  CChartClip* intro = sb->IntroTitleFrame();
  ASSERT_EQ(intro, Frame(1));
  // Two frames of 0.2 s, from the length typed into the dialog.
  EXPECT_NEAR(ZteeGetEndTime(intro->m_hClip) - ZteeGetStartTime(intro->m_hClip), 0.4, 1e-9);
  const std::string parameters = dynamic_cast<CFilterClip*>(ZteeGetFilterData(intro->m_hTitleFilter))->GetParameter();
  EXPECT_NE(parameters.find("\ntitle=Hello\ntitle=World\n\nFONTNAME=Verdana\n"), std::string::npos) << parameters;
  EXPECT_NE(parameters.find("\t\tBACKCOLOR=8405008\n"), std::string::npos);  // 0x804010
  const ZtTitleStyle style = ZtParseTitleParameters(parameters);
  // The drag was purely sideways, so x has left the middle of the 640 by 480 frame while y is
  // still 240.
  EXPECT_GT(style.x, 320);
  EXPECT_EQ(style.y, 240);

  // Through the project file and back into the dialog.
  const std::string path = dir + "/intro.cms";
  ASSERT_TRUE(sb->Project().WriteProjectFile(path));
  // Reopening replaces the storyboard's content, so the text shown next can only come from the
  // saved parameters.
  ASSERT_TRUE(sb->Project().OpenProject(path, false));
  QString shown;
  int length = 0;
  WhenModal([&](QDialog* d) {
    shown = Item<QPlainTextEdit>(d, 20032)->toPlainText();
    length = Item<QLineEdit>(d, 20038)->text().toInt();
    QTest::mouseClick(Item<QPushButton>(d, IDCANCEL), Qt::LeftButton);
  });
  // Cleared first, so the check at the end shows whether opening and cancelling the dialog marks
  // the project as changed.
  sb->SetModified(false);
  sb->OnAddIntroTitle();
  EXPECT_EQ(shown, "Hello\nWorld");
  EXPECT_EQ(length, 2);
  EXPECT_FALSE(sb->IsModified());
}

// What a run returns for the background: the picture it ends with, or the
// colour chosen after a picture, whose registration then goes.
TEST_F(CreateTitleDlgTest, TheRunReturnsTheLastBackgroundChosen) {
  const std::string a = MakePicture(dir + "/a.bmp", 64, 48, Qt::green);
  struct Case {
    // The colour case has to run first. The picture case leaves the file registered and in a
    // frame, and an unchanged count would then no longer prove that the registration was dropped.
    bool thenColour;
  } cases[] = {{true}, {false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thenColour);
    const size_t records = sb->FrameSources().ImageRecordCount();
    CTitleSettings s;
    WhenModal([&](QDialog* d) {
      // The dialog exists only while RunCreateTitleDialog runs, so its file chooser can be
      // replaced only from in here.
      auto* dlg = static_cast<CCreateTitleDlg*>(d);
      dlg->m_chooseImageFiles = [&] { return QStringList{QString::fromStdString(a)}; };
      QTest::mouseClick(Item<QPushButton>(d, 20026), Qt::LeftButton);
      if (c.thenColour) {
        auto* picker = Item<CColorPicker>(d, 20035);
        QTest::mouseClick(picker, Qt::LeftButton);
        QTest::mouseMove(picker->Popup(), picker->Popup()->CellRect(16).center());  // red
        QTest::keyClick(picker->Popup(), Qt::Key_Return);
        Drain();
      }
      QTest::mouseClick(Item<QPushButton>(d, IDOK), Qt::LeftButton);
    });
    ASSERT_TRUE(RunCreateTitleDialog(*sb, s, &host.window));
    // This flag decides which background applies: the path is returned in both cases, even when a
    // colour was chosen last.
    EXPECT_EQ(s.pictureBackground, !c.thenColour);
    EXPECT_EQ(s.backPicture, a);
    if (c.thenColour) {
      EXPECT_EQ(s.backColor, RGB(255, 0, 0));
      EXPECT_EQ(sb->FrameSources().ImageRecordCount(), records);
    } else {
      // After OK the record stays, unlike after Cancel, because the title command still needs the
      // picture.
      EXPECT_EQ(sb->FrameSources().ImageRecordCount(), records + 1);
      // The title command makes its frame of the picture.
      EXPECT_TRUE(sb->InsertImageFrame(s.backPicture, 0, 0.2, 1));
      EXPECT_EQ(Order(), (std::vector<std::string>{"a"}));
    }
  }
}

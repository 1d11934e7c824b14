/*
 * Drives the main dialog with simulated clicks and key presses, then checks its state, geometry,
 * pixels, message boxes and logged steps. Each test builds its own CStudioMainDlg and brings it up
 * with StartMainWindow, which can take a callback to run on the Settings dialog shown during
 * start. A modal dialog blocks the call that opens it, so its handler is queued with WhenModal
 * before that click or command, and what it learns is passed out through locals of the test.
 * Message boxes are recorded in boxes.shown and answered from boxes.answer. Controls are addressed
 * by numeric id.
 */
#include <app/SettingsDlg.h>
#include <app/ToolHelpDlg.h>

#include <capture/CameraCapture.h>
#include <capture/LivePainter.h>
#include <engine/ZtEngine.h>
#include <capture/LiveStore.h>
#include <capture/Narration.h>
#include <render/ExportCommands.h>
#include <controls/PenSetupDlg.h>
#include <controls/SkinButton.h>
#include <storyboard/CreateTitleDlg.h>
#include <storyboard/Playback.h>
#include <storyboard/PlayerWnd.h>
#include <storyboard/Storyboard.h>
#include <storyboard/TimelineView.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "studio_test_support.h"

namespace {

// Adds nothing to the base fixture and only gives these tests their own suite name, so a change to
// shared setup belongs in StudioWindowTest.
class MainWindow : public StudioWindowTest {};

// Renders the window into an image and stores a copy under the screenshot path. A failed save
// marks the test as failed but does not end it, so the caller still gets an image for its pixel
// checks.
QImage Shot(CStudioMainDlg& dlg, const char* name) {
  const QImage img = dlg.grab().toImage();
  EXPECT_TRUE(img.save(ScreenshotPath(name)));
  return img;
}

TEST_F(MainWindow, StartsLockedThenRunsAfterTheSettingsDialog) {
  // The recorder is created before the dialog so that the earliest start steps fall within its
  // lifetime.
  StepRecorder steps;
  CStudioMainDlg dlg(&app);
  bool lockedAtSettings = false;
  QString settingsTitle;
  // The callback runs while the Settings dialog is open. Both locals start with values that fail
  // the checks below, so a callback that never ran is noticed too.
  StartMainWindow(dlg, [&](QWidget* m) {
    lockedAtSettings = dlg.UiLocked();
    settingsTitle = m->windowTitle();
    EXPECT_TRUE(m->grab().save(ScreenshotPath("settings.png")));
  });
  EXPECT_TRUE(lockedAtSettings);
  EXPECT_EQ(settingsTitle, "Settings");
  EXPECT_GE(dlg.width(), 1020);
  EXPECT_GE(dlg.height(), 730);
  EXPECT_EQ(dlg.size(), QSize(1020, 730));
  // The order is what counts here: the editor is set up before the skin is loaded, and the two
  // timer events come after both.
  EXPECT_TRUE(steps.InOrder({"OnInitDialog", "end InitEditor", "end LoadSkin", "nIDEvent == 0x100-1",
                             "nIDEvent == 0x100-2"}));
  // "Sound card not found!" once when there is no capture device, else never.
  EXPECT_EQ(boxes.shown.count(ZtLoadString(1145)), dlg.Narration().SoundDeviceCount() > 0 ? 0 : 1);
  EXPECT_EQ(dlg.CurrentTab(), 0);
  EXPECT_TRUE(GetDlgItem(&dlg, 20176)->isEnabled());
  // The test-pattern camera is connected: Capture and the camera tools work.
  ASSERT_TRUE(dlg.Camera().m_bCameraOn);
  EXPECT_TRUE(GetDlgItem(&dlg, 20074)->isEnabled());
  EXPECT_TRUE(GetDlgItem(&dlg, 20086)->isEnabled());
  EXPECT_EQ(dlg.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(dlg.TitleText(), "Untitled");
}

// The rows are walked in order, starting from tab 0, and depend on each other: each one names the
// tab left by the row before it.
TEST_F(MainWindow, TabsSwitchByMouseAndResetTheDrawingTools) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  const struct {
    int button;
    int tab;
    // One control of the tab being entered and one of the tab being left. Row two hides 20097,
    // which row one has just shown, so moving a row means adjusting the hidden column.
    int shown, hidden;
    const char* title;
    const char* shot;
  } tabs[] = {
      {20180, 1, 20097, 20078, "Chroma Key", "main-tab1-chromakey.png"},
      {20179, 2, 20219, 20097, "Rotoscope", "main-tab2-rotoscope.png"},
      {20181, 3, 20207, 20219, "Audio", "main-tab3-audio.png"},
      {20178, 0, 20078, 20207, "Camera", "main-tab0-camera.png"},
  };
  for (const auto& t : tabs) {
    ClickId(&dlg, t.button);
    EXPECT_EQ(dlg.CurrentTab(), t.tab);
    EXPECT_TRUE(GetDlgItem(&dlg, t.shown)->isVisible()) << t.shown;
    EXPECT_FALSE(GetDlgItem(&dlg, t.hidden)->isVisible()) << t.hidden;
    // State 2 is what a button reports while its tab or mode is on; the Tool Help test sees state
    // 0 once the mode has ended.
    EXPECT_EQ(GetDlgItemAs<CSkinButton>(&dlg, t.button)->GetState(), 2);
    EXPECT_EQ(GetDlgItemAs<QLabel>(&dlg, 20182)->text(), t.title);
    // The click must not leave the focus on the tab button, because the timeline is where the
    // Space key captures a frame.
    EXPECT_TRUE(dlg.Timeline()->hasFocus());
    Shot(dlg, t.shot);
  }
  // The hidden-by-every-tab controls stay hidden.
  for (int id : {20185, 20218, 20186, 20082, 20084, 20093, 20224}) EXPECT_FALSE(GetDlgItem(&dlg, id)->isVisible());
  // A click on the current tab changes nothing.
  ClickId(&dlg, 20178);
  // The last row went back to tab 0, so the click just made was on the tab already open.
  EXPECT_EQ(dlg.CurrentTab(), 0);
  EXPECT_EQ(dlg.LivePainter().m_nTool, TOOL_NONE);
}

TEST_F(MainWindow, MenuShowsTheProjectPopupWithoutUploadAndGreyedExports) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  // Moves the window off the screen origin, so that a popup placed in window coordinates instead
  // of global ones would show up in the position check.
  dlg.move(40, 40);
  ClickId(&dlg, 20175);
  QMenu* menu = dlg.ProjectMenu();
  ASSERT_TRUE(menu);
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
  // The popup's top left corner belongs 26 pixels below the top left corner of the button.
  const QPoint below = GetDlgItem(&dlg, 20175)->mapToGlobal(QPoint(0, 26));
  EXPECT_EQ(menu->pos(), below);
  // The submenu is found by position, and separators count as actions too, so an entry added above
  // it shifts this index.
  QMenu* output = menu->actions()[5]->menu();
  ASSERT_TRUE(output);
  QStringList items;
  for (QAction* a : output->actions()) items << a->text();
  // The whole list is compared, so an additional output format or a changed order fails as well.
  EXPECT_EQ(items, (QStringList{"WMV", "AVI", "MPEG"}));
  // An empty storyboard has nothing to export.
  EXPECT_FALSE(output->actions()[0]->isEnabled());
  EXPECT_FALSE(output->actions()[1]->isEnabled());
  // The third entry is itself a submenu, so the check goes down to its own entries.
  for (QAction* a : output->actions()[2]->menu()->actions()) EXPECT_FALSE(a->isEnabled());
  EXPECT_TRUE(menu->grab().save(ScreenshotPath("main-menu.png")));
  // "Settings" from the menu opens the dialog; Cancel closes it.
  QAction* settings = nullptr;
  // The entry is looked up by its command id, which keeps this independent of its text and
  // position.
  for (QAction* a : menu->actions())
    if (a->data().toInt() == 30007) settings = a;
  ASSERT_TRUE(settings);
  bool opened = false;
  WhenModal([&](QWidget* m) {
    // The type is recorded rather than asserted, so that Cancel is still clicked and the modal
    // loop can end.
    opened = qobject_cast<CSettingsDlg*>(m) != nullptr;
    QTest::mouseClick(GetDlgItem(m, IDCANCEL), Qt::LeftButton);
  });
  // Clicks the rectangle of the entry inside the popup, which takes the same route as a user's
  // click instead of triggering the action directly.
  QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(settings).center());
  EXPECT_TRUE(WaitFor([&] { return opened; }));
  EXPECT_FALSE(dlg.Storyboard().IsModified());
  // The Info popup opens under the Info button.
  ClickId(&dlg, 20190);
  ASSERT_TRUE(WaitFor([&] { return dlg.HelpMenu()->isVisible(); }));
  EXPECT_EQ(dlg.HelpMenu()->y(), GetDlgItem(&dlg, 20190)->mapToGlobal(QPoint(0, 20)).y());
  EXPECT_TRUE(dlg.HelpMenu()->grab().save(ScreenshotPath("main-menu-help.png")));
  // Closes the popup so that it is not still open when the dialog is destroyed.
  dlg.HelpMenu()->hide();
}

// Tool Help is a one-shot mode: the Help button turns it on, the next click on a control with a
// document opens that document instead of doing its work, and the mode is then off again.
TEST_F(MainWindow, ToolHelpShowsTheFeatureDocumentInsteadOfTheFeature) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  ClickId(&dlg, 20202);
  EXPECT_TRUE(dlg.ToolHelpOn());
  EXPECT_EQ(GetDlgItemAs<CSkinButton>(&dlg, 20202)->GetState(), 2);
  // While the mode is on, a control that has a document gets hover cursor 20211; others keep
  // 20084, to which this one also returns afterwards.
  EXPECT_EQ(GetDlgItemAs<CSkinButton>(&dlg, 20180)->m_nHoverCursorId, 20211u);
  EXPECT_EQ(GetDlgItemAs<CSkinButton>(&dlg, 20167)->m_nHoverCursorId, 20084u);  // Play is no help control

  // A tab under Tool Help: its document, and the panel does not change.
  QString path, text;
  // Path and text are copied out here because they are checked after the click has returned, when
  // the help dialog has been closed.
  WhenModal([&](QWidget* m) {
    auto* help = qobject_cast<CToolHelpDlg*>(m);
    ASSERT_TRUE(help);
    path = help->DocumentPath();
    text = help->RichText()->toPlainText();
    EXPECT_EQ(help->size(), QSize(540, 430));
    EXPECT_TRUE(help->grab().save(ScreenshotPath("tool-help.png")));
    QTest::mouseClick(help->OkButton(), Qt::LeftButton);
  });
  ClickId(&dlg, 20180);
  EXPECT_TRUE(path.endsWith("/ChromakeyTab.zt")) << path.toStdString();
  EXPECT_FALSE(text.trimmed().isEmpty());
  // Still tab 0: the click on the tab button was used up by the help and did not switch the panel.
  EXPECT_EQ(dlg.CurrentTab(), 0);
  EXPECT_FALSE(dlg.ToolHelpOn());
  EXPECT_EQ(GetDlgItemAs<CSkinButton>(&dlg, 20202)->GetState(), 0);
  EXPECT_EQ(GetDlgItemAs<CSkinButton>(&dlg, 20180)->m_nHoverCursorId, 20084u);

  // A tool (enabled as a camera would): its document, and the focus goes to the timeline.
  dlg.EnableControl(20086, true);
  ClickId(&dlg, 20202);
  WhenModal([&](QWidget* m) {
    path = qobject_cast<CToolHelpDlg*>(m)->DocumentPath();
    // Escape has to close the help dialog just as its OK button did above.
    QTest::keyClick(m, Qt::Key_Escape);
  });
  ClickId(&dlg, 20086);
  EXPECT_TRUE(path.endsWith("/CameraTabButton1.zt"));
  EXPECT_FALSE(dlg.ToolHelpOn());
  EXPECT_EQ(dlg.focusWidget(), dlg.Timeline());

  // Help twice: the mode ends without a dialog.
  ClickId(&dlg, 20202);
  ClickId(&dlg, 20202);
  EXPECT_FALSE(dlg.ToolHelpOn());
  // An index without a document gives an empty name.
  EXPECT_EQ(CToolHelpDlg::DocumentName(99), "");
}

TEST_F(MainWindow, SettingsWritesBackOnlyWhatChanged) {
  CStudioMainDlg dlg(&app);
  // The dialog shown at start doubles as the check of the default values. An ASSERT in a handler
  // leaves only the handler, not the test.
  StartMainWindow(dlg, [](QWidget* m) {
    auto* s = qobject_cast<CSettingsDlg*>(m);
    ASSERT_TRUE(s);
    // The selected entry equals the first one and is not "None", so the connected camera heads the
    // list.
    EXPECT_EQ(s->CameraList()->currentText(), s->CameraList()->itemText(0));  // the connected camera
    EXPECT_NE(s->CameraList()->currentText(), "None");
    EXPECT_EQ(s->SizeList()->currentText(), "640 x 480");
    EXPECT_EQ(s->RateList()->currentIndex(), 4);
    EXPECT_TRUE(s->Edit(20009)->isReadOnly());
    EXPECT_TRUE(s->Edit(20012)->isReadOnly());
  });
  // OK without a change marks nothing; the stop switch alone marks nothing.
  WhenModal([](QWidget* m) {
    auto* s = qobject_cast<CSettingsDlg*>(m);
    // Clicks near the left edge, where the box itself is drawn; the middle of a wide check box can
    // lie beyond its label, where Qt does not take the click.
    QTest::mouseClick(s->StopCheck(), Qt::LeftButton, Qt::NoModifier, QPoint(8, s->StopCheck()->height() / 2));
    QTest::mouseClick(s->Button(IDOK), Qt::LeftButton);
  });
  // Returns only after the handler has closed the dialog, so the checks can follow without
  // waiting.
  dlg.OnSettings();
  EXPECT_FALSE(dlg.Storyboard().IsModified());
  // The switch does take effect in the window, although it leaves the project unmodified.
  EXPECT_FALSE(dlg.m_bStopAtLastFrame);
  // 10 frames per second and a title: modified, storyboard re-timed.
  WhenModal([](QWidget* m) {
    auto* s = qobject_cast<CSettingsDlg*>(m);
    s->RateList()->setCurrentIndex(5);
    QTest::keyClicks(s->Edit(20010), "Clay");
    QTest::mouseClick(s->Button(IDOK), Qt::LeftButton);
  });
  dlg.OnSettings();
  EXPECT_TRUE(dlg.Storyboard().IsModified());
  // Entry 5 stands for 10 frames per second, so one frame lasts 1 / 10 = 0.1 seconds.
  EXPECT_DOUBLE_EQ(dlg.Storyboard().FrameDuration(), 0.1);
  EXPECT_EQ(dlg.Storyboard().m_strTitle, "Clay");
  // The rate list in the main window must follow the choice made in the dialog.
  EXPECT_EQ(GetDlgItemAs<QComboBox>(&dlg, 20186)->currentIndex(), 5);

  // Both numbers must be present and above zero. 99999999 would fit in an int and is still
  // refused, so there is an upper limit on the size as well.
  const struct {
    const char* text;
    bool ok;
    int w, h;
  } sizes[] = {{"640 x 480", true, 640, 480}, {"None", false, 0, 0}, {"x 480", false, 0, 0},
               {"0 x 480", false, 0, 0},     {"99999999 x 2", false, 0, 0}};
  for (const auto& c : sizes) {
    int w = 0, h = 0;
    EXPECT_EQ(CSettingsDlg::ParseCaptureSize(c.text, &w, &h), c.ok) << c.text;
    // Width and height are compared only after a successful parse; their values after a refusal
    // are not part of the check.
    if (c.ok) {
      EXPECT_EQ(QSize(w, h), QSize(c.w, c.h));
    }
  }
  EXPECT_EQ(CSettingsDlg::FramesPerSecondOfEntry(9), 30);
  EXPECT_EQ(CSettingsDlg::FramesPerSecondOfEntry(12), 5);
}

TEST_F(MainWindow, ClosePathAsksBeforeLosingChanges) {
  StepRecorder steps;
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  // Esc and Enter never close it.
  QTest::keyClick(&dlg, Qt::Key_Escape);
  QTest::keyClick(&dlg, Qt::Key_Return);
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_FALSE(dlg.m_bContinue);  // Esc asks a long operation to stop
  // While an upload runs, Close does nothing and keys are refused.
  dlg.Export().SetUploading(true);
  ClickId(&dlg, 20176);
  EXPECT_TRUE(dlg.isVisible());
  // Must be switched off again, or the Close clicks below would keep being ignored.
  dlg.Export().SetUploading(false);
  // Unsaved changes, Cancel: the window stays, the project stays modified.
  dlg.Storyboard().SetModified(true);
  // Drops boxes shown during start, such as the one about the sound card, since the list is
  // compared as a whole.
  boxes.shown.clear();
  // The answer stays in force until it is replaced, which is why it is set to No before the next
  // Close.
  boxes.answer = IDCANCEL;
  ClickId(&dlg, 20176);
  EXPECT_EQ(boxes.shown, QStringList{ZtLoadString(1207)});
  EXPECT_TRUE(dlg.isVisible());
  EXPECT_TRUE(dlg.Storyboard().IsModified());
  // No: closes without saving, through the teardown in its order.
  boxes.answer = IDNO;
  ClickId(&dlg, 20176);
  EXPECT_FALSE(dlg.isVisible());
  // Closing with No still ends the dialog as accepted; the answer concerns the changes, not the
  // result code.
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(steps.InOrder({"OnDestroy", "end StopPlayer", "end Deinit", "end DestroyMenu",
                             "end delete [] cb.Buffer", "end delete(m_pRec)", "end m_List.RemoveAll()",
                             "end editor", "end imgTabB.DeleteObject"}));
  // Nothing may be logged after this step, so a new teardown step has to come before it or this
  // line must change too.
  EXPECT_EQ(ReadStepLog(), "end imgTabB.DeleteObject");
  // The dialog object still exists here, so the camera is stopped by closing the window and not
  // merely by the destructor.
  EXPECT_FALSE(dlg.Camera().m_graph.IsRunning());
}

TEST_F(MainWindow, UnchangedProjectClosesAtOnce) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  // The start may already have shown a box, and the test is about the ones shown by Close.
  boxes.shown.clear();
  ClickId(&dlg, 20176);
  EXPECT_TRUE(boxes.shown.isEmpty());
  EXPECT_FALSE(dlg.isVisible());
}

TEST_F(MainWindow, MaximiseFillsTheWorkAreaAtItsOriginAndRestores) {
  CStudioMainDlg dlg(&app);
  // Replaced before the start so that the result does not depend on the real screen. The top of 30
  // exposes code that would place the window at 0, 0.
  dlg.m_workArea = [] { return QRect(0, 30, 1280, 994); };  // a panel above the work area
  StartMainWindow(dlg);
  const QRect normal = dlg.geometry();
  ClickId(&dlg, 20239);  // Normal while not maximised: nothing
  EXPECT_EQ(dlg.geometry(), normal);
  ClickId(&dlg, 20240);
  EXPECT_TRUE(dlg.Maximized());
  EXPECT_EQ(dlg.geometry(), QRect(0, 30, 1280, 994));
  EXPECT_TRUE(GetDlgItem(&dlg, 20239)->isVisible());
  EXPECT_FALSE(GetDlgItem(&dlg, 20240)->isVisible());
  // These controls keep their distance from the right edge. The window grows from 1020 to 1280,
  // which is 260 pixels, so 20181 moves from 924 to 924 + 260 = 1184.
  EXPECT_EQ(GetDlgItem(&dlg, 20178)->x(), 920);
  EXPECT_EQ(GetDlgItem(&dlg, 20181)->x(), 1184);
  EXPECT_EQ(GetDlgItem(&dlg, 20074)->x(), 851);
  EXPECT_EQ(dlg.Timeline()->width(), 1148);
  Shot(dlg, "main-maximised.png");
  ClickId(&dlg, 20239);
  EXPECT_FALSE(dlg.Maximized());
  // The geometry from before maximising must come back exactly, position included.
  EXPECT_EQ(dlg.geometry(), normal);
  EXPECT_EQ(GetDlgItem(&dlg, 20181)->x(), 924);
}

TEST_F(MainWindow, PaintsTheSkinAndFallsBackToGreyWithWorkingButtons) {
  {
    CStudioMainDlg dlg(&app);
    StartMainWindow(dlg);
    const QImage img = Shot(dlg, "main-window.png");
    EXPECT_NE(img.pixelColor(5, 300), QColor(128, 128, 128));  // the edges are drawn from the skin
    EXPECT_NE(img.pixelColor(350, 30), QColor(128, 128, 128));
    for (int i = 0; i < kSkinPieceCount; ++i) EXPECT_TRUE(dlg.SkinPieceLoaded(i)) << ZtSkinPieceFile(i);
    // The corners are cut out of the window's shape.
    EXPECT_FALSE(dlg.mask().contains(QPoint(0, 0)));
    // A point slightly further in must still belong to the window, so the cut is limited to the
    // corner.
    EXPECT_TRUE(dlg.mask().contains(QPoint(10, 10)));
  }
  // A directory without skin files, so that each piece fails to load in the second half.
  QTemporaryDir empty;
  // The environment belongs to the whole process, so the old value is kept and put back at the end
  // for later tests. Use EXPECT rather than ASSERT in between: an ASSERT would return before the
  // restore.
  const QByteArray saved = qgetenv("ZT_PROGRAM_DIR");
  qputenv("ZT_PROGRAM_DIR", empty.path().toUtf8());
  {
    CStudioMainDlg dlg(&app);
    StartMainWindow(dlg);
    const QImage img = Shot(dlg, "main-window-no-skin.png");
    EXPECT_EQ(img.pixelColor(5, 300), QColor(128, 128, 128));    // left edge
    EXPECT_EQ(img.pixelColor(350, 30), QColor(128, 128, 128));   // top strip
    EXPECT_EQ(img.pixelColor(64, 610), QColor(128, 128, 128));   // under an invisible storyboard button
    for (int i = 0; i < kSkinPieceCount; ++i) EXPECT_FALSE(dlg.SkinPieceLoaded(i));
    ClickId(&dlg, 20179);  // an invisible tab button still works
    EXPECT_EQ(dlg.CurrentTab(), 2);
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
  }
  qputenv("ZT_PROGRAM_DIR", saved);
}

TEST_F(MainWindow, FrameCounterAndTitleTexts) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  // The caption depends on the mode: empty while capturing, position and count in preview, and a
  // notice, when set, in place of the count.
  EXPECT_EQ(dlg.PreviewCaptionText(), "");  // capture mode writes nothing
  ClickId(&dlg, 20223);                     // Frame: preview mode
  EXPECT_EQ(dlg.PreviewCaptionText(), "Preview 0 / 0");
  dlg.m_strPreviewNotice = "Loading...";
  EXPECT_EQ(dlg.PreviewCaptionText(), "Loading...");
  // The title is the last part of the path. Both slash and backslash must separate, so a project
  // path in Windows form gives the same title.
  dlg.Storyboard().Project().m_strProjectPath = "/home/ann/Work/Movie1.cms";
  EXPECT_EQ(dlg.TitleText(), "Movie1.cms");
  dlg.Storyboard().Project().m_strProjectPath = "C:\\Work\\Movie1.cms";
  EXPECT_EQ(dlg.TitleText(), "Movie1.cms");
}

}  // namespace

namespace {

TEST_F(MainWindow, SpaceCapturesTheCameraIntoTheStoryboard) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  ASSERT_TRUE(dlg.Camera().m_bCameraOn);
  // Waits for a picture from the camera to have reached the preview, so that Space is not pressed
  // before there is anything to capture.
  ASSERT_TRUE(WaitFor([&] { return dlg.Camera().m_bPreviewPainted; }));
  CChartTrack* frames = dlg.Storyboard().Timeline().GetClipTrack();
  const int before = frames->GetCount();
  QTest::keyClick(dlg.Timeline(), Qt::Key_Space);
  // The new frame does not have to exist when the key press returns, hence the wait of up to 8
  // seconds for exactly one more clip.
  EXPECT_TRUE(WaitFor([&] { return frames->GetCount() == before + 1; }, 8000)) << frames->GetCount();
  EXPECT_TRUE(dlg.Storyboard().IsModified());
  Shot(dlg, "main-after-capture.png");
  // A modified project makes closing ask about saving, so the flag is cleared before the dialog
  // goes away.
  dlg.Storyboard().SetModified(false);
}

// The transport buttons, with the storyboard playing in the preview player.
bool Shown(CStudioMainDlg& dlg, int id) { return GetDlgItem(&dlg, id)->isVisible(); }

// Reads the pixel in the middle of the player area from a shot of the whole window, which proves
// the picture is visible there and not only held by the player. Alpha is masked off, so results
// compare with plain 0xRRGGBB values. Widget coordinates serve as pixel positions, which holds at
// a device pixel ratio of 1.
QRgb PlayerCentre(CStudioMainDlg& dlg, const QImage& shot) {
  const QWidget* p = GetDlgItem(&dlg, 1000);
  const QPoint c = p->mapTo(&dlg, p->rect().center());
  return shot.pixel(c) & 0xFFFFFF;
}

TEST_F(MainWindow, TransportButtonsPlayPauseStepAndRepeat) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CStoryboard& sb = dlg.Storyboard();
  // These colours have red in the lowest byte, the reverse of Qt's order: 0x000000FF here is
  // 0xFF0000 in a picture. Each frame lasts 0.6 seconds, so they start at 0.0, 0.6 and 1.2 and the
  // movie ends at 1.8.
  ASSERT_TRUE(sb.InsertColorFrame(0x000000FF, 0, 0.6, 3));  // red, blue, green
  ASSERT_TRUE(sb.InsertColorFrame(0x00FF0000, 1, 0.6, 3));
  ASSERT_TRUE(sb.InsertColorFrame(0x0000FF00, 2, 0.6, 3));
  CPlayback& pb = dlg.Playback();
  CPlayerWnd* player = pb.Player();
  ASSERT_NE(player, nullptr);
  // Polls the centre pixel of the player's picture for up to 2 seconds, because a new picture may
  // arrive after the click has returned. A null picture counts as not there yet.
  auto waitPicture = [&](QRgb colour) {
    return WaitFor([&] {
      const QImage p = player->CurrentPicture();
      return !p.isNull() && (p.pixel(p.width() / 2, p.height() / 2) & 0xFFFFFF) == colour;
    }, 2000);
  };

  ClickId(&dlg, 20167);  // Play
  // State 2 is playing and 1 is paused, as the checks around Play and Pause show.
  EXPECT_EQ(player->GetState(), 2);
  EXPECT_TRUE(player->isVisible());
  // Play and Pause replace each other, so exactly one of the two is visible.
  EXPECT_TRUE(Shown(dlg, 20191));
  EXPECT_FALSE(Shown(dlg, 20167));
  ASSERT_TRUE(waitPicture(0xFF0000));
  // Gives the window time to paint the picture before it is grabbed.
  QTest::qWait(50);
  const QImage playing = dlg.grab().toImage();
  EXPECT_TRUE(playing.save(ScreenshotPath("main-player-playing.png")));
  EXPECT_EQ(PlayerCentre(dlg, playing), 0xFF0000u);  // the frame's picture in the window

  ClickId(&dlg, 20191);  // Pause
  EXPECT_EQ(player->GetState(), 1);
  EXPECT_TRUE(Shown(dlg, 20167));
  EXPECT_FALSE(Shown(dlg, 20191));
  // Each row starts where the previous one ended. 20169 goes to the first frame, 20171 to the
  // last, 20168 one forward and 20170 one back. The repeated rows check the ends: forward at 1.2
  // stays at 1.2, and back at 0.0 stays at 0.0.
  const struct {
    int button;
    double position;
    QRgb colour;
  } steps[] = {{20169, 0.0, 0xFF0000}, {20168, 0.6, 0x0000FF}, {20168, 1.2, 0x00FF00}, {20168, 1.2, 0x00FF00},
               {20170, 0.6, 0x0000FF}, {20169, 0.0, 0xFF0000}, {20171, 1.2, 0x00FF00}, {20170, 0.6, 0x0000FF},
               {20170, 0.0, 0xFF0000}, {20170, 0.0, 0xFF0000}};
  for (const auto& s : steps) {
    ClickId(&dlg, s.button);
    EXPECT_NEAR(player->GetPosition(), s.position, 0.001) << s.button;
    // Stepping must not start playback.
    EXPECT_EQ(player->GetState(), 1) << s.button;
    EXPECT_TRUE(waitPicture(s.colour)) << s.button << " at " << s.position;
  }

  // Repeat on (as it starts): the movie loops until Pause.
  ASSERT_EQ(pb.m_bRepeat, 1);
  EXPECT_TRUE(Shown(dlg, 20268));
  ClickId(&dlg, 20167);
  // The last row left the player at 0.0, so 2.5 seconds take it past the end at 1.8 and into a
  // second round.
  QTest::qWait(2500);
  EXPECT_EQ(player->GetState(), 2);  // past the 1.8 s end, playing again
  ClickId(&dlg, 20191);
  EXPECT_EQ(player->GetState(), 1);

  // 1Step: playing ends at the last frame and goes back to the first.
  ClickId(&dlg, 20268);
  EXPECT_EQ(pb.m_bRepeat, 0);
  EXPECT_TRUE(Shown(dlg, 20269));
  EXPECT_FALSE(Shown(dlg, 20268));
  ClickId(&dlg, 20167);
  EXPECT_EQ(player->GetState(), 2);
  // At most 1.8 seconds of the movie remain, so 4 seconds are enough for it to stop by itself.
  EXPECT_TRUE(WaitFor([&] { return player->GetState() != 2; }, 4000));
  EXPECT_EQ(player->GetState(), 1);
  EXPECT_NEAR(player->GetPosition(), 0.0, 0.001);
  EXPECT_TRUE(Shown(dlg, 20167));
  ClickId(&dlg, 20269);
  EXPECT_EQ(pb.m_bRepeat, 1);
  EXPECT_TRUE(Shown(dlg, 20268));
  sb.SetModified(false);
}

TEST_F(MainWindow, TitleButtonsAndTextCommandRunTheCreateTitleDialog) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CStoryboard& sb = dlg.Storyboard();
  CChartTrack* frames = sb.Timeline().GetClipTrack();
  const int before = frames->GetCount();
  // Starts as true so that the first check for false also proves that the handler ran.
  bool fixed = true;
  // Queues a handler that types the text and confirms; an empty text cancels instead. The handler
  // runs after this lambda has returned, so it takes the text pointer by value, and only the
  // test's own variable by reference.
  auto type = [&](const char* text) {
    WhenModal([&fixed, text](QWidget* m) {
      ASSERT_NE(qobject_cast<CCreateTitleDlg*>(m), nullptr) << m->windowTitle().toStdString();
      // A disabled 20035 means that the background cannot be changed.
      fixed = !GetDlgItem(m, 20035)->isEnabled();
      auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(m, 20032));
      edit->selectAll();
      QTest::keyClicks(edit, text);
      ClickId(m, text[0] ? IDOK : IDCANCEL);
    });
  };
  type("Intro");
  ClickId(&dlg, 20233);  // "Add Title"
  ASSERT_TRUE(WaitFor([&] { return sb.IntroTitleFrame() != nullptr; }));
  EXPECT_FALSE(fixed);
  EXPECT_EQ(frames->GetCount(), before + 1);
  // The intro title is inserted as the first clip, while the end title must become the last.
  EXPECT_EQ(sb.IntroTitleFrame(), frames->GetClipAt(0));
  type("End");
  ClickId(&dlg, 20234);  // "End Title"
  ASSERT_TRUE(WaitFor([&] { return sb.EndingTitleFrame() != nullptr; }));
  EXPECT_EQ(sb.EndingTitleFrame(), frames->GetClipAt(frames->GetCount() - 1));
  // Add Text on the selected frame: the background cannot change; a
  // cancelled dialog changes nothing.
  sb.Timeline().ClearSelection();
  sb.Timeline().Select(frames->GetClipAt(0));
  // Cleared so that only the cancelled dialog could set it again.
  sb.SetModified(false);
  type("");
  dlg.OnCommand(30024);
  EXPECT_TRUE(fixed);
  EXPECT_FALSE(sb.IsModified());
  sb.SetModified(false);
}

// Pen opens Pen Setup with the pen's width; OK takes the chosen width,
// Cancel keeps the pen as it was.
TEST_F(MainWindow, PenSetsTheMaskPensWidth) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  ASSERT_TRUE(dlg.Camera().m_bCameraOn);
  // Differs from the initial 0 of shownWidth and from the 5 chosen later, so a shown width of 3
  // can only come from the pen.
  dlg.LivePainter().m_nPenWidth = 3;
  int shownWidth = 0;
  // Button and answer are captured by value because the handler runs after this lambda has
  // returned.
  auto choose = [&](int button, int answer) {
    WhenModal([&shownWidth, button, answer](QWidget* m) {
      auto* pen = qobject_cast<CPenSetupDlg*>(m);
      ASSERT_NE(pen, nullptr) << m->windowTitle().toStdString();
      shownWidth = pen->m_nWidth;
      ClickId(m, button);
      ClickId(m, answer);
    });
  };
  choose(20265, IDOK);  // "Button5"
  ClickId(&dlg, 20100);  // "Pen"
  ASSERT_TRUE(WaitFor([&] { return dlg.LivePainter().m_nPenWidth == 5; }));
  EXPECT_EQ(shownWidth, 3);
  choose(20263, IDCANCEL);  // "Button1", then Cancel
  ClickId(&dlg, 20100);
  // The variable still held 3 from the first dialog, so a 5 shows that a second one opened with
  // the width accepted before.
  ASSERT_TRUE(WaitFor([&] { return shownWidth == 5; }));
  EXPECT_EQ(dlg.LivePainter().m_nPenWidth, 5);
}

}  // namespace

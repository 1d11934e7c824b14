// Every menu command and every control of the main window, used once as a
// person uses it: a click on the control, the menu item chosen, the
// storyboard menu's command, or (for the controls no tab ever shows) the
// command sent to the window. Each row says what the command must do, or that
// it is greyed where it must be; none may crash or leave a dialog open.
#include <app/CameraCommands.h>
#include <app/SettingsDlg.h>
#include <app/ToolHelpDlg.h>

#include <capture/CameraCapture.h>
#include <capture/LivePainter.h>
#include <capture/LiveStore.h>
#include <capture/Narration.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <render/ExportCommands.h>
#include <controls/HsiRangeBox.h>
#include <controls/ImagePreviewBox.h>
#include <controls/PenSetupDlg.h>
#include <controls/SkinButton.h>
#include <controls/Sliders.h>
#include <host/UserRegistry.h>
#include <shellapi/shellapi.h>
#include <storyboard/AudioClips.h>
#include <storyboard/CreateTitleDlg.h>
#include <storyboard/Playback.h>
#include <storyboard/PlayerWnd.h>
#include <storyboard/Storyboard.h>
#include <storyboard/TimelineView.h>
#include <storyboard/UploaderLink.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <utility>

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>
#include <testsupport/uploader_peer.h>

#include "studio_test_support.h"

namespace {

// How a command is used.
enum class How {
  Click,           // a mouse click on the control
  Menu,            // the item of the Project or Info popup
  StoryboardMenu,  // the storyboard menu's item (it posts the command)
  Send,            // a control that no tab shows: the command itself
};

struct Use {
  int id;
  How how;
  // The dialog the command brings up and how it is answered; without one no
  // dialog may come up.
  std::function<void(QWidget*)> dialog;
  std::function<void()> check;
};

QAction* FindAction(QMenu* menu, int id) {
  if (!menu) return nullptr;
  for (QAction* a : menu->actions()) {
    if (a->menu()) {
      if (QAction* found = FindAction(a->menu(), id)) return found;
    } else if (!a->isSeparator() && a->data().toInt() == id) {
      return a;
    }
  }
  return nullptr;
}

void Reject(QWidget* m) {
  if (auto* d = qobject_cast<QDialog*>(m)) d->reject();
}

// Answers a file dialog with one path (set whole: typing would pop up the
// name completer at moments of its own).
std::function<void(QWidget*)> ChooseFile(const QString& path) {
  return [path](QWidget* m) {
    auto* files = qobject_cast<QFileDialog*>(m);
    ASSERT_TRUE(files) << m->metaObject()->className();
    auto* edit = files->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_TRUE(edit);
    edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
    if (files->isVisible()) {
      ADD_FAILURE() << "the file dialog did not take " << path.toStdString();
      files->reject();
    }
  };
}

template <class T>
std::function<void(QWidget*)> Cancels() {
  return [](QWidget* m) {
    EXPECT_TRUE(qobject_cast<T*>(m)) << m->metaObject()->className();
    Reject(m);
  };
}

class MainCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    StudioTestSetUp();
    app.LoadMenu();
    ZteeInitialize();
    // Nothing outside is started: the document viewer, browser, mixer and
    // uploader are only recorded.
    previousStarter = ZtSetProcessStarter([this](const QString& program, const QStringList& args, const QString&) {
      started << (QStringList{program} + args).join(' ');
      return true;
    });
    folder = QString::fromStdString(zt_test::MakeScratchFolder("main-commands"));
  }
  void TearDown() override {
    ZtSetProcessStarter(previousStarter);
    ZteeUninitialize();
    zt_test::RemoveTree(folder.toStdString());
  }

  QString Picture(const char* name, QColor colour) {
    QImage img(64, 48, QImage::Format_RGB32);
    img.fill(colour);
    const QString path = folder + "/" + name;
    EXPECT_TRUE(img.save(path));
    return path;
  }
  QString Sound(const char* name, double seconds) {
    const std::string path = (folder + "/" + name).toStdString();
    return QString::fromStdString(zt_test::MakeWithFfmpeg(
        path, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=" + std::to_string(seconds)}));
  }

  void Run(CStudioMainDlg& dlg, const Use& u) {
    SCOPED_TRACE(testing::Message() << "command " << u.id);
    bool answered = false;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      QWidget* m = QApplication::activeModalWidget();
      if (!m || m == &dlg || !m->isVisible()) return;
      watch.stop();
      answered = true;
      if (u.dialog) {
        u.dialog(m);
      } else {
        ADD_FAILURE() << "an unexpected dialog: " << m->metaObject()->className() << " "
                      << m->windowTitle().toStdString();
        Reject(m);
      }
    });
    watch.start();
    switch (u.how) {
      case How::Click: {
        QWidget* w = GetDlgItem(&dlg, u.id);
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->isVisible()) << "hidden";
        ASSERT_TRUE(w->isEnabled()) << "greyed";
        const QPoint at = qobject_cast<QCheckBox*>(w) ? QPoint(8, w->height() / 2) : w->rect().center();
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
        break;
      }
      case How::Menu: {
        // The popup is opened first: it greys what cannot be used now.
        const bool help = FindAction(dlg.HelpMenu(), u.id) != nullptr;
        ClickId(&dlg, help ? 20190 : 20175);
        QMenu* menu = help ? dlg.HelpMenu() : dlg.ProjectMenu();
        ASSERT_TRUE(menu);
        QAction* a = FindAction(menu, u.id);
        ASSERT_TRUE(a) << "no menu item";
        menu->hide();
        ASSERT_TRUE(a->isEnabled()) << "greyed";
        a->trigger();
        break;
      }
      case How::StoryboardMenu:
        PostMessage(&dlg, WM_COMMAND, static_cast<WPARAM>(u.id), 0);
        break;
      case How::Send:
        ASSERT_FALSE(GetDlgItem(&dlg, u.id) && GetDlgItem(&dlg, u.id)->isVisible()) << "shown: click it";
        dlg.OnCommand(u.id, 0);
        break;
    }
    if (u.dialog)
      EXPECT_TRUE(WaitFor([&] { return answered; }, 5000)) << "no dialog came up";
    else
      QTest::qWait(30);
    watch.stop();
    if (u.check) u.check();
  }
  void RunAll(CStudioMainDlg& dlg, const std::vector<Use>& uses) {
    for (const Use& u : uses) Run(dlg, u);
  }
  static bool Enabled(CStudioMainDlg& dlg, int id) { return GetDlgItem(&dlg, id)->isEnabled(); }
  static int State(CStudioMainDlg& dlg, int id) { return GetDlgItemAs<CSkinButton>(&dlg, id)->GetState(); }
  static int Frames(CStudioMainDlg& dlg) { return dlg.Storyboard().Timeline().GetClipTrack()->GetCount(); }
  static void SelectFrame(CStudioMainDlg& dlg, int index) {
    CTimelineModel& t = dlg.Storyboard().Timeline();
    t.ClearSelection();
    t.Select(t.GetClipTrack()->GetClipAt(index));
  }
  // A click at a fraction of a slider's width.
  static void ClickSlider(CStudioMainDlg& dlg, int id, double at) {
    QWidget* s = GetDlgItem(&dlg, id);
    QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, QPoint(static_cast<int>(s->width() * at), s->height() / 2));
  }

  CStudioApp app;
  MessageBoxes boxes;
  QStringList started;
  ZtProcessStarter previousStarter;
  QString folder;
};

// The camera tab with the test camera connected.
TEST_F(MainCommands, CameraTab) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CCameraCapture& cam = dlg.Camera();
  CLiveStore& live = dlg.LiveStore();
  ASSERT_TRUE(cam.m_bCameraOn);
  ASSERT_TRUE(WaitFor([&] { return cam.m_bPreviewPainted; }));
  const int frames = Frames(dlg);
  auto timelineFocused = [&] { EXPECT_EQ(dlg.focusWidget(), dlg.Timeline()); };
  RunAll(dlg, {
      {20074, How::Click, {}, [&] { EXPECT_TRUE(WaitFor([&] { return Frames(dlg) == frames + 1; }, 8000)); }},
      {20078, How::Click, {}, [&] { EXPECT_TRUE(dlg.LivePainter().m_bGrid); }},
      {20192, How::Click, {}, [&] { EXPECT_EQ(dlg.LivePainter().m_nGridDivisions, 3); }},
      {20193, How::Click, {}, [&] { EXPECT_EQ(dlg.LivePainter().m_nGridDivisions, 23); }},
      {20078, How::Click, {}, [&] { EXPECT_FALSE(dlg.LivePainter().m_bGrid); }},
      {20081, How::Click, {}, [&] {
         // A click on the slider: the divisions follow its position.
         ClickSlider(dlg, 20081, 0.5);
         const int pos = GetDlgItemAs<CSkinSlider>(&dlg, 20081)->GetPos();
         EXPECT_GT(pos, 20);
         EXPECT_LT(pos, 80);
         EXPECT_EQ(dlg.LivePainter().m_nGridDivisions, pos / 5 + 3);
         EXPECT_TRUE(dlg.LivePainter().m_bGrid);
       }},
      {20085, How::Click, {}, [&] {
         ClickSlider(dlg, 20085, 0.9);
         EXPECT_GT(live.m_nBrightness.load(), 60);
         EXPECT_EQ(live.m_nBrightness.load(), GetDlgItemAs<CSkinSlider>(&dlg, 20085)->GetPos());
       }},
      {20082, How::Send, {}, [&] {
         EXPECT_FALSE(dlg.CameraCommands().m_bBrightEnabled);
         EXPECT_FALSE(Enabled(dlg, 20085));
       }},
      {20082, How::Send, {}, [&] { EXPECT_TRUE(Enabled(dlg, 20085)); }},
      {20084, How::Send, {}, [&] {
         EXPECT_TRUE(live.m_bContrast);
         EXPECT_TRUE(Enabled(dlg, 20093));
       }},
      {20086, How::Click, {}, [&] {
         EXPECT_TRUE(live.m_bMirror);
         EXPECT_EQ(State(dlg, 20086), 2);
         timelineFocused();
       }},
      {20249, How::Click, {}, [&] { EXPECT_TRUE(live.m_bFlip); }},
      {20250, How::Click, {}, [&] {
         EXPECT_FALSE(live.m_bMirror);
         EXPECT_FALSE(live.m_bFlip);
         EXPECT_EQ(live.m_nBrightness.load(), 0);
         EXPECT_EQ(GetDlgItemAs<CSkinSlider>(&dlg, 20085)->GetPos(), 0);
         EXPECT_TRUE(live.m_bContrast);  // contrast is not reset
       }},
      {20092, How::Click, {}, [&] { EXPECT_TRUE(dlg.LivePainter().m_bKeyDrawing); }},
      {20089, How::Click, {}, [&] { EXPECT_EQ(dlg.LivePainter().m_nTool, TOOL_FREELINE); }},
      {20090, How::Click, {}, [&] { EXPECT_EQ(dlg.LivePainter().m_nTool, TOOL_LINE); }},
      {20091, How::Click, {}, [&] { EXPECT_TRUE(dlg.Storyboard().m_lstStrokes.empty()); }},
      {20100, How::Click, Cancels<CPenSetupDlg>(), {}},
      {20088, How::Click, {}, timelineFocused},
      {20211, How::Click, {}, [&] {
         ClickSlider(dlg, 20211, 0.5);
         EXPECT_GT(dlg.CameraCommands().m_nOnionPercent, 20);
         EXPECT_EQ(dlg.CameraCommands().m_nOnionPercent, GetDlgItemAs<CSkinSlider>(&dlg, 20211)->GetPos());
         EXPECT_EQ(live.m_nOverlayPercent.load(), dlg.CameraCommands().m_nOnionPercent);
       }},
      {20223, How::Click, {}, [&] {
         EXPECT_FALSE(cam.m_bCameraMode);
         EXPECT_EQ(State(dlg, 20223), 2);
       }},
      {20221, How::Click, {}, [&] {
         EXPECT_TRUE(cam.m_bCameraMode);
         EXPECT_EQ(State(dlg, 20221), 2);
       }},
      {20166, How::Send, {}, [&] { EXPECT_FALSE(cam.m_bCameraMode); }},
      {20166, How::Send, {}, [&] { EXPECT_TRUE(cam.m_bCameraMode); }},
      {20218, How::Send, Cancels<QDialog>(), [&] { EXPECT_TRUE(cam.m_bCameraOn); }},
  });
  // The camera list (no tab shows it) holds "None" and the test camera from
  // the start, the connected camera chosen, also after the Settings dialog
  // that came up at start-up. "None" drops the camera; choosing the camera
  // again, from the dropped-down list, connects it again.
  auto* cameras = GetDlgItemAs<QComboBox>(&dlg, 20185);
  ASSERT_GE(cameras->count(), 2);
  EXPECT_EQ(cameras->itemText(0), ZtLoadString(1110));
  EXPECT_EQ(cameras->currentIndex(), 1);
  EXPECT_EQ(cam.m_nCameraSel, 1);
  cameras->setCurrentIndex(0);
  dlg.OnCommand(20185, 1);
  EXPECT_FALSE(cam.m_bCameraOn);
  EXPECT_EQ(cam.m_nCameraSel, 0);
  EXPECT_TRUE(cam.m_strCameraName.isEmpty());
  EXPECT_FALSE(Enabled(dlg, 20074));
  dlg.OnCommand(20185, 7);
  ASSERT_GE(cameras->count(), 2);
  EXPECT_EQ(cameras->itemText(0), ZtLoadString(1110));
  cameras->setCurrentIndex(1);
  dlg.OnCommand(20185, 1);
  EXPECT_TRUE(WaitFor([&] { return cam.m_bCameraOn && Enabled(dlg, 20074); }));
  EXPECT_EQ(cam.m_nCameraSel, 1);
  // The interval list, then Auto Capture with that interval: it locks the
  // window but stays usable itself; a second click stops it.
  auto* interval = GetDlgItemAs<QComboBox>(&dlg, 20083);
  interval->setFocus();
  QTest::keyClick(interval, Qt::Key_Down);  // 3 s -> 5 s
  EXPECT_EQ(interval->currentIndex(), 2);
  RunAll(dlg, {
      {20075, How::Click, {}, [&] {
         EXPECT_TRUE(cam.m_bAutoCapture);
         EXPECT_EQ(cam.m_nAutoInterval, 5);
         EXPECT_TRUE(dlg.UiLocked());
         EXPECT_TRUE(Enabled(dlg, 20075));
         EXPECT_FALSE(Enabled(dlg, 20074));
       }},
      {20075, How::Click, {}, [&] {
         EXPECT_FALSE(cam.m_bAutoCapture);
         EXPECT_FALSE(dlg.UiLocked());
       }},
  });
  dlg.Storyboard().SetModified(false);
}

// The chroma-key tab: the key's own buttons are greyed until it is on; the
// range controls move the key range.
TEST_F(MainCommands, ChromaKeyTab) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CCameraCapture& cam = dlg.Camera();
  CLiveStore& live = dlg.LiveStore();
  ASSERT_TRUE(cam.m_bCameraOn);
  const QString backdrop = Picture("backdrop.png", QColor(20, 160, 40));
  ClickId(&dlg, 20180);
  for (int id : {20109, 20110, 20111, 20247, 20097}) EXPECT_FALSE(Enabled(dlg, id)) << id;
  // A popup of the Mask menu chooses its item.
  auto chooseMask = [](int id) {
    QTimer::singleShot(100, [id] {
      auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_TRUE(popup) << "no Mask menu";
      QAction* a = FindAction(popup, id);
      ASSERT_TRUE(a);
      QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, popup->actionGeometry(a).center());
    });
  };
  boxes.answer = IDCANCEL;
  RunAll(dlg, {
      // Without a background picture: "Please select a background image.", Cancel.
      {20216, How::Click, {}, [&] {
         EXPECT_EQ(boxes.shown.back(), ZtLoadString(1107));
         EXPECT_FALSE(live.m_bChromaKey);
       }},
      {20099, How::Click, ChooseFile(backdrop), [&] {
         EXPECT_TRUE(live.m_bChromaKey);
         EXPECT_EQ(State(dlg, 20216), 2);
         EXPECT_TRUE(WaitFor([&] {
           CLiveStore::Guard lock(live);
           return !live.m_chromaBg.empty();
         }));
         for (int id : {20109, 20110, 20111, 20247, 20097}) EXPECT_TRUE(Enabled(dlg, id)) << id;
       }},
  });
  // F and B open the Mask menu; its items choose the region kind.
  chooseMask(30035);
  ClickId(&dlg, 20109);
  EXPECT_TRUE(WaitFor([&] { return dlg.LivePainter().m_nMaskMode == 2; }));
  EXPECT_EQ(dlg.LivePainter().m_nRegionKindChoice, 2);
  EXPECT_EQ(State(dlg, 20109), 2);
  chooseMask(30036);
  ClickId(&dlg, 20110);
  EXPECT_TRUE(WaitFor([&] { return dlg.LivePainter().m_nMaskMode == 3; }));
  EXPECT_EQ(dlg.LivePainter().m_nRegionKindChoice, 1);
  {
    CLiveStore::Guard lock(live);
    ASSERT_FALSE(live.m_keyMask.empty());
    live.m_keyMask[0] = live::kMaskArea;
  }
  RunAll(dlg, {
      {20111, How::Click, {}, [&] {
         CLiveStore::Guard lock(live);
         EXPECT_EQ(std::count(live.m_keyMask.begin(), live.m_keyMask.end(), 0),
                   static_cast<std::ptrdiff_t>(live.m_keyMask.size()));
       }},
      {20224, How::Send, {}, [&] { EXPECT_TRUE(dlg.LivePainter().m_bShowMask); }},
      {20247, How::Click, {}, [&] { EXPECT_TRUE(live.m_bAntiAliased); }},
      {20247, How::Click, {}, [&] { EXPECT_FALSE(live.m_bAntiAliased); }},
  });

  // The hue slider's low thumb dragged right: the box's left edge follows
  // while it moves, the key range when it is let go.
  auto* hue = GetDlgItemAs<CRangeSlider>(&dlg, 20245);
  auto* sat = GetDlgItemAs<CRangeSlider>(&dlg, 20246);
  auto* hsi = GetDlgItemAs<CHsiRangeBox>(&dlg, 20097);
  ASSERT_TRUE(hue->isVisible() && sat->isVisible() && hsi->isVisible());
  const int lowBefore = hue->GetLowPos();
  const double hueLowBefore = live.KeyRange().hueLow;
  const QPoint from(hue->PosToPixel(lowBefore) + 2, hue->height() / 2);
  QTest::mousePress(hue, Qt::LeftButton, Qt::NoModifier, from);
  QTest::mouseMove(hue, from + QPoint(25, 0));
  QTest::qWait(30);
  EXPECT_GT(hue->GetLowPos(), lowBefore) << "the thumb did not move";
  EXPECT_NEAR(hsi->GetLeftPercent(), hue->GetLowPos() * 0.2777778, 0.5);
  EXPECT_FLOAT_EQ(live.KeyRange().hueLow, static_cast<float>(hueLowBefore));  // not yet taken
  QTest::mouseRelease(hue, Qt::LeftButton, Qt::NoModifier, from + QPoint(25, 0));
  EXPECT_TRUE(WaitFor([&] { return live.KeyRange().hueLow != static_cast<float>(hueLowBefore); }));
  EXPECT_NEAR(live.KeyRange().hueLow, hue->GetLowPos(), 2.0);
  // The saturation slider's high thumb dragged up: the box's bottom edge and
  // the high saturation follow.
  const QPoint top(sat->width() / 2, sat->PosToPixel(sat->GetHighPos()) - 2);
  QTest::mousePress(sat, Qt::LeftButton, Qt::NoModifier, top);
  QTest::mouseMove(sat, top - QPoint(0, 20));
  QTest::mouseRelease(sat, Qt::LeftButton, Qt::NoModifier, top - QPoint(0, 20));
  EXPECT_TRUE(WaitFor([&] { return live.KeyRange().satHigh < 1.0f; })) << sat->GetHighPos();
  EXPECT_NEAR(live.KeyRange().satHigh * 100, sat->GetHighPos(), 1.0);
  EXPECT_NEAR(hsi->GetBottomPercent(), sat->GetHighPos(), 0.5);
  // The box dragged: the key range and both sliders follow it.
  const QPoint centre(static_cast<int>(hsi->CenterX()), static_cast<int>(hsi->CenterY()));
  QTest::mousePress(hsi, Qt::LeftButton, Qt::NoModifier, centre);
  QTest::mouseMove(hsi, centre - QPoint(30, 0));
  QTest::mouseRelease(hsi, Qt::LeftButton, Qt::NoModifier, centre - QPoint(30, 0));
  EXPECT_TRUE(WaitFor([&] { return hue->GetLowPos() == static_cast<int>(live.KeyRange().hueLow); }));
  EXPECT_NEAR(live.KeyRange().hueLow, hsi->GetLeftPercent() * 3.6, 0.01);
  EXPECT_EQ(hue->GetHighPos(), static_cast<int>(live.KeyRange().hueHigh));
  EXPECT_TRUE(dlg.grab().save(ScreenshotPath("commands-chroma-range.png")));

  // Still image: a picture stands in for the camera until pressed again.
  const QString still = Picture("still.png", QColor(200, 100, 50));
  RunAll(dlg, {
      {20243, How::Click, ChooseFile(still), [&] {
         EXPECT_TRUE(live.m_bStillImage);
         EXPECT_EQ(dlg.CurrentTab(), 1);
       }},
  });
  // The panel's Camera view shows the adjusted frame with the cells kept as
  // background white; its Background view shows the backdrop picture.
  {
    CLiveStore::Guard lock(live);
    ASSERT_EQ(live.m_keyMask.size(), static_cast<size_t>(live.Width()) * live.Height());
    for (int row = 0; row < live.Height() / 2; ++row)
      std::fill_n(live.m_keyMask.begin() + static_cast<std::ptrdiff_t>(row) * live.Width(), live.Width() / 2,
                  live::kMaskBackground);
  }
  auto* cameraView = GetDlgItemAs<QLabel>(&dlg, 20101);
  auto* backgroundView = GetDlgItemAs<QLabel>(&dlg, 20098);
  ASSERT_TRUE(cameraView && backgroundView);
  ASSERT_TRUE(cameraView->isVisible() && backgroundView->isVisible());
  auto pixel = [](QLabel* view, double x, double y) {
    const QImage shot = view->grab().toImage();
    return shot.pixelColor(static_cast<int>(x * shot.width()), static_cast<int>(y * shot.height()));
  };
  auto near = [](QColor got, QColor want) {
    return std::abs(got.red() - want.red()) <= 2 && std::abs(got.green() - want.green()) <= 2 &&
           std::abs(got.blue() - want.blue()) <= 2;
  };
  const QColor orange(200, 100, 50), green(20, 160, 40), white(255, 255, 255);
  EXPECT_TRUE(WaitFor([&] { return near(pixel(cameraView, 0.25, 0.25), white); }))
      << pixel(cameraView, 0.25, 0.25).name().toStdString();
  for (auto [x, y] : {std::pair{0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}, {0.55, 0.55}})
    EXPECT_TRUE(near(pixel(cameraView, x, y), orange)) << x << "," << y << " "
                                                       << pixel(cameraView, x, y).name().toStdString();
  EXPECT_TRUE(near(pixel(cameraView, 0.45, 0.45), white));
  for (auto [x, y] : {std::pair{0.1, 0.1}, {0.5, 0.5}, {0.9, 0.9}})
    EXPECT_TRUE(near(pixel(backgroundView, x, y), green)) << x << "," << y << " "
                                                          << pixel(backgroundView, x, y).name().toStdString();
  EXPECT_TRUE(dlg.grab().save(ScreenshotPath("commands-chroma-panels.png")));
  // On another tab both views are emptied.
  ClickId(&dlg, 20178);
  EXPECT_TRUE(WaitFor([&] { return cameraView->pixmap().isNull() && backgroundView->pixmap().isNull(); }));
  ClickId(&dlg, 20180);
  EXPECT_TRUE(WaitFor([&] { return !cameraView->pixmap().isNull() && !backgroundView->pixmap().isNull(); }));
  RunAll(dlg, {
      {20243, How::Click, {}, [&] { EXPECT_FALSE(live.m_bStillImage); }},
      {20216, How::Click, {}, [&] {
         EXPECT_FALSE(live.m_bChromaKey);
         for (int id : {20109, 20110, 20111, 20247}) EXPECT_FALSE(Enabled(dlg, id)) << id;
       }},
  });
}

// The rotoscope tab: the reference picture, its opacity, the overlay buttons.
TEST_F(MainCommands, RotoscopeTab) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CCameraCapture& cam = dlg.Camera();
  ASSERT_TRUE(cam.m_bCameraOn);
  ClickId(&dlg, 20179);
  const QString reference = Picture("reference.png", QColor(90, 90, 200));
  boxes.answer = IDCANCEL;
  RunAll(dlg, {
      {20217, How::Click, {}, [&] {
         EXPECT_EQ(boxes.shown.back(), ZtLoadString(1108));
         EXPECT_FALSE(cam.m_bRotoscope);
       }},
      {20220, How::Click, ChooseFile(reference), [&] {
         EXPECT_TRUE(cam.m_bRotoscope);
         EXPECT_EQ(State(dlg, 20217), 2);
         EXPECT_EQ(GetDlgItemAs<CImagePreviewBox>(&dlg, 20219)->ImagePath(), reference);
         // The panel shows the reference picture.
         auto* box = GetDlgItem(&dlg, 20219);
         const QImage shot = dlg.grab().toImage();
         EXPECT_TRUE(shot.save(ScreenshotPath("commands-rotoscope-reference.png")));
         EXPECT_EQ(shot.pixelColor(box->geometry().center()), QColor(90, 90, 200));
       }},
      {20215, How::Click, {}, [&] {
         ClickSlider(dlg, 20215, 0.25);
         EXPECT_EQ(dlg.CameraCommands().m_nRotoPercent, GetDlgItemAs<CSkinSlider>(&dlg, 20215)->GetPos());
         EXPECT_EQ(dlg.LiveStore().m_nOverlayPercent.load(), dlg.CameraCommands().m_nRotoPercent);
       }},
      {20195, How::Click, {}, [&] {
         EXPECT_EQ(dlg.CameraCommands().m_nOnionPercent, 100);
         EXPECT_FALSE(cam.m_bRotoscope);  // the onion skin takes over
       }},
      {20194, How::Click, {}, [&] { EXPECT_EQ(dlg.CameraCommands().m_nOnionPercent, 0); }},
      {20217, How::Click, {}, [&] { EXPECT_TRUE(cam.m_bRotoscope); }},
      {20217, How::Click, {}, [&] { EXPECT_FALSE(cam.m_bRotoscope); }},
  });
  // Three buttons of the template have no handler and draw nothing.
  for (int id : {20212, 20213, 20214}) dlg.OnCommand(id);
}

// The audio tab: background music with its fade, narration, audio clips.
TEST_F(MainCommands, AudioTab) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CStoryboard& sb = dlg.Storyboard();
  CAudioClips& au = dlg.AudioClips();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sb.InsertColorFrame(0x00808080, i, 0.2, 3));
  const QString music = Sound("music.wav", 2.0);
  const QString clip = Sound("clip.wav", 0.5);
  ASSERT_FALSE(music.isEmpty());
  ClickId(&dlg, 20181);
  auto audioClips = [&] { return sb.Timeline().GetAudioTrack()->GetCount(); };
  RunAll(dlg, {
      {20222, How::Click, ChooseFile(music), [&] {
         EXPECT_TRUE(WaitFor([&] { return au.MusicClip() != nullptr; }));
         EXPECT_EQ(GetDlgItemAs<QLineEdit>(&dlg, 20207)->text(), "music.wav");
       }},
      {20258, How::Click, {}, [&] { EXPECT_FALSE(GetDlgItemAs<QCheckBox>(&dlg, 20258)->isChecked()); }},
      {20258, How::Click, {}, [&] { EXPECT_TRUE(GetDlgItemAs<QCheckBox>(&dlg, 20258)->isChecked()); }},
      {20113, How::Click, {}, [&] {
         EXPECT_EQ(au.MusicClip(), nullptr);
         EXPECT_EQ(GetDlgItemAs<QLineEdit>(&dlg, 20207)->text(), ZtLoadString(1110));
       }},
  });
  SelectFrame(dlg, 1);
  RunAll(dlg, {
      {20255, How::Click, ChooseFile(clip), [&] { EXPECT_TRUE(WaitFor([&] { return audioClips() == 1; })); }},
  });
  // A click on the audio clip in the timeline selects it and makes Del Audio
  // usable; Del Audio then removes it and is greyed again.
  const RECT r = sb.Timeline().GetAudioTrack()->GetAbsRect(sb.Timeline().GetAudioTrack()->GetClipAt(0));
  QTest::mouseClick(dlg.Timeline(), Qt::LeftButton, Qt::NoModifier,
                    QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
  EXPECT_TRUE(sb.Timeline().IsSelected(sb.Timeline().GetAudioTrack()->GetClipAt(0)));
  RunAll(dlg, {
      {20256, How::Click, {}, [&] {
         EXPECT_EQ(audioClips(), 0);
         EXPECT_FALSE(Enabled(dlg, 20256));
       }},
  });
  // Setup starts the desktop's sound mixer, or says there is none.
  started.clear();
  boxes.shown.clear();
  Run(dlg, {20174, How::Click, {}, [&] { EXPECT_EQ(started.size() + boxes.shown.size(), 1); }});
  sb.SetModified(false);
}

// The storyboard's buttons and its menu, the zoom, the frame rate and the
// transport.
TEST_F(MainCommands, StoryboardButtonsAndMenu) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CStoryboard& sb = dlg.Storyboard();
  CTimelineModel& t = sb.Timeline();
  const QString red = Picture("red.png", Qt::red), green = Picture("green.png", Qt::green);
  const QString wave = Sound("words.wav", 0.4);
  auto title = [](const char* text) {
    return [text](QWidget* m) {
      ASSERT_TRUE(qobject_cast<CCreateTitleDlg*>(m)) << m->metaObject()->className();
      auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(m, 20032));
      edit->selectAll();
      QTest::keyClicks(edit, text);
      ClickId(m, IDOK);
    };
  };
  auto textOn = [&](int index) -> std::string {
    CChartClip* f = t.GetClipTrack()->GetClipAt(index);
    return f && f->m_hTitleFilter ? "text" : "";
  };
  RunAll(dlg, {
      {20165, How::Click, ChooseFile(red), [&] { EXPECT_TRUE(WaitFor([&] { return Frames(dlg) == 1; })); }},
      {30015, How::StoryboardMenu, ChooseFile(green), [&] { EXPECT_TRUE(WaitFor([&] { return Frames(dlg) == 2; })); }},
      {30017, How::StoryboardMenu, {}, [&] { EXPECT_EQ(Frames(dlg), 2); }},  // copies the selected (last) frame
      {30018, How::StoryboardMenu, {}, [&] { EXPECT_TRUE(WaitFor([&] { return Frames(dlg) == 3; })); }},
      {30016, How::StoryboardMenu, {}, [&] { EXPECT_TRUE(WaitFor([&] { return Frames(dlg) == 2; })); }},
      {30020, How::StoryboardMenu,
       [](QWidget* m) {
         auto* colours = qobject_cast<QColorDialog*>(m);
         ASSERT_TRUE(colours) << m->metaObject()->className();
         colours->setCurrentColor(Qt::blue);
         colours->accept();
       },
       [&] { EXPECT_TRUE(WaitFor([&] { return Frames(dlg) == 3; })); }},
      {30028, How::StoryboardMenu, title("Intro"), [&] { EXPECT_TRUE(WaitFor([&] { return sb.IntroTitleFrame(); })); }},
      {30029, How::StoryboardMenu, title("End"), [&] { EXPECT_TRUE(WaitFor([&] { return sb.EndingTitleFrame(); })); }},
      {20233, How::Click, title("Intro 2"), [&] { EXPECT_EQ(Frames(dlg), 5); }},  // replaces the intro
      {20234, How::Click, title("End 2"), [&] { EXPECT_EQ(Frames(dlg), 5); }},
  });
  // Text on the second frame, then Delete Text over one frame.
  SelectFrame(dlg, 1);
  RunAll(dlg, {
      {30024, How::StoryboardMenu, title("Words"), [&] {
         EXPECT_EQ(textOn(1), "text");
         SelectFrame(dlg, 1);
       }},
      {30037, How::StoryboardMenu,
       [](QWidget* m) { ClickId(m, IDOK); },  // Delete Text, one frame
       [&] { EXPECT_EQ(textOn(1), ""); }},
  });
  // Properties of a colour frame: its colour and times.
  SelectFrame(dlg, 3);
  boxes.shown.clear();
  RunAll(dlg, {
      {30038, How::StoryboardMenu, {}, [&] {
         ASSERT_TRUE(WaitFor([&] { return !boxes.shown.isEmpty(); }));
         EXPECT_TRUE(boxes.shown.back().startsWith("\nRGB : (0,0,255)")) << boxes.shown.back().toStdString();
       }},
  });
  // Audio from the menu at the second frame, then its deletion; Record Audio
  // starts the narration countdown.
  SelectFrame(dlg, 1);
  auto audio = [&] { return t.GetAudioTrack()->GetCount(); };
  RunAll(dlg, {
      {30026, How::StoryboardMenu, ChooseFile(wave), [&] { EXPECT_TRUE(WaitFor([&] { return audio() == 1; })); }},
      {30027, How::StoryboardMenu, {}, [&] { EXPECT_EQ(audio(), 0); }},
  });
  // Delete Title on the intro frame, Delete Frame(s) and Del Image on the
  // selected ones.
  RunAll(dlg, {
      {30030, How::StoryboardMenu, {}, {}},
  });
  SelectFrame(dlg, 0);
  const int before = Frames(dlg);
  RunAll(dlg, {
      {30030, How::StoryboardMenu, {}, [&] {
         EXPECT_TRUE(WaitFor([&] { return Frames(dlg) == before - 1; }));
         EXPECT_EQ(sb.IntroTitleFrame(), nullptr);
       }},
  });
  SelectFrame(dlg, 0);
  Run(dlg, {30019, How::StoryboardMenu, {}, [&] { EXPECT_TRUE(WaitFor([&] { return Frames(dlg) == before - 2; })); }});
  SelectFrame(dlg, 0);
  Run(dlg, {20184, How::Click, {}, [&] { EXPECT_EQ(Frames(dlg), before - 3); }});

  // Zoom: small, medium and large thumbnails.
  RunAll(dlg, {
      {20196, How::Click, {}, [&] { EXPECT_EQ(t.ThumbnailWidth(), 50); }},
      {20198, How::Click, {}, [&] { EXPECT_EQ(t.ThumbnailWidth(), 75); }},
      {20197, How::Click, {}, [&] { EXPECT_EQ(t.ThumbnailWidth(), 100); }},
  });
  // The frame rate (no tab shows the list): 10 frames per second re-times
  // the storyboard after its notice.
  auto* rates = GetDlgItemAs<QComboBox>(&dlg, 20186);
  rates->setCurrentIndex(5);
  dlg.OnCommand(20186, 1);
  EXPECT_EQ(sb.FrameRate(), 10);
  EXPECT_EQ(boxes.shown.back(), ZtLoadString(1189));

  // The transport on the frames left: Play shows Pause, Pause shows Play;
  // First, Next, Last and Prev move the player; Repeat and 1Step swap.
  ASSERT_TRUE(sb.InsertColorFrame(0x000000FF, 0, 0.6, 3));
  ASSERT_TRUE(sb.InsertColorFrame(0x0000FF00, 1, 0.6, 3));
  CPlayback& pb = dlg.Playback();
  auto at = [&](double position) { return [&pb, position] { EXPECT_NEAR(pb.GetPosition(), position, 0.001); }; };
  const double lastStart = pb.GetLastFrameStart();
  RunAll(dlg, {
      {20167, How::Click, {}, [&] { EXPECT_TRUE(GetDlgItem(&dlg, 20191)->isVisible()); }},
      {20191, How::Click, {}, [&] { EXPECT_TRUE(GetDlgItem(&dlg, 20167)->isVisible()); }},
      {20171, How::Click, {}, [&] { EXPECT_NEAR(pb.GetPosition(), lastStart, 0.001); }},
      {20169, How::Click, {}, at(0.0)},
      {20168, How::Click, {}, at(0.6)},
      {20170, How::Click, {}, at(0.0)},
      {20268, How::Click, {}, [&] { EXPECT_EQ(pb.m_bRepeat, 0); }},
      {20269, How::Click, {}, [&] { EXPECT_EQ(pb.m_bRepeat, 1); }},
  });
  sb.SetModified(false);
}

// The window's own buttons and the Project and Info popups.
TEST_F(MainCommands, WindowButtonsAndPopups) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CStoryboard& sb = dlg.Storyboard();
  const QString project = folder + "/Film.cms";
  auto visible = [](QMenu* m) { return [m] { EXPECT_TRUE(WaitFor([m] { return m->isVisible(); })); m->hide(); }; };
  RunAll(dlg, {
      {20175, How::Click, {}, visible(dlg.ProjectMenu())},
      {20190, How::Click, {}, visible(dlg.HelpMenu())},
      {20202, How::Click, {}, [&] { EXPECT_TRUE(dlg.ToolHelpOn()); }},
      {20202, How::Click, {}, [&] { EXPECT_FALSE(dlg.ToolHelpOn()); }},
      {20180, How::Click, {}, [&] { EXPECT_EQ(dlg.CurrentTab(), 1); }},
      {20179, How::Click, {}, [&] { EXPECT_EQ(dlg.CurrentTab(), 2); }},
      {20181, How::Click, {}, [&] { EXPECT_EQ(dlg.CurrentTab(), 3); }},
      {20178, How::Click, {}, [&] { EXPECT_EQ(dlg.CurrentTab(), 0); }},
      {20240, How::Click, {}, [&] { EXPECT_TRUE(dlg.Maximized()); }},
      {20239, How::Click, {}, [&] { EXPECT_FALSE(dlg.Maximized()); }},
      {20189, How::Click, {}, [&] {
         EXPECT_TRUE(WaitFor([&] { return dlg.isMinimized(); }));
         dlg.showNormal();
         dlg.activateWindow();
         EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
       }},
      {30007, How::Menu, Cancels<CSettingsDlg>(), {}},
  });
  // The Info popup's commands belong to the application: the user guide and
  // the support page open outside; the tip, the system information and the
  // About box come up.
  started.clear();
  // A desktop with its document opener and a PDF viewer.
  const QString tools = folder + "/desktop-tools";
  QDir().mkpath(tools);
  for (const auto& [name, body] : {std::pair<QString, QString>{"xdg-open", "exit 0"}, {"xdg-mime", "echo viewer.desktop"}}) {
    QFile f(tools + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", tools.toLocal8Bit() + ":" + path);
  RunAll(dlg, {
      {32775, How::Menu, {}, [&] { EXPECT_TRUE(started.join('\n').contains("User Guide_Quendrik Studio2.pdf")); }},
      {32779, How::Menu, {}, [&] { EXPECT_TRUE(started.last().contains("://")) << started.join('\n').toStdString(); }},
      {32776, How::Menu, Cancels<QDialog>(), {}},
      {57664, How::Menu, Cancels<QDialog>(), {}},
  });
  qputenv("PATH", path);
  started.clear();
  boxes.shown.clear();
  Run(dlg, {32781, How::Menu, {}, {}});

  // The exports are greyed on an empty storyboard.
  ClickId(&dlg, 20175);
  for (int id : {30031, 30032, 30039, 30040}) EXPECT_FALSE(FindAction(dlg.ProjectMenu(), id)->isEnabled()) << id;
  dlg.ProjectMenu()->hide();
  EXPECT_EQ(FindAction(dlg.ProjectMenu(), 30041), nullptr);  // no uploader beside the studio

  // With frames each export runs its settings dialog or its save dialog;
  // cancelled, nothing is rendered.
  ASSERT_TRUE(sb.InsertColorFrame(0x000000FF, 0, 0.2, 3));
  ASSERT_TRUE(sb.InsertColorFrame(0x00FF0000, 1, 0.2, 3));
  for (int id : {30031, 30032, 30039, 30040})
    Run(dlg, {id, How::Menu, Reject, [&] { EXPECT_FALSE(ZteeIsJoblistRunning(nullptr)); }});
  Run(dlg, {30033, How::Send, Reject, {}});

  // Save (untitled: Save As), Save As, New Project after the save prompt,
  // Open, the recent project, Exit.
  RunAll(dlg, {
      {30006, How::Menu, ChooseFile(project), [&] {
         EXPECT_TRUE(QFileInfo::exists(project));
         EXPECT_FALSE(sb.IsModified());
       }},
      {30034, How::Menu, ChooseFile(folder + "/Copy.cms"), [&] {
         EXPECT_EQ(sb.Project().m_strProjectPath, (folder + "/Copy.cms").toStdString());
       }},
  });
  // Play loads the project into the player; New Project forgets it, and Play
  // afterwards plays the new project, not the old graph.
  ClickId(&dlg, 20167);
  ASSERT_TRUE(WaitFor([&] { return dlg.Playback().PlayerLoaded(); }));
  ClickId(&dlg, 20191);
  ClickId(&dlg, 20221);  // back to the camera: nothing reloads the player meanwhile
  sb.SetModified(true);
  boxes.answer = IDNO;
  boxes.shown.clear();
  bool loadedAtSettings = true;
  Run(dlg, {30004, How::Menu,
            [&](QWidget* m) {
              loadedAtSettings = dlg.Playback().PlayerLoaded();
              Cancels<CSettingsDlg>()(m);
            },
            [&] {
            EXPECT_FALSE(loadedAtSettings);
            EXPECT_EQ(boxes.shown, QStringList{ZtLoadString(1207)});
            EXPECT_EQ(Frames(dlg), 0);
            EXPECT_TRUE(sb.Project().m_strProjectPath.empty());
            EXPECT_EQ(dlg.CurrentTab(), 0);
            EXPECT_EQ(dlg.focusWidget(), dlg.Timeline());
          }});
  ASSERT_TRUE(sb.InsertColorFrame(0x0000FF00, 0, 0.2, 3));
  ClickId(&dlg, 20167);
  EXPECT_TRUE(WaitFor([&] { return dlg.Playback().GetDuration() > 0.0; }));
  EXPECT_NEAR(dlg.Playback().GetDuration(), 0.2, 0.01);  // the new project's one frame
  ClickId(&dlg, 20191);
  sb.SetModified(false);
  RunAll(dlg, {
      {30005, How::Menu, ChooseFile(project), [&] {
         EXPECT_TRUE(WaitFor([&] { return Frames(dlg) == 2; }));
         EXPECT_EQ(sb.Project().m_strProjectPath, project.toStdString());
       }},
  });
  sb.Project().NewProject();
  ClickId(&dlg, 20175);
  const std::vector<std::string> recent = sb.Project().RecentProjects();
  ASSERT_GE(recent.size(), 2u);
  dlg.ProjectMenu()->hide();
  Run(dlg, {6100, How::Menu, {}, [&] { EXPECT_EQ(sb.Project().m_strProjectPath, recent[0]); }});
  Run(dlg, {6101, How::Menu, {}, [&] { EXPECT_EQ(sb.Project().m_strProjectPath, recent[1]); }});
  Run(dlg, {57665, How::Menu, {}, [&] { EXPECT_FALSE(dlg.isVisible()); }});
}

TEST_F(MainCommands, CloseButtonEndsTheWindow) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  Run(dlg, {20176, How::Click, {}, [&] { EXPECT_FALSE(dlg.isVisible()); }});
}

// Upload with an uploader program beside the studio: the Output menu offers
// it; the studio saves, starts the uploader and waits for it; the uploader's
// render request makes an MPEG-1 movie beside the project at the camera's
// size, and its "done" unlocks the studio.
TEST_F(MainCommands, UploadHandsTheMovieToTheUploader) {
  const QString programs = folder + "/programs";
  QDir().mkpath(programs);
  const QString uploader = programs + "/ZT_YouTubeUploader";
  {
    std::ofstream(uploader.toStdString()) << "#!/bin/sh\n";
  }
  chmod(uploader.toLocal8Bit().constData(), 0755);
  const QByteArray programDir = qgetenv("ZT_PROGRAM_DIR");
  qputenv("ZT_PROGRAM_DIR", programs.toLocal8Bit());
  {
    CStudioMainDlg dlg(&app);
    StartMainWindow(dlg);
    CStoryboard& sb = dlg.Storyboard();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(sb.InsertColorFrame(i % 2 ? 0x000000FF : 0x00FF0000, i, 0.2, 3));
    // Never saved: the save dialog names the project first.
    const std::string project = (folder + "/Upload.cms").toStdString();
    ASSERT_TRUE(sb.Project().m_strProjectPath.empty());
    started.clear();
    Run(dlg, {30041, How::Menu, ChooseFile(QString::fromStdString(project)), [&] {
              EXPECT_EQ(sb.Project().m_strProjectPath, project);
              EXPECT_EQ(started, QStringList{uploader + " [Edit] file=Edit Video Clip"});
              EXPECT_TRUE(dlg.Export().Uploading());
              EXPECT_FALSE(dlg.isEnabled());
              EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(project)));
            }});
    // Keys and Close do nothing meanwhile.
    const int frames = Frames(dlg);
    QTest::keyClick(dlg.Timeline(), Qt::Key_Delete);
    dlg.OnCommand(20176);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(Frames(dlg), frames);

    ZtUploaderPeer peer(dlg.Uploader().SocketPath());
    RegWriteUserDword(kUploaderKey, "SubHwnd", static_cast<DWORD>(getpid()));
    peer.Send(kUploaderWindowKnown);
    peer.Send(kUploaderRender);
    ASSERT_TRUE(WaitFor([&] {
      for (const auto& [code, value] : peer.Received())
        if (code == kUploaderRenderDone) return true;
      return false;
    }, 60000));
    const std::string file = ZtUploaderPeer::MovieFile();
    EXPECT_EQ(file, (folder + "/Upload.mpg").toStdString());
    int progress = 0;
    for (const auto& [code, value] : peer.Received())
      if (code == kUploaderProgress) progress = std::max(progress, value);
    EXPECT_GT(progress, 0);
    EXPECT_EQ(zt_test::FfmpegDecodeComplaints(file), "");
    const zt_test::ProgramResult probe = zt_test::RunProgram(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,width,height", "-of",
         "csv=p=0", file});
    EXPECT_EQ(probe.out, "mpeg1video,640,480\n");
    EXPECT_TRUE(dlg.Export().Uploading());  // until the uploader says it is done
    peer.Send(kUploaderFinished);
    EXPECT_TRUE(WaitFor([&] { return !dlg.Export().Uploading() && dlg.isEnabled() && !dlg.UiLocked(); }));
    sb.SetModified(false);
  }
  qputenv("ZT_PROGRAM_DIR", programDir);
}

}  // namespace

namespace {

// Captured frames, an intro title and text on the second frame through their
// dialogs, then one step up the frame-rate list: each text keeps its frame.
TEST_F(MainCommands, TextStaysOnItsFrameWhenTheRateChanges) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  CStoryboard& sb = dlg.Storyboard();
  ASSERT_TRUE(WaitFor([&] { return dlg.Camera().m_bPreviewPainted; }));
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(dlg.Timeline(), Qt::Key_Space);
    ASSERT_TRUE(WaitFor([&] { return Frames(dlg) == i + 1; }, 8000));
  }
  auto type = [](const char* text) {
    return [text](QWidget* m) {
      auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(m, 20032));
      ASSERT_TRUE(edit);
      edit->setFocus();
      QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(edit, text);
      ClickId(m, IDOK);
    };
  };
  QTest::keyClick(dlg.Timeline(), Qt::Key_Home);
  Run(dlg, {30028, How::StoryboardMenu, type("Our Film"), {}});
  QTest::keyClick(dlg.Timeline(), Qt::Key_Home);
  QTest::keyClick(dlg.Timeline(), Qt::Key_Right);
  Run(dlg, {30024, How::StoryboardMenu, type("Scene one"), {}});
  auto* rates = GetDlgItemAs<QComboBox>(&dlg, 20186);
  rates->setFocus();
  QTest::keyClick(rates, Qt::Key_Down);
  ASSERT_EQ(sb.FrameRate(), 10);
  CChartTrack* row = sb.Timeline().GetClipTrack();
  int texts = 0;
  for (int k = 0; k < row->GetCount(); ++k) {
    CChartClip* f = row->GetClipAt(k);
    if (!f->m_hTitleFilter) continue;
    ++texts;
    EXPECT_NEAR(ZteeGetStartTime(f->m_hTitleFilter), ZteeGetStartTime(f->m_hClip), 1e-9) << k;
    EXPECT_NEAR(ZteeGetEndTime(f->m_hTitleFilter), ZteeGetEndTime(f->m_hClip), 1e-9) << k;
  }
  EXPECT_GE(texts, 2);
  sb.SetModified(false);
}
}  // namespace

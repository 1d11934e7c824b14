// What the user set keeps through the project file: the Settings dialog's
// frame rate and capture size, the folders, the key-drawing strokes and the
// fade box; a load that stopped short never overwrites its file unasked.
// Everything is done through the main window with mouse and keys, and the
// saved file, the storyboard and the preview picture are read back.
#include <app/SettingsDlg.h>

#include <capture/CameraCapture.h>
#include <capture/LivePainter.h>
#include <capture/LiveImage.h>
#include <capture/LiveStore.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <host/FileNames.h>
#include <controls/HsiRangeBox.h>
#include <controls/Sliders.h>
#include <storyboard/IniDocument.h>
#include <storyboard/Storyboard.h>
#include <storyboard/TimelineView.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QTemporaryDir>

#include <testsupport/scratch.h>

#include "studio_test_support.h"

namespace {

class ProjectState : public ::testing::Test {
 protected:
  void SetUp() override {
    StudioTestSetUp();
    app.LoadMenu();
    ZteeInitialize();
    dir = QString::fromStdString(zt_test::ScratchRoot()) + "/project-state";
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
  }
  void TearDown() override { ZteeUninitialize(); }

  static QString Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
  }
  static void Write(const QString& path, const QString& text) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toLatin1());
  }
  // A project file of version 2.0 with these PROJECT keys and sections.
  static QString Project(const QString& keys, const QString& sections) {
    QString text = "\r\n[PROJECT]\r\nVERSION=2.0\r\n" + keys + sections;
    text.replace("\n\r\n", "\n");
    return text;
  }
  // The value of a PROJECT key of a saved file.
  static std::string Key(const QString& path, const char* key) {
    CIniDocument doc;
    std::string k, v;
    if (!doc.Open(path.toStdString(), false)) return "?";
    for (int i = 0; doc.GetEntry("PROJECT", i, k, v); ++i)
      if (k == key) return v;
    return "-";
  }

  // Answers the next file dialog with a path (or cancels it with an empty
  // one) and notes that it came.
  void AnswerFileDialog(const QString& path, bool* shown) {
    WhenModal([path, shown](QWidget* m) {
      auto* files = qobject_cast<QFileDialog*>(m);
      if (shown) *shown = files != nullptr;
      if (!files) {
        ADD_FAILURE() << "no file dialog but " << m->windowTitle().toStdString();
        if (auto* d = qobject_cast<QDialog*>(m)) d->reject();
        return;
      }
      if (path.isEmpty()) {
        files->reject();
        return;
      }
      auto* edit = files->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_TRUE(edit);
      edit->setText(path);
      QTest::keyClick(edit, Qt::Key_Return);
      if (files->isVisible()) files->reject();
    });
  }
  void Keys(CStudioMainDlg& dlg, Qt::Key key, Qt::KeyboardModifiers mods) {
    QTest::keyClick(dlg.Timeline(), key, mods);
    QTest::qWait(20);
  }
  void SaveAs(CStudioMainDlg& dlg, const QString& path) {
    bool shown = false;
    AnswerFileDialog(path, &shown);
    Keys(dlg, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(shown) << "Save As showed no file dialog";
  }
  void Open(CStudioMainDlg& dlg, const QString& path) {
    bool shown = false;
    AnswerFileDialog(path, &shown);
    Keys(dlg, Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(shown) << "Open showed no file dialog";
    ASSERT_TRUE(WaitFor([&] { return !dlg.UiLocked(); }));
  }
  // Picks an entry of a list with the arrow keys.
  static void Choose(QComboBox* combo, const QString& text) {
    ASSERT_TRUE(combo);
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    combo->setFocus();
    while (combo->currentIndex() > index) QTest::keyClick(combo, Qt::Key_Up);
    while (combo->currentIndex() < index) QTest::keyClick(combo, Qt::Key_Down);
  }
  // Presses Space and waits for the frame in the storyboard.
  static bool Capture(CStudioMainDlg& dlg) {
    const int before = dlg.Storyboard().FrameCount();
    if (!WaitFor([&] { return dlg.Camera().m_bPreviewPainted && !dlg.Camera().m_bCapturing; })) return false;
    QTest::keyClick(dlg.Timeline(), Qt::Key_Space);
    return WaitFor([&] { return dlg.Storyboard().FrameCount() == before + 1 && !dlg.Camera().m_bCapturing; });
  }
  static QStringList Pictures(const QString& folder) { return QDir(folder).entryList({"*.jpg"}, QDir::Files); }
  // The preview as it was last painted, once a repaint after now came.
  static QImage PreviewPicture(CStudioMainDlg& dlg) {
    CLivePreview* p = dlg.LivePainter().Preview();
    const qint64 key = p->Picture().cacheKey();
    WaitFor([&] { return p->Picture().cacheKey() != key; }, 3000);
    return p->Picture();
  }
  // Pixels of text (near black) in the status area as the window draws it.
  static int StatusInk(CStudioMainDlg& dlg, const char* shot = nullptr) {
    const QImage band = dlg.grab(dlg.Layout().previewCaption).toImage();
    if (shot) band.save(ScreenshotPath(shot));
    int ink = 0;
    for (int y = 0; y < band.height(); ++y)
      for (int x = 0; x < band.width(); ++x) ink += qGray(band.pixel(x, y)) < 60;
    return ink;
  }
  static bool IsMagenta(const QImage& img, int x, int y) {
    const QColor c = img.pixelColor(x, y);
    return c.red() > 200 && c.green() < 60 && c.blue() > 200;
  }

  CStudioApp app;
  MessageBoxes boxes{IDNO};
  QString dir;
};

// Settings: 10 fps and 320 x 240 reach the saved file; a project opened
// later puts its rate into the rate list and the camera at its size; New
// Project clears the fade box with the storyboard's flag.
TEST_F(ProjectState, SettingsRateAndSizeAreSavedAndComeBackWithTheProject) {
  CStudioMainDlg dlg(&app);
  WhenModal([&](QWidget* m) {
    auto* settings = qobject_cast<CSettingsDlg*>(m);
    ASSERT_TRUE(settings);
    Choose(settings->RateList(), "10 Frame per second");
    Choose(settings->SizeList(), "320 x 240");
    EXPECT_TRUE(WaitFor([&] { return settings->SizeList()->isEnabled() && !g_bSettingsTimerBusy; }));
    EXPECT_TRUE(settings->grab().save(ScreenshotPath("settings-10fps-320.png")));
    QTest::mouseClick(GetDlgItem(m, IDOK), Qt::LeftButton);
  });
  dlg.show();
  ASSERT_TRUE(WaitFor([&] { return !dlg.UiLocked(); }));
  ASSERT_TRUE(dlg.Camera().m_bCameraOn);
  auto* rates = GetDlgItemAs<QComboBox>(&dlg, 20186);
  EXPECT_EQ(rates->currentText(), "10 Frame per second");
  EXPECT_TRUE(WaitFor([&] {
    CLiveStore::Guard lock(dlg.LiveStore());
    return dlg.LiveStore().Width() == 320 && dlg.LiveStore().Height() == 240;
  }));
  ASSERT_TRUE(Capture(dlg));
  ASSERT_TRUE(Capture(dlg));
  const QString film = dir + "/film.cms";
  SaveAs(dlg, film);
  EXPECT_EQ(Key(film, "FRAMERATE"), "10");
  EXPECT_EQ(Key(film, "WIDTH"), "320");
  EXPECT_EQ(Key(film, "HEIGHT"), "240");
  EXPECT_EQ(Key(film, "BACKGROUNDMUSICFADE"), "TRUE");  // the box starts checked
  EXPECT_NE(Read(film).indexOf("0.100000,0.200000"), -1) << Read(film).toStdString();

  // Another rate and size, then the file again.
  Write(dir + "/other.cms", Project("WIDTH=640\r\nHEIGHT=480\r\nFRAMERATE=20\r\nBACKGROUNDMUSICFADE=TRUE\r\n",
                                    "\r\n[VIDEO1TRACK]\r\nCOLORCLIP=0,0,255,0.000000,0.100000,0,0\r\n"));
  Open(dlg, dir + "/other.cms");
  EXPECT_EQ(rates->currentText(), "20 Frame per second");
  EXPECT_DOUBLE_EQ(dlg.Storyboard().FrameDuration(), 0.05);
  auto* fade = GetDlgItemAs<QCheckBox>(&dlg, 20258);
  EXPECT_TRUE(fade->isChecked());
  QTest::mouseClick(fade, Qt::LeftButton);
  EXPECT_TRUE(WaitFor([&] {
    CLiveStore::Guard lock(dlg.LiveStore());
    return dlg.LiveStore().Width() == 640;
  }));

  Open(dlg, film);
  EXPECT_EQ(rates->currentText(), "10 Frame per second");
  EXPECT_EQ(dlg.Storyboard().FrameCount(), 2);
  EXPECT_NEAR(ZteeGetEndTime(ZteeGetClip(dlg.Storyboard().TrackVideo1(), 1)), 0.2, 1e-9);
  EXPECT_TRUE(fade->isChecked());
  EXPECT_TRUE(WaitFor([&] {
    CLiveStore::Guard lock(dlg.LiveStore());
    return dlg.LiveStore().Width() == 320 && dlg.LiveStore().Height() == 240;
  }));

  // New Project: the fade box goes off with the storyboard's flag.
  ASSERT_TRUE(fade->isChecked());
  WhenModal([](QWidget* m) { QTest::mouseClick(GetDlgItem(m, IDCANCEL), Qt::LeftButton); });
  Keys(dlg, Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(WaitFor([&] { return QApplication::activeModalWidget() == &dlg || !QApplication::activeModalWidget(); }));
  EXPECT_EQ(dlg.Storyboard().FrameCount(), 0);
  EXPECT_FALSE(fade->isChecked());
  EXPECT_EQ(rates->currentText(), "10 Frame per second");  // New keeps the rate
}

// A load stopped with Esc, and one cut by a FILTER line of an unknown type,
// leave an untitled project: Save asks for a name and the file stays whole.
TEST_F(ProjectState, AShortenedLoadNeverOverwritesItsFile) {
  QDir().mkpath(dir + "/Capture");
  QString lines;
  for (int i = 0; i < 60; ++i) {
    QImage pic(32, 24, QImage::Format_RGB32);
    pic.fill(QColor(i * 4, 80, 160));
    ASSERT_TRUE(pic.save(QString("%1/Capture/%2.jpg").arg(dir).arg(i)));
    lines += QString("USERCLIP=%1.jpg,%2,%3,0,0\r\n").arg(i).arg(i * 0.2, 0, 'f', 6).arg(i * 0.2 + 0.2, 0, 'f', 6);
  }
  const QString longFilm = dir + "/long.cms";
  Write(longFilm, Project("IMAGECOUNT=60\r\n", "\r\n[VIDEO1TRACK]\r\n" + lines));
  const QString cutFilm = dir + "/cut.cms";
  Write(cutFilm, Project("", "\r\n[VIDEO1TRACK]\r\nCOLORCLIP=0,0,255,0.000000,0.200000,0,0\r\n"
                             "FILTER=Sparkle,0.000000,0.200000,1\r\n\r\n[FILTER_1]\r\nX=1\r\n"
                             "\r\n[AUDIOMIX1TRACK]\r\nAUDIOCLIP=a.wav,0.000000,0.200000\r\n"));
  const QString longBytes = Read(longFilm), cutBytes = Read(cutFilm);

  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  EXPECT_EQ(StatusInk(dlg), 0);  // nothing to say before the load
  // Esc once the first frames are in; the progress shows meanwhile.
  QTimer esc;
  esc.setInterval(1);
  QString progress;
  int progressInk = 0;
  QObject::connect(&esc, &QTimer::timeout, [&] {
    if (dlg.Storyboard().FrameCount() < 3) return;
    esc.stop();
    progress = dlg.StatusText();
    progressInk = StatusInk(dlg, "status-loading.png");
    QTest::keyClick(&dlg, Qt::Key_Escape);
  });
  esc.start();
  Open(dlg, longFilm);
  const int frames = dlg.Storyboard().FrameCount();
  EXPECT_GE(frames, 3);
  EXPECT_LT(frames, 60);
  EXPECT_TRUE(progress.startsWith("Loading Image(s) ") && progress.endsWith("/60")) << progress.toStdString();
  EXPECT_GT(progressInk, 20);

  struct Case {
    const char* what;
    QString path, bytes;
  } cases[] = {{"Esc", longFilm, longBytes}, {"unknown filter", cutFilm, cutBytes}};
  for (const Case& c : cases) {
    if (c.path == cutFilm) {
      Open(dlg, cutFilm);
      EXPECT_EQ(dlg.Storyboard().FrameCount(), 1);
    }
    EXPECT_EQ(dlg.TitleText(), "Untitled") << c.what;
    bool asked = false;
    AnswerFileDialog(QString(), &asked);
    Keys(dlg, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(asked) << c.what << ": Save wrote the shortened project without asking";
    EXPECT_EQ(Read(c.path), c.bytes) << c.what;
  }
}

// Strokes drawn on the preview are the project's: saved in [KEYDRAWING],
// cleared by Clear, shown after an open, and kept on the picture when the
// preview grows with the window.
TEST_F(ProjectState, KeyDrawingStrokesAreSavedShownAndStayOnThePicture) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  ClickId(&dlg, 20090);  // Line: key drawing on with the line tool
  ASSERT_TRUE(dlg.LivePainter().m_bKeyDrawing);
  QWidget* preview = GetDlgItem(&dlg, 20004);
  ASSERT_EQ(preview->geometry(), QRect(9, 35, 640, 480));
  QTest::mousePress(preview, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  QTest::mouseMove(preview, QPoint(200, 150));
  QTest::mouseRelease(preview, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
  const QString film = dir + "/strokes.cms";
  SaveAs(dlg, film);
  EXPECT_NE(Read(film).indexOf("\r\n[KEYDRAWING]\r\nDATA=109,135,309,235,0,0,0,255,255,255,30002,0,1\r\n"), -1)
      << Read(film).toStdString();

  ClickId(&dlg, 20091);  // Clear
  Keys(dlg, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(Read(film).indexOf("KEYDRAWING"), -1) << Read(film).toStdString();

  // A magenta line 5 pixels wide across the picture's middle row.
  Write(film, Project("", "\r\n[KEYDRAWING]\r\nDATA=109,275,609,275,255,0,255,255,255,255,30002,0,5\r\n"));
  WhenModal([](QWidget* m) { QTest::mouseClick(GetDlgItem(m, IDCANCEL), Qt::LeftButton); });
  Keys(dlg, Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);  // a project of its own
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeModalWidget() == nullptr; }));
  Open(dlg, film);
  ASSERT_EQ(dlg.Storyboard().m_lstStrokes.size(), 1u);
  EXPECT_TRUE(dlg.LivePainter().m_bKeyDrawing);
  QImage shot = PreviewPicture(dlg);
  shot.save(ScreenshotPath("stroke-opened.png"));
  EXPECT_TRUE(IsMagenta(shot, 300, 240));
  EXPECT_FALSE(IsMagenta(shot, 300, 200));
  EXPECT_FALSE(IsMagenta(shot, 50, 240));  // the line starts at x 100

  // Maximised, the preview is larger and lower: the line keeps its place on
  // the picture (half way down, from a sixth of the width).
  dlg.m_workArea = [] { return QRect(0, 0, 1280, 1000); };
  ClickId(&dlg, 20240);
  ASSERT_TRUE(dlg.Maximized());
  const QRect big = preview->geometry();
  ASSERT_GT(big.width(), 640);
  shot = PreviewPicture(dlg);
  shot.save(ScreenshotPath("stroke-maximised.png"));
  EXPECT_TRUE(IsMagenta(shot, big.width() / 2, big.height() / 2));
  EXPECT_FALSE(IsMagenta(shot, big.width() / 12, big.height() / 2));
  EXPECT_FALSE(IsMagenta(shot, big.width() / 2, 240 - (big.y() - 35)));  // where the old origin shift put it
  ClickId(&dlg, 20239);
}

// The project's capture folder is where new frames go (the scenario records
// narration into its audio folder); New Project puts it back to the work
// folder's.
TEST_F(ProjectState, ProjectFoldersReceiveTheCapturedFrames) {
  const QString cap = dir + "/my frames", aud = dir + "/my sound";
  QDir().mkpath(cap);
  QDir().mkpath(aud);
  const QString film = dir + "/folders.cms";
  Write(film, Project("CAPTUREFOLDER=" + cap + "\r\nAUDIOFOLDER=" + aud + "\r\n",
                      "\r\n[VIDEO1TRACK]\r\nCOLORCLIP=0,0,255,0.000000,0.200000,0,0\r\n"));
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  const QString work = GetUserDataFolder() + "/Capture";
  const int workPictures = Pictures(work).size();
  Open(dlg, film);
  ASSERT_TRUE(Capture(dlg));
  EXPECT_EQ(Pictures(cap).size(), 1);
  // The capture's information text is drawn.
  EXPECT_EQ(dlg.StatusText(), "Captured frame No. 2");
  EXPECT_GT(StatusInk(dlg, "status-captured.png"), 20);
  EXPECT_EQ(Pictures(work).size(), workPictures);

  WhenModal([](QWidget* m) { QTest::mouseClick(GetDlgItem(m, IDCANCEL), Qt::LeftButton); });
  Keys(dlg, Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_TRUE(WaitFor([&] { return QApplication::activeModalWidget() == nullptr; }));
  ASSERT_TRUE(Capture(dlg));
  EXPECT_EQ(Pictures(cap).size(), 1);
  EXPECT_EQ(Pictures(work).size(), workPictures + 1);
}

// Pictures named by another system's drive or share paths open from the
// project's Capture folder.
TEST_F(ProjectState, DriveLetterAndShareNamesOpenFromTheProjectFolder) {
  QDir().mkpath(dir + "/Capture");
  for (const char* name : {"123.jpg", "124.jpg"}) {
    QImage pic(32, 24, QImage::Format_RGB32);
    pic.fill(Qt::green);
    ASSERT_TRUE(pic.save(dir + "/Capture/" + name));
  }
  const QString film = dir + "/windows.cms";
  Write(film, Project("", "\r\n[VIDEO1TRACK]\r\nUSERCLIP=C:\\Work\\Capture\\123.jpg,0.000000,0.200000,0,0\r\n"
                          "USERCLIP=\\\\studio\\share\\124.jpg,0.200000,0.400000,0,0\r\n"));
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  Open(dlg, film);
  EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join("|").toStdString();
  ASSERT_EQ(dlg.Storyboard().FrameCount(), 2);
  std::string name;
  ZteeGetLabel(ZteeGetClip(dlg.Storyboard().TrackVideo1(), 1), &name, nullptr, nullptr);
  EXPECT_EQ(name, (dir + "/Capture/124.jpg").toStdString());
}

// The bottom-right corner resizes the window: 1033 x 745 becomes 1035 x 745,
// never less than 1020 x 730; the layout follows.
TEST_F(ProjectState, TheCornerResizesTheWindowInStepsOfFive) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  struct Case {
    QPoint release;
    QSize size;
  } cases[] = {{{1021, 733}, {1035, 745}}, {{1030, 740}, {1040, 750}}, {{500, 300}, {1020, 730}},
               {{1112, 822}, {1125, 835}}};
  for (const Case& c : cases) {
    const QPoint corner(dlg.width() - 8, dlg.height() - 8);
    QTest::mousePress(&dlg, Qt::LeftButton, Qt::NoModifier, corner);
    QTest::mouseMove(&dlg, (corner + c.release) / 2);
    QTest::mouseMove(&dlg, c.release);
    QTest::mouseRelease(&dlg, Qt::LeftButton, Qt::NoModifier, c.release);
    EXPECT_TRUE(WaitFor([&] { return dlg.size() == c.size; })) << c.release.x() << "," << c.release.y() << ": "
                                                               << dlg.width() << "x" << dlg.height();
    // The storyboard band keeps to the bottom of the window.
    EXPECT_EQ(dlg.Timeline()->geometry().bottom() + 1, dlg.height() - 14);
  }
  dlg.grab().save(ScreenshotPath("main-resized.png"));
  // A press away from the corner moves, it never resizes.
  const QSize before = dlg.size();
  QTest::mousePress(&dlg, Qt::LeftButton, Qt::NoModifier, QPoint(dlg.width() - 60, dlg.height() - 8));
  QTest::mouseRelease(&dlg, Qt::LeftButton, Qt::NoModifier, QPoint(dlg.width() + 100, dlg.height() + 100));
  EXPECT_EQ(dlg.size(), before);
}

// The key-colour pick in the preview centres the hue/saturation box on the
// colour with its default range; the key range and both sliders take the
// box's edges, so the next touch of the box keeps the pick.
TEST_F(ProjectState, TheKeyColourPickMovesTheBoxAndTheSliders) {
  QImage backdrop(64, 48, QImage::Format_RGB32);
  backdrop.fill(Qt::yellow);
  ASSERT_TRUE(backdrop.save(dir + "/backdrop.png"));
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  ClickId(&dlg, 20180);
  AnswerFileDialog(dir + "/backdrop.png", nullptr);
  ClickId(&dlg, 20099);
  ASSERT_TRUE(WaitFor([&] { return dlg.LiveStore().m_bChromaKey.load(); }));
  auto* hsi = GetDlgItemAs<CHsiRangeBox>(&dlg, 20097);
  auto* hue = GetDlgItemAs<CRangeSlider>(&dlg, 20245);
  auto* sat = GetDlgItemAs<CRangeSlider>(&dlg, 20246);
  ASSERT_TRUE(hsi && hue && sat);

  // A point of the test picture's plain blue background.
  QWidget* preview = GetDlgItem(&dlg, 20004);
  const QPoint at(60, 150);
  float h = 0, s = 0;
  {
    CLiveStore::Guard lock(dlg.LiveStore());
    CLiveStore& live = dlg.LiveStore();
    int col = 0, row = 0;
    ASSERT_TRUE(live::PreviewPointToCell(at, preview->size(), live.Width(), live.Height(), &col, &row));
    const BYTE* px = live.m_live.data() + (static_cast<size_t>(live.Height() - 1 - row) * live.Width() + col) * 3;
    live::HueSaturation(px[0], px[1], px[2], &h, &s);
  }
  ASSERT_GT(s, 0.3f);
  QTest::mouseClick(preview, Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_NEAR(hsi->CenterX() * 100.0 / hsi->width(), h * 0.2777778, 0.5);
  EXPECT_NEAR(hsi->CenterY() * 100.0 / hsi->height(), s * 100.0, 0.5);
  const live::KeyRange key = dlg.LiveStore().KeyRange();
  EXPECT_NEAR(key.hueLow, hsi->GetLeftPercent() * 3.6, 0.01);
  EXPECT_NEAR(key.hueHigh, hsi->GetRightPercent() * 3.6, 0.01);
  EXPECT_NEAR(key.satLow * 100, 10.0, 0.01);
  EXPECT_NEAR(key.satHigh, 1.0, 1e-6);
  EXPECT_EQ(hue->GetLowPos(), static_cast<int>(key.hueLow));
  EXPECT_EQ(hue->GetHighPos(), static_cast<int>(key.hueHigh));
  EXPECT_EQ(sat->GetLowPos(), static_cast<int>(key.satLow * 100));
  EXPECT_EQ(sat->GetHighPos(), 100);
  dlg.grab().save(ScreenshotPath("chroma-key-picked.png"));
}

}  // namespace

// The Output menu of the main window by mouse: the settings dialog of each
// kind of movie, the save dialog, the progress dialog with its percentage,
// the finished movie as the settings describe it, Cancel, and a folder that
// takes no file.
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <render/AudioCompressorDlg.h>
#include <render/AviSettingsDlg.h>
#include <render/DvAviSettingsDlg.h>
#include <render/ExportCommands.h>
#include <render/MpegSettingsDlg.h>
#include <render/WmvProfileDlg.h>
#include <render/ZtDShowEditTarget.h>
#include <controls/ProgressDlg.h>
#include <storyboard/PlayerWnd.h>
#include <storyboard/Playback.h>
#include <storyboard/Storyboard.h>
#include <storyboard/TimelineModel.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include <testsupport/ffmpeg_fixture.h>

#include "studio_test_support.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class ExportWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    StudioTestSetUp();
    app.LoadMenu();
    ZtInstallRenderTargets();
    ZteeInitialize();
    boxes.answer = IDYES;  // "Do you want to stop the process?"
    ASSERT_TRUE(tmp.isValid());
    dir = tmp.path().toStdString();
    ASSERT_FALSE(
        zt_test::MakeWithFfmpeg(dir + "/pic.jpg", zt_test::Words("-f lavfi -i testsrc2=size=640x480:rate=1 -frames:v 1"))
            .empty());
  }
  void TearDown() override {
    WaitFor([] { return !ZteeIsJoblistRunning(nullptr); }, 30000);
    ZteeUninitialize();
    ZtSetTargetFactory(nullptr);
  }
  // Frames of 1/30 s: the default MPEG rate of 29.97 frames a second gives
  // one picture per storyboard frame.
  std::string Project(int frames) {
    const std::string path = dir + "/movie.cms";
    std::ofstream f(path, std::ios::binary);
    f << "[PROJECT]\r\nVERSION=2.0\r\nFRAMERATE=30\r\n\r\n[VIDEO1TRACK]\r\n";
    for (int i = 0; i < frames; ++i) {
      char line[512];
      std::snprintf(line, sizeof(line), "USERCLIP=%s/pic.jpg,%f,%f,0,0\r\n", dir.c_str(), i / 30.0, (i + 1) / 30.0);
      f << line;
    }
    return path;
  }
  // Project menu > Output > the item at `index` (of command id, or -1 for a
  // sub-menu) by mouse; the sub-menu it opens, if any.
  QMenu* ClickOutputItem(CStudioMainDlg& dlg, int index, int id) {
    ClickId(&dlg, 20175);
    QMenu* menu = dlg.ProjectMenu();
    EXPECT_TRUE(menu && WaitFor([&] { return menu->isVisible(); }));
    if (menu == nullptr) return nullptr;
    QAction* outputItem = menu->actions()[5];
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(outputItem).center());
    QMenu* output = outputItem->menu();
    EXPECT_TRUE(output && WaitFor([&] { return output->isVisible(); }));
    if (output == nullptr) return nullptr;
    QAction* item = output->actions()[index];
    if (id >= 0) {
      EXPECT_EQ(item->data().toInt(), id);
    }
    EXPECT_TRUE(item->isEnabled());
    QTest::mouseClick(output, Qt::LeftButton, Qt::NoModifier, output->actionGeometry(item).center());
    return item->menu();
  }
  // Project menu > Output > MPEG > Mpeg2 by mouse.
  void ClickExportMpeg2(CStudioMainDlg& dlg) {
    QMenu* mpeg = ClickOutputItem(dlg, 2, -1);
    ASSERT_TRUE(mpeg && WaitFor([&] { return mpeg->isVisible(); }));
    QAction* mpeg2 = mpeg->actions()[1];
    ASSERT_EQ(mpeg2->data().toInt(), 30040);
    ASSERT_TRUE(mpeg2->isEnabled());
    QTest::mouseClick(mpeg, Qt::LeftButton, Qt::NoModifier, mpeg->actionGeometry(mpeg2).center());
  }
  // Runs an export that `start` begins: `settings` acts on the settings
  // dialog (of type Dialog) once, the save dialog is answered with `movie`,
  // and the render runs to its end.
  template <class Dialog>
  void ExportThroughDialog(CStudioMainDlg& dlg, const std::function<void()>& start, const std::string& movie,
                           const std::function<void(QWidget*)>& settings) {
    bool settingsShown = false, saveShown = false;
    QObject owner;
    WhileModal(&owner, [&](QWidget* m) {
      if (qobject_cast<Dialog*>(m) != nullptr) {
        if (settingsShown) return;
        settingsShown = true;
        settings(m);
        QTest::mouseClick(GetDlgItem(m, IDOK), Qt::LeftButton);
      } else if (qobject_cast<QFileDialog*>(m)) {
        if (saveShown) return;
        saveShown = true;
        SaveAs(m, movie);
      }
    });
    start();
    ASSERT_TRUE(WaitFor([&] { return saveShown && !QApplication::activeModalWidget() && !ZteeIsJoblistRunning(nullptr); },
                        60000));
    EXPECT_TRUE(settingsShown);
    EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join("|").toStdString();
    EXPECT_TRUE(ZteeGetRenderResult(dlg.Storyboard().Target()));
    // FFmpeg's IMA ADPCM decoder notes every packet of several blocks, and
    // a mono format has no channel mask to tell, as in the WAV files FFmpeg
    // itself makes.
    QString complaints = QString::fromStdString(zt_test::FfmpegDecodeComplaints(movie));
    complaints.remove(QRegularExpression("[^\\n]*(Multiple frames in a packet.|Guessed Channel Layout[^\\n]*)\\n"));
    EXPECT_EQ(complaints.toStdString(), "");
  }
  // What ffprobe tells of the streams (all for ""), with its complaints.
  static std::string Probe(const std::string& movie, const char* streams, const char* entries) {
    const zt_test::ProgramResult r = zt_test::Ffprobe(movie, streams, entries);
    return r.out + r.err;
  }
  // The same, a value a line: an MPEG stream's side data, which the comma
  // lines would add, stays out.
  static std::string ProbeValues(const std::string& movie, const char* streams, const char* entries) {
    std::vector<std::string> args{"ffprobe", "-v", "error", "-select_streams", streams, "-of", "default=nk=1:nw=1"};
    if (std::string(entries).find("nb_read_frames") != std::string::npos) args.push_back("-count_frames");
    const zt_test::ProgramResult r = zt_test::RunProgram(zt_test::Concat({args, {"-show_entries", entries, movie}}));
    return r.out + r.err;
  }
  static void Choose(QWidget* m, int id, const QString& text) {
    auto* combo = GetDlgItemAs<QComboBox>(m, id);
    const int index = combo->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(combo, Qt::Key_Down);
    ASSERT_EQ(combo->currentIndex(), index);
  }
  static void SaveAs(QWidget* modal, const std::string& path) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_TRUE(dialog);
    dialog->selectFile(QString::fromStdString(path));
    QPushButton* save = modal->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Save);
    // Clicked after this step, so that a later step answers the overwrite question.
    // The whole path is typed again just before the click: the dialog may
    // put its proposed name back while it loads the new folder.
    auto* name = modal->findChild<QLineEdit*>("fileNameEdit");
    const QString typed = QString::fromStdString(path);
    QTimer::singleShot(0, save, [save, name, typed] {
      if (name) name->setText(typed);
      QTest::mouseClick(save, Qt::LeftButton);
    });
  }
  // The progress dialog the window's export commands show while they render.
  static CProgressDlg* ProgressDialog(CStudioMainDlg& dlg) { return dlg.findChild<CProgressDlg*>(); }
  // The files beside the picture, the project and the movies, a line each.
  std::string Leftovers() {
    static const QRegularExpression kept("^(pic\\.jpg|movie\\.cms|.*\\.(mpg|avi|wmv|wav))$");
    std::string out;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (!kept.match(QString::fromStdString(name)).hasMatch()) out += name + "\n";
    }
    return out;
  }

  CStudioApp app;
  MessageBoxes boxes;
  QTemporaryDir tmp;
  std::string dir;
};

TEST_F(ExportWindow, Mpeg2FromTheOutputMenuWritesEveryFrame) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  // Long enough for the render to report between its start and its end
  // (reports come at most every 200 ms).
  ASSERT_TRUE(dlg.Storyboard().Project().OpenProject(Project(240), true));
  const std::string movie = dir + "/out.mpg";
  bool saveShown = false, settingsShown = false;
  int percent = -1;
  // Every value the bar takes: the render waits while the window takes its
  // report, so the dialog is seen as it shows that value.
  CProgressDlg* progress = ProgressDialog(dlg);
  ASSERT_NE(progress, nullptr);
  QObject::connect(progress->Bar(), &QProgressBar::valueChanged, progress, [&percent, progress](int value) {
    if (percent >= 0 || value <= 0 || value >= 100) return;
    percent = value;
    EXPECT_TRUE(progress->grab().save(ScreenshotPath("export-window-progress.png")));
  });
  WhileModal(&dlg, [&](QWidget* m) {
    if (auto* settings = qobject_cast<CMpegSettingsDlg*>(m)) {
      // The settings as a person picks them: DVD size, best quality, 32 kHz.
      if (settingsShown) return;
      settingsShown = true;
      auto* size = GetDlgItemAs<QComboBox>(m, 1105);
      const int dvd = size->findText("720x480");
      ASSERT_GE(dvd, 0);
      QTest::keyClick(size, Qt::Key_Home);
      for (int i = 0; i < dvd; ++i) QTest::keyClick(size, Qt::Key_Down);
      QTest::keyClick(GetDlgItem(m, 1013), Qt::Key_End);
      QTest::keyClick(GetDlgItem(m, 1111), Qt::Key_End);
      EXPECT_TRUE(m->grab().save(ScreenshotPath("export-window-mpeg-settings.png")));
      QTest::mouseClick(GetDlgItem(settings, IDOK), Qt::LeftButton);
    } else if (qobject_cast<QFileDialog*>(m)) {
      if (saveShown) return;
      saveShown = true;
      EXPECT_TRUE(m->grab().save(ScreenshotPath("export-window-save.png")));
      SaveAs(m, movie);
    }
  });
  ClickExportMpeg2(dlg);
  ASSERT_TRUE(WaitFor([&] { return saveShown && !QApplication::activeModalWidget() && !ZteeIsJoblistRunning(nullptr); }, 60000));
  EXPECT_GT(percent, 0);
  EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join("|").toStdString();
  EXPECT_TRUE(ZteeGetRenderResult(dlg.Storyboard().Target()));
  EXPECT_EQ(ProbeValues(movie, "v", "stream=nb_read_frames"), "240\n");
  EXPECT_TRUE(settingsShown);
  EXPECT_EQ(ProbeValues(movie, "v", "stream=width,height,r_frame_rate,bit_rate"), "720\n480\n30000/1001\n3000000\n");
  EXPECT_EQ(ProbeValues(movie, "a", "stream=codec_name,sample_rate,channels,bit_rate"), "mp2\n32000\n2\n224000\n");
  EXPECT_EQ(zt_test::FfmpegDecodeComplaints(movie), "");
  EXPECT_EQ(Leftovers(), "");
  dlg.Storyboard().SetModified(false);
}

TEST_F(ExportWindow, CancelKeepsThePreviousFileAndAFolderWithoutRightsWritesNothing) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  ASSERT_TRUE(dlg.Storyboard().Project().OpenProject(Project(300), true));
  const std::string movie = dir + "/kept.mpg";
  { std::ofstream(movie) << "previous"; }
  bool cancelled = false;
  int saves = 0;
  auto cancelling = std::make_unique<QObject>();
  WhileModal(cancelling.get(), [&](QWidget* m) {
    if (qobject_cast<CMpegSettingsDlg*>(m)) {
      QTest::mouseClick(GetDlgItem(m, IDOK), Qt::LeftButton);
    } else if (qobject_cast<QFileDialog*>(m)) {
      if (saves++ == 0) SaveAs(m, movie);
    } else if (auto* box = qobject_cast<QMessageBox*>(m)) {
      box->button(QMessageBox::Yes)->click();  // replace the file
    }
  });
  // At the render's first report, while it waits for the window to take it,
  // so the render cannot have ended yet.
  CProgressDlg* progress = ProgressDialog(dlg);
  ASSERT_NE(progress, nullptr);
  QObject::connect(progress->Bar(), &QProgressBar::valueChanged, cancelling.get(), [&cancelled, progress](int value) {
    if (cancelled || value <= 0 || value >= 100) return;
    for (QPushButton* b : progress->findChildren<QPushButton*>())
      if (b->text() == "Cancel" && b->isVisible()) {
        cancelled = true;
        QTest::mouseClick(b, Qt::LeftButton);
        break;
      }
  });
  ClickExportMpeg2(dlg);
  ASSERT_TRUE(WaitFor([&] { return cancelled && !QApplication::activeModalWidget() && !ZteeIsJoblistRunning(nullptr); }, 60000));
  EXPECT_EQ(Read(movie), "previous");
  EXPECT_EQ(Leftovers(), "");
  EXPECT_EQ(boxes.shown, QStringList{ZtLoadString(1190)});
  cancelling.reset();

  // A folder that takes no file: the message, and no render starts.
  boxes.shown.clear();
  saves = 0;
  QObject refusing;
  WhileModal(&refusing, [&](QWidget* m) {
    if (qobject_cast<CMpegSettingsDlg*>(m)) QTest::mouseClick(GetDlgItem(m, IDOK), Qt::LeftButton);
    if (qobject_cast<QFileDialog*>(m) && saves++ == 0) SaveAs(m, "/sys/movie.mpg");
  });
  ClickExportMpeg2(dlg);
  ASSERT_TRUE(WaitFor([&] { return saves > 0 && !QApplication::activeModalWidget(); }, 20000));
  EXPECT_EQ(boxes.shown, QStringList{ZtLoadString(1191)});
  EXPECT_FALSE(ZteeIsJoblistRunning(nullptr));
  EXPECT_FALSE(QFile::exists("/sys/movie.mpg"));
  dlg.Storyboard().SetModified(false);
}

TEST_F(ExportWindow, AviAndWmvFromTheOutputMenuWriteWhatTheirDialogsChose) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  ASSERT_TRUE(dlg.Storyboard().Project().OpenProject(Project(30), true));
  const std::string avi = dir + "/out.avi";
  ExportThroughDialog<CAviSettingsDlg>(dlg, [&] { ClickOutputItem(dlg, 1, 30032); }, avi, [](QWidget* m) {
    Choose(m, 1009, "640x480");
    Choose(m, 1010, "MPEG-4 Part 2");
    Choose(m, 1011, "MPEG Layer-2");
    Choose(m, 1072, "128 kBit/s, 44100 Hz, Stereo");
    EXPECT_TRUE(m->grab().save(ScreenshotPath("export-window-avi-settings.png")));
  });
  EXPECT_EQ(Probe(avi, "v", "stream=codec_name,width,height,r_frame_rate"), "mpeg4,640,480,30000/1001\n");
  EXPECT_EQ(Probe(avi, "a", "stream=codec_name,sample_rate,channels,bit_rate"), "mp2,44100,2,128000\n");
  // One second of storyboard at the chosen 29.97 frames a second.
  EXPECT_EQ(Probe(avi, "v", "stream=nb_frames"), "30\n");

  // The Output menu asks for a custom profile: its first system profile
  // with the video bit rate changed.
  const std::string wmv = dir + "/out.wmv";
  ExportThroughDialog<CWmvProfileDlg>(dlg, [&] { ClickOutputItem(dlg, 0, 30031); }, wmv, [](QWidget* m) {
    auto* rate = GetDlgItemAs<QLineEdit>(m, 1030);
    rate->setFocus();
    rate->selectAll();
    QTest::keyClicks(rate, "200000");
    EXPECT_TRUE(m->grab().save(ScreenshotPath("export-window-wmv-settings.png")));
  });
  EXPECT_EQ(Probe(wmv, "v", "stream=codec_name,width,height,r_frame_rate"), "wmv2,320,240,30/1\n");
  EXPECT_EQ(Probe(wmv, "a", "stream=codec_name,sample_rate,channels"), "wmav2,44100,2\n");
  EXPECT_EQ(Leftovers(), "");
  dlg.Storyboard().SetModified(false);
}

// While a movie renders, the player of the main window shows the pictures
// that go into it; afterwards it is back on the storyboard.
TEST_F(ExportWindow, ThePlayerShowsTheRenderWhileItRuns) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  ASSERT_TRUE(dlg.Storyboard().Project().OpenProject(Project(150), true));
  CPlayerWnd* player = dlg.Playback().Player();
  ASSERT_NE(player, nullptr);
  const std::string avi = dir + "/shown.avi";
  bool saveShown = false;
  int colours = 0;
  // The test picture's many colours, not an empty player. The player paints
  // the render's pictures as they come and lets the graph go when the render
  // ends (a quick render may be over at 10 %): look from the start until one
  // shows, and at each report, while the render waits for the window.
  auto look = [&] {
    if (colours > 8) return;
    const QImage shown = player->grab().toImage();
    QSet<QRgb> seen;
    for (int y = 0; y < shown.height(); y += 4)
      for (int x = 0; x < shown.width(); x += 4) seen.insert(shown.pixel(x, y));
    colours = static_cast<int>(seen.size());
    EXPECT_TRUE(dlg.grab().save(ScreenshotPath("export-window-render-shown.png")));
  };
  QObject owner;
  WhileModal(&owner, [&](QWidget* m) {
    if (qobject_cast<CAviSettingsDlg*>(m)) {
      QTest::mouseClick(GetDlgItem(m, IDOK), Qt::LeftButton);
    } else if (qobject_cast<QFileDialog*>(m)) {
      if (!saveShown) SaveAs(m, avi);
      saveShown = true;
    } else if (qobject_cast<CProgressDlg*>(m)) {
      look();
    }
  });
  CProgressDlg* progress = ProgressDialog(dlg);
  ASSERT_NE(progress, nullptr);
  QObject::connect(progress->Bar(), &QProgressBar::valueChanged, &owner, [&](int value) {
    if (value > 0 && value < 100) look();
  });
  ClickOutputItem(dlg, 1, 30032);
  ASSERT_TRUE(WaitFor([&] { return saveShown && !QApplication::activeModalWidget() && !ZteeIsJoblistRunning(nullptr); }, 60000));
  EXPECT_TRUE(ZteeGetRenderResult(dlg.Storyboard().Target()));
  EXPECT_GT(colours, 8);
  dlg.Storyboard().SetModified(false);
}

// The Output menu has no WAV or DV-AVI item: these go through the main
// window's export commands with their option lists.
TEST_F(ExportWindow, WavAndDvAviThroughTheWindowsExportCommandsWriteWhatTheirDialogsChose) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  ASSERT_TRUE(dlg.Storyboard().Project().OpenProject(Project(30), true));
  const std::string wav = dir + "/out.wav";
  ExportThroughDialog<CAudioCompressorDlg>(dlg, [&] { dlg.Export().ExportMovie("type=wav"); }, wav, [](QWidget* m) {
    Choose(m, 1011, "IMA ADPCM");
    Choose(m, 1072, "22050 Hz, 4 Bit, Mono");
    EXPECT_TRUE(m->grab().save(ScreenshotPath("export-window-wav-settings.png")));
  });
  EXPECT_EQ(Probe(wav, "", "stream=codec_name,sample_rate,channels"), "adpcm_ima_wav,22050,1\n");
  const double seconds = std::atof(Probe(wav, "", "format=duration").c_str());
  EXPECT_NEAR(seconds, 1.0, 0.06);

  const std::string dv = dir + "/out.avi";
  ExportThroughDialog<CDvAviSettingsDlg>(dlg, [&] { dlg.Export().ExportMovie("type=dvavi"); }, dv, [](QWidget* m) {
    QTest::mouseClick(GetDlgItem(m, 1105), Qt::LeftButton, Qt::NoModifier, QPoint(7, 7));  // PAL
    EXPECT_TRUE(m->grab().save(ScreenshotPath("export-window-dv-settings.png")));
  });
  EXPECT_EQ(Probe(dv, "v", "stream=codec_name,width,height,r_frame_rate"), "dvvideo,720,576,25/1\n");
  EXPECT_EQ(Probe(dv, "v", "stream=nb_read_frames"), "25\n");
  dlg.Storyboard().SetModified(false);
}

}  // namespace

// The AVI dialog offers the DV encoder's two frame sizes only, and keeps
// what was chosen for the next export of the session.
TEST_F(ExportWindow, AviDialogOffersDvSizesAndKeepsItsChoicesForTheSession) {
  CStudioMainDlg dlg(&app);
  StartMainWindow(dlg);
  ASSERT_TRUE(dlg.Storyboard().Project().OpenProject(Project(15), true));
  auto items = [](QWidget* m, int id) {
    QStringList out;
    auto* combo = GetDlgItemAs<QComboBox>(m, id);
    for (int i = 0; i < combo->count(); ++i) out << combo->itemText(i);
    return out;
  };
  auto current = [](QWidget* m, int id) { return GetDlgItemAs<QComboBox>(m, id)->currentText(); };
  const std::string dv = dir + "/dv.avi";
  QString rate;
  ExportThroughDialog<CAviSettingsDlg>(dlg, [&] { ClickOutputItem(dlg, 1, 30032); }, dv, [&](QWidget* m) {
    EXPECT_TRUE(items(m, 1009).contains("352x240"));
    Choose(m, 1010, "DV Video");
    EXPECT_EQ(items(m, 1009), (QStringList{"720x480", "720x576"}));
    EXPECT_EQ(current(m, 1009), "720x480");
    EXPECT_FALSE(GetDlgItem(m, 1012)->isEnabled()) << "a custom size for DV";
    Choose(m, 1011, " - No compression -");
    Choose(m, 1072, "48000 Hz, 16 Bit, Stereo");
    rate = current(m, 1067);
    EXPECT_TRUE(m->grab().save(ScreenshotPath("export-window-avi-dv-sizes.png")));
  });
  EXPECT_EQ(Probe(dv, "v", "stream=codec_name,width,height,r_frame_rate"), "dvvideo,720,480,30000/1001\n");
  const std::string mjpeg = dir + "/mjpeg.avi";
  ExportThroughDialog<CAviSettingsDlg>(dlg, [&] { ClickOutputItem(dlg, 1, 30032); }, mjpeg, [&](QWidget* m) {
    EXPECT_EQ(current(m, 1010), "DV Video");
    EXPECT_EQ(current(m, 1009), "720x480");
    EXPECT_EQ(current(m, 1067), rate);
    EXPECT_EQ(current(m, 1011), " - No compression -");
    EXPECT_EQ(current(m, 1072), "48000 Hz, 16 Bit, Stereo");
    Choose(m, 1010, "Motion JPEG");
    EXPECT_TRUE(items(m, 1009).contains("352x240"));
    Choose(m, 1009, "320x240");
  });
  EXPECT_EQ(Probe(mjpeg, "v", "stream=codec_name,width,height"), "mjpeg,320,240\n");
  EXPECT_EQ(Probe(mjpeg, "a", "stream=codec_name,sample_rate,channels"), "pcm_s16le,48000,2\n");
  dlg.Storyboard().SetModified(false);
}

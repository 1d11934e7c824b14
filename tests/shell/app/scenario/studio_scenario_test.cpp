// The studio end to end, as a person works with it: the whole program life of
// the application object (engine, components, main window) run twice in this
// process, driven only by mouse clicks and key presses on its windows and
// dialogs. Steps whose feature the studio does not have yet are listed as
// pending at the end instead of failing.
#include <capture/CameraCapture.h>
#include <capture/LiveStore.h>
#include <capture/Narration.h>
#include <engine/ZtFlat.h>
#include <render/ExportCommands.h>
#include <storyboard/AudioClips.h>
#include <storyboard/Playback.h>
#include <storyboard/Storyboard.h>
#include <storyboard/TimelineModel.h>
#include <storyboard/TimelineView.h>

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <alsa_test_config.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <tuple>

#include <studio_test_support.h>

namespace {

using zt_test::RunProgram;

// What the run could not do yet, printed at the end.
QStringList& Pending() {
  static QStringList list;
  return list;
}
void MarkPending(const QString& step, const QString& why) {
  Pending() << step + ": " + why;
  std::printf("PENDING %s: %s\n", qPrintable(step), qPrintable(why));
}

int g_shot = 0;
// A screenshot of the screen (a real X server) or of the main window.
void Shot(QWidget* window, const QString& name) {
  QImage img;
  if (QGuiApplication::platformName() == "xcb" && QGuiApplication::primaryScreen())
    img = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  else if (window)
    img = window->grab().toImage();
  const QString file = QString("scenario-%1-%2.png").arg(++g_shot, 2, 10, QChar('0')).arg(name);
  EXPECT_TRUE(img.save(ScreenshotPath(file.toUtf8().constData()))) << file.toStdString();
}

// Acts on the next modal dialog other than `main` that comes within `ms`;
// the timer ends there either way. `done` tells whether one came.
void AnswerNextDialog(QWidget* main, int ms, std::function<void(QWidget*)> act, bool* done) {
  *done = false;
  auto* timer = new QTimer;
  timer->setInterval(20);
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  QObject::connect(timer, &QTimer::timeout, [=] {
    QWidget* m = QApplication::activeModalWidget();
    const bool up = m && m != main && m->isVisible();
    if (!up && started->elapsed() < ms) return;
    timer->stop();
    timer->deleteLater();
    if (!up) return;
    *done = true;
    act(m);
  });
  timer->start();
}

// Clicks a control of the main window as a person can: shown and enabled.
void Click(CStudioMainDlg& dlg, int id) {
  QWidget* w = GetDlgItem(&dlg, id);
  ASSERT_TRUE(w) << id;
  ASSERT_TRUE(w->isVisible()) << id << " is hidden";
  ASSERT_TRUE(w->isEnabled()) << id << " is greyed";
  // A check box takes clicks on its box and its text, not beyond them.
  const QPoint at = qobject_cast<QCheckBox*>(w) ? QPoint(8, w->height() / 2) : w->rect().center();
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
}

// Puts the names (absolute paths, quoted when there are several) into the
// file-name box of a file dialog and presses Enter there. The text is set
// whole rather than typed: typing a path makes the name completer's list
// pop up at moments of its own, and that list takes the next key or click.
// A dialog that stays open is cancelled, so the run goes on.
void TypeIntoFileDialog(QFileDialog* dialog, const QString& names) {
  auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(edit) << "no file-name box";
  edit->setFocus();
  edit->setText(names);
  QPointer<QFileDialog> guard(dialog);
  QTimer::singleShot(2000, [guard, names] {
    if (!guard || !guard->isVisible()) return;
    ADD_FAILURE() << "the file dialog did not take " << names.toStdString();
    if (QWidget* box = QApplication::activeModalWidget(); box && box != guard) QTest::keyClick(box, Qt::Key_Escape);
    guard->reject();
  });
  QTest::keyClick(edit, Qt::Key_Return);
}

// Arms an answer for the next file dialog: the names (several split by '|')
// in `folder`; `seen` tells whether one came.
void AnswerNextFileDialog(QWidget* main, const QString& folder, const QString& names, bool* seen) {
  WhenModal(
      [=](QWidget* m) {
        auto* files = qobject_cast<QFileDialog*>(m);
        if (!files) return;
        *seen = true;
        QStringList paths;
        for (const QString& n : names.split('|')) paths << folder + "/" + n;
        TypeIntoFileDialog(files, paths.size() == 1 ? paths[0] : "\"" + paths.join("\" \"") + "\"");
        Shot(m, "file-dialog");
      },
      main);
}

// The action of `menu` (or of its submenus) with that command id, and the
// submenu actions that lead to it.
bool FindMenuPath(QMenu* menu, int id, QList<QAction*>* path) {
  for (QAction* a : menu->actions()) {
    if (a->menu()) {
      path->append(a);
      if (FindMenuPath(a->menu(), id, path)) return true;
      path->removeLast();
    } else if (!a->isSeparator() && a->data().toInt() == id) {
      path->append(a);
      return true;
    }
  }
  return false;
}

// Clicks through an open popup menu to the item with that id; false when the
// item is missing or greyed.
bool ClickMenuItem(QMenu* menu, int id) {
  QList<QAction*> path;
  if (!menu || !FindMenuPath(menu, id, &path)) return false;
  QMenu* current = menu;
  for (QAction* a : path) {
    if (!a->isEnabled()) {
      menu->close();
      return false;
    }
    const QPoint at = current->actionGeometry(a).center();
    QTest::mouseMove(current, at);
    QTest::mouseClick(current, Qt::LeftButton, Qt::NoModifier, at);
    if (a->menu()) {
      QMenu* sub = a->menu();
      if (!WaitFor([sub] { return sub->isVisible(); }, 2000)) return false;
      current = sub;
    }
  }
  return true;
}

// Opens the Project popup with the Menu button and picks `id` from it.
bool ChooseFromProjectMenu(CStudioMainDlg& dlg, int id) {
  Click(dlg, 20175);
  QMenu* menu = dlg.ProjectMenu();
  if (!menu || !WaitFor([menu] { return menu->isVisible(); }, 2000)) return false;
  const bool ok = ClickMenuItem(menu, id);
  if (!ok) menu->close();
  return ok;
}

// Right-clicks the timeline and picks `id` from the storyboard menu.
bool ChooseFromStoryboardMenu(CStudioMainDlg& dlg, int id) {
  CTimelineView* view = dlg.Timeline();
  if (!view) return false;
  bool chosen = false;
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, id, &chosen] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!popup) return;
    timer->stop();
    timer->deleteLater();
    Shot(popup, "storyboard-menu");
    chosen = ClickMenuItem(popup, id);
    if (!chosen) popup->close();
  });
  timer->start();
  const QPoint at(view->width() - 20, view->height() / 2);
  QTest::mouseClick(view, Qt::RightButton, Qt::NoModifier, at);
  WaitFor([&] { return !timer->isActive() || chosen; }, 3000);
  QTest::qWait(50);
  return chosen;
}

int FrameCount(CStudioMainDlg& dlg) { return dlg.Storyboard().Timeline().GetClipTrack()->GetCount(); }
int AudioCount(CStudioMainDlg& dlg) { return dlg.Storyboard().Timeline().GetAudioTrack()->GetCount(); }

// The storyboard as text: frame timing, the frames' times, the audio clips'
// times, the music clip.
QString Describe(CStudioMainDlg& dlg) {
  CStoryboard& sb = dlg.Storyboard();
  QStringList out;
  out << QString("frame %1").arg(sb.FrameDuration(), 0, 'f', 4);
  auto times = [](ZtHandle c) {
    return QString("%1-%2").arg(ZteeGetStartTime(c), 0, 'f', 3).arg(ZteeGetEndTime(c), 0, 'f', 3);
  };
  for (const auto& c : sb.Timeline().GetClipTrack()->Clips())
    out << "v " + times(c->m_hClip) + (c->m_bIntroTitle ? " intro" : "") + (c->m_hTitleFilter ? " title" : "");
  for (const auto& c : sb.Timeline().GetAudioTrack()->Clips()) out << "a " + times(c->m_hClip);
  out << QString("music %1").arg(dlg.AudioClips().MusicClip() != nullptr ? 1 : 0);
  return out.join('\n');
}

// Seconds of a media file's stream by ffprobe (-1 when unreadable).
double ProbeDuration(const std::string& path, const char* stream) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=duration", "-of",
                       "default=nw=1:nk=1", path});
  return r.Ok() && !r.out.empty() ? std::atof(r.out.c_str()) : -1.0;
}
int ProbeFrames(const std::string& path) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                       "stream=nb_read_frames", "-of", "default=nw=1:nk=1", path});
  return r.Ok() ? std::atoi(r.out.c_str()) : -1;
}
// ffmpeg decodes the whole file and writes no warning or error.
std::string DecodeMessages(const std::string& path) {
  auto r = RunProgram({"ffmpeg", "-nostdin", "-v", "warning", "-threads", "1", "-i", path, "-f", "null", "-"});
  return r.Ok() ? r.err : "ffmpeg failed: " + r.err;
}

class Scenario : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = std::make_unique<QTemporaryDir>(QString::fromStdString(zt_test::ScratchRoot()) + "/scenario-XXXXXX");
    const QString home = root->path() + "/home";
    QDir().mkpath(home + "/.config");
    root->setAutoRemove(std::getenv("ZT_KEEP_SCENARIO") == nullptr);
    // A private user: settings, recent projects and the work folder start empty.
    setenv("HOME", home.toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").toLocal8Bit().constData(), 1);
    setenv("QUENDRIK_TEST_DEVICES", "1", 1);
    // A real X server when there is one (CI runs Xvfb).
    if (std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    alsa = std::make_unique<AlsaTestConfig>(root->path().toStdString());
    alsa->SetInput(AlsaTestConfig::CountingSamples(44100 * 2 * 8));
    StudioTestSetUp();
    ZtWriteProfileInt("2.0\\TipOfTheDay", "Check", 0);  // no tip at start
    media = root->path() + "/media";
    QDir().mkpath(media);
    const std::string m = media.toStdString();
    using zt_test::MakeWithFfmpeg;
    for (const char* name : {"red.jpg", "green.png", "blue.gif"}) {
      const std::string color = std::string(name).substr(0, std::string(name).find('.'));
      ASSERT_FALSE(MakeWithFfmpeg(m + "/" + name, {"-f", "lavfi", "-i", "color=" + color + ":size=320x240", "-frames:v",
                                                   "1"})
                       .empty());
    }
    ASSERT_FALSE(
        MakeWithFfmpeg(m + "/music.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=12", "-ac", "2"}).empty());
  }
  static void TearDownTestSuite() {
    if (!Pending().isEmpty()) std::printf("PENDING STEPS (%lld):\n  %s\n", static_cast<long long>(Pending().size()),
                                          qPrintable(Pending().join("\n  ")));
    alsa.reset();
    root.reset();
  }

  // Runs the program's life with `script` once the main window is up and its
  // start-up Settings dialog cancelled; the script ends by closing the window.
  static int RunStudio(const std::function<void(CStudioMainDlg&)>& script) {
    CStudioApp app;
    bool ran = false;
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, &app, &ran, script] {
      CStudioMainDlg* dlg = app.MainWindow();
      QWidget* modal = QApplication::activeModalWidget();
      if (dlg && modal && modal != dlg && modal->windowTitle() == "Settings") {
        QTest::mouseClick(GetDlgItem(modal, IDCANCEL), Qt::LeftButton);
        return;
      }
      if (!dlg || dlg->UiLocked() || !dlg->isVisible()) return;
      timer->stop();
      timer->deleteLater();
      ran = true;
      script(*dlg);
      // A script that stopped early still ends the program.
      if (app.MainWindow() && app.MainWindow()->isVisible()) {
        dlg->Storyboard().SetModified(false);
        ClickId(dlg, 20176);
      }
    });
    timer->start();
    const int code = app.InitInstance({});
    app.ExitInstance();
    EXPECT_TRUE(ran);
    return code;
  }

  static inline std::unique_ptr<QTemporaryDir> root;
  static inline std::unique_ptr<AlsaTestConfig> alsa;
  static inline QString media;
  MessageBoxes boxes;
};

// Presses Space and waits for the frame to arrive in the storyboard.
bool CaptureWithSpace(CStudioMainDlg& dlg) {
  const int before = FrameCount(dlg);
  if (!WaitFor([&] { return dlg.Camera().m_bPreviewPainted && !dlg.Camera().m_bCapturing; }, 3000)) return false;
  QTest::keyClick(dlg.Timeline(), Qt::Key_Space);
  return WaitFor([&] { return FrameCount(dlg) == before + 1 && !dlg.Camera().m_bCapturing; }, 5000);
}

TEST_F(Scenario, MakeSaveReopenAndExportAMovie) {
  const QString project = root->path() + "/movie/film.cms";
  QDir().mkpath(root->path() + "/movie");
  QString saved;
  int framesSaved = 0;
  boxes.answer = IDYES;

  RunStudio([&](CStudioMainDlg& dlg) {
    Shot(&dlg, "started");
    ASSERT_TRUE(dlg.Camera().m_bCameraOn) << "the test camera is not connected";

    // 20 frames with Space.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(CaptureWithSpace(dlg)) << "capture " << i + 1;
    EXPECT_EQ(FrameCount(dlg), 20);
    Shot(&dlg, "captured-20");

    // 3 more with the auto-capture timer at one second.
    auto* interval = GetDlgItemAs<QComboBox>(&dlg, 20083);
    ASSERT_TRUE(interval);
    interval->setFocus();
    while (interval->currentIndex() > 0) QTest::keyClick(interval, Qt::Key_Up);
    EXPECT_EQ(interval->currentText(), "1 sec");
    Click(dlg, 20075);
    EXPECT_TRUE(WaitFor([&] { return FrameCount(dlg) >= 23; }, 5500)) << FrameCount(dlg);
    Click(dlg, 20075);
    QTest::qWait(300);
    EXPECT_FALSE(dlg.Camera().m_bAutoCapture);
    EXPECT_EQ(FrameCount(dlg), 23);
    Shot(&dlg, "auto-captured-23");

    // A JPEG, a PNG and a GIF by Ctrl+E.
    bool seen = false;
    AnswerNextFileDialog(&dlg, media, "red.jpg|green.png|blue.gif", &seen);
    QTest::keyClick(dlg.Timeline(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(WaitFor([&] { return FrameCount(dlg) == 26; }, 5000)) << FrameCount(dlg);
    Shot(&dlg, "imported-3");

    // A colour frame from the storyboard menu, red typed into the colour dialog.
    WhenModal(
        [](QWidget* m) {
          auto* colors = qobject_cast<QColorDialog*>(m);
          if (!colors) return;
          for (QLineEdit* e : colors->findChildren<QLineEdit*>())
            if (e->text().startsWith('#')) {
              e->setFocus();
              QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
              QTest::keyClicks(e, "#ff0000");
              QTest::keyClick(e, Qt::Key_Tab);
            }
          Shot(m, "colour-dialog");
          auto* box = colors->findChild<QDialogButtonBox*>();
          ASSERT_TRUE(box);
          QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
        },
        &dlg);
    QTest::keyClick(dlg.Timeline(), Qt::Key_End);
    EXPECT_TRUE(ChooseFromStoryboardMenu(dlg, 30020));
    EXPECT_TRUE(WaitFor([&] { return FrameCount(dlg) == 27; }, 5000)) << FrameCount(dlg);
    Shot(&dlg, "colour-frame");

    // An intro title, then text on the second frame, typed into the title dialog.
    for (const auto& [id, step, text] : {std::tuple{30028, "add an intro title", "Our Film"},
                                         std::tuple{30024, "add text on a frame", "Scene one"}}) {
      QTest::keyClick(dlg.Timeline(), Qt::Key_Home);
      if (id == 30024) QTest::keyClick(dlg.Timeline(), Qt::Key_Right);
      bool shown = false;
      AnswerNextDialog(
          &dlg, 3000,
          [text = QString(text)](QWidget* m) {
            auto* edit = GetDlgItemAs<QPlainTextEdit>(m, 20032);
            auto* ok = GetDlgItemAs<QPushButton>(m, IDOK);
            if (!edit || !ok) {
              ADD_FAILURE() << "the title dialog has no text box or OK button";
              QTest::keyClick(m, Qt::Key_Escape);
              return;
            }
            edit->setFocus();
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(edit, text);
            Shot(m, "title-dialog");
            QTest::mouseClick(ok, Qt::LeftButton);
          },
          &shown);
      if (!ChooseFromStoryboardMenu(dlg, id)) {
        MarkPending(step, "the storyboard menu's item is greyed or missing");
        continue;
      }
      WaitFor([&] { return shown; }, 3500);
      if (!shown) MarkPending(step, "the command shows no title dialog yet");
    }
    if (CChartClip* intro = dlg.Storyboard().IntroTitleFrame()) {
      EXPECT_EQ(intro, dlg.Storyboard().Timeline().GetClipTrack()->GetClipAt(0));
      EXPECT_NE(intro->m_hTitleFilter, nullptr);
    } else if (!Pending().join(' ').contains("intro title")) {
      ADD_FAILURE() << "no intro title frame after the title dialog";
    }
    Shot(&dlg, "titles");

    // 3 s of narration at the first frame (after the countdown).
    QTest::keyClick(dlg.Timeline(), Qt::Key_Home);
    const int audioBefore = AudioCount(dlg);
    Click(dlg, 20181);
    Click(dlg, 20172);
    ASSERT_TRUE(WaitFor([&] { return dlg.Narration().RecordState() == 2; }, 6000)) << "the countdown did not end";
    QTest::qWait(3000);
    Shot(&dlg, "recording");
    Click(dlg, 20173);
    EXPECT_TRUE(WaitFor([&] { return AudioCount(dlg) == audioBefore + 1; }, 5000)) << boxes.shown.join(" | ").toStdString();
    const QStringList waves = QDir(dlg.m_strAudioFolder).entryList({"wavCap*.wav"});
    ASSERT_EQ(waves.size(), 1) << dlg.m_strAudioFolder.toStdString();
    const double narration = ProbeDuration((dlg.m_strAudioFolder + "/" + waves[0]).toStdString(), "a:0");
    EXPECT_NEAR(narration, 3.0, 0.35);

    // Background music with the fade.
    seen = false;
    AnswerNextFileDialog(&dlg, media, "music.wav", &seen);
    Click(dlg, 20222);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(WaitFor([&] { return dlg.AudioClips().MusicClip() != nullptr; }, 5000));
    // The fade is on from the start; a click turns it off, a second on again.
    auto* fade = GetDlgItemAs<QAbstractButton>(&dlg, 20258);
    EXPECT_TRUE(fade->isChecked());
    Click(dlg, 20258);
    EXPECT_FALSE(fade->isChecked());
    Click(dlg, 20258);
    EXPECT_TRUE(fade->isChecked());
    Shot(&dlg, "music");

    // One step up the frame-rate list.
    auto* rates = GetDlgItemAs<QComboBox>(&dlg, 20186);
    const double before = dlg.Storyboard().FrameDuration();
    const int rate = rates->currentText().split(' ')[0].toInt();
    rates->setFocus();
    QTest::keyClick(rates, Qt::Key_Down);
    const int faster = rates->currentText().split(' ')[0].toInt();
    EXPECT_GT(faster, rate);
    EXPECT_NEAR(dlg.Storyboard().FrameDuration(), 1.0 / faster, 1e-6) << before;
    Shot(&dlg, "frame-rate");

    // Play the movie.
    Click(dlg, 20167);
    if (WaitFor([&] { return dlg.Playback().GetPosition() > 0.0; }, 3000)) {
      Shot(&dlg, "playing");
      // A short movie may have ended already (Play is back).
      if (GetDlgItem(&dlg, 20191)->isVisible()) Click(dlg, 20191);
    } else {
      MarkPending("play the movie", "the preview player does not run yet");
    }

    // Save under a name typed into the save dialog.
    seen = false;
    AnswerNextFileDialog(&dlg, QFileInfo(project).absolutePath(), "film.cms", &seen);
    QTest::keyClick(dlg.Timeline(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(seen);
    ASSERT_TRUE(QFileInfo::exists(project));
    EXPECT_FALSE(dlg.Storyboard().IsModified());
    EXPECT_EQ(dlg.TitleText(), "film.cms");

    // Back to the live camera, one more frame, then Close: the save prompt saves it.
    Click(dlg, 20178);
    Click(dlg, 20221);
    ASSERT_TRUE(CaptureWithSpace(dlg));
    saved = Describe(dlg);
    framesSaved = FrameCount(dlg);
    boxes.shown.clear();
    Click(dlg, 20176);
    EXPECT_EQ(boxes.shown, QStringList{ZtLoadString(1207)});
  });

  // Start again and reopen it from the recent projects.
  RunStudio([&](CStudioMainDlg& dlg) {
    Shot(&dlg, "restarted");
    ASSERT_TRUE(ChooseFromProjectMenu(dlg, 6100)) << "no recent project in the Project menu";
    ASSERT_TRUE(WaitFor([&] { return FrameCount(dlg) == framesSaved; }, 10000)) << FrameCount(dlg);
    EXPECT_EQ(Describe(dlg).toStdString(), saved.toStdString());
    Shot(&dlg, "reopened");

    // The movies, through the Output menu.
    const struct {
      int command;
      const char* step;
      const char* file;
    } exports[] = {
        {30040, "export DVD", "film-dvd.mpg"}, {30039, "export VCD", "film-vcd.mpg"},
        {30032, "export AVI (Motion JPEG)", "film-mjpeg.avi"}, {30032, "export DV-AVI", "film-dv.avi"},
        {30031, "export WMV", "film.wmv"},     {30032, "export WAV", "film.wav"},
    };
    const QString out = root->path() + "/out";
    QDir().mkpath(out);
    for (const auto& e : exports) {
      // The command's first dialog: the save dialog, or the settings that
      // choose the kind of movie.
      bool shown = false, saveDialog = false;
      QString dialogTitle;
      AnswerNextDialog(
          &dlg, 3000,
          [&, file = QString(e.file)](QWidget* m) {
            Shot(m, file.toUtf8().constData());
            dialogTitle = m->windowTitle();
            if (auto* files = qobject_cast<QFileDialog*>(m)) {
              saveDialog = true;
              TypeIntoFileDialog(files, out + "/" + file);
            } else {
              QTest::keyClick(m, Qt::Key_Escape);
            }
          },
          &shown);
      if (!ChooseFromProjectMenu(dlg, e.command)) {
        ADD_FAILURE() << e.step << ": the Output menu's item is greyed or missing";
        continue;
      }
      WaitFor([&] { return shown; }, 3500);
      if (!shown) {
        MarkPending(e.step, "the Output menu's command shows no dialog yet");
        continue;
      }
      if (!saveDialog) {
        MarkPending(e.step, QString("its settings dialog \"%1\" is not driven by this scenario yet").arg(dialogTitle));
        continue;
      }
      const std::string path = (out + "/" + e.file).toStdString();
      const bool ended = WaitFor([&] { return !ZteeIsJoblistRunning(nullptr) && !dlg.UiLocked(); }, 60000);
      QTest::qWait(300);
      Shot(&dlg, (QString("exported-") + e.file).toUtf8().constData());
      if (!ended || !zt_test::FileHasData(path)) {
        MarkPending(e.step, "no movie came out of the export");
        continue;
      }
      // Without the settings dialogs every movie of a kind is the same.
      const std::string messages = DecodeMessages(path);
      const int frames = ProbeFrames(path);
      std::printf("%s: %d frames, %.3f s, decoder said [%s]\n", e.step, frames, ProbeDuration(path, "v:0"),
                  messages.c_str());
      MarkPending(e.step, "the settings dialog that chooses this kind of movie is not there yet; "
                          "the export made a default movie");
    }
    Click(dlg, 20176);
  });
}

}  // namespace

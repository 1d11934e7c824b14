// The studio end to end, as a person works with it: the whole program life of
// the application object (engine, components, main window) run twice in this
// process, driven only by mouse clicks and key presses on its windows and
// dialogs, on an X server of its own. Every step has a time limit: a step
// over it fails by name, and one that keeps the program from its event loop
// ends the run with its name.
#include <capture/CameraCapture.h>
#include <capture/LivePainter.h>
#include <capture/LiveStore.h>
#include <capture/Narration.h>
#include <engine/ZtFlat.h>
#include <relocator/RelocatorDlg.h>
#include <render/ExportCommands.h>
#include <controls/FolderBrowser.h>
#include <controls/Sliders.h>
#include <app/CameraCommands.h>
#include <app/SettingsDlg.h>
#include <controls/ProgressDlg.h>
#include <storyboard/AudioClips.h>
#include <storyboard/IniDocument.h>
#include <storyboard/Playback.h>
#include <storyboard/ProjectFile.h>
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
#include <QLabel>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <alsa_test_config.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include <studio_test_support.h>

namespace {

using zt_test::RunProgram;
using Clock = std::chrono::steady_clock;

// An X server for this run alone (Xvfb on the first free display), so that no
// other program's windows take the focus, the pointer or a grab from the
// studio's. It ends with the test program, also when that is killed.
class PrivateDisplay {
 public:
  // False when there is no Xvfb or it did not come up within 10 s.
  bool Start() {
    if (!zt_test::ProgramOnPath("Xvfb")) return false;
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const std::string fd = std::to_string(ready[1]);
    m_pid = ::fork();
    if (m_pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::close(ready[0]);
      const int quiet = ::open("/dev/null", O_RDWR);
      ::dup2(quiet, 0);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    std::string number;
    pollfd p{ready[0], POLLIN, 0};
    char c = 0;
    while (m_pid > 0 && ::poll(&p, 1, 10000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ready[0]);
    if (number.empty()) {
      Stop();
      return false;
    }
    m_name = ":" + number;
    return true;
  }
  void Stop() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  ~PrivateDisplay() { Stop(); }
  const std::string& Name() const { return m_name; }

 private:
  pid_t m_pid = -1;
  std::string m_name;
};

// The step the run is at and the time it may take. Failures carry the
// step's name. Over its time, the step fails and its dialogs and menus are
// closed (by a timer of the event loop, so every nested dialog loop comes
// back); 30 s later a watch thread ends the whole run with the step's name,
// for a step that keeps the program from its event loop.
class StepWatch {
 public:
  static StepWatch& Get() {
    static StepWatch watch;
    return watch;
  }
  void Begin(const std::string& name, int seconds) {
    End();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_step = name;
    m_seconds = seconds;
    m_started = Clock::now();
    m_deadline = m_started + std::chrono::seconds(seconds);
    m_over = false;
    m_trace.emplace(__FILE__, __LINE__, "step: " + name);
  }
  void End() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_step.empty()) return;
    m_times << QString("%1 %2 s").arg(QString::fromStdString(m_step)).arg(Seconds(Clock::now() - m_started), 0, 'f', 1);
    m_trace.reset();
    m_step.clear();
    m_deadline = Clock::time_point::max();
  }
  // Starts the watch thread and the rescue timer (with the application).
  void Start() {
    m_thread = std::thread([this] { Watch(); });
    m_rescue = std::make_unique<QTimer>();
    QObject::connect(m_rescue.get(), &QTimer::timeout, [this] { Rescue(); });
    m_rescue->start(250);
  }
  void Stop() {
    End();
    m_rescue.reset();
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
  }
  const QStringList& Times() const { return m_times; }

 private:
  static double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
  void Rescue() {
    std::string step;
    int seconds = 0;
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_step.empty() || Clock::now() < m_deadline) return;
      first = !m_over;
      m_over = true;
      step = m_step;
      seconds = m_seconds;
    }
    if (first) ADD_FAILURE() << "the step \"" << step << "\" took longer than " << seconds << " s";
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) modal->reject();
  }
  void Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
      m_wake.wait_for(lock, std::chrono::milliseconds(500));
      if (!m_step.empty() && Clock::now() > m_deadline + std::chrono::seconds(30)) {
        std::fprintf(stderr, "\nthe step \"%s\" is stuck (over %d s, the program does not come back to its "
                             "event loop): the run stops here\n", m_step.c_str(), m_seconds);
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::thread m_thread;
  std::unique_ptr<QTimer> m_rescue;
  std::optional<testing::ScopedTrace> m_trace;
  std::string m_step;
  int m_seconds = 0;
  Clock::time_point m_started, m_deadline = Clock::time_point::max();
  bool m_over = false, m_quit = false;
  QStringList m_times;
};

void Step(const std::string& name, int seconds) { StepWatch::Get().Begin(name, seconds); }

// Qt's warnings during the run; the platform plugin's notes left out.
QStringList& Warnings() {
  static QStringList list;
  return list;
}
QtMessageHandler g_previousHandler = nullptr;
void RecordWarning(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const QString category = context.category ? QString(context.category) : QString();
  if (type >= QtWarningMsg && !category.startsWith("qt.qpa") && !text.startsWith("This plugin does not support"))
    Warnings() << text;
  if (g_previousHandler) g_previousHandler(type, context, text);
}

int g_shot = 0;
// A screenshot of the screen (a real X server) or of the main window.
void Shot(QWidget* window, const QString& name) {
  QImage img;
  if (QGuiApplication::platformName() == "xcb" && QGuiApplication::primaryScreen()) {
    // What the windows show now, not what they showed at their last paint;
    // and the screen behind a window that just went.
    QCoreApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) w->repaint();
    img = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  }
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
void TypeIntoFileDialog(QFileDialog* dialog, const QString& names, const QString& shot = QString()) {
  auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_TRUE(edit) << "no file-name box";
  edit->setFocus();
  edit->setText(names);
  if (!shot.isEmpty()) Shot(dialog, shot);
  QPointer<QFileDialog> guard(dialog);
  QTimer::singleShot(2000, [guard, names] {
    if (!guard || !guard->isVisible()) return;
    ADD_FAILURE() << "the file dialog did not take " << names.toStdString();
    if (QWidget* box = QApplication::activeModalWidget(); box && box != guard) QTest::keyClick(box, Qt::Key_Escape);
    guard->reject();
  });
  QTest::keyClick(edit, Qt::Key_Return);
}

// Arms an answer for the next file dialog within `ms`: the names (several
// split by '|') in `folder`; `seen` tells whether one came.
void AnswerNextFileDialog(QWidget* main, const QString& folder, const QString& names, bool* seen, int ms = 5000) {
  AnswerNextDialog(
      main, ms,
      [=](QWidget* m) {
        auto* files = qobject_cast<QFileDialog*>(m);
        if (!files) {
          ADD_FAILURE() << "\"" << m->windowTitle().toStdString() << "\" came instead of a file dialog";
          QTest::keyClick(m, Qt::Key_Escape);
          return;
        }
        QStringList paths;
        for (const QString& n : names.split('|')) paths << folder + "/" + n;
        TypeIntoFileDialog(files, paths.size() == 1 ? paths[0] : "\"" + paths.join("\" \"") + "\"", "file-dialog");
      },
      seen);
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

// The studio takes input again: a long operation (an import, a delete) keeps
// the controls locked for a while after its frames are already in.
bool WaitUntilReady(CStudioMainDlg& dlg) {
  CTimelineView* view = dlg.Timeline();
  return WaitFor([&] { return view && view->isEnabled() && !dlg.UiLocked() && !ZteeIsJoblistRunning(nullptr); },
                 10000);
}

// Right-clicks the timeline and picks `id` from the storyboard menu.
bool ChooseFromStoryboardMenu(CStudioMainDlg& dlg, int id) {
  CTimelineView* view = dlg.Timeline();
  if (!view) return false;
  if (!WaitUntilReady(dlg)) {
    ADD_FAILURE() << "the studio stayed locked";
    return false;
  }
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
  const bool came = WaitFor([&] { return !timer->isActive() || chosen; }, 3000);
  if (!came) {
    ADD_FAILURE() << "no storyboard menu came with the right click";
    timer->stop();
    timer->deleteLater();
  }
  QTest::qWait(50);
  return chosen;
}

// True when the screen shows the top `rows` of a widget as it paints them
// now (always true off a real X server, where nothing else is shown).
bool ScreenShowsCurrent(QWidget* w, int rows) {
  QCoreApplication::processEvents();
  if (QGuiApplication::platformName() != "xcb" || !QGuiApplication::primaryScreen()) return true;
  const QPoint at = w->mapToGlobal(QPoint(0, 0));
  const QImage shown =
      QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w->width(), rows).toImage().convertToFormat(
          QImage::Format_RGB32);
  const QImage painted = w->grab(QRect(0, 0, w->width(), rows)).toImage().convertToFormat(QImage::Format_RGB32);
  return shown == painted;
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
    // An X server of the run's own; without Xvfb the offscreen platform.
    if (display.Start()) {
      setenv("DISPLAY", display.Name().c_str(), 1);
      setenv("QT_QPA_PLATFORM", "xcb", 1);
    } else {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      std::printf("NOTE: no Xvfb: the scenario runs on the offscreen platform\n");
    }
    alsa = std::make_unique<AlsaTestConfig>(root->path().toStdString());
    alsa->SetInput(AlsaTestConfig::CountingSamples(44100 * 2 * 8));
    StudioTestSetUp();
    ASSERT_EQ(QGuiApplication::platformName(), display.Name().empty() ? "offscreen" : "xcb");
    g_previousHandler = qInstallMessageHandler(RecordWarning);
    StepWatch::Get().Start();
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
    StepWatch::Get().Stop();
    qInstallMessageHandler(g_previousHandler);
    std::printf("STEP TIMES:\n  %s\n", qPrintable(StepWatch::Get().Times().join("\n  ")));
    alsa.reset();
    root.reset();
  }

  // Runs the program's life with `script` once the main window is up and its
  // start-up Settings dialog cancelled, or filled by `settings` and
  // confirmed with OK; the script ends by closing the window.
  static int RunStudio(const std::function<void(CStudioMainDlg&)>& script,
                       std::function<void(QWidget*)> settings = {}) {
    Step("start the studio", 30);
    CStudioApp app;
    bool ran = false;
    auto settingsDone = std::make_shared<bool>(false);
    QPointer<QTimer> timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, &app, &ran, script, settings, settingsDone] {
      CStudioMainDlg* dlg = app.MainWindow();
      QWidget* modal = QApplication::activeModalWidget();
      if (dlg && modal && modal != dlg && modal->windowTitle() == "Settings") {
        if (settings && !*settingsDone) {
          *settingsDone = true;
          settings(modal);
          QTest::mouseClick(GetDlgItem(modal, IDOK), Qt::LeftButton);
        } else if (!settings) {
          QTest::mouseClick(GetDlgItem(modal, IDCANCEL), Qt::LeftButton);
        }
        return;
      }
      if (!dlg || dlg->UiLocked() || !dlg->isVisible()) return;
      timer->stop();
      timer->deleteLater();
      ran = true;
      script(*dlg);
      // A script that stopped early still ends the program.
      Step("close the studio", 30);
      if (app.MainWindow() && app.MainWindow()->isVisible()) {
        dlg->Storyboard().SetModified(false);
        if (!ChooseFromProjectMenu(*dlg, 57665)) ClickId(dlg, 20176);
      }
    });
    timer->start();
    const int code = app.InitInstance({});
    delete timer;  // when the window never came
    app.ExitInstance();
    StepWatch::Get().End();
    EXPECT_TRUE(ran);
    return code;
  }

  static inline PrivateDisplay display;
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

// Picks `text` in the list `id` of a dialog with the arrow keys, as a person does.
void Choose(QWidget* dialog, int id, const QString& text) {
  auto* combo = GetDlgItemAs<QComboBox>(dialog, id);
  ASSERT_TRUE(combo) << "no list " << id << " in \"" << dialog->windowTitle().toStdString() << "\"";
  const int index = combo->findText(text);
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  ASSERT_GE(index, 0) << "no \"" << text.toStdString() << "\" in list " << id << ": " << items.join(" | ").toStdString();
  combo->setFocus();
  while (combo->currentIndex() > index) QTest::keyClick(combo, Qt::Key_Up);
  while (combo->currentIndex() < index) QTest::keyClick(combo, Qt::Key_Down);
  ASSERT_EQ(combo->currentText(), text);
}

// ffprobe's entries of one stream as "a,b,c" ("" for a stream not there).
std::string StreamEntries(const std::string& path, const char* stream, const char* entries) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                       std::string("stream=") + entries, "-of", "default=nw=1:nk=1", path});
  QStringList values = QString::fromStdString(r.out).split('\n', Qt::SkipEmptyParts);
  return values.join(',').toStdString();
}

// "30000/1001" as a number.
double Rate(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  const double num = std::atof(fraction.c_str());
  const double den = slash == std::string::npos ? 1.0 : std::atof(fraction.c_str() + slash + 1);
  return den > 0 ? num / den : 0.0;
}

// The storyboard of a saved project: its length in seconds and its frames.
double StoryboardSeconds(const QString& project, int* frames) {
  CIniDocument doc;
  ProjectData data;
  *frames = -1;
  if (!doc.Open(project.toStdString(), false) ||
      ReadProjectDocument(doc, project.toStdString(), data) != ProjectReadResult::Ok)
    return -1.0;
  double end = 0.0;
  for (const ProjectFrame& f : data.frames) end = std::max(end, f.end);
  *frames = static_cast<int>(data.frames.size());
  return end;
}

// One kind of movie: how a person makes it and what must come out.
struct MovieKind {
  const char* step;
  const char* file;
  int command;              // its item in the Output menu; 0: the menu has none,
  const char* options;      // and the window's export command gets this option list
  const char* dialog;       // the title of its settings dialog
  void (*fill)(QWidget*);   // the settings as a person picks them
  const char* video;        // ffprobe's codec_name,width,height,r_frame_rate of the picture; "" none
  const char* audio;        // codec_name,sample_rate,channels of the sound
  int audioBlock;           // samples in one unit of the sound's codec
  const char* disc;         // "dvd" or "vcd": the disc tool takes it; "" none
};

void FillMpeg(QWidget* m, const char* size, const char* quality, const char* rate) {
  Choose(m, 1105, size);
  Choose(m, 1106, "29.97");
  Choose(m, 1013, quality);
  Choose(m, 1111, rate);
  Choose(m, 1112, "224");
}
void FillAvi(QWidget* m, const char* size, const char* rate, const char* compressor, const char* sound) {
  Choose(m, 1009, size);
  Choose(m, 1067, rate);
  Choose(m, 1010, compressor);
  Choose(m, 1011, " - No compression -");
  Choose(m, 1072, sound);
}
void FillDisc(QWidget* m, const char* preset) {
  Choose(m, 1104, preset);
  Choose(m, 1112, "224");
}

// The Output menu's MPEG items offer the plain MPEG-1 and MPEG-2 presets
// only; DVD and VCD streams come from the window's export command with the
// option lists that offer them, and so does WAV, which has no menu item.
const MovieKind kMovies[] = {
    {"export MPEG-2 from the Output menu", "film-mpeg2.mpg", 30040, nullptr, "MPEG Settings",
     [](QWidget* m) { FillMpeg(m, "720x480", "Best (3 Mbit/s)", "48 KHz"); }, "mpeg2video,720,480,30000/1001",
     "mp2,48000,2", 1152, ""},
    {"export MPEG-1 from the Output menu", "film-mpeg1.mpg", 30039, nullptr, "MPEG Settings",
     [](QWidget* m) { FillMpeg(m, "352x240", "Good (1.15 Mbit/s)", "44.1 KHz"); }, "mpeg1video,352,240,30000/1001",
     "mp2,44100,2", 1152, ""},
    {"export DVD", "film-dvd.mpg", 0, "type=mpeg;subtype=dvd", "MPEG Settings",
     [](QWidget* m) { FillDisc(m, "DVD (NTSC)"); }, "mpeg2video,720,480,30000/1001", "mp2,48000,2", 1152, "dvd"},
    {"export VCD", "film-vcd.mpg", 0, "type=mpeg;subtype=vcd", "MPEG Settings",
     [](QWidget* m) { FillDisc(m, "VCD (NTSC)"); }, "mpeg1video,352,240,30000/1001", "mp2,44100,2", 1152, "vcd"},
    {"export AVI (Motion JPEG)", "film-mjpeg.avi", 30032, nullptr, "AVI Settings",
     [](QWidget* m) { FillAvi(m, "320x240", "25", "Motion JPEG", "44100 Hz, 16 Bit, Stereo"); }, "mjpeg,320,240,25/1",
     "pcm_s16le,44100,2", 1, ""},
    {"export DV-AVI", "film-dv.avi", 30032, nullptr, "AVI Settings",
     [](QWidget* m) { FillAvi(m, "720x480", "29.97", "DV Video", "48000 Hz, 16 Bit, Stereo"); },
     "dvvideo,720,480,30000/1001", "pcm_s16le,48000,2", 1, ""},
    {"export WMV", "film.wmv", 30031, nullptr, "WMV Settings", [](QWidget*) {}, "wmv2,320,240,30/1",
     "wmav2,44100,2", 2048, ""},
    {"export WAV", "film.wav", 0, "type=wav", "WAV Settings",
     [](QWidget* m) {
       Choose(m, 1011, " - No compression -");
       Choose(m, 1072, "22050 Hz, 16 Bit, Mono");
     },
     "", "pcm_s16le,22050,1", 1, ""},
};

// Seconds of sound that ffmpeg decodes from the first sound stream.
double SoundSeconds(const std::string& path, int rate, int channels) {
  auto r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le", "-acodec",
                       "pcm_s16le", "-"});
  return r.Ok() && rate > 0 && channels > 0 ? static_cast<double>(r.out.size()) / (2.0 * channels * rate) : -1.0;
}

// Runs one export as a person does: the Output menu's item (or the window's
// export command), the settings dialog filled and confirmed with OK, the
// save dialog answered with `path`, the render to its end beside its
// progress dialog. Any other dialog fails the step and is closed.
void ExportMovie(CStudioMainDlg& dlg, const MovieKind& kind, const QString& path, bool* settingsShown) {
  bool saveShown = false;
  QList<QPointer<QWidget>> answered;
  QObject owner;
  WhileModal(&owner, [&](QWidget* m) {
    if (m == &dlg) return;
    for (const QPointer<QWidget>& a : answered)
      if (a == m) return;
    answered << m;
    if (qobject_cast<CProgressDlg*>(m)) return;
    if (auto* files = qobject_cast<QFileDialog*>(m); files && !saveShown) {
      saveShown = true;
      TypeIntoFileDialog(files, path, QString("save-") + kind.file);
      return;
    }
    if (!*settingsShown && !saveShown && m->windowTitle().startsWith(kind.dialog)) {
      *settingsShown = true;
      kind.fill(m);
      Shot(m, QString("settings-") + kind.file);
      QTest::mouseClick(GetDlgItem(m, IDOK), Qt::LeftButton);
      return;
    }
    ADD_FAILURE() << "the dialog \"" << m->windowTitle().toStdString() << "\" came unasked";
    QTest::keyClick(m, Qt::Key_Escape);
  });
  if (kind.command != 0) {
    EXPECT_TRUE(ChooseFromProjectMenu(dlg, kind.command)) << "the Output menu's item is greyed or missing";
  } else {
    dlg.Export().ExportMovie(kind.options);
  }
  EXPECT_TRUE(WaitFor([&] {
    return saveShown && QApplication::activeModalWidget() == &dlg && !ZteeIsJoblistRunning(nullptr) && !dlg.UiLocked();
  }, 60000)) << "the export did not end";
  EXPECT_TRUE(saveShown) << "no save dialog came";
}

// What ffmpeg says while it decodes the whole movie, less the notes that
// every program stream of its kind draws.
std::string DecodeComplaints(const std::string& path) {
  std::string text = zt_test::FfmpegDecodeComplaints(path), kept;
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = std::min(text.find('\n', from), text.size());
    const std::string line = text.substr(from, end - from + 1);
    // The DVD navigation stream has no time stamps; the decoder's thread
    // count is one more than a VCD picture's slices; a plain WAV format has
    // no channel mask to tell the layout.
    if (line.find("start time for stream 0 is not set in estimate_timings_from_pts") == std::string::npos &&
        line.find("too many threads/slices") == std::string::npos &&
        line.find("Guessed Channel Layout for Input Stream") == std::string::npos)
      kept += line;
    from = end + 1;
  }
  return kept;
}

// The movie against the storyboard of `seconds` and the kind's settings, by
// ffprobe, ffmpeg and the disc tools.
void CheckMovie(const MovieKind& kind, const std::string& path, double seconds) {
  ASSERT_TRUE(zt_test::FileHasData(path)) << "no movie came out";
  EXPECT_EQ(DecodeComplaints(path), "");
  const std::string video = StreamEntries(path, "v:0", "codec_name,width,height,r_frame_rate");
  const std::string audio = StreamEntries(path, "a:0", "codec_name,sample_rate,channels");
  EXPECT_EQ(video, kind.video);
  EXPECT_EQ(audio, kind.audio);
  // Every picture of the storyboard's length at the movie's rate, and the
  // sound as long to within one unit of its codec.
  double pictureSeconds = seconds;
  if (!video.empty()) {
    const double fps = Rate(video.substr(video.rfind(',') + 1));
    const int frames = ProbeFrames(path);
    EXPECT_EQ(frames, std::llround(seconds * fps)) << video;
    pictureSeconds = frames / fps;
  }
  const size_t comma = audio.find(',');
  const int rate = std::atoi(audio.c_str() + comma + 1);
  const int channels = std::atoi(audio.c_str() + audio.find(',', comma + 1) + 1);
  ASSERT_GT(rate, 0) << "no sound in the movie";
  const double soundSeconds = SoundSeconds(path, rate, channels);
  EXPECT_NEAR(soundSeconds, pictureSeconds, static_cast<double>(kind.audioBlock) / rate);
  std::printf("%s: %s | %s, %.4f s of pictures, %.4f s of sound\n", kind.step, video.c_str(), audio.c_str(),
              pictureSeconds, soundSeconds);

  const std::string folder = path.substr(0, path.rfind('/'));
  if (std::string(kind.disc) == "dvd") {
    const std::string dvd = folder + "/dvd";
    zt_test::RemoveTree(dvd);
    auto r = RunProgram({"dvdauthor", "-o", dvd, "-t", path});
    EXPECT_TRUE(r.Ok()) << r.err;
    EXPECT_EQ(r.err.find("WARN"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("ERR"), std::string::npos) << r.err;
    EXPECT_TRUE(zt_test::FileHasData(dvd + "/VIDEO_TS/VTS_01_1.VOB"));
  } else if (std::string(kind.disc) == "vcd") {
    const std::string cue = folder + "/vcd.cue", bin = folder + "/vcd.bin";
    auto r = RunProgram({"vcdimager", "-t", "vcd2", "--cue-file=" + cue, "--bin-file=" + bin, path});
    const std::string said = r.out + r.err;
    EXPECT_TRUE(r.Ok()) << said;
    EXPECT_EQ(said.find("WARN"), std::string::npos) << said;
    EXPECT_NE(said.find("finished ok"), std::string::npos) << said;
  }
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

    Step("capture 20 frames with Space", 40);
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(CaptureWithSpace(dlg)) << "capture " << i + 1;
    EXPECT_EQ(FrameCount(dlg), 20);
    // The frame texts count every captured frame: 20 frames at 5 a second.
    EXPECT_EQ(GetDlgItemAs<QLabel>(&dlg, 20199)->text(), "20 / 20 Frame");
    EXPECT_EQ(GetDlgItemAs<QLabel>(&dlg, 20200)->text(), "Total 00:00:04.00");
    Shot(&dlg, "captured-20");

    Step("capture 3 frames by the auto-capture timer at one second", 30);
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
    // Past the ruler's first 20 frames the timeline scrolls to the newest.
    EXPECT_EQ(GetDlgItemAs<QLabel>(&dlg, 20199)->text(), "23 / 23 Frame");
    {
      CTimelineModel& t = dlg.Storyboard().Timeline();
      CChartClip* newest = t.GetClipTrack()->GetClipAt(22);
      const RECT r = t.GetClipTrack()->GetAbsRect(newest);
      EXPECT_LE(r.right, dlg.Timeline()->width()) << "the newest frame is scrolled out of sight";
      EXPECT_GE(r.left, 0);
    }
    Shot(&dlg, "auto-captured-23");

    Step("import a JPEG, a PNG and a GIF by Ctrl+E", 30);
    bool seen = false;
    AnswerNextFileDialog(&dlg, media, "red.jpg|green.png|blue.gif", &seen);
    QTest::keyClick(dlg.Timeline(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(WaitFor([&] { return FrameCount(dlg) == 26; }, 5000)) << FrameCount(dlg);
    Shot(&dlg, "imported-3");

    Step("insert a red colour frame from the storyboard menu", 30);
    bool colours = false;
    AnswerNextDialog(
        &dlg, 5000,
        [](QWidget* m) {
          auto* colors = qobject_cast<QColorDialog*>(m);
          if (!colors) {
            ADD_FAILURE() << "\"" << m->windowTitle().toStdString() << "\" came instead of the colour dialog";
            QTest::keyClick(m, Qt::Key_Escape);
            return;
          }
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
        &colours);
    EXPECT_TRUE(WaitUntilReady(dlg));
    QTest::keyClick(dlg.Timeline(), Qt::Key_End);
    EXPECT_TRUE(ChooseFromStoryboardMenu(dlg, 30020));
    EXPECT_TRUE(colours) << "no colour dialog came";
    EXPECT_TRUE(WaitFor([&] { return FrameCount(dlg) == 27; }, 5000)) << FrameCount(dlg);
    Shot(&dlg, "colour-frame");

    // An intro title, then text on the second frame, typed into the title dialog.
    for (const auto& [id, step, text] : {std::tuple{30028, "add an intro title", "Our Film"},
                                         std::tuple{30024, "add text on the second frame", "Scene one"},
                                         std::tuple{30029, "add an ending title", "The End"}}) {
      Step(step, 30);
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
      EXPECT_TRUE(ChooseFromStoryboardMenu(dlg, id)) << "the storyboard menu's item is greyed or missing";
      EXPECT_TRUE(WaitFor([&] { return shown; }, 3500)) << "no title dialog came";
    }
    CChartClip* intro = dlg.Storyboard().IntroTitleFrame();
    ASSERT_NE(intro, nullptr) << "no intro title frame after the title dialog";
    EXPECT_EQ(intro, dlg.Storyboard().Timeline().GetClipTrack()->GetClipAt(0));
    EXPECT_NE(intro->m_hTitleFilter, nullptr);
    EXPECT_NE(dlg.Storyboard().Timeline().GetClipTrack()->GetClipAt(1)->m_hTitleFilter, nullptr);
    auto endingIsLast = [&] {
      CChartTrack* frames = dlg.Storyboard().Timeline().GetClipTrack();
      return frames->GetCount() > 0 && frames->GetClipAt(frames->GetCount() - 1)->m_bEndingTitle != 0;
    };
    EXPECT_TRUE(endingIsLast()) << "no ending title frame at the end";
    // The timeline on the screen shows the new ending title highlighted.
    EXPECT_TRUE(WaitFor([&] { return ScreenShowsCurrent(dlg.Timeline(), dlg.Timeline()->height()); }, 2000))
        << "the timeline on the screen is out of date";
    Shot(&dlg, "titles");

    Step("record 3 s of narration at the first frame", 30);
    QTest::keyClick(dlg.Timeline(), Qt::Key_Home);
    const int audioBefore = AudioCount(dlg);
    Click(dlg, 20181);
    Click(dlg, 20172);
    ASSERT_TRUE(WaitFor([&] { return dlg.Narration().RecordState() == 2; }, 6000)) << "the countdown did not end";
    QElapsedTimer recording;
    recording.start();
    QTest::qWait(3000);
    Shot(&dlg, "recording");
    Click(dlg, 20173);
    // A loaded machine may hold the test past the three seconds, and the
    // device may start late: the file holds at most what ran until Stop.
    const double recorded = recording.elapsed() / 1000.0;
    EXPECT_TRUE(WaitFor([&] { return AudioCount(dlg) == audioBefore + 1; }, 5000)) << boxes.shown.join(" | ").toStdString();
    const QString audioFolder = QString::fromStdString(dlg.Storyboard().m_strAudioFolder);
    const QStringList waves = QDir(audioFolder).entryList({"wavCap*.wav"});
    ASSERT_EQ(waves.size(), 1) << audioFolder.toStdString();
    const double narration = ProbeDuration((audioFolder + "/" + waves[0]).toStdString(), "a:0");
    EXPECT_GE(narration, 2.65);
    EXPECT_LE(narration, recorded + 0.35);

    Step("set background music with the fade", 30);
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

    Step("one step up the frame-rate list", 20);
    auto* rates = GetDlgItemAs<QComboBox>(&dlg, 20186);
    const double before = dlg.Storyboard().FrameDuration();
    const int rate = rates->currentText().split(' ')[0].toInt();
    rates->setFocus();
    QTest::keyClick(rates, Qt::Key_Down);
    const int faster = rates->currentText().split(' ')[0].toInt();
    EXPECT_GT(faster, rate);
    EXPECT_NEAR(dlg.Storyboard().FrameDuration(), 1.0 / faster, 1e-6) << before;
    // The ruler's times on the screen follow the new rate.
    EXPECT_TRUE(WaitFor([&] { return ScreenShowsCurrent(dlg.Timeline(), 24); }, 2000))
        << "the timeline still shows the old frame rate";
    Shot(&dlg, "frame-rate");

    Step("play the movie", 20);
    Click(dlg, 20167);
    EXPECT_TRUE(WaitFor([&] { return dlg.Playback().GetPosition() > 0.0; }, 3000)) << "the player does not run";
    Shot(&dlg, "playing");
    // A short movie may have ended already (Play is back).
    if (GetDlgItem(&dlg, 20191)->isVisible()) Click(dlg, 20191);

    Step("save under a name typed into the save dialog", 20);
    seen = false;
    AnswerNextFileDialog(&dlg, QFileInfo(project).absolutePath(), "film.cms", &seen);
    QTest::keyClick(dlg.Timeline(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(seen);
    ASSERT_TRUE(QFileInfo::exists(project));
    EXPECT_FALSE(dlg.Storyboard().IsModified());
    EXPECT_EQ(dlg.TitleText(), "film.cms");

    Step("one more frame, then Close: the save prompt saves it", 30);
    Click(dlg, 20178);
    Click(dlg, 20221);
    ASSERT_TRUE(CaptureWithSpace(dlg));
    EXPECT_TRUE(endingIsLast()) << "the captured frame went after the ending title";
    saved = Describe(dlg);
    framesSaved = FrameCount(dlg);
    boxes.shown.clear();
    Click(dlg, 20176);
    EXPECT_EQ(boxes.shown, QStringList{ZtLoadString(1207)});
  });

  // Start again and reopen it from the recent projects.
  int framesInProject = 0;
  const double seconds = StoryboardSeconds(project, &framesInProject);
  EXPECT_EQ(framesInProject, framesSaved);
  ASSERT_GT(seconds, 0.0);
  RunStudio([&](CStudioMainDlg& dlg) {
    Step("reopen the project from the recent projects", 30);
    Shot(&dlg, "restarted");
    ASSERT_TRUE(ChooseFromProjectMenu(dlg, 6100)) << "no recent project in the Project menu";
    ASSERT_TRUE(WaitFor([&] { return FrameCount(dlg) == framesSaved; }, 10000)) << FrameCount(dlg);
    EXPECT_EQ(Describe(dlg).toStdString(), saved.toStdString());
    Shot(&dlg, "reopened");

    const QString out = root->path() + "/out";
    QDir().mkpath(out);
    for (const MovieKind& kind : kMovies) {
      Step(kind.step, 90);
      const QString path = out + "/" + kind.file;
      bool settingsShown = false;
      ExportMovie(dlg, kind, path, &settingsShown);
      // Afterwards the player shows the storyboard from its first frame.
      EXPECT_TRUE(WaitFor([&] {
        return !dlg.Camera().m_bCameraMode && dlg.Playback().PlayerLoaded() && dlg.Playback().GetDuration() > 0.0 &&
               dlg.Playback().GetPosition() == 0.0;
      }, 3000)) << "the player does not show the storyboard after the export";
      Shot(&dlg, QString("exported-") + kind.file);
      EXPECT_TRUE(settingsShown) << "no \"" << kind.dialog << "\" dialog came";
      CheckMovie(kind, path.toStdString(), seconds);
    }
    Step("leave by Menu > Exit", 30);
    EXPECT_TRUE(ChooseFromProjectMenu(dlg, 57665)) << "no Exit in the Project menu";
    EXPECT_TRUE(WaitFor([&] { return !dlg.isVisible(); }, 10000)) << "Exit left the window open";
  });
  EXPECT_EQ(Warnings().join("\n").toStdString(), "");
}


// ---- the live aids and the Relocator ----

// What the test camera's picture shows near its corners: its frame-number
// plate and its black bar lie on the left, so both left corners are dark
// and neither right corner is; a mirrored picture has them on the right.
enum class DarkSide { Left, Right, Neither };
DarkSide DarkCorners(const QImage& img) {
  if (img.isNull()) return DarkSide::Neither;
  auto dark = [&](double x, double y) {
    const QColor c = img.pixelColor(static_cast<int>(x * (img.width() - 1)), static_cast<int>(y * (img.height() - 1)));
    return std::max({c.red(), c.green(), c.blue()}) < 100;
  };
  const bool left = dark(0.03, 0.04) && dark(0.03, 0.96), right = dark(0.97, 0.04) && dark(0.97, 0.96);
  if (left && !dark(0.97, 0.04) && !dark(0.97, 0.96)) return DarkSide::Left;
  if (right && !dark(0.03, 0.04) && !dark(0.03, 0.96)) return DarkSide::Right;
  return DarkSide::Neither;
}

// The colour a quarter and three quarters down the middle column: the test
// camera's backdrop there, clear of its disc, plate and bars.
bool BackdropIs(const QImage& img, QColor want, int tolerance = 8) {
  if (img.isNull()) return false;
  for (double y : {0.25, 0.75}) {
    const QColor c = img.pixelColor(img.width() / 2, static_cast<int>(y * img.height()));
    if (std::abs(c.red() - want.red()) > tolerance || std::abs(c.green() - want.green()) > tolerance ||
        std::abs(c.blue() - want.blue()) > tolerance)
      return false;
  }
  return true;
}
std::string Colour(const QImage& img, double x, double y) {
  return img.isNull() ? "none"
                      : img.pixelColor(static_cast<int>(x * (img.width() - 1)), static_cast<int>(y * (img.height() - 1)))
                            .name()
                            .toStdString();
}

const QColor kBackdrop(20, 40, 230);  // the test camera's backdrop

QImage PreviewPicture(CStudioMainDlg& dlg) { return GetDlgItem(&dlg, 20004)->grab().toImage(); }

// The picture file of storyboard frame `index` and its path.
QString FramePath(CStudioMainDlg& dlg, int index) {
  CChartClip* c = dlg.Storyboard().Timeline().GetClipTrack()->GetClipAt(index);
  return c ? QString::fromStdString(dlg.Storyboard().GetClipName(c->m_hClip)) : QString();
}
QImage FramePicture(CStudioMainDlg& dlg, int index) { return QImage(FramePath(dlg, index)); }

// A file or folder dialog answered with `path`: typed into its name box,
// then its accept button pressed.
void AcceptFileDialogWith(QWidget* m, const QString& path) {
  auto* files = qobject_cast<QFileDialog*>(m);
  if (!files) {
    ADD_FAILURE() << "\"" << m->windowTitle().toStdString() << "\" came instead of a file dialog";
    QTest::keyClick(m, Qt::Key_Escape);
    return;
  }
  files->findChild<QLineEdit*>("fileNameEdit")->setText(path);
  for (QAbstractButton* b : files->findChild<QDialogButtonBox*>()->buttons())
    if (files->findChild<QDialogButtonBox*>()->buttonRole(b) == QDialogButtonBox::AcceptRole) {
      QTest::mouseClick(b, Qt::LeftButton);
      return;
    }
  ADD_FAILURE() << "the file dialog has no accept button";
  files->reject();
}

// The six frames of the live-aids project, by what each must show; their
// pictures lie in `folder` when one is given.
void CheckLiveAidFrames(CStudioMainDlg& dlg, const QString& folder) {
  ASSERT_EQ(FrameCount(dlg), 6);
  for (int i = 0; i < 6; ++i) {
    if (!folder.isEmpty()) {
      EXPECT_TRUE(FramePath(dlg, i).startsWith(folder + "/")) << i << ": " << FramePath(dlg, i).toStdString();
    }
    EXPECT_FALSE(FramePicture(dlg, i).isNull()) << i << ": " << FramePath(dlg, i).toStdString();
  }
  const QImage plain = FramePicture(dlg, 0), mirrored = FramePicture(dlg, 1), grid = FramePicture(dlg, 2),
               onion = FramePicture(dlg, 4), keyed = FramePicture(dlg, 5);
  EXPECT_EQ(DarkCorners(plain), DarkSide::Left);
  EXPECT_TRUE(BackdropIs(plain, kBackdrop)) << Colour(plain, 0.5, 0.25);
  EXPECT_EQ(DarkCorners(mirrored), DarkSide::Right) << "the captured frame is not mirrored";
  // The grid and the onion skin show in the preview only.
  for (int x = 0; x < grid.width(); x += 3)
    ASSERT_TRUE(BackdropIs(grid.copy(x, 0, 1, grid.height()), kBackdrop, 24)) << "a grid line at x " << x;
  EXPECT_TRUE(BackdropIs(onion, kBackdrop)) << "the onion skin went into the frame: " << Colour(onion, 0.5, 0.25);
  // The chroma key's background replaced the backdrop in the captured frame.
  EXPECT_TRUE(BackdropIs(keyed, QColor(0, 128, 0))) << Colour(keyed, 0.5, 0.25);
  EXPECT_EQ(DarkCorners(keyed), DarkSide::Left);
}

TEST_F(Scenario, CaptureWithTheLiveAidsRelocateAndReopen) {
  const QString folder = root->path() + "/aids", project = folder + "/aids.cms";
  QDir().mkpath(folder);
  boxes.answer = IDOK;

  RunStudio([&](CStudioMainDlg& dlg) {
    ASSERT_TRUE(dlg.Camera().m_bCameraOn) << "the test camera is not connected";
    Click(dlg, 20178);  // the camera tab

    Step("capture a plain frame", 20);
    ASSERT_TRUE(WaitFor([&] { return DarkCorners(PreviewPicture(dlg)) == DarkSide::Left; }))
        << Colour(PreviewPicture(dlg), 0.03, 0.04);
    ASSERT_TRUE(CaptureWithSpace(dlg));

    Step("capture a mirrored frame", 20);
    Click(dlg, 20086);
    EXPECT_TRUE(WaitFor([&] { return DarkCorners(PreviewPicture(dlg)) == DarkSide::Right; }))
        << "the preview is not mirrored";
    Shot(&dlg, "mirror");
    ASSERT_TRUE(CaptureWithSpace(dlg));
    Click(dlg, 20086);
    EXPECT_TRUE(WaitFor([&] { return DarkCorners(PreviewPicture(dlg)) == DarkSide::Left; }));

    Step("capture with the grid at its most lines", 20);
    Click(dlg, 20193);
    EXPECT_TRUE(dlg.LivePainter().m_bGrid);
    QImage preview;
    EXPECT_TRUE(WaitFor([&] {
      preview = PreviewPicture(dlg);
      return preview.pixelColor(0, preview.height() / 4) == QColor(128, 128, 128);
    })) << "no grid line on the preview's left edge";
    // Lines every width / 23 and height / 23 pixels; between them the picture.
    const int step = preview.width() / 23, down = preview.height() / 23;
    const int y = 5 * down + down / 2;  // between two lines, on the backdrop
    for (int k = 1; k < 23; ++k) {
      EXPECT_EQ(preview.pixelColor(k * step, y), QColor(128, 128, 128)) << "grid line " << k;
      EXPECT_TRUE(BackdropIs(preview.copy(k * step - step / 2, y - 2, 1, 5), kBackdrop))
          << "between lines " << k - 1 << " and " << k << ": " << Colour(preview, (k - 0.5) / 23, y / 480.0);
    }
    EXPECT_EQ(preview.pixelColor(preview.width() / 2, 5 * down), QColor(128, 128, 128));
    Shot(&dlg, "grid");
    ASSERT_TRUE(CaptureWithSpace(dlg));
    Click(dlg, 20078);
    EXPECT_FALSE(dlg.LivePainter().m_bGrid);

    Step("import a red picture and take it as the onion skin", 30);
    bool seen = false;
    AnswerNextFileDialog(&dlg, media, "red.jpg", &seen);
    QTest::keyClick(dlg.Timeline(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_TRUE(seen);
    ASSERT_TRUE(WaitFor([&] { return FrameCount(dlg) == 4; })) << FrameCount(dlg);
    if (!dlg.Camera().m_bCameraMode) Click(dlg, 20221);
    // The live picture goes on after the import: the disc moves on.
    const QImage afterImport = PreviewPicture(dlg);
    EXPECT_TRUE(WaitFor([&] { return PreviewPicture(dlg) != afterImport; }, 3000)) << "the live preview stopped";
    // A double click on the red frame makes it the onion skin.
    {
      CChartTrack* frames = dlg.Storyboard().Timeline().GetClipTrack();
      const RECT r = frames->GetAbsRect(frames->GetClipAt(3));
      QTest::mouseDClick(dlg.Timeline(), Qt::LeftButton, Qt::NoModifier,
                         QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
    }
    EXPECT_TRUE(dlg.Camera().m_bCameraMode);
    auto* onion = GetDlgItemAs<CSkinSlider>(&dlg, 20211);
    ASSERT_TRUE(onion);
    QTest::mouseClick(onion, Qt::LeftButton, Qt::NoModifier, QPoint(onion->width() / 2, onion->height() / 2));
    const int p = dlg.CameraCommands().m_nOnionPercent;
    EXPECT_GT(p, 20);
    EXPECT_LT(p, 80);
    // work = (work x a + overlay x b) >> 6 per byte, the overlay pure red.
    const int a = static_cast<int>((100 - p) * 0.64), b = static_cast<int>(p * 0.64);
    const QColor blend((kBackdrop.red() * a + 254 * b) >> 6, (kBackdrop.green() * a) >> 6,
                       (kBackdrop.blue() * a) >> 6);
    EXPECT_TRUE(WaitFor([&] { return BackdropIs(PreviewPicture(dlg), blend); }))
        << "the preview shows " << Colour(PreviewPicture(dlg), 0.5, 0.25) << ", not the onion skin at " << p
        << " %: " << blend.name().toStdString();
    Shot(&dlg, "onion-skin");

    Step("capture over the onion skin", 20);
    ASSERT_TRUE(CaptureWithSpace(dlg));
    EXPECT_EQ(FrameCount(dlg), 5);
    // The captured frame is the onion skin now: the backdrop over the backdrop.
    EXPECT_TRUE(WaitFor([&] { return BackdropIs(PreviewPicture(dlg), kBackdrop, 10); }))
        << Colour(PreviewPicture(dlg), 0.5, 0.25);
    Click(dlg, 20194);
    EXPECT_EQ(dlg.LiveStore().m_nOverlayPercent.load(), 0);

    Step("capture with the chroma key over a green background", 30);
    Click(dlg, 20180);
    seen = false;
    AnswerNextFileDialog(&dlg, media, "green.png", &seen);
    Click(dlg, 20099);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(dlg.LiveStore().m_bChromaKey);
    EXPECT_TRUE(WaitFor([&] { return BackdropIs(PreviewPicture(dlg), QColor(0, 128, 0), 4); }))
        << "the preview's backdrop is " << Colour(PreviewPicture(dlg), 0.5, 0.25);
    Shot(&dlg, "chroma-key");
    ASSERT_TRUE(CaptureWithSpace(dlg));
    Click(dlg, 20216);
    EXPECT_FALSE(dlg.LiveStore().m_bChromaKey);
    Click(dlg, 20178);

    Step("save the project", 20);
    seen = false;
    AnswerNextFileDialog(&dlg, folder, "aids.cms", &seen);
    QTest::keyClick(dlg.Timeline(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(seen);
    ASSERT_TRUE(QFileInfo::exists(project));
    CheckLiveAidFrames(dlg, QString());
    Shot(&dlg, "live-aids-saved");
  });

  Step("copy the project with the Relocator", 30);
  const QString target = root->path() + "/usb";
  QDir().mkpath(target);
  {
    CRelocatorDlg reloc;
    reloc.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&reloc));
    bool seen = false;
    AnswerNextDialog(&reloc, 5000, [&](QWidget* m) { AcceptFileDialogWith(m, project); }, &seen);
    QTest::mouseClick(GetDlgItemAs<QPushButton>(&reloc, kIdBrowseSource), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return seen; }));
    seen = false;
    AnswerNextDialog(&reloc, 5000, [&](QWidget* m) { AcceptFileDialogWith(m, target); }, &seen);
    QTest::mouseClick(GetDlgItemAs<QPushButton>(&reloc, kIdBrowseTarget), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return seen; }));
    QTest::mouseClick(GetDlgItemAs<QPushButton>(&reloc, kIdCopy), Qt::LeftButton);
    EXPECT_EQ(GetDlgItemAs<QLabel>(&reloc, kIdStatus)->text(), QString::fromUtf8("Complété"))
        << boxes.shown.join(" | ").toStdString();
    Shot(&reloc, "relocator");
    QTest::mouseClick(GetDlgItemAs<QPushButton>(&reloc, IDOK), Qt::LeftButton);
  }
  const QString copy = target + "/aids_Copy.cms";
  ASSERT_TRUE(QFileInfo::exists(copy));
  EXPECT_EQ(QDir(target + "/Capture").entryList(QDir::Files).size(), 6);

  // The copy stands alone: the original project and the imported picture
  // are out of reach while the studio opens it.
  ASSERT_TRUE(QDir().rename(folder, folder + "-away"));
  ASSERT_TRUE(QDir().rename(media, media + "-away"));
  int frames = 0;
  const double seconds = StoryboardSeconds(copy, &frames);
  EXPECT_EQ(frames, 6);
  RunStudio([&](CStudioMainDlg& dlg) {
    Step("open the copy with Ctrl+O", 30);
    bool seen = false;
    AnswerNextFileDialog(&dlg, target, "aids_Copy.cms", &seen);
    QTest::keyClick(dlg.Timeline(), Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(seen);
    ASSERT_TRUE(WaitFor([&] { return FrameCount(dlg) == 6; }, 10000)) << FrameCount(dlg);
    EXPECT_EQ(boxes.shown.join(" | ").toStdString(), "");
    CheckLiveAidFrames(dlg, target + "/Capture");
    Shot(&dlg, "relocated-opened");

    Step("play the copy", 20);
    Click(dlg, 20167);
    EXPECT_TRUE(WaitFor([&] { return dlg.Playback().GetPosition() > 0.0; }, 3000)) << "the player does not run";
    Shot(&dlg, "relocated-playing");
    if (GetDlgItem(&dlg, 20191)->isVisible()) Click(dlg, 20191);

    const MovieKind& mpeg1 = kMovies[1];
    Step(std::string(mpeg1.step) + " of the copy", 90);
    const QString movie = target + "/aids.mpg";
    bool settingsShown = false;
    ExportMovie(dlg, mpeg1, movie, &settingsShown);
    EXPECT_TRUE(settingsShown);
    CheckMovie(mpeg1, movie.toStdString(), seconds);
    // Its last picture is the keyed frame: the green background, the plate left.
    auto r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", movie.toStdString(), "-f", "rawvideo", "-pix_fmt",
                         "rgb24", "-"});
    ASSERT_TRUE(r.Ok()) << r.err;
    const size_t bytes = 352 * 240 * 3;
    ASSERT_GE(r.out.size(), bytes);
    const QImage last = QImage(reinterpret_cast<const uchar*>(r.out.data() + r.out.size() - bytes), 352, 240, 352 * 3,
                               QImage::Format_RGB888)
                            .copy();
    EXPECT_TRUE(BackdropIs(last, QColor(0, 128, 0), 12)) << Colour(last, 0.5, 0.25);
    EXPECT_EQ(DarkCorners(last), DarkSide::Left);
  });
  QDir().rename(media + "-away", media);
  EXPECT_EQ(Warnings().join("\n").toStdString(), "");
}

// ---- what the user set survives quitting ----

// The folder a Settings dialog's Search button is given, chosen in its
// folder browser.
void ChooseFolder(QWidget* settings, int searchButton, const QString& folder) {
  bool seen = false;
  AnswerNextDialog(settings, 5000, [folder](QWidget* m) {
    auto* browser = qobject_cast<CFolderBrowserWnd*>(m);
    if (!browser) {
      ADD_FAILURE() << "\"" << m->windowTitle().toStdString() << "\" came instead of the folder browser";
      QTest::keyClick(m, Qt::Key_Escape);
      return;
    }
    browser->SelectFolder(folder);
    QTest::mouseClick(browser->OkButton(), Qt::LeftButton);
  }, &seen);
  QTest::mouseClick(GetDlgItem(settings, searchButton), Qt::LeftButton);
  EXPECT_TRUE(seen) << "no folder browser came";
}

// Dark pixels along a row of the preview picture between two columns.
int DarkRun(const QImage& img, int y, int x0, int x1) {
  int n = 0;
  for (int x = x0; x < x1; ++x) n += qGray(img.pixel(x, y)) < 40;
  return n;
}

TEST_F(Scenario, SettingsStrokeAndFoldersComeBackAfterQuitting) {
  const QString folder = root->path() + "/kept", project = folder + "/kept.cms";
  const QString frames = folder + "/frames", sound = folder + "/sound";
  for (const QString& f : {frames, sound}) QDir().mkpath(f);
  boxes.answer = IDOK;
  auto size320 = [](CStudioMainDlg& dlg) {
    return WaitFor([&] {
      CLiveStore::Guard lock(dlg.LiveStore());
      return dlg.LiveStore().Width() == 320 && dlg.LiveStore().Height() == 240;
    }, 5000);
  };
  const QPoint from(100, 120), to(400, 120);  // over the test picture's backdrop
  QString saved;

  RunStudio(
      [&](CStudioMainDlg& dlg) {
        Step("capture 3 frames at 10 fps and 320 x 240", 30);
        EXPECT_EQ(GetDlgItemAs<QComboBox>(&dlg, 20186)->currentText(), "10 Frame per second");
        EXPECT_TRUE(size320(dlg)) << "the camera does not deliver 320 x 240";
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(CaptureWithSpace(dlg)) << "capture " << i + 1;
        EXPECT_EQ(QDir(frames).entryList({"*.jpg"}).size(), 3);

        Step("draw a line on the preview", 20);
        Click(dlg, 20090);
        QWidget* preview = GetDlgItem(&dlg, 20004);
        QTest::mousePress(preview, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(preview, (from + to) / 2);
        QTest::mouseRelease(preview, Qt::LeftButton, Qt::NoModifier, to);
        ASSERT_EQ(dlg.Storyboard().m_lstStrokes.size(), 1u);

        Step("record narration at the first frame", 30);
        QTest::keyClick(dlg.Timeline(), Qt::Key_Home);
        Click(dlg, 20181);
        Click(dlg, 20172);
        ASSERT_TRUE(WaitFor([&] { return dlg.Narration().RecordState() == 2; }, 6000))
            << "the countdown did not end";
        QTest::qWait(1200);
        Click(dlg, 20173);
        EXPECT_TRUE(WaitFor([&] { return AudioCount(dlg) == 1; }, 5000));
        EXPECT_EQ(QDir(sound).entryList({"wavCap*.wav"}).size(), 1);

        Step("save and quit", 20);
        saved = Describe(dlg);
        bool seen = false;
        AnswerNextFileDialog(&dlg, folder, "kept.cms", &seen);
        QTest::keyClick(dlg.Timeline(), Qt::Key_S, Qt::ControlModifier);
        EXPECT_TRUE(seen);
        Click(dlg, 20176);
      },
      [&](QWidget* settings) {
        Choose(settings, 20206, "10 Frame per second");
        Choose(settings, 20007, "320 x 240");
        EXPECT_TRUE(WaitFor([&] { return GetDlgItem(settings, 20007)->isEnabled() && !g_bSettingsTimerBusy; }));
        ChooseFolder(settings, 20093, frames);
        ChooseFolder(settings, 20241, sound);
        // The movie is short: the narration may run on past its end.
        QTest::mouseClick(GetDlgItem(settings, 20244), Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
        EXPECT_FALSE(GetDlgItemAs<QCheckBox>(settings, 20244)->isChecked());
        EXPECT_EQ(GetDlgItemAs<QLineEdit>(settings, 20009)->text(), frames);
        Shot(settings, "settings-kept");
      });

  CIniDocument doc;
  ASSERT_TRUE(doc.Open(project.toStdString(), false));
  ProjectData data;
  ASSERT_EQ(ReadProjectDocument(doc, project.toStdString(), data), ProjectReadResult::Ok);
  EXPECT_EQ(data.frameRate, 10);
  EXPECT_EQ(data.width, 320);
  EXPECT_EQ(data.height, 240);
  EXPECT_EQ(QString::fromStdString(data.captureFolder), frames);
  EXPECT_EQ(QString::fromStdString(data.audioFolder), sound);
  ASSERT_EQ(data.strokes.size(), 1u);
  EXPECT_EQ(data.strokes[0].x1, 9 + from.x());
  EXPECT_EQ(data.strokes[0].y2, 35 + to.y());
  ASSERT_EQ(data.frames.size(), 3u);
  EXPECT_NEAR(data.frames[2].end, 0.3, 1e-6);

  RunStudio([&](CStudioMainDlg& dlg) {
    Step("reopen the project with Ctrl+O", 30);
    EXPECT_EQ(dlg.Storyboard().FrameDuration(), 0.2);  // a new run starts at 5 fps
    bool seen = false;
    AnswerNextFileDialog(&dlg, folder, "kept.cms", &seen);
    QTest::keyClick(dlg.Timeline(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(WaitFor([&] { return FrameCount(dlg) == 3 && !dlg.UiLocked(); }, 10000));
    EXPECT_EQ(GetDlgItemAs<QComboBox>(&dlg, 20186)->currentText(), "10 Frame per second");
    // The frames at 10 fps and the narration where it was.
    EXPECT_EQ(Describe(dlg).toStdString(), saved.toStdString());
    EXPECT_TRUE(saved.startsWith("frame 0.1000\nv 0.000-0.100\nv 0.100-0.200\nv 0.200-0.300\na 0.000-"))
        << saved.toStdString();
    EXPECT_TRUE(size320(dlg)) << "the camera was not set back to 320 x 240";

    Step("the line shows on the preview with Key drawing", 20);
    Click(dlg, 20092);
    ASSERT_TRUE(dlg.LivePainter().m_bKeyDrawing);
    QImage picture;
    EXPECT_TRUE(WaitFor([&] {
      picture = PreviewPicture(dlg);
      return DarkRun(picture, from.y(), from.x() + 10, to.x() - 10) == to.x() - from.x() - 20;
    }, 3000)) << "the line is not on the preview";
    EXPECT_EQ(DarkRun(picture, from.y() - 6, from.x() + 10, to.x() - 10), 0);
    Shot(&dlg, "kept-stroke");

    Step("a new frame goes to the project's capture folder", 20);
    Click(dlg, 20178);
    ASSERT_TRUE(CaptureWithSpace(dlg));
    EXPECT_EQ(QDir(frames).entryList({"*.jpg"}).size(), 4);
    dlg.Storyboard().SetModified(false);
    Click(dlg, 20176);
  });
  EXPECT_EQ(Warnings().join("\n").toStdString(), "");
}

}  // namespace

// Memory over a long capture session in the real main window: captures from
// the test camera with the onion skin on, the resident size measured every
// 100 captures, then a save and a DVD export of the whole storyboard. Last line:
// RESULT captures=... rss_mb_start=... rss_mb_captured=... rss_mb_exported=...
// export_s=... (captured: after the captures and the save; exported: after
// the export).
#include <app/CameraCommands.h>
#include <app/StudioApp.h>
#include <app/StudioMainDlg.h>

#include <capture/CameraCapture.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <registry/profile.h>
#include <storyboard/Storyboard.h>
#include <ui/msgbox.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

namespace {

// The heap bytes the program holds (in use, not what the allocator keeps).
double HeapInUseMb() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

double ResidentMb() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void PumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  } while (t.elapsed() < ms);
}

bool WaitFor(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < ms) PumpFor(5);
  return done();
}

}  // namespace

int main(int argc, char** argv) {
  int captures = 2000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--captures") == 0) captures = std::max(1, std::atoi(argv[i + 1]));
  // A private home: the run neither reads nor leaves the user's settings,
  // and its frames go to a folder that goes with it.
  QTemporaryDir home;
  for (const char* sub : {"/.config", "/run", "/tmp"}) QDir().mkpath(home.path() + sub);
  chmod((home.path() + "/run").toLocal8Bit().constData(), 0700);
  setenv("HOME", home.path().toLocal8Bit().constData(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() + "/.config").toLocal8Bit().constData(), 1);
  setenv("XDG_RUNTIME_DIR", (home.path() + "/run").toLocal8Bit().constData(), 1);
  setenv("QUENDRIK_TEST_DEVICES", "1", 1);
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (!getenv("ZT_PROGRAM_DIR")) {
    const std::string self = QFileInfo(QString::fromLocal8Bit(argv[0])).absolutePath().toStdString();
    setenv("ZT_PROGRAM_DIR", self.c_str(), 1);
  }
  QApplication qapp(argc, argv);
  ZtSetRegistryKey("vantorell", "vantorell Quendrik Studio 2.0");
  ZtSetMessageBoxHook([](const QString& text, UINT) {
    std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
    return IDOK;
  });
  CStudioApp app;
  app.LoadMenu();
  ZteeInitialize();
  double rssStart = 0, rssCaptured = 0, rssEnd = 0, exportSeconds = -1;
  int taken = 0;
  {
    CStudioMainDlg dlg(&app);
    // The Settings dialog of the start-up (and any other) is cancelled.
    QTimer dialogs;
    QObject::connect(&dialogs, &QTimer::timeout, [&] {
      if (QWidget* m = QApplication::activeModalWidget(); m && m != &dlg)
        if (auto* d = qobject_cast<QDialog*>(m)) d->reject();
    });
    dialogs.start(50);
    dlg.show();
    CCameraCapture& cam = dlg.Camera();
    CStoryboard& sb = dlg.Storyboard();
    if (!WaitFor([&] { return !dlg.UiLocked() && cam.m_bPreviewPainted; }, 20000) || !cam.m_bCameraOn) {
      std::fprintf(stderr, "the window or the test camera did not start\n");
      return 1;
    }
    dlg.CameraCommands().OnHScroll(IDC_ONION_SLIDE, 50);  // the onion skin at half strength
    PumpFor(300);
    rssStart = ResidentMb();
    std::printf("captures=0 rss_mb=%.1f\n", rssStart);
    const auto t0 = std::chrono::steady_clock::now();
    const int first = sb.Timeline().GetClipTrack()->GetCount();
    for (int i = 1; i <= captures; ++i) {
      cam.OnCapture();
      PumpFor(2);  // the preview and camera frames go on meanwhile
      if (i % 100 == 0) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::printf("captures=%d rss_mb=%.1f elapsed_s=%.1f\n", i, ResidentMb(), s);
        std::fflush(stdout);
      }
    }
    WaitFor([&] { return !cam.m_bCapturing; }, 5000);
    taken = sb.Timeline().GetClipTrack()->GetCount() - first;
    const std::string project = (home.path() + "/soak.cms").toStdString();
    if (!sb.Project().WriteProjectFile(project)) std::fprintf(stderr, "the project could not be saved\n");
    rssCaptured = ResidentMb();
    std::printf("saved rss_mb=%.1f heap_in_use_mb=%.1f\n", rssCaptured, HeapInUseMb());
    const std::string movie = (home.path() + "/soak.mpg").toStdString();
    if (ZteeSetTargetParameters(sb.Target(), "type=mpeg;subtype=dvd;ntsc=no;") &&
        ZteeOpenTargetOutput(sb.Target(), movie.c_str())) {
      int cancel = 0;
      const auto e0 = std::chrono::steady_clock::now();
      ZteeStartJoblist(nullptr, &cancel, nullptr);
      // The resident size while the render runs, every 10 seconds.
      QElapsedTimer sample;
      sample.start();
      while (!WaitFor([] { return !ZteeIsJoblistRunning(nullptr); }, 10000))
        std::printf("exporting %.0f s rss_mb=%.1f\n", sample.elapsed() / 1000.0, ResidentMb());
      exportSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - e0).count();
      if (!ZteeGetRenderResult(sb.Target())) std::fprintf(stderr, "the DVD export failed\n");
      std::printf("exported rss_mb=%.1f heap_in_use_mb=%.1f movie_mb=%.1f\n", ResidentMb(), HeapInUseMb(),
                  static_cast<double>(QFileInfo(QString::fromStdString(movie)).size()) / (1024.0 * 1024.0));
    } else {
      std::fprintf(stderr, "the DVD export could not start\n");
    }
    rssEnd = ResidentMb();
    sb.SetModified(false);
    dlg.OnClose();
  }
  ZteeUninitialize();
  std::printf("RESULT captures=%d rss_mb_start=%.1f rss_mb_captured=%.1f rss_mb_exported=%.1f export_s=%.1f\n", taken,
              rssStart, rssCaptured, rssEnd, exportSeconds);
  return taken == captures && exportSeconds >= 0 ? 0 : 1;
}

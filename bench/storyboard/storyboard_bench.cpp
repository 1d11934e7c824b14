// Times the project reader and writer, putting the read frames into the
// engine, and one timeline paint on a large storyboard; files go to
// $ZT_BENCH_TMP or $TMPDIR.
#include <storyboard/IniDocument.h>
#include <storyboard/ProjectFile.h>
#include <storyboard/Storyboard.h>
#include <storyboard/TimelineView.h>

#include <host/QuietHost.h>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <ui/format.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QScrollBar>
#include <QWidget>

#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Generates project files at a tenth of the frame count and at the full count, so that the printed
// pairs show how the costs grow with size. Reading a file yields the ProjectData that the save
// timing writes back and that TimeBuild later applies to a fresh storyboard. The pictures have to
// be linked before that build, and the engine initialized. Painting is timed last, on a separate
// storyboard filled with one repeated picture. This host supplies the storyboards with a plain
// widget as their window.
class BenchHost : public CQuietHost {
 public:
  // The base class is constructed before window, so at this point its constructor is given an
  // address and not yet a usable widget.
  BenchHost() : CQuietHost(&window) {}
  QWidget window;
};

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Runs f the given number of times and returns the fastest in milliseconds, which leaves out
// first-run costs and chance delays. With runs at 0 it would return the starting value 1e300.
template <class F>
double Best(int runs, F f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, Ms(std::chrono::steady_clock::now() - t0));
  }
  return best;
}

// A project file of n image frames, each its own 640x480 JPEG name.
std::string MakeProject(const std::string& folder, int n) {
  ProjectData d;
  d.captureFolder = folder + "/Capture";
  d.audioFolder = folder + "/AudioCapture";
  for (int i = 0; i < n; ++i) {
    ProjectFrame f;
    // Counting from 100000 keeps the names at six digits for up to 900000 frames: frame 0 is
    // 100000.jpg, frame 42 is 100042.jpg.
    f.file = folder + "/Capture/" + std::to_string(100000 + i) + ".jpg";
    // Multiplying, not adding up, keeps rounding errors from growing, and makes each end exactly
    // equal the next start: frame 3 runs from 0.6 to 0.8 s.
    f.start = 0.2 * i;
    f.end = 0.2 * (i + 1);
    d.frames.push_back(f);
  }
  const std::string path = folder + "/bench-" + std::to_string(n) + ".cms";
  CIniDocument doc;
  int serial = 0;
  doc.Open(path, true);
  BuildProjectDocument(d, doc, serial);
  doc.Save();
  return path;
}

// The fastest open and save, with the frames as read back from the file at path, so that TimeBuild
// need not read it again.
struct Timing {
  double openMs, saveMs;
  ProjectData data;
  std::string path;
};

Timing TimeReaderAndWriter(const std::string& folder, int n) {
  const std::string path = MakeProject(folder, n);
  ProjectData data;
  const double open = Best(5, [&] {
    CIniDocument doc;
    doc.Open(path, false);
    // Each run starts from empty data, so nothing read by the run before is carried over.
    data = ProjectData{};
    ReadProjectDocument(doc, path, data);
  });
  // Saving goes to a second file, which leaves the generated project as it was.
  const std::string out = folder + "/saved-" + std::to_string(n) + ".cms";
  const double save = Best(5, [&] {
    CIniDocument doc;
    int serial = 0;
    doc.Open(out, true);
    BuildProjectDocument(data, doc, serial);
    doc.Save();
  });
  return {open, save, data, path};
}

// Every frame's picture exists: each name a hard link of one JPEG.
bool LinkPictures(const ProjectData& data, const std::string& jpeg) {
  // A name that already exists is accepted: an earlier run may have left it, and the small
  // project's names are also the first ones of the big project.
  for (const ProjectFrame& f : data.frames)
    if (::link(jpeg.c_str(), f.file.c_str()) != 0 && errno != EEXIST) return false;
  return true;
}

// Putting the opened project's frames into the engine and the timeline, as
// the studio does after reading the file.
double TimeBuild(const Timing& t) {
  // Declared before the storyboard, so the host is destroyed after it and outlives the reference
  // handed over.
  BenchHost host;
  CStoryboard sb(host);
  sb.InitEditor();
  const auto t0 = std::chrono::steady_clock::now();
  sb.ApplyProject(t.data, t.path);
  const double ms = Ms(std::chrono::steady_clock::now() - t0);
  // A wrong count is only reported on stderr; the time is returned all the same.
  if (sb.Timeline().GetClipTrack()->GetCount() != static_cast<int>(t.data.frames.size()))
    std::fprintf(stderr, "storyboard-bench: built %d of %zu frames\n", sb.Timeline().GetClipTrack()->GetCount(),
                 t.data.frames.size());
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 10000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
  // Qt picks its platform plugin when QApplication is constructed, so the default has to be set
  // before that. A value from the caller is kept.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  // Comes after QApplication, whose constructor sets the locale from the environment on Unix.
  ZtPinNumericLocale();
  const char* root = std::getenv("ZT_BENCH_TMP") ? std::getenv("ZT_BENCH_TMP") : std::getenv("TMPDIR");
  const std::string folder = std::string(root ? root : "/tmp") + "/storyboard-bench";
  QDir().mkpath(QString::fromStdString(folder + "/Capture"));

  // With 10000 frames this is 1000; a cost that grows in step with the frames then shows about ten
  // times as much for the big project.
  const Timing small = TimeReaderAndWriter(folder, std::max(1, frames / 10));
  const Timing big = TimeReaderAndWriter(folder, frames);
  std::printf("reader and writer, %d frames: open %.2f ms, save %.2f ms\n", std::max(1, frames / 10),
              small.openMs, small.saveMs);
  std::printf("reader and writer, %d frames: open %.2f ms, save %.2f ms\n", frames, big.openMs, big.saveMs);

  // The timeline of a storyboard with that many frames of one picture.
  QImage picture(640, 480, QImage::Format_RGB888);
  picture.fill(QColor(90, 140, 200));
  const std::string jpeg = folder + "/Capture/frame.jpg";
  if (!picture.save(QString::fromStdString(jpeg), "JPG")) {
    std::fprintf(stderr, "storyboard-bench: cannot write %s\n", jpeg.c_str());
    return 1;
  }
  ZteeInitialize();
  double build = 0.0;
  if (!LinkPictures(big.data, jpeg)) {
    std::fprintf(stderr, "storyboard-bench: cannot link the frames' pictures\n");
    return 1;
  }
  // The comma operator links first and then times, so linking stays out of the measurement. The
  // links for the big project already cover these names.
  const double buildSmall = (LinkPictures(small.data, jpeg), TimeBuild(small));
  build = TimeBuild(big);
  std::printf("build, %d frames: %.2f ms; %d frames: %.2f ms\n", std::max(1, frames / 10), buildSmall, frames, build);
  double paint = 0.0;
  {
    BenchHost host;
    CStoryboard sb(host);
    sb.InitEditor();
    sb.m_bCameraMode = true;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) sb.AddImageClip(jpeg, i, 0.2, 1);
    sb.Timeline().RulerSizeChange();
    std::printf("storyboard of %d frames of one picture built in %.2f ms\n", frames,
                Ms(std::chrono::steady_clock::now() - t0));
    std::printf("timeline: %d frames\n", sb.Timeline().GetClipTrack()->GetCount());
    CTimelineView view(&sb.Timeline());
    view.resize(1000, 152);
    view.Sync();
    QImage target(view.size(), QImage::Format_RGB32);
    // One paint before the timing starts, so that work done only the first time is not counted.
    view.render(&target);
    // Each run moves the scroll bar on by one step, so the paint covers a shifted part of the
    // timeline as it does while scrolling.
    paint = Best(20, [&] {
      view.ScrollBar()->setValue(view.ScrollBar()->value() + view.ScrollBar()->singleStep());
      view.render(&target);
    });
  }
  ZteeUninitialize();
  std::printf("RESULT frames=%d build_ms=%.2f open_ms=%.2f save_ms=%.2f paint_ms=%.2f\n", frames, build, big.openMs,
              big.saveMs, paint);
  return 0;
}

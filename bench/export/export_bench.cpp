// DVD export through project-tool against FFmpeg's own DVD target on the same
// pictures with one thread and with its default threads, for two storyboards
// at 25 frames a second: 500 640x480 JPEG pictures (case dvd) and 200
// 6000x4000 photos of quality 92 (case photos, kept in
// <TMPDIR>/zt-bench-photos between runs). `--case dvd|photos` runs one of
// them. Per case the last line: RESULT case=... frames=... fps_ours=...
// fps_ffmpeg_1thread=... fps_ffmpeg=... ratio=... (ours over one-thread
// FFmpeg) cpu_ms_per_frame_ours=... cpu_ms_per_frame_ffmpeg=... (one-thread
// FFmpeg's).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <QImage>

#include <testsupport/process.h>

#include "storyboard_fixture.h"

using namespace bench_export;

namespace {

constexpr int kPhotos = 200;

void Report(const char* name, const std::string& dir, int frames) {
  const std::string tool = ProgramFolder() + "project-tool";
  const RunCost ours = Measure({tool, "export", dir + "/bench.cms", dir + "/ours.mpg", "type=mpeg;subtype=dvd;ntsc=no;"});
  const std::vector<std::string> dvd{"-framerate", "25", "-i", dir + "/%d.jpg", "-target", "pal-dvd"};
  const RunCost one = Measure(zt_test::Concat(
      {{"ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1"}, dvd, {"-threads", "1", dir + "/ff1.mpg"}}));
  const RunCost many = Measure(zt_test::Concat({{"ffmpeg", "-nostdin", "-v", "error", "-y"}, dvd, {dir + "/ff.mpg"}}));
  std::printf("%s seconds: ours %.2f, ffmpeg one thread %.2f, ffmpeg %.2f\n", name, ours.seconds, one.seconds,
              many.seconds);
  std::printf(
      "RESULT case=%s frames=%d fps_ours=%.1f fps_ffmpeg_1thread=%.1f fps_ffmpeg=%.1f ratio=%.2f "
      "cpu_ms_per_frame_ours=%.2f cpu_ms_per_frame_ffmpeg=%.2f\n",
      name, frames, frames / ours.seconds, frames / one.seconds, frames / many.seconds, one.seconds / ours.seconds,
      ours.cpuMs / frames, one.cpuMs / frames);
  std::fflush(stdout);
}

// 200 photos of FFmpeg's test pattern at 6000x4000, written as quality 92
// JPEG; made once and kept.
std::string MakePhotos() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zt-bench-photos";
  std::error_code ec;
  if (std::filesystem::exists(dir + "/" + std::to_string(kPhotos) + ".jpg", ec)) {
    WriteProject(dir, kPhotos);
    return dir;
  }
  RemoveFolder(dir);
  std::filesystem::create_directories(dir + "/raw", ec);
  Seconds({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=6000x4000:rate=25", "-frames:v",
           std::to_string(kPhotos), "-qmin", "1", "-q:v", "1", dir + "/raw/%d.jpg"});
  const unsigned workers = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  bool failed = false;
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&, w] {
      for (int i = 1 + static_cast<int>(w); i <= kPhotos; i += static_cast<int>(workers)) {
        const std::string raw = dir + "/raw/" + std::to_string(i) + ".jpg";
        QImage photo(QString::fromStdString(raw));
        if (photo.isNull() || !photo.save(QString::fromStdString(dir + "/" + std::to_string(i) + ".jpg"), "JPG", 92))
          failed = true;
        std::filesystem::remove(raw);
      }
    });
  for (auto& t : pool) t.join();
  std::filesystem::remove_all(dir + "/raw", ec);
  if (failed) {
    std::fprintf(stderr, "bench_export: the photos could not be made\n");
    RemoveFolder(dir);
    std::exit(1);
  }
  WriteProject(dir, kPhotos);
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  std::string only;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--case") == 0) only = argv[i + 1];
  if (only.empty() || only == "dvd") {
    const std::string dir = MakeStoryboard("zt-bench-export");
    Report("dvd", dir, kFrames);
    RemoveFolder(dir);
  }
  if (only.empty() || only == "photos") {
    const std::string dir = MakePhotos();
    Report("photos", dir, kPhotos);
    for (const char* f : {"/ours.mpg", "/ff1.mpg", "/ff.mpg"}) std::filesystem::remove(dir + f);
  }
  return 0;
}

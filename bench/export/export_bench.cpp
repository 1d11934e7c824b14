// A 500-frame storyboard of 640x480 JPEG pictures at 25 frames a second
// exported as DVD through project-tool, against FFmpeg's own DVD target on
// the same pictures with one thread and with its default threads. The last
// line: RESULT frames=... fps_ours=... fps_ffmpeg_1thread=... fps_ffmpeg=...
// ratio=... (ours over one-thread FFmpeg).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr int kFrames = 500;

double Seconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system((command + " > /dev/null 2>&1").c_str());
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0) {
    std::fprintf(stderr, "bench_export: failed: %s\n", command.c_str());
    std::exit(1);
  }
  return s;
}

std::string ProgramFolder(const char* argv0) {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  std::string self = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(argv0);
  return self.substr(0, self.find_last_of('/') + 1);
}

}  // namespace

int main(int, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp ? tmp : "/tmp") + "/zt-bench-export";
  std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
  Seconds("ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=25 -frames:v " +
          std::to_string(kFrames) + " -q:v 3 " + dir + "/%d.jpg");
  {
    std::ofstream f(dir + "/bench.cms", std::ios::binary);
    f << "[PROJECT]\r\nVERSION=2.0\r\nWIDTH=640\r\nHEIGHT=480\r\nFRAMERATE=25\r\n\r\n[VIDEO1TRACK]\r\n";
    for (int i = 0; i < kFrames; ++i) {
      char line[512];
      std::snprintf(line, sizeof(line), "USERCLIP=%s/%d.jpg,%f,%f,0,0\r\n", dir.c_str(), i + 1,
                    i / 25.0, (i + 1) / 25.0);
      f << line;
    }
  }
  const std::string tool = ProgramFolder(argv[0]) + "project-tool";
  const double ours = Seconds(tool + " export " + dir + "/bench.cms " + dir + "/ours.mpg \"type=mpeg;subtype=dvd;ntsc=no;\"");
  const std::string ffmpeg = "ffmpeg -v error -y -framerate 25 -i " + dir + "/%d.jpg -target pal-dvd ";
  const double one = Seconds(ffmpeg.substr(0, 7) + "-threads 1 " + ffmpeg.substr(7) + "-threads 1 " + dir + "/ff1.mpg");
  const double many = Seconds(ffmpeg + dir + "/ff.mpg");
  std::printf("seconds: ours %.2f, ffmpeg one thread %.2f, ffmpeg %.2f\n", ours, one, many);
  std::printf("RESULT frames=%d fps_ours=%.1f fps_ffmpeg_1thread=%.1f fps_ffmpeg=%.1f ratio=%.2f\n",
              kFrames, kFrames / ours, kFrames / one, kFrames / many, one / ours);
  std::system(("rm -rf " + dir).c_str());
  return 0;
}

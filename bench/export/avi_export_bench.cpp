// The 500-frame storyboard of the DVD benchmark (640x480 JPEG pictures at 25
// frames a second) exported as Motion JPEG AVI with PCM sound through
// project-tool, against FFmpeg with one thread making the same file from the
// same pictures. The last line: RESULT frames=... fps_ours=...
// fps_ffmpeg_1thread=... ratio=... (ours over one-thread FFmpeg).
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
    std::fprintf(stderr, "bench_avi_export: failed: %s\n", command.c_str());
    std::exit(1);
  }
  return s;
}

std::string Hex(const std::string& text) {
  std::string out;
  char pair[3];
  for (unsigned char c : text) {
    std::snprintf(pair, sizeof(pair), "%02X", c);
    out += pair;
  }
  return out;
}

}  // namespace

int main(int, char**) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp ? tmp : "/tmp") + "/zt-bench-avi-export";
  std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
  Seconds("ffmpeg -v error -f lavfi -i testsrc2=size=640x480:rate=25 -frames:v " + std::to_string(kFrames) +
          " -q:v 3 " + dir + "/%d.jpg");
  {
    std::ofstream f(dir + "/bench.cms", std::ios::binary);
    f << "[PROJECT]\r\nVERSION=2.0\r\nWIDTH=640\r\nHEIGHT=480\r\nFRAMERATE=25\r\n\r\n[VIDEO1TRACK]\r\n";
    for (int i = 0; i < kFrames; ++i) {
      char line[512];
      std::snprintf(line, sizeof(line), "USERCLIP=%s/%d.jpg,%f,%f,0,0\r\n", dir.c_str(), i + 1, i / 25.0,
                    (i + 1) / 25.0);
      f << line;
    }
  }
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string folder = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("./");
  folder = folder.substr(0, folder.find_last_of('/') + 1);
  const std::string mjpeg = Hex("@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\MJPG");
  // Quality 7500 is the compressor's scale 8.5; FFmpeg gets the nearest scale, 8.
  const double ours = Seconds(folder + "project-tool export " + dir + "/bench.cms " + dir +
                              "/ours.avi \"type=avi;render=full;width=640;height=480;framerate=25;samplerate=48000;"
                              "avi_quality=7500;avi_video=" + mjpeg + ";\"");
  const double one = Seconds("ffmpeg -v error -y -threads 1 -framerate 25 -i " + dir +
                             "/%d.jpg -f lavfi -i anullsrc=r=48000:cl=stereo -t 20 -threads 1 -c:v mjpeg -q:v 8 "
                             "-pix_fmt yuvj420p -c:a pcm_s16le " + dir + "/ff1.avi");
  std::printf("seconds: ours %.2f, ffmpeg one thread %.2f\n", ours, one);
  std::printf("RESULT frames=%d fps_ours=%.1f fps_ffmpeg_1thread=%.1f ratio=%.2f\n", kFrames, kFrames / ours,
              kFrames / one, one / ours);
  std::system(("rm -rf " + dir).c_str());
  return 0;
}

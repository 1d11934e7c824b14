// The 500-frame storyboard of the DVD benchmark (640x480 JPEG pictures at 25
// frames a second) exported as Motion JPEG AVI with PCM sound through
// project-tool, against FFmpeg with one thread making the same file from the
// same pictures. The last line: RESULT frames=... fps_ours=...
// fps_ffmpeg_1thread=... ratio=... (ours over one-thread FFmpeg).
#include <cstdio>
#include <string>

#include <testsupport/process.h>

#include "storyboard_fixture.h"

using namespace bench_export;

namespace {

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

int main() {
  const std::string dir = MakeStoryboard("zt-bench-avi-export");
  const std::string folder = ProgramFolder();
  const std::string mjpeg = Hex("@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\MJPG");
  // Quality 7500 is the compressor's scale 8.5; FFmpeg gets the nearest scale, 8.
  const double ours = Seconds({folder + "project-tool", "export", dir + "/bench.cms", dir + "/ours.avi",
                               "type=avi;render=full;width=640;height=480;framerate=25;samplerate=48000;"
                               "avi_quality=7500;avi_video=" + mjpeg + ";"});
  const double one = Seconds(zt_test::Concat(
      {zt_test::Words("ffmpeg -nostdin -v error -y -threads 1 -framerate 25 -i"), {dir + "/%d.jpg"},
       zt_test::Words("-f lavfi -i anullsrc=r=48000:cl=stereo -t 20 -threads 1 -c:v mjpeg -q:v 8 -pix_fmt yuvj420p "
                      "-c:a pcm_s16le"),
       {dir + "/ff1.avi"}}));
  std::printf("seconds: ours %.2f, ffmpeg one thread %.2f\n", ours, one);
  std::printf("RESULT frames=%d fps_ours=%.1f fps_ffmpeg_1thread=%.1f ratio=%.2f\n", kFrames, kFrames / ours,
              kFrames / one, one / ours);
  RemoveFolder(dir);
  return 0;
}

// A 500-frame storyboard of 640x480 JPEG pictures at 25 frames a second
// exported as DVD through project-tool, against FFmpeg's own DVD target on
// the same pictures with one thread and with its default threads. The last
// line: RESULT frames=... fps_ours=... fps_ffmpeg_1thread=... fps_ffmpeg=...
// ratio=... (ours over one-thread FFmpeg).
#include <cstdio>
#include <string>
#include <vector>

#include <testsupport/process.h>

#include "storyboard_fixture.h"

using namespace bench_export;

int main() {
  const std::string dir = MakeStoryboard("zt-bench-export");
  const std::string tool = ProgramFolder() + "project-tool";
  const double ours =
      Seconds({tool, "export", dir + "/bench.cms", dir + "/ours.mpg", "type=mpeg;subtype=dvd;ntsc=no;"});
  const std::vector<std::string> dvd{"-framerate", "25", "-i", dir + "/%d.jpg", "-target", "pal-dvd"};
  const double one = Seconds(zt_test::Concat(
      {{"ffmpeg", "-nostdin", "-v", "error", "-y", "-threads", "1"}, dvd, {"-threads", "1", dir + "/ff1.mpg"}}));
  const double many = Seconds(zt_test::Concat({{"ffmpeg", "-nostdin", "-v", "error", "-y"}, dvd, {dir + "/ff.mpg"}}));
  std::printf("seconds: ours %.2f, ffmpeg one thread %.2f, ffmpeg %.2f\n", ours, one, many);
  std::printf("RESULT frames=%d fps_ours=%.1f fps_ffmpeg_1thread=%.1f fps_ffmpeg=%.1f ratio=%.2f\n", kFrames,
              kFrames / ours, kFrames / one, kFrames / many, one / ours);
  RemoveFolder(dir);
  return 0;
}

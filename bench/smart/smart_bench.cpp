// A 60 s DV-AVI clip whose first 2 s carry a title effect, exported once in
// full and once smart (the untouched frames copied); both must show the
// clip's pictures. The last line (goal: a speed-up of 5 or more):
// RESULT smart_s=... full_s=... speedup=... goal_speedup=5
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <engine/ZtClip.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtFile.h>
#include <render/ZtDShowEditTarget.h>
#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>

namespace {

// The title: a band across the picture.
int Title(void*, const BITMAPINFOHEADER* format, void* frame, double, double, double) {
  auto* p = static_cast<unsigned char*>(frame);
  const int w = format->biWidth, h = format->biHeight < 0 ? -format->biHeight : format->biHeight;
  const int row = (w * 3 + 3) / 4 * 4;
  for (int y = h / 3; y < h / 2; ++y)
    for (int x = 0; x < w * 3; ++x) p[y * row + x] = 235;
  return 1;
}

double Export(const std::string& source, const std::string& movie, const char* render) {
  ZtHandle job = ZteeCreateJoblist("Editor", nullptr, nullptr, "/tmp");
  auto* target = static_cast<ZtDShowEditTarget*>(ZteeCreateTarget(job, 3));
  auto* file = static_cast<ZtFile*>(ZteeOpenFile(source.c_str(), job));
  if (target == nullptr || file == nullptr) {
    std::fprintf(stderr, "bench_smart: cannot open %s\n", source.c_str());
    std::exit(1);
  }
  const std::string parameters =
      std::string("type=dvavi;subtype=type2;ntsc=no;samplerate=48000;render=") + render + ";";
  target->SetParameters(parameters.c_str());
  auto* clip = new ZtClip(file, 0.0, 60.0, 0.0);
  target->AddClip(clip);
  ZteeAddFilter(target->m_videoTracks.front(), ZteeRegisterVideoEffect(Title, 0), 0.0, 2.0, nullptr);
  target->OpenOutput(movie.c_str());
  const auto start = std::chrono::steady_clock::now();
  ZteeRunJoblist(job, nullptr, nullptr, nullptr);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ZteeGetRenderResult(target)) {
    std::fprintf(stderr, "bench_smart: the %s export failed\n", render);
    std::exit(1);
  }
  ZteeDeleteJoblist(job);
  return s;
}

// Luma PSNR of picture n of the movie against the same picture of the
// source, as ffmpeg decodes both; 0 when either cannot be decoded.
double PicturePsnr(const std::string& movie, const std::string& source, int n) {
  auto picture = [n](const std::string& path) {
    const zt_test::ProgramResult r =
        zt_test::RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-vf",
                             "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1", "-f", "rawvideo",
                             "-pix_fmt", "gray", "-"});
    return r.Ok() ? r.out : std::string();
  };
  const std::string a = picture(movie), b = picture(source);
  if (a.empty() || a.size() != b.size()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    sum += d * d;
  }
  return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

}  // namespace

int main() {
  ZteeInitialize();
  ZtInstallRenderTargets();
  const std::string dir = zt_test::MakeScratchFolder("zt-bench-smart");
  std::string errors;
  const std::string source = dir.empty() ? std::string() : zt_test::MakeWithFfmpeg(
      dir + "/source.avi",
      zt_test::Words("-f lavfi -i testsrc2=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                     "-t 60 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f avi"),
      &errors);
  if (source.empty()) {
    std::fprintf(stderr, "bench_smart: no source clip: %s\n", errors.c_str());
    return 1;
  }
  const double full = Export(source, dir + "/full.avi", "full");
  const double smart = Export(source, dir + "/smart.avi", "smart");
  // Both movies show the source's pictures past the title (a render of
  // black frames would measure nothing).
  for (const char* movie : {"full.avi", "smart.avi"}) {
    const double db = PicturePsnr(dir + "/" + movie, source, 750);
    if (db < 35.0) {
      std::fprintf(stderr, "bench_smart: picture 750 of %s is not the source's (%.1f dB)\n", movie, db);
      return 1;
    }
  }
  std::printf("RESULT smart_s=%.2f full_s=%.2f speedup=%.1f goal_speedup=5\n", smart, full, full / smart);
  zt_test::RemoveTree(dir);
  ZteeUninitialize();
  return 0;
}

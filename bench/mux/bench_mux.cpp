// Wall time of a DVD multiplex of the same 2-minute elementary streams, ours
// against `ffmpeg -f dvd`. Last line: RESULT sec_ours=... sec_ffmpeg=... ratio=...
#include <benchmark/benchmark.h>
#include <mpeg/Mux.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>

namespace {

// Encodes one video and one audio stream with ffmpeg, then times two ways of joining them into a
// DVD file. MakeInputs has to succeed before the benchmarks run, as both take their input paths
// from these globals. Each benchmark leaves its fastest run in g_ours or g_ffmpeg, and main works
// out the ratio from those two once the library has finished.
std::string g_dir, g_video, g_audio;
double g_ours = 0, g_ffmpeg = 0;

bool MakeInputs() {
  g_dir = zt_test::MakeScratchFolder("bench_mux");
  if (g_dir.empty()) return false;
  g_video = zt_test::MakeWithFfmpeg(
      g_dir + "/dvd.m2v", zt_test::Words("-f lavfi -i testsrc2=size=720x576:rate=25 -t 120 -c:v mpeg2video -aspect 4:3 "
                                         "-b:v 6000k -maxrate 8000k -bufsize 1835008 -g 12 -bf 2 -f mpeg2video"));
  g_audio = zt_test::MakeWithFfmpeg(
      g_dir + "/dvd.mp2",
      zt_test::Words("-f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 120 -c:a mp2 -b:a 224k -f mp2"));
  return !g_video.empty() && !g_audio.empty();
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_OursDvd(benchmark::State& state) {
  const std::string out = g_dir + "/ours.mpg";
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    ZtMpegMux mux(nullptr);
    if (!mux.Run(g_video.c_str(), g_audio.c_str(), out.c_str(), kMuxDvd, FALSE))
      state.SkipWithError("multiplex failed");
    const double s = Seconds(t0);
    state.SetIterationTime(s);
    // Keeps the fastest run, the one least disturbed by other load: 2.0, 1.8 and 1.9 s leave 1.8.
    // Zero stands for no run yet.
    if (g_ours == 0 || s < g_ours) g_ours = s;
  }
}

void BM_FfmpegDvd(benchmark::State& state) {
  // -c copy makes ffmpeg multiplex without encoding again, and -y lets later iterations overwrite
  // the first one's output. The time measured below includes starting the process.
  const std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", g_video, "-i", g_audio,
                                      "-c", "copy", "-f", "dvd", g_dir + "/ffmpeg.mpg"};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!zt_test::RunProgram(args).Ok()) state.SkipWithError("ffmpeg failed");
    const double s = Seconds(t0);
    state.SetIterationTime(s);
    if (g_ffmpeg == 0 || s < g_ffmpeg) g_ffmpeg = s;
  }
}

BENCHMARK(BM_OursDvd)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegDvd)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!MakeInputs()) {
    std::fprintf(stderr, "bench_mux: cannot make the input streams with ffmpeg\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  zt_test::RemoveTree(g_dir);
  // A ratio below 1 means ours was faster: 1.2 s against 1.5 s gives 0.800. Without an ffmpeg
  // time, as when a benchmark filter leaves it out, the ratio prints as 0.000.
  std::printf("RESULT sec_ours=%.3f sec_ffmpeg=%.3f ratio=%.3f\n", g_ours, g_ffmpeg,
              g_ffmpeg > 0 ? g_ours / g_ffmpeg : 0.0);
  return 0;
}

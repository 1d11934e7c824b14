// MPEG header analysis, media-file probes and frame grabs.
#include <benchmark/benchmark.h>

#include <engine/ZtAviFile.h>
#include <engine/ZtEngine.h>
#include <engine/ZtMpegAnalyzer.h>
#include <engine/ZtMpegFile.h>

#include <cstdlib>
#include <string>

#include "media_fixtures.h"

namespace {

using zt_media::MakeMedia;
using zt_media::Tone;
using zt_media::Video;

// The static local makes the file on the first call and later calls return the same path, so calls
// inside a timed loop cost next to nothing once main has run each of these functions.
const std::string& Dvd() {
  static const std::string path = MakeMedia(
      "bench-dvd.mpg", Video("720x576", "25", 30) + Tone(48000, 30) + "-target pal-dvd");
  return path;
}
const std::string& AudioOnly() {
  static const std::string path =
      MakeMedia("bench-audio.mpg", Tone(48000, 30) + "-c:a mp2 -b:a 192k -f mpeg");
  return path;
}
const std::string& Mjpeg() {
  static const std::string path = MakeMedia(
      "bench-mjpeg.avi", Video("640x480", "25", 10) + Tone(48000, 10) +
                             "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le -f avi");
  return path;
}

// The analysis stops at the first headers of a multiplexed file.
void BM_AnalyzeDvd(benchmark::State& state) {
  // A new analyzer for each pass keeps results of one pass from shortening the next.
  for (auto _ : state) {
    ZtMpegAnalyzer a;
    int video = 0, audio = 0;
    a.Analyze(Dvd().c_str(), &video, &audio);
    benchmark::DoNotOptimize(video + audio);
  }
}
BENCHMARK(BM_AnalyzeDvd)->Unit(benchmark::kMicrosecond);

// A file with audio but no video is read to its end.
void BM_AnalyzeAudioOnly(benchmark::State& state) {
  for (auto _ : state) {
    ZtMpegAnalyzer a;
    int video = 0, audio = 0;
    a.Analyze(AudioOnly().c_str(), &video, &audio);
    benchmark::DoNotOptimize(video + audio);
  }
}
BENCHMARK(BM_AnalyzeAudioOnly)->Unit(benchmark::kMillisecond);

// Constructing, opening and closing the file object all fall inside the loop, so the time is that
// of a whole probe. File needs a constructor that accepts nullptr, Open and GetDuration.
template <class File>
void Probe(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    File f(nullptr);
    f.Open(path.c_str());
    benchmark::DoNotOptimize(f.GetDuration());
  }
}
void BM_ProbeMpegFile(benchmark::State& state) { Probe<ZtMpegFile>(state, Dvd()); }
void BM_ProbeAviFile(benchmark::State& state) { Probe<ZtAviFile>(state, Mjpeg()); }
BENCHMARK(BM_ProbeMpegFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProbeAviFile)->Unit(benchmark::kMillisecond);

// Picture callback that only counts: context must point to an int that outlives the grab.
int Count(void* context, int, const BITMAPINFOHEADER*, const void*) {
  ++*static_cast<int*>(context);
  return 1;
}

// One picture from the middle of a file: open, seek, decode, convert.
void BM_GrabFrame(benchmark::State& state) {
  // The argument picks the file: 1 is the DVD stream, 0 the Motion JPEG AVI.
  const std::string& path = state.range(0) ? Dvd() : Mjpeg();
  ZtFile f(nullptr);
  f.Open(path.c_str());
  int frames = 0;
  for (auto _ : state) f.GrabFrame(5.02, Count, &frames, 0, 0);
  // A total over the iterations, not an average; with one callback for each grab it equals the
  // iteration count.
  state.counters["pictures"] = frames;
}
BENCHMARK(BM_GrabFrame)->Arg(0)->Arg(1)->ArgNames({"dvd"})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The final 0 leaves a value already set in the environment alone. It is set before the engine
  // starts.
  setenv("QUENDRIK_TEST_DEVICES", "1", 0);
  ZteeInitialize();
  // Making the files runs an encoder, so without these calls the first benchmark to use a file
  // would have that time counted in its own.
  Dvd(), AudioOnly(), Mjpeg();  // made before any timing
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  ZteeUninitialize();
  return 0;
}

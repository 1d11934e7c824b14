// Throughput of the splitter's demultiplexing against ffmpeg copying the same
// streams into its null muxer. The last line is
// RESULT mbps_ours=... mbps_ffmpeg=... ratio=...
#include "split_graph.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <testsupport/process.h>

namespace {

// Builds a large VOB file, or takes one left by an earlier run, and sends it once through the
// splitter graph and once through ffmpeg. main sets g_path and g_megabytes before the benchmarks
// start, and both divide that same file size by their own wall time. The seconds they leave in the
// globals become the closing rates; a benchmark that fails returns before setting its own, so its
// rate prints as 0.
std::string g_path;
double g_megabytes = 0;
double g_oursSeconds = 0;
double g_ffmpegSeconds = 0;

long long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// A 32 MB piece with MPEG-2 video, MP2, AC-3 and LPCM, repeated to the size asked.
bool MakeStream(const std::string& dir, long long megabytes, std::string* out) {
  const std::string piece = dir + "/bench_piece.vob";
  // A piece that is already there and not empty is used again, which saves the encoding on later
  // runs.
  if (FileSize(piece) <= 0) {
    const std::vector<std::string> args = zt_test::Words(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=720x576:rate=25 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i sine=frequency=660:sample_rate=48000 "
        "-f lavfi -i sine=frequency=880:sample_rate=48000 -t 24 -map 0:v -map 1:a -map 2:a -map 3:a "
        "-c:v mpeg2video -b:v 8M -maxrate 9M -bufsize 1835k -g 12 -c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k "
        "-c:a:2 pcm_dvd -ac:a:2 2 -f vob");
    if (!zt_test::RunProgram(zt_test::Concat({args, {piece}})).Ok()) return false;
  }
  const long long pieceSize = FileSize(piece);
  if (pieceSize <= 0) return false;
  *out = dir + "/bench_" + std::to_string(megabytes) + "mb.vob";
  const long long want = megabytes * 1024 * 1024;
  // A file from an earlier run serves again if it is at least as long as the size asked.
  if (FileSize(*out) >= want) return true;
  std::FILE* in = std::fopen(piece.c_str(), "rb");
  std::FILE* o = std::fopen(out->c_str(), "wb");
  if (!in || !o) return false;
  std::vector<char> buf(static_cast<std::size_t>(pieceSize));
  const bool ok = std::fread(buf.data(), 1, buf.size(), in) == buf.size();
  std::fclose(in);
  // Whole pieces are written, so the file can exceed the request: with a 30 MB piece and 100 MB
  // asked, four copies make 120 MB.
  for (long long written = 0; ok && written < want; written += pieceSize) std::fwrite(buf.data(), 1, buf.size(), o);
  std::fclose(o);
  return ok;
}

// The splitter in a graph: file source, splitter, and a counting renderer on
// every output, run without a clock.
void BM_Splitter(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    unsigned long long delivered = 0;
    {
      // The graph lives in this inner block so that its teardown falls within the measured time,
      // as ffmpeg's exit does in the other benchmark.
      SplitGraph g;
      std::wstring path(g_path.begin(), g_path.end());
      if (FAILED(g.Build(path, std::string(), true))) {
        state.SkipWithError("the graph does not build");
        return;
      }
      if (g.RunToEnd(600000) != EC_COMPLETE) {
        state.SkipWithError("the graph did not complete");
        return;
      }
      // The byte counts have to be read here, before the end of the block destroys the graph and
      // its sinks.
      for (auto& o : g.outputs) delivered += o.sink->ByteCount();
    }
    benchmark::DoNotOptimize(delivered);
    g_oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The rate rests on the size of the input file, as ffmpeg's does; the bytes that reach the
    // sinks are only reported beside it.
    state.counters["MB/s"] = g_megabytes / g_oursSeconds;
    state.counters["delivered_MB"] = static_cast<double>(delivered) / (1024.0 * 1024.0);
  }
}

void BM_Ffmpeg(benchmark::State& state) {
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // -map 0 takes every stream. By default ffmpeg would pick a single audio stream, and would
    // have less to do than the splitter.
    if (!zt_test::RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "quiet", "-i", g_path, "-map", "0",
                              "-c", "copy", "-f", "null", "-"})
             .Ok()) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    g_ffmpegSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["MB/s"] = g_megabytes / g_ffmpegSeconds;
  }
}

}  // namespace

int main(int argc, char** argv) {
  long long megabytes = 1024;
  // Arguments other than --size-mb go on to the benchmark library, which expects the program name
  // in the first place.
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--size-mb") == 0 && i + 1 < argc)
      megabytes = std::atoll(argv[++i]);
    else
      rest.push_back(argv[i]);
  }
  // atoll gives 0 for text that is not a number, so such a value falls back to 1024 as well.
  if (megabytes <= 0) megabytes = 1024;
  const char* dir = std::getenv("ZT_BENCH_TMP");
  // A variable that is set but empty counts as unset, here and for the next fallback.
  if (!dir || !*dir) dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  if (!MakeStream(dir, megabytes, &g_path)) {
    std::fprintf(stderr, "splitter-bench: cannot make the test stream\n");
    return 1;
  }
  // Taken from the finished file, since it can be longer than the size asked.
  g_megabytes = static_cast<double>(FileSize(g_path)) / (1024.0 * 1024.0);
  // Both runs read the file from the page cache: one warm-up read first.
  {
    std::FILE* f = std::fopen(g_path.c_str(), "rb");
    std::vector<char> buf(1 << 20);
    // Reads 1 MiB at a time and stops at the first short read, which is the end of the file.
    while (f && std::fread(buf.data(), 1, buf.size(), f) == buf.size()) {
    }
    if (f) std::fclose(f);
  }
  int n = static_cast<int>(rest.size());
  // Real time is used because CPU time would miss work done in other threads or in a child
  // process. With one iteration, the global holds exactly the run reported.
  benchmark::RegisterBenchmark("splitter_demux", BM_Splitter)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ffmpeg_copy_null", BM_Ffmpeg)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double ours = g_oursSeconds > 0 ? g_megabytes / g_oursSeconds : 0;
  const double ffmpeg = g_ffmpegSeconds > 0 ? g_megabytes / g_ffmpegSeconds : 0;
  // A ratio above 1 means ours was faster: 600 MB/s against 400 gives 1.50.
  std::printf("RESULT mbps_ours=%.1f mbps_ffmpeg=%.1f ratio=%.2f\n", ours, ffmpeg, ffmpeg > 0 ? ours / ffmpeg : 0.0);
  return 0;
}

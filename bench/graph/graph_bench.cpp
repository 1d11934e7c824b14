// The YUY2 to RGB24 conversion of a PAL frame, and samples through a graph.
#include <benchmark/benchmark.h>

#include <engine/ZtColorFilters.h>

#include <dshow/streams.h>

#include <vector>

namespace {

void BM_Yuy2ToRgb24Pal(benchmark::State& state) {
  const int w = 720, h = 576;
  // YUY2 takes two bytes a pixel and RGB24 three, hence the two sizes.
  std::vector<BYTE> src(static_cast<size_t>(w) * h * 2), dst(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<BYTE>(i * 7);
  for (auto _ : state) {
    Yuy2ToRgb24(src.data(), dst.data(), w, h);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Yuy2ToRgb24Pal)->Unit(benchmark::kMillisecond);

void BM_RowPair(benchmark::State& state) {
  // One chroma sample serves two pixels across, so 360 of them go with 720 luma samples in each of
  // the two rows.
  const int n = 360;
  std::vector<BYTE> y0(720, 100), y1(720, 200), u(n, 90), v(n, 200), d0(720 * 3), d1(720 * 3);
  for (auto _ : state) {
    YuvRowToRgbMmx(d0.data(), d1.data(), y0.data(), y1.data(), u.data(), v.data(), n);
    benchmark::DoNotOptimize(d0.data());
  }
  // Counts the RGB bytes written: two rows of 720 pixels at three bytes, 4320 an iteration.
  state.SetBytesProcessed(state.iterations() * 720 * 2 * 3);
}
BENCHMARK(BM_RowPair);

}  // namespace

BENCHMARK_MAIN();

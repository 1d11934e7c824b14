// Storyboard growth: frames inserted one at a time after the highlighted
// (newest) frame, and the clips at every frame's time found through a track
// instance, as a render composes them.
#include <benchmark/benchmark.h>

#include <vector>

#include <engine/ZtClip.h>
#include <engine/ZtClipInst.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <engine/ZtTarget.h>
#include <engine/ZtTargetInst.h>
#include <engine/ZtTime.h>

namespace {

// The clips are declared as 640x480 with 24 bits a pixel; the fields not set here keep what the
// caller put in them.
int Format(void*, BITMAPINFOHEADER* p) {
  p->biWidth = 640;
  p->biHeight = 480;
  p->biBitCount = 24;
  return 1;
}
int Noop(void*, BITMAPINFOHEADER*) { return 1; }
int Frame(void*, double, void**) { return 0; }
int Done(void*) { return 1; }

constexpr double kFrame = 0.2;

// Lays nFrames clips end to end on one new track, returns the target and hands the track back
// through pTrack. The engine must be initialized before the call.
ZtHandle Build(int nFrames, ZtHandle* pTrack) {
  ZtHandle cls = ZteeRegisterUserClipClass(Format, Noop, Frame, Done, Done);
  ZtHandle target = ZteeCreateTarget(nullptr, 3);
  ZtHandle track = ZteeAddTrack(target, 1, 0);
  ZtHandle highlighted = nullptr;
  for (int i = 0; i < nFrames; ++i) {
    // Reading the end time back from the last clip is part of the measured work. The first clip
    // starts at 0, the third runs from 0.4 to 0.6.
    const double start = highlighted ? ZteeGetEndTime(highlighted) : 0.0;
    highlighted = ZteeAddUserClip(track, cls, start, start + kFrame, nullptr);
  }
  *pTrack = track;
  return target;
}

void BM_InsertAfterHighlighted(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // The engine is started anew for each pass, so each one grows a storyboard from nothing.
    ZteeInitialize();
    ZtHandle track = nullptr;
    Build(n, &track);
    benchmark::DoNotOptimize(ZteeGetClipCount(track));
    // Taking down up to 100000 clips would otherwise be counted as insertion time.
    state.PauseTiming();
    ZteeUninitialize();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_InsertAfterHighlighted)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ClipsAtEveryFrame(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  ZteeInitialize();
  ZtHandle track = nullptr;
  ZtTarget* target = static_cast<ZtTarget*>(Build(n, &track));
  auto* inst = new ZtTargetInst(target, nullptr);
  ZtTrackInst* trackInst = static_cast<ZtClip*>(track)->CreateTrackInst(inst, nullptr);
  std::vector<ZtClipInst*> found;
  for (auto _ : state) {
    for (int i = 0; i < n; ++i) {
      found.clear();
      // Asks at the middle of each clip, away from the shared edges: i = 2 gives 0.5 s, inside 0.4
      // to 0.6. Clearing the vector keeps its capacity, so the loop does not allocate anew for
      // each query.
      trackInst->GetClipsAt(ZtSecondsToUnits((i + 0.5) * kFrame), found);
      benchmark::DoNotOptimize(found.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  // The track instance was created from the target instance, so it goes first, and both go before
  // the engine shuts down.
  delete trackInst;
  delete inst;
  ZteeUninitialize();
}
BENCHMARK(BM_ClipsAtEveryFrame)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

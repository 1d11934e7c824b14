// Worker threads of one encoder: a picture's macroblock rows (and a frame's
// conversion rows) are handed out one at a time to the open encoder's threads
// and to the calling thread. Every row writes only its own outputs, so the
// results do not depend on which thread codes which row.
#include "MpvEncInternal.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

struct MpvWorkers {
  std::vector<std::thread> threads;
  std::mutex lock;
  std::condition_variable wake, finished;
  uint64_t generation = 0;
  bool quit = false;
  // the job of the current generation
  void (*fn)(void*, int) = nullptr;
  void* arg = nullptr;
  int rows = 0;
  std::atomic<int> next{0};
  int running = 0;  // threads still inside the job
};

namespace {
void RunRows(MpvWorkers* w) {
  for (int r = w->next.fetch_add(1); r < w->rows; r = w->next.fetch_add(1)) w->fn(w->arg, r);
}

void WorkerLoop(MpvWorkers* w) {
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(w->lock);
      w->wake.wait(hold, [&] { return w->quit || w->generation != seen; });
      if (w->quit) return;
      seen = w->generation;
    }
    RunRows(w);
    std::lock_guard<std::mutex> hold(w->lock);
    if (--w->running == 0) w->finished.notify_one();
  }
}
}  // namespace

int MpvEnc_ThreadCount(int choice) {
  if (choice > 0) return choice > 16 ? 16 : choice;
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : (n > 4 ? 4 : static_cast<int>(n));
}

void MpvEnc_StartWorkers(MpvEncContext* c) {
  MpvEnc_StopWorkers(c);
  const int n = MpvEnc_ThreadCount(c->thread_choice);
  if (n <= 1) return;
  auto* w = new (std::nothrow) MpvWorkers;
  if (!w) return;
  try {
    for (int k = 1; k < n; k++) w->threads.emplace_back(WorkerLoop, w);
  } catch (...) {
    // Fewer threads than asked for only make the encoder slower.
  }
  if (w->threads.empty()) {
    delete w;
    return;
  }
  c->workers = w;
}

void MpvEnc_StopWorkers(MpvEncContext* c) {
  MpvWorkers* w = c->workers;
  if (!w) return;
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->quit = true;
  }
  w->wake.notify_all();
  for (std::thread& t : w->threads) t.join();
  delete w;
  c->workers = nullptr;
}

void MpvEnc_ForEachRow(MpvEncContext* c, int rows, void (*fn)(void*, int), void* arg) {
  MpvWorkers* w = c->workers;
  if (!w || rows <= 1) {
    for (int r = 0; r < rows; r++) fn(arg, r);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->fn = fn;
    w->arg = arg;
    w->rows = rows;
    w->next.store(0);
    w->running = static_cast<int>(w->threads.size());
    w->generation++;
  }
  w->wake.notify_all();
  RunRows(w);
  std::unique_lock<std::mutex> hold(w->lock);
  w->finished.wait(hold, [&] { return w->running == 0; });
}

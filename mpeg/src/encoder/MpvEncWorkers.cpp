// Worker threads of one encoder: a picture's macroblock rows (and a frame's
// conversion rows) are handed out one at a time to the open encoder's threads
// and to the calling thread. Every row writes only its own outputs, so the
// results do not depend on which thread codes which row. Two callers may hand
// out rows at once (the row pass of one picture and the reconstruction of the
// picture before it): the threads serve the earlier job first.
#include "MpvEncInternal.h"

#include <win/thread.h>

#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {
struct RowJob {
  void (*fn)(void*, int) = nullptr;
  void* arg = nullptr;
  int rows = 0;
  std::atomic<int> next{0};
  int done = 0;     // rows finished (under the lock)
  int helpers = 0;  // threads other than the caller inside the job (under the lock)
  RowJob* later = nullptr;

  bool Open() const { return next.load(std::memory_order_relaxed) < rows; }
  // Runs rows until none is left; returns how many it ran.
  int Run() {
    int count = 0;
    for (int r = next.fetch_add(1); r < rows; r = next.fetch_add(1), count++) fn(arg, r);
    return count;
  }
};
}  // namespace

struct MpvWorkers {
  std::vector<std::thread> threads;
  std::mutex lock;
  std::condition_variable wake, finished;
  bool quit = false;
  RowJob* jobs = nullptr;  // in the order they came

  RowJob* FirstOpen() const {
    for (RowJob* j = jobs; j; j = j->later)
      if (j->Open()) return j;
    return nullptr;
  }
};

namespace {
void WorkerLoop(MpvWorkers* w) {
  std::unique_lock<std::mutex> hold(w->lock);
  for (;;) {
    RowJob* job = nullptr;
    w->wake.wait(hold, [&] { return w->quit || (job = w->FirstOpen()) != nullptr; });
    if (w->quit) {
      hold.unlock();
      ReleaseUnusedStackPages();
      return;
    }
    job->helpers++;
    hold.unlock();
    const int count = job->Run();
    hold.lock();
    job->done += count;
    job->helpers--;
    if (job->done == job->rows && job->helpers == 0) w->finished.notify_all();
  }
}
}  // namespace

int MpvEnc_ThreadCount(int choice) {
  if (choice > 0) return choice > 16 ? 16 : choice;
  // The cores this process may run on that other work leaves free (by the
  // last minute's load), up to the most a choice may ask for: on a busy or
  // pinned machine the encoder codes on fewer threads that do not wait on
  // each other.
  int n = 0;
#if defined(__linux__)
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) n = CPU_COUNT(&cores);
#endif
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  if (n <= 0) return 1;
  double load = 0;
  if (getloadavg(&load, 1) == 1 && load > 0) n -= static_cast<int>(load + 0.5);
  return n < 1 ? 1 : (n > 16 ? 16 : n);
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
  RowJob job;
  job.fn = fn;
  job.arg = arg;
  job.rows = rows;
  {
    std::lock_guard<std::mutex> hold(w->lock);
    RowJob** end = &w->jobs;
    while (*end) end = &(*end)->later;
    *end = &job;
  }
  w->wake.notify_all();
  const int count = job.Run();
  std::unique_lock<std::mutex> hold(w->lock);
  job.done += count;
  w->finished.wait(hold, [&] { return job.done == job.rows && job.helpers == 0; });
  RowJob** at = &w->jobs;
  while (*at != &job) at = &(*at)->later;
  *at = job.later;
}

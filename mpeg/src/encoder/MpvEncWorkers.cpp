// Worker threads of one encoder: a picture's macroblock rows (and a frame's
// conversion rows) are handed out in bands of rows to the calling thread and
// to as many of the open encoder's threads as the pass has work for and the
// pace allows (no more than keep the passes as quick as the coding of the
// pictures, or as the pictures come when the caller waits for them). Every
// row writes only its own outputs, so the results do not depend on which
// thread codes which row. Two callers may hand
// out rows at once (the row pass of one picture and the reconstruction of the
// picture before it): the threads serve the earlier job first. The caller
// wakes one idle thread, the one idle the shortest time; each thread that
// joins wakes the next while rows are left.
#include "MpvEncInternal.h"

#include <win/thread.h>

#include <sched.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#endif
}

// A pass spreads over at most one thread per this many rows: a short pass
// costs more in wake-ups than its rows on more threads save.
constexpr int kMinRowsPerThread = 4;
// Rows a band takes at least.
constexpr int kMinBand = 4;
// Share of the time between pictures the caller keeps waiting for the next
// picture when the pictures come slower than the encoder takes them.
constexpr double kWaitMargin = 0.1;

int64_t WallNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct RowJob {
  void (*fn)(void*, int) = nullptr;
  void* arg = nullptr;
  int rows = 0;
  int band = 1;   // rows taken at once, next to each other
  int seats = 0;  // threads other than the caller that may still join (under the lock)
  std::atomic<int> next{0};
  // Threads other than the caller inside the job: changed under the lock,
  // read without it only to know whether waiting is still needed.
  std::atomic<int> helpers{0};
  RowJob* later = nullptr;

  bool Open() const { return seats > 0 && next.load(std::memory_order_relaxed) < rows; }
  // Runs bands of rows until none is left.
  void Run() {
    for (int r = next.fetch_add(band); r < rows; r = next.fetch_add(band)) {
      const int end = r + band < rows ? r + band : rows;
      for (int row = r; row < end; row++) fn(arg, row);
    }
  }
};
}  // namespace

// One worker thread's wake-up.
struct MpvSeat {
  std::condition_variable wake;
  bool woken = false;  // under the lock
};

struct MpvWorkers {
  std::vector<std::thread> threads;
  std::unique_ptr<MpvSeat[]> seats;
  std::mutex lock;
  std::condition_variable finished;
  bool quit = false;
  RowJob* jobs = nullptr;  // in the order they came
  // Idle threads, the one that went idle last at the end (under the lock):
  // it is woken first, so that the few threads a pass needs are the same
  // ones each time and their caches still hold what the passes before left.
  std::vector<int> idle;
  // Threads a pass spreads over, the caller's included.
  std::atomic<int> used{1};
  // Processor time the passes took since the pace was last set, on every
  // thread; running means of it and of the coding's time per picture.
  std::atomic<int64_t> row_ns{0};
  double rows_avg = 0, coding_avg = 0;
  // Wall time between pictures and the part of it the caller spent blocked
  // outside the encoder, waiting for its pictures (running means), from the
  // clock at the last pace.
  double interval_avg = 0, waited_avg = 0;
  int64_t paced_at = 0;
  // Caller only: blocked time since the last pace; the wall and thread clocks
  // when the caller last left the encoder.
  int64_t waited_ns = 0, left_wall = 0, left_cpu = 0;

  RowJob* FirstOpen() const {
    for (RowJob* j = jobs; j; j = j->later)
      if (j->Open()) return j;
    return nullptr;
  }
  // Under the lock: takes the idle thread to wake (null when none is).
  MpvSeat* TakeIdle() {
    if (idle.empty()) return nullptr;
    MpvSeat* seat = &seats[idle.back()];
    idle.pop_back();
    seat->woken = true;
    return seat;
  }
};

namespace {
void WorkerLoop(MpvWorkers* w, int k) {
  MpvSeat& seat = w->seats[k];
  std::unique_lock<std::mutex> hold(w->lock);
  for (;;) {
    RowJob* job = w->quit ? nullptr : w->FirstOpen();
    if (!job && !w->quit) {
      seat.woken = false;
      w->idle.push_back(k);
      seat.wake.wait(hold, [&] { return seat.woken || w->quit; });
      continue;
    }
    if (w->quit) {
      hold.unlock();
      ReleaseUnusedStackPages();
      return;
    }
    job->seats--;
    job->helpers.fetch_add(1, std::memory_order_relaxed);
    // Each helper wakes the next one while the job has rows for it: the
    // caller starts on its own rows at once, and a short job wakes no more
    // threads than join it before it ends.
    const bool more = job->seats > 0 && job->rows - job->next.load(std::memory_order_relaxed) > 2 * job->band;
    MpvSeat* next = more ? w->TakeIdle() : nullptr;
    hold.unlock();
    if (next) next->wake.notify_one();
    const int64_t start = MpvEnc_ThreadCpuNs();
    job->Run();
    w->row_ns.fetch_add(MpvEnc_ThreadCpuNs() - start, std::memory_order_relaxed);
    hold.lock();
    // The caller leaves only under the lock with no helper inside.
    if (job->helpers.fetch_sub(1, std::memory_order_release) == 1) w->finished.notify_all();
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
  w->seats.reset(new (std::nothrow) MpvSeat[static_cast<size_t>(n - 1)]);
  if (!w->seats) {
    delete w;
    return;
  }
  try {
    w->idle.reserve(static_cast<size_t>(n - 1));
    for (int k = 0; k + 1 < n; k++) w->threads.emplace_back(WorkerLoop, w, k);
  } catch (...) {
    // Fewer threads than asked for only make the encoder slower.
  }
  if (w->threads.empty()) {
    delete w;
    return;
  }
  w->used.store(static_cast<int>(w->threads.size()) + 1, std::memory_order_relaxed);
  c->workers = w;
}

int64_t MpvEnc_ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void MpvEnc_PaceWorkers(MpvEncContext* c, int64_t coding_ns) {
  MpvWorkers* w = c->workers;
  if (!w || coding_ns <= 0) return;
  const double rows = static_cast<double>(w->row_ns.exchange(0, std::memory_order_relaxed));
  const double coding = static_cast<double>(coding_ns);
  const int64_t now = WallNs();
  const double interval = w->paced_at > 0 ? static_cast<double>(now - w->paced_at) : 0;
  const double waited = static_cast<double>(w->waited_ns);
  w->paced_at = now;
  w->waited_ns = 0;
  if (w->coding_avg <= 0) {
    w->rows_avg = rows;
    w->coding_avg = coding;
    w->interval_avg = interval;
    w->waited_avg = waited;
  } else {
    w->rows_avg += (rows - w->rows_avg) / 8;
    w->coding_avg += (coding - w->coding_avg) / 8;
    w->interval_avg += (interval - w->interval_avg) / 8;
    w->waited_avg += (waited - w->waited_avg) / 8;
  }
  // As many threads as keep the passes' time within the coding's. When the
  // caller waits for its pictures, the passes may take longer by most of
  // that wait: threads beyond that would only wait for the pictures too, and
  // each wake-up and each row moved to another core costs time. Without a
  // wait the passes are aimed a little shorter than now, so that a caller
  // kept busy by the passes gets more threads.
  const int most = static_cast<int>(w->threads.size()) + 1;
  const double passes = w->rows_avg / w->used.load(std::memory_order_relaxed);
  const double spare = w->waited_avg - kWaitMargin * w->interval_avg;
  const double need = w->rows_avg / std::max(w->coding_avg, passes + spare);
  w->used.store(need >= most ? most : std::max(1, static_cast<int>(std::ceil(need))), std::memory_order_relaxed);
}

void MpvEnc_NoteCaller(MpvEncContext* c, int leaving) {
  MpvWorkers* w = c->workers;
  if (!w) return;
  const int64_t wall = WallNs(), cpu = MpvEnc_ThreadCpuNs();
  if (leaving) {
    w->left_wall = wall;
    w->left_cpu = cpu;
    return;
  }
  if (w->left_wall <= 0) return;
  // Another thread's clock makes no sense here: the wait then counts as none.
  const int64_t away = wall - w->left_wall, busy = cpu - w->left_cpu;
  if (busy >= 0 && busy <= away) w->waited_ns += away - busy;
}

void MpvEnc_StopWorkers(MpvEncContext* c) {
  MpvWorkers* w = c->workers;
  if (!w) return;
  {
    std::lock_guard<std::mutex> hold(w->lock);
    w->quit = true;
  }
  for (size_t k = 0; k < w->threads.size(); k++) w->seats[k].wake.notify_all();
  for (std::thread& t : w->threads) t.join();
  delete w;
  c->workers = nullptr;
}

void MpvEnc_ForEachRow(MpvEncContext* c, int rows, void (*fn)(void*, int), void* arg) {
  MpvWorkers* w = c->workers;
  int threads = w ? w->used.load(std::memory_order_relaxed) : 1;
  if (threads > rows / kMinRowsPerThread) threads = rows / kMinRowsPerThread;
  const int64_t start = w ? MpvEnc_ThreadCpuNs() : 0;
  if (threads <= 1) {
    for (int r = 0; r < rows; r++) fn(arg, r);
    if (w) w->row_ns.fetch_add(MpvEnc_ThreadCpuNs() - start, std::memory_order_relaxed);
    return;
  }
  RowJob job;
  job.fn = fn;
  job.arg = arg;
  job.rows = rows;
  job.seats = threads - 1;
  // A few bands per thread, each of at least kMinBand rows while every
  // thread still gets one: the rows a thread reads stay near each other
  // (neighbouring rows share most of what they read), and a thread that
  // falls behind leaves its last bands to the others.
  const int few = rows / (4 * threads), least = std::min(kMinBand, rows / threads);
  job.band = std::max(1, std::max(few, least));
  MpvSeat* first;
  {
    std::lock_guard<std::mutex> hold(w->lock);
    RowJob** end = &w->jobs;
    while (*end) end = &(*end)->later;
    *end = &job;
    first = w->TakeIdle();
  }
  if (first) first->wake.notify_one();
  job.Run();
  w->row_ns.fetch_add(MpvEnc_ThreadCpuNs() - start, std::memory_order_relaxed);
  // The helpers are on their last bands: a short wait costs less than
  // sleeping and being woken.
  for (int spin = 0; spin < 200 && job.helpers.load(std::memory_order_acquire) > 0; spin++) CpuRelax();
  std::unique_lock<std::mutex> hold(w->lock);
  w->finished.wait(hold, [&] { return job.helpers.load(std::memory_order_relaxed) == 0; });
  RowJob** at = &w->jobs;
  while (*at != &job) at = &(*at)->later;
  *at = job.later;
}

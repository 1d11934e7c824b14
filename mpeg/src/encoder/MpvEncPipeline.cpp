// Picture pipeline of one encoder: the coding thread codes the pictures the
// caller's row pass hands over, one after another and in their order, while
// the caller goes on with the next picture's rows. A reference picture is
// reconstructed row by row as the coding finishes each row, by the first
// thread that needs the row. The stream is the same as coding each picture
// at once: a row is read only when everything it depends on is written.
#include "MpvEncInternal.h"

#include <win/thread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

// The reconstruction of one reference picture. The coding and the threads
// that reconstruct rows take the lock only to wait and to wake a waiter.
struct MpvRecon {
  MpvPipeline* p = nullptr;
  const MpvPictureJob* job = nullptr;
  std::atomic<int> coded{0};    // rows the coding has finished
  std::atomic<int> left{0};     // rows not yet reconstructed
  std::atomic<int> waiters{0};  // threads waiting (changed under the lock)
  // Per row: 0 waiting, 1 being reconstructed, 2 done.
  std::unique_ptr<std::atomic<uint8_t>[]> state;
  // Per row: signalled when the row is coded and when it is reconstructed,
  // so that a change wakes only the threads waiting for that row.
  std::unique_ptr<std::condition_variable[]> changed;

  // Wakes the threads waiting for the row, if any; a waiter counts itself
  // before it looks at what it waits for.
  void Signal(int row) {
    if (waiters.load() == 0) return;
    { std::lock_guard<std::mutex> hold(LockOf()); }
    changed[row].notify_all();
  }
  std::mutex& LockOf();
};

struct MpvPipeline {
  MpvEncContext* c = nullptr;
  int rows = 0;
  std::thread coder;
  bool threaded = false;
  std::mutex lock;
  std::condition_variable changed;  // jobs handed over, begun, finished
  MpvPictureJob jobs[2] = {};
  MpvRecon recon[2];  // of the job in the same place
  // Jobs handed over, begun (rate control started) and finished, in order.
  uint64_t submitted = 0, begun = 0, finished = 0;
  int64_t coding_ns = 0;  // processor time of the coding since the last job was taken
  bool quit = false;
};

std::mutex& MpvRecon::LockOf() { return p->lock; }

namespace {
void RowCoded(void* arg, int row) {
  auto* r = static_cast<MpvRecon*>(arg);
  r->coded.store(row + 1);
  r->Signal(row);
}

// Rows the coding finishes before a thread waiting for one of them is woken:
// the rows after the awaited one are then coded too, and are reconstructed
// without waiting again.
constexpr int kCodedBatch = 4;

// Takes the row for reconstruction if it is coded and nobody has taken it.
bool Claim(MpvRecon* r, int row) {
  uint8_t waiting = 0;
  return row < r->coded.load() && r->state[row].compare_exchange_strong(waiting, 1);
}

void Reconstruct(MpvRecon* r, int row) {
  const MpvPictureJob& job = *r->job;
  MpvEnc_ReconstructRow(r->p->c, job.predframe, job.curref, job.mbinfo, job.blocks, row);
  r->state[row].store(2);
  r->left.fetch_sub(1);
  r->Signal(row);
}

// Reconstructs the rows from first to last that are coded and not taken,
// and waits until all of them are done. A thread sleeps until every row it
// needs is coded (or the row another thread reconstructs is done), not once
// a row: a wake-up costs more than the rows it waits for.
void AwaitRows(MpvRecon* r, int first, int last) {
  MpvPipeline* p = r->p;
  for (;;) {
    int pending = -1;  // first row not done
    for (int row = first; row <= last; row++) {
      bool done = r->state[row].load(std::memory_order_acquire) == 2;
      if (!done && Claim(r, row)) {
        Reconstruct(r, row);
        done = true;
      }
      if (done) {
        if (pending < 0) first = row + 1;
        continue;
      }
      if (pending < 0) pending = row;
      if (row >= r->coded.load()) break;  // neither is any row after it
    }
    if (pending < 0) return;
    std::unique_lock<std::mutex> hold(p->lock);
    r->waiters.fetch_add(1);
    for (;;) {
      const int coded = r->coded.load();
      if (coded <= last) {
        // Not all coded: wait until the rows needed are, and at least a
        // batch more than now.
        const int target = std::min(std::max(last, coded + kCodedBatch - 1), p->rows - 1);
        if (target < r->coded.load()) break;
        r->changed[target].wait(hold);
        continue;
      }
      // All coded: unless a row is free to take, wait for the one another
      // thread reconstructs.
      int busy = -1;
      bool free = false;
      for (int row = pending; row <= last && !free; row++) {
        const uint8_t state = r->state[row].load();
        free = state == 0;
        if (state == 1 && busy < 0) busy = row;
      }
      if (free || busy < 0) break;
      r->changed[busy].wait(hold);
    }
    r->waiters.fetch_sub(1);
  }
}

void EnsureRow(MpvRecon* r, int row) { AwaitRows(r, row, row); }

// Every row, on the encoder's threads.
void CompleteRecon(MpvRecon* r) {
  MpvEnc_ForEachRow(r->p->c, r->p->rows, [r](int row) { EnsureRow(r, row); });
}

bool Pending(MpvRecon* r) { return r->left.load(std::memory_order_acquire) > 0; }

// Codes a job whose BeginJob is done.
void FinishJob(MpvPipeline* p, const MpvPictureJob& job, MpvRecon* r) {
  MpvEncContext* c = p->c;
  void (*hook)(int, uint8_t* const[3]) = c->s.recon_hook;
  if (job.pict_type != B_TYPE) {
    MpvEnc_CodePicture(c, RowCoded, r);
    if (hook) {
      CompleteRecon(r);
      hook(job.f_display, job.curref);
    }
    return;
  }
  MpvEnc_CodePicture(c);
  // B pictures are never references: they are reconstructed only for the
  // reconstruction hook.
  if (!hook) return;
  MpvEnc_ForEachRow(c, p->rows, [c, &job](int row) {
    MpvEnc_ReconstructRow(c, job.predframe, job.curref, job.mbinfo, job.blocks, row);
  });
  hook(job.f_display, job.curref);
}

void CoderLoop(MpvPipeline* p) {
  std::unique_lock<std::mutex> hold(p->lock);
  for (;;) {
    p->changed.wait(hold, [p] { return p->quit || p->begun < p->submitted; });
    if (p->begun == p->submitted) {  // quit with nothing left
      hold.unlock();
      ReleaseUnusedStackPages();
      return;
    }
    const MpvPictureJob& job = p->jobs[p->begun % 2];
    MpvRecon* r = &p->recon[p->begun % 2];
    hold.unlock();
    const int64_t start = MpvEnc_ThreadCpuNs();
    MpvEnc_BeginJob(p->c, job);
    hold.lock();
    p->begun++;
    hold.unlock();
    p->changed.notify_all();
    FinishJob(p, job, r);
    const int64_t spent = MpvEnc_ThreadCpuNs() - start;
    hold.lock();
    p->coding_ns += spent;
    p->finished++;
    p->changed.notify_all();
  }
}
}  // namespace

int MpvEnc_StartPipeline(MpvEncContext* c) {
  MpvEnc_StopPipeline(c);
  auto* p = new (std::nothrow) MpvPipeline;
  auto* a = new (std::nothrow) MpvEncContext(*c);
  const int rows = c->s.mb_height2;
  if (p)
    for (MpvRecon& r : p->recon) {
      r.p = p;
      r.state.reset(new (std::nothrow) std::atomic<uint8_t>[static_cast<size_t>(rows)]);
      r.changed.reset(new (std::nothrow) std::condition_variable[static_cast<size_t>(rows)]);
      if (!r.state || !r.changed) {
        delete p;
        p = nullptr;
        break;
      }
    }
  if (!p || !a) {
    delete p;
    delete a;
    return 0;
  }
  a->pipeline = nullptr;
  a->analysis = nullptr;
  p->c = c;
  p->rows = rows;
  c->pipeline = p;
  c->analysis = a;
  // Without worker threads the pictures are coded on the caller's thread.
  if (c->workers) {
    try {
      p->coder = std::thread(CoderLoop, p);
      p->threaded = true;
    } catch (...) {
    }
  }
  return 1;
}

void MpvEnc_StopPipeline(MpvEncContext* c) {
  MpvPipeline* p = c->pipeline;
  if (!p) return;
  MpvEnc_Drain(c);
  if (p->threaded) {
    {
      std::lock_guard<std::mutex> hold(p->lock);
      p->quit = true;
    }
    p->changed.notify_all();
    p->coder.join();
  }
  delete c->analysis;
  delete p;
  c->analysis = nullptr;
  c->pipeline = nullptr;
}

MpvPictureJob* MpvEnc_NextJob(MpvEncContext* c) {
  MpvPipeline* p = c->pipeline;
  MpvEncState& a = c->analysis->s;
  const uint64_t n = p->submitted;
  {
    std::unique_lock<std::mutex> hold(p->lock);
    // Threads beyond what keeps the row passes ahead of the coding only
    // cost wake-ups and cache traffic.
    MpvEnc_PaceWorkers(c, p->coding_ns);
    p->coding_ns = 0;
    p->changed.wait(hold, [p, n] { return p->begun == n && p->finished + 1 >= n; });
    // Set by the rate-control start of the picture before, and left alone
    // until this one's.
    a.search_divisor = c->s.search_divisor;
  }
  // The set's previous picture is coded; its rows may still wait for their
  // reconstruction when no picture after it read them.
  const int set = static_cast<int>(n % 2);
  if (Pending(&p->recon[set])) CompleteRecon(&p->recon[set]);
  for (int k = 0; k < 3; k++) a.predframe[k] = a.pred_set[set][k];
  a.mbinfo = a.mbinfo_set[set];
  a.blocks = a.blocks_set[set];
  return &p->jobs[set];
}

MpvRecon* MpvEnc_PendingReference(MpvEncContext* c) {
  MpvPipeline* p = c->pipeline;
  if (p->submitted == 0) return nullptr;
  MpvRecon* r = &p->recon[(p->submitted - 1) % 2];
  return Pending(r) ? r : nullptr;
}

void MpvEnc_AwaitReferenceRows(MpvEncContext*, MpvRecon* r, int last) { AwaitRows(r, 0, last); }

void MpvEnc_SubmitJob(MpvEncContext* c, MpvPictureJob* job) {
  MpvPipeline* p = c->pipeline;
  const int set = static_cast<int>(p->submitted % 2);
  MpvRecon* r = &p->recon[set];
  {
    std::lock_guard<std::mutex> hold(p->lock);
    if (job->pict_type != B_TYPE) {
      r->job = job;
      r->coded.store(0, std::memory_order_relaxed);
      r->left.store(p->rows, std::memory_order_relaxed);
      for (int row = 0; row < p->rows; row++) r->state[row].store(0, std::memory_order_relaxed);
    }
    p->submitted++;
  }
  if (p->threaded) {
    p->changed.notify_all();
    return;
  }
  MpvEnc_BeginJob(c, *job);
  p->begun++;
  FinishJob(p, *job, r);
  p->finished++;
}

void MpvEnc_Drain(MpvEncContext* c) {
  MpvPipeline* p = c->pipeline;
  if (!p) return;
  {
    std::unique_lock<std::mutex> hold(p->lock);
    p->changed.wait(hold, [p] { return p->finished == p->submitted; });
  }
  for (MpvRecon& r : p->recon)
    if (Pending(&r)) CompleteRecon(&r);
}

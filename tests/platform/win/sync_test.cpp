/*
 * Checks critical sections, events, waits, threads, interlocked operations, tick counts and the
 * wait that delivers sent messages. Many tests start a second thread, hand it a context struct on
 * the test's own stack and wait for it before reading results, so that struct has to outlive the
 * thread. The last part models a receiving thread's message queue: a worker queues a call and
 * blocks until it has run, while the receiver runs queued calls from inside its own wait.
 */
#include <win/windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

TEST(CriticalSection, OwnerReentersOthersWait) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // recursive for the owner

  // Carries the section in and the result out. It starts as TRUE, so a later FALSE proves that the
  // thread ran and was refused.
  struct Probe {
    CRITICAL_SECTION* cs;
    BOOL got = TRUE;
  } probe{&cs};
  // Has to run on another thread, since the owner's own try would succeed. It captures nothing and
  // so converts to a plain thread function. A section it gets is left again, or it would stay held
  // by a thread that has ended.
  auto tryFromOther = [](LPVOID p) -> DWORD {
    auto* probe = static_cast<Probe*>(p);
    probe->got = TryEnterCriticalSection(probe->cs);
    if (probe->got) LeaveCriticalSection(probe->cs);
    return 0;
  };
  HANDLE t = CreateThread(nullptr, 0, tryFromOther, &probe, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  CloseHandle(t);
  EXPECT_FALSE(probe.got);

  // Still held after one leave: each enter needs its own leave.
  LeaveCriticalSection(&cs);
  // Set back to TRUE, or the FALSE from the first probe would pass the check below even if the
  // thread changed nothing.
  probe.got = TRUE;
  t = CreateThread(nullptr, 0, tryFromOther, &probe, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_FALSE(probe.got);

  LeaveCriticalSection(&cs);
  t = CreateThread(nullptr, 0, tryFromOther, &probe, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_TRUE(probe.got);
  DeleteCriticalSection(&cs);
}

TEST(Event, AutoResetReleasesOneWaitManualStaysSet) {
  // The second argument chooses manual reset, the third the initial state: both events start set
  // and differ only in what a wait does to them.
  HANDLE autoEvent = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  HANDLE manualEvent = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
  // The wait above used up the signal of the auto-reset event.
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ResetEvent(manualEvent));
  EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manualEvent, 20), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(autoEvent));
  EXPECT_TRUE(CloseHandle(manualEvent));
  EXPECT_FALSE(CloseHandle(manualEvent));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_FAILED);
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
  HANDLE go = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  struct Ctx {
    HANDLE go, done;
  } ctx{go, done};
  HANDLE worker = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* c = static_cast<Ctx*>(p);
        // Exit code 1 marks a failed wait, so the 7 checked below also proves that go released the
        // worker.
        if (WaitForSingleObject(c->go, INFINITE) != WAIT_OBJECT_0) return 1;
        SetEvent(c->done);
        return 7;
      },
      &ctx, 0, nullptr);
  ASSERT_NE(worker, nullptr);
  // The worker can't have set done yet, because it is still held by go.
  EXPECT_EQ(WaitForSingleObject(done, 0), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(worker, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(worker, &code));
  EXPECT_EQ(code, 7u);
  for (HANDLE h : {go, done, worker}) CloseHandle(h);
}

TEST(Wait, MultipleAnyReportsFirstSignalledAllNeedsEvery) {
  // Only e[0] is a manual-reset event; a successful wait resets e[1] and e[2] but leaves e[0] set.
  HANDLE e[3] = {CreateEvent(nullptr, TRUE, FALSE, nullptr), CreateEvent(nullptr, FALSE, FALSE, nullptr),
                 CreateEvent(nullptr, FALSE, FALSE, nullptr)};
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
  // Set in the order 2, 1 to show that the lowest index wins, not the earliest signal: the first
  // wait takes e[1], the second e[2].
  SetEvent(e[2]);
  SetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
  // e[2] was consumed; wait-all must not consume e[1] while e[0] is unset.
  SetEvent(e[1]);
  SetEvent(e[2]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 10), WAIT_TIMEOUT);
  SetEvent(e[0]);
  // With all three set, the wait succeeds and takes e[1] and e[2] together, while e[0] stays
  // signalled.
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(0, e, FALSE, 0), WAIT_FAILED);
  for (HANDLE h : e) CloseHandle(h);
}

TEST(Thread, IdsPriorityAndSuspendedStart) {
  struct Ctx {
    // A plain field is enough because it is read only after the wait for the thread's end; ran is
    // atomic because it is checked while the thread still exists.
    DWORD seenId = 0;
    std::atomic<bool> ran{false};
  } ctx;
  DWORD id = 0;
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* c = static_cast<Ctx*>(p);
        c->seenId = GetCurrentThreadId();
        c->ran = true;
        return 0;
      },
      &ctx, CREATE_SUSPENDED, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, GetCurrentThreadId());
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  EXPECT_FALSE(ctx.ran);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_HIGHEST);
  // Returns the suspend count from before the call: 1 from CREATE_SUSPENDED, which drops to 0 and
  // lets the thread run.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ctx.seenId, id);
  EXPECT_EQ(GetThreadId(t), id);
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
  EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
  EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), 5));
  CloseHandle(t);
}

TEST(Thread, CrtStarts) {
  // Static so that the lambda below can use it without a capture; a capturing lambda would not
  // convert to the function pointer _beginthread takes.
  static std::atomic<int> counter{0};
  unsigned id = 0;
  uintptr_t h = _beginthreadex(
      nullptr, 0, [](void*) -> unsigned { return 42; }, nullptr, 0, &id);
  ASSERT_NE(h, 0u);
  EXPECT_NE(id, 0u);
  HANDLE handle = reinterpret_cast<HANDLE>(h);
  WaitForSingleObject(handle, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(handle, &code);
  EXPECT_EQ(code, 42u);
  CloseHandle(handle);

  // A handle from _beginthread closes itself when the thread ends, so the test waits on an event
  // instead. The handle from _beginthreadex above belongs to the caller and is closed there.
  HANDLE finished = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(_beginthread([](void* p) { ++counter; SetEvent(static_cast<HANDLE>(p)); }, 0, finished),
            static_cast<uintptr_t>(-1));
  EXPECT_EQ(WaitForSingleObject(finished, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(counter.load(), 1);
  CloseHandle(finished);
}

TEST(Interlocked, ReturnsDocumentedValues) {
  // Increment and decrement return the new value, the exchanges the old one. v goes 5, 6, 5, 9,
  // 11, then 1.
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 2), 9);
  // The new value comes before the comparand: v is 11, so 1 is stored. The later call compares
  // with 99, finds 1 and stores nothing.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 11), 11);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedCompareExchange(&v, 3, 99), 1);
  EXPECT_EQ(v, 1);
}

TEST(TickCount, AdvancesAcrossSleep) {
  DWORD start = GetTickCount();
  Sleep(30);
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 gives 32.
  DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 29u);
  EXPECT_LE(timeGetTime() - start, 60000u);
}

namespace {

// A message queue of one receiving thread, as the window layer keeps it.
struct SentQueue {
  // Guards calls, which senders fill while the receiver empties it. receiver is read without the
  // lock, so it must be set before a sender starts.
  std::mutex mutex;
  std::vector<std::function<void()>> calls;
  std::thread::id receiver;

  static SentQueue& Get() {
    static SentQueue queue;
    return queue;
  }
  static void Deliver() {
    SentQueue& q = Get();
    // Does nothing on other threads, because queued calls may run only on the receiver.
    if (std::this_thread::get_id() != q.receiver) return;
    std::vector<std::function<void()>> now;
    {
      std::lock_guard<std::mutex> lock(q.mutex);
      // Takes the whole batch under the lock and runs it after unlocking, so senders can queue
      // more while a call is running.
      now.swap(q.calls);
    }
    for (auto& call : now) call();
  }
  // Runs the call on the receiving thread and waits until it ran.
  void Send(std::function<void()> call) {
    std::mutex doneMutex;
    std::condition_variable doneCv;
    bool done = false;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Captures the sender's locals by reference; they stay alive because Send does not return
      // before done is set.
      calls.push_back([&] {
        call();
        std::lock_guard<std::mutex> l(doneMutex);
        done = true;
        // Notified while doneMutex is held: the sender can't see done, return and destroy doneCv
        // until this lock is released.
        doneCv.notify_all();
      });
    }
    // Comes after the push, so that a waiter woken by it finds the call in the queue.
    NotifySentMessage();
    std::unique_lock<std::mutex> lock(doneMutex);
    // The predicate also covers a call that ran before this wait began, and spurious wake-ups.
    doneCv.wait(lock, [&] { return done; });
  }
};

}  // namespace

// The worker sends to the waiting thread before it signals: a plain wait
// would never end, the delivering wait runs the message on the waiting thread.
TEST(SentMessages, DeliveringWaitRunsWhatTheWorkSendsToTheWaiter) {
  SentQueue& queue = SentQueue::Get();
  queue.receiver = std::this_thread::get_id();
  SetSentMessageDeliverer(&SentQueue::Deliver);
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::thread::id> ranOn;
  std::thread worker([&] {
    // Each Send blocks until its call has run, so the three run one after another and done is set
    // only after the last.
    for (int i = 0; i < 3; ++i) queue.Send([&] { ranOn.push_back(std::this_thread::get_id()); });
    SetEvent(done);
  });
  // A plain wait leaves the first message queued.
  EXPECT_EQ(WaitForSingleObject(done, 50), WAIT_TIMEOUT);
  EXPECT_TRUE(ranOn.empty());
  EXPECT_EQ(WaitDeliveringSentMessages(1, &done, FALSE, INFINITE), WAIT_OBJECT_0);
  worker.join();
  EXPECT_EQ(ranOn, std::vector<std::thread::id>(3, std::this_thread::get_id()));
  // Signalled and time-outs behave as in the plain wait.
  EXPECT_EQ(WaitDeliveringSentMessages(1, &done, FALSE, 0), WAIT_OBJECT_0);
  ResetEvent(done);
  EXPECT_EQ(WaitDeliveringSentMessages(1, &done, FALSE, 20), WAIT_TIMEOUT);
  EXPECT_EQ(WaitDeliveringSentMessages(0, &done, FALSE, 0), WAIT_FAILED);
  SetSentMessageDeliverer(nullptr);
  CloseHandle(done);
}

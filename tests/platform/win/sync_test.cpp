#include <win/windows.h>

#include <gtest/gtest.h>

#include <atomic>

TEST(CriticalSection, OwnerReentersOthersWait) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // recursive for the owner

  struct Probe {
    CRITICAL_SECTION* cs;
    BOOL got = TRUE;
  } probe{&cs};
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
  HANDLE autoEvent = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  HANDLE manualEvent = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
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
        if (WaitForSingleObject(c->go, INFINITE) != WAIT_OBJECT_0) return 1;
        SetEvent(c->done);
        return 7;
      },
      &ctx, 0, nullptr);
  ASSERT_NE(worker, nullptr);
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
  HANDLE e[3] = {CreateEvent(nullptr, TRUE, FALSE, nullptr), CreateEvent(nullptr, FALSE, FALSE, nullptr),
                 CreateEvent(nullptr, FALSE, FALSE, nullptr)};
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(e[2]);
  SetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, e, FALSE, 0), WAIT_OBJECT_0 + 2);
  // e[2] was consumed; wait-all must not consume e[1] while e[0] is unset.
  SetEvent(e[1]);
  SetEvent(e[2]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 10), WAIT_TIMEOUT);
  SetEvent(e[0]);
  EXPECT_EQ(WaitForMultipleObjects(3, e, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(0, e, FALSE, 0), WAIT_FAILED);
  for (HANDLE h : e) CloseHandle(h);
}

TEST(Thread, IdsPriorityAndSuspendedStart) {
  struct Ctx {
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

  HANDLE finished = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(_beginthread([](void* p) { ++counter; SetEvent(static_cast<HANDLE>(p)); }, 0, finished),
            static_cast<uintptr_t>(-1));
  EXPECT_EQ(WaitForSingleObject(finished, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(counter.load(), 1);
  CloseHandle(finished);
}

TEST(Interlocked, ReturnsDocumentedValues) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 2), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 11), 11);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedCompareExchange(&v, 3, 99), 1);
  EXPECT_EQ(v, 1);
}

TEST(TickCount, AdvancesAcrossSleep) {
  DWORD start = GetTickCount();
  Sleep(30);
  DWORD elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 29u);
  EXPECT_LE(timeGetTime() - start, 60000u);
}

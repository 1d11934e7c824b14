/*
 * Checks per-thread message queues: one test drives a second thread through a GetMessage loop, the
 * other peeks at its own thread's queue. The two threads share a Loop on the test's stack and take
 * turns through its events: ready once the queue exists, go once everything is posted. The test
 * reads the results only after the thread has ended, so they need no lock.
 */
#include <win/threadmsg.h>
#include <win/windows.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Loop {
  HANDLE ready = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE go = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  std::vector<UINT> seen;
  WPARAM quitCode = 0;
  ~Loop() {
    CloseHandle(ready);
    CloseHandle(go);
  }
};

// A thread with a message loop that quits on 0x6BF.
DWORD RunLoop(LPVOID p) {
  auto* loop = static_cast<Loop*>(p);
  MSG m;
  PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
  SetEvent(loop->ready);
  WaitForSingleObject(loop->go, 5000);  // everything is queued before the loop reads
  while (GetMessage(&m, nullptr, 0, 0)) {
    // The number in lParam is added to the message, so one value shows both what came and its
    // place: 0x6BD with lParam 3 is stored as 0x6C0.
    loop->seen.push_back(m.message + static_cast<UINT>(m.lParam));
    if (m.message == 0x6BF) PostQuitMessage(7);
  }
  // GetMessage returned zero for WM_QUIT, whose wParam is the code given to PostQuitMessage.
  loop->quitCode = m.wParam;
  return 0;
}

}  // namespace

TEST(ThreadMessages, ArriveInOrderAndQuitComesAfterTheQueuedOnes) {
  Loop loop;
  DWORD id = 0;
  // Suspended, so the thread cannot make its queue before the first post is tried.
  HANDLE t = CreateThread(nullptr, 0, RunLoop, &loop, CREATE_SUSPENDED, &id);
  // No queue yet: the post is refused, not kept.
  EXPECT_FALSE(PostThreadMessage(id, 0x6BC, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  ResumeThread(t);
  ASSERT_EQ(WaitForSingleObject(loop.ready, 5000), WAIT_OBJECT_0);
  for (LPARAM i = 0; i < 100; ++i) ASSERT_TRUE(PostThreadMessage(id, 0x6BD, 0, i));
  ASSERT_TRUE(PostThreadMessage(id, 0x6BF, 0, 0));
  ASSERT_TRUE(PostThreadMessage(id, 0x6BD, 0, 1000));  // queued before the quit is taken
  SetEvent(loop.go);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  CloseHandle(t);
  ASSERT_EQ(loop.seen.size(), 102u);
  for (UINT i = 0; i < 100; ++i) EXPECT_EQ(loop.seen[i], 0x6BD + i);
  EXPECT_EQ(loop.seen[100], 0x6BFu);
  EXPECT_EQ(loop.seen[101], 0x6BDu + 1000);
  EXPECT_EQ(loop.quitCode, 7u);
  // The ended thread's queue is gone.
  EXPECT_FALSE(PostThreadMessage(id, 0x6BD, 0, 0));
}

TEST(ThreadMessages, PeekLooksWithoutWaiting) {
  MSG m{};
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PostThreadMessage(GetCurrentThreadId(), 0x401, 5, 6));
  EXPECT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, 0x401u);
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_EQ(m.lParam, 6);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
}

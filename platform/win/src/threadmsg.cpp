/*
 * Gives each thread that asks for messages a queue of its own, found by thread id when another
 * thread posts. The queue is created by the thread's first GetMessageA, PeekMessageA or
 * PostQuitMessage and leaves the map when the thread ends. The map's mutex covers only lookup and
 * registration, and each queue has its own mutex and condition variable for its contents.
 */
#include <win/threadmsg.h>

#include <win/error.h>
#include <win/systime.h>
#include <win/thread.h>

#include "threadmsg_internal.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<MSG> messages;
  // Quit is a flag rather than a queued message, so it is reported only once the queue is empty.
  bool quit = false;
  int exitCode = 0;
};

std::mutex g_queuesMutex;
std::map<DWORD, std::shared_ptr<Queue>> g_queues;

// Unregisters the thread's queue when the thread ends.
struct QueueOwner {
  DWORD id = 0;
  std::shared_ptr<Queue> queue;
  // Runs once from the thread's end and again from the destructor, where the null queue makes it
  // do nothing.
  void End() {
    if (!queue) return;
    std::lock_guard<std::mutex> lock(g_queuesMutex);
    g_queues.erase(id);
    queue.reset();
  }
  ~QueueOwner() { End(); }
};
thread_local QueueOwner t_owner;

// Until a thread has been through here, posts to it fail with ERROR_INVALID_THREAD_ID.
Queue& OwnQueue() {
  if (!t_owner.queue) {
    t_owner.id = GetCurrentThreadId();
    t_owner.queue = std::make_shared<Queue>();
    std::lock_guard<std::mutex> lock(g_queuesMutex);
    g_queues[t_owner.id] = t_owner.queue;
  }
  return *t_owner.queue;
}

MSG QuitMessage(const Queue& q) {
  MSG m{};
  m.message = WM_QUIT;
  m.wParam = static_cast<WPARAM>(q.exitCode);
  m.time = GetTickCount();
  return m;
}

}  // namespace

void zt::win::EndThreadMessageQueue() { t_owner.End(); }

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> q;
  {
    std::lock_guard<std::mutex> lock(g_queuesMutex);
    auto it = g_queues.find(threadId);
    // The copied pointer keeps the queue alive if its thread ends before the message is pushed.
    if (it != g_queues.end()) q = it->second;
  }
  if (!q) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  MSG m{};
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = GetTickCount();
  std::lock_guard<std::mutex> lock(q->mutex);
  q->messages.push_back(m);
  q->cv.notify_one();
  return TRUE;
}

BOOL GetMessageA(LPMSG msg, HWND, UINT, UINT) {
  Queue& q = OwnQueue();
  std::unique_lock<std::mutex> lock(q.mutex);
  q.cv.wait(lock, [&] { return !q.messages.empty() || q.quit; });
  // The wait ended with no message, so quit was set; clearing it makes a later call block again.
  if (q.messages.empty()) {
    q.quit = false;
    *msg = QuitMessage(q);
    return FALSE;
  }
  *msg = q.messages.front();
  q.messages.pop_front();
  return TRUE;
}

BOOL PeekMessageA(LPMSG msg, HWND, UINT, UINT, UINT removeFlags) {
  Queue& q = OwnQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  if (q.messages.empty()) {
    if (!q.quit) return FALSE;
    if (msg) *msg = QuitMessage(q);
    // A peek without PM_REMOVE leaves the quit flag for the next call to find.
    if (removeFlags & PM_REMOVE) q.quit = false;
    return TRUE;
  }
  if (msg) *msg = q.messages.front();
  if (removeFlags & PM_REMOVE) q.messages.pop_front();
  return TRUE;
}

void PostQuitMessage(int exitCode) {
  Queue& q = OwnQueue();
  std::lock_guard<std::mutex> lock(q.mutex);
  q.quit = true;
  q.exitCode = exitCode;
  q.cv.notify_one();
}

/*
 * Runs each thread body on a detached std::thread and keeps what callers may ask about it in a
 * Thread object reached through a handle. CreateThread, _beginthreadex and _beginthread all go
 * through Start, which registers the handle, holds a suspended body back until ResumeThread, and
 * publishes the exit code when the body returns. Suspend count, exit code and finished flag change
 * under the shared WaitMutex, so waiters and queries see them together. Calls made with the
 * current-thread pseudo handle use thread-local state instead of the handle table.
 */
#include <win/thread.h>

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <system_error>
#include <thread>

#include <win/error.h>

#include "handles.h"
#include "threadmsg_internal.h"

namespace zt::win {
namespace {

// Counting starts at 1, so 0 in t_threadId can mean that no id has been given yet.
std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;
// Holds the priority of threads that have no Thread object, such as the main thread.
thread_local int t_priority = THREAD_PRIORITY_NORMAL;
class Thread;
thread_local Thread* t_self = nullptr;  // set in threads started here

DWORD NewThreadId() { return g_nextThreadId.fetch_add(1); }

// The running lambda in Start holds a shared_ptr to this object, so it outlives the caller's
// handle if that goes first.
class Thread : public Waitable {
 public:
  bool IsSignaled() const override { return finished; }

  DWORD id = 0;
  bool finished = false;  // guarded by WaitMutex()
  DWORD exitCode = STILL_ACTIVE;
  int suspendCount = 0;  // guarded by WaitMutex()
  std::condition_variable resumed;
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
};

// Returns the new handle, or null with the last error set when the system refuses a thread;
// threadId is written only on success.
HANDLE Start(std::function<DWORD()> body, bool suspended, bool closeWhenDone, LPDWORD threadId) {
  auto thread = std::make_shared<Thread>();
  thread->id = NewThreadId();
  // A suspended thread does start, but waits for this count to reach 0 before it calls the body.
  thread->suspendCount = suspended ? 1 : 0;
  HANDLE handle = RegisterHandle(thread);
  try {
    std::thread([thread, handle, closeWhenDone, body = std::move(body)] {
      t_threadId = thread->id;
      t_self = thread.get();
      {
        std::unique_lock<std::mutex> lock(WaitMutex());
        thread->resumed.wait(lock, [&] { return thread->suspendCount == 0; });
      }
      DWORD code = body();
      EndThreadMessageQueue();
      ::ReleaseUnusedStackPages();
      {
        std::lock_guard<std::mutex> lock(WaitMutex());
        // The exit code is stored under the same lock as the finished flag, so whoever sees the
        // thread finished also reads its final code.
        thread->exitCode = code;
        thread->finished = true;
        thread->NotifyWaiters();
      }
      // The handle goes last, after waiters have been notified through the object.
      if (closeWhenDone) UnregisterHandle(handle);
    }).detach();
  } catch (const std::system_error&) {
    // No thread will run to use the handle registered above, so it is taken back here.
    UnregisterHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = thread->id;
  return handle;
}

#define ZT_CURRENT_THREAD_PSEUDO_HANDLE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)))

}  // namespace
}  // namespace zt::win

using namespace zt::win;

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return Start([start, parameter] { return start(parameter); },
               (creationFlags & CREATE_SUSPENDED) != 0, false, threadId);
}

DWORD ResumeThread(HANDLE handle) {
  auto thread = Lookup<Thread>(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  std::lock_guard<std::mutex> lock(WaitMutex());
  // The result is the count before the call: a thread created suspended gives 1 and wakes, and a
  // further call gives 0 and changes nothing.
  DWORD previous = static_cast<DWORD>(thread->suspendCount);
  if (thread->suspendCount > 0 && --thread->suspendCount == 0) thread->resumed.notify_all();
  return previous;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  auto thread = Lookup<Thread>(handle);
  if (!thread) return Fail(ERROR_INVALID_HANDLE);
  if (!exitCode) return Fail(ERROR_INVALID_PARAMETER);
  std::lock_guard<std::mutex> lock(WaitMutex());
  *exitCode = thread->exitCode;
  return TRUE;
}

DWORD GetCurrentThreadId() {
  // Threads not started by Start get their id on first request and keep it.
  if (t_threadId == 0) t_threadId = NewThreadId();
  return t_threadId;
}

HANDLE GetCurrentThread() { return ZT_CURRENT_THREAD_PSEUDO_HANDLE; }

DWORD GetThreadId(HANDLE handle) {
  // The pseudo handle means whichever thread is asking, so it is resolved before the table lookup.
  if (handle == ZT_CURRENT_THREAD_PSEUDO_HANDLE) return GetCurrentThreadId();
  auto thread = Lookup<Thread>(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return thread->id;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
  // The levels from lowest to highest are contiguous; idle and time-critical lie outside that
  // range and are tested by themselves.
  bool valid = (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST) ||
               priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL;
  if (!valid) return Fail(ERROR_INVALID_PARAMETER);
  if (handle == ZT_CURRENT_THREAD_PSEUDO_HANDLE) {
    if (t_self)
      t_self->priority = priority;
    else
      t_priority = priority;
    return TRUE;
  }
  auto thread = Lookup<Thread>(handle);
  if (!thread) return Fail(ERROR_INVALID_HANDLE);
  thread->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE handle) {
  if (handle == ZT_CURRENT_THREAD_PSEUDO_HANDLE) return t_self ? t_self->priority.load() : t_priority;
  auto thread = Lookup<Thread>(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return thread->priority;
}

uintptr_t _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* argument,
                         unsigned initFlag, unsigned* threadId) {
  if (!start) return 0;
  DWORD id = 0;
  HANDLE handle = Start([start, argument] { return static_cast<DWORD>(start(argument)); },
                        (initFlag & CREATE_SUSPENDED) != 0, false, &id);
  if (handle && threadId) *threadId = id;
  return reinterpret_cast<uintptr_t>(handle);
}

uintptr_t _beginthread(void (*start)(void*), unsigned, void* argument) {
  // Failure is -1 here, while _beginthreadex reports it as 0.
  if (!start) return static_cast<uintptr_t>(-1);
  HANDLE handle = Start(
      [start, argument] {
        start(argument);
        return DWORD{0};
      },
      false, true, nullptr);
  // The handle unregisters itself when the routine returns, since Start is called with
  // closeWhenDone set.
  return handle ? reinterpret_cast<uintptr_t>(handle) : static_cast<uintptr_t>(-1);
}

void ReleaseUnusedStackPages() {
#if defined(__linux__) && defined(__GLIBC__)
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  size_t size = 0;
  const int got = pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  if (got != 0 || base == nullptr || size == 0) return;
  // The stack grows downwards, so the part not in use lies between low and the current frame.
  const uintptr_t low = reinterpret_cast<uintptr_t>(base), high = low + size;
  const uintptr_t frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (frame <= low || frame >= high) return;
  // What the calls from here on may still use stays.
  constexpr uintptr_t kMargin = 64 * 1024;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (low + page - 1) & ~(page - 1);
  // Besides keeping the margin, this stops the subtraction below from passing under low.
  if (frame - low <= kMargin) return;
  // Both ends round inwards to whole pages: with 4096-byte pages, low 0x10000 and frame 0x52345,
  // the range dropped is 0x10000 to 0x42000.
  const uintptr_t to = (frame - kMargin) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#endif
}

/*
 * Builds critical sections on recursive pthread mutexes, and events and waits on one shared mutex
 * with a condition variable per wait. A wait resolves its handles, then loops under that mutex:
 * test the objects, deliver sent messages if asked, check the deadline, sleep. Setting an event or
 * announcing a sent message changes state under the same mutex and notifies the registered waits,
 * which then test again for themselves.
 */
#include <win/sync.h>

#include <atomic>
#include <chrono>
#include <optional>

#include <win/error.h>

#include "handles.h"

namespace zt::win {
namespace {

class Event : public Waitable {
 public:
  Event(bool manualReset, bool signaled) : manualReset_(manualReset), signaled_(signaled) {}
  bool IsSignaled() const override { return signaled_; }
  // Setting an event wakes all its waiters, but the first to get the mutex clears an auto-reset
  // event here, so the others find it unsignaled and keep waiting.
  void Acquire() override {
    if (!manualReset_) signaled_ = false;
  }
  void Set() {
    signaled_ = true;
    NotifyWaiters();
  }
  void Reset() { signaled_ = false; }

 private:
  bool manualReset_;
  bool signaled_;
};

}  // namespace
}  // namespace zt::win

using namespace zt::win;

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Lets the owning thread enter again without blocking itself; each entry then needs its own
  // leave.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->mutex); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return pthread_mutex_trylock(&cs->mutex) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mutex); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->mutex); }

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR) {
  return RegisterHandle(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE handle) {
  auto event = Lookup<Event>(handle);
  if (!event) return Fail(ERROR_INVALID_HANDLE);
  // Taken after the lookup has released the table's mutex, so the two are not held together. The
  // shared pointer keeps the event alive if its handle is closed meanwhile.
  std::lock_guard<std::mutex> lock(WaitMutex());
  event->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = Lookup<Event>(handle);
  if (!event) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard<std::mutex> lock(WaitMutex());
  event->Reset();
  return TRUE;
}

namespace {

// Sent messages: the deliverer that the window layer installs, and the count
// of messages sent so far, which wakes the waits that deliver them.
std::atomic<SentMessageDeliverer> g_sentDeliverer{nullptr};
// Each wait compares this with the count it last delivered up to, so one increment is noticed by
// all delivering waits.
unsigned long long g_sentCount = 0;                  // under WaitMutex()
std::vector<std::condition_variable*> g_sentWaiters;  // under WaitMutex()

DWORD Wait(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds, bool deliverSent) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // These references keep the objects alive if another thread closes a handle during the wait.
  std::vector<std::shared_ptr<Waitable>> objects;
  objects.reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = Lookup<Waitable>(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objects.push_back(std::move(object));
  }

  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> deadline;
  // Fixed once, so wakeups and message deliveries do not extend the timeout.
  if (milliseconds != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(milliseconds);

  std::condition_variable wakeup;
  bool registered = false;
  // Messages sent before the wait began are delivered on its first round.
  bool delivered = false;
  unsigned long long deliveredUpTo = 0;
  std::unique_lock<std::mutex> lock(WaitMutex());
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (waitAll) {
      bool all = true;
      // Nothing is acquired until all objects are signaled at the same moment, so a wait that
      // times out has not consumed any event.
      for (auto& object : objects) all = all && object->IsSignaled();
      if (all) {
        for (auto& object : objects) object->Acquire();
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      bool found = false;
      // The lowest signaled index wins. If objects 1 and 2 are both signaled, the result is
      // WAIT_OBJECT_0 + 1 and object 2 is left untouched.
      for (DWORD i = 0; i < count && !found; ++i) {
        if (objects[i]->IsSignaled()) {
          objects[i]->Acquire();
          result = WAIT_OBJECT_0 + i;
          found = true;
        }
      }
      if (found) break;
    }
    if (deliverSent && (!delivered || deliveredUpTo != g_sentCount)) {
      SentMessageDeliverer deliver = g_sentDeliverer.load();
      delivered = true;
      // Recorded before the mutex is released. If the count is 5 here and a message arrives during
      // delivery, the next round sees 6 and delivers again.
      deliveredUpTo = g_sentCount;
      if (deliver) {
        // The receiver may signal the objects waited on: not under the lock.
        lock.unlock();
        deliver();
        lock.lock();
        // Objects may have been signaled while the mutex was free, so they are tested again before
        // the deadline or sleeping.
        continue;
      }
    }
    // Checked after the tests above, so a timeout of 0 still polls the objects once.
    if (deadline && Clock::now() >= *deadline) break;
    if (!registered) {
      // The mutex is held from the test of the objects until the condition variable sleeps, so a
      // signal cannot slip in between.
      for (auto& object : objects) object->waiters.push_back(&wakeup);
      if (deliverSent) g_sentWaiters.push_back(&wakeup);
      registered = true;
    }
    if (deadline)
      wakeup.wait_until(lock, *deadline);
    else
      wakeup.wait(lock);
  }
  // The lists hold pointers to a local variable, so they must be cleared before returning, while
  // the mutex is still held.
  if (registered) {
    auto drop = [&wakeup](std::vector<std::condition_variable*>& list) {
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (*it == &wakeup) {
          list.erase(it);
          // Removes one entry per call, which matches an object listed twice: it was registered
          // twice and is dropped twice.
          break;
        }
      }
    };
    for (auto& object : objects) drop(object->waiters);
    if (deliverSent) drop(g_sentWaiters);
  }
  return result;
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds) {
  return Wait(count, handles, waitAll, milliseconds, false);
}

DWORD WaitDeliveringSentMessages(DWORD count, const HANDLE* handles, BOOL waitAll,
                                 DWORD milliseconds) {
  return Wait(count, handles, waitAll, milliseconds, true);
}

void SetSentMessageDeliverer(SentMessageDeliverer deliver) { g_sentDeliverer.store(deliver); }

void NotifySentMessage() {
  std::lock_guard<std::mutex> lock(WaitMutex());
  ++g_sentCount;
  for (auto* waiter : g_sentWaiters) waiter->notify_all();
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

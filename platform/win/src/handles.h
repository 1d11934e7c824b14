// The process's handle table: every HANDLE of this layer names one object.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <win/types.h>

namespace zt::win {

class HandleObject {
 public:
  virtual ~HandleObject() = default;
};

// Objects that a wait can be satisfied by. All their signal state is
// guarded by WaitMutex().
class Waitable : public HandleObject {
 public:
  virtual bool IsSignaled() const = 0;
  // Called when a wait is satisfied by this object (auto-reset events reset).
  virtual void Acquire() {}
  // Wakes every thread that waits on this object; WaitMutex() must be held.
  void NotifyWaiters();

  std::vector<std::condition_variable*> waiters;
};

std::mutex& WaitMutex();

HANDLE RegisterHandle(std::shared_ptr<HandleObject> object);
std::shared_ptr<HandleObject> LookupHandle(HANDLE handle);
// Removes the handle from the table; false when it was not there.
bool UnregisterHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> Lookup(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

// Sets the calling thread's last error from errno and returns FALSE.
BOOL FailErrno();
BOOL Fail(DWORD error);

}  // namespace zt::win

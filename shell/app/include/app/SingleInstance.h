// One studio per user: an advisory lock on a file in the user's runtime
// folder. The lock goes away with the process, also after a crash.
#pragma once

#include <QString>

class CSingleInstanceLock {
 public:
  CSingleInstanceLock() = default;
  ~CSingleInstanceLock();
  CSingleInstanceLock(const CSingleInstanceLock&) = delete;
  CSingleInstanceLock& operator=(const CSingleInstanceLock&) = delete;

  // True when this object now holds the lock; false when another holder
  // (another running studio) has it. A lock file that cannot be made at all
  // (no runtime folder) skips the check: true.
  bool Acquire();
  void Release();
  bool Held() const { return m_fd >= 0; }

  // $XDG_RUNTIME_DIR/QuendrikApp.lock, or a private folder of the user under
  // the temporary folder when the runtime folder is not set.
  static QString LockPath();

 private:
  int m_fd = -1;
};

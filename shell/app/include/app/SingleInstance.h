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
  // (another running studio) has it, or when the lock file cannot be made in
  // a place of the user's own (NoPrivatePlace then tells).
  bool Acquire();
  void Release();
  bool Held() const { return m_fd >= 0; }
  bool NoPrivatePlace() const { return m_bNoPlace; }

  // QuendrikApp.lock in the first private folder of the user: the runtime
  // folder, the user's folder in the temporary folder, the settings folder.
  // Empty when none of them is the user's alone.
  static QString LockPath();

 private:
  int m_fd = -1;
  bool m_bNoPlace = false;
};

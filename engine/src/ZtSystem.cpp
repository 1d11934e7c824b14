/*
 * Implements the engine's small set of system services with POSIX calls and the C++ library. The
 * functions share no state except errno, which ZtSysLastErrorText reads.
 */
#include "ZtSystem.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

int ZtSysCompareNoCase(const char* a, const char* b) { return strcasecmp(a, b); }

DWORD ZtSysTickCount() {
  using namespace std::chrono;
  // The cut to 32 bits wraps after about 49.7 days, so compare ticks by unsigned subtraction and
  // not by size.
  return static_cast<DWORD>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void ZtSysSleep(DWORD dwMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}

void ZtSysThreadComBegin() {}
void ZtSysThreadComEnd() {}

// Call it directly after the failure, since a later library call may change errno.
std::string ZtSysLastErrorText() { return std::strerror(errno); }

// lstat looks at the link itself, so a dangling link exists here, while ZtSysIsFolder follows
// links to their target.
bool ZtSysExists(const char* pszPath) {
  struct stat st;
  return lstat(pszPath, &st) == 0;
}

bool ZtSysIsFolder(const char* pszPath) {
  struct stat st;
  return stat(pszPath, &st) == 0 && S_ISDIR(st.st_mode);
}

// Also false when the folder is already there.
bool ZtSysCreateFolder(const char* pszPath) { return mkdir(pszPath, 0777) == 0; }

bool ZtSysDeleteFile(const char* pszPath) { return unlink(pszPath) == 0; }

// Folders and devices give -1, like a file that does not open. An empty file gives 1 with size 0;
// *pSize is written only when 1 is returned.
int ZtSysFileSize(const char* pszPath, std::uint64_t* pSize) {
  int fd = open(pszPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  off_t end = lseek(fd, 0, SEEK_END);
  close(fd);
  if (end < 0) return 0;
  *pSize = static_cast<std::uint64_t>(end);
  return 1;
}

/*
 * Finds the per-user settings folder and reads or replaces whole files on disk. A replacement is
 * written to a uniquely named sibling file and renamed over the target only after the writes, the
 * flush and the close have succeeded, so opening the path gives either the old or the new content.
 * Failures come back as false, with no message. Apart from the counter for temporary names, the
 * functions keep no state between calls.
 */
#include "store.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <win/text.h>

namespace zt::registry {

std::string SettingsFolder() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // The base must be absolute: an empty or relative XDG_CONFIG_HOME is passed over in favour of
  // HOME.
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.config";
  }
  if (base.back() != '/') base += '/';
  return base + "QuendrikStudio2/";
}

bool EnsureFolder(const std::string& folder) {
  std::string path;
  for (size_t i = 0; i < folder.size(); ++i) {
    path += folder[i];
    // Parents are made before children: "/a/b" gives "/a/" and then "/a/b". A leading slash alone
    // is skipped.
    if ((folder[i] == '/' && i > 0) || i + 1 == folder.size()) {
      if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

bool ReadWholeFile(const std::string& path, std::string& content) {
  content.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      content.clear();
      return false;
    }
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

bool ReplaceFile(const std::string& path, const std::string& content, mode_t mode,
                 bool createFolder) {
  static std::atomic<unsigned> counter{0};
  size_t slash = path.find_last_of('/');
  if (createFolder && slash != std::string::npos && !EnsureFolder(path.substr(0, slash + 1)))
    return false;
  // (snprintf rather than std::to_string, which gives a shared library a
  // unique symbol that keeps it from being unloaded)
  char suffix[48];
  // The process id separates processes and the counter separates calls within one, so that
  // concurrent writers do not collide under O_EXCL.
  std::snprintf(suffix, sizeof(suffix), ".tmp.%ld.%u", static_cast<long>(::getpid()), counter++);
  std::string temp = path + suffix;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return false;
  // Keep the permissions of the file being replaced.
  struct stat old{};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 0777);
  const char* data = content.data();
  size_t left = content.size();
  bool ok = true;
  while (left > 0 && ok) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else {
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
  ok = ok && ::fdatasync(fd) == 0;
  // close comes first in the expression so that the descriptor is released even after a failed
  // write.
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

bool SameName(const std::string& a, const std::string& b) {
  return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

}  // namespace zt::registry

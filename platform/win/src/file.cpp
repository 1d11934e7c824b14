/*
 * Carries out Win32 file calls with POSIX ones. An open wraps its descriptor in an object and
 * registers it for a handle; later calls look the object up again, so a bad handle fails before
 * any system call. Failures leave a code for GetLastError, often translated from errno. The file
 * offset lives in the descriptor, so reads, writes, seeks and SetEndOfFile on one handle all share
 * it. Searches read the whole folder at the start and then hand out stored entries.
 */
#include <win/file.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <win/error.h>
#include <win/sync.h>
#include <win/systime.h>

#include "handles.h"

namespace zt::win {
namespace {

// Owns the descriptor and closes it when the object is destroyed. A call in progress holds a
// shared reference through FileOf, so closing the handle meanwhile does not pull the descriptor
// away from it.
class File : public HandleObject {
 public:
  explicit File(int fd) : fd(fd) {}
  ~File() override {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

// Holds a snapshot taken by FindFirstFileA, so files created or deleted later do not change the
// listing. next indexes the entry that FindNextFileA returns.
class Find : public HandleObject {
 public:
  std::vector<WIN32_FIND_DATAA> entries;
  size_t next = 0;
};

// "a/b.txt" gives "a", "/x" gives "/" and "x" gives "."; the root case is separate because cutting
// at position 0 would leave an empty string.
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool IsDirectory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT becomes ERROR_PATH_NOT_FOUND when the containing folder is missing.
BOOL FailPath(const char* path) {
  // Saved first because the stat inside IsDirectory can replace errno, then put back for
  // FailErrno. Call this function right after the failing system call, before anything else
  // touches errno.
  int error = errno;
  if (error == ENOENT && !IsDirectory(ParentOf(path))) return Fail(ERROR_PATH_NOT_FOUND);
  errno = error;
  return FailErrno();
}

// write may take fewer bytes than offered, so the rest is sent again. On false, errno is that of
// the failed write.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The offset is the number of seconds from 1601 to 1970, so time 0 becomes 116444736000000000,
// stored as high 0x019DB1DE and low 0xD53E8000. Times before 1970 work too: the unsigned sum wraps
// back, and -1 second becomes 11644473599.
void ToFileTime(const timespec& t, FILETIME& out) {
  // 100-ns intervals since 1601-01-01.
  ULONGLONG value = (static_cast<ULONGLONG>(t.tv_sec) + 11644473600ull) * 10000000ull +
                    static_cast<ULONGLONG>(t.tv_nsec) / 100u;
  out.dwLowDateTime = static_cast<DWORD>(value);
  out.dwHighDateTime = static_cast<DWORD>(value >> 32);
}

// Returns a single attribute. Read-only means that this process may not write the file, so the
// answer depends on the user and the file system as well as the mode bits.
DWORD AttributesOf(const char* path, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  if (::access(path, W_OK) != 0) return FILE_ATTRIBUTE_READONLY;
  return FILE_ATTRIBUTE_NORMAL;
}

std::shared_ptr<File> FileOf(HANDLE handle) {
  auto file = Lookup<File>(handle);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

// Works out the absolute target before moving, so a bad distance leaves the offset where it was.
// With 100 bytes, FILE_END and -10 go to 90, while -101 gives -1 and ERROR_NEGATIVE_SEEK. A target
// past the end is allowed.
bool Seek(int fd, LONGLONG distance, DWORD method, LONGLONG& position) {
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR
               : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) return Fail(ERROR_INVALID_PARAMETER);
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = ::lseek(fd, 0, SEEK_CUR);
  } else if (whence == SEEK_END) {
    struct stat st{};
    base = ::fstat(fd, &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) return FailErrno();
  LONGLONG target = 0;
  if (__builtin_add_overflow(static_cast<LONGLONG>(base), distance, &target))
    return Fail(ERROR_INVALID_PARAMETER);
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  off_t result = ::lseek(fd, static_cast<off_t>(target), SEEK_SET);
  if (result < 0) return FailErrno();
  position = result;
  return true;
}

}  // namespace
}  // namespace zt::win

using namespace zt::win;

// Share mode, security attributes and template are ignored. The last error is set on success too:
// ERROR_ALREADY_EXISTS tells the caller that CREATE_ALWAYS or OPEN_ALWAYS met an existing file.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (!fileName || !*fileName) {
    SetLastError(fileName ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool wantRead = desiredAccess & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  const bool wantWrite =
      desiredAccess & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);

  struct stat st{};
  // Must be asked before the open: O_CREAT makes the file, and afterwards old and new ones look
  // alike.
  const bool exists = ::stat(fileName, &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    if (!(flagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) ||
        (creationDisposition != OPEN_EXISTING && creationDisposition != OPEN_ALWAYS)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // Write access to a folder means adding entries to it.
    if (wantWrite && ::access(fileName, W_OK | X_OK) != 0) {
      FailErrno();
      return INVALID_HANDLE_VALUE;
    }
    int fd = ::open(fileName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      FailErrno();
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(creationDisposition == OPEN_ALWAYS ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return RegisterHandle(std::make_shared<File>(fd));
  }

  int flags = O_CLOEXEC;
  flags |= wantWrite ? (wantRead ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (creationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!wantWrite) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
  }
  // Counts only when the open creates the file, and the umask narrows it. A new 0444 file can
  // still be written through this handle.
  mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd;
  do {
    fd = ::open(fileName, flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST && creationDisposition == CREATE_NEW)
      SetLastError(ERROR_FILE_EXISTS);
    else
      FailPath(fileName);
    return INVALID_HANDLE_VALUE;
  }
  const bool reportExisting =
      exists && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return RegisterHandle(std::make_shared<File>(fd));
}

// Reads until the buffer is full or the file ends. The end is no error: with 10 bytes left, asking
// for 16 gives TRUE and a count of 10, and the next call TRUE and 0.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
  if (bytesRead) *bytesRead = 0;
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (overlapped || (!buffer && bytesToRead)) return Fail(ERROR_INVALID_PARAMETER);
  auto* out = static_cast<char*>(buffer);
  DWORD total = 0;
  while (total < bytesToRead) {
    ssize_t n = ::read(file->fd, out + total, bytesToRead - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (bytesRead) *bytesRead = total;
      // A handle opened without read access.
      if (errno == EBADF) return Fail(ERROR_ACCESS_DENIED);
      return FailErrno();
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (bytesRead) *bytesRead = total;
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (overlapped || (!buffer && bytesToWrite)) return Fail(ERROR_INVALID_PARAMETER);
  const auto* in = static_cast<const char*>(buffer);
  DWORD total = 0;
  while (total < bytesToWrite) {
    ssize_t n = ::write(file->fd, in + total, bytesToWrite - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Earlier rounds of the loop may have written data already, so the partial count is reported
      // along with the error.
      if (bytesWritten) *bytesWritten = total;
      // A handle opened without write access.
      if (errno == EBADF) return Fail(ERROR_ACCESS_DENIED);
      return FailErrno();
    }
    total += static_cast<DWORD>(n);
  }
  if (bytesWritten) *bytesWritten = total;
  return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD moveMethod) {
  auto file = FileOf(handle);
  if (!file) return INVALID_SET_FILE_POINTER;
  // Both halves are widened as unsigned, or a negative low half would overwrite the high one with
  // its sign: high -1 and low -10 together mean -10. Without a high part, the 32-bit distance is
  // itself signed.
  LONGLONG move = distanceHigh
                      ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                              static_cast<DWORD>(distance))
                      : static_cast<LONGLONG>(distance);
  LONGLONG position = 0;
  const off_t before = ::lseek(file->fd, 0, SEEK_CUR);
  if (!Seek(file->fd, move, moveMethod, position)) return INVALID_SET_FILE_POINTER;
  // 0xFFFFFFFF is INVALID_SET_FILE_POINTER, so the largest position returned without a high part
  // is 0xFFFFFFFE.
  if (!distanceHigh && position > 0xFFFFFFFELL) {
    // The position does not fit the one 32-bit result: undo the move.
    ::lseek(file->fd, before, SEEK_SET);
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (distanceHigh) *distanceHigh = static_cast<LONG>(position >> 32);
  // With a high part, a low half of 0xFFFFFFFF is a valid result; the cleared last error lets the
  // caller tell it from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD moveMethod) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  LONGLONG position = 0;
  if (!Seek(file->fd, distance.QuadPart, moveMethod, position)) return FALSE;
  if (newPosition) newPosition->QuadPart = position;
  return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD fileSizeHigh) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(handle, &size)) return INVALID_FILE_SIZE;
  if (fileSizeHigh) *fileSizeHigh = static_cast<DWORD>(size.QuadPart >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size.QuadPart);
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER fileSize) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (!fileSize) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st{};
  if (::fstat(file->fd, &st) != 0) return FailErrno();
  fileSize->QuadPart = st.st_size;
  return TRUE;
}

// Cuts or extends the file at the current offset, so move there first; added bytes read as zero
// and the offset stays.
BOOL SetEndOfFile(HANDLE handle) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  off_t position = ::lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(file->fd, position) != 0) return FailErrno();
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  // EINVAL comes from objects that cannot be synchronised, such as pipes, and counts as success.
  if (::fsync(file->fd) != 0 && errno != EINVAL) return FailErrno();
  return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
  if (!fileName) return Fail(ERROR_INVALID_PARAMETER);
  if (::unlink(fileName) != 0) return FailPath(fileName);
  return TRUE;
}

BOOL CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists) {
  if (!existingName || !newName) return Fail(ERROR_INVALID_PARAMETER);
  int in = ::open(existingName, O_RDONLY | O_CLOEXEC);
  if (in < 0) return FailPath(existingName);
  File source(in);
  struct stat st{};
  if (::fstat(in, &st) != 0) return FailErrno();
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // Opened without O_TRUNC so that the target is still intact when it is compared with the source.
  // The final fchmod, after the data, adds the special mode bits and undoes the umask.
  int out = ::open(newName, O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : 0),
                   st.st_mode & 0777);
  if (out < 0) {
    if (errno == EEXIST) return Fail(ERROR_FILE_EXISTS);
    return FailPath(newName);
  }
  File target(out);
  struct stat dst{};
  if (::fstat(out, &dst) != 0) return FailErrno();
  // Truncating the target first would destroy a source that is the same file.
  if (dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) return Fail(ERROR_SHARING_VIOLATION);
  if (::ftruncate(out, 0) != 0) return FailErrno();
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno();
    }
    if (n == 0) break;
    if (!WriteAll(out, buffer.data(), static_cast<size_t>(n))) return FailErrno();
  }
  ::fchmod(out, st.st_mode & 07777);
  return TRUE;
}

BOOL MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags) {
  if (!existingName || !newName) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st{};
  // Proves that the source exists, so a later failure can be charged to newName. lstat looks at a
  // link itself, so a symbolic link is not copied across file systems.
  if (::lstat(existingName, &st) != 0) return FailPath(existingName);
  const bool replace = flags & MOVEFILE_REPLACE_EXISTING;
  if (!replace) {
    int rc = ::renameat2(AT_FDCWD, existingName, AT_FDCWD, newName, RENAME_NOREPLACE);
    if (rc == 0) return TRUE;
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    // EINVAL and ENOSYS can mean that the file system or kernel lacks RENAME_NOREPLACE; then a
    // separate existence check and a plain rename take its place. EXDEV goes on to the copy below.
    if (errno != EINVAL && errno != ENOSYS && errno != EXDEV) return FailPath(newName);
    if (errno != EXDEV) {
      if (::access(newName, F_OK) == 0) return Fail(ERROR_ALREADY_EXISTS);
      if (::rename(existingName, newName) == 0) return TRUE;
    }
  } else {
    if (::rename(existingName, newName) == 0) return TRUE;
  }
  if (errno != EXDEV) return FailPath(newName);
  // Another file system: files move by copy and delete.
  if (!S_ISREG(st.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
  if (!CopyFileA(existingName, newName, replace ? FALSE : TRUE)) return FALSE;
  if (::unlink(existingName) != 0) return FailErrno();
  return TRUE;
}

BOOL MoveFileA(LPCSTR existingName, LPCSTR newName) {
  return MoveFileExA(existingName, newName, MOVEFILE_COPY_ALLOWED);
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
  if (!pathName) return Fail(ERROR_INVALID_PARAMETER);
  if (::mkdir(pathName, 0777) != 0) {
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailErrno();
  }
  return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR pathName) {
  if (!pathName) return Fail(ERROR_INVALID_PARAMETER);
  if (::rmdir(pathName) != 0) {
    if (errno == ENOTDIR) return Fail(ERROR_DIRECTORY);
    return FailPath(pathName);
  }
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR fileName) {
  struct stat st{};
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (::stat(fileName, &st) != 0) {
    FailPath(fileName);
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(fileName, st);
}

// When the path fits, the length without the terminator is returned, otherwise the size needed
// with it: "/home" gives 5 for a size of 6 but 6 for a size of 5.
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  char* current = ::getcwd(nullptr, 0);
  if (!current) {
    FailErrno();
    return 0;
  }
  DWORD length = static_cast<DWORD>(std::strlen(current));
  DWORD result = length;
  if (buffer && size > length)
    std::memcpy(buffer, current, length + 1);
  else
    result = length + 1;
  std::free(current);
  return result;
}

BOOL SetCurrentDirectoryA(LPCSTR pathName) {
  if (!pathName) return Fail(ERROR_INVALID_PARAMETER);
  if (::chdir(pathName) != 0) return FailPath(pathName);
  return TRUE;
}

// Follows the same return convention as GetCurrentDirectoryA. The result ends in a slash so that a
// name can be appended directly.
DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  std::string path;
  const char* dir = std::getenv("TMPDIR");
  path = dir && *dir ? dir : "/tmp";
  if (path.back() != '/') path += '/';
  DWORD length = static_cast<DWORD>(path.size());
  if (!buffer || size <= length) return length + 1;
  std::memcpy(buffer, path.c_str(), length + 1);
  return length;
}

// With a non-zero unique the name is just composed; with 0 a free number is searched and the file
// created. Prefix "setup" and 0x1A2B in "/tmp" give "/tmp/set1A2B.tmp". The caller's buffer must
// hold MAX_PATH characters, the limit checked here.
UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  if (!pathName || !tempFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string base = pathName;
  if (!base.empty() && base.back() != '/') base += '/';
  base += std::string(prefix ? prefix : "").substr(0, 3);
  auto nameOf = [&](UINT number) {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%X.tmp", number & 0xFFFFu);
    return base + hex;
  };
  if (unique != 0) {
    std::string name = nameOf(unique);
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    std::memcpy(tempFileName, name.c_str(), name.size() + 1);
    return unique & 0xFFFFu;
  }
  UINT start = (GetTickCount() ^ static_cast<UINT>(::getpid())) & 0xFFFFu;
  for (UINT i = 0; i < 0x10000u; ++i) {
    UINT number = (start + i) & 0xFFFFu;
    // Number 0 would read as failure in the return value.
    if (number == 0) continue;
    std::string name = nameOf(number);
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return 0;
    }
    // O_EXCL joins the check and the creation, so two processes cannot both create the same name.
    // The empty file stays behind to hold it.
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      std::memcpy(tempFileName, name.c_str(), name.size() + 1);
      return number;
    }
    if (errno != EEXIST) {
      FailPath(name.c_str());
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
  if (!fileName || !findData) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = fileName;
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string pattern = slash == std::string::npos ? path : path.substr(slash + 1);
  // In Win32 this pattern also matches names without a dot, while fnmatch would insist on one.
  if (pattern == "*.*") pattern = "*";
  // Only '*' and '?' are wildcards: everything else fnmatch gives a meaning
  // to ('[', '\\') matches itself.
  std::string literal;
  for (char c : pattern) {
    if (c == '[' || c == ']' || c == '\\') literal += '\\';
    literal += c;
  }
  pattern = literal;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    if (errno == ENOENT || errno == ENOTDIR)
      SetLastError(ERROR_PATH_NOT_FOUND);
    else
      FailErrno();
    return INVALID_HANDLE_VALUE;
  }
  auto find = std::make_shared<Find>();
  while (dirent* entry = ::readdir(dir)) {
    // Keeps the strcpy below within cFileName, terminator included.
    if (std::strlen(entry->d_name) >= MAX_PATH) continue;
    // Ignores case; without FNM_PERIOD a leading dot needs no explicit match, so "*" also returns
    // "." and "..".
    if (::fnmatch(pattern.c_str(), entry->d_name, FNM_CASEFOLD) != 0) continue;
    std::string full = folder + "/" + entry->d_name;
    struct stat st{};
    // lstat is the second try for a link whose target is missing; an entry that vanished since
    // readdir fails both and is left out.
    if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) continue;
    WIN32_FIND_DATAA data{};
    data.dwFileAttributes = AttributesOf(full.c_str(), st);
    ToFileTime(st.st_ctim, data.ftCreationTime);
    ToFileTime(st.st_atim, data.ftLastAccessTime);
    ToFileTime(st.st_mtim, data.ftLastWriteTime);
    ULONGLONG size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size);
    std::strcpy(data.cFileName, entry->d_name);
    find->entries.push_back(data);
  }
  ::closedir(dir);
  if (find->entries.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  *findData = find->entries[0];
  find->next = 1;
  return RegisterHandle(find);
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA findData) {
  auto find = Lookup<Find>(handle);
  if (!find) return Fail(ERROR_INVALID_HANDLE);
  if (!findData) return Fail(ERROR_INVALID_PARAMETER);
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *findData = find->entries[find->next++];
  return TRUE;
}

// A handle that Lookup does not find as a search is refused before CloseHandle could end something
// else.
BOOL FindClose(HANDLE handle) {
  if (!Lookup<Find>(handle)) return Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(handle);
}

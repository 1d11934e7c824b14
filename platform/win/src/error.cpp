/*
 * Keeps the last error of the calling thread, translates errno values into Win32 codes and turns
 * codes into English text. A failed system call's errno goes through ZtWin32ErrorFromErrno; the
 * result can be stored with SetLastError and later given to FormatMessageA. An errno without a
 * counterpart travels inside an application-defined code, from which the text lookup takes it out
 * again. Read the last error straight after a failure, since a later call on the same thread may
 * overwrite it.
 */
#include <win/error.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// One copy per thread, so a failure on one thread cannot change what another reads; a new thread
// starts with ERROR_SUCCESS.
thread_local DWORD t_lastError = ERROR_SUCCESS;

struct ErrorText {
  DWORD code;
  const char* text;
};

// Texts of the Win32 codes this layer and its users report.
constexpr ErrorText kWin32Texts[] = {
    {ERROR_SUCCESS, "The operation succeeded."},
    {ERROR_INVALID_FUNCTION, "The function is not valid for this object."},
    {ERROR_FILE_NOT_FOUND, "The file was not found."},
    {ERROR_PATH_NOT_FOUND, "The folder of the path was not found."},
    {ERROR_TOO_MANY_OPEN_FILES, "Too many files are open."},
    {ERROR_ACCESS_DENIED, "Permission denied."},
    {ERROR_INVALID_HANDLE, "The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory."},
    {ERROR_INVALID_DATA, "The data is not valid."},
    {ERROR_OUTOFMEMORY, "Out of memory."},
    {ERROR_CURRENT_DIRECTORY, "The current folder cannot be removed."},
    {ERROR_NOT_SAME_DEVICE, "The file cannot be moved to another file system."},
    {ERROR_NO_MORE_FILES, "No more files match."},
    {ERROR_WRITE_PROTECT, "The file system is read-only."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_SEEK, "The position cannot be changed on this file."},
    {ERROR_WRITE_FAULT, "Writing to the device failed."},
    {ERROR_READ_FAULT, "Reading from the device failed."},
    {ERROR_GEN_FAILURE, "The device does not work."},
    {ERROR_SHARING_VIOLATION, "The file is in use."},
    {ERROR_LOCK_VIOLATION, "Part of the file is locked."},
    {ERROR_HANDLE_EOF, "The end of the file was reached."},
    {ERROR_HANDLE_DISK_FULL, "The disk is full."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_BAD_NETPATH, "The network path was not found."},
    {ERROR_FILE_EXISTS, "The file already exists."},
    {ERROR_CANNOT_MAKE, "The file or folder cannot be created."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {ERROR_BROKEN_PIPE, "The other end of the pipe has closed."},
    {ERROR_BUFFER_OVERFLOW, "The name is too long."},
    {ERROR_DISK_FULL, "There is no space left on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "The function is not available on this system."},
    {ERROR_SEM_TIMEOUT, "The wait timed out."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small."},
    {ERROR_INVALID_NAME, "The file or folder name is not valid."},
    {ERROR_MOD_NOT_FOUND, "The library was not found."},
    {ERROR_PROC_NOT_FOUND, "The entry point was not found in the library."},
    {ERROR_NEGATIVE_SEEK, "The position would lie before the start of the file."},
    {ERROR_DIR_NOT_EMPTY, "The folder is not empty."},
    {ERROR_BAD_ARGUMENTS, "The arguments are not valid."},
    {ERROR_BAD_PATHNAME, "The path is not valid."},
    {ERROR_BUSY, "The resource is busy."},
    {ERROR_ALREADY_EXISTS, "It already exists."},
    {ERROR_BAD_EXE_FORMAT, "The file is not a valid program or library."},
    {ERROR_FILENAME_EXCED_RANGE, "The file name is too long."},
    {ERROR_FILE_TOO_LARGE, "The file is too large."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "There are no more items."},
    {ERROR_DIRECTORY, "The folder name is not valid."},
    {ERROR_OPERATION_ABORTED, "The operation was aborted."},
    {ERROR_NOACCESS, "A memory address is not valid."},
    {ERROR_BADDB, "The settings store is damaged."},
    {ERROR_BADKEY, "The settings key is not valid."},
    {ERROR_CANTOPEN, "The settings key cannot be opened."},
    {ERROR_CANTREAD, "The settings key cannot be read."},
    {ERROR_CANTWRITE, "The settings key cannot be written."},
    {ERROR_REGISTRY_CORRUPT, "A settings file is damaged."},
    {ERROR_KEY_DELETED, "The settings key has been deleted."},
    {ERROR_KEY_HAS_CHILDREN, "The settings key has subkeys."},
    {ERROR_NO_UNICODE_TRANSLATION, "The text cannot be converted."},
    {ERROR_DLL_INIT_FAILED, "The library failed to initialise."},
    {ERROR_IO_DEVICE, "An input/output error occurred."},
    {ERROR_NOT_FOUND, "Not found."},
    {ERROR_CANCELLED, "The operation was cancelled."},
    {ERROR_TIMEOUT, "The operation timed out."},
    {ERROR_CANT_RESOLVE_FILENAME, "The file name cannot be resolved (too many links)."},
};

// Texts of the general HRESULTs that are not Win32 codes.
constexpr ErrorText kHresultTexts[] = {
    {0x8000FFFFu, "Unexpected failure."},
    {0x80004001u, "Not implemented."},
    {0x80004002u, "The interface is not supported."},
    {0x80004003u, "Invalid pointer."},
    {0x80004004u, "The operation was aborted."},
    {0x80004005u, "Unspecified failure."},
    {0x8000000Au, "The data is not available yet."},
    {0x80040110u, "The class does not support aggregation."},
    {0x80040111u, "The class factory cannot create the class."},
    {0x80040154u, "The class is not registered."},
    {0x800401F0u, "COM has not been initialised on this thread."},
    {0x800401F9u, "The library of the class is faulty."},
    {0x800401E4u, "The name has invalid syntax."},
};

// Linear search in which the first match wins. The result points to a string literal, so nobody
// frees it; null means that the code is not in the table.
const char* FindText(const ErrorText* begin, const ErrorText* end, DWORD code) {
  for (const ErrorText* it = begin; it != end; ++it)
    if (it->code == code) return it->text;
  return nullptr;
}

// Tries the HRESULT table, then the Win32 table, then an errno packed into the code; text is left
// alone when it returns false. 0x80070005 is missing from the first table, is reduced to 5 and
// gives the text of ERROR_ACCESS_DENIED.
bool SystemText(DWORD code, std::string& text) {
  if (const char* t = FindText(std::begin(kHresultTexts), std::end(kHresultTexts), code)) {
    text = t;
    return true;
  }
  DWORD win32 = code;
  // An HRESULT of FACILITY_WIN32 carries a Win32 code in its low word.
  if ((code & 0xFFFF0000u) == 0x80070000u) win32 = code & 0xFFFFu;
  if (const char* t = FindText(std::begin(kWin32Texts), std::end(kWin32Texts), win32)) {
    text = t;
    return true;
  }
  // The packed errno is in the low word: 0x20000047 asks strerror for error 71. The full stop is
  // added to match the table texts.
  if ((win32 & 0xFFFF0000u) == static_cast<DWORD>(ERROR_APPLICATION_BIT)) {
    text = std::strerror(static_cast<int>(win32 & 0xFFFFu));
    text += '.';
    return true;
  }
  return false;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD error) { t_lastError = error; }

// Several errno values share one result, so the mapping cannot be reversed in general. Callers
// that know more choose a finer code themselves: CreateFileA reports EEXIST under CREATE_NEW as
// ERROR_FILE_EXISTS, and FailPath reports ENOENT as ERROR_PATH_NOT_FOUND when the folder is
// missing.
DWORD ZtWin32ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY: return ERROR_BUSY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EIO: return ERROR_IO_DEVICE;
    case ESPIPE: return ERROR_SEEK;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EFBIG: return ERROR_FILE_TOO_LARGE;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case EFAULT: return ERROR_NOACCESS;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    default: return static_cast<DWORD>(ERROR_APPLICATION_BIT) | (static_cast<DWORD>(error) & 0xFFFFu);
  }
}

// Returns the number of characters without the terminator, or 0 with the last error set. Source,
// language and insert arguments play no part.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size,
                     va_list*) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string text;
  if (!SystemText(messageId, text)) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  // All mask bits set asks for one line without breaks. Any other width still gets the closing
  // line break, and no wrapping is done.
  if ((flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != FORMAT_MESSAGE_MAX_WIDTH_MASK) text += "\r\n";
  const DWORD length = static_cast<DWORD>(text.size());
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // Here size is a minimum and buffer is really the address of the caller's pointer, which
    // receives the block; the caller frees it with LocalFree. "The file was not found." with its
    // line break has 25 characters, so a size of 0 yields 26 bytes.
    DWORD bytes = length + 1 > size ? length + 1 : size;
    auto* block = static_cast<char*>(LocalAlloc(LPTR, bytes));
    if (!block) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    std::memcpy(block, text.c_str(), length + 1);
    *reinterpret_cast<LPSTR*>(buffer) = block;
    return length;
  }
  // Nothing is copied when the terminator would not fit: 25 characters need a size of at least 26.
  if (length + 1 > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text.c_str(), length + 1);
  return length;
}

// A request for 0 bytes still gets one byte, so a null result means failure. Of the flags just
// LMEM_ZEROINIT has an effect; the result is a plain pointer.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  void* block = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                        : std::malloc(bytes ? bytes : 1);
  if (!block) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

// The memory must come from LocalAlloc, as both use the C heap. Null is accepted, because free
// ignores it, and the null result is the Win32 sign of success.
HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

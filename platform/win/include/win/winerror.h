// HRESULT values and the macros that test them.
#pragma once

#include <win/types.h>

// Success is the absence of the sign bit, not equality with S_OK: S_FALSE is 1 and passes.
// Comparing with S_OK would treat it as a failure.
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
// Severity goes to bit 31, the facility to bits 16 and up, the code to the low word:
// MAKE_HRESULT(1, 7, 5) is 0x80070005, the same as E_ACCESSDENIED. The arguments are not masked,
// so a code above 0xFFFF would spill into the facility.
#define MAKE_HRESULT(sev, fac, code)                                           \
  static_cast<HRESULT>((static_cast<DWORD>(sev) << 31) |                       \
                       (static_cast<DWORD>(fac) << 16) | static_cast<DWORD>(code))
#define HRESULT_CODE(hr) ((hr) & 0xFFFF)
#define FACILITY_WIN32 7
// Zero stays S_OK, and a value that is negative as an HRESULT passes unchanged, so converting
// twice does no harm. A positive code keeps its low 16 bits: 2 becomes 0x80070002. The argument is
// evaluated more than once, so give it no side effects.
#define HRESULT_FROM_WIN32(x)                                                  \
  (static_cast<HRESULT>(x) <= 0                                                \
       ? static_cast<HRESULT>(x)                                               \
       : static_cast<HRESULT>((static_cast<DWORD>(x) & 0x0000FFFFu) |          \
                              (FACILITY_WIN32 << 16) | 0x80000000u))

#define S_OK static_cast<HRESULT>(0)
#define S_FALSE static_cast<HRESULT>(1)
#define E_UNEXPECTED static_cast<HRESULT>(0x8000FFFFu)
#define E_NOTIMPL static_cast<HRESULT>(0x80004001u)
#define E_OUTOFMEMORY static_cast<HRESULT>(0x8007000Eu)
// The low word is the Win32 code: 0x57 is 87, ERROR_INVALID_PARAMETER, so HRESULT_FROM_WIN32
// yields this same value.
#define E_INVALIDARG static_cast<HRESULT>(0x80070057u)
#define E_NOINTERFACE static_cast<HRESULT>(0x80004002u)
#define E_POINTER static_cast<HRESULT>(0x80004003u)
#define E_HANDLE static_cast<HRESULT>(0x80070006u)
#define E_ABORT static_cast<HRESULT>(0x80004004u)
#define E_FAIL static_cast<HRESULT>(0x80004005u)
#define E_ACCESSDENIED static_cast<HRESULT>(0x80070005u)
#define E_PENDING static_cast<HRESULT>(0x8000000Au)

// Win32 error codes returned by GetLastError.
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_TOO_MANY_OPEN_FILES 4L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_PROTECT 19L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_HANDLE_EOF 38L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
// Same number as STILL_ACTIVE: a thread that ends with this exit code cannot be told from a
// running one by GetExitCodeThread.
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NOT_FOUND 1168L
#define ERROR_CANCELLED 1223L
#define ERROR_INVALID_THREAD_ID 1444L
#define ERROR_INVALID_DATA 13L
#define ERROR_CURRENT_DIRECTORY 16L
#define ERROR_NOT_SAME_DEVICE 17L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_NOT_READY 21L
#define ERROR_SEEK 25L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_GEN_FAILURE 31L
#define ERROR_LOCK_VIOLATION 33L
#define ERROR_HANDLE_DISK_FULL 39L
#define ERROR_BAD_NETPATH 53L
#define ERROR_CANNOT_MAKE 82L
#define ERROR_BROKEN_PIPE 109L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define ERROR_SEM_TIMEOUT 121L
#define ERROR_INVALID_NAME 123L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_NEGATIVE_SEEK 131L
#define ERROR_DIR_NOT_EMPTY 145L
#define ERROR_BAD_ARGUMENTS 160L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_BUSY 170L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_FILENAME_EXCED_RANGE 206L
#define ERROR_FILE_TOO_LARGE 223L
#define ERROR_DIRECTORY 267L
#define ERROR_MR_MID_NOT_FOUND 317L
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_NOACCESS 998L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_KEY_DELETED 1018L
#define ERROR_KEY_HAS_CHILDREN 1020L
#define ERROR_DLL_INIT_FAILED 1114L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_IO_DEVICE 1117L
#define ERROR_TIMEOUT 1460L
#define ERROR_CANT_RESOLVE_FILENAME 1921L
// Error codes with this bit set are defined by the application; the layer
// uses them (with the errno value in the low word) for POSIX failures that
// have no Win32 counterpart, so that FormatMessage can still describe them.
#define ERROR_APPLICATION_BIT 0x20000000L
// A wait on several objects returns this base plus the index of the object that ended it, so
// compare with a range there.
#define WAIT_OBJECT_0 0u
#define WAIT_ABANDONED 0x80u
// A wait's return value, not a last error; ERROR_TIMEOUT is a separate code, 1460.
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu

// Files and folders over POSIX. Paths are passed through unchanged.
#pragma once

#include <win/types.h>
#include <win/winerror.h>

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_READ_DATA 0x0001u
#define FILE_LIST_DIRECTORY 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_ADD_FILE 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_ADD_SUBDIRECTORY 0x0004u

// Share modes are accepted; POSIX has no mandatory sharing locks.
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

// Opens or creates a file. A folder opens only with FILE_FLAG_BACKUP_SEMANTICS
// and OPEN_EXISTING; asking write access (FILE_ADD_FILE,
// FILE_ADD_SUBDIRECTORY) to a folder succeeds only when entries can be
// added to it. CREATE_ALWAYS and OPEN_ALWAYS set ERROR_ALREADY_EXISTS when
// the file existed. Overlapped I/O and templates are not offered.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
inline HANDLE CreateFile(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                         LPSECURITY_ATTRIBUTES attributes, DWORD creationDisposition,
                         DWORD flagsAndAttributes, HANDLE templateFile) {
  return CreateFileA(fileName, desiredAccess, shareMode, attributes, creationDisposition,
                     flagsAndAttributes, templateFile);
}

// Synchronous only (overlapped must be NULL). Reading at the end of the file
// succeeds with 0 bytes read.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD moveMethod);
DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize);
// Cuts or extends the file at the current position.
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);

BOOL DeleteFileA(LPCSTR fileName);
inline BOOL DeleteFile(LPCSTR fileName) { return DeleteFileA(fileName); }

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u
// Fails with ERROR_ALREADY_EXISTS when the new name exists; a file moves to
// another file system by copy and delete.
BOOL MoveFileA(LPCSTR existingName, LPCSTR newName);
inline BOOL MoveFile(LPCSTR existingName, LPCSTR newName) {
  return MoveFileA(existingName, newName);
}
BOOL MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags);
inline BOOL MoveFileEx(LPCSTR existingName, LPCSTR newName, DWORD flags) {
  return MoveFileExA(existingName, newName, flags);
}
// Copies contents and permissions. Copying a file onto itself fails
// (ERROR_SHARING_VIOLATION) and leaves it intact.
BOOL CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists);
inline BOOL CopyFile(LPCSTR existingName, LPCSTR newName, BOOL failIfExists) {
  return CopyFileA(existingName, newName, failIfExists);
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES attributes);
inline BOOL CreateDirectory(LPCSTR pathName, LPSECURITY_ATTRIBUTES attributes) {
  return CreateDirectoryA(pathName, attributes);
}
BOOL RemoveDirectoryA(LPCSTR pathName);
inline BOOL RemoveDirectory(LPCSTR pathName) { return RemoveDirectoryA(pathName); }

// FILE_ATTRIBUTE_DIRECTORY for a folder; a file without write permission is
// FILE_ATTRIBUTE_READONLY, any other FILE_ATTRIBUTE_NORMAL.
DWORD GetFileAttributesA(LPCSTR fileName);
inline DWORD GetFileAttributes(LPCSTR fileName) { return GetFileAttributesA(fileName); }

DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
inline DWORD GetCurrentDirectory(DWORD size, LPSTR buffer) {
  return GetCurrentDirectoryA(size, buffer);
}
BOOL SetCurrentDirectoryA(LPCSTR pathName);
inline BOOL SetCurrentDirectory(LPCSTR pathName) { return SetCurrentDirectoryA(pathName); }

// $TMPDIR (or /tmp) with a trailing '/'. Returns the length; when the buffer
// is too small, the size needed including the NUL.
DWORD GetTempPathA(DWORD size, LPSTR buffer);
inline DWORD GetTempPath(DWORD size, LPSTR buffer) { return GetTempPathA(size, buffer); }
// "<path>/<up to 3 prefix characters><hex number>.tmp" in a MAX_PATH buffer.
// With unique 0 a number is chosen and the empty file created.
UINT GetTempFileNameA(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName);
inline UINT GetTempFileName(LPCSTR pathName, LPCSTR prefix, UINT unique, LPSTR tempFileName) {
  return GetTempFileNameA(pathName, prefix, unique, tempFileName);
}

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
using WIN32_FIND_DATA = WIN32_FIND_DATAA;
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;
using LPWIN32_FIND_DATA = WIN32_FIND_DATAA*;

// Lists the entries of a folder whose names match the last component's
// wildcards ('*', '?'; "*.*" matches every name), ignoring case, "." and
// ".." included. Fails with ERROR_FILE_NOT_FOUND when nothing matches.
HANDLE FindFirstFileA(LPCSTR fileName, LPWIN32_FIND_DATAA findData);
inline HANDLE FindFirstFile(LPCSTR fileName, LPWIN32_FIND_DATAA findData) {
  return FindFirstFileA(fileName, findData);
}
// ERROR_NO_MORE_FILES after the last entry.
BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA findData);
inline BOOL FindNextFile(HANDLE find, LPWIN32_FIND_DATAA findData) {
  return FindNextFileA(find, findData);
}
BOOL FindClose(HANDLE find);

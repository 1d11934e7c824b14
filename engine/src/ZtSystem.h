// The few system services the engine root uses, in one place.
#pragma once

#include <cstdint>
#include <string>

#include <win/types.h>

// Case-insensitive comparison of two names (multi-byte aware); 0 when equal.
int ZtSysCompareNoCase(const char* a, const char* b);
// Millisecond tick count.
DWORD ZtSysTickCount();
void ZtSysSleep(DWORD dwMilliseconds);
// COM initialisation of a worker thread (apartment model) and its release.
void ZtSysThreadComBegin();
void ZtSysThreadComEnd();
// The system's message for the calling thread's last error code.
std::string ZtSysLastErrorText();

// Whether a file or folder of that name exists.
bool ZtSysExists(const char* pszPath);
bool ZtSysIsFolder(const char* pszPath);
// Creates one folder level.
bool ZtSysCreateFolder(const char* pszPath);
bool ZtSysDeleteFile(const char* pszPath);
// Opens an existing file for shared reading and takes its size: -1 when it
// does not open, 0 when its size cannot be read, 1 with the size.
int ZtSysFileSize(const char* pszPath, std::uint64_t* pSize);

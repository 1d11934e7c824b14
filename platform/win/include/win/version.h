// The operating system version as the Win32 interface reports it.
#pragma once

#include <win/types.h>

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using OSVERSIONINFO = OSVERSIONINFOA;
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
using LPOSVERSIONINFO = OSVERSIONINFOA*;

#define VER_PLATFORM_WIN32_NT 2

// Reports an NT-family version 6.1. Fails (ERROR_INVALID_PARAMETER) when
// dwOSVersionInfoSize is not the structure's size.
BOOL GetVersionExA(LPOSVERSIONINFOA info);
inline BOOL GetVersionEx(LPOSVERSIONINFOA info) { return GetVersionExA(info); }

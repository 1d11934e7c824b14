// The program file and shared libraries.
#pragma once

#include <win/types.h>
#include <win/winerror.h>

// With module NULL: the program file's path (/proc/self/exe). Otherwise the
// path of a library loaded with LoadLibrary. Truncates to size-1 characters
// (ERROR_INSUFFICIENT_BUFFER) and returns the number of characters copied.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
inline DWORD GetModuleFileName(HMODULE module, LPSTR fileName, DWORD size) {
  return GetModuleFileNameA(module, fileName, size);
}
// With name NULL: the program itself.
HMODULE GetModuleHandleA(LPCSTR name);
inline HMODULE GetModuleHandle(LPCSTR name) { return GetModuleHandleA(name); }

// Loads a shared library. A bare name is looked for in the program's folder
// first and then by the system's search; a name ending in ".dll", ".ax" or
// ".ocx" is also tried with ".so" in its place.
HMODULE LoadLibraryA(LPCSTR fileName);
inline HMODULE LoadLibrary(LPCSTR fileName) { return LoadLibraryA(fileName); }
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

// The registry: keys and values of two scopes (user, machine) kept in text
// files under $XDG_CONFIG_HOME/QuendrikStudio2/ ($HOME/.config when unset).
// HKEY_CLASSES_ROOT is the machine scope's "Software\Classes".
#pragma once

#include <win/types.h>
#include <win/winerror.h>

using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_OPTION_VOLATILE 0x00000001u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x00020019u
#define KEY_WRITE 0x00020006u
#define KEY_EXECUTE 0x00020019u
#define KEY_ALL_ACCESS 0x000F003Fu

// Key paths separate their parts with '\'; names compare ignoring case.
// Every function returns ERROR_SUCCESS or a Win32 error code. A key handle
// names its key by path: when the key is deleted, the handle's operations
// fail with ERROR_KEY_DELETED. Changes are written to the file at once
// (temporary file and rename); changes made by another process are seen.
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                        REGSAM samDesired, LPSECURITY_ATTRIBUTES attributes, PHKEY result,
                        LPDWORD disposition);
inline LSTATUS RegCreateKeyEx(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                              DWORD options, REGSAM samDesired,
                              LPSECURITY_ATTRIBUTES attributes, PHKEY result,
                              LPDWORD disposition) {
  return RegCreateKeyExA(key, subKey, reserved, keyClass, options, samDesired, attributes,
                         result, disposition);
}
LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
inline LSTATUS RegCreateKey(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegCreateKeyA(key, subKey, result);
}
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result);
inline LSTATUS RegOpenKeyEx(HKEY key, LPCSTR subKey, DWORD options, REGSAM samDesired,
                            PHKEY result) {
  return RegOpenKeyExA(key, subKey, options, samDesired, result);
}
LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
inline LSTATUS RegOpenKey(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegOpenKeyA(key, subKey, result);
}
LSTATUS RegCloseKey(HKEY key);
// Forces the scope's file to disk.
LSTATUS RegFlushKey(HKEY key);

// A NULL or empty value name is the key's default value. data may be NULL
// to ask the size; a buffer too small gives ERROR_MORE_DATA with the size.
// Data round-trips exactly: a REG_SZ value holds the bytes given, so pass
// the terminating zero in the size as documented.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);
inline LSTATUS RegQueryValueEx(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type,
                               LPBYTE data, LPDWORD dataSize) {
  return RegQueryValueExA(key, valueName, reserved, type, data, dataSize);
}
LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);
inline LSTATUS RegSetValueEx(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                             const BYTE* data, DWORD dataSize) {
  return RegSetValueExA(key, valueName, reserved, type, data, dataSize);
}
LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName);
inline LSTATUS RegDeleteValue(HKEY key, LPCSTR valueName) { return RegDeleteValueA(key, valueName); }
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey);
inline LSTATUS RegDeleteKey(HKEY key, LPCSTR subKey) { return RegDeleteKeyA(key, subKey); }
// Deletes a key with all its subkeys and values; with subKey NULL, only the
// subkeys and values of key.
LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey);
inline LSTATUS RegDeleteTree(HKEY key, LPCSTR subKey) { return RegDeleteTreeA(key, subKey); }

// Subkeys and values enumerate in the order they were created;
// ERROR_NO_MORE_ITEMS past the last one. Sizes are in characters without the
// NUL for names (ERROR_MORE_DATA when the name does not fit).
LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                      LPSTR keyClass, LPDWORD classSize, FILETIME* lastWriteTime);
inline LSTATUS RegEnumKeyEx(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize,
                            LPDWORD reserved, LPSTR keyClass, LPDWORD classSize,
                            FILETIME* lastWriteTime) {
  return RegEnumKeyExA(key, index, name, nameSize, reserved, keyClass, classSize, lastWriteTime);
}
LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize);
inline LSTATUS RegEnumKey(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
  return RegEnumKeyA(key, index, name, nameSize);
}
LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
inline LSTATUS RegEnumValue(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize,
                            LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  return RegEnumValueA(key, index, valueName, valueNameSize, reserved, type, data, dataSize);
}
LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                         LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                         LPDWORD values, LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                         LPDWORD securityDescriptorSize, FILETIME* lastWriteTime);
inline LSTATUS RegQueryInfoKey(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                               LPDWORD subKeys, LPDWORD maxSubKeyLength, LPDWORD maxClassLength,
                               LPDWORD values, LPDWORD maxValueNameLength,
                               LPDWORD maxValueLength, LPDWORD securityDescriptorSize,
                               FILETIME* lastWriteTime) {
  return RegQueryInfoKeyA(key, keyClass, classSize, reserved, subKeys, maxSubKeyLength,
                          maxClassLength, values, maxValueNameLength, maxValueLength,
                          securityDescriptorSize, lastWriteTime);
}

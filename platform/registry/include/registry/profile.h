// Private profile (INI) files and the application profile in the registry.
#pragma once

#include <string>

#include <win/types.h>

// INI files: "[section]" lines and "key=value" lines; section and key names
// compare ignoring case. A file name without '/' lives in the settings
// folder. Writes replace the file atomically (temporary file and rename).
// GetPrivateProfileString with section NULL lists the section names, with
// key NULL the keys of the section (each ended by a NUL, the list by a
// second one). Returns the characters copied, without the final NUL.
DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                               DWORD size, LPCSTR fileName);
inline DWORD GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR defaultValue,
                                     LPSTR buffer, DWORD size, LPCSTR fileName) {
  return GetPrivateProfileStringA(section, key, defaultValue, buffer, size, fileName);
}
// The value's leading decimal number; 0 for a negative one; the default when
// the key is missing.
UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
inline UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  return GetPrivateProfileIntA(section, key, defaultValue, fileName);
}
// key NULL deletes the section, value NULL deletes the key.
BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
inline BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  return WritePrivateProfileStringA(section, key, value, fileName);
}

// The application profile: after ZtSetRegistryKey(company, application) the
// profile lives under HKEY_CURRENT_USER\Software\<company>\<application>, one
// subkey per section. Integers are REG_DWORD values, strings REG_SZ values.
// Before ZtSetRegistryKey reads give the defaults and writes fail.
void ZtSetRegistryKey(LPCSTR company, LPCSTR application);
// The application's key or a section's key (created when missing), opened
// for reading and writing; NULL when no registry key is set. Close with
// RegCloseKey.
HKEY ZtGetAppRegistryKey();
HKEY ZtGetSectionKey(LPCSTR section);
UINT ZtGetProfileInt(LPCSTR section, LPCSTR entry, int defaultValue);
BOOL ZtWriteProfileInt(LPCSTR section, LPCSTR entry, int value);
std::string ZtGetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultValue = nullptr);
// entry NULL deletes the section, value NULL deletes the entry.
BOOL ZtWriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value);
// The folder that holds the settings files, ending in '/' (created on use).
std::string ZtSettingsFolder();

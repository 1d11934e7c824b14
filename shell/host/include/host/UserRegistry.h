// Per-user registry values under HKEY_CURRENT_USER.
#pragma once

#include <win/types.h>

// Reads a DWORD; when the value is missing, writes the default and returns false.
bool RegReadUserDword(const char* keyPath, const char* valueName, DWORD* value, DWORD defaultValue);
bool RegWriteUserDword(const char* keyPath, const char* valueName, DWORD value);
bool RegWriteUserString(const char* keyPath, const char* valueName, const char* text);

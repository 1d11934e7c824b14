/*
 * Reads and writes single values of the current user's registry, opening and closing the key
 * within each call. Both writers share WriteValue, and a read that finds nothing usable stores the
 * default through RegWriteUserDword, so that the next read can find it.
 */
#include <host/UserRegistry.h>

#include <registry/registry.h>

#include <cstring>

bool RegReadUserDword(const char* keyPath, const char* valueName, DWORD* value, DWORD defaultValue) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &key,
                      &disposition) != ERROR_SUCCESS)
    key = nullptr;
  if (key) {
    DWORD data = 0, size = sizeof data, type = 0;
    // The open call creates a missing key, and a key just created holds no values, so the query
    // runs only on one that existed. Data that is not exactly four bytes counts as missing.
    const bool read = disposition == REG_OPENED_EXISTING_KEY &&
                      RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) ==
                          ERROR_SUCCESS &&
                      size == sizeof data;
    RegCloseKey(key);
    if (read) {
      if (value) *value = data;
      return true;
    }
  }
  // *value is not touched on this path, so the caller must supply the default itself.
  RegWriteUserDword(keyPath, valueName, defaultValue);
  return false;
}

namespace {
bool WriteValue(const char* keyPath, const char* valueName, DWORD type, const BYTE* data, DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return false;
  // The flush runs only after a successful set, and its failure also counts as a failed write.
  const bool ok = RegSetValueExA(key, valueName, 0, type, data, size) == ERROR_SUCCESS &&
                  RegFlushKey(key) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}
}  // namespace

bool RegWriteUserDword(const char* keyPath, const char* valueName, DWORD value) {
  return WriteValue(keyPath, valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool RegWriteUserString(const char* keyPath, const char* valueName, const char* text) {
  if (!text) text = "";
  // The size includes the terminating zero: "abc" is stored as 4 bytes, and null as the 1 byte of
  // an empty string.
  return WriteValue(keyPath, valueName, REG_SZ, reinterpret_cast<const BYTE*>(text),
                    static_cast<DWORD>(std::strlen(text) + 1));
}

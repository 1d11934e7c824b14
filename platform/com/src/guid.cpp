/*
 * Converts GUIDs to and from their 38-character braced text form, for narrow and for OLECHAR
 * strings. One template parser serves the readers and one formatter serves the writers, so both
 * directions agree on layout. The COM-style functions add argument checks, error codes and
 * task-memory allocation on top.
 */
#include <com/com.h>

#include <cstdio>
#include <cstring>

namespace {

int Hex(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Reads "{8-4-4-4-12}" exactly.
template <class Char>
bool Parse(const Char* text, GUID* guid) {
  // Each x consumes one hex digit and any other character must match literally. The target is
  // written only after the whole text has passed.
  static const char pattern[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  if (!text) return false;
  BYTE bytes[16];
  int nibble = 0;
  for (int i = 0; pattern[i]; ++i) {
    wchar_t c = static_cast<wchar_t>(static_cast<std::make_unsigned_t<Char>>(text[i]));
    // Stopping at the terminator keeps the loop from reading past the end of a short string.
    if (c == 0) return false;
    if (pattern[i] != 'x') {
      if (c != static_cast<wchar_t>(pattern[i])) return false;
      continue;
    }
    int value = Hex(c);
    if (value < 0) return false;
    // The first digit of a pair fills the high half and the second is ORed in, so "4F" becomes
    // 0x40, then 0x4F.
    if (nibble % 2 == 0)
      bytes[nibble / 2] = static_cast<BYTE>(value << 4);
    else
      bytes[nibble / 2] = static_cast<BYTE>(bytes[nibble / 2] | value);
    ++nibble;
  }
  // Trailing text is refused too: index 38 must hold the terminator.
  if (text[sizeof(pattern) - 1] != 0) return false;
  // The text lists the most significant byte first, so "00112233" gives Data1 0x00112233 whatever
  // the machine's byte order.
  guid->Data1 = (DWORD(bytes[0]) << 24) | (DWORD(bytes[1]) << 16) | (DWORD(bytes[2]) << 8) | bytes[3];
  guid->Data2 = static_cast<WORD>((bytes[4] << 8) | bytes[5]);
  guid->Data3 = static_cast<WORD>((bytes[6] << 8) | bytes[7]);
  std::memcpy(guid->Data4, bytes + 8, 8);
  return true;
}

}  // namespace

std::string ZtStringFromGUID(REFGUID g) {
  char text[40];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

bool ZtGUIDFromString(const char* text, GUID* guid) { return guid && Parse(text, guid); }

// Returns the characters written including the terminator, 39 on success, or 0 when the buffer is
// missing or too small; a size of 38 already fails.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
  std::string text = ZtStringFromGUID(guid);
  if (!buffer || size < static_cast<int>(text.size()) + 1) return 0;
  for (size_t i = 0; i <= text.size(); ++i) buffer[i] = static_cast<OLECHAR>(text.c_str()[i]);
  return static_cast<int>(text.size()) + 1;
}

// The caller owns the returned string and releases it with CoTaskMemFree.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
  if (!*text) return E_OUTOFMEMORY;
  StringFromGUID2(clsid, *text, 39);
  return S_OK;
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* text) { return StringFromCLSID(iid, text); }

// Null or malformed text leaves GUID_NULL in the output, so callers never see a stale value.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!Parse(text, clsid)) {
    *clsid = GUID_NULL;
    return CO_E_CLASSSTRING;
  }
  return NOERROR;
}

// Works like CLSIDFromString but reports bad text as E_INVALIDARG.
HRESULT IIDFromString(LPCOLESTR text, LPIID iid) {
  if (!iid) return E_INVALIDARG;
  if (!Parse(text, iid)) {
    *iid = GUID_NULL;
    return E_INVALIDARG;
  }
  return S_OK;
}

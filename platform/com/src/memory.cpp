/*
 * Provides the memory side of COM: the task allocator, UTF-8 and wide conversions, length-prefixed
 * BSTRs and VARIANT ownership. Variants build on the BSTR functions, which use malloc directly and
 * hide a byte count in front of the characters, so a BSTR must go back through SysFreeString and
 * not CoTaskMemFree.
 */
#include <com/com.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

// A zero size still asks for one byte, so null means only that the allocation failed.
LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }

// Avoids realloc with size zero, which may free the block instead of resizing it.
LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T size) { return std::realloc(memory, size ? size : 1); }

void CoTaskMemFree(LPVOID memory) { std::free(memory); }

std::string ZtUtf8FromWide(const OLECHAR* text) {
  if (!text) return {};
  // A length of -1 makes the count include the terminator, which the resize below drops. A
  // two-byte character alone gives 3, and 2 bytes remain.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<size_t>(bytes) - 1);
  return out;
}

namespace {

std::wstring WideFromUtf8(const char* text) {
  if (!text) return {};
  int count = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (count <= 0) return {};
  std::wstring out(static_cast<size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), count);
  out.resize(static_cast<size_t>(count) - 1);
  return out;
}

}  // namespace

// Null text yields an allocated empty string, whereas ZtSysAllocStringFromUtf8 returns null for
// it.
LPOLESTR ZtCoTaskMemWideFromUtf8(const char* text) {
  std::wstring wide = WideFromUtf8(text);
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (out) std::memcpy(out, wide.c_str(), (wide.size() + 1) * sizeof(OLECHAR));
  return out;
}

// The block holds a DWORD byte count, the characters and a terminator, and the result points past
// the count. With 2-byte characters, length 3 stores 6 in a 12-byte block. Embedded zeros survive
// because the length comes from the caller.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
  auto* block = static_cast<BYTE*>(std::malloc(sizeof(DWORD) + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  DWORD prefix = static_cast<DWORD>(bytes);
  std::memcpy(block, &prefix, sizeof(prefix));
  auto* chars = reinterpret_cast<OLECHAR*>(block + sizeof(DWORD));
  // Null text gives a zero-filled string of the requested length for the caller to fill in.
  if (text)
    std::memcpy(chars, text, bytes);
  else
    std::memset(chars, 0, bytes);
  chars[length] = 0;
  return chars;
}

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::wcslen(text)));
}

// Steps back over the count to the address malloc returned.
void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<BYTE*>(text) - sizeof(DWORD));
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  DWORD prefix = 0;
  std::memcpy(&prefix, reinterpret_cast<BYTE*>(text) - sizeof(DWORD), sizeof(prefix));
  return prefix;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

BSTR ZtSysAllocStringFromUtf8(const char* text) {
  if (!text) return nullptr;
  std::wstring wide = WideFromUtf8(text);
  return SysAllocStringLen(wide.c_str(), static_cast<UINT>(wide.size()));
}

void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof(*v));
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // A by-reference variant only points at someone else's value, so nothing is released for it.
  if (!(v->vt & VT_BYREF)) {
    switch (v->vt) {
      case VT_BSTR: SysFreeString(v->bstrVal); break;
      case VT_UNKNOWN:
        if (v->punkVal) v->punkVal->Release();
        break;
      case VT_DISPATCH:
        if (v->pdispVal) v->pdispVal->Release();
        break;
      default: break;
    }
  }
  // Resetting to VT_EMPTY makes a second clear harmless.
  VariantInit(v);
  return S_OK;
}

// The destination must already be initialized, because its old content is released first.
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source) {
  if (!destination || !source) return E_INVALIDARG;
  // Clearing first would destroy the source when both are the same variant.
  if (destination == source) return S_OK;
  VariantClear(destination);
  *destination = *source;
  if (source->vt & VT_BYREF) return S_OK;
  switch (source->vt) {
    case VT_BSTR:
      // After the bitwise copy both variants share one pointer, so the string is duplicated here
      // and interfaces gain a reference below.
      destination->bstrVal = source->bstrVal
                                 ? SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal))
                                 : nullptr;
      if (source->bstrVal && !destination->bstrVal) {
        VariantInit(destination);
        return E_OUTOFMEMORY;
      }
      break;
    case VT_UNKNOWN:
      if (destination->punkVal) destination->punkVal->AddRef();
      break;
    case VT_DISPATCH:
      if (destination->pdispVal) destination->pdispVal->AddRef();
      break;
    default: break;
  }
  return S_OK;
}

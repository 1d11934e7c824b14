// GUIDs, interface and class identifiers, and the trait that names an
// interface's identifier.
#pragma once

#include <string>
#include <type_traits>

#include <win/types.h>
#include <win/winerror.h>

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPGUID = GUID*;
using LPIID = IID*;
using LPCLSID = CLSID*;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// DEFINE_GUID declares the identifier; in the one translation unit that
// defines INITGUID before including the headers it also defines it.
#ifdef INITGUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  extern const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#else
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) extern const GUID name
#endif

extern const GUID GUID_NULL;
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
inline bool IsEqualIID(REFIID a, REFIID b) { return a == b; }
inline bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return a == b; }

// The identifier of interface T, in place of __uuidof(T). Each interface
// header states its identifier with ZT_DEFINE_IID_TRAIT(T, IID_T).
template <class T>
struct ZtIidTraits;

template <class T>
inline const IID& IidOf() {
  return ZtIidTraits<std::remove_cv_t<T>>::Get();
}

#define ZT_DEFINE_IID_TRAIT(Interface, iid)       \
  template <>                                     \
  struct ZtIidTraits<Interface> {                 \
    static const IID& Get() { return iid; }       \
  }

// QueryInterface(IID_PPV_ARGS(&pointer)) for T* and ComPtr<T> pointers.
template <class T>
inline const IID& ZtIidOfPointer(T**) {
  return IidOf<T>();
}
template <class T>
inline void** ZtVoidAddress(T** pointer) {
  return reinterpret_cast<void**>(pointer);
}
#define IID_PPV_ARGS(pp) ZtIidOfPointer(pp), ZtVoidAddress(pp)

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case hexadecimal.
// Returns the characters written including the NUL (39), 0 when the buffer
// is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size);
// The same text in a CoTaskMemAlloc block.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// Reads the braced form (either case); CO_E_CLASSSTRING (E_INVALIDARG for
// IIDFromString) when the text is not one.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);

// Narrow forms for the system's own code.
std::string ZtStringFromGUID(REFGUID guid);
bool ZtGUIDFromString(const char* text, GUID* guid);

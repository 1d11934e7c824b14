// BSTR, VARIANT and IDispatch of automation.
#pragma once

#include <com/unknwn.h>

// A BSTR points at wide characters preceded by their byte length (a DWORD)
// and followed by a NUL.
using BSTR = OLECHAR*;
using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using DISPID = LONG;
using MEMBERID = DISPID;
using LCID = DWORD;
using SCODE = LONG;
using DATE = double;
// True has all bits set, so a boolVal compared with TRUE (1) does not match. Testing against
// VARIANT_FALSE also accepts other nonzero values.
#define VARIANT_TRUE static_cast<VARIANT_BOOL>(-1)
#define VARIANT_FALSE static_cast<VARIANT_BOOL>(0)

// The returned pointer lies behind the length prefix, so a BSTR is freed with SysFreeString and
// not with CoTaskMemFree.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
void SysFreeString(BSTR text);
// This counts characters while SysStringByteLen counts bytes, both without the final NUL. They
// come from the prefix, so embedded NULs are included.
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
// Narrow (UTF-8) text to and from a BSTR.
BSTR ZtSysAllocStringFromUtf8(const char* text);
std::string ZtUtf8FromWide(const OLECHAR* text);

enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  // VT_ARRAY and VT_BYREF are flags added to a base type: VT_BYREF | VT_I4 is 0x4003, and the
  // variant then holds a pointer to the LONG.
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

struct IDispatch;

// vt tells which union member is valid. Call VariantInit on a new variant before VariantClear,
// which would otherwise act on a random vt and pointer.
struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    SHORT iVal;
    FLOAT fltVal;
    DOUBLE dblVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    DATE date;
    BSTR bstrVal;
    IUnknown* punkVal;
    IDispatch* pdispVal;
    CHAR cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    void* byref;
  };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

void VariantInit(VARIANT* v);
// Frees the BSTR or releases the interface the variant holds; VT_EMPTY after.
HRESULT VariantClear(VARIANT* v);
// A deep copy: strings are duplicated, interfaces get a reference.
HRESULT VariantCopy(VARIANT* destination, const VARIANT* source);

struct DISPPARAMS {
  // Arguments are stored last to first: for f(a, b), rgvarg[0] is b and rgvarg[1] is a.
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  // When this is not null, the receiver calls it to fill in the strings before reading them.
  HRESULT(STDAPICALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

#define DISPID_UNKNOWN (-1)
#define DISPID_VALUE 0
// This names the new value among the named arguments of a property put.
#define DISPID_PROPERTYPUT (-3)
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8
#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u

struct ITypeInfo;  // type libraries are not offered

extern const IID IID_IDispatch;

struct IDispatch : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID reserved, LPOLESTR* names, UINT count,
                                                  LCID locale, DISPID* ids) = 0;
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID reserved, LCID locale, WORD flags,
                                           DISPPARAMS* params, VARIANT* result,
                                           EXCEPINFO* exception, UINT* argumentError) = 0;
};
using LPDISPATCH = IDispatch*;
ZT_DEFINE_IID_TRAIT(IDispatch, IID_IDispatch);

// The Windows Media header of the ASF reader, and the stream-buffer source's
// interface identifier.
#pragma once

#include <dshow/dshow.h>

using QWORD = ULONGLONG;

extern const GUID IID_IWMHeaderInfo;
extern const GUID IID_IStreamBufferSource;

// Tells the caller how to read the untyped bytes that an attribute call puts in pValue. The
// numbers cross the interface, so they are fixed explicitly.
enum WMT_ATTR_DATATYPE {
  WMT_TYPE_DWORD = 0,
  WMT_TYPE_STRING = 1,
  WMT_TYPE_BINARY = 2,
  WMT_TYPE_BOOL = 3,
  WMT_TYPE_QWORD = 4,
  WMT_TYPE_WORD = 5,
  WMT_TYPE_GUID = 6,
};

// Both names stand for the same HRESULT, so a test for one also matches the other, and a switch
// cannot have a case for each.
#define NS_E_ATTRIBUTE_NOT_ALLOWED ((HRESULT)0xC00D07F0L)
#define ASF_E_NOTFOUND ((HRESULT)0xC00D07F0L)

// Attribute names for the pszName argument of GetAttributeByName and SetAttribute; they are wide
// literals because that argument is an LPCWSTR.
#define g_wszWMSeekable L"Seekable"
#define g_wszWMProtected L"Is_Protected"
#define g_wszWMDuration L"Duration"
#define g_wszWMTitle L"Title"

// Lengths are WORDs, so one attribute value can be at most 65535 bytes long. As in any COM
// interface the order of the methods is part of the contract and must stay.
struct IWMHeaderInfo : IUnknown {
  virtual HRESULT GetAttributeCount(WORD wStreamNum, WORD* pcAttributes) = 0;
  virtual HRESULT GetAttributeByIndex(WORD wIndex, WORD* pwStreamNum, WCHAR* pwszName,
                                      WORD* pcchNameLen, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
                                      WORD* pcbLength) = 0;
  // With pValue NULL, *pcbLength receives the size of the value.
  virtual HRESULT GetAttributeByName(WORD* pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType,
                                     BYTE* pValue, WORD* pcbLength) = 0;
  virtual HRESULT SetAttribute(WORD wStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type,
                               const BYTE* pValue, WORD cbLength) = 0;
  virtual HRESULT GetMarkerCount(WORD* pcMarkers) = 0;
  // Marker and script times count units of 100 nanoseconds, so 10000000 is one second into the
  // file.
  virtual HRESULT GetMarker(WORD wIndex, WCHAR* pwszMarkerName, WORD* pcchMarkerNameLen,
                            QWORD* pcnsMarkerTime) = 0;
  virtual HRESULT AddMarker(WCHAR* pwszMarkerName, QWORD cnsMarkerTime) = 0;
  virtual HRESULT RemoveMarker(WORD wIndex) = 0;
  virtual HRESULT GetScriptCount(WORD* pcScripts) = 0;
  virtual HRESULT GetScript(WORD wIndex, WCHAR* pwszType, WORD* pcchTypeLen, WCHAR* pwszCommand,
                            WORD* pcchCommandLen, QWORD* pcnsScriptTime) = 0;
  virtual HRESULT AddScript(WCHAR* pwszType, WCHAR* pwszCommand, QWORD cnsScriptTime) = 0;
  virtual HRESULT RemoveScript(WORD wIndex) = 0;
};
ZT_DEFINE_IID_TRAIT(IWMHeaderInfo, IID_IWMHeaderInfo);

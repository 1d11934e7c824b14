// Class factories over a module's factory templates, and registration of a
// module's classes and filters.
#pragma once

#include <dshow/base_util.h>

using LPFNNewCOMObject = CUnknown* (*)(IUnknown* pUnkOuter, HRESULT* phr);
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid) ? TRUE : FALSE; }
  CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// A module defines these two.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// Registers (TRUE) or unregisters (FALSE) every template of the module: the
// in-process server key with the module's path and threading model "Both",
// and the filter with the filter mapper when it has setup data.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);
// What a module's DllGetClassObject and DllCanUnloadNow return.
HRESULT AMovieDllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv);
HRESULT AMovieDllCanUnloadNow();
// Sets the module path that registration writes (default: the module that
// holds g_Templates, found through dladdr).
void AMovieSetModulePath(LPCWSTR path);

// Class factories and self-registration of a module's factory templates.
#include <dshow/setup.h>
#include <dshow/guids.h>

#include <atomic>
#include <new>
#include <string>

#include "internal.h"

namespace {

// Path set by AMovieSetModulePath; while it is empty, ModulePath looks the module up instead.
std::wstring g_modulePath;
// Counts outstanding LockServer(TRUE) calls. It is atomic because clients may lock and unlock from
// different threads.
std::atomic<LONG> g_serverLocks{0};

class ClassFactory final : public ZtComObject<IClassFactory> {
 public:
  explicit ClassFactory(const CFactoryTemplate* t) : m_template(t) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregated object hands out only its inner unknown.
    if (outer && riid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    CUnknown* obj = m_template->CreateInstance(outer, &hr);
    // A null object is a failure even if the template function left hr at S_OK, so E_OUTOFMEMORY
    // is substituted.
    if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      // No reference has been taken yet, so the object is deleted directly and not released.
      delete obj;
      return hr;
    }
    // A temporary reference holds the object during the query. If the query fails, the release
    // below destroys the object; if it succeeds, the caller's reference keeps it alive.
    obj->NonDelegatingAddRef();
    hr = obj->NonDelegatingQueryInterface(riid, ppv);
    obj->NonDelegatingRelease();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) ++g_serverLocks; else --g_serverLocks;
    return S_OK;
  }

 private:
  const CFactoryTemplate* m_template;
};

std::string ModulePath() {
  if (!g_modulePath.empty()) return dshow_detail::Narrow(g_modulePath.c_str());
  // The address of g_Templates lies inside the module being registered, so it identifies that
  // module and not the host process.
  return ZtModulePathOf(static_cast<const void*>(g_Templates));
}

}  // namespace

void AMovieSetModulePath(LPCWSTR path) { g_modulePath = path ? path : L""; }

HRESULT AMovieDllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) {
  if (!pv) return E_POINTER;
  *pv = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* t = &g_Templates[i];
    if (t->IsClassID(rClsID)) {
      *pv = static_cast<IClassFactory*>(new (std::nothrow) ClassFactory(t));
      return *pv ? S_OK : E_OUTOFMEMORY;
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Unloading is allowed only with no server locks and no live objects, since either could still
// lead to a call into this module's code.
HRESULT AMovieDllCanUnloadNow() {
  return (g_serverLocks.load() == 0 && CBaseObject::ObjectsActive() == 0) ? S_OK : S_FALSE;
}

// Registers or unregisters every template. A failure does not stop the loop, so the remaining
// templates are still processed, and the first failure is what the caller gets. Without a filter
// mapper nothing is changed.
HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  std::string path = ModulePath();
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (FAILED(hr)) return hr;
  HRESULT result = S_OK;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate& t = g_Templates[i];
    if (bRegister) {
      hr = ZtRegisterInprocServer(*t.m_ClsID, dshow_detail::Narrow(t.m_Name).c_str(), path.c_str(), "Both");
      // Templates without filter setup data are plain COM classes and get no filter mapper entry.
      if (SUCCEEDED(hr) && t.m_pAMovieSetup_Filter) {
        const AMOVIESETUP_FILTER* f = t.m_pAMovieSetup_Filter;
        REGFILTER2 rf2{};
        rf2.dwVersion = 1;
        rf2.dwMerit = f->dwMerit;
        rf2.cPins = f->nPins;
        rf2.rgPins = f->lpPin;
        hr = mapper->RegisterFilter(*f->clsID, f->strName, nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
      }
    } else {
      if (t.m_pAMovieSetup_Filter)
        mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *t.m_pAMovieSetup_Filter->clsID);
      hr = ZtUnregisterInprocServer(*t.m_ClsID);
    }
    // The template's init routine runs even if registration failed, and it cannot affect the
    // result.
    if (t.m_lpfnInit) t.m_lpfnInit(bRegister, t.m_ClsID);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  mapper->Release();
  return result;
}

// A tiny in-process server with one class, for the class registry tests.
#define INITGUID
#include "testwidget.h"

#include <atomic>

namespace {

// Counts widgets and factories together. DllCanUnloadNow agrees to unload only when this and
// g_locks are both zero, since code still in use must stay mapped.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

class Widget final : public ZtComObject<ITestWidget> {
 public:
  Widget() { ++g_objects; }
  ~Widget() override { --g_objects; }
  // The added 1000 shows which implementation answered: 1 and 2 give 1003 here, but 3 from the
  // built-in widget.
  int STDMETHODCALLTYPE Add(int a, int b) override { return a + b + 1000; }
};

// A factory keeps the module loaded as long as it lives, as its objects do.
class Factory final : public ZtComObject<IClassFactory> {
 public:
  Factory() { ++g_objects; }
  ~Factory() override { --g_objects; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* widget = new Widget;
    // The query takes the count from 1 to 2 and the release back to 1. If the query fails, the
    // release deletes the widget, so nothing is leaked.
    HRESULT hr = widget->QueryInterface(iid, object);
    widget->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }
};

}  // namespace

extern "C" {

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid != CLSID_ServerWidget) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new Factory;
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

HRESULT DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }

HRESULT DllRegisterServer() {
  // Looks up the library by the address of one of its own functions, so the registered path is
  // that of the file actually loaded.
  std::string path = ZtModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
  return ZtRegisterInprocServer(CLSID_ServerWidget, "Test Widget", path.c_str());
}

HRESULT DllUnregisterServer() { return ZtUnregisterInprocServer(CLSID_ServerWidget); }

}  // extern "C"

#include <dshow/registry.h>

#include <mutex>

#include "internal.h"
#include "layer_init.h"

namespace dshow_detail {

void EnsureLayerInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    ZtRegisterBuiltInClass(CLSID_FilterGraph, CreateFilterGraph);
    ZtRegisterBuiltInClass(CLSID_FilterMapper2, CreateFilterMapper);
    ZtRegisterBuiltInClass(CLSID_SystemDeviceEnum, CreateDeviceEnum);
    ZtRegisterBuiltInClass(CLSID_AsyncReader, CreateAsyncReader);
    ZtRegisterBuiltInClass(CLSID_MemoryAllocator, CreateMemAllocatorObject);
    ZtRegisterBuiltInClass(CLSID_SystemClock, CreateSystemClockObject);
    ZtRegisterDisplayNameParser(L"@device:", [](const std::wstring& name, IMoniker** mk) {
      return DsParseDeviceDisplayName(nullptr, name.c_str(), nullptr, mk);
    });
  });
}

void GraphEvents::Signal() {}
GraphEvents::~GraphEvents() = default;
HRESULT GraphEventHandle(GraphEvents* events, OAEVENT* hEvent) {
  (void)events;
  if (!hEvent) return E_POINTER;
  *hEvent = 0;
  return E_NOTIMPL;
}

}  // namespace dshow_detail

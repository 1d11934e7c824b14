/*
 * Registers the layer's COM classes and its display name parser, and keeps the graph's waitable
 * handle in step with its event queue. Registration runs once per process, however many threads
 * ask for it. GraphEventHandle makes the handle on first request under the event mutex; Signal
 * then sets or resets it according to whether events are queued.
 */
#include <dshow/registry.h>

#include <mutex>

#include <win/windows.h>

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

void GraphEvents::Signal() {
  if (!handle) return;
  if (queue.empty())
    ResetEvent(handle);
  else
    SetEvent(handle);
}

GraphEvents::~GraphEvents() {
  if (handle) CloseHandle(handle);
}

// A manual-reset event, set while events are queued; it stays owned by the graph.
HRESULT GraphEventHandle(GraphEvents* events, OAEVENT* hEvent) {
  if (!hEvent) return E_POINTER;
  std::lock_guard<std::mutex> lock(events->mutex);
  if (!events->handle) {
    events->handle = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!events->handle) return E_OUTOFMEMORY;
    // Events queued before the handle existed must already show in its state, or a waiter would
    // miss them.
    events->Signal();
  }
  *hEvent = reinterpret_cast<OAEVENT>(events->handle);
  return S_OK;
}

}  // namespace dshow_detail

// Shared internals of the layer.
#pragma once

#include <dshow/interfaces.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace dshow_detail {

std::string Narrow(LPCWSTR s);
std::wstring Widen(const char* s);
std::wstring GuidText(REFGUID g);

// The graph's event queue and completion count.
struct GraphEvents {
  struct Event {
    LONG code;
    LONG_PTR p1, p2;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Event> queue;
  std::vector<IBaseFilter*> renderers;  // not referenced; the graph holds them
  std::vector<IBaseFilter*> completed;
  bool completePosted = false;
  bool defaultComplete = true;
  bool running = false;
  LONG terminal = 0;
  OAHWND hwnd = 0;
  LONG msg = 0;
  LONG_PTR instance = 0;
  LONG noNotify = 0;
  void* handle = nullptr;  // waitable event handle, made on first request
  void Post(LONG code, LONG_PTR p1, LONG_PTR p2);
  void Signal();  // caller holds mutex: handle set while the queue is not empty
  ~GraphEvents();
};
HRESULT GraphEventHandle(GraphEvents* events, OAEVENT* hEvent);

struct FilterCandidate {
  CLSID clsid;
  std::wstring name;
  DWORD merit;
};
// Registered filters with an input pin taking (major, minor), best merit first.
std::vector<FilterCandidate> MatchingFilters(REFGUID major, REFGUID minor, DWORD minMerit);
std::wstring RegisteredFilterName(REFCLSID clsid);
void ResolveSourceFilter(LPCWSTR path, CLSID* clsid);

HRESULT CreateFilterGraph(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateFilterMapper(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateDeviceEnum(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateAsyncReader(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateMemAllocatorObject(IUnknown* outer, REFIID riid, void** ppv);
HRESULT CreateSystemClockObject(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace dshow_detail

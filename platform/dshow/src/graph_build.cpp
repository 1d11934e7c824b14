// The filter graph manager: its filters, connections and rendering.
#include <sys/stat.h>

#include <algorithm>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include "filter_graph.h"

namespace {

using EnumFilters = ZtEnumerator<IEnumFilters, IBaseFilter*, ZtListSource<IBaseFilter>>;

}  // namespace

namespace dshow_detail {

// Pins of a filter, each with a reference.
std::vector<IPin*> PinsOf(IBaseFilter* f) {
  // Every pointer in the result carries the reference that Next handed out, so a caller must pass
  // the vector to ReleaseAll. A filter whose EnumPins fails looks the same as one with no pins:
  // both give an empty vector.
  std::vector<IPin*> pins;
  IEnumPins* e = nullptr;
  if (FAILED(f->EnumPins(&e)) || !e) return pins;
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) pins.push_back(p);
  e->Release();
  return pins;
}

void ReleaseAll(std::vector<IPin*>& pins) {
  for (auto* p : pins) p->Release();
  pins.clear();
}

PIN_DIRECTION DirOf(IPin* p) {
  // Input is the fallback: if QueryDirection fails and leaves d alone, the pin counts as an input.
  PIN_DIRECTION d = PINDIR_INPUT;
  p->QueryDirection(&d);
  return d;
}

IBaseFilter* FilterOf(IPin* p) {
  // The result can be null, and when it isn't, the caller owns the reference and must release it.
  PIN_INFO info{};
  if (FAILED(p->QueryPinInfo(&info))) return nullptr;
  return info.pFilter;  // with a reference
}

// A filter counts as a renderer if it declares the flag, or if it has at least one connected input
// and no outputs. Without the flag, a filter with no outputs whose inputs are all unconnected
// gives false.
bool IsRenderer(IBaseFilter* f) {
  IAMFilterMiscFlags* flags = nullptr;
  if (SUCCEEDED(f->QueryInterface(IID_IAMFilterMiscFlags, reinterpret_cast<void**>(&flags))) && flags) {
    ULONG v = flags->GetMiscFlags();
    flags->Release();
    if (v & AM_FILTER_MISC_FLAGS_IS_RENDERER) return true;
  }
  auto pins = PinsOf(f);
  bool hasInput = false, hasOutput = false;
  for (auto* p : pins) {
    if (DirOf(p) == PINDIR_OUTPUT) {
      hasOutput = true;
    } else {
      IPin* peer = nullptr;
      if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
        hasInput = true;
        peer->Release();
      }
    }
  }
  ReleaseAll(pins);
  return hasInput && !hasOutput;
}

FilterGraph::~FilterGraph() {
  Stop();
  std::vector<GraphEntry> filters;
  {
    CAutoLock lock(&m_lock);
    // Taking the list out under the lock lets the teardown below call into filters without holding
    // it.
    filters.swap(m_filters);
  }
  // All connections are broken before any filter is released, so each peer still exists when it is
  // told to disconnect.
  for (auto& e : filters) {
    DisconnectAllPins(e.filter);
  }
  for (auto& e : filters) {
    e.filter->JoinFilterGraph(nullptr, nullptr);
    e.filter->Release();
  }
  if (m_clock) m_clock->Release();
}

HRESULT FilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  const HRESULT hr =
      ZtQueryInterfaceFor<IGraphBuilder, IFilterGraph, IMediaControl, IMediaSeeking, IMediaPosition, IMediaEvent,
                          IMediaEventEx, IMediaFilter, ZtVia<IPersist, IMediaFilter>, IMediaEventSink,
                          ZtVia<IDispatch, IMediaControl>>(this, riid, ppv);
  // Any result but E_NOINTERFACE is final; only an interface the graph lacks goes on to the
  // filters or the base class.
  if (hr != E_NOINTERFACE) return hr;
  if (riid == IID_IVideoWindow || riid == IID_IBasicVideo || riid == IID_IBasicAudio) {
    // The renderer's window and basic interfaces, from the first filter that has them.
    CAutoLock lock(&m_lock);
    for (auto& e : m_filters)
      if (SUCCEEDED(e.filter->QueryInterface(riid, ppv)) && *ppv) return S_OK;
    return E_NOINTERFACE;
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT FilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  CAutoLock lock(&m_lock);
  // The same filter object can't be added twice, whatever name comes with it. A clash of names
  // alone is resolved below instead.
  for (auto& e : m_filters)
    if (e.filter == pFilter) return VFW_E_DUPLICATE_NAME;
  std::wstring base = pName && *pName ? std::wstring(pName) : DefaultName(pFilter);
  std::wstring name = base;
  HRESULT result = S_OK;
  // The suffix is always put on the base name, not on the last attempt. With "Video" and "Video
  // 0001" taken, the loop tries "Video 0001", then settles on "Video 0002" and returns
  // VFW_S_DUPLICATE_NAME, which is still a success code.
  for (int n = 1; NameInUse(name); ++n) {
    wchar_t suffix[16];
    std::swprintf(suffix, 16, L" %04d", n);
    name = base + suffix;
    result = VFW_S_DUPLICATE_NAME;
  }
  // The filter joins before it is stored, so a refusal leaves m_filters unchanged and no reference
  // taken.
  HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph*>(this), name.c_str());
  if (FAILED(hr)) return hr;
  // This is the graph's own reference, given back in RemoveFilter or the destructor.
  pFilter->AddRef();
  m_filters.push_back({pFilter, name});
  // The flag decides, not the pointer, because m_clock can be null. A late filter thus gets the
  // same clock setting as the rest.
  if (m_clockChosen) pFilter->SetSyncSource(m_clock);
  return result;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (!pFilter) return E_POINTER;
  CAutoLock lock(&m_lock);
  auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const GraphEntry& e) { return e.filter == pFilter; });
  if (it == m_filters.end()) return VFW_E_NOT_FOUND;
  if (m_state != State_Stopped) pFilter->Stop();
  DisconnectAllPins(pFilter);
  m_filters.erase(it);
  pFilter->JoinFilterGraph(nullptr, nullptr);
  // The graph's reference goes last, since the calls above still use the filter.
  pFilter->Release();
  return S_OK;
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  CAutoLock lock(&m_lock);
  // The enumerator works on a snapshot that holds its own references, so later adds and removes
  // don't disturb it.
  std::vector<ComPtr<IBaseFilter>> v;
  for (auto& e : m_filters) v.push_back(e.filter);
  *ppEnum = new ::EnumFilters(ZtListSource<IBaseFilter>(std::move(v)));
  return S_OK;
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!pName || !ppFilter) return E_POINTER;
  CAutoLock lock(&m_lock);
  for (auto& e : m_filters) {
    if (e.name == pName) {
      *ppFilter = e.filter;
      e.filter->AddRef();
      return S_OK;
    }
  }
  *ppFilter = nullptr;
  return VFW_E_NOT_FOUND;
}

// Joins the two pins with no filter in between; Connect is the call that may insert some.
HRESULT FilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (DirOf(ppinOut) != PINDIR_OUTPUT || DirOf(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  return ppinOut->Connect(ppinIn, pmt);
}

HRESULT FilterGraph::Reconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  CAutoLock lock(&m_lock);
  IPin* peer = nullptr;
  if (FAILED(ppin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
  IPin* out = DirOf(ppin) == PINDIR_OUTPUT ? ppin : peer;
  IPin* in = out == ppin ? peer : ppin;
  // The current type must be read before disconnecting, because the pin has none to report
  // afterwards.
  CMediaType mt;
  out->ConnectionMediaType(&mt);
  out->Disconnect();
  in->Disconnect();
  // A null type lets the pins negotiate afresh. Only if that fails is the previous type offered
  // again.
  HRESULT hr = out->Connect(in, nullptr);
  if (FAILED(hr)) hr = out->Connect(in, &mt);
  peer->Release();
  return hr;
}

HRESULT FilterGraph::Disconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  CAutoLock lock(&m_lock);
  return ppin->Disconnect();
}

HRESULT FilterGraph::SetDefaultSyncSource() {
  CAutoLock lock(&m_lock);
  IReferenceClock* clock = nullptr;
  DsCreateSystemClock(&clock);
  HRESULT hr = SetSyncSourceLocked(clock);
  if (clock) clock->Release();
  return hr;
}

HRESULT FilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (DirOf(ppinOut) != PINDIR_OUTPUT || DirOf(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  // A direct connection is tried first, so intermediate filters appear only when the two pins
  // can't agree by themselves.
  if (SUCCEEDED(ppinOut->Connect(ppinIn, nullptr))) return S_OK;
  return ConnectVia(ppinOut, ppinIn, 0) ? S_OK : VFW_E_CANNOT_CONNECT;
}

HRESULT FilterGraph::Render(IPin* ppinOut) {
  if (!ppinOut) return E_POINTER;
  CAutoLock lock(&m_lock);
  return RenderVia(ppinOut, 0) ? S_OK : VFW_E_CANNOT_RENDER;
}

HRESULT FilterGraph::RenderFile(LPCWSTR lpcwstrFile, LPCWSTR) {
  IBaseFilter* source = nullptr;
  HRESULT hr = AddSourceFilter(lpcwstrFile, lpcwstrFile, &source);
  if (FAILED(hr)) return hr;
  CAutoLock lock(&m_lock);
  auto pins = PinsOf(source);
  // With three outputs of which two render, any is true and all is false, giving
  // VFW_S_PARTIAL_RENDER. A source with no outputs leaves any false and so gives
  // VFW_E_CANNOT_RENDER.
  bool any = false, all = true;
  for (auto* p : pins) {
    if (DirOf(p) != PINDIR_OUTPUT) continue;
    if (RenderVia(p, 0)) any = true; else all = false;
  }
  ReleaseAll(pins);
  source->Release();
  if (!any) return VFW_E_CANNOT_RENDER;
  return all ? S_OK : VFW_S_PARTIAL_RENDER;
}

HRESULT FilterGraph::AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) {
  if (!lpcwstrFileName || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  std::string path = dshow_detail::Narrow(lpcwstrFileName);
  struct stat st {};
  // Only an existing regular file is accepted; a directory, a device or a URL ends here with
  // VFW_E_NOT_FOUND.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return VFW_E_NOT_FOUND;
  // The default class, used when ResolveSourceFilter leaves clsid as it is.
  CLSID clsid = CLSID_AsyncReader;
  dshow_detail::ResolveSourceFilter(lpcwstrFileName, &clsid);
  IBaseFilter* filter = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  if (FAILED(hr) || !filter) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  IFileSourceFilter* fs = nullptr;
  hr = filter->QueryInterface(IID_IFileSourceFilter, reinterpret_cast<void**>(&fs));
  if (FAILED(hr) || !fs) {
    filter->Release();
    return E_NOINTERFACE;
  }
  // The filter enters the graph before it loads the file, so a failed Load has to take it out
  // again. AddFilter's duplicate-name success code is replaced by the result of Load.
  hr = AddFilter(filter, lpcwstrFilterName ? lpcwstrFilterName : lpcwstrFileName);
  if (SUCCEEDED(hr)) {
    hr = fs->Load(lpcwstrFileName, nullptr);
    if (FAILED(hr)) RemoveFilter(filter);
  }
  fs->Release();
  if (FAILED(hr)) {
    // This drops the reference from CoCreateInstance. On success that reference passes to the
    // caller, beside the one the graph holds.
    filter->Release();
    return hr;
  }
  *ppFilter = filter;
  return S_OK;
}

std::wstring FilterGraph::DefaultName(IBaseFilter* f) {
  CLSID clsid = GUID_NULL;
  f->GetClassID(&clsid);
  std::wstring name = dshow_detail::RegisteredFilterName(clsid);
  return name.empty() ? std::wstring(L"Filter") : name;
}

bool FilterGraph::NameInUse(const std::wstring& name) const {
  for (auto& e : m_filters)
    if (e.name == name) return true;
  return false;
}

void FilterGraph::DisconnectAllPins(IBaseFilter* f) {
  auto pins = PinsOf(f);
  for (auto* p : pins) {
    IPin* peer = nullptr;
    // Both ends are told to disconnect, since IPin::Disconnect breaks only the side it is called
    // on.
    if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
      peer->Disconnect();
      peer->Release();
    }
    p->Disconnect();
  }
  ReleaseAll(pins);
}

// Looks for a chain from out to in, first through filters already in the graph, then through
// registered ones. Depth runs from 0 to 4, one filter per level, so at most five filters can stand
// between the pins. Callers hold m_lock, which AddFilter and RemoveFilter take again on the same
// thread.
bool FilterGraph::ConnectVia(IPin* out, IPin* in, int depth) {
  if (depth > 4) return false;
  IBaseFilter* outFilter = FilterOf(out);
  IBaseFilter* inFilter = FilterOf(in);
  // A copy is needed because the recursion can add to and remove from m_filters, which would
  // invalidate a loop over it. The pointers are borrowed and rely on the graph's references.
  std::vector<IBaseFilter*> present;
  for (auto& e : m_filters)
    if (e.filter != outFilter && e.filter != inFilter) present.push_back(e.filter);
  if (outFilter) outFilter->Release();
  if (inFilter) inFilter->Release();
  for (auto* f : present) {
    auto pins = PinsOf(f);
    IPin* used = ConnectToFreeInput(out, pins);
    bool ok = false;
    if (used) {
      for (auto* p : pins) {
        if (DirOf(p) != PINDIR_OUTPUT) continue;
        IPin* peer = nullptr;
        // An output already in use is skipped, so existing connections stay intact.
        if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
          peer->Release();
          continue;
        }
        if (SUCCEEDED(p->Connect(in, nullptr)) || ConnectVia(p, in, depth + 1)) {
          ok = true;
          break;
        }
      }
      // No output led to in, so the trial connection is undone at both ends and out is free for
      // the next filter.
      if (!ok) {
        out->Disconnect();
        used->Disconnect();
      }
    }
    ReleaseAll(pins);
    if (ok) return true;
  }
  return ThroughRegistered(out, [&](IBaseFilter* f) {
    bool ok = false;
    auto pins = PinsOf(f);
    for (auto* p : pins) {
      if (DirOf(p) != PINDIR_OUTPUT) continue;
      if (SUCCEEDED(p->Connect(in, nullptr)) || ConnectVia(p, in, depth + 1)) {
        ok = true;
        break;
      }
    }
    ReleaseAll(pins);
    return ok;
  });
}

// Extends the chain one registered filter at a time until it reaches one without outputs. A filter
// with several outputs succeeds once one of them renders. At most five filters can follow the
// first pin, and the fifth must have no outputs.
bool FilterGraph::RenderVia(IPin* out, int depth) {
  if (depth > 4) return false;
  return ThroughRegistered(out, [&](IBaseFilter* f) {
    bool ok = false;
    auto pins = PinsOf(f);
    bool hasOutput = false;
    for (auto* p : pins) {
      if (DirOf(p) != PINDIR_OUTPUT) continue;
      hasOutput = true;
      if (RenderVia(p, depth + 1)) ok = true;
    }
    if (!hasOutput) ok = true;
    ReleaseAll(pins);
    return ok;
  });
}

// Tries each candidate in turn: create, add, connect to out, then let onward finish the chain. The
// first full success stays in the graph.
bool FilterGraph::ThroughRegistered(IPin* out, const std::function<bool(IBaseFilter*)>& onward) {
  for (auto& cand : CandidatesFor(out)) {
    IBaseFilter* f = nullptr;
    if (FAILED(CoCreateInstance(cand.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&f))) || !f)
      continue;
    if (FAILED(AddFilter(f, cand.name.c_str()))) {
      f->Release();
      continue;
    }
    const bool ok = ConnectToInput(out, f) && onward(f);
    // RemoveFilter also disconnects out from this candidate, which leaves out free for the next
    // one.
    if (!ok) RemoveFilter(f);
    // Drops only the creation reference; a filter that was kept lives on through the graph's own.
    f->Release();
    if (ok) return true;
  }
  return false;
}

IPin* FilterGraph::ConnectToFreeInput(IPin* out, const std::vector<IPin*>& pins) {
  for (auto* p : pins) {
    if (DirOf(p) != PINDIR_INPUT) continue;
    IPin* peer = nullptr;
    if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
      peer->Release();
      continue;
    }
    // The returned pin is borrowed from the vector, so it is valid only until the caller runs
    // ReleaseAll.
    if (SUCCEEDED(out->Connect(p, nullptr))) return p;
  }
  return nullptr;
}

bool FilterGraph::ConnectToInput(IPin* out, IBaseFilter* f) {
  auto pins = PinsOf(f);
  const bool ok = ConnectToFreeInput(out, pins) != nullptr;
  ReleaseAll(pins);
  return ok;
}

std::vector<dshow_detail::FilterCandidate> FilterGraph::CandidatesFor(IPin* out) {
  std::vector<std::pair<GUID, GUID>> types;
  IEnumMediaTypes* e = nullptr;
  if (SUCCEEDED(out->EnumMediaTypes(&e)) && e) {
    AM_MEDIA_TYPE* pmt = nullptr;
    while (e->Next(1, &pmt, nullptr) == S_OK) {
      types.push_back({pmt->majortype, pmt->subtype});
      // The two GUIDs are copied by now, so the whole media type can be freed.
      DeleteMediaType(pmt);
    }
    e->Release();
  }
  // A pin that lists no types still gets one lookup, with GUID_NULL for both major type and
  // subtype.
  if (types.empty()) types.push_back({GUID_NULL, GUID_NULL});
  std::vector<dshow_detail::FilterCandidate> result;
  for (auto& t : types) {
    for (auto& c : dshow_detail::MatchingFilters(t.first, t.second, MERIT_DO_NOT_USE + 1)) {
      // Order is kept and repeats are dropped by class ID. If the first type yields filters X and
      // Y and the second Y and Z, the result is X, Y, Z.
      bool seen = false;
      for (auto& r : result)
        if (r.clsid == c.clsid) seen = true;
      if (!seen) result.push_back(c);
    }
  }
  return result;
}

HRESULT CreateFilterGraph(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // Under COM rules an aggregating outer object may ask only for IUnknown.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* graph = new FilterGraph(outer);
  // A temporary reference keeps the new graph alive during the query. If the query fails, the
  // release below destroys the graph; if it succeeds, the caller's reference remains.
  graph->NonDelegatingAddRef();
  HRESULT hr = graph->NonDelegatingQueryInterface(riid, ppv);
  graph->NonDelegatingRelease();
  return hr;
}

}  // namespace dshow_detail

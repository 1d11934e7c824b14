// The filter graph manager.
#include <dshow/registry.h>
#include <dshow/streams.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cwchar>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "internal.h"

namespace {

// A filter in the graph. AddFilter takes one reference for the entry, and RemoveFilter or the
// destructor gives it back.
struct GraphEntry {
  IBaseFilter* filter;
  std::wstring name;
};

using EnumFilters = ZtEnumerator<IEnumFilters, IBaseFilter*, ZtListSource<IBaseFilter>>;

// Pins of a filter, each with a reference.
std::vector<IPin*> PinsOf(IBaseFilter* f) {
  std::vector<IPin*> pins;
  IEnumPins* e = nullptr;
  // A filter that cannot list its pins counts as having none. Callers pass the result to
  // ReleaseAll, which drops the reference that Next gave with each pin.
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
  // Stays at input if the pin fails to answer, so such a pin is never taken for an output.
  PIN_DIRECTION d = PINDIR_INPUT;
  p->QueryDirection(&d);
  return d;
}

IBaseFilter* FilterOf(IPin* p) {
  PIN_INFO info{};
  if (FAILED(p->QueryPinInfo(&info))) return nullptr;
  return info.pFilter;  // with a reference
}

// A filter counts as a renderer if it says so through its flags. Failing that, its pins decide: at
// least one connected input and no output, connected or not. An unconnected filter without the
// flag is therefore not a renderer, and the answer can change as connections are made.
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

class FilterGraph final : public CUnknown,
                          public IGraphBuilder,
                          public IMediaControl,
                          public IMediaSeeking,
                          public IMediaPosition,
                          public IMediaEventEx,
                          public IMediaFilter,
                          public IMediaEventSink {
 public:
  explicit FilterGraph(IUnknown* outer) : CUnknown("Filter graph", outer) {}
  ~FilterGraph() override {
    // Filters must be stopped before their pins are disconnected.
    Stop();
    std::vector<GraphEntry> filters;
    {
      CAutoLock lock(&m_lock);
      // The list is emptied first, so that a call back into the graph during teardown finds no
      // filters.
      filters.swap(m_filters);
    }
    // All connections are broken before any filter is released, since releasing one may destroy it
    // while a neighbour still points to its pins.
    for (auto& e : filters) {
      DisconnectAllPins(e.filter);
    }
    for (auto& e : filters) {
      e.filter->JoinFilterGraph(nullptr, nullptr);
      e.filter->Release();
    }
    if (m_clock) m_clock->Release();
  }

  DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr =
        ZtQueryInterfaceFor<IGraphBuilder, IFilterGraph, IMediaControl, IMediaSeeking, IMediaPosition, IMediaEvent,
                            IMediaEventEx, IMediaFilter, ZtVia<IPersist, IMediaFilter>, IMediaEventSink,
                            ZtVia<IDispatch, IMediaControl>>(this, riid, ppv);
    // Any other result is final, whether an interface was found or the call failed for another
    // reason.
    if (hr != E_NOINTERFACE) return hr;
    if (riid == IID_IVideoWindow || riid == IID_IBasicVideo || riid == IID_IBasicAudio) {
      // The renderer's window and basic interfaces, from the first filter that has them.
      CAutoLock lock(&m_lock);
      // The returned interface belongs to the filter and not to the graph, and the answer depends
      // on which filters are present at the time of the call.
      for (auto& e : m_filters)
        if (SUCCEEDED(e.filter->QueryInterface(riid, ppv)) && *ppv) return S_OK;
      return E_NOINTERFACE;
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // ---- IFilterGraph ----

  HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override {
    // The filter joins under a name that is unique in the graph. A taken name gets a numbered
    // suffix and the call still succeeds, with VFW_S_DUPLICATE_NAME; adding the same filter object
    // twice is an error.
    if (!pFilter) return E_POINTER;
    CAutoLock lock(&m_lock);
    for (auto& e : m_filters)
      if (e.filter == pFilter) return VFW_E_DUPLICATE_NAME;
    std::wstring base = pName && *pName ? std::wstring(pName) : DefaultName(pFilter);
    std::wstring name = base;
    HRESULT result = S_OK;
    // With "Reader" already present, the next one becomes "Reader 0001" and the one after that
    // "Reader 0002". The suffix is put on base each time, so suffixes do not pile up.
    for (int n = 1; NameInUse(name); ++n) {
      wchar_t suffix[16];
      std::swprintf(suffix, 16, L" %04d", n);
      name = base + suffix;
      result = VFW_S_DUPLICATE_NAME;
    }
    // Done before the reference is taken and the entry stored, so a refusal leaves the graph
    // unchanged.
    HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph*>(this), name.c_str());
    if (FAILED(hr)) return hr;
    pFilter->AddRef();
    m_filters.push_back({pFilter, name});
    // A filter added after the clock was chosen missed the loop in SetSyncSourceLocked, so it gets
    // the clock here, which may be null.
    if (m_clockChosen) pFilter->SetSyncSource(m_clock);
    return result;
  }

  HRESULT RemoveFilter(IBaseFilter* pFilter) override {
    if (!pFilter) return E_POINTER;
    CAutoLock lock(&m_lock);
    auto it = std::find_if(m_filters.begin(), m_filters.end(), [&](const GraphEntry& e) { return e.filter == pFilter; });
    if (it == m_filters.end()) return VFW_E_NOT_FOUND;
    // A filter leaving an active graph is stopped before its pins are taken apart.
    if (m_state != State_Stopped) pFilter->Stop();
    DisconnectAllPins(pFilter);
    m_filters.erase(it);
    pFilter->JoinFilterGraph(nullptr, nullptr);
    // Comes last, because it may destroy the filter.
    pFilter->Release();
    return S_OK;
  }

  HRESULT EnumFilters(IEnumFilters** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    CAutoLock lock(&m_lock);
    // The enumerator works on a copy of the list, so adding or removing filters later does not
    // disturb it.
    std::vector<ComPtr<IBaseFilter>> v;
    for (auto& e : m_filters) v.push_back(e.filter);
    *ppEnum = new ::EnumFilters(ZtListSource<IBaseFilter>(std::move(v)));
    return S_OK;
  }

  HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override {
    if (!pName || !ppFilter) return E_POINTER;
    CAutoLock lock(&m_lock);
    for (auto& e : m_filters) {
      // An exact, case-sensitive match. AddFilter keeps names unique, so at most one entry fits.
      if (e.name == pName) {
        *ppFilter = e.filter;
        e.filter->AddRef();
        return S_OK;
      }
    }
    *ppFilter = nullptr;
    return VFW_E_NOT_FOUND;
  }

  HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override {
    if (!ppinOut || !ppinIn) return E_POINTER;
    CAutoLock lock(&m_lock);
    // The output must come first; swapped pins are refused, not exchanged. Unlike Connect, this
    // tries no filter in between.
    if (DirOf(ppinOut) != PINDIR_OUTPUT || DirOf(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    return ppinOut->Connect(ppinIn, pmt);
  }

  // Accepts either end of a connection and works out which pin is the output. The pins first
  // negotiate freely, and if that fails they are offered the media type they had before.
  HRESULT Reconnect(IPin* ppin) override {
    if (!ppin) return E_POINTER;
    CAutoLock lock(&m_lock);
    IPin* peer = nullptr;
    if (FAILED(ppin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
    IPin* out = DirOf(ppin) == PINDIR_OUTPUT ? ppin : peer;
    IPin* in = out == ppin ? peer : ppin;
    CMediaType mt;
    // Read before disconnecting, because the pin has a connection type only while it is connected.
    out->ConnectionMediaType(&mt);
    out->Disconnect();
    in->Disconnect();
    HRESULT hr = out->Connect(in, nullptr);
    if (FAILED(hr)) hr = out->Connect(in, &mt);
    // Held until here, since either out or in is this same pin.
    peer->Release();
    return hr;
  }

  HRESULT Disconnect(IPin* ppin) override {
    if (!ppin) return E_POINTER;
    CAutoLock lock(&m_lock);
    return ppin->Disconnect();
  }

  HRESULT SetDefaultSyncSource() override {
    CAutoLock lock(&m_lock);
    IReferenceClock* clock = nullptr;
    DsCreateSystemClock(&clock);
    HRESULT hr = SetSyncSourceLocked(clock);
    // SetSyncSourceLocked takes its own reference, so the local one is dropped whether or not the
    // clock was accepted.
    if (clock) clock->Release();
    return hr;
  }

  // ---- IGraphBuilder ----

  HRESULT Connect(IPin* ppinOut, IPin* ppinIn) override {
    if (!ppinOut || !ppinIn) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (DirOf(ppinOut) != PINDIR_OUTPUT || DirOf(ppinIn) != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    // A direct connection is preferred; other filters are tried only if the two pins cannot agree.
    if (SUCCEEDED(ppinOut->Connect(ppinIn, nullptr))) return S_OK;
    return ConnectVia(ppinOut, ppinIn, 0) ? S_OK : VFW_E_CANNOT_CONNECT;
  }

  HRESULT Render(IPin* ppinOut) override {
    if (!ppinOut) return E_POINTER;
    CAutoLock lock(&m_lock);
    return RenderVia(ppinOut, 0) ? S_OK : VFW_E_CANNOT_RENDER;
  }

  HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR) override {
    IBaseFilter* source = nullptr;
    // Called without the lock, which AddFilter takes for itself. On success source carries a
    // reference that is released below.
    HRESULT hr = AddSourceFilter(lpcwstrFile, lpcwstrFile, &source);
    if (FAILED(hr)) return hr;
    CAutoLock lock(&m_lock);
    auto pins = PinsOf(source);
    bool any = false, all = true;
    for (auto* p : pins) {
      if (DirOf(p) != PINDIR_OUTPUT) continue;
      // Each output is tried even after a failure. If video renders and audio does not, the result
      // is VFW_S_PARTIAL_RENDER; if nothing renders, it is VFW_E_CANNOT_RENDER.
      if (RenderVia(p, 0)) any = true; else all = false;
    }
    ReleaseAll(pins);
    source->Release();
    if (!any) return VFW_E_CANNOT_RENDER;
    return all ? S_OK : VFW_S_PARTIAL_RENDER;
  }

  HRESULT AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override {
    if (!lpcwstrFileName || !ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    std::string path = dshow_detail::Narrow(lpcwstrFileName);
    struct stat st {};
    // Only an existing regular file gets through, so a directory or a URL ends here with
    // VFW_E_NOT_FOUND.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return VFW_E_NOT_FOUND;
    // The file reader is the default, which ResolveSourceFilter can replace.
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
    // The filter joins the graph before it loads the file, so a failed load has to take it out
    // again.
    hr = AddFilter(filter, lpcwstrFilterName ? lpcwstrFilterName : lpcwstrFileName);
    if (SUCCEEDED(hr)) {
      hr = fs->Load(lpcwstrFileName, nullptr);
      if (FAILED(hr)) RemoveFilter(filter);
    }
    fs->Release();
    // On failure the local reference is dropped; on success it passes to the caller through
    // ppFilter.
    if (FAILED(hr)) {
      filter->Release();
      return hr;
    }
    *ppFilter = filter;
    return S_OK;
  }

  HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
  HRESULT Abort() override { return S_OK; }
  HRESULT ShouldOperationContinue() override { return S_OK; }

  // ---- IMediaControl / IMediaFilter ----

  HRESULT Run() override {
    CAutoLock lock(&m_lock);
    return RunLocked();
  }

  HRESULT Pause() override {
    CAutoLock lock(&m_lock);
    return PauseLocked();
  }

  HRESULT Stop() override {
    CAutoLock lock(&m_lock);
    return StopLocked();
  }

  // Asks each filter in turn with the lock held, and the timeout applies to each of them, so three
  // slow filters can take three times msTimeout. An unfinished transition outranks VFW_S_CANT_CUE,
  // and a failure ends the loop at once.
  HRESULT GetState(LONG msTimeout, OAFilterState* pfs) override {
    if (!pfs) return E_POINTER;
    CAutoLock lock(&m_lock);
    *pfs = m_state;
    HRESULT result = S_OK;
    for (auto& e : m_filters) {
      FILTER_STATE fs;
      HRESULT hr = e.filter->GetState(static_cast<DWORD>(msTimeout), &fs);
      if (hr == VFW_S_STATE_INTERMEDIATE) result = hr;
      else if (hr == VFW_S_CANT_CUE && result == S_OK) result = hr;  // a live source, paused
      else if (FAILED(hr)) return hr;
    }
    return result;
  }

  HRESULT RenderFile(BSTR strFilename) override { return RenderFile(strFilename, nullptr); }
  HRESULT AddSourceFilter(BSTR, IDispatch** ppUnk) override {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  HRESULT get_FilterCollection(IDispatch** ppUnk) override {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  HRESULT get_RegFilterCollection(IDispatch** ppUnk) override {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
  }
  HRESULT StopWhenReady() override { return Stop(); }

  HRESULT GetClassID(CLSID* pClsID) override {
    if (!pClsID) return E_POINTER;
    *pClsID = CLSID_FilterGraph;
    return S_OK;
  }
  HRESULT Run(REFERENCE_TIME tStart) override {
    CAutoLock lock(&m_lock);
    HRESULT hr = S_OK;
    // Filters go from stopped to running by way of paused. A graph that is already running is run
    // again with the new start time, where RunLocked would return early.
    if (m_state == State_Stopped) hr = PauseLocked();
    if (FAILED(hr)) return hr;
    return RunFilters(tStart);
  }
  HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override {
    if (!State) return E_POINTER;
    OAFilterState s = 0;
    // The casts keep the bits: INFINITE becomes -1 here and turns back into INFINITE when the
    // filters are asked.
    HRESULT hr = GetState(static_cast<LONG>(dwMilliSecsTimeout), &s);
    *State = static_cast<FILTER_STATE>(s);
    return hr;
  }
  HRESULT SetSyncSource(IReferenceClock* pClock) override {
    CAutoLock lock(&m_lock);
    return SetSyncSourceLocked(pClock);
  }
  HRESULT GetSyncSource(IReferenceClock** pClock) override {
    if (!pClock) return E_POINTER;
    CAutoLock lock(&m_lock);
    *pClock = m_clock;
    // With no clock the call still succeeds and hands out null.
    if (m_clock) m_clock->AddRef();
    return S_OK;
  }

  // ---- IDispatch (no type information) ----

  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pptinfo) override {
    if (pptinfo) *pptinfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  // ---- IMediaSeeking ----

  HRESULT GetCapabilities(DWORD* pCapabilities) override {
    if (!pCapabilities) return E_POINTER;
    CAutoLock lock(&m_lock);
    DWORD caps = 0;
    bool first = true;
    ForEachSeeker([&](IMediaSeeking* s) {
      DWORD c = 0;
      if (SUCCEEDED(s->GetCapabilities(&c))) {
        // The graph can do only what all answering renderers can do: 7 and 5 give 5. The first
        // answer is taken whole, since masking it with the initial 0 would always give 0.
        caps = first ? c : (caps & c);
        first = false;
      }
    });
    *pCapabilities = caps;
    return first ? E_NOTIMPL : S_OK;
  }
  HRESULT CheckCapabilities(DWORD* pCapabilities) override {
    if (!pCapabilities) return E_POINTER;
    DWORD have = 0;
    HRESULT hr = GetCapabilities(&have);
    if (FAILED(hr)) return hr;
    DWORD asked = *pCapabilities;
    *pCapabilities &= have;
    // Asking for 3 when only 1 is available writes back 1 and returns S_FALSE; if no requested bit
    // is left, the result is E_FAIL.
    if (*pCapabilities == asked) return S_OK;
    return *pCapabilities ? S_FALSE : E_FAIL;
  }
  HRESULT IsFormatSupported(const GUID* pFormat) override {
    if (!pFormat) return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  HRESULT QueryPreferredFormat(GUID* pFormat) override {
    if (!pFormat) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT GetTimeFormat(GUID* pFormat) override {
    if (!pFormat) return E_POINTER;
    *pFormat = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  HRESULT IsUsingTimeFormat(const GUID* pFormat) override {
    if (!pFormat) return E_POINTER;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  HRESULT SetTimeFormat(const GUID* pFormat) override {
    if (!pFormat) return E_POINTER;
    CAutoLock lock(&m_lock);
    // The state is checked first, so even the format already in use is refused unless the graph is
    // stopped.
    if (m_state != State_Stopped) return VFW_E_WRONG_STATE;
    return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
  }
  HRESULT GetDuration(LONGLONG* pDuration) override {
    return LongestOverSeekers(&IMediaSeeking::GetDuration, pDuration);
  }
  HRESULT GetStopPosition(LONGLONG* pStop) override {
    return LongestOverSeekers(&IMediaSeeking::GetStopPosition, pStop);
  }
  // The largest value that any renderer's seeker reports, E_NOTIMPL when none does.
  HRESULT LongestOverSeekers(HRESULT (IMediaSeeking::*get)(LONGLONG*), LONGLONG* pValue) {
    if (!pValue) return E_POINTER;
    CAutoLock lock(&m_lock);
    LONGLONG best = 0;
    bool any = false;
    ForEachSeeker([&](IMediaSeeking* s) {
      LONGLONG d = 0;
      if (SUCCEEDED((s->*get)(&d))) {
        // The first value replaces the initial 0 even if it is negative; after that the larger one
        // wins, so 50 and 80 give 80.
        best = any ? std::max(best, d) : d;
        any = true;
      }
    });
    *pValue = best;
    return any ? S_OK : E_NOTIMPL;
  }
  HRESULT GetCurrentPosition(LONGLONG* pCurrent) override {
    if (!pCurrent) return E_POINTER;
    CAutoLock lock(&m_lock);
    *pCurrent = m_seekStart + StreamTimeLocked();
    return S_OK;
  }
  HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                            const GUID* pSourceFormat) override {
    if (!pTarget) return E_POINTER;
    // A null format stands for media time, the one format accepted, so the conversion is a plain
    // copy.
    const GUID& t = pTargetFormat ? *pTargetFormat : TIME_FORMAT_MEDIA_TIME;
    const GUID& s = pSourceFormat ? *pSourceFormat : TIME_FORMAT_MEDIA_TIME;
    if (t != TIME_FORMAT_MEDIA_TIME || s != TIME_FORMAT_MEDIA_TIME) return E_INVALIDARG;
    *pTarget = Source;
    return S_OK;
  }
  // Passes the seek to every renderer that supports seeking and then moves the graph's own
  // position. Either pointer may be null to leave that position out.
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override {
    CAutoLock lock(&m_lock);
    // Remembered because PauseLocked changes m_state, and only a graph that was running is started
    // again.
    FILTER_STATE was = m_state;
    // A running graph is paused around the seek and runs on from the new position.
    if (was == State_Running) PauseLocked();
    // Playback can reach the end again after a seek, so earlier completions must not count towards
    // the next one.
    ResetCompletion();
    HRESULT result = E_NOTIMPL;
    ForEachSeeker([&](IMediaSeeking* s) {
      // Each seeker gets fresh copies, because it may write to them; the next seeker and the
      // caller keep the original values.
      LONGLONG cur = pCurrent ? *pCurrent : 0, stop = pStop ? *pStop : 0;
      HRESULT hr = s->SetPositions(pCurrent ? &cur : nullptr, dwCurrentFlags, pStop ? &stop : nullptr, dwStopFlags);
      if (SUCCEEDED(hr) && result != S_OK) result = S_OK;
      else if (FAILED(hr) && result == E_NOTIMPL && hr != E_NOTIMPL) result = hr;
    });
    // After an absolute seek, stream time counts from 0 at the new place, so a seek to 20 s
    // followed by 3 s of running reads as 23 s.
    if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning && pCurrent) {
      m_seekStart = *pCurrent;
      m_streamAtPause = 0;
    }
    if (was == State_Running) RunLocked();
    return result;
  }
  HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override {
    if (pCurrent) GetCurrentPosition(pCurrent);
    if (pStop) GetStopPosition(pStop);
    return S_OK;
  }
  HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override {
    if (pEarliest) *pEarliest = 0;
    if (pLatest) return GetDuration(pLatest);
    return S_OK;
  }
  HRESULT SetRate(double dRate) override {
    // A zero rate would mean no progress at all and is refused before any filter is asked.
    if (dRate == 0.0) return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    HRESULT result = E_NOTIMPL;
    ForEachSeeker([&](IMediaSeeking* s) {
      // One renderer that accepts is enough for success, and only then is m_rate updated.
      if (SUCCEEDED(s->SetRate(dRate))) result = S_OK;
    });
    if (SUCCEEDED(result)) m_rate = dRate;
    return result;
  }
  HRESULT GetRate(double* pdRate) override {
    if (!pdRate) return E_POINTER;
    CAutoLock lock(&m_lock);
    *pdRate = m_rate;
    return S_OK;
  }
  HRESULT GetPreroll(LONGLONG* pllPreroll) override {
    if (!pllPreroll) return E_POINTER;
    *pllPreroll = 0;
    return S_OK;
  }

  // ---- IMediaPosition (seconds) ----

  HRESULT get_Duration(REFTIME* plength) override {
    if (!plength) return E_POINTER;
    LONGLONG d = 0;
    HRESULT hr = GetDuration(&d);
    *plength = static_cast<double>(d) / UNITS;
    return hr;
  }
  HRESULT put_CurrentPosition(REFTIME llTime) override {
    // Seconds to 100 ns units, with the fraction cut off: 2.5 becomes 25,000,000.
    LONGLONG t = static_cast<LONGLONG>(llTime * UNITS);
    return SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  HRESULT get_CurrentPosition(REFTIME* pllTime) override {
    if (!pllTime) return E_POINTER;
    LONGLONG t = 0;
    HRESULT hr = GetCurrentPosition(&t);
    *pllTime = static_cast<double>(t) / UNITS;
    return hr;
  }
  HRESULT get_StopTime(REFTIME* pllTime) override {
    if (!pllTime) return E_POINTER;
    LONGLONG t = 0;
    HRESULT hr = GetStopPosition(&t);
    *pllTime = static_cast<double>(t) / UNITS;
    return hr;
  }
  HRESULT put_StopTime(REFTIME llTime) override {
    LONGLONG t = static_cast<LONGLONG>(llTime * UNITS);
    return SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
  }
  HRESULT get_PrerollTime(REFTIME* pllTime) override {
    if (!pllTime) return E_POINTER;
    *pllTime = 0;
    return S_OK;
  }
  HRESULT put_PrerollTime(REFTIME) override { return S_OK; }
  HRESULT put_Rate(double dRate) override { return SetRate(dRate); }
  HRESULT get_Rate(double* pdRate) override { return GetRate(pdRate); }
  HRESULT CanSeekForward(LONG* p) override {
    if (!p) return E_POINTER;
    DWORD caps = 0;
    // The result is not needed: on failure caps stays 0, which reads as unable to seek. True is
    // written as -1, the automation convention.
    GetCapabilities(&caps);
    *p = (caps & AM_SEEKING_CanSeekForwards) ? -1 : 0;
    return S_OK;
  }
  HRESULT CanSeekBackward(LONG* p) override {
    if (!p) return E_POINTER;
    DWORD caps = 0;
    GetCapabilities(&caps);
    *p = (caps & AM_SEEKING_CanSeekBackwards) ? -1 : 0;
    return S_OK;
  }

  // ---- IMediaEvent(Ex) ----

  HRESULT GetEventHandle(OAEVENT* hEvent) override { return dshow_detail::GraphEventHandle(&m_events, hEvent); }

  HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override {
    if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
    // Uses the event mutex and not m_lock, so a thread waiting here does not block Run, Stop or a
    // seek from another thread.
    std::unique_lock<std::mutex> lock(m_events.mutex);
    auto ready = [this] { return !m_events.queue.empty(); };
    // A negative timeout waits without limit, and 0 only looks at the queue.
    if (msTimeout < 0) {
      m_events.cv.wait(lock, ready);
    } else if (!m_events.cv.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) {
      *lEventCode = 0;
      *lParam1 = *lParam2 = 0;
      return E_ABORT;
    }
    auto ev = m_events.queue.front();
    m_events.queue.pop_front();
    // Called under the mutex after the queue has shrunk, just as Post calls it after the queue has
    // grown.
    m_events.Signal();
    *lEventCode = ev.code;
    *lParam1 = ev.p1;
    *lParam2 = ev.p2;
    return S_OK;
  }

  // Waits for the first terminal event without taking it from the queue, so GetEvent still
  // delivers it. The code stays set until ResetCompletion, and later calls during the same run
  // return it at once.
  HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) override {
    if (!pEvCode) return E_POINTER;
    *pEvCode = 0;
    std::unique_lock<std::mutex> lock(m_events.mutex);
    if (!m_events.running) return VFW_E_WRONG_STATE;
    auto ready = [this] { return m_events.terminal != 0; };
    if (msTimeout < 0) {
      m_events.cv.wait(lock, ready);
    } else if (!m_events.cv.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) {
      return E_ABORT;
    }
    *pEvCode = m_events.terminal;
    return S_OK;
  }

  HRESULT CancelDefaultHandling(LONG lEvCode) override {
    std::lock_guard<std::mutex> lock(m_events.mutex);
    if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
    // From now on Post queues the EC_COMPLETE of each renderer with its own parameters and no
    // longer merges them into one.
    m_events.defaultComplete = false;
    return S_OK;
  }
  HRESULT RestoreDefaultHandling(LONG lEvCode) override {
    std::lock_guard<std::mutex> lock(m_events.mutex);
    if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
    m_events.defaultComplete = true;
    return S_OK;
  }
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override {
    std::lock_guard<std::mutex> lock(m_events.mutex);
    m_events.hwnd = hwnd;
    m_events.msg = lMsg;
    m_events.instance = lInstanceData;
    return S_OK;
  }
  HRESULT SetNotifyFlags(LONG lNoNotifyFlags) override {
    std::lock_guard<std::mutex> lock(m_events.mutex);
    m_events.noNotify = lNoNotifyFlags;
    return S_OK;
  }
  HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags) override {
    if (!lplNoNotifyFlags) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_events.mutex);
    *lplNoNotifyFlags = m_events.noNotify;
    return S_OK;
  }

  // ---- IMediaEventSink (from filters, any thread; takes only the event lock) ----

  HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override {
    // Filters may call this from a streaming thread while another thread holds m_lock and waits in
    // Stop for that thread to finish; taking m_lock here could deadlock.
    m_events.Post(EventCode, EventParam1, EventParam2);
    return S_OK;
  }

 private:
  std::wstring DefaultName(IBaseFilter* f) {
    // Stays null if the filter gives no class, and a filter without a registered name is called
    // "Filter".
    CLSID clsid = GUID_NULL;
    f->GetClassID(&clsid);
    std::wstring name = dshow_detail::RegisteredFilterName(clsid);
    return name.empty() ? std::wstring(L"Filter") : name;
  }

  bool NameInUse(const std::wstring& name) const {
    for (auto& e : m_filters)
      if (e.name == name) return true;
    return false;
  }

  static void DisconnectAllPins(IBaseFilter* f) {
    auto pins = PinsOf(f);
    for (auto* p : pins) {
      IPin* peer = nullptr;
      if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
        // Disconnect clears only the pin it is called on, so both ends need a call, and the peer
        // has to be looked up while p still knows it.
        peer->Disconnect();
        peer->Release();
      }
      p->Disconnect();
    }
    ReleaseAll(pins);
  }

  // Filters ordered so that every filter comes before the filters upstream of it.
  std::vector<IBaseFilter*> DownstreamFirst() {
    std::vector<IBaseFilter*> order;
    std::vector<IBaseFilter*> visiting;
    std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
      if (std::find(order.begin(), order.end(), f) != order.end()) return;
      // Stops the walk if connections form a loop; without it the recursion would not end.
      if (std::find(visiting.begin(), visiting.end(), f) != visiting.end()) return;
      visiting.push_back(f);
      auto pins = PinsOf(f);
      for (auto* p : pins) {
        if (DirOf(p) != PINDIR_OUTPUT) continue;
        IPin* peer = nullptr;
        if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
          IBaseFilter* down = FilterOf(peer);
          peer->Release();
          if (down) {
            // Follows the connection only into filters of this graph, whose entries keep them
            // alive after down is released.
            for (auto& e : m_filters)
              if (e.filter == down) visit(down);
            down->Release();
          }
        }
      }
      ReleaseAll(pins);
      order.push_back(f);
    };
    for (auto& e : m_filters) visit(e.filter);
    return order;
  }

  template <class F>
  void ForEachSeeker(F&& fn) {
    for (auto* f : DownstreamFirst()) {
      // Seeking starts at the renderers, which pass requests upstream; asking the filters in
      // between as well would apply the same seek more than once.
      if (!IsRenderer(f)) continue;
      IMediaSeeking* s = nullptr;
      if (SUCCEEDED(f->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s))) && s) {
        fn(s);
        s->Release();
      }
    }
  }

  HRESULT SetSyncSourceLocked(IReferenceClock* pClock) {
    if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
    // The new reference is taken before the old one is dropped, so setting the same clock again
    // cannot destroy it.
    if (pClock) pClock->AddRef();
    if (m_clock) m_clock->Release();
    m_clock = pClock;
    // Set for a null clock too. It tells a caller who wants no clock from one who never chose, and
    // only the latter gets the default in PauseLocked.
    m_clockChosen = true;
    for (auto& e : m_filters) e.filter->SetSyncSource(m_clock);
    return S_OK;
  }

  void ResetCompletion() {
    // Filters are asked outside the event lock: they send events under their own locks.
    std::vector<IBaseFilter*> renderers;
    for (auto& e : m_filters)
      if (IsRenderer(e.filter)) renderers.push_back(e.filter);
    std::lock_guard<std::mutex> lock(m_events.mutex);
    // The new renderer list and the cleared results are put in place under one lock, so Post never
    // compares old completions with a new list.
    m_events.completed.clear();
    m_events.completePosted = false;
    m_events.terminal = 0;
    m_events.renderers.swap(renderers);
  }

  REFERENCE_TIME StreamTimeLocked() {
    if (m_state == State_Running && m_clock) {
      REFERENCE_TIME now = 0;
      m_clock->GetTime(&now);
      REFERENCE_TIME t = now - m_tStart;
      // The start time lies slightly ahead of the clock at first: with a start of 1100 and a clock
      // at 1000 the difference is -100, reported as 0.
      return t < 0 ? 0 : t;
    }
    return m_streamAtPause;
  }

  // Takes the graph to paused from either side. From stopped it makes sure a clock was chosen and
  // starts with clean completion state at stream time 0; from running it records how far the
  // stream got, so that RunLocked can resume there.
  HRESULT PauseLocked() {
    if (m_state == State_Paused) return S_OK;
    if (m_state == State_Stopped) {
      if (!m_clockChosen) {
        IReferenceClock* clock = nullptr;
        DsCreateSystemClock(&clock);
        SetSyncSourceLocked(clock);
        if (clock) clock->Release();
      }
      ResetCompletion();
      m_streamAtPause = 0;
    } else {
      // Read while m_state is still running, since afterwards StreamTimeLocked would return the
      // old stored value.
      m_streamAtPause = StreamTimeLocked();
    }
    HRESULT result = S_OK;
    // Renderers are paused first, so they are ready to receive before the sources begin to
    // deliver.
    for (auto* f : DownstreamFirst()) {
      HRESULT hr = f->Pause();
      if (FAILED(hr)) {
        result = hr;
        break;
      }
    }
    if (FAILED(result)) {
      // All filters are stopped, including those that were not reached, so the graph does not stay
      // half paused.
      for (auto* f : DownstreamFirst()) f->Stop();
      m_state = State_Stopped;
      return result;
    }
    m_state = State_Paused;
    {
      std::lock_guard<std::mutex> lock(m_events.mutex);
      m_events.running = false;
    }
    return S_OK;
  }

  HRESULT RunLocked() {
    if (m_state == State_Running) return S_OK;
    if (m_state == State_Stopped) {
      HRESULT hr = PauseLocked();
      if (FAILED(hr)) return hr;
    }
    // Shifts the start back by what was already played: at clock time 900 with 200 played it is
    // 700 plus the lead, so the stream continues near 200. Without a clock it stays 0.
    REFERENCE_TIME tStart = 0;
    if (m_clock) {
      REFERENCE_TIME now = 0;
      m_clock->GetTime(&now);
      // A short lead so that the first sample is not late.
      tStart = now - m_streamAtPause + 10 * MILLISECONDS;
    }
    return RunFilters(tStart);
  }

  HRESULT RunFilters(REFERENCE_TIME tStart) {
    // Stored before the filters run, because StreamTimeLocked measures from it as soon as m_state
    // is running.
    m_tStart = tStart;
    {
      std::lock_guard<std::mutex> lock(m_events.mutex);
      m_events.running = true;
    }
    m_state = State_Running;
    for (auto* f : DownstreamFirst()) {
      HRESULT hr = f->Run(tStart);
      if (FAILED(hr)) {
        // One filter that cannot run stops the whole graph; the caller gets that filter's error,
        // not the result of stopping.
        StopLocked();
        return hr;
      }
    }
    return S_OK;
  }

  HRESULT StopLocked() {
    HRESULT result = S_OK;
    for (auto* f : DownstreamFirst()) {
      HRESULT hr = f->Stop();
      // A failure does not end the loop, so each filter is told to stop; the first error is
      // reported, and the graph counts as stopped in any case.
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    m_state = State_Stopped;
    m_streamAtPause = 0;
    std::lock_guard<std::mutex> lock(m_events.mutex);
    m_events.running = false;
    return result;
  }

  // Intelligent connection: through a filter already in the graph that has a
  // free input, then through registered filters, depth-first.
  bool ConnectVia(IPin* out, IPin* in, int depth) {
    // Depth runs from 0 to 4 and each level puts in one filter, so at most five stand between the
    // two pins. The limit also ends searches through filters that keep accepting each other's
    // output.
    if (depth > 4) return false;
    IBaseFilter* outFilter = FilterOf(out);
    IBaseFilter* inFilter = FilterOf(in);
    // A copy, because the nested calls add and remove filters and would invalidate an iterator
    // over m_filters. The filters at both ends are left out, so the path does not lead back
    // through them.
    std::vector<IBaseFilter*> present;
    for (auto& e : m_filters)
      if (e.filter != outFilter && e.filter != inFilter) present.push_back(e.filter);
    if (outFilter) outFilter->Release();
    if (inFilter) inFilter->Release();
    for (auto* f : present) {
      auto pins = PinsOf(f);
      IPin* used = nullptr;
      for (auto* p : pins) {
        if (DirOf(p) != PINDIR_INPUT) continue;
        IPin* peer = nullptr;
        if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
          peer->Release();
          continue;
        }
        if (SUCCEEDED(out->Connect(p, nullptr))) {
          used = p;
          break;
        }
      }
      bool ok = false;
      if (used) {
        for (auto* p : pins) {
          if (DirOf(p) != PINDIR_OUTPUT) continue;
          IPin* peer = nullptr;
          if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
            peer->Release();
            continue;
          }
          // Tries the target directly before searching deeper, which keeps the chain short.
          if (SUCCEEDED(p->Connect(in, nullptr)) || ConnectVia(p, in, depth + 1)) {
            ok = true;
            break;
          }
        }
        if (!ok) {
          // Both ends are undone, so the next filter finds out free again.
          out->Disconnect();
          used->Disconnect();
        }
      }
      ReleaseAll(pins);
      if (ok) return true;
    }
    for (auto& cand : CandidatesFor(out)) {
      IBaseFilter* f = nullptr;
      if (FAILED(CoCreateInstance(cand.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&f))) || !f)
        continue;
      // A duplicate name is a success code here, so a second instance of the same filter can be
      // added.
      if (FAILED(AddFilter(f, cand.name.c_str()))) {
        f->Release();
        continue;
      }
      bool ok = false;
      if (ConnectToInput(out, f)) {
        // Listed after the input is connected, since a filter may create its outputs only then.
        auto pins = PinsOf(f);
        for (auto* p : pins) {
          if (DirOf(p) != PINDIR_OUTPUT) continue;
          if (SUCCEEDED(p->Connect(in, nullptr)) || ConnectVia(p, in, depth + 1)) {
            ok = true;
            break;
          }
        }
        ReleaseAll(pins);
      }
      // Removing the filter breaks its connections and drops the graph's reference; the Release
      // below drops the one from creation, which frees a rejected filter.
      if (!ok) RemoveFilter(f);
      f->Release();
      if (ok) return true;
    }
    return false;
  }

  // Builds a path from out to a renderer by trying registered filters depth-first. A filter stays
  // if it has no outputs, which ends the path, or if at least one of its outputs can be rendered
  // in turn; otherwise it is removed and the next candidate is tried.
  bool RenderVia(IPin* out, int depth) {
    if (depth > 4) return false;
    for (auto& cand : CandidatesFor(out)) {
      IBaseFilter* f = nullptr;
      if (FAILED(CoCreateInstance(cand.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(&f))) || !f)
        continue;
      if (FAILED(AddFilter(f, cand.name.c_str()))) {
        f->Release();
        continue;
      }
      bool ok = false;
      if (ConnectToInput(out, f)) {
        auto pins = PinsOf(f);
        bool hasOutput = false;
        for (auto* p : pins) {
          if (DirOf(p) != PINDIR_OUTPUT) continue;
          hasOutput = true;
          // Keeps going after a success, so each output of a splitter gets its own path.
          if (RenderVia(p, depth + 1)) ok = true;
        }
        if (!hasOutput) ok = true;
        ReleaseAll(pins);
      }
      if (!ok) RemoveFilter(f);
      f->Release();
      if (ok) return true;
    }
    return false;
  }

  // Connects out to the first free input that accepts it. Inputs already in use are skipped, and
  // false means the filter was left unconnected.
  static bool ConnectToInput(IPin* out, IBaseFilter* f) {
    auto pins = PinsOf(f);
    bool ok = false;
    for (auto* p : pins) {
      if (DirOf(p) != PINDIR_INPUT) continue;
      IPin* peer = nullptr;
      if (SUCCEEDED(p->ConnectedTo(&peer)) && peer) {
        peer->Release();
        continue;
      }
      if (SUCCEEDED(out->Connect(p, nullptr))) {
        ok = true;
        break;
      }
    }
    ReleaseAll(pins);
    return ok;
  }

  // Registered filters whose input types match a type that the pin offers,
  // best merit first, each once.
  std::vector<dshow_detail::FilterCandidate> CandidatesFor(IPin* out) {
    std::vector<std::pair<GUID, GUID>> types;
    IEnumMediaTypes* e = nullptr;
    if (SUCCEEDED(out->EnumMediaTypes(&e)) && e) {
      AM_MEDIA_TYPE* pmt = nullptr;
      while (e->Next(1, &pmt, nullptr) == S_OK) {
        // The two GUIDs are copied before DeleteMediaType frees the structure and its format
        // block.
        types.push_back({pmt->majortype, pmt->subtype});
        DeleteMediaType(pmt);
      }
      e->Release();
    }
    // A pin that lists no types still gets a search, with null GUIDs in place of a type.
    if (types.empty()) types.push_back({GUID_NULL, GUID_NULL});
    std::vector<dshow_detail::FilterCandidate> result;
    for (auto& t : types) {
      // Matches for the pin's first type come before those for its second, and a class found under
      // both keeps its earlier place.
      for (auto& c : dshow_detail::MatchingFilters(t.first, t.second, MERIT_DO_NOT_USE + 1)) {
        bool seen = false;
        for (auto& r : result)
          if (r.clsid == c.clsid) seen = true;
        if (!seen) result.push_back(c);
      }
    }
    return result;
  }

  // Guards the filter list, the state and the times. It is taken again by the same thread when
  // ConnectVia or RenderVia calls AddFilter or RemoveFilter, so it must be recursive.
  CCritSec m_lock;
  std::vector<GraphEntry> m_filters;
  FILTER_STATE m_state = State_Stopped;
  IReferenceClock* m_clock = nullptr;
  bool m_clockChosen = false;
  // Clock time at which stream time is 0 while running. When the graph is not running,
  // m_streamAtPause holds the stream time instead.
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_streamAtPause = 0;
  // Media position where stream time 0 lies; the current position is this plus the stream time.
  REFERENCE_TIME m_seekStart = 0;
  double m_rate = 1.0;
  dshow_detail::GraphEvents m_events;
};

}  // namespace

namespace dshow_detail {

std::atomic<DsWindowPoster> g_windowPoster{nullptr};

// Called from any thread. It merges completions, records the first terminal event, queues the
// event and wakes the waiters, all under the event mutex.
void GraphEvents::Post(LONG code, LONG_PTR p1, LONG_PTR p2) {
  OAHWND notifyWindow = 0;
  LONG notifyMessage = 0;
  LONG_PTR notifyInstance = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (code == EC_COMPLETE && defaultComplete) {
      auto* f = reinterpret_cast<IBaseFilter*>(p2);
      // Each renderer is counted once, even if it reports its end repeatedly.
      if (std::find(completed.begin(), completed.end(), f) == completed.end()) completed.push_back(f);
      size_t done = 0;
      for (auto* r : renderers)
        if (std::find(completed.begin(), completed.end(), r) != completed.end()) ++done;
      // With two renderers the first completion ends here, and the second makes done 2 and lets a
      // single EC_COMPLETE through. Further ones are dropped until ResetCompletion.
      if (completePosted || renderers.empty() || done < renderers.size()) return;
      completePosted = true;
      p1 = S_OK;
      p2 = 0;
    }
    if (code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT) {
      // The first terminal event wins, so an abort is not replaced by a later completion.
      if (terminal == 0) terminal = code;
    }
    queue.push_back({code, p1, p2});
    Signal();
    cv.notify_all();
    if (hwnd && !(noNotify & AM_MEDIAEVENT_NONOTIFY)) {
      // Copied under the lock, so the message uses a matching window, number and instance even if
      // SetNotifyWindow runs at the same time.
      notifyWindow = hwnd;
      notifyMessage = msg;
      notifyInstance = instance;
    }
  }
  // Posted outside the lock: the window drains the queue with GetEvent.
  DsWindowPoster poster = g_windowPoster.load();
  // Tests and calls the local copy, so replacing the poster in the meantime cannot turn it into
  // null between the two.
  if (notifyWindow && poster)
    poster(reinterpret_cast<HWND>(notifyWindow), static_cast<UINT>(notifyMessage), 0, notifyInstance);
}

HRESULT CreateFilterGraph(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // COM requires an outer object to ask for IUnknown, because only that interface gives it control
  // over the inner object's own lifetime.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  auto* graph = new FilterGraph(outer);
  // The non-delegating calls count on the graph itself, where the ordinary ones would go to outer.
  // This reference covers the query, and dropping it destroys the graph if the query failed.
  graph->NonDelegatingAddRef();
  HRESULT hr = graph->NonDelegatingQueryInterface(riid, ppv);
  graph->NonDelegatingRelease();
  return hr;
}

}  // namespace dshow_detail

void DsSetWindowPoster(DsWindowPoster poster) { dshow_detail::g_windowPoster = poster; }

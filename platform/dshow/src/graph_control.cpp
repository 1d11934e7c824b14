// The filter graph manager: state changes, seeking and events.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "filter_graph.h"

namespace dshow_detail {

HRESULT FilterGraph::Run() {
  CAutoLock lock(&m_lock);
  return RunLocked();
}

HRESULT FilterGraph::Pause() {
  CAutoLock lock(&m_lock);
  return PauseLocked();
}

HRESULT FilterGraph::Stop() {
  CAutoLock lock(&m_lock);
  return StopLocked();
}

// The filters are asked in turn under m_lock, so msTimeout applies to one filter at a time and not
// to the whole call. A timeout of -1 turns into INFINITE.
HRESULT FilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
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

HRESULT FilterGraph::AddSourceFilter(BSTR, IDispatch** ppUnk) {
  if (ppUnk) *ppUnk = nullptr;
  return E_NOTIMPL;
}

HRESULT FilterGraph::get_FilterCollection(IDispatch** ppUnk) {
  if (ppUnk) *ppUnk = nullptr;
  return E_NOTIMPL;
}

HRESULT FilterGraph::get_RegFilterCollection(IDispatch** ppUnk) {
  if (ppUnk) *ppUnk = nullptr;
  return E_NOTIMPL;
}

HRESULT FilterGraph::GetClassID(CLSID* pClsID) {
  if (!pClsID) return E_POINTER;
  *pClsID = CLSID_FilterGraph;
  return S_OK;
}

// Runs with the caller's start time, where RunLocked works one out from the clock. A stopped graph
// is paused first; a running one hands the new tStart to its filters again.
HRESULT FilterGraph::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_lock);
  HRESULT hr = S_OK;
  if (m_state == State_Stopped) hr = PauseLocked();
  if (FAILED(hr)) return hr;
  return RunFilters(tStart);
}

HRESULT FilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  OAFilterState s = 0;
  HRESULT hr = GetState(static_cast<LONG>(dwMilliSecsTimeout), &s);
  *State = static_cast<FILTER_STATE>(s);
  return hr;
}

HRESULT FilterGraph::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(&m_lock);
  return SetSyncSourceLocked(pClock);
}

HRESULT FilterGraph::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  CAutoLock lock(&m_lock);
  *pClock = m_clock;
  if (m_clock) m_clock->AddRef();
  return S_OK;
}

HRESULT FilterGraph::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

HRESULT FilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo** pptinfo) {
  if (pptinfo) *pptinfo = nullptr;
  return E_NOTIMPL;
}

HRESULT FilterGraph::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  CAutoLock lock(&m_lock);
  DWORD caps = 0;
  bool first = true;
  ForEachSeeker([&](IMediaSeeking* s) {
    DWORD c = 0;
    if (SUCCEEDED(s->GetCapabilities(&c))) {
      // The graph can do only what its answering seekers have in common: 0x7 and 0x3 give 0x3. The
      // first mask is taken as it is, because ANDing it with the initial 0 would leave nothing.
      caps = first ? c : (caps & c);
      first = false;
    }
  });
  *pCapabilities = caps;
  return first ? E_NOTIMPL : S_OK;
}

HRESULT FilterGraph::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  DWORD have = 0;
  HRESULT hr = GetCapabilities(&have);
  if (FAILED(hr)) return hr;
  // Asking for 0x5 when only 0x1 is available leaves 0x1 and returns S_FALSE; if no bit is left
  // the result is E_FAIL.
  DWORD asked = *pCapabilities;
  *pCapabilities &= have;
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

HRESULT FilterGraph::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT FilterGraph::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT FilterGraph::GetTimeFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT FilterGraph::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT FilterGraph::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (m_state != State_Stopped) return VFW_E_WRONG_STATE;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT FilterGraph::GetDuration(LONGLONG* pDuration) {
  return LongestOverSeekers(&IMediaSeeking::GetDuration, pDuration);
}

HRESULT FilterGraph::GetStopPosition(LONGLONG* pStop) {
  return LongestOverSeekers(&IMediaSeeking::GetStopPosition, pStop);
}

// Calls the getter on each seeker and keeps the largest value, since streams can differ in length:
// 90 s and 92 s give 92 s. Seekers that fail are left out; if none answers, the value is 0 with
// E_NOTIMPL.
HRESULT FilterGraph::LongestOverSeekers(HRESULT (IMediaSeeking::*get)(LONGLONG*), LONGLONG* pValue) {
  if (!pValue) return E_POINTER;
  CAutoLock lock(&m_lock);
  LONGLONG best = 0;
  bool any = false;
  ForEachSeeker([&](IMediaSeeking* s) {
    LONGLONG d = 0;
    if (SUCCEEDED((s->*get)(&d))) {
      best = any ? std::max(best, d) : d;
      any = true;
    }
  });
  *pValue = best;
  return any ? S_OK : E_NOTIMPL;
}

// The position is the last absolute seek target plus the stream time since then. After a seek to
// 50000000 (5 s) and 2 s of running at the clock's pace it is 70000000.
HRESULT FilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  CAutoLock lock(&m_lock);
  *pCurrent = m_seekStart + StreamTimeLocked();
  return S_OK;
}

HRESULT FilterGraph::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat) {
  if (!pTarget) return E_POINTER;
  const GUID& t = pTargetFormat ? *pTargetFormat : TIME_FORMAT_MEDIA_TIME;
  const GUID& s = pSourceFormat ? *pSourceFormat : TIME_FORMAT_MEDIA_TIME;
  if (t != TIME_FORMAT_MEDIA_TIME || s != TIME_FORMAT_MEDIA_TIME) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

HRESULT FilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  CAutoLock lock(&m_lock);
  FILTER_STATE was = m_state;
  // A running graph is paused around the seek and runs on from the new position.
  if (was == State_Running) PauseLocked();
  // After the seek the renderers will reach the end again, so completions from before it must not
  // count toward the next EC_COMPLETE.
  ResetCompletion();
  HRESULT result = E_NOTIMPL;
  ForEachSeeker([&](IMediaSeeking* s) {
    // Each seeker gets fresh copies: it may write through these pointers, and the next one must
    // still see the caller's values.
    LONGLONG cur = pCurrent ? *pCurrent : 0, stop = pStop ? *pStop : 0;
    HRESULT hr = s->SetPositions(pCurrent ? &cur : nullptr, dwCurrentFlags, pStop ? &stop : nullptr, dwStopFlags);
    // One success is enough for S_OK. Otherwise the first failure other than E_NOTIMPL is kept as
    // the more telling one.
    if (SUCCEEDED(hr) && result != S_OK) result = S_OK;
    else if (FAILED(hr) && result == E_NOTIMPL && hr != E_NOTIMPL) result = hr;
  });
  // An absolute target becomes the new origin and stream time starts from 0 again. If the saved
  // stream time were kept, GetCurrentPosition would add the time played before the seek.
  if ((dwCurrentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_AbsolutePositioning && pCurrent) {
    m_seekStart = *pCurrent;
    m_streamAtPause = 0;
  }
  if (was == State_Running) RunLocked();
  return result;
}

HRESULT FilterGraph::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  if (pCurrent) GetCurrentPosition(pCurrent);
  if (pStop) GetStopPosition(pStop);
  return S_OK;
}

HRESULT FilterGraph::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest) *pEarliest = 0;
  if (pLatest) return GetDuration(pLatest);
  return S_OK;
}

HRESULT FilterGraph::SetRate(double dRate) {
  if (dRate == 0.0) return E_INVALIDARG;
  CAutoLock lock(&m_lock);
  HRESULT result = E_NOTIMPL;
  ForEachSeeker([&](IMediaSeeking* s) {
    if (SUCCEEDED(s->SetRate(dRate))) result = S_OK;
  });
  if (SUCCEEDED(result)) m_rate = dRate;
  return result;
}

HRESULT FilterGraph::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  CAutoLock lock(&m_lock);
  *pdRate = m_rate;
  return S_OK;
}

HRESULT FilterGraph::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

// Lets the REFTIME getters share the 100 ns ones. UNITS is 10000000, so 25000000 gives 2.5 s.
HRESULT FilterGraph::InSeconds(HRESULT (FilterGraph::*get)(LONGLONG*), REFTIME* seconds) {
  if (!seconds) return E_POINTER;
  LONGLONG t = 0;
  HRESULT hr = (this->*get)(&t);
  *seconds = static_cast<double>(t) / UNITS;
  return hr;
}

HRESULT FilterGraph::get_Duration(REFTIME* plength) { return InSeconds(&FilterGraph::GetDuration, plength); }

HRESULT FilterGraph::put_CurrentPosition(REFTIME llTime) {
  LONGLONG t = static_cast<LONGLONG>(llTime * UNITS);
  return SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

HRESULT FilterGraph::get_CurrentPosition(REFTIME* pllTime) {
  return InSeconds(&FilterGraph::GetCurrentPosition, pllTime);
}

HRESULT FilterGraph::get_StopTime(REFTIME* pllTime) { return InSeconds(&FilterGraph::GetStopPosition, pllTime); }

HRESULT FilterGraph::put_StopTime(REFTIME llTime) {
  LONGLONG t = static_cast<LONGLONG>(llTime * UNITS);
  return SetPositions(nullptr, AM_SEEKING_NoPositioning, &t, AM_SEEKING_AbsolutePositioning);
}

HRESULT FilterGraph::get_PrerollTime(REFTIME* pllTime) {
  if (!pllTime) return E_POINTER;
  *pllTime = 0;
  return S_OK;
}

HRESULT FilterGraph::CanSeekForward(LONG* p) {
  if (!p) return E_POINTER;
  DWORD caps = 0;
  // When no seeker answers, caps is 0 and the reply is no, with S_OK. The automation value for
  // true is -1.
  GetCapabilities(&caps);
  *p = (caps & AM_SEEKING_CanSeekForwards) ? -1 : 0;
  return S_OK;
}

HRESULT FilterGraph::CanSeekBackward(LONG* p) {
  if (!p) return E_POINTER;
  DWORD caps = 0;
  GetCapabilities(&caps);
  *p = (caps & AM_SEEKING_CanSeekBackwards) ? -1 : 0;
  return S_OK;
}

// Waits on the event mutex and not on m_lock, so other threads can control the graph and filters
// can post meanwhile. A negative timeout waits without limit.
HRESULT FilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
  if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
  std::unique_lock<std::mutex> lock(m_events.mutex);
  auto ready = [this] { return !m_events.queue.empty(); };
  if (msTimeout < 0) {
    m_events.cv.wait(lock, ready);
  } else if (!m_events.cv.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) {
    *lEventCode = 0;
    *lParam1 = *lParam2 = 0;
    return E_ABORT;
  }
  auto ev = m_events.queue.front();
  m_events.queue.pop_front();
  m_events.Signal();
  *lEventCode = ev.code;
  *lParam1 = ev.p1;
  *lParam2 = ev.p2;
  return S_OK;
}

// Waits for the remembered terminal code, not for a queue entry, so the event stays queued for
// GetEvent. The code lasts until ResetCompletion, and a call made after completion returns at once
// while the graph is running.
HRESULT FilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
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

HRESULT FilterGraph::CancelDefaultHandling(LONG lEvCode) {
  std::lock_guard<std::mutex> lock(m_events.mutex);
  if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
  // From here Post queues each EC_COMPLETE as it comes, with its own parameters, instead of
  // merging them.
  m_events.defaultComplete = false;
  return S_OK;
}

HRESULT FilterGraph::RestoreDefaultHandling(LONG lEvCode) {
  std::lock_guard<std::mutex> lock(m_events.mutex);
  if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
  m_events.defaultComplete = true;
  return S_OK;
}

HRESULT FilterGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
  std::lock_guard<std::mutex> lock(m_events.mutex);
  m_events.hwnd = hwnd;
  m_events.msg = lMsg;
  m_events.instance = lInstanceData;
  return S_OK;
}

HRESULT FilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
  std::lock_guard<std::mutex> lock(m_events.mutex);
  m_events.noNotify = lNoNotifyFlags;
  return S_OK;
}

HRESULT FilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
  if (!lplNoNotifyFlags) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_events.mutex);
  *lplNoNotifyFlags = m_events.noNotify;
  return S_OK;
}

// Filters may call this from their own threads. It needs only the event mutex, so a filter can
// report while another thread holds m_lock and waits for it to stop.
HRESULT FilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  m_events.Post(EventCode, EventParam1, EventParam2);
  return S_OK;
}

// Walks depth first along connected output pins and adds a filter after those it feeds: source,
// decoder, renderer comes out as renderer, decoder, source. The pointers carry no reference, so
// the list is good only while m_lock keeps m_filters unchanged.
std::vector<IBaseFilter*> FilterGraph::DownstreamFirst() {
  std::vector<IBaseFilter*> order;
  std::vector<IBaseFilter*> visiting;
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
    if (std::find(order.begin(), order.end(), f) != order.end()) return;
    // An unfinished filter is met again only through a loop of connections; returning here ends
    // the recursion.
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

// Asks renderers only, because a renderer passes seeking calls upstream through its input pin.
// Those without IMediaSeeking are skipped. The reference is dropped after fn returns, so fn must
// not store s.
template <class F>
void FilterGraph::ForEachSeeker(F&& fn) {
  for (auto* f : DownstreamFirst()) {
    if (!IsRenderer(f)) continue;
    IMediaSeeking* s = nullptr;
    if (SUCCEEDED(f->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&s))) && s) {
      fn(s);
      s->Release();
    }
  }
}

HRESULT FilterGraph::SetSyncSourceLocked(IReferenceClock* pClock) {
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  // The new clock is referenced before the old one is released, so passing the clock already in
  // use cannot destroy it.
  if (pClock) pClock->AddRef();
  if (m_clock) m_clock->Release();
  m_clock = pClock;
  // Set for a null clock too: running without a clock is a choice, and PauseLocked must not
  // replace it.
  m_clockChosen = true;
  for (auto& e : m_filters) e.filter->SetSyncSource(m_clock);
  return S_OK;
}

// Used on leaving Stopped and on a seek. It takes a new list of renderers for Post to count and
// clears the terminal code; events already queued stay.
void FilterGraph::ResetCompletion() {
  // Filters are asked outside the event lock: they send events under their own locks.
  std::vector<IBaseFilter*> renderers;
  for (auto& e : m_filters)
    if (IsRenderer(e.filter)) renderers.push_back(e.filter);
  std::lock_guard<std::mutex> lock(m_events.mutex);
  m_events.completed.clear();
  m_events.completePosted = false;
  m_events.terminal = 0;
  m_events.renderers.swap(renderers);
}

REFERENCE_TIME FilterGraph::StreamTimeLocked() {
  if (m_state == State_Running && m_clock) {
    REFERENCE_TIME now = 0;
    m_clock->GetTime(&now);
    REFERENCE_TIME t = now - m_tStart;
    // RunLocked puts the start 10 ms ahead, so right after a run from 0 the difference is
    // negative; it is reported as 0.
    return t < 0 ? 0 : t;
  }
  return m_streamAtPause;
}

HRESULT FilterGraph::PauseLocked() {
  if (m_state == State_Paused) return S_OK;
  if (m_state == State_Stopped) {
    // The default clock must be set while m_state is still Stopped, as SetSyncSourceLocked refuses
    // any other state. That call takes its own reference, so the local one is released.
    if (!m_clockChosen) {
      IReferenceClock* clock = nullptr;
      DsCreateSystemClock(&clock);
      SetSyncSourceLocked(clock);
      if (clock) clock->Release();
    }
    ResetCompletion();
    m_streamAtPause = 0;
  } else {
    // Saved before m_state changes, since StreamTimeLocked reads the clock only while running.
    // RunLocked resumes from this value.
    m_streamAtPause = StreamTimeLocked();
  }
  HRESULT result = S_OK;
  // Downstream first, so a renderer is ready before the filters feeding it start to send samples.
  for (auto* f : DownstreamFirst()) {
    HRESULT hr = f->Pause();
    if (FAILED(hr)) {
      result = hr;
      break;
    }
  }
  if (FAILED(result)) {
    // One failure undoes the whole change, so the graph is not left with some filters paused and
    // others stopped.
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

HRESULT FilterGraph::RunLocked() {
  if (m_state == State_Running) return S_OK;
  if (m_state == State_Stopped) {
    HRESULT hr = PauseLocked();
    if (FAILED(hr)) return hr;
  }
  REFERENCE_TIME tStart = 0;
  // Moves the start back by the time already played, so stream time carries on where it paused.
  // With the clock at 500 ms and 200 ms played, tStart is 310 ms, and at 510 ms stream time is 200
  // ms. Without a clock tStart stays 0.
  if (m_clock) {
    REFERENCE_TIME now = 0;
    m_clock->GetTime(&now);
    // A short lead so that the first sample is not late.
    tStart = now - m_streamAtPause + 10 * MILLISECONDS;
  }
  return RunFilters(tStart);
}

HRESULT FilterGraph::RunFilters(REFERENCE_TIME tStart) {
  // The start time and state are set before the filters run, since their events can arrive during
  // the loop. If one fails, StopLocked takes the graph and its filters back to Stopped.
  m_tStart = tStart;
  {
    std::lock_guard<std::mutex> lock(m_events.mutex);
    m_events.running = true;
  }
  m_state = State_Running;
  for (auto* f : DownstreamFirst()) {
    HRESULT hr = f->Run(tStart);
    if (FAILED(hr)) {
      StopLocked();
      return hr;
    }
  }
  return S_OK;
}

HRESULT FilterGraph::StopLocked() {
  HRESULT result = S_OK;
  for (auto* f : DownstreamFirst()) {
    HRESULT hr = f->Stop();
    // The loop goes on after a failure so that the remaining filters are stopped too; the first
    // error is returned.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  m_state = State_Stopped;
  m_streamAtPause = 0;
  // Locked only after the filters have stopped: they may post events while stopping, and Post
  // needs this mutex.
  std::lock_guard<std::mutex> lock(m_events.mutex);
  m_events.running = false;
  return result;
}

std::atomic<DsWindowPoster> g_windowPoster{nullptr};

void GraphEvents::Post(LONG code, LONG_PTR p1, LONG_PTR p2) {
  OAHWND notifyWindow = 0;
  LONG notifyMessage = 0;
  LONG_PTR notifyInstance = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // By default the completions are merged into one event. p2 names the filter that finished,
    // repeats are ignored, and nothing is queued until each listed renderer is done: with two
    // renderers the first completion counts 1 of 2 and returns, the second goes through with p2
    // cleared. completePosted then blocks others until ResetCompletion.
    if (code == EC_COMPLETE && defaultComplete) {
      auto* f = reinterpret_cast<IBaseFilter*>(p2);
      if (std::find(completed.begin(), completed.end(), f) == completed.end()) completed.push_back(f);
      size_t done = 0;
      for (auto* r : renderers)
        if (std::find(completed.begin(), completed.end(), r) != completed.end()) ++done;
      if (completePosted || renderers.empty() || done < renderers.size()) return;
      completePosted = true;
      p1 = S_OK;
      p2 = 0;
    }
    if (code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT) {
      // The first terminal event wins; an abort after completion does not change what
      // WaitForCompletion returns.
      if (terminal == 0) terminal = code;
    }
    queue.push_back({code, p1, p2});
    Signal();
    // GetEvent and WaitForCompletion wait here for different conditions, so waking a single thread
    // could wake the wrong one.
    cv.notify_all();
    if (hwnd && !(noNotify & AM_MEDIAEVENT_NONOTIFY)) {
      notifyWindow = hwnd;
      notifyMessage = msg;
      notifyInstance = instance;
    }
  }
  // Posted outside the lock: the window drains the queue with GetEvent.
  DsWindowPoster poster = g_windowPoster.load();
  if (notifyWindow && poster)
    poster(reinterpret_cast<HWND>(notifyWindow), static_cast<UINT>(notifyMessage), 0, notifyInstance);
}

}  // namespace dshow_detail

void DsSetWindowPoster(DsWindowPoster poster) { dshow_detail::g_windowPoster = poster; }

// The filter graph manager. Building and connecting are in graph_build.cpp;
// control, seeking and events in graph_control.cpp.
#pragma once

#include <dshow/registry.h>
#include <dshow/streams.h>

#include <functional>
#include <string>
#include <vector>

#include "internal.h"

namespace dshow_detail {

struct GraphEntry {
  IBaseFilter* filter;
  std::wstring name;
};

// Pins of a filter, each with a reference.
std::vector<IPin*> PinsOf(IBaseFilter* f);
void ReleaseAll(std::vector<IPin*>& pins);
PIN_DIRECTION DirOf(IPin* p);
IBaseFilter* FilterOf(IPin* p);
bool IsRenderer(IBaseFilter* f);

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
  ~FilterGraph() override;

  DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // ---- IFilterGraph ----

  HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  HRESULT RemoveFilter(IBaseFilter* pFilter) override;
  HRESULT EnumFilters(IEnumFilters** ppEnum) override;
  HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  HRESULT Reconnect(IPin* ppin) override;
  HRESULT Disconnect(IPin* ppin) override;
  HRESULT SetDefaultSyncSource() override;

  // ---- IGraphBuilder ----

  HRESULT Connect(IPin* ppinOut, IPin* ppinIn) override;
  HRESULT Render(IPin* ppinOut) override;
  HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR) override;
  HRESULT AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override;
  HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
  HRESULT Abort() override { return S_OK; }
  HRESULT ShouldOperationContinue() override { return S_OK; }

  // ---- IMediaControl / IMediaFilter ----

  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG msTimeout, OAFilterState* pfs) override;
  HRESULT RenderFile(BSTR strFilename) override { return RenderFile(strFilename, nullptr); }
  HRESULT AddSourceFilter(BSTR, IDispatch** ppUnk) override;
  HRESULT get_FilterCollection(IDispatch** ppUnk) override;
  HRESULT get_RegFilterCollection(IDispatch** ppUnk) override;
  HRESULT StopWhenReady() override { return Stop(); }
  HRESULT GetClassID(CLSID* pClsID) override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  HRESULT SetSyncSource(IReferenceClock* pClock) override;
  HRESULT GetSyncSource(IReferenceClock** pClock) override;

  // ---- IDispatch (no type information) ----

  HRESULT GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pptinfo) override;
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  // ---- IMediaSeeking ----

  HRESULT GetCapabilities(DWORD* pCapabilities) override;
  HRESULT CheckCapabilities(DWORD* pCapabilities) override;
  HRESULT IsFormatSupported(const GUID* pFormat) override;
  HRESULT QueryPreferredFormat(GUID* pFormat) override;
  HRESULT GetTimeFormat(GUID* pFormat) override;
  HRESULT IsUsingTimeFormat(const GUID* pFormat) override;
  HRESULT SetTimeFormat(const GUID* pFormat) override;
  HRESULT GetDuration(LONGLONG* pDuration) override;
  HRESULT GetStopPosition(LONGLONG* pStop) override;
  // The largest value that any renderer's seeker reports, E_NOTIMPL when none does.
  HRESULT LongestOverSeekers(HRESULT (IMediaSeeking::*get)(LONGLONG*), LONGLONG* pValue);
  HRESULT GetCurrentPosition(LONGLONG* pCurrent) override;
  HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                            const GUID* pSourceFormat) override;
  HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
  HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  HRESULT SetRate(double dRate) override;
  HRESULT GetRate(double* pdRate) override;
  HRESULT GetPreroll(LONGLONG* pllPreroll) override;

  // ---- IMediaPosition (seconds) ----

  HRESULT get_Duration(REFTIME* plength) override;
  HRESULT put_CurrentPosition(REFTIME llTime) override;
  HRESULT get_CurrentPosition(REFTIME* pllTime) override;
  HRESULT get_StopTime(REFTIME* pllTime) override;
  HRESULT put_StopTime(REFTIME llTime) override;
  HRESULT get_PrerollTime(REFTIME* pllTime) override;
  HRESULT put_PrerollTime(REFTIME) override { return S_OK; }
  HRESULT put_Rate(double dRate) override { return SetRate(dRate); }
  HRESULT get_Rate(double* pdRate) override { return GetRate(pdRate); }
  HRESULT CanSeekForward(LONG* p) override;
  HRESULT CanSeekBackward(LONG* p) override;

  // ---- IMediaEvent(Ex) ----

  HRESULT GetEventHandle(OAEVENT* hEvent) override { return dshow_detail::GraphEventHandle(&m_events, hEvent); }
  HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
  HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
  HRESULT CancelDefaultHandling(LONG lEvCode) override;
  HRESULT RestoreDefaultHandling(LONG lEvCode) override;
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
  HRESULT SetNotifyFlags(LONG lNoNotifyFlags) override;
  HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags) override;

  // ---- IMediaEventSink (from filters, any thread; takes only the event lock) ----

  HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

 private:
  std::wstring DefaultName(IBaseFilter* f);
  // A time from one of the IMediaSeeking getters, in seconds.
  HRESULT InSeconds(HRESULT (FilterGraph::*get)(LONGLONG*), REFTIME* seconds);
  bool NameInUse(const std::wstring& name) const;
  static void DisconnectAllPins(IBaseFilter* f);

  // Filters ordered so that every filter comes before the filters upstream of it.
  std::vector<IBaseFilter*> DownstreamFirst();
  template <class F>
  void ForEachSeeker(F&& fn);
  HRESULT SetSyncSourceLocked(IReferenceClock* pClock);
  void ResetCompletion();
  REFERENCE_TIME StreamTimeLocked();
  HRESULT PauseLocked();
  HRESULT RunLocked();
  HRESULT RunFilters(REFERENCE_TIME tStart);
  HRESULT StopLocked();

  // Intelligent connection: through a filter already in the graph that has a
  // free input, then through registered filters, depth-first.
  bool ConnectVia(IPin* out, IPin* in, int depth);
  bool RenderVia(IPin* out, int depth);
  // Tries the registered filters that take what out offers, one at a time:
  // each is added and its input connected to out, and it stays when onward
  // carries on from it; true for the first that does.
  bool ThroughRegistered(IPin* out, const std::function<bool(IBaseFilter*)>& onward);
  // The first free input pin of `pins` that `out` connects to (one of
  // `pins`, not added to), or null.
  static IPin* ConnectToFreeInput(IPin* out, const std::vector<IPin*>& pins);
  static bool ConnectToInput(IPin* out, IBaseFilter* f);

  // Registered filters whose input types match a type that the pin offers,
  // best merit first, each once.
  std::vector<dshow_detail::FilterCandidate> CandidatesFor(IPin* out);
  CCritSec m_lock;
  std::vector<GraphEntry> m_filters;
  FILTER_STATE m_state = State_Stopped;
  IReferenceClock* m_clock = nullptr;
  bool m_clockChosen = false;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_streamAtPause = 0;
  REFERENCE_TIME m_seekStart = 0;
  double m_rate = 1.0;
  dshow_detail::GraphEvents m_events;
};

}  // namespace dshow_detail

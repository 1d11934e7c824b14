/*
 * Supplies the shared behaviour of filters and their pins: state changes, connecting, agreement on
 * media type and allocator, and the hand-over of samples. Connect walks candidate types through
 * AttemptConnection, which calls ReceiveConnection on the other pin; an output pin then settles
 * the allocator in CompleteConnect. Pause, Run and Stop on the filter reach its connected pins,
 * where an output pin commits or decommits that allocator. Samples go from Deliver to the peer's
 * Receive, which first asks CheckStreaming. The lock is handed in from outside, and nested calls
 * take it again on the same thread, so it must be re-entrant.
 */
#include <dshow/base_filter.h>

#include <cstring>
#include <cwchar>

namespace {
// The copy comes from new[] and belongs to the caller, who frees it with delete[]. A null name
// stays null; QueryId and CopyName cope with that.
WCHAR* DupWide(LPCWSTR s) {
  if (!s) return nullptr;
  size_t n = std::wcslen(s) + 1;
  auto* p = new WCHAR[n];
  std::wmemcpy(p, s, n);
  return p;
}
// Cuts the name to fit and always writes the terminator, so cap must be at least 1. With a cap of
// 128, a name of 200 characters is cut to 127 and dst[127] becomes 0.
void CopyName(WCHAR* dst, size_t cap, LPCWSTR src) {
  size_t n = src ? std::wcslen(src) : 0;
  if (n >= cap) n = cap - 1;
  if (n) std::wmemcpy(dst, src, n);
  dst[n] = 0;
}
}  // namespace

// ---- CBaseFilter ----

CBaseFilter::CBaseFilter(LPCSTR pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr)
    : CUnknown(pName, pUnk, phr), m_clsid(clsid), m_pLock(pLock) {}

CBaseFilter::~CBaseFilter() {
  delete[] m_pName;
  if (m_pClock) m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  const HRESULT hr = ZtQueryInterfaceFor<IBaseFilter, IMediaFilter, IPersist, IAMovieSetup>(this, riid, ppv);
  return hr != E_NOINTERFACE ? hr : CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* pClsID) {
  if (!pClsID) return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

// Every connected pin is told, even after one has failed; the first failure is returned, yet the
// filter ends up stopped regardless. m_State changes last, so GetState still reports the old state
// while Inactive runs.
HRESULT CBaseFilter::Stop() {
  CAutoLock cObjectLock(m_pLock);
  HRESULT hr = S_OK;
  if (m_State != State_Stopped) {
    int cPins = GetPinCount();
    for (int c = 0; c < cPins; ++c) {
      CBasePin* pPin = GetPin(c);
      if (pPin && pPin->IsConnected()) {
        HRESULT hrTmp = pPin->Inactive();
        if (FAILED(hrTmp) && SUCCEEDED(hr)) hr = hrTmp;
      }
    }
  }
  m_State = State_Stopped;
  return hr;
}

// Pins are activated only on the way up from Stopped; from Running just the state changes. A pin
// that fails ends the loop and m_State stays Stopped.
HRESULT CBaseFilter::Pause() {
  CAutoLock cObjectLock(m_pLock);
  if (m_State == State_Stopped) {
    int cPins = GetPinCount();
    for (int c = 0; c < cPins; ++c) {
      CBasePin* pPin = GetPin(c);
      if (pPin && pPin->IsConnected()) {
        HRESULT hr = pPin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock cObjectLock(m_pLock);
  // Stored before the state is looked at, so Run on a running filter still moves the zero point
  // that StreamTime uses, though the pins are not called again.
  m_tStart = tStart;
  if (m_State == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    int cPins = GetPinCount();
    for (int c = 0; c < cPins; ++c) {
      CBasePin* pPin = GetPin(c);
      if (pPin && pPin->IsConnected()) {
        HRESULT hr = pPin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = m_State.load();
  return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock cObjectLock(m_pLock);
  // The new clock is referenced before the old one is released; if both are the same object, its
  // count does not touch zero in between.
  if (pClock) pClock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  CAutoLock cObjectLock(m_pLock);
  *pClock = m_pClock;
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
  if (!m_pClock) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  // In units of 100 ns: clock 50,000,000 minus start 20,000,000 gives 30,000,000, or 3 seconds.
  // The result is negative until the clock reaches m_tStart.
  rtStream = now - m_tStart.m_time;
  return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new CEnumPins(CPinSource(this));
  return S_OK;
}

HRESULT CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin || !Id) return E_POINTER;
  CAutoLock cObjectLock(m_pLock);
  int iCount = GetPinCount();
  for (int i = 0; i < iCount; ++i) {
    CBasePin* pPin = GetPin(i);
    if (!pPin) continue;
    LPWSTR id = nullptr;
    if (SUCCEEDED(pPin->QueryId(&id)) && id) {
      bool same = std::wcscmp(id, Id) == 0;
      CoTaskMemFree(id);
      if (same) {
        *ppPin = pPin;
        pPin->AddRef();
        return S_OK;
      }
    }
  }
  *ppPin = nullptr;
  return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  CopyName(pInfo->achName, MAX_FILTER_NAME, m_pName);
  pInfo->pGraph = m_pGraph;
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock cObjectLock(m_pLock);
  m_pGraph = pGraph;
  m_pSink = nullptr;
  if (m_pGraph) {
    // The graph outlives its filters' membership: keep no reference.
    if (SUCCEEDED(m_pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink))))
      m_pSink->Release();
    else
      m_pSink = nullptr;
  }
  delete[] m_pName;
  m_pName = DupWide(pName);
  return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  (void)pVendorInfo;
  return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink* pSink = m_pSink;
  if (!pSink) return E_NOTIMPL;
  // The event's second parameter must name the filter that finished, so whatever the caller passed
  // is replaced; DoCompleteHandling passes 0.
  if (EventCode == EC_COMPLETE) EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return pSink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt) {
  (void)pmt;
  if (!m_pGraph) return E_NOINTERFACE;
  return m_pGraph->Reconnect(pPin);
}

HRESULT CBaseFilter::Register() {
  // Registration of a module's filters goes through AMovieDllRegisterServer2.
  return GetSetupData() ? S_OK : S_FALSE;
}

HRESULT CBaseFilter::Unregister() { return GetSetupData() ? S_OK : S_FALSE; }

// ---- CEnumPins ----

CPinSource::CPinSource(CBaseFilter* pFilter)
    : m_pFilter(pFilter), m_keep(pFilter), m_Version(pFilter->GetPinVersion()), m_PinCount(pFilter->GetPinCount()) {}

HRESULT CPinSource::Get(ULONG position, IPin** ppPin) {
  if (!Has(position)) return S_FALSE;
  CBasePin* pPin = m_pFilter->GetPin(static_cast<int>(position));
  if (!pPin) return S_FALSE;
  *ppPin = pPin;
  pPin->AddRef();
  return S_OK;
}

bool CPinSource::Has(ULONG position) { return position < static_cast<ULONG>(m_PinCount); }

// A filter whose set of pins changes raises its version, and enumerators made before then get this
// error until Resync takes the new version and count together.
HRESULT CPinSource::Check() { return m_pFilter->GetPinVersion() == m_Version ? S_OK : VFW_E_ENUM_OUT_OF_SYNC; }

void CPinSource::Resync() {
  m_Version = m_pFilter->GetPinVersion();
  m_PinCount = m_pFilter->GetPinCount();
}

// ---- CEnumMediaTypes ----

CMediaTypeSource::CMediaTypeSource(CBasePin* pPin)
    : m_pPin(pPin), m_keep(pPin), m_Version(pPin->GetMediaTypeVersion()) {}

HRESULT CMediaTypeSource::Get(ULONG position, AM_MEDIA_TYPE** ppMediaType) {
  CMediaType cmt;
  // The test is for S_OK and not SUCCEEDED, since VFW_S_NO_MORE_ITEMS, a usual answer past the end
  // of the list, is itself a success code.
  if (m_pPin->GetMediaType(static_cast<int>(position), &cmt) != S_OK) return S_FALSE;
  AM_MEDIA_TYPE* pmt = CreateMediaType(&cmt);
  if (!pmt) return S_FALSE;
  *ppMediaType = pmt;
  return S_OK;
}

bool CMediaTypeSource::Has(ULONG position) {
  CMediaType cmt;
  return m_pPin->GetMediaType(static_cast<int>(position), &cmt) == S_OK;
}

HRESULT CMediaTypeSource::Check() {
  return m_pPin->GetMediaTypeVersion() == m_Version ? S_OK : VFW_E_ENUM_OUT_OF_SYNC;
}

void CMediaTypeSource::Resync() { m_Version = m_pPin->GetMediaTypeVersion(); }

// ---- CBasePin ----

CBasePin::CBasePin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_pName(DupWide(pName)), m_dir(dir), m_pLock(pLock), m_pFilter(pFilter) {
  (void)phr;
}

CBasePin::~CBasePin() { delete[] m_pName; }

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  const HRESULT hr = ZtQueryInterfaceFor<IPin, IQualityControl>(this, riid, ppv);
  return hr != E_NOINTERFACE ? hr : CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin has no lifetime of its own: the count that keeps it alive, and the one returned, is the
// filter's. A reference to a pin therefore holds the whole filter.
ULONG CBasePin::NonDelegatingAddRef() {
  ++m_cRef;
  return m_pFilter->AddRef();
}

ULONG CBasePin::NonDelegatingRelease() {
  // Must come before the filter's Release, which may destroy the filter and this pin with it.
  --m_cRef;
  return m_pFilter->Release();
}

HRESULT CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  CAutoLock cObjectLock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  CMediaType partial;
  if (pmt) partial = *pmt;
  return AgreeMediaType(pReceivePin, pmt ? &partial : nullptr);
}

// The order matters. m_Connected and the type are set before the peer is called, so that the peer
// finds this pin connected if it calls back. CompleteConnect comes last, when both sides have
// accepted the type. A failure at any step undoes what was done so far, which lets TryMediaTypes
// go on with the next candidate.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  if (hr == S_OK) {
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
      hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) return hr;
        // The peer has already accepted, so undoing only this side would leave it tied to a pin
        // that is no longer connected.
        pReceivePin->Disconnect();
      }
    }
  } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
    // S_FALSE from CheckMediaType is a success code and would read as a connection made; it and
    // the vague failures become one clear refusal.
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  // Overrides must cope with a half-made connection, and here with m_Connected already null.
  // DisconnectInternal, by contrast, calls BreakConnect while m_Connected is still set.
  BreakConnect();
  return hr;
}

// Remembers the most telling failure: a specific code replaces what is stored, a plain refusal is
// stored only if nothing is there yet. Candidates failing with VFW_E_TYPE_NOT_ACCEPTED,
// VFW_E_NO_TRANSPORT and VFW_E_TYPE_NOT_ACCEPTED, in that order, give VFW_E_NO_TRANSPORT.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT hr = pEnum->Reset();
  if (FAILED(hr)) return hr;
  HRESULT hrFailure = S_OK;
  for (;;) {
    AM_MEDIA_TYPE* pMediaType = nullptr;
    ULONG ulFetched = 0;
    hr = pEnum->Next(1, &pMediaType, &ulFetched);
    if (hr != S_OK || ulFetched != 1) {
      if (hrFailure == S_OK) hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
      return hrFailure;
    }
    CMediaType candidate(*pMediaType);
    DeleteMediaType(pMediaType);
    if (!pmt || candidate.MatchesPartial(pmt)) {
      hr = AttemptConnection(pReceivePin, &candidate);
      if (SUCCEEDED(hr)) return hr;
      if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) hrFailure = hr;
      else if (hrFailure == S_OK) hrFailure = hr;
    }
  }
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int i = 0; i < 2; ++i) {
    IEnumMediaTypes* pEnum = nullptr;
    HRESULT hr;
    // With m_bTryMyTypesFirst true, pass 0 uses this pin's types and pass 1 the peer's. With it
    // false, pass 0 compares true with false and asks the peer, and pass 1 compares false with
    // false and turns to this pin's own.
    if ((i == 0) == m_bTryMyTypesFirst)
      hr = EnumMediaTypes(&pEnum);
    else
      hr = pReceivePin->EnumMediaTypes(&pEnum);
    if (SUCCEEDED(hr) && pEnum) {
      hr = TryMediaTypes(pReceivePin, pmt, pEnum);
      pEnum->Release();
      if (SUCCEEDED(hr)) return S_OK;
      if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED && hr != VFW_E_NO_ACCEPTABLE_TYPES)
        hrFailure = hr;
    }
  }
  return hrFailure;
}

HRESULT CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  CAutoLock cObjectLock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType mt(*pmt);
  hr = CheckMediaType(&mt);
  if (hr != S_OK) {
    BreakConnect();
    return (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(&mt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return hr;
}

HRESULT CBasePin::Disconnect() {
  CAutoLock cObjectLock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Drops this side only; the peer needs its own Disconnect. It takes no lock and relies on the
// caller for m_pLock. If BreakConnect fails, the pin stays connected.
HRESULT CBasePin::DisconnectInternal() {
  if (!m_Connected) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  IPin* p = m_Connected;
  *pPin = p;
  if (!p) return VFW_E_NOT_CONNECTED;
  p->AddRef();
  return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock cObjectLock(m_pLock);
  if (IsConnected()) return CopyMediaType(pmt, &m_mt);
  std::memset(pmt, 0, sizeof(*pmt));
  return VFW_E_NOT_CONNECTED;
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = m_pFilter;
  if (m_pFilter) m_pFilter->AddRef();
  CopyName(pInfo->achName, MAX_PIN_NAME, m_pName);
  pInfo->dir = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* Id) { return AMGetWideString(m_pName ? m_pName : L"", Id); }

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CMediaType mt(*pmt);
  HRESULT hr = CheckMediaType(&mt);
  if (FAILED(hr)) hr = S_FALSE;
  return hr;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new CEnumMediaTypes(CMediaTypeSource(this));
  return S_OK;
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

HRESULT CBasePin::EndOfStream() { return S_OK; }

HRESULT CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter*, Quality) { return E_NOTIMPL; }

HRESULT CBasePin::SetSink(IQualityControl* piqc) {
  CAutoLock cObjectLock(m_pLock);
  // Kept without a reference: whoever sets a sink must set null before the sink goes away.
  m_pQSink = piqc;
  return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION pd;
  HRESULT hr = pPin->QueryDirection(&pd);
  if (FAILED(hr)) return hr;
  if (pd == m_dir) return VFW_E_INVALID_DIRECTION;
  return S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

// Until overridden, the pin offers no types: CMediaTypeSource takes anything but S_OK as the end
// of the list, so the peer's list has to supply them.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return E_UNEXPECTED; }

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() {
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

// ---- CBaseOutputPin ----

CBaseOutputPin::CBaseOutputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                               LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

CBaseOutputPin::~CBaseOutputPin() {
  if (m_pAllocator) m_pAllocator->Release();
  if (m_pInputPin) m_pInputPin->Release();
}

HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  if (FAILED(hr)) {
    m_pInputPin = nullptr;
    return E_NOINTERFACE;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    // A failed Decommit stops here with both pointers kept, and DisconnectInternal then leaves the
    // pin connected, so the call can be repeated.
    HRESULT hr = m_pAllocator->Decommit();
    if (FAILED(hr)) return hr;
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  HRESULT hr = S_OK;
  auto* pAlloc = new CMemAllocator("Default memory allocator", nullptr, &hr);
  if (FAILED(hr)) {
    delete pAlloc;
    return hr;
  }
  return pAlloc->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  *ppAlloc = nullptr;
  ALLOCATOR_PROPERTIES prop;
  // Zeroed first because the result of the next call is ignored: CBaseInputPin returns E_NOTIMPL
  // and writes nothing, which leaves no requirement but the alignment of 1.
  std::memset(&prop, 0, sizeof(prop));
  pPin->GetAllocatorRequirements(&prop);
  if (prop.cbAlign == 0) prop.cbAlign = 1;
  // The input pin's allocator first, then one of our own: sized and handed
  // to the pin, or let go.
  HRESULT hr = S_OK;
  for (int own = 0; own < 2; ++own) {
    hr = own ? InitAllocator(ppAlloc) : pPin->GetAllocator(ppAlloc);
    // Each step runs only if the one before succeeded. NotifyAllocator comes after sizing, so the
    // peer is not given an allocator that DecideBufferSize has refused. If both tries fail, the
    // error of the second is returned.
    if (SUCCEEDED(hr)) hr = DecideBufferSize(*ppAlloc, &prop);
    if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
    if (SUCCEEDED(hr)) return S_OK;
    if (*ppAlloc) {
      (*ppAlloc)->Release();
      *ppAlloc = nullptr;
    }
  }
  return hr;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (!m_pAllocator) return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
  return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::Active() {
  // A connected output pin without an allocator makes the filter's Pause fail here; with one,
  // Commit is what lets GetDeliveryBuffer obtain samples.
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = false;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  return m_pAllocator->Decommit();
}

// These three calls travel downstream, out of an output pin and into an input pin, so receiving
// one here is an error. The Deliver methods below send them on to the peer.
HRESULT CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }
HRESULT CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }
HRESULT CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }

HRESULT CBaseOutputPin::DeliverEndOfStream() {
  IPin* p = m_Connected;
  if (!p) return VFW_E_NOT_CONNECTED;
  return p->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  IPin* p = m_Connected;
  if (!p) return VFW_E_NOT_CONNECTED;
  return p->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  IPin* p = m_Connected;
  if (!p) return VFW_E_NOT_CONNECTED;
  return p->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  IPin* p = m_Connected;
  if (!p) return VFW_E_NOT_CONNECTED;
  return p->NewSegment(tStart, tStop, dRate);
}

// ---- CBaseInputPin ----

CBaseInputPin::CBaseInputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  const HRESULT hr = ZtQueryInterfaceFor<IMemInputPin>(this, riid, ppv);
  return hr != E_NOINTERFACE ? hr : CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  CAutoLock cObjectLock(m_pLock);
  // Made on first demand and then kept, so later calls return the same one. The pin holds one
  // reference and the caller gets another.
  if (!m_pAllocator) {
    HRESULT hr = S_OK;
    auto* pAlloc = new CMemAllocator("Default memory allocator", nullptr, &hr);
    hr = pAlloc->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
    if (FAILED(hr)) {
      delete pAlloc;
      return hr;
    }
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  if (!pAllocator) return E_POINTER;
  CAutoLock cObjectLock(m_pLock);
  IMemAllocator* pOld = m_pAllocator;
  // The peer may hand back the very allocator that GetAllocator gave it. AddRef before Release
  // keeps it alive in that case.
  pAllocator->AddRef();
  m_pAllocator = pAllocator;
  if (pOld) pOld->Release();
  m_bReadOnly = static_cast<BYTE>(bReadOnly != FALSE);
  return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

HRESULT CBaseInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  AM_MEDIA_TYPE* pmt = nullptr;
  if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
    CMediaType mt(*pmt);
    DeleteMediaType(pmt);
    if (CheckMediaType(&mt) != S_OK) {
      // Must precede the flag: CRenderedInputPin::EndOfStream asks CheckStreaming, which would
      // return VFW_E_RUNTIME_ERROR once the flag is set, and the end of stream would be lost.
      // Afterwards Receive refuses samples until EndFlush or Inactive clears the flag.
      EndOfStream();
      m_bRunTimeError = true;
      m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  HRESULT hr = S_OK;
  *nSamplesProcessed = 0;
  while (nSamples-- > 0) {
    // The running count is also the index of the next sample. If the third of five returns
    // S_FALSE, the count stays at 2 and S_FALSE is the result.
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

// Answers S_FALSE only when at least one output is connected and every connected peer says S_FALSE
// itself. A filter with no connected outputs, or a peer without IMemInputPin, gives S_OK, the
// cautious answer.
HRESULT CBaseInputPin::ReceiveCanBlock() {
  int cPins = m_pFilter->GetPinCount();
  int nOutputPins = 0;
  for (int c = 0; c < cPins; ++c) {
    CBasePin* pPin = m_pFilter->GetPin(c);
    if (!pPin) continue;
    PIN_DIRECTION pd;
    if (FAILED(pPin->QueryDirection(&pd)) || pd != PINDIR_OUTPUT) continue;
    IPin* pConnected = nullptr;
    if (SUCCEEDED(pPin->ConnectedTo(&pConnected))) {
      ++nOutputPins;
      IMemInputPin* pInputPin = nullptr;
      HRESULT hr = pConnected->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInputPin));
      pConnected->Release();
      if (SUCCEEDED(hr)) {
        hr = pInputPin->ReceiveCanBlock();
        pInputPin->Release();
        if (hr != S_FALSE) return S_OK;
      } else {
        return S_OK;
      }
    }
  }
  return nOutputPins == 0 ? S_OK : S_FALSE;
}

HRESULT CBaseInputPin::BeginFlush() {
  CAutoLock cObjectLock(m_pLock);
  m_bFlushing = true;
  return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
  CAutoLock cObjectLock(m_pLock);
  m_bFlushing = false;
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBaseInputPin::Notify(IBaseFilter*, Quality q) { return PassNotify(q); }

HRESULT CBaseInputPin::PassNotify(Quality& q) {
  // An explicit sink goes first; otherwise the message goes upstream to the connected pin, where
  // CBasePin answers E_NOTIMPL unless overridden.
  if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
  IQualityControl* pIQC = nullptr;
  if (!m_Connected) return VFW_E_NOT_FOUND;
  HRESULT hr = m_Connected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&pIQC));
  if (FAILED(hr)) return VFW_E_NOT_FOUND;
  hr = pIQC->Notify(m_pFilter, q);
  pIQC->Release();
  return hr;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = false;
  if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
  m_bFlushing = false;
  return m_pAllocator->Decommit();
}

// The order decides the answer: flushing is tested before the error flag, so a pin in both states
// returns S_FALSE.
HRESULT CBaseInputPin::CheckStreaming() {
  if (!IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// ---- CRenderedInputPin ----

CRenderedInputPin::CRenderedInputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                                     LPCWSTR pName)
    : CBaseInputPin(pObjectName, pFilter, pLock, phr, pName) {}

// While the filter is paused the end is only noted, and Run reports it later, so EC_COMPLETE does
// not go out before the filter runs. In the running state it is reported at once.
HRESULT CRenderedInputPin::EndOfStream() {
  CAutoLock cObjectLock(m_pLock);
  HRESULT hr = CheckStreaming();
  if (hr == S_OK) {
    m_bAtEndOfStream = TRUE;
    FILTER_STATE fs;
    m_pFilter->GetState(0, &fs);
    if (fs == State_Running) DoCompleteHandling();
  }
  return hr;
}

HRESULT CRenderedInputPin::EndFlush() {
  CAutoLock cObjectLock(m_pLock);
  m_bAtEndOfStream = FALSE;
  m_bCompleteNotified = FALSE;
  return CBaseInputPin::EndFlush();
}

HRESULT CRenderedInputPin::Active() {
  m_bAtEndOfStream = FALSE;
  m_bCompleteNotified = FALSE;
  return CBaseInputPin::Active();
}

HRESULT CRenderedInputPin::Run(REFERENCE_TIME) {
  // Cleared so that pausing and running again after the end sends EC_COMPLETE once more.
  m_bCompleteNotified = FALSE;
  if (m_bAtEndOfStream) DoCompleteHandling();
  return S_OK;
}

void CRenderedInputPin::DoCompleteHandling() {
  if (!m_bCompleteNotified) {
    // Set before the event goes out, so a repeated EndOfStream in the same run sends nothing.
    m_bCompleteNotified = TRUE;
    m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
  }
}

/*
 * Ends DirectShow streams in renderers that either discard their samples or hand one picture to a
 * callback. Each renderer is an owner object holding a filter, an input pin and the two locks they
 * share: m_Lock for state changes and interface queries, m_ReceiveLock for sample delivery.
 * ZtFrameGrabber puts the frame grab renderer to work: Open builds a graph from a file to the
 * renderer's pin, then Grab seeks, runs the graph and waits. The pin's Receive picks the picture,
 * calls back, and sets the flag and event that end the wait.
 */
#include <engine/ZtRenderers.h>
#include <engine/ZtDsGraph.h>

#include <win/windows.h>

#include <new>
#include <string>

namespace {

// All three GUIDs must match, so RGB24 described by another format block, such as
// VIDEOINFOHEADER2, is refused.
bool IsVideoInfoRgb24(const CMediaType* pmt) {
  return *pmt->FormatType() == FORMAT_VideoInfo && *pmt->Type() == MEDIATYPE_Video &&
         *pmt->Subtype() == MEDIASUBTYPE_RGB24;
}

// The filter has to exist before the pin, since the pin's constructor passes owner->m_pFilter to
// its base class. If the filter cannot be allocated the pin is not attempted, and the owner's
// destructor frees whatever was built.
template <class Filter, class Pin>
void Build(CSimpleRendererOwner* owner, HRESULT* phr) {
  owner->m_pFilter = new (std::nothrow) Filter(owner);
  if (owner->m_pFilter) owner->m_pPin = new (std::nothrow) Pin(owner, phr);
  if ((!owner->m_pFilter || !owner->m_pPin) && phr) *phr = E_OUTOFMEMORY;
}

std::wstring WidePath(const char* path) {
  int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path, -1, w.data(), n);
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

}  // namespace

// ---- owners ----

CSimpleRendererOwner::CSimpleRendererOwner(LPCSTR pName, IUnknown* pUnk) : CUnknown(pName, pUnk) {}

// The position object was created with m_pPin, so it goes before the pin, and the pin goes before
// the filter it was constructed on.
CSimpleRendererOwner::~CSimpleRendererOwner() {
  if (m_pPosition) m_pPosition->NonDelegatingRelease();
  delete m_pPin;
  delete m_pFilter;
}

// Makes owner and filter look like one COM object: filter interfaces are answered by the inner
// filter, seeking ones by a helper tied to the input pin, and the rest by CUnknown. The helper is
// created on the first request and kept, so later requests reach the same one.
HRESULT CSimpleRendererOwner::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  CAutoLock lock(&m_Lock);
  if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
    return m_pFilter->NonDelegatingQueryInterface(riid, ppv);
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    if (!m_pPosition) {
      const HRESULT hr = CPosPassThru::Create(nullptr, GetOwner(), m_pPin, &m_pPosition);
      if (FAILED(hr)) return hr;
    }
    return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

CNullVideoRenderer::CNullVideoRenderer(IUnknown* pUnk, HRESULT* phr) : CSimpleRendererOwner("Null video renderer", pUnk) {
  Build<CNullVideoRendererFilter, CNullVideoRendererPin>(this, phr);
}

CNullAudioRenderer::CNullAudioRenderer(IUnknown* pUnk, HRESULT* phr) : CSimpleRendererOwner("Null audio renderer", pUnk) {
  Build<CNullAudioRendererFilter, CNullAudioRendererPin>(this, phr);
}

CFrameGrabRenderer::CFrameGrabRenderer(IUnknown* pUnk, HRESULT* phr) : CSimpleRendererOwner("Frame grab renderer", pUnk) {
  Build<CFrameGrabRendererFilter, CFrameGrabRendererPin>(this, phr);
  m_hArrived = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // An earlier failure from Build stays in *phr; the event's failure is reported only when nothing
  // else went wrong.
  if (!m_hArrived && phr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
}

CFrameGrabRenderer::~CFrameGrabRenderer() {
  if (m_hArrived) CloseHandle(m_hArrived);
}

// ---- filters ----

CSimpleRendererFilter::CSimpleRendererFilter(CSimpleRendererOwner* pOwner)
    : CBaseFilter(nullptr, pOwner->GetOwner(), &pOwner->m_Lock, GUID_NULL), m_pOwner(pOwner) {}

// Stop, Pause and Run take the owner's lock before the base class acts. CBaseFilter was given the
// same lock, which is fine because a thread may re-enter a critical section it already holds.
HRESULT CSimpleRendererFilter::Stop() {
  CAutoLock lock(&m_pOwner->m_Lock);
  return CBaseFilter::Stop();
}

HRESULT CSimpleRendererFilter::Pause() {
  CAutoLock lock(&m_pOwner->m_Lock);
  return CBaseFilter::Pause();
}

HRESULT CSimpleRendererFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_pOwner->m_Lock);
  return CBaseFilter::Run(tStart);
}

// ---- pins ----

CSimpleRendererPin::CSimpleRendererPin(CSimpleRendererOwner* pOwner, HRESULT* phr)
    : CRenderedInputPin("Renderer input pin", pOwner->m_pFilter, &pOwner->m_Lock, phr, L"Input"),
      m_pOwner(pOwner),
      m_pReceiveLock(&pOwner->m_ReceiveLock) {}

HRESULT CSimpleRendererPin::Receive(IMediaSample*) {
  CAutoLock lock(m_pReceiveLock);
  m_FirstSample.Set();
  return S_OK;
}

// Sets m_FirstSample as well, so a stream that ends without delivering a sample still signals it.
HRESULT CSimpleRendererPin::EndOfStream() {
  CAutoLock lock(m_pReceiveLock);
  m_FirstSample.Set();
  return CRenderedInputPin::EndOfStream();
}

HRESULT CNullVideoRendererPin::CheckMediaType(const CMediaType* pmt) {
  return IsVideoInfoRgb24(pmt) ? S_OK : E_INVALIDARG;
}

// A wrong format block gives E_INVALIDARG, while a wave format that is not PCM audio gives E_FAIL.
HRESULT CNullAudioRendererPin::CheckMediaType(const CMediaType* pmt) {
  if (*pmt->FormatType() != FORMAT_WaveFormatEx) return E_INVALIDARG;
  return (*pmt->Type() == MEDIATYPE_Audio && *pmt->Subtype() == MEDIASUBTYPE_PCM) ? S_OK : E_FAIL;
}

// The length test comes before the cast, so the header is read only when the block is large enough
// to hold it. SetMediaType relies on this check and reads the header without repeating it.
HRESULT CFrameGrabRendererPin::CheckMediaType(const CMediaType* pmt) {
  if (!IsVideoInfoRgb24(pmt) || !pmt->Format() || pmt->FormatLength() < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
  return reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader.biBitCount == 24 ? S_OK : E_INVALIDARG;
}

HRESULT CFrameGrabRendererPin::SetMediaType(const CMediaType* pmt) {
  auto* owner = static_cast<CFrameGrabRenderer*>(m_pOwner);
  owner->m_FrameHeader = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->Format())->bmiHeader;
  CRenderedInputPin::SetMediaType(pmt);
  return S_OK;
}

// Delivers at most one picture. Samples that arrive after m_nDone is set, or while no callback is
// installed, are accepted and dropped so that the stream keeps flowing.
HRESULT CFrameGrabRendererPin::Receive(IMediaSample* pSample) {
  auto* owner = static_cast<CFrameGrabRenderer*>(m_pOwner);
  CAutoLock lock(m_pReceiveLock);
  // A sample without time stamps counts as starting at the segment start.
  REFERENCE_TIME tStart = 0, tStop = 0;
  pSample->GetTime(&tStart, &tStop);
  BYTE* pData = nullptr;
  HRESULT hr = pSample->GetPointer(&pData);
  if (FAILED(hr)) return hr;
  if (owner->m_nDone || !owner->m_pCallback || !pData) return S_OK;
  // Times count from the segment start (after a seek, the seek point). A
  // picture that ends before it is kept: when the next one starts after the
  // seek point (pictures dropped in between), the kept one is still on screen.
  if (tStop < 0) {
    owner->m_Before.assign(pData, pData + pSample->GetActualDataLength());
    return S_OK;
  }
  // Example in 100 ns units: a picture from -800000 to -400000 is kept. If the next starts at
  // 400000, the seek point falls in the gap and the kept picture is shown; if it starts at 0 or
  // earlier, it covers the seek point and is shown itself.
  const BYTE* pShown = tStart > 0 && !owner->m_Before.empty() ? owner->m_Before.data() : pData;
  owner->m_pCallback(owner->m_pContext, 0, &owner->m_FrameHeader, pShown);
  // The flag is set before the event, so a waiter woken by the event finds it set.
  owner->m_nDone = 1;
  SetEvent(owner->m_hArrived);
  return S_OK;
}

// ---- ZtFrameGrabber ----

ZtFrameGrabber::~ZtFrameGrabber() {
  if (m_pEvents) m_pEvents->Release();
  if (m_pSeeking) m_pSeeking->Release();
  if (m_pControl) m_pControl->Release();
  if (m_pGraph) m_pGraph->Release();
}

// Works once per object: as soon as m_pGraph exists, further calls return FALSE, even if a later
// step failed. Grab then refuses too, because the control, seeking and event interfaces it checks
// are fetched last.
BOOL ZtFrameGrabber::Open(const char* pszPath, int) {
  if (!pszPath || m_pGraph) return FALSE;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&m_pGraph))))
    return FALSE;
  ComPtr<IBaseFilter> source;
  std::wstring path = WidePath(pszPath);
  if (FAILED(m_pGraph->AddSourceFilter(path.c_str(), L"SOURCE", source.GetAddressOf()))) return FALSE;
  HRESULT hr = S_OK;
  auto* renderer = new (std::nothrow) CFrameGrabRenderer(nullptr, &hr);
  if (!renderer) return FALSE;
  ComPtr<IBaseFilter> filter;
  if (FAILED(hr) || FAILED(renderer->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf())))) {
    // No reference has been handed out on this path, so the renderer is deleted directly. After a
    // successful query, reference counting governs its lifetime.
    delete renderer;
    return FALSE;
  }
  if (FAILED(m_pGraph->AddFilter(filter.Get(), L"Renderer"))) return FALSE;
  // A borrowed pointer: the graph's reference on the filter keeps the renderer alive, which is why
  // the destructor does not release it.
  m_pRenderer = renderer;
  ComPtr<IPin> pin;
  if (FAILED(filter->FindPin(L"Input", pin.GetAddressOf()))) return FALSE;
  if (FAILED(DsGraph_Connect(m_pGraph, source.Get(), pin.Get(), TRUE, FALSE, nullptr, nullptr))) return FALSE;
  m_pGraph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_pControl));
  m_pGraph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(&m_pEvents));
  if (FAILED(m_pGraph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_pSeeking)))) {
    m_pSeeking = nullptr;
    return FALSE;
  }
  m_pSeeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME);
  return TRUE;
}

BOOL ZtFrameGrabber::Grab(double dStart, double dEnd, ZtFrameProc pProc, void* pContext) {
  (void)dEnd;
  // Without a successful Open there is nothing to run.
  if (!m_pRenderer || !m_pControl || !m_pSeeking || !m_pEvents) return FALSE;
  // Seconds become 100 ns units, so 1.5 gives 15000000. A negative start skips the seek and plays
  // from the current position.
  LONGLONG tStart = static_cast<LONGLONG>(dStart * 10000000.0);
  if (tStart >= 0) m_pSeeking->SetPositions(&tStart, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  {
    // Receive reads the callback and its context under this lock on the streaming thread, so both
    // change together.
    CAutoLock lock(&m_pRenderer->m_ReceiveLock);
    m_pRenderer->m_pCallback = pProc;
    m_pRenderer->m_pContext = pContext;
  }
  m_pControl->Run();
  // Wakes when the picture is handed over or the graph reports an event
  // (its handle is set while events wait), for at most 6 s.
  OAEVENT graphEvent = 0;
  HANDLE handles[2] = {m_pRenderer->m_hArrived, nullptr};
  DWORD count = 1;
  if (SUCCEEDED(m_pEvents->GetEventHandle(&graphEvent)) && graphEvent)
    handles[count++] = reinterpret_cast<HANDLE>(graphEvent);
  const DWORD tick = GetTickCount();
  for (bool ended = false; !ended && !m_pRenderer->m_nDone;) {
    // Unsigned subtraction stays right when the tick counter wraps. After 2500 ms the next wait
    // lasts at most 3500 ms, so repeated events cannot extend the total.
    const DWORD spent = GetTickCount() - tick;
    if (spent >= 6000) break;
    WaitForMultipleObjects(count, handles, FALSE, 6000 - spent);
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Drains every waiting event, because the graph's handle stays set while any remain and the
    // next wait would return at once.
    while (m_pEvents->GetEvent(&code, &p1, &p2, 0) == S_OK) {
      m_pEvents->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE || code == EC_USERABORT || code == EC_ERRORABORT) ended = true;
    }
  }
  m_pControl->Stop();
  // Taken only after Stop returns. Receive needs this lock too, so holding it during Stop could
  // block the streaming thread that Stop waits for.
  CAutoLock lock(&m_pRenderer->m_ReceiveLock);
  m_pRenderer->m_pCallback = nullptr;
  return m_pRenderer->m_nDone ? TRUE : FALSE;
}

/*
 * Wraps a COM graph object so that changes to its playback position can be refused. CSeekerGraph
 * aggregates the inner graph and passes other interface requests on to it, but answers
 * IMediaSeeking and IMediaPosition with a CSeekerPassThru. The pass-through forwards its calls to
 * the inner graph's own two interfaces. The calls that change position, stop time, preroll or rate
 * first ask AskGate() and return E_FAIL when it answers yes.
 */
#include <render/SeekerGraph.h>

#include <new>

CSeekerGraph::CSeekerGraph(REFCLSID clsidGraph) {
  // The inner graph delegates its IUnknown calls to this object.
  if (FAILED(CoCreateInstance(clsidGraph, this, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER,
                              IID_IUnknown, reinterpret_cast<void**>(&m_pInner))))
    m_pInner = nullptr;
}

CSeekerGraph::~CSeekerGraph() {
  if (m_pInner != nullptr) m_pInner->Release();
}

HRESULT CSeekerGraph::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown) {
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  // Each request builds a new pass-through, so two queries for IMediaSeeking give two objects.
  // Asking the inner graph here would hand out an interface that skips the gate.
  if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
    if (m_pInner == nullptr) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    auto* pass = new (std::nothrow) CSeekerPassThru(this, &hr);
    if (pass == nullptr) return E_OUTOFMEMORY;
    // A successful query takes the reference that the caller then owns. After a failure nobody
    // holds one, so the object is deleted directly.
    if (SUCCEEDED(hr)) hr = pass->NonDelegatingQueryInterface(riid, ppv);
    if (FAILED(hr)) delete pass;
    return hr;
  }
  return m_pInner != nullptr ? m_pInner->QueryInterface(riid, ppv) : E_NOINTERFACE;
}

ULONG CSeekerGraph::AddRef() { return ++m_cRef; }

ULONG CSeekerGraph::Release() {
  // Kept in a local because m_cRef is gone once the object has been deleted.
  const ULONG n = --m_cRef;
  if (n == 0) {
    // A nested AddRef() and Release() during destruction then count 1, 2, 1. Left at 0 they would
    // count 0, 1, 0 and delete the object a second time.
    m_cRef = 1;  // the inner graph's release comes back here
    delete this;
  }
  return n;
}

CSeekerPassThru::CSeekerPassThru(CSeekerGraph* pOwner, HRESULT* phr)
    : CMediaPosition("Seeker", nullptr, phr), m_pOwner(pOwner) {
  // The queries need the aggregate's own IUnknown. A query through one of its other interfaces is
  // delegated to the owner and would build another pass-through.
  IUnknown* inner = pOwner->Inner();
  // Each interface taken from the aggregate holds a reference on the owner.
  if (inner == nullptr ||
      FAILED(inner->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&m_pSeeking))) ||
      FAILED(inner->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&m_pPosition)))) {
    if (phr != nullptr) *phr = E_NOINTERFACE;
  }
}

CSeekerPassThru::~CSeekerPassThru() {
  // Either pointer can be null when the constructor stopped at a failed query; one obtained before
  // that is released here.
  if (m_pSeeking != nullptr) m_pSeeking->Release();
  if (m_pPosition != nullptr) m_pPosition->Release();
}

HRESULT CSeekerPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  const HRESULT hr = ZtQueryInterfaceFor<IMediaSeeking>(this, riid, ppv);
  // E_NOINTERFACE alone sends the request on to the base class; another result is returned as it
  // came.
  return hr != E_NOINTERFACE ? hr : CMediaPosition::NonDelegatingQueryInterface(riid, ppv);
}

// The forwarding calls use m_pSeeking and m_pPosition without a null test. That holds because
// CSeekerGraph::QueryInterface deletes a pass-through whose constructor reported a failure.
HRESULT CSeekerPassThru::GetCapabilities(DWORD* p) { return m_pSeeking->GetCapabilities(p); }
HRESULT CSeekerPassThru::CheckCapabilities(DWORD* p) { return m_pSeeking->CheckCapabilities(p); }
HRESULT CSeekerPassThru::IsFormatSupported(const GUID* p) { return m_pSeeking->IsFormatSupported(p); }
HRESULT CSeekerPassThru::QueryPreferredFormat(GUID* p) { return m_pSeeking->QueryPreferredFormat(p); }
HRESULT CSeekerPassThru::GetTimeFormat(GUID* p) { return m_pSeeking->GetTimeFormat(p); }
HRESULT CSeekerPassThru::IsUsingTimeFormat(const GUID* p) { return m_pSeeking->IsUsingTimeFormat(p); }
HRESULT CSeekerPassThru::SetTimeFormat(const GUID* p) { return m_pSeeking->SetTimeFormat(p); }
HRESULT CSeekerPassThru::GetDuration(LONGLONG* p) { return m_pSeeking->GetDuration(p); }
HRESULT CSeekerPassThru::GetStopPosition(LONGLONG* p) { return m_pSeeking->GetStopPosition(p); }
HRESULT CSeekerPassThru::GetCurrentPosition(LONGLONG* p) { return m_pSeeking->GetCurrentPosition(p); }
HRESULT CSeekerPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG source,
                                           const GUID* pSourceFormat) {
  return m_pSeeking->ConvertTimeFormat(pTarget, pTargetFormat, source, pSourceFormat);
}
HRESULT CSeekerPassThru::SetPositions(LONGLONG* pCurrent, DWORD currentFlags, LONGLONG* pStop, DWORD stopFlags) {
  // The gate comes before the inner call, so a refusal leaves the graph and the caller's two
  // positions as they were.
  if (AskGate()) return E_FAIL;
  return m_pSeeking->SetPositions(pCurrent, currentFlags, pStop, stopFlags);
}
HRESULT CSeekerPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  return m_pSeeking->GetPositions(pCurrent, pStop);
}
HRESULT CSeekerPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  return m_pSeeking->GetAvailable(pEarliest, pLatest);
}
HRESULT CSeekerPassThru::SetRate(double rate) {
  if (AskGate()) return E_FAIL;
  return m_pSeeking->SetRate(rate);
}
HRESULT CSeekerPassThru::GetRate(double* p) { return m_pSeeking->GetRate(p); }
HRESULT CSeekerPassThru::GetPreroll(LONGLONG* p) { return m_pSeeking->GetPreroll(p); }

HRESULT CSeekerPassThru::get_Duration(REFTIME* p) { return m_pPosition->get_Duration(p); }
// A refused move says so, as the other refused changes do.
HRESULT CSeekerPassThru::put_CurrentPosition(REFTIME t) {
  if (AskGate()) return E_FAIL;
  return m_pPosition->put_CurrentPosition(t);
}
HRESULT CSeekerPassThru::get_CurrentPosition(REFTIME* p) { return m_pPosition->get_CurrentPosition(p); }
HRESULT CSeekerPassThru::get_StopTime(REFTIME* p) { return m_pPosition->get_StopTime(p); }
HRESULT CSeekerPassThru::put_StopTime(REFTIME t) {
  if (AskGate()) return E_FAIL;
  return m_pPosition->put_StopTime(t);
}
HRESULT CSeekerPassThru::get_PrerollTime(REFTIME* p) { return m_pPosition->get_PrerollTime(p); }
HRESULT CSeekerPassThru::put_PrerollTime(REFTIME t) {
  if (AskGate()) return E_FAIL;
  return m_pPosition->put_PrerollTime(t);
}
HRESULT CSeekerPassThru::put_Rate(double rate) {
  // The rate can be changed through either interface, so both SetRate and put_Rate ask the gate.
  if (AskGate()) return E_FAIL;
  return m_pPosition->put_Rate(rate);
}
HRESULT CSeekerPassThru::get_Rate(double* p) { return m_pPosition->get_Rate(p); }
HRESULT CSeekerPassThru::CanSeekForward(LONG* p) { return m_pPosition->CanSeekForward(p); }
HRESULT CSeekerPassThru::CanSeekBackward(LONG* p) { return m_pPosition->CanSeekBackward(p); }

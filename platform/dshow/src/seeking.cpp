/*
 * Answers DirectShow position and seeking calls in two ways: by passing them upstream, or from
 * values held locally. CPosPassThru looks up the object connected to its pin, calls the same
 * method there and drops the reference again, so nothing about the connection is cached and a
 * reconnection takes effect on the next call. CMediaPosition is its base and supplies stub
 * IDispatch methods. CSourceSeeking keeps start, stop, duration and rate itself, reads and writes
 * them under m_pLock, and calls the ChangeStart, ChangeStop and ChangeRate handlers after a setter
 * has stored its value and let go of the lock.
 */
#include <dshow/seeking.h>

#include <new>

// ---- CMediaPosition ----

CMediaPosition::CMediaPosition(LPCSTR name, IUnknown* pUnk, HRESULT* phr) : CUnknown(name, pUnk, phr) {}

HRESULT CMediaPosition::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // Only E_NOINTERFACE falls through to the base class; any other result, success or failure, is
  // final.
  const HRESULT hr = ZtQueryInterfaceFor<IMediaPosition, IDispatch>(this, riid, ppv);
  return hr != E_NOINTERFACE ? hr : CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Reporting zero type infos agrees with the E_NOTIMPL stubs below: callers must use the interface
// methods directly, since late binding by name gets nowhere.
HRESULT CMediaPosition::GetTypeInfoCount(UINT* pctinfo) {
  if (!pctinfo) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}
HRESULT CMediaPosition::GetTypeInfo(UINT, LCID, ITypeInfo** pptinfo) {
  if (pptinfo) *pptinfo = nullptr;
  return E_NOTIMPL;
}
HRESULT CMediaPosition::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT CMediaPosition::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// ---- CPosPassThru ----

CPosPassThru::CPosPassThru(LPCSTR name, IUnknown* pUnk, HRESULT* phr, IPin* pPin)
    : CMediaPosition(name, pUnk, phr), m_pPin(pPin) {
  // A constructor cannot return a failure, so a missing pin is reported through phr, and Create
  // turns that into a failed call.
  if (!pPin && phr) *phr = E_POINTER;
}

// On success the caller owns one non-delegating reference and must give it back with
// NonDelegatingRelease or through the non-delegating unknown. On failure *ppOut stays null.
HRESULT CPosPassThru::Create(LPCSTR name, IUnknown* pUnk, IPin* pPin, CPosPassThru** ppOut) {
  *ppOut = nullptr;
  HRESULT hr = S_OK;
  auto* pass = new (std::nothrow) CPosPassThru(name, pUnk, &hr, pPin);
  if (pass == nullptr) return E_OUTOFMEMORY;
  // The first reference is taken before hr is examined, so that the release on the failure path
  // brings the count back to zero and destroys the object.
  pass->NonDelegatingAddRef();
  if (FAILED(hr)) {
    pass->NonDelegatingRelease();
    return hr;
  }
  *ppOut = pass;
  return S_OK;
}

HRESULT CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  const HRESULT hr = ZtQueryInterfaceFor<IMediaSeeking>(this, riid, ppv);
  return hr != E_NOINTERFACE ? hr : CMediaPosition::NonDelegatingQueryInterface(riid, ppv);
}

// Success leaves a reference in *ppMS that the caller must release. An unconnected pin and a peer
// without IMediaSeeking both come back as E_NOTIMPL, so callers see one answer for "no seeking
// upstream".
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
  *ppMS = nullptr;
  IPin* pConnected = nullptr;
  HRESULT hr = m_pPin->ConnectedTo(&pConnected);
  if (FAILED(hr)) return E_NOTIMPL;
  hr = pConnected->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppMS));
  // ConnectedTo returned a referenced pin; the queried interface holds its own reference, so the
  // pin can be released whether or not the query succeeded.
  pConnected->Release();
  if (FAILED(hr)) {
    *ppMS = nullptr;
    return E_NOTIMPL;
  }
  return S_OK;
}

// Works as GetPeerSeeking does, but for IMediaPosition. The two are looked up separately because a
// peer may offer one interface and not the other.
HRESULT CPosPassThru::GetPeer(IMediaPosition** ppMP) {
  *ppMP = nullptr;
  IPin* pConnected = nullptr;
  HRESULT hr = m_pPin->ConnectedTo(&pConnected);
  if (FAILED(hr)) return E_NOTIMPL;
  hr = pConnected->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(ppMP));
  pConnected->Release();
  if (FAILED(hr)) {
    *ppMP = nullptr;
    return E_NOTIMPL;
  }
  return S_OK;
}

// Expands to a whole method body: it declares pMS and hr and ends in a return, so it can be used
// once per method and must come last. The peer's result is saved in hr before the release, then
// returned unchanged.
#define FORWARD_SEEKING(call)                   \
  IMediaSeeking* pMS = nullptr;                 \
  HRESULT hr = GetPeerSeeking(&pMS);            \
  if (FAILED(hr)) return hr;                    \
  hr = pMS->call;                               \
  pMS->Release();                               \
  return hr

// Pointers in these forwarders are not checked here; the peer receives them as given and decides
// what a null means. With no peer they are not touched at all.
HRESULT CPosPassThru::GetCapabilities(DWORD* p) { FORWARD_SEEKING(GetCapabilities(p)); }
HRESULT CPosPassThru::CheckCapabilities(DWORD* p) { FORWARD_SEEKING(CheckCapabilities(p)); }
HRESULT CPosPassThru::IsFormatSupported(const GUID* p) { FORWARD_SEEKING(IsFormatSupported(p)); }
HRESULT CPosPassThru::QueryPreferredFormat(GUID* p) { FORWARD_SEEKING(QueryPreferredFormat(p)); }
HRESULT CPosPassThru::GetTimeFormat(GUID* p) { FORWARD_SEEKING(GetTimeFormat(p)); }
HRESULT CPosPassThru::IsUsingTimeFormat(const GUID* p) { FORWARD_SEEKING(IsUsingTimeFormat(p)); }
HRESULT CPosPassThru::SetTimeFormat(const GUID* p) { FORWARD_SEEKING(SetTimeFormat(p)); }
HRESULT CPosPassThru::GetDuration(LONGLONG* p) { FORWARD_SEEKING(GetDuration(p)); }
HRESULT CPosPassThru::GetStopPosition(LONGLONG* p) { FORWARD_SEEKING(GetStopPosition(p)); }
HRESULT CPosPassThru::GetCurrentPosition(LONGLONG* p) { FORWARD_SEEKING(GetCurrentPosition(p)); }
HRESULT CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                        const GUID* pSourceFormat) {
  FORWARD_SEEKING(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
HRESULT CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop, DWORD StopFlags) {
  FORWARD_SEEKING(SetPositions(pCurrent, CurrentFlags, pStop, StopFlags));
}
HRESULT CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) { FORWARD_SEEKING(GetPositions(pCurrent, pStop)); }
HRESULT CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  FORWARD_SEEKING(GetAvailable(pEarliest, pLatest));
}
HRESULT CPosPassThru::SetRate(double dRate) {
  // A zero rate is refused here, before any lookup, so the answer is E_INVALIDARG even when
  // nothing is connected.
  if (dRate == 0.0) return E_INVALIDARG;
  FORWARD_SEEKING(SetRate(dRate));
}
HRESULT CPosPassThru::GetRate(double* pdRate) { FORWARD_SEEKING(GetRate(pdRate)); }
HRESULT CPosPassThru::GetPreroll(LONGLONG* p) { FORWARD_SEEKING(GetPreroll(p)); }

// The IMediaPosition counterpart of FORWARD_SEEKING, with the same limits on its use.
#define FORWARD_POSITION(call)                  \
  IMediaPosition* pMP = nullptr;                \
  HRESULT hr = GetPeer(&pMP);                   \
  if (FAILED(hr)) return hr;                    \
  hr = pMP->call;                               \
  pMP->Release();                               \
  return hr

HRESULT CPosPassThru::get_Duration(REFTIME* p) { FORWARD_POSITION(get_Duration(p)); }
HRESULT CPosPassThru::put_CurrentPosition(REFTIME t) { FORWARD_POSITION(put_CurrentPosition(t)); }
HRESULT CPosPassThru::get_CurrentPosition(REFTIME* p) { FORWARD_POSITION(get_CurrentPosition(p)); }
HRESULT CPosPassThru::get_StopTime(REFTIME* p) { FORWARD_POSITION(get_StopTime(p)); }
HRESULT CPosPassThru::put_StopTime(REFTIME t) { FORWARD_POSITION(put_StopTime(t)); }
HRESULT CPosPassThru::get_PrerollTime(REFTIME* p) { FORWARD_POSITION(get_PrerollTime(p)); }
HRESULT CPosPassThru::put_PrerollTime(REFTIME t) { FORWARD_POSITION(put_PrerollTime(t)); }
HRESULT CPosPassThru::put_Rate(double r) { FORWARD_POSITION(put_Rate(r)); }
HRESULT CPosPassThru::get_Rate(double* p) { FORWARD_POSITION(get_Rate(p)); }
HRESULT CPosPassThru::CanSeekForward(LONG* p) { FORWARD_POSITION(CanSeekForward(p)); }
HRESULT CPosPassThru::CanSeekBackward(LONG* p) { FORWARD_POSITION(CanSeekBackward(p)); }

// ---- CSourceSeeking ----

CSourceSeeking::CSourceSeeking(LPCSTR pName, IUnknown* pUnk, HRESULT* phr, CCritSec* pLock)
    : CUnknown(pName, pUnk, phr),
      m_rtDuration(static_cast<REFERENCE_TIME>(MAX_TIME)),
      m_rtStart(static_cast<REFERENCE_TIME>(0)),
      m_rtStop(static_cast<REFERENCE_TIME>(MAX_TIME)),
      m_dwSeekingCaps(AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanSeekAbsolute |
                      AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration),
      m_pLock(pLock) {}

HRESULT CSourceSeeking::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  const HRESULT hr = ZtQueryInterfaceFor<IMediaSeeking>(this, riid, ppv);
  return hr != E_NOINTERFACE ? hr : CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSourceSeeking::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  // S_FALSE means "no" and still passes SUCCEEDED, so callers must compare with S_OK.
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

// Nothing is stored: media time is the one format in use, so setting it succeeds without effect
// and another format is an error.
HRESULT CSourceSeeking::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT CSourceSeeking::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT CSourceSeeking::GetTimeFormat(GUID* pFormat) {
  if (!pFormat) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT CSourceSeeking::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  // The 64-bit value is copied under the lock so that a concurrent setter cannot be seen half
  // done.
  CAutoLock lock(m_pLock);
  *pDuration = m_rtDuration;
  return S_OK;
}

HRESULT CSourceSeeking::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pStop = m_rtStop;
  return S_OK;
}

// Only the start of the segment is kept here, not a running position. The constructor's capability
// bits accordingly leave out AM_SEEKING_CanGetCurrentPos.
HRESULT CSourceSeeking::GetCurrentPosition(LONGLONG*) { return E_NOTIMPL; }

HRESULT CSourceSeeking::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  *pCapabilities = m_dwSeekingCaps;
  return S_OK;
}

// Reduces the caller's mask to the supported bits and grades the result. With the constructor's
// mask of 0x37, asking for 0x3 gives S_OK, asking for 0x9 leaves 0x1 and gives S_FALSE, and asking
// for 0x8 leaves 0 and gives E_FAIL. Asking for nothing gives S_OK.
HRESULT CSourceSeeking::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  DWORD asked = *pCapabilities;
  *pCapabilities &= m_dwSeekingCaps;
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

HRESULT CSourceSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                          const GUID* pSourceFormat) {
  if (!pTarget) return E_POINTER;
  // A null format stands for the current one, which here is media time, so the only conversion
  // that succeeds copies the value unchanged.
  const GUID& target = pTargetFormat ? *pTargetFormat : TIME_FORMAT_MEDIA_TIME;
  const GUID& source = pSourceFormat ? *pSourceFormat : TIME_FORMAT_MEDIA_TIME;
  if (target == TIME_FORMAT_MEDIA_TIME && source == TIME_FORMAT_MEDIA_TIME) {
    *pTarget = Source;
    return S_OK;
  }
  return E_INVALIDARG;
}

// Updates start and stop as one step under the lock, then notifies the handlers. With start at
// 100, a relative start of 50 gives 150, and an incremental stop of 200 in the same call gives
// 350, because the stop is computed from the new start.
HRESULT CSourceSeeking::SetPositions(LONGLONG* pCurrent, DWORD CurrentFlags, LONGLONG* pStop, DWORD StopFlags) {
  // The mask removes modifier flags such as AM_SEEKING_ReturnTime, which would otherwise make the
  // equality tests below fail.
  DWORD StopPosBits = StopFlags & AM_SEEKING_PositioningBitsMask;
  DWORD StartPosBits = CurrentFlags & AM_SEEKING_PositioningBitsMask;
  // A pointer is needed only for a side that is being positioned; with no positioning bits it may
  // be null and that side is left alone.
  if (StartPosBits && !pCurrent) return E_POINTER;
  if (StopPosBits && !pStop) return E_POINTER;
  // Every positioning kind is valid for the stop; incremental is for the stop only.
  if (StartPosBits == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;
  {
    CAutoLock lock(m_pLock);
    if (StartPosBits == AM_SEEKING_AbsolutePositioning) m_rtStart = *pCurrent;
    else if (StartPosBits == AM_SEEKING_RelativePositioning) m_rtStart += *pCurrent;
    if (StopPosBits == AM_SEEKING_AbsolutePositioning) m_rtStop = *pStop;
    else if (StopPosBits == AM_SEEKING_IncrementalPositioning) m_rtStop = m_rtStart + *pStop;
    else if (StopPosBits == AM_SEEKING_RelativePositioning) m_rtStop = m_rtStop + *pStop;
  }
  // The handlers run without the lock: they commonly stop and restart a
  // streaming thread that reads the positions under it.
  HRESULT hr = S_OK;
  // Both fields already hold their new values here, so either handler sees the complete new range.
  if (StopPosBits) hr = ChangeStop();
  if (StartPosBits) hr = ChangeStart();
  CAutoLock lock(m_pLock);
  // Writes back the resulting absolute time, not the offset passed in: the relative 50 above comes
  // back as 150. The fields are read again, so a change made by a handler is included.
  if (StartPosBits && (CurrentFlags & AM_SEEKING_ReturnTime)) *pCurrent = m_rtStart;
  if (StopPosBits && (StopFlags & AM_SEEKING_ReturnTime)) *pStop = m_rtStop;
  return hr;
}

HRESULT CSourceSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  // One lock covers both reads, so start and stop belong to the same SetPositions call. Either
  // pointer may be null.
  CAutoLock lock(m_pLock);
  if (pCurrent) *pCurrent = m_rtStart;
  if (pStop) *pStop = m_rtStop;
  return S_OK;
}

// The available range runs from zero to the full duration, and a null pointer skips that end.
HRESULT CSourceSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest) *pEarliest = 0;
  if (pLatest) {
    CAutoLock lock(m_pLock);
    *pLatest = m_rtDuration;
  }
  return S_OK;
}

HRESULT CSourceSeeking::SetRate(double dRate) {
  {
    // The scope ends before ChangeRate is called, so the handler finds the new rate stored and the
    // lock free, as in SetPositions.
    CAutoLock lock(m_pLock);
    m_dRateSeeking = dRate;
  }
  return ChangeRate();
}

HRESULT CSourceSeeking::GetRate(double* pdRate) {
  if (!pdRate) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pdRate = m_dRateSeeking;
  return S_OK;
}

HRESULT CSourceSeeking::GetPreroll(LONGLONG* pPreroll) {
  if (!pPreroll) return E_POINTER;
  *pPreroll = 0;
  return S_OK;
}

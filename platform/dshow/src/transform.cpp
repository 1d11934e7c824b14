/*
 * Implements a filter that copies each input sample's properties to a fresh output buffer,
 * transforms the data and delivers the result. Samples enter at CTransformInputPin::Receive, pass
 * through the filter's Receive and Transform, and leave by the output pin; connection and media
 * type questions go from both pins to the filter's hooks. m_csFilter guards state changes and
 * flushes, m_csReceive guards streaming, and code needing both takes m_csFilter first. Seeking
 * requests travel the other way, from the output pin through a CPosPassThru to whatever feeds the
 * input pin.
 */
#include <dshow/transform.h>

#include <cwchar>
#include <new>

// ---- CTransformFilter ----

CTransformFilter::CTransformFilter(LPCSTR pName, IUnknown* pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
  // The filter owns its pins directly; deleting a pin that was never created does nothing.
  delete m_pInput;
  delete m_pOutput;
}

HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

CBasePin* CTransformFilter::GetPin(int n) {
  // Both pins are created on first use and kept together: if the second allocation fails the first
  // is undone. Other methods rely on this when they test m_pInput and then use m_pOutput.
  if (!m_pInput) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CTransformInputPin("Transform input pin", this, &hr, L"XForm In");
    if (!m_pInput) return nullptr;
    m_pOutput = new (std::nothrow) CTransformOutputPin("Transform output pin", this, &hr, L"XForm Out");
    if (!m_pOutput) {
      delete m_pInput;
      m_pInput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

HRESULT CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin || !Id) return E_POINTER;
  if (std::wcscmp(Id, L"In") == 0) *ppPin = GetPin(0);
  else if (std::wcscmp(Id, L"Out") == 0) *ppPin = GetPin(1);
  else {
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
  }
  // "In" and "Out" are valid ids, so a null pin here can only mean that creating the pins failed.
  if (!*ppPin) return E_OUTOFMEMORY;
  (*ppPin)->AddRef();
  return S_OK;
}

HRESULT CTransformFilter::Stop() {
  CAutoLock lck1(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // With either side unconnected there is no streaming to stop, so only the state and the
  // end-of-stream flag are reset.
  if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return S_OK;
  }
  // Input first, so that a blocked Receive is released and no new one starts.
  m_pInput->Inactive();
  // Waits for a Receive in progress to leave, so StopStreaming cannot run alongside Transform.
  // Taking this lock before the input pin is inactive could wait on a Receive that is itself
  // blocked.
  CAutoLock lck2(&m_csReceive);
  m_pOutput->Inactive();
  HRESULT hr = StopStreaming();
  // If StopStreaming fails, the filter keeps its old state.
  if (SUCCEEDED(hr)) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
  }
  return hr;
}

HRESULT CTransformFilter::Pause() {
  CAutoLock lck(&m_csFilter);
  HRESULT hr = S_OK;
  if (m_State == State_Paused) {
  } else if (!m_pInput || !m_pInput->IsConnected()) {
    // No data can arrive without an input, so downstream is sent end of stream instead of being
    // left waiting. The flag limits this to once until the next Stop.
    if (m_pOutput && !m_bEOSDelivered) {
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = TRUE;
    }
    m_State = State_Paused;
  } else if (!m_pOutput->IsConnected()) {
    m_State = State_Paused;
  } else {
    // StartStreaming runs only when leaving the stopped state, not on a change from running to
    // paused, and it runs before the base class activates the pins.
    if (m_State == State_Stopped) {
      CAutoLock lck2(&m_csReceive);
      hr = StartStreaming();
    }
    if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
  }
  m_bSampleSkipped = FALSE;
  m_bQualityChanged = FALSE;
  return hr;
}

// Gets an output buffer and gives it the input's times, sync point and discontinuity marks. On
// success the caller owns one reference to *ppOutSample.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
  DWORD dwFlags = 0;
  if (pSample->IsSyncPoint() != S_OK) dwFlags |= AM_GBF_NOTASYNCPOINT;
  if (m_bSampleSkipped) dwFlags |= AM_GBF_PREVFRAMESKIPPED;
  REFERENCE_TIME tStart = 0, tStop = 0;
  HRESULT hrTime = pSample->GetTime(&tStart, &tStop);
  // GetTime has three outcomes: S_OK means both times are valid, another success code such as
  // VFW_S_NO_STOP_TIME means only the start is, and a failure means neither is.
  bool timeValid = SUCCEEDED(hrTime);
  bool stopValid = hrTime == S_OK;
  IMediaSample* pOutSample = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&pOutSample, timeValid ? &tStart : nullptr, stopValid ? &tStop : nullptr,
                                            dwFlags);
  *ppOutSample = pOutSample;
  if (FAILED(hr)) return hr;
  if (timeValid) pOutSample->SetTime(&tStart, stopValid ? &tStop : nullptr);
  if (pSample->IsSyncPoint() == S_OK) pOutSample->SetSyncPoint(TRUE);
  // A dropped sample leaves a gap, so the next one delivered is marked as a discontinuity even if
  // its input was not.
  if (pSample->IsDiscontinuity() == S_OK || m_bSampleSkipped) pOutSample->SetDiscontinuity(TRUE);
  LONGLONG mStart = 0, mEnd = 0;
  if (pSample->GetMediaTime(&mStart, &mEnd) == S_OK) pOutSample->SetMediaTime(&mStart, &mEnd);
  return S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
  IMediaSample* pOutSample = nullptr;
  HRESULT hr = InitializeOutputSample(pSample, &pOutSample);
  if (FAILED(hr)) return hr;
  hr = Transform(pSample, pOutSample);
  if (FAILED(hr)) {
    pOutSample->Release();
    return hr;
  }
  // S_OK from Transform means deliver; any other success code, such as S_FALSE, means drop this
  // sample.
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(pOutSample);
    m_bSampleSkipped = FALSE;
  } else {
    m_bSampleSkipped = TRUE;
    // The graph is notified once, however many samples are dropped, until Pause clears the flag.
    if (!m_bQualityChanged) {
      NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
      m_bQualityChanged = TRUE;
    }
    // Dropping a sample is not an error, so upstream is told to carry on.
    hr = S_OK;
  }
  pOutSample->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() { return m_pOutput ? m_pOutput->DeliverEndOfStream() : S_OK; }
HRESULT CTransformFilter::BeginFlush() { return m_pOutput ? m_pOutput->DeliverBeginFlush() : S_OK; }
HRESULT CTransformFilter::EndFlush() { return m_pOutput->DeliverEndFlush(); }
HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_pOutput && m_pOutput->IsConnected()) return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
  return S_OK;
}

// ---- CTransformInputPin ----

CTransformInputPin::CTransformInputPin(LPCSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                       LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
  // The filter can veto the connection before the base class makes its own checks.
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mtIn) {
  HRESULT hr = m_pTransformFilter->CheckInputType(mtIn);
  // S_FALSE is a refusal too, so anything but S_OK goes straight back.
  if (hr != S_OK) return hr;
  // Once the output is connected its type is fixed, so a new input type must also be convertible
  // to it.
  if (m_pTransformFilter->m_pOutput && m_pTransformFilter->m_pOutput->IsConnected())
    return m_pTransformFilter->CheckTransform(mtIn, &m_pTransformFilter->m_pOutput->CurrentMediaType());
  return hr;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
  // The pin stores the type first, so the filter's SetMediaType can already read it through
  // CurrentMediaType.
  HRESULT hr = CBasePin::SetMediaType(mt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

HRESULT CTransformInputPin::CheckStreaming() {
  if (!m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseInputPin::CheckStreaming();
}

HRESULT CTransformInputPin::EndOfStream() {
  // Sharing the lock with Receive keeps end of stream from overtaking a sample still being
  // processed.
  CAutoLock lck(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr == S_OK) hr = m_pTransformFilter->EndOfStream();
  return hr;
}

HRESULT CTransformInputPin::BeginFlush() {
  // This takes m_csFilter and not m_csReceive, because a blocked Receive may hold the latter and
  // the flush is what frees it.
  CAutoLock lck(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The input pin is put into its flushing state first, so new samples are refused before
  // downstream starts to discard its own.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->BeginFlush();
}

HRESULT CTransformInputPin::EndFlush() {
  CAutoLock lck(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The reverse of BeginFlush: downstream leaves its flush before this pin accepts samples again.
  HRESULT hr = m_pTransformFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

HRESULT CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

HRESULT CTransformInputPin::Receive(IMediaSample* pSample) {
  // The lock is held through Transform and delivery, so samples are handled one at a time and Stop
  // can wait for the current one.
  CAutoLock lck(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // Only S_OK goes on to the filter; S_FALSE, as during a flush, is returned with the sample
  // unprocessed.
  if (hr == S_OK) hr = m_pTransformFilter->Receive(pSample);
  return hr;
}

// ---- CTransformOutputPin ----

CTransformOutputPin::CTransformOutputPin(LPCSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                         LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

CTransformOutputPin::~CTransformOutputPin() {
  if (m_pPosition) m_pPosition->Release();
}

// Creates the pass-through on the first request for a position interface and reuses it afterwards.
// It is aggregated on this pin's owner and works on the input pin, so requests from downstream
// reach the upstream filter.
HRESULT CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    if (!m_pPosition) {
      CPosPassThru* pass = nullptr;
      const HRESULT hr = CPosPassThru::Create("Pass through", GetOwner(), m_pTransformFilter->GetPin(0), &pass);
      if (FAILED(hr)) return hr;
      // Holding the non-delegating unknown means this reference does not count against the pin's
      // owner, which would otherwise keep itself alive.
      m_pPosition = pass->GetNonDelegatingUnknown();  // the reference Create took
    }
    return m_pPosition->QueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
  // The input must be connected first, since output types are judged against the input's type.
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mtOut) {
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_INVALIDARG;
  // A proposed output type is acceptable if the filter can produce it from the current input type.
  return m_pTransformFilter->CheckTransform(&m_pTransformFilter->m_pInput->CurrentMediaType(), mtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBasePin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (m_pTransformFilter->m_pInput->IsConnected()) return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
  // Until the input is connected there is nothing to derive output types from, so the list is
  // empty.
  return VFW_S_NO_MORE_ITEMS;
}

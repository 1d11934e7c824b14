/*
 * Serves byte ranges of a ZtSourceStream to a downstream filter through IAsyncReader. The pin
 * turns a sample's time stamps into a position and length and passes them to CAsyncReadQueue.
 * Asynchronous requests wait in a work list, are read by a worker thread that the first request
 * starts, and move to a done list that WaitForNext empties; synchronous reads run on the caller's
 * thread. Both end in CAsyncReadRequest::Complete, where m_csReader lets one read at a time use
 * the stream. A second lock, m_csLists, guards the lists, the flush flags and the count of
 * requests in progress.
 */
#include <engine/ZtStreamSource.h>

#include <new>

// ---- CAsyncReadRequest ----

CAsyncReadRequest::CAsyncReadRequest(CAsyncReadQueue* pQueue, ZtSourceStream* pStream, LONGLONG llPos, BOOL bAligned,
                                     LONG lLength, BYTE* pBuffer, IMediaSample* pContext, DWORD_PTR dwUser)
    : m_pQueue(pQueue), m_pStream(pStream), m_llPos(llPos), m_bAligned(bAligned), m_lLength(lLength),
      m_pBuffer(pBuffer), m_pContext(pContext), m_dwUser(dwUser) {}

// Holds m_csReader over both the seek and the read, since the stream has a single position that
// another thread's request would otherwise move in between.
HRESULT CAsyncReadRequest::Complete() {
  EnterCriticalSection(&m_pQueue->m_csReader);
  m_pStream->Lock();
  HRESULT hr = m_pStream->SetPointer(m_llPos);
  if (hr == S_OK) {
    LONG lRead = 0;
    hr = m_pStream->Read(m_pBuffer, m_lLength, m_bAligned, &lRead);
    // The stream's mark for a first read becomes a discontinuity flag on the sample, then counts
    // as plain success.
    if (hr == OLE_S_FIRST) {
      if (m_pContext) m_pContext->SetDiscontinuity(TRUE);
      hr = S_OK;
    }
    if (SUCCEEDED(hr)) {
      // A short read replaces the requested length with the real one and reports S_FALSE. Asking
      // for 4096 and getting 1808 leaves m_lLength at 1808.
      if (lRead != m_lLength) {
        m_lLength = lRead;
        hr = S_FALSE;
      } else {
        hr = S_OK;
      }
    }
  }
  m_pStream->Unlock();
  LeaveCriticalSection(&m_pQueue->m_csReader);
  m_hr = hr;
  return hr;
}

// ---- CAsyncReadQueue ----

CAsyncReadQueue::CAsyncReadQueue(ZtSourceStream* pStream) : m_pStream(pStream) {
  InitializeCriticalSection(&m_csReader);
  InitializeCriticalSection(&m_csLists);
  // The work and done events are manual-reset and follow the state of their lists, so they are
  // reset by hand under m_csLists. m_evAllDone is auto-reset and wakes the one flush that waits
  // for it.
  m_evWork = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_evDone = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  m_evAllDone = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  m_evStop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

// The order matters: the flush empties the work list and waits for the read in progress, then the
// stop event ends the thread. Only after that can the lists, the stream and the locks go, as the
// worker uses them all. The queue owns the stream and deletes it here.
CAsyncReadQueue::~CAsyncReadQueue() {
  BeginFlush();
  SetEvent(m_evStop);
  if (m_hThread) {
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
  }
  for (auto* p : m_listDone) delete p;
  m_listDone.clear();
  delete m_pStream;
  CloseHandle(m_evWork);
  CloseHandle(m_evDone);
  CloseHandle(m_evAllDone);
  CloseHandle(m_evStop);
  DeleteCriticalSection(&m_csLists);
  DeleteCriticalSection(&m_csReader);
}

LONG CAsyncReadQueue::Alignment() { return static_cast<LONG>(m_pStream->Alignment()); }

// The mask test needs a power of two. With 512, 1024 & 511 is 0 and passes, while 1000 & 511 is
// 488 and fails. An alignment of 0 or 1 accepts any value.
BOOL CAsyncReadQueue::IsAligned(LONGLONG value) {
  LONGLONG a = Alignment();
  return (a <= 1 || (value & (a - 1)) == 0) ? TRUE : FALSE;
}

LONGLONG CAsyncReadQueue::TotalSize() { return m_pStream->Size(nullptr); }

HRESULT CAsyncReadQueue::Request(LONGLONG llPos, LONG lLength, BOOL bAligned, BYTE* pBuffer, IMediaSample* pContext,
                                 DWORD_PTR dwUser) {
  if (bAligned && (!IsAligned(llPos) || !IsAligned(lLength) || !IsAligned(reinterpret_cast<LONG_PTR>(pBuffer))))
    return VFW_E_BADALIGN;
  auto* pRequest = new (std::nothrow) CAsyncReadRequest(this, m_pStream, llPos, bAligned, lLength, pBuffer, pContext, dwUser);
  if (!pRequest) return E_OUTOFMEMORY;
  EnterCriticalSection(&m_csLists);
  // Tested under the same lock as the insertion, so no request can enter the work list after
  // BeginFlush has emptied it.
  if (m_bFlushing) {
    LeaveCriticalSection(&m_csLists);
    delete pRequest;
    return VFW_E_WRONG_STATE;
  }
  try {
    m_listWork.push_back(pRequest);
  } catch (...) {
    LeaveCriticalSection(&m_csLists);
    delete pRequest;
    return E_OUTOFMEMORY;
  }
  SetEvent(m_evWork);
  HRESULT hr = S_OK;
  // The worker starts with the first request. Creating it under m_csLists keeps two simultaneous
  // callers from starting two threads.
  if (!m_hThread) {
    DWORD id = 0;
    m_hThread = CreateThread(nullptr, 0, InitialThreadProc, this, 0, &id);
    if (!m_hThread) hr = HRESULT_FROM_WIN32(GetLastError());
  }
  LeaveCriticalSection(&m_csLists);
  return hr;
}

DWORD WINAPI CAsyncReadQueue::InitialThreadProc(LPVOID pv) { return static_cast<CAsyncReadQueue*>(pv)->ThreadProc(); }

CAsyncReadRequest* CAsyncReadQueue::GetWorkItem() {
  EnterCriticalSection(&m_csLists);
  CAsyncReadRequest* p = nullptr;
  if (!m_listWork.empty()) {
    p = m_listWork.front();
    m_listWork.pop_front();
    if (m_listWork.empty()) ResetEvent(m_evWork);
    // Counted under the same lock that removes the request from the list, so a flush sees each
    // request either queued, counted or done.
    ++m_cItemsOut;
  } else {
    ResetEvent(m_evWork);
  }
  LeaveCriticalSection(&m_csLists);
  return p;
}

void CAsyncReadQueue::PutDoneItem(CAsyncReadRequest* pRequest) {
  EnterCriticalSection(&m_csLists);
  m_listDone.push_back(pRequest);
  SetEvent(m_evDone);
  // The request is already in the done list when the count drops, so a flush woken here finds it
  // there.
  if (--m_cItemsOut == 0 && m_bWaiting) SetEvent(m_evAllDone);
  LeaveCriticalSection(&m_csLists);
}

DWORD CAsyncReadQueue::ThreadProc() {
  HANDLE handles[2] = {m_evStop, m_evWork};
  for (;;) {
    // When both events are set the wait reports the lower index, so stop wins over pending work. A
    // failed wait also ends the thread.
    DWORD w = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0 + 1) return 0;
    while (CAsyncReadRequest* p = GetWorkItem()) {
      p->Complete();
      PutDoneItem(p);
    }
  }
}

// Hands out the oldest finished request and deletes it after copying its results. The timeout
// applies to each wait separately, so a call that has to wait again can take longer than
// dwTimeout.
HRESULT CAsyncReadQueue::WaitForNext(DWORD dwTimeout, IMediaSample** ppContext, DWORD_PTR* pdwUser, LONG* plActual) {
  *ppContext = nullptr;
  if (WaitForSingleObject(m_evDone, dwTimeout) != WAIT_OBJECT_0) return VFW_E_TIMEOUT;
  CAsyncReadRequest* p = nullptr;
  for (;;) {
    EnterCriticalSection(&m_csLists);
    if (!m_listDone.empty()) {
      p = m_listDone.front();
      m_listDone.pop_front();
      // During a flush the event stays set although the list is empty, so that waiting callers
      // wake and get VFW_E_WRONG_STATE. While BeginFlush still waits for a read in progress it is
      // reset, as one more item is coming.
      if (m_listDone.empty() && (!m_bFlushing || m_bWaiting)) ResetEvent(m_evDone);
    }
    if (!p && m_bFlushing && !m_bWaiting) {
      LeaveCriticalSection(&m_csLists);
      return VFW_E_WRONG_STATE;
    }
    LeaveCriticalSection(&m_csLists);
    if (p) break;
    // Another caller may have taken the item between the wake-up and the lock, so an empty list
    // means waiting again.
    if (WaitForSingleObject(m_evDone, dwTimeout) != WAIT_OBJECT_0) return VFW_E_TIMEOUT;
  }
  HRESULT hr = p->m_hr;
  // A short read is fine only at the end of the stream. With 10000 bytes in total, 1808 bytes read
  // at 8192 end exactly at 10000 and give S_OK; stopping earlier gives E_FAIL.
  if (hr == S_FALSE) hr = (p->m_llPos + p->m_lLength == TotalSize()) ? S_OK : E_FAIL;
  *plActual = p->m_lLength;
  *ppContext = p->m_pContext;
  *pdwUser = p->m_dwUser;
  delete p;
  return hr;
}

HRESULT CAsyncReadQueue::SyncReadAligned(LONGLONG llPos, LONG lLength, BYTE* pBuffer, LONG* plActual,
                                         IMediaSample* pContext) {
  if (!IsAligned(llPos) || !IsAligned(lLength) || !IsAligned(reinterpret_cast<LONG_PTR>(pBuffer)))
    return VFW_E_BADALIGN;
  // The request lives on the stack and enters neither list, so a flush does not cancel it or wait
  // for it. Its length is read back because Complete lowers it after a short read.
  CAsyncReadRequest request(this, m_pStream, llPos, TRUE, lLength, pBuffer, pContext, 0);
  HRESULT hr = request.Complete();
  *plActual = request.m_lLength;
  return hr;
}

// Takes any position, length and buffer; unaligned ones reach the stream with bAligned FALSE. The
// byte count is not passed out, so S_FALSE is the only sign of a short read.
HRESULT CAsyncReadQueue::SyncRead(LONGLONG llPos, LONG lLength, BYTE* pBuffer) {
  if (IsAligned(llPos) && IsAligned(lLength) && IsAligned(reinterpret_cast<LONG_PTR>(pBuffer))) {
    LONG lActual = 0;
    return SyncReadAligned(llPos, lLength, pBuffer, &lActual, nullptr);
  }
  CAsyncReadRequest request(this, m_pStream, llPos, FALSE, lLength, pBuffer, nullptr, 0);
  return request.Complete();
}

HRESULT CAsyncReadQueue::Length(LONGLONG* pllTotal, LONGLONG* pllAvailable) {
  // Starts at -1 because 0 is a valid answer, meaning that nothing is available yet.
  LONGLONG available = -1;
  LONGLONG total = m_pStream->Size(&available);
  if (pllTotal) *pllTotal = total;
  // A stream that does not tell its available bytes has all of them.
  if (pllAvailable) *pllAvailable = available < 0 ? total : available;
  return S_OK;
}

// Requests not yet started move unread to the done list, so WaitForNext can still hand their
// samples back to the caller.
HRESULT CAsyncReadQueue::BeginFlush() {
  EnterCriticalSection(&m_csLists);
  m_bFlushing = TRUE;
  while (!m_listWork.empty()) {
    m_listDone.push_back(m_listWork.front());
    m_listWork.pop_front();
  }
  ResetEvent(m_evWork);
  if (m_cItemsOut > 0) {
    m_bWaiting = TRUE;
    while (m_cItemsOut > 0) {
      // The lock must be released during the wait, because the worker needs it in PutDoneItem to
      // lower the count. The loop checks the count again once the lock is back.
      LeaveCriticalSection(&m_csLists);
      WaitForSingleObject(m_evAllDone, INFINITE);
      EnterCriticalSection(&m_csLists);
    }
    m_bWaiting = FALSE;
  }
  // Set even when the done list is empty, to wake callers blocked in WaitForNext.
  SetEvent(m_evDone);
  LeaveCriticalSection(&m_csLists);
  return S_OK;
}

HRESULT CAsyncReadQueue::EndFlush() {
  EnterCriticalSection(&m_csLists);
  m_bFlushing = FALSE;
  // Brings the event back in step with the list: it stays set only if finished requests are still
  // to be collected.
  if (!m_listDone.empty())
    SetEvent(m_evDone);
  else
    ResetEvent(m_evDone);
  LeaveCriticalSection(&m_csLists);
  return S_OK;
}

// ---- CStreamSourcePin ----

CStreamSourcePin::CStreamSourcePin(HRESULT* phr, CStreamSourceFilter* pFilter, CAsyncReadQueue* pQueue, CCritSec* pLock)
    : CBasePin("Stream source pin", pFilter, pLock, phr, L"Output", PINDIR_OUTPUT), m_pFilter(pFilter), m_pQueue(pQueue) {}

// Remembers that someone asked for IAsyncReader. CheckConnect clears the flag at the start of a
// connection, and CompleteConnect refuses with VFW_E_NO_TRANSPORT if the other pin never asked,
// because this pin has no other way to deliver data.
HRESULT CStreamSourcePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  const HRESULT hr = ZtQueryInterfaceFor<IAsyncReader>(this, riid, ppv);
  if (hr == S_OK) m_bQueriedForAsyncReader = TRUE;
  return hr != E_NOINTERFACE ? hr : CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CStreamSourcePin::CheckConnect(IPin* pPin) {
  m_bQueriedForAsyncReader = FALSE;
  return CBasePin::CheckConnect(pPin);
}

HRESULT CStreamSourcePin::BreakConnect() {
  m_bQueriedForAsyncReader = FALSE;
  return CBasePin::BreakConnect();
}

HRESULT CStreamSourcePin::CompleteConnect(IPin* pReceivePin) {
  if (!m_bQueriedForAsyncReader) return VFW_E_NO_TRANSPORT;
  return CBasePin::CompleteConnect(pReceivePin);
}

HRESULT CStreamSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  CAutoLock lock(&m_pFilter->m_csFilter);
  return pMediaType->Set(m_pFilter->m_mt);
}

// MEDIASUBTYPE_NULL as the filter's own subtype accepts any subtype of the same major type.
// Refusal is S_FALSE, which SUCCEEDED would let through, so compare the result with S_OK.
HRESULT CStreamSourcePin::CheckMediaType(const CMediaType* pType) {
  CAutoLock lock(&m_pFilter->m_csFilter);
  const CMediaType& mt = m_pFilter->m_mt;
  if (*mt.Type() == *pType->Type() && (*mt.Subtype() == MEDIASUBTYPE_NULL || *mt.Subtype() == *pType->Subtype()))
    return S_OK;
  return S_FALSE;
}

HRESULT CStreamSourcePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) { return m_pFilter->Connect(pReceivePin, pmt); }

HRESULT CStreamSourcePin::BeginFlush() { return m_pQueue->BeginFlush(); }
HRESULT CStreamSourcePin::EndFlush() { return m_pQueue->EndFlush(); }

// Tries the caller's allocator first and creates a standard one if that cannot meet the alignment.
// Either way the caller receives a reference it must release.
HRESULT CStreamSourcePin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                           IMemAllocator** ppActual) {
  if (!pProps || !ppActual) return E_POINTER;
  *ppActual = nullptr;
  // With a stream alignment of 512, a requested 0 or 100 becomes 512, while 1024 is kept.
  if (pProps->cbAlign == 0 || !m_pQueue->IsAligned(pProps->cbAlign)) pProps->cbAlign = m_pQueue->Alignment();
  ALLOCATOR_PROPERTIES actual{};
  if (pPreferred) {
    HRESULT hr = pPreferred->SetProperties(pProps, &actual);
    if (SUCCEEDED(hr) && m_pQueue->IsAligned(actual.cbAlign)) {
      pPreferred->AddRef();
      *ppActual = pPreferred;
      return S_OK;
    }
  }
  IMemAllocator* pAlloc = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(&pAlloc));
  if (hr == E_NOINTERFACE) return E_NOINTERFACE;
  if (FAILED(hr) || !pAlloc) return E_OUTOFMEMORY;
  hr = pAlloc->SetProperties(pProps, &actual);
  if (SUCCEEDED(hr) && m_pQueue->IsAligned(actual.cbAlign)) {
    *ppActual = pAlloc;
    return S_OK;
  }
  pAlloc->Release();
  return SUCCEEDED(hr) ? VFW_E_BADALIGN : hr;
}

// Sample times carry byte offsets multiplied by UNITS, so byte 4096 is stored as 4096 * UNITS and
// the division recovers it.
HRESULT CStreamSourcePin::SampleRange(IMediaSample* pSample, LONGLONG* pllPos, LONG* plLength, BYTE** ppBuffer) {
  REFERENCE_TIME tStart = 0, tStop = 0;
  HRESULT hr = pSample->GetTime(&tStart, &tStop);
  if (FAILED(hr)) return hr;
  LONGLONG llPos = tStart / UNITS;
  LONGLONG llLength = (tStop - tStart) / UNITS;
  LONGLONG llTotal = m_pQueue->TotalSize();
  if (llPos + llLength > llTotal) {
    LONGLONG a = m_pQueue->Alignment();
    // The limit is the total rounded up, since the length must stay aligned. For 10000 bytes and
    // an alignment of 512 it is 10240: a range of 8192 to 12288 is cut to 2048 bytes, and the read
    // itself then finds the true end.
    LONGLONG llRounded = a > 1 ? (llTotal + a - 1) / a * a : llTotal;
    if (llPos + llLength > llRounded) {
      // A range that starts past the end reads nothing.
      llLength = llRounded > llPos ? llRounded - llPos : 0;
      REFERENCE_TIME tNewStop = (llPos + llLength) * UNITS;
      pSample->SetTime(&tStart, &tNewStop);
    }
  }
  // A range larger than the sample's buffer would overrun it.
  if (llLength < 0 || llLength > pSample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  hr = pSample->GetPointer(ppBuffer);
  if (FAILED(hr)) return hr;
  *pllPos = llPos;
  *plLength = static_cast<LONG>(llLength);
  return S_OK;
}

HRESULT CStreamSourcePin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
  if (!pSample) return E_POINTER;
  LONGLONG llPos = 0;
  LONG lLength = 0;
  BYTE* pBuffer = nullptr;
  HRESULT hr = SampleRange(pSample, &llPos, &lLength, &pBuffer);
  if (FAILED(hr)) return hr;
  // Always asks for an aligned read, so a misaligned range or buffer fails with VFW_E_BADALIGN.
  // The sample travels as the request's context and comes back through WaitForNext.
  return m_pQueue->Request(llPos, lLength, TRUE, pBuffer, pSample, dwUser);
}

// The sample is returned even when its read failed, so the caller can reuse it. It is null after a
// timeout or when a flush leaves nothing to collect.
HRESULT CStreamSourcePin::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  if (!ppSample || !pdwUser) return E_POINTER;
  LONG lActual = 0;
  IMediaSample* pSample = nullptr;
  HRESULT hr = m_pQueue->WaitForNext(dwTimeout, &pSample, pdwUser, &lActual);
  if (SUCCEEDED(hr) && pSample) pSample->SetActualDataLength(lActual);
  *ppSample = pSample;
  return hr;
}

HRESULT CStreamSourcePin::SyncReadAligned(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  LONGLONG llPos = 0;
  LONG lLength = 0;
  BYTE* pBuffer = nullptr;
  HRESULT hr = SampleRange(pSample, &llPos, &lLength, &pBuffer);
  if (FAILED(hr)) return hr;
  LONG lActual = 0;
  // Passing the sample along lets Complete mark a discontinuity on it.
  hr = m_pQueue->SyncReadAligned(llPos, lLength, pBuffer, &lActual, pSample);
  pSample->SetActualDataLength(lActual);
  return hr;
}

HRESULT CStreamSourcePin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  if (!pBuffer) return E_POINTER;
  return m_pQueue->SyncRead(llPosition, lLength, pBuffer);
}

HRESULT CStreamSourcePin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) { return m_pQueue->Length(pTotal, pAvailable); }

// ---- CStreamSourceFilter ----

CStreamSourceFilter::CStreamSourceFilter(LPCSTR pName, IUnknown* pUnk, ZtSourceStream* pStream, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_csFilter, CLSID_AsyncReader, phr),
      m_Queue(pStream),
      m_OutputPin(phr, this, &m_Queue, &m_csFilter) {
  // The default type, which stays in force unless SetOutputType replaces it.
  m_mt.SetType(&MEDIATYPE_Stream);
  m_mt.SetSubtype(&MEDIASUBTYPE_MPEG1System);
}

CStreamSourceFilter::~CStreamSourceFilter() = default;

HRESULT CStreamSourceFilter::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  // The qualified call is needed: the pin's own Connect forwards to this method, so a plain call
  // would recurse without end.
  return m_OutputPin.CBasePin::Connect(pReceivePin, pmt);
}

// Call it before connecting, as the pin reads m_mt while a connection is negotiated. The lock is
// the one the pin takes for those reads.
void CStreamSourceFilter::SetOutputType(const CMediaType& mt) {
  CAutoLock lock(&m_csFilter);
  m_mt = mt;
}

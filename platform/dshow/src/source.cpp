/*
 * Runs a source filter whose streams push samples from worker threads. A stream adds itself to the
 * filter's pin array when constructed and removes itself when destroyed. Active starts the worker
 * with Create, Init and Pause; ThreadProc then takes commands and enters DoBufferProcessingLoop,
 * which gets a buffer, has FillBuffer fill it and delivers it until a stop, the end of the stream
 * or an error. Inactive shuts this down in the order decommit, Stop, Exit, Close.
 */
#include <dshow/source.h>

#include <chrono>
#include <cwchar>
#include <thread>

// ---- CSource ----

CSource::CSource(LPCSTR pName, IUnknown* lpunk, CLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid, phr) {}

CSource::~CSource() {
  // Deleting a stream removes it from the array.
  while (m_iPins > 0) delete m_paStreams[m_iPins - 1];
  delete[] m_paStreams;
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  auto** paStreams = new CSourceStream*[m_iPins + 1];
  for (int i = 0; i < m_iPins; ++i) paStreams[i] = m_paStreams[i];
  paStreams[m_iPins] = pStream;
  delete[] m_paStreams;
  m_paStreams = paStreams;
  ++m_iPins;
  // Tells existing pin enumerators that their view of the pins is out of date.
  IncrementPinVersion();
  return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  for (int i = 0; i < m_iPins; ++i) {
    if (m_paStreams[i] == pStream) {
      // Closing the gap keeps the order but renumbers later pins: after the first of three goes,
      // the pin known as "2" becomes "1".
      for (int j = i + 1; j < m_iPins; ++j) m_paStreams[j - 1] = m_paStreams[j];
      --m_iPins;
      IncrementPinVersion();
      return S_OK;
    }
  }
  return S_FALSE;
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return m_iPins;
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n >= 0 && n < m_iPins) return m_paStreams[n];
  return nullptr;
}

HRESULT CSource::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin || !Id) return E_POINTER;
  // Pins are known by their number ("1", "2", ...) as well as by their id.
  wchar_t* end = nullptr;
  long n = std::wcstol(Id, &end, 10);
  // The whole string must be a positive number: "2" gives GetPin(1), while "0" and "2a" go to the
  // base class lookup.
  if (end && *end == 0 && n > 0) {
    CBasePin* pin = GetPin(static_cast<int>(n) - 1);
    if (pin) {
      *ppPin = pin;
      pin->AddRef();
      return S_OK;
    }
  }
  return CBaseFilter::FindPin(Id, ppPin);
}

int CSource::FindPinNumber(IPin* iPin) {
  for (int i = 0; i < m_iPins; ++i)
    if (static_cast<IPin*>(m_paStreams[i]) == iPin) return i;
  return -1;
}

// ---- CSourceStream ----

CSourceStream::CSourceStream(LPCSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName), m_pFilter(pms) {
  HRESULT hr = m_pFilter->AddPin(this);
  if (phr && FAILED(hr)) *phr = hr;
}

CSourceStream::~CSourceStream() { m_pFilter->RemovePin(this); }

HRESULT CSourceStream::QueryId(LPWSTR* Id) {
  // FindPinNumber counts from 0 and returns -1 for an unknown pin, so adding 1 gives ids from "1"
  // up and 0 for not found.
  int i = 1 + m_pFilter->FindPinNumber(static_cast<IPin*>(this));
  if (i < 1) return VFW_E_NOT_FOUND;
  wchar_t buf[16];
  std::swprintf(buf, 16, L"%d", i);
  return AMGetWideString(buf, Id);
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  CMediaType mt;
  // Accepts only a type equal to the single one the stream offers.
  GetMediaType(&mt);
  return mt == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return GetMediaType(pMediaType);
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  // The filter is already paused or running, so the worker has been started before.
  if (m_pFilter->IsActive()) return S_FALSE;
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  // The order matters: Init needs a live thread to answer it, and ThreadProc refuses other
  // commands until Init has been received. Pause then starts the buffer loop.
  if (!Create()) return E_FAIL;
  hr = Init();
  if (FAILED(hr)) return hr;
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  // The lock is held while waiting for the worker's replies, so code on the worker must not wait
  // for this lock.
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected()) return S_OK;
  // Decommit first: a GetBuffer blocked on the streaming thread fails at once.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  if (ThreadExists()) {
    // Stop ends the buffer loop, Exit ends ThreadProc, and only then can Close wait for the thread
    // to finish.
    hr = Stop();
    if (FAILED(hr)) return hr;
    hr = Exit();
    if (FAILED(hr)) return hr;
    Close();
  }
  return S_OK;
}

DWORD CSourceStream::ThreadProc() {
  Command com;
  do {
    com = GetRequest();
    if (com != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));
  } while (com != CMD_INIT);
  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    OnThreadDestroy();
    // Init is still waiting for an answer, so the failure goes back as its reply before the thread
    // ends.
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(S_OK);
  Command cmd;
  do {
    cmd = GetRequest();
    switch (cmd) {
      case CMD_EXIT:
        Reply(S_OK);
        break;
      case CMD_RUN:
      case CMD_PAUSE:
        // The reply comes before the loop; otherwise the caller would be blocked for as long as
        // streaming lasts.
        Reply(S_OK);
        DoBufferProcessingLoop();
        break;
      case CMD_STOP:
        Reply(S_OK);
        break;
      default:
        Reply(static_cast<DWORD>(E_NOTIMPL));
        break;
    }
  } while (cmd != CMD_EXIT);
  hr = OnThreadDestroy();
  return FAILED(hr) ? 1 : 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  Command com;
  OnThreadStartPlay();
  do {
    while (!CheckRequest(&com)) {
      IMediaSample* pSample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
      if (FAILED(hr)) {
        // A decommitted allocator fails at once. The short sleep avoids spinning until the next
        // CheckRequest sees the stop command.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      hr = FillBuffer(pSample);
      if (hr == S_OK) {
        hr = Deliver(pSample);
        pSample->Release();
        // Downstream wants no more data, so no end of stream is sent and the worker goes back to
        // waiting for commands.
        if (hr != S_OK) return S_OK;
      } else if (hr == S_FALSE) {
        pSample->Release();
        DeliverEndOfStream();
        return S_OK;
      } else {
        pSample->Release();
        DeliverEndOfStream();
        // End of stream goes out first so that downstream can finish, then the graph is told to
        // abort with the error code.
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    if (com == CMD_RUN || com == CMD_PAUSE) {
      Reply(S_OK);
    } else if (com != CMD_STOP) {
      // CMD_STOP gets no reply here: CheckRequest only peeks, so ThreadProc's next GetRequest
      // returns the same command and answers it.
      Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
  } while (com != CMD_STOP);
  return S_FALSE;
}

/*
 * Passes media samples and stream events to a downstream input pin, either directly on the
 * caller's thread or through a list drained by a worker thread. In queued mode samples and markers
 * share m_List, so end of stream, segments and resets keep their place among the samples. In
 * direct mode samples gather in m_ppSamples and m_sendLock serialises the sends. The object's own
 * lock guards the list, its counters and m_hr, and is taken after m_sendLock where both are held.
 * Once m_hr is no longer S_OK, samples are released undelivered until a reset or the end of a
 * flush.
 */
#include <dshow/output_queue.h>

#include <win/thread.h>

COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize,
                           BOOL bBatchExact, LONG lListSize, DWORD dwPriority, bool bFlushingOpt)
    : m_pPin(pInputPin), m_bBatchExact(bBatchExact), m_lBatchSize(lBatchSize < 1 ? 1 : lBatchSize), m_bQueue(bQueue) {
  (void)lListSize;
  (void)dwPriority;
  (void)bFlushingOpt;
  m_pPin->AddRef();
  HRESULT hr = m_pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  if (FAILED(hr)) {
    m_pInputPin = nullptr;
    if (phr) *phr = hr;
    return;
  }
  // With bAuto the pin's answer replaces bQueue: a thread is used only if Receive may block
  // downstream.
  if (bAuto) m_bQueue = m_pInputPin->ReceiveCanBlock() == S_OK ? TRUE : FALSE;
  if (m_bQueue) {
    try {
      m_hThread = std::thread([this] {
        ThreadProc();
        ReleaseUnusedStackPages();
      });
    } catch (...) {
      if (phr) *phr = E_OUTOFMEMORY;
    }
  }
}

COutputQueue::~COutputQueue() {
  if (m_hThread.joinable()) {
    {
      // Setting the flag under the lock keeps the wakeup from slipping between the thread's check
      // and its wait. The join must come before the samples and pins are released, since the
      // thread uses them.
      CAutoLock lock(this);
      m_bTerminate = true;
    }
    m_cv.notify_all();
    m_hThread.join();
  }
  FreeSamples();
  if (m_pInputPin) m_pInputPin->Release();
  m_pPin->Release();
}

void COutputQueue::FreeSamples() {
  std::deque<Packet> list;
  std::vector<IMediaSample*> batch;
  {
    // Both containers are emptied under the lock, but the releases happen outside it.
    CAutoLock lock(this);
    list.swap(m_List);
    batch.swap(m_ppSamples);
  }
  for (auto& p : list)
    if (p.kind == Packet::Sample && p.sample) p.sample->Release();
  for (auto* s : batch) s->Release();
}

// With exact batches, samples the thread already holds count too: at batch size 4, 3 held and 1
// queued are enough to wake it. A marker is work at once, even behind a partial batch.
bool COutputQueue::HasWork() const {
  if (m_nQueuedMarkers > 0) return true;
  if (m_bBatchExact) return m_nQueuedSamples + m_nHeldSamples >= m_lBatchSize;
  return m_nQueuedSamples > 0;
}

void COutputQueue::WakeIfWorkLocked() {
  // A thread that is not waiting needs no signal, as it tests HasWork itself before it sleeps.
  if (m_bThreadWaiting && HasWork()) m_cv.notify_one();
}

void COutputQueue::QueuePacket(const Packet& p) {
  CAutoLock lock(this);
  m_List.push_back(p);
  ++m_nQueuedMarkers;
  m_nSinceSendNow = 0;  // every marker sends the batch before it
  WakeIfWorkLocked();
}

// In ReceiveMultiple, EOS and SendAnyway the caller holds m_sendLock but not the object lock, so
// the downstream call does not block users of the latter.
void COutputQueue::SendHeldSamples() {
  std::vector<IMediaSample*> batch;
  batch.swap(m_ppSamples);
  LONG done = 0;
  const HRESULT hr = m_pInputPin->ReceiveMultiple(batch.data(), static_cast<LONG>(batch.size()), &done);
  for (auto* s : batch) s->Release();
  CAutoLock lock(this);
  m_hr = hr;
}

void COutputQueue::ThreadProc() {
  std::vector<IMediaSample*> batch;
  std::deque<Packet> work;
  // Sends the batch downstream unless an error or a flush stopped delivery.
  auto send = [this, &batch] {
    if (batch.empty()) return;
    HRESULT hrNow;
    {
      CAutoLock lock(this);
      hrNow = m_hr;
    }
    if (hrNow == S_OK) {
      LONG done = 0;
      HRESULT hr = m_pInputPin->ReceiveMultiple(batch.data(), static_cast<LONG>(batch.size()), &done);
      CAutoLock lock(this);
      // BeginFlush may have set S_FALSE during the delivery, so a result is stored only while m_hr
      // is still S_OK.
      if (m_hr == S_OK) m_hr = hr;
    }
    for (auto* s : batch) s->Release();
    batch.clear();
  };
  for (;;) {
    {
      std::unique_lock<CCritSec> lock(*this);
      m_bThreadIdle = m_List.empty();
      if (m_bThreadIdle) m_cvIdle.notify_all();
      m_nHeldSamples = static_cast<LONG>(batch.size());
      m_bThreadWaiting = true;
      m_cv.wait(lock, [this] { return m_bTerminate || HasWork(); });
      m_bThreadWaiting = false;
      // Only the thread's own batch is released here; whatever remains in m_List is left to
      // FreeSamples after the join.
      if (m_bTerminate) {
        for (auto* s : batch) s->Release();
        batch.clear();
        m_bThreadIdle = true;
        m_cvIdle.notify_all();
        return;
      }
      m_bThreadIdle = false;
      // Taking the whole list lets producers go on queueing during delivery. BeginFlush can no
      // longer remove these packets, which is why send and the Eos branch check the state again.
      work.swap(m_List);
      m_nQueuedSamples = 0;
      m_nQueuedMarkers = 0;
    }
    for (const Packet& p : work) {
      if (p.kind == Packet::Sample) {
        batch.push_back(p.sample);
        // With batch size 4 and 10 queued samples this sends 4 and 4; the last 2 go out after the
        // loop, or stay in the batch if batches are exact.
        if (static_cast<LONG>(batch.size()) >= m_lBatchSize) send();
        continue;
      }
      send();
      if (p.kind == Packet::Eos) {
        bool flushing;
        {
          CAutoLock lock(this);
          flushing = m_bFlushing;
        }
        if (!flushing) m_pPin->EndOfStream();
      } else if (p.kind == Packet::Segment) {
        m_pPin->NewSegment(p.tStart, p.tStop, p.dRate);
      } else if (p.kind == Packet::ResetMark) {
        CAutoLock lock(this);
        m_hr = S_OK;
        m_bSendAnyway = true;  // marks the reset as processed
        m_cvIdle.notify_all();
      }
    }
    work.clear();
    // Without exact batches a sample goes out as soon as nothing follows it.
    if (!m_bBatchExact) send();
  }
}

HRESULT COutputQueue::Receive(IMediaSample* pSample) {
  LONG n = 0;
  return ReceiveMultiple(&pSample, 1, &n);
}

// Takes over one reference per sample: rejected samples are released here, accepted ones after
// delivery or when dropped.
HRESULT COutputQueue::ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (nSamplesProcessed) *nSamplesProcessed = 0;
  if (!m_bQueue) {
    CAutoLock send(&m_sendLock);
    HRESULT hr;
    {
      CAutoLock lock(this);
      hr = m_bFlushing ? S_FALSE : m_hr;
    }
    if (hr != S_OK) {
      for (LONG i = 0; i < nSamples; ++i) ppSamples[i]->Release();
      return hr;
    }
    for (LONG i = 0; i < nSamples; ++i) m_ppSamples.push_back(ppSamples[i]);
    // The whole held set goes out in one call: with exact batches of 3, two calls of 2 samples
    // each lead to a single delivery of 4.
    if (static_cast<LONG>(m_ppSamples.size()) >= m_lBatchSize || !m_bBatchExact) SendHeldSamples();
    if (nSamplesProcessed) *nSamplesProcessed = nSamples;
    CAutoLock lock(this);
    return m_hr;
  }
  CAutoLock lock(this);
  if (m_bFlushing || m_hr != S_OK) {
    for (LONG i = 0; i < nSamples; ++i) ppSamples[i]->Release();
    return m_bFlushing ? S_FALSE : m_hr;
  }
  for (LONG i = 0; i < nSamples; ++i) m_List.push_back(Packet{Packet::Sample, ppSamples[i], 0, 0, 0.0});
  m_nQueuedSamples += nSamples;
  m_nSinceSendNow += nSamples;
  if (nSamplesProcessed) *nSamplesProcessed = nSamples;
  WakeIfWorkLocked();
  return S_OK;
}

void COutputQueue::BeginFlush() {
  {
    CAutoLock lock(this);
    m_bFlushing = true;
    // An earlier error is kept. Otherwise S_FALSE makes the thread discard batches it has already
    // taken from the list.
    if (m_hr == S_OK) m_hr = S_FALSE;
  }
  // Drop everything queued (but keep markers that tell the thread to reset).
  std::deque<Packet> dropped;
  {
    CAutoLock lock(this);
    for (auto& p : m_List)
      if (p.kind == Packet::Sample) dropped.push_back(p);
    std::deque<Packet> keep;
    for (auto& p : m_List)
      if (p.kind != Packet::Sample && p.kind != Packet::Eos) keep.push_back(p);
    m_List.swap(keep);
    m_nQueuedSamples = 0;
    m_nQueuedMarkers = static_cast<LONG>(m_List.size());
  }
  for (auto& p : dropped) p.sample->Release();
  if (!m_bQueue) {
    CAutoLock send(&m_sendLock);
    for (auto* s : m_ppSamples) s->Release();
    m_ppSamples.clear();
  }
  m_pPin->BeginFlush();
}

void COutputQueue::EndFlush() {
  if (m_bQueue) {
    std::unique_lock<CCritSec> lock(*this);
    // A Reset processed earlier may have left this flag true, which would end the wait below too
    // soon.
    m_bSendAnyway = false;
    m_List.push_back(Packet{Packet::ResetMark, nullptr, 0, 0, 0.0});
    ++m_nQueuedMarkers;
    m_nSinceSendNow = 0;
    WakeIfWorkLocked();
    // The thread handles packets in order, so work it took before the flush is finished once the
    // marker is reached. m_bFlushing stays set meanwhile, so new samples are still refused.
    m_cvIdle.wait(lock, [this] { return m_bSendAnyway || m_bTerminate; });
    m_bSendAnyway = false;
  }
  m_pPin->EndFlush();
  CAutoLock lock(this);
  m_bFlushing = false;
  m_hr = S_OK;
}

void COutputQueue::EOS() {
  if (m_bQueue) {
    QueuePacket(Packet{Packet::Eos, nullptr, 0, 0, 0.0});
    return;
  }
  {
    CAutoLock send(&m_sendLock);
    // Held samples must go first, or the end of stream would overtake them.
    if (!m_ppSamples.empty()) SendHeldSamples();
  }
  m_pPin->EndOfStream();
}

void COutputQueue::SendAnyway() {
  if (m_bQueue) {
    {
      // Nothing came since the last one: the thread will hold no batch.
      CAutoLock lock(this);
      if (m_nSinceSendNow == 0) return;
    }
    QueuePacket(Packet{Packet::SendNow, nullptr, 0, 0, 0.0});
    return;
  }
  CAutoLock send(&m_sendLock);
  if (!m_ppSamples.empty()) SendHeldSamples();
}

void COutputQueue::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_bQueue) {
    QueuePacket(Packet{Packet::Segment, nullptr, tStart, tStop, dRate});
    return;
  }
  SendAnyway();
  m_pPin->NewSegment(tStart, tStop, dRate);
}

void COutputQueue::Reset() {
  if (!m_bQueue) {
    CAutoLock lock(this);
    m_hr = S_OK;
    return;
  }
  // Returns before the thread has cleared m_hr; until then ReceiveMultiple keeps returning the old
  // result.
  QueuePacket(Packet{Packet::ResetMark, nullptr, 0, 0, 0.0});
}

BOOL COutputQueue::IsIdle() {
  CAutoLock lock(this);
  // An empty list is not enough, because the thread may still be delivering packets it swapped
  // out.
  return (m_List.empty() && m_bThreadIdle && m_ppSamples.empty()) ? TRUE : FALSE;
}

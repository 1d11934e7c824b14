/*
 * Connects the pull reader, the parser and the output pins into a DirectShow splitter filter. The
 * reader thread enters through the input pin's Receive, which takes the receive lock; the filter
 * adds the buffer to the unread window, lets the parser work on it and consumes what was used.
 * Payloads gather in each output pin and go to its queue after each input buffer. m_seekState
 * coordinates seeks with that thread: 0 is idle, 1 means a target is being computed and input is
 * dropped, 2 means the file is read from its start until video has started, followed by a jump.
 * The filter lock and the pull reader's lock are taken before the receive lock.
 */
#include <splitter/Mpeg2Splitter.h>
#include <splitter/SplitterSeek.h>

#include <cwchar>
#include <new>

namespace {

CMediaType ToMediaType(const SplitterMediaType& in) {
  CMediaType mt;
  mt.majortype = in.majortype;
  mt.subtype = in.subtype;
  mt.bFixedSizeSamples = in.bFixedSizeSamples;
  mt.bTemporalCompression = in.bTemporalCompression;
  mt.lSampleSize = in.lSampleSize;
  mt.formattype = in.formattype;
  // SetFormat is skipped for an empty format, which leaves the type without a format block.
  if (!in.format.empty()) mt.SetFormat(in.format.data(), static_cast<ULONG>(in.format.size()));
  return mt;
}

}  // namespace

// ---- CSplitterPullPin ----

HRESULT CSplitterPullPin::Receive(IMediaSample* sample) { return m_pin->Receive(sample); }
HRESULT CSplitterPullPin::EndOfStream() { return m_pin->EndOfStream(); }
HRESULT CSplitterPullPin::BeginFlush() { return m_pin->BeginFlush(); }
HRESULT CSplitterPullPin::EndFlush() { return m_pin->EndFlush(); }
HRESULT CSplitterPullPin::GetRestartPosition(LONGLONG* position) { return m_pin->GetRestartPosition(position); }

void CSplitterPullPin::OnError(HRESULT hr) {
  // VFW_E_WRONG_STATE is what CheckStreaming reports for a stopped pin, so it is not passed on as
  // a stream error.
  if (hr != VFW_E_WRONG_STATE) m_pin->OnReceiveError(hr);
}

// ---- CSplitterInputPin ----

CSplitterInputPin::CSplitterInputPin(CBaseSplitterFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("Splitter input pin", filter, lock, phr, L"Input"), m_splitter(filter), m_pull(this) {}

CSplitterInputPin::~CSplitterInputPin() {
  // This ends the reader thread before the allocator it draws from is released.
  m_pull.Disconnect();
  if (m_inputAllocator) m_inputAllocator->Release();
}

HRESULT CSplitterInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Pull mode only: samples come from the pin's own reader.
  if (riid == IID_IMemInputPin) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CSplitterInputPin::CheckMediaType(const CMediaType* mt) { return m_splitter->CheckInputType(mt); }

// Each connection attempt gets a new input allocator, and the reader is attached here so that
// CompleteConnect can already read the file. If a step fails, the allocator stays in
// m_inputAllocator, where BreakConnect, the next attempt or the destructor releases it.
HRESULT CSplitterInputPin::CheckConnect(IPin* pin) {
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  if (m_inputAllocator) {
    m_inputAllocator->Release();
    m_inputAllocator = nullptr;
  }
  hr = S_OK;
  m_inputAllocator = new (std::nothrow) CSequentialAllocator(&hr);
  if (!m_inputAllocator) return E_OUTOFMEMORY;
  // Base class objects start with a count of zero; this reference is the pin's own.
  m_inputAllocator->AddRef();
  if (FAILED(hr)) return hr;
  return m_pull.Connect(pin, m_inputAllocator, TRUE);
}

HRESULT CSplitterInputPin::CompleteConnect(IPin* pin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pin);
  if (FAILED(hr)) return hr;
  return m_splitter->CompleteConnect();
}

// The outputs and the parser go first, then the reader with its thread, and then the allocator.
HRESULT CSplitterInputPin::BreakConnect() {
  m_splitter->BreakConnect();
  m_pull.Disconnect();
  if (m_inputAllocator) {
    m_inputAllocator->Release();
    m_inputAllocator = nullptr;
  }
  return CBaseInputPin::BreakConnect();
}

HRESULT CSplitterInputPin::Active() { return m_pull.Active(); }

// The thread is stopped before the flags are reset and the allocator is decommitted, so no Receive
// can run in between. The flags are cleared here because the base class method, which would do it,
// is not called.
HRESULT CSplitterInputPin::Inactive() {
  if (!m_inputAllocator) return VFW_E_NO_ALLOCATOR;
  m_pull.Inactive();
  m_bRunTimeError = false;
  m_bFlushing = false;
  return m_inputAllocator->Decommit();
}

HRESULT CSplitterInputPin::Receive(IMediaSample* sample) {
  CAutoLock lock(m_splitter->ReceiveLock());
  HRESULT hr = CheckStreaming();
  if (FAILED(hr)) return hr;
  hr = m_splitter->Receive(sample);
  // S_FALSE comes here as well as failures. Returning anything but S_OK also makes the pull loop
  // end.
  if (hr != S_OK) OnReceiveError(hr);
  return hr;
}

// Ends the stream after a Receive or read that did not succeed, so that downstream does not wait
// for more data. Failures are announced to the graph with EC_ERRORABORT first.
void CSplitterInputPin::OnReceiveError(HRESULT hr) {
  // A stop decommits the input allocator to wake a reader that waits for a
  // buffer; what fails because of that is no error.
  if (hr == VFW_E_NOT_COMMITTED && m_inputAllocator && !m_inputAllocator->IsCommitted()) return;
  if (FAILED(hr)) m_splitter->NotifyEvent(EC_ERRORABORT, hr, 0);
  // Input dropped while a seek is computed is not the end of the stream: the
  // seek restarts the reader.
  if (m_splitter->SeekState() == 1) return;
  EndOfStream();
}

HRESULT CSplitterInputPin::EndOfStream() {
  // Receive can get here through OnReceiveError with this lock already held, which works because
  // its owner may enter it again.
  CAutoLock lock(m_splitter->ReceiveLock());
  const HRESULT hr = CheckStreaming();
  // Unlike Receive, this also stops on S_FALSE, so an end of stream that arrives during a flush is
  // dropped.
  if (hr != S_OK) return hr;
  return m_splitter->EndOfStream();
}

HRESULT CSplitterInputPin::BeginFlush() {
  // The receive lock is left alone on purpose: the reader thread may hold it while blocked, and
  // this flush is what lets it go on.
  CAutoLock lock(m_pLock);
  CBaseInputPin::BeginFlush();
  return m_splitter->BeginFlush();
}

HRESULT CSplitterInputPin::EndFlush() {
  // Taking the receive lock waits for a Receive still in progress, so the window and the parser
  // are not reset under it.
  CAutoLock lock(m_splitter->ReceiveLock());
  CBaseInputPin::EndFlush();
  return m_splitter->EndFlush();
}

HRESULT CSplitterInputPin::GetRestartPosition(LONGLONG* position) { return m_splitter->GetRestartPosition(position); }

// ---- CSplitterSeeking ----

CSplitterSeeking::CSplitterSeeking(CSplitterOutputPin* pin, CBaseSplitterFilter* filter, IUnknown* owner, HRESULT* phr)
    : CSourceSeeking("Seeking", owner, phr, &m_seekLock), m_pin(pin), m_filter(filter) {
  m_rtDuration = filter->Duration();
  m_rtStop = filter->Duration();
  m_rtStart = 0;
}

// Called by CSourceSeeking once the new start is stored; the filter decides whether this pin's
// seek counts.
HRESULT CSplitterSeeking::ChangeStart() {
  // A start at or past the stop is a seek too: it delivers nothing.
  m_filter->Seek(m_pin, m_rtStart, m_rtStop);
  return S_OK;
}

// ---- CSplitterOutputPin ----

CSplitterOutputPin::CSplitterOutputPin(CBaseSplitterFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin("Splitter output pin", filter, lock, phr, name), m_splitter(filter) {}

CSplitterOutputPin::~CSplitterOutputPin() {
  // Samples still pending hold references that were never passed to the queue, so they are
  // released here.
  DropPending();
  delete m_queue;
  if (m_seeking) m_seeking->Release();
}

HRESULT CSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking) {
    if (!m_seeking) {
      HRESULT hr = S_OK;
      auto* seeking = new (std::nothrow) CSplitterSeeking(this, m_splitter, GetOwner(), &hr);
      if (!seeking) return E_OUTOFMEMORY;
      // The reference is held on the inner unknown. One taken through the delegating interface
      // would count on the owner instead, and the pin would help keep its own owner alive.
      m_seeking = seeking->GetNonDelegatingUnknown();
      m_seeking->AddRef();
    }
    return m_seeking->QueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// Accepts exactly the types the parser has registered. S_FALSE is a refusal, since the base class
// takes S_OK alone as consent.
HRESULT CSplitterOutputPin::CheckMediaType(const CMediaType* mt) {
  for (const CMediaType& t : m_types)
    if (t == *mt) return S_OK;
  return S_FALSE;
}

HRESULT CSplitterOutputPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (static_cast<std::size_t>(position) >= m_types.size()) return VFW_S_NO_MORE_ITEMS;
  return mt->Set(m_types[static_cast<std::size_t>(position)]);
}

HRESULT CSplitterOutputPin::AddMediaType(const SplitterMediaType& mt) {
  try {
    m_types.push_back(ToMediaType(mt));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CSplitterOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // CreateSample does not consult these figures; it makes one sample per payload of whatever
  // length is passed.
  request->cBuffers = 100;
  request->cbBuffer = 65536;
  request->cbAlign = 1;
  request->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(request, &actual);
}

// Imposes the pin's own allocator instead of asking downstream for one, because payload samples
// point into the input buffers.
HRESULT CSplitterOutputPin::DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) {
  *allocator = nullptr;
  CSequentialAllocator* input = m_splitter->InputAllocator();
  if (!input) return E_UNEXPECTED;
  HRESULT hr = S_OK;
  auto* subrange = new (std::nothrow) CSubrangeAllocator(input, &hr);
  if (!subrange) return E_OUTOFMEMORY;
  subrange->AddRef();
  if (SUCCEEDED(hr)) {
    ALLOCATOR_PROPERTIES props{};
    hr = DecideBufferSize(subrange, &props);
  }
  // TRUE marks the samples as read-only: their memory may be shared with the unread window and
  // with other samples.
  if (SUCCEEDED(hr)) hr = pin->NotifyAllocator(subrange, TRUE);
  if (FAILED(hr)) {
    subrange->Release();
    return hr;
  }
  // The reference taken above passes to the caller through the out parameter.
  m_subrange = subrange;
  *allocator = subrange;
  return S_OK;
}

HRESULT CSplitterOutputPin::Active() {
  // Set before the connection test, so the first payload after any start opens a new segment.
  m_discontinuity = true;
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  hr = S_OK;
  // The queue delivers on its own thread in exact batches of 50. A smaller batch stays in the
  // queue until SendAnyway, an end of stream or a flush.
  auto* queue = new (std::nothrow) COutputQueue(GetConnected(), &hr, FALSE, TRUE, 50, TRUE, 50, THREAD_PRIORITY_NORMAL);
  if (!queue) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete queue;
    return hr;
  }
  m_queue = queue;
  return S_OK;
}

HRESULT CSplitterOutputPin::Inactive() {
  // The allocator is decommitted by the base class first; then the samples not yet queued are
  // dropped, and the queue with its thread goes last.
  const HRESULT hr = CBaseOutputPin::Inactive();
  DropPending();
  delete m_queue;
  m_queue = nullptr;
  return hr;
}

// Hands the collected samples to the queue in one call. The queue takes over their references,
// whatever it returns, so the list is cleared without releasing them.
HRESULT CSplitterOutputPin::FlushPending() {
  std::lock_guard<std::mutex> lock(m_pendingLock);
  if (m_pending.empty() || !m_queue) return S_OK;
  LONG done = 0;
  const HRESULT hr = m_queue->ReceiveMultiple(m_pending.data(), static_cast<LONG>(m_pending.size()), &done);
  m_pending.clear();
  return hr;
}

// Releases the samples, in contrast to FlushPending, because no queue takes them over.
void CSplitterOutputPin::DropPending() {
  std::lock_guard<std::mutex> lock(m_pendingLock);
  for (IMediaSample* s : m_pending) s->Release();
  m_pending.clear();
}

void CSplitterOutputPin::SendAnyway() {
  FlushPending();
  // The queue itself knows whether anything is left unsent.
  if (m_queue) m_queue->SendAnyway();
}

HRESULT CSplitterOutputPin::DeliverEndOfStream() {
  // Pending samples must enter the queue first, or they would arrive after the end of the stream.
  FlushPending();
  if (m_queue) m_queue->EOS();
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverBeginFlush() {
  DropPending();
  if (m_queue) m_queue->BeginFlush();
  return S_OK;
}

HRESULT CSplitterOutputPin::DeliverEndFlush() {
  // The first payload after the flush must announce the new segment.
  m_discontinuity = true;
  if (m_queue) m_queue->EndFlush();
  return S_OK;
}

// Turns one parsed payload into a pending sample; nothing goes downstream here except a segment
// change with the samples before it. An unconnected or inactive pin answers S_FALSE and drops the
// payload, so the parser can go on with the other streams.
HRESULT CSplitterOutputPin::DeliverPayload(const BYTE* data, LONG length, LONGLONG time, bool hasTime) {
  if (!IsConnected() || !m_queue || !m_subrange) return S_FALSE;
  IMediaSample* sample = nullptr;
  HRESULT hr = m_subrange->CreateSample(data, length, &sample);
  if (FAILED(hr)) return hr;
  if (hasTime) {
    // Times count from the seek target: a payload at 52,000,000 after a seek to 50,000,000 starts
    // at 2,000,000, or 0.2 seconds. The stop lies one unit later just to make the interval
    // non-empty.
    REFERENCE_TIME start = time - m_splitter->SeekStart();
    REFERENCE_TIME stop = start + 1;
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
  }
  if (m_discontinuity) {
    m_discontinuity = false;
    sample->SetDiscontinuity(TRUE);
    // Older samples must enter the queue before the new segment does. FlushPending locks
    // m_pendingLock itself, and a std::mutex cannot be locked twice by one thread, so this has to
    // come before the lock below.
    FlushPending();
    m_queue->NewSegment(m_splitter->SeekStart(), m_splitter->Duration(), 1.0);
  }
  sample->SetActualDataLength(length);
  // The queue takes the samples of one input buffer at once (SendAnyway).
  std::lock_guard<std::mutex> lock(m_pendingLock);
  try {
    m_pending.push_back(sample);
  } catch (const std::bad_alloc&) {
    // The list did not take the sample, so the reference from CreateSample is dropped here.
    sample->Release();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CSplitterOutputPin::COutputPinSink::GetConnectionMajorType(GUID* major) {
  *major = m_pin->IsConnected() ? m_pin->CurrentMediaType().majortype : GUID_NULL;
  return S_OK;
}

// ---- CBaseSplitterFilter ----

CBaseSplitterFilter::CBaseSplitterFilter(LPCSTR name, IUnknown* outer, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, &m_filterLock, clsid, phr) {}

CBaseSplitterFilter::~CBaseSplitterFilter() {
  RemoveOutputPins();
  // Deleting the input pin ends the reader thread, so the parser that the thread feeds is deleted
  // after it.
  delete m_input;
  delete m_parser;
}

int CBaseSplitterFilter::GetPinCount() {
  CAutoLock lock(&m_filterLock);
  return (m_input ? 1 : 0) + static_cast<int>(m_outputs.size());
}

CBasePin* CBaseSplitterFilter::GetPin(int n) {
  CAutoLock lock(&m_filterLock);
  if (n == 0) return m_input;
  // Pin 0 is the input and outputs count from 1, so n may equal the number of outputs. OutputPin
  // counts from 0 instead.
  if (n < 0 || static_cast<std::size_t>(n) > m_outputs.size()) return nullptr;
  return m_outputs[static_cast<std::size_t>(n - 1)];
}

CSplitterOutputPin* CBaseSplitterFilter::OutputPin(int n) {
  CAutoLock lock(&m_pinListLock);
  if (n < 0 || static_cast<std::size_t>(n) >= m_outputs.size()) return nullptr;
  return m_outputs[static_cast<std::size_t>(n)];
}

// Leaves the stopped state from the downstream end: the output queues must exist before the reader
// produces its first sample. From running to paused, just the state changes.
HRESULT CBaseSplitterFilter::Pause() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) {
    for (CSplitterOutputPin* pin : m_outputs) {
      if (!pin->IsConnected()) continue;
      const HRESULT hr = pin->Active();
      if (FAILED(hr)) return hr;
    }
    {
      // The delivery modes are settled before the reader starts.
      CAutoLock receive(&m_receiveLock);
      ResetInput();
    }
    // The reader's first Receive must see the paused state. The reader is
    // started outside the receive lock: a seek takes the pull reader's lock
    // before the receive lock.
    m_State = State_Paused;
    if (m_input && m_input->IsConnected()) {
      const HRESULT hr = m_input->Active();
      if (FAILED(hr)) {
        // With no reader running, the filter must not appear paused.
        m_State = State_Stopped;
        return hr;
      }
    }
    return S_OK;
  }
  m_State = State_Paused;
  return S_OK;
}

HRESULT CBaseSplitterFilter::Stop() {
  CAutoLock lock(&m_filterLock);
  if (m_State == State_Stopped) return S_OK;
  // The reader is stopped before the receive lock is taken. Stopping waits for the thread, and the
  // thread may need that lock to finish its Receive.
  if (m_input && m_input->IsConnected()) m_input->Inactive();
  CAutoLock receive(&m_receiveLock);
  for (CSplitterOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->Inactive();
  ResetInput();
  m_State = State_Stopped;
  return S_OK;
}

// Drops unread bytes and lets the parser settle its delivery modes again; used at start, stop, end
// of stream and after a flush.
void CBaseSplitterFilter::ResetInput() {
  if (CSequentialAllocator* a = InputAllocator()) a->DiscardUnread();
  if (m_parser) m_parser->RefreshDeliveryModes();
}

// Opens the file while the connection is being made: the parser reads through a cursor of its own,
// before the reader thread exists. Then the pins are completed and the input buffers sized to the
// parser's needs. If opening fails, BreakConnect removes any pins already created.
HRESULT CBaseSplitterFilter::CompleteConnect() {
  delete m_parser;
  m_parser = CreateParser(&m_pinFactory, &m_input->CurrentMediaType());
  if (!m_parser) return E_OUTOFMEMORY;
  IAsyncReader* reader = m_input->Reader();
  if (!reader) return E_UNEXPECTED;
  CAsyncReaderCursor cursor(reader);
  HRESULT hr = m_parser->Open(&cursor);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  m_duration = m_parser->GetDuration();
  ForceOutputs(m_parser);
  CSequentialAllocator* a = InputAllocator();
  ALLOCATOR_PROPERTIES props{};
  a->GetProperties(&props);
  // The current values go in and the parser may change them. This comes before the allocator is
  // committed, which StartThread does.
  m_parser->GetBufferRequirements(&props.cbBuffer, &props.cBuffers);
  props.cbAlign = 1;
  // The input allocator refuses to allocate with a prefix, because it would leave gaps between the
  // buffers.
  props.cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  return a->SetProperties(&props, &actual);
}

HRESULT CBaseSplitterFilter::BreakConnect() {
  RemoveOutputPins();
  delete m_parser;
  m_parser = nullptr;
  m_duration = 0;
  m_seekStart = 0;
  m_seekState = 0;
  return S_OK;
}

// Takes over the pin. On failure it returns 0 with the pin already deleted, so the caller must not
// touch it again.
int CBaseSplitterFilter::AddOutputPin(CSplitterOutputPin* pin) {
  CAutoLock lock(&m_filterLock);
  CAutoLock list(&m_pinListLock);
  try {
    m_outputs.push_back(pin);
  } catch (const std::bad_alloc&) {
    delete pin;
    return 0;
  }
  IncrementPinVersion();
  pin->AddRef();
  return 1;
}

void CBaseSplitterFilter::RemoveOutputPins() {
  CAutoLock lock(&m_filterLock);
  CAutoLock list(&m_pinListLock);
  std::vector<CSplitterOutputPin*> pins;
  // The list is emptied before any pin is disconnected, so calls that come back during a
  // disconnect already find no outputs.
  pins.swap(m_outputs);
  for (CSplitterOutputPin* pin : pins) {
    IncrementPinVersion();
    if (IPin* peer = pin->GetConnected()) {
      // Both ends are disconnected, since each pin keeps its own record of the connection.
      peer->Disconnect();
      pin->Disconnect();
    }
    pin->Release();
  }
}

HRESULT CBaseSplitterFilter::CreateOutputPin(LPCWSTR name, CParserOutputSink** sink) {
  HRESULT hr = S_OK;
  auto* pin = new (std::nothrow) CSplitterOutputPin(this, &m_filterLock, &hr, name);
  if (!pin) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete pin;
    return hr;
  }
  if (!AddOutputPin(pin)) return E_OUTOFMEMORY;
  *sink = pin->Sink();
  return S_OK;
}

// Runs on the reader thread under the receive lock. Leftover bytes and the new buffer form one
// span, so a packet split between two buffers is seen whole.
HRESULT CBaseSplitterFilter::Receive(IMediaSample* sample) {
  CSequentialAllocator* a = InputAllocator();
  if (!a || !m_parser) return E_UNEXPECTED;
  a->AddFilled(sample);
  const int state = m_seekState.load();
  // S_FALSE ends the pull loop; the seek that set this state starts it again.
  if (state == 1) return S_FALSE;
  LONG consumed = 0;
  HRESULT hr = m_parser->Parse(a->ReadPointer(), a->Unread(), &consumed, state == 2);
  if (hr != S_OK) return hr;
  // Consuming comes after parsing because it may release or move buffers. By now the payload
  // samples hold their own references or copies.
  hr = a->Consume(consumed);
  if (FAILED(hr)) return hr;
  // Samples go downstream in full batches, which hold on to the input
  // buffers of their bytes; the unfinished batches are forced out before the
  // reader would have to wait for those buffers.
  const bool handBack = a->ReaderNeedsBuffers();
  for (CSplitterOutputPin* pin : m_outputs) {
    if (handBack)
      pin->SendAnyway();
    else
      pin->FlushPending();
  }
  return S_OK;
}

HRESULT CBaseSplitterFilter::EndOfStream() {
  // The bytes left in the window end the file: a last packet without bytes
  // after it is complete too.
  CSequentialAllocator* a = InputAllocator();
  if (a && m_parser && m_seekState.load() != 1 && a->Unread() > 0) {
    LONG consumed = 0;
    m_parser->ParseFinal(a->ReadPointer(), a->Unread(), &consumed);
  }
  // The window is cleared once the parser has had its last look at it.
  ResetInput();
  for (CSplitterOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->DeliverEndOfStream();
  return S_OK;
}

HRESULT CBaseSplitterFilter::BeginFlush() {
  CAutoLock lock(&m_filterLock);
  for (CSplitterOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->DeliverBeginFlush();
  return S_OK;
}

HRESULT CBaseSplitterFilter::EndFlush() {
  // Old bytes are discarded before the outputs accept data again, so they cannot be joined to
  // input from the new position.
  ResetInput();
  for (CSplitterOutputPin* pin : m_outputs)
    if (pin->IsConnected()) pin->DeliverEndFlush();
  return S_OK;
}

// Finds the byte position for a time and restarts the reader there. A start outside the playable
// range gives just an end of stream, a start near the beginning reads from byte 0, and otherwise
// the position is found by bisection.
HRESULT CBaseSplitterFilter::Seek(CSplitterOutputPin* pin, REFERENCE_TIME start, REFERENCE_TIME stop) {
  {
    CAutoLock list(&m_pinListLock);
    // The graph passes a seek to each stream. When the first two outputs are both connected, the
    // pin named Video acts on it and the others report success, so the file is repositioned once.
    if (m_outputs.size() >= 2 && m_outputs[0]->IsConnected() && m_outputs[1]->IsConnected() &&
        std::wcscmp(pin->Name(), L"Video") != 0)
      return S_OK;
  }
  int idle = 0;
  // Only the change from 0 to 1 starts a seek. One that arrives while another is being computed,
  // or before its jump is made, is ignored with S_OK.
  if (!m_seekState.compare_exchange_strong(idle, 1)) return S_OK;
  IAsyncReader* reader = m_input ? m_input->Reader() : nullptr;
  if (!reader || !m_parser) {
    m_seekState = 0;
    return S_OK;
  }
  // Stored before the reader restarts, because payload times and the new segment are based on it.
  m_seekStart = start;
  LONGLONG total = 0, available = 0;
  if (FAILED(reader->Length(&total, &available))) total = 0;
  if (start >= stop || (m_duration > 0 && start >= m_duration)) {
    // Nothing to show from there on: the reader starts at the end of the
    // file, so the outputs see only the end of the stream.
    m_seekState = 0;
    // Equal start and stop make Process deliver the end of the stream without reading.
    return m_input->SeekPull(total * UNITS, total * UNITS);
  }
  if (start < kSeekFromStartBelow) {
    m_seekState = 0;
    return m_input->SeekPull(0, total * UNITS);
  }
  CAsyncReaderCursor cursor(reader);
  // Reads through its own cursor while the reader thread may still be running; state 1 keeps that
  // thread's input away from the parser meanwhile.
  const LONGLONG result = Splitter_BisectSeek(m_parser, &cursor, total, m_duration, start);
  if (m_parser->IsVideoStarted()) {
    // The state is cleared before the restart, or Receive would turn away the first new buffer.
    m_seekState = 0;
    return m_input->SeekPull(result * UNITS, total * UNITS);
  }
  // Video has not started yet, so the parser first gets the beginning of the file. The target is
  // stored before state 2 makes it visible to GetRestartPosition.
  m_restartPosition = result * UNITS;
  m_seekState = 2;
  return m_input->SeekPull(0, total * UNITS);
}

// Process asks this after each buffer. It answers S_OK once per pending jump, as soon as the
// parser has started video, and S_FALSE otherwise, which means to read on.
HRESULT CBaseSplitterFilter::GetRestartPosition(LONGLONG* position) {
  if (m_seekState.load() == 2 && m_parser && m_parser->IsVideoStarted()) {
    m_seekState = 0;
    *position = m_restartPosition.load();
    // Bytes left from before the jump would join the new ones into false packets.
    CAutoLock receive(&m_receiveLock);
    if (CSequentialAllocator* a = InputAllocator()) a->DiscardUnread();
    return S_OK;
  }
  return S_FALSE;
}

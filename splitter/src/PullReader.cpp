/*
 * Pulls a source's bytes into buffers that lie back to back in memory, so that unread input can be
 * parsed as one unbroken span. A worker thread loops in Process: it takes the next buffer in ring
 * order, has the reader fill it and passes it to Receive. Buffers with unread bytes stay
 * referenced until those bytes are consumed. Output samples point into these buffers and hold a
 * reference, or own a copy when free buffers run low. Synchronous requests steer the thread, and
 * m_state tells it whether a failure came from a pause or stop.
 */
#include <splitter/Mpeg2Splitter.h>

#include <algorithm>
#include <cstring>
#include <new>

// ---- CAsyncReaderCursor ----

HRESULT CAsyncReaderCursor::GetLength(LONGLONG* total) {
  LONGLONG available = 0;
  return m_reader->Length(total, &available);
}

HRESULT CAsyncReaderCursor::Read(BYTE* buffer, LONG length) {
  const HRESULT hr = m_reader->SyncRead(m_position, length, buffer);
  // The position moves on a full read only, so after a failure or a short read the cursor still
  // stands where it was.
  if (hr == S_OK) m_position += length;
  // A short read leaves part of the buffer unfilled: the caller cannot use it.
  return hr == S_FALSE ? E_FAIL : hr;
}

// ---- CSequentialAllocator ----

CSequentialAllocator::CSequentialAllocator(HRESULT* phr) : CMemAllocator("CSequential Allocator", nullptr, phr) {}

CSequentialAllocator::~CSequentialAllocator() = default;

HRESULT CSequentialAllocator::Alloc() {
  CAutoLock lock(this);
  // This must be read before the base call, which clears m_bChanged once it has allocated.
  const bool changed = m_bChanged != FALSE || m_slots.empty();
  HRESULT hr = CMemAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (!changed && !m_slots.empty()) {
    // The memory is the same as before, so the slot table still fits; the ring just starts over at
    // slot 0 with nothing unread.
    m_ring.Reset(m_ring.Base(), m_ring.Count(), m_ring.BufferSize());
    return S_OK;
  }
  // The window needs the buffers back to back.
  if (m_lPrefix != 0) return VFW_E_BADALIGN;
  try {
    m_slots.assign(static_cast<std::size_t>(m_lCount), nullptr);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // The order of the free list says nothing about addresses, so the lowest pointer is found first
  // and becomes the base of slot 0.
  BYTE* base = nullptr;
  for (CMediaSample* s = m_lFree.Head(); s; s = CSampleList::Next(s)) {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    if (!base || p < base) base = p;
  }
  for (CMediaSample* s = m_lFree.Head(); s; s = CSampleList::Next(s)) {
    BYTE* p = nullptr;
    s->GetPointer(&p);
    const std::ptrdiff_t off = p - base;
    // Each buffer must start at a whole multiple of the buffer size. With 65536-byte buffers,
    // offset 131072 is slot 2, while offset 70000 is refused.
    if (off % m_lSize != 0 || off / m_lSize >= m_lCount) return VFW_E_BADALIGN;
    m_slots[static_cast<std::size_t>(off / m_lSize)] = s;
  }
  m_ring.Reset(base, m_lCount, m_lSize);
  return S_OK;
}

namespace {
// How long the reader waits for the next buffer before it moves the window
// past buffers that downstream holds.
constexpr DWORD kPatienceMs = 50;
// Below this many free buffers output samples copy their bytes.
constexpr int kPressureFree = 4;
}  // namespace

// Searches the free list, so the cost grows with the number of free buffers. Methods that already
// hold the allocator lock can call it, because the lock may be entered again by the same thread.
bool CSequentialAllocator::IsFree(int slot) {
  CAutoLock lock(this);
  if (slot < 0 || static_cast<std::size_t>(slot) >= m_slots.size()) return false;
  const CMediaSample* sample = m_slots[static_cast<std::size_t>(slot)];
  for (CMediaSample* s = m_lFree.Head(); s; s = CSampleList::Next(s))
    if (s == sample) return true;
  return false;
}

// Claims a slot as the target for moved bytes. The reference added here belongs to the unread
// window and is dropped through ReleaseSlot. The caller must pass a slot that is in range and
// free.
void CSequentialAllocator::TakeSlot(int slot) {
  CAutoLock lock(this);
  CMediaSample* sample = m_slots[static_cast<std::size_t>(slot)];
  m_lFree.Remove(sample);
  sample->AddRef();
}

// Hands out the slot that follows the last one instead of whichever buffer is free, because the
// parser needs consecutive reads to be adjacent. If that slot stays busy for one wait period, the
// unread tail moves to a free run and reading goes on behind it. A decommit ends the wait with
// VFW_E_NOT_COMMITTED.
HRESULT CSequentialAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  bool mayRelocate = false;
  for (;;) {
    {
      CAutoLock lock(this);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (m_slots.empty()) return VFW_E_NOT_COMMITTED;
      if (!IsFree(m_ring.NextSlot()) && mayRelocate) {
        // Downstream holds the next buffer: continue in free buffers elsewhere.
        const int slot = m_ring.FindRun(m_ring.TailSlots() + 1, this);
        // The run has one slot more than the tail needs, so after the move the next slot is free
        // and the test below succeeds. A result of -1 means no such run exists, and the loop waits
        // for another period.
        if (slot >= 0) m_ring.Relocate(slot, this);
        mayRelocate = false;
      }
      const int next = m_ring.NextSlot();
      if (IsFree(next)) {
        CMediaSample* sample = m_slots[static_cast<std::size_t>(next)];
        m_lFree.Remove(sample);
        m_ring.HandOut();
        sample->AddRef();
        *ppBuffer = sample;
        return S_OK;
      }
      // Registering as a waiter happens under the lock, so a buffer released between the test and
      // the wait still signals the semaphore.
      SetWaiting();
    }
    if (!m_hSem.Wait(kPatienceMs)) {
      CAutoLock lock(this);
      // After a timeout the waiter takes itself off the count. The count may already be zero if a
      // release signalled between the timeout and this lock.
      if (m_lWaiting > 0) --m_lWaiting;
      mayRelocate = true;
    }
  }
}

// Finds room for the unread tail when it has reached the end of the memory. The first slots are
// preferred, since they leave the longest stretch for further reads; after a timed-out wait, a
// free run elsewhere will do. It blocks until there is room or the allocator is decommitted.
HRESULT CSequentialAllocator::PlaceForTail(int tailSlots, int* slot) {
  bool mayRelocate = false;
  for (;;) {
    {
      CAutoLock lock(this);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      int i = 0;
      while (i < tailSlots && IsFree(i)) ++i;
      if (i == tailSlots) {
        *slot = 0;
        return S_OK;
      }
      if (mayRelocate) {
        // One slot beyond the tail is asked for, so that the next buffer can follow it directly.
        const int run = m_ring.FindRun(tailSlots + 1, this);
        if (run >= 0) {
          *slot = run;
          return S_OK;
        }
        mayRelocate = false;
      }
      SetWaiting();
    }
    if (!m_hSem.Wait(kPatienceMs)) {
      CAutoLock lock(this);
      if (m_lWaiting > 0) --m_lWaiting;
      mayRelocate = true;
    }
  }
}

// Adds a filled buffer to the unread window. The extra reference keeps the buffer out of the free
// list after the reader releases its own, until Consume or Relocate gives it back. An empty sample
// takes no reference, since it has no bytes whose consumption would drop it.
void CSequentialAllocator::AddFilled(IMediaSample* sample) {
  const LONG length = sample->GetActualDataLength();
  if (length == 0) return;
  sample->AddRef();
  m_ring.AddFilled(length);
}

void CSequentialAllocator::ReleaseSlot(int slot) {
  if (slot >= 0 && static_cast<std::size_t>(slot) < m_slots.size()) m_slots[static_cast<std::size_t>(slot)]->Release();
}

// Maps an address in the window to the buffer that contains it. No reference is added, so a caller
// that keeps the sample must add one.
IMediaSample* CSequentialAllocator::SampleHolding(const BYTE* address) {
  if (m_slots.empty() || address < m_ring.Base()) return nullptr;
  const int slot = m_ring.SlotOf(address);
  if (slot < 0 || slot >= m_ring.Count()) return nullptr;
  return m_slots[static_cast<std::size_t>(slot)];
}

bool CSequentialAllocator::UnderPressure() {
  CAutoLock lock(this);
  return m_lFree.GetCount() < kPressureFree;
}

bool CSequentialAllocator::ReaderNeedsBuffers() {
  CAutoLock lock(this);
  if (m_slots.empty()) return false;
  // True when fewer than half the buffers are free or the next one in order is taken. With 8
  // buffers, 3 free gives 6 < 8 and true; 4 free leaves the decision to the next slot.
  return m_lFree.GetCount() * 2 < m_ring.Count() || !IsFree(m_ring.NextSlot());
}

// ---- CSubrangeAllocator ----

namespace {

// An output sample over input bytes; it holds the input buffer of its first
// byte, or owns a copy of its bytes.
class CSubrangeSample : public CMediaSample {
 public:
  // At most one of input and copy is set: CreateSample clears input when it copies.
  CSubrangeSample(CBaseAllocator* allocator, HRESULT* phr, BYTE* data, LONG length, IMediaSample* input, BYTE* copy)
      : CMediaSample("Subrange sample", allocator, phr, data, length), m_input(input), m_copy(copy) {}
  ~CSubrangeSample() override { delete[] m_copy; }
  IMediaSample* Input() const { return m_input; }

 private:
  IMediaSample* m_input;
  BYTE* m_copy;
};

}  // namespace

CSubrangeAllocator::CSubrangeAllocator(CSequentialAllocator* input, HRESULT* phr)
    : CBaseAllocator("CSubrange Allocator", nullptr, phr), m_input(input) {
  m_input->AddRef();
}

CSubrangeAllocator::~CSubrangeAllocator() { m_input->Release(); }

// Wraps parsed bytes in a sample holding one reference for the caller. The data must lie in the
// input allocator's memory, even when it is going to be copied.
HRESULT CSubrangeAllocator::CreateSample(const BYTE* data, LONG length, IMediaSample** sample) {
  *sample = nullptr;
  IMediaSample* input = m_input->SampleHolding(data);
  if (!input) return E_UNEXPECTED;
  BYTE* copy = nullptr;
  if (m_input->UnderPressure()) {
    copy = new (std::nothrow) BYTE[length > 0 ? length : 1];
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, data, static_cast<std::size_t>(length));
    // A copy does not depend on the input buffer, so no reference is taken and the reader can get
    // the buffer back sooner.
    input = nullptr;
  }
  HRESULT hr = S_OK;
  auto* s = new (std::nothrow) CSubrangeSample(this, &hr, copy ? copy : const_cast<BYTE*>(data), length, input, copy);
  if (!s) {
    delete[] copy;
    return E_OUTOFMEMORY;
  }
  if (FAILED(hr)) {
    delete s;
    return hr;
  }
  // References are taken after the last failure exit, so the exits above have nothing to undo. The
  // one on this allocator keeps it alive as long as the sample; ReleaseBuffer drops both.
  if (input) input->AddRef();
  AddRef();
  s->AddRef();
  *sample = s;
  return S_OK;
}

// Runs when the last reference to a sample goes. The input pointer is fetched before the delete,
// and the allocator's own reference is dropped last because that may destroy this object.
HRESULT CSubrangeAllocator::ReleaseBuffer(IMediaSample* sample) {
  auto* s = static_cast<CSubrangeSample*>(sample);
  IMediaSample* input = s->Input();
  delete s;
  if (input) input->Release();
  Release();
  return S_OK;
}

// ---- CRestartablePullPin ----

CRestartablePullPin::CRestartablePullPin() : CAMThread(nullptr) {}

CRestartablePullPin::~CRestartablePullPin() { Disconnect(); }

HRESULT CRestartablePullPin::Connect(IUnknown* upstream, IMemAllocator* allocator, BOOL sync) {
  CAutoLock lock(&m_AccessLock);
  if (m_reader) return VFW_E_ALREADY_CONNECTED;
  HRESULT hr = upstream->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&m_reader));
  if (FAILED(hr)) {
    m_reader = nullptr;
    return hr;
  }
  hr = DecideAllocator(allocator, nullptr);
  if (FAILED(hr)) {
    Disconnect();
    return hr;
  }
  LONGLONG total = 0, available = 0;
  hr = m_reader->Length(&total, &available);
  if (FAILED(hr)) {
    Disconnect();
    return hr;
  }
  // Positions are byte offsets times UNITS (10,000,000), the form in which IAsyncReader expects
  // them in sample times: byte 4096 becomes 40,960,000,000.
  m_duration = m_stop = total * UNITS;
  m_start = 0;
  m_sync = sync;
  return S_OK;
}

HRESULT CRestartablePullPin::DecideAllocator(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props) {
  ALLOCATOR_PROPERTIES request{};
  if (!props) {
    request.cBuffers = 3;
    request.cbBuffer = 65536;
    request.cbAlign = 0;
    request.cbPrefix = 0;
    props = &request;
  }
  IMemAllocator* actual = nullptr;
  const HRESULT hr = m_reader->RequestAllocator(allocator, props, &actual);
  if (FAILED(hr)) return hr;
  if (m_allocator) m_allocator->Release();
  m_allocator = actual;
  return S_OK;
}

HRESULT CRestartablePullPin::Disconnect() {
  CAutoLock lock(&m_AccessLock);
  StopThread();
  if (m_reader) {
    m_reader->Release();
    m_reader = nullptr;
  }
  if (m_allocator) {
    m_allocator->Release();
    m_allocator = nullptr;
  }
  return S_OK;
}

HRESULT CRestartablePullPin::Active() {
  CAutoLock lock(&m_AccessLock);
  return StartThread();
}

HRESULT CRestartablePullPin::Inactive() {
  CAutoLock lock(&m_AccessLock);
  return StopThread();
}

// Changes the range to read. A thread that has reached the end of the stream still counts as
// pulling, because m_state stays TM_Start, so a seek sets it going again. Otherwise the range is
// just stored for the next start.
HRESULT CRestartablePullPin::Seek(REFERENCE_TIME start, REFERENCE_TIME stop) {
  CAutoLock lock(&m_AccessLock);
  const bool pulling = m_state.load() == TM_Start && ThreadExists();
  if (pulling) {
    // Downstream is flushed first, so that a Receive blocked there can return and the worker can
    // answer the pause request.
    BeginFlush();
    PauseThread();
    EndFlush();
  }
  m_start = start;
  m_stop = stop;
  return pulling ? StartThread() : S_OK;
}

HRESULT CRestartablePullPin::StartThread() {
  CAutoLock lock(&m_AccessLock);
  if (!m_allocator || !m_reader) return E_UNEXPECTED;
  if (!ThreadExists()) {
    Close();  // a thread that ended on its own
    HRESULT hr = m_allocator->Commit();
    if (FAILED(hr)) return hr;
    if (!Create()) return E_FAIL;
  }
  m_state = TM_Start;
  return static_cast<HRESULT>(CallWorker(TM_Start));
}

HRESULT CRestartablePullPin::PauseThread() {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return E_UNEXPECTED;
  m_reader->BeginFlush();
  // Set before the request, so that a read broken off by the flush is not reported as an error.
  m_state = TM_Pause;
  const HRESULT hr = static_cast<HRESULT>(CallWorker(TM_Pause));
  m_reader->EndFlush();
  return hr;
}

HRESULT CRestartablePullPin::StopThread() {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) {
    Close();
    return S_FALSE;
  }
  m_reader->BeginFlush();
  m_state = TM_Exit;
  // A reader waiting for a buffer that downstream still holds must not keep
  // the stop waiting: the decommit wakes it.
  if (m_allocator) m_allocator->Decommit();
  CallWorker(TM_Exit);
  m_reader->EndFlush();
  // Waits for the thread to end and clears its handle, so a later StartThread creates a new one.
  Close();
  return S_OK;
}

DWORD CRestartablePullPin::ThreadProc() {
  for (;;) {
    const DWORD request = GetRequest();
    switch (request) {
      case TM_Exit:
        Reply(S_OK);
        return 0;
      case TM_Pause:
        Reply(S_OK);
        break;
      case TM_Start:
        // The reply comes before the work: CallWorker waits for it, and the caller would otherwise
        // be held until the whole range was read.
        Reply(S_OK);
        Process();
        break;
      default:
        Reply(static_cast<DWORD>(E_UNEXPECTED));
        break;
    }
  }
}

void CRestartablePullPin::Process() {
  // An empty range delivers the end of the stream and no samples.
  if (m_stop <= m_start) {
    EndOfStream();
    return;
  }
  ALLOCATOR_PROPERTIES props{};
  m_allocator->GetProperties(&props);
  const LONG align = props.cbAlign > 0 ? props.cbAlign : 1;
  const REFERENCE_TIME tStart = Ring_AlignDownByteTime(m_start, align);
  const REFERENCE_TIME tStop = std::min<REFERENCE_TIME>(m_stop, m_duration);
  const REFERENCE_TIME tAlignStop = Ring_AlignUpByteTime(tStop, align);
  REFERENCE_TIME current = tStart;
  bool discontinuity = true;
  while (current < tAlignStop) {
    DWORD request = 0;
    // The request is only noticed here; returning lets ThreadProc fetch and answer it.
    if (CheckRequest(&request)) return;
    IMediaSample* sample = nullptr;
    HRESULT hr = m_allocator->GetBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      // A stop or pause in progress decommits or flushes: not an error.
      if (m_state.load() == TM_Start) OnError(hr);
      return;
    }
    // The last buffer is cut at the stop. With 65536-byte buffers and a 100,000-byte file, the
    // reads cover 0 to 65536 and 65536 to 100,000.
    REFERENCE_TIME end = std::min<REFERENCE_TIME>(current + static_cast<REFERENCE_TIME>(sample->GetSize()) * UNITS, tAlignStop);
    sample->SetTime(&current, &end);
    current = end;
    if (discontinuity) {
      sample->SetDiscontinuity(TRUE);
      discontinuity = false;
    }
    hr = m_reader->SyncReadAligned(sample);
    if (FAILED(hr)) {
      sample->Release();
      if (m_state.load() == TM_Start) OnError(hr);
      return;
    }
    REFERENCE_TIME s = 0, e = 0;
    if (SUCCEEDED(sample->GetTime(&s, &e))) {
      // The read needed absolute, aligned positions; the receiver gets them relative to the start
      // and without the padding past the real stop.
      e = std::min<REFERENCE_TIME>(e, tStop) - tStart;
      s -= tStart;
      sample->SetTime(&s, &e);
    }
    hr = Receive(sample);
    sample->Release();
    // Anything but S_OK ends the run without an end of stream from here; a failure is also
    // reported through OnError.
    if (hr != S_OK) {
      if (FAILED(hr)) OnError(hr);
      return;
    }
    LONGLONG restart = 0;
    // Lets the receiver move the reading position between two buffers without stopping the thread.
    if (GetRestartPosition(&restart) == S_OK) {
      current = Ring_AlignDownByteTime(restart, align);
      discontinuity = true;
    }
  }
  EndOfStream();
}

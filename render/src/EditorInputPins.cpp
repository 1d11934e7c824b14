#include <render/EditorInputPins.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <engine/ZtClipInst.h>
#include <render/EditorFilters.h>
#include <render/ZtDShowEncodingInst.h>

namespace {

std::wstring PinName(int n) { return L"In " + std::to_wstring(n); }

std::int64_t Units(double seconds) { return static_cast<std::int64_t>(seconds * 10000000.0); }

}  // namespace

// ---- Shared --------------------------------------------------------------------

CEditorInputPin::CEditorInputPin(CEditorFilter* pFilter, int nNumber, HRESULT* phr)
    : CBaseInputPin(pFilter->Kind() == 0 ? "Video editor input" : "Audio editor input", pFilter, &m_pinLock, phr,
                    PinName(nNumber).c_str()),
      CAMThread(phr),
      m_pEditor(pFilter) {
  SetReconnectWhenActive(true);
}

CEditorInputPin::~CEditorInputPin() {
  if (ThreadExists()) CallWorker(CmdExit);
  Close();
}

std::int64_t CEditorInputPin::SourceOut() const {
  ZtClipInst* clip = Clip();
  return clip != nullptr ? Units(clip->m_dOutPoint) : 0;
}

std::int64_t CEditorInputPin::SourceIn() const {
  ZtClipInst* clip = Clip();
  return clip != nullptr ? Units(clip->m_dInPoint) : 0;
}

HRESULT CEditorInputPin::CheckStreaming() {
  if (m_pEditor->OutputPin() == nullptr || !m_pEditor->OutputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (IsFlushing()) return S_FALSE;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

HRESULT CEditorInputPin::Active() {
  m_bAccepting = true;
  if (!ThreadExists()) Create();
  if (ThreadExists()) CallWorker(CmdIdle);
  return S_OK;
}

HRESULT CEditorInputPin::Inactive() {
  const HRESULT hr = CBaseInputPin::Inactive();
  m_bAccepting = false;
  m_dataAvailable.Set();
  m_spaceAvailable.Set();
  Empty();
  if (m_pEditor->Kind() == 1) m_llTimeOffset = 0;
  m_bEndOfData = false;
  m_bAbort = false;
  // The seek thread never waits for a lock the stopping thread holds: it
  // ends after at most the one upstream seek it may be making.
  if (ThreadExists()) CallWorker(CmdExit);
  Close();
  // A seek asked for while the pin stopped is not waited for any more.
  m_nSeeksServed = m_nSeeksAsked.load();
  return hr;
}

HRESULT CEditorInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_bEndOfData = false;
  m_llTimeOffset = tStart;
  return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

HRESULT CEditorInputPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  CAutoLock lock(&m_slotLock);
  MarkEnd();
  return S_OK;
}

HRESULT CEditorInputPin::BeginFlush() {
  const HRESULT hr = CBaseInputPin::BeginFlush();
  if (SUCCEEDED(hr)) {
    ResetBuffer();
    m_bFirstSample = false;
  }
  return S_OK;
}

HRESULT CEditorInputPin::EndFlush() {
  m_bFirstSample = true;
  // The flush of a seek under way: what follows is from the new position.
  if (const unsigned seek = m_nSeekRunning.load()) m_nSeeksServed = seek;
  return CBaseInputPin::EndFlush();
}

void CEditorInputPin::AbortWaits() {
  CAutoLock lock(&m_slotLock);
  m_bAbort = true;
  m_dataAvailable.Set();
  m_spaceAvailable.Set();
}

HRESULT CEditorInputPin::Park() {
  const unsigned resets = m_nResets.load();
  while (!GivingUp() && m_nResets.load() == resets) m_spaceAvailable.Wait(kPoll);
  return S_FALSE;
}

HRESULT CEditorInputPin::Receive(IMediaSample* pSample) {
  const HRESULT hr = CBaseInputPin::Receive(pSample);
  if (m_bAbort) return S_FALSE;
  // A sample refused by the check still takes a picture's first-sample
  // mark; sound keeps it for the first sample it takes.
  if (hr != S_OK && m_pEditor->Kind() == 1) return hr;
  if (m_bFirstSample.exchange(false) && m_bTimeBase) m_llTimeOffset = m_llSeekTarget.load();
  if (hr != S_OK) return hr;
  if (Clip() == nullptr) return S_FALSE;
  const std::int64_t out = SourceOut();
  if (m_bEndOfData || m_llSeekTarget >= out) return Park();
  if (AwaitingSeek()) return S_OK;  // from before the seek: dropped
  REFERENCE_TIME start = 0, stop = 0;
  pSample->GetTime(&start, &stop);
  start += m_llTimeOffset;
  stop += m_llTimeOffset;
  if (stop < m_llSeekTarget) return S_OK;  // ends before the position wanted
  return Store(pSample, start, stop, start >= out) ? S_OK : S_FALSE;
}

void CEditorInputPin::SeekSourceNow() {
  m_bSeekPending = false;
  if (GetConnected() == nullptr || Clip() == nullptr || m_llSeekTarget.load() >= SourceOut()) return;
  SeekUpstream(++m_nSeeksAsked);
}

void CEditorInputPin::SeekUpstream(unsigned nSeek) {
  CAutoLock lock(&m_seekLock);
  IPin* upstream = GetConnected();
  IMediaSeeking* seeking = nullptr;
  if (m_bAccepting && upstream != nullptr &&
      SUCCEEDED(upstream->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking))) && seeking) {
    LONGLONG target = m_llSeekTarget.load();
    m_nSeekRunning = nSeek;
    seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    m_nSeekRunning = 0;
    seeking->Release();
  }
  // A source that did not flush (not streaming, or not seekable) sends
  // nothing old after this.
  if (m_nSeeksServed.load() != nSeek && m_nSeeksAsked.load() == nSeek) m_nSeeksServed = nSeek;
}

void CEditorInputPin::StartSeek() {
  if (!ThreadExists()) return;
  ++m_nSeeksAsked;
  CallWorker(CmdSeek);
}

DWORD CEditorInputPin::ThreadProc() {
  for (;;) {
    const DWORD cmd = GetRequest();
    Reply(S_OK);
    if (cmd == CmdExit) return 0;
    // Stopped meanwhile: the seek is dropped (SeekUpstream does nothing).
    if (cmd == CmdSeek) SeekUpstream(m_nSeeksAsked.load());
  }
}

// ---- Video ----------------------------------------------------------------------

CVideoEditorInputPin::CVideoEditorInputPin(CEditorFilter* pFilter, int nNumber, HRESULT* phr)
    : CEditorInputPin(pFilter, nNumber, phr) {}

HRESULT CVideoEditorInputPin::CheckMediaType(const CMediaType* pmt) {
  return IsRgb24VideoType(pmt) ? S_OK : E_INVALIDARG;
}

const BITMAPINFOHEADER* CVideoEditorInputPin::ConnectedPicture() const {
  if (m_mt.pbFormat == nullptr || m_mt.cbFormat < sizeof(VIDEOINFOHEADER)) return nullptr;
  return &reinterpret_cast<const VIDEOINFOHEADER*>(m_mt.pbFormat)->bmiHeader;
}

void CVideoEditorInputPin::ResetBuffer() {
  {
    CAutoLock lock(&m_slotLock);
    for (Slot& s : m_slots) s.start = s.stop = 0;
    m_nStored = 0;
    m_dataAvailable.Reset();
    m_spaceAvailable.Set();
    m_bEndOfData = false;
    m_bAbort = false;
  }
  ++m_nResets;
}

BOOL CVideoEditorInputPin::Store(IMediaSample* pSample, std::int64_t llStart, std::int64_t llStop, bool bLast) {
  if (bLast) {
    // The source has reached the clip's end: it waits here.
    {
      CAutoLock lock(&m_slotLock);
      m_bEndOfData = true;
      m_spaceAvailable.Reset();
      m_dataAvailable.Set();
    }
    Park();
    return FALSE;
  }
  // The source waits only while the slot holds a frame the composer has
  // not taken.
  for (bool wait = false;; wait = true) {
    if (wait) m_spaceAvailable.Wait(kPoll);
    if (GivingUp()) return FALSE;
    CAutoLock lock(&m_slotLock);
    if (AwaitingSeek()) return TRUE;  // from before the seek: dropped
    if (m_nStored != 0) continue;
    const LONG length = pSample->GetActualDataLength();
    BYTE* p = nullptr;
    if (length > 0 && SUCCEEDED(pSample->GetPointer(&p))) {
      Slot& s = m_slots[m_nWrite];
      s.data.assign(p, p + length);
      // Top-down pictures are stored bottom-up, as the composer reads them.
      const BITMAPINFOHEADER* h = ConnectedPicture();
      if (h != nullptr && h->biHeight < 0) {
        const size_t stride = (static_cast<size_t>(h->biWidth) * 3 + 3) & ~static_cast<size_t>(3);
        const size_t rows = static_cast<size_t>(-static_cast<std::int64_t>(h->biHeight));
        for (size_t y = 0; y < rows && (rows - y) * stride <= static_cast<size_t>(length); ++y)
          std::memcpy(s.data.data() + y * stride, p + (rows - 1 - y) * stride, stride);
      }
      s.start = llStart;
      s.stop = llStop;
      m_nWrite ^= 1;
      m_nStored = 1;
      m_spaceAvailable.Reset();
      m_dataAvailable.Set();
    }
    return TRUE;
  }
}

BYTE* CVideoEditorInputPin::FetchFrame(std::int64_t t, int* pnSize, int bSeek) {
  if (bSeek) {
    m_llSeekTarget = t;
    m_bSeekPending = true;
  }
  while (m_bAccepting && !IsFlushing()) {
    if (m_bSeekPending) {
      if (Clip() == nullptr) return nullptr;
      if (m_llSeekTarget < SourceOut()) StartSeek();
      m_bSeekPending = false;
    }
    if (Clip() == nullptr) return nullptr;
    m_dataAvailable.Wait(kPoll);
    if (GivingUp()) break;
    CAutoLock lock(&m_slotLock);
    if (RingEmpty()) {
      if (m_bEndOfData) break;
      continue;
    }
    Slot& s = m_slots[m_nWrite ^ 1];
    if (t + m_llUnitDuration / 2 <= s.stop) {
      if (pnSize) *pnSize = static_cast<int>(s.data.size());
      m_nLastRead = m_nWrite ^ 1;
      return s.data.data();
    }
    // Too old for t: the source may send the next one.
    m_nStored = 0;
    m_nLastRead = m_nWrite ^ 1;
    m_dataAvailable.Reset();
    m_spaceAvailable.Set();
  }
  // Stopped, flushing, aborted or at the end: the last frame read, if any.
  CAutoLock lock(&m_slotLock);
  if (m_nLastRead < 0 || m_slots[m_nLastRead].data.empty()) return nullptr;
  if (pnSize) *pnSize = static_cast<int>(m_slots[m_nLastRead].data.size());
  return m_slots[m_nLastRead].data.data();
}

// ---- Audio ----------------------------------------------------------------------

CAudioEditorInputPin::CAudioEditorInputPin(CEditorFilter* pFilter, int nNumber, HRESULT* phr)
    : CEditorInputPin(pFilter, nNumber, phr) {}

HRESULT CAudioEditorInputPin::CheckMediaType(const CMediaType* pmt) {
  return CAudioEditorFilter::CheckAudioType(m_pEditor->Instance(), pmt);
}

int CAudioEditorInputPin::Rate() const {
  return static_cast<int>(m_pEditor->Instance()->GetAudioFormat()->nSamplesPerSec);
}

void CAudioEditorInputPin::ApplyAlignment() {
  if (m_bAlignHeld) m_bAligning = true;
  if (!m_bAligning) return;
  DropReady();
  m_nFill = 0;
  m_llBlockStart = m_llNextExpected = m_llAlignTo;
  m_bExpectedKnown = true;
}

void CAudioEditorInputPin::AlignTo(std::int64_t t) {
  CAutoLock lock(&m_slotLock);
  m_llAlignTo = t;
  m_bAligning = true;
  m_bAlignHeld = true;
  ApplyAlignment();  // what the block held was for another time
  m_bEndOfData = false;
  m_dataAvailable.Reset();
  m_spaceAvailable.Set();
}

void CAudioEditorInputPin::ResetBuffer() {
  {
    CAutoLock lock(&m_slotLock);
    DropReady();
    m_block.clear();
    m_nFill = 0;
    m_bSourceHeld = false;
    m_llLastStart = m_llLastStop = m_llBlockStart = m_llNextExpected = 0;
    m_bStoredSince = false;
    m_bExpectedKnown = false;
    ApplyAlignment();
    m_bAbort = false;
    m_bEndOfData = false;
    m_dataAvailable.Reset();
    m_spaceAvailable.Set();
  }
  ++m_nResets;
}

void CAudioEditorInputPin::BlockFull(bool bLast) {
  m_llNextExpected = m_llBlockStart + m_llUnitDuration;
  m_bExpectedKnown = true;
  Block done;
  done.data.swap(m_block);
  done.start = m_llBlockStart;
  done.end = m_llNextExpected;
  m_ready.push_back(std::move(done));
  if (!m_spare.empty()) {
    m_block.swap(m_spare.back());
    m_spare.pop_back();
  }
  m_nFill = 0;
  if (m_ready.size() >= kReadyBlocks) m_spaceAvailable.Reset();
  if (bLast) m_bEndOfData = true;
  // An export's composer waiting for a file's sound is woken for half the
  // blocks at once; a preview, and a stream that comes as it is sent, for
  // each block.
  const bool eachBlock = m_bStreamSource || m_pEditor->Instance()->m_bPreview;
  if (bLast || eachBlock || m_ready.size() >= kReadyBlocks / 2) m_dataAvailable.Set();
}

void CAudioEditorInputPin::DropReady() {
  while (!m_ready.empty()) {
    m_spare.push_back(std::move(m_ready.front().data));
    m_ready.pop_front();
  }
}

void CAudioEditorInputPin::MarkEnd() {
  // The composer takes a full block only: the end of the sound is not lost.
  if (!m_block.empty() && m_nFill > 0 && m_nFill < BlockBytes()) {
    std::memset(m_block.data() + m_nFill, 0, static_cast<size_t>(BlockBytes() - m_nFill));
    m_nFill = BlockBytes();
    BlockFull(true);
    return;
  }
  CEditorInputPin::MarkEnd();
}

bool CAudioEditorInputPin::RoomInBlock() {
  // Once held, the source goes on only when half the blocks are free.
  if (m_ready.size() >= kReadyBlocks) {
    m_bSourceHeld = true;
    m_dataAvailable.Set();
  }
  else if (m_ready.size() <= kReadyBlocks / 2) m_bSourceHeld = false;
  if (m_bSourceHeld) return false;
  if (m_block.size() != static_cast<size_t>(BlockBytes())) {
    m_block.assign(static_cast<size_t>(BlockBytes()), 0);
    m_nFill = 0;
  }
  return m_nFill < BlockBytes();
}

std::int64_t CAudioEditorInputPin::TimeAt(std::int64_t llStart, std::int64_t llStop, int nConsumed, int nLength) {
  return llStart + static_cast<std::int64_t>(static_cast<double>(nConsumed) / nLength * (llStop - llStart) + 0.5);
}

int CAudioEditorInputPin::FramesBefore(std::int64_t t, std::int64_t llStart, std::int64_t llStop, int nFrames) {
  if (t <= llStart) return 0;
  if (t >= llStop || llStop <= llStart) return nFrames;
  const double f = static_cast<double>(t - llStart) / static_cast<double>(llStop - llStart) * nFrames + 0.5;
  return std::clamp(static_cast<int>(f), 0, nFrames);
}

bool CAudioEditorInputPin::Append(const BYTE* pData, int nLength, int* pnConsumed, int n, std::int64_t llStart,
                                  std::int64_t llStop, bool bLast) {
  std::memcpy(m_block.data() + m_nFill, pData + *pnConsumed, static_cast<size_t>(n));
  m_nFill += n;
  *pnConsumed += n;
  m_llNextExpected = TimeAt(llStart, llStop, *pnConsumed, nLength);
  m_bExpectedKnown = true;
  m_bStoredSince = true;
  if (m_nFill < BlockBytes()) return false;
  BlockFull(bLast);
  return bLast;
}

BOOL CAudioEditorInputPin::Store(IMediaSample* pSample, std::int64_t llStart, std::int64_t llStop, bool) {
  LONG length = pSample->GetActualDataLength();
  BYTE* data = nullptr;
  if (length <= 0 || FAILED(pSample->GetPointer(&data)) || data == nullptr) return TRUE;
  const int align = std::max(m_nBlockAlign, 1);
  const int frames = static_cast<int>(length / align);
  if (frames <= 0) return TRUE;
  length = frames * align;
  const bool stream = m_bStreamSource && !m_pEditor->Instance()->m_bPreview;
  bool gapFill = stream;
  {
    CAutoLock lock(&m_slotLock);
    if (AwaitingSeek()) return TRUE;  // from before the seek: dropped
    if (m_bAligning) {
      // The first sound after the alignment: what lies before the block's
      // origin or the seek target goes, a later start follows silence.
      const std::int64_t from = std::max({m_llAlignTo, m_llSeekTarget.load(), SourceIn()});
      const int skip = FramesBefore(from, llStart, llStop, frames);
      if (skip >= frames) return TRUE;
      if (skip > 0) {
        const std::int64_t at = TimeAt(llStart, llStop, skip * align, static_cast<int>(length));
        data += skip * align;
        length -= skip * align;
        llStart = at;
      }
      m_bAligning = false;
      gapFill = true;
    } else if (!stream && m_bStoredSince) {
      // Small jitter (up to 0.1 s) is absorbed: the sample follows the last.
      const std::int64_t gap = llStart - m_llLastStop;
      if (gap != 0 && gap >= -1000000 && gap <= 1000000) {
        llStop -= gap;
        llStart = m_llLastStop;
      }
    }
    m_llLastStart = llStart;
    m_llLastStop = llStop;
  }
  // Sound past the clip's out point is not the clip's: the block that holds
  // the out point ends there in silence.
  const int kept = FramesBefore(SourceOut(), llStart, llStop, static_cast<int>(length / align));
  const bool last = kept * align < length;
  if (last) {
    llStop = TimeAt(llStart, llStop, kept * align, static_cast<int>(length));
    length = kept * align;
  }
  if (length == 0) {
    CAutoLock lock(&m_slotLock);
    MarkEnd();
    return TRUE;
  }
  if (gapFill) return StoreStream(data, static_cast<int>(length), llStart, llStop, last);
  int consumed = 0;
  while (consumed < length) {
    m_spaceAvailable.Wait(kPoll);
    if (GivingUp()) return FALSE;
    CAutoLock lock(&m_slotLock);
    if (AwaitingSeek()) return TRUE;
    if (!RoomInBlock()) continue;  // full: wait for the composer
    const int capacity = BlockBytes();
    const int n = std::min<int>(static_cast<int>(length) - consumed, capacity - m_nFill);
    const std::int64_t at = TimeAt(llStart, llStop, consumed, static_cast<int>(length));
    if (m_nFill == 0) {
      m_llBlockStart = at;
    } else if (at - m_llNextExpected > 1000000 || m_llNextExpected - at > 1000000) {
      // A jump: a block at least half full ends in silence, a smaller one is
      // dropped; the rest of this sample then starts a block at its new time.
      if (m_nFill >= capacity / 2) {
        std::memset(m_block.data() + m_nFill, 0, static_cast<size_t>(capacity - m_nFill));
        m_nFill = capacity;
        m_llNextExpected = m_llBlockStart + m_llUnitDuration;
        BlockFull(false);
      } else {
        m_nFill = 0;
      }
      continue;
    }
    const bool final = last && consumed + n == length;
    if (Append(data, static_cast<int>(length), &consumed, n, llStart, llStop, final)) return TRUE;
    if (final) MarkEnd();
  }
  return TRUE;
}

BOOL CAudioEditorInputPin::StoreStream(const BYTE* pData, int nLength, std::int64_t llStart, std::int64_t llStop,
                                       bool bLast) {
  const int rate = Rate();
  int consumed = 0;
  while (consumed < nLength) {
    m_spaceAvailable.Wait(kPoll);
    if (GivingUp()) return FALSE;
    CAutoLock lock(&m_slotLock);
    if (AwaitingSeek()) return TRUE;
    if (!RoomInBlock()) continue;
    const int capacity = BlockBytes();
    const std::int64_t at = TimeAt(llStart, llStop, consumed, nLength);
    if (at > m_llNextExpected && m_bExpectedKnown) {
      // A gap is filled with silence.
      if (m_nFill == 0) m_llBlockStart = m_llNextExpected;
      const std::int64_t frames = static_cast<std::int64_t>((at - m_llNextExpected) * rate * 1e-7 + 0.5);
      const int pad = static_cast<int>(std::min<std::int64_t>(frames * m_nBlockAlign, capacity - m_nFill));
      std::memset(m_block.data() + m_nFill, 0, static_cast<size_t>(pad));
      m_nFill += pad;
      m_llNextExpected = at;
      if (m_nFill >= capacity) {
        BlockFull(false);
        continue;
      }
    }
    if (m_nFill == 0) m_llBlockStart = at;
    const int n = std::min(nLength - consumed, capacity - m_nFill);
    const bool final = bLast && consumed + n == nLength;
    if (Append(pData, nLength, &consumed, n, llStart, llStop, final)) return TRUE;
    if (final) MarkEnd();
  }
  return TRUE;
}

BOOL CAudioEditorInputPin::TakeBlock(std::int64_t t, BYTE* pDst, int bSeek) {
  const size_t bytes = static_cast<size_t>(BlockBytes());
  if (bSeek) {
    m_llSeekTarget = t;
    m_bSeekPending = true;
    AlignTo(t);
  }
  if (!m_bAccepting) return FALSE;
  while (!IsFlushing()) {
    if (m_bSeekPending) {
      if (Clip() == nullptr) {
        m_bSeekPending = false;
        return FALSE;
      }
      if (m_llSeekTarget < SourceOut()) {
        // What the block holds is from before the seek; the sound from the
        // new position starts at t.
        m_llSeekTarget = m_pEditor->Instance()->SourceSeekTime(Clip(), std::max(m_llSeekTarget.load(), t));
        AlignTo(t);
        StartSeek();
      }
      m_bSeekPending = false;
    }
    m_dataAvailable.Wait(kPoll);
    if (GivingUp()) return FALSE;
    CAutoLock lock(&m_slotLock);
    if (m_ready.empty()) {
      if (m_bEndOfData) {
        std::memset(pDst, 0, bytes);
        return TRUE;
      }
      continue;
    }
    Block& front = m_ready.front();
    const std::int64_t m = t + m_llUnitDuration / 2;
    if (m < front.start) {
      std::memset(pDst, 0, bytes);  // the block is for later
      return TRUE;
    }
    const bool fits = m <= front.end;
    if (fits) {
      std::memcpy(pDst, front.data.data(), bytes);
      m_bAlignHeld = false;
    }
    // Taken, or too old: either way the source may fill the next block
    // (woken only once half the blocks are free). After the last block the
    // next fetch finds the end without waiting.
    m_spare.push_back(std::move(front.data));
    m_ready.pop_front();
    if (m_ready.empty() && !m_bEndOfData) m_dataAvailable.Reset();
    if (m_ready.size() <= kReadyBlocks / 2) m_spaceAvailable.Set();
    if (fits) return TRUE;
  }
  return FALSE;
}

BYTE* CAudioEditorInputPin::FetchAudioBlock(std::int64_t t, int* pnSize, int bSeek) {
  m_out.resize(static_cast<size_t>(BlockBytes()));
  if (pnSize) *pnSize = BlockBytes();
  if (!TakeBlock(t, m_out.data(), bSeek)) std::fill(m_out.begin(), m_out.end(), 0);
  return m_out.data();
}

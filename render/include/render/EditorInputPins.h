// The input pins "In 1".."In 255" of the editors, where the sources of the
// clips meet the composer. The source's streaming thread pushes samples in
// (Receive) and is held while the pin's one-unit buffer is full; the editor's
// worker thread takes the unit that belongs to a source time (FetchFrame,
// FetchAudioBlock). Each pin seeks its source on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include <dshow/streams.h>

class CEditorFilter;
class ZtClipInst;
class ZtDShowEncodingInst;

// The pin's own lock comes first, so that it exists before the pin base.
struct CEditorPinLocks {
  CCritSec m_pinLock;
};

class CEditorInputPin : private CEditorPinLocks, public CBaseInputPin, public CAMThread {
 public:
  CEditorInputPin(CEditorFilter* pFilter, int nNumber, HRESULT* phr);
  ~CEditorInputPin() override;

  // The clip whose source this pin takes (none: samples are refused).
  void MapClip(ZtClipInst* pClip) { m_pClip = pClip; }
  ZtClipInst* Clip() const { return m_pClip.load(); }
  // Set at connection: the source time to continue from (the clip's in
  // point), the output unit's duration, and for sources that stamp from
  // zero after every seek (ASF) that their first sample takes the target.
  std::atomic<std::int64_t> m_llSeekTarget{0};
  std::int64_t m_llUnitDuration = 0;
  bool m_bTimeBase = false;

  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT CheckStreaming() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT Receive(IMediaSample* pSample) override;

  // Empties the buffer and lets a held source go on.
  virtual void ResetBuffer() = 0;
  // Every wait returns at once until the next ResetBuffer.
  void AbortWaits();
  // The source continues from llTarget (a source time): it is seeked when
  // the composer next fetches from this pin, or by SeekSourceNow.
  void SetSeekTarget(std::int64_t llTarget) {
    m_llSeekTarget = llTarget;
    m_bSeekPending = true;
  }
  // Seeks the source to the target on the calling thread (when the target
  // lies before the clip's out point) and clears the pending seek.
  void SeekSourceNow();
  // A seek of the source was asked for and the source has not yet been
  // flushed by it: what it sends meanwhile is from the old position and is
  // dropped.
  bool AwaitingSeek() const { return m_nSeeksServed.load() != m_nSeeksAsked.load(); }
  bool EndOfData() const { return m_bEndOfData.load(); }

  // Waits of the source and the composer are re-checked this often (ms).
  static constexpr DWORD kPoll = 200;

 protected:
  enum { CmdIdle = 0, CmdSeek = 1, CmdExit = 2 };
  DWORD ThreadProc() override;
  // Stores a sample whose times already carry the time offset; FALSE when
  // the pin gave up (flush, stop, abort).
  virtual BOOL Store(IMediaSample* pSample, std::int64_t llStart, std::int64_t llStop, bool bLast) = 0;
  virtual void Empty() = 0;
  // Under the slot lock: the source has no more data for the clip.
  virtual void MarkEnd() {
    m_bEndOfData = true;
    m_dataAvailable.Set();
  }
  // Starts the seek to the target on the pin's thread (the caller does not
  // wait for the seek itself).
  void StartSeek();
  // Seeks the source to the target under the seek lock; the seek counts as
  // served once the source flushed (or the call returned).
  void SeekUpstream(unsigned nSeek);
  std::int64_t SourceIn() const;
  std::int64_t SourceOut() const;
  bool GivingUp() const { return IsFlushing() || m_bAbort.load() || !m_bAccepting.load() || IsStopped(); }
  // The source is parked (past the clip's end) until the buffer is reset,
  // a flush begins, the pin stops or an abort comes.
  HRESULT Park();

  CEditorFilter* m_pEditor;
  std::atomic<ZtClipInst*> m_pClip{nullptr};
  std::atomic<bool> m_bEndOfData{false};
  std::atomic<bool> m_bFirstSample{true};
  std::atomic<bool> m_bAccepting{true};
  std::atomic<bool> m_bAbort{false};
  std::atomic<bool> m_bSeekPending{false};
  std::atomic<std::int64_t> m_llTimeOffset{0};
  std::atomic<unsigned> m_nResets{0};  // counts ResetBuffer calls, for parked sources
  CAMEvent m_dataAvailable{TRUE};
  CAMEvent m_spaceAvailable{TRUE};
  CCritSec m_slotLock;
  // Serialises upstream seeks; the seek never takes the filter's lock.
  CCritSec m_seekLock;
  std::atomic<unsigned> m_nSeeksAsked{0};
  std::atomic<unsigned> m_nSeeksServed{0};
  std::atomic<unsigned> m_nSeekRunning{0};  // the seek under way, 0 when none
};

class CVideoEditorInputPin final : public CEditorInputPin {
 public:
  CVideoEditorInputPin(CEditorFilter* pFilter, int nNumber, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // The stored frame for source time t (the earliest whose stop is not
  // before t + half a frame), or none; valid until the next fetch.
  BYTE* FetchFrame(std::int64_t t, int* pnSize, int bSeek);
  void ResetBuffer() override;
  // The bitmap header of the connected pictures, or none. Pictures of a
  // negative height (top-down rows) are stored bottom-up.
  const BITMAPINFOHEADER* ConnectedPicture() const;

 protected:
  BOOL Store(IMediaSample* pSample, std::int64_t llStart, std::int64_t llStop, bool bLast) override;
  void Empty() override { ResetBuffer(); }

 private:
  struct Slot {
    std::vector<BYTE> data;
    std::int64_t start = 0, stop = 0;
  };
  // Frames held: 0 or 1 (the ring of two slots keeps the last one read).
  bool RingEmpty() const { return m_nStored == 0; }
  Slot m_slots[2];
  int m_nWrite = 0;   // slot the next frame goes to
  int m_nStored = 0;  // 0 or 1
  int m_nLastRead = -1;
};

class CAudioEditorInputPin final : public CEditorInputPin {
 public:
  CAudioEditorInputPin(CEditorFilter* pFilter, int nNumber, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  // One block of 1152 sample frames for source time t: the block that
  // covers t, or silence. Always the pin's output block.
  BYTE* FetchAudioBlock(std::int64_t t, int* pnSize, int bSeek);
  void ResetBuffer() override;
  // The next block starts exactly at source time t, the time the composer
  // asks for: sound before t (and before the seek target) is cut, a later
  // start is preceded by silence. Holds until the composer has taken a
  // block: a reset (the flush of a seek) starts the block at t again.
  void AlignTo(std::int64_t t);
  // Set at connection: the render's block alignment, and whether the
  // source is a stream opened from a URL.
  int m_nBlockAlign = 4;
  bool m_bStreamSource = false;
  // Whole blocks the source may assemble ahead of the composer. More than
  // one, so that a source faster than the composer is not woken for every
  // block: once held, it goes on when half of them have been taken.
  static constexpr size_t kReadyBlocks = 16;

 protected:
  BOOL Store(IMediaSample* pSample, std::int64_t llStart, std::int64_t llStop, bool bLast) override;
  void Empty() override { ResetBuffer(); }
  // A partly filled last block is completed with silence.
  void MarkEnd() override;

 private:
  BOOL TakeBlock(std::int64_t t, BYTE* pDst, int bSeek);
  // Stores without moving or discarding: a gap after the next expected time
  // is filled with silence, early data is copied as it is.
  BOOL StoreStream(const BYTE* pData, int nLength, std::int64_t llStart, std::int64_t llStop, bool bLast);
  int BlockBytes() const { return 1152 * m_nBlockAlign; }
  int Rate() const;
  // After the block filled: it joins the ready blocks for the composer,
  // and the source assembles the next one (it waits once kReadyBlocks are
  // ready).
  void BlockFull(bool bLast);
  // Under the slot lock: the ready blocks are dropped (kept for reuse).
  void DropReady();
  // Under the slot lock: an assembly block exists and the source may fill it.
  bool RoomInBlock();
  // Source time of the byte at nConsumed of a sample.
  static std::int64_t TimeAt(std::int64_t llStart, std::int64_t llStop, int nConsumed, int nLength);
  // Whole sample frames of a sample of nFrames that lie before time t.
  static int FramesBefore(std::int64_t t, std::int64_t llStart, std::int64_t llStop, int nFrames);
  // Copies n bytes on; true when the sample ends here (last block full).
  bool Append(const BYTE* pData, int nLength, int* pnConsumed, int n, std::int64_t llStart, std::int64_t llStop,
              bool bLast);
  // Under the slot lock: the first block's origin after a reset.
  void ApplyAlignment();
  struct Block {
    std::vector<BYTE> data;
    std::int64_t start = 0, end = 0;  // source times of its first byte and of the byte after it
  };
  std::vector<BYTE> m_block;  // assembly buffer, empty while none
  int m_nFill = 0;
  std::deque<Block> m_ready;                // full blocks, oldest first
  std::vector<std::vector<BYTE>> m_spare;   // their buffers, for reuse
  bool m_bSourceHeld = false;              // the blocks were all ready: wait for half
  std::vector<BYTE> m_out;
  std::int64_t m_llLastStart = 0, m_llLastStop = 0;
  bool m_bStoredSince = false;  // a sample was stored since the last reset
  std::int64_t m_llBlockStart = 0;
  std::int64_t m_llNextExpected = 0;
  bool m_bExpectedKnown = false;
  bool m_bAligning = false;     // the next sound stored starts the block at m_llAlignTo
  bool m_bAlignHeld = false;    // until the composer takes a block
  std::int64_t m_llAlignTo = 0;
};

// The head of every render graph: the "Video Editor" and the "Audio Editor".
// Each walks the render range on a worker thread of its own, has the render
// instance compose the frame (RGB24) or the block of 1152 sample frames (PCM)
// of each instant, and delivers it on its one output pin "Output". Input pins
// "In 1".."In 255" take the sources of clips (EditorInputPins.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include <dshow/seeking.h>
#include <dshow/streams.h>

class ZtDShowEncodingInst;
class CEditorFilter;
class CEditorInputPin;

extern const GUID CLSID_ZtVideoEditor;
extern const GUID CLSID_ZtAudioEditor;

// TRUE for video media of the RGB24 subtype with a 24-bit bitmap header.
BOOL IsRgb24VideoType(const AM_MEDIA_TYPE* pmt);

class CEditorOutputPin final : public CBaseOutputPin {
 public:
  CEditorOutputPin(CEditorFilter* pFilter, CCritSec* pLock, HRESULT* phr);
  ~CEditorOutputPin() override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT QueryId(LPWSTR* Id) override;
  HRESULT Notify(IBaseFilter* pSelf, Quality q) override;
  HRESULT Active() override;
  // IMediaSeeking of the filter, in a preview (for the renderer's seeking
  // that reaches upstream through this pin).
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // An export's video goes downstream from a queue of its own, so that the
  // next frame is composed while the last one is coded; sound, and every
  // preview, is delivered directly.
  HRESULT Deliver(IMediaSample* pSample) override;
  HRESULT DeliverEndOfStream() override;
  // Ends the delivery queue (after the worker has stopped).
  void CloseQueue();

 private:
  CEditorFilter* m_pEditor;
  COutputQueue* m_pQueue = nullptr;
};

// The position of a preview: the player seeks the editors through it. A new
// start restarts the filter's stream there; stop and rate are only kept.
class CEditorSeeking : public CSourceSeeking {
 public:
  CEditorSeeking(CEditorFilter* pFilter, LPCSTR pName, REFERENCE_TIME llDuration, HRESULT* phr);
  // Start, stop and rate, read under the seeking lock.
  void GetSegment(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop, double* pRate);
  // Duration and stop become llDuration.
  void SetDuration(REFERENCE_TIME llDuration);

 protected:
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }

 private:
  CCritSec m_seekLock;
  CEditorFilter* m_pFilter;
};

class CVideoEditorSeeking final : public CEditorSeeking {
 public:
  CVideoEditorSeeking(CEditorFilter* pFilter, REFERENCE_TIME llDuration, HRESULT* phr)
      : CEditorSeeking(pFilter, "VidSeek", llDuration, phr) {}
};

class CAudioEditorSeeking final : public CEditorSeeking {
 public:
  CAudioEditorSeeking(CEditorFilter* pFilter, REFERENCE_TIME llDuration, HRESULT* phr)
      : CEditorSeeking(pFilter, "AudSeek", llDuration, phr) {}
};

// The state lock comes first, so that it exists before the filter base.
struct CEditorLocks {
  CCritSec m_stateLock;
};

class CEditorFilter : private CEditorLocks, public CBaseFilter, public CAMThread {
 public:
  // nKind 0 video, 1 audio; the instance outlives the filter (or is held by
  // it, HoldInstance).
  CEditorFilter(ZtDShowEncodingInst* pInst, int nKind, LPCSTR pName, IUnknown* pUnk, REFCLSID clsid,
                HRESULT* phr);
  ~CEditorFilter() override;

  // IMediaSeeking only in a preview: the seeking object, made on first request.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
  HRESULT Pause() override;
  HRESULT Stop() override;

  // The next input pin, not yet registered; AddInputPin registers it after
  // its source connected (FALSE when 255 are registered already).
  CEditorInputPin* CreateNextInputPin();
  BOOL AddInputPin(CEditorInputPin* pPin);
  int InputPinCount() const { return m_nInputs; }
  CEditorOutputPin* OutputPin() const { return m_pOutput; }

  int Kind() const { return m_nKind; }
  ZtDShowEncodingInst* Instance() const { return m_pInst; }
  // 1 once the compose loop has ended its stream.
  int IsDone() const { return m_bDone.load(); }
  // The time of the next unit to compose.
  std::int64_t CurrentTime() const { return m_llCurrent.load(); }
  // S_OK, or what the downstream answered when it kept refusing a unit (the
  // stream then ended early).
  HRESULT DeliveryResult() const { return m_hrDelivery.load(); }
  // Deliveries tried at one instant before the stream gives up.
  static constexpr int kDeliveryTries = 10;

  // A report of a video renderer more than 2 s behind: the frame composed
  // next is held and repeated until the stream has made up the lateness, and
  // the sources then continue from there. Ignored during a catch-up, for
  // sound, and for reports of 2 s or less.
  void OnLateness(const Quality& q);
  // After a seek of a preview: the stream restarts at the seeking object's
  // start, each source continuing from its clip's time there.
  HRESULT RestartFromSeek();
  // The preview's range changed: the compose loop takes the new duration.
  void RefreshDuration() { m_bRefreshDuration = 1; }
  // 0 none, 1 requested, 2 repeating the held frame.
  int CatchUpState() const { return m_nCatchUp.load(); }
  // The seeking object, or none outside a preview (made on first request).
  CEditorSeeking* Seeking();
  // Keeps the render instance alive as long as the filter (a preview's
  // instance belongs to its editors).
  void HoldInstance(std::shared_ptr<ZtDShowEncodingInst> inst) { m_keepInst = std::move(inst); }

 protected:
  DWORD ThreadProc() override;

 private:
  enum { CmdIdle = 0, CmdRun = 1, CmdExit = 2 };
  HRESULT StartWorker();
  void StopWorker();
  void RunComposeLoop();
  void ResetInputs();
  // Each mapped input pin continues from its clip's source time of the
  // timeline time t at its next fetch.
  void SetInputSeekTargets(std::int64_t t);

  std::shared_ptr<ZtDShowEncodingInst> m_keepInst;  // released after the pins went
  ZtDShowEncodingInst* m_pInst;
  int m_nKind;
  std::atomic<int> m_bDone{0};
  std::atomic<std::int64_t> m_llCurrent{0};
  std::atomic<HRESULT> m_hrDelivery{S_OK};
  CEditorOutputPin* m_pOutput = nullptr;
  // Guards the pin table, not the state: sources are connected on the
  // worker thread while a stop may hold the state lock waiting for it.
  CCritSec m_pinTableLock;
  CEditorInputPin* m_inputs[256] = {};  // 1..m_nInputs registered
  int m_nInputs = 0;
  std::vector<CEditorInputPin*> m_created;  // every input pin made, owned
  int m_nCommand = CmdExit;                  // last command sent to the worker
  std::atomic<CEditorSeeking*> m_pSeeking{nullptr};  // one reference, in a preview
  // What the last seek set, for the compose loop (which takes no lock).
  std::atomic<std::int64_t> m_llSegmentStart{0};
  std::atomic<std::int64_t> m_llSegmentStop{0};
  std::atomic<double> m_dSegmentRate{1.0};
  std::atomic<int> m_bHold{0};
  std::atomic<int> m_bRefreshDuration{0};
  std::atomic<int> m_nCatchUp{0};
  std::atomic<std::int64_t> m_llCatchUpTarget{0};
};

class CVideoEditorFilter final : public CEditorFilter {
 public:
  CVideoEditorFilter(ZtDShowEncodingInst* pInst, IUnknown* pUnk, HRESULT* phr)
      : CEditorFilter(pInst, 0, "VEditor", pUnk, CLSID_ZtVideoEditor, phr) {}
};

class CAudioEditorFilter final : public CEditorFilter {
 public:
  CAudioEditorFilter(ZtDShowEncodingInst* pInst, IUnknown* pUnk, HRESULT* phr)
      : CEditorFilter(pInst, 1, "AEditor", pUnk, CLSID_ZtAudioEditor, phr) {}
  // The render's PCM format with the same tag, channels, rate and bits.
  static HRESULT CheckAudioType(ZtDShowEncodingInst* pInst, const AM_MEDIA_TYPE* pmt);
};

// A new editor of the kind with one reference for the caller.
HRESULT ZtCreateEditorFilter(ZtDShowEncodingInst* pInst, int nKind, CEditorFilter** ppFilter);

// Per-render state of clips and tracks. Times are signed 64-bit counts of
// 100 ns unless they are called seconds.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include <engine/ZtObject.h>

class ZtClip;
class ZtUserClip;
class ZtTargetInst;
class ZtConverterClass;
class ZtUserClipClass;

class ZtClipInst : public CObject {
  ZT_DECLARE_RUNTIME_CLASS(ZtClipInst, CObject)

 public:
  ZtClipInst(ZtClip* pClip, ZtTargetInst* pInst, void* pGraph);
  ~ZtClipInst() override = default;

  // Forgets the current data (nothing is freed).
  virtual void Reset();
  // Fetches the data for a timeline time; TRUE when data is present.
  virtual BOOL Fetch(std::int64_t llTime);
  // Forgets data, size and converted data.
  virtual void Release();
  // True when the last Fetch found no data because the clip's source could
  // not give it (rather than because the clip has none to give).
  virtual bool FetchFailed() const { return false; }

  // Copies the clip's times (and converter) again and sets the resync flag.
  // Runs on the editing thread inside a clip-edit bracket.
  void SyncWithClip();
  // Source time of a timeline time, clamped to the in point before the start.
  std::int64_t ToSourceTime(std::int64_t llTime) const;
  // The data as the composer should use it, converted at most once.
  void* ApplyConverter();
  int OnSampleTimes(int, int, int, int, int, int, int, int, int, int, int) { return 0; }

  // Reads and clears the resync flag (the render's sample fetch).
  int TakeResync() { return m_bResync.exchange(0); }

  BITMAPINFOHEADER m_videoFormat{};
  WAVEFORMATEX m_audioFormat{};
  int m_nFitMode;
  std::atomic<int> m_nKind;  // follows the clip's track, changed under both locks
  ZtClip* m_pClip;             // not owned
  ZtTargetInst* m_pTargetInst; // not owned
  void* m_pGraph;
  int m_bFirstFetch = 0;
  std::atomic<int> m_bRetired{0};
  std::atomic<int> m_bResync{0};
  void* m_pData = nullptr;
  int m_nDataSize = 0;
  std::int64_t m_llDataTime = 0;
  void* m_pConverted = nullptr;
  double m_dStart = 0.0;
  double m_dEnd = 0.0;
  double m_dInPoint = 0.0;
  double m_dOutPoint = 0.0;
  int m_bSpeed = 0;
  double m_dSpeed = 1.0;
  ZtConverterClass* m_pConverter = nullptr;
  CObject* m_pConverterObject = nullptr;

 protected:
  void CopyFromClip();
  // The clip-edit lock of the instance's current kind.
  std::unique_lock<std::mutex> LockKind();
};

class ZtUserClipInst : public ZtClipInst {
  ZT_DECLARE_RUNTIME_CLASS(ZtUserClipInst, ZtClipInst)

 public:
  // Opens the class's frame source for the render.
  ZtUserClipInst(ZtUserClip* pClip, ZtTargetInst* pInst, void* pGraph);
  ~ZtUserClipInst() override;

  void Reset() override;
  BOOL Fetch(std::int64_t llTime) override;
  void Release() override;
  // The class's frame callback refused the last frame asked for.
  bool FetchFailed() const override { return m_bFrameRefused; }

  int m_nFrameSize = 0;

 private:
  friend class ZtUserClipClass;
  // Kept from the clip, which may be destroyed before a retired instance;
  // nullptr once the class is destroyed.
  ZtUserClipClass* m_pClass;
  void* m_pUserData;
  bool m_bOpen = false;
  bool m_bFrameRefused = false;
};

class ZtTrackInst : public CObject {
  ZT_DECLARE_RUNTIME_CLASS(ZtTrackInst, CObject)

 public:
  ZtTrackInst(ZtClip* pTrack, ZtTargetInst* pInst, void* pGraph);
  ~ZtTrackInst() override;

  ZtClipInst* FindClipInst(const ZtClip* pClip) const;
  // Re-orders the instances after an edit; see the implementation.
  void Rebuild(ZtClipInst* pCarried);
  // Adds the instances that cover a time to out.
  void GetClipsAt(std::int64_t llTime, std::vector<ZtClipInst*>& out);
  int GetCount() const { return static_cast<int>(m_insts.size()); }
  ZtClipInst* GetAt(int nIndex) const;

  ZtClip* m_pTrack;                  // not owned
  std::vector<ZtClipInst*> m_insts;  // owned, in the track's order
  void* m_pGraph;
  ZtTargetInst* m_pTargetInst;

 private:
  void RefreshSearch();
  int m_nKind;
  // Running maximum of the instances' end times in units, for the search.
  std::vector<std::int64_t> m_maxEnd;
};

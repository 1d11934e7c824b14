// Target instances: one running render or preview of a target, with the
// clip-edit and filter-edit locks that keep editing and rendering apart.
#pragma once

#include <cstdint>
#include <mutex>

#include <engine/ZtObject.h>

class ZtTarget;
class ZtJoblist;
class ZtClipInst;

class ZtTargetInst : public CObject {
  ZT_DECLARE_RUNTIME_CLASS(ZtTargetInst, CObject)

 public:
  // Registers itself with the target.
  ZtTargetInst(ZtTarget* pTarget, void* pGraph);
  ~ZtTargetInst() override;

  // Data of the clip instance's source at a source time; NULL in the base.
  virtual void* FetchClipSample(ZtClipInst* pInst, std::int64_t llSourceTime, int* pnSize);
  virtual BOOL LockClips(int nKind);
  virtual BOOL UnlockClips(int nKind, CObject* pObject, int nEvent);
  virtual BOOL LockFilters(int nKind);
  virtual BOOL UnlockFilters(int nKind, CObject* pObject, int nEvent);
  virtual BOOL Render(BOOL bPreview);

  BITMAPINFOHEADER* GetVideoFormat() { return &m_videoFormat; }
  WAVEFORMATEX* GetAudioFormat() { return &m_audioFormat; }
  int GetFrameBytes() const;
  int GetAudioBlockBytes() const;

  // The locks, for render threads (kind 0 video, 1 audio).
  std::mutex& ClipLock(int nKind) { return m_clipLocks[nKind & 1]; }
  std::mutex& FilterLock(int nKind) { return m_filterLocks[nKind & 1]; }

  ZtTarget* m_pTarget;
  void* m_pGraph;
  double m_dFrameRate;
  BITMAPINFOHEADER m_videoFormat{};
  WAVEFORMATEX m_audioFormat{};
  int m_bPreview = 0;
  ZtJoblist* m_pJoblist;

 private:
  std::mutex m_clipLocks[2];
  std::mutex m_filterLocks[2];
};

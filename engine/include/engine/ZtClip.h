// Clips and tracks. A file clip shows a stretch of a media file at a position
// on the timeline; a track is a clip without a file that keeps its child clips
// sorted by time. Filters hang on clips (tracks included).
#pragma once

#include <string>
#include <vector>

#include <engine/ZtEditObj.h>

class ZtFile;
class ZtFilter;
class ZtTarget;
class ZtTargetInst;
class ZtClipInst;
class ZtTrackInst;
class ZtConverterClass;

enum ZtTrackKind { ZtTrackVideo = 0, ZtTrackAudio = 1 };

// What an edit tells the render instances when it ends.
enum ZtEditEvent {
  ZtEditHookChanged = 0,  // frame hook changed, or a rolled-back begin
  ZtEditAdded = 1,
  ZtEditMoved = 2,        // moved or retimed (a replaced converter too)
  ZtEditRemoved = 3,
};

// Draws a clip's frames during a render; see the composer for the protocol.
using ZtFrameHookProc = int (*)(void* pContext, double dSeconds, void* pDestination,
                                void* pSource, const BITMAPINFOHEADER* pDestinationFormat,
                                const BITMAPINFOHEADER* pSourceFormat);

class ZtClip : public ZtEditObj {
  ZT_DECLARE_RUNTIME_CLASS(ZtClip, ZtEditObj)

 public:
  // File clip: length is the smaller of (out - in) and the file's duration.
  ZtClip(ZtFile* pFile, double dInPoint, double dOutPoint, double dPosition);
  // Track (no file).
  ZtClip(int nKind, double dStart, double dEnd);
  ~ZtClip() override;

  int GetFrame(ZtFrameProc pProc, void* pContext, int nWidth, int nHeight) override;
  HWND ShowProperties(HWND hParent, HWND hCurrent) override;
  ZtFile* GetFile() override { return m_pFile; }
  double GetFrameRate() override;

  virtual ZtTarget* GetTarget() { return m_pTarget; }
  virtual double GetChildrenEnd();
  virtual BITMAPINFOHEADER* GetVideoFormat();
  virtual WAVEFORMATEX* GetAudioFormat();
  virtual ZtClipInst* CreateInstance(ZtTargetInst* pInst, void* pGraph);

  ZtTrackInst* CreateTrackInst(ZtTargetInst* pInst, void* pGraph);
  ZtClip* Clone();

  // Out point: in point + length (times the speed factor when it applies).
  double GetOutPoint() const;

  int GetFilterCount() const { return static_cast<int>(m_filters.size()); }
  ZtFilter* GetFilter(int nIndex) const;
  int GetChildCount() const { return static_cast<int>(m_children.size()); }
  ZtClip* GetChild(int nIndex) const;
  int GetLinkedClipCount() const { return static_cast<int>(m_linked.size()); }
  ZtClip* GetLinkedClip(int nIndex) const;
  void Link(ZtClip* pOther, BOOL bLink);

  BOOL UsesFileName(const char* pszName);
  BOOL UsesFile(ZtFile* pFile);
  BOOL IsPlainCopy() const;

  BOOL InsertChild(ZtClip* pClip, BOOL bHeld);
  BOOL RemoveChild(ZtClip* pClip);
  BOOL MoveChild(ZtClip* pClip, double dInPoint, double dOutPoint, double dPosition);
  BOOL AddFilter(ZtFilter* pFilter);
  BOOL RemoveFilter(ZtFilter* pFilter);
  BOOL MoveFilter(ZtFilter* pFilter, double dStart, double dEnd, int nIndex);
  BOOL SetFrameHook(ZtFrameHookProc pHook, void* pContext);
  BOOL SetConverter(ZtConverterClass* pClass, CObject* pClientObject);

  // Takes the clip out of this track's children without destroying it.
  bool DetachChild(ZtClip* pClip);

  std::string m_strLabel;
  int m_nLabelA = 0;
  int m_nLabelB = 0;
  std::string m_strSecondText;
  void* m_pInterface = nullptr;  // never set in the system
  int m_nReserved = 0;
  int m_nFitMode = 0;
  ZtFrameHookProc m_pFrameHook = nullptr;
  void* m_pFrameHookContext = nullptr;
  double m_dInPoint = 0.0;
  int m_bSpeed = 0;
  double m_dSpeed = 1.0;
  int m_bOverlay = 0;
  int m_bMix = 0;
  int m_nKind = ZtTrackVideo;
  ZtTarget* m_pTarget = nullptr;
  ZtClip* m_pParent = nullptr;
  ZtFile* m_pFile = nullptr;          // not owned
  std::vector<ZtFilter*> m_filters;   // owned, by category
  std::vector<ZtClip*> m_children;    // owned, sorted by start, then end
  std::vector<ZtClip*> m_linked;      // not owned
  ZtClip* m_pLinkOwner = nullptr;
  ZtConverterClass* m_pConverter = nullptr;
  CObject* m_pConverterObject = nullptr;
  int m_bOwnsConverterObject = 0;

 private:
  void DestroyConverterObject();
  size_t FindChild(const ZtClip* pClip) const;

  bool m_bMoving = false;  // set while linked clips follow a move
};

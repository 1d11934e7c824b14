// The timeline's objects without a window: the audio row and the frame row
// with one CChartClip per engine clip, the ruler mapping from frames to
// pixels, the selection, and the mouse gestures with what they change in the
// engine. CTimelineView draws a model and feeds it the mouse; the storyboard
// commands work on the same model.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <engine/ZtObject.h>
#include <win/types.h>

// Key-state flags of the mouse operations.
enum : UINT {
  kMouseLeft = 0x1,
  kMouseRight = 0x2,
  kMouseShift = 0x4,
  kMouseControl = 0x8,
  kMouseMiddle = 0x10,
};

enum class TimelineCursor { Arrow, NotAllowed };

// What the timeline tells its owner (the storyboard).
class ITimelineOwner {
 public:
  virtual ~ITimelineOwner() = default;
  // The name the engine keeps for a clip (for image frames the picture path).
  virtual std::string GetClipName(ZtHandle hClip) = 0;
  // Displays the frame and total texts of the model.
  virtual void ShowFrameInfo() = 0;
  virtual void NotifyEditBegin() = 0;
  virtual void NotifyEditEnd() = 0;
  virtual void NotifyFrameSelected(ZtHandle hClip) = 0;
  // A plain click made this frame the selection.
  virtual void NotifyFrameClicked(ZtHandle) {}
  // Right click: the point in chart coordinates, the engine clip under it or null.
  virtual void NotifyStoryboardMenu(POINT point, ZtHandle hClip) = 0;
};

class CChartTrack;

class CChartClip {
 public:
  int m_bLook = 0;                 // 0 storyboard frame, 1 audio clip
  std::string m_strDisplayName;    // the name behind its last separator
  ZtHandle m_hClip = nullptr;
  std::string m_strName;
  int m_nSourceLength = 0;         // whole seconds
  double m_dRate = 29.97;
  int m_nStartFrame = 0;
  int m_nEndFrame = 0;
  int m_bMark = 0;                 // drawn crossed out; re-timing skips it
  int m_bIntroTitle = 0;
  int m_bEndingTitle = 0;
  ZtHandle m_hTitleFilter = nullptr;
  ZtHandle m_hAttachedClip = nullptr;  // moved with the frame, deleted with it
  // A picture frame whose file is missing: it plays as a colour frame and is
  // saved back as the picture frame it stands for.
  std::string m_strMissingFile;
  int m_nAttachedValue = 0;
  double m_dLength = 1.0;          // in frames
  int m_bEnabled = 1;
  int m_nIndex = 0;                // 1-based position in its row
  RECT m_rect{};                   // relative to the row
  CChartTrack* m_pParent = nullptr;

  bool IsTitleFrame() const { return m_bIntroTitle != 0 || m_bEndingTitle != 0; }
};

class CTimelineModel;

class CChartTrack {
 public:
  CChartTrack(CTimelineModel* pModel, int nRowType, int nRowIndex, const char* pszName)
      : m_pModel(pModel), m_nRowType(nRowType), m_nRowIndex(nRowIndex), m_strName(pszName) {}

  int GetCount() const { return static_cast<int>(m_clips.size()); }
  CChartClip* GetClipAt(int index, int flag = 1) const;
  int IndexOf(const CChartClip* pClip) const;
  int IndexOfClip(ZtHandle hClip) const;
  CChartClip* FindByEngineClip(ZtHandle hClip) const;
  CChartClip* AddClip(ZtHandle hClip, const std::string& name, int nSourceLength, int nStartFrame,
                      int nEndFrame, double dRate);
  bool InsertClip(CChartClip* pClip, int index);
  // Takes the clip out of the row and frees it; with bDelete its engine clip
  // goes too.
  void RemoveClip(CChartClip* pClip, bool bDelete);
  void SortByStart();
  void Relayout();
  void RemoveAllClips();
  // Gives the clips from position `from` on their 1-based index; those before
  // it keep theirs.
  void Renumber(int from = 0);
  // The row's clips in order (owned by the row).
  const std::vector<std::unique_ptr<CChartClip>>& Clips() const { return m_clips; }

  // Geometry: rectangle relative to the client; absolute origin in chart
  // coordinates.
  RECT m_rect{};
  POINT GetAbsOrigin() const;
  RECT GetAbsRect(const CChartClip* pClip) const;

  // Hit testing (point in chart coordinates). Mode 0: an edge within one
  // pixel, then the rectangle; mode 1: left <= x <= right, height not tested.
  CChartClip* HitClip(POINT pt, int mode) const;
  int GetInsertIndex(POINT pt) const;
  int GetDropIndex(POINT pt) const;

  // Gestures.
  void OnLButtonDown(UINT flags, POINT pt);
  void OnLButtonUp(UINT flags, POINT pt);
  void OnMouseMove(UINT flags, POINT pt);
  void OnLButtonDblClk(UINT flags, POINT pt);
  void OnRButtonUp(UINT flags, POINT pt);

  void MoveSelectionTo(POINT pt);
  void ShiftClips(int from, int to, double delta);
  // False when the drop is refused (nothing changes then).
  bool MoveAudioClip(CChartClip* pSource, double dNewStart);

  CTimelineModel* m_pModel;
  int m_nRowType;   // 1 audio, 2 clip
  int m_nRowIndex;  // 0 audio, 1 clip
  std::string m_strName;
  int m_bDragging = 0;
  POINT m_ptDown{-1, -1};

 private:
  std::vector<std::unique_ptr<CChartClip>> m_clips;
};

class CTimelineModel {
 public:
  explicit CTimelineModel(ITimelineOwner* pOwner);

  // Rows.
  CChartTrack* GetClipTrack() { return &m_clipTrack; }
  CChartTrack* GetAudioTrack() { return &m_audioTrack; }
  CChartClip* GetClipAt(int index) { return m_clipTrack.GetClipAt(index, 1); }
  CChartTrack* FindTrackOfClip(ZtHandle hClip);
  CChartClip* GetFirstSelectedClip() const;
  CChartClip* AddFrameClip(ZtHandle hClip, double dPosition, double dLength);
  CChartClip* InsertFrameClip(ZtHandle hClip, int index, bool bRedraw);
  void RelayoutClipTrack() { m_clipTrack.Relayout(); }
  void RelayoutTracks() {
    m_audioTrack.Relayout();
    m_clipTrack.Relayout();
  }
  void RulerSizeChange();
  void SetZoom(int zoom);
  void ChangeScroll(const CChartClip* pClip);
  void ResetScroll();
  void ShowFrameInfo_SelectedClip();
  // Scroll position clamped to the range; the rows follow.
  void SetScrollPos(int pos);
  void Scroll(int delta) { SetScrollPos(m_nScrollPos + delta); }

  // Geometry for a window of the given size (chart coordinates).
  void SetSize(int width, int height);
  int ToPixel(double frame) const;
  RECT ClientRect() const { return m_rcClient; }
  RECT RulerRect() const { return m_rcRuler; }
  // Pixels are ints: the product is formed in 64 bits and held in range.
  int ScrollMax() const {
    return static_cast<int>(std::min<long long>((m_nRulerLength + 2LL) * m_nZoom, 2000000000LL));
  }
  int ThumbnailWidth() const { return m_nZoomLevel == 2 ? 75 : m_nZoomLevel == 3 ? 50 : 100; }

  // Selection.
  bool FindInSelection(const CChartClip* pClip, bool bRemove);
  bool SameParentAsSelection(const CChartClip* pClip) const;
  void ClearSelection() { m_selection.clear(); }
  void Select(CChartClip* pClip) { m_selection.push_back(pClip); }
  bool IsSelected(const CChartClip* pClip) const;
  void SelectInBand();

  // Mouse input in chart coordinates, routed as the window does.
  void OnLButtonDown(UINT flags, POINT pt);
  void OnLButtonUp(UINT flags, POINT pt);
  void OnMouseMove(UINT flags, POINT pt);
  void OnLButtonDblClk(UINT flags, POINT pt);
  void OnRButtonUp(UINT flags, POINT pt);
  void OnMouseWheel(int delta) { Scroll(delta <= 0 ? 2 * m_nZoom : -2 * m_nZoom); }

  // Drop feedback of a drag (empty: none).
  void DrawInsertMarker(const RECT& rc, POINT pt);
  void DrawDragFrame(const RECT& rc);

  // Time text "hh:mm:ss.ff" with sixtieths of a second.
  static std::string FormatTime(double seconds);
  // The 1-based frame number shown for a clip.
  int FrameNumberOf(const CChartClip* pClip) const;

  ITimelineOwner* m_pOwner;
  std::vector<CChartClip*> m_selection;  // last entry: the anchor
  bool m_bBand = false;
  POINT m_ptBandStart{0, 0}, m_ptBandEnd{0, 0};
  CChartTrack* m_pCaptured = nullptr;
  RECT m_rcMarker{};
  bool m_bMarkerIsFrame = false;
  TimelineCursor m_cursor = TimelineCursor::Arrow;
  int m_nFrameRate = 5;
  int m_nZoomLevel = 1;
  int m_nZoom = 100;
  int m_nScrollPos = 0;
  int m_nRulerLength = 20;
  int m_nTotalFrames = 0;
  std::string m_strFrameText, m_strTotalText;
  // Set whenever something visible changed; the view repaints and clears it.
  bool m_bDirty = true;

 private:
  CChartTrack* TrackAt(POINT pt);

  CChartTrack m_audioTrack;
  CChartTrack m_clipTrack;
  RECT m_rcClient{0, 24, 1, 136};
  RECT m_rcRuler{0, 1, 1, 25};
  int m_nWidth = 0;
};

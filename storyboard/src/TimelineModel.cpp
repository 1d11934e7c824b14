/*
 * Keeps a timeline of an audio row and a frame row, lays its clips out in pixels, and turns mouse
 * input into selections and moves that are written back to the engine. The model picks the track
 * under a press and sends it the later moves and the release, while the tracks share the model's
 * selection, cursor, marker and dirty flag. Each track owns its clip objects, but the selection
 * holds plain pointers, so a clip must leave the selection before it is freed. A move changes
 * engine times first, then the list order, and then lays the row out again.
 */
#include <storyboard/TimelineModel.h>

#include <storyboard/AudioClipRules.h>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include "ResourceText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// The right and bottom edges lie outside, so rectangles that merely touch do not both claim a
// point.
bool Contains(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Limits the value before the cast, because converting a double outside the range of int is
// undefined. The first test is negated so that NaN fails it too and gives the lower limit.
// Fractions are cut toward zero: 2.9 becomes 2 and -2.9 becomes -2.
int Truncate(double v) {
  if (!(v > -2e9)) return -2000000000;
  if (v > 2e9) return 2000000000;
  return static_cast<int>(v);
}

std::string DisplayNameOf(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// CChartTrack

CChartClip* CChartTrack::GetClipAt(int index, int flag) const {
  // A flag of 0 gives null whatever the index. Callers rely on null for an index outside the row,
  // for instance when they ask for the clip before the first.
  if (flag == 0 || index < 0 || index >= GetCount()) return nullptr;
  return m_clips[static_cast<size_t>(index)].get();
}

// Compares object pointers and returns a zero-based index, whereas m_nIndex counts from one.
int CChartTrack::IndexOf(const CChartClip* pClip) const {
  for (int i = 0; i < GetCount(); ++i)
    if (m_clips[static_cast<size_t>(i)].get() == pClip) return i;
  return -1;
}

int CChartTrack::IndexOfClip(ZtHandle hClip) const {
  for (int i = 0; i < GetCount(); ++i)
    if (m_clips[static_cast<size_t>(i)]->m_hClip == hClip) return i;
  return -1;
}

CChartClip* CChartTrack::FindByEngineClip(ZtHandle hClip) const {
  const int i = IndexOfClip(hClip);
  return i < 0 ? nullptr : m_clips[static_cast<size_t>(i)].get();
}

// Only creates the object. It is not in the row, and nobody owns it, until InsertClip takes it
// over.
CChartClip* CChartTrack::AddClip(ZtHandle hClip, const std::string& name, int nSourceLength,
                                 int nStartFrame, int nEndFrame, double dRate) {
  auto* p = new CChartClip;
  p->m_hClip = hClip;
  p->m_strName = name;
  p->m_strDisplayName = DisplayNameOf(name);
  p->m_nSourceLength = nSourceLength;
  p->m_nStartFrame = nStartFrame;
  p->m_nEndFrame = nEndFrame;
  p->m_dRate = dRate;
  p->m_pParent = this;
  return p;
}

// Takes ownership of pClip. An index below zero or past the end appends. Only the new clip gets a
// rectangle here; its neighbours keep theirs until Relayout.
bool CChartTrack::InsertClip(CChartClip* pClip, int index) {
  if (pClip == nullptr) return false;
  pClip->m_pParent = this;
  if (m_nRowType == 2) {
    // Placed at its index with its length until the next layout.
    const double start = index < 0 || index > GetCount() ? GetCount() : index;
    pClip->m_rect = {m_pModel->ToPixel(start), 1, m_pModel->ToPixel(start + pClip->m_dLength),
                     m_rect.bottom - m_rect.top - 1};
  } else {
    pClip->m_rect = {m_pModel->ToPixel(std::max(pClip->m_nStartFrame, 0)), 1,
                     m_pModel->ToPixel(pClip->m_nEndFrame), m_rect.bottom - m_rect.top - 1};
  }
  std::unique_ptr<CChartClip> owned(pClip);
  if (index < 0 || index >= GetCount()) index = GetCount();
  m_clips.insert(m_clips.begin() + index, std::move(owned));
  // Clips before the insertion point keep their numbers, so counting starts there.
  Renumber(index);
  m_pModel->m_bDirty = true;
  return true;
}

// Finds the entry by engine handle and from then on works with the row's own object p. Everything
// that points to p or its handle is cleared before the erase, which frees p. With bDelete false
// the engine clip lives on.
void CChartTrack::RemoveClip(CChartClip* pClip, bool bDelete) {
  if (pClip == nullptr) return;
  const int i = IndexOfClip(pClip->m_hClip);
  if (i < 0) return;
  CChartClip* p = m_clips[static_cast<size_t>(i)].get();
  m_pModel->FindInSelection(p, true);
  auto& sel = m_pModel->m_selection;
  sel.erase(std::remove(sel.begin(), sel.end(), p), sel.end());
  // A frame that anchors this audio clip forgets it.
  if (m_nRowType == 1)
    for (const auto& f : m_pModel->GetClipTrack()->Clips())
      if (f->m_hAttachedClip == p->m_hClip) {
        f->m_hAttachedClip = nullptr;
        f->m_nAttachedValue = 0;
      }
  if (bDelete && p->m_hClip != nullptr) ZteeDeleteObject(p->m_hClip);
  m_clips.erase(m_clips.begin() + i);
  Renumber(i);
  m_pModel->m_bDirty = true;
}

// The sort is stable, so clips with equal start times keep their order.
void CChartTrack::SortByStart() {
  std::stable_sort(m_clips.begin(), m_clips.end(), [](const auto& a, const auto& b) {
    return ZteeGetStartTime(a->m_hClip) < ZteeGetStartTime(b->m_hClip);
  });
  Renumber();
}

void CChartTrack::Renumber(int from) {
  for (int i = std::max(from, 0); i < GetCount(); ++i) m_clips[static_cast<size_t>(i)]->m_nIndex = i + 1;
}

// Frames are packed end to end by m_dLength, while sounds sit at their own frame range. At zoom
// 100 and scroll 0, two frames of length 1 cover 0 to 101 and 100 to 201: the extra pixel makes
// neighbours overlap at the border.
void CChartTrack::Relayout() {
  double counter = 0.0;
  const LONG bottom = m_rect.bottom - m_rect.top - 1;
  for (const auto& c : m_clips) {
    double start, end;
    if (m_nRowType == 2) {
      start = counter;
      end = Truncate(counter + c->m_dLength);
      counter = end;
    } else {
      start = std::max(c->m_nStartFrame, 0);
      end = c->m_nEndFrame;
    }
    c->m_rect = {m_pModel->ToPixel(start), 1, m_pModel->ToPixel(end) + 1, bottom};
  }
  Renumber();
  m_pModel->m_bDirty = true;
}

// Deletes titles and engine clips first, then clears pointers, then frees the objects. The
// selection is filtered through m_pParent, so the clips must still exist at that point.
void CChartTrack::RemoveAllClips() {
  for (const auto& c : m_clips) {
    if (c->m_hTitleFilter != nullptr) {
      ZteeDeleteObject(c->m_hTitleFilter);
      c->m_hTitleFilter = nullptr;
      c->m_bIntroTitle = c->m_bEndingTitle = 0;
    }
    if (c->m_hClip != nullptr) ZteeDeleteObject(c->m_hClip);
  }
  auto& sel = m_pModel->m_selection;
  sel.erase(std::remove_if(sel.begin(), sel.end(), [this](CChartClip* p) { return p->m_pParent == this; }),
            sel.end());
  // Once the sounds are gone, no frame may keep a handle to one.
  if (m_nRowType == 1)
    for (const auto& f : m_pModel->GetClipTrack()->Clips()) {
      f->m_hAttachedClip = nullptr;
      f->m_nAttachedValue = 0;
    }
  m_clips.clear();
  m_pModel->m_bDirty = true;
}

// Row rectangles are relative to the client area and clip rectangles to their row, so both offsets
// are needed to reach view coordinates.
POINT CChartTrack::GetAbsOrigin() const {
  const RECT c = m_pModel->ClientRect();
  return {c.left + m_rect.left, c.top + m_rect.top};
}

RECT CChartTrack::GetAbsRect(const CChartClip* pClip) const {
  const POINT o = GetAbsOrigin();
  return {pClip->m_rect.left + o.x, pClip->m_rect.top + o.y, pClip->m_rect.right + o.x,
          pClip->m_rect.bottom + o.y};
}

// Mode 1 looks at x alone, which finds the frame column under a pointer that is over the audio
// row. Other modes first take a clip whose left or right edge is within one pixel, also by x
// alone, and only then test the full rectangle. At a shared border the earlier clip wins.
CChartClip* CChartTrack::HitClip(POINT pt, int mode) const {
  const POINT o = GetAbsOrigin();
  const POINT p{pt.x - o.x, pt.y - o.y};
  if (mode == 1) {
    for (const auto& c : m_clips)
      if (c->m_rect.left <= p.x && p.x <= c->m_rect.right) return c.get();
    return nullptr;
  }
  for (const auto& c : m_clips)
    if (std::abs(c->m_rect.left - p.x) <= 1 || std::abs(c->m_rect.right - p.x) <= 1) return c.get();
  for (const auto& c : m_clips)
    if (Contains(c->m_rect, p)) return c.get();
  return nullptr;
}

int CChartTrack::GetInsertIndex(POINT pt) const {
  int i = 0;
  if (CChartClip* hit = HitClip(pt, 0))
    i = hit->m_nIndex;
  else if (!m_clips.empty() && pt.x > GetAbsRect(m_clips.back().get()).right)
    i = GetCount();
  return std::clamp(i, 0, GetCount());
}

// Moves the place in front of the hit clip when the pointer is in its left half. With clips at 0
// to 101 and 100 to 201, a pointer at 30 first gives 1; the next clip's left edge less half its
// width is 50, so the result is 0. At 70 it stays 1.
int CChartTrack::GetDropIndex(POINT pt) const {
  int i = GetInsertIndex(pt);
  if (const CChartClip* next = GetClipAt(i)) {
    const RECT& r = next->m_rect;
    if (pt.x < r.left - (r.right - r.left) / 2) --i;
  }
  return i;
}

// Handles selection on the press. Ctrl waits for the release, Shift selects a range from the last
// selected clip, and a plain press selects one clip or starts a band on empty ground.
void CChartTrack::OnLButtonDown(UINT flags, POINT pt) {
  m_ptDown = pt;
  CChartClip* hit = HitClip(pt, 0);
  CTimelineModel& m = *m_pModel;
  const bool selected = m.FindInSelection(hit, false);
  if (flags & kMouseControl) return;
  if (flags & kMouseShift) {
    // The anchor is taken before the selection is cleared, since it is the last entry in it.
    CChartClip* anchor = m.m_selection.empty() ? nullptr : m.m_selection.back();
    m.ClearSelection();
    // A range never starts from a title frame toward an ordinary one or the reverse; only the hit
    // clip is selected then.
    if (hit != nullptr && anchor != nullptr && hit->IsTitleFrame() != anchor->IsTitleFrame())
      anchor = nullptr;
    if (hit != nullptr && m.SameParentAsSelection(hit)) {
      if (anchor != nullptr && anchor != hit) {
        bool inRange = false;
        // The walk starts at whichever end comes first in the row, so the range works in both
        // directions. Anchor 5 and hit 2 select 2, 3, 4 and 5.
        for (const auto& c : m_clips) {
          const bool edge = c.get() == anchor || c.get() == hit;
          if (!inRange && edge) {
            inRange = true;
            m.Select(c.get());
            continue;
          }
          if (inRange) {
            m.Select(c.get());
            if (edge) break;
          }
        }
      } else {
        m.Select(hit);
      }
      m.m_bDirty = true;
    }
    m.ShowFrameInfo_SelectedClip();
    return;
  }
  // A press on a clip that is already selected keeps the whole selection, so that a group can be
  // dragged. If no drag follows, the release reduces it to this clip.
  if (hit != nullptr && selected) return;
  m.ClearSelection();
  if (hit != nullptr)
    m.Select(hit);
  else
    m.m_bBand = true;
  m.ShowFrameInfo_SelectedClip();
  m.m_bDirty = true;
}

void CChartTrack::OnMouseMove(UINT flags, POINT pt) {
  CTimelineModel& m = *m_pModel;
  // Only a drag with the left button alone counts, and only after a press on this track; an x of
  // -1 means there was none.
  if ((flags & (kMouseLeft | kMouseRight | kMouseMiddle | kMouseShift | kMouseControl)) != kMouseLeft ||
      m_ptDown.x == -1) {
    m.m_cursor = TimelineCursor::Arrow;
    return;
  }
  // The dragged clip is looked up again from the press point, which depends on the layout staying
  // put during the drag.
  CChartClip* src = HitClip(m_ptDown, 0);
  CChartClip* cur = HitClip(pt, 0);
  // Title frames can be neither dragged nor used as a target.
  if ((src && src->IsTitleFrame()) || (cur && cur->IsTitleFrame())) {
    m.m_cursor = TimelineCursor::NotAllowed;
    return;
  }
  if (src == nullptr) return;
  if (m_nRowType == 1) {
    if (src->m_bLook != 1) {
      m.m_cursor = TimelineCursor::NotAllowed;
      return;
    }
    CChartTrack* frames = m.GetClipTrack();
    // A sound is dropped on a frame, so the target is the frame column at the pointer's x,
    // whatever its height.
    CChartClip* frame = frames->HitClip(pt, 1);
    // A frame whose start already has another clip takes no drop.
    const auto taken = [&] {
      const double at = ZteeGetStartTime(frame->m_hClip);
      for (const auto& c : m_clips)
        if (c.get() != src && c->m_hClip != nullptr && std::fabs(ZteeGetStartTime(c->m_hClip) - at) < 1e-9)
          return true;
      return false;
    };
    if (frame == nullptr || taken()) {
      m.m_cursor = TimelineCursor::NotAllowed;
      return;
    }
    m.m_cursor = TimelineCursor::Arrow;
    const RECT f = frames->GetAbsRect(frame), s = GetAbsRect(src);
    // The marker has the width of the target frame and the height of the dragged sound.
    m.DrawDragFrame({f.left, s.top, f.right, s.bottom});
    m_bDragging = 1;
    return;
  }
  CChartClip* target = cur;
  // Movement within the clip itself does not start a drag, so a slightly shaky click still ends as
  // a click.
  if (cur == src) return;
  if (cur == nullptr) {
    const int i = GetInsertIndex(pt);
    // Off the clips, the marker goes by the clip before the insertion place. At place 0 there is
    // none, and the drop is refused.
    target = GetClipAt(i - 1);
    if (target == nullptr || target->IsTitleFrame()) {
      m.m_cursor = TimelineCursor::NotAllowed;
      return;
    }
  }
  m.m_cursor = TimelineCursor::Arrow;
  m.DrawInsertMarker(GetAbsRect(target), pt);
  m_bDragging = 1;
}

// Finishes a drag, a Ctrl toggle or a plain click. A Shift press has already done its work, so its
// release only resets the state.
void CChartTrack::OnLButtonUp(UINT flags, POINT pt) {
  CTimelineModel& m = *m_pModel;
  m.m_cursor = TimelineCursor::Arrow;
  if (m_bDragging) {
    if (CChartClip* src = HitClip(m_ptDown, 0)) {
      bool moved = false;
      if (src->m_bLook == 0) {
        CChartClip* dst = HitClip(pt, 0);
        if (dst != nullptr && !dst->IsTitleFrame()) {
          // The edit is bracketed here for frames. MoveAudioClip sends its own notifications, and
          // only when the move is accepted.
          m.m_pOwner->NotifyEditBegin();
          MoveSelectionTo(pt);
          m.m_pOwner->NotifyEditEnd();
          moved = true;
        }
      } else if (CChartClip* frame = m.GetClipTrack()->HitClip(pt, 1)) {
        moved = MoveAudioClip(src, ZteeGetStartTime(frame->m_hClip));
      }
      if (moved) {
        m.ShowFrameInfo_SelectedClip();
        m.m_bDirty = true;
      }
    }
  } else if (flags & kMouseControl) {
    if (CChartClip* hit = HitClip(pt, 0)) {
      CChartClip* anchor = m.m_selection.empty() ? nullptr : m.m_selection.back();
      // This lookup also removes the clip, which is half of the toggle. It is selected again if it
      // was not selected before, or if the removal left nothing: with A alone selected, Ctrl on A
      // keeps A, while with A and B it leaves B.
      const bool selected = m.FindInSelection(hit, true);
      // Title frames and ordinary ones are not mixed, so a change of kind starts a new selection.
      if (anchor != nullptr && hit->IsTitleFrame() != anchor->IsTitleFrame()) {
        m.ClearSelection();
        anchor = nullptr;
      }
      if (!(selected && !m.m_selection.empty())) m.Select(hit);
      m.ShowFrameInfo_SelectedClip();
      m.m_bDirty = true;
    }
  } else if (!(flags & kMouseShift)) {
    CChartClip* hit = HitClip(m_ptDown, 0);
    m.ClearSelection();
    if (hit != nullptr) m.Select(hit);
    m.ShowFrameInfo_SelectedClip();
    m.m_bDirty = true;
    if (hit != nullptr && hit->m_bLook == 0 && hit->m_hClip != nullptr) m.m_pOwner->NotifyFrameClicked(hit->m_hClip);
  }
  m_bDragging = 0;
  m_ptDown = {-1, -1};
}

void CChartTrack::OnLButtonDblClk(UINT, POINT pt) {
  m_ptDown = pt;
  if (CChartClip* hit = HitClip(pt, 0)) m_pModel->m_pOwner->NotifyFrameSelected(hit->m_hClip);
}

void CChartTrack::OnRButtonUp(UINT, POINT pt) {
  CChartClip* hit = HitClip(pt, 0);
  m_pModel->m_pOwner->NotifyStoryboardMenu(pt, hit ? hit->m_hClip : nullptr);
}

// Moves the clips from "from" up to but not including "to" earlier by delta; a negative delta
// moves them later. The title and the anchored sound move by the same amount, so they stay in line
// with their frame.
void CChartTrack::ShiftClips(int from, int to, double delta) {
  for (int p = std::max(from, 0); p < to && p < GetCount(); ++p) {
    CChartClip* f = m_clips[static_cast<size_t>(p)].get();
    const double s = ZteeGetStartTime(f->m_hClip), e = ZteeGetEndTime(f->m_hClip);
    // A frame is given an in point of 0 and keeps its length, while a sound below keeps its own in
    // point.
    ZteeMoveClip(ZteeGetParent(f->m_hClip), f->m_hClip, 0.0, e - s, s - delta);
    if (ZtHandle a = f->m_hAttachedClip) {
      // The anchored sound moves in its own track.
      const double as = ZteeGetStartTime(a), ae = ZteeGetEndTime(a), ai = ZteeGetInPoint(a);
      ZteeMoveClip(ZteeGetParent(a), a, ai, ai + (ae - as), as - delta);
    }
    if (f->m_hTitleFilter != nullptr)
      ZteeMoveFilter(ZteeGetParent(f->m_hTitleFilter), f->m_hTitleFilter, s - delta, e - delta, 0);
  }
}

// Moves the selected clips one by one to the drop place, keeping their time order. With one-second
// frames A B C D, moving A to place 3 first shifts A, B and C back by one second, then puts A at
// C's new end, 2. The result is B, C, A, D with no gap.
void CChartTrack::MoveSelectionTo(POINT pt) {
  int di = GetDropIndex(pt);
  // Works on a filtered copy, so the sorting leaves the model's selection as it was.
  std::vector<CChartClip*> order = m_pModel->m_selection;
  order.erase(std::remove_if(order.begin(), order.end(),
                             [this](CChartClip* c) { return c->m_pParent != this; }),
              order.end());
  std::stable_sort(order.begin(), order.end(), [](CChartClip* a, CChartClip* b) {
    return ZteeGetStartTime(a->m_hClip) < ZteeGetStartTime(b->m_hClip);
  });
  for (CChartClip* s : order) {
    if (!s->m_bEnabled) continue;
    const int c = IndexOf(s);
    // The places right before and right after a clip are where it already is.
    if (c < 0 || di == c || di == c + 1) continue;
    const double len = ZteeGetDuration(s->m_hClip);
    if (di > c)
      ShiftClips(c, di, len);
    else
      ShiftClips(di, c + 1, -len);
    // Read after the shift, because the clip before the drop place may just have moved.
    const double prevEnd = di > 0 ? ZteeGetEndTime(GetClipAt(di - 1)->m_hClip) : 0.0;
    const double in = ZteeGetInPoint(s->m_hClip);
    // These too are the shifted times. The anchored sound took the same shift, so prevEnd - start
    // is the distance it still has to go.
    const double start = ZteeGetStartTime(s->m_hClip), end = ZteeGetEndTime(s->m_hClip);
    ZteeMoveClip(ZteeGetParent(s->m_hClip), s->m_hClip, in, in + (end - start), prevEnd);
    if (s->m_hTitleFilter != nullptr && ZteeIsKindOf(s->m_hTitleFilter, ZtKindFilter))
      ZteeMoveFilter(ZteeGetParent(s->m_hTitleFilter), s->m_hTitleFilter, prevEnd,
                     prevEnd + (end - start), 0);
    if (ZtHandle a = s->m_hAttachedClip) {
      const double as = ZteeGetStartTime(a), ae = ZteeGetEndTime(a), ai = ZteeGetInPoint(a);
      ZteeMoveClip(ZteeGetParent(a), a, ai, ai + (ae - as), as + (prevEnd - start));
    }
    // Move the list entry before the one now at di.
    auto owned = std::move(m_clips[static_cast<size_t>(c)]);
    const int count = GetCount();
    m_clips.erase(m_clips.begin() + c);
    // The erase lowers each later position by one, so a move toward the end lands at di - 1. With
    // four clips and di 4 the target is 3, the end of the shortened list.
    int target = di > c ? di - 1 : di;
    if (di >= count) target = GetCount();
    m_clips.insert(m_clips.begin() + target, std::move(owned));
    // A clip brought forward from behind now occupies di, so the next one goes after it. One taken
    // from in front of di needs no change, as its removal already made up for it.
    if (c > di) ++di;
  }
  Relayout();
  // Anchored sounds may have passed others, so the audio row is put back in time order.
  m_pModel->GetAudioTrack()->SortByStart();
}

// Passes the spans of all sounds to DragAudioClip and applies those that changed. On false nothing
// has been moved and no edit was announced.
bool CChartTrack::MoveAudioClip(CChartClip* pSource, double t) {
  CTimelineModel& m = *m_pModel;
  CChartTrack* frames = m.GetClipTrack();
  // L is the end of the last frame, or 0 without frames.
  const double L = frames->GetCount() > 0
                       ? ZteeGetEndTime(frames->GetClipAt(frames->GetCount() - 1)->m_hClip)
                       : 0.0;
  std::vector<CChartClip*> clips;
  std::vector<ZtAudioSpan> spans;
  size_t moved = SIZE_MAX;
  for (const auto& c : m_clips) {
    // clips and spans must stay parallel. Entries without an engine clip are left out of both, so
    // "moved" is a position in these lists, not in the row.
    if (c->m_hClip == nullptr) continue;
    if (c.get() == pSource) moved = clips.size();
    clips.push_back(c.get());
    spans.push_back({ZteeGetStartTime(c->m_hClip), ZteeGetEndTime(c->m_hClip)});
  }
  const std::vector<ZtAudioSpan> before = spans;
  if (moved == SIZE_MAX || !DragAudioClip(spans, moved, t, L)) return false;
  m.m_pOwner->NotifyEditBegin();
  const int fps = m.m_nFrameRate;
  for (size_t i = 0; i < clips.size(); ++i) {
    if (spans[i] == before[i]) continue;
    CChartClip* c = clips[i];
    // The clip keeps its in point: a trimmed sound goes on from where it was.
    const double in = ZteeGetInPoint(c->m_hClip);
    const double len = spans[i].end - spans[i].start;
    ZteeMoveClip(ZteeGetParent(c->m_hClip), c->m_hClip, in, in + len, spans[i].start);
    // The row draws sounds from these frame numbers, so they must follow the new engine times.
    const ZtFrameRange r = AudioClipFrames(spans[i].start, len, fps);
    c->m_nStartFrame = r.first;
    c->m_nEndFrame = r.end;
    c->m_bEnabled = 1;
    c->m_dRate = fps;
    c->m_nSourceLength = Truncate(ZteeGetOutPoint(c->m_hClip));
  }
  // The moved clip is anchored to the frame it was dropped on.
  if (IndexOf(pSource) >= 0) {
    // The old anchor is dropped first, so that the frame left behind no longer pulls the sound
    // along. Then the first frame with the same start, within 1e-6, takes it unless it already
    // holds another sound.
    for (const auto& f : frames->Clips())
      if (f->m_hAttachedClip == pSource->m_hClip) f->m_hAttachedClip = nullptr;
    for (const auto& f : frames->Clips())
      if (std::fabs(ZteeGetStartTime(f->m_hClip) - ZteeGetStartTime(pSource->m_hClip)) < 1e-6) {
        if (f->m_hAttachedClip == nullptr) f->m_hAttachedClip = pSource->m_hClip;
        break;
      }
  }
  SortByStart();
  Relayout();
  m.m_pOwner->NotifyEditEnd();
  return true;
}

// ---------------------------------------------------------------------------
// CTimelineModel

CTimelineModel::CTimelineModel(ITimelineOwner* pOwner)
    : m_pOwner(pOwner), m_audioTrack(this, 1, 0, "Audio"), m_clipTrack(this, 2, 1, "Clip") {
  // Row types 1 and 2 stand for sounds and frames, and the tracks branch on them. The size here is
  // a starting value that gives every rectangle a definite state.
  SetSize(640, 160);
}

void CTimelineModel::SetSize(int width, int height) {
  (void)height;
  m_nWidth = width;
  m_rcRuler = {0, 1, width, 25};
  m_rcClient = {0, 24, width + 1, 136};
  const LONG right = m_rcClient.right - m_rcClient.left;
  // Both rows are placed relative to the client area and overlap by one pixel, as the audio row
  // ends at 21 and the frame row begins at 20.
  m_audioTrack.m_rect = {-1, 0, right, 21};
  m_clipTrack.m_rect = {-1, 20, right, 112};
  RelayoutTracks();
}

// The zoom is the number of pixels per frame. At zoom 100 and scroll 250, frame 3 lands at 50.
int CTimelineModel::ToPixel(double frame) const {
  return Truncate(frame * m_nZoom) - m_nScrollPos;
}

CChartTrack* CTimelineModel::FindTrackOfClip(ZtHandle hClip) {
  if (m_clipTrack.FindByEngineClip(hClip)) return &m_clipTrack;
  if (m_audioTrack.FindByEngineClip(hClip)) return &m_audioTrack;
  return nullptr;
}

CChartClip* CTimelineModel::GetFirstSelectedClip() const {
  for (CChartClip* c : m_selection)
    if (c->m_bEnabled) return c;
  return nullptr;
}

// dPosition is a place in the row, not a time; the engine clip must already have its times.
CChartClip* CTimelineModel::AddFrameClip(ZtHandle hClip, double dPosition, double dLength) {
  if (hClip == nullptr) return nullptr;
  const double in = ZteeGetInPoint(hClip), out = ZteeGetOutPoint(hClip);
  CChartClip* p = m_clipTrack.AddClip(hClip, m_pOwner->GetClipName(hClip), Truncate(out - in),
                                      Truncate(ZteeGetStartTime(hClip)),
                                      Truncate(ZteeGetEndTime(hClip)), 29.97);
  // Set before the insert, which works out the rectangle from this length.
  p->m_dLength = dLength;
  m_clipTrack.InsertClip(p, Truncate(dPosition));
  return p;
}

CChartClip* CTimelineModel::InsertFrameClip(ZtHandle hClip, int index, bool bRedraw) {
  CChartClip* p = AddFrameClip(hClip, index, 1.0);
  if (p != nullptr && bRedraw) m_clipTrack.Relayout();
  return p;
}

// Adds up the lengths with the same cut to whole frames as Relayout, so the ruler agrees with the
// row. The ruler covers at least 20 frames, and the scroll position is pulled back if the content
// has shrunk.
void CTimelineModel::RulerSizeChange() {
  double total = 0.0;
  for (const auto& c : m_clipTrack.Clips()) total = Truncate(total + c->m_dLength);
  m_nTotalFrames = static_cast<int>(total);
  m_nRulerLength = std::max(m_nTotalFrames, 20);
  if (m_nTotalFrames == 0) m_nScrollPos = 0;
  m_nScrollPos = std::clamp(m_nScrollPos, 0, ScrollMax());
  m_bDirty = true;
}

void CTimelineModel::SetZoom(int z) {
  if (z <= 0) return;
  // The frame at the left edge, kept so that it stays there after the zoom. A scroll of 300 at
  // zoom 100 is frame 3, which becomes 150 at zoom 50.
  const float ratio = static_cast<float>(m_nScrollPos) / static_cast<float>(m_nZoom);
  if (z == 50) m_nZoomLevel = 3;
  else if (z == 75) m_nZoomLevel = 2;
  else if (z == 100) m_nZoomLevel = 1;
  m_nZoom = z;
  m_nScrollPos = std::clamp(Truncate(z * ratio), 0, ScrollMax());
  RelayoutTracks();
}

void CTimelineModel::SetScrollPos(int pos) {
  pos = std::clamp(pos, 0, ScrollMax());
  if (pos == m_nScrollPos) return;
  m_nScrollPos = pos;
  RelayoutTracks();
}

// Does nothing when the clip is fully visible. Otherwise its start goes to the left edge, as far
// as the scroll limit allows: 2 s at 10 frames per second and zoom 100 asks for 2000.
void CTimelineModel::ChangeScroll(const CChartClip* pClip) {
  if (pClip == nullptr || pClip->m_pParent == nullptr) return;
  const RECT r = pClip->m_pParent->GetAbsRect(pClip);
  const POINT o = pClip->m_pParent->GetAbsOrigin();
  const CChartTrack* row = pClip->m_pParent;
  const RECT rowAbs{o.x, o.y, o.x + (row->m_rect.right - row->m_rect.left),
                    o.y + (row->m_rect.bottom - row->m_rect.top)};
  if (r.left >= rowAbs.left && r.right <= rowAbs.right) return;
  SetScrollPos(Truncate(ZteeGetStartTime(pClip->m_hClip) * m_nFrameRate * m_nZoom));
}

void CTimelineModel::ResetScroll() {
  m_nScrollPos = 0;
  m_nTotalFrames = 0;
  m_nRulerLength = 20;
  m_nZoom = 100;
  RelayoutTracks();
}

int CTimelineModel::FrameNumberOf(const CChartClip* pClip) const {
  return Truncate(ZteeGetStartTime(pClip->m_hClip) * m_nFrameRate + 0.5) + 1;
}

// Reports the position of the first enabled selected clip, only the count without one, and no
// frame text for an empty row. The total comes from m_nTotalFrames, so RulerSizeChange must run
// first after frames are added or removed.
void CTimelineModel::ShowFrameInfo_SelectedClip() {
  const std::string total = FormatTime(m_nFrameRate > 0 ? static_cast<double>(m_nTotalFrames) / m_nFrameRate : 0.0);
  if (CChartClip* sel = GetFirstSelectedClip()) {
    m_strFrameText = ResText(IDS_FRAME_OF_FRAMES, {QString::number(FrameNumberOf(sel)),
                                                   QString::number(m_nTotalFrames)}).toStdString();
    m_strTotalText = ResText(IDS_TOTAL_TIME, {QString::fromStdString(total)}).toStdString();
  } else if (m_clipTrack.GetCount() > 0) {
    m_strFrameText = ResText(IDS_FRAME_COUNT, {QString::number(m_nTotalFrames)}).toStdString();
    m_strTotalText = ResText(IDS_TOTAL_TIME, {QString::fromStdString(total)}).toStdString();
  } else {
    m_strFrameText.clear();
    m_strTotalText = ResText(IDS_TOTAL).toStdString();
  }
  m_pOwner->ShowFrameInfo();
}

// The last field counts sixtieths of a second, not hundredths: 3661.5 s is 219690 ticks and gives
// "01:01:01.30". Negative times become 0, and the upper limit keeps the product within a long
// long.
std::string CTimelineModel::FormatTime(double seconds) {
  long long ticks = static_cast<long long>(std::max(0.0, std::min(seconds, 1e12)) * 60 + 0.5);
  const long long sixtieths = ticks % 60;
  ticks /= 60;
  const long long s = ticks % 60;
  ticks /= 60;
  const long long m = ticks % 60;
  const long long h = ticks / 60;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld.%02lld", h, m, s, sixtieths);
  return buffer;
}

// Matches by engine handle and, when asked, removes the first match. The result tells whether the
// clip was selected before the removal. It returns right after the erase, which makes the iterator
// invalid.
bool CTimelineModel::FindInSelection(const CChartClip* pClip, bool bRemove) {
  if (pClip == nullptr) return false;
  for (auto it = m_selection.begin(); it != m_selection.end(); ++it)
    if ((*it)->m_hClip == pClip->m_hClip) {
      if (bRemove) m_selection.erase(it);
      return true;
    }
  return false;
}

bool CTimelineModel::IsSelected(const CChartClip* pClip) const {
  return std::find(m_selection.begin(), m_selection.end(), pClip) != m_selection.end();
}

// An empty selection accepts any clip that has an engine handle.
bool CTimelineModel::SameParentAsSelection(const CChartClip* pClip) const {
  if (pClip == nullptr || pClip->m_hClip == nullptr) return false;
  if (m_selection.empty()) return true;
  const ZtHandle parent = ZteeGetParent(pClip->m_hClip);
  for (CChartClip* c : m_selection)
    if (ZteeGetParent(c->m_hClip) == parent) return true;
  return false;
}

// Starts from nothing on each move, so frames drop out again when the band shrinks. A frame is
// taken when its left or right edge lies within the band; the height plays no part, and sounds are
// not selected.
void CTimelineModel::SelectInBand() {
  ClearSelection();
  const POINT o = m_clipTrack.GetAbsOrigin();
  const int xa = std::min(m_ptBandStart.x, m_ptBandEnd.x) - o.x;
  const int xb = std::max(m_ptBandStart.x, m_ptBandEnd.x) - o.x;
  for (const auto& c : m_clipTrack.Clips())
    if ((c->m_rect.left >= xa && c->m_rect.left <= xb) || (c->m_rect.right >= xa && c->m_rect.right <= xb))
      Select(c.get());
  m_bDirty = true;
}

CChartTrack* CTimelineModel::TrackAt(POINT pt) {
  // The audio row is tested first, so it gets the pixel line that both rows share.
  for (CChartTrack* t : {&m_audioTrack, &m_clipTrack}) {
    const POINT o = t->GetAbsOrigin();
    const RECT r{o.x, o.y, o.x + (t->m_rect.right - t->m_rect.left), o.y + (t->m_rect.bottom - t->m_rect.top)};
    if (Contains(r, pt)) return t;
  }
  return nullptr;
}

// Remembers the pressed track, so that it gets the moves and the release even when the pointer
// leaves it.
void CTimelineModel::OnLButtonDown(UINT flags, POINT pt) {
  if (!Contains(m_rcClient, pt)) return;
  m_ptBandStart = m_ptBandEnd = pt;
  m_pCaptured = TrackAt(pt);
  if (m_pCaptured != nullptr) m_pCaptured->OnLButtonDown(flags, pt);
}

void CTimelineModel::OnLButtonUp(UINT flags, POINT pt) {
  // A band has made its selection during the moves, so the release does not reach the track, where
  // it would count as a click and replace that selection.
  if (m_bBand) {
    m_bBand = false;
    m_pCaptured = nullptr;
    m_bDirty = true;
    return;
  }
  // An empty rectangle takes the marker away.
  DrawInsertMarker({}, pt);
  if (m_pCaptured != nullptr) {
    CChartTrack* t = m_pCaptured;
    m_pCaptured = nullptr;
    t->OnLButtonUp(flags, pt);
    m_bDirty = true;
  } else if (CChartTrack* t = TrackAt(pt)) {
    t->OnLButtonUp(flags, pt);
  }
}

void CTimelineModel::OnMouseMove(UINT flags, POINT pt) {
  if (m_bBand) {
    m_ptBandEnd = pt;
    SelectInBand();
    return;
  }
  if (CChartTrack* t = m_pCaptured ? m_pCaptured : TrackAt(pt)) t->OnMouseMove(flags, pt);
}

void CTimelineModel::OnLButtonDblClk(UINT flags, POINT pt) {
  if (CChartTrack* t = TrackAt(pt)) t->OnLButtonDblClk(flags, pt);
}

void CTimelineModel::OnRButtonUp(UINT flags, POINT pt) {
  // While the left button holds a track, the right button counts as a move and opens no menu.
  if (m_pCaptured != nullptr) {
    m_pCaptured->OnMouseMove(flags, pt);
    return;
  }
  if (CChartTrack* t = TrackAt(pt))
    t->OnRButtonUp(flags, pt);
  else
    m_pOwner->NotifyStoryboardMenu(pt, nullptr);
}

// Puts a bar three pixels wide at the nearer side of the clip. For a clip from 100 to 201, a
// pointer at 160 is past the middle and gives 198 to 201.
void CTimelineModel::DrawInsertMarker(const RECT& rc, POINT pt) {
  if (rc.left == rc.right && rc.top == rc.bottom) {
    m_rcMarker = {};
    m_bDirty = true;
    return;
  }
  RECT bar = rc;
  if (pt.x > rc.left + (rc.right - rc.left) / 2)
    bar.left = rc.right - 3;
  else
    bar.right = rc.left + 3;
  m_rcMarker = bar;
  m_bMarkerIsFrame = false;
  m_bDirty = true;
}

void CTimelineModel::DrawDragFrame(const RECT& rc) {
  m_rcMarker = rc;
  // Tells this full frame apart from the insertion bar, as both use m_rcMarker.
  m_bMarkerIsFrame = true;
  m_bDirty = true;
}

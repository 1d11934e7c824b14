/*
 * Keeps the timeline as a tree: a node with a file is a clip that plays part of it, and a node
 * without one acts as a track whose children are sorted by start, then end. Edits run between a
 * begin call, which the target can refuse, and an end call that names the event. A node owns its
 * children and filters and deletes them, while links are plain pointers kept at both ends. Moves
 * pass along the links, and a flag on the moving object stops them from going round in a cycle.
 */
#include <engine/ZtClip.h>

#include <algorithm>
#include <cmath>
#include <win/text.h>

#include <engine/ZtClasses.h>
#include <engine/ZtClipInst.h>
#include <engine/ZtFile.h>
#include <engine/ZtFilter.h>
#include <engine/ZtTarget.h>

#include "ZtLinks.h"

namespace {

constexpr double kTrackFrameRate = 29.97;

// Children are ordered by start, then end.
bool StartsBefore(double dStart, double dEnd, const ZtClip* pClip) {
  return dStart < pClip->m_dStart || (dStart == pClip->m_dStart && dEnd < pClip->m_dEnd);
}

// Brackets of the clip's target; a clip outside any target has no render to
// tell.
BOOL BeginClipEdit(ZtClip* pClip, int nKind) {
  ZtTarget* pTarget = pClip->GetTarget();
  return pTarget != nullptr ? pTarget->BeginClipEdit(nKind) : TRUE;
}
void EndClipEdit(ZtClip* pClip, int nKind, CObject* pObject, int nEvent) {
  if (ZtTarget* pTarget = pClip->GetTarget()) pTarget->EndClipEdit(nKind, pObject, nEvent);
}
BOOL BeginFilterEdit(ZtClip* pClip, int nKind) {
  ZtTarget* pTarget = pClip->GetTarget();
  return pTarget != nullptr ? pTarget->BeginFilterEdit(nKind) : TRUE;
}
void EndFilterEdit(ZtClip* pClip, int nKind, CObject* pObject, int nEvent) {
  if (ZtTarget* pTarget = pClip->GetTarget()) pTarget->EndFilterEdit(nKind, pObject, nEvent);
}

}  // namespace

// The length is cut to the file's duration: in 0, out 15 and position 5 on a file of 12 seconds
// end at 17, not 20. Without a file the requested length stands.
ZtClip::ZtClip(ZtFile* pFile, double dInPoint, double dOutPoint, double dPosition)
    : ZtEditObj(dPosition, dPosition, 0.0), m_dInPoint(dInPoint), m_pFile(pFile) {
  double dLength = dOutPoint - dInPoint;
  if (pFile != nullptr) {
    const double dDuration = pFile->GetDuration();
    if (dDuration < dLength) dLength = dDuration;
    m_dFrameRate = pFile->GetFrameRate();
  }
  m_dEnd = dPosition + dLength;
}

ZtClip::ZtClip(int nKind, double dStart, double dEnd)
    : ZtEditObj(dStart, dEnd, kTrackFrameRate), m_nKind(nKind) {}

ZtClip::~ZtClip() {
  // The attached interface is never set in the system; nothing to release.
  m_pInterface = nullptr;
  // Links are undone from both ends, so neither the clips linked to this one nor its link owner
  // keep a pointer to it.
  for (ZtClip* pLinked : m_linked) pLinked->m_pLinkOwner = nullptr;
  m_linked.clear();
  if (m_pLinkOwner != nullptr) m_pLinkOwner->Link(this, FALSE);
  std::vector<ZtFilter*> filters;
  // Filters and children are moved to local lists before they are deleted, so a destructor that
  // reaches back into this clip finds an empty list.
  filters.swap(m_filters);
  for (ZtFilter* pFilter : filters) delete pFilter;
  std::vector<ZtClip*> children;
  children.swap(m_children);
  for (ZtClip* pChild : children) delete pChild;
  DestroyConverterObject();
}

void ZtClip::DestroyConverterObject() {
  if (m_pConverterObject != nullptr && m_bOwnsConverterObject) delete m_pConverterObject;
  m_pConverterObject = nullptr;
}

int ZtClip::GetFrame(ZtFrameProc pProc, void* pContext, int nWidth, int nHeight) {
  if (m_pFile == nullptr) return 0;
  return m_pFile->GrabFrame(m_dInPoint, pProc, pContext, nWidth, nHeight);
}

HWND ZtClip::ShowProperties(HWND hParent, HWND hCurrent) {
  if (m_pFile == nullptr) return nullptr;
  return m_pFile->ShowProperties(hParent, hCurrent);
}

double ZtClip::GetFrameRate() {
  if (m_pFile == nullptr && m_pTarget != nullptr) return m_pTarget->GetFrameRate();
  return m_dFrameRate;
}

double ZtClip::GetChildrenEnd() {
  return m_children.empty() ? 0.0 : m_children.back()->m_dEnd;
}

BITMAPINFOHEADER* ZtClip::GetVideoFormat() {
  if (m_nKind != ZtTrackVideo || m_pFile == nullptr) return nullptr;
  BITMAPINFOHEADER* pFormat = m_pFile->GetVideoFormat();
  if (m_pConverter != nullptr && m_pConverter->m_pVideoFormat != nullptr)
    return m_pConverter->m_pVideoFormat(m_pConverterObject, pFormat);
  return pFormat;
}

WAVEFORMATEX* ZtClip::GetAudioFormat() {
  if (m_nKind != ZtTrackAudio || m_pFile == nullptr) return nullptr;
  return m_pFile->GetAudioFormat();
}

ZtClipInst* ZtClip::CreateInstance(ZtTargetInst* pInst, void* pGraph) {
  return new ZtClipInst(this, pInst, pGraph);
}

ZtTrackInst* ZtClip::CreateTrackInst(ZtTargetInst* pInst, void* pGraph) {
  return new ZtTrackInst(this, pInst, pGraph);
}

// Carries over the file, in point, length and position, or kind and times without a file. Filters,
// links, children, speed and converter are not copied.
ZtClip* ZtClip::Clone() {
  if (m_pFile == nullptr) return new ZtClip(m_nKind, m_dStart, m_dEnd);
  return new ZtClip(m_pFile, m_dInPoint, m_dInPoint + (m_dEnd - m_dStart), m_dStart);
}

// Speed scales timeline length to file length: from in point 1, four seconds at speed 2 use eight
// seconds of the file and give 9.
double ZtClip::GetOutPoint() const {
  double dLength = m_dEnd - m_dStart;
  if (m_bSpeed) dLength *= m_dSpeed;
  return m_dInPoint + dLength;
}

ZtFilter* ZtClip::GetFilter(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetFilterCount()) return nullptr;
  return m_filters[static_cast<size_t>(nIndex)];
}

ZtClip* ZtClip::GetChild(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetChildCount()) return nullptr;
  return m_children[static_cast<size_t>(nIndex)];
}

ZtClip* ZtClip::GetLinkedClip(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetLinkedClipCount()) return nullptr;
  return m_linked[static_cast<size_t>(nIndex)];
}

void ZtClip::Link(ZtClip* pOther, BOOL bLink) {
  if (pOther != nullptr) ZtSetLink(this, m_linked, pOther, pOther->m_pLinkOwner, bLink);
}

// A node with a file answers for itself; its children are searched only when it has none. Names
// are compared without regard to case.
BOOL ZtClip::UsesFileName(const char* pszName) {
  if (ZtFile* pFile = GetFile()) {
    if (pszName == nullptr) return FALSE;
    return _mbsicmp(reinterpret_cast<const unsigned char*>(pFile->GetName().c_str()),
                    reinterpret_cast<const unsigned char*>(pszName)) == 0 ? TRUE : FALSE;
  }
  for (ZtClip* pChild : m_children)
    if (pChild->UsesFileName(pszName)) return TRUE;
  return FALSE;
}

BOOL ZtClip::UsesFile(ZtFile* pFile) {
  if (ZtFile* pOwn = GetFile()) return pOwn == pFile ? TRUE : FALSE;
  for (ZtClip* pChild : m_children)
    if (pChild->UsesFile(pFile)) return TRUE;
  return FALSE;
}

BOOL ZtClip::IsPlainCopy() const {
  return (m_nLabelA != 0 && m_strSecondText.empty() && !m_bSpeed && m_pConverter == nullptr)
             ? TRUE
             : FALSE;
}

// Returns the child count when the clip is not found.
size_t ZtClip::FindChild(const ZtClip* pClip) const {
  // Children are sorted, so look among those with the same times first.
  auto it = std::lower_bound(m_children.begin(), m_children.end(), pClip,
                             [](const ZtClip* pChild, const ZtClip* pKey) {
                               return StartsBefore(pChild->m_dStart, pChild->m_dEnd, pKey);
                             });
  for (; it != m_children.end() && (*it)->m_dStart == pClip->m_dStart &&
         (*it)->m_dEnd == pClip->m_dEnd;
       ++it) {
    if (*it == pClip) return static_cast<size_t>(it - m_children.begin());
  }
  // Catches a child whose times were changed in place, which can put it outside the range searched
  // above.
  auto found = std::find(m_children.begin(), m_children.end(), pClip);
  return static_cast<size_t>(found - m_children.begin());
}

// Neither deletes the clip nor clears its parent; that is left to the caller.
bool ZtClip::DetachChild(ZtClip* pClip) {
  const size_t nIndex = FindChild(pClip);
  if (nIndex >= m_children.size()) return false;
  m_children.erase(m_children.begin() + static_cast<std::ptrdiff_t>(nIndex));
  return true;
}

// bHeld says that the caller already holds the edit, as MoveChild does, so it is neither begun nor
// ended again. The clip takes this node's target and kind, and goes after children with equal
// times.
BOOL ZtClip::InsertChild(ZtClip* pClip, BOOL bHeld) {
  if (pClip == nullptr) return FALSE;
  if (!bHeld && !BeginClipEdit(this, m_nKind)) return FALSE;
  // Before the first child that starts later, or starts equally and ends later.
  auto it = std::upper_bound(m_children.begin(), m_children.end(), pClip,
                             [](const ZtClip* pKey, const ZtClip* pChild) {
                               return StartsBefore(pKey->m_dStart, pKey->m_dEnd, pChild);
                             });
  m_children.insert(it, pClip);
  pClip->m_pParent = this;
  pClip->m_pTarget = m_pTarget;
  pClip->m_nKind = m_nKind;
  if (!bHeld) EndClipEdit(this, m_nKind, pClip, ZtEditAdded);
  return TRUE;
}

// Destroys the clip and tries to remove the clips linked to it. The target can refuse through
// CanRemoveClip or the edit, and then nothing has changed.
BOOL ZtClip::RemoveChild(ZtClip* pClip) {
  if (pClip == nullptr) return FALSE;
  if (m_pTarget != nullptr && !m_pTarget->CanRemoveClip(pClip)) return FALSE;
  if (!BeginClipEdit(this, m_nKind)) return FALSE;
  if (DetachChild(pClip)) pClip->m_pParent = nullptr;
  EndClipEdit(this, m_nKind, pClip, ZtEditRemoved);
  // Linked clips go too, each from its own parent. Removing one may destroy
  // others of the list, so only clips still linked are taken.
  const std::vector<ZtClip*> linked = pClip->m_linked;
  for (ZtClip* pLinked : linked) {
    if (std::find(pClip->m_linked.begin(), pClip->m_linked.end(), pLinked) ==
        pClip->m_linked.end())
      continue;
    if (pLinked->m_pParent != nullptr) pLinked->m_pParent->RemoveChild(pLinked);
  }
  // Deleted last, because the linked clips destroyed in the loop above take themselves off its
  // list in their destructors.
  delete pClip;
  return TRUE;
}

// Gives a clip its in point, out point and position, places it in this node whichever parent it
// had, then moves its linked clips. Results of the linked moves are not checked, so one may be
// refused while the call returns TRUE.
BOOL ZtClip::MoveChild(ZtClip* pClip, double dInPoint, double dOutPoint, double dPosition) {
  if (pClip == nullptr) return FALSE;
  // A clip reached again through a cycle of links stays where it is.
  if (pClip->m_bMoving) return TRUE;
  if (pClip->m_pParent == this && pClip->m_dInPoint == dInPoint &&
      pClip->GetOutPoint() == dOutPoint && pClip->m_dStart == dPosition)
    return TRUE;
  if (dInPoint != pClip->m_dInPoint) pClip->ReleaseThumbnail();
  // A clip that comes from a track of the other kind is taken out of it under
  // that kind's locks too; both are taken video first, like every edit that
  // holds two.
  const int nOldKind = pClip->m_pParent != nullptr ? pClip->m_pParent->m_nKind : m_nKind;
  const bool bBothKinds = nOldKind != m_nKind;
  if (bBothKinds) {
    if (!BeginClipEdit(this, ZtTrackVideo)) return FALSE;
    if (!BeginClipEdit(this, ZtTrackAudio)) {
      // The video edit is already open here and must be ended, with no object, before giving up.
      EndClipEdit(this, ZtTrackVideo, nullptr, ZtEditHookChanged);
      return FALSE;
    }
  } else if (!BeginClipEdit(this, m_nKind)) {
    return FALSE;
  }
  const double dShift = dPosition - pClip->m_dStart;
  // The old values are needed after the change to tell which linked clips ran in step.
  const double dOldStart = pClip->m_dStart;
  const double dOldIn = pClip->m_dInPoint;
  const double dOldOut = pClip->GetOutPoint();
  double dLength = dOutPoint - dInPoint;
  // Reverses GetOutPoint: eight seconds of the file at speed 2 take four on the timeline.
  if (pClip->m_bSpeed) dLength /= pClip->m_dSpeed;
  // Detached before the times change, since FindChild searches by them.
  if (pClip->m_pParent != nullptr) pClip->m_pParent->DetachChild(pClip);
  pClip->m_dStart = dPosition;
  pClip->m_dInPoint = dInPoint;
  pClip->m_dEnd = dPosition + dLength;
  InsertChild(pClip, TRUE);
  EndClipEdit(this, m_nKind, pClip, ZtEditMoved);
  if (bBothKinds) EndClipEdit(this, nOldKind, nullptr, ZtEditHookChanged);

  // A linked clip that ran in step with the moved clip (the sound of a picture
  // clip) follows with its new in point, out point and position, so that it
  // stays in step when the clip is trimmed. Any other linked clip (a long sound
  // anchored to a one-frame picture) moves by the same shift and keeps its own
  // in and out points, so that it is not cut to the picture's length.
  auto same = [](double a, double b) { return std::fabs(a - b) < 1e-9; };
  // If this track is linked to another, linked clips land in that one, so sound follows a picture
  // to the new pair of tracks. Otherwise they stay in their own parents.
  ZtClip* pFollowTrack = m_linked.empty() ? nullptr : m_linked.front();
  pClip->m_bMoving = true;
  const std::vector<ZtClip*> linked = pClip->m_linked;
  for (ZtClip* pLinked : linked) {
    ZtClip* pInto = pFollowTrack != nullptr ? pFollowTrack : pLinked->m_pParent;
    if (pInto == nullptr) continue;
    // Say a clip goes from position 10 to 20 and its in point from 0 to 1. Sound at 10 with the
    // same old in and out points gets the new values, whereas a longer sound at 10 goes to 20 and
    // keeps its points.
    const bool bInStep = same(pLinked->m_dStart, dOldStart) && same(pLinked->m_dInPoint, dOldIn) &&
                         same(pLinked->GetOutPoint(), dOldOut);
    if (bInStep)
      pInto->MoveChild(pLinked, dInPoint, dOutPoint, dPosition);
    else
      pInto->MoveChild(pLinked, pLinked->m_dInPoint, pLinked->GetOutPoint(), pLinked->m_dStart + dShift);
  }
  pClip->m_bMoving = false;
  return TRUE;
}

// Inserts before the first filter of a higher category, so equal ones stay in the order added. The
// clip then owns the filter and its destructor deletes it.
BOOL ZtClip::AddFilter(ZtFilter* pFilter) {
  if (pFilter == nullptr) return FALSE;
  if (!BeginFilterEdit(this, m_nKind)) return FALSE;
  const int nCategory = pFilter->GetCategory();
  auto it = std::find_if(m_filters.begin(), m_filters.end(),
                         [nCategory](ZtFilter* p) { return p->GetCategory() > nCategory; });
  m_filters.insert(it, pFilter);
  pFilter->m_pOwner = this;
  EndFilterEdit(this, m_nKind, pFilter, ZtEditAdded);
  return TRUE;
}

// Destroys the filter, even if another clip owns it.
BOOL ZtClip::RemoveFilter(ZtFilter* pFilter) {
  if (pFilter == nullptr) return FALSE;
  if (!BeginFilterEdit(this, m_nKind)) return FALSE;
  auto it = std::find(m_filters.begin(), m_filters.end(), pFilter);
  if (it != m_filters.end()) {
    m_filters.erase(it);
  } else if (pFilter->m_pOwner != nullptr && pFilter->m_pOwner != this) {
    // Never leave another clip pointing at the destroyed filter.
    auto& others = pFilter->m_pOwner->m_filters;
    others.erase(std::remove(others.begin(), others.end(), pFilter), others.end());
  }
  delete pFilter;
  EndFilterEdit(this, m_nKind, pFilter, ZtEditRemoved);
  return TRUE;
}

// A negative nIndex keeps the place within this clip; a filter coming from another clip then goes
// to the front. An index that is too large means the end of the list.
BOOL ZtClip::MoveFilter(ZtFilter* pFilter, double dStart, double dEnd, int nIndex) {
  if (pFilter == nullptr) return FALSE;
  if (pFilter->m_bMoving) return TRUE;
  const bool bKeep = nIndex >= 0;
  int i = bKeep ? nIndex : 0;
  if (!BeginFilterEdit(this, m_nKind)) return FALSE;
  pFilter->m_dStart = dStart;
  pFilter->m_dEnd = dEnd;
  bool bPlaced = false;
  if (pFilter->m_pOwner == this) {
    const int nCount = GetFilterCount();
    if (i > nCount - 1) i = nCount - 1;
    auto it = std::find(m_filters.begin(), m_filters.end(), pFilter);
    if (it != m_filters.end()) {
      const int p = static_cast<int>(it - m_filters.begin());
      if (bKeep && i < p) {
        m_filters.erase(it);
        m_filters.insert(m_filters.begin() + i, pFilter);
      } else if (bKeep && nIndex > p) {
        m_filters.erase(it);
        // After the erase, the limited index is still the wanted final place: in A B C D, moving B
        // to 2 leaves A C D and then gives A C B D.
        m_filters.insert(m_filters.begin() + std::min(i, GetFilterCount()), pFilter);
      }
      bPlaced = true;
    }
  }
  if (!bPlaced) {
    // The filter leaves its old owner first, so that two clips do not both hold, and later delete,
    // it.
    if (pFilter->m_pOwner != nullptr) {
      auto& from = pFilter->m_pOwner->m_filters;
      from.erase(std::remove(from.begin(), from.end(), pFilter), from.end());
    }
    if (i < 0) i = 0;
    if (i < GetFilterCount())
      m_filters.insert(m_filters.begin() + i, pFilter);
    else
      m_filters.push_back(pFilter);
    pFilter->m_pOwner = this;
  }
  EndFilterEdit(this, m_nKind, pFilter, ZtEditMoved);

  ZtClip* pFollow = m_linked.empty() ? nullptr : m_linked.front();
  // Linked filters get the same times and index. The flag ends the recursion when links lead back
  // to this filter.
  pFilter->m_bMoving = true;
  const std::vector<ZtFilter*> linked = pFilter->m_linked;
  for (ZtFilter* pLinked : linked) {
    ZtClip* pInto = pFollow != nullptr ? pFollow : pLinked->m_pOwner;
    if (pInto != nullptr) pInto->MoveFilter(pLinked, dStart, dEnd, nIndex);
  }
  pFilter->m_bMoving = false;
  return TRUE;
}

// Function and context change together inside one edit; if the target refuses it, both stay.
BOOL ZtClip::SetFrameHook(ZtFrameHookProc pHook, void* pContext) {
  if (!BeginFilterEdit(this, m_nKind)) return FALSE;
  m_pFrameHook = pHook;
  m_pFrameHookContext = pContext;
  EndFilterEdit(this, m_nKind, nullptr, ZtEditHookChanged);
  return TRUE;
}

// Drops the current converter and its object before taking the new ones. A class without a
// conversion function for this clip's kind just clears the converter; its client object is not
// taken over, and the call still returns TRUE.
BOOL ZtClip::SetConverter(ZtConverterClass* pClass, CObject* pClientObject) {
  if (!BeginClipEdit(this, m_nKind)) return FALSE;
  DestroyConverterObject();
  m_pConverter = nullptr;
  m_bOwnsConverterObject = 0;
  const bool bHasConvert =
      pClass != nullptr && (m_nKind == ZtTrackVideo ? pClass->m_pVideoConvert != nullptr
                                                    : pClass->m_pAudioConvert != nullptr);
  if (bHasConvert) {
    m_pConverter = pClass;
    m_pConverterObject = pClientObject;
    m_bOwnsConverterObject = pClass->m_bOwnsClientObject;
  }
  // The clip stays in its track: its instances re-synchronise (and pick up
  // the new converter) instead of being dropped.
  EndClipEdit(this, m_nKind, this, ZtEditMoved);
  return TRUE;
}

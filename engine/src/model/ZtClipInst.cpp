/*
 * Fetches samples for clips at a given time, runs them through optional converters, and keeps the
 * per-track arrays that tell which instances cover a time. Each instance works from its own copy
 * of the clip's times and speed, which SyncWithClip renews after an edit. Fetch leaves the sample
 * in m_pData, and ApplyConverter then works on that sample, so Fetch has to come first. Edits and
 * reads meet under the target's clip lock for the instance's kind. User-clip instances get their
 * frames from class callbacks and stay listed in that class until either side is destroyed.
 */
#include <engine/ZtClipInst.h>

#include <algorithm>
#include <climits>
#include <limits>
#include <mutex>
#include <unordered_map>

#include <engine/ZtClasses.h>
#include <engine/ZtClip.h>
#include <engine/ZtEditObj.h>
#include <engine/ZtFile.h>
#include <engine/ZtTargetInst.h>
#include <engine/ZtTime.h>
#include <engine/ZtUserClip.h>

ZtClipInst::ZtClipInst(ZtClip* pClip, ZtTargetInst* pInst, void* pGraph)
    : m_nFitMode(pClip->m_nFitMode),
      m_nKind(pClip->m_nKind),
      m_pClip(pClip),
      m_pTargetInst(pInst),
      m_pGraph(pGraph) {
  CopyFromClip();
}

// Which lock is needed depends on m_nKind, and the kind may change while this waits. It is
// therefore read again under the lock, and a mismatch drops that lock and tries again: a kind
// going from 0 to 1 during the wait costs a second pass on lock 1. The mutex is not recursive, so
// the caller must not already hold it.
std::unique_lock<std::mutex> ZtClipInst::LockKind() {
  for (;;) {
    const int nKind = m_nKind.load();
    std::unique_lock<std::mutex> lock(m_pTargetInst->ClipLock(nKind));
    if (m_nKind.load() == nKind) return lock;
  }
}

void ZtClipInst::CopyFromClip() {
  m_dStart = m_pClip->m_dStart;
  m_dEnd = m_pClip->m_dEnd;
  m_dInPoint = m_pClip->m_dInPoint;
  m_nFitMode = m_pClip->m_nFitMode;
  m_bSpeed = m_pClip->m_bSpeed;
  m_dSpeed = m_pClip->m_dSpeed;
  // The out point is derived, not copied: start 10, end 14 and in point 3 give 7 at normal speed,
  // or 3 + 4 * 2 = 11 at speed 2.
  m_dOutPoint = m_dInPoint + (m_bSpeed ? (m_dEnd - m_dStart) * m_dSpeed : (m_dEnd - m_dStart));
  m_pConverter = m_pClip->m_pConverter;
  m_pConverterObject = m_pClip->m_pConverterObject;
}

// Takes no lock itself; Fetch reads the same fields under the clip lock, so the caller has to hold
// it. The fetched sample stays, but the converted one is dropped because the converter may have
// changed.
void ZtClipInst::SyncWithClip() {
  CopyFromClip();
  m_nKind = m_pClip->m_nKind;
  m_pConverted = nullptr;
  m_bResync = 1;
}

void ZtClipInst::Reset() {
  m_pData = nullptr;
  m_pConverted = nullptr;
}

void ZtClipInst::Release() {
  m_pData = nullptr;
  m_nDataSize = 0;
  m_pConverted = nullptr;
}

// Maps the timeline time to a source time under the lock, then reads the sample. The old pointers
// are cleared before the retired check, so a refused fetch leaves no earlier sample behind.
BOOL ZtClipInst::Fetch(std::int64_t llTime) {
  std::int64_t llSource = 0;
  {
    auto lock = LockKind();
    m_pData = nullptr;
    m_pConverted = nullptr;
    // The clip of a retired instance may be gone.
    if (m_bRetired) return FALSE;
    ZtFile* pFile = m_pClip->GetFile();
    if (pFile != nullptr) pFile->ReadsThroughGraph();
    const std::int64_t llStart = ZtSecondsToUnits(m_dStart);
    const std::int64_t llIn = ZtSecondsToUnits(m_dInPoint);
    // With start 10 s, in point 3 s and speed 2, timeline time 12 s maps to (12 - 10) * 2 + 3 = 7
    // s in the source.
    if (m_bSpeed)
      llSource = static_cast<std::int64_t>(static_cast<double>(llTime - llStart) * m_dSpeed +
                                           static_cast<double>(llIn));
    else
      llSource = llTime - llStart + llIn;
  }
  int nSize = 0;
  // The clip lock was released at the end of the block above, so an edit need not wait for the
  // read to finish.
  m_pData = m_pTargetInst->FetchClipSample(this, llSource, &nSize);
  m_nDataSize = nSize;
  m_llDataTime = llSource;
  return m_pData != nullptr ? TRUE : FALSE;
}

std::int64_t ZtClipInst::ToSourceTime(std::int64_t llTime) const {
  const std::int64_t llStart = ZtSecondsToUnits(m_dStart);
  const std::int64_t llIn = ZtSecondsToUnits(m_dInPoint);
  // Unlike the mapping in Fetch, times up to the start are held at the in point. There is no
  // matching limit at the end: a time past the clip's end maps past the out point.
  if (llTime <= llStart) return llIn;
  if (m_bSpeed)
    return static_cast<std::int64_t>(static_cast<double>(llTime - llStart) * m_dSpeed +
                                     static_cast<double>(llIn));
  return llTime - llStart + llIn;
}

void* ZtClipInst::ApplyConverter() {
  if (m_pData == nullptr) return nullptr;
  // Under the clip-edit lock: a converter replaced meanwhile destroys its
  // client object inside the same lock.
  auto lock = LockKind();
  if (m_pConverter == nullptr) return m_pData;
  // The result is kept until Fetch, Reset, Release or SyncWithClip clears it, so asking again for
  // the same sample does not convert it twice.
  if (m_pConverted != nullptr) return m_pConverted;
  // Position and length are source seconds counted from the in point: in 3, out 11 and a sample at
  // 7 give position 4 of 8.
  const double dPosition = ZtUnitsToSeconds(m_llDataTime) - m_dInPoint;
  const double dLength = m_dOutPoint - m_dInPoint;
  if (m_nKind == 0) {
    if (m_pConverter->m_pVideoConvert != nullptr)
      m_pConverted =
          m_pConverter->m_pVideoConvert(m_pConverterObject, m_pData, dPosition, dLength);
  } else if (m_pConverter->m_pAudioConvert != nullptr) {
    int nOut = 0;
    m_pConverted = m_pConverter->m_pAudioConvert(m_pConverterObject, m_pData, m_nDataSize,
                                                 &nOut, dPosition, dLength);
  }
  return m_pConverted;
}

// User-clip instances.

namespace {

// Guards the classes' lists of open instances, and an instance's release
// against its class's destruction.
std::mutex& UserClipInstLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

// Closes the instances while the class's callbacks can still be called, then clears their m_pClass
// so that their own destructors no longer touch the list. The release and close callbacks run
// under the list lock here, so they must not create or destroy user-clip instances.
ZtUserClipClass::~ZtUserClipClass() {
  std::lock_guard<std::mutex> lock(UserClipInstLock());
  for (ZtUserClipInst* pInst : m_instances) {
    pInst->ZtUserClipInst::Release();
    pInst->m_pClass = nullptr;
  }
  m_instances.clear();
}

ZtUserClipInst::ZtUserClipInst(ZtUserClip* pClip, ZtTargetInst* pInst, void* pGraph)
    : ZtClipInst(pClip, pInst, pGraph), m_pClass(pClip->m_pClass), m_pUserData(pClip->m_pUserData) {
  if (m_pClass != nullptr) {
    {
      std::lock_guard<std::mutex> lock(UserClipInstLock());
      m_pClass->m_instances.push_back(this);
    }
    // The open callback runs after the list lock is released, and fills in the format from which
    // the frame size is worked out below.
    if (m_pClass->m_pOpen != nullptr) m_pClass->m_pOpen(m_pUserData, &m_videoFormat);
  }
  m_bOpen = true;
  // One frame of the opened format: rows padded to 4 bytes, top-down or not.
  const std::size_t nBytes = ZtDibRowPaddedBytes(&m_videoFormat);
  // A frame too large for an int gets size 0, which makes Fetch refuse the frames.
  m_nFrameSize = nBytes <= static_cast<std::size_t>(INT_MAX) ? static_cast<int>(nBytes) : 0;
}

// Holding the list lock keeps the class from being destroyed between the callbacks and the removal
// from its list. If the class went first, m_pClass is null and both are skipped.
ZtUserClipInst::~ZtUserClipInst() {
  std::lock_guard<std::mutex> lock(UserClipInstLock());
  ZtUserClipInst::Release();
  if (m_pClass != nullptr) {
    auto& list = m_pClass->m_instances;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
  }
}

// Hands the current frame back to the class but leaves the clip open, so fetching can go on.
void ZtUserClipInst::Reset() {
  if (m_pClass != nullptr && m_pClass->m_pReleaseFrame != nullptr) m_pClass->m_pReleaseFrame(m_pUserData);
  m_pData = nullptr;
  m_pConverted = nullptr;
}

BOOL ZtUserClipInst::Fetch(std::int64_t llTime) {
  std::int64_t llSince = 0;
  {
    // Start and clip are read under the clip-edit lock, as a moved clip
    // rewrites them there.
    auto lock = LockKind();
    m_pData = nullptr;
    m_nDataSize = 0;
    m_pConverted = nullptr;
    m_bFrameRefused = false;
    if (m_bRetired) return FALSE;
    // The callback gets plain time since the clip's start, without in point or speed: start 10 s
    // and time 12.5 s ask for 2.5 s.
    llSince = llTime - ZtSecondsToUnits(m_dStart);
  }
  if (m_pClass == nullptr || m_pClass->m_pGetFrame == nullptr) return FALSE;
  void* pFrame = nullptr;
  const int ok = m_pClass->m_pGetFrame(m_pUserData, ZtUnitsToSeconds(llSince), &pFrame);
  m_pData = pFrame;
  if (!ok || pFrame == nullptr || m_nFrameSize <= 0) {
    // Set only when the callback was asked and gave no usable frame. A retired instance or a class
    // without the callback also returns FALSE, but with the flag clear.
    m_bFrameRefused = true;
    return FALSE;
  }
  m_nDataSize = m_nFrameSize;
  m_llDataTime = llSince;
  return TRUE;
}

// m_bOpen lets the callbacks run once only, so the class's destructor and the instance's own can
// both call this. The frame is released before the clip is closed.
void ZtUserClipInst::Release() {
  if (m_bOpen) {
    if (m_pClass != nullptr && m_pClass->m_pReleaseFrame != nullptr) m_pClass->m_pReleaseFrame(m_pUserData);
    if (m_pClass != nullptr && m_pClass->m_pClose != nullptr) m_pClass->m_pClose(m_pUserData);
    m_bOpen = false;
  }
  m_pData = nullptr;
  m_pConverted = nullptr;
  m_nDataSize = 0;
}

// Track instances.

ZtTrackInst::ZtTrackInst(ZtClip* pTrack, ZtTargetInst* pInst, void* pGraph)
    : m_pTrack(pTrack), m_pGraph(pGraph), m_pTargetInst(pInst), m_nKind(pTrack->m_nKind) {
  m_insts.reserve(static_cast<size_t>(pTrack->GetChildCount()));
  for (ZtClip* pChild : pTrack->m_children) m_insts.push_back(pChild->CreateInstance(pInst, pGraph));
  RefreshSearch();
}

// The track owns the instances in its array; those that Rebuild leaves out are no longer deleted
// here.
ZtTrackInst::~ZtTrackInst() {
  for (ZtClipInst* pInst : m_insts) delete pInst;
}

ZtClipInst* ZtTrackInst::GetAt(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetCount()) return nullptr;
  return m_insts[static_cast<size_t>(nIndex)];
}

ZtClipInst* ZtTrackInst::FindClipInst(const ZtClip* pClip) const {
  for (ZtClipInst* pInst : m_insts)
    if (pInst->m_pClip == pClip) return pInst;
  return nullptr;
}

// Matches the array to the track's children, reusing instances by clip. With instances for A and
// B, children A and C, and a carried instance of C, it keeps A, takes the carried C and leaves B
// out. The map is local, so the caller needs its own record of the old pointers to find B. A
// carried instance that matches no child stays with the caller.
void ZtTrackInst::Rebuild(ZtClipInst* pCarried) {
  std::unordered_map<const ZtClip*, ZtClipInst*> byClip;
  byClip.reserve(m_insts.size());
  for (ZtClipInst* pInst : m_insts) byClip.emplace(pInst->m_pClip, pInst);
  m_insts.clear();
  for (ZtClip* pChild : m_pTrack->m_children) {
    auto it = byClip.find(pChild);
    ZtClipInst* pTaken = nullptr;
    if (it != byClip.end()) {
      pTaken = it->second;
      byClip.erase(it);
    } else if (pCarried != nullptr && pCarried->m_pClip == pChild) {
      pTaken = pCarried;
    } else {
      pTaken = pChild->CreateInstance(m_pTargetInst, m_pGraph);
    }
    m_insts.push_back(pTaken);
  }
  // Instances left in the map now belong to the caller.
  RefreshSearch();
}

// Entry i holds the latest end among instances 0 to i: ends 5, 20, 8 give 5, 20, 20. It must run
// again whenever the array or an end time changes, or GetClipsAt may stop its walk too early.
void ZtTrackInst::RefreshSearch() {
  m_maxEnd.resize(m_insts.size());
  std::int64_t llMax = std::numeric_limits<std::int64_t>::min();
  for (size_t i = 0; i < m_insts.size(); ++i) {
    // A moved clip's instance may re-read its times only after the rebuild:
    // the clip's own end counts too (every instance here is of a child).
    const ZtClipInst* pInst = m_insts[i];
    llMax = std::max({llMax, ZtSecondsToUnits(pInst->m_dEnd),
                      ZtSecondsToUnits(pInst->m_pClip->m_dEnd)});
    m_maxEnd[i] = llMax;
  }
}

void ZtTrackInst::GetClipsAt(std::int64_t llTime, std::vector<ZtClipInst*>& out) {
  // The array changes under the clip-edit lock of the track's kind.
  std::lock_guard<std::mutex> lock(m_pTargetInst->ClipLock(m_nKind));
  auto covers = [llTime](const ZtClipInst* p) {
    // Both ends count as inside, so a time exactly on the cut between two adjoining clips finds
    // both.
    return ZtSecondsToUnits(p->m_dStart) <= llTime && llTime <= ZtSecondsToUnits(p->m_dEnd);
  };
  const size_t nCount = m_insts.size();
  if (nCount < 8) {
    for (ZtClipInst* pInst : m_insts)
      if (covers(pInst)) out.push_back(pInst);
    return;
  }
  // Instances are sorted by start: those starting at or before the time end
  // at index k. Walk back from there while some earlier instance still
  // reaches the time (the running maximum of the ends says so), so that a
  // long clip overlapping many short ones is found too.
  size_t lo = 0, hi = nCount;
  // Afterwards lo is the number of instances that start at or before the time; the instances from
  // lo on start too late to cover it.
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (ZtSecondsToUnits(m_insts[mid]->m_dStart) <= llTime)
      lo = mid + 1;
    else
      hi = mid;
  }
  const size_t nFirstOut = out.size();
  // The running maximum never falls as the index grows, so once it is below the time no earlier
  // instance can reach it.
  for (size_t i = lo; i > 0 && m_maxEnd[i - 1] >= llTime; --i) {
    if (covers(m_insts[i - 1])) out.push_back(m_insts[i - 1]);
  }
  // The walk collected the instances backwards. Only the part added here is turned round, which
  // leaves the caller's earlier entries in place.
  std::reverse(out.begin() + static_cast<std::ptrdiff_t>(nFirstOut), out.end());
}

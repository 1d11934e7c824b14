/*
 * Runs a filter class's effect and transition callbacks over a span of the owner clip. The Apply
 * methods return 0 if their callback is missing; otherwise FilterTimes turns timeline times into
 * times within the filter and the callback's result is returned. Frames come from the owner's
 * file. Links are recorded on both sides, in the owner's m_linked and the other filter's
 * m_pLinkOwner, and the destructor undoes both.
 */
#include <engine/ZtFilter.h>

#include <algorithm>
#include <cmath>

#include <engine/ZtClasses.h>
#include <engine/ZtClip.h>
#include <engine/ZtFile.h>

#include "ZtLinks.h"

ZtFilter::ZtFilter(ZtClip* pOwner, ZtFilterClass* pClass, double dStart, double dEnd,
                   CObject* pClientData)
    : ZtEditObj(dStart, dEnd, pOwner != nullptr ? pOwner->GetFrameRate() : 0.0),
      m_pClass(pClass),
      m_pOwner(pOwner),
      m_pClientData(pClientData),
      m_bOwnsClientData(pClass != nullptr ? pClass->m_bOwnsClientData : 0) {}

ZtFilter::~ZtFilter() {
  // The field is cleared directly because Link would erase from m_linked while this loop walks it.
  for (ZtFilter* pLinked : m_linked) pLinked->m_pLinkOwner = nullptr;
  m_linked.clear();
  if (m_pLinkOwner != nullptr) m_pLinkOwner->Link(this, FALSE);
  // The ownership flag was copied from the class at construction, so the class is not consulted
  // here.
  if (m_bOwnsClientData && m_pClientData != nullptr) delete m_pClientData;
  m_pClientData = nullptr;
}

// Grabs the picture at the filter's start: with the owner starting at 10, in point 3 and the
// filter starting at 12, that is file time 5.
int ZtFilter::GetFrame(ZtFrameProc pProc, void* pContext, int nWidth, int nHeight) {
  ZtFile* pFile = GetFile();
  if (pFile == nullptr || m_pOwner == nullptr) return 0;
  // The owner's file at the owner's in point plus the filter's offset into
  // the owner: a time inside the file.
  const double dTime = m_pOwner->m_dInPoint + (m_dStart - m_pOwner->m_dStart);
  return pFile->GrabFrame(dTime, pProc, pContext, nWidth, nHeight);
}

ZtFile* ZtFilter::GetFile() { return m_pOwner != nullptr ? m_pOwner->GetFile() : nullptr; }

double ZtFilter::GetFrameRate() {
  return m_pOwner != nullptr ? m_pOwner->GetFrameRate() : m_dFrameRate;
}

// Effects are tested first, so a class with both effect and transition callbacks counts as 1.
// Transitions give 3 with a second input and 2 without; no class or no callback gives 0.
int ZtFilter::GetCategory() const {
  if (m_pClass == nullptr) return 0;
  if (m_pClass->m_pVideoEffect != nullptr || m_pClass->m_pAudioEffect != nullptr) return 1;
  if (m_pClass->m_pVideoTransition != nullptr || m_pClass->m_pAudioTransition != nullptr)
    return m_pClass->m_bSecondInput ? 3 : 2;
  return 0;
}

BOOL ZtFilter::IsVideo() const {
  if (m_pClass == nullptr) return FALSE;
  return (m_pClass->m_pVideoEffect != nullptr || m_pClass->m_pVideoTransition != nullptr)
             ? TRUE
             : FALSE;
}

// For a filter from 10 to 14, the span 9.5 to 10.5 becomes 0 to 0.5 with length 4. Only the start
// is held at 0 and only the end at the length, so the span passed in should overlap the filter.
void ZtFilter::FilterTimes(double dTime1, double dTime2, double& dFrom, double& dTo,
                           double& dLength) const {
  dLength = m_dEnd - m_dStart;
  dTo = dTime2 - m_dStart;
  // The negated comparison also catches NaN, which a plain test would let through.
  if (!(dTo < dLength)) dTo = dLength;
  dFrom = dTime1 - m_dStart;
  if (!(dFrom > 0.0)) dFrom = 0.0;
}

int ZtFilter::ApplyVideoEffect(const BITMAPINFOHEADER* pFormat, void* pFrame, double dTime1,
                               double dTime2) {
  if (m_pClass == nullptr || m_pClass->m_pVideoEffect == nullptr) return 0;
  double dFrom, dTo, dLength;
  FilterTimes(dTime1, dTime2, dFrom, dTo, dLength);
  return m_pClass->m_pVideoEffect(m_pClientData, pFormat, pFrame, dFrom, dTo, dLength);
}

int ZtFilter::ApplyAudioEffect(const WAVEFORMATEX* pFormat, void* pBuffer, int nBytes,
                               double dTime1, double dTime2) {
  if (m_pClass == nullptr || m_pClass->m_pAudioEffect == nullptr) return 0;
  double dFrom, dTo, dLength;
  FilterTimes(dTime1, dTime2, dFrom, dTo, dLength);
  return m_pClass->m_pAudioEffect(m_pClientData, pFormat, pBuffer, nBytes, dFrom, dTo, dLength);
}

int ZtFilter::ApplyVideoTransition(const BITMAPINFOHEADER* pFormat, void* pFrameA,
                                   void* pFrameB, void* pOutput, double dTime1, double dTime2) {
  if (m_pClass == nullptr || m_pClass->m_pVideoTransition == nullptr) return 0;
  double dFrom, dTo, dLength;
  FilterTimes(dTime1, dTime2, dFrom, dTo, dLength);
  return m_pClass->m_pVideoTransition(m_pClientData, pFormat, pFrameA, pFrameB, pOutput, dFrom,
                                      dTo, dLength);
}

int ZtFilter::ApplyAudioTransition(const WAVEFORMATEX* pFormat, int nBytes, void* pBufferA,
                                   void* pBufferB, void* pOutput, double dTime1, double dTime2) {
  if (m_pClass == nullptr || m_pClass->m_pAudioTransition == nullptr) return 0;
  double dFrom, dTo, dLength;
  FilterTimes(dTime1, dTime2, dFrom, dTo, dLength);
  return m_pClass->m_pAudioTransition(m_pClientData, pFormat, nBytes, pBufferA, pBufferB,
                                      pOutput, dFrom, dTo, dLength);
}

void ZtFilter::Link(ZtFilter* pOther, BOOL bLink) {
  // The other filter's m_pLinkOwner is passed by reference, so one call updates both sides.
  if (pOther != nullptr) ZtSetLink(this, m_linked, pOther, pOther->m_pLinkOwner, bLink);
}

ZtFilter* ZtFilter::GetLinkedFilter(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetLinkedFilterCount()) return nullptr;
  return m_linked[static_cast<size_t>(nIndex)];
}

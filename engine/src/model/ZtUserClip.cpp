/*
 * Provides a video clip whose frames come from callbacks in a class record, each handed the clip's
 * user data. The constructor asks for the format once, and GetFrame runs one open, fetch, release
 * and close cycle for a single frame.
 */
#include <engine/ZtUserClip.h>

#include <engine/ZtClasses.h>
#include <engine/ZtClipInst.h>
#include <engine/ZtEngine.h>

ZtUserClip::ZtUserClip(ZtUserClipClass* pClass, double dStart, double dEnd, void* pUserData)
    : ZtClip(ZtTrackVideo, dStart, dEnd), m_pClass(pClass), m_pUserData(pUserData) {
  if (m_pClass != nullptr && m_pClass->m_pGetFormat != nullptr)
    m_pClass->m_pGetFormat(m_pUserData, &m_format);
  m_pFile = g_ZtGlobalFile;
}

int ZtUserClip::GetFrame(ZtFrameProc pProc, void* pContext, int, int) {
  if (m_pClass == nullptr) return 0;
  BITMAPINFOHEADER opened{};
  if (m_pClass->m_pOpen != nullptr) m_pClass->m_pOpen(m_pUserData, &opened);
  void* pFrame = nullptr;
  const int ok = m_pClass->m_pGetFrame != nullptr
                     ? m_pClass->m_pGetFrame(m_pUserData, 0.0, &pFrame)
                     : 0;
  int nResult = 0;
  // pProc runs before the release and close callbacks, while the frame is still held. If the fetch
  // fails it is skipped and 0 is returned, but release and close still run.
  if (ok && pProc != nullptr) nResult = pProc(pContext, 0, &opened, pFrame);
  if (m_pClass->m_pReleaseFrame != nullptr) m_pClass->m_pReleaseFrame(m_pUserData);
  if (m_pClass->m_pClose != nullptr) m_pClass->m_pClose(m_pUserData);
  return nResult;
}

BITMAPINFOHEADER* ZtUserClip::GetVideoFormat() {
  if (m_nKind != ZtTrackVideo) return nullptr;
  // A converter's format callback takes precedence over the clip's own format.
  if (m_pConverter != nullptr && m_pConverter->m_pVideoFormat != nullptr)
    return m_pConverter->m_pVideoFormat(m_pConverterObject, &m_format);
  return &m_format;
}

ZtClipInst* ZtUserClip::CreateInstance(ZtTargetInst* pInst, void* pGraph) {
  return new ZtUserClipInst(this, pInst, pGraph);
}

#include <capture/LiveStore.h>

CLiveStore::CLiveStore(IStudioHost& host) : m_host(host) {}

CLiveStore::~CLiveStore() = default;

bool CLiveStore::GetFrameFormat(int* width, int* height, int* frameBytes) {
  std::lock_guard<std::recursive_mutex> lock(m_csCapture);
  if (!m_bHeader) return false;
  if (width) *width = m_nWidth;
  if (height) *height = m_nHeight;
  if (frameBytes) *frameBytes = m_nFrameBytes;
  return true;
}

void CLiveStore::SetFrameFormat(int width, int height, int bitsPerPixel) {
  std::lock_guard<std::recursive_mutex> lock(m_csCapture);
  m_bHeader = true;
  m_nWidth = width;
  m_nHeight = height;
  m_nBits = bitsPerPixel;
  m_nFrameBytes = width * height * bitsPerPixel / 8;
}

void CLiveStore::FreeFrameHeader() {
  std::lock_guard<std::recursive_mutex> lock(m_csCapture);
  m_bHeader = false;
}

void CLiveStore::FreeFrameBuffers() {}

void CLiveStore::LoadChromaBackground(const QString& path) {
  std::lock_guard<std::recursive_mutex> lock(m_csCapture);
  m_strChromaBackground = path;
}

void CLiveStore::ResetLiveTools() {
  m_bGrid = false;
  m_bMirror = false;
  m_nBrightness = 0;
  m_bContrast = false;
  m_nContrast = 0;
  m_nTool = kToolNone;
}

void CLiveStore::ResetDrawingTools() {
  m_nTool = kToolNone;
  m_nMaskMode = 0;
}

void CLiveStore::SetOverlay(int percent, int value1, int value2) {
  m_nOverlayPercent = percent;
  m_nOverlay1 = value1;
  m_nOverlay2 = value2;
}

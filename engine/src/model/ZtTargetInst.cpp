/*
 * Carries a working copy of a target's formats and the locks taken while its clips and filters are
 * edited. The constructor copies the formats and registers with the target, whose Begin and End
 * edit calls then reach the lock methods here; the destructor unregisters. A preview Render
 * replaces the copied formats with ones built from the target's preview settings.
 */
#include <engine/ZtTargetInst.h>

#include <engine/ZtTarget.h>

// Without a target the frame rate is 0.0, the job list is null and nothing is registered.
ZtTargetInst::ZtTargetInst(ZtTarget* pTarget, void* pGraph)
    : m_pTarget(pTarget),
      m_pGraph(pGraph),
      m_dFrameRate(pTarget != nullptr ? pTarget->GetFrameRate() : 0.0),
      m_pJoblist(pTarget != nullptr ? pTarget->GetJoblist() : nullptr) {
  if (pTarget != nullptr) {
    m_videoFormat = *pTarget->GetVideoFormat();
    m_audioFormat = *pTarget->GetAudioFormat();
    pTarget->AddInstance(this);
  }
}

ZtTargetInst::~ZtTargetInst() {
  if (m_pTarget != nullptr) m_pTarget->RemoveInstance(this);
}

void* ZtTargetInst::FetchClipSample(ZtClipInst*, std::int64_t, int*) { return nullptr; }

BOOL ZtTargetInst::LockClips(int nKind) {
  ClipLock(nKind).lock();
  return TRUE;
}

BOOL ZtTargetInst::UnlockClips(int nKind, CObject*, int) {
  ClipLock(nKind).unlock();
  return TRUE;
}

BOOL ZtTargetInst::LockFilters(int nKind) {
  FilterLock(nKind).lock();
  return TRUE;
}

BOOL ZtTargetInst::UnlockFilters(int nKind, CObject*, int) {
  FilterLock(nKind).unlock();
  return TRUE;
}

// Without bPreview or a target the formats stay as they were and the call still succeeds.
BOOL ZtTargetInst::Render(BOOL bPreview) {
  if (!bPreview || m_pTarget == nullptr) return TRUE;
  m_bPreview = 1;
  int nWidth = 0, nHeight = 0, nSampleRate = 0;
  double dFrameRate = 0.0;
  m_pTarget->GetPreviewFormat(&nWidth, &nHeight, &dFrameRate, &nSampleRate);
  m_videoFormat = BITMAPINFOHEADER{};
  m_videoFormat.biSize = sizeof(BITMAPINFOHEADER);
  m_videoFormat.biWidth = nWidth;
  m_videoFormat.biHeight = nHeight;
  m_videoFormat.biPlanes = 1;
  m_videoFormat.biBitCount = 24;
  m_videoFormat.biCompression = BI_RGB;
  // Three bytes per pixel at 24 bits: 320 x 240 gives 230400.
  m_videoFormat.biSizeImage = static_cast<DWORD>(nWidth * nHeight * 3);
  m_dFrameRate = dFrameRate;
  m_audioFormat = WAVEFORMATEX{};
  m_audioFormat.wFormatTag = WAVE_FORMAT_PCM;
  m_audioFormat.nChannels = 2;
  m_audioFormat.wBitsPerSample = 16;
  m_audioFormat.nSamplesPerSec = static_cast<DWORD>(nSampleRate);
  // Two channels of 2 bytes each; at 44100 samples per second the byte rate below becomes 176400.
  m_audioFormat.nBlockAlign = 4;
  m_audioFormat.nAvgBytesPerSec = static_cast<DWORD>(nSampleRate) * 4;
  return TRUE;
}

int ZtTargetInst::GetFrameBytes() const {
  // In 64 bits, kept to 32: a format from a parameter text may be huge.
  return static_cast<int>(static_cast<DWORD>(
      static_cast<std::int64_t>(m_videoFormat.biBitCount / 8) * m_videoFormat.biHeight *
      m_videoFormat.biWidth));
}

// A block align of 4 gives 4 * 1152 = 4608 bytes.
int ZtTargetInst::GetAudioBlockBytes() const { return m_audioFormat.nBlockAlign * 1152; }

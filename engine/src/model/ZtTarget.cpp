/*
 * Holds an output's settings, its ordered clip list and the instances built from it. Settings come
 * from parameter text, a file's format or another target and end up in the format and rate fields.
 * m_strParameters caches those fields as text; empty means it must be rebuilt, so the setters that
 * take text or a file clear it first. Clips, slits and registered instances are deleted with the
 * target. Begin and End calls bracket clip and filter edits by locking and unlocking the
 * registered instances.
 */
#include <engine/ZtTarget.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include <engine/ZtClip.h>
#include <engine/ZtFile.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtTargetInst.h>

namespace {

// The open output file behind the target's output handle.
struct ZtOutputFile {
  int fd;
};

}  // namespace

ZtTarget::ZtTarget(ZtJoblist* pJoblist) : m_pJoblist(pJoblist) {}

ZtTarget::~ZtTarget() {
  CloseOutput();
  m_options.clear();
  for (ZtSlit* pSlit : m_slits) delete pSlit;
  m_slits.clear();
  // Instances unregister themselves while they are destroyed.
  while (!m_instances.empty()) delete m_instances.front();
  // The list is emptied before the first delete, so anything a clip's destructor reaches through
  // this target sees no clips instead of half-deleted ones.
  std::vector<ZtClip*> tracks;
  tracks.swap(m_tracks);
  for (ZtClip* pTrack : tracks) delete pTrack;
}

void ZtTarget::BuildParameterText() {
  std::string video, audio;
  ZtFile::FormatVideoInfo(&video, &m_videoFormat, m_dFrameRate, m_nBitRate);
  ZtFile::FormatAudioInfo(&audio, &m_audioFormat);
  m_strParameters = ZtUpper(video + audio);
}

// Defaults go in first so that optional keys missing from the text fall back to them; the derived
// sizes come last because they are computed from the values just read. On FALSE the fields may be
// partly overwritten and m_bFormatSet stays 0.
BOOL ZtTarget::SetParameters(const char* pszParameters) {
  m_strParameters.clear();
  if (!ResetParameters()) return FALSE;
  ZtParseParameters(pszParameters, m_parameters);
  if (!ReadParameters()) return FALSE;
  return DeriveFormats();
}

BOOL ZtTarget::Configure(HWND, const char* pszOptions) {
  m_strParameters.clear();
  m_options.clear();
  if (pszOptions == nullptr) return TRUE;
  ZtParseOptionLists(pszOptions, m_options);
  return TRUE;
}

BOOL ZtTarget::SetFormatFromFile(ZtFile* pFile) {
  m_strParameters.clear();
  if (pFile == nullptr) return FALSE;
  m_videoFormat = *pFile->GetVideoFormat();
  m_audioFormat = *pFile->GetAudioFormat();
  m_nBitRate = pFile->GetBitRate();
  m_dFrameRate = pFile->GetFrameRate();
  m_bFormatSet = 1;
  return TRUE;
}

std::string* ZtTarget::GetParameterString(std::string* pOut, const char* pszKey) {
  if (pszKey == nullptr) {
    if (m_strParameters.empty()) BuildParameterText();
    *pOut = m_strParameters;
    return pOut;
  }
  // The nested call is made only to fill m_strParameters; the copy in whole is dropped.
  if (m_strParameters.empty()) {
    std::string whole;
    GetParameterString(&whole, nullptr);
  }
  *pOut = ZtFindParameter(m_strParameters, pszKey);
  return pOut;
}

BOOL ZtTarget::ResetParameters() {
  m_videoFormat = BITMAPINFOHEADER{};
  m_videoFormat.biWidth = 352;
  m_videoFormat.biHeight = 240;
  m_videoFormat.biPlanes = 1;
  m_videoFormat.biBitCount = 24;
  m_audioFormat = WAVEFORMATEX{};
  m_audioFormat.wFormatTag = WAVE_FORMAT_PCM;
  m_audioFormat.nChannels = 2;
  m_audioFormat.nSamplesPerSec = 44100;
  m_audioFormat.wBitsPerSample = 16;
  m_nBitRate = 1150000;
  m_dFrameRate = 29.97;
  m_bFormatSet = 0;
  m_parameters.clear();
  return TRUE;
}

// With the defaults, 24 / 8 * 240 * 352 gives a 253440-byte image, 16 / 8 * 2 a block align of 4,
// and 44100 * 4 a rate of 176400 bytes per second.
BOOL ZtTarget::DeriveFormats() {
  m_videoFormat.biSize = sizeof(BITMAPINFOHEADER);
  // In 64 bits: the sizes come from parameter texts; the field keeps 32 bits.
  m_videoFormat.biSizeImage = static_cast<DWORD>(
      static_cast<std::int64_t>(m_videoFormat.biBitCount / 8) * m_videoFormat.biHeight *
      m_videoFormat.biWidth);
  if (m_audioFormat.wBitsPerSample == 0) m_audioFormat.wBitsPerSample = 16;
  m_audioFormat.nBlockAlign =
      static_cast<WORD>((m_audioFormat.wBitsPerSample / 8) * m_audioFormat.nChannels);
  m_audioFormat.nAvgBytesPerSec = m_audioFormat.nSamplesPerSec * m_audioFormat.nBlockAlign;
  m_bFormatSet = 1;
  return TRUE;
}

// WIDTH, HEIGHT, FRAMERATE and SAMPLERATE are required; COLOR, BITRATE and CHANNEL keep their
// current values when absent. Only presence is checked: atoi and atof turn text that is not a
// number into 0.
BOOL ZtTarget::ReadParameters() {
  auto find = [this](const char* pszKey, std::string& value) {
    auto it = m_parameters.find(pszKey);
    if (it == m_parameters.end()) return false;
    value = it->second;
    return true;
  };
  std::string value;
  if (!find("WIDTH", value)) return FALSE;
  m_videoFormat.biWidth = std::atoi(value.c_str());
  if (!find("HEIGHT", value)) return FALSE;
  m_videoFormat.biHeight = std::atoi(value.c_str());
  if (!find("FRAMERATE", value)) return FALSE;
  m_dFrameRate = std::atof(value.c_str());
  if (find("COLOR", value)) m_videoFormat.biBitCount = static_cast<WORD>(std::atoi(value.c_str()));
  if (find("BITRATE", value)) m_nBitRate = std::atoi(value.c_str());
  if (!find("SAMPLERATE", value)) return FALSE;
  m_audioFormat.nSamplesPerSec = static_cast<DWORD>(std::atoi(value.c_str()));
  if (find("CHANNEL", value)) m_audioFormat.nChannels = static_cast<WORD>(std::atoi(value.c_str()));
  return TRUE;
}

// An output that is already open is closed first, even if the new path then fails. An existing
// file at the path is emptied. On failure the handle stays null and m_strOutputName keeps the
// earlier name.
BOOL ZtTarget::OpenOutput(const char* pszPath) {
  CloseOutput();
  const int fd = pszPath != nullptr
                     ? ::open(pszPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                     : -1;
  if (fd < 0) {
    if (m_pJoblist != nullptr) m_pJoblist->ErrorLastError();
    return FALSE;
  }
  m_hOutput = new ZtOutputFile{fd};
  m_strOutputName = pszPath;
  return TRUE;
}

void ZtTarget::CloseOutput() {
  if (m_hOutput == nullptr) return;
  ZtOutputFile* pFile = static_cast<ZtOutputFile*>(m_hOutput);
  ::close(pFile->fd);
  delete pFile;
  m_hOutput = nullptr;
}

std::string* ZtTarget::GetOutputName(std::string* pOut) {
  *pOut = m_strOutputName;
  return pOut;
}

// The target owns the clip from here on and deletes it in its destructor. This only appends; a
// clip still listed in another target has to go through InsertClip, which takes it out of the old
// list.
BOOL ZtTarget::AddClip(ZtClip* pClip) {
  if (pClip == nullptr) return FALSE;
  m_tracks.push_back(pClip);
  pClip->m_pTarget = this;
  m_bChanged = 1;
  return TRUE;
}

// On FALSE the clip stays listed and alive; on TRUE it has been deleted and the caller's pointer
// must not be used again.
BOOL ZtTarget::RemoveClip(ZtClip* pClip) {
  if (!CanRemoveClip(pClip)) return FALSE;
  auto it = std::find(m_tracks.begin(), m_tracks.end(), pClip);
  if (it != m_tracks.end()) m_tracks.erase(it);
  delete pClip;
  m_bChanged = 1;
  return TRUE;
}

// The clip first leaves its present owner's list, which may be this one, so nIndex counts
// positions after the removal. From A, B, C, moving A to 1 gives B, A, C; moving it to 2 appends,
// since only two clips remain. A negative index also appends.
BOOL ZtTarget::InsertClip(ZtClip* pClip, int nIndex) {
  if (pClip == nullptr) return FALSE;
  if (ZtTarget* pOwner = pClip->m_pTarget) {
    auto& from = pOwner->m_tracks;
    from.erase(std::remove(from.begin(), from.end(), pClip), from.end());
  }
  if (nIndex >= 0 && nIndex < GetClipCount())
    m_tracks.insert(m_tracks.begin() + nIndex, pClip);
  else
    m_tracks.push_back(pClip);
  pClip->m_pTarget = this;
  m_bChanged = 1;
  return TRUE;
}

BOOL ZtTarget::Render() {
  for (ZtSlit* pSlit : m_slits) pSlit->m_bDone = 0;
  m_nCurrentSlit = -1;
  if (m_pJoblist != nullptr) m_pJoblist->ResetJobs(nullptr);
  return TRUE;
}

BOOL ZtTarget::CopySettingsTo(ZtTarget* pDestination) {
  if (pDestination == nullptr) return FALSE;
  pDestination->m_dFrameRate = m_dFrameRate;
  pDestination->m_videoFormat = m_videoFormat;
  pDestination->m_audioFormat = m_audioFormat;
  pDestination->m_nBitRate = m_nBitRate;
  pDestination->m_bFormatSet = m_bFormatSet;
  pDestination->m_options = m_options;
  return TRUE;
}

double ZtTarget::GetEndTime() { return m_tracks.empty() ? 0.0 : m_tracks.back()->m_dEnd; }

void ZtTarget::GetPreviewFormat(int* pnWidth, int* pnHeight, double* pdFrameRate,
                                int* pnSampleRate) {
  if (pnWidth) *pnWidth = m_nPreviewWidth;
  if (pnHeight) *pnHeight = m_nPreviewHeight;
  if (pdFrameRate) *pdFrameRate = m_dPreviewFrameRate;
  if (pnSampleRate) *pnSampleRate = m_nPreviewSampleRate;
}

// Kept apart from the output format; an instance picks these values up when its Render is called
// for a preview.
BOOL ZtTarget::SetPreviewFormat(int nWidth, int nHeight, double dFrameRate, int nSampleRate) {
  m_nPreviewWidth = nWidth;
  m_nPreviewHeight = nHeight;
  m_dPreviewFrameRate = dFrameRate;
  m_nPreviewSampleRate = nSampleRate;
  return TRUE;
}

ZtClip* ZtTarget::GetClip(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetClipCount()) return nullptr;
  return m_tracks[static_cast<size_t>(nIndex)];
}

void ZtTarget::AddInstance(ZtTargetInst* pInst) { m_instances.push_back(pInst); }

void ZtTarget::RemoveInstance(ZtTargetInst* pInst) {
  auto it = std::find(m_instances.begin(), m_instances.end(), pInst);
  if (it != m_instances.end()) m_instances.erase(it);
}

// Either all instances end up locked or none: if the one at index 2 refuses, 1 and then 0 are
// unlocked before FALSE is returned. After TRUE the caller must call EndClipEdit with the same
// nKind, or the locks stay held.
BOOL ZtTarget::BeginClipEdit(int nKind) {
  for (size_t i = 0; i < m_instances.size(); ++i) {
    if (!m_instances[i]->LockClips(nKind)) {
      for (size_t j = i; j > 0; --j) m_instances[j - 1]->UnlockClips(nKind, nullptr, 0);
      return FALSE;
    }
  }
  return TRUE;
}

// Call only after BeginClipEdit returned TRUE and with the instance list unchanged since, because
// every instance now listed is unlocked. m_bChanged is set while the locks are still held.
BOOL ZtTarget::EndClipEdit(int nKind, CObject* pObject, int nEvent) {
  m_bChanged = 1;
  for (ZtTargetInst* pInst : m_instances) pInst->UnlockClips(nKind, pObject, nEvent);
  return TRUE;
}

// Same all-or-nothing scheme as BeginClipEdit, on the filter locks; EndFilterEdit releases them.
BOOL ZtTarget::BeginFilterEdit(int nKind) {
  for (size_t i = 0; i < m_instances.size(); ++i) {
    if (!m_instances[i]->LockFilters(nKind)) {
      for (size_t j = i; j > 0; --j) m_instances[j - 1]->UnlockFilters(nKind, nullptr, 0);
      return FALSE;
    }
  }
  return TRUE;
}

BOOL ZtTarget::EndFilterEdit(int nKind, CObject* pObject, int nEvent) {
  m_bChanged = 1;
  for (ZtTargetInst* pInst : m_instances) pInst->UnlockFilters(nKind, pObject, nEvent);
  return TRUE;
}

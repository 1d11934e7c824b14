// Media file base: opening, the info string and its formatters.
#include <engine/ZtFile.h>

#include <cstdio>

#include <engine/ZtParams.h>
#include <win/windows.h>

namespace {

// Opens a media file, chooses how it is probed and turns the probed fields into a text of
// KEY=value; entries. Open records the path and size, and Probe sends URLs and local paths to
// different routines. GetInfo builds the text once, in upper case, and keeps it in m_strInfo,
// where LookupInfo searches for single keys. The properties dialogs are reached through one
// process-wide hook.
ZtPropertiesHook g_pPropertiesHook = nullptr;

bool IsUrl(const std::string& path) { return path.find("://") != std::string::npos; }

}  // namespace

// Stays 1 until a whole-file render first succeeds in the process; TestRender reads and clears it.
int g_ZtTestRenderPending = 1;

void ZtSetPropertiesHook(ZtPropertiesHook pHook) { g_pPropertiesHook = pHook; }

HWND ZtCallPropertiesHook(int nDialog, ZtFile* pFile, HWND hParent, HWND hOpenWindow) {
  return g_pPropertiesHook != nullptr ? g_pPropertiesHook(nDialog, pFile, hParent, hOpenWindow)
                                      : nullptr;
}

// A null path is stored as an empty one. The path is stored before the file is opened, so it stays
// set even when Open returns FALSE. A URL is accepted unopened, with size 0.
BOOL ZtFile::Open(const char* pszPath) {
  m_strPath = pszPath != nullptr ? pszPath : "";
  if (IsUrl(m_strPath)) {
    m_ullFileSize = 0;
    return TRUE;
  }
  HANDLE hFile = CreateFileA(m_strPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return FALSE;
  LARGE_INTEGER zero, size;
  zero.QuadPart = 0;
  // Moving zero bytes from the end returns the file size as the new position. If that fails, all
  // ones mark the size as unknown and Open still succeeds.
  if (SetFilePointerEx(hFile, zero, &size, FILE_END))
    m_ullFileSize = static_cast<std::uint64_t>(size.QuadPart);
  else
    m_ullFileSize = ~0ull;
  CloseHandle(hFile);
  return TRUE;
}

BOOL ZtFile::Probe() {
  if (m_bProbed) return TRUE;
  if (IsUrl(m_strPath)) {
    m_bUrl = 1;
    return ProbeUrl();
  }
  return ProbeLocal();
}

HWND ZtFile::ShowProperties(HWND hParent, HWND hOpenWindow) {
  return ZtCallPropertiesHook(0, this, hParent, hOpenWindow);
}

std::string* ZtFile::FormatFrameRate(std::string* pOut) {
  // Works in rounded hundredths so that whole rates lose their decimals: 29.97 becomes 2997 and
  // "29.97", while 25.0 becomes 2500 and "25".
  const int n = static_cast<int>(GetFrameRate() * 100.0 + 0.5);
  char text[32];
  if (n % 100 == 0)
    std::snprintf(text, sizeof(text), "%d", n / 100);
  else
    std::snprintf(text, sizeof(text), "%d.%02d", n / 100, n % 100);
  *pOut = text;
  return pOut;
}

std::string* ZtFile::FormatVideoInfo(std::string* pOut, const BITMAPINFOHEADER* pHeader,
                                     double dFrameRate, int nBitRate) {
  char text[256];
  std::snprintf(text, sizeof(text), "width=%d;height=%d;color=%d;framerate=%f;bitrate=%d;",
                static_cast<int>(pHeader->biWidth), static_cast<int>(pHeader->biHeight),
                static_cast<int>(pHeader->biBitCount), dFrameRate, nBitRate);
  *pOut = text;
  return pOut;
}

std::string* ZtFile::FormatAudioInfo(std::string* pOut, const WAVEFORMATEX* pFormat) {
  char text[96];
  std::snprintf(text, sizeof(text), "samplerate=%d;channel=%d;",
                static_cast<int>(pFormat->nSamplesPerSec), static_cast<int>(pFormat->nChannels));
  *pOut = text;
  return pOut;
}

std::string* ZtFile::GetInfo(std::string* pOut, const char* pszKey) {
  if (pszKey != nullptr) return LookupInfo(pOut, pszKey);
  if (m_strInfo.empty()) {
    Probe();
    std::string video, audio;
    FormatVideoInfo(&video, &m_videoFormat, m_dFrameRate, m_nBitRate);
    FormatAudioInfo(&audio, &m_audioFormat);
    char tail[96];
    // The size is written as the high and low 32-bit halves: 5368709120 bytes gives
    // "1:1073741824".
    std::snprintf(tail, sizeof(tail), "filesize=%u:%u;duration=%f;",
                  static_cast<unsigned>(m_ullFileSize >> 32),
                  static_cast<unsigned>(m_ullFileSize & 0xFFFFFFFFu), m_dDuration);
    m_strInfo = ZtUpper(video + audio + tail);
  }
  *pOut = m_strInfo;
  return pOut;
}

std::string* ZtFile::LookupInfo(std::string* pOut, const char* pszKey) {
  // A null key makes GetInfo build the text instead of coming back here, so this does not recurse.
  if (m_strInfo.empty()) {
    std::string dropped;
    GetInfo(&dropped, nullptr);
  }
  const std::string key = ZtUpper(pszKey) + "=";
  pOut->clear();
  size_t at = 0;
  for (;;) {
    at = m_strInfo.find(key, at);
    if (at == std::string::npos) return pOut;
    // A hit counts only at the start of an entry: the key "rate" is also found inside FRAMERATE=
    // and BITRATE=, and those hits are passed over.
    if (at == 0 || m_strInfo[at - 1] == ';') break;
    ++at;
  }
  const size_t value = at + key.size();
  // An entry without a value gives the same empty result as a missing key.
  if (value >= m_strInfo.size() || m_strInfo[value] == ';') return pOut;
  std::string rest = m_strInfo.substr(value);
  std::string token;
  ZtNextToken(rest, ";", token);
  *pOut = token;
  return pOut;
}

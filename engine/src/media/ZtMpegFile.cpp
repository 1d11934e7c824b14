// MPEG media files over the engine's header analysis.
#include <engine/ZtMpegFile.h>

#include <cstdio>
#include <cstring>

#include <engine/ZtMpegAnalyzer.h>
#include <engine/ZtParams.h>

namespace {

// Indexed by the frame rate code of the sequence header; entry 0 means no rate.
const double kFrameRates[9] = {0.0, 23.976, 24.0, 25.0, 29.97, 30.0, 50.0, 59.94, 60.0};
const int kSampleRates[3] = {44100, 48000, 32000};
// By layer code 1 (Layer III), 2 (Layer II), 3 (Layer I): 15 entries each.
const int kMpegAudioRates[3][15] = {
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
};
// In kbit/s. The analyzer stores half the AC-3 size code as index, so 15 is 448.
const int kAc3Rates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                           192, 224, 256, 320, 384, 448, 512, 576, 640};

}  // namespace

const BYTE ZtMpegFile::kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

ZtMpegFile::ZtMpegFile(ZtJoblist* pJoblist) : ZtFile(pJoblist) {}

ZtMpegFile::~ZtMpegFile() = default;

double ZtMpegFile::FrameRateFromCode(int nCode) {
  return nCode >= 0 && nCode <= 8 ? kFrameRates[nCode] : 0.0;
}

// The comparison is exact, so the rate must come from this table: 29.97 gives 4, but 30000 / 1001
// gives 0.
int ZtMpegFile::FrameRateToCode(double dRate) {
  for (int code = 1; code <= 8; ++code)
    if (kFrameRates[code] == dRate) return code;
  return 0;
}

int ZtMpegFile::SampleRateFromIndex(int nIndex) {
  return nIndex >= 0 && nIndex <= 2 ? kSampleRates[nIndex] : 0;
}

// An unknown rate gives 0, which is also the index of 44100.
int ZtMpegFile::SampleRateToIndex(int nRate) {
  for (int i = 0; i < 3; ++i)
    if (kSampleRates[i] == nRate) return i;
  return 0;
}

int ZtMpegFile::ChannelsFromMode(int nMode) { return nMode == 3 ? 1 : 2; }

int ZtMpegFile::ModeFromChannels(int nChannels) { return nChannels == 2 ? 0 : 3; }

// The result is in kbit/s, or 0 for a layer or index without an entry. Layers 1 to 3 are the MPEG
// audio codes and 4 is AC-3: layer 2 with index 10 is 192.
int ZtMpegFile::AudioBitRateFromIndex(int nLayer, int nIndex) {
  if (nLayer >= 1 && nLayer <= 3) return nIndex >= 0 && nIndex < 15 ? kMpegAudioRates[nLayer - 1][nIndex] : 0;
  if (nLayer == 4) return nIndex >= 0 && nIndex < 19 ? kAc3Rates[nIndex] : 0;
  return 0;
}

// A rate not in the layer's table gives 0. For layer 4 that is also the index of 32 kbit/s.
int ZtMpegFile::AudioBitRateToIndex(int nLayer, int nKbps) {
  const int count = nLayer == 4 ? 19 : 15;
  if (nLayer < 1 || nLayer > 4) return 0;
  for (int i = 0; i < count; ++i)
    if (AudioBitRateFromIndex(nLayer, i) == nKbps) return i;
  return 0;
}

// The defaults are the MPEG intra matrix and a flat 16 for non-intra blocks.
void ZtMpegFile::SetDefaultMatrices(ZtMpegStreamInfo* pInfo) {
  std::memcpy(pInfo->intraMatrix, kDefaultIntraMatrix, 64);
  std::memset(pInfo->nonIntraMatrix, 16, 64);
}

BOOL ZtMpegFile::IsDefaultIntraMatrix(const BYTE* pMatrix) {
  return std::memcmp(pMatrix, kDefaultIntraMatrix, 64) == 0;
}

BOOL ZtMpegFile::IsDefaultNonIntraMatrix(const BYTE* pMatrix) {
  for (int i = 0; i < 64; ++i)
    if (pMatrix[i] != 16) return FALSE;
  return TRUE;
}

// Builds key=value pairs closed by semicolons. ntsc is derived from the picture height and written
// for subtypes 1, 3 and 4; a null pVideo leaves it out. A picture 480 lines high of subtype 4 with
// AC-3 sound can give
// type=mpeg;subtype=dvd;ntsc=true;aspectratio=2;profile=4;level=8;vbr=0;audiobitrate=448;
std::string* ZtMpegFile::FormatStreamInfo(std::string* pOut, const ZtMpegStreamInfo* pInfo,
                                          const BITMAPINFOHEADER* pVideo) {
  static const char* const kSubtypes[5] = {"mpeg1;", "vcd;", "mpeg2;", "svcd;", "dvd;"};
  std::string text = "type=mpeg;subtype=";
  if (pInfo->nSubtype <= 4) text += kSubtypes[pInfo->nSubtype];
  if (pVideo != nullptr) {
    const LONG h = pVideo->biHeight;
    if (pInfo->nSubtype == 1) {
      if (h == 240) text += "ntsc=true;";
      else if (h == 288) text += "ntsc=false;";
    } else if (pInfo->nSubtype == 3 || pInfo->nSubtype == 4) {
      if (h == 480) text += "ntsc=true;";
      else if (h == 576) text += "ntsc=false;";
    }
  }
  char part[128];
  if (pInfo->bHasVideo) {
    std::snprintf(part, sizeof(part), "aspectratio=%d;profile=%d;level=%d;vbr=%d;",
                  static_cast<int>(pInfo->nAspectRatio), static_cast<int>(pInfo->nProfile),
                  static_cast<int>(pInfo->nLevel), pInfo->bVbr ? 1 : 0);
    text += part;
  }
  if (pInfo->bHasAudio) {
    std::snprintf(part, sizeof(part), "audiobitrate=%d;",
                  AudioBitRateFromIndex(static_cast<int>(pInfo->nAudioLayer),
                                        static_cast<int>(pInfo->nAudioBitRateIndex)));
    text += part;
  }
  *pOut = text;
  return pOut;
}

// Fills the formats and m_info from the analyzer, then the matrices from the decoder library, and
// finishes in the base class. The FALSE return for a bad frame rate code leaves m_bProbed alone,
// so the next call analyses the file again.
BOOL ZtMpegFile::Probe() {
  if (m_bProbed) return TRUE;
  ZtMpegAnalyzer analyzer;
  m_bHasVideo = 0;
  m_bHasAudio = 0;
  analyzer.Analyze(m_strPath.c_str(), &m_bHasVideo, &m_bHasAudio);
  if (!m_bHasVideo) return ProbeSoundOnly(analyzer);
  m_info.bMultiplexed = static_cast<DWORD>(analyzer.m_bMultiplexed);
  // Codes outside 1 to 8 have no frame rate in the table, and a picture without a rate is not
  // accepted.
  if (analyzer.m_nFrameRateCode < 1 || analyzer.m_nFrameRateCode > 8) {
    m_bHasVideo = 0;
    return FALSE;
  }
  m_videoFormat = BITMAPINFOHEADER{};
  m_videoFormat.biSize = sizeof(BITMAPINFOHEADER);
  m_videoFormat.biWidth = analyzer.m_nHorizontalSize;
  m_videoFormat.biHeight = analyzer.m_nVerticalSize;
  m_videoFormat.biPlanes = 1;
  m_videoFormat.biBitCount = 24;
  m_dFrameRate = FrameRateFromCode(analyzer.m_nFrameRateCode);
  m_nBitRate = static_cast<int>(analyzer.m_nBitRate);
  // Sample rate index 3 has no rate, so the sound is dropped and the picture kept. This comes
  // before m_info.bHasAudio is filled and TakeAudio is called, since both depend on the flag.
  if (m_info.bMultiplexed && analyzer.m_nSampleRateIndex > 2) m_bHasAudio = 0;
  m_info.nSubtype = static_cast<DWORD>(analyzer.m_nSubtype);
  m_info.bHasVideo = static_cast<DWORD>(m_bHasVideo);
  m_info.bHasAudio = static_cast<DWORD>(m_bHasAudio);
  m_info.nFrameRateCode = static_cast<DWORD>(analyzer.m_nFrameRateCode);
  m_info.bVbr = static_cast<DWORD>(analyzer.m_bVbr);
  m_info.nProfile = static_cast<DWORD>(analyzer.m_nProfile);
  m_info.nLevel = static_cast<DWORD>(analyzer.m_nLevel);
  m_info.nAspectRatio = static_cast<DWORD>(analyzer.m_nAspectRatio);
  if (!m_bMatricesLoaded) {
    ZtMpegDecoderInfo record{};
    // Reset must come first, so that Close works on the record even if Open failed. LoadMatrices
    // copies what it needs before Close.
    record.Reset();
    const BOOL bOpened = record.Open(m_strPath.c_str());
    LoadMatrices(bOpened ? &record : nullptr);
    record.Close();
  }
  if (m_bHasAudio) TakeAudio(analyzer);
  // DVD sound runs at 48 kHz, index 1; a file with another rate is reported as plain MPEG-2.
  // TakeAudio must have run, as it sets the index.
  if (m_bHasVideo && m_bHasAudio && m_info.nSubtype == 4 && m_info.nSampleRateIndex != 1)
    m_info.nSubtype = 2;
  return ZtFile::Probe();
}

// m_info keeps the codes of the compressed stream, while m_audioFormat describes 16-bit PCM:
// stereo at 48000 gives a block of 4 bytes and 192000 bytes per second.
void ZtMpegFile::TakeAudio(const ZtMpegAnalyzer& analyzer) {
  m_info.nAudioLayer = static_cast<DWORD>(analyzer.m_nAudioLayer);
  m_info.nAudioMode = static_cast<DWORD>(analyzer.m_nAudioMode);
  m_info.nAudioBitRateIndex = static_cast<DWORD>(analyzer.m_nAudioBitRateIndex);
  m_info.nSampleRateIndex = static_cast<DWORD>(analyzer.m_nSampleRateIndex);
  m_audioFormat = WAVEFORMATEX{};
  m_audioFormat.wFormatTag = WAVE_FORMAT_PCM;
  m_audioFormat.nChannels = static_cast<WORD>(ChannelsFromMode(analyzer.m_nAudioMode));
  m_audioFormat.nSamplesPerSec = static_cast<DWORD>(SampleRateFromIndex(analyzer.m_nSampleRateIndex));
  m_audioFormat.wBitsPerSample = 16;
  m_audioFormat.nBlockAlign = static_cast<WORD>(m_audioFormat.nChannels * 2);
  m_audioFormat.nAvgBytesPerSec = m_audioFormat.nBlockAlign * m_audioFormat.nSamplesPerSec;
}

// A program or system stream of sound alone: its audio header gives the
// format, the renderer graph the duration; it has no frame rate.
BOOL ZtMpegFile::ProbeSoundOnly(const ZtMpegAnalyzer& analyzer) {
  if (!analyzer.m_bMultiplexed || analyzer.m_nSampleRateIndex > 2) m_bHasAudio = 0;
  // A path with a scheme is refused here, before ProbeGraph is tried on it.
  if (!m_bHasAudio || m_strPath.find("://") != std::string::npos) return FALSE;
  m_info.bMultiplexed = 1;
  m_info.nSubtype = static_cast<DWORD>(analyzer.m_nSubtype);
  m_info.bHasVideo = 0;
  m_info.bHasAudio = 1;
  TakeAudio(analyzer);
  m_dFrameRate = 0.0;
  return ProbeGraph();
}

// The two matrices fall back to their defaults separately. The flag is set even then, so a later
// probe that finds it set skips the decoder.
void ZtMpegFile::LoadMatrices(const ZtMpegDecoderInfo* pInfo) {
  if (pInfo != nullptr && pInfo->bIntra)
    std::memcpy(m_info.intraMatrix, pInfo->intra, 64);
  else
    std::memcpy(m_info.intraMatrix, kDefaultIntraMatrix, 64);
  if (pInfo != nullptr && pInfo->bNonIntra)
    std::memcpy(m_info.nonIntraMatrix, pInfo->nonIntra, 64);
  else
    std::memset(m_info.nonIntraMatrix, 16, 64);
  m_bMatricesLoaded = 1;
}

int ZtMpegFile::GrabFrame(double dTime, ZtFrameProc pProc, void* pContext, int nWidth,
                          int nHeight) {
  return ZtFile::GrabFrame(dTime, pProc, pContext, nWidth, nHeight);
}

HWND ZtMpegFile::ShowProperties(HWND hParent, HWND hOpenWindow) {
  return ZtCallPropertiesHook(2, this, hParent, hOpenWindow);
}

// The pointer leads into this object and is valid as long as the object is. The probe result is
// not passed on: after a failure the fields hold whatever they had so far.
ZtMpegStreamInfo* ZtMpegFile::GetStreamInfo() {
  Probe();
  return &m_info;
}

// Code 4 is 29.97. A failed probe gives FALSE in these four tests.
BOOL ZtMpegFile::IsFrameRate2997() { return Probe() && m_info.nFrameRateCode == 4; }
BOOL ZtMpegFile::IsVcd() { return Probe() && m_info.nSubtype == 1; }
BOOL ZtMpegFile::IsSvcd() { return Probe() && m_info.nSubtype == 3; }
BOOL ZtMpegFile::IsDvd() { return Probe() && m_info.nSubtype == 4; }

// Tells whether two files agree in the chosen streams. Both must be multiplexed, even when neither
// bVideo nor bAudio is set.
BOOL ZtMpegFile::IsCompatibleWith(ZtFile* pOther, BOOL bVideo, BOOL bAudio) {
  if (pOther == nullptr || !pOther->IsKindOf(ZT_RUNTIME_CLASS(ZtMpegFile))) return FALSE;
  ZtMpegFile* other = static_cast<ZtMpegFile*>(pOther);
  if (!Probe() || !other->Probe()) return FALSE;
  if (!m_info.bMultiplexed || !other->m_info.bMultiplexed) return FALSE;
  const ZtMpegStreamInfo& a = m_info;
  const ZtMpegStreamInfo& b = other->m_info;
  if (bVideo) {
    if (a.nSubtype != b.nSubtype || !m_bHasVideo || !other->m_bHasVideo) return FALSE;
    if (other->GetWidth() != m_videoFormat.biWidth || other->GetHeight() != m_videoFormat.biHeight)
      return FALSE;
    if (other->GetFrameRate() != m_dFrameRate) return FALSE;
    // Bit rates match when they fall in the same step of 10,000: 1,150,000 and 1,159,600 do,
    // 1,159,600 and 1,160,000 do not.
    if (other->GetBitRate() / 10000 != m_nBitRate / 10000) return FALSE;
    if (a.bVbr != b.bVbr || a.nProfile != b.nProfile || a.nLevel != b.nLevel ||
        a.nAspectRatio != b.nAspectRatio)
      return FALSE;
    if (std::memcmp(a.intraMatrix, b.intraMatrix, 64) != 0 ||
        std::memcmp(a.nonIntraMatrix, b.nonIntraMatrix, 64) != 0)
      return FALSE;
  }
  if (bAudio) {
    if (!m_bHasAudio || !other->m_bHasAudio) return FALSE;
    if (a.nAudioLayer != b.nAudioLayer || a.nAudioMode != b.nAudioMode) return FALSE;
    if (other->GetAudioFormat()->nSamplesPerSec != m_audioFormat.nSamplesPerSec) return FALSE;
    if (a.nAudioBitRateIndex != b.nAudioBitRateIndex) return FALSE;
  }
  return TRUE;
}

// Without a key the whole text is returned; it is built when m_strInfo is empty and kept there for
// later calls.
std::string* ZtMpegFile::GetInfo(std::string* pOut, const char* pszKey) {
  if (pszKey != nullptr) return LookupInfo(pOut, pszKey);
  if (m_strInfo.empty()) {
    std::string base, mpeg;
    ZtFile::GetInfo(&base, nullptr);
    FormatStreamInfo(&mpeg, &m_info, &m_videoFormat);
    m_strInfo = ZtUpper(base + mpeg);
  }
  *pOut = m_strInfo;
  return pOut;
}

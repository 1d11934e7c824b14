// MPEG media files: system and program streams and elementary video streams,
// analysed by the engine's own header analysis; the MPEG stream information
// record and the small MPEG code tables shared with the export side.
#pragma once

#include <engine/ZtFile.h>

class ZtMpegAnalyzer;

struct ZtMpegDecoderInfo;

// 45 32-bit words describing an MPEG file's video and audio.
struct ZtMpegStreamInfo {
  DWORD bMultiplexed;        // 0: system or program stream (1) or elementary video (0)
  DWORD nSubtype;            // 1: 0 MPEG-1, 1 VCD, 2 MPEG-2, 3 SVCD, 4 DVD
  DWORD bHasVideo;           // 2
  DWORD bHasAudio;           // 3
  DWORD nFrameRateCode;      // 4: 1..8
  DWORD bVbr;                // 5
  DWORD nProfile;            // 6
  DWORD nLevel;              // 7
  DWORD nAspectRatio;        // 8
  BYTE intraMatrix[64];      // 9..24
  BYTE nonIntraMatrix[64];   // 25..40
  DWORD nAudioLayer;         // 41: 1 Layer III, 2 Layer II, 3 Layer I, 4 AC-3
  DWORD nAudioMode;          // 42: 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  DWORD nAudioBitRateIndex;  // 43
  DWORD nSampleRateIndex;    // 44: 0 44100, 1 48000, 2 32000
};
static_assert(sizeof(ZtMpegStreamInfo) == 45 * 4);

class ZtMpegFile : public ZtFile {
  ZT_DECLARE_RUNTIME_CLASS(ZtMpegFile, ZtFile)

 public:
  explicit ZtMpegFile(ZtJoblist* pJoblist);
  ~ZtMpegFile() override;

  BOOL Probe() override;
  int GrabFrame(double dTime, ZtFrameProc pProc, void* pContext, int nWidth, int nHeight) override;
  HWND ShowProperties(HWND hParent, HWND hOpenWindow) override;
  BOOL IsCompatibleWith(ZtFile* pOther, BOOL bVideo, BOOL bAudio) override;
  std::string* GetInfo(std::string* pOut, const char* pszKey) override;

  // Probes first; the result of the probe is not checked.
  ZtMpegStreamInfo* GetStreamInfo();
  BOOL IsFrameRate2997();
  BOOL IsVcd();
  BOOL IsSvcd();
  BOOL IsDvd();
  // Takes the matrices from the record, or the defaults; runs once.
  void LoadMatrices(const ZtMpegDecoderInfo* pInfo);

  static double FrameRateFromCode(int nCode);
  static int FrameRateToCode(double dRate);
  static int SampleRateFromIndex(int nIndex);
  static int SampleRateToIndex(int nRate);
  static int ChannelsFromMode(int nMode);
  static int ModeFromChannels(int nChannels);
  static int AudioBitRateFromIndex(int nLayer, int nIndex);
  static int AudioBitRateToIndex(int nLayer, int nKbps);
  static void SetDefaultMatrices(ZtMpegStreamInfo* pInfo);
  static BOOL IsDefaultIntraMatrix(const BYTE* pMatrix);
  static BOOL IsDefaultNonIntraMatrix(const BYTE* pMatrix);
  static std::string* FormatStreamInfo(std::string* pOut, const ZtMpegStreamInfo* pInfo,
                                       const BITMAPINFOHEADER* pVideo);

  static const BYTE kDefaultIntraMatrix[64];

  ZtMpegStreamInfo m_info{};
  int m_bMatricesLoaded = 0;

 private:
  void TakeAudio(const ZtMpegAnalyzer& analyzer);
  BOOL ProbeSoundOnly(const ZtMpegAnalyzer& analyzer);
};

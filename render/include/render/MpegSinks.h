// The MPEG sinks of an export: RGB24 frames into a video elementary stream
// through the video encoder, 16-bit PCM into a layer II audio stream.
#pragma once

#include <win/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct MpvEncContext;

class CMpegVideoSink {
 public:
  CMpegVideoSink();
  ~CMpegVideoSink();
  CMpegVideoSink(const CMpegVideoSink&) = delete;
  CMpegVideoSink& operator=(const CMpegVideoSink&) = delete;

  void SetParameters(const char* pszPath, int nWidth, int nHeight, int nMuxType,
                     int nFrameRateCode, int nBitRate, int nAspect, int nProfile, int nLevel,
                     int bVbr, int nSearch, const BYTE* pIntra, const BYTE* pNonIntra,
                     int bInterlaced, int nTopFirst, int bDeinterlace, int nFrameCount);
  // The input frames: bottom-up RGB24 with rows of width x 3 bytes.
  void SetInputFormat(const BITMAPINFOHEADER& format) { m_input = format; }
  // Encodes one frame; false when the encoder cannot open (the reason is in
  // GetError).
  bool EncodeSample(std::int64_t llStart, std::int64_t llStop, const BYTE* pData, int nLength);
  // Codes every frame still held in the encoder and closes the stream.
  bool Finish();
  void CloseEncoder();
  const std::string& GetError() const { return m_strError; }
  int GetFrameIndex() const { return m_nFrameIndex; }
  int GetTopFirst() const { return m_nTopFirst; }
  std::int64_t* m_pProgress = nullptr;

  // Field order of two converted frames (lines of width bytes): 1 top first.
  static int DetectTopFirst(const BYTE* pF0, const BYTE* pF1, int nWidth, int nHeight);

 private:
  void ApplyBitrateRules();
  bool OpenEncoder();
  bool Convert(const BYTE* pData, std::vector<BYTE>& frame);

  MpvEncContext* m_pContext = nullptr;
  BITMAPINFOHEADER m_input{};
  bool m_bOpen = false;
  bool m_bNeedsOpen = true;
  bool m_bFailed = false;
  std::vector<BYTE> m_frame;
  std::vector<BYTE> m_held[2];
  std::string m_strPath;
  int m_nWidth = 0, m_nHeight = 0, m_nMuxType = 0, m_nFrameRateCode = 0, m_nBitRate = 0;
  int m_nAspect = 0, m_nProfile = 4, m_nLevel = 8, m_bVbr = 0, m_nSearch = 0;
  BYTE m_intra[64]{}, m_nonIntra[64]{};
  bool m_bIntra = false, m_bNonIntra = false;
  int m_bInterlaced = 0, m_nTopFirst = -1, m_bDeinterlace = 0, m_nFrameCount = 0;
  int m_nVideoFormat = 0, m_nVbv = 112;
  int m_nFrameIndex = 0;
  std::string m_strError;
};

class CMpegAudioSink {
 public:
  CMpegAudioSink() = default;
  ~CMpegAudioSink();
  CMpegAudioSink(const CMpegAudioSink&) = delete;
  CMpegAudioSink& operator=(const CMpegAudioSink&) = delete;

  // Bit-rate index of layer II, channel mode, sample-rate index, layer.
  void SetParameters(const char* pszPath, int nBitRateIndex, int nMode, int nSampleRateIndex,
                     int nLayer);
  // The PCM that will arrive; it must match the configuration.
  void SetInputFormat(const WAVEFORMATEX& format) { m_input = format; }
  bool EncodeSample(std::int64_t llStop, const BYTE* pData, int nLength);
  // Pads what is left (less than one frame) with silence, encodes it and
  // closes the file.
  bool Finish();
  const std::string& GetError() const { return m_strError; }
  std::int64_t* m_pProgress = nullptr;

 private:
  bool Open();
  bool EncodePending(bool bPad);
  void Close();

  WAVEFORMATEX m_input{};
  std::string m_strPath;
  int m_nBitRateIndex = 0, m_nMode = 0, m_nSampleRateIndex = 0, m_nLayer = 2;
  int m_hEncoder = -1;
  bool m_bOpened = false;
  bool m_bFailed = false;
  std::FILE* m_pFile = nullptr;
  DWORD m_nFrameSamples = 0;
  std::vector<short> m_pending;
  std::vector<BYTE> m_output;
  std::string m_strError;
};

// MPEG header analysis: what kind of MPEG stream a file holds, with the
// sizes, rates and codes of its first video sequence header and its first
// MPEG audio or AC-3 header; and the quantiser matrices of a file taken
// through the MPEG-2 header library.
#pragma once

#include <string>
#include <vector>

#include <engine/ZtBufferedFile.h>
#include <win/windows.h>

class ZtMpegAnalyzer {
 public:
  ZtMpegAnalyzer();
  virtual ~ZtMpegAnalyzer();
  ZtMpegAnalyzer(const ZtMpegAnalyzer&) = delete;
  ZtMpegAnalyzer& operator=(const ZtMpegAnalyzer&) = delete;

  // The whole analysis; both flags are cleared first.
  void Analyze(const char* pszPath, int* pbHasVideo, int* pbHasAudio);

  BOOL OpenFile(const char* pszPath);
  void CloseFile();
  void Fill();
  unsigned GetBits(int n);
  unsigned PeekBits(int n);
  BOOL AtEnd() const { return m_bEnd; }
  void ParseSequenceHeader();
  void ParseElementarySequenceHeader();
  int SyncAudioHeader(BYTE b);
  // Bytes kept from the first sequence header on.
  int CollectedCount() const { return m_collector.m_nCount; }

  // Reader block size and the most header bytes kept from the first sequence
  // header to the first GOP.
  static constexpr unsigned kBlockSize = 262144;
  static constexpr int kCollectorLimit = 1 << 20;

  int m_nGopCount = 0;
  BYTE m_bMpeg2 = 0;
  int m_nSubtype = 0;  // 0 MPEG-1, 1 VCD, 2 MPEG-2, 3 SVCD, 4 DVD
  int m_bVbr = 0;
  int m_bMultiplexed = 1;
  unsigned m_nBitRate = 0;
  int m_nFrameRateCode = 4;
  int m_nVerticalSize = 0;
  int m_nHorizontalSize = 0;
  int m_nProfile = 0;
  int m_nLevel = 0;
  int m_nAspectRatio = 1;
  int m_nAudioLayer = 0;
  int m_nAudioBitRateIndex = 0;
  int m_nAudioMode = 0;
  int m_nSampleRateIndex = 0;

 private:
  void VideoByte(BYTE b, bool bElementary);
  void Ac3Byte(BYTE b);
  // The audio header of a DVD LPCM packet (the two bytes after its flags byte).
  void LpcmHeader(BYTE flags, BYTE format);
  void ParseHeaderCommon(bool bElementary);
  BYTE TakeByte();
  void Collect(BYTE b);
  BYTE CollectedByte(int i) const;

  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  unsigned m_nIndex = 0;
  int m_nBitsLeft = 8;
  unsigned m_nInBuffer = 0;
  BYTE m_bEnd = 0;
  std::vector<BYTE> m_buffer;  // on the heap: the object itself stays small

  int m_nVideoState = 0;
  int m_nAudioState = 0;
  BYTE m_videoWindow[4] = {};
  BYTE m_audioWindow[4] = {};
  ZtByteBuffer m_collected;
  ZtByteWriter m_collector;
  std::string m_strPath;
};

// The record handed to the MPEG-2 header library: fields in a fixed order
// (the three pointers at the end take 8 bytes each here).
struct ZtMpegDecoderInfo {
  DWORD dwReserved0;
  DWORD bLibMpeg2;
  DWORD dwZero;
  DWORD dwReserved1;
  LONG lMinusOne[2];
  DWORD bIntra;
  DWORD bNonIntra;
  BYTE intra[64];
  BYTE nonIntra[64];
  BITMAPINFOHEADER bmi;
  LONG nWidth;
  LONG nHeight;
  BYTE* pPicture[2];
  void* hLibrary;

  void Reset();
  BOOL Open(const char* pszPath);
  void Close();
};

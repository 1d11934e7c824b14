// AVI media files, DV-AVI of type 1 (one interleaved "iavs" stream) and
// type 2 (a DV video stream beside an audio stream).
#pragma once

#include <engine/ZtFile.h>
#include <vfw/vfw.h>

class ZtAviFile : public ZtFile {
  ZT_DECLARE_RUNTIME_CLASS(ZtAviFile, ZtFile)

 public:
  explicit ZtAviFile(ZtJoblist* pJoblist) : ZtFile(pJoblist) {}
  ~ZtAviFile() override;

  BOOL Probe() override;
  HWND ShowProperties(HWND hParent, HWND hOpenWindow) override;
  BOOL IsCompatibleWith(ZtFile* pOther, BOOL bVideo, BOOL bAudio) override;
  std::string* GetInfo(std::string* pOut, const char* pszKey) override;

  // The video handler is one of "dvsd", "dvhd", "dvsl", "dsvd" (any case).
  BOOL IsDv();
  BOOL IsDvType1();
  // Index and NTSC flag of the video format's size in the DV size table.
  BOOL GetDvSize(int* pnIndex, int* pbNtsc);
  static BOOL DvFrameSize(int nIndex, BOOL bNtsc, int* pnWidth, int* pnHeight);

  std::string m_strVideoType;
  std::string m_strAudioType;
  std::string m_strVideoHandler;
  std::string m_strAudioHandler;
  AVISTREAMINFOA m_videoHeader{};
  AVISTREAMINFOA m_audioHeader{};
  BYTE* m_pAudioFormatBlock = nullptr;
  DWORD m_cbAudioFormatBlock = 0;
  BYTE* m_pVideoFormatBlock = nullptr;
  DWORD m_cbVideoFormatBlock = 0;
  int m_bDvType1 = 0;
  int m_bAudioNot48k = 0;

 private:
  // The DV type-1 measure through the DV splitter; FALSE when the graph
  // could not be built (the probe then goes on without it).
  BOOL MeasureDvType1();
};

// Windows Media files (.wmv, .asf, .dvr-ms) and network sources.
class ZtAsfFile : public ZtFile {
  ZT_DECLARE_RUNTIME_CLASS(ZtAsfFile, ZtFile)

 public:
  explicit ZtAsfFile(ZtJoblist* pJoblist) : ZtFile(pJoblist) {}

  BOOL Probe() override;
  HWND ShowProperties(HWND hParent, HWND hOpenWindow) override {
    return ZtFile::ShowProperties(hParent, hOpenWindow);
  }

  int m_bStreamBuffer = 0;
};

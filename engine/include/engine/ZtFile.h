// Media file base: a source medium that a joblist reads.
// Only the members the joblist, the engine root and the movie model rely on
// are declared here; the media-file units add the rest (probing, the info
// string, frame grabbing, the properties dialog).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <engine/ZtEditObj.h>
#include <engine/ZtObject.h>

class ZtJoblist;

class ZtFile : public ZtObject {
  ZT_DECLARE_RUNTIME_CLASS(ZtFile, ZtObject)

 public:
  explicit ZtFile(ZtJoblist* pJoblist) : m_pJoblist(pJoblist) {}
  ~ZtFile() override = default;

  // Records the name; 1 on success.
  virtual BOOL Open(const char* pszPath) {
    m_strPath = pszPath != nullptr ? pszPath : "";
    return TRUE;
  }
  // Measures formats and duration once; the media-file units probe.
  virtual BOOL Probe() { return m_bProbed; }
  // One decoded picture at a time in the file; 0 when none came.
  virtual int GrabFrame(double, ZtFrameProc, void*, int, int) { return 0; }

  // The name given to Open: a file path or a URL.
  virtual std::string GetName() const { return m_strPath; }
  virtual std::uint64_t GetFileSize() { return m_ullFileSize; }
  virtual double GetDuration() {
    Probe();
    return m_dDuration;
  }
  virtual double GetFrameRate() {
    Probe();
    return m_dFrameRate;
  }
  virtual int GetBitRate() {
    Probe();
    return m_nBitRate;
  }
  virtual BITMAPINFOHEADER* GetVideoFormat() {
    Probe();
    return &m_videoFormat;
  }
  virtual WAVEFORMATEX* GetAudioFormat() {
    Probe();
    return &m_audioFormat;
  }
  virtual HWND ShowProperties(HWND, HWND) { return nullptr; }
  // Every file class reads through the render graph.
  virtual BOOL ReadsThroughGraph() { return TRUE; }

  ZtJoblist* GetJoblist() const { return m_pJoblist; }

  // "width=%d;height=%d;color=%d;framerate=%f;bitrate=%d;"
  static std::string* FormatVideoInfo(std::string* pOut, const BITMAPINFOHEADER* pHeader,
                                      double dFrameRate, int nBitRate) {
    char text[256];
    std::snprintf(text, sizeof(text), "width=%d;height=%d;color=%d;framerate=%f;bitrate=%d;",
                  static_cast<int>(pHeader->biWidth), static_cast<int>(pHeader->biHeight),
                  static_cast<int>(pHeader->biBitCount), dFrameRate, nBitRate);
    *pOut = text;
    return pOut;
  }
  // "samplerate=%d;channel=%d;"
  static std::string* FormatAudioInfo(std::string* pOut, const WAVEFORMATEX* pFormat) {
    char text[96];
    std::snprintf(text, sizeof(text), "samplerate=%d;channel=%d;",
                  static_cast<int>(pFormat->nSamplesPerSec), static_cast<int>(pFormat->nChannels));
    *pOut = text;
    return pOut;
  }

  std::string m_strPath;
  int m_bUrl = 0;
  double m_dDuration = 0.0;
  double m_dFrameRate = 0.0;
  int m_nBitRate = 0;
  BITMAPINFOHEADER m_videoFormat{};
  WAVEFORMATEX m_audioFormat{};
  std::uint64_t m_ullFileSize = 0;
  int m_bHasVideo = 0;
  int m_bHasAudio = 0;
  int m_bProbed = 0;
  ZtJoblist* m_pJoblist;  // owner; nullptr for the engine's global file
};

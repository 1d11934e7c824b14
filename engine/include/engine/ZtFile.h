// Media file base: a source medium that a joblist reads. Opening only records
// the name and the size on disk; formats, duration and frame rate are
// measured by a probe the first time a getter needs them, and kept.
#pragma once

#include <cstdint>
#include <string>

#include <engine/ZtEditObj.h>
#include <engine/ZtObject.h>

class ZtJoblist;

class ZtFile : public ZtObject {
  ZT_DECLARE_RUNTIME_CLASS(ZtFile, ZtObject)

 public:
  explicit ZtFile(ZtJoblist* pJoblist) : m_pJoblist(pJoblist) {}
  ~ZtFile() override = default;

  // Records the name and the size on disk; 0 when a local file cannot be
  // opened. A URL (a name with "://") is not touched and has size 0.
  virtual BOOL Open(const char* pszPath);
  // Measures formats and duration; once it has completed it is not repeated.
  virtual BOOL Probe();
  // Hands the picture at a time (seconds) to pProc: 1 when it did, 0 when no
  // picture came (the file cannot be opened for grabbing, the time is past
  // its end, the file is damaged). Width and height are not used.
  virtual int GrabFrame(double dTime, ZtFrameProc pProc, void* pContext, int nWidth, int nHeight);

  // The name given to Open: a file path or a URL. Does not probe.
  virtual std::string GetName() const { return m_strPath; }
  // The size taken by Open. Does not probe.
  virtual std::uint64_t GetFileSize() { return m_ullFileSize; }
  virtual int GetWidth() {
    Probe();
    return m_videoFormat.biWidth;
  }
  virtual int GetHeight() {
    Probe();
    return m_videoFormat.biHeight;
  }
  virtual double GetDuration() {
    Probe();
    return m_dDuration;
  }
  // frame rate x duration + 0.5, truncated.
  virtual std::int64_t GetFrameCount() {
    Probe();
    return static_cast<std::int64_t>(m_dFrameRate * m_dDuration + 0.5);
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
  virtual BOOL HasVideo() {
    Probe();
    return m_bHasVideo;
  }
  virtual BOOL HasAudio() {
    Probe();
    return m_bHasAudio;
  }
  virtual int ReservedQuery(int) { return 0; }
  // Opens or refills the properties window of this file's class; the window,
  // or 0. The dialogs belong to the user interface: without one registered
  // (ZtSetPropertiesHook) nothing opens.
  virtual HWND ShowProperties(HWND hParent, HWND hOpenWindow);
  // time x frame rate + 0.5, truncated. Does not probe.
  virtual std::int64_t TimeToFrame(double dTime) {
    return static_cast<std::int64_t>(dTime * m_dFrameRate + 0.5);
  }
  // A plain file never blocks a stream copy.
  virtual BOOL IsCompatibleWith(ZtFile*, BOOL, BOOL) { return TRUE; }
  // The info string (key NULL) or the upper-case value of one key ("" when
  // the key is missing).
  virtual std::string* GetInfo(std::string* pOut, const char* pszKey);
  // Every file class reads through the render graph.
  virtual BOOL ReadsThroughGraph() { return TRUE; }
  virtual void* OpenDirectReader(int, double, double, void*, void**) { return nullptr; }
  virtual int CloseDirectReader(void*) { return 0; }
  virtual int ReadDirect(void*, double, void*) { return 0; }

  ZtJoblist* GetJoblist() const { return m_pJoblist; }

  // "%d" or "%d.%02d" of the frame rate rounded to hundredths.
  std::string* FormatFrameRate(std::string* pOut);
  // "width=%d;height=%d;color=%d;framerate=%f;bitrate=%d;"
  static std::string* FormatVideoInfo(std::string* pOut, const BITMAPINFOHEADER* pHeader,
                                      double dFrameRate, int nBitRate);
  // "samplerate=%d;channel=%d;"
  static std::string* FormatAudioInfo(std::string* pOut, const WAVEFORMATEX* pFormat);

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
  std::string m_strInfo;  // upper-case info string, built once

 protected:
  // The DirectShow steps of the base probe: local files through the media
  // detector and a renderer graph, URLs through null renderers.
  BOOL ProbeLocal();
  BOOL ProbeUrl();
  // The renderer-graph part of a local probe: connects the stream the flags
  // name and takes the duration.
  BOOL ProbeGraph();
  // The lookup of one key in the built info string.
  std::string* LookupInfo(std::string* pOut, const char* pszKey);
};

// Set until the first whole-file test render in the process succeeds.
extern int g_ZtTestRenderPending;

// The properties window seam: the user interface registers the function that
// creates or refills the dialog of a file class (0 general, 1 AVI, 2 MPEG)
// and returns its window, or 0 when the fill failed.
using ZtPropertiesHook = HWND (*)(int nDialog, ZtFile* pFile, HWND hParent, HWND hOpenWindow);
void ZtSetPropertiesHook(ZtPropertiesHook pHook);
HWND ZtCallPropertiesHook(int nDialog, ZtFile* pFile, HWND hParent, HWND hOpenWindow);

// The media-file object of a class of ZtFileClassOf (0 plain, 1 AVI,
// 2 Windows Media, 3 MPEG); the factory to give ZtSetFileFactory.
ZtFile* ZtCreateMediaFile(int nClass, ZtJoblist* pJoblist);

// The frame sources of the storyboard: the engine's user-clip classes for
// picture files and colour boards, one record per distinct picture and per
// colour, and the decoded-frame cache the picture frames are handed out
// from. Each clip's user data leads its callbacks back to these sources (a
// picture record, or a colour's key); the sources outlive every render
// instance of their clips.
#pragma once

#include <engine/ZtObject.h>
#include <host/StudioHost.h>
#include <win/types.h>

#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class CFrameSources;

// One distinct picture file shown by image frames.
struct CImageFileRecord {
  std::string path;
  int width = 0, height = 0;
  int refCount = 0;
  int frameCount = 1;
  double totalDuration = 0.0;
  std::vector<double> frameDurations;
  // The cache key handed out last on each thread, for that thread's release.
  std::map<std::thread::id, std::string> handedOut;
  bool retired = false;
  CFrameSources* owner = nullptr;
};

// One decoded frame: 24-bit bottom-up rows padded to 4 bytes.
struct CFrameCacheEntry {
  int width = 0, height = 0;
  std::vector<BYTE> pixels;
  int inUse = 0;  // frames handed to the engine and not yet released
};

struct CColorBoardRecord {
  COLORREF color = 0;
  int holders = 0;
  BYTE pixels[768];
};

// The user data of the clips of one colour; kept as long as the sources.
struct CColorBoardKey {
  CFrameSources* owner = nullptr;
  COLORREF color = 0;
};

class CFrameSources {
 public:
  explicit CFrameSources(IStudioHost& host) : m_host(host) {}
  CFrameSources(const CFrameSources&) = delete;
  CFrameSources& operator=(const CFrameSources&) = delete;

  // Registers the two clip classes and makes the joblists that hold one
  // clip per registered picture and colour; once, on the started engine.
  void Register();

  ZtHandle ImageClass() const { return m_hImageClipClass; }
  ZtHandle ColorClass() const { return m_hColorClipClass; }
  ZtHandle ImageFileJob() const { return m_hImageFileJob; }
  ZtHandle ImageFileTrack() const { return m_hImageFileTrack; }
  ZtHandle ColorBoardJob() const { return m_hColorBoardJob; }

  ZtHandle MakeImageFileClip(const std::string& path);
  int DropCachedFrames(CImageFileRecord* pRecord);
  ZtHandle MakeColorBoardClip(COLORREF color);
  CImageFileRecord* FindImageRecord(const std::string& path);
  CColorBoardRecord* FindColorRecord(COLORREF color);
  ZtHandle FindImageFileClip(const std::string& path);
  // Lets go of a registered picture that no frame shows: its engine clip and
  // its record. False when there is none or frames still show it.
  bool ReleaseUnusedImageFile(const std::string& path);
  size_t CachedFrameCount();
  size_t ImageRecordCount() const { return m_lstImageSources.size(); }
  // Drops the cache and retires every picture record (a new project).
  void ClearFrameCache();

  // The user data of a colour clip, and the colour of a colour clip.
  void* ColorData(COLORREF color);
  static COLORREF ColorOfClip(ZtHandle hClip);
  // A colour frame's clip holds its colour's board, or lets go of it.
  void AddColorHolder(COLORREF color);
  void DropColorHolder(COLORREF color);

  // The decoded-frame cache limit in bytes (width x height x 3 summed).
  static constexpr size_t kCacheLimit = 16u * 1024 * 1024;
  // Pixel buffers of evicted frames kept for the next decodes.
  static constexpr size_t kSpareBuffers = 2;

 private:
  friend struct FrameSourceCallbacks;
  CFrameCacheEntry* DecodeFrame(CImageFileRecord* r, int index);
  int ImageGetFrame(CImageFileRecord* r, double t, void** ppPixels);
  int ImageRelease(CImageFileRecord* r);
  void EvictLocked();

  IStudioHost& m_host;
  ZtHandle m_hImageClipClass = nullptr, m_hColorClipClass = nullptr;
  ZtHandle m_hImageFileJob = nullptr, m_hImageFileTrack = nullptr;
  ZtHandle m_hColorBoardJob = nullptr, m_hColorBoardTrack = nullptr;

  std::list<CImageFileRecord> m_lstImageSources;
  // The live records by their path in lower case (names match without case).
  std::unordered_map<std::string, std::list<CImageFileRecord>::iterator> m_mapImageSources;
  std::list<CImageFileRecord> m_lstRetiredSources;
  std::map<std::string, CFrameCacheEntry> m_mapFrameCache;
  std::list<std::string> m_lstCacheOrder;
  size_t m_nCacheBytes = 0;
  std::vector<std::vector<BYTE>> m_lstSpareBuffers;
  std::mutex m_csFrameCache;
  std::map<COLORREF, CColorBoardRecord> m_mapColorBoards;
  std::map<COLORREF, CColorBoardKey> m_mapColorKeys;
  std::mutex m_csColorBoards;
};

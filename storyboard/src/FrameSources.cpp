// Image and colour frame sources: the user-clip class callbacks, the decoded
// frame cache and the two registries of distinct pictures and colours.
#include <storyboard/FrameSources.h>

#include "ResourceText.h"

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <image/ximage.h>
#include <resources/ResourceIds.h>

#include <QImage>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

std::string Lower(std::string s) {
  // The cast matters for bytes above 127, as tolower is undefined for negative values other than
  // EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Without copies: the lookups run once per picture over every picture.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The extension comes back in lower case and without the dot: "a/B.JPG" gives "jpg". For "a.b/c"
// the dot lies before the last slash, so the result is empty.
std::string ExtensionOf(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return Lower(path.substr(dot + 1));
}

void FillHeader(BITMAPINFOHEADER* p, int width, int height) {
  std::memset(p, 0, sizeof *p);
  p->biSize = sizeof(BITMAPINFOHEADER);
  p->biWidth = width;
  p->biHeight = height;
  p->biPlanes = 1;
  p->biBitCount = 24;
  p->biCompression = 0;
  // Rows are padded to four bytes: a width of 5 needs 15 bytes and takes (15 + 3) / 4 * 4 = 16.
  p->biSizeImage = static_cast<DWORD>(((3 * width + 3) / 4) * 4 * height);
}

// The size frames are handed out in: at most 720 pixels wide.
void OutputSize(int width, int height, int* pw, int* ph) {
  // 1440 by 720 has ratio 2 and becomes 720 by 360. A very flat picture such as 10000 by 5 would
  // come to 0 rows and is raised to 1; height 0 is treated as 1 in the division.
  if (width > 720) {
    const double ratio = static_cast<double>(width) / (height == 0 ? 1 : height);
    *pw = 720;
    *ph = std::max(1, static_cast<int>(720.0 / ratio));
  } else {
    *pw = width;
    *ph = height;
  }
}

// A single picture is stored under its bare path, frame 3 of an animation under "path#3". The key
// thus depends on frameCount and can change once the file has been read.
std::string CacheKey(const CImageFileRecord& r, int index) {
  return r.frameCount > 1 ? r.path + "#" + std::to_string(index) : r.path;
}

}  // namespace

// The callbacks registered with the engine.
struct FrameSourceCallbacks {
  // Width 0 marks a picture whose size is not yet known. The size is taken from the file header
  // where possible, otherwise by decoding the first frame and releasing it at once. The reported
  // size is the full one; ImageOpen gives the reduced one.
  static int ImageGetFormat(void* pUserData, BITMAPINFOHEADER* pFormat) {
    auto* r = static_cast<CImageFileRecord*>(pUserData);
    if (r == nullptr || r->owner == nullptr) return 0;
    if (r->width == 0 && ReadSingleFrameSize(r)) {
      // The picture itself is decoded when its first frame is wanted.
    } else if (r->width == 0) {
      void* pixels = nullptr;
      if (r->owner->ImageGetFrame(r, 0.0, &pixels)) r->owner->ImageRelease(r);
    }
    if (r->width == 0) return 0;
    FillHeader(pFormat, r->width, r->height);
    return 1;
  }
  // A single picture (JPEG, PNG) whose header gives its size.
  static bool ReadSingleFrameSize(CImageFileRecord* r) {
    const std::string ext = ExtensionOf(r->path);
    if (ext == "tgi" || ext == "tgv") return false;
    int w = 0, h = 0;
    if (!CxImage::ReadSize(r->path.c_str(), &w, &h)) return false;
    // The header is read without the lock so that other threads are not held up. Width is then
    // tested again, because one of them may have filled in the record meanwhile.
    std::lock_guard<std::mutex> lock(r->owner->m_csFrameCache);
    if (r->width == 0) {
      r->width = w;
      r->height = h;
      r->frameCount = 1;
      r->frameDurations.clear();
      r->totalDuration = 0.0;
    }
    return true;
  }
  // Uses the same OutputSize as DecodeFrame, so the announced format matches the buffers handed
  // out later. The record's size must be known by now.
  static int ImageOpen(void* pUserData, BITMAPINFOHEADER* pFormat) {
    auto* r = static_cast<CImageFileRecord*>(pUserData);
    int w = 0, h = 0;
    OutputSize(r->width, r->height, &w, &h);
    FillHeader(pFormat, w, h);
    return 1;
  }
  static int ImageGetFrame(void* pUserData, double t, void** ppPixels) {
    auto* r = static_cast<CImageFileRecord*>(pUserData);
    if (r == nullptr || r->owner == nullptr) return 0;
    return r->owner->ImageGetFrame(r, t, ppPixels);
  }
  static int ImageRelease(void* pUserData) {
    auto* r = static_cast<CImageFileRecord*>(pUserData);
    if (r == nullptr || r->owner == nullptr) return 1;
    return r->owner->ImageRelease(r);
  }
  static int ImageClose(void*) { return 1; }

  static const CColorBoardKey* KeyOf(void* pUserData) { return static_cast<const CColorBoardKey*>(pUserData); }
  static int ColorGetFormat(void*, BITMAPINFOHEADER* pFormat) {
    // A board of 16 by 16 pixels has rows of 48 bytes, which need no padding, so the 256 pixels
    // lie back to back.
    FillHeader(pFormat, 16, 16);
    return 1;
  }
  static int ColorOpen(void* pUserData, BITMAPINFOHEADER* pFormat) {
    const CColorBoardKey* key = KeyOf(pUserData);
    if (key == nullptr || key->owner == nullptr) return -1;
    CFrameSources* self = key->owner;
    const COLORREF c = key->color;
    {
      std::lock_guard<std::mutex> lock(self->m_csColorBoards);
      auto it = self->m_mapColorBoards.find(c);
      // The last ColorClose erases the record while the key lives on, so a board opened again gets
      // a new record here.
      if (it == self->m_mapColorBoards.end()) it = MakeColorRecord(self, c);
      // Each open counts as one holder, and ColorClose takes it back.
      ++it->second.holders;
    }
    FillHeader(pFormat, 16, 16);
    return 1;
  }
  // Hands out the record's own pixels without a copy. They stay in place while the record exists,
  // which the holder counted by ColorOpen ensures.
  static int ColorGetFrame(void* pUserData, double, void** ppPixels) {
    const CColorBoardKey* key = KeyOf(pUserData);
    if (key == nullptr || key->owner == nullptr) return -1;
    CFrameSources* self = key->owner;
    std::lock_guard<std::mutex> lock(self->m_csColorBoards);
    auto it = self->m_mapColorBoards.find(key->color);
    if (it == self->m_mapColorBoards.end()) return 0;
    *ppPixels = it->second.pixels;
    return 1;
  }
  static int ColorRelease(void*) { return 1; }
  static int ColorClose(void* pUserData) {
    const CColorBoardKey* key = KeyOf(pUserData);
    if (key == nullptr || key->owner == nullptr) return -1;
    CFrameSources* self = key->owner;
    std::lock_guard<std::mutex> lock(self->m_csColorBoards);
    auto it = self->m_mapColorBoards.find(key->color);
    if (it == self->m_mapColorBoards.end()) return 0;
    // The board goes with its last holder; a later open makes it again.
    if (--it->second.holders <= 0) self->m_mapColorBoards.erase(it);
    return 1;
  }
  // Called with the colour lock held.
  static std::map<COLORREF, CColorBoardRecord>::iterator MakeColorRecord(CFrameSources* self, COLORREF c) {
    CColorBoardRecord rec;
    rec.color = c;
    // A COLORREF keeps red in its low byte while the bitmap wants blue, green, red. Pure red,
    // 0x0000FF, is therefore written as 00 00 FF.
    for (int i = 0; i < 256; ++i) {
      rec.pixels[i * 3] = static_cast<BYTE>((c >> 16) & 0xFF);
      rec.pixels[i * 3 + 1] = static_cast<BYTE>((c >> 8) & 0xFF);
      rec.pixels[i * 3 + 2] = static_cast<BYTE>(c & 0xFF);
    }
    return self->m_mapColorBoards.emplace(c, rec).first;
  }
};

// Has to run before any clip is made, as the clip makers need these classes and tracks. The two
// job lists serve as registries: one track holds the picture clips, the other the colour clips.
void CFrameSources::Register() {
  using F = FrameSourceCallbacks;
  m_hImageClipClass =
      ZteeRegisterUserClipClass(F::ImageGetFormat, F::ImageOpen, F::ImageGetFrame, F::ImageRelease, F::ImageClose);
  m_hColorClipClass =
      ZteeRegisterUserClipClass(F::ColorGetFormat, F::ColorOpen, F::ColorGetFrame, F::ColorRelease, F::ColorClose);
  m_hImageFileJob = ZteeCreateJoblist("ImageFile", nullptr, nullptr, "");
  m_hImageFileTrack = ZteeAddTrack(ZteeCreateTarget(m_hImageFileJob, 3), 1, 0);
  m_hColorBoardJob = ZteeCreateJoblist("ColorBoard", nullptr, nullptr, "");
  m_hColorBoardTrack = ZteeAddTrack(ZteeCreateTarget(m_hColorBoardJob, 3), 1, 0);
}

// Finds the frame for time t, decodes it if it is not cached, and marks it in use until the same
// thread calls ImageRelease. Returns 0 when there is no frame to give.
int CFrameSources::ImageGetFrame(CImageFileRecord* r, double t, void** ppPixels) {
  if (r == nullptr) return 0;
  std::lock_guard<std::mutex> lock(m_csFrameCache);
  std::string key = r->path;
  int index = 0;
  if (r->width != 0 && r->frameCount > 1 && r->totalDuration > 0.0) {
    // Animations loop: with a total of 1.0, time 2.3 becomes 0.3.
    if (t >= r->totalDuration) t -= std::trunc(t / r->totalDuration) * r->totalDuration;
    double sum = 0.0;
    for (int i = 0; i < static_cast<int>(r->frameDurations.size()); ++i) {
      sum += r->frameDurations[static_cast<size_t>(i)];
      // Takes the first frame that ends after t. With three frames of 0.1 each and t = 0.15, the
      // sums 0.1 and 0.2 select index 1.
      if (sum > t) {
        index = i;
        key = CacheKey(*r, i);
        break;
      }
    }
  }
  auto it = m_mapFrameCache.find(key);
  CFrameCacheEntry* entry = nullptr;
  if (it != m_mapFrameCache.end()) {
    // The list runs from least to most recently used, so a hit moves its key to the end. Splicing
    // relinks the node without copying the string.
    auto pos = std::find(m_lstCacheOrder.begin(), m_lstCacheOrder.end(), key);
    if (pos != m_lstCacheOrder.end() && std::next(pos) != m_lstCacheOrder.end())
      m_lstCacheOrder.splice(m_lstCacheOrder.end(), m_lstCacheOrder, pos);
    entry = &it->second;
  } else {
    // Making room first lets DecodeFrame reuse a buffer freed here, and the frames about to be
    // added cannot be evicted at once. The cache may pass its limit by what one decode adds.
    EvictLocked();
    // Sources of these two kinds give no frames.
    const std::string ext = ExtensionOf(r->path);
    if (ext == "tgi" || ext == "tgv") return 0;
    entry = DecodeFrame(r, index);
    if (entry == nullptr) return 0;
    // The first decode sets frameCount, so the key worked out above may no longer be the one the
    // frame was stored under.
    key = CacheKey(*r, index);
  }
  // Keeps the entry from being evicted while the caller reads its pixels.
  ++entry->inUse;
  // ImageRelease is not told which frame it releases, so the key is noted per thread. Each thread
  // has to release a record's frame before it asks for the next, or the earlier note is
  // overwritten.
  r->handedOut[std::this_thread::get_id()] = key;
  *ppPixels = entry->pixels.data();
  return 1;
}

// Undoes the last ImageGetFrame of the calling thread. With nothing noted it still answers 1, so
// an extra release is harmless.
int CFrameSources::ImageRelease(CImageFileRecord* r) {
  if (r == nullptr) return 1;
  std::lock_guard<std::mutex> lock(m_csFrameCache);
  auto handed = r->handedOut.find(std::this_thread::get_id());
  if (handed == r->handedOut.end()) return 1;
  auto it = m_mapFrameCache.find(handed->second);
  r->handedOut.erase(handed);
  if (it == m_mapFrameCache.end()) return 1;
  if (it->second.inUse > 0) --it->second.inUse;
  // An entry of a dropped record goes with its last release.
  if (r->retired && it->second.inUse == 0) {
    // Must subtract exactly what DecodeFrame added, width * height * 3 without row padding; 720 by
    // 480 counts as 1036800 bytes.
    m_nCacheBytes -= static_cast<size_t>(it->second.width) * it->second.height * 3;
    // Comes before the erase, because the key it refers to belongs to the entry.
    m_lstCacheOrder.remove(it->first);
    m_mapFrameCache.erase(it);
  }
  return 1;
}

// The caller holds the frame cache lock. Drops the oldest unused frames until the total is below
// the limit, and gives up when every remaining frame is in use.
void CFrameSources::EvictLocked() {
  while (m_nCacheBytes >= kCacheLimit) {
    auto victim = std::find_if(m_lstCacheOrder.begin(), m_lstCacheOrder.end(), [this](const std::string& k) {
      auto it = m_mapFrameCache.find(k);
      return it != m_mapFrameCache.end() && it->second.inUse == 0;
    });
    if (victim == m_lstCacheOrder.end()) return;
    auto it = m_mapFrameCache.find(*victim);
    m_nCacheBytes -= static_cast<size_t>(it->second.width) * it->second.height * 3;
    // A few pixel buffers are kept for DecodeFrame, which spares it new allocations; beyond that
    // number they are freed with the entry.
    if (m_lstSpareBuffers.size() < kSpareBuffers) m_lstSpareBuffers.push_back(std::move(it->second.pixels));
    m_mapFrameCache.erase(it);
    m_lstCacheOrder.erase(victim);
  }
}

// Runs under the frame cache lock. Decodes the wanted frame and up to eight following ones into
// the cache. The first decode of a record also fills in its size, frame count and durations.
// Returns null if the wanted frame cannot be produced.
CFrameCacheEntry* CFrameSources::DecodeFrame(CImageFileRecord* r, int index) {
  CxImage image;
  image.SetFrame(index);
  // A picture of known size is decoded no larger than it is handed out.
  if (r->width != 0 && r->frameCount <= 1) {
    int ow = 0, oh = 0;
    OutputSize(r->width, r->height, &ow, &oh);
    image.SetDecodeSize(ow, oh);
  }
  if (!m_lstSpareBuffers.empty()) {
    image.SetDecodeBuffer(std::move(m_lstSpareBuffers.back()));
    m_lstSpareBuffers.pop_back();
  }
  if (!image.Load(r->path.c_str(), CXIMAGE_FORMAT_UNKNOWN) || !image.IsValid()) return nullptr;
  if (r->width == 0) {
    r->width = static_cast<int>(image.GetWidth());
    r->height = static_cast<int>(image.GetHeight());
    r->frameCount = std::max(1, image.GetNumFrames());
    r->frameDurations.clear();
    r->totalDuration = 0.0;
    if (r->frameCount > 1) {
      // GIF delays are hundredths of a second; frames decoded later report
      // their own delay, so each is read from its frame.
      for (int i = 0; i < r->frameCount; ++i) {
        CxImage f;
        f.SetFrame(i);
        // A delay of 10 becomes 0.1 seconds. A frame that cannot be loaded counts as 0 and is
        // passed over by the search in ImageGetFrame, since the sum does not grow.
        const double d = (i == index ? image.GetFrameDelay() : (f.Load(r->path.c_str()) ? f.GetFrameDelay() : 0)) * 0.01;
        r->frameDurations.push_back(d);
        r->totalDuration += d;
      }
    }
  }
  int ow = 0, oh = 0;
  OutputSize(r->width, r->height, &ow, &oh);
  CFrameCacheEntry* result = nullptr;
  // With 20 frames, index 0 covers frames 0 to 8, and index 15 stops at frame 19.
  const int last = std::min(r->frameCount, index + 9);
  for (int f = index; f < last; ++f) {
    const std::string key = CacheKey(*r, f);
    auto existing = m_mapFrameCache.find(key);
    if (existing != m_mapFrameCache.end()) {
      // The wanted frame can already be cached, for instance when its time matched no entry and
      // the lookup used the bare path.
      if (f == index) result = &existing->second;
      continue;
    }
    CxImage frame;
    const CxImage* src = &image;
    if (f != index) {
      frame.SetFrame(f);
      // A failure further on only ends the look-ahead; the wanted frame, handled first, is still
      // returned.
      if (!frame.Load(r->path.c_str()) || !frame.IsValid()) break;
      src = &frame;
    }
    CFrameCacheEntry entry;
    entry.width = ow;
    entry.height = oh;
    const size_t row = static_cast<size_t>(((3 * ow + 3) / 4) * 4);
    CxImage& s = const_cast<CxImage&>(*src);
    // One area scaling from the decoded size to the frame's.
    if (!s.ResampleArea(ow, oh) || s.GetEffWidth() != row) break;
    entry.pixels = s.DetachBits();
    m_nCacheBytes += static_cast<size_t>(ow) * oh * 3;
    auto placed = m_mapFrameCache.emplace(key, std::move(entry)).first;
    // The list and the map must carry the same key, or eviction could not find the entry.
    m_lstCacheOrder.push_back(key);
    if (f == index) result = &placed->second;
  }
  return result;
}

// Paths are compared without regard to case. Retired records have left this map and are not found.
CImageFileRecord* CFrameSources::FindImageRecord(const std::string& path) {
  auto it = m_mapImageSources.find(Lower(path));
  return it == m_mapImageSources.end() ? nullptr : &*it->second;
}

CColorBoardRecord* CFrameSources::FindColorRecord(COLORREF color) {
  std::lock_guard<std::mutex> lock(m_csColorBoards);
  auto it = m_mapColorBoards.find(color & 0xFFFFFF);
  return it == m_mapColorBoards.end() ? nullptr : &it->second;
}

size_t CFrameSources::CachedFrameCount() {
  std::lock_guard<std::mutex> lock(m_csFrameCache);
  return m_mapFrameCache.size();
}

// Registers a picture and returns its new clip. Null means the extension is not accepted, the
// engine refused the clip, or the picture is already registered; the last case shows no message,
// and callers turn to FindImageFileClip.
ZtHandle CFrameSources::MakeImageFileClip(const std::string& path) {
  static const char* kAccepted[] = {"bmp", "jpg", "jpeg", "jpe", "png", "gif"};
  const std::string ext = ExtensionOf(path);
  if (std::find_if(std::begin(kAccepted), std::end(kAccepted), [&](const char* e) { return ext == e; }) ==
      std::end(kAccepted)) {
    m_host.MessageBoxText(QString::fromStdString(path) + "\n" + ZtLoadString(IDS_INVALID_FILE_FORMAT));
    return nullptr;
  }
  if (FindImageRecord(path) != nullptr) return nullptr;
  m_lstImageSources.push_back(CImageFileRecord{});
  CImageFileRecord* r = &m_lstImageSources.back();
  // Path and owner are set before the engine gets the record as user data, because the format
  // callback refuses a record without an owner.
  r->path = path;
  r->owner = this;
  m_mapImageSources.emplace(Lower(path), std::prev(m_lstImageSources.end()));
  ZtHandle hClip = ZteeAddUserClip(m_hImageFileTrack, m_hImageClipClass, 0.0, 1.0, r);
  if (hClip == nullptr) {
    // DropCachedFrames counts down first, so the record needs a count of 1 to be retired by it.
    r->refCount = 1;
    DropCachedFrames(r);
    m_host.MessageBoxText(QString::fromStdString(path) + "\n" + ZtLoadString(IDS_INVALID_FILE_FORMAT));
    return nullptr;
  }
  r->refCount = 1;
  // The path serves as the label by which FindImageFileClip finds the clip again.
  ZteeSetLabel(hClip, path.c_str(), 1, 0);
  return hClip;
}

// Gives back one reference. Returns 0 for no record, 1 while others still use it, and 2 when it
// was the last and the record has been retired.
int CFrameSources::DropCachedFrames(CImageFileRecord* r) {
  if (r == nullptr) return 0;
  if (--r->refCount > 0) return 1;
  {
    std::lock_guard<std::mutex> lock(m_csFrameCache);
    for (int i = 0; i < std::max(1, r->frameCount); ++i) {
      const std::string key = CacheKey(*r, i);
      auto it = m_mapFrameCache.find(key);
      if (it == m_mapFrameCache.end()) continue;
      // A frame the engine still holds stays until it is released.
      if (it->second.inUse > 0) continue;
      m_nCacheBytes -= static_cast<size_t>(it->second.width) * it->second.height * 3;
      m_mapFrameCache.erase(it);
      m_lstCacheOrder.remove(key);
    }
    // Set under the lock that ImageRelease takes, so a frame skipped above is dropped by its last
    // release.
    r->retired = true;
  }
  // The record stays alive (retired) as long as the storyboard does, since
  // render instances may still hold clips that carry it as user data.
  auto live = m_mapImageSources.find(Lower(r->path));
  // The path must still lead to this very record; a newer one under the same path is left alone.
  if (live != m_mapImageSources.end() && &*live->second == r) {
    // Splicing moves the list node itself, so the record keeps its address and the engine's
    // pointers to it stay valid.
    m_lstRetiredSources.splice(m_lstRetiredSources.end(), m_lstImageSources, live->second);
    m_mapImageSources.erase(live);
  }
  return 2;
}

// Makes the clip for a colour, or returns null if the colour already has a record. The high byte
// is dropped first, so it does not tell colours apart.
ZtHandle CFrameSources::MakeColorBoardClip(COLORREF color) {
  color &= 0xFFFFFF;
  {
    std::lock_guard<std::mutex> lock(m_csColorBoards);
    if (m_mapColorBoards.count(color)) return nullptr;
    FrameSourceCallbacks::MakeColorRecord(this, color);
  }
  // Called without the lock, because ColorData takes the same mutex, and so does ColorOpen should
  // the engine call back; a std::mutex cannot be locked twice by one thread.
  ZtHandle hClip = ZteeAddUserClip(m_hColorBoardTrack, m_hColorClipClass, 0.0, 1.0, ColorData(color));
  std::lock_guard<std::mutex> lock(m_csColorBoards);
  // This holder stands for the clip itself, so closing an opened instance does not erase the board
  // while the count includes it.
  if (hClip != nullptr) m_mapColorBoards[color].holders += 1;
  return hClip;
}

ZtHandle CFrameSources::FindImageFileClip(const std::string& path) {
  for (int i = 0; i < ZteeGetClipCount(m_hImageFileTrack); ++i) {
    ZtHandle h = ZteeGetClip(m_hImageFileTrack, i);
    std::string label;
    ZteeGetLabel(h, &label, nullptr, nullptr);
    if (EqualNoCase(label, path)) return h;
  }
  return nullptr;
}

// Refuses with false if the path is unknown or more than one reference is left. Otherwise the clip
// is deleted before its record is retired.
bool CFrameSources::ReleaseUnusedImageFile(const std::string& path) {
  CImageFileRecord* r = FindImageRecord(path);
  if (r == nullptr || r->refCount > 1) return false;
  if (ZtHandle h = FindImageFileClip(path)) ZteeDeleteObject(h);
  DropCachedFrames(r);
  return true;
}

void CFrameSources::ClearFrameCache() {
  std::lock_guard<std::mutex> lock(m_csFrameCache);
  m_lstSpareBuffers.clear();
  for (auto it = m_mapFrameCache.begin(); it != m_mapFrameCache.end();) {
    // Frames in use stay, and since every live record is retired below, the last ImageRelease
    // removes them.
    if (it->second.inUse > 0) {
      ++it;
      continue;
    }
    m_nCacheBytes -= static_cast<size_t>(it->second.width) * it->second.height * 3;
    m_lstCacheOrder.remove(it->first);
    it = m_mapFrameCache.erase(it);
  }
  for (auto& r : m_lstImageSources) r.retired = true;
  m_lstRetiredSources.splice(m_lstRetiredSources.end(), m_lstImageSources);
  m_mapImageSources.clear();
}

// Returns the one key for this colour, made on first use, which serves as the clip's user data.
// Later calls give the same address, and the key outlasts the colour's record.
void* CFrameSources::ColorData(COLORREF color) {
  color &= 0xFFFFFF;
  std::lock_guard<std::mutex> lock(m_csColorBoards);
  CColorBoardKey& key = m_mapColorKeys[color];
  key.owner = this;
  key.color = color;
  return &key;
}

COLORREF CFrameSources::ColorOfClip(ZtHandle hClip) {
  const auto* key = static_cast<const CColorBoardKey*>(ZteeGetUserClipData(hClip));
  // A clip without user data reads as 0, the same value as black.
  return key != nullptr ? key->color : 0;
}

void CFrameSources::AddColorHolder(COLORREF color) {
  std::lock_guard<std::mutex> lock(m_csColorBoards);
  ++m_mapColorBoards[color].holders;
}

void CFrameSources::DropColorHolder(COLORREF color) {
  std::lock_guard<std::mutex> lock(m_csColorBoards);
  auto it = m_mapColorBoards.find(color);
  // The count stops at 0 and the record stays in the map, unlike in ColorClose, which erases it.
  if (it != m_mapColorBoards.end() && it->second.holders > 0) --it->second.holders;
}

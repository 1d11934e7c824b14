/*
 * Turns camera frames into the preview picture: a frame passes a rate limit, is repacked to 24
 * bits if needed, then adjusted, keyed over a background and blended with an overlay. Its stages
 * stay in separate buffers: m_raw keeps the adjusted picture, m_live the keyed one, and m_work
 * also gets the overlay. The lock guards these buffers, and methods holding it call others that
 * take it again, so it has to admit its owner repeatedly. A new frame size empties the buffers,
 * because their sizes must match the header.
 */
#include <capture/LiveStore.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <win/windows.h>

CLiveStore::CLiveStore(IStudioHost& host) : m_host(host) {
  m_header.biSize = sizeof(BITMAPINFOHEADER);
  m_header.biWidth = 640;
  m_header.biHeight = 480;
  m_header.biPlanes = 1;
  m_header.biBitCount = 24;
}

CLiveStore::~CLiveStore() = default;

live::Adjustments CLiveStore::Adjustments() const {
  live::Adjustments a;
  a.mirror = m_bMirror;
  a.flip = m_bFlip;
  a.brightness = m_nBrightness;
  a.contrastOn = m_bContrast;
  a.contrast = m_nContrast;
  return a;
}

live::KeyRange CLiveStore::KeyRange() const {
  live::KeyRange r;
  r.hueLow = m_hueLow;
  r.hueHigh = m_hueHigh;
  r.satLow = m_satLow;
  r.satHigh = m_satHigh;
  return r;
}

void CLiveStore::SetKeyRange(const live::KeyRange& r) {
  Guard lock(*this);  // a frame is keyed with one range, never half of two
  m_hueLow = r.hueLow;
  m_hueHigh = r.hueHigh;
  m_satLow = r.satLow;
  m_satHigh = r.satHigh;
}

// Recovers the store from the opaque context pointer and adds the arrival tick. A null argument
// gives 0, the same answer as a dropped frame.
int CLiveStore::CameraFrameCallback(void* context, BITMAPINFOHEADER* format, BYTE* pixels, DWORD* size) {
  if (!context || !format || !pixels || !size) return 0;
  return static_cast<CLiveStore*>(context)->OnCameraFrame(format, pixels, *size, GetTickCount());
}

// Polls the lock so that a camera stop can make the callback give up.
bool CLiveStore::EnterForCallback() {
  while (!m_csCapture.try_lock()) {
    if (m_bStopping) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

int CLiveStore::OnCameraFrame(const BITMAPINFOHEADER* format, const BYTE* pixels, DWORD size, DWORD tick) {
  m_bFrameSeen = true;
  if (m_bStillImage || m_bMovingWindow || m_bStopping) return 0;
  // Wide frames are taken at most four times a second, others ten times: 200 ms after the last
  // one, a 1280-pixel frame is dropped and a 640-pixel frame passes. The unsigned subtraction
  // stays right when the tick counter wraps.
  const DWORD period = format->biWidth > 1000 ? 250 : 100;
  if (m_bTicked && tick - m_dwLastFrameTick < period) return 0;
  m_dwLastFrameTick = tick;
  m_bTicked = true;
  bool expected = false;
  // One call works at a time and a frame arriving meanwhile is dropped. The flag also protects
  // m_packed, which is filled before the lock is held, so each return below has to clear it.
  if (!m_bFrameBusy.compare_exchange_strong(expected, true)) return 0;
  // Frames other than packed bottom-up 24-bit (padded rows, 32 bits) are
  // repacked first; others are dropped.
  const int w = format->biWidth, h = std::abs(format->biHeight);
  const BYTE* source = pixels;
  const size_t packedBytes = live::FrameBytes(w, h);
  // The size test catches row padding: at 638 pixels a packed row has 1914 bytes but a padded one
  // 1916, so the total differs and the frame is repacked.
  if (!(format->biBitCount == 24 && format->biHeight > 0 && format->biCompression == BI_RGB && size == packedBytes)) {
    if (!live::ToPacked24(*format, pixels, size, m_packed)) {
      m_bFrameBusy = false;
      return 0;
    }
    source = m_packed.data();
  }
  if (!EnterForCallback()) {
    m_bFrameBusy = false;
    return 0;
  }
  if (m_nFrameBytes != packedBytes || m_header.biWidth != w || m_header.biHeight != h) {
    FreeFrameBuffers();
    m_header.biWidth = w;
    m_header.biHeight = h;
    m_header.biBitCount = 24;
    m_nFrameBytes = static_cast<DWORD>(packedBytes);
    m_bStillImage = false;
    // The window fits its preview and raises the overlay and key buttons.
    m_host.PostToMain(WM_LIVEFRAME_FORMAT, static_cast<WPARAM>(w), static_cast<LPARAM>(h));
  }
  int taken = 1;
  // The anti-aliased picture is frozen: the new pixels are ignored and m_raw is composed again on
  // every sixth frame, the five before it returning 0.
  if (m_bAntiAliased && !m_raw.empty() && !m_work.empty()) {
    if (++m_nFrameSkip <= 5) {
      taken = 0;
    } else {
      m_nFrameSkip = 0;
      FrozenLocked();
    }
  } else if (m_bStillImage && !m_raw.empty()) {
    // The flag was clear on entry, so it was set while this call was repacking or waiting for the
    // lock.
    ReprocessStillFrame();
  } else {
    ProcessLocked(source);
  }
  Unlock();
  m_bFrameBusy = false;
  return taken;
}

// Composes from m_raw without changing it, so repeated calls do not key an already keyed picture.
// The caller holds the lock.
void CLiveStore::FrozenLocked() {
  const int w = Width(), h = Height();
  m_work = m_raw;
  if (m_bChromaKey && !m_chromaBg.empty() && m_keyMask.size() == static_cast<size_t>(w) * h)
    live::ApplyAntiAliasedKey(m_work.data(), m_raw.data(), m_chromaBg.data(), m_keyMask.data(), w, h, KeyRange());
  m_live = m_work;
}

void CLiveStore::ProcessLocked(const BYTE* source) {
  const int w = Width(), h = Height();
  const size_t bytes = m_nFrameBytes;
  m_work.resize(bytes);
  const live::Adjustments a = Adjustments();
  if (a.Any())
    live::ApplyImageAdjustments(source, m_work.data(), w, h, a);  // writes every pixel
  else if (source != m_work.data())
    std::memcpy(m_work.data(), source, bytes);
  // Saved before keying, so that the key can be applied again later from unkeyed pixels.
  m_raw = m_work;
  if (m_bChromaKey && m_chromaBg.size() == bytes) {
    // The classifier is kept between frames and built anew only when one of the four limits has
    // changed.
    const live::KeyRange range = KeyRange();
    const live::KeyRange* last = m_key ? &m_key->Range() : nullptr;
    if (!last || last->hueLow != range.hueLow || last->hueHigh != range.hueHigh || last->satLow != range.satLow ||
        last->satHigh != range.satHigh)
      m_key = std::make_unique<live::KeyClassifier>(range);
    live::ApplyChromaKey(m_work.data(), m_chromaBg.data(),
                         m_keyMask.size() == static_cast<size_t>(w) * h ? m_keyMask.data() : nullptr, w, h, *m_key);
  }
  // Taken before the overlay is blended, so a picture copied from m_live to the overlay does not
  // carry the previous overlay along.
  m_live = m_work;
  const int p = m_nOverlayPercent;
  if (p != 0 && m_overlay.size() == bytes && live::ValidFrameSize(w, h))
    live::BlendOverlay(m_work.data(), m_overlay.data(), bytes, p);
}

void CLiveStore::ReprocessStillFrame() {
  Guard lock(*this);
  if (m_raw.size() != m_nFrameBytes) return;
  if (m_bAntiAliased) {
    FrozenLocked();
    return;
  }
  // The imported picture stays as loaded: each refresh starts from it.
  const std::vector<BYTE> picture = m_raw;
  ProcessLocked(picture.data());
  m_raw = picture;
}

// Also switches off the key, the anti-aliasing and the overlay, since their pictures no longer
// exist or no longer fit the frame.
void CLiveStore::FreeFrameBuffers() {
  Guard lock(*this);
  m_nOverlayPercent = 0;
  m_overlay.clear();
  m_bChromaKey = false;
  m_bAntiAliased = false;
  m_chromaBg.clear();
  m_imgChromaBg.Destroy();
  m_raw.clear();
  m_work.clear();
  m_live.clear();
  m_keyMask.clear();
}

// The file is read at the current frame size, and the former picture is gone even if reading
// fails.
bool CLiveStore::LoadStillImage(const std::string& path) {
  Guard lock(*this);
  m_raw.clear();
  return live::ReadRawBitmap(path, Width(), Height(), m_raw);
}

bool CLiveStore::LoadOverlayBitmap(const std::string& path) {
  Guard lock(*this);
  m_overlay.clear();
  return live::ReadRawBitmap(path, Width(), Height(), m_overlay);
}

void CLiveStore::FreeOverlay() {
  Guard lock(*this);
  m_overlay.clear();
}

// On failure the background, mask and thumbnail all stay empty. On success the mask starts at zero
// with one entry per pixel.
bool CLiveStore::LoadChromaBackground(const std::string& path) {
  Guard lock(*this);
  m_chromaBg.clear();
  m_keyMask.clear();
  m_imgChromaBg.Destroy();
  if (!live::ReadRawBitmap(path, Width(), Height(), m_chromaBg)) return false;
  m_keyMask.assign(static_cast<size_t>(Width()) * Height(), 0);
  RebuildChromaThumbnail();
  return true;
}

void CLiveStore::RebuildChromaThumbnail() {
  Guard lock(*this);
  const int w = Width(), h = Height();
  m_imgChromaBg.Destroy();
  if (m_chromaBg.size() != live::FrameBytes(w, h) || !m_imgChromaBg.Create(static_cast<DWORD>(w), static_cast<DWORD>(h)))
    return;
  const bool mask = m_keyMask.size() == static_cast<size_t>(w) * h;
  for (int y = 0; y < h; ++y) {
    BYTE* d = m_imgChromaBg.GetBits(static_cast<DWORD>(y));
    std::memcpy(d, m_chromaBg.data() + static_cast<size_t>(y) * w * 3, static_cast<size_t>(w) * 3);
    if (!mask) continue;
    // The mask runs in the opposite row order to the bitmap: with 480 rows, bitmap row 0 takes
    // mask row 479.
    const int32_t* m = m_keyMask.data() + static_cast<size_t>(h - 1 - y) * w;
    for (int x = 0; x < w; ++x)
      if (m[x] == live::kMaskArea) std::memset(d + x * 3, 255, 3);
  }
}

void CLiveStore::ClearKeyMask() {
  Guard lock(*this);
  std::fill(m_keyMask.begin(), m_keyMask.end(), 0);
  if (m_bChromaKey) RebuildChromaThumbnail();
}

// Recomposes at once instead of waiting for a camera frame, and leaves the picture alone unless
// all buffers fit the current size.
void CLiveStore::ApplyAntiAliasedKeyNow() {
  Guard lock(*this);
  const int w = Width(), h = Height();
  if (m_work.size() != m_nFrameBytes || m_raw.size() != m_nFrameBytes) return;
  if (m_bChromaKey && m_chromaBg.size() == m_nFrameBytes && m_keyMask.size() == static_cast<size_t>(w) * h) {
    m_work = m_raw;
    live::ApplyAntiAliasedKey(m_work.data(), m_raw.data(), m_chromaBg.data(), m_keyMask.data(), w, h, KeyRange());
    m_live = m_work;
  }
}

void CLiveStore::CopyLiveToOverlay() {
  Guard lock(*this);
  if (!m_live.empty()) m_overlay = m_live;
}

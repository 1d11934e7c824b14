// The live-frame store that the camera's streaming thread and the user
// interface share: the raw (adjusted), work (shown), live (captured), overlay,
// key-mask and chroma-background buffers of one frame format, guarded by the
// capture lock. The frame callback fills it; it never touches a widget: a
// change of the camera's frame format is posted to the main window.
#pragma once

#include <capture/LiveImage.h>
#include <image/ximage.h>
#include <host/StudioHost.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Posted to the main window when the frame callback met a new frame format
// (the store is emptied; overlay and chroma key are off): wParam width,
// lParam height.
constexpr UINT WM_LIVEFRAME_FORMAT = 0x40C;

class CLiveStore {
 public:
  explicit CLiveStore(IStudioHost& host);
  ~CLiveStore();
  CLiveStore(const CLiveStore&) = delete;
  CLiveStore& operator=(const CLiveStore&) = delete;

  // The capture lock (re-entrant). Every reader or writer of the buffers, the
  // header, the mask and the drawing strokes holds it.
  void Lock() { m_csCapture.lock(); }
  void Unlock() { m_csCapture.unlock(); }
  class Guard {
   public:
    explicit Guard(CLiveStore& s) : m_s(s) { m_s.Lock(); }
    ~Guard() { m_s.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    CLiveStore& m_s;
  };

  // The video-dump callback; context is the store.
  static int CameraFrameCallback(void* context, BITMAPINFOHEADER* format, BYTE* pixels, DWORD* size);
  // One delivered frame at the given tick count: 1 taken, 0 dropped.
  int OnCameraFrame(const BITMAPINFOHEADER* format, const BYTE* pixels, DWORD size, DWORD tick);

  // While the camera is being stopped, a callback that waits for the lock
  // gives up and drops its frame, so stopping never waits for a callback that
  // waits for a lock the stopping thread holds.
  void BeginCameraStop() { m_bStopping = true; }
  void EndCameraStop() { m_bStopping = false; }

  // Frees every buffer (not the header) and switches chroma key, the softened
  // key and the overlay off.
  void FreeFrameBuffers();
  // One refresh of the still-image mode from the imported picture.
  void ReprocessStillFrame();
  // The raw bitmap readers (files at the live size only).
  bool LoadStillImage(const std::string& path);
  bool LoadChromaBackground(const std::string& path);
  bool LoadOverlayBitmap(const std::string& path);
  void FreeOverlay();
  // Sets every mask cell to 0 and rebuilds the background thumbnail.
  void ClearKeyMask();
  // The softened key once at once on the work frame.
  void ApplyAntiAliasedKeyNow();
  // The overlay becomes a copy of the live frame (the next onion skin).
  void CopyLiveToOverlay();
  // Rebuilds the background thumbnail (mask-area cells white).
  void RebuildChromaThumbnail();

  // ---- settings read by the streaming thread ----
  live::Adjustments Adjustments() const;
  std::atomic<bool> m_bMirror{false}, m_bFlip{false}, m_bContrast{false};
  std::atomic<int> m_nBrightness{0}, m_nContrast{0};
  live::KeyRange KeyRange() const;
  void SetKeyRange(const live::KeyRange& r);

  std::atomic<bool> m_bFrameSeen{false};
  std::atomic<bool> m_bMovingWindow{false};
  std::atomic<bool> m_bStillImage{false};
  std::atomic<bool> m_bAntiAliased{false};
  std::atomic<bool> m_bChromaKey{false};
  std::atomic<int> m_nOverlayPercent{0};

  // ---- the store (capture lock held) ----
  int Width() const { return m_header.biWidth; }
  int Height() const { return m_header.biHeight; }
  const BITMAPINFOHEADER& Header() const { return m_header; }
  DWORD FrameBytes() const { return m_nFrameBytes; }
  std::vector<BYTE> m_raw, m_work, m_live, m_overlay, m_chromaBg;
  std::vector<int32_t> m_keyMask;  // width x height, row 0 at the top
  CxImage m_imgChromaBg;           // the background for the panel thumbnail

 private:
  void ProcessLocked(const BYTE* source);
  void FrozenLocked();
  bool EnterForCallback();

  IStudioHost& m_host;
  std::recursive_mutex m_csCapture;
  BITMAPINFOHEADER m_header{};
  DWORD m_nFrameBytes = 640 * 480 * 3;
  std::atomic<float> m_hueLow{200.0f}, m_hueHigh{280.0f}, m_satLow{0.14f}, m_satHigh{1.0f};
  std::atomic<bool> m_bStopping{false};
  // Streaming thread only.
  DWORD m_dwLastFrameTick = 0;
  bool m_bTicked = false;
  int m_nFrameSkip = 0;
  std::atomic<bool> m_bFrameBusy{false};
  std::vector<BYTE> m_packed;
  std::unique_ptr<live::KeyClassifier> m_key;  // for the last key range
};

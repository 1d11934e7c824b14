// The live picture of the camera: the frame format and buffers under the
// capture lock, and the state of the live tools (adjustments, grid, chroma
// key, onion skin, rotoscope, key drawing).
#pragma once

#include <shell/StudioHost.h>

#include <QString>

#include <mutex>

// Key-drawing tools.
enum : int { kToolFreeline = 30001, kToolLine = 30002, kToolNone = 30003 };

class CLiveStore {
 public:
  explicit CLiveStore(IStudioHost& host);
  virtual ~CLiveStore();
  CLiveStore(const CLiveStore&) = delete;
  CLiveStore& operator=(const CLiveStore&) = delete;

  // The capture lock: the camera's frame callback and every reader of the
  // live frame hold it.
  std::recursive_mutex& CaptureLock() { return m_csCapture; }

  // The live frame's format, read under the capture lock; false when no
  // header exists (no camera format known, or after teardown).
  bool GetFrameFormat(int* width, int* height, int* frameBytes);
  void SetFrameFormat(int width, int height, int bitsPerPixel);
  void FreeFrameHeader();
  void FreeFrameBuffers();
  // Frees the chroma-key background and mask, then reads the file (an empty
  // path only frees them).
  void LoadChromaBackground(const QString& path);

  // Chroma-key ranges: hue in degrees, saturation as fractions.
  float HueLow() const { return m_keyHueLow; }
  float HueHigh() const { return m_keyHueHigh; }
  float SatLow() const { return m_keySatLow; }
  float SatHigh() const { return m_keySatHigh; }

  // Live-tool state.
  void ResetLiveTools();
  void ResetDrawingTools();
  int DrawingTool() const { return m_nTool; }
  int MaskMode() const { return m_nMaskMode; }
  bool BrightnessOn() const { return m_bBrightness; }
  bool ContrastOn() const { return m_bContrast; }
  bool ChromaKeyOn() const { return m_bChromaKey; }
  bool RotoscopeOn() const { return m_bRotoscope; }
  bool SButton() const { return m_bSButton; }
  void SetOverlay(int percent, int value1, int value2);

  // Commands of the live tools.
  void OnBright() {}
  void OnContrast() {}
  void OnMirror() {}
  void OnFlip() {}
  void OnDefaultAdjustments() {}
  void OnGrid() {}
  void OnGridMin() {}
  void OnGridMax() {}
  void OnBrightnessSlide() {}
  void OnGridSlide() {}
  void OnChromaKey() {}
  void OnOpenChromaBackground() {}
  void OnChromaKeyMode() {}
  void OnChromaKeyB() {}
  void OnChromaKeyClear() {}
  void OnChromaKeyS() {}
  void OnAntiAliased() {}
  void OnRotoscope() {}
  void OnOpenRotoscopeImage() {}
  void OnOverlayMin() {}
  void OnOverlayMax() {}
  void OnKeyDrawing() {}
  void OnFreeline() {}
  void OnLine() {}
  void OnClearMask() {}
  void OnPen() {}
  void OnMaskFreeline() {}
  void OnMaskLine() {}
  void OnImportChromaImage() {}
  void OnHScroll(int) {}
  void OnHsiChange() {}
  void OnRangeLowMoving(WPARAM, LPARAM) {}
  void OnRangeLowDone(WPARAM, LPARAM) {}
  void OnRangeHighMoving(WPARAM, LPARAM) {}
  void OnRangeHighDone(WPARAM, LPARAM) {}

 private:
  IStudioHost& m_host;
  std::recursive_mutex m_csCapture;
  bool m_bHeader = true;
  int m_nWidth = 640, m_nHeight = 480, m_nBits = 24;
  int m_nFrameBytes = 640 * 480 * 3;
  QString m_strChromaBackground;
  float m_keyHueLow = 200, m_keyHueHigh = 280, m_keySatLow = 0.14f, m_keySatHigh = 1.0f;
  int m_nTool = kToolNone, m_nMaskMode = 0;
  bool m_bBrightness = true, m_bContrast = false, m_bMirror = false, m_bGrid = false;
  bool m_bChromaKey = false, m_bRotoscope = false, m_bSButton = false;
  int m_nBrightness = 0, m_nContrast = 0, m_nOverlayPercent = 0, m_nOverlay1 = 50, m_nOverlay2 = 0;
};

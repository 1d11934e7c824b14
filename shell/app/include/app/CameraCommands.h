// The camera's buttons and sliders of the main dialog: frame mode, the
// adjustments, the chroma key with its background, mask and still image, the
// onion skin and rotoscope reference, and the drawing aids' switches. Each
// sets the live store, the camera or the preview painter and shows the new
// state in its buttons; a new project turns the live tools off here.
#pragma once

#include <capture/CameraCapture.h>
#include <capture/CaptureSink.h>
#include <capture/LivePainter.h>
#include <capture/LiveStore.h>
#include <host/StudioHost.h>

#include <QString>

class CCameraCommands {
 public:
  CCameraCommands(IStudioHost& host, CLiveStore& store, ICaptureSink& sink, ICaptureControls& controls,
                  CCameraCapture& camera, CLivePainter& painter);
  CCameraCommands(const CCameraCommands&) = delete;
  CCameraCommands& operator=(const CCameraCommands&) = delete;

  void OnFrameMode();

  // ---- adjustments (and the horizontal-scroll dispatcher) ----
  void OnMirror();
  void OnFlip();
  void OnDefault();
  void OnBright();
  void OnContrast();
  void OnHScroll(int sliderId, int position);

  // ---- chroma key ----
  void OnChromaKey();
  void EnableChromaKey(bool on);
  void OnOpenChromaBackground();
  void OnChromaKeyClear();
  void OnChromaKeyS();
  void OnAntiAliased();
  void OnImportChromaImage();
  // The key range from the hue/saturation box (percent edges).
  void OnHsiChange(float leftPercent, float rightPercent, float topPercent, float bottomPercent);

  // ---- overlay ----
  void OnRotoscope();
  void EnableRotoscope(bool on);
  void OnOpenRotoscopeImage();
  void OnOverlayMax();
  void OnOverlayMin();
  void OnFrameSelected();

  // A new project: still-image mode, the softened key, the overlay, the
  // rotoscope, chroma keying with its background and mask, and the drawn
  // strokes all end; the picture paths are forgotten.
  void ResetForNewProject();

  // ---- drawing aids ----
  void OnKeyDrawing();
  void OnLine();
  void OnFreeline();
  void OnClearMask();
  void OnGrid();
  void OnGridMin();
  void OnGridMax();
  void OnChromaKeyMode();  // F
  void OnChromaKeyB();     // B
  void OnMaskFreeline();
  void OnMaskLine();

  // ---- state ----
  bool m_bBrightEnabled = true;
  int m_nOnionPercent = 0;
  int m_nRotoPercent = 50;

 private:
  void RotoscopeOff(bool reload);
  void SwitchRotoscope(bool on, bool offerDialog);
  void SwitchChromaKey(bool on, bool offerDialog);
  void SelectTool(int tool, int button, int otherButton);
  void ChooseMaskMode(int mode, int button);
  void SetRegionKind(int kind);

  IStudioHost& m_host;
  CLiveStore& m_store;
  ICaptureSink& m_sink;
  ICaptureControls& m_controls;
  CCameraCapture& m_camera;
  CLivePainter& m_painter;
  QString m_strImageFolder;
};

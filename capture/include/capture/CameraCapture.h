// The camera side of the main dialog: the camera graph and its selection, the
// camera and frame view modes, the live preview painting with its drawing aids
// (grid, key-drawing strokes, mask regions), the live tools (adjustments,
// chroma key, onion skin and rotoscope) and capturing frames into the
// storyboard by button, Space or timer, with the timers that drive them.
#pragma once

#include <capture/CaptureGraph.h>
#include <capture/CaptureSink.h>
#include <capture/LiveStore.h>
#include <capture/ShutterSound.h>
#include <host/StudioHost.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

// Timers owned here (dispatched by the main dialog's OnTimer).
constexpr UINT_PTR IDT_AUTO_CAPTURE = 0x1000;
constexpr UINT_PTR IDT_PREVIEW = 0x2000;
constexpr UINT_PTR IDT_CHROMA_ON = 0x200;
constexpr UINT_PTR IDT_CHROMA_OFF = 0x201;
constexpr UINT_PTR IDT_ROTOSCOPE_ON = 0x210;
constexpr UINT_PTR IDT_ROTOSCOPE_OFF = 0x211;
constexpr UINT_PTR IDT_STILL_IMAGE = 0x9000;

constexpr int TOOL_FREELINE = 30001, TOOL_LINE = 30002, TOOL_NONE = 30003;

class CLivePreview;

class CCameraCapture {
 public:
  CCameraCapture(IStudioHost& host, CLiveStore& store, ICaptureSink& sink, ICaptureControls& controls);
  ~CCameraCapture();
  CCameraCapture(const CCameraCapture&) = delete;
  CCameraCapture& operator=(const CCameraCapture&) = delete;

  // The preview control (id 20004), a child of the main dialog placed at
  // m_rcPreview; it forwards its mouse input to the handlers below.
  CLivePreview* CreatePreview(QWidget* dialog);
  CLivePreview* Preview() const { return m_preview; }
  void SetPreviewArea(QSize area);  // then FitPreviewRect
  void FitPreviewRect();
  QRect PreviewRect() const { return m_rcPreview; }

  void SetWorkFolder(const QString& folder) { m_strWorkFolder = folder; }

  // Timers and posted messages; false for ids that are not the camera's.
  bool OnTimer(UINT_PTR id);
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // ---- camera selection and view modes ----
  void StartCamera();
  bool SelectCamera(int index);
  void OnCameraSelChange(int selection);
  QStringList OnCameraDropDown();  // "None" and the device names
  void OnCameraSetup();
  void OnCameraMode();
  void OnFrameMode();
  void OnCameraOnOff();
  // Stops and releases the camera (the main dialog's destruction).
  void ShutDownCamera();

  // ---- capture ----
  void OnCapture();
  void CaptureFrame();
  void OnAutoCapture();
  void SetAutoIntervalSelection(int index) { m_nAutoIntervalSel = index; }
  static int AutoIntervalSeconds(int selection);  // 0 outside the table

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
  void SetChromaBackgroundPath(const QString& path) { m_strChromaBgPath = path; }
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
  void SetRotoscopePath(const QString& path) { m_strRotoPath = path; }
  void OnOverlayMax();
  void OnOverlayMin();
  void OnFrameSelected();
  void ReloadOnionSkin();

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
  // Mouse input in main-dialog client coordinates; true when a drawing aid
  // or the key-colour pick took it (otherwise the window moves).
  bool OnLButtonDown(QPoint p);
  void OnMouseMove(QPoint p);
  void OnLButtonUp(QPoint p);
  void OnLButtonDblClk(QPoint p);

  // The preview painter (the capture lock held by the caller or taken here).
  void DrawPreview();
  // The two views of the chroma-key panel: the adjusted frame with the
  // preserve-background cells white, and the background picture.
  QImage ChromaPanelImage();
  QImage ChromaBackgroundImage();
  // Refreshes those views on the chroma-key tab (at most every 300 ms, 600 ms
  // for frames wider than 1000 pixels); elsewhere empties them.
  void DrawChromaPanels();

  // ---- state ----
  bool m_bCameraOn = false;
  bool m_bCameraMode = true;
  int m_nCameraSel = 0;  // connected entry of the camera list: 0 "None", n the n-th device
  QString m_strCameraName;
  int m_nCaptureWidth = 640, m_nCaptureHeight = 480;
  bool m_bCapturing = false;
  bool m_bPreviewPainted = false;
  bool m_bAutoCapture = false;
  int m_nAutoInterval = 0;
  int m_nAutoElapsed = 0;
  int m_nAutoIntervalSel = 1;
  bool m_bBrightEnabled = true;
  bool m_bShowMask = false;
  bool m_bRotoscope = false;
  int m_nOnionPercent = 0;
  int m_nRotoPercent = 50;
  bool m_bKeyDrawing = false;
  int m_nTool = TOOL_NONE;
  COLORREF m_crPen = 0, m_crPen2 = 0xFFFFFF;
  int m_nPenStyle = 0, m_nPenWidth = 1;
  bool m_bGrid = false;
  int m_nGridDivisions = 10;
  int m_nMaskMode = 0;
  int m_nMaskModePending = 0;
  int m_nRegionKindChoice = 1;
  bool m_bRegionActive = false;
  int m_nRegionKind = 0;
  std::vector<QPoint> m_ptRegion;  // the points; the moving point is kept apart
  QPoint m_ptRegionMoving;
  bool m_bStrokeDrag = false;
  QPoint m_ptStrokeStart, m_ptStrokeEnd;
  bool m_bCameraLost = false;
  QString m_strFrameInfo;
  CCaptureGraph m_graph;

 private:
  bool OpenCaptureDevice(int index);
  void DropCamera();
  void CapStep();
  void AutoCaptureTick();
  void FitPicture(const QString& source, const QString& bmpName, bool chroma);
  QString NewCaptureFile();
  bool InPreview(QPoint p) const { return m_rcPreview.contains(p); }
  // Stroke points between the preview as it is placed now and the stored
  // form (the normal window's preview, see KeyDrawingStroke).
  QRect StrokeReferenceRect() const;
  QPoint ToStrokePoint(QPoint dialogPoint) const;
  QPoint FromStrokePoint(int x, int y) const;  // relative to the preview
  void AddStroke(QPoint from, QPoint to, int tool);
  void CloseRegion();
  void RotoscopeOff(bool reload);
  void SwitchRotoscope(bool on, bool offerDialog);
  void SwitchChromaKey(bool on, bool offerDialog);
  void SelectTool(int tool, int button, int otherButton);
  void ChooseMaskMode(int mode, int button);
  void SetRegionKind(int kind);
  void StopStillImage();
  QImage ComposePreview();

  IStudioHost& m_host;
  CLiveStore& m_store;
  ICaptureSink& m_sink;
  ICaptureControls& m_controls;
  CLivePreview* m_preview = nullptr;
  QRect m_rcPreview{9, 35, 640, 480};
  QSize m_previewArea{640, 480};
  QString m_strWorkFolder;
  QString m_strChromaBgPath, m_strRotoPath, m_strImageFolder;
  int m_nNoFrameTicks = 0;
  QElapsedTimer m_panelTick;
  bool m_bChromaPanelsDrawn = false;
  bool m_bNoCameraPainted = false;
  int m_nDashCount = 0;
  CShutterSound m_shutter;
};

// The live preview control: shows the last composed picture and hands its
// mouse input (in main-dialog client coordinates) to the camera capture.
class CLivePreview : public QWidget {
 public:
  CLivePreview(CCameraCapture& capture, QWidget* parent);
  void SetPicture(const QImage& picture);
  const QImage& Picture() const { return m_picture; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;

 private:
  QPoint ToDialog(const QPoint& p) const { return p + pos(); }
  CCameraCapture& m_capture;
  QImage m_picture;
};

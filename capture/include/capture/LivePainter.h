// The live preview of the main dialog: the preview control, composing the
// adjusted frame with the drawing aids (grid, key-drawing strokes, mask
// regions and their hints) on every preview tick, the chroma-key panel's
// views, and the mouse on the preview (strokes, mask regions, the key-colour
// pick). It reads the camera's state and never drives the camera.
#pragma once

#include <capture/CameraCapture.h>
#include <capture/CaptureSink.h>
#include <capture/LiveStore.h>
#include <host/StudioHost.h>

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <vector>

constexpr int TOOL_FREELINE = 30001, TOOL_LINE = 30002, TOOL_NONE = 30003;

class CLivePreview;

class CLivePainter {
 public:
  CLivePainter(IStudioHost& host, CLiveStore& store, ICaptureSink& sink, ICaptureControls& controls,
               CCameraCapture& camera);
  CLivePainter(const CLivePainter&) = delete;
  CLivePainter& operator=(const CLivePainter&) = delete;

  // The preview control (id 20004), a child of the main dialog placed at
  // m_rcPreview; it forwards its mouse input to the handlers below. The
  // camera's graph draws into it.
  CLivePreview* CreatePreview(QWidget* dialog);
  CLivePreview* Preview() const { return m_preview; }
  void SetPreviewArea(QSize area);  // then FitPreviewRect
  void FitPreviewRect();
  QRect PreviewRect() const { return m_rcPreview; }

  // The preview timer; false for other ids.
  bool OnTimer(UINT_PTR id);
  // A new frame format, after the camera took it: the preview fits it.
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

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

  // ---- drawing aids ----
  bool m_bShowMask = false;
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

 private:
  bool InPreview(QPoint p) const { return m_rcPreview.contains(p); }
  // Stroke points between the preview as it is placed now and the stored
  // form (the normal window's preview, see KeyDrawingStroke).
  QRect StrokeReferenceRect() const;
  QPoint ToStrokePoint(QPoint dialogPoint) const;
  QPoint FromStrokePoint(int x, int y) const;  // relative to the preview
  void AddStroke(QPoint from, QPoint to, int tool);
  void CloseRegion();
  QImage ComposePreview();

  IStudioHost& m_host;
  CLiveStore& m_store;
  ICaptureSink& m_sink;
  ICaptureControls& m_controls;
  CCameraCapture& m_camera;
  CLivePreview* m_preview = nullptr;
  QRect m_rcPreview{9, 35, 640, 480};
  QSize m_previewArea{640, 480};
  QElapsedTimer m_panelTick;
  bool m_bChromaPanelsDrawn = false;
  bool m_bNoCameraPainted = false;
  int m_nDashCount = 0;
};

// The live preview control: shows the last composed picture and hands its
// mouse input (in main-dialog client coordinates) to the painter.
class CLivePreview : public QWidget {
 public:
  CLivePreview(CLivePainter& painter, QWidget* parent);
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
  CLivePainter& m_painter;
  QImage m_picture;
};

/*
 * Draws the live preview and turns mouse input on it into mask regions, pen strokes or a key
 * colour. CLivePreview holds just the finished picture and passes mouse events on in dialog
 * coordinates. On the preview timer, CLivePainter locks the store, composes the working frame with
 * its layers and hands the result to the widget. Closed regions go into the store's key mask and
 * strokes into the sink's list, so the next composed picture shows them. The preview rectangle
 * links dialog, picture and frame coordinates, and has to be refitted when the capture size or
 * area changes.
 */
#include <capture/LivePainter.h>

#include <ui/message.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxRegionPoints = 7998;

QString Str(UINT id) { return ZtLoadString(id); }

QImage FrameImage(const std::vector<BYTE>& frame, int w, int h) {
  // A frame whose byte count does not match the size gives a null image, which callers treat as
  // nothing to show.
  if (frame.size() != live::FrameBytes(w, h) || w <= 0 || h <= 0) return QImage();
  // Packed bottom-up BGR: mirror the rows into a top-down RGB888 picture.
  QImage img(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    const BYTE* s = frame.data() + static_cast<size_t>(h - 1 - y) * w * 3;
    uchar* d = img.scanLine(y);
    for (int x = 0; x < w; ++x, s += 3, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  return img;
}

}  // namespace

// ---------------------------------------------------------------- preview control

CLivePreview::CLivePreview(CLivePainter& painter, QWidget* parent) : QWidget(parent), m_painter(painter) {
  SetDlgCtrlID(this, IDC_LIVE_PREVIEW);
  // Moves must arrive without a pressed button too, because the open edge of a clicked polygon and
  // the cursor shape follow the pointer.
  setMouseTracking(true);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// The picture is painted unscaled at the top left, so callers pass one already made at the
// preview's size.
void CLivePreview::SetPicture(const QImage& picture) {
  m_picture = picture;
  update();
}

void CLivePreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (m_picture.isNull())
    p.fillRect(rect(), Qt::black);
  else
    p.drawImage(0, 0, m_picture);
}

void CLivePreview::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_painter.OnLButtonDown(ToDialog(e->position().toPoint()));
}

void CLivePreview::mouseMoveEvent(QMouseEvent* e) { m_painter.OnMouseMove(ToDialog(e->position().toPoint())); }

void CLivePreview::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_painter.OnLButtonUp(ToDialog(e->position().toPoint()));
}

void CLivePreview::mouseDoubleClickEvent(QMouseEvent* e) {
  // Qt reports the second press of a double click here instead of as a press, so closing a polygon
  // adds no further corner.
  if (e->button() == Qt::LeftButton) m_painter.OnLButtonDblClk(ToDialog(e->position().toPoint()));
}

// ---------------------------------------------------------------- set-up

CLivePainter::CLivePainter(IStudioHost& host, CLiveStore& store, ICaptureSink& sink, ICaptureControls& controls,
                           CCameraCapture& camera)
    : m_host(host), m_store(store), m_sink(sink), m_controls(controls), m_camera(camera) {}

CLivePreview* CLivePainter::CreatePreview(QWidget* dialog) {
  m_preview = new CLivePreview(*this, dialog);
  // The rectangle may have been fitted before the widget existed, when FitPreviewRect could only
  // store it.
  m_preview->setGeometry(m_rcPreview);
  m_camera.SetVideoWindow(m_preview);
  return m_preview;
}

void CLivePainter::SetPreviewArea(QSize area) {
  m_previewArea = area;
  FitPreviewRect();
}

void CLivePainter::FitPreviewRect() {
  m_rcPreview = live::FitPreviewRect(m_camera.m_nCaptureWidth, m_camera.m_nCaptureHeight, m_previewArea);
  if (m_preview) m_preview->setGeometry(m_rcPreview);
  m_host.Repaint(0);
}

// ---------------------------------------------------------------- messages and timers

bool CLivePainter::OnTimer(UINT_PTR id) {
  if (id != IDT_PREVIEW) return false;
  // Held for the whole draw, since ComposePreview reads the frame and mask without locking. The
  // panel functions called underneath take the guard again, so it has to allow nesting on one
  // thread.
  CLiveStore::Guard lock(m_store);
  DrawPreview();
  m_camera.m_bPreviewPainted = true;
  return true;
}

bool CLivePainter::OnMessage(UINT message, WPARAM, LPARAM) {
  if (message != WM_LIVEFRAME_FORMAT) return false;
  FitPreviewRect();
  return true;
}

// ---------------------------------------------------------------- drawing aids

bool CLivePainter::OnLButtonDown(QPoint p) {
  // An open polygon takes the click before the InPreview test, so corners may lie outside the
  // picture; FillMaskRegion limits them later. Once the point limit is reached, a new point
  // replaces the last one.
  if (m_bRegionActive && m_nRegionKind == 1) {
    if (static_cast<int>(m_ptRegion.size()) < kMaxRegionPoints)
      m_ptRegion.push_back(p);
    else
      m_ptRegion.back() = p;
    m_ptRegionMoving = p;
    return true;
  }
  if (!InPreview(p)) return false;
  if (m_store.m_bChromaKey && (m_nMaskMode == 2 || m_nMaskMode == 3)) {
    m_bRegionActive = true;
    m_nRegionKind = m_nRegionKindChoice;
    m_ptRegion.assign(1, p);
    m_ptRegionMoving = p;
    // The grab keeps moves and clicks coming when the pointer leaves the widget. CloseRegion
    // releases it, so every way of ending a region has to go through there.
    if (m_preview) m_preview->grabMouse(Qt::CrossCursor);
    return true;
  }
  if ((m_nTool == TOOL_FREELINE || m_nTool == TOOL_LINE) && m_bKeyDrawing) {
    m_ptStrokeStart = m_ptStrokeEnd = p;
    m_bStrokeDrag = true;
    return true;
  }
  if (m_store.m_bChromaKey && m_camera.m_bCameraMode) {
    // The key-colour pick: the live pixel under the click becomes the key's centre.
    float hue = 0, sat = 0;
    bool picked = false;
    {
      CLiveStore::Guard lock(m_store);
      int col, row;
      const int w = m_store.Width(), h = m_store.Height();
      // The size test prevents reading past the buffer when the live frame does not match the
      // store's current size.
      if (m_store.m_live.size() == live::FrameBytes(w, h) &&
          live::PreviewPointToCell(p - m_rcPreview.topLeft(), m_rcPreview.size(), w, h, &col, &row)) {
        // The cell is counted from the top but the frame starts with its bottom row.
        const BYTE* px = m_store.m_live.data() + (static_cast<size_t>(h - 1 - row) * w + col) * 3;
        live::HueSaturation(px[0], px[1], px[2], &hue, &sat);
        picked = true;
      }
    }
    // Out of the lock: the box's change sets the key range, which takes it.
    if (picked) m_controls.CentreKeyRange(hue * 0.2777778f, sat * 100.0f);
    return true;
  }
  return false;
}

void CLivePainter::OnMouseMove(QPoint p) {
  if (m_bRegionActive) {
    if (m_nRegionKind == 2) {
      if (static_cast<int>(m_ptRegion.size()) < kMaxRegionPoints)
        m_ptRegion.push_back(p);
      else
        m_ptRegion.back() = p;
    }
    m_ptRegionMoving = p;
  }
  if (m_preview) {
    Qt::CursorShape shape = Qt::ArrowCursor;
    if (m_nMaskMode == 2 || m_nMaskMode == 3)
      shape = Qt::CrossCursor;
    else if (((m_nTool == TOOL_FREELINE || m_nTool == TOOL_LINE) && m_bKeyDrawing) || m_bStrokeDrag)
      shape = Qt::CrossCursor;
    else if (m_camera.m_bCameraMode && m_store.m_bChromaKey)
      shape = Qt::PointingHandCursor;
    m_preview->setCursor(shape);
  }
  if (m_bStrokeDrag) {
    // Freehand drawing stores a short segment for each move and continues from its end. A straight
    // line only moves its end point here, for the dotted preview, and is stored once on release.
    if (m_nTool == TOOL_FREELINE) {
      AddStroke(m_ptStrokeStart, p, TOOL_FREELINE);
      m_ptStrokeStart = p;
    } else {
      m_ptStrokeEnd = p;
    }
  }
}

void CLivePainter::OnLButtonUp(QPoint p) {
  if (m_bRegionActive && m_nRegionKind == 2) {
    CloseRegion();
    return;
  }
  if (m_bStrokeDrag) {
    if (m_nTool == TOOL_LINE) AddStroke(m_ptStrokeStart, p, TOOL_LINE);
    m_sink.SetModified();
    m_bStrokeDrag = false;
  }
}

// Strokes are stored relative to this fixed 640 x 480 fit, so they keep their place on the picture
// when the preview is resized.
QRect CLivePainter::StrokeReferenceRect() const {
  return live::FitPreviewRect(m_camera.m_nCaptureWidth, m_camera.m_nCaptureHeight, QSize(640, 480));
}

// Converts dialog to reference coordinates. With a 640 x 480 capture and a 320 x 240 preview at
// (9, 35), the point (109, 85) lies 100 and 50 inside, doubles to 200 and 100, and is stored as
// (209, 135).
QPoint CLivePainter::ToStrokePoint(QPoint p) const {
  const QRect ref = StrokeReferenceRect(), cur = m_rcPreview;
  if (cur.width() <= 0 || cur.height() <= 0) return p;
  const double sx = static_cast<double>(ref.width()) / cur.width();
  const double sy = static_cast<double>(ref.height()) / cur.height();
  return {ref.x() + static_cast<int>(std::lround((p.x() - cur.x()) * sx)),
          ref.y() + static_cast<int>(std::lround((p.y() - cur.y()) * sy))};
}

// Not an exact mirror of ToStrokePoint: the result is relative to the preview's corner, ready for
// the canvas. In the same example (209, 135) comes back as (100, 50).
QPoint CLivePainter::FromStrokePoint(int x, int y) const {
  const QRect ref = StrokeReferenceRect(), cur = m_rcPreview;
  if (ref.width() <= 0 || ref.height() <= 0) return {x - cur.x(), y - cur.y()};
  const double sx = static_cast<double>(cur.width()) / ref.width();
  const double sy = static_cast<double>(cur.height()) / ref.height();
  return {static_cast<int>(std::lround((x - ref.x()) * sx)), static_cast<int>(std::lround((y - ref.y()) * sy))};
}

void CLivePainter::AddStroke(QPoint from, QPoint to, int tool) {
  const QPoint a = ToStrokePoint(from), b = ToStrokePoint(to);
  m_sink.KeyDrawingStrokes().push_back({a.x(), a.y(), b.x(), b.y(), m_crPen, m_crPen2, tool, m_nPenStyle, m_nPenWidth});
}

void CLivePainter::OnLButtonDblClk(QPoint) {
  if (m_bRegionActive && m_nRegionKind == 1) CloseRegion();
}

void CLivePainter::CloseRegion() {
  std::vector<QPoint> pts;
  // FillMaskRegion expects points relative to the preview, while the region was collected in
  // dialog coordinates.
  for (const QPoint& q : m_ptRegion) pts.push_back(q - m_rcPreview.topLeft());
  {
    CLiveStore::Guard lock(m_store);
    const int w = m_store.Width(), h = m_store.Height();
    // A mask of another size belongs to no current cell, so it is replaced by a cleared one and
    // earlier marks are dropped.
    if (m_store.m_keyMask.size() != static_cast<size_t>(w) * h) m_store.m_keyMask.assign(static_cast<size_t>(w) * h, 0);
    // The mode number itself is the value written into the cells. A region of two points or fewer
    // fills nothing, yet the clean-up below still runs.
    live::FillMaskRegion(pts, m_rcPreview.size(), w, h, m_nMaskMode, m_store.m_keyMask.data());
    if (m_store.m_bChromaKey) m_store.RebuildChromaThumbnail();
  }
  m_bRegionActive = false;
  m_ptRegion.clear();
  if (m_preview) m_preview->releaseMouse();
}

// ---------------------------------------------------------------- painting

QImage CLivePainter::ComposePreview() {
  // The caller must hold the store's lock. Layers go on in a fixed order: frame, grid, strokes,
  // mask cells, texts and the region outline, so later ones cover earlier ones. Grid and strokes
  // are left out for a still image.
  const int w = m_store.Width(), h = m_store.Height();
  QImage canvas(m_rcPreview.size(), QImage::Format_RGB32);
  canvas.fill(Qt::black);
  QPainter p(&canvas);
  const QImage frame = FrameImage(m_store.m_work, w, h);
  if (!frame.isNull()) p.drawImage(QRect(QPoint(0, 0), m_rcPreview.size()), frame);
  QFont font = p.font();
  font.setPixelSize(16);
  p.setFont(font);
  const bool still = m_store.m_bStillImage;
  const int cw = canvas.width(), ch = canvas.height();
  if (m_bGrid && !still) {
    p.setPen(QPen(QColor(128, 128, 128), 1));
    for (int x : live::GridLines(cw, m_nGridDivisions)) p.drawLine(x, 0, x, ch - 1);
    for (int y : live::GridLines(ch, m_nGridDivisions)) p.drawLine(0, y, cw - 1, y);
  }
  const QPoint origin = m_rcPreview.topLeft();
  if (m_bKeyDrawing && !still) {
    for (const KeyDrawingStroke& s : m_sink.KeyDrawingStrokes()) {
      p.setPen(QPen(QColor(GetRValue(s.color), GetGValue(s.color), GetBValue(s.color)), s.width));
      p.drawLine(FromStrokePoint(s.x1, s.y1), FromStrokePoint(s.x2, s.y2));
    }
    if (m_bStrokeDrag && m_nTool == TOOL_LINE) {
      p.setPen(QPen(QColor(GetRValue(m_crPen), GetGValue(m_crPen), GetBValue(m_crPen)), 1, Qt::DotLine));
      p.drawLine(m_ptStrokeStart - origin, m_ptStrokeEnd - origin);
    }
  }
  // Mask cells, each drawn as the preview area it covers.
  if (m_bShowMask && m_store.m_bChromaKey && m_store.m_keyMask.size() == static_cast<size_t>(w) * h && w > 0) {
    for (int row = 0; row < h; ++row) {
      const int32_t* m = m_store.m_keyMask.data() + static_cast<size_t>(row) * w;
      // Each cell ends where the next begins, so scaling leaves no gaps. If the frame has more
      // rows than the canvas, a cell may shrink to nothing; the minimum of 1 below keeps its mark
      // visible.
      const int y0 = row * ch / h, y1 = (row + 1) * ch / h;
      for (int col = 0; col < w; ++col) {
        if (m[col] != live::kMaskArea && m[col] != live::kMaskBackground) continue;
        const int x0 = col * cw / w, x1 = (col + 1) * cw / w;
        p.fillRect(x0, y0, std::max(1, x1 - x0), std::max(1, y1 - y0),
                   m[col] == live::kMaskArea ? QColor(255, 0, 0) : QColor(0, 255, 0));
      }
    }
  }
  if (still) {
    p.setPen(QColor(0, 255, 0));
    p.drawText(5, 5 + p.fontMetrics().ascent(), Str(IDS_IMPORTED_IMAGE));
  }
  if (m_nMaskMode == 2 || m_nMaskMode == 3) {
    const QString hint = Str(m_nRegionKindChoice == 1 ? IDS_DOUBLE_CLICK_TO_MASK : IDS_RELEASE_TO_MASK);
    const QRect box(0, 0, std::max(0, cw - 10), 30);
    const int spread = still ? 1 : 2;
    p.setPen(still ? QColor(0, 255, 0) : QColor(255, 255, 255));
    // Repeating the text at small offsets, 9 times for a still image and 25 otherwise, builds an
    // outline that keeps the hint readable on any picture.
    for (int dx = -spread; dx <= spread; ++dx)
      for (int dy = -spread; dy <= spread; ++dy) p.drawText(box.translated(dx, dy), Qt::AlignRight | Qt::AlignVCenter, hint);
    p.setPen(still ? QColor(0, 0, 255) : QColor(0, 128, 0));
    p.drawText(box, Qt::AlignRight | Qt::AlignVCenter, hint);
  }
  // The outline below writes pixels straight into the canvas, so the painter has to finish first.
  p.end();
  if (m_bRegionActive) {
    // Dashed outline: runs of 4 light and 4 dark pixels across the edges.
    m_nDashCount = 0;
    std::vector<QPoint> pts = m_ptRegion;
    pts.push_back(m_ptRegionMoving);
    for (size_t i = 1; i < pts.size(); ++i) {
      QPoint a = pts[i - 1] - origin, b = pts[i] - origin;
      // One step per pixel along the longer axis: from (0, 0) to (8, 4) there are 8 steps, and
      // step 3 gives (3, 1). Two equal points give no steps, so the division by steps is never
      // reached with zero.
      const int steps = std::max(std::abs(b.x() - a.x()), std::abs(b.y() - a.y()));
      for (int s = 0; s < steps; ++s) {
        const int x = a.x() + (b.x() - a.x()) * s / steps, y = a.y() + (b.y() - a.y()) * s / steps;
        // The counter runs from 1 to 8 and carries on over corners, so the dashes do not restart
        // at each edge.
        m_nDashCount = m_nDashCount % 8 + 1;
        if (x >= 0 && y >= 0 && x < cw && y < ch)
          canvas.setPixel(x, y, m_nDashCount <= 4 ? qRgb(200, 200, 200) : qRgb(50, 50, 50));
      }
    }
  }
  return canvas;
}

void CLivePainter::DrawPreview() {
  if (m_store.m_bMovingWindow) return;
  m_camera.WatchFrames();
  DrawChromaPanels();
  if (!m_preview || !m_camera.m_bCameraMode) {
    // Clearing the flag makes the notice appear again when camera mode returns without a picture.
    m_bNoCameraPainted = false;
    return;
  }
  const int w = m_store.Width(), h = m_store.Height();
  const bool still = m_store.m_bStillImage;
  if (m_camera.m_bCameraOn || still) {
    m_bNoCameraPainted = false;
    // On a size mismatch the widget simply keeps its previous picture until a later tick.
    if (!live::ValidFrameSize(w, h) || (!still && live::FrameBytes(w, h) != m_store.FrameBytes())) return;
    m_preview->SetPicture(ComposePreview());
    return;
  }
  // The notice does not change, so it is composed once and not on every tick.
  if (m_bNoCameraPainted) return;
  QImage canvas(m_preview->size(), QImage::Format_RGB32);
  canvas.fill(Qt::white);
  QPainter p(&canvas);
  p.setPen(Qt::black);
  p.drawRect(canvas.rect().adjusted(0, 0, -1, -1));
  QFont font = p.font();
  font.setPixelSize(25);
  p.setFont(font);
  p.setPen(QColor(0, 0, 128));
  p.drawText(canvas.rect().translated(2, 2), Qt::AlignCenter, Str(IDS_NO_CAPTURE_DEVICE));
  p.end();
  m_preview->SetPicture(canvas);
  m_bNoCameraPainted = true;
}

void CLivePainter::DrawChromaPanels() {
  if (m_controls.CurrentTab() == 1 && (m_camera.m_bCameraOn || m_store.m_bStillImage)) {
    // Converting whole frames is costly, so the panels refresh at most every 300 ms, or every 600
    // ms for frames wider than 1000 pixels.
    const qint64 interval = m_store.Width() > 1000 ? 600 : 300;
    if (m_panelTick.isValid() && m_panelTick.elapsed() < interval) return;
    m_panelTick.start();
    m_controls.ShowChromaPanels(ChromaPanelImage(), ChromaBackgroundImage());
    m_bChromaPanelsDrawn = true;
  } else if (m_bChromaPanelsDrawn) {
    // Null images are sent once when the panels stop being shown. Invalidating the tick lets the
    // next showing start without waiting out the interval.
    m_controls.ShowChromaPanels(QImage(), QImage());
    m_bChromaPanelsDrawn = false;
    m_panelTick.invalidate();
  }
}

QImage CLivePainter::ChromaPanelImage() {
  CLiveStore::Guard lock(m_store);
  const int w = m_store.Width(), h = m_store.Height();
  QImage frame = FrameImage(m_store.m_raw, w, h);
  if (frame.isNull()) return QImage();
  // FrameImage has already put the top row first, as in the mask, so rows match directly here. A
  // mask of another size is ignored.
  if (m_store.m_keyMask.size() == static_cast<size_t>(w) * h)
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col)
        if (m_store.m_keyMask[static_cast<size_t>(row) * w + col] == live::kMaskBackground)
          frame.setPixel(col, row, qRgb(255, 255, 255));
  return frame;
}

QImage CLivePainter::ChromaBackgroundImage() {
  CLiveStore::Guard lock(m_store);
  if (!m_store.m_imgChromaBg.IsValid()) return QImage();
  QImage img(static_cast<int>(m_store.m_imgChromaBg.GetWidth()), static_cast<int>(m_store.m_imgChromaBg.GetHeight()),
             QImage::Format_RGB32);
  QPainter p(&img);
  m_store.m_imgChromaBg.Draw(&p);
  // The painter has to let go of the image before it is returned.
  p.end();
  return img;
}

/*
 * Shows a CTimelineModel in a Qt widget and passes the user's input to it. Mouse and wheel events
 * become the model's flags and points, the model changes its own state, and AfterInput then sets
 * the cursor and, if the model is dirty, calls Sync to bring the scroll bar and picture up to
 * date. Painting takes its rectangles from the model and goes from the background through the rows
 * and the selection band to the ruler and the marker. Clip pictures come from the engine through a
 * callback and are kept in a cache limited by bytes, which drops the least recently used first.
 */
#include <storyboard/TimelineView.h>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <ui/message.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <cstring>

namespace {

// RECT's right and bottom lie just outside the area, so plain differences give the size: left 10
// and right 30 make a QRect 20 wide.
QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

// Qt's buttons() holds the buttons still down after the event, so on a release the flag of the
// released button is already clear.
UINT Flags(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  UINT f = 0;
  if (buttons & Qt::LeftButton) f |= kMouseLeft;
  if (buttons & Qt::RightButton) f |= kMouseRight;
  if (buttons & Qt::MiddleButton) f |= kMouseMiddle;
  if (mods & Qt::ShiftModifier) f |= kMouseShift;
  if (mods & Qt::ControlModifier) f |= kMouseControl;
  return f;
}

// The cast cuts towards zero: 10.9 becomes 10.
POINT Pt(const QPointF& p) { return {static_cast<LONG>(p.x()), static_cast<LONG>(p.y())}; }

// Takes the wanted size into the frame callback and the picture out of it. The image stays null
// when the callback refuses the frame.
struct ThumbContext {
  int width, height;
  QImage image;
};

// Converts the engine's 24-bit bottom-up frame into a picture of the size asked.
int ThumbnailFrameProc(void* pContext, int, const BITMAPINFOHEADER* pFormat, const void* pBits) {
  auto* c = static_cast<ThumbContext*>(pContext);
  // A negative biHeight is legal and means top-down rows, so just zero is refused. Other bit
  // depths must stop here because the loop below reads three bytes per pixel.
  if (pFormat == nullptr || pBits == nullptr || pFormat->biWidth <= 0 || pFormat->biHeight == 0 ||
      pFormat->biBitCount != 24)
    return 0;
  const int w = pFormat->biWidth, h = std::abs(pFormat->biHeight);
  // Bitmap rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, and (15 + 3) / 4 *
  // 4 gives 16.
  const int stride = ((3 * w + 3) / 4) * 4;
  QImage src(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    // With a positive height the last stored row is the top one: for h = 240, y = 0 reads row 239.
    // With a negative height the rows are read in order.
    const BYTE* row = static_cast<const BYTE*>(pBits) + static_cast<size_t>(stride) * (pFormat->biHeight > 0 ? h - 1 - y : y);
    uchar* d = src.scanLine(y);
    for (int x = 0; x < w; ++x) {
      // The bitmap stores blue, green, red and RGB888 wants red first, so the outer bytes change
      // places.
      d[3 * x] = row[3 * x + 2];
      d[3 * x + 1] = row[3 * x + 1];
      d[3 * x + 2] = row[3 * x];
    }
  }
  c->image = src.scaled(c->width, c->height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  return 1;
}

}  // namespace

// Reads the picture out of the local context as soon as the engine call returns, so the callback
// has to run within that call. Callers must expect a null image.
QImage ZtClipPicture(ZtHandle hClip, int width, int height) {
  ThumbContext ctx{width, height, {}};
  ZteeGetFrame(hClip, ThumbnailFrameProc, &ctx, 0, 0);
  return ctx.image;
}

CTimelineView::CTimelineView(CTimelineModel* pModel, QWidget* parent) : QWidget(parent), m_pModel(pModel) {
  setObjectName("timeline");
  // Qt does not clear the background for an opaque widget, so paintEvent has to fill the whole
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  // Without tracking, moves would arrive only while a button is held and the model would miss
  // plain hovering.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  m_pScroll = new QScrollBar(Qt::Horizontal, this);
  SetDlgCtrlID(m_pScroll, 100);
  connect(m_pScroll, &QScrollBar::valueChanged, this, [this](int v) {
    m_pModel->SetScrollPos(v);
    update();
  });
  resize(640, 152);
}

// Copies the model's state into the scroll bar and repaints. Clearing m_bDirty here keeps
// AfterInput from syncing again until the model changes.
void CTimelineView::Sync() {
  const RECT c = m_pModel->ClientRect();
  m_pScroll->setGeometry(0, c.bottom - 1, width(), 16);
  // setRange can clamp the old value before setValue supplies the new one. With signals on, that
  // passing value would go through the valueChanged handler into the model's scroll position.
  m_pScroll->blockSignals(true);
  m_pScroll->setRange(0, m_pModel->ScrollMax());
  m_pScroll->setPageStep(width());
  m_pScroll->setSingleStep(m_pModel->m_nZoom);
  m_pScroll->setValue(m_pModel->m_nScrollPos);
  m_pScroll->blockSignals(false);
  m_pModel->m_bDirty = false;
  update();
}

void CTimelineView::resizeEvent(QResizeEvent*) {
  // The model needs the new size first, since Sync reads its client rectangle and scroll range.
  m_pModel->SetSize(width(), height());
  Sync();
}

void CTimelineView::AfterInput() {
  setCursor(m_pModel->m_cursor == TimelineCursor::NotAllowed ? Qt::ForbiddenCursor : Qt::ArrowCursor);
  if (m_pModel->m_bDirty) Sync();
}

void CTimelineView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    m_pModel->OnLButtonDown(Flags(e->buttons(), e->modifiers()), Pt(e->position()));
    setFocus();
  }
  AfterInput();
}

void CTimelineView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton)
    m_pModel->OnLButtonUp(Flags(e->buttons(), e->modifiers()), Pt(e->position()));
  else if (e->button() == Qt::RightButton)
    m_pModel->OnRButtonUp(Flags(e->buttons(), e->modifiers()), Pt(e->position()));
  AfterInput();
}

void CTimelineView::mouseMoveEvent(QMouseEvent* e) {
  m_pModel->OnMouseMove(Flags(e->buttons(), e->modifiers()), Pt(e->position()));
  AfterInput();
}

// Qt sends this event in place of the second press, so the model sees down, up, double click, up.
void CTimelineView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) m_pModel->OnLButtonDblClk(Flags(e->buttons(), e->modifiers()), Pt(e->position()));
  AfterInput();
}

void CTimelineView::wheelEvent(QWheelEvent* e) {
  m_pModel->OnMouseWheel(e->angleDelta().y());
  AfterInput();
}

// Returns a clip's picture from the cache, or fetches and keeps it. The key is the name plus the
// size, such as "intro@64x48", so clips of one name share a picture and each size has its own
// entry.
QImage CTimelineView::Thumbnail(const CChartClip& clip, int width, int height) {
  QString key = QString::fromStdString(clip.m_strName);
  // Unnamed user clips are told apart by the address of their data; with the size alone they would
  // all share one entry.
  if (key.isEmpty() && ZteeIsKindOf(clip.m_hClip, ZtKindUserClip))
    key = QStringLiteral("#%1").arg(reinterpret_cast<quintptr>(ZteeGetUserClipData(clip.m_hClip)), 0, 16);
  key += QStringLiteral("@%1x%2").arg(width).arg(height);
  auto it = m_thumbnails.find(key);
  if (it != m_thumbnails.end()) {
    // The end of the list is the most recently used. splice moves the node without invalidating
    // iterators, so the stored order stays valid.
    m_thumbnailOrder.splice(m_thumbnailOrder.end(), m_thumbnailOrder, it->order);
    return it->image;
  }
  ++m_nFetches;
  const QImage image = ZtClipPicture(clip.m_hClip, width, height);
  const size_t bytes = static_cast<size_t>(image.sizeInBytes());
  // Drops the oldest entries until the new picture fits. A picture larger than the whole budget
  // empties the cache and is still kept. A null image counts zero bytes and is kept too, so a
  // failed fetch is not repeated at each paint.
  while (!m_thumbnailOrder.empty() && m_nThumbnailBytes + bytes > kThumbnailBudget) {
    auto victim = m_thumbnails.find(m_thumbnailOrder.front());
    m_nThumbnailBytes -= static_cast<size_t>(victim->image.sizeInBytes());
    m_thumbnails.erase(victim);
    m_thumbnailOrder.pop_front();
  }
  m_thumbnailOrder.push_back(key);
  m_thumbnails.insert(key, KeptThumbnail{image, std::prev(m_thumbnailOrder.end())});
  m_nThumbnailBytes += bytes;
  return image;
}

// The map, the order list and the byte count describe the same entries and must be reset together.
void CTimelineView::ClearThumbnails() {
  m_thumbnails.clear();
  m_thumbnailOrder.clear();
  m_nThumbnailBytes = 0;
}

// Draws one clip at abs, in widget coordinates: a strip of thumbnails with a frame number when
// m_bLook is 0, otherwise a coloured bar with the name. The title tag, missing-file frame and mark
// cross go on top of either.
void CTimelineView::PaintClip(QPainter& p, const CChartClip& clip, const RECT& abs) {
  // The box runs from abs.left + 1 to abs.right + 1 inclusive: left 10 and right 74 cover pixels
  // 11 to 75.
  const QRect box(abs.left + 1, abs.top, abs.right + 2 - (abs.left + 1), abs.bottom - abs.top);
  if (clip.m_bLook == 0) {
    p.fillRect(box, QColor(255, 200, 128));
    const int tw = m_pModel->ThumbnailWidth();
    const QImage thumb = Thumbnail(clip, tw, box.height());
    if (!thumb.isNull())
      for (int i = 0; i < clip.m_dLength; ++i) {
        const QRect r(box.left() + i * tw, box.top(), tw, box.height());
        // A tile that passes the box edge is cut, and the source is cut to the same width so that
        // the picture is not squeezed.
        p.drawImage(r.intersected(box), thumb, QRect(0, 0, r.intersected(box).width(), box.height()));
      }
    QFont f(ZtLoadString(IDS_DIALOG_FONT));
    f.setPixelSize(15);
    f.setBold(true);
    p.setFont(f);
    const QString number = QString::number(m_pModel->FrameNumberOf(&clip));
    // boundingRect is relative to the baseline and its top is negative. Subtracting it puts the
    // number's upper edge 73 pixels below the box: a top of -12 gives a shift of 85.
    const QRect textRect = p.fontMetrics().boundingRect(number).translated(box.left() + 4, box.top() + 73 - p.fontMetrics().boundingRect(number).top());
    p.fillRect(textRect, Qt::black);
    p.setPen(Qt::white);
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, number);
  } else {
    p.fillRect(box, clip.m_nIndex % 2 ? QColor(170, 255, 3) : QColor(47, 200, 128));
    QFont f(ZtLoadString(IDS_DIALOG_FONT));
    f.setPixelSize(15);
    p.setFont(f);
    p.setPen(Qt::black);
    p.drawText(box.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(clip.m_strDisplayName));
  }
  if (clip.m_hTitleFilter != nullptr) {
    const QRect t(box.right() - 24, box.bottom() - 20, 21, 18);
    p.fillRect(t, Qt::black);
    QFont f("Arial");
    f.setPixelSize(15);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(255, 255, 0));
    p.drawText(t, Qt::AlignCenter, "T");
  }
  if (!clip.m_strMissingFile.empty()) {
    p.setPen(QPen(QColor(230, 0, 0), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRect(box.adjusted(2, 2, -3, -3));
    QFont f(ZtLoadString(IDS_DIALOG_FONT));
    f.setPixelSize(12);
    f.setBold(true);
    p.setFont(f);
    p.drawText(box.adjusted(6, 4, -4, 0), Qt::AlignLeft | Qt::AlignTop, QStringLiteral("missing"));
  }
  if (clip.m_bMark) {
    p.setPen(QPen(Qt::red, 2));
    p.drawLine(box.topLeft(), box.bottomRight());
    p.drawLine(box.topRight(), box.bottomLeft());
  }
}

void CTimelineView::PaintRow(QPainter& p, CChartTrack* track, const QColor& fill) {
  const POINT o = track->GetAbsOrigin();
  const QRect row(o.x, o.y, track->m_rect.right - track->m_rect.left, track->m_rect.bottom - track->m_rect.top);
  p.fillRect(row.adjusted(1, 1, -1, -1), fill);
  p.save();
  p.setClipRect(row);
  for (const auto& c : track->Clips()) {
    const RECT abs = track->GetAbsRect(c.get());
    // Clips outside the widget are skipped before PaintClip, so no thumbnails are fetched for
    // them.
    if (abs.right < 0 || abs.left > width()) continue;
    PaintClip(p, *c, abs);
  }
  // Selection frames need a second pass: a clip's box reaches past its right edge, so a neighbour
  // painted later would cover a frame drawn in the first.
  for (const auto& c : track->Clips()) {
    if (!m_pModel->IsSelected(c.get())) continue;
    const RECT a = track->GetAbsRect(c.get());
    if (a.right < 0 || a.left > width()) continue;
    QPen pen(QColor(2, 154, 251), 3, Qt::DotLine);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRect(QPoint(a.left + 2, a.top + 1), QPoint(a.right - 1, a.bottom - 2)));
  }
  p.restore();
}

void CTimelineView::PaintRuler(QPainter& p) {
  const RECT r = m_pModel->RulerRect();
  QLinearGradient g(0, r.top, 0, r.top + 24);
  g.setColorAt(0, QColor(250, 250, 250));
  g.setColorAt(1, QColor(200, 200, 200));
  p.fillRect(QRect(r.left, r.top, r.right - r.left, 24), g);
  QFont f("Arial");
  f.setPointSize(7);
  p.setFont(f);
  const RECT c = m_pModel->ClientRect();
  const int fps = m_pModel->m_nFrameRate > 0 ? m_pModel->m_nFrameRate : 1;
  // Ticks from the first one in view; positions in 64 bits.
  const long long zoom = std::max(1, m_pModel->m_nZoom);
  // With scroll 250 and zoom 64 the loop starts at i = 3, which lies 58 pixels left of the ruler
  // and is skipped; i = 4 lands 6 pixels inside.
  for (long long i = m_pModel->m_nScrollPos / zoom; i <= 2LL * m_pModel->m_nRulerLength; ++i) {
    const long long at = zoom * i - m_pModel->m_nScrollPos + r.left;
    if (at < r.left) continue;
    if (at > r.right) break;
    const int x = static_cast<int>(at);
    p.setPen(Qt::black);
    p.drawLine(x, r.bottom - 6, x, r.bottom - 2);
    p.setPen(QColor(204, 204, 204));
    p.drawLine(x, c.top, x, c.bottom - 2);
    // At this zoom level odd ticks keep their lines but get no label.
    if (m_pModel->m_nZoomLevel == 3 && i % 2) continue;
    p.setPen(Qt::black);
    // One tick is one frame: tick 45 at 30 frames per second is labelled as 1.5 seconds.
    p.drawText(QRect(x - 30, r.bottom - 18, 62, 10), Qt::AlignHCenter | Qt::AlignVCenter,
               QString::fromStdString(CTimelineModel::FormatTime(static_cast<double>(i) / fps)));
  }
}

void CTimelineView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  const RECT c = m_pModel->ClientRect();
  p.fillRect(ToQRect(c), QColor(1, 128, 128));
  p.setPen(Qt::black);
  // A one-pixel drawRect outline reaches one pixel past the rectangle's size, hence the
  // adjustment.
  p.drawRect(ToQRect(c).adjusted(0, 0, -1, -1));
  PaintRow(p, m_pModel->GetAudioTrack(), QColor(179, 179, 179));
  PaintRow(p, m_pModel->GetClipTrack(), Qt::white);
  if (m_pModel->m_bBand) {
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    // normalized() lets the band be dragged up or to the left.
    p.drawRect(QRect(QPoint(m_pModel->m_ptBandStart.x, m_pModel->m_ptBandStart.y),
                     QPoint(m_pModel->m_ptBandEnd.x, m_pModel->m_ptBandEnd.y)).normalized());
  }
  PaintRuler(p);
  const RECT& m = m_pModel->m_rcMarker;
  // An empty marker rectangle means that there is no marker to show.
  if (m.right > m.left) {
    if (m_pModel->m_bMarkerIsFrame) {
      p.setPen(QPen(Qt::red, 1, Qt::DotLine));
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRect(QPoint(m.left + 2, m.top + 1), QPoint(m.right - 1, m.bottom - 1)));
    } else {
      p.fillRect(ToQRect(m), QColor(72, 230, 247));
    }
  }
  if (m_pModel->GetClipTrack()->GetCount() == 0) {
    p.setPen(Qt::black);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, ZtLoadString(IDS_CAPTURE_POSITION_HINT));
  }
}

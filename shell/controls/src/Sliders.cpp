/*
 * Two sliders drawn from bitmaps. CRangeSlider holds a low and a high position in one range;
 * PosToPixel and PixelToPos convert between positions and pixels for painting and dragging, and
 * the parent learns of drags through posted WM_RANGE_ messages. Set the range before the
 * positions, because changing a limit also moves its thumb. CSkinSlider shows one position over a
 * fill level that caps it, and reports to the parent with a direct WM_HSCROLL. Its paintEvent
 * records the thumb rectangle that the mouse handlers test.
 */
#include <controls/Sliders.h>
#include <controls/SkinButton.h>

#include <ui/memdc.h>
#include <ui/message.h>
#include <ui/resources.h>

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

CRangeSlider::CRangeSlider(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::ClickFocus); }

// On failure out is left empty. The colour 0xFF000000 asks for the key to be read from pixel (x,
// y), or from (0, 0) when that point lies outside the picture; other colours are the key
// themselves.
bool CRangeSlider::LoadImage(UINT id, BOOL transparent, COLORREF color, int x, int y, Image& out) {
  out = Image{};
  QImage img = ZtLoadBitmap(id);
  if (img.isNull()) return false;
  // The loop below walks the scan lines as QRgb, so each pixel must take 32 bits.
  img = img.convertToFormat(QImage::Format_RGB32);
  if (transparent) {
    QRgb key = qRgb(GetRValue(color), GetGValue(color), GetBValue(color));
    if (color == 0xFF000000u) key = img.valid(x, y) ? img.pixel(x, y) : img.pixel(0, 0);
    out.mask = QBitmap::fromImage(img.createMaskFromColor(key, Qt::MaskInColor));
    // Transparent pixels turn black, as the drawing expects.
    for (int yy = 0; yy < img.height(); ++yy) {
      QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(yy));
      for (int xx = 0; xx < img.width(); ++xx)
        if ((row[xx] & 0xFFFFFF) == (key & 0xFFFFFF)) row[xx] = qRgb(0, 0, 0);
    }
  }
  out.img = img;
  return true;
}

// Sizes the widget to the first picture. A first id of 0 just unloads and counts as success; if
// either picture fails, both stay empty. paintEvent cuts the same rectangle from either picture,
// so the second must have the layout of the first.
BOOL CRangeSlider::SetChannelBitmaps(UINT first, UINT second, BOOL transparent, COLORREF color, int x, int y) {
  m_channel[0] = m_channel[1] = Image{};
  m_bChannelLoaded = m_bChannel2 = false;
  if (first == 0) return TRUE;
  if (!LoadImage(first, transparent, color, x, y, m_channel[0])) return FALSE;
  if (second && !LoadImage(second, transparent, color, x, y, m_channel[1])) {
    m_channel[0] = Image{};
    return FALSE;
  }
  m_bChannel2 = second != 0;
  m_bChannelTransparent = transparent;
  m_nChannelW = m_channel[0].img.width();
  m_nChannelH = m_channel[0].img.height();
  resize(m_nChannelW, m_nChannelH);
  m_rcClient = QRect(0, 0, m_nChannelW, m_nChannelH);
  m_bChannelLoaded = true;
  return TRUE;
}

BOOL CRangeSlider::SetThumbBitmaps(UINT first, UINT second, BOOL transparent, COLORREF color, int x, int y) {
  m_thumb[0] = m_thumb[1] = Image{};
  m_bThumbLoaded = m_bThumb2 = false;
  if (first == 0) return TRUE;
  if (!LoadImage(first, transparent, color, x, y, m_thumb[0])) return FALSE;
  if (second && !LoadImage(second, transparent, color, x, y, m_thumb[1])) {
    m_thumb[0] = Image{};
    return FALSE;
  }
  m_bThumb2 = second != 0;
  m_bThumbTransparent = transparent;
  m_nThumbW = m_thumb[0].img.width();
  m_nThumbH = m_thumb[0].img.height();
  // Without a channel picture, the widget's size at this moment serves as the channel, so that
  // PosToPixel has a length to work with.
  if (!m_bChannelLoaded) {
    m_nChannelW = width();
    m_nChannelH = height();
    m_rcClient = rect();
  }
  m_bThumbLoaded = true;
  return TRUE;
}

// Also puts the high position on the new limit, so an earlier SetHighPos is lost. SetMinimum does
// the same to the low one.
void CRangeSlider::SetMaximum(int value, BOOL redraw) {
  m_nMax = m_nHigh = value;
  if (redraw) update();
}
void CRangeSlider::SetMinimum(int value, BOOL redraw) {
  m_nMin = m_nLow = value;
  if (redraw) update();
}
void CRangeSlider::SetRange(int minimum, int maximum, BOOL redraw) {
  SetMinimum(minimum, FALSE);
  SetMaximum(maximum, FALSE);
  if (redraw) update();
}
// The lower bound is tested last: if m_nMax is below m_nMin, every value becomes m_nMin.
int CRangeSlider::ClampPos(int v) const {
  if (v > m_nMax) v = m_nMax;
  if (v < m_nMin) v = m_nMin;
  return v;
}
// Held to the range only, not to the other thumb; the gap between the two is applied in
// mouseMoveEvent.
void CRangeSlider::SetLowPos(int value) {
  m_nLow = ClampPos(value);
  update();
}
void CRangeSlider::SetHighPos(int value) {
  m_nHigh = ClampPos(value);
  update();
}
// Clears the margins, so they have to be set after the direction.
void CRangeSlider::SetVertical(BOOL vertical) {
  m_bVertical = vertical;
  m_nLeft = m_nRight = m_nTop = m_nBottom = 0;
}
void CRangeSlider::EnableDrag(BOOL enable) {
  m_bEnabled = enable;
  // A drag cut off here posts no DONE message, as m_nDragged is already 0 when the button comes
  // up.
  if (!enable && m_bDragging) {
    m_bDragging = false;
    m_nDragged = 0;
    releaseMouse();
  }
  update();
}
void CRangeSlider::SetFocusRectShown(BOOL shown, BOOL redraw) {
  m_bShowFocus = shown;
  if (redraw) update();
}

int CRangeSlider::Span() const {
  return m_bVertical ? m_nChannelH - m_nTop - m_nBottom : m_nChannelW - m_nLeft - m_nRight;
}

// Scales by the span and rounds by adding 0.5 before the cut. With range 0..100, span 200 and no
// margin, position 25 gives 50.5, so pixel 50. An empty range returns the start margin instead of
// dividing by zero.
int CRangeSlider::PosToPixel(int position) const {
  if (m_nMax == m_nMin) return StartMargin();
  const double v = static_cast<double>(position - m_nMin) / (m_nMax - m_nMin) * Span() + 0.5;
  return static_cast<int>(std::trunc(v)) + StartMargin();
}

// The reverse of PosToPixel: in the same example pixel 50 gives 25.5, so position 25. Pixels
// beyond the channel give positions outside the range, which is why callers pass the result
// through ClampPos.
int CRangeSlider::PixelToPos(int pixel) const {
  if (Span() == 0) return m_nMin;
  const double v = static_cast<double>(pixel - StartMargin()) / Span() * (m_nMax - m_nMin) + m_nMin + 0.5;
  return static_cast<int>(std::trunc(v));
}

void CRangeSlider::Blit(QPainter& p, const Image& im, bool transparent, const QRect& target,
                        const QRect& source) const {
  if (transparent && !im.mask.isNull()) {
    // Only the opaque pixels are copied.
    QImage part = im.img.copy(source).convertToFormat(QImage::Format_ARGB32);
    const QImage m = im.mask.toImage().copy(source);
    // Mask index 1 marks a pixel to leave out; it gets alpha 0, so drawImage keeps the background
    // there.
    for (int y = 0; y < part.height(); ++y)
      for (int x = 0; x < part.width(); ++x)
        if (m.pixelIndex(x, y) == 1) part.setPixel(x, y, 0);
    p.drawImage(target.topLeft(), part);
  } else {
    p.drawImage(target.topLeft(), im.img, source);
  }
}

void CRangeSlider::paintEvent(QPaintEvent*) {
  QPainter screen(this);
  const QRect area = m_rcClient.isEmpty() ? rect() : m_rcClient;
  CMemoryDC dc(&screen, &area);
  dc.FillSolid(palette().color(QPalette::Window));
  QPainter& p = dc.dc();
  // lo is the near edge of the low thumb and hi the far edge of the high one. With lo 50, hi 150
  // and thumbs 10 wide, they start at 50 and 140.
  const int lo = PosToPixel(m_nLow), hi = PosToPixel(m_nHigh);
  if (m_bChannelLoaded) {
    if (!m_bChannel2) {
      Blit(p, m_channel[0], m_bChannelTransparent, QRect(0, 0, m_nChannelW, m_nChannelH),
           QRect(0, 0, m_nChannelW, m_nChannelH));
    } else {
      // The second picture shows only between the thumbs. For a channel of 200 with lo 50 and hi
      // 150, the pieces are 0..50, 50..150 and 150..200; empty ones are skipped.
      struct Piece {
        int from, to, image;
      } pieces[3] = {{0, lo, 0}, {lo, hi, 1}, {hi, m_bVertical ? m_nChannelH : m_nChannelW, 0}};
      for (const Piece& pc : pieces) {
        if (pc.to <= pc.from) continue;
        const QRect r = m_bVertical ? QRect(0, pc.from, m_nChannelW, pc.to - pc.from)
                                    : QRect(pc.from, 0, pc.to - pc.from, m_nChannelH);
        Blit(p, m_channel[pc.image], m_bChannelTransparent, r, r);
      }
    }
  }
  if (m_bThumbLoaded) {
    const Image& low = m_thumb[0];
    const Image& high = m_bThumb2 ? m_thumb[1] : m_thumb[0];
    const QRect src(0, 0, m_nThumbW, m_nThumbH);
    if (m_bVertical) {
      Blit(p, low, m_bThumbTransparent, QRect(m_nLeft, lo, m_nThumbW, m_nThumbH), src);
      Blit(p, high, m_bThumbTransparent, QRect(m_nLeft, hi - m_nThumbH, m_nThumbW, m_nThumbH), src);
    } else {
      Blit(p, low, m_bThumbTransparent, QRect(lo, m_nTop, m_nThumbW, m_nThumbH), src);
      Blit(p, high, m_bThumbTransparent, QRect(hi - m_nThumbW, m_nTop, m_nThumbW, m_nThumbH), src);
    }
  }
  if (m_bShowFocus && m_bHasFocus) {
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    // drawRect with a one-pixel pen reaches one pixel past the rectangle's width and height, so 3
    // and -4 leave an equal border of 3 on all sides.
    p.drawRect(area.adjusted(3, 3, -4, -4));
  }
}

void CRangeSlider::mousePressEvent(QMouseEvent* e) {
  if (!m_bEnabled || e->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  m_bDragging = true;
  m_nDragged = 0;
  const int c = Coord(e->position());
  const int size = m_bVertical ? m_nThumbH : m_nThumbW;
  // The offset from the thumb's edge is kept so that the thumb does not jump to the pointer on the
  // first move. A press that hits neither thumb leaves m_nDragged at 0, and moves then do nothing.
  const int d = c - PosToPixel(m_nLow);
  if (d >= 0 && d <= size) {
    m_nDragged = 1;
    m_nLowOffset = d;
  }
  // Tested second, so the high thumb wins where both are hit, for example at the shared edge when
  // the positions are equal.
  const int h = PosToPixel(m_nHigh) - c;
  if (h >= 0 && h <= size) {
    m_nDragged = 2;
    m_nHighOffset = h;
  }
}

void CRangeSlider::mouseMoveEvent(QMouseEvent* e) {
  if (!m_bEnabled || !m_bDragging) return;
  const int c = Coord(e->position());
  const WPARAM id = static_cast<WPARAM>(GetDlgCtrlID(this));
  if (m_nDragged == 1) {
    int p = c - m_nLowOffset;
    // Pointer moves that leave the thumb on its pixel cause no repaint and no message.
    if (p != PosToPixel(m_nLow)) {
      // The gap is in pixels: with the high edge at 120 and a gap of 20, the low edge stops at
      // 100.
      p = std::min(p, PosToPixel(m_nHigh) - m_nMinGap);
      m_nLow = ClampPos(PixelToPos(p));
      repaint();
      PostMessage(parentWidget(), WM_RANGE_LOW_MOVING, id, m_nLow);
    }
  } else if (m_nDragged == 2) {
    int p = m_nHighOffset + c;
    if (p != PosToPixel(m_nHigh)) {
      p = std::max(p, PosToPixel(m_nLow) + m_nMinGap);
      m_nHigh = ClampPos(PixelToPos(p));
      repaint();
      PostMessage(parentWidget(), WM_RANGE_HIGH_MOVING, id, m_nHigh);
    }
  }
}

void CRangeSlider::mouseReleaseEvent(QMouseEvent* e) {
  if (!m_bEnabled || e->button() != Qt::LeftButton) return;
  m_bDragging = false;
  const WPARAM id = static_cast<WPARAM>(GetDlgCtrlID(this));
  if (m_nDragged == 1) PostMessage(parentWidget(), WM_RANGE_LOW_DONE, id, m_nLow);
  if (m_nDragged == 2) PostMessage(parentWidget(), WM_RANGE_HIGH_DONE, id, m_nHigh);
  m_nDragged = 0;
}

void CRangeSlider::focusInEvent(QFocusEvent*) {
  m_bHasFocus = true;
  update();
}
void CRangeSlider::focusOutEvent(QFocusEvent*) {
  m_bHasFocus = false;
  update();
}

// ---------------------------------------------------------------------------

CSkinSlider::CSkinSlider(QWidget* parent) : QAbstractButton(parent) {
  setMouseTracking(true);
  setFocusPolicy(Qt::NoFocus);
}

// m_bLoaded turns true only after both pictures are read, and paintEvent draws nothing until then.
// Modes 1 and 2 take the channel's width from the widget, which must have its final width by now.
void CSkinSlider::LoadBitmapFiles(const QString& channel, const QString& thumb, int mode) {
  m_nMode = mode;
  m_bLoaded = false;
  m_channel = ZtLoadBmpFile(channel);
  if (m_channel.isNull()) return;
  m_nChannelH = m_channel.height();
  if (mode == 1 || mode == 2) m_nChannelW = width();
  m_thumb = ZtLoadBmpFile(thumb);
  if (m_thumb.isNull()) return;
  m_nThumbW = m_thumb.width();
  m_nThumbH = m_thumb.height();
  m_bLoaded = true;
  update();
}

void CSkinSlider::SetLevel(int value) {
  // std::clamp needs its bounds in order, so the limits are sorted first.
  m_nLevel = std::clamp(value, std::min(m_nMin, m_nMax), std::max(m_nMin, m_nMax));
  repaint();
}

void CSkinSlider::SetPos(int value) {
  if (m_nMode == 1)
    value = std::clamp(value, m_nMin + 4, std::max(m_nMin + 4, m_nMax - 4));
  else
    value = std::clamp(value, m_nMin, std::max(m_nMin, m_nMax));
  // Applied last, so the level wins over the bounds above: level 50 with reserve 5 holds the
  // position at 45.
  value = std::min(value, m_nLevel - m_nReserve);
  if (value != m_nPos) {
    m_nPos = value;
    update();
  }
}

// Not clamped: x outside the channel gives a value outside the range. The product is formed in 64
// bits so that a long range cannot overflow it.
int CSkinSlider::ValueAt(int x) const {
  if (m_nChannelW <= 0) return m_nMin;
  return m_nMin + static_cast<int>(static_cast<long long>(m_nMax - m_nMin) * x / m_nChannelW);
}

int CSkinSlider::Limit() const {
  // The zero test also guards the division below.
  if (m_nLevel == m_nMax || m_nMax == 0) return m_nChannelW;
  return (m_nMax - m_nMin - 60) * m_nChannelW / m_nMax;
}

void CSkinSlider::paintEvent(QPaintEvent*) {
  if (!m_bLoaded) return;
  QPainter p(this);
  p.drawImage(QPoint(0, 0), m_channel, QRect(0, m_nSourceRow, m_nChannelW, m_nChannelH));
  const int range = m_nMax - m_nMin;
  if (range != 0) {
    const int filled = (m_nLevel - m_nMin) * m_nChannelW / range;
    // The filled look lies in the same picture, directly right of the first m_nChannelW columns.
    if (filled > 0) p.drawImage(QPoint(0, 0), m_channel, QRect(m_nChannelW, m_nSourceRow, filled, m_nChannelH));
    // Centres the thumb on its position: range 0..100, channel 200, position 50 and thumb 20 give
    // x = 90.
    int x = (m_nPos - m_nMin) * m_nChannelW / range - m_nThumbW / 2;
    int y = 1;
    if (m_nMode == 1) {
      if (x < 1) x = 1;
      if (x >= m_nChannelW - m_nThumbW) x = m_nChannelW - m_nThumbW - 1;
      y = 0;
    }
    m_rcThumb = QRect(x, y, m_nThumbW, m_nThumbH - y);
    p.drawImage(QPoint(x, y), m_thumb);
  }
  if (!m_strText.isEmpty() && m_nPos <= 0) {
    const QRect all(0, 0, m_nChannelW, m_nChannelH);
    p.setPen(Qt::black);
    // Black copies shifted by one pixel in all directions form an outline around the yellow text.
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) p.drawText(all.translated(dx, dy), Qt::AlignCenter | Qt::TextSingleLine, m_strText);
    p.setPen(QColor(255, 255, 0));
    p.drawText(all, Qt::AlignCenter | Qt::TextSingleLine, m_strText);
  }
}

void CSkinSlider::mousePressEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  if (e->button() == Qt::LeftButton && !m_rcThumb.contains(pt)) {
    const int v = ValueAt(pt.x());
    SetPos(v);
    // SendMessage returns only after the parent has handled it. The value sent is v, not the
    // m_nPos that SetPos may have limited; the DWORD cast keeps a negative v to 32 bits.
    SendMessage(parentWidget(), WM_HSCROLL, static_cast<WPARAM>(static_cast<DWORD>(v)),
                reinterpret_cast<LPARAM>(this));
    if (m_nMode == 1 || pt.x() <= Limit() + 5) setCursor(ZtLoadCursor(20084));
  }
  QAbstractButton::mousePressEvent(e);
}

void CSkinSlider::mouseMoveEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  if (m_nHoverCursorId)
    setCursor(ZtLoadCursor(m_nHoverCursorId));
  else if (m_nMode == 1 || (!m_rcThumb.contains(pt) && pt.x() <= Limit() + 5))
    setCursor(ZtLoadCursor(20084));
  // Mouse tracking also brings moves without a button, which only set the cursor. Dragging needs
  // the left button alone.
  if (e->buttons() == Qt::LeftButton) {
    const int v = std::clamp(ValueAt(pt.x()), m_nMin, m_nMax);
    SetPos(v);
    SendMessage(parentWidget(), WM_HSCROLL, static_cast<WPARAM>(static_cast<DWORD>(v)),
                reinterpret_cast<LPARAM>(this));
  }
  QAbstractButton::mouseMoveEvent(e);
}

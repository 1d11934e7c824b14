/*
 * Paints a hue-saturation plane at one lightness and lets the user drag a rectangle over it to
 * choose a range. The range and its centre are kept in widget pixels, not in colour units, so they
 * depend on the current size. SetCenterPercent must run before ResetRange, which builds the
 * default range around the centre. The parent is told after a reset and after a left release, not
 * while the drag is moving.
 */
#include <controls/HsiRangeBox.h>

#include <image/ximage.h>
#include <ui/message.h>
#include <ui/resources.h>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

CHsiRangeBox::CHsiRangeBox(QWidget* parent) : QWidget(parent) {}

void CHsiRangeBox::SetCenterPercent(float x, float y) {
  m_cx = width() * x * 0.01f;
  m_cy = height() * y * 0.01f;
}

void CHsiRangeBox::ResetRange() {
  const float h = static_cast<float>(height()), w = static_cast<float>(width());
  // The half-width comes from the height, not the width. In a 200 x 100 box with m_cx = 10 the
  // range is -10..30, clamped to 0..30; vertically it runs from 10 to 100 whatever m_cy is.
  m_left = m_cx - 0.2f * h;
  m_right = m_cx + 0.2f * h;
  if (m_left < 0) m_left = 0;
  if (m_right > w) m_right = w;
  m_top = 0.1f * h;
  m_bottom = h;
  SendMessage(parentWidget(), WM_HSI_RANGE_CHANGED, 0, 0);
}

void CHsiRangeBox::paintEvent(QPaintEvent*) {
  const int w = width(), h = height();
  if (w <= 0 || h <= 0) return;
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(ToQColor(m_crBack));
  const BYTE light = static_cast<BYTE>(std::trunc(m_lightness));
  for (int y = 0; y < h; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      RGBQUAD hsl{};
      // HSLtoRGB expects hue, saturation and lightness in the red, green and blue members. At w =
      // 200, column 100 gives 127.5, truncated to hue 127.
      hsl.rgbRed = static_cast<BYTE>(std::trunc(static_cast<double>(x) / w * 255));
      hsl.rgbGreen = static_cast<BYTE>(std::trunc(static_cast<double>(y) / h * 255));
      hsl.rgbBlue = light;
      const RGBQUAD c = CxImage::HSLtoRGB(hsl);
      row[x] = qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
    }
  }
  QPainter p(&img);
  p.setPen(Qt::white);
  p.setBrush(Qt::NoBrush);
  const int l = static_cast<int>(m_left), t = static_cast<int>(m_top), r = static_cast<int>(m_right),
            b = static_cast<int>(m_bottom);
  // A Win32 rectangle (l, t, r, b) outlines l..r-1 and t..b-1.
  auto box = [&](int x0, int y0, int x1, int y1) {
    // A one-pixel pen makes drawRect cover one column and row more than its size, hence the extra
    // minus one. An empty range, as right after a press, draws nothing.
    if (x1 - x0 >= 1 && y1 - y0 >= 1) p.drawRect(x0, y0, x1 - x0 - 1, y1 - y0 - 1);
  };
  // A left edge beyond the right one means a range that wraps round the side: with w = 200, l =
  // 180 and r = 20 it is drawn as 180..199 and 0..19. Wrapping both ways takes four boxes.
  // Dragging yields ordered edges only.
  if (l <= r && t <= b) {
    box(l, t, r, b);
  } else if (l > r && t <= b) {
    box(l, t, w, b);
    box(0, t, r, b);
  } else if (l <= r && t > b) {
    box(l, t, r, h);
    box(l, 0, r, b);
  } else {
    box(0, 0, r, b);
    box(0, t, r, h);
    box(l, 0, w, b);
    box(l, t, w, h);
  }
  const int cx = static_cast<int>(m_cx), cy = static_cast<int>(m_cy);
  p.drawLine(cx - 3, cy, cx + 2, cy);
  p.drawLine(cx, cy + 3, cx, cy - 2);
  p.end();
  QPainter screen(this);
  screen.drawImage(0, 0, img);
}

void CHsiRangeBox::mousePressEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  if (e->button() != Qt::LeftButton || !rect().contains(pt)) return;
  m_startX = pt.x();
  m_startY = pt.y();
  m_nDragMode = 4;
  m_left = m_right = static_cast<float>(pt.x());
  m_top = m_bottom = static_cast<float>(pt.y());
}

void CHsiRangeBox::mouseMoveEvent(QMouseEvent* e) {
  if (m_nDragMode != 4) return;
  if (m_nDragCursor) setCursor(ZtLoadCursor(m_nDragCursor));
  const QPoint pt = e->position().toPoint();
  // Positions outside the widget still arrive during a drag. The limit is the full width, not
  // width - 1, because the right and bottom edges are exclusive.
  float r = std::clamp(static_cast<float>(pt.x()), 0.0f, static_cast<float>(width()));
  float b = std::clamp(static_cast<float>(pt.y()), 0.0f, static_cast<float>(height()));
  if (m_startX > r) {
    m_left = r;
    m_right = static_cast<float>(m_startX);
  } else {
    m_left = static_cast<float>(m_startX);
    m_right = r;
  }
  if (m_startY > b) {
    m_top = b;
    m_bottom = static_cast<float>(m_startY);
  } else {
    m_top = static_cast<float>(m_startY);
    m_bottom = b;
  }
  update();
}

void CHsiRangeBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (m_nDragMode == 4) {
    if (m_nDragCursor) setCursor(ZtLoadCursor(m_nDragCursor));
    m_cx = m_left + (m_right - m_left) * 0.5f;
    m_cy = m_top + (m_bottom - m_top) * 0.5f;
    update();
  }
  m_nDragMode = -1;
  // Sent last, so the parent finds the final range and centre.
  SendMessage(parentWidget(), WM_HSI_RANGE_CHANGED, 0, 0);
}

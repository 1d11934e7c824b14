/*
 * Draws a horizontal bar as long as the largest of certain values last passed to SetValues, over a
 * background picture if one is loaded. SetValues copies the values under the mutex and queues an
 * update, so it never paints directly. Later paintEvent asks BarEnd for the bar's end and builds
 * the picture offscreen before showing it.
 */
#include <capture/LevelMeter.h>

#include <ui/resources.h>

#include <QMetaObject>
#include <QPainter>

#include <cmath>

CLevelMeterWnd::CLevelMeterWnd(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CLevelMeterWnd::SetRange(double low, double high) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_rangeLow = low;
  m_rangeHigh = high;
}

void CLevelMeterWnd::SetValues(int count, const double* values) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_values.assign(values, values + std::max(count, 0));
  }
  // Repainting happens on the meter's own thread.
  QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

bool CLevelMeterWnd::LoadBackground(UINT bitmapId) {
  m_background = ZtLoadBitmap(bitmapId);
  m_loaded = !m_background.isNull();
  return m_loaded;
}

int CLevelMeterWnd::BarEnd() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_values.empty() || m_rangeHigh == m_rangeLow) return 0;
  double level = 0;
  // Odd indices alone count, by absolute value: {9, -3, 9, 2} gives 3, so a width of 200 and a
  // range of 0 to 10 end the bar at 60.
  for (size_t i = 1; i < m_values.size(); i += 2) level = std::max(level, std::fabs(m_values[i]));
  return static_cast<int>(width() / (m_rangeHigh - m_rangeLow) * level);
}

void CLevelMeterWnd::paintEvent(QPaintEvent*) {
  QImage offscreen(size(), QImage::Format_RGB32);
  offscreen.fill(palette().color(QPalette::Window));
  bool empty;
  {
    // This lock must end before BarEnd, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    empty = m_values.empty();
  }
  if (!empty) {
    const int x = BarEnd();
    const int w = width(), h = height();
    QPainter p(&offscreen);
    if (m_loaded) {
      p.drawImage(QRect(0, 0, w, h), m_background);
      if (x < w - 1) p.fillRect(QRect(QPoint(x, 1), QPoint(w - 2, h - 2)), Qt::black);
    } else {
      p.fillRect(rect(), Qt::black);
      p.setPen(Qt::white);
      p.drawRect(0, 0, w - 1, h - 1);
      if (x > 1) p.fillRect(QRect(QPoint(1, 2), QPoint(x - 1, h - 3)), QColor(0, 255, 0));
    }
  }
  QPainter(this).drawImage(0, 0, offscreen);
}

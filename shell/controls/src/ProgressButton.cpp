/*
 * Paints a progress bar from one picture, whose lower half is the filled look and upper half the
 * empty one, with the elapsed time over it. The position setters repaint at once instead of
 * waiting for the event loop, and nothing is drawn until LoadBitmapFile has succeeded.
 */
#include <controls/ProgressButton.h>

#include <controls/SkinButton.h>

#include <ui/format.h>
#include <ui/resources.h>
#include <resources/ResourceIds.h>

#include <QPainter>

#include <algorithm>

CProgressButton::CProgressButton(QWidget* parent) : QAbstractButton(parent) {
  QFont f(ZtLoadString(IDS_DIALOG_FONT));
  f.setPixelSize(12);
  f.setWeight(QFont::Medium);
  f.setStyleHint(QFont::SansSerif);
  setFont(f);
}

void CProgressButton::LoadBitmapFile(const QString& path) {
  m_bitmap = ZtLoadBmpFile(path);
  m_bLoaded = !m_bitmap.isNull();
  update();
}

void CProgressButton::SetPos(int position) {
  m_nPos = position;
  m_nElapsed = m_nInterval = 0;
  repaint();
}

void CProgressButton::SetPosAndTime(int position, int elapsed, int interval) {
  m_nPos = position;
  m_nElapsed = elapsed;
  m_nInterval = interval;
  repaint();
}

QString CProgressButton::Text() const {
  // SetPos zeroes both values and so brings this text back; the interval is only tested, not
  // shown. An elapsed 75 gives " 1:15", 3725 gives " 1:02:05".
  if (m_nElapsed == 0 || m_nInterval == 0) return ZtLoadString(IDS_AUTO);
  const int s = m_nElapsed;
  if (s < 60) return ZtFormat("%2d:%02d", 0, s);
  if (s < 3600) return ZtFormat("%2d:%02d", s / 60, s % 60);
  return ZtFormat("%2d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
}

void CProgressButton::paintEvent(QPaintEvent*) {
  if (!m_bLoaded) return;
  QPainter p(this);
  const int bw = m_bitmap.width(), half = m_bitmap.height() / 2;
  const int range = m_nMax - m_nMin;
  // A 200-pixel picture at position 25 of 0..100 gets w = 50. An empty range draws no filled part.
  const int w = range ? std::clamp(m_nPos * bw / range, 0, bw) : 0;
  p.drawImage(QPoint(0, 0), m_bitmap, QRect(0, half, w, half));
  p.drawImage(QPoint(w, 0), m_bitmap, QRect(w, 0, bw - w, half));
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, bw, half), Qt::AlignCenter | Qt::TextSingleLine, Text());
}

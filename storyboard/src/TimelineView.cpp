#include <storyboard/TimelineView.h>

#include <QPainter>

CTimelineView::CTimelineView(QWidget* parent) : QWidget(parent) {
  setObjectName("timeline");
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CTimelineView::SetFrameCount(int frames) {
  m_nFrames = frames;
  update();
}

void CTimelineView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(236, 238, 240));
  // The frame strip: empty slots where frames will stand.
  const int slot = 96, gap = 8, top = 24, h = 72;
  p.setPen(QColor(180, 184, 190));
  for (int x = gap; x + slot < width(); x += slot + gap) p.drawRect(x, top, slot, h);
  p.setPen(QColor(90, 96, 104));
  p.drawText(rect().adjusted(8, 2, -8, 0), Qt::AlignLeft | Qt::AlignTop,
             m_nFrames ? tr("%n frame(s)", nullptr, m_nFrames) : tr("Storyboard: no frames yet"));
}

/*
 * Shows the window title as right-aligned white text on a black sunken panel. A left press toggles
 * m_nMode and reports to the parent with a last argument of 0; a right release reports with 1 and
 * leaves the mode alone.
 */
#include <controls/InfoPanel.h>

#include <ui/message.h>
#include <ui/resources.h>

#include <QMouseEvent>
#include <QPainter>

// Without tracking, move events come only while a button is held, and the cursor would not follow
// the mode.
CInfoPanel::CInfoPanel(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

QString CInfoPanel::ShownText() const {
  if (!isEnabled()) return m_nMode == 1 ? "---\n---" : "-- : -- : -- : --\n-- : -- : -- : --";
  return windowTitle();
}

void CInfoPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The box runs 22 pixels past the widget, so its right border is clipped away.
  const QRect box = QRect(QPoint(0, 4), QPoint(width() + 22 - 1, height() - 4 - 1));
  p.fillRect(box, Qt::black);
  p.setPen(ToQColor(GetSysColor(COLOR_3DSHADOW)));
  p.drawLine(box.topLeft(), box.topRight());
  p.drawLine(box.topLeft(), box.bottomLeft());
  p.setPen(ToQColor(GetSysColor(COLOR_3DHIGHLIGHT)));
  p.drawLine(box.bottomLeft(), box.bottomRight());
  p.drawLine(box.topRight(), box.bottomRight());
  const QString text = ShownText();
  if (text.isEmpty()) return;
  QFont f("MS Sans Serif");
  f.setPixelSize(8 + 3);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(QPoint(0, 7), QPoint(width() - 1, height() - 10 - 1)), Qt::AlignRight | Qt::AlignTop, text);
}

void CInfoPanel::mouseMoveEvent(QMouseEvent*) { setCursor(ZtLoadCursor(m_nMode == 0 ? 10168 : 10167)); }

void CInfoPanel::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Toggled before the message goes out, so a parent that reads the mode in its handler gets the
  // new one.
  m_nMode = m_nMode ? 0 : 1;
  update();
  SendMessage(parentWidget(), WM_INFO_PANEL_CLICK, static_cast<WPARAM>(GetDlgCtrlID(this)), 0);
}

void CInfoPanel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton)
    SendMessage(parentWidget(), WM_INFO_PANEL_CLICK, static_cast<WPARAM>(GetDlgCtrlID(this)), 1);
}

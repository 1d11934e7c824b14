/*
 * An up-down control that steps the integer in a line edit. Clicks on its two halves and the arrow
 * keys caught from the edit by eventFilter both end in Step, which takes the edit's text as the
 * current value and writes the result back.
 */
#include <controls/SpinButtonCtrl.h>

#include <ui/winuser.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

#include <algorithm>

CSpinButtonCtrl::CSpinButtonCtrl(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

void CSpinButtonCtrl::SetBuddy(QLineEdit* edit) {
  if (m_buddy) m_buddy->removeEventFilter(this);
  m_buddy = edit;
  if (m_buddy) m_buddy->installEventFilter(this);
}

void CSpinButtonCtrl::SetRange32(int lower, int upper) {
  m_nLower = lower;
  m_nUpper = upper;
  // The limits may come in reverse order, so they are sorted for std::clamp.
  m_nPos = std::clamp(m_nPos, std::min(lower, upper), std::max(lower, upper));
}

void CSpinButtonCtrl::Step(int delta) {
  // Emitted before the text is read, so a directly connected slot still sees the old position.
  emit deltaPos(m_nLower > m_nUpper ? -delta : delta);
  if (m_buddy) {
    bool ok = false;
    const int v = m_buddy->text().trimmed().toInt(&ok);
    // Text that is no integer is ignored, and stepping goes on from the last position.
    if (ok) m_nPos = v;
  }
  const int lo = std::min(m_nLower, m_nUpper), hi = std::max(m_nLower, m_nUpper);
  // Clamped before and after the step: in 1..65536, a typed 70000 becomes 65536 and a step down
  // gives 65535. 64 bits keep the addition from overflowing at the int limits.
  const long long next = static_cast<long long>(std::clamp(m_nPos, lo, hi)) + delta;
  m_nPos = static_cast<int>(std::clamp<long long>(next, lo, hi));
  if (m_buddy) m_buddy->setText(QString::number(m_nPos));  // no thousands separator
}

void CSpinButtonCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width(), h = height(), half = h / 2;
  p.fillRect(rect(), ToQColor(GetSysColor(COLOR_3DFACE)));
  p.setPen(ToQColor(GetSysColor(COLOR_3DSHADOW)));
  p.drawRect(0, 0, w - 1, half - 1);
  p.drawRect(0, half, w - 1, h - half - 1);
  p.setPen(Qt::NoPen);
  p.setBrush(isEnabled() ? Qt::black : ToQColor(GetSysColor(COLOR_GRAYTEXT)));
  const int cx = w / 2;
  p.drawPolygon(QPolygon({QPoint(cx - 3, half - 3), QPoint(cx + 3, half - 3), QPoint(cx, half - 6)}));
  p.drawPolygon(QPolygon({QPoint(cx - 3, half + 3), QPoint(cx + 3, half + 3), QPoint(cx, half + 6)}));
}

void CSpinButtonCtrl::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  Step(e->position().y() < height() / 2 ? 1 : -1);
}

bool CSpinButtonCtrl::eventFilter(QObject* watched, QEvent* e) {
  if (watched == m_buddy && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
      Step(key == Qt::Key_Up ? 1 : -1);
      // Swallows the key, so the edit does not act on it too.
      return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

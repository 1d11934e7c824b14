// The up-down control of the number edits.
#pragma once

#include <QWidget>

class QLineEdit;

// An up-down control attached to a number edit: the arrows (and the arrow
// keys in the edit) step the edit's integer within the range.
class CSpinButtonCtrl : public QWidget {
  Q_OBJECT
 public:
  explicit CSpinButtonCtrl(QWidget* parent = nullptr);
  void SetBuddy(QLineEdit* edit);
  void SetRange32(int lower, int upper);
  int Lower() const { return m_nLower; }
  int Upper() const { return m_nUpper; }
  int GetPos() const { return m_nPos; }
  // Steps by delta (the up arrow is +1).
  void Step(int delta);

 signals:
  // Every step before it is taken: the up arrow reports +1 and the down
  // arrow -1, the other way round when the range is set upside down
  // (lower above upper).
  void deltaPos(int delta);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  QLineEdit* m_buddy = nullptr;
  int m_nLower = 0, m_nUpper = 100, m_nPos = 0;
};

// The info panel: two lines of text; a click switches its mode and tells the parent.
#pragma once

#include <ui/winuser.h>

#include <QString>
#include <QWidget>

enum : UINT { WM_INFO_PANEL_CLICK = 0x44E };

class CInfoPanel : public QWidget {
  Q_OBJECT
 public:
  explicit CInfoPanel(QWidget* parent = nullptr);
  int Mode() const { return m_nMode; }
  // The two lines shown (the window text, or the placeholder when disabled).
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;

 private:
  int m_nMode = 1;
};

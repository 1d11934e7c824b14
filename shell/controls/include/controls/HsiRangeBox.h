// The hue/saturation box with its draggable range; changes are sent to the parent.
#pragma once

#include <ui/winuser.h>

#include <QWidget>

// Its own number: the colour picker's notifications take 0x7E9 to 0x7ED.
enum : UINT { WM_HSI_RANGE_CHANGED = 0x7EE };

// The range edges are held in widget pixels as floats, and the percent setters and getters convert
// against the widget's size at the moment of the call.
class CHsiRangeBox : public QWidget {
  Q_OBJECT
 public:
  explicit CHsiRangeBox(QWidget* parent = nullptr);
  // Needs the widget's real width first: 25 on a box 200 pixels wide stores 50.
  void SetLeftPercent(float p) { m_left = width() * p * 0.01f; }
  void SetRightPercent(float p) { m_right = width() * p * 0.01f; }
  void SetTopPercent(float p) { m_top = height() * p * 0.01f; }
  void SetBottomPercent(float p) { m_bottom = height() * p * 0.01f; }
  // Reads the stored pixels against the present width, so an edge at 50 gives 25 while the box is
  // 200 wide but 50 once it is 100 wide.
  double GetLeftPercent() const { return m_left / width() * 100.0; }
  double GetRightPercent() const { return m_right / width() * 100.0; }
  double GetTopPercent() const { return m_top * 100.0 / height(); }
  double GetBottomPercent() const { return m_bottom * 100.0 / height(); }
  void SetCenterPercent(float x, float y);
  void ResetRange();
  void SetCursors(UINT idle, UINT drag) {
    m_nIdleCursor = idle;
    m_nDragCursor = drag;
  }
  // Only stores the colour and asks for no repaint.
  void SetColor(COLORREF c) { m_crBack = c; }
  float CenterX() const { return m_cx; }
  float CenterY() const { return m_cy; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  double m_lightness = 128.0;
  float m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
  int m_startX = 0, m_startY = 0;
  float m_cx = 0, m_cy = 0;
  int m_nDragMode = -1;
  COLORREF m_crBack = 0xFFFFFF;
  UINT m_nIdleCursor = 0, m_nDragCursor = 0;
};

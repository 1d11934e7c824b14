// The two-thumb range slider and the one-thumb skin slider.
#pragma once

#include <ui/winuser.h>

#include <QAbstractButton>
#include <QBitmap>
#include <QImage>
#include <QWidget>

enum : UINT {
  WM_RANGE_LOW_MOVING = 0x991,
  WM_RANGE_LOW_DONE = 0x992,
  WM_RANGE_HIGH_MOVING = 0x993,
  WM_RANGE_HIGH_DONE = 0x994,
};

// Positions run between the minimum and the maximum, while the mouse and the drawing work in
// pixels; PosToPixel and PixelToPos are the bridge between the two. The low and high thumbs are
// kept as positions.
class CRangeSlider : public QWidget {
  Q_OBJECT
 public:
  explicit CRangeSlider(QWidget* parent = nullptr);

  BOOL SetChannelBitmaps(UINT first, UINT second, BOOL transparent, COLORREF transparentColor, int x, int y);
  BOOL SetThumbBitmaps(UINT first, UINT second, BOOL transparent, COLORREF transparentColor, int x, int y);
  void SetMaximum(int value, BOOL redraw = TRUE);
  void SetMinimum(int value, BOOL redraw = TRUE);
  void SetRange(int minimum, int maximum, BOOL redraw = TRUE);
  void SetLowPos(int value);
  void SetHighPos(int value);
  int GetLowPos() const { return m_nLow; }
  int GetHighPos() const { return m_nHigh; }
  int GetMinimum() const { return m_nMin; }
  int GetMaximum() const { return m_nMax; }
  void SetVertical(BOOL vertical);
  // Given in pixels and not in positions, so the same gap stands for more positions on a short
  // slider than on a long one. The value is only stored here; the thumbs are not moved.
  void SetMinGap(int pixels) { m_nMinGap = pixels; }
  void EnableDrag(BOOL enable);
  void SetFocusRectShown(BOOL shown, BOOL redraw = TRUE);

  // Pixel of a position along the axis, and back.
  int PosToPixel(int position) const;
  int PixelToPos(int pixel) const;
  int DraggedThumb() const { return m_nDragged; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  struct Image {
    QImage img;
    QBitmap mask;  // set where the image is transparent
  };
  static bool LoadImage(UINT id, BOOL transparent, COLORREF color, int x, int y, Image& out);
  void Blit(QPainter& p, const Image& im, bool transparent, const QRect& target, const QRect& source) const;
  int Span() const;
  // The margin where the axis begins: the top one when vertical, the left one otherwise. Together
  // with Coord it lets code along the axis be written once for both directions.
  int StartMargin() const { return m_bVertical ? m_nTop : m_nLeft; }
  // Takes the mouse coordinate along the axis and drops the fraction, so x = 12.7 on a horizontal
  // slider gives 12.
  int Coord(const QPointF& pt) const { return static_cast<int>(m_bVertical ? pt.y() : pt.x()); }
  int ClampPos(int v) const;

  // The thumbs start on the two ends of the default range, so a new slider spans all of 0 to 100.
  int m_nMax = 100, m_nMin = 0, m_nLow = 0, m_nHigh = 100;
  QRect m_rcClient;
  int m_nMinGap = 30;
  int m_nChannelW = 0, m_nChannelH = 0, m_nThumbW = 0, m_nThumbH = 0;
  int m_nLeft = 0, m_nRight = 0, m_nTop = 0, m_nBottom = 0;
  int m_nLowOffset = 0, m_nHighOffset = 0;
  int m_nDragged = 0;
  bool m_bVertical = false;
  bool m_bChannel2 = false, m_bThumb2 = false, m_bChannelTransparent = false, m_bThumbTransparent = false;
  bool m_bThumbLoaded = false, m_bChannelLoaded = false, m_bDragging = false, m_bHasFocus = false;
  bool m_bShowFocus = true, m_bEnabled = true;
  Image m_channel[2], m_thumb[2];
};

class CSkinSlider : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CSkinSlider(QWidget* parent = nullptr);

  void LoadBitmapFiles(const QString& channel, const QString& thumb, int mode);
  // Only stores the bounds: the level and the position are not brought into the new range here,
  // and no repaint is requested, unlike in SetText.
  void SetRange(int minimum, int maximum) {
    m_nMin = minimum;
    m_nMax = maximum;
  }
  void SetLevel(int value);
  int GetLevel() const { return m_nLevel; }
  void SetPos(int value);
  int GetPos() const { return m_nPos; }
  void SetHoverCursor(UINT id) { m_nHoverCursorId = id; }
  // update() queues the paint, so several texts set in a row before control returns to the event
  // loop cost one repaint.
  void SetText(const QString& text) {
    m_strText = text;
    update();
  }
  void SetReserve(int reserve) { m_nReserve = reserve; }
  bool IsLoaded() const { return m_bLoaded; }
  // A reference to the slider's own rectangle, not a snapshot; copy it if the old place is needed
  // after the thumb moves.
  const QRect& ThumbRect() const { return m_rcThumb; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;

 private:
  int ValueAt(int x) const;
  int Limit() const;

  QImage m_channel, m_thumb;
  QString m_strText;
  UINT m_nHoverCursorId = 0;
  QRect m_rcThumb;
  int m_nMode = 1;
  int m_nChannelW = 0, m_nChannelH = 0, m_nThumbW = 0, m_nThumbH = 0;
  int m_nMin = 0, m_nMax = 100, m_nLevel = 0, m_nPos = 0, m_nSourceRow = 0, m_nReserve = 0;
  bool m_bLoaded = false;
};

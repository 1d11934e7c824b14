// Info panel, time display button, text label and the hue/saturation box.
#pragma once

#include <ui/winuser.h>

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QWidget>

// Both go to the parent widget. The click message carries the panel's control id in wParam, and in
// lParam 0 for a left press or 1 for a right release. The range message carries only zeros, so the
// parent has to ask the box for its values.
enum : UINT { WM_INFO_PANEL_CLICK = 0x44E, WM_HSI_RANGE_CHANGED = 0x7EA };

// A two-line text panel with two modes, 1 and 0. A left press switches the mode before the parent
// hears of it, so Mode() already gives the new one in the parent's handler.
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

// A progress bar painted from one bitmap that holds two pictures of equal height: the empty bar
// above and the full bar below. Nothing is painted until a bitmap has loaded.
class CProgressButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CProgressButton(QWidget* parent = nullptr);
  void LoadBitmapFile(const QString& path);
  void SetPos(int position);
  void SetRange(int minimum, int maximum) {
    m_nMin = minimum;
    m_nMax = maximum;
  }
  // elapsed is in seconds, as Text() splits it by 60 and 3600; interval only decides, by being
  // zero or not, whether a time is shown.
  void SetPosAndTime(int position, int elapsed, int interval);
  // The text drawn over the bar.
  QString Text() const;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage m_bitmap;
  bool m_bLoaded = false;
  int m_nElapsed = 0, m_nInterval = 0, m_nMin = 0, m_nMax = 100, m_nPos = 0;
};

// A label that paints its own text and background. The setters return the label so that calls can
// be chained.
class CTextLabel : public QLabel {
  Q_OBJECT
 public:
  explicit CTextLabel(QWidget* parent = nullptr);
  CTextLabel& SetText(const QString& text);
  CTextLabel& SetTextColor(COLORREF c);
  CTextLabel& SetFontBold(BOOL bold);
  CTextLabel& SetFontUnderline(BOOL underline);
  CTextLabel& SetFontSize(int size);
  CTextLabel& SetBkColor(COLORREF c);
  CTextLabel& SetFontName(const QString& face);
  CTextLabel& SetLink(BOOL link);
  CTextLabel& SetLinkCursor(const QCursor& cursor);
  CTextLabel& SetLinkUrl(const QString& url);
  const QString& LinkUrl() const { return m_strLink; }
  bool IsLink() const { return m_bNotify; }

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void Rebuild();
  QString m_strLink;
  COLORREF m_crText;
  COLORREF m_crBack;
  QFont m_font;
  bool m_bNotify = false;  // clicks reach the label only once SetLink(TRUE) was called
};

// A colour field with a selectable range. The edges and the centre are kept in pixels, so
// percentages must be set after the box has its size, and a later resize does not rescale them.
// Left beyond right, or top beyond bottom, means a range that wraps round the edge.
class CHsiRangeBox : public QWidget {
  Q_OBJECT
 public:
  explicit CHsiRangeBox(QWidget* parent = nullptr);
  void SetLeftPercent(float p) { m_left = width() * p * 0.01f; }
  void SetRightPercent(float p) { m_right = width() * p * 0.01f; }
  void SetTopPercent(float p) { m_top = height() * p * 0.01f; }
  void SetBottomPercent(float p) { m_bottom = height() * p * 0.01f; }
  // The percent getters divide by the current size, which must not be zero.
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
  // 4 while the left button drags out a range, -1 otherwise.
  int m_nDragMode = -1;
  COLORREF m_crBack = 0xFFFFFF;
  UINT m_nIdleCursor = 0, m_nDragCursor = 0;
};

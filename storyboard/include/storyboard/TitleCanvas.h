// The layout canvas of the Create Title dialog: a title frame of fixed
// logical size stretched over the client area at one of five zoom steps,
// filled with the background colour or picture, the title text drawn line by
// line in its font and colour, and a box with four handles around the text.
// Dragging inside the box moves the text; dragging a corner scales the font;
// a double click opens the font dialog.
//
// Frame units: x from 0 (left edge) to the frame width, y from 0 (bottom
// edge) upward to the frame height. The text's anchor (X, Y) is the
// upper-left corner of its first line.
#pragma once

#include <win/types.h>

#include <QAbstractScrollArea>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QString>

#include <array>
#include <functional>
#include <optional>

class CTitleCanvas : public QAbstractScrollArea {
  Q_OBJECT
 public:
  // The text box in frame units (y upward).
  struct Box {
    int left = 0, bottom = 0, right = 0, top = 0;
    int Width() const { return right - left; }
    int Height() const { return top - bottom; }
    bool operator==(const Box&) const = default;
  };
  enum Mode { Idle = 0, Moving = 1, UpperLeft = 5, LowerLeft = 6, UpperRight = 7, LowerRight = 8 };
  static constexpr int kMinBox = 16;
  static constexpr int kFaceNameChars = 31;

  explicit CTitleCanvas(QWidget* parent = nullptr);

  // Stores the text (lines separated by "\r\n"), font, colour and anchor and
  // makes the font the text is drawn with.
  void Relayout(const QString& text, const QString& faceName, int fontSize, bool bold, bool underline, bool italic,
                COLORREF color, int x, int y);
  void SetText(const QString& text);
  // Moves text that reaches past the frame's right edge left until it ends
  // there (or starts at the left edge).
  void KeepTextInside();
  // The shape of the movie the frame is shown in (width / height).
  void SetMovieAspect(double aspect) {
    m_dMovieAspect = aspect;
    m_bScrollDirty = true;
    viewport()->update();
  }
  void RefreshLayout();
  // The colour the getter and the font dialog use; drawing takes it at the next layout.
  int SetTextColor(COLORREF color);
  // A borrowed picture (or none); the frame takes its size, 352 x 240 without one.
  void SetBackgroundBitmap(const QImage* picture);
  // 1, or 0 when refused at the last step.
  int ZoomIn();
  int ZoomOut();
  int ZoomDefault();
  void ChooseFont();

  QString GetFaceName() const { return m_font.faceName; }
  int GetFontSize() const { return m_font.height; }
  int GetBold() const { return m_font.weight; }
  int GetUnderline() const { return m_font.underline ? 1 : 0; }
  int GetItalic() const { return m_font.italic ? 1 : 0; }
  COLORREF GetTextColor() const { return m_crTextColor & 0xFFFFFF; }
  int GetX() const { return m_nX; }
  int GetY() const { return m_nY; }

  int m_bColorBackground = 1;
  COLORREF m_crBackground = 0;

  // Pointer input in frame units (the mouse handlers convert and call these).
  void PressAt(QPoint frame);
  void DragTo(QPoint frame);
  void Release();

  int Zoom() const { return m_nZoom; }
  double ZoomFactor() const;
  int FrameWidth() const { return m_nFrameWidth; }
  int FrameHeight() const { return m_nFrameHeight; }
  const Box& TextBox() const { return m_rcText; }
  int EditMode() const { return m_nEditMode; }
  const QString& Text() const { return m_strText; }
  // Frame units of a point on the viewport, and back.
  QPoint ToFrame(QPointF device) const;
  QPointF ToDevice(QPointF frame) const;

  // The largest font height, from 1 up, at which the widest line of the text
  // (an empty line counts as "_") fits the box width; 1 when none does.
  static int MeasureLines(const Box& box, const QString& text, const QFont& font);
  // A face name cut to the characters the font description holds, never
  // inside a character.
  static QString FitFaceName(const QString& face);

  // The font dialog: the font and colour to start from; false on cancel.
  // Tests replace it; by default the system font dialog with a colour button.
  std::function<bool(QFont& font, COLORREF& color)> m_chooseFont;

 protected:
  void paintEvent(QPaintEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  struct FontDescription {
    int height = 0;
    int weight = 0;  // 1 bold, 0 regular
    bool italic = false, underline = false;
    QString faceName;
  };
  struct Corner {
    int mode;
    QPoint corner;
  };
  void UpdateScrollBars();
  void UpdateTextBox();
  QFont FontOfHeight(int height) const;
  // The box's corners in the order a press tests them.
  std::array<Corner, 4> Corners() const;
  QRectF HandleRect(QPoint corner) const;  // in frame units
  int HitCorner(QPoint frame) const;
  void FitFontToBox();
  QPointF Origin() const;
  QSizeF Scaled() const;

  FontDescription m_font;
  COLORREF m_crTextColor = 0;
  COLORREF m_crDrawColor = 0;
  QString m_strText;
  const QImage* m_pBackground = nullptr;
  int m_nFrameWidth = 720, m_nFrameHeight = 480;
  double m_dMovieAspect = 4.0 / 3.0;
  std::optional<QFont> m_pFont;
  int m_nX = 0, m_nY = 0;
  Box m_rcText;
  int m_nEditMode = Idle;
  QPoint m_ptPress, m_ptRef;
  int m_nZoom = 0;
  QRect m_rcClient, m_rcScaled, m_rcView;
  bool m_bScrollDirty = true;
};

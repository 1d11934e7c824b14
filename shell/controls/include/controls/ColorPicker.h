// Colour picker button and its popup of 40 named colours.
#pragma once

#include <ui/winuser.h>

#include <QAbstractButton>
#include <QPointer>
#include <QRect>
#include <QWidget>

enum : UINT {
  WM_COLOR_SELCHANGE = 0x7E9,
  WM_COLOR_DROPDOWN = 0x7EA,
  WM_COLOR_CLOSEUP = 0x7EB,
  WM_COLOR_SELENDOK = 0x7EC,
  WM_COLOR_SELENDCANCEL = 0x7ED,
};
constexpr COLORREF CLR_AUTOMATIC = 0xFF000000u;

struct ZtNamedColor {
  COLORREF color;
  const char* name;
};
extern const ZtNamedColor g_pickerColors[40];

// Items of the popup: cells 0..39 and the two boxes.
enum : int { kPickerNone = -1, kPickerMore = -2, kPickerAuto = -3 };
// The keyboard rule: the item an arrow key leads to from `item`.
int ColorPickerNavigate(int item, int key, bool hasAuto, bool hasMore);

class CColorPopup;

class CColorPicker : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CColorPicker(QWidget* parent = nullptr);
  COLORREF GetColor() const { return m_crBack; }
  void SetColor(COLORREF c);
  void SetBkColor(COLORREF c) { SetColor(c); }
  void SetTextColor(COLORREF c);
  QString m_strDefaultText = "Automatic";
  QString m_strCustomText = "More Colors...";
  CColorPopup* Popup() const { return m_popup; }
  // Opens the popup as a click does.
  void OpenPopup();

 protected:
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent*) override;
  QSize sizeHint() const override;

 private:
  COLORREF m_crBack;
  COLORREF m_crText;
  QPointer<CColorPopup> m_popup;
};

class CColorPopup : public QWidget {
  Q_OBJECT
 public:
  CColorPopup(QPoint topLeft, COLORREF initial, CColorPicker* picker, const QString& defaultText,
              const QString& customText);
  int Hovered() const { return m_nHovered; }
  int Chosen() const { return m_nChosen; }
  COLORREF Current() const { return m_crCurrent; }
  QRect CellRect(int i) const;
  QRect AutoRect() const { return m_rcAuto; }
  QRect MoreRect() const { return m_rcMore; }
  // Pointing at an item, as the mouse does (client coordinates).
  void HoverAt(QPoint pt);
  void EndSelection(bool accepted);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  bool event(QEvent*) override;

 private:
  void ChangeHover(int item);
  void DrawCell(QPainter& p, int i);
  void DrawBox(QPainter& p, int item);
  int m_nBox = 18, m_nMargin = 2;
  int m_nHovered = kPickerNone, m_nChosen = kPickerNone;
  QString m_strDefault, m_strCustom;
  QRect m_rcAuto, m_rcMore;
  COLORREF m_crInitial, m_crCurrent;
  QPointer<CColorPicker> m_picker;
  bool m_bEnded = false;
};

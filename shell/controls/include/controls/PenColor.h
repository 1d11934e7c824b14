// Pen colour button with its 20-colour palette popup.
#pragma once

#include <controls/ColorPicker.h>

#include <QAbstractButton>
#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <cstdint>

// The palette's 20 colours with their recency ranks (1 = most recently used,
// 20 = least). The ranks always form a permutation of 1..20.
class CPenPalette {
 public:
  enum { kCells = 20 };
  CPenPalette();
  COLORREF Color(int cell) const { return m_colors[cell]; }
  int Rank(int cell) const { return m_ranks[cell]; }
  // Makes `cell` the most recently used one.
  void Touch(int cell);
  // The cell a colour from the colour dialog goes to: the cell that already
  // has it, else the least recently used one, which takes the colour. The
  // chosen cell is then touched.
  int Choose(COLORREF color);

 private:
  COLORREF m_colors[kCells];
  uint8_t m_ranks[kCells];
};
// Shared by every palette popup for the whole run.
extern CPenPalette g_penPalette;

// Where the popup goes: under the button's bottom-left corner, above the
// button when it would reach below the screen, moved left when it would reach
// beyond the screen's right edge (all in screen coordinates).
QPoint PlacePalettePopup(const QRect& button, const QSize& popup, const QSize& screen);

class CPenColorButton;

class CColorPaletteDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CColorPaletteDlg(QWidget* parent = nullptr);
  CPenColorButton* m_pOwner = nullptr;
  int m_nSelected = 0;
  // Cell button of cell 0..19 (ids 5101..5120).
  QAbstractButton* Cell(int cell) const;
  QAbstractButton* OtherButton() const { return m_other; }
  // Places the popup by its owner; called when it opens.
  void Place();

 protected:
  void showEvent(QShowEvent*) override;
  void mousePressEvent(QMouseEvent*) override;

 private:
  void OnCell(int cell);
  void OnOther();
  QAbstractButton* m_other;
};

class CPenColorButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit CPenColorButton(QWidget* parent = nullptr);
  COLORREF m_color = RGB(255, 255, 255);
  CColorPaletteDlg& Palette() { return m_palette; }
  // Runs the palette; a new colour is taken and reported to the parent.
  virtual void OnClick();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  CColorPaletteDlg m_palette;
};

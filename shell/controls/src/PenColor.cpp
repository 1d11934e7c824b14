/*
 * Lets the user pick a pen colour from a popup of 20 cells, opened by a button that shows the
 * current colour. All buttons share g_penPalette, which ranks its cells by recent use. A click on
 * a cell, or a colour chosen through Other, updates the ranks and stores the cell in m_nSelected;
 * the button then reads the colour from the palette and posts WM_COLOR_SELCHANGE to its parent.
 * The button keeps its own copy of the colour, so later palette changes do not affect it.
 */
#include <controls/PenColor.h>

#include <ui/message.h>
#include <ui/msgbox.h>

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

CPenPalette g_penPalette;

namespace {
struct InitialCell {
  BYTE r, g, b, rank;
};
// The ranks must hold each number from 1 to 20 once, because Choose looks for the cell ranked 20.
// At the start that is {255, 251, 240}, the first to be replaced.
constexpr InitialCell kInitial[CPenPalette::kCells] = {
    {0, 0, 0, 1},       {128, 0, 0, 3},     {0, 128, 0, 5},       {128, 128, 0, 7},     {0, 0, 128, 9},
    {128, 0, 128, 11},  {0, 128, 128, 13},  {192, 192, 192, 15},  {192, 220, 192, 17},  {166, 202, 240, 19},
    {255, 251, 240, 20}, {160, 160, 164, 18}, {128, 128, 128, 16}, {255, 0, 0, 14},      {0, 255, 0, 12},
    {255, 255, 0, 10},  {0, 0, 255, 8},     {255, 0, 255, 6},     {0, 255, 255, 4},     {255, 255, 255, 2},
};
constexpr int kFirstCellId = 5101, kOtherId = 5121;

// Dialog units of the popup's font (MS Sans Serif 8: 6 x 13 base units) to pixels.
int DluX(int d) { return (d * 6 + 2) / 4; }
// Both conversions round to the nearest pixel: the popup's 49 x 73 units become 296 / 4 = 74 by
// 953 / 8 = 119 pixels.
int DluY(int d) { return (d * 13 + 4) / 8; }

// Draws from `from` towards `to` without the end point, as a line to a point
// does; only straight horizontal and vertical runs are used here.
void LineTo(QPainter& p, QPoint from, QPoint to) {
  if (from == to) return;
  // The sign of each difference gives a one-pixel step back from the end: a run from x = 0 to x =
  // 10 stops at 9.
  const int dx = (to.x() > from.x()) - (to.x() < from.x());
  const int dy = (to.y() > from.y()) - (to.y() < from.y());
  p.drawLine(from, QPoint(to.x() - dx, to.y() - dy));
}
// Each segment omits its end point and the next one starts there, so only the very last point
// stays undrawn.
void Polyline(QPainter& p, std::initializer_list<QPoint> points) {
  const QPoint* prev = nullptr;
  for (const QPoint& pt : points) {
    if (prev) LineTo(p, *prev, pt);
    prev = &pt;
  }
}

// One colour cell: a sunken client edge around the colour.
class CPaletteCell : public QAbstractButton {
 public:
  CPaletteCell(int cell, QWidget* parent) : QAbstractButton(parent), m_cell(cell) { setFocusPolicy(Qt::NoFocus); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int w = width(), h = height();
    p.setPen(ToQColor(GetSysColor(COLOR_3DSHADOW)));
    p.drawLine(0, 0, w - 2, 0);
    p.drawLine(0, 0, 0, h - 2);
    p.setPen(ToQColor(GetSysColor(COLOR_3DHIGHLIGHT)));
    p.drawLine(0, h - 1, w - 1, h - 1);
    p.drawLine(w - 1, 0, w - 1, h - 1);
    p.setPen(ToQColor(GetSysColor(COLOR_3DDKSHADOW)));
    p.drawLine(1, 1, w - 3, 1);
    p.drawLine(1, 1, 1, h - 3);
    p.setPen(ToQColor(GetSysColor(COLOR_3DLIGHT)));
    p.drawLine(1, h - 2, w - 2, h - 2);
    p.drawLine(w - 2, 1, w - 2, h - 2);
    // The client area inside the edge (widening it to the right and down is
    // cut off by the edge's clipping).
    p.fillRect(QRect(2, 2, w - 4, h - 4), ToQColor(g_penPalette.Color(m_cell)));
  }

 private:
  int m_cell;
};
}  // namespace

CPenPalette::CPenPalette() {
  for (int i = 0; i < kCells; ++i) {
    m_colors[i] = RGB(kInitial[i].r, kInitial[i].g, kInitial[i].b);
    m_ranks[i] = kInitial[i].rank;
  }
}

// Moves a cell to the front and keeps the ranks a permutation. Touching the cell ranked 5 turns
// ranks 1 to 4 into 2 to 5 and gives it rank 1; higher ranks stay. An index out of range is
// ignored.
void CPenPalette::Touch(int cell) {
  if (cell < 0 || cell >= kCells) return;
  const uint8_t rank = m_ranks[cell];
  for (uint8_t& r : m_ranks)
    if (r < rank) ++r;
  m_ranks[cell] = 1;
}

// Reuses a cell that already has this exact colour, so no duplicate is added; otherwise it
// overwrites the least recently used one. The second search relies on exactly one cell having rank
// 20.
int CPenPalette::Choose(COLORREF color) {
  int cell = -1;
  for (int i = 0; i < kCells && cell < 0; ++i)
    if (m_colors[i] == color) cell = i;
  if (cell < 0) {
    for (int i = 0; i < kCells && cell < 0; ++i)
      if (m_ranks[i] == kCells) cell = i;
    m_colors[cell] = color;
  }
  Touch(cell);
  return cell;
}

// Opens below the button, or above it when the bottom would not fit: with a 74 x 119 popup on a
// 1920 x 1080 screen, a button at top 1000 and height 24 gives y = 881. On the right it is only
// shifted: left 1900 becomes 1846.
QPoint PlacePalettePopup(const QRect& button, const QSize& popup, const QSize& screen) {
  int x = button.left(), y = button.top() + button.height();
  if (y + popup.height() > screen.height()) y = button.top() - popup.height();
  if (x + popup.width() > screen.width()) x -= x + popup.width() - screen.width();
  return QPoint(x, y);
}

// ---------------------------------------------------------------------------

CColorPaletteDlg::CColorPaletteDlg(QWidget* parent) : QDialog(parent, Qt::Popup | Qt::FramelessWindowHint) {
  setFixedSize(DluX(49), DluY(73));
  static constexpr int xs[4] = {1, 13, 25, 37}, ys[5] = {1, 12, 24, 36, 48};
  for (int i = 0; i < CPenPalette::kCells; ++i) {
    auto* cell = new CPaletteCell(i, this);
    SetDlgCtrlID(cell, kFirstCellId + i);
    // Four columns by five rows: cell 6 is column 2, row 1, which lands at pixel 38, 20.
    cell->setGeometry(DluX(xs[i % 4]), DluY(ys[i / 4]), DluX(11), DluY(10));
    connect(cell, &QAbstractButton::clicked, this, [this, i] { OnCell(i); });
  }
  auto* other = new QPushButton("Other...", this);
  other->setFocusPolicy(Qt::NoFocus);
  // Keeps Enter from opening the colour chooser.
  other->setAutoDefault(false);
  SetDlgCtrlID(other, kOtherId);
  other->setGeometry(DluX(1), DluY(60), DluX(47), DluY(11));
  connect(other, &QAbstractButton::clicked, this, &CColorPaletteDlg::OnOther);
  m_other = other;
}

QAbstractButton* CColorPaletteDlg::Cell(int cell) const {
  return qobject_cast<QAbstractButton*>(GetDlgItem(this, kFirstCellId + cell));
}

void CColorPaletteDlg::Place() {
  if (!m_pOwner) return;
  const QRect button(m_pOwner->mapToGlobal(QPoint(0, 0)), m_pOwner->size());
  QScreen* screen = m_pOwner->screen();
  // With no screen known, the huge size keeps the popup below the button.
  const QSize screenSize = screen ? screen->geometry().size() : QSize(1 << 20, 1 << 20);
  move(PlacePalettePopup(button, size(), screenSize));
}

void CColorPaletteDlg::showEvent(QShowEvent* e) {
  // Done at each show, since the button may have moved since the last one.
  Place();
  QDialog::showEvent(e);
}

void CColorPaletteDlg::mousePressEvent(QMouseEvent* e) {
  // The popup sees every press; one outside it closes it.
  if (!rect().contains(e->position().toPoint())) {
    reject();
    return;
  }
  QDialog::mousePressEvent(e);
}

void CColorPaletteDlg::OnCell(int cell) {
  // Set before accept, because the button reads it as soon as exec returns.
  m_nSelected = cell;
  g_penPalette.Touch(cell);
  accept();
}

void CColorPaletteDlg::OnOther() {
  COLORREF chosen = 0;
  if (!ZtChooseColor(this, RGB(0, 0, 0), &chosen)) return;  // cancelled: the popup stays
  m_nSelected = g_penPalette.Choose(chosen);
  accept();
}

// ---------------------------------------------------------------------------

CPenColorButton::CPenColorButton(QWidget* parent) : QAbstractButton(parent), m_palette(this) {
  m_palette.m_pOwner = this;
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QAbstractButton::clicked, this, [this] { OnClick(); });
}

void CPenColorButton::OnClick() {
  if (m_palette.exec() != QDialog::Accepted) return;
  // m_nSelected is meaningful only after an accepted popup. Choosing the same colour again sends
  // no message.
  const COLORREF chosen = g_penPalette.Color(m_palette.m_nSelected);
  if (chosen == m_color) return;
  m_color = chosen;
  update();
  PostMessage(parentWidget(), WM_COLOR_SELCHANGE, 0, 0);
}

void CPenColorButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  const QColor black(0, 0, 0), grey(128, 128, 128), white(255, 255, 255);
  int left = 0, top = 0, right = width(), bottom = height();
  p.fillRect(rect(), ToQColor(GetSysColor(COLOR_3DFACE)));
  if (!isDown()) {
    p.setPen(black);
    Polyline(p, {{left, bottom - 1}, {right - 1, bottom - 1}, {right - 1, top}});
    p.setPen(grey);
    Polyline(p, {{left + 1, bottom - 2}, {right - 2, bottom - 2}, {right - 2, top + 1}});
    p.setPen(white);
    Polyline(p, {{right - 2, top + 1}, {left + 1, top + 1}, {left + 1, bottom - 2}});
  } else {
    p.setPen(grey);
    Polyline(p, {{left, bottom - 1}, {left, top}, {right - 1, top}});
    p.setPen(white);
    Polyline(p, {{right - 1, top - 1}, {right - 1, bottom - 1}, {left + 1, bottom - 1}});
    p.setPen(black);
    Polyline(p, {{left + 1, bottom - 2}, {left + 1, top + 1}, {right - 2, top + 1}});
    // Moves all four edges by one, so the contents shift when pressed without changing size.
    ++left, ++top, ++right, ++bottom;
  }
  // Divider.
  p.setPen(white);
  LineTo(p, {right - 10, top + 4}, {right - 10, bottom - 4});
  p.setPen(grey);
  LineTo(p, {right - 11, top + 4}, {right - 11, bottom - 4});
  // Arrow.
  const bool enabled = isEnabled();
  const int mid = bottom / 2;
  p.setPen(enabled ? black : grey);
  // With the end points left out, the rows are five, three and one pixels wide and form a downward
  // triangle.
  LineTo(p, {right - 4, mid - 1}, {right - 9, mid - 1});
  LineTo(p, {right - 5, mid}, {right - 8, mid});
  p.drawPoint(right - 6, mid + 1);
  if (!enabled) {
    p.setPen(white);
    p.drawPoint(right - 4, mid - 1);
    p.drawPoint(right - 5, mid);
    p.drawPoint(right - 6, mid + 1);
  } else {
    // Swatch.
    const QRect swatch(QPoint(left + 5, top + 4), QPoint(right - 15 - 1, bottom - 4 - 1));
    p.fillRect(swatch, ToQColor(m_color));
    p.setPen(black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(swatch.adjusted(0, 0, -1, -1));
  }
  if (hasFocus()) {
    p.setPen(black);
    // Every second pixel is set, which gives the dotted focus frame.
    for (int x = left + 3; x < right - 4; x += 2) {
      p.drawPoint(x, top + 3);
      p.drawPoint(x, bottom - 4);
    }
    for (int y = top + 3; y < bottom - 4; y += 2) {
      p.drawPoint(left + 3, y);
      p.drawPoint(right - 4, y);
    }
  }
}

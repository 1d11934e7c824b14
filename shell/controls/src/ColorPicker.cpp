/*
 * A button that shows a colour and drops down a palette of 40 cells, with optional extra boxes
 * above and below it. The popup sends hovers and the final choice back to the button as messages
 * with the colour in wParam. The button's event handler takes over the colour when the selection
 * has ended and passes the message to the parent with its own control id. Mouse, keyboard and
 * drawing share one item number, which for a cell is its index in the colour table. A flag in the
 * popup makes a selection end once.
 */
#include <controls/ColorPicker.h>

#include <ui/message.h>
#include <ui/msgbox.h>

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QToolTip>

// The order is the layout: entries fill the grid row by row, eight to a row, so entry 9 (Orange)
// is the second cell of the second row. Moving an entry moves its cell and its tooltip with it.
const ZtNamedColor g_pickerColors[40] = {
    {RGB(0, 0, 0), "Black"},           {RGB(165, 42, 0), "Brown"},           {RGB(0, 64, 64), "Dark olive"},
    {RGB(0, 85, 0), "Dark green"},     {RGB(0, 0, 94), "Dark teal"},         {RGB(0, 0, 139), "Dark blue"},
    {RGB(75, 0, 130), "Indigo"},       {RGB(40, 40, 40), "Dark grey"},       {RGB(139, 0, 0), "Dark red"},
    {RGB(255, 104, 32), "Orange"},     {RGB(139, 139, 0), "Dark yellow"},    {RGB(0, 147, 0), "Green"},
    {RGB(56, 142, 142), "Teal"},       {RGB(0, 0, 255), "Blue"},             {RGB(123, 123, 192), "Blue grey"},
    {RGB(102, 102, 102), "Grey-40"},   {RGB(255, 0, 0), "Red"},              {RGB(255, 173, 91), "Light orange"},
    {RGB(50, 205, 50), "Lime"},        {RGB(60, 179, 113), "Sea green"},     {RGB(127, 255, 212), "Light blue-green"},
    {RGB(125, 158, 192), "Light blue"}, {RGB(128, 0, 128), "Violet"},        {RGB(127, 127, 127), "Grey-50"},
    {RGB(255, 192, 203), "Pink"},      {RGB(255, 215, 0), "Gold"},           {RGB(255, 255, 0), "Yellow"},
    {RGB(0, 255, 0), "Bright green"},  {RGB(64, 224, 208), "Turquoise"},     {RGB(192, 255, 255), "Sky blue"},
    {RGB(72, 0, 72), "Deep purple"},   {RGB(192, 192, 192), "Light grey"},   {RGB(255, 228, 225), "Rose"},
    {RGB(210, 180, 140), "Tan"},       {RGB(255, 255, 224), "Beige"},        {RGB(152, 251, 152), "Pale green"},
    {RGB(175, 238, 238), "Pale turquoise"}, {RGB(104, 131, 139), "Pale blue"}, {RGB(230, 230, 250), "Light purple"},
    {RGB(255, 255, 255), "White"}};

namespace {
// kCells must stay equal to kColumns * kRows and to the size of g_pickerColors, since loops over
// the cells index that table directly.
constexpr int kCells = 40, kColumns = 8, kRows = 5;

// Where Down (and Right off the grid) goes when there is no cell.
int BelowGrid(bool hasAuto, bool hasMore) { return hasMore ? kPickerMore : hasAuto ? kPickerAuto : 0; }
// Going up from the grid prefers the box above it, then wraps round to the box at the bottom, and
// with neither box to the last cell, 39.
int AboveGrid(bool hasAuto, bool hasMore) { return hasAuto ? kPickerAuto : hasMore ? kPickerMore : kCells - 1; }
}  // namespace

// Moves through a ring: the automatic box, the grid, the "more" box and back, skipping boxes that
// are not shown. Wrapping does not keep the column: with no boxes, Down from 35 gives 0 and Up
// from 3 gives 39.
int ColorPickerNavigate(int item, int key, bool hasAuto, bool hasMore) {
  switch (key) {
    case Qt::Key_Down:
      if (item == kPickerAuto) return 0;
      if (item == kPickerMore) return hasAuto ? kPickerAuto : 0;
      // 30 goes to 38, but 35 would reach 43 and so leaves the grid. A negative item that is
      // neither box fails the first test and leaves it too.
      if (item >= 0 && item + kColumns < kCells) return item + kColumns;
      return BelowGrid(hasAuto, hasMore);
    case Qt::Key_Up:
      if (item == kPickerAuto) return hasMore ? kPickerMore : kCells - 1;
      if (item == kPickerMore) return kCells - 1;
      if (item >= kColumns) return item - kColumns;
      return AboveGrid(hasAuto, hasMore);
    case Qt::Key_Right:
      if (item == kPickerAuto) return 0;
      if (item == kPickerMore) return hasAuto ? kPickerAuto : 0;
      // Steps by index, so Right from the end of a row (7) goes to the start of the next (8).
      if (item >= 0 && item + 1 < kCells) return item + 1;
      return BelowGrid(hasAuto, hasMore);
    case Qt::Key_Left:
      if (item == kPickerAuto) return hasMore ? kPickerMore : kCells - 1;
      if (item == kPickerMore) return kCells - 1;
      if (item > 0) return item - 1;
      return AboveGrid(hasAuto, hasMore);
    default:
      return item;
  }
}

// ---------------------------------------------------------------------------

CColorPicker::CColorPicker(QWidget* parent)
    : QAbstractButton(parent), m_crBack(GetSysColor(COLOR_3DFACE)), m_crText(GetSysColor(COLOR_BTNTEXT)) {
  setFocusPolicy(Qt::StrongFocus);
  // clicked is also emitted for the Space key, so mouse and keyboard open the popup the same way;
  // the strong focus policy lets the button be reached by Tab.
  connect(this, &QAbstractButton::clicked, this, &CColorPicker::OpenPopup);
}

QSize CColorPicker::sizeHint() const {
  // s: the larger of the scroll-thumb size (16) and five edge widths (2).
  const int edge = 2, s = std::max(16, 5 * edge);
  // With s at 16 the hint is at least 36 wide and exactly 30 high. The present width counts too,
  // so the hint does not ask for less than the button already has.
  return QSize(std::max(width(), 2 * (s + edge)), s + 2 * edge + 10);
}

void CColorPicker::SetColor(COLORREF c) {
  m_crBack = c;
  // Paints at once instead of queuing, so a visible button already shows the new colour when
  // event() goes on to notify the parent.
  repaint();
}

void CColorPicker::SetTextColor(COLORREF c) {
  m_crText = c;
  repaint();
}

void CColorPicker::OpenPopup() {
  const QPoint bottomLeft = mapToGlobal(QPoint(0, height()));
  // The popup shows itself in its constructor and deletes itself on closing. This call does not
  // wait for a choice; the result arrives later in event().
  m_popup = new CColorPopup(bottomLeft, m_crBack, this, m_strDefaultText, m_strCustomText);
  SendMessage(parentWidget(), WM_COLOR_DROPDOWN, m_crBack, GetDlgCtrlID(this));
}

bool CColorPicker::event(QEvent* e) {
  if (CMessageEvent* m = IsMessage(e)) {
    const COLORREF c = static_cast<COLORREF>(m->wParam);
    // Replaces the popup's lParam, so a parent with several pickers can tell which one is
    // reporting.
    const LPARAM id = GetDlgCtrlID(this);
    QWidget* parent = parentWidget();
    switch (m->message) {
      // A preview while hovering: the parent hears of it, but m_crBack stays as it was, so the
      // later comparison with the old colour still works.
      case WM_COLOR_SELCHANGE: SendMessage(parent, WM_COLOR_SELCHANGE, c, id); break;
      case WM_COLOR_SELENDOK: {
        // Must be read before SetColor overwrites it. Picking the colour already set sends the
        // close-up and the OK but no change message.
        const COLORREF old = m_crBack;
        SetColor(c);
        SendMessage(parent, WM_COLOR_CLOSEUP, c, id);
        SendMessage(parent, WM_COLOR_SELENDOK, c, id);
        if (c != old) SendMessage(parent, WM_COLOR_SELCHANGE, c, id);
        break;
      }
      case WM_COLOR_SELENDCANCEL:
        // On a cancel the popup sends the colour it was opened with, so this puts the button back
        // to it.
        SetColor(c);
        SendMessage(parent, WM_COLOR_CLOSEUP, c, id);
        SendMessage(parent, WM_COLOR_SELENDCANCEL, c, id);
        break;
      default: return QAbstractButton::event(e);
    }
    m->result = TRUE;
    return true;
  }
  return QAbstractButton::event(e);
}

void CColorPicker::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect r = rect();
  // Sunken edge.
  p.setPen(ToQColor(GetSysColor(COLOR_3DSHADOW)));
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(ToQColor(GetSysColor(COLOR_3DHIGHLIGHT)));
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
  r.adjust(2, 2, -2, -2);
  // CLR_AUTOMATIC is a marker and not a colour to paint, so it is shown as the plain button face,
  // as is a disabled button.
  const bool face = !isEnabled() || m_crBack == CLR_AUTOMATIC;
  p.fillRect(r, ToQColor(face ? GetSysColor(COLOR_3DFACE) : m_crBack));
  if (!text().isEmpty()) {
    if (!isEnabled()) {
      p.setPen(ToQColor(GetSysColor(COLOR_3DHIGHLIGHT)));
      // The light copy one pixel down and right, with the dark text drawn over it below, gives the
      // engraved look of disabled text.
      p.drawText(r.translated(1, 1), Qt::AlignCenter | Qt::TextSingleLine, text());
      p.setPen(ToQColor(GetSysColor(COLOR_3DSHADOW)));
    } else {
      p.setPen(ToQColor(m_crText == CLR_AUTOMATIC ? 0 : m_crText));
    }
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, text());
  }
  if (hasFocus()) {
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.drawRect(r.adjusted(1, 1, -2, -2));
  }
}

// ---------------------------------------------------------------------------

CColorPopup::CColorPopup(QPoint topLeft, COLORREF initial, CColorPicker* picker, const QString& defaultText,
                         const QString& customText)
    : QWidget(picker ? picker->window() : nullptr, Qt::Popup | Qt::FramelessWindowHint),
      m_strDefault(defaultText),
      m_strCustom(customText),
      m_crInitial(initial),
      m_crCurrent(initial),
      m_picker(picker) {
  setAttribute(Qt::WA_DeleteOnClose);
  // Without tracking, move events would come only while a mouse button is held, and hovering would
  // preview nothing.
  setMouseTracking(true);
  // DrawCell insets the swatch by margin + 1 on each side, and this keeps it at least 5 pixels
  // wide. With a margin of 3, a box of 10 would leave 2, so it becomes 13, which leaves 5. It has
  // to come before the layout that uses m_nBox.
  if (m_nBox - 2 * m_nMargin - 2 < 5) m_nBox = 2 * m_nMargin + 7;
  // Layout.
  const QFontMetrics fm(font());
  int textW = 0, textH = 0;
  if (!m_strDefault.isEmpty() || !m_strCustom.isEmpty()) {
    // Both boxes take the width of the longer text, so they line up.
    textW = std::max(fm.horizontalAdvance(m_strDefault), fm.horizontalAdvance(m_strCustom)) + 2 * m_nMargin;
    textH = fm.height() + 4 * m_nMargin + 2;
  }
  int w = kColumns * m_nBox + 2 * m_nMargin, h = kRows * m_nBox + 2 * m_nMargin;
  if (!m_strDefault.isEmpty()) {
    w = std::max(w, textW);
    // The corners are inclusive, hence the -1. With a margin of 3 and a font height of 13, textH
    // is 27 and the box runs from 3 to 32, 30 pixels high; CellRect then starts the grid at 36.
    m_rcAuto = QRect(QPoint(m_nMargin, m_nMargin), QPoint(w - m_nMargin - 1, 2 * m_nMargin + textH - 1));
    h += m_rcAuto.height() + 2 * m_nMargin;
  }
  if (!m_strCustom.isEmpty()) {
    w = std::max(w, textW);
    m_rcMore = QRect(QPoint(m_nMargin, h), QPoint(w - m_nMargin - 1, h + m_nMargin + textH - 1));
    h += m_rcMore.height() + 2 * m_nMargin;
  }
  // Widening moves the boxes' right edges with the window.
  if (!m_rcAuto.isNull()) m_rcAuto.setRight(w - m_nMargin - 1);
  if (!m_rcMore.isNull()) m_rcMore.setRight(w - m_nMargin - 1);
  QRect wr(topLeft, QSize(w, h));
  const QScreen* screen = picker ? picker->screen() : QGuiApplication::primaryScreen();
  const QRect sg = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  // right() is the last pixel inside, so + 1 gives the edge: an edge at 1030 on a screen 1024 wide
  // moves the popup 6 to the left. The check against 0 comes second, so the left edge wins when
  // both cannot fit.
  if (wr.right() + 1 > sg.width()) wr.moveLeft(wr.left() - (wr.right() + 1 - sg.width()));
  if (wr.left() < 0) wr.moveLeft(0);
  // The popup's top was the button's bottom, so going up by both heights puts it right above the
  // button: a popup 107 high under a button 30 high moves from 750 to 613 and ends at 720, the
  // button's top.
  if (wr.bottom() + 1 > sg.height()) wr.moveTop(wr.top() - (h + (picker ? picker->height() : 0)));
  setGeometry(wr);
  // Chosen item.
  if (initial == CLR_AUTOMATIC && !m_strDefault.isEmpty()) {
    m_nChosen = kPickerAuto;
  } else {
    for (int i = 0; i < kCells; ++i)
      if (g_pickerColors[i].color == initial) {
        m_nChosen = i;
        break;
      }
    // A colour that is not in the table must have come from elsewhere, so the "more" box is
    // marked; without that box nothing is marked.
    if (m_nChosen == kPickerNone && !m_strCustom.isEmpty()) m_nChosen = kPickerMore;
  }
  show();
  // The arrow keys, Enter and Escape reach keyPressEvent only with the focus here.
  setFocus();
}

// Used for drawing and tooltips, and undone by HoverAt, so the two must change together. With a
// box of 18, a margin of 3 and no automatic box, cell 10 (row 1, column 2) is at 39, 21.
QRect CColorPopup::CellRect(int i) const {
  int top = (i / kColumns) * m_nBox + m_nMargin;
  if (!m_strDefault.isEmpty()) top += m_rcAuto.height() + m_nMargin;
  return QRect((i % kColumns) * m_nBox + m_nMargin, top, m_nBox, m_nBox);
}

void CColorPopup::ChangeHover(int item) {
  // Mouse moves within one item stop here, so the picker gets one message per change and not one
  // per move.
  if (item == m_nHovered) return;
  m_nHovered = item;
  update();
  if (item == kPickerMore) {
    // No colour is known until the colour dialog has run, so the preview goes back to the initial
    // one; EndSelection sets m_crCurrent for this item.
    SendMessage(m_picker, WM_COLOR_SELCHANGE, m_crInitial, 0);
  } else if (item == kPickerAuto) {
    m_crCurrent = CLR_AUTOMATIC;
    SendMessage(m_picker, WM_COLOR_SELCHANGE, m_crCurrent, 0);
  } else if (item >= 0 && item < kCells) {
    // Remembered as well as previewed: this is what EndSelection sends when the cell is accepted.
    m_crCurrent = g_pickerColors[item].color;
    SendMessage(m_picker, WM_COLOR_SELCHANGE, m_crCurrent, 0);
  }
}

void CColorPopup::HoverAt(QPoint pt) {
  if (!m_strCustom.isEmpty() && m_rcMore.contains(pt)) {
    ChangeHover(kPickerMore);
    return;
  }
  if (!m_strDefault.isEmpty() && m_rcAuto.contains(pt)) {
    ChangeHover(kPickerAuto);
    return;
  }
  int x = pt.x() - m_nMargin, y = pt.y() - m_nMargin;
  if (!m_strDefault.isEmpty()) y -= m_rcAuto.height() + m_nMargin;
  // Must precede the division, which rounds towards zero: -1 / 18 is 0 and would count as the
  // first row or column.
  if (x < 0 || y < 0) return;
  const int row = y / m_nBox, col = x / m_nBox;
  // Points beyond the grid leave the last item hovered. With a box of 18, a margin of 3 and no
  // automatic box, 40, 22 gives column 2 and row 1, item 10.
  if (col < kColumns && row < kRows) ChangeHover(row * kColumns + col);
}

void CColorPopup::mouseMoveEvent(QMouseEvent* e) { HoverAt(e->position().toPoint()); }

void CColorPopup::mouseReleaseEvent(QMouseEvent* e) {
  // A release inside accepts the last hovered item, even from a gap between items; a release
  // outside cancels.
  EndSelection(rect().contains(e->position().toPoint()));
}

void CColorPopup::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_Left: case Qt::Key_Right:
      // Goes through ChangeHover so that keys send the same previews as the mouse.
      ChangeHover(ColorPickerNavigate(m_nHovered, e->key(), !m_strDefault.isEmpty(), !m_strCustom.isEmpty()));
      break;
    case Qt::Key_Escape:
      m_crCurrent = m_crInitial;
      EndSelection(false);
      break;
    case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Space:
      EndSelection(true);
      break;
    default:
      QWidget::keyPressEvent(e);
  }
}

bool CColorPopup::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* he = static_cast<QHelpEvent*>(e);
    for (int i = 0; i < kCells; ++i)
      if (CellRect(i).contains(he->pos())) {
        QToolTip::showText(he->globalPos(), QString::fromUtf8(g_pickerColors[i].name), this, CellRect(i));
        return true;
      }
    QToolTip::hideText();
    return true;
  }
  // Closed by a click elsewhere: as cancelled.
  if (e->type() == QEvent::Close && !m_bEnded) {
    // Set before sending, so that a further close during the message is not reported again. After
    // EndSelection the flag is already set and its close() passes by this block.
    m_bEnded = true;
    m_crCurrent = m_crInitial;
    SendMessage(m_picker, WM_COLOR_SELENDCANCEL, m_crCurrent, 0);
  }
  return QWidget::event(e);
}

void CColorPopup::EndSelection(bool accepted) {
  if (m_bEnded) return;
  // Raised before the colour dialog can open, so a Close that arrives while it runs sends no
  // cancel.
  m_bEnded = true;
  if (!accepted) {
    m_crCurrent = m_crInitial;
  } else if (m_nHovered == kPickerMore) {
    COLORREF chosen = m_crInitial;
    // Cancelling the colour dialog still ends as accepted, but with the initial colour, which the
    // picker sees as no change.
    m_crCurrent = ZtChooseColor(this, m_crInitial, &chosen) ? chosen : m_crInitial;
  }
  // Sent before close(), so the popup is still there while the picker and its parent handle the
  // result.
  SendMessage(m_picker, accepted ? WM_COLOR_SELENDOK : WM_COLOR_SELENDCANCEL, m_crCurrent, 0);
  close();
}

void CColorPopup::DrawCell(QPainter& p, int i) {
  QRect r = CellRect(i);
  // A hovered cell looks raised and a chosen one sunken on a lighter ground; when a cell is both,
  // hovering wins.
  const bool hovered = i == m_nHovered, chosen = i == m_nChosen;
  p.fillRect(r, ToQColor(GetSysColor(chosen && !hovered ? COLOR_3DHIGHLIGHT : COLOR_3DFACE)));
  if (hovered || chosen) {
    const QColor tl = ToQColor(GetSysColor(hovered ? COLOR_3DHIGHLIGHT : COLOR_3DSHADOW));
    const QColor br = ToQColor(GetSysColor(hovered ? COLOR_3DSHADOW : COLOR_3DHIGHLIGHT));
    p.setPen(tl);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(br);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
  }
  r.adjust(m_nMargin + 1, m_nMargin + 1, -(m_nMargin + 1), -(m_nMargin + 1));
  p.setPen(ToQColor(GetSysColor(COLOR_3DSHADOW)));
  p.setBrush(ToQColor(g_pickerColors[i].color));
  // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so both are
  // shortened by 1.
  p.drawRect(r.adjusted(0, 0, -1, -1));
}

void CColorPopup::DrawBox(QPainter& p, int item) {
  const bool more = item == kPickerMore;
  QRect r = more ? m_rcMore : m_rcAuto;
  const bool hovered = item == m_nHovered, chosen = item == m_nChosen;
  if (more) {
    p.fillRect(r, ToQColor(GetSysColor(COLOR_3DFACE)));
    // The separator above the "more" box is centred: a box 100 wide with a margin of 3 gets a line
    // of 88 with 6 free on each side. The dark and light rows together look engraved.
    const int x = r.left() + 2 * m_nMargin, len = r.width() - 4 * m_nMargin;
    p.setPen(ToQColor(GetSysColor(COLOR_3DSHADOW)));
    p.drawLine(x, r.top(), x + len - 1, r.top());
    p.setPen(ToQColor(GetSysColor(COLOR_3DHIGHLIGHT)));
    p.drawLine(x, r.top() + 1, x + len - 1, r.top() + 1);
    // Moves the button part below the separator, so the later fill and edges do not cover the
    // line.
    r.setTop(r.top() + 2 * m_nMargin);
  } else {
    p.fillRect(r, ToQColor(GetSysColor(COLOR_3DFACE)));
  }
  r.adjust(1, 1, -1, -1);
  p.fillRect(r, ToQColor(GetSysColor(chosen && !hovered ? COLOR_3DHIGHLIGHT : COLOR_3DFACE)));
  if (!more) {
    p.setPen(ToQColor(GetSysColor(COLOR_3DSHADOW)));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r.adjusted(2 * m_nMargin, 2 * m_nMargin, -2 * m_nMargin - 1, -2 * m_nMargin - 1));
  }
  if (hovered || chosen) {
    p.setPen(ToQColor(GetSysColor(hovered ? COLOR_3DHIGHLIGHT : COLOR_3DSHADOW)));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(ToQColor(GetSysColor(hovered ? COLOR_3DSHADOW : COLOR_3DHIGHLIGHT)));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
  }
  p.setPen(Qt::black);
  p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, more ? m_strCustom : m_strDefault);
}

void CColorPopup::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(192, 192, 192));
  if (!m_strDefault.isEmpty()) DrawBox(p, kPickerAuto);
  for (int i = 0; i < kCells; ++i) DrawCell(p, i);
  if (!m_strCustom.isEmpty()) DrawBox(p, kPickerMore);
  const QRect r = rect();
  // The outer edge comes last, so that no cell or box paints over it.
  p.setPen(ToQColor(GetSysColor(COLOR_3DHIGHLIGHT)));
  p.drawLine(r.topLeft(), r.topRight());
  p.drawLine(r.topLeft(), r.bottomLeft());
  p.setPen(ToQColor(GetSysColor(COLOR_3DDKSHADOW)));
  p.drawLine(r.bottomLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomRight());
}


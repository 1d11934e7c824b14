/*
 * Paints four small controls and turns mouse input on them into messages or actions. The info
 * panel and the range box report to their parent with SendMessage, the text label opens its link
 * itself, and the progress button only displays what it is given. The range box keeps one set of
 * pixel edges that the percent setters, ResetRange and the mouse handlers all write and paintEvent
 * draws. A centre has to be set before ResetRange, which builds the range around it.
 */
#include <shell/Panels.h>
#include <shell/SkinButton.h>
#include <shell/shell.h>

#include <image/ximage.h>
#include <ui/format.h>
#include <ui/message.h>
#include <ui/resources.h>

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

// With tracking on, move events arrive without a pressed button, so the cursor can change on mere
// hovering.
CInfoPanel::CInfoPanel(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

QString CInfoPanel::ShownText() const {
  // A disabled panel hides its window text behind dashes, whose layout depends on the mode.
  if (!isEnabled()) return m_nMode == 1 ? "---\n---" : "-- : -- : -- : --\n-- : -- : -- : --";
  return windowTitle();
}

void CInfoPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The box reaches 22 pixels past the widget: at a width of 100 its right edge is x = 121, so the
  // right border is clipped away and the panel looks open on that side.
  const QRect box = QRect(QPoint(0, 4), QPoint(width() + 22 - 1, height() - 4 - 1));
  p.fillRect(box, Qt::black);
  p.setPen(ToQColor(GetSysColor(COLOR_3DSHADOW)));
  p.drawLine(box.topLeft(), box.topRight());
  p.drawLine(box.topLeft(), box.bottomLeft());
  p.setPen(ToQColor(GetSysColor(COLOR_3DHIGHLIGHT)));
  p.drawLine(box.bottomLeft(), box.bottomRight());
  p.drawLine(box.topRight(), box.bottomRight());
  const QString text = ShownText();
  if (text.isEmpty()) return;
  QFont f("MS Sans Serif");
  f.setPixelSize(8 + 3);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(QPoint(0, 7), QPoint(width() - 1, height() - 10 - 1)), Qt::AlignRight | Qt::AlignTop, text);
}

void CInfoPanel::mouseMoveEvent(QMouseEvent*) { setCursor(ZtLoadCursor(m_nMode == 0 ? 10168 : 10167)); }

void CInfoPanel::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // Switched before the message goes out, because the parent may ask for Mode() while handling it.
  m_nMode = m_nMode ? 0 : 1;
  update();
  SendMessage(parentWidget(), WM_INFO_PANEL_CLICK, static_cast<WPARAM>(GetDlgCtrlID(this)), 0);
}

// The right button reports on release and leaves the mode alone.
void CInfoPanel::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton)
    SendMessage(parentWidget(), WM_INFO_PANEL_CLICK, static_cast<WPARAM>(GetDlgCtrlID(this)), 1);
}

// ---------------------------------------------------------------------------

CProgressButton::CProgressButton(QWidget* parent) : QAbstractButton(parent) {
  QFont f(ZtLoadString(1308));
  f.setPixelSize(12);
  f.setWeight(QFont::Medium);
  f.setStyleHint(QFont::SansSerif);
  setFont(f);
}

void CProgressButton::LoadBitmapFile(const QString& path) {
  m_bitmap = ZtLoadBmpFile(path);
  // A failed load leaves a null image, and paintEvent then draws nothing.
  m_bLoaded = !m_bitmap.isNull();
  update();
}

void CProgressButton::SetPos(int position) {
  m_nPos = position;
  // Zero times make Text() fall back to the fixed string.
  m_nElapsed = m_nInterval = 0;
  // repaint() draws at once, so the bar moves even while a long operation keeps the event loop
  // waiting.
  repaint();
}

void CProgressButton::SetPosAndTime(int position, int elapsed, int interval) {
  m_nPos = position;
  m_nElapsed = elapsed;
  m_nInterval = interval;
  repaint();
}

QString CProgressButton::Text() const {
  if (m_nElapsed == 0 || m_nInterval == 0) return ZtLoadString(1290);
  const int s = m_nElapsed;
  // For example 75 seconds give " 1:15" and 3725 seconds give " 1:02:05".
  if (s < 60) return ZtFormat("%2d:%02d", 0, s);
  if (s < 3600) return ZtFormat("%2d:%02d", s / 60, s % 60);
  return ZtFormat("%2d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
}

void CProgressButton::paintEvent(QPaintEvent*) {
  if (!m_bLoaded) return;
  QPainter p(this);
  const int bw = m_bitmap.width(), half = m_bitmap.height() / 2;
  const int range = m_nMax - m_nMin;
  // The filled width in bitmap pixels: with a 200-pixel bitmap and the range 0..100, position 25
  // gives 50. An empty range gives 0 instead of a division by zero, and the clamp keeps both
  // source rectangles inside the bitmap.
  const int w = range ? std::clamp(m_nPos * bw / range, 0, bw) : 0;
  // The left part comes from the lower picture and the rest from the upper one, so the two meet at
  // w without overlapping.
  p.drawImage(QPoint(0, 0), m_bitmap, QRect(0, half, w, half));
  p.drawImage(QPoint(w, 0), m_bitmap, QRect(w, 0, bw - w, half));
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, bw, half), Qt::AlignCenter | Qt::TextSingleLine, Text());
}

// ---------------------------------------------------------------------------

CTextLabel::CTextLabel(QWidget* parent)
    : QLabel(parent), m_crText(GetSysColor(COLOR_WINDOWTEXT)), m_crBack(GetSysColor(COLOR_3DFACE)), m_font(font()) {
  Rebuild();
}

// m_font is the master copy that the font setters change. Passing it to the widget keeps QLabel's
// size hint in step with what paintEvent draws.
void CTextLabel::Rebuild() {
  setFont(m_font);
  update();
}

CTextLabel& CTextLabel::SetText(const QString& text) {
  setText(text);
  return *this;
}
CTextLabel& CTextLabel::SetTextColor(COLORREF c) {
  m_crText = c;
  repaint();
  return *this;
}
CTextLabel& CTextLabel::SetFontBold(BOOL bold) {
  m_font.setWeight(bold ? QFont::Bold : QFont::Normal);
  Rebuild();
  return *this;
}
CTextLabel& CTextLabel::SetFontUnderline(BOOL underline) {
  m_font.setUnderline(underline);
  Rebuild();
  return *this;
}
CTextLabel& CTextLabel::SetFontSize(int size) {
  // A size of zero or less keeps the present size, as Qt accepts only positive pixel sizes.
  if (size > 0) m_font.setPixelSize(size);
  Rebuild();
  return *this;
}
CTextLabel& CTextLabel::SetBkColor(COLORREF c) {
  // Only stored; unlike a new text colour, it shows at the next paint.
  m_crBack = c;
  return *this;
}
CTextLabel& CTextLabel::SetFontName(const QString& face) {
  // At most the first 31 characters of the name are used.
  m_font.setFamily(face.left(31));
  Rebuild();
  return *this;
}
CTextLabel& CTextLabel::SetLink(BOOL link) {
  m_bNotify = link;
  return *this;
}
CTextLabel& CTextLabel::SetLinkCursor(const QCursor& cursor) {
  setCursor(cursor);
  return *this;
}
CTextLabel& CTextLabel::SetLinkUrl(const QString& url) {
  m_strLink = url;
  return *this;
}

void CTextLabel::mousePressEvent(QMouseEvent* e) {
  // A click opens the link only when SetLink has switched it on and an address is set. The base
  // class gets the event in either case.
  if (m_bNotify && e->button() == Qt::LeftButton && !m_strLink.isEmpty()) ZtShellOpen(m_strLink);
  QLabel::mousePressEvent(e);
}

// Replaces QLabel's own painting, so the text is drawn as plain text, markup included, and a
// pixmap set on the label would not appear.
void CTextLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(m_crBack));
  p.setFont(m_font);
  p.setPen(ToQColor(m_crText));
  p.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextWordWrap, text());
}

// ---------------------------------------------------------------------------

CHsiRangeBox::CHsiRangeBox(QWidget* parent) : QWidget(parent) {}

void CHsiRangeBox::SetCenterPercent(float x, float y) {
  m_cx = width() * x * 0.01f;
  m_cy = height() * y * 0.01f;
}

void CHsiRangeBox::ResetRange() {
  const float h = static_cast<float>(height()), w = static_cast<float>(width());
  // The half width is a fifth of the height, not of the width. In a box of 360 x 100 with the
  // centre at x = 10, left is -10 and becomes 0, right is 30, and the range runs from y = 10 to
  // 100.
  m_left = m_cx - 0.2f * h;
  m_right = m_cx + 0.2f * h;
  if (m_left < 0) m_left = 0;
  if (m_right > w) m_right = w;
  m_top = 0.1f * h;
  m_bottom = h;
  SendMessage(parentWidget(), WM_HSI_RANGE_CHANGED, 0, 0);
}

void CHsiRangeBox::paintEvent(QPaintEvent*) {
  const int w = width(), h = height();
  if (w <= 0 || h <= 0) return;
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(ToQColor(m_crBack));
  const BYTE light = static_cast<BYTE>(std::trunc(m_lightness));
  for (int y = 0; y < h; ++y) {
    QRgb* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < w; ++x) {
      RGBQUAD hsl{};
      // HSLtoRGB takes hue, saturation and lightness in the red, green and blue fields. Hue grows
      // to the right and saturation downwards; at a width of 256 the last column gets 254, since x
      // never reaches w.
      hsl.rgbRed = static_cast<BYTE>(std::trunc(static_cast<double>(x) / w * 255));
      hsl.rgbGreen = static_cast<BYTE>(std::trunc(static_cast<double>(y) / h * 255));
      hsl.rgbBlue = light;
      const RGBQUAD c = CxImage::HSLtoRGB(hsl);
      row[x] = qRgb(c.rgbRed, c.rgbGreen, c.rgbBlue);
    }
  }
  QPainter p(&img);
  p.setPen(Qt::white);
  p.setBrush(Qt::NoBrush);
  const int l = static_cast<int>(m_left), t = static_cast<int>(m_top), r = static_cast<int>(m_right),
            b = static_cast<int>(m_bottom);
  // A Win32 rectangle (l, t, r, b) outlines l..r-1 and t..b-1.
  auto box = [&](int x0, int y0, int x1, int y1) {
    // QPainter's outline is one pixel larger than the size it is given, hence the - 1: box(10, 10,
    // 20, 20) covers 10..19. Empty boxes are skipped, as they would get a negative size.
    if (x1 - x0 >= 1 && y1 - y0 >= 1) p.drawRect(x0, y0, x1 - x0 - 1, y1 - y0 - 1);
  };
  if (l <= r && t <= b) {
    box(l, t, r, b);
  } else if (l > r && t <= b) {
    // The range wraps horizontally, so it shows as two boxes: with w = 360, l = 300 and r = 60
    // they are 300..360 and 0..60.
    box(l, t, w, b);
    box(0, t, r, b);
  } else if (l <= r && t > b) {
    box(l, t, r, h);
    box(l, 0, r, b);
  } else {
    // Wrapped both ways, the range is made of the four corners of the field.
    box(0, 0, r, b);
    box(0, t, r, h);
    box(l, 0, w, b);
    box(l, t, w, h);
  }
  const int cx = static_cast<int>(m_cx), cy = static_cast<int>(m_cy);
  // A small cross marks the centre, from 3 pixels left of it to 2 pixels right.
  p.drawLine(cx - 3, cy, cx + 2, cy);
  p.drawLine(cx, cy + 3, cx, cy - 2);
  p.end();
  QPainter screen(this);
  screen.drawImage(0, 0, img);
}

void CHsiRangeBox::mousePressEvent(QMouseEvent* e) {
  const QPoint pt = e->position().toPoint();
  if (e->button() != Qt::LeftButton || !rect().contains(pt)) return;
  m_startX = pt.x();
  m_startY = pt.y();
  m_nDragMode = 4;
  // The old range collapses to the pressed point. The parent hears nothing until the release.
  m_left = m_right = static_cast<float>(pt.x());
  m_top = m_bottom = static_cast<float>(pt.y());
}

void CHsiRangeBox::mouseMoveEvent(QMouseEvent* e) {
  if (m_nDragMode != 4) return;
  if (m_nDragCursor) setCursor(ZtLoadCursor(m_nDragCursor));
  const QPoint pt = e->position().toPoint();
  // Qt keeps sending moves to the pressed widget when the mouse leaves it, so the position is held
  // within the box. The full width is allowed because the right edge is exclusive.
  float r = std::clamp(static_cast<float>(pt.x()), 0.0f, static_cast<float>(width()));
  float b = std::clamp(static_cast<float>(pt.y()), 0.0f, static_cast<float>(height()));
  // The edges are sorted on each move, so a dragged range never wraps, whichever way the mouse
  // goes.
  if (m_startX > r) {
    m_left = r;
    m_right = static_cast<float>(m_startX);
  } else {
    m_left = static_cast<float>(m_startX);
    m_right = r;
  }
  if (m_startY > b) {
    m_top = b;
    m_bottom = static_cast<float>(m_startY);
  } else {
    m_top = static_cast<float>(m_startY);
    m_bottom = b;
  }
  update();
}

void CHsiRangeBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (m_nDragMode == 4) {
    if (m_nDragCursor) setCursor(ZtLoadCursor(m_nDragCursor));
    // The centre moves to the middle of the new range, so left 40 and right 100 give 70. This must
    // come before the message, so that the parent reads the final centre.
    m_cx = m_left + (m_right - m_left) * 0.5f;
    m_cy = m_top + (m_bottom - m_top) * 0.5f;
    update();
  }
  m_nDragMode = -1;
  SendMessage(parentWidget(), WM_HSI_RANGE_CHANGED, 0, 0);
}

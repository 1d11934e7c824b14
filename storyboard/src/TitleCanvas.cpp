/*
 * Edits a title on top of a movie frame: the text can be moved, resized by its corners, given
 * another font and viewed at five zoom steps. Text position and box are kept in frame units with y
 * running upwards from the bottom, and ToFrame and ToDevice convert to and from the viewport.
 * Mouse events go through PressAt, DragTo and Release, with m_nEditMode holding what is being
 * dragged. Changes to the text or font end in Relayout, which rebuilds the font and, unless a
 * corner is being dragged, the text box. Painting and hit testing share the geometry that
 * UpdateScrollBars sets up, so it has to run after a change of zoom or size.
 */
#include <storyboard/TitleCanvas.h>

#include <controls/ColorPicker.h>
#include <ui/winuser.h>

#include <QFontDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Indexed by m_nZoom, from 0 to 4; index 2 is the unscaled view.
constexpr double kZoomFactors[5] = {0.5, 0.75, 1.0, 1.5, 2.0};
constexpr int kHandleHalf = 3;  // device pixels on each side of a corner
// Upper end of the search in MeasureLines, in pixels.
constexpr int kLargestFont = 4096;

// Splits at CR LF pairs alone, so a single line feed stays inside its line. Empty text still gives
// one empty line, which keeps the box one line high.
QStringList LinesOf(const QString& text) { return text.split(QStringLiteral("\r\n")); }

// An empty line is measured as an underscore, so the box keeps some width to grab.
QString Measured(const QString& line) { return line.isEmpty() ? QStringLiteral("_") : line; }

int WidestLine(const QStringList& lines, const QFont& font) {
  const QFontMetrics fm(font);
  int widest = 0;
  for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(Measured(line)));
  return widest;
}

// The height in pixels of a font the font dialog gave back (it speaks points).
int PixelHeight(const QFont& font, const QWidget* w) {
  // pixelSize() is -1 for a font set in points. Then 12 points at 96 dpi give 12 * 96 / 72 = 16
  // pixels.
  if (font.pixelSize() > 0) return font.pixelSize();
  return static_cast<int>(std::lround(font.pointSizeF() * w->logicalDpiY() / 72.0));
}

// The system font dialog with a colour button under it.
bool RunFontDialog(QWidget* parent, QFont& font, COLORREF& color) {
  // The dialog speaks points: start from the points of the pixel height.
  QFont start(font);
  // The reverse of PixelHeight: 20 pixels at 96 dpi are 15 points.
  if (font.pixelSize() > 0) start.setPointSizeF(font.pixelSize() * 72.0 / parent->logicalDpiY());
  QFontDialog dlg(start, parent);
  // The colour row is put into the dialog's own Qt layout, which a native dialog would not offer.
  dlg.setOption(QFontDialog::DontUseNativeDialog);
  auto* row = new QWidget(&dlg);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new QLabel(QStringLiteral("Color"), row));
  auto* picker = new CColorPicker(row);
  picker->setFixedSize(60, 22);
  picker->SetColor(color);
  layout->addWidget(picker);
  layout->addStretch(1);
  // The row goes below the last one and spans all columns. With another kind of layout it is
  // hidden and the colour stays as it came in.
  if (auto* grid = qobject_cast<QGridLayout*>(dlg.layout())) grid->addWidget(row, grid->rowCount(), 0, 1, -1);
  else row->hide();
  // The size list holds whole points: a size left as shown keeps its pixels.
  const double shown = dlg.currentFont().pointSizeF();
  // On cancel neither font nor color has been touched.
  if (dlg.exec() != QDialog::Accepted) return false;
  const int pixels = font.pixelSize();
  font = dlg.selectedFont();
  // At 96 dpi 17 pixels are 12.75 points. If the dialog shows 12 and the user leaves it,
  // converting back would shrink the text to 16, so the old 17 is kept.
  font.setPixelSize(pixels > 0 && font.pointSizeF() == shown ? pixels : PixelHeight(font, parent));
  color = picker->GetColor() & 0xFFFFFF;
  return true;
}

}  // namespace

CTitleCanvas::CTitleCanvas(QWidget* parent) : QAbstractScrollArea(parent) {
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  horizontalScrollBar()->setSingleStep(10);
  horizontalScrollBar()->setPageStep(100);
  verticalScrollBar()->setSingleStep(10);
  verticalScrollBar()->setPageStep(100);
  setFrameShape(QFrame::Box);
  // Mouse events reach the viewport, not the frame around it, so tracking is set there. Without it
  // the cursor would not change on hovering.
  viewport()->setMouseTracking(true);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

// The limit counts UTF-16 units, so the result can be one unit shorter than kFaceNameChars.
QString CTitleCanvas::FitFaceName(const QString& face) {
  if (face.size() <= kFaceNameChars) return face;
  int n = kFaceNameChars;
  if (face.at(n - 1).isHighSurrogate()) --n;  // keep a surrogate pair whole
  return face.left(n);
}

QFont CTitleCanvas::FontOfHeight(int height) const {
  QFont f(m_font.faceName);
  // Qt refuses pixel sizes of zero or less.
  f.setPixelSize(std::max(1, height));
  f.setBold(m_font.weight != 0);
  f.setItalic(m_font.italic);
  f.setUnderline(m_font.underline);
  return f;
}

// Replaces text, position, style and drawing colour together and rebuilds m_pFont from them.
// Callers that change one thing pass the current values for the rest.
void CTitleCanvas::Relayout(const QString& text, const QString& faceName, int fontSize, bool bold, bool underline,
                            bool italic, COLORREF color, int x, int y) {
  // The arguments may be this canvas's own members: copy them first.
  const QString newText = text, face = FitFaceName(faceName);
  m_strText = newText;
  m_nX = x;
  m_nY = y;
  m_font = FontDescription{};
  m_font.height = fontSize;
  m_font.weight = bold ? 1 : 0;
  m_font.italic = italic;
  m_font.underline = underline;
  m_font.faceName = face;
  m_crDrawColor = color;
  m_pFont = FontOfHeight(fontSize);
  // While a corner is dragged the box belongs to the pointer and the font follows it. Measuring
  // the text here would pull the box away from the pointer; Release measures it afterwards.
  if (m_nEditMode < UpperLeft) UpdateTextBox();
  viewport()->update();
}

// Draws in m_crTextColor, the chosen colour, and so also brings a colour set by SetTextColor into
// use.
void CTitleCanvas::SetText(const QString& text) {
  Relayout(text, m_font.faceName, m_font.height, m_font.weight != 0, m_font.underline, m_font.italic,
           m_crTextColor & 0xFFFFFF, m_nX, m_nY);
}

// Shifts text that sticks out on the right back into the frame. In a frame 352 wide, text 300 wide
// at x = 100 ends at 400 and moves to 352 - 300 = 52. Text wider than the frame goes to 0, and
// text already at or left of 0 stays.
void CTitleCanvas::KeepTextInside() {
  UpdateTextBox();
  const int width = m_rcText.right - m_rcText.left;
  if (m_rcText.right <= m_nFrameWidth || m_nX <= 0) return;
  Relayout(m_strText, m_font.faceName, m_font.height, m_font.weight != 0, m_font.underline, m_font.italic,
           m_crDrawColor & 0xFFFFFF, std::max(0, m_nFrameWidth - width), m_nY);
  // Relayout leaves the box alone during a corner drag, so it is measured here in any case.
  UpdateTextBox();
}

void CTitleCanvas::RefreshLayout() { SetText(m_strText); }

// Just stores the colour; the drawn text changes at the next SetText, RefreshLayout or ChooseFont.
int CTitleCanvas::SetTextColor(COLORREF color) {
  m_crTextColor = color;
  return 1;
}

// Keeps the pointer, not a copy, so the caller's picture must outlive its use here. A null pointer
// or null image falls back to a 352 by 240 frame without a picture.
void CTitleCanvas::SetBackgroundBitmap(const QImage* picture) {
  m_pBackground = picture != nullptr && !picture->isNull() ? picture : nullptr;
  m_nFrameWidth = m_pBackground ? m_pBackground->width() : 352;
  m_nFrameHeight = m_pBackground ? m_pBackground->height() : 240;
  RefreshLayout();
}

double CTitleCanvas::ZoomFactor() const { return kZoomFactors[m_nZoom]; }

// Returns 0 at the last step and changes nothing.
int CTitleCanvas::ZoomIn() {
  if (m_nZoom >= 4) return 0;
  ++m_nZoom;
  UpdateScrollBars();
  RefreshLayout();
  return 1;
}

int CTitleCanvas::ZoomOut() {
  if (m_nZoom <= 0) return 0;
  --m_nZoom;
  UpdateScrollBars();
  RefreshLayout();
  return 1;
}

int CTitleCanvas::ZoomDefault() {
  m_nZoom = 2;
  UpdateScrollBars();
  RefreshLayout();
  return 1;
}

// Works out the client, scaled and view rectangles and the scroll ranges for the current zoom.
// With a client 400 wide, factor 2 gives a scaled width of 800 and a range of 0 to 400, while
// factor 0.5 gives 200 inside a view of 400.
void CTitleCanvas::UpdateScrollBars() {
  m_bScrollDirty = false;
  const double f = ZoomFactor();
  m_rcClient = viewport()->rect();
  m_rcScaled = QRect(0, 0, static_cast<int>(m_rcClient.width() * f), static_cast<int>(m_rcClient.height() * f));
  m_rcView = m_rcScaled;
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  if (f == 1.0) {
    h->setRange(0, 0);
    v->setRange(0, 0);
  } else if (f < 1.0) {
    // The smaller frame is centred over about the client size.
    m_rcView = QRect(0, 0, static_cast<int>(m_rcScaled.width() / f), static_cast<int>(m_rcScaled.height() / f));
    // Rounding can leave the view narrower than the client: 401 at factor 0.5 becomes 200 and then
    // 400. The max keeps the range from going negative.
    const int hr = std::max(0, m_rcView.width() - m_rcClient.width());
    const int vr = std::max(0, m_rcView.height() - m_rcClient.height());
    h->setRange(0, hr);
    v->setRange(0, vr);
    h->setValue(hr / 2);
    v->setValue(vr / 2);
  } else {
    h->setRange(0, std::max(0, m_rcScaled.width() - m_rcClient.width()));
    v->setRange(0, std::max(0, m_rcScaled.height() - m_rcClient.height()));
    h->setValue(0);
    v->setValue(0);
  }
}

// Gives the viewport position of the frame's top left corner. A scaled width of 200 in a view of
// 400 starts at 100, plus half of what the movie's shape leaves free, minus the scroll value.
QPointF CTitleCanvas::Origin() const {
  // The frame keeps the movie's shape, centred in the scaled area.
  const QSizeF s = Scaled();
  return QPointF((m_rcView.width() - m_rcScaled.width()) / 2 - horizontalScrollBar()->value() +
                     (std::max(1, m_rcScaled.width()) - s.width()) / 2,
                 (m_rcView.height() - m_rcScaled.height()) / 2 - verticalScrollBar()->value() +
                     (std::max(1, m_rcScaled.height()) - s.height()) / 2);
}

// Fits the movie's shape into the scaled area: 400 by 240 is wider than 4:3, so the height rules
// and the result is 320 by 240. The lower bounds of 1 keep ToFrame from dividing by zero in a
// collapsed widget.
QSizeF CTitleCanvas::Scaled() const {
  const double w = std::max(1, m_rcScaled.width()), h = std::max(1, m_rcScaled.height());
  const double aspect = m_dMovieAspect > 0.0 ? m_dMovieAspect : 4.0 / 3.0;
  return w / h > aspect ? QSizeF(std::max(1.0, std::floor(h * aspect)), h)
                        : QSizeF(w, std::max(1.0, std::floor(w / aspect)));
}

// Flips y as it scales: with a frame 240 high shown 480 high, a point 120 pixels below the origin
// becomes 240 - 60 = 180.
QPoint CTitleCanvas::ToFrame(QPointF device) const {
  const QPointF o = Origin();
  const QSizeF s = Scaled();
  return QPoint(static_cast<int>(std::lround((device.x() - o.x()) * m_nFrameWidth / s.width())),
                static_cast<int>(std::lround(m_nFrameHeight - (device.y() - o.y()) * m_nFrameHeight / s.height())));
}

// The inverse of ToFrame, without the rounding to whole units.
QPointF CTitleCanvas::ToDevice(QPointF frame) const {
  const QPointF o = Origin();
  const QSizeF s = Scaled();
  return QPointF(o.x() + frame.x() * s.width() / m_nFrameWidth,
                 o.y() + (m_nFrameHeight - frame.y()) * s.height() / m_nFrameHeight);
}

// The text hangs down from m_nY: two lines of height 20 at m_nY = 200 give a top of 200 and a
// bottom of 160. So top is the larger number, which the hit tests rely on.
void CTitleCanvas::UpdateTextBox() {
  if (!m_pFont) return;
  const QFontMetrics fm(*m_pFont);
  const QStringList lines = LinesOf(m_strText);
  const int widest = WidestLine(lines, *m_pFont);
  const int sum = fm.height() * static_cast<int>(lines.size());
  m_rcText = Box{m_nX, m_nY - sum, m_nX + widest, m_nY};
  if (m_rcText.left > m_rcText.right) std::swap(m_rcText.left, m_rcText.right);
  if (m_rcText.bottom > m_rcText.top) std::swap(m_rcText.bottom, m_rcText.top);
}

// Finds the largest pixel size at which the widest line fits the box's width; the height is not
// considered. It returns 1 even when that does not fit.
int CTitleCanvas::MeasureLines(const Box& box, const QString& text, const QFont& font) {
  const QStringList lines = LinesOf(text);
  auto fits = [&](int h) {
    QFont f(font);
    f.setPixelSize(h);
    return WidestLine(lines, f) <= box.Width();
  };
  if (!fits(1)) return 1;
  int lo = 1, hi = kLargestFont;  // fits(lo) holds
  if (fits(hi)) return hi;
  // fits(lo) holds and fits(hi) fails throughout, so the loop may stop once they are neighbours:
  // lo 20 and hi 21 give 20. This relies on text growing wider with its size.
  while (hi - lo > 1) {
    const int mid = (lo + hi) / 2;
    (fits(mid) ? lo : hi) = mid;
  }
  return lo;
}

// Turns the handle's device pixels into frame units, so the area to grab looks the same at each
// zoom. A frame 352 wide shown 704 wide has hx = 3 * 352 / 704 = 1.5.
QRectF CTitleCanvas::HandleRect(QPoint corner) const {
  const QSizeF s = Scaled();
  const double hx = kHandleHalf * m_nFrameWidth / s.width(), hy = kHandleHalf * m_nFrameHeight / s.height();
  return QRectF(corner.x() - hx, corner.y() - hy, 2 * hx, 2 * hy);
}

// The order matters in a small box whose handles overlap, because HitCorner takes the first match.
std::array<CTitleCanvas::Corner, 4> CTitleCanvas::Corners() const {
  const Box& b = m_rcText;
  return {{{UpperLeft, {b.left, b.top}},
           {LowerRight, {b.right, b.bottom}},
           {UpperRight, {b.right, b.top}},
           {LowerLeft, {b.left, b.bottom}}}};
}

int CTitleCanvas::HitCorner(QPoint p) const {
  for (const Corner& c : Corners()) {
    const QRectF r = HandleRect(c.corner);
    if (p.x() >= r.left() && p.x() <= r.right() && p.y() >= r.top() && p.y() <= r.bottom()) return c.mode;
  }
  return Idle;
}

void CTitleCanvas::PressAt(QPoint p) {
  // Uses the result as a condition, so Idle has to be zero and the corner modes nonzero.
  if (const int corner = HitCorner(p)) {
    m_ptPress = p;
    m_nEditMode = corner;
    viewport()->update();
  }
  // A press on the part of a handle inside the box moves the text.
  if (p.x() >= m_rcText.left && p.x() <= m_rcText.right && p.y() >= m_rcText.bottom && p.y() <= m_rcText.top) {
    m_nEditMode = Moving;
    m_ptPress = p;
    // The text position at the press. DragTo adds the whole pointer distance to it, so the
    // clamping there does not build up an error.
    m_ptRef = QPoint(m_nX, m_nY);
  }
}

void CTitleCanvas::DragTo(QPoint p) {
  if (m_nEditMode == Moving) {
    const int w = m_nFrameWidth, h = m_nFrameHeight;
    // Lets the text go up to half a frame outside on either side, less 5 units: for a width of
    // 352, from -171 to 523.
    m_nX = std::clamp(m_ptRef.x() + (p.x() - m_ptPress.x()), 5 - w / 2, 3 * w / 2 - 5);
    m_nY = std::clamp(m_ptRef.y() + (p.y() - m_ptPress.y()), 5 - h / 2, 3 * h / 2 - 5);
    UpdateTextBox();
    viewport()->update();
    return;
  }
  if (m_nEditMode < UpperLeft) return;
  Box& b = m_rcText;
  // In corner modes the distance counts from the last accepted position, because m_ptPress moves
  // along with the edge. Each axis is accepted on its own.
  const int dx = p.x() - m_ptPress.x(), dy = p.y() - m_ptPress.y();
  const bool left = m_nEditMode == UpperLeft || m_nEditMode == LowerLeft;
  const bool upper = m_nEditMode == UpperLeft || m_nEditMode == UpperRight;
  // Each edge follows the pointer while the box stays kMinBox wide and high;
  // past that it stops at the limit and the pointer coordinate is not taken.
  if (left) {
    if (b.left + dx > b.right - kMinBox) b.left = b.right - kMinBox;
    else b.left += dx, m_ptPress.setX(p.x());
  } else {
    if (b.right + dx < b.left + kMinBox) b.right = b.left + kMinBox;
    else b.right += dx, m_ptPress.setX(p.x());
  }
  if (upper) {
    if (b.top + dy < b.bottom + kMinBox) b.top = b.bottom + kMinBox;
    else b.top += dy, m_ptPress.setY(p.y());
  } else {
    if (b.bottom + dy > b.top - kMinBox) b.bottom = b.top - kMinBox;
    else b.bottom += dy, m_ptPress.setY(p.y());
  }
  // m_nX and m_nY are the text's left and top edges, so they follow these edges of the box. This
  // has to come before FitFontToBox, which hands them to Relayout.
  if (left) m_nX = b.left;
  if (m_nEditMode != LowerRight) m_nY = b.top;
  FitFontToBox();
}

// Only the box's width decides the new size. The box itself stays as dragged, since Relayout does
// not measure it in a corner mode.
void CTitleCanvas::FitFontToBox() {
  const int h = MeasureLines(m_rcText, m_strText, FontOfHeight(m_font.height));
  Relayout(m_strText, m_font.faceName, h, m_font.weight != 0, m_font.underline, m_font.italic, m_crDrawColor, m_nX,
           m_nY);
}

void CTitleCanvas::Release() {
  if (m_nEditMode == Idle) return;
  m_nEditMode = Idle;
  // The box follows the text at its new size.
  UpdateTextBox();
  viewport()->update();
}

void CTitleCanvas::ChooseFont() {
  QFont font(m_font.faceName);
  font.setPixelSize(std::max(1, m_font.height));
  font.setWeight(m_font.weight != 0 ? QFont::Bold : QFont::Normal);
  font.setItalic(m_font.italic);
  font.setUnderline(m_font.underline);
  COLORREF color = m_crTextColor;
  // m_chooseFont, when set, takes the place of the dialog and has to fill font and color in the
  // same way.
  const bool chosen = m_chooseFont ? m_chooseFont(font, color) : RunFontDialog(this, font, color);
  if (chosen) {
    m_font.faceName = FitFaceName(font.family());
    // A font given back in points has no pixel size and must be converted, because the canvas
    // works in pixels.
    m_font.height = font.pixelSize() > 0 ? font.pixelSize() : PixelHeight(font, this);
    m_font.weight = font.weight() >= QFont::Bold ? 1 : 0;
    m_font.italic = font.italic();
    m_font.underline = font.underline();
    m_crTextColor = color;
  }
  // Also runs after a cancel, with the old values, and switches the drawing to the chosen text
  // colour.
  Relayout(m_strText, m_font.faceName, m_font.height, m_font.weight != 0, m_font.underline, m_font.italic,
           m_crTextColor & 0xFFFFFF, m_nX, m_nY);
}

void CTitleCanvas::paintEvent(QPaintEvent*) {
  if (m_bScrollDirty) UpdateScrollBars();
  QPainter p(viewport());
  p.fillRect(viewport()->rect(), Qt::white);
  const QPointF o = Origin();
  const QSizeF s = Scaled();
  QTransform toDevice;
  toDevice.translate(o.x(), o.y());
  toDevice.scale(s.width() / m_nFrameWidth, s.height() / m_nFrameHeight);
  // Frame units drawn top-down: y' = frame height - y.
  p.setTransform(toDevice);
  const QRectF frame(0, 0, m_nFrameWidth, m_nFrameHeight);
  if (m_bColorBackground) p.fillRect(frame, ToQColor(m_crBackground & 0xFFFFFF));
  else if (m_pBackground) p.drawImage(frame, *m_pBackground);
  // Before the first layout there is no font, so just the background is painted.
  if (!m_pFont) return;
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(*m_pFont);
  p.setPen(ToQColor(m_crDrawColor & 0xFFFFFF));
  const QFontMetrics fm(*m_pFont);
  // Painting runs downwards: in a frame 240 high, m_nY = 200 starts 40 below the top. drawText
  // takes the baseline, hence the added ascent.
  int top = m_nFrameHeight - m_nY;
  for (const QString& line : LinesOf(m_strText)) {
    p.drawText(QPointF(m_nX, top + fm.ascent()), line);
    // The same line height as in UpdateTextBox, so the text and its box agree.
    top += fm.height();
  }
  // The box's handles, a fixed size on screen.
  p.resetTransform();
  p.setPen(Qt::black);
  for (const Corner& c : Corners()) {
    const QPointF d = ToDevice(c.corner);
    p.setBrush(m_nEditMode == c.mode ? Qt::black : Qt::white);
    p.drawRect(QRectF(d.x() - kHandleHalf, d.y() - kHandleHalf, 2 * kHandleHalf, 2 * kHandleHalf));
  }
}

void CTitleCanvas::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  // The scroll geometry follows the new viewport size and must be ready before the layout
  // repaints.
  UpdateScrollBars();
  RefreshLayout();
}

// Origin reads the scroll bars, so a repaint is all that scrolling needs.
void CTitleCanvas::scrollContentsBy(int, int) { viewport()->update(); }

void CTitleCanvas::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) PressAt(ToFrame(e->position()));
  e->accept();
}

void CTitleCanvas::mouseMoveEvent(QMouseEvent* e) {
  const QPoint p = ToFrame(e->position());
  // The drag comes first so that the cursor below is chosen from the box's new position.
  if (m_nEditMode != Idle) DragTo(p);
  // During a drag the active mode decides the cursor, even when the pointer has left the handle.
  const int corner = m_nEditMode == Idle ? HitCorner(p) : m_nEditMode;
  const bool inside =
      p.x() >= m_rcText.left && p.x() <= m_rcText.right && p.y() >= m_rcText.bottom && p.y() <= m_rcText.top;
  if (corner == UpperLeft || corner == LowerRight) viewport()->setCursor(Qt::SizeFDiagCursor);
  else if (corner == UpperRight || corner == LowerLeft) viewport()->setCursor(Qt::SizeBDiagCursor);
  else if (corner == Moving || inside) viewport()->setCursor(Qt::SizeAllCursor);
  else viewport()->unsetCursor();
}

void CTitleCanvas::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) Release();
  e->accept();
}

void CTitleCanvas::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    // Ends any drag before the dialog opens, so that later mouse moves do not carry on moving the
    // text.
    Release();
    ChooseFont();
  }
}

void CTitleCanvas::wheelEvent(QWheelEvent* e) {
  if (e->angleDelta().y() > 0) ZoomIn();
  else ZoomOut();
  e->accept();
}

/*
 * Draws a button from images held in reference-counted lists that buttons of equal image size and
 * depth share. Loading fills a list and records one index per look; the mouse handlers and
 * SetState then change only flags and ask for a repaint, and CurrentImage turns those flags into
 * an index when painting. The lists sit in a global without locking, so loading and destroying
 * buttons belongs on the GUI thread.
 */
#include <controls/SkinButton.h>

#include <ui/resources.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>

QList<CSkinImageList*> g_skinImageLists;

QImage ZtLoadBmpFile(const QString& path, int* depth) {
  if (path.isEmpty() || !QFileInfo(path).isFile()) return QImage();
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QImage();
  const QByteArray head = f.read(30);
  if (head.size() < 30 || head[0] != 'B' || head[1] != 'M') return QImage();
  QImage img;
  f.seek(0);
  if (!img.loadFromData(f.readAll(), "BMP")) return QImage();
  // Bytes 28 and 29 of a BMP file hold the bits per pixel, low byte first. They are read from the
  // header because the conversion below makes every image 32-bit. On failure the caller's depth
  // stays as it was.
  if (depth) *depth = static_cast<unsigned char>(head[28]) | (static_cast<unsigned char>(head[29]) << 8);
  return img.convertToFormat(QImage::Format_RGB32);
}

CSkinButton::CSkinButton(QWidget* parent) : QAbstractButton(parent) {
  // Without tracking, moves arrive only while a mouse button is held, and mouseMoveEvent could not
  // set the hover cursor.
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover, false);
  setFocusPolicy(Qt::NoFocus);
}

CSkinButton::~CSkinButton() { Release(); }

void CSkinButton::Release() {
  if (!m_pImageList) return;
  // The last button to leave deletes the list. It must also come out of the global list, or a
  // later Load would match a dangling pointer.
  if (--m_pImageList->references < 1) {
    g_skinImageLists.removeOne(m_pImageList);
    delete m_pImageList;
  }
  m_pImageList = nullptr;
}

BOOL CSkinButton::LoadBitmapFiles(const QString& normal, const QString& mask, const QString& over,
                                  const QString& down, const QString& inactive) {
  int depth = 0;
  QImage images[5];
  images[0] = ZtLoadBmpFile(normal, &depth);
  images[1] = ZtLoadBmpFile(mask);
  images[2] = ZtLoadBmpFile(over);
  images[3] = ZtLoadBmpFile(down);
  images[4] = ZtLoadBmpFile(inactive);
  return Load(images, depth);
}

BOOL CSkinButton::LoadBitmaps(UINT normal, UINT mask, UINT over, UINT down, UINT inactive) {
  QImage images[5];
  const UINT ids[5] = {normal, mask, over, down, inactive};
  for (int i = 0; i < 5; ++i)
    if (ids[i]) images[i] = ZtLoadBitmap(ids[i]);
  return Load(images, 32);  // resources come as screen-depth bitmaps
}

BOOL CSkinButton::Load(const QImage img[5], int depth) {
  // Without a normal image, painting stops, but a list from an earlier load is kept until the next
  // successful load or the destructor.
  if (img[0].isNull()) {
    m_bLoaded = false;
    return 0;
  }
  // A second load gives up the list of the first.
  Release();
  m_nImageWidth = img[0].width();
  m_nImageHeight = img[0].height();
  CSkinImageList* list = nullptr;
  for (CSkinImageList* l : g_skinImageLists)
    if (l->width == m_nImageWidth && l->height == m_nImageHeight && l->depth == depth) {
      list = l;
      break;
    }
  if (!list) {
    list = new CSkinImageList(m_nImageWidth, m_nImageHeight, depth);
    g_skinImageLists.append(list);
  }
  ++list->references;
  m_pImageList = list;
  // Images are only ever appended, so indexes held by other buttons sharing the list stay valid.
  const int index = list->Add(img[0]);
  // Every look starts as the normal image, so missing ones fall back to it. If normal lands at 4
  // and only a down image follows at 5, m_nImage becomes {4, 4, 5, 4}.
  for (int& i : m_nImage) i = index;
  // over, down, inactive; an image of another size would not fit the list.
  for (int state = 1; state <= 3; ++state) {
    const QImage& s = img[state + 1];
    if (!s.isNull() && s.size() == img[0].size()) m_nImage[state] = list->Add(s);
  }
  // Must come before the mask step, as SetRegionFromBitmap refuses to work while this is false.
  m_bLoaded = true;
  if (!img[1].isNull()) SetRegionFromBitmap(img[1]);
  update();
  return 1;
}

void CSkinButton::SetState(int state) {
  m_nState = state;
  Redraw();
}

void CSkinButton::Redraw() {
  // Dropping the hover makes the new state's image appear even with the pointer over the button.
  m_bHover = false;
  update();
}

BOOL CSkinButton::SetRegionFromBitmap(const QImage& bitmap) {
  if (!m_bLoaded) return FALSE;
  const QRegion region = BitmapToRegion(bitmap, m_crTransparent, 0);
  // An empty region, from a mask that is transparent throughout, leaves the widget's shape
  // unchanged.
  if (!region.isEmpty()) setMask(region);
  return TRUE;
}

QRegion CSkinButton::BitmapToRegion(const QImage& bitmap, COLORREF transparent, COLORREF tolerance) {
  if (bitmap.isNull()) return QRegion();
  const QImage img = bitmap.convertToFormat(QImage::Format_RGB32);
  const int lr = GetRValue(transparent), lg = GetGValue(transparent), lb = GetBValue(transparent);
  // The tolerance only widens the range upwards from the transparent colour, each channel capped
  // at 255.
  const int hr = std::min(lr + GetRValue(tolerance), 255), hg = std::min(lg + GetGValue(tolerance), 255),
            hb = std::min(lb + GetBValue(tolerance), 255);
  QRegion region;
  QVector<QRect> batch;
  batch.reserve(2000);
  auto flush = [&] {
    if (batch.isEmpty()) return;
    QRegion part;
    // setRects needs non-overlapping rectangles sorted by top, then left, which the scan order
    // below provides.
    part.setRects(batch.constData(), static_cast<int>(batch.size()));
    region = region.united(part);
    batch.clear();
  };
  for (int y = 0; y < img.height(); ++y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
    int x = 0;
    while (x < img.width()) {
      auto inside = [&](QRgb p) {
        const int r = qRed(p), g = qGreen(p), b = qBlue(p);
        return r >= lr && r <= hr && g >= lg && g <= hg && b >= lb && b <= hb;
      };
      while (x < img.width() && inside(row[x])) ++x;
      // In a row of six pixels where only 2 to 4 are opaque, x0 is 2 and x stops at 5, giving a
      // rectangle 3 wide and 1 high.
      const int x0 = x;
      while (x < img.width() && !inside(row[x])) ++x;
      if (x > x0) {
        batch.append(QRect(x0, y, x - x0, 1));
        if (batch.size() == 2000) flush();
      }
    }
  }
  flush();
  return region;
}

int CSkinButton::CurrentImage() const {
  if (!isEnabled()) return m_nImage[3];
  // The state picks the image directly only without hover; the clamp keeps an outside value within
  // the four entries.
  if (!m_bHover) return m_nImage[std::clamp(m_nState, 0, 3)];
  // Under the pointer, state 2 keeps the down image even when not pressed, and state 1 keeps the
  // over image even when pressed.
  if (!m_bPressed) return m_nState == 2 ? m_nImage[2] : m_nImage[1];
  return m_nState == 1 ? m_nImage[1] : m_nImage[2];
}

void CSkinButton::paintEvent(QPaintEvent*) {
  if (!m_bLoaded || !m_pImageList) return;
  QPainter p(this);
  const int index = CurrentImage();
  if (!isEnabled()) m_bHover = false;
  if (index >= 0 && index < static_cast<int>(m_pImageList->images.size()))
    p.drawImage(m_nImageX, m_nImageY, m_pImageList->images[index]);
  DrawCaption(p, !isEnabled());
}

void CSkinButton::CalcLayout() {
  // Above 6 the owner's m_rcText and image position are used as they stand.
  if (!m_bText || m_nAlign > 6) return;
  // Alignments 0 to 3 put the image at the top, left, right or bottom, with the text in the
  // remaining space. QRect's corner points are inclusive, hence the -1. A 100x40 button with a
  // 20x20 image and alignment 1 gets the image at (0, 10) and text from x 20 to 99.
  const int l = 0, t = 0, r = width(), b = height(), w = m_nImageWidth, h = m_nImageHeight;
  const int cx = (r - l) > w ? (r - l - w) / 2 : 0;
  const int cy = (b - t) > h ? (b - t - h) / 2 : 0;
  switch (m_nAlign) {
    case 0: m_rcText = QRect(QPoint(l, t + h), QPoint(r - 1, b - 1)); m_nImageX = cx; m_nImageY = 0; break;
    case 1: m_rcText = QRect(QPoint(l + w, t), QPoint(r - 1, b - 1)); m_nImageX = 0; m_nImageY = cy; break;
    case 2: m_rcText = QRect(QPoint(l, t), QPoint(r - w - 1, b - 1)); m_nImageX = r - w; m_nImageY = cy; break;
    case 3:
      m_rcText = QRect(QPoint(l + m_nTextOffsetX, t + m_nTextOffsetY), QPoint(r - 1, b - h - 1));
      m_nImageX = cx;
      m_nImageY = b - h;
      break;
    case 4: m_rcText = rect(); m_nImageX = 0; m_nImageY = 0; break;
    default: m_rcText = QRect(QPoint(l + m_nTextIndent, t), QPoint(r - 1, b - 1)); break;
  }
}

void CSkinButton::DrawCaption(QPainter& p, bool disabled) {
  if (!m_bText) return;
  CalcLayout();
  QFont f = font();
  if (m_nFontSize) f.setPointSize(m_nFontSize);
  p.setFont(f);
  // The widget's text is copied once; after that, a changed text() is not picked up while
  // m_strCaption is filled.
  if (m_strCaption.isEmpty()) m_strCaption = text();
  // Colour 0 means no fill, so black cannot be chosen as a background.
  if (m_crBack) p.fillRect(rect(), ToQColor(m_crBack));
  p.setPen(disabled ? ToQColor(GetSysColor(COLOR_GRAYTEXT)) : ToQColor(m_crText));
  const int flags = m_nAlign == 6 ? (Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine)
                                  : (Qt::AlignCenter | Qt::TextSingleLine);
  p.drawText(m_rcText, flags, m_strCaption);
}

void CSkinButton::enterEvent(QEnterEvent* e) {
  // Dragging in from outside with the left button down does not light the button.
  if (!(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
    m_bHover = true;
    update();
  }
  QAbstractButton::enterEvent(e);
}

void CSkinButton::leaveEvent(QEvent* e) {
  if (m_bHover) {
    m_bHover = false;
    m_bPressed = false;
    update();
  }
  QAbstractButton::leaveEvent(e);
}

void CSkinButton::mouseMoveEvent(QMouseEvent* e) {
  if (m_nHoverCursorId) {
    bool found = false;
    const QCursor c = ZtLoadCursor(m_nHoverCursorId, nullptr, &found);
    setCursor(found ? c : QCursor(Qt::BlankCursor));
  }
  const bool inside = rect().contains(e->position().toPoint());
  // A left button pressed elsewhere leaves isDown() false, so dragging across does not light this
  // button.
  if (inside && !m_bHover && !(e->buttons() & Qt::LeftButton && !isDown())) {
    m_bHover = true;
    m_bPressed = (e->buttons() & Qt::LeftButton) != 0;
    update();
  } else if (!inside && m_bHover) {
    // Left while the button is held: the over look goes, the grab stays.
    m_bHover = false;
    m_bPressed = false;
    update();
  }
  QAbstractButton::mouseMoveEvent(e);
}

void CSkinButton::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    m_bPressed = true;
    m_bHover = rect().contains(e->position().toPoint());
    update();
  }
  QAbstractButton::mousePressEvent(e);
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    // Both flags fall before the base class emits clicked, so a handler finds the plain look of
    // m_nState. The next move inside lights the button again.
    m_bHover = false;
    m_bPressed = false;
    update();
  }
  QAbstractButton::mouseReleaseEvent(e);
}

/*
 * A label with its own colours and font that can open a link when clicked. The setters return the
 * label so that calls can be chained; the font setters change m_font and pass it on through
 * Rebuild, and paintEvent draws from these members instead of using QLabel's painting.
 */
#include <controls/TextLabel.h>

#include <shellapi/shellapi.h>

#include <QMouseEvent>
#include <QPainter>

CTextLabel::CTextLabel(QWidget* parent)
    : QLabel(parent), m_crText(GetSysColor(COLOR_WINDOWTEXT)), m_crBack(GetSysColor(COLOR_3DFACE)), m_font(font()) {
  Rebuild();
}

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
  // The size is in pixels; zero or less keeps the current size.
  if (size > 0) m_font.setPixelSize(size);
  Rebuild();
  return *this;
}
CTextLabel& CTextLabel::SetBkColor(COLORREF c) {
  // Does not repaint, so the colour appears at the next paint.
  m_crBack = c;
  return *this;
}
CTextLabel& CTextLabel::SetFontName(const QString& face) {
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
  // A click opens something only when SetLink has turned links on and SetLinkUrl has given a
  // target.
  if (m_bNotify && e->button() == Qt::LeftButton && !m_strLink.isEmpty()) ZtShellOpen(m_strLink);
  QLabel::mousePressEvent(e);
}

void CTextLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), ToQColor(m_crBack));
  p.setFont(m_font);
  p.setPen(ToQColor(m_crText));
  // Drawn as plain text, so markup in it appears literally.
  p.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextWordWrap, text());
}

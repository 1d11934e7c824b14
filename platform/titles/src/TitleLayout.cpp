/*
 * Turns parameter text into a style, then measures, paints and fades the title that the style
 * describes. ZtParseTitleParameters receives its entries from ZtForEachTitleEntry and fills a
 * ZtTitleStyle, which the other functions only read. Measuring and drawing share FontOf and
 * TopLeft, so the rectangle and the painted lines agree for the same frame size. Nothing is kept
 * between calls.
 */
#include <titles/TitleLayout.h>

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Red sits in the low byte, so 0x00FFFF is yellow.
QColor ColorOf(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The size follows the frame's height alone: 50 becomes 25 on a frame 240 high. It is kept at 1 or
// more because Qt rejects a pixel size of zero or less.
QFont FontOf(const ZtTitleStyle& style, int height) {
  QFont font(QString::fromStdString(style.fontName));
  const double sy = static_cast<double>(height) / kTitleLayoutHeight;
  font.setPixelSize(std::max(1, static_cast<int>(style.fontSize * sy + 0.5)));
  font.setBold(style.bold);
  font.setItalic(style.italic);
  font.setUnderline(style.underline);
  return font;
}

// Flips y, as Qt counts downward: 320, 240 on a 1440 x 960 frame gives 640 and 960 - 480 = 480.
QPoint TopLeft(const ZtTitleStyle& style, int width, int height) {
  const double sx = static_cast<double>(width) / kTitleLayoutWidth;
  const double sy = static_cast<double>(height) / kTitleLayoutHeight;
  return {static_cast<int>(style.x * sx + 0.5), height - static_cast<int>(style.y * sy + 0.5)};
}

}  // namespace

long ZtLeadingInteger(const std::string& value) {
  size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  long long n = 0;
  // Capping at 2^32 on each digit keeps a long number from overflowing, while staying beyond the
  // final range: "99999999999" ends as 2147483647.
  for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i)
    n = std::min<long long>(n * 10 + (value[i] - '0'), 1LL << 32);
  n = negative ? -n : n;
  return static_cast<long>(std::clamp<long long>(n, -2147483648LL, 2147483647LL));
}

void ZtForEachTitleEntry(const std::string& text,
                         const std::function<void(const std::string& key, const std::string& value)>& entry) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // A CR LF pair counts as one line end; a lone CR or LF also ends a line.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++pos;
    // The key ends at the first "=" after at least one other character.
    size_t eq = line.find('=', line.find_first_not_of('='));
    if (line.empty() || eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    entry(key, line.substr(eq + 1));
  }
}

ZtTitleStyle ZtParseTitleParameters(const std::string& text) {
  ZtTitleStyle s;
  // When a key is repeated the last value wins, except that each "title" adds a line. Numbers are
  // decimal, so textcolor=255 is red. The fade times go through atof, which follows the process's
  // numeric locale for the decimal point.
  ZtForEachTitleEntry(text, [&s](const std::string& key, const std::string& value) {
    const long n = ZtLeadingInteger(value);
    if (key == "title") s.lines.push_back(value);
    else if (key == "fontname") s.fontName = value;
    else if (key == "fontsize") s.fontSize = static_cast<int>(n);
    else if (key == "x") s.x = static_cast<int>(n);
    else if (key == "y") s.y = static_cast<int>(n);
    else if (key == "textcolor") s.textColor = static_cast<COLORREF>(n);
    else if (key == "bold") s.bold = n != 0;
    else if (key == "italic") s.italic = n != 0;
    else if (key == "underline") s.underline = n != 0;
    else if (key == "shadow") s.shadow = n != 0;
    else if (key == "shadowcolor") s.shadowColor = static_cast<COLORREF>(n);
    else if (key == "outline") s.outline = n != 0;
    else if (key == "outlinecolor") s.outlineColor = static_cast<COLORREF>(n);
    else if (key == "outlinesize") s.outlineSize = static_cast<int>(std::clamp(n, 0L, 64L));
    else if (key == "backcolor") s.backColor = n < 0 ? -1 : (n & 0xFFFFFF);
    else if (key == "fadein") s.fadeIn = std::max(0.0, std::atof(value.c_str()));
    else if (key == "fadeout") s.fadeOut = std::max(0.0, std::atof(value.c_str()));
  });
  return s;
}

QRect ZtTitleTextRect(const ZtTitleStyle& style, int width, int height) {
  if (style.lines.empty() || width <= 0 || height <= 0) return {};
  const QFontMetrics fm(FontOf(style, height));
  int w = 0;
  for (const auto& line : style.lines) w = std::max(w, fm.horizontalAdvance(QString::fromStdString(line)));
  // Three lines with a spacing of 40 and a font height of 38 take 2 x 40 + 38 = 118. The check for
  // empty lines above keeps size() - 1 from wrapping. Shadow and outline are not included.
  const int h = fm.lineSpacing() * static_cast<int>(style.lines.size() - 1) + fm.height();
  return {TopLeft(style, width, height), QSize(w, h)};
}

void ZtDrawTitle(QImage& image, const ZtTitleStyle& style) {
  if (image.isNull()) return;
  QPainter p(&image);
  // The fill covers the whole image, not just the text's rectangle, and must come before the text.
  if (style.backColor >= 0) p.fillRect(image.rect(), ColorOf(static_cast<COLORREF>(style.backColor)));
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QFont font = FontOf(style, image.height());
  p.setFont(font);
  const QFontMetrics fm(font);
  const QPoint origin = TopLeft(style, image.width(), image.height());
  // Grows with the frame: 2 pixels at 480 rows, 4 at 1080, and at least 1 on small frames.
  const int shadowOffset = std::max(1, image.height() / 240);
  for (size_t i = 0; i < style.lines.size(); ++i) {
    const QString line = QString::fromStdString(style.lines[i]);
    // An empty line draws nothing, but its index still counts, so it leaves a gap.
    if (line.isEmpty()) continue;
    // Qt places text by its baseline, hence the ascent is added to the top edge.
    const QPointF baseline(origin.x(), origin.y() + fm.ascent() + fm.lineSpacing() * static_cast<int>(i));
    if (style.shadow) {
      p.setPen(ColorOf(style.shadowColor));
      p.drawText(baseline + QPointF(shadowOffset, shadowOffset), line);
    }
    if (style.outline && style.outlineSize > 0) {
      QPainterPath path;
      path.addText(baseline, font, line);
      // A stroke is centred on the glyph's edge, so a size of 3 needs a pen of 6 to show 3 pixels
      // outside; the text drawn next covers the inner half.
      p.strokePath(path, QPen(ColorOf(style.outlineColor), 2.0 * style.outlineSize));
    }
    p.setPen(ColorOf(style.textColor));
    p.drawText(baseline, line);
  }
}

// The smaller of the two fades applies where they overlap. With fadeIn 2, fadeOut 1 and length 5,
// time 0.5 gives 0.25 and time 4.5 gives 0.5. A fade of zero is skipped, which also avoids
// dividing by it.
double ZtTitleOpacity(const ZtTitleStyle& style, double from, double length) {
  double o = 1.0;
  if (style.fadeIn > 0.0) o = std::min(o, from / style.fadeIn);
  if (style.fadeOut > 0.0) o = std::min(o, (length - from) / style.fadeOut);
  return std::clamp(o, 0.0, 1.0);
}

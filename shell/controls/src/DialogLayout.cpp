/*
 * Turns a text table of dialog templates into control rectangles and captions. The constructor
 * loads the built-in table, lets Parse pick out one named dialog, and scales dialog units to
 * pixels by the metrics of the given font. Rect and Text then search the stored items by id.
 */
#include <controls/DialogLayout.h>

#include <QFontMetrics>
#include <QRegularExpression>

const char* ZtBuiltinResourceText(const char* name);

namespace {
// Dialog units: a quarter of the average character width across, an eighth
// of the character height down.
struct Units {
  double x, y;
  explicit Units(const QFont& font) {
    const QFontMetrics fm(font);
    x = fm.averageCharWidth() / 4.0;
    y = fm.height() / 8.0;
  }
  // With an average width of 6 and a height of 13 the factors are 1.5 and 1.625, so (10, 8, 50,
  // 14) becomes (15, 13, 75, 23).
  QRect operator()(const QRect& r) const {
    return QRect(qRound(r.x() * x), qRound(r.y() * y), qRound(r.width() * x), qRound(r.height() * y));
  }
};
}  // namespace

bool CDialogLayout::Parse(const QString& table, const QString& dialog, QSize& size, std::vector<ZtDialogItem>& items,
                          bool* pixels) {
  static const QRegularExpression head(R"re(^dialog\s+(\S+)\s+(\d+)\s+(\d+)$)re");
  static const QRegularExpression units(R"re(^units\s+(dialog|pixels)$)re");
  static const QRegularExpression row(R"re(^(\d+)\s+\S+\s+(\w+)\s+(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s+"([^"]*)"$)re");
  size = QSize();
  items.clear();
  if (pixels) *pixels = false;
  bool inDialog = false, found = false, first = false;
  for (const QString& raw : table.split('\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    if (const auto m = head.match(line); m.hasMatch()) {
      // The next header ends the wanted dialog, so malformed rows in other dialogs are never
      // looked at.
      if (inDialog) break;
      inDialog = m.captured(1) == dialog;
      if (inDialog) {
        found = first = true;
        size = QSize(m.captured(2).toInt(), m.captured(3).toInt());
      }
      continue;
    }
    if (!inDialog) continue;
    // The unit, only as the dialog's first line.
    if (const auto u = units.match(line); first && u.hasMatch()) {
      first = false;
      if (pixels) *pixels = u.captured(1) == QLatin1String("pixels");
      continue;
    }
    first = false;
    const auto m = row.match(line);
    // One bad row voids the whole dialog, so a caller never gets half a layout. A units line after
    // the first line also ends up here.
    if (!m.hasMatch()) {
      items.clear();
      size = QSize();
      if (pixels) *pixels = false;
      return false;
    }
    items.push_back({m.captured(1).toInt(), m.captured(2), m.captured(7),
                     QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt())});
  }
  return found;
}

CDialogLayout::CDialogLayout(const QString& dialog, const QFont& font) {
  const char* text = ZtBuiltinResourceText("Quendrik/dialogs.txt");
  bool pixels = false;
  // Pixel tables return early because their numbers need no scaling; a failed parse has already
  // left the size and items empty.
  if (!text || !Parse(QString::fromUtf8(text), dialog, m_size, m_items, &pixels) || pixels) return;
  const Units units(font);
  m_size = units(QRect(QPoint(0, 0), m_size)).size();
  for (ZtDialogItem& item : m_items) item.rect = units(item.rect);
}

// An unknown id gives a null rectangle; with duplicate ids the first row wins.
QRect CDialogLayout::Rect(int id) const {
  for (const ZtDialogItem& item : m_items)
    if (item.id == id) return item.rect;
  return QRect();
}

QString CDialogLayout::Text(int id) const {
  for (const ZtDialogItem& item : m_items)
    if (item.id == id) return item.text;
  return QString();
}

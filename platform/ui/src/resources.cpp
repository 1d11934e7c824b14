/*
 * Finds strings, bitmaps, cursors and menus by number, either in a shared library loaded at run
 * time or in text tables built into the program. Each ZtLoad function walks the chain of modules
 * for the lookup and takes the first usable answer, so a library can override single entries and
 * leave the others to the built-in tables. Built-in tables are parsed once per module name, on
 * first use, except menus, which are parsed at each request. One mutex guards the current module
 * and the set of built-in modules.
 */
#include <ui/resources.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMenu>
#include <QMutex>
#include <QPainter>
#include <QLinearGradient>
#include <QStringList>

#include <dlfcn.h>
#include <unistd.h>

#include <map>

const char* ZtBuiltinResourceText(const char* name);

namespace {
using StringFn = const char* (*)(unsigned);
using BitmapFn = const unsigned char* (*)(unsigned, unsigned long*);

struct Tables {
  std::map<UINT, QString> strings;
  std::map<UINT, QString> bitmaps;  // drawing descriptions
  std::map<UINT, QString> cursors;
  QString menus;  // parsed on request
};

// A module without the given table yields an empty string, which the parsers treat as a table
// without entries.
QString Builtin(const std::string& module, const char* file) {
  const char* t = ZtBuiltinResourceText((module + "/" + file).c_str());
  return t ? QString::fromUtf8(t) : QString();
}

// When an id occurs twice in a table, the later line wins.
Tables BuildTables(const std::string& module) {
  Tables t;
  for (const QString& line : Builtin(module, "strings.txt").split('\n')) {
    UINT id;
    QString text;
    if (ZtParseStringLine(line, id, text)) t.strings[id] = text;
  }
  for (const char* file : {"bitmaps.txt", "cursors.txt"}) {
    auto& map = file[0] == 'b' ? t.bitmaps : t.cursors;
    for (QString line : Builtin(module, file).split('\n')) {
      line = line.trimmed();
      if (line.isEmpty() || line.startsWith('#')) continue;
      const int sp = line.indexOf(' ');
      bool ok = false;
      const UINT id = line.left(sp).toUInt(&ok);
      // A line without a space has sp == -1, and left(-1) returns the whole line, so "7" alone
      // would parse as an id; the sp > 0 test rejects it for lack of a value. "7 hand" stores
      // "hand" under 7.
      if (ok && sp > 0) map[id] = line.mid(sp + 1).trimmed();
    }
  }
  t.menus = Builtin(module, "menus.txt");
  return t;
}
}  // namespace

// A module is either a loaded library, with dl set and its tables left empty, or a set of built-in
// tables, with dl null. The lookups branch on dl, and each function pointer may be null if the
// library does not export that symbol.
struct ZtResourceModule {
  std::string name;
  void* dl = nullptr;
  StringFn str = nullptr, menu = nullptr, cursor = nullptr;
  BitmapFn bitmap = nullptr;
  Tables tables;
};

namespace {
QMutex g_lock;
HRESOURCES g_current = nullptr;

// The caller must hold g_lock, since the map may grow here. Entries are never erased and each
// module has its own allocation, so the returned pointer stays valid as the map grows. An unknown
// name gets a module with empty tables rather than null.
HRESOURCES BuiltinLocked(const std::string& name) {
  static std::map<std::string, std::unique_ptr<ZtResourceModule>> modules;
  auto& m = modules[name];
  if (!m) {
    m = std::make_unique<ZtResourceModule>();
    m->name = name;
    m->tables = BuildTables(name);
  }
  return m.get();
}

// The chain for one lookup: the library (if any), its built-in tables, the program's.
std::vector<HRESOURCES> Chain(HRESOURCES module) {
  QMutexLocker lock(&g_lock);
  if (!module) module = g_current;
  std::vector<HRESOURCES> chain;
  if (module) {
    chain.push_back(module);
    if (module->dl) chain.push_back(BuiltinLocked(module->name));
  }
  HRESOURCES program = BuiltinLocked("Quendrik");
  // The program's tables come last as the common fallback. They are already at the end when the
  // module, or the library's name, is the program's own, and are then not searched twice.
  if (chain.empty() || chain.back() != program) chain.push_back(program);
  return chain;
}

int HexDigit(QChar c) {
  const ushort u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return -1;
}

// Reads six characters as RRGGBB: "FF8000" gives 255, 128, 0. On failure c is left alone.
bool Color(const QString& s, QColor& c) {
  if (s.size() != 6) return false;
  bool ok = false;
  const uint v = s.toUInt(&ok, 16);
  if (ok) c = QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  return ok;
}

// Reads a quoted string from pos, after optional blanks, and leaves pos behind the closing quote.
// A missing opening or closing quote fails, but pos and out may have changed by then.
bool Quoted(const QString& s, int& pos, QString& out) {
  while (pos < s.size() && s[pos].isSpace()) ++pos;
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < s.size() && s[pos] != '"') {
    QChar c = s[pos++];
    if (c == '\\' && pos < s.size()) {
      const QChar e = s[pos++];
      switch (e.unicode()) {
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'x': {
          // Takes at most two hex digits: \x41 gives 'A', while \x4G gives character 4 followed by
          // a plain G.
          int v = 0, n = 0;
          while (n < 2 && pos < s.size() && HexDigit(s[pos]) >= 0) v = v * 16 + HexDigit(s[pos++]), ++n;
          c = QChar(v);
          break;
        }
        default: c = e;
      }
    }
    out += c;
  }
  if (pos >= s.size()) return false;
  ++pos;
  return true;
}

// Skips the optional symbolic name (letters, digits, '_') after an id and a space.
void SkipName(const QString& s, int& pos) {
  int p = pos;
  while (p < s.size() && s[p].isSpace()) ++p;
  const int start = p;
  if (start == pos) return;
  while (p < s.size() && (s[p].isLetterOrNumber() || s[p] == '_')) ++p;
  // Moves on only past a real name. In `12 IDS_OPEN "Open"` pos ends before the blank ahead of the
  // quote; in `12 "Open"` it stays put, and Quoted skips the blank itself.
  if (p > start && (s[start].isLetter() || s[start] == '_')) pos = p;
}
}  // namespace

bool ZtParseStringLine(const QString& raw, UINT& id, QString& text) {
  const QString line = raw.trimmed();
  if (line.isEmpty() || line.startsWith('#')) return false;
  int pos = 0;
  while (pos < line.size() && line[pos].isDigit()) ++pos;
  bool ok = false;
  id = line.left(pos).toUInt(&ok);
  if (ok) SkipName(line, pos);
  return ok && Quoted(line, pos, text);
}

// Extracts one menu from a text that may hold several. A menu has no end line of its own: the next
// "menu" line or the end of the text closes it, and "end" closes a popup. The result is true only
// if the id was found and each popup was closed; on false, out may hold part of the menu.
bool ZtParseMenus(const QString& text, UINT id, std::vector<ZtMenuItem>& out) {
  out.clear();
  bool inMenu = false;
  std::vector<std::vector<ZtMenuItem>*> stack;
  for (const QString& raw : text.split('\n')) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QString word = line.section(' ', 0, 0);
    if (word == "menu") {
      if (inMenu) break;  // the next menu starts: ours is complete
      inMenu = line.section(' ', 1, 1).toUInt() == id;
      stack.assign(1, &out);
      continue;
    }
    if (!inMenu || stack.empty()) continue;
    ZtMenuItem item;
    int pos = word.size();
    if (word == "separator") {
      item.kind = ZtMenuItem::Separator;
    } else if (word == "popup") {
      item.kind = ZtMenuItem::Popup;
      if (!Quoted(line, pos, item.text)) return false;
    } else if (word == "item") {
      item.kind = ZtMenuItem::Command;
      const QString rest = line.mid(pos).trimmed();
      const QString num = rest.section(' ', 0, 0);
      bool ok = false;
      item.id = num.toUInt(&ok);
      int qpos = 0;
      // The tail keeps the blank after the number, because SkipName accepts a name only after a
      // blank.
      const QString tail = rest.mid(num.size());
      SkipName(tail, qpos);
      if (!ok || !Quoted(tail, qpos, item.text)) return false;
    } else if (word == "end") {
      if (stack.size() <= 1) return false;
      stack.pop_back();
      continue;
    } else {
      return false;
    }
    stack.back()->push_back(item);
    // The stack holds pointers into nested vectors. They stay valid because only the innermost
    // vector grows, and a popup's pointer is popped before its parent's vector can grow and move
    // its items.
    if (item.kind == ZtMenuItem::Popup) stack.push_back(&stack.back()->back().items);
  }
  return inMenu && stack.size() == 1;
}

// Runs a small drawing program: width, height, then steps painted in order over black. "16 16 fill
// FF0000 frame 000000" gives a red square with a black border. A size that is missing or outside
// 1..4096 gives a null image.
QImage ZtDrawBitmapText(const QString& description) {
  const QStringList t = description.simplified().split(' ');
  if (t.size() < 2) return QImage();
  bool okw = false, okh = false;
  const int w = t[0].toInt(&okw), h = t[1].toInt(&okh);
  if (!okw || !okh || w <= 0 || h <= 0 || w > 4096 || h > 4096) return QImage();
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::black);
  QPainter p(&img);
  for (int i = 2; i < t.size();) {
    const QString& op = t[i];
    QColor a, b;
    if (op == "fill" && i + 1 < t.size() && Color(t[i + 1], a)) {
      p.fillRect(0, 0, w, h, a);
      i += 2;
    } else if ((op == "hgrad" || op == "vgrad") && i + 2 < t.size() && Color(t[i + 1], a) && Color(t[i + 2], b)) {
      QLinearGradient g(0, 0, op == "hgrad" ? w : 0, op == "vgrad" ? h : 0);
      g.setColorAt(0, a);
      g.setColorAt(1, b);
      p.fillRect(0, 0, w, h, g);
      i += 3;
    } else if (op == "frame" && i + 1 < t.size() && Color(t[i + 1], a)) {
      p.setPen(a);
      p.setBrush(Qt::NoBrush);
      // The outline covers one pixel more than the given width and height, hence the - 1 to keep
      // the right and bottom edges inside the image.
      p.drawRect(0, 0, w - 1, h - 1);
      i += 2;
    } else if (op == "rect" && i + 5 < t.size() && Color(t[i + 5], a)) {
      p.fillRect(t[i + 1].toInt(), t[i + 2].toInt(), t[i + 3].toInt(), t[i + 4].toInt(), a);
      i += 6;
    } else {
      // Just one word is skipped, so the arguments of a bad step are then tried as steps
      // themselves.
      ++i;  // unknown step: skipped
    }
  }
  return img;
}

HRESOURCES ZtBuiltinResources(const char* name) {
  QMutexLocker lock(&g_lock);
  return BuiltinLocked(name ? name : "Quendrik");
}

QString ZtProgramFolder() {
  if (const char* dir = std::getenv("ZT_PROGRAM_DIR"); dir && *dir) return QString::fromLocal8Bit(dir);
  char buf[4096];
  // readlink adds no terminator, so one byte of the buffer is kept free for it.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return QDir::currentPath();
  buf[n] = 0;
  return QFileInfo(QString::fromLocal8Bit(buf)).absolutePath();
}

// Returns null if the library cannot be opened. The caller owns the result and gives it back
// through ZtFreeResourceLibrary.
HRESOURCES ZtLoadResourceLibrary(const char* name) {
  if (!name || !*name) return nullptr;
  const QString path = ZtProgramFolder() + "/" + QString::fromUtf8(name) + ".so";
  // RTLD_LOCAL keeps the symbols private to the handle, so several libraries can export the same
  // ZtRes names.
  void* dl = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!dl) return nullptr;
  auto* m = new ZtResourceModule;
  m->name = name;
  m->dl = dl;
  m->str = reinterpret_cast<StringFn>(dlsym(dl, "ZtResString"));
  m->menu = reinterpret_cast<StringFn>(dlsym(dl, "ZtResMenu"));
  m->cursor = reinterpret_cast<StringFn>(dlsym(dl, "ZtResCursor"));
  m->bitmap = reinterpret_cast<BitmapFn>(dlsym(dl, "ZtResBitmap"));
  return m;
}

void ZtFreeResourceLibrary(HRESOURCES m) {
  if (!m || !m->dl) return;  // built-in tables are never freed
  {
    QMutexLocker lock(&g_lock);
    // Forget the module before it is deleted, or later lookups without an explicit module would
    // start from a dangling pointer.
    if (g_current == m) g_current = nullptr;
  }
  dlclose(m->dl);
  delete m;
}

// Takes no ownership. With null, lookups that name no module use the program's tables alone.
void AfxSetResourceHandle(HRESOURCES m) {
  QMutexLocker lock(&g_lock);
  g_current = m;
}

HRESOURCES AfxGetResourceHandle() {
  QMutexLocker lock(&g_lock);
  return g_current;
}

// found tells an empty string that exists from a missing one, as both return empty text.
QString ZtLoadString(UINT id, HRESOURCES module, bool* found) {
  for (HRESOURCES m : Chain(module)) {
    if (m->dl) {
      if (m->str) {
        if (const char* s = m->str(id)) {
          if (found) *found = true;
          return QString::fromUtf8(s);
        }
      }
      continue;
    }
    auto it = m->tables.strings.find(id);
    if (it != m->tables.strings.end()) {
      if (found) *found = true;
      return it->second;
    }
  }
  if (found) *found = false;
  return QString();
}

QImage ZtLoadBitmap(UINT id, HRESOURCES module) {
  for (HRESOURCES m : Chain(module)) {
    if (m->dl) {
      unsigned long size = 0;
      const unsigned char* data = m->bitmap ? m->bitmap(id, &size) : nullptr;
      if (data && size > 0) {
        QImage img;
        // Data that cannot be decoded does not end the search; the next module in the chain is
        // tried.
        if (img.loadFromData(data, static_cast<int>(size))) return img.convertToFormat(QImage::Format_RGB32);
      }
      continue;
    }
    auto it = m->tables.bitmaps.find(id);
    if (it != m->tables.bitmaps.end()) return ZtDrawBitmapText(it->second);
  }
  return QImage();
}

namespace {
bool CursorShape(const QString& name, Qt::CursorShape& shape) {
  static const QHash<QString, Qt::CursorShape> shapes = {
      {"arrow", Qt::ArrowCursor},     {"hand", Qt::PointingHandCursor}, {"help", Qt::WhatsThisCursor},
      {"ibeam", Qt::IBeamCursor},     {"cross", Qt::CrossCursor},       {"sizehor", Qt::SizeHorCursor},
      {"sizever", Qt::SizeVerCursor}, {"wait", Qt::WaitCursor},         {"forbidden", Qt::ForbiddenCursor}};
  auto it = shapes.find(name.trimmed().toLower());
  if (it == shapes.end()) return false;
  shape = *it;
  return true;
}
}  // namespace

// A shape name that CursorShape does not know counts as missing, so the search goes on. The final
// arrow comes with found set to false.
QCursor ZtLoadCursor(UINT id, HRESOURCES module, bool* found) {
  for (HRESOURCES m : Chain(module)) {
    QString name;
    if (m->dl) {
      const char* s = m->cursor ? m->cursor(id) : nullptr;
      if (!s) continue;
      name = QString::fromUtf8(s);
    } else {
      auto it = m->tables.cursors.find(id);
      if (it == m->tables.cursors.end()) continue;
      name = it->second;
    }
    Qt::CursorShape shape;
    if (CursorShape(name, shape)) {
      if (found) *found = true;
      return QCursor(shape);
    }
  }
  if (found) *found = false;
  return QCursor(Qt::ArrowCursor);
}

bool ZtLoadMenu(UINT id, std::vector<ZtMenuItem>& out, HRESOURCES module) {
  for (HRESOURCES m : Chain(module)) {
    if (m->dl) {
      const char* s = m->menu ? m->menu(id) : nullptr;
      // The library's text goes through the same parser, so it must contain a "menu" line with
      // this id to be accepted.
      if (s && ZtParseMenus(QString::fromUtf8(s), id, out)) return true;
      continue;
    }
    if (ZtParseMenus(m->tables.menus, id, out)) return true;
  }
  // A failed parse may have left items behind, so callers get an empty list along with false.
  out.clear();
  return false;
}

// Builds popups recursively, each submenu being a child of its menu, so deleting the returned menu
// deletes the whole tree. Without a parent, that is up to the caller.
QMenu* ZtBuildMenu(const ZtMenuItem& popup, QWidget* parent) {
  auto* menu = new QMenu(popup.text, parent);
  for (const ZtMenuItem& item : popup.items) {
    switch (item.kind) {
      case ZtMenuItem::Separator: menu->addSeparator(); break;
      case ZtMenuItem::Popup: menu->addMenu(ZtBuildMenu(item, menu)); break;
      case ZtMenuItem::Command: {
        const QString label = item.text.section('\t', 0, 0);
        const QString keys = item.text.section('\t', 1);
        // Qt shows what follows the tab in the shortcut column: "Open\tCtrl+O" keeps both parts,
        // while a tab with nothing after it is dropped.
        QAction* a = menu->addAction(keys.isEmpty() ? label : label + '\t' + keys);
        a->setData(item.id);
        break;
      }
    }
  }
  return menu;
}

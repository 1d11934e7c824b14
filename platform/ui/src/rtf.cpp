/*
 * Reads RTF into a QTextDocument, keeping bold, italic, underline, size, text colour and
 * paragraphs. Reader goes through the bytes once with a stack of states, one per open group, so
 * that a closing brace restores the formatting outside it. Control words change the top state, and
 * characters gather in a run that is inserted when the format changes or at a group or paragraph
 * boundary. Destinations that are not shown are still parsed, with their text discarded.
 */
#include <ui/richtext.h>

#include <QColor>
#include <QFile>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <cctype>
#include <vector>

namespace {
// Windows-1252 characters 0x80..0x9F; the rest of the page equals Latin-1.
const char16_t kCp1252High[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                  0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Byte 0x80 maps to entry 0, the euro sign U+20AC; 0xE9 is outside the table and stays U+00E9.
QChar Cp1252(unsigned char c) { return c >= 0x80 && c < 0xA0 ? QChar(kCp1252High[c - 0x80]) : QChar(c); }

struct State {
  bool bold = false, italic = false, underline = false;
  int color = 0;      // index into the colour table, 0 = automatic
  int halfPoints = 24;
  int uc = 1;         // fallback characters after \u
  bool skip = false;  // inside a destination that is not shown
  bool colorTable = false;
};

constexpr int kMaxDepth = 512;

class Reader {
 public:
  Reader(const QByteArray& data, qsizetype start, QTextDocument* doc) : d_(data), pos_(start), cursor_(doc) {}

  void Run() {
    stack_.push_back(State{});
    while (pos_ < d_.size()) {
      const char c = d_[pos_];
      if (c == '{') {
        ++pos_;
        Flush();
        // Groups nested deeper than the limit are dropped whole, which bounds the size of the
        // state stack.
        if (stack_.size() >= kMaxDepth) {
          SkipGroup();
          continue;
        }
        State s = stack_.back();
        stack_.push_back(s);
      } else if (c == '}') {
        ++pos_;
        Flush();
        if (stack_.back().colorTable && haveColor_) EndColor();
        // The bottom state is never popped, so S() has an element to return even when closing
        // braces outnumber opening ones.
        if (stack_.size() > 1) stack_.pop_back();
        // Whatever follows the closing brace of the document group is ignored.
        if (stack_.size() == 1 && started_) break;  // end of the document group
      } else if (c == '\\') {
        ++pos_;
        Control();
      } else if (c == '\r' || c == '\n') {
        ++pos_;
      } else {
        ++pos_;
        Char(Cp1252(static_cast<unsigned char>(c)));
      }
      started_ = true;
    }
    Flush();
  }

 private:
  State& S() { return stack_.back(); }

  void Char(QChar ch) {
    State& s = S();
    if (s.colorTable) {
      if (ch == ';') EndColor();
      return;
    }
    if (s.skip) return;
    if (pendingSkip_ > 0) {
      --pendingSkip_;
      return;
    }
    // Formatting words do not flush by themselves. In "a\b b" the "a" is still pending when the
    // second letter arrives; the formats differ, so "a" is inserted as normal text and the new run
    // starts bold.
    if (!(runFormat_ == Format())) Flush();
    run_ += ch;
  }

  QTextCharFormat Format() {
    const State& s = S();
    QTextCharFormat f;
    f.setFontWeight(s.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(s.italic);
    f.setFontUnderline(s.underline);
    // RTF sizes are in half points: 24 gives 12 pt.
    f.setFontPointSize(s.halfPoints > 0 ? s.halfPoints / 2.0 : 12.0);
    if (s.color >= 0 && s.color < static_cast<int>(colors_.size()) && colors_[s.color].isValid())
      f.setForeground(colors_[s.color]);
    return f;
  }

  void Flush() {
    if (!run_.isEmpty()) cursor_.insertText(run_, runFormat_);
    run_.clear();
    runFormat_ = Format();
  }

  // One colour-table entry ends (an entry without components is "automatic").
  void EndColor() {
    // Components are cut to their low 8 bits, so 256 becomes 0.
    if (colors_.size() < 4096) colors_.push_back(haveColor_ ? QColor(r_ & 255, g_ & 255, b_ & 255) : QColor());
    haveColor_ = false;
    r_ = g_ = b_ = 0;
  }

  // Called with the opening brace already read, hence depth starts at 1.
  void SkipGroup() {
    int depth = 1;
    while (pos_ < d_.size() && depth > 0) {
      const char c = d_[pos_++];
      if (c == '\\') {
        // The byte after a backslash is passed over, so that \{ and \} do not count as braces.
        ++pos_;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        --depth;
      }
    }
  }

  void Control() {
    if (pos_ >= d_.size()) return;
    const char c = d_[pos_];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++pos_;
      switch (c) {
        case '\\': case '{': case '}': Char(QChar(c)); break;
        case '~': Char(QChar(0xA0)); break;
        case '_': Char(QChar('-')); break;
        case '*': S().skip = true; break;
        case '\'': {
          int v = 0;
          for (int i = 0; i < 2 && pos_ < d_.size(); ++i) {
            const int h = Hex(d_[pos_]);
            if (h < 0) break;
            v = v * 16 + h;
            ++pos_;
          }
          // \'80 gives 8 * 16 + 0 = 128, which becomes the euro sign. Going through Char lets the
          // whole escape count as one fallback character.
          Char(Cp1252(static_cast<unsigned char>(v)));
          break;
        }
        case '\r': case '\n': Paragraph(); break;
        default: break;
      }
      return;
    }
    QByteArray word;
    while (pos_ < d_.size() && std::isalpha(static_cast<unsigned char>(d_[pos_])) && word.size() < 32) word += d_[pos_++];
    bool hasNum = false, neg = false;
    long long num = 0;
    if (pos_ < d_.size() && d_[pos_] == '-') {
      neg = true;
      ++pos_;
    }
    while (pos_ < d_.size() && std::isdigit(static_cast<unsigned char>(d_[pos_]))) {
      // Accumulation stops once num reaches 100000000, so the largest result is 999999999, which
      // fits an int. Further digits are still consumed and do not show up as text.
      if (num < 100000000) num = num * 10 + (d_[pos_] - '0');
      ++pos_;
      hasNum = true;
    }
    if (neg) num = -num;
    // One blank after a control word is its delimiter and not text; a second blank would be.
    if (pos_ < d_.size() && d_[pos_] == ' ') ++pos_;
    Word(word, hasNum, static_cast<int>(num));
  }

  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  void Paragraph() {
    if (S().skip || S().colorTable) return;
    // Pending text must go in first, or it would land in the new paragraph.
    Flush();
    cursor_.insertBlock();
  }

  // Applies one control word to the current group. Inside a colour table only the three components
  // matter. Destination words are tested before the skip check, so a colour table is still read
  // after \*.
  void Word(const QByteArray& w, bool hasNum, int n) {
    State& s = S();
    if (s.colorTable) {
      if (w == "red") { r_ = n; haveColor_ = true; }
      else if (w == "green") { g_ = n; haveColor_ = true; }
      else if (w == "blue") { b_ = n; haveColor_ = true; }
      return;
    }
    static const char* const kSkipped[] = {"fonttbl", "stylesheet", "info", "pict", "object", "header",
                                           "footer", "headerl", "headerr", "headerf", "footerl", "footerr",
                                           "footerf", "footnote", "fldinst", "themedata", "colorschememapping",
                                           "latentstyles", "datastore", "xmlnstbl", "listtable",
                                           "listoverridetable", "rsidtbl", "generator", "filetbl", "revtbl",
                                           "bkmkstart", "bkmkend", "pgdsctbl", "nonshppict", "shp"};
    for (const char* k : kSkipped)
      if (w == k) {
        s.skip = true;
        return;
      }
    if (w == "colortbl") {
      s.colorTable = true;
      s.skip = true;
      return;
    }
    if (s.skip) return;
    // \b and \b1 switch on, \b0 switches off.
    const bool on = !hasNum || n != 0;
    if (w == "b") s.bold = on;
    else if (w == "i") s.italic = on;
    else if (w == "ul") s.underline = on;
    else if (w == "ulnone") s.underline = false;
    else if (w == "cf") s.color = hasNum && n >= 0 ? n : 0;
    else if (w == "fs") s.halfPoints = hasNum && n > 0 && n <= 3200 ? n : 24;
    else if (w == "plain") { s.bold = s.italic = s.underline = false; s.color = 0; s.halfPoints = 24; }
    else if (w == "par") Paragraph();
    else if (w == "line") Char(QChar(QChar::LineSeparator));
    else if (w == "tab") Char(QChar('\t'));
    else if (w == "uc") s.uc = hasNum && n >= 0 && n < 10 ? n : 1;
    else if (w == "u" && hasNum) {
      // RTF writes code units above 32767 as negative numbers: -3913 + 65536 = 61623, or U+F0B7.
      const int code = n < 0 ? n + 65536 : n;
      Char(QChar(static_cast<char16_t>(code & 0xFFFF)));
      pendingSkip_ = s.uc;
    } else if (w == "emdash") Char(QChar(0x2014));
    else if (w == "endash") Char(QChar(0x2013));
    else if (w == "bullet") Char(QChar(0x2022));
    else if (w == "lquote") Char(QChar(0x2018));
    else if (w == "rquote") Char(QChar(0x2019));
    else if (w == "ldblquote") Char(QChar(0x201C));
    else if (w == "rdblquote") Char(QChar(0x201D));
  }

  // Held by reference, so the data must outlive the Reader.
  const QByteArray& d_;
  qsizetype pos_;
  QTextCursor cursor_;
  std::vector<State> stack_;
  std::vector<QColor> colors_;
  QString run_;
  QTextCharFormat runFormat_;
  int pendingSkip_ = 0;
  bool started_ = false;
  bool haveColor_ = false;
  int r_ = 0, g_ = 0, b_ = 0;
};
}  // namespace

// The document is cleared before the signature is checked, so it is left empty on failure. True
// means that the signature was there, not that the text was complete: input that breaks off keeps
// what was read so far.
bool ZtReadRtf(const QByteArray& rtf, QTextDocument* doc) {
  if (!doc) return false;
  doc->clear();
  int start = 0;
  while (start < rtf.size() && (rtf[start] == ' ' || rtf[start] == '\r' || rtf[start] == '\n' || rtf[start] == '\t'))
    ++start;
  if (!rtf.mid(start, 5).startsWith("{\\rtf")) return false;
  Reader r(rtf, start, doc);  // blanks before the document group are not text
  r.Run();
  return true;
}

bool ZtReadRtfFile(const QString& path, QTextDocument* doc) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    if (doc) doc->clear();
    return false;
  }
  return ZtReadRtf(f.readAll(), doc);
}

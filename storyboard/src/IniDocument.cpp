/*
 * Holds INI text as sections with ordered entries and moves it between memory and disk. Open
 * either loads a whole file through Parse or just prepares a path for writing; AddEntry and
 * AddSectionText fill sections, and Save writes the Serialize text to a temporary file that then
 * replaces the target. Section names and keys are held in upper case, while values keep their case
 * and blanks.
 */
#include <storyboard/IniDocument.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// CR and LF would end the line early; they are written as spaces.
void AppendOneLine(std::string& out, const std::string& text) {
  for (char c : text) out += (c == '\r' || c == '\n') ? ' ' : c;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new, empty temporary file beside the path; -1 when none can be made.
int MakeTempBeside(const std::string& path, std::string& tempPath) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // The target's own folder is used because rename cannot move a file across file systems. For
  // "dir/a.ini" the pattern is "dir/.a.ini.XXXXXX".
  std::string pattern = FolderOf(path) + "/." + name + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd >= 0) tempPath = buffer.data();
  return fd;
}

// write may take fewer bytes than asked, so the loop goes on from done; an interrupted call is
// repeated.
bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

// Takes the next token off the front of src together with one delimiter after it. Leading
// delimiters are skipped; "a=b=c" cut at "=" gives "a" and leaves "b=c". Without delimiters the
// whole rest is the token, even when empty. On false the token keeps its old content, so callers
// clear it first if they read it afterwards.
bool CutToken(std::string& src, const char* delimiters, std::string& token) {
  if (delimiters == nullptr || *delimiters == '\0') {
    token = src;
    src.clear();
    return true;
  }
  size_t start = src.find_first_not_of(delimiters);
  if (start == std::string::npos) {
    // Only delimiters (or nothing) left.
    if (!src.empty()) src.erase(0, src.size() > 1 ? src.size() - 1 : 0);
    return false;
  }
  const size_t end = src.find_first_of(delimiters, start);
  if (end == std::string::npos) {
    token = src.substr(start);
    src.clear();
  } else {
    token = src.substr(start, end - start);
    src.erase(0, end + 1);
  }
  return true;
}

bool CIniLineReader::ReadLine(std::string& line) {
  line.clear();
  if (m_pos >= m_text.size()) return false;
  // The explicit length 3 keeps the NUL in the set, so a NUL byte in the text ends a line too.
  const size_t end = m_text.find_first_of(std::string("\r\n\0", 3), m_pos);
  if (end == std::string::npos) {
    line.assign(m_text, m_pos, std::string::npos);
    m_pos = m_text.size();
    return true;
  }
  line.assign(m_text, m_pos, end - m_pos);
  m_pos = end + 1;
  // CR LF is one line end.
  if (m_text[end] == '\r' && m_pos < m_text.size() && m_text[m_pos] == '\n') ++m_pos;
  return true;
}

CIniDocument::~CIniDocument() = default;

bool CIniDocument::Open(const std::string& path, bool bWrite) {
  // Writing only tests that a file can be created in the folder; an existing target is neither
  // read nor changed until Save.
  if (bWrite) {
    std::string probe;
    const int fd = MakeTempBeside(path, probe);
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    m_strPath = path;
    m_bWriteMode = true;
    return true;
  }
  // Opened without waiting, so that a FIFO or a device cannot block the
  // open; only a regular file is read.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<unsigned long long>(st.st_size) > kMaxFileBytes ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    return false;
  }
  std::string text;
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxFileBytes) {
      ok = false;
      break;
    }
  }
  close(fd);
  if (!ok) return false;
  Parse(text);
  return true;
}

// A header without "=" arrives whole in key. "[ Main ]" opens section "MAIN", and "a = 1" becomes
// key "A" with value " 1", since values are not trimmed. Entries before the first header are
// dropped, and a repeated header adds a second section of that name.
void CIniDocument::Parse(const std::string& text) {
  CIniLineReader reader(text);
  CIniSection* pCurrent = nullptr;
  std::string line, key, value;
  while (reader.ReadLine(line)) {
    key.clear();
    value.clear();
    if (!CutToken(line, "=", key)) continue;
    CutToken(line, nullptr, value);
    key = Upper(Trim(key));
    if (key.empty()) continue;
    if (key.size() >= 3 && key.front() == '[' && key.back() == ']') {
      m_sections.push_back(std::make_unique<CIniSection>(Trim(key.substr(1, key.size() - 2))));
      pCurrent = m_sections.back().get();
      continue;
    }
    if (pCurrent != nullptr) {
      pCurrent->m_arrKeys.push_back(key);
      pCurrent->m_arrValues.push_back(value);
    }
  }
}

// The remembered pointer stays valid while m_sections grows, because the vector moves the
// unique_ptrs and not the sections they own.
CIniSection* CIniDocument::FindSection(const std::string& name) const {
  if (m_pLastSection != nullptr && EqualNoCase(m_pLastSection->m_strName, name))
    return m_pLastSection;
  for (const auto& p : m_sections)
    if (EqualNoCase(p->m_strName, name)) return m_pLastSection = p.get();
  return nullptr;
}

// Entries are addressed by position, so a caller can count index up from 0 until false comes back
// with key and value empty.
bool CIniDocument::GetEntry(const std::string& section, int index, std::string& key,
                            std::string& value) const {
  key.clear();
  value.clear();
  const CIniSection* p = FindSection(section);
  if (p == nullptr || index < 0 || static_cast<size_t>(index) >= p->m_arrKeys.size()) return false;
  key = p->m_arrKeys[static_cast<size_t>(index)];
  value = p->m_arrValues[static_cast<size_t>(index)];
  return true;
}

CIniSection* CIniDocument::FindOrAddSection(const std::string& name) {
  if (CIniSection* p = FindSection(name)) return p;
  m_sections.push_back(std::make_unique<CIniSection>(Upper(Trim(name))));
  return m_pLastSection = m_sections.back().get();
}

bool CIniDocument::AddEntry(const std::string& section, const std::string& key,
                            const std::string& value) {
  CIniSection* p = FindOrAddSection(section);
  p->m_arrKeys.push_back(Upper(key));
  p->m_arrValues.push_back(value);
  return true;
}

// Keys are not trimmed as in Parse, and a header line would be stored as an entry. For
// "A=1\r\nB=2" the first cut leaves "\nB=2", and the next cut skips the LF.
bool CIniDocument::AddSectionText(const std::string& section, const std::string& text) {
  CIniSection* p = FindOrAddSection(section);
  std::string rest = text, line, key, value;
  while (CutToken(rest, "\r\n", line)) {
    key.clear();
    value.clear();
    CutToken(line, "=", key);
    CutToken(line, nullptr, value);
    p->m_arrKeys.push_back(Upper(key));
    p->m_arrValues.push_back(value);
  }
  return true;
}

std::string CIniDocument::Serialize() const {
  std::string out;
  for (const auto& p : m_sections) {
    out += "\r\n[";
    AppendOneLine(out, p->m_strName);
    out += "]\r\n";
    for (size_t i = 0; i < p->m_arrKeys.size(); ++i) {
      AppendOneLine(out, p->m_arrKeys[i]);
      out += '=';
      AppendOneLine(out, p->m_arrValues[i]);
      out += "\r\n";
    }
  }
  return out;
}

bool CIniDocument::Save() {
  if (!m_bWriteMode) return true;
  if (m_strPath.empty()) return false;
  const std::string path = m_strPath;
  // The path is used up here, so another Save returns false until Open sets a path again, even if
  // this one fails.
  m_strPath.clear();
  std::string tempPath;
  const int fd = MakeTempBeside(path, tempPath);
  if (fd < 0) return false;
  // Keep the permissions of the file that is replaced.
  struct stat st {};
  // mkstemp gives access to the owner only, so the mode is set by hand. A new target gets 0666
  // less the umask, which can only be read by setting it and putting it back.
  if (stat(path.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
  else fchmod(fd, 0666 & ~[] { const mode_t m = umask(0); umask(m); return m; }());
  bool ok = WriteAll(fd, Serialize());
  // fsync and close stand before "&& ok" so that both run even after a failed write; the rename
  // has to wait until the data is on disk.
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(tempPath.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tempPath.c_str());
  return ok;
}

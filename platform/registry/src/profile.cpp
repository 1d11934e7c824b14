/*
 * Serves two kinds of settings: INI files, and an application profile kept in registry keys. An
 * INI call parses the whole file into a list of lines, searches or edits that list, and a write
 * that changes something stores the whole list again, all under one process-wide mutex. Profile
 * calls build a key path from the path set by ZtSetRegistryKey plus the section name, open that
 * key, do one operation and close it. ZtSetRegistryKey therefore has to run before the profile
 * calls can reach any key.
 */
#include <registry/profile.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <registry/winreg.h>

#include "store.h"

namespace zt::registry {
namespace {

// One mutex covers every INI file. A writer holds it from Load to Store, so two threads of this
// process cannot overwrite each other's edits.
std::mutex& IniMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Sections and entries are written back from name and value, so " key = 1 " becomes "key=1" after
// a write. Comments, blank lines and anything unrecognised keep their text.
struct Line {
  enum Kind { kSection, kEntry, kOther } kind = kOther;
  std::string text;  // the line as read (kOther) 
  std::string name;  // section name or key
  std::string value;
};

struct IniFile {
  std::vector<Line> lines;
  std::string eol = "\n";
};

// A name with a '/' is used as it stands, so "./a.ini" means the current directory.
std::string IniPath(LPCSTR fileName) {
  std::string name = fileName;
  if (name.find('/') != std::string::npos) return name;
  return SettingsFolder() + name;
}

IniFile Load(const std::string& path) {
  IniFile ini;
  std::string content;
  // The result is not checked: when no content comes back the list of lines is simply empty, which
  // is how a first write starts a new file.
  ReadWholeFile(path, content);
  size_t pos = 0;
  bool first = true;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string raw = content.substr(pos, end - pos);
    pos = end + 1;
    // The '\r' is taken off every line, but only the first line decides which line ending Store
    // uses for the whole file.
    if (!raw.empty() && raw.back() == '\r') {
      raw.pop_back();
      if (first) ini.eol = "\r\n";
    }
    first = false;
    Line line;
    line.text = raw;
    std::string t = Trim(raw);
    // Sections are tested before entries, so "[a=b]" is a section. The name ends at the first ']':
    // for "[Main] x" that is position 5, and four characters from position 1 give "Main".
    if (!t.empty() && t.front() == '[' && t.find(']') != std::string::npos) {
      line.kind = Line::kSection;
      line.name = Trim(t.substr(1, t.find(']') - 1));
    } else if (!t.empty() && t.front() != ';' && t.find('=') != std::string::npos) {
      line.kind = Line::kEntry;
      line.name = Trim(t.substr(0, t.find('=')));
      line.value = Trim(t.substr(t.find('=') + 1));
    }
    ini.lines.push_back(std::move(line));
  }
  return ini;
}

// Every line gets the file's line ending, the last one too. The rfind from position 0 is a plain
// "starts with" test on the path.
bool Store(const std::string& path, const IniFile& ini) {
  std::string content;
  for (const auto& line : ini.lines) {
    switch (line.kind) {
      case Line::kSection: content += "[" + line.name + "]"; break;
      case Line::kEntry: content += line.name + "=" + line.value; break;
      case Line::kOther: content += line.text; break;
    }
    content += ini.eol;
  }
  // Only the settings folder is made on demand; another missing folder
  // makes the write fail.
  return ReplaceFile(path, content, 0644, path.rfind(SettingsFolder(), 0) == 0);
}

// Index of the section's header line, or -1.
long FindSection(const IniFile& ini, const std::string& section) {
  // When a section name occurs twice the first one is used, for reads and writes alike.
  for (size_t i = 0; i < ini.lines.size(); ++i)
    if (ini.lines[i].kind == Line::kSection && SameName(ini.lines[i].name, section))
      return static_cast<long>(i);
  return -1;
}

// One past the section's last line.
size_t SectionEnd(const IniFile& ini, long header) {
  // The header must be an index that FindSection really found; callers rule out -1 first.
  size_t i = static_cast<size_t>(header) + 1;
  while (i < ini.lines.size() && ini.lines[i].kind != Line::kSection) ++i;
  return i;
}

// The size counts the final NUL: "hello" into 4 characters gives "hel" and returns 3.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  DWORD n = static_cast<DWORD>(std::min<size_t>(text.size(), size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return n;
}

// A list of NUL-ended names ended by one more NUL, cut to the buffer.
DWORD CopyList(const std::vector<std::string>& names, LPSTR buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  std::string list;
  for (const auto& n : names) list += n + '\0';
  // The names "a" and "bc" make a list of 5 characters and need 6. With a size of 5, three
  // characters are copied, two NULs follow and 3 is returned, so a cut list still ends in a double
  // NUL.
  if (list.size() + 1 > size) {
    std::memcpy(buffer, list.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
  }
  std::memcpy(buffer, list.data(), list.size());
  buffer[list.size()] = '\0';
  return static_cast<DWORD>(list.size());
}

// Removes one pair of equal quotes. The size test keeps a value that is a lone quote character
// from counting as its own pair.
std::string StripQuotes(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

struct AppKey {
  std::mutex mutex;
  std::string path;  // "Software\company\application", empty when unset
};

AppKey& GetAppKey() {
  static AppKey key;
  return key;
}

// Returns a copy made under the lock, so callers can go on using it while another thread sets a
// new path.
std::string AppKeyPath() {
  AppKey& app = GetAppKey();
  std::lock_guard<std::mutex> lock(app.mutex);
  return app.path;
}

// Reads pass create as false so that asking for a value never makes a key. Null means no profile
// path, no section or a failed open; otherwise the caller closes the key.
HKEY OpenSection(LPCSTR section, bool create) {
  std::string path = AppKeyPath();
  if (path.empty() || !section) return nullptr;
  path += "\\";
  path += section;
  HKEY key = nullptr;
  LONG rc = create ? RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key,
                                     nullptr)
                   : RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ | KEY_WRITE, &key);
  return rc == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace
}  // namespace zt::registry

using namespace zt::registry;

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer,
                               DWORD size, LPCSTR fileName) {
  if (!fileName) return 0;
  std::lock_guard<std::mutex> lock(IniMutex());
  IniFile ini = Load(IniPath(fileName));
  if (!section) {
    std::vector<std::string> names;
    for (const auto& line : ini.lines)
      if (line.kind == Line::kSection) names.push_back(line.name);
    return CopyList(names, buffer, size);
  }
  long header = FindSection(ini, section);
  if (!key) {
    std::vector<std::string> names;
    if (header >= 0)
      for (size_t i = header + 1; i < SectionEnd(ini, header); ++i)
        if (ini.lines[i].kind == Line::kEntry) names.push_back(ini.lines[i].name);
    return CopyList(names, buffer, size);
  }
  if (header >= 0) {
    // The first entry with the name wins. A key that is present but empty yields an empty string,
    // not the default.
    for (size_t i = header + 1; i < SectionEnd(ini, header); ++i)
      if (ini.lines[i].kind == Line::kEntry && SameName(ini.lines[i].name, key))
        return CopyOut(StripQuotes(ini.lines[i].value), buffer, size);
  }
  std::string fallback = defaultValue ? defaultValue : "";
  // Trailing spaces of the default are dropped but leading ones stay: "  x  " becomes "  x".
  size_t end = fallback.find_last_not_of(' ');
  fallback.resize(end == std::string::npos ? 0 : end + 1);
  return CopyOut(fallback, buffer, size);
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName) {
  if (!section || !key) return static_cast<UINT>(defaultValue);
  // The marker is passed as the default to tell a missing key from one whose text is no number:
  // "12abc" gives 12 and "abc" gives 0, while only a missing key gives the default.
  char marker[] = "\x01";
  char buffer[64];
  GetPrivateProfileStringA(section, key, marker, buffer, sizeof(buffer), fileName);
  if (std::strcmp(buffer, marker) == 0) return static_cast<UINT>(defaultValue);
  long long value = std::strtoll(buffer, nullptr, 10);
  if (value < 0) return 0;
  return static_cast<UINT>(value);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName) {
  if (!section || !fileName) return FALSE;
  std::lock_guard<std::mutex> lock(IniMutex());
  std::string path = IniPath(fileName);
  IniFile ini = Load(path);
  long header = FindSection(ini, section);
  if (!key) {
    if (header < 0) return TRUE;
    // The comments and blank lines up to the next section header go as well.
    ini.lines.erase(ini.lines.begin() + header, ini.lines.begin() + static_cast<long>(SectionEnd(ini, header)));
    return Store(path, ini) ? TRUE : FALSE;
  }
  if (header < 0) {
    if (!value) return TRUE;
    Line head;
    head.kind = Line::kSection;
    head.name = section;
    ini.lines.push_back(head);
    header = static_cast<long>(ini.lines.size()) - 1;
  }
  size_t end = SectionEnd(ini, header);
  // A new entry goes below the last existing one. With the header at 0, entries at 1 and 2 and a
  // blank line at 3, it is inserted at 3, so the blank line still separates the sections.
  size_t insertAt = static_cast<size_t>(header) + 1;
  for (size_t i = header + 1; i < end; ++i) {
    if (ini.lines[i].kind != Line::kEntry) continue;
    if (SameName(ini.lines[i].name, key)) {
      if (value)
        ini.lines[i].value = value;
      else
        ini.lines.erase(ini.lines.begin() + static_cast<long>(i));
      // Returning at once matters after the erase, because end and the following indexes no longer
      // fit the list.
      return Store(path, ini) ? TRUE : FALSE;
    }
    insertAt = i + 1;
  }
  if (!value) return TRUE;
  Line entry;
  entry.kind = Line::kEntry;
  entry.name = key;
  entry.value = value;
  ini.lines.insert(ini.lines.begin() + static_cast<long>(insertAt), entry);
  return Store(path, ini) ? TRUE : FALSE;
}

void ZtSetRegistryKey(LPCSTR company, LPCSTR application) {
  AppKey& app = GetAppKey();
  std::lock_guard<std::mutex> lock(app.mutex);
  if (!company || !*company || !application || !*application) {
    app.path.clear();
    return;
  }
  app.path = std::string("Software\\") + company + "\\" + application;
}

HKEY ZtGetAppRegistryKey() {
  std::string path = AppKeyPath();
  if (path.empty()) return nullptr;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

HKEY ZtGetSectionKey(LPCSTR section) { return OpenSection(section, true); }

UINT ZtGetProfileInt(LPCSTR section, LPCSTR entry, int defaultValue) {
  HKEY key = OpenSection(section, false);
  if (!key) return static_cast<UINT>(defaultValue);
  DWORD type = 0, value = 0, size = sizeof(value);
  LONG rc = RegQueryValueExA(key, entry, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  // Only a 4-byte REG_DWORD counts; a number stored as a string gives the default.
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value))
    return static_cast<UINT>(defaultValue);
  return value;
}

BOOL ZtWriteProfileInt(LPCSTR section, LPCSTR entry, int value) {
  // A null name would reach RegSetValueExA as the key's default value, so it is refused here.
  if (!entry) return FALSE;
  HKEY key = OpenSection(section, true);
  if (!key) return FALSE;
  DWORD data = static_cast<DWORD>(value);
  LONG rc = RegSetValueExA(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? TRUE : FALSE;
}

std::string ZtGetProfileString(LPCSTR section, LPCSTR entry, LPCSTR defaultValue) {
  std::string fallback = defaultValue ? defaultValue : "";
  HKEY key = OpenSection(section, false);
  if (!key) return fallback;
  DWORD type = 0, size = 0;
  std::string text;
  // The first query asks for type and size, the second fetches the data. The value can change in
  // between, so the second result is checked too.
  LONG rc = RegQueryValueExA(key, entry, nullptr, &type, nullptr, &size);
  if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    text.resize(size);
    rc = RegQueryValueExA(key, entry, nullptr, &type, reinterpret_cast<LPBYTE>(text.data()), &size);
    text.resize(rc == ERROR_SUCCESS ? size : 0);
    // The stored size includes the terminator, "abc" being 4 bytes, so the text is cut at the
    // first NUL.
    size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
  } else {
    // A value of another type was queried successfully, so the code is replaced to make the final
    // test choose the fallback.
    rc = ERROR_FILE_NOT_FOUND;
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? text : fallback;
}

BOOL ZtWriteProfileString(LPCSTR section, LPCSTR entry, LPCSTR value) {
  if (!section) return FALSE;
  if (!entry) {
    std::string path = AppKeyPath();
    if (path.empty()) return FALSE;
    HKEY app = ZtGetAppRegistryKey();
    if (!app) return FALSE;
    LONG rc = RegDeleteTreeA(app, section);
    RegCloseKey(app);
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? TRUE : FALSE;
  }
  // The section is created only when there is a value to write. Deleting an entry from a missing
  // section has nothing to do and reports success, as does deleting a missing entry below.
  HKEY key = OpenSection(section, value != nullptr);
  if (!key) return value ? FALSE : TRUE;
  LONG rc = value ? RegSetValueExA(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                   static_cast<DWORD>(std::strlen(value) + 1))
                  : RegDeleteValueA(key, entry);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS || (!value && rc == ERROR_FILE_NOT_FOUND) ? TRUE : FALSE;
}

std::string ZtSettingsFolder() { return SettingsFolder(); }

/*
 * Emulates the Windows registry with two trees of keys, one per scope, each mirrored in a text
 * file in the settings folder. A call takes the process-wide mutex, turns its handle and subkey
 * into a scope and a path, rereads the scope's file if it changed, and then looks the path up in
 * the tree. Changes also hold a lock file from the reread until the whole tree has been written
 * back. Handles store paths, not pointers, because a reread replaces the tree; a Key pointer is
 * good only until the next Refresh of its scope.
 */
#include <registry/winreg.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store.h"

namespace zt::registry {
namespace {

// The data are raw bytes held in a string, embedded NULs included. An empty name is the key's
// default value.
struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

// Values and subkeys stay in creation order, which enumeration by index relies on. Subkeys sit
// behind unique_ptr, so a Key does not move when its parent's list grows.
struct Key {
  std::string name;
  std::vector<Value> values;
  std::vector<std::unique_ptr<Key>> subkeys;

  Key* Child(const std::string& childName) const {
    for (const auto& k : subkeys)
      if (SameName(k->name, childName)) return k.get();
    return nullptr;
  }
  Value* FindValue(const std::string& valueName) {
    for (auto& v : values)
      if (SameName(v.name, valueName)) return &v;
    return nullptr;
  }
};

using Path = std::vector<std::string>;

// Tells whether a file is still the one last read. Replacing a file by rename normally gives it
// another inode, so the change shows even when size and time are equal. Two missing files compare
// as equal.
struct Stamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};
  bool operator==(const Stamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

Stamp StampOf(const std::string& path) {
  Stamp s;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) {
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
  }
  return s;
}

// ---- file format -------------------------------------------------------
// "[part\part]" starts a key; "name=type:data" is a value of the key above.
// Names and data escape control bytes, '%' and (in names) '=', '[' and '#'
// as %XX, so that every value round-trips byte for byte.

std::string Escape(const std::string& text, bool isName) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The loop variable is unsigned so that bytes from 0x80 up pass unescaped and the shift below
  // stays within the digit table. "50%" becomes "50%25", and the name "a=b" becomes "a%3Db".
  for (unsigned char c : text) {
    bool escape = c < 0x20 || c == 0x7F || c == '%' ||
                  (isName && (c == '=' || c == '[' || c == '#' || c == '\\'));
    if (escape) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A '%' without two hex digits after it is kept as it stands, so damaged text still loads.
std::string Unescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Plain formatting: std::to_string would give an in-process server a unique
// symbol, and such a library can no longer be unloaded.
std::string Decimal(unsigned long long value) {
  // The largest 64-bit number has 20 digits, so 24 characters hold it with its NUL.
  char text[24];
  std::snprintf(text, sizeof(text), "%llu", value);
  return text;
}

// The path arrives already escaped. Every key below the root gets its header line even without
// values, or empty keys would be lost on reload. The root is written as "[]" only when it has
// values, and Parse turns that back into an empty path.
void Serialize(const Key& key, const std::string& path, bool isRoot, std::string& out) {
  if (!isRoot || !key.values.empty()) out += "[" + path + "]\n";
  for (const auto& v : key.values)
    out += Escape(v.name, true) + "=" + Decimal(v.type) + ":" + Escape(v.data, false) + "\n";
  for (const auto& child : key.subkeys)
    Serialize(*child, path.empty() ? Escape(child->name, true)
                                   : path + "\\" + Escape(child->name, true),
              false, out);
}

// Walks down the path and creates what is missing, so all parents come into being too. A key that
// exists keeps the spelling it was created with.
Key* Ensure(Key& root, const Path& path) {
  Key* key = &root;
  for (const auto& part : path) {
    Key* child = key->Child(part);
    if (!child) {
      key->subkeys.push_back(std::make_unique<Key>());
      child = key->subkeys.back().get();
      child->name = part;
    }
    key = child;
  }
  return key;
}

// Splits before unescaping, so a '\' inside a name, stored as %5C, is not taken for a separator.
Path SplitEscapedPath(const std::string& text) {
  Path path;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) path.push_back(Unescape(text.substr(start, end - start)));
    start = end + 1;
  }
  return path;
}

void Parse(const std::string& content, Key& root) {
  // Values that come before the first header line belong to the root.
  Key* current = &root;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.back() != ']') continue;  // damaged line: skipped
      current = Ensure(root, SplitEscapedPath(line.substr(1, line.size() - 2)));
      continue;
    }
    size_t eq = line.find('=');
    size_t colon = eq == std::string::npos ? eq : line.find(':', eq);
    // A line without '=' or without a ':' after it is passed over. In "a=1:xyz" the '=' is at 1
    // and the ':' at 3, so the type is the one character between them.
    if (colon == std::string::npos) continue;
    Value value;
    value.name = Unescape(line.substr(0, eq));
    value.type = static_cast<DWORD>(std::strtoul(line.substr(eq + 1, colon - eq - 1).c_str(), nullptr, 10));
    value.data = Unescape(line.substr(colon + 1));
    // A repeated name replaces the earlier value but keeps its place in the order.
    if (Value* existing = current->FindValue(value.name))
      *existing = std::move(value);
    else
      current->values.push_back(std::move(value));
  }
}

// ---- scopes and handles -------------------------------------------------

struct Scope {
  const char* fileName;
  // Remembered because the settings folder is asked for anew each time; a different path forces a
  // reload even when the stamps agree.
  std::string loadedPath;
  bool loaded = false;
  Stamp stamp;
  Key root;
};

// The key is looked up by path at each use. After a deletion the handle finds nothing, and it
// works again if a key is created at the same path.
struct Handle {
  int scope;
  Path path;
  // The rights asked for at opening; later calls through the handle are checked against them.
  REGSAM sam;
};

struct State {
  std::recursive_mutex mutex;
  // The order matters: Resolve uses index 0 for the user scope and 1 for the machine scope.
  Scope scopes[2] = {{"user.reg", {}, false, {}, {}}, {"machine.reg", {}, false, {}, {}}};
  std::unordered_map<ULONG_PTR, Handle> handles;
  // Starting above zero means that no handle looks like NULL.
  ULONG_PTR next = 0x1000;
};

State& GetState() {
  // A static object (not a leaked one), so that an in-process server that
  // links this layer frees it when it is unloaded.
  static State state;
  return state;
}

std::string FileOf(const Scope& scope) { return SettingsFolder() + scope.fileName; }

// Loads the scope's file when it changed since it was last read.
void Refresh(Scope& scope) {
  std::string path = FileOf(scope);
  // The stamp is taken before reading. If the file is replaced in between, the stored stamp is the
  // older one and the next call reads again, rather than missing the change.
  Stamp now = StampOf(path);
  if (scope.loaded && path == scope.loadedPath && now == scope.stamp) return;
  // A missing file leaves this empty tree as the scope's content.
  scope.root = Key{};
  std::string content;
  if (now.exists) {
    ReadWholeFile(path, content);
    Parse(content, scope.root);
  }
  scope.loadedPath = path;
  scope.stamp = now;
  scope.loaded = true;
}

// Holds the scope's lock file while a change is read, made and written, so
// that two processes never lose each other's changes.
class WriteLock {
 public:
  explicit WriteLock(Scope& scope) {
    std::string folder = SettingsFolder();
    EnsureFolder(folder);
    // The lock sits on a file of its own, since the data file is replaced by rename and a lock on
    // it would stay with the old file. A second WriteLock for the same scope opens its own
    // descriptor and would wait for the first, so they must not be nested.
    fd_ = ::open((folder + scope.fileName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~WriteLock() {
    // Closing the descriptor also releases the flock.
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

// Call this with the WriteLock held and after a Refresh, since it writes the whole tree. On
// failure the tree still holds the change, so the caller has to mark the scope as not loaded.
LONG Save(Scope& scope) {
  std::string content = "# QuendrikStudio2 settings\n";
  Serialize(scope.root, "", true, content);
  std::string path = FileOf(scope);
  if (!ReplaceFile(path, content, 0600, true)) return ERROR_CANTWRITE;
  // Takes the stamp of the file just written, so that the process does not reread its own change.
  scope.stamp = StampOf(path);
  scope.loadedPath = path;
  return ERROR_SUCCESS;
}

// Empty parts vanish: "\A\\B\" gives A and B, and a null subkey gives an empty path. Unlike the
// paths in the file, these names are not unescaped.
Path SplitPath(LPCSTR subKey) {
  Path path;
  if (!subKey) return path;
  std::string text = subKey;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\\', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) path.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return path;
}

struct Target {
  int scope = 0;
  Path path;
  REGSAM sam = KEY_ALL_ACCESS;
};

// Resolves a key handle (and an optional subkey) to a scope and a path.
LONG Resolve(HKEY key, LPCSTR subKey, Target& target) {
  // The mutex must already be held here. The path is only put together, not looked up:
  // HKEY_CLASSES_ROOT with "x\y" becomes Software, Classes, x, y in the machine scope, whether or
  // not it exists.
  State& state = GetState();
  auto value = reinterpret_cast<ULONG_PTR>(key);
  if (key == HKEY_CURRENT_USER) {
    target = {0, {}, KEY_ALL_ACCESS};
  } else if (key == HKEY_LOCAL_MACHINE) {
    target = {1, {}, KEY_ALL_ACCESS};
  } else if (key == HKEY_CLASSES_ROOT) {
    target = {1, {"Software", "Classes"}, KEY_ALL_ACCESS};
  } else {
    auto it = state.handles.find(value);
    if (it == state.handles.end()) return ERROR_INVALID_HANDLE;
    target = {it->second.scope, it->second.path, it->second.sam};
  }
  for (auto& part : SplitPath(subKey)) target.path.push_back(std::move(part));
  return ERROR_SUCCESS;
}

// An empty path yields the root itself; one missing part yields null.
Key* Find(Key& root, const Path& path) {
  Key* key = &root;
  for (const auto& part : path) {
    key = key->Child(part);
    if (!key) return nullptr;
  }
  return key;
}

bool IsPredefinedRoot(HKEY key) {
  return key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT;
}

HKEY NewHandle(const Target& target, REGSAM sam) {
  State& state = GetState();
  ULONG_PTR value = state.next;
  // Numbers count upward, so a closed handle's number is not handed out to the next key and its
  // late use gives ERROR_INVALID_HANDLE.
  state.next += 4;
  state.handles.emplace(value, Handle{target.scope, target.path, sam});
  return reinterpret_cast<HKEY>(value);
}

// Finds the key a handle names for reading; predefined roots always exist.
LONG KeyForRead(HKEY key, LPCSTR subKey, REGSAM need, Key*& found) {
  Target target;
  if (LONG rc = Resolve(key, subKey, target)) return rc;
  // The mask keeps only the rights specific to registry keys, so the standard rights in KEY_READ
  // and the like play no part. A need of 0 passes for any handle.
  if ((target.sam & need & 0xFFFFu) != (need & 0xFFFFu)) return ERROR_ACCESS_DENIED;
  Scope& scope = GetState().scopes[target.scope];
  Refresh(scope);
  found = Find(scope.root, target.path);
  if (!found) {
    // Stands in for a predefined root whose path is not in the tree yet, such as HKEY_CLASSES_ROOT
    // before Software\Classes exists. It is shared, so it is emptied before each use.
    static Key empty;
    if (IsPredefinedRoot(key) && (!subKey || !*subKey)) {
      empty = Key{};
      found = &empty;
      return ERROR_SUCCESS;
    }
    // With a subkey the name was simply not found; without one, the handle's own key has gone
    // since it was opened.
    return subKey && *subKey ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  }
  return ERROR_SUCCESS;
}

LONG CopyName(const std::string& name, LPSTR out, LPDWORD size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  // The size passed in counts room for the NUL, the size passed out does not: "abc" needs 4 but
  // reports 3, so a caller must add one before trying again.
  if (!out || *size <= name.size()) {
    *size = static_cast<DWORD>(name.size());
    return ERROR_MORE_DATA;
  }
  std::memcpy(out, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

LONG CopyData(const Value& value, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  if (type) *type = value.type;
  // Without a size pointer only the type can be asked for.
  if (!dataSize) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  DWORD needed = static_cast<DWORD>(value.data.size());
  if (!data) {
    *dataSize = needed;
    return ERROR_SUCCESS;
  }
  // An exact fit is enough, as no NUL is added to the data. The type has been set by now, even
  // when the buffer is too small.
  if (*dataSize < needed) {
    *dataSize = needed;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, value.data.data(), needed);
  *dataSize = needed;
  return ERROR_SUCCESS;
}

// Runs a change on the key named by a handle and writes the scope's file.
template <class Change>
LONG Modify(HKEY key, LPCSTR subKey, REGSAM need, bool createKey, Change&& change) {
  Target target;
  if (LONG rc = Resolve(key, subKey, target)) return rc;
  if ((target.sam & need & 0xFFFFu) != (need & 0xFFFFu)) return ERROR_ACCESS_DENIED;
  Scope& scope = GetState().scopes[target.scope];
  // The lock comes before the Refresh, so the change is applied to the newest content and no other
  // process using the lock can write between the two.
  WriteLock lock(scope);
  Refresh(scope);
  Key* found = Find(scope.root, target.path);
  if (!found) {
    if (!createKey && !(IsPredefinedRoot(key) && (!subKey || !*subKey)))
      return subKey && *subKey ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    // Reached for a predefined root whose path is not there yet, or when the caller asked for
    // creation.
    found = Ensure(scope.root, target.path);
  }
  bool changed = false;
  LONG rc = change(scope, target, *found, changed);
  // A callback that leaves changed false saves the rewrite of the file.
  if (rc == ERROR_SUCCESS && changed) rc = Save(scope);
  if (rc != ERROR_SUCCESS) scope.loaded = false;  // drop the unsaved change
  return rc;
}

}  // namespace
}  // namespace zt::registry

using namespace zt::registry;

LSTATUS RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::recursive_mutex> guard(GetState().mutex);
  Target target;
  if (LONG rc = Resolve(key, subKey, target)) return rc;
  Scope& scope = GetState().scopes[target.scope];
  bool created = false;
  {
    // The first look goes without the lock file, because most often the key is already there and
    // nothing needs writing.
    Refresh(scope);
    if (!Find(scope.root, target.path)) {
      // The right to create subkeys is needed only when the key is missing; opening an existing
      // one passes without it.
      if (!(target.sam & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      WriteLock lock(scope);
      // Another process may have created the key before the lock was obtained, so the tree is
      // refreshed and searched again. In that case created stays false and the disposition reports
      // an existing key.
      Refresh(scope);
      if (!Find(scope.root, target.path)) {
        Ensure(scope.root, target.path);
        if (LONG rc = Save(scope)) {
          // Forces the next Refresh to reread the file and so drops the keys that could not be
          // saved.
          scope.loaded = false;
          return rc;
        }
        created = true;
      }
    }
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(target, samDesired);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegCreateKeyExA(key, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, result, nullptr);
}

LSTATUS RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM samDesired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::recursive_mutex> guard(GetState().mutex);
  Key* found = nullptr;
  // With a need of 0 only the key's existence is checked, not the rights of the handle it is
  // opened through.
  if (LONG rc = KeyForRead(key, subKey, 0, found)) return rc;
  Target target;
  // The result can be ignored: KeyForRead has just resolved the same handle under the same lock.
  Resolve(key, subKey, target);
  *result = NewHandle(target, samDesired);
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
  return RegOpenKeyExA(key, subKey, 0, KEY_ALL_ACCESS, result);
}

LSTATUS RegCloseKey(HKEY key) {
  // The predefined roots are not in the handle table, and closing them does nothing.
  if (IsPredefinedRoot(key)) return ERROR_SUCCESS;
  std::lock_guard<std::recursive_mutex> guard(GetState().mutex);
  return GetState().handles.erase(reinterpret_cast<ULONG_PTR>(key)) ? ERROR_SUCCESS
                                                                     : ERROR_INVALID_HANDLE;
}

LSTATUS RegFlushKey(HKEY key) {
  std::lock_guard<std::recursive_mutex> guard(GetState().mutex);
  Target target;
  // Only the handle is checked, so an unknown one still gives an error.
  if (LONG rc = Resolve(key, nullptr, target)) return rc;
  // Every change is already flushed to its file before the rename.
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize) {
  std::lock_guard<std::recursive_mutex> guard(GetState().mutex);
  Key* found = nullptr;
  if (LONG rc = KeyForRead(key, nullptr, KEY_QUERY_VALUE, found)) return rc;
  Value* value = found->FindValue(valueName ? valueName : "");
  if (!value) return ERROR_FILE_NOT_FOUND;
  return CopyData(*value, type, data, dataSize);
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data,
                       DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  // Keeps each REG_DWORD written through this function at 4 bytes, the size ZtGetProfileInt
  // insists on. Other types are stored with whatever size is given.
  if (type == REG_DWORD && dataSize != 4) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::recursive_mutex> guard(GetState().mutex);
  return Modify(key, nullptr, KEY_SET_VALUE, false, [&](Scope&, Target&, Key& k, bool& changed) {
    std::string name = valueName ? valueName : "";
    std::string bytes(reinterpret_cast<const char*>(data), dataSize);
    // Overwriting in place keeps the value's position and the spelling of its name, so enumeration
    // order does not change.
    if (Value* v = k.FindValue(name)) {
      v->type = type;
      v->data = std::move(bytes);
    } else {
      k.values.push_back(Value{name, type, std::move(bytes)});
    }
    changed = true;
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
  std::lock_guard<std::recursive_mutex> guard(GetState().mutex);
  return Modify(key, nullptr, KEY_SET_VALUE, false, [&](Scope&, Target&, Key& k, bool& changed) {
    std::string name = valueName ? valueName : "";
    for (auto it = k.values.begin(); it != k.values.end(); ++it) {
      if (SameName(it->name, name)) {
        // The erase invalidates the iterator, so the callback returns straight away.
        k.values.erase(it);
        changed = true;
        return static_cast<LONG>(ERROR_SUCCESS);
      }
    }
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
  });
}

namespace {

LONG DeleteKey(HKEY key, LPCSTR subKey, bool tree) {
  std::lock_guard<std::recursive_mutex> guard(GetState().mutex);
  Target target;
  if (LONG rc = Resolve(key, subKey, target)) return rc;
  // The key itself: its parent's entry is removed.
  if (target.path.empty()) return ERROR_ACCESS_DENIED;
  // HKEY_CLASSES_ROOT has a path of two parts and would pass the test for an empty path, so it is
  // refused separately.
  if (IsPredefinedRoot(key) && (!subKey || !*subKey)) return ERROR_ACCESS_DENIED;
  Scope& scope = GetState().scopes[target.scope];
  WriteLock lock(scope);
  Refresh(scope);
  // For Software\App\View the parent is Software\App, whose list holds the entry to remove. With
  // an empty subkey the handle's own key is the one deleted.
  Path parentPath(target.path.begin(), target.path.end() - 1);
  Key* parent = Find(scope.root, parentPath);
  if (!parent) return ERROR_FILE_NOT_FOUND;
  for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
    if (!SameName((*it)->name, target.path.back())) continue;
    if (!tree && !(*it)->subkeys.empty()) return ERROR_ACCESS_DENIED;
    // Frees the key with everything below it. Handles to these keys stay in the table until closed
    // and find nothing at their paths.
    parent->subkeys.erase(it);
    LONG rc = Save(scope);
    if (rc != ERROR_SUCCESS) scope.loaded = false;
    return rc;
  }
  return ERROR_FILE_NOT_FOUND;
}

}  // namespace

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(key, subKey, false);
}

LSTATUS RegDeleteTreeA(HKEY key, LPCSTR subKey) {
  // A named subkey is removed together with its contents. Without one, the code below empties the
  // handle's key but keeps the key itself.
  if (subKey && *subKey) return DeleteKey(key, subKey, true);
  std::lock_guard<std::recursive_mutex> guard(GetState().mutex);
  return Modify(key, nullptr, KEY_SET_VALUE, false, [](Scope&, Target&, Key& k, bool& changed) {
    // Noted before the lists are cleared; a key that was already empty causes no write.
    changed = !k.values.empty() || !k.subkeys.empty();
    k.values.clear();
    k.subkeys.clear();
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LSTATUS RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR keyClass,
                      LPDWORD classSize, FILETIME* lastWriteTime) {
  std::lock_guard<std::recursive_mutex> guard(GetState().mutex);
  Key* found = nullptr;
  if (LONG rc = KeyForRead(key, nullptr, KEY_ENUMERATE_SUB_KEYS, found)) return rc;
  // The index is a position in the list, so deleting a subkey moves the later ones down by one. A
  // loop that deletes while enumerating should stay at the same index or run backwards.
  if (index >= found->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  if (keyClass && classSize && *classSize > 0) keyClass[0] = '\0';
  if (classSize) *classSize = 0;
  // Neither key classes nor write times are recorded, so both come back empty.
  if (lastWriteTime) *lastWriteTime = FILETIME{};
  return CopyName(found->subkeys[index]->name, name, nameSize);
}

LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
  // Works on a copy of the size, so the name's length does not reach the caller.
  DWORD size = nameSize;
  return RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
}

LSTATUS RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD,
                      LPDWORD type, LPBYTE data, LPDWORD dataSize) {
  std::lock_guard<std::recursive_mutex> guard(GetState().mutex);
  Key* found = nullptr;
  if (LONG rc = KeyForRead(key, nullptr, KEY_QUERY_VALUE, found)) return rc;
  if (index >= found->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& value = found->values[index];
  // The name goes first: if it does not fit, type and data are left untouched. When only the data
  // do not fit, the name has already been delivered.
  if (LONG rc = CopyName(value.name, valueName, valueNameSize)) return rc;
  return CopyData(value, type, data, dataSize);
}

LSTATUS RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD, LPDWORD subKeys,
                         LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                         LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                         LPDWORD securityDescriptorSize, FILETIME* lastWriteTime) {
  std::lock_guard<std::recursive_mutex> guard(GetState().mutex);
  Key* found = nullptr;
  if (LONG rc = KeyForRead(key, nullptr, KEY_QUERY_VALUE, found)) return rc;
  // The lengths stay 0 for a key without subkeys or values. Name lengths leave out the NUL, so a
  // buffer for RegEnumKeyExA or RegEnumValueA needs one character more; data lengths are exact
  // byte counts.
  DWORD maxKey = 0, maxName = 0, maxData = 0;
  for (const auto& k : found->subkeys) maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(k->name.size()));
  for (const auto& v : found->values) {
    maxName = std::max<DWORD>(maxName, static_cast<DWORD>(v.name.size()));
    maxData = std::max<DWORD>(maxData, static_cast<DWORD>(v.data.size()));
  }
  if (keyClass && classSize && *classSize > 0) keyClass[0] = '\0';
  if (classSize) *classSize = 0;
  if (subKeys) *subKeys = static_cast<DWORD>(found->subkeys.size());
  if (maxSubKeyLength) *maxSubKeyLength = maxKey;
  if (maxClassLength) *maxClassLength = 0;
  if (values) *values = static_cast<DWORD>(found->values.size());
  if (maxValueNameLength) *maxValueNameLength = maxName;
  if (maxValueLength) *maxValueLength = maxData;
  if (securityDescriptorSize) *securityDescriptorSize = 0;
  if (lastWriteTime) *lastWriteTime = FILETIME{};
  return ERROR_SUCCESS;
}

/*
 * Exercises the registry calls against the files user.reg and machine.reg in the settings folder
 * that the fixture makes new for each test. Tests create or open a key, work on values through its
 * handle and close it, then look again through another handle, another process or the file itself.
 * They pin down that names ignore case, that enumeration follows creation order, that access
 * rights belong to the handle, and that a write keeps what other processes and threads have
 * stored.
 */
#include <registry/registry.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <testsupport/settings_test.h>

namespace {

class Registry : public zt_test::SettingsTest {
 protected:
  // A failure is recorded but does not stop the test, and the key is then null. The caller closes
  // the key.
  static HKEY Create(HKEY root, const char* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key,
                             nullptr),
              ERROR_SUCCESS);
    return key;
  }
  // Asks for the size first, then reads into a string of just that size. For REG_SZ the stored
  // null is part of the data, so comparisons must include it.
  static LONG Get(HKEY key, const char* name, DWORD& type, std::string& data) {
    DWORD size = 0;
    LONG rc = RegQueryValueEx(key, name, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    data.assign(size, '\0');
    return RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &size);
  }
  static std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(Registry, ValuesRoundTripExactlyAndPersist) {
  // All 256 byte values, so nulls and line breaks inside binary data are covered too.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  struct Case {
    const char* name;
    DWORD type;
    std::string data;
  };
  // The texts hold line breaks, brackets, equals signs and a literal %41, which a text file must
  // escape to give them back unchanged. The entry with an empty name is the key's default value.
  const std::vector<Case> cases = {
      {"Text", REG_SZ, std::string("line1\r\nline2 %41 = [x] #\\ \xC3\xA4\t", 27) + '\0'},
      {"", REG_SZ, std::string("default\0", 8)},
      {"Count", REG_DWORD, std::string("\x78\x56\x34\x12", 4)},
      {"Blob", REG_BINARY, binary},
      {"Empty", REG_BINARY, ""},
      {"odd=name [with] #marks\\ and %", REG_SZ, std::string("v\0", 2)},
  };
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Test\\RoundTrip");
  for (const Case& c : cases)
    ASSERT_EQ(RegSetValueEx(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                            static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
  RegCloseKey(key);

  // A fresh process reads the file from scratch.
  pid_t child = ::fork();
  // The child answers by exit code: 0 when all agree, 10 when the key does not open, and 10 plus
  // the case number for the first that differs, so 13 means Count. It must leave through _exit, or
  // it would go on to run the fixture's teardown and delete the folder the parent still uses.
  if (child == 0) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, "software\\TEST\\roundtrip", 0, KEY_READ, &k) != ERROR_SUCCESS)
      ::_exit(10);
    int index = 0;
    for (const Case& c : cases) {
      ++index;
      DWORD type = 0;
      std::string data;
      if (Get(k, c.name, type, data) != ERROR_SUCCESS || type != c.type || data != c.data)
        ::_exit(10 + index);
    }
    ::_exit(0);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "case " << WEXITSTATUS(status) - 10 << " differs";

  DWORD dword = 0, type = 0, size = sizeof(dword);
  key = Create(HKEY_CURRENT_USER, "Software\\Test\\RoundTrip");
  ASSERT_EQ(RegQueryValueEx(key, "COUNT", nullptr, &type, reinterpret_cast<LPBYTE>(&dword), &size),
            ERROR_SUCCESS);
  // The bytes 78 56 34 12 were stored lowest first, so they read as this number on a little-endian
  // machine.
  EXPECT_EQ(dword, 0x12345678u);
  RegCloseKey(key);
}

TEST_F(Registry, MissingValuesSizesAndAccess) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Nothing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\App\\2.0\\Option", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  HKEY again = Create(HKEY_CURRENT_USER, "Software\\App\\2.0\\Option");
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\app\\2.0\\option", 0, nullptr, 0,
                           KEY_ALL_ACCESS, nullptr, &again, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  DWORD type = 0, size = 4;
  BYTE small[4];
  EXPECT_EQ(RegQueryValueEx(key, "TempFolder", nullptr, &type, small, &size), ERROR_FILE_NOT_FOUND);
  const char* text = "/home/user/Temp/";
  // 17 is the 16 characters and the closing null.
  ASSERT_EQ(RegSetValueEx(key, "TempFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 17),
            ERROR_SUCCESS);
  // When the buffer is too small, the call still reports the type and the size needed, so a caller
  // can allocate and ask again.
  EXPECT_EQ(RegQueryValueEx(again, "tempfolder", nullptr, &type, small, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 17u);
  EXPECT_EQ(type, REG_SZ);
  DWORD bad = 1;
  // A REG_DWORD has to be exactly 4 bytes long.
  EXPECT_EQ(RegSetValueEx(key, "d", 0, REG_DWORD, reinterpret_cast<BYTE*>(&bad), 2), ERROR_INVALID_PARAMETER);

  HKEY readOnly = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\App\\2.0\\Option", 0, KEY_READ, &readOnly),
            ERROR_SUCCESS);
  // Rights are those the handle was opened with: the same key can still be changed through the
  // other handle below.
  EXPECT_EQ(RegSetValueEx(readOnly, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&bad), 4), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValue(readOnly, "TempFolder"), ERROR_ACCESS_DENIED);

  EXPECT_EQ(RegDeleteValue(key, "TEMPFOLDER"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValue(key, "TempFolder"), ERROR_FILE_NOT_FOUND);
  for (HKEY k : {key, again, readOnly}) EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
  // Closing ends the handle's life, so a second close is refused.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(Registry, EnumerationKeepsCreationOrderAndDeletesFromFront) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\App\\2.0\\ProjectFile");
  for (const char* name : {"path3", "path2", "path1", "path0"})
    RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(name), 6);
  char name[30];
  BYTE data[255];
  std::vector<std::string> seen;
  for (DWORD i = 0;; ++i) {
    // The sizes are both input and output, so they must be set back to the full buffer before each
    // call.
    DWORD nameSize = sizeof(name), dataSize = sizeof(data), type = 0;
    if (RegEnumValue(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    // The length returned for the name leaves out the null, unlike the 6 bytes stored as data
    // above.
    EXPECT_EQ(nameSize, 5u);
    seen.push_back(name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"path3", "path2", "path1", "path0"}));
  // Three bytes cannot hold "path3", which differs from an index past the end, reported as no more
  // items.
  DWORD tiny = 3;
  EXPECT_EQ(RegEnumValue(key, 0, name, &tiny, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  EXPECT_EQ(RegEnumValue(key, 9, name, &tiny, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  int deleted = 0;
  for (;;) {
    DWORD nameSize = sizeof(name);
    // Index 0 is asked for each time because deleting a value moves the rest forward; a rising
    // index would skip every second one.
    if (RegEnumValue(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    ASSERT_EQ(RegDeleteValue(key, name), ERROR_SUCCESS);
    ++deleted;
  }
  EXPECT_EQ(deleted, 4);

  HKEY parent = Create(HKEY_CURRENT_USER, "Software\\App");
  for (const char* sub : {"b", "a", "c"}) RegCloseKey(Create(parent, sub));
  std::vector<std::string> keys;
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof(name);
    if (RegEnumKeyEx(parent, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    keys.push_back(name);
  }
  // "2.0" comes first since it was made on the way to ProjectFile at the start of the test; the
  // others follow as created, not sorted.
  EXPECT_EQ(keys, (std::vector<std::string>{"2.0", "b", "a", "c"}));
  RegCloseKey(key);
  RegCloseKey(parent);
}

TEST_F(Registry, DeletingKeys) {
  HKEY deep = Create(HKEY_CURRENT_USER, "Software\\Del\\Mid\\Leaf");
  DWORD one = 1;
  RegSetValueEx(deep, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
  // A key that still has subkeys is not deleted; its leaf has to go first.
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Del\\Mid"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Del\\Mid\\Leaf"), ERROR_SUCCESS);
  DWORD size = 4;
  // The handle outlives its key: it can still be closed, but reading and writing through it report
  // the deletion.
  EXPECT_EQ(RegQueryValueEx(deep, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(&one), &size),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueEx(deep, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_KEY_DELETED);
  RegCloseKey(deep);
  RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Del\\Mid\\Other\\More"));
  // Unlike RegDeleteKey, this removes the key with all its subkeys in one call.
  EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "software\\del"), ERROR_SUCCESS);
  HKEY gone = nullptr;
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Del", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Del"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Registry, ScopesAreSeparateAndClassesRootIsMachineClasses) {
  HKEY user = Create(HKEY_CURRENT_USER, "Software\\Classes\\CLSID\\{X}");
  HKEY classes = Create(HKEY_CLASSES_ROOT, "CLSID\\{X}\\InprocServer32");
  const char* lib = "/opt/zt/libserver.so";
  // A null name means the default value, which is read back below under the empty name. 21 is the
  // 20 characters and the null.
  ASSERT_EQ(RegSetValueEx(classes, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(lib), 21), ERROR_SUCCESS);
  HKEY machine = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Classes\\CLSID\\{x}\\InprocServer32", 0,
                         KEY_READ, &machine),
            ERROR_SUCCESS);
  DWORD type = 0;
  std::string data;
  ASSERT_EQ(Get(machine, "", type, data), ERROR_SUCCESS);
  EXPECT_EQ(data, std::string(lib, 21));
  HKEY notInUser = nullptr;
  // The user's class key with the same name does not gain the subkey made under the machine's
  // classes.
  EXPECT_EQ(RegOpenKeyEx(user, "InprocServer32", 0, KEY_READ, &notInUser), ERROR_FILE_NOT_FOUND);
  for (HKEY k : {user, classes, machine}) RegCloseKey(k);

  // Each scope has its own file, so the subkey must appear in the machine file alone.
  EXPECT_NE(ReadFileText(Folder() + "machine.reg").find("InprocServer32"), std::string::npos);
  EXPECT_EQ(ReadFileText(Folder() + "user.reg").find("InprocServer32"), std::string::npos);
}

TEST_F(Registry, SeesChangesOfOtherProcessesAndKeepsTheirs) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Shared");
  DWORD mine = 1;
  RegSetValueEx(key, "parent", 0, REG_DWORD, reinterpret_cast<BYTE*>(&mine), 4);
  pid_t child = ::fork();
  if (child == 0) {
    HKEY k = nullptr;
    DWORD v = 2;
    LONG rc = RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &k, nullptr);
    // Keeps the first error and writes only if the key was opened.
    rc = rc ? rc : RegSetValueEx(k, "child", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    ::_exit(rc == ERROR_SUCCESS ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  DWORD value = 0, size = 4;
  // The handle was opened before the child wrote, so a read has to take in changes made to the
  // file since then.
  ASSERT_EQ(RegQueryValueEx(key, "child", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(value, 2u);
  DWORD more = 3;
  // Had this write gone out from an older copy of the data, the child's value would be lost; the
  // reads that follow check for that.
  RegSetValueEx(key, "later", 0, REG_DWORD, reinterpret_cast<BYTE*>(&more), 4);
  EXPECT_EQ(RegQueryValueEx(key, "child", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueEx(key, "parent", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(Registry, ConcurrentWritersFromThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread opens its own handle to the same key and writes names no other thread uses, from
    // t0_0 to t3_19.
    threads.emplace_back([t] {
      HKEY key = nullptr;
      RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Threads", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                     &key, nullptr);
      for (DWORD i = 0; i < 20; ++i) {
        std::string name = "t";
        name += std::to_string(t);
        name += '_';
        name += std::to_string(i);
        RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), 4);
      }
      RegCloseKey(key);
    });
  }
  for (auto& th : threads) th.join();
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Threads");
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                            nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // 4 threads times 20 values. A smaller number would mean that one writer overwrote another's
  // change.
  EXPECT_EQ(values, 80u);
  RegCloseKey(key);
}

TEST_F(Registry, ReplacesTheFileAtomically) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Atomic");
  DWORD v = 1;
  RegSetValueEx(key, "a", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
  std::string file = Folder() + "user.reg";
  struct stat before{};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  v = 2;
  RegSetValueEx(key, "a", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
  struct stat after{};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // A changed inode number shows that the file was replaced and not rewritten in place, so a
  // reader finds either the old content or the new.
  EXPECT_NE(before.st_ino, after.st_ino);  // a new file took the old one's name
  EXPECT_EQ(after.st_mode & 0777, 0600u);

  // Root ignores the folder's permission bits, so the write would not fail and this part is left
  // out.
  if (::geteuid() != 0) {
    // When the new file cannot be written, the old one stays and so do reads.
    ::chmod(Folder().c_str(), 0500);
    v = 3;
    EXPECT_EQ(RegSetValueEx(key, "a", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_CANTWRITE);
    ::chmod(Folder().c_str(), 0700);
    DWORD got = 0, size = 4;
    EXPECT_EQ(RegQueryValueEx(key, "a", nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
    EXPECT_EQ(got, 2u);
  }
  RegCloseKey(key);

  // A file cut short by a crash of some other writer still gives its whole lines.
  std::string text = ReadFileText(file);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The added line stops in the middle of its value and has no line end. The block closes the
    // stream, so the text is on disk before the next read.
    out << text << "[Software\\Atomic\\Cut]\nhalf=4:%0";
  }
  key = Create(HKEY_CURRENT_USER, "Software\\Atomic");
  DWORD got = 0, size = 4;
  EXPECT_EQ(RegQueryValueEx(key, "a", nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &size), ERROR_SUCCESS);
  EXPECT_EQ(got, 2u);
  RegCloseKey(key);
}

}  // namespace

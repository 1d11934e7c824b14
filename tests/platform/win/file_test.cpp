/*
 * Checks the Win32 file calls against real files: handles and positions, creation modes, folders,
 * copying and moving, wildcard search and temporary names. Each test works in its own scratch
 * folder, which the fixture makes beforehand and removes afterwards. Small helpers write and read
 * whole files through the same CreateFile layer, so a test can set up content, run one call and
 * compare what is left on disk. Failures are checked twice, by the return value and by the last
 * error read right after it.
 */
#include <win/windows.h>

#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <cstdlib>
#include <set>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test builds paths from an
  // empty dir_, which would point at the root folder.
  void SetUp() override {
    dir_ = zt_test::MakeScratchFolder("wfile");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { zt_test::RemoveTree(dir_); }
  std::string Path(const char* name) const { return dir_ + "/" + name; }

  static HANDLE Open(const std::string& path, DWORD access, DWORD disposition) {
    return CreateFile(path.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // CREATE_ALWAYS empties an existing file, so writing "beta" over "alpha" leaves no stray last
  // letter. A failed ASSERT ends only this helper; the calling test goes on.
  static void Write(const std::string& path, const std::string& data) {
    HANDLE h = Open(path, GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr));
    CloseHandle(h);
  }
  // Gives "<missing>" whenever the file can't be opened, whatever the reason. At most 256 bytes
  // come back, and the string is built from the count because buf has no terminating NUL.
  static std::string Read(const std::string& path) {
    HANDLE h = Open(path, GENERIC_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    char buf[256];
    DWORD n = 0;
    ReadFile(h, buf, sizeof(buf), &n, nullptr);
    CloseHandle(h);
    return std::string(buf, n);
  }

  std::string dir_;
};

TEST_F(FileTest, ReadWriteSeekSizeTruncate) {
  std::string path = Path("data.bin");
  HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  EXPECT_EQ(n, 10u);
  // Starts at 99 to prove that the call writes the high half even when it is 0.
  DWORD high = 99;
  EXPECT_EQ(GetFileSize(h, &high), 10u);
  EXPECT_EQ(high, 0u);

  // Reading 4 bytes from 3 ends at 7, so moving back by 2 gives 5. One before the end of 10 bytes
  // is 9, which leaves a single byte for the next read.
  EXPECT_EQ(SetFilePointer(h, 3, nullptr, FILE_BEGIN), 3u);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, 4, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "3456");
  EXPECT_EQ(SetFilePointer(h, -2, nullptr, FILE_CURRENT), 5u);
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_END), 9u);
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));  // short read at the end
  EXPECT_EQ(n, 1u);
  ASSERT_TRUE(ReadFile(h, buf, 16, &n, nullptr));  // end of file: success, 0 bytes
  EXPECT_EQ(n, 0u);

  // A move before the start fails and leaves the position alone.
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
  // A move by zero from the current position changes nothing and reports where the handle stands,
  // which shows that the failed move left it at 10.
  LARGE_INTEGER zero{}, pos{};
  ASSERT_TRUE(SetFilePointerEx(h, zero, &pos, FILE_CURRENT));
  EXPECT_EQ(pos.QuadPart, 10);
  // So does a move whose target lies beyond any 64-bit position.
  LARGE_INTEGER far{};
  // The largest signed 64-bit value; added to the current position 10 it would overflow.
  far.QuadPart = 0x7FFFFFFFFFFFFFFFll;
  EXPECT_FALSE(SetFilePointerEx(h, far, &pos, FILE_CURRENT));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(SetFilePointerEx(h, zero, &pos, FILE_CURRENT));
  EXPECT_EQ(pos.QuadPart, 10);

  // 64-bit positions through the high part.
  LONG hi = 1;
  // High part 1 and low part 0 make position 4294967296. A valid low half can equal
  // INVALID_SET_FILE_POINTER, so callers tell success from failure by the last error, which must
  // therefore read NO_ERROR here.
  EXPECT_EQ(SetFilePointer(h, 0, &hi, FILE_BEGIN), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(NO_ERROR));
  EXPECT_EQ(hi, 1);
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 10);  // seeking alone does not grow the file

  // SetEndOfFile cuts at the current position, which is still 4 GiB from the move above, so the
  // handle must first go back to 4.
  EXPECT_EQ(SetFilePointer(h, 4, nullptr, FILE_BEGIN), 4u);
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 4u);
  CloseHandle(h);
  EXPECT_EQ(Read(path), "0123");
}

TEST_F(FileTest, CreationDispositions) {
  std::string path = Path("f.txt");
  // One row of the table. The error is compared on success too, because CREATE_ALWAYS and
  // OPEN_ALWAYS return a valid handle and still report ERROR_ALREADY_EXISTS when the file was
  // there.
  struct Case {
    DWORD disposition;
    bool fileExists;
    bool opens;
    DWORD error;
    const char* contentAfter;  // after writing "x" at the start
  };
  // The content shows whether the old file was kept: "x" written over the first byte of "old"
  // gives "xld", an emptied file gives "x", and a refused CREATE_NEW leaves "old".
  const Case cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, "x"},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, "x"},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "x"},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "xld"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, "x"},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "xld"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<missing>"},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.fileExists);
    ::unlink(path.c_str());
    if (c.fileExists) Write(path, "old");
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, c.disposition);
    // Must come directly after Open, since the write and close below may change the last error.
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD n = 0;
      WriteFile(h, "x", 1, &n, nullptr);
      CloseHandle(h);
    }
    EXPECT_EQ(Read(path), c.contentAfter);
  }
  // Relies on the last row leaving the file in place; a row that ends in "<missing>" must not be
  // moved to the end of the table.
  HANDLE readOnly = Open(path, GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(readOnly, INVALID_HANDLE_VALUE);
  // Starts at 7 to show that a refused write sets the count to 0.
  DWORD n = 7;
  EXPECT_FALSE(WriteFile(readOnly, "y", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(n, 0u);
  CloseHandle(readOnly);
  // A missing parent folder gives ERROR_PATH_NOT_FOUND, unlike a missing file in an existing
  // folder, which gives ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(Open(Path("no/such/file"), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(FileTest, FolderOpensOnlyWithBackupSemanticsAndWriteNeedsPermission) {
  std::string folder = Path("sub");
  ASSERT_TRUE(CreateDirectory(folder.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectory(folder.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(GetFileAttributes(folder.c_str()), FILE_ATTRIBUTE_DIRECTORY);

  EXPECT_EQ(Open(folder, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  HANDLE h = CreateFile(folder.c_str(), FILE_ADD_SUBDIRECTORY, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  if (::geteuid() != 0) {  // root may write anywhere
    ::chmod(folder.c_str(), 0555);
    // FILE_ADD_FILE asks for the right to create entries, which mode 0555 denies, so opening must
    // fail already, before any file is created.
    EXPECT_EQ(CreateFile(folder.c_str(), FILE_ADD_FILE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    ::chmod(folder.c_str(), 0755);
  }
  EXPECT_TRUE(RemoveDirectory(folder.c_str()));
  EXPECT_EQ(GetFileAttributes(folder.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileTest, CopyMoveDelete) {
  std::string a = Path("a.txt"), b = Path("b.txt"), c = Path("c.txt");
  Write(a, "alpha");
  // TRUE as the last argument means fail if the target exists; the source is changed afterwards so
  // that an unwanted overwrite would show.
  ASSERT_TRUE(CopyFile(a.c_str(), b.c_str(), TRUE));
  EXPECT_EQ(Read(b), "alpha");
  Write(a, "beta");
  EXPECT_FALSE(CopyFile(a.c_str(), b.c_str(), TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(Read(b), "alpha");
  ASSERT_TRUE(CopyFile(a.c_str(), b.c_str(), FALSE));
  EXPECT_EQ(Read(b), "beta");
  // A copy onto itself must not destroy the file.
  EXPECT_FALSE(CopyFile(a.c_str(), a.c_str(), FALSE));
  EXPECT_EQ(Read(a), "beta");

  // Plain MoveFile refuses an existing target; replacing it takes MOVEFILE_REPLACE_EXISTING.
  EXPECT_FALSE(MoveFile(a.c_str(), b.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ASSERT_TRUE(MoveFile(a.c_str(), c.c_str()));
  EXPECT_EQ(Read(c), "beta");
  EXPECT_EQ(GetFileAttributes(a.c_str()), INVALID_FILE_ATTRIBUTES);
  ASSERT_TRUE(MoveFileEx(c.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Read(b), "beta");

  EXPECT_TRUE(DeleteFile(b.c_str()));
  EXPECT_FALSE(DeleteFile(b.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FileTest, FindMatchesWildcardsIgnoringCase) {
  Write(Path("one.JPG"), "1");
  Write(Path("two.jpg"), "22");
  Write(Path("three.png"), "333");
  WIN32_FIND_DATA data;
  // A set, because the order in which a folder lists its files is not fixed.
  std::set<std::string> names;
  HANDLE find = FindFirstFile(Path("*.jpg").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // FindFirstFile has already filled data with the first match, so the body has to run before
  // FindNextFile is called.
  do {
    names.insert(data.cFileName);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  } while (FindNextFile(find, &data));
  // FindNextFile returns false both at the end and on failure; only this code marks a normal end.
  // It is read before FindClose can change it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
  EXPECT_TRUE(FindClose(find));
  EXPECT_EQ(names, (std::set<std::string>{"one.JPG", "two.jpg"}));

  find = FindFirstFile(Path("*.*").c_str(), &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  int count = 0;
  do ++count;
  while (FindNextFile(find, &data));
  FindClose(find);
  EXPECT_EQ(count, 5);  // three files, "." and ".."

  EXPECT_EQ(FindFirstFile(Path("*.gif").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// Only '*' and '?' are wildcards: brackets and backslashes in names are
// plain characters.
TEST_F(FileTest, FindTakesBracketsAndBackslashesLiterally) {
  // The files come in pairs that expose a wrong matcher: "[1]" read as a character set would match
  // "take 1.jpg", and a backslash read as an escape would turn "a\b.txt" into "ab.txt".
  Write(Path("take [1].jpg"), "1");
  Write(Path("take 1.jpg"), "2");
  Write(Path("a\\b.txt"), "3");
  Write(Path("ab.txt"), "4");
  struct Case {
    const char* pattern;
    std::set<std::string> names;
  } cases[] = {
      {"take [1].jpg", {"take [1].jpg"}},
      {"TAKE [1]*", {"take [1].jpg"}},
      {"take [?].jpg", {"take [1].jpg"}},
      {"a\\b.txt", {"a\\b.txt"}},
      {"a\\*", {"a\\b.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    WIN32_FIND_DATA data;
    std::set<std::string> names;
    HANDLE find = FindFirstFile(Path(c.pattern).c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do names.insert(data.cFileName);
    while (FindNextFile(find, &data));
    FindClose(find);
    EXPECT_EQ(names, c.names);
  }
}

// With number 0 the call picks a number itself and creates the file; with any other number it only
// builds the name. Only the first three letters of the prefix count, so "ztee" becomes "zte".
TEST_F(FileTest, TempNamesAreUniqueAndCreated) {
  char first[MAX_PATH], second[MAX_PATH];
  UINT a = GetTempFileName(dir_.c_str(), "ztee", 0, first);
  UINT b = GetTempFileName(dir_.c_str(), "ztee", 0, second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_STRNE(first, second);
  EXPECT_EQ(std::string(first).rfind(dir_ + "/zte", 0), 0u);
  EXPECT_EQ(GetFileAttributes(first), FILE_ATTRIBUTE_NORMAL);
  char named[MAX_PATH];
  // The number is written in upper-case hex without padding: 0x1aB gives "x1AB.tmp".
  EXPECT_EQ(GetTempFileName(dir_.c_str(), "x", 0x1aB, named), 0x1aBu);
  EXPECT_EQ(std::string(named), dir_ + "/x1AB.tmp");
  EXPECT_EQ(GetFileAttributes(named), INVALID_FILE_ATTRIBUTES);

  char tmp[MAX_PATH];
  DWORD len = GetTempPath(MAX_PATH, tmp);
  ASSERT_GT(len, 0u);
  EXPECT_EQ(tmp[len - 1], '/');
  // A buffer that is too small gets the size needed, including the NUL, while success returns the
  // length without it; hence len + 1.
  EXPECT_EQ(GetTempPath(1, tmp), len + 1);
}

}  // namespace

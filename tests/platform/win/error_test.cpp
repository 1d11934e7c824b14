/*
 * Checks the last-error value, system message text, version query and global memory blocks behind
 * <win/windows.h>. The tests share no fixture; what ties many of them together is the calling
 * thread's last error, which is read straight after the call under test because a later call may
 * overwrite it. The message tests go through one helper that turns FormatMessage's allocated
 * buffer into a std::string, so texts can be compared by value.
 */
#include <win/windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  // Starts at 1 so that the check for ERROR_SUCCESS, which is 0, passes only if the thread stored
  // its own value.
  DWORD seen = 1;
  std::thread([&] {
    seen = GetLastError();
    SetLastError(ERROR_ACCESS_DENIED);
  }).join();
  // The new thread must start at 0 instead of inheriting this thread's error, and the value it
  // sets must not come back here.
  EXPECT_EQ(seen, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(LastError, ErrnoMapping) {
  EXPECT_EQ(ZtWin32ErrorFromErrno(ENOENT), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ZtWin32ErrorFromErrno(EACCES), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ZtWin32ErrorFromErrno(ENOSPC), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(ZtWin32ErrorFromErrno(EEXIST), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

// With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores a new buffer's address in text, hence the
// cast of &text; the copy is made before LocalFree releases it. Inserts are ignored because no
// arguments are passed for them.
std::string Text(DWORD code, DWORD flags = 0) {
  LPSTR text = nullptr;
  DWORD n = FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                              FORMAT_MESSAGE_IGNORE_INSERTS | flags,
                          nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                          reinterpret_cast<LPSTR>(&text), 0, nullptr);
  if (n == 0) return "<none>";
  std::string result(text, n);
  LocalFree(text);
  return result;
}

TEST(FormatMessage, SystemTextOfWin32CodesAndHresults) {
  std::string notFound = Text(ERROR_FILE_NOT_FOUND);
  ASSERT_GT(notFound.size(), 2u);
  EXPECT_EQ(notFound.substr(notFound.size() - 2), "\r\n");
  // HRESULT_FROM_WIN32(2) is 0x80070002: the low 16 bits still hold the Win32 code, so both forms
  // must give the same text.
  EXPECT_EQ(Text(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)), notFound);
  EXPECT_NE(Text(ERROR_ACCESS_DENIED), notFound);
  EXPECT_NE(Text(static_cast<DWORD>(E_FAIL)), "<none>");
  EXPECT_NE(Text(static_cast<DWORD>(E_NOINTERFACE)), Text(static_cast<DWORD>(E_FAIL)));
  std::string oneLine = Text(ERROR_FILE_NOT_FOUND, FORMAT_MESSAGE_MAX_WIDTH_MASK);
  EXPECT_EQ(oneLine + "\r\n", notFound);
  // POSIX failures without a Win32 code still get the system's text.
  EXPECT_NE(Text(ZtWin32ErrorFromErrno(EHOSTUNREACH)), "<none>");

  EXPECT_EQ(Text(0x7FFF1234u), "<none>");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));

  char small[4];
  EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, small,
                          sizeof(small), nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char buf[256];
  DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, buf,
                          sizeof(buf), nullptr);
  EXPECT_EQ(std::string(buf, n), notFound);
}

TEST(Version, ReportsNtFamily) {
  // A zeroed dwOSVersionInfoSize makes the first call fail; the caller has to fill in the size
  // beforehand.
  OSVERSIONINFO info{};
  EXPECT_FALSE(GetVersionEx(&info));
  info.dwOSVersionInfoSize = sizeof(info);
  ASSERT_TRUE(GetVersionEx(&info));
  EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_FALSE(info.dwMajorVersion == 6 && info.dwMinorVersion == 0);
}

}  // namespace

namespace {

TEST(GlobalMemory, FixedAndMoveableBlocks) {
  HGLOBAL fixed = GlobalAlloc(GPTR, 16);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalLock(fixed), fixed);  // a fixed block's handle is its memory
  EXPECT_EQ(static_cast<BYTE*>(fixed)[15], 0);
  EXPECT_EQ(GlobalSize(fixed), 16u);
  EXPECT_EQ(GlobalFree(fixed), nullptr);

  HGLOBAL moveable = GlobalAlloc(GHND, 4);
  ASSERT_NE(moveable, nullptr);
  auto* p = static_cast<BYTE*>(GlobalLock(moveable));
  ASSERT_NE(p, nullptr);
  p[0] = 7;
  GlobalUnlock(moveable);
  // The handle stays the same, but the memory may move, so the old p is dropped and the block
  // locked again. GMEM_ZEROINIT applies to the added bytes, 4 to 999, while byte 0 keeps its 7.
  ASSERT_EQ(GlobalReAlloc(moveable, 1000, GMEM_ZEROINIT), moveable);
  p = static_cast<BYTE*>(GlobalLock(moveable));
  EXPECT_EQ(p[0], 7);
  EXPECT_EQ(p[999], 0);
  GlobalUnlock(moveable);
  EXPECT_EQ(GlobalSize(moveable), 1000u);
  EXPECT_EQ(GlobalFree(moveable), nullptr);
  EXPECT_EQ(GlobalFree(moveable), moveable);  // no longer a block
}

}  // namespace

/*
 * Checks that the running program and a loaded library report their file names, and that entry
 * points can be looked up, with misses reported through a null result and the last error.
 */
#include <win/windows.h>

#include <gtest/gtest.h>

#include <string>

#include <unistd.h>

namespace {

TEST(Module, ProgramFileName) {
  char path[MAX_PATH];
  DWORD n = GetModuleFileName(nullptr, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::string name(path, n);
  EXPECT_EQ(name.substr(name.rfind('/') + 1), "test_win");
  EXPECT_EQ(::access(path, X_OK), 0);

  // Five bytes hold four characters and the NUL. A return value equal to the buffer size means the
  // name was cut.
  char small[5];
  EXPECT_EQ(GetModuleFileName(nullptr, small, sizeof(small)), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), name.substr(0, 4));
}

TEST(Module, LoadLibraryAndProcAddress) {
  // A ".dll" name is also tried as ".so": libm.so.6 stands in for a library.
  HMODULE lib = LoadLibrary("libm.so.6");
  ASSERT_NE(lib, nullptr);
  // GetProcAddress returns an untyped entry point; the cast must match the real signature of cos.
  auto cosine = reinterpret_cast<double (*)(double)>(GetProcAddress(lib, "cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(GetProcAddress(lib, "no_such_entry_point"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  char path[MAX_PATH];
  EXPECT_GT(GetModuleFileName(lib, path, MAX_PATH), 0u);
  EXPECT_TRUE(FreeLibrary(lib));

  EXPECT_EQ(LoadLibrary("Quartz-missing.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace

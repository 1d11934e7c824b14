/*
 * Checks the text helpers: comparison that ignores case, path splitting and conversion between
 * UTF-8 and wide strings. Most inputs sit in tables whose rows go through related functions side
 * by side, so a row shows where byte-wise and multibyte rules part. The conversions follow the
 * usual two-step order, first asking for the size and then filling a buffer.
 */
#include <win/windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// Reduces a result to -1, 0 or 1, since comparison functions promise only the sign.
int Sign(int v) { return (v > 0) - (v < 0); }
const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

TEST(Text, MultibyteCaseInsensitiveCompare) {
  struct Case {
    const char* a;
    const char* b;
    int mbs;    // _mbsicmp / lstrcmpi
    int ascii;  // _stricmp
  };
  // The two result columns differ where letters outside ASCII change case: _stricmp folds ASCII
  // only and compares bytes, so 0x84 in the upper-case Ä sorts before 0xA4 in ä and gives -1.
  const Case cases[] = {
      {"Video1", "VIDEO1", 0, 0},
      {"C:/Movies/Clip.AVI", "c:/movies/clip.avi", 0, 0},
      {"\xC3\x84pfel.jpg", "\xC3\xA4PFEL.JPG", 0, -1},          // Ä / ä
      {"\xD0\x96\xD0\x98", "\xD0\xB6\xD0\xB8", 0, -1},         // Cyrillic
      {"\xCE\x91\xCE\xB2", "\xCE\xB1\xCE\x92", 0, -1},         // Greek
      {"abc", "abd", -1, -1},
      {"ab", "abc", -1, -1},
      {"abc", "AB", 1, 1},
      {"", "", 0, 0},
      {"a\xFF", "A\xFF", 0, 0},                                // invalid byte
      {"a\xFF", "a\xFE", 1, 1},
      {"\xC3\xA9", "z", 1, 1},                                 // é after z
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(Sign(_mbsicmp(U(c.a), U(c.b))), c.mbs);
    EXPECT_EQ(Sign(_mbsicmp(U(c.b), U(c.a))), -c.mbs);
    EXPECT_EQ(Sign(lstrcmpi(c.a, c.b)), c.mbs);
    EXPECT_EQ(Sign(_stricmp(c.a, c.b)), c.ascii);
  }
  EXPECT_EQ(_strnicmp("ABCdef", "abcXYZ", 3), 0);
  // The count is in characters, not bytes: 1 covers the two-byte Ä, and 2 goes on to compare Z
  // with Y.
  EXPECT_EQ(_mbsnicmp(U("\xC3\x84Z"), U("\xC3\xA4Y"), 1), 0);
  EXPECT_NE(_mbsnicmp(U("\xC3\x84Z"), U("\xC3\xA4Y"), 2), 0);
}

TEST(Text, SplitPath) {
  struct Case {
    const char* path;
    const char* dir;
    const char* fname;
    const char* ext;
  };
  // A drive letter stays in the folder part and drive is left empty. The extension starts at the
  // last dot of the file name, so the dot in "/dir.d/file" doesn't count.
  const Case cases[] = {
      {"/home/u/clip.take1.avi", "/home/u/", "clip.take1", ".avi"},
      {"C:\\work\\frame.jpg", "C:\\work\\", "frame", ".jpg"},
      {"noext", "", "noext", ""},
      {"/dir.d/file", "/dir.d/", "file", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    char drive[_MAX_DRIVE], dir[_MAX_DIR], fname[_MAX_FNAME], ext[_MAX_EXT];
    _splitpath(c.path, drive, dir, fname, ext);
    EXPECT_STREQ(drive, "") << c.path;
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(fname, c.fname) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
  char fname[_MAX_FNAME];
  _splitpath("/a/b.c", nullptr, nullptr, fname, nullptr);
  EXPECT_STREQ(fname, "b");
}

TEST(Text, Utf8WideRoundTrip) {
  const char* text = "Gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x8E\xAC";  // Grüß € 🎬
  int needed = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  ASSERT_EQ(needed, 9);  // 8 characters and the NUL
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  // Uses CP_ACP where the size came from CP_UTF8; the equal count and the characters below show
  // that both read the text as UTF-8.
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), needed), needed);
  EXPECT_EQ(wide[2], static_cast<wchar_t>(0xFC));
  // One wide element holds the whole code point, so this expects a wchar_t of 32 bits and no
  // surrogate pair.
  EXPECT_EQ(wide[7], static_cast<wchar_t>(0x1F3AC));
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(bytes, static_cast<int>(std::char_traits<char>::length(text)) + 1);
  std::string back(static_cast<size_t>(bytes), '\0');
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, back.data(), bytes, nullptr, nullptr), bytes);
  EXPECT_STREQ(back.c_str(), text);

  wchar_t small[2];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, small, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFF", 2, nullptr, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  wchar_t replaced[2];
  // The same bytes that MB_ERR_INVALID_CHARS rejects convert without it, the bad one becoming
  // U+FFFD. An explicit length of 2 adds no NUL, so two elements are enough.
  ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xFF", 2, replaced, 2), 2);
  EXPECT_EQ(replaced[1], static_cast<wchar_t>(0xFFFD));
}

}  // namespace

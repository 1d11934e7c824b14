/*
 * Provides case-insensitive comparison, path splitting, UTF-8 conversion and format string checks.
 * The multibyte comparisons and the widening conversion share one strict decoder, which marks a
 * bad byte with a value above the Unicode range so that each caller can treat it in its own way.
 * The conversions use UTF-8 whatever code page is passed, and a first call with an output size of
 * 0 gives the size needed.
 */
#include <win/text.h>

#include <cstring>

#include <locale.h>
#include <wctype.h>

#include <win/error.h>

namespace {

// Larger than anything Decode returns, whose highest result is 0x110000 + 0xFF, so the end of a
// string cannot be confused with a character or a bad byte.
constexpr char32_t kNoChar = 0xFFFFFFFFu;

// Decodes one UTF-8 character at s (s < end). An invalid byte is returned as
// 0x110000 + byte, so that it compares by value and never equals a character.
char32_t Decode(const unsigned char*& s, const unsigned char* end) {
  unsigned char c = *s;
  if (c < 0x80) {
    ++s;
    return c;
  }
  // Gives 0 for a stray continuation byte or a lead byte of 0xF8 and up, which makes the sequence
  // invalid.
  int length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  char32_t value = length == 2 ? (c & 0x1Fu) : length == 3 ? (c & 0x0Fu) : (c & 0x07u);
  // The length is checked before any following byte is read, so a sequence cut off at the end is
  // invalid and not read past.
  bool valid = length != 0 && end - s >= length;
  // Each following byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC.
  for (int i = 1; valid && i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) valid = false;
    else value = (value << 6) | (s[i] & 0x3Fu);
  }
  if (valid) {
    // Indexed by length, this rejects overlong forms: C0 80 decodes to 0, below the 0x80 that two
    // bytes must reach.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = value >= kMin[length] && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
  }
  if (!valid) {
    // Skips just the one byte, so decoding resumes at the next and still finds a good character
    // there. Each call advances, which lets the callers' loops end.
    ++s;
    return 0x110000u + c;
  }
  s += length;
  return value;
}

locale_t Utf8Locale() {
  static locale_t locale = [] {
    // May give null where this locale is not installed; Fold then leaves characters beyond ASCII
    // as they are.
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return locale;
}

char32_t Fold(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  // Values that stand for bad bytes are no characters, so they must not reach towlower_l.
  if (c > 0x10FFFF) return c;
  if (locale_t l = Utf8Locale()) return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c), l));
  return c;
}

int CompareFolded(const unsigned char* a, const unsigned char* b, size_t count) {
  const unsigned char* ea = a + std::strlen(reinterpret_cast<const char*>(a));
  const unsigned char* eb = b + std::strlen(reinterpret_cast<const char*>(b));
  // Counts characters, not bytes, so a two-byte letter uses up one step.
  for (size_t i = 0; i < count; ++i) {
    char32_t ca = a < ea ? Fold(Decode(a, ea)) : kNoChar;
    char32_t cb = b < eb ? Fold(Decode(b, eb)) : kNoChar;
    // A string that ends first sorts first; two that end together are equal.
    if (ca == kNoChar || cb == kNoChar) {
      if (ca == cb) return 0;
      return ca == kNoChar ? -1 : 1;
    }
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

int AsciiLower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

void CopyCut(char* out, const char* begin, const char* end, size_t max) {
  if (!out) return;
  size_t n = static_cast<size_t>(end - begin);
  // Keeps room for the terminator, so max must be at least 1.
  if (n > max - 1) n = max - 1;
  std::memcpy(out, begin, n);
  out[n] = '\0';
}

// Expects a value up to 0x10FFFF and room for four bytes. 0x20AC takes the three-byte branch and
// becomes E2 82 AC.
void Encode(char32_t c, char* out, int& length) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    length = 1;
  } else if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    length = 2;
  } else if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    length = 3;
  } else {
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    length = 4;
  }
}

}  // namespace

int _stricmp(const char* a, const char* b) { return _strnicmp(a, b, static_cast<size_t>(-1)); }

int _strnicmp(const char* a, const char* b, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // Goes through unsigned char so that bytes from 0x80 up sort after ASCII instead of becoming
    // negative.
    int ca = AsciiLower(static_cast<unsigned char>(a[i]));
    int cb = AsciiLower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both bytes are equal here, so a zero ends both strings. This stops the loop when _stricmp
    // passes the largest possible count.
    if (ca == 0) return 0;
  }
  return 0;
}

int _mbsicmp(const unsigned char* a, const unsigned char* b) {
  return CompareFolded(a, b, static_cast<size_t>(-1));
}

int _mbsnicmp(const unsigned char* a, const unsigned char* b, size_t count) {
  return CompareFolded(a, b, count);
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
  return CompareFolded(reinterpret_cast<const unsigned char*>(a ? a : ""),
                       reinterpret_cast<const unsigned char*>(b ? b : ""), static_cast<size_t>(-1));
}

// Splits after the last slash or backslash, then at the last dot of the name. "C:\a\b.tar.gz"
// gives the folder "C:\a\", the name "b.tar" and the extension ".gz"; the drive stays empty and
// its letter remains in the folder.
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  if (drive) drive[0] = '\0';
  if (!path) path = "";
  const char* end = path + std::strlen(path);
  const char* name = path;
  for (const char* p = path; p < end; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  const char* dot = end;
  // Stops at the start of the name, so a dot in a folder such as "a.b/c" does not begin an
  // extension.
  for (const char* p = end; p > name; --p) {
    if (p[-1] == '.') {
      dot = p - 1;
      break;
    }
  }
  CopyCut(dir, path, name, _MAX_DIR);
  CopyCut(fname, name, dot, _MAX_FNAME);
  CopyCut(ext, dot, end, _MAX_EXT);
}

int MultiByteToWideChar(UINT, DWORD flags, LPCCH multiByte, int multiByteCount, LPWSTR wide,
                        int wideCount) {
  if (!multiByte || multiByteCount == 0 || multiByteCount < -1 || wideCount < 0 ||
      (wideCount > 0 && !wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(multiByte);
  // A count of -1 includes the terminator, which is then converted and counted too: "é" is three
  // bytes with it and gives 2.
  const unsigned char* end =
      s + (multiByteCount == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteCount));
  int produced = 0;
  while (s < end) {
    char32_t c = Decode(s, end);
    if (c > 0x10FFFF) {
      if (flags & MB_ERR_INVALID_CHARS) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
      }
      // Without the strict flag, each bad byte becomes one replacement character.
      c = 0xFFFD;
    }
    if (wideCount > 0) {
      if (produced >= wideCount) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      // One element holds a whole character and no surrogate pairs are made, which relies on a
      // 32-bit wchar_t.
      wide[produced] = static_cast<wchar_t>(c);
    }
    ++produced;
  }
  return produced;
}

int WideCharToMultiByte(UINT, DWORD, LPCWCH wide, int wideCount, LPSTR multiByte,
                        int multiByteCount, LPCCH, LPBOOL usedDefaultChar) {
  if (!wide || wideCount == 0 || wideCount < -1 || multiByteCount < 0 ||
      (multiByteCount > 0 && !multiByte)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  size_t count = wideCount == -1 ? std::wcslen(wide) + 1 : static_cast<size_t>(wideCount);
  int produced = 0;
  for (size_t i = 0; i < count; ++i) {
    auto c = static_cast<char32_t>(wide[i]);
    // UTF-8 has no form for surrogates or values beyond the range, so they are replaced before
    // Encode sees them.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    char bytes[4];
    int length = 0;
    Encode(c, bytes, length);
    if (multiByteCount > 0) {
      // Tests the whole sequence before copying, so a character is not written in part.
      if (produced + length > multiByteCount) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
      }
      std::memcpy(multiByte + produced, bytes, static_cast<size_t>(length));
    }
    produced += length;
  }
  return produced;
}

// Collects the conversion letters in order and returns false for anything outside the accepted
// set. "%-5d %% %s" gives "ds", while "%ld" and "%*d" are refused because 'l' and '*' are not
// accepted.
bool ZtFormatConversions(const char* format, std::string* letters) {
  letters->clear();
  if (!format) return true;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    ++p;
    if (*p == '%') continue;
    while (*p && std::strchr("-+ #0123456789.", *p)) ++p;
    // Must come before the next test, because strchr also finds the terminator and would accept a
    // format that ends in '%'.
    if (!*p) return false;
    if (!std::strchr("diouxXeEfFgGaAcsp", *p)) return false;
    *letters += *p;
  }
  return true;
}

bool ZtFormatMatches(const char* format, const char* conversions) {
  std::string found;
  // Order and number must both agree. Null conversions mean that none are expected, which a null
  // format also satisfies.
  return ZtFormatConversions(format, &found) && found == (conversions ? conversions : "");
}

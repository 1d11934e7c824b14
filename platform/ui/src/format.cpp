/*
 * Formats printf-style text into a QString with a decimal point whatever the user's locale: every
 * call checks the numeric locale and resets it to "C" if it differs. The locale belongs to the
 * whole process, so the change outlasts the call.
 */
#include <ui/format.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <win/text.h>

void ZtPinNumericLocale() { std::setlocale(LC_NUMERIC, "C"); }

QString ZtFormat(const char* format, ...) {
  // Pin here too, so that a caller that forgot still gets "C" numbers.
  const char* current = std::setlocale(LC_NUMERIC, nullptr);
  if (!current || std::string_view(current) != "C") ZtPinNumericLocale();
  va_list args;
  va_start(args, format);
  // The first vsnprintf uses up args, so the second pass, for results of 256 bytes or more, needs
  // its own copy.
  va_list copy;
  va_copy(copy, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  QString out;
  if (n < 0) {
    out.clear();
  } else if (static_cast<size_t>(n) < sizeof small) {
    out = QString::fromUtf8(small, n);
  } else {
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, copy);
    out = QString::fromUtf8(big.data(), n);
  }
  va_end(copy);
  return out;
}

bool ZtFormatMatches(const QString& format, const char* conversions) {
  return ZtFormatMatches(format.toUtf8().constData(), conversions);
}

/*
 * Checks that formatted numbers keep a decimal point under a locale that uses a comma, and that a
 * format string is compared with its expected conversions before use. The first test makes a
 * German locale active, proves it with snprintf, then pins the numeric part and formats again.
 * Locale and environment belong to the whole process, so the order of the steps matters, and the
 * test ends by setting the locale to "C".
 */
#include <ui/format.h>

#include <gtest/gtest.h>

#include <testsupport/process.h>
#include <testsupport/scratch.h>

#include <testsupport/gui_test.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

namespace {
// Builds a German locale in a private folder when the system has none.
bool MakeGermanLocale() {
  if (std::setlocale(LC_ALL, "de_DE.UTF-8")) return true;
  const std::string dir = zt_test::ScratchFolder("locales");
  // An error status from localedef counts as a failure only when no locale was written either.
  if (!zt_test::RunProgram({"localedef", "-i", "de_DE", "-f", "UTF-8", dir + "/de_DE.UTF-8"}).Ok() &&
      !std::filesystem::exists(dir + "/de_DE.UTF-8"))
    return false;
  // The C library looks for locales in this folder, so the variable has to be set before setlocale
  // is tried again.
  setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
}

TEST(Format, NumbersUseTheCLocaleUnderAGermanLocale) {
  if (!MakeGermanLocale()) GTEST_SKIP() << "no German locale can be made here";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%4.2f", 29.97);
  ASSERT_STREQ(buf, "29,97");  // the German locale is really active
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  // A QApplication sets the process locale from the environment; the pin undoes it for numbers.
  ZtTestApp();
  // Makes the German locale active again whatever the application object did, so that the pin has
  // something to undo.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  ZtPinNumericLocale();
  std::snprintf(buf, sizeof buf, "%4.2f", 29.97);
  EXPECT_STREQ(buf, "29.97");
  // A null name only asks for the current setting and changes nothing.
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

  struct {
    QString got;
    const char* want;
  } cases[] = {
      {ZtFormat("%4.2f", 5.0), "5.00"},
      {ZtFormat("%.2f MB", 1.0), "1.00 MB"},
      {ZtFormat("%d KB", 1023), "1023 KB"},
      {ZtFormat("%2d:%02d", 1, 15), " 1:15"},
      {ZtFormat("%s : %s", "Product Version", "2.0.27.0"), "Product Version : 2.0.27.0"},
      {ZtFormat("%d %%", 250), "250 %"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, QString(c.want));
  // Even when something sets the German numbers again, ZtFormat stays "C".
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_EQ(ZtFormat("%4.2f", 29.97), "29.97");
  unsetenv("LC_ALL");
  std::setlocale(LC_ALL, "C");
  ZtFormat("%s", std::string(1000, 'x').c_str());
  // A text this long must come back whole, not cut to the size of some fixed buffer.
  EXPECT_EQ(ZtFormat("%s", std::string(1000, 'x').c_str()).size(), 1000);
}
}  // namespace

namespace {
// The letters name the expected conversions in order. Too few, another type, an extra %n, a * that
// would take one more argument and a lone % at the end are all refused, while %% counts as plain
// text.
TEST(Format, ResourceFormatsAreCheckedBeforeUse) {
  struct {
    const char* format;
    const char* conversions;
    bool ok;
  } cases[] = {
      {"Required %d.%d or higher( current:0x%08x)", "ddx", true},
      {"100%% sure %d.%d 0x%x", "ddx", true},
      {"%s.%d 0x%x", "ddx", false},
      {"%d.%d", "ddx", false},
      {"%d.%d %x %n", "ddx", false},
      {"%*d.%d %x", "ddx", false},
      {"%d.%d %x trailing %", "ddx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ZtFormatMatches(c.format, c.conversions), c.ok) << c.format;
}
}  // namespace

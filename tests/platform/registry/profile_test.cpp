/*
 * Checks the two ways of keeping settings: INI files through the PrivateProfile calls, and
 * application settings that the ZtGetProfile and ZtWriteProfile calls store under a registry key.
 * INI tests write through the calls and then compare the file's exact text, or read back what was
 * written by hand. The application calls depend on ZtSetRegistryKey having been given names first;
 * until then reads give the default and writes fail.
 */
#include <registry/registry.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <testsupport/settings_test.h>

namespace {

class Profile : public zt_test::SettingsTest {
 protected:
  std::string Ini() const { return home_ + "/Quendrik.ini"; }
  // Binary mode keeps carriage returns, which the line ending checks depend on.
  std::string Text() const {
    std::ifstream in(Ini(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The result is built from the returned length, so a count that disagrees with the buffer's text
  // makes the comparison fail.
  std::string Get(const char* section, const char* key, const char* def = "") const {
    char buffer[256];
    DWORD n = GetPrivateProfileString(section, key, def, buffer, sizeof(buffer), Ini().c_str());
    return std::string(buffer, n);
  }
  // Takes a list of strings that each end in a null, closed by an empty one: "Settings\0Other\0\0"
  // gives two entries.
  static std::vector<std::string> Split(const char* list) {
    std::vector<std::string> out;
    for (const char* p = list; *p; p += std::strlen(p) + 1) out.push_back(p);
    return out;
  }
};

TEST_F(Profile, IniWriteReadReplaceDelete) {
  const char* ini = nullptr;
  std::string path = Ini();
  ini = path.c_str();
  EXPECT_EQ(Get("Settings", "Step", "none  "), "none");  // default, trailing blanks cut
  ASSERT_TRUE(WritePrivateProfileString("Settings", "Step", "OpenProject", ini));
  ASSERT_TRUE(WritePrivateProfileString("Settings", "CapStep", "Grab", ini));
  // Section and key names match without regard to case. The value is replaced in place, and the
  // spelling and position of the first write stay.
  ASSERT_TRUE(WritePrivateProfileString("SETTINGS", "step", "SaveFrame", ini));
  ASSERT_TRUE(WritePrivateProfileString("Other", "Count", "-5", ini));
  ASSERT_TRUE(WritePrivateProfileString("Other", "Size", "  42 px", ini));
  EXPECT_EQ(Get("settings", "STEP"), "SaveFrame");
  EXPECT_EQ(Get("Settings", "CapStep"), "Grab");
  EXPECT_EQ(Text(), "[Settings]\nStep=SaveFrame\nCapStep=Grab\n[Other]\nCount=-5\nSize=  42 px\n");

  // Leading blanks are skipped and reading stops at the first character that is no digit, so "  42
  // px" gives 42. A negative number gives 0, and only a missing key gives the default.
  EXPECT_EQ(GetPrivateProfileInt("Other", "Size", 7, ini), 42u);
  EXPECT_EQ(GetPrivateProfileInt("Other", "Count", 7, ini), 0u);
  EXPECT_EQ(GetPrivateProfileInt("Other", "Missing", 7, ini), 7u);

  char list[64];
  GetPrivateProfileString(nullptr, nullptr, "", list, sizeof(list), ini);
  EXPECT_EQ(Split(list), (std::vector<std::string>{"Settings", "Other"}));
  GetPrivateProfileString("Settings", nullptr, "", list, sizeof(list), ini);
  EXPECT_EQ(Split(list), (std::vector<std::string>{"Step", "CapStep"}));
  // Five bytes hold four characters and the null, so "SaveFrame" is cut to "Save" and 4 is
  // returned.
  char small[5];
  EXPECT_EQ(GetPrivateProfileString("Settings", "Step", "", small, sizeof(small), ini), 4u);
  EXPECT_STREQ(small, "Save");

  // A null value deletes the key; a null key deletes the whole section.
  ASSERT_TRUE(WritePrivateProfileString("Settings", "Step", nullptr, ini));
  ASSERT_TRUE(WritePrivateProfileString("Other", nullptr, nullptr, ini));
  EXPECT_EQ(Text(), "[Settings]\nCapStep=Grab\n");
}

TEST_F(Profile, IniKeepsForeignLinesAndCrLf) {
  {
    std::ofstream out(Ini(), std::ios::binary);
    out << "; written elsewhere\r\n[A]\r\nx = \"quoted\"\r\n\r\n[B]\r\ny=1\r\n";
  }
  EXPECT_EQ(Get("A", "x"), "quoted");
  ASSERT_TRUE(WritePrivateProfileString("A", "z", "2", Ini().c_str()));
  // The comment, the blank line and the CRLF endings survive. The new key goes before the blank
  // line that closes its section, and the blanks around the equals sign of x are dropped.
  EXPECT_EQ(Text(), "; written elsewhere\r\n[A]\r\nx=\"quoted\"\r\nz=2\r\n\r\n[B]\r\ny=1\r\n");
}

TEST_F(Profile, ApplicationProfileUnderRegistryKey) {
  ZtSetRegistryKey(nullptr, nullptr);
  // The default of -1 comes back through an unsigned result, hence the cast.
  EXPECT_EQ(ZtGetProfileInt("2.0\\TipOfTheDay", "Check", -1), static_cast<UINT>(-1));
  EXPECT_FALSE(ZtWriteProfileInt("2.0\\TipOfTheDay", "Check", 0));
  EXPECT_EQ(ZtGetAppRegistryKey(), nullptr);

  ZtSetRegistryKey("vantorell", "Quendrik Studio 2.0");
  EXPECT_EQ(ZtGetProfileInt("2.0\\TipOfTheDay", "Check", -1), static_cast<UINT>(-1));
  ASSERT_TRUE(ZtWriteProfileInt("2.0\\TipOfTheDay", "Check", 0));
  EXPECT_EQ(ZtGetProfileInt("2.0\\tipoftheday", "CHECK", -1), 0u);
  EXPECT_EQ(ZtGetProfileString("2.0\\Option", "TempFolder"), "");
  EXPECT_EQ(ZtGetProfileString("2.0\\Option", "TempFolder", "dflt"), "dflt");
  ASSERT_TRUE(ZtWriteProfileString("2.0\\Option", "TempFolder", "/home/u/QuendrikStudio2/Temp/"));
  EXPECT_EQ(ZtGetProfileString("2.0\\Option", "TempFolder"), "/home/u/QuendrikStudio2/Temp/");
  // A value of the other type reads as missing.
  EXPECT_EQ(ZtGetProfileInt("2.0\\Option", "TempFolder", 9), 9u);
  EXPECT_EQ(ZtGetProfileString("2.0\\TipOfTheDay", "Check", "d"), "d");

  // The settings lie under Software, then the two names given to ZtSetRegistryKey, then the
  // section path, where the plain registry calls can reach them.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\vantorell\\Quendrik Studio 2.0\\2.0\\Option",
                         0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Nothing has been written to this section, yet a key is returned, and the caller has to close
  // it.
  HKEY section = ZtGetSectionKey("2.0\\ProjectFile");
  ASSERT_NE(section, nullptr);
  RegCloseKey(section);

  ASSERT_TRUE(ZtWriteProfileString("2.0\\Option", "TempFolder", nullptr));
  EXPECT_EQ(ZtGetProfileString("2.0\\Option", "TempFolder", "gone"), "gone");
  // With a null entry name the section's key itself goes, so opening it now fails.
  ASSERT_TRUE(ZtWriteProfileString("2.0\\Option", nullptr, nullptr));
  EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\vantorell\\Quendrik Studio 2.0\\2.0\\Option",
                         0, KEY_READ, &key),
            ERROR_FILE_NOT_FOUND);
  // The names stay set between calls, so they are cleared to keep them from the tests that follow.
  ZtSetRegistryKey(nullptr, nullptr);
}

}  // namespace

namespace {

TEST_F(Profile, IniInAMissingFolderFailsAndBareNamesLiveInTheSettingsFolder) {
  std::string missing = home_ + "/no/such/folder/x.ini";
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", missing.c_str()));
  char buffer[16];
  // The default is copied to the buffer even though the file cannot be opened, and 4 is its
  // length.
  EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", buffer, sizeof(buffer), missing.c_str()), 4u);
  EXPECT_STREQ(buffer, "dflt");

  ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", "bare.ini"));
  EXPECT_EQ(ZtSettingsFolder(), Folder());
  std::ifstream in(Folder() + "bare.ini");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "[S]");
  EXPECT_EQ(GetPrivateProfileInt("S", "k", 5, "bare.ini"), 0u);  // not a number
}

}  // namespace

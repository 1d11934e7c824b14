// The Windows Media profile dialogs driven with clicks and keys: system
// profiles, profile files, the remembered import choice, and the export
// target's configuration with either dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <registry/winreg.h>
#include <render/OutputChainSteps.h>
#include <render/WmvProfileDlg.h>
#include <render/ZtDShowEditTarget.h>
#include <ui/msgbox.h>

#include "settings_dialog_support.h"

namespace {

using namespace zt_test;

// Returns the remembered import choice, or an empty string when the key or value is missing. The
// buffer starts zeroed and one byte is held back from the size, so the text is terminated even if
// the stored value is not.
std::string ImportValue() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CWmvProfileDlg::kImportKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return "";
  char text[1024] = {};
  DWORD size = sizeof(text) - 1, type = 0;
  RegQueryValueExA(key, CWmvProfileDlg::kImportValue, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  return text;
}

// Stores a choice as an earlier dialog would have left it. The size counts the terminating zero,
// as REG_SZ data should. A failed assertion leaves this helper but not the calling test.
void SetImportValue(const std::string& value) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CWmvProfileDlg::kImportKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  RegSetValueExA(key, CWmvProfileDlg::kImportValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
  RegCloseKey(key);
}

// The text of system profile `index` of version 8.0.
std::string SystemProfileText(DWORD index) {
  // Checked with EXPECT, because ASSERT cannot be used in a function that returns a value.
  ComPtr<IWMProfileManager> manager;
  EXPECT_EQ(LoadWmProfileManager(manager.GetAddressOf()), S_OK);
  ComPtr<IWMProfile> profile;
  EXPECT_EQ(manager->LoadSystemProfile(index, profile.GetAddressOf()), S_OK);
  DWORD length = 0;
  // The first call has no buffer and only asks for the length, which includes the terminator; the
  // second fills the buffer. The terminator is cut off on return, and each wide character is
  // narrowed to one byte, which suits plain ASCII text.
  manager->SaveProfile(profile.Get(), nullptr, &length);
  std::wstring text(length, L'\0');
  manager->SaveProfile(profile.Get(), text.data(), &length);
  return std::string(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length - 1));
}

// Deletes the import key before and after each test, because a remembered choice decides the mode
// in which the next custom dialog opens.
struct WmvProfileDialogs : ::testing::Test {
  void SetUp() override {
    ZtTestApp();
    ASSERT_TRUE(dir.isValid());
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, CWmvProfileDlg::kImportKey);
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, CWmvProfileDlg::kImportKey);
  }
  // Writes the file into the test's temporary folder and returns its path. The stream is a
  // temporary, so the file is flushed and closed before the path is used.
  std::string Write(const char* name, const std::string& text) {
    const std::string path = dir.path().toStdString() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  QTemporaryDir dir;
  MessageBoxes boxes;
};

TEST_F(WmvProfileDialogs, SystemDialogShowsWhatEachProfileGives) {
  CWmvSystemProfileDlg dlg(nullptr);
  // The order matters at the end: index 4 comes last, so the dialog's members must hold that
  // profile's values after OK. The frame rate shown is cut to a whole number: 10000000 / 333667 is
  // 29.97 and shows as 29fps.
  const struct { int index; const char *rate, *size, *bits, *frames; bool stereo; } cases[] = {
      {0, "44100Hz", "320 x 240", "64000bps", "30fps", true},
      {6, "48000Hz", "720 x 576", "128000bps", "25fps", true},   // 400000 per frame
      {5, "44100Hz", "640 x 480", "128000bps", "29fps", true},   // 333667 per frame
      {4, "8000Hz", "160 x 120", "24000bps", "10fps", false},
  };
  std::vector<std::vector<QString>> seen;
  std::vector<ModalStep> steps;
  // Each step chooses a profile and reads the fields at once, before the next step changes them.
  // The index is captured by value because the steps run after this loop has ended.
  for (const auto& c : cases)
    steps.push_back([&, index = c.index](QWidget* m) {
      ChooseEntry(m, 1124, index);
      if (index == 0) Screenshot(m, "wmv_system_profile_dialog");
      seen.push_back({Text(m, 1125), Text(m, 1122), Text(m, 1126), Text(m, 1123),
                      GetDlgItemAs<QCheckBox>(m, 1019)->isChecked() ? "stereo" : "mono"});
    });
  steps.push_back([](QWidget* m) { Click(m, IDOK); });
  ASSERT_EQ(RunWithSteps([&] { return dlg.DoModal(); }, steps), IDOK);
  // Stops here if a step did not run, since the loop below indexes both lists together.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(seen[i], (std::vector<QString>{c.rate, c.size, c.bits, c.frames, c.stereo ? "stereo" : "mono"})) << i;
  }
  EXPECT_EQ(dlg.m_nProfileIndex, 4);
  EXPECT_EQ(dlg.m_nWidth, 160);
  EXPECT_EQ(dlg.m_nHeight, 120);
  EXPECT_EQ(dlg.m_nFrameRate, 10);
  EXPECT_EQ(dlg.m_nSampleRate, 8000u);
  EXPECT_EQ(dlg.m_bStereo, 0);
  // A zero or negative time per frame gives rate 0 instead of a division.
  EXPECT_EQ(ZtWmFrameRate(0), 0.0);
  EXPECT_EQ(ZtWmFrameRate(-5), 0.0);
}

TEST_F(WmvProfileDialogs, CustomDialogKeepsASystemProfileUntilItsBitRateChanges) {
  CWmvProfileDlg kept(nullptr);
  QString version, bitRate, total, size, rate, audio, ntscRate;
  ASSERT_EQ(RunWithSteps([&] { return kept.DoModal(); },
                         {[&](QWidget* m) {
                            Screenshot(m, "wmv_profile_dialog");
                            version = Text(m, 1125);
                            bitRate = Text(m, 1030);
                            total = Text(m, 1031);
                            size = Text(m, 1009);
                            rate = Text(m, 1067);
                            audio = Text(m, 1072);
                            // Going to another profile and back must not count as a change: the
                            // result is still index 0 with no profile text.
                            ChooseEntry(m, 1124, 5);
                            ntscRate = Text(m, 1067);
                            ChooseEntry(m, 1124, 0);
                            Click(m, IDOK);
                          }}),
            IDOK);
  EXPECT_EQ(version, "Version 8.0");
  EXPECT_EQ(bitRate, "320000");
  EXPECT_EQ(total, "375 Kbps");  // (320000 + 64000) / 1024
  EXPECT_EQ(size, "320x240");
  EXPECT_EQ(rate, "30");
  // The sampling rate is shown in whole kHz, so 44100 appears as 44.
  EXPECT_EQ(audio, "64 kbps, 44 kHz, stereo");
  EXPECT_EQ(ntscRate, "29.97");
  EXPECT_EQ(kept.m_nProfileIndex, 0);
  EXPECT_FALSE(kept.m_bHasProfileText);
  EXPECT_EQ(kept.m_nVersion, 0x80000u);
  // The member keeps the full quotient, about 30.00003, although the field shows 30.
  EXPECT_DOUBLE_EQ(kept.m_dFrameRate, 10000000.0 / 333333);
  // The stored value is a path, a slash and a mode digit. Here the path is empty and 0 stands for
  // the system profiles; 1 means a profile file.
  EXPECT_EQ(ImportValue(), "/0");

  CWmvProfileDlg changed(nullptr);
  QString changedTotal;
  ASSERT_EQ(RunWithSteps([&] { return changed.DoModal(); },
                         {[&](QWidget* m) {
                            ChooseEntry(m, 1125, 1);  // version 7.0, its LAN profile
                            ChooseEntry(m, 1124, 3);
                            TypeText(m, 1030, "500000");
                            changedTotal = Text(m, 1031);
                            Click(m, IDOK);
                          }}),
            IDOK);
  EXPECT_EQ(changedTotal, "550 Kbps");  // (500000 + 64000) / 1024 = 550.78
  // No system index describes an edited profile, so the index becomes -1 and the profile travels
  // as text.
  EXPECT_EQ(changed.m_nProfileIndex, -1);
  EXPECT_EQ(changed.m_nVersion, 0x70000u);
  ASSERT_TRUE(changed.m_bHasProfileText);
  // The text is the profile with the new video bit rate.
  ComPtr<IWMProfileManager> manager;
  ASSERT_EQ(LoadWmProfileManager(manager.GetAddressOf()), S_OK);
  // Widened character by character, because LoadProfileByData takes a wide string.
  const std::wstring text(changed.m_profileText.begin(), changed.m_profileText.end());
  ComPtr<IWMProfile> profile;
  ASSERT_EQ(manager->LoadProfileByData(text.c_str(), profile.GetAddressOf()), S_OK);
  DWORD bitrates[2] = {};
  for (DWORD i = 0; i < 2; ++i) {
    ComPtr<IWMStreamConfig> stream;
    ASSERT_EQ(profile->GetStream(i, stream.GetAddressOf()), S_OK);
    stream->GetBitrate(&bitrates[i]);
  }
  // The first stream is the audio, whose rate must be untouched by the edit; the second is the
  // video with the typed rate.
  EXPECT_EQ(bitrates[0], 64000u);
  EXPECT_EQ(bitrates[1], 500000u);
}

TEST_F(WmvProfileDialogs, RememberedProfileFileOpensInImportModeAndOddFilesAreRefused) {
  // A profile whose video gives no time per frame: no division, no rate.
  std::string text = SystemProfileText(0);
  const std::string from = "avgtimeperframe=\"333333\"";
  // Without this check a missing attribute would make replace throw, as find would return npos.
  ASSERT_NE(text.find(from), std::string::npos) << text;
  text.replace(text.find(from), from.size(), "avgtimeperframe=\"0\"");
  const std::string path = Write("norate.prx", text);
  // The path has slashes of its own, so the mode digit is what follows the last one.
  SetImportValue(path + "/1");
  CWmvProfileDlg dlg(nullptr);
  QString shownPath, rate, size;
  // Both start as the opposite of what is expected, so the checks fail if the step never runs.
  bool versionEnabled = true, browseEnabled = false;
  ASSERT_EQ(RunWithSteps([&] { return dlg.DoModal(); },
                         {[&](QWidget* m) {
                            Screenshot(m, "wmv_profile_dialog_import");
                            shownPath = Text(m, 1065);
                            rate = Text(m, 1067);
                            size = Text(m, 1009);
                            versionEnabled = GetDlgItem(m, 1125)->isEnabled();
                            browseEnabled = GetDlgItem(m, 1025)->isEnabled();
                            Click(m, IDOK);
                          }}),
            IDOK);
  EXPECT_EQ(shownPath.toStdString(), path);
  EXPECT_EQ(rate, "");
  EXPECT_EQ(size, "320x240");
  EXPECT_FALSE(versionEnabled);
  EXPECT_TRUE(browseEnabled);
  EXPECT_EQ(dlg.m_dFrameRate, 0.0);
  // A profile from a file has no system index, so its text is kept even though the bit rate was
  // not edited.
  EXPECT_EQ(dlg.m_nProfileIndex, -1);
  EXPECT_TRUE(dlg.m_bHasProfileText);
  EXPECT_EQ(ImportValue(), path + "/1");
  EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join("|").toStdString();

  // A file longer than 64 KiB is refused with a message, not cut and read;
  // text that is no profile leaves no profile either.
  const struct { const char* name; std::string text; int messages; } refused[] = {
      {"large.prx", SystemProfileText(0) + "<!--" + std::string(70000, 'x') + "-->", 1},
      {"broken.prx", "<profile version=", 0},
  };
  // Each file is offered through the remembered choice. OK must not close the dialog while it has
  // no profile, so the second step finds the same dialog still open and cancels it.
  for (const auto& r : refused) {
    // Emptied for each file, so that the count below belongs to this one alone.
    boxes.shown.clear();
    SetImportValue(Write(r.name, r.text) + "/1");
    CWmvProfileDlg odd(nullptr);
    bool stayed = false;
    ASSERT_EQ(RunWithSteps([&] { return odd.DoModal(); },
                           {[](QWidget* m) { Click(m, IDOK); },
                            [&](QWidget* m) {
                              stayed = m == &odd;
                              Click(m, IDCANCEL);
                            }}),
              IDCANCEL);
    EXPECT_TRUE(stayed) << r.name;
    EXPECT_EQ(boxes.shown.size(), r.messages) << r.name;
    if (r.messages > 0) {
      EXPECT_EQ(boxes.shown[0], CEngineDialog::ResString(1117, "")) << r.name;
    }
    // The refused file's path is not left in the field either.
    EXPECT_EQ(Text(&odd, 1065), "") << r.name;
  }
}

TEST_F(WmvProfileDialogs, AChoiceThatCannotBeSavedIsReported) {
  // The settings folder lies under a plain file: nothing can be written there.
  const std::string blocker = Write("not-a-folder", "x");
  const char* was = std::getenv("XDG_CONFIG_HOME");
  // Copied, because setenv may invalidate the pointer from getenv. The pointer itself is still
  // compared with null later, to tell an unset variable from an empty one.
  const std::string saved = was != nullptr ? was : "";
  setenv("XDG_CONFIG_HOME", (blocker + "/config").c_str(), 1);
  CWmvProfileDlg dlg(nullptr);
  const int result = RunWithSteps([&] { return dlg.DoModal(); }, {[](QWidget* m) { Click(m, IDOK); }});
  // Put back before TearDown, which deletes the import key and should work in the usual settings
  // folder.
  if (was != nullptr) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  // The failed save costs only the remembered choice: the dialog still closes with OK and delivers
  // its profile.
  EXPECT_EQ(result, IDOK);
  EXPECT_EQ(boxes.shown, QStringList{CEngineDialog::ResString(1118, "")});
  EXPECT_EQ(dlg.m_nProfileIndex, 0);
}

// Joins the dialog fixture with the configurable target. The application and a clean import key
// come first, then the target is opened; TearDown goes the other way round.
class WmvConfigure : public WmvProfileDialogs, public ConfigureTarget {
 protected:
  void SetUp() override {
    WmvProfileDialogs::SetUp();
    Open();
  }
  void TearDown() override {
    Close();
    WmvProfileDialogs::TearDown();
  }
};

TEST_F(WmvConfigure, TheJobPropertyPicksTheDialogAndItsProfileReachesTheTarget) {
  // With no WMV_Profile property set on the job list, the system profile dialog opens.
  ASSERT_EQ(RunWithSteps([&] { return ZteeConfigureTarget(nullptr, target, "type=wmv"); },
                         {[](QWidget* m) {
                           ASSERT_NE(qobject_cast<CWmvSystemProfileDlg*>(m), nullptr);
                           ChooseEntry(m, 1124, 6);
                           Click(m, IDOK);
                         }}),
            TRUE);
  EXPECT_EQ(target->GetOutputType(), 5);
  EXPECT_EQ(target->GetVideoFormat()->biWidth, 720);
  EXPECT_EQ(target->GetVideoFormat()->biHeight, 576);
  // Profile 6 has 400000 units per frame, which divides to exactly 25.
  EXPECT_DOUBLE_EQ(target->GetFrameRate(), 25.0);
  EXPECT_EQ(target->GetAudioFormat()->nSamplesPerSec, 48000u);
  EXPECT_EQ(target->GetAudioFormat()->nChannels, 2);
  // The version is written in decimal: 524288 is 0x80000, version 8.0.
  EXPECT_NE(Parameters().find("TYPE=ASF;WMV_INDEX=6;WMV_VERSION=524288;"), std::string::npos) << Parameters();

  // The value 2 selects the custom dialog for the next configuration of the same target.
  ZteeSetJoblistProperty(hJoblist, "WMV_Profile", "2");
  ASSERT_EQ(RunWithSteps([&] { return ZteeConfigureTarget(nullptr, target, "type=wmv"); },
                         {[](QWidget* m) {
                           ASSERT_NE(qobject_cast<CWmvProfileDlg*>(m), nullptr);
                           TypeText(m, 1030, "200000");
                           Click(m, IDOK);
                         }}),
            TRUE);
  // The typed bit rate turns the profile into text, so the index 6 left by the first configuration
  // must be replaced by -1.
  EXPECT_EQ(target->m_nWmvIndex, -1);
  EXPECT_TRUE(target->m_bHasWmvProfile);
  EXPECT_NE(std::string(target->m_wmvProfile.begin(), target->m_wmvProfile.end()).find("bitrate=\"200000\""),
            std::string::npos);
  EXPECT_EQ(target->GetVideoFormat()->biWidth, 320);
  // The profile's 333333 units per frame give about 30.00003, so the rate is compared with a
  // tolerance.
  EXPECT_NEAR(target->GetFrameRate(), 30.0, 1e-3);
}

}  // namespace

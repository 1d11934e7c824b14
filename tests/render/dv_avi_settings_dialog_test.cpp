// The DV-AVI settings dialog driven with clicks and keys, alone and through
// the export target's configuration, with profile.ini in the settings folder.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>

#include <cstdio>
#include <fstream>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <registry/profile.h>
#include <render/DvAviSettingsDlg.h>
#include <render/ZtDShowEditTarget.h>

#include <testsupport/ffmpeg_fixture.h>

#include "settings_dialog_support.h"

namespace {

using namespace zt_test;

// Both lists are compared whole, so the order counts as well: an entry's place is the index that
// comes back in m_nSize. Index 1 is 360x240 here and 360x288 in the PAL list.
const QStringList kNtsc{"720x480", "360x240", "180x120", "88x66"};
const QStringList kPal{"720x576", "360x288", "180x144", "88x72"};

// The profile list is a real file in the settings folder shared by all these tests, so it is
// deleted before and after each one. A list left behind would make names typed in a later test
// count as taken.
class DvAviSettingsDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    ZtTestApp();
    std::remove(CDvAviSettingsDlg::ProfileListPath().c_str());
  }
  void TearDown() override { std::remove(CDvAviSettingsDlg::ProfileListPath().c_str()); }
  static void WriteProfileList(const std::string& text) {
    // An ofstream creates no folders, so the settings folder has to exist first; mkpath also
    // succeeds when it already does.
    QDir().mkpath(QString::fromStdString(ZtSettingsFolder()));
    // Binary mode keeps the \r\n of the text as written. The stream is a temporary, so the file is
    // flushed and closed by the end of this statement, before a dialog reads it.
    std::ofstream(CDvAviSettingsDlg::ProfileListPath(), std::ios::binary) << text;
  }
};

// m_bProfileLock keeps its default here, which hides and disables the name field (1032); OK is
// then accepted with no name typed. The tests that use names set it to 0 and start on page 0
// instead.
TEST_F(DvAviSettingsDialog, WithoutProfileOptionsTheVideoPageOpensAndOkNeedsNoName) {
  CDvAviSettingsDlg dlg(nullptr);
  QStringList ntsc, pal;
  ASSERT_EQ(RunWithSteps([&] { return dlg.DoModal(); },
                         {[&](QWidget* m) {
                            Screenshot(m, "dv_avi_settings_dialog");
                            EXPECT_EQ(dlg.m_tab->currentIndex(), 1);
                            EXPECT_FALSE(GetDlgItem(m, 1009)->isHidden());
                            EXPECT_TRUE(GetDlgItem(m, 1032)->isHidden());
                            EXPECT_FALSE(GetDlgItem(m, 1032)->isEnabled());
                            EXPECT_FALSE(GetDlgItem(m, 1003)->isEnabled());
                            // Read before the PAL click, because that click refills the same combo
                            // box. Both lists are kept outside the steps and compared once the
                            // dialog has closed.
                            ntsc = Entries(m, 1009);
                            Click(m, 1105);  // PAL
                            pal = Entries(m, 1009);
                            ChooseEntry(m, 1009, 1);
                            Click(m, 1103);  // type 2
                            QTest::mouseClick(dlg.m_tab, Qt::LeftButton, Qt::NoModifier,
                                              dlg.m_tab->tabRect(2).center());
                            Screenshot(m, "dv_avi_settings_dialog_audio");
                            Click(m, 1107);  // 48000 Hz
                          },
                          [](QWidget* m) { Click(m, IDOK); }}),
            IDOK);
  EXPECT_EQ(ntsc, kNtsc);
  EXPECT_EQ(pal, kPal);
  // The results are zero-based choices, not the values on screen: PAL, type 2 and 48000 Hz are
  // each the second button of their group and give 1, and so does the second size.
  EXPECT_EQ(dlg.m_nTv, 1);
  EXPECT_EQ(dlg.m_nSize, 1);
  EXPECT_EQ(dlg.m_nType, 1);
  EXPECT_EQ(dlg.m_nSampleRate, 1);
}

TEST_F(DvAviSettingsDialog, CallersSizeIsSelectedAndAnUnknownOneStillGivesASize) {
  // 360x240 is entry 1 of the NTSC sizes. 400x240 matches none, so the combo box shows no
  // selection (-1), yet OK still stores 0, the first size.
  const struct { const char* width; int size; } cases[] = {{"360", 1}, {"400", 0}};
  for (const auto& c : cases) {
    CDvAviSettingsDlg dlg(nullptr);
    dlg.m_bProfileLock = 0;
    // In order: type, width, height, NTSC, sample rate, name, description. The texts come back in
    // lower case, and [SEMICOLON] becomes ";", the character that separates the entries of a
    // parameter string.
    dlg.m_options = {"TYPE1", c.width, "240", "YES", "32000", "HOME MOVIE", "A[SEMICOLON]B"};
    // Neither an index nor the -1 of an empty selection, so the check below fails if the step
    // never ran.
    int shown = -2;
    ASSERT_EQ(RunWithSteps([&] { return dlg.DoModal(); },
                           {[&](QWidget* m) {
                              EXPECT_EQ(dlg.m_tab->currentIndex(), 0);
                              EXPECT_EQ(GetDlgItemAs<QLineEdit>(m, 1032)->text(), "home movie");
                              shown = GetDlgItemAs<QComboBox>(m, 1009)->currentIndex();
                              Click(m, IDOK);
                            }}),
              IDOK);
    EXPECT_EQ(shown, c.size == 1 ? 1 : -1) << c.width;
    EXPECT_EQ(dlg.m_nSize, c.size) << c.width;
    EXPECT_EQ(dlg.m_nType, 0);
    EXPECT_EQ(dlg.m_nTv, 0);
    EXPECT_EQ(dlg.m_nSampleRate, 0);
    EXPECT_EQ(dlg.m_strName, "home movie");
    EXPECT_EQ(dlg.m_strDesc, "a;b");
  }
}

TEST_F(DvAviSettingsDialog, NamesInProfileListAreRefusedIgnoringCase) {
  // Only the Info line counts as a profile, and its name ends at the semicolon. "mine" stands
  // under another key and so is still free.
  WriteProfileList("[profile]\r\nOther=profile_name=mine\r\nInfo=profile_name=Studio;width=720\r\n");
  EXPECT_FALSE(CDvAviSettingsDlg::IsNewProfileName("studio"));
  EXPECT_TRUE(CDvAviSettingsDlg::IsNewProfileName("mine"));

  CDvAviSettingsDlg dlg(nullptr);
  dlg.m_bProfileLock = 0;
  // The name is in the list, but it is the one the caller came with, so it is accepted although
  // the case differs. The result has the spaces trimmed and the case as typed: "Studio".
  dlg.m_options.m_strProfileName = "STUDIO";
  bool stayed = false;
  int page = -1;
  ASSERT_EQ(RunWithSteps([&] { return dlg.DoModal(); },
                         {[](QWidget* m) {
                            TypeText(m, 1032, " Studio ");
                            Click(m, IDOK);  // the caller's own name is kept
                          }}),
            IDOK);
  EXPECT_EQ(dlg.m_strName, "Studio");

  CDvAviSettingsDlg typed(nullptr);
  typed.m_bProfileLock = 0;
  // With another name of its own, the dialog refuses the listed one. OK has to leave it open
  // twice, for the taken name and for the empty one, or the third step would have no field to type
  // in.
  typed.m_options.m_strProfileName = "OLD";
  ASSERT_EQ(RunWithSteps([&] { return typed.DoModal(); },
                         {[](QWidget* m) {
                            TypeText(m, 1032, "STUDIO");
                            Click(m, IDOK);
                          },
                          [&](QWidget* m) {
                            // Recorded after the refused OK: the same dialog is still in front,
                            // showing the name page.
                            stayed = m == &typed;
                            page = typed.m_tab->currentIndex();
                            TypeText(m, 1032, "");
                            Click(m, IDOK);
                          },
                          [](QWidget* m) {
                            TypeText(m, 1032, "new one");
                            Click(m, IDOK);
                          }}),
            IDOK);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(page, 0);
  EXPECT_EQ(typed.m_strName, "new one");
}

// The profile list is cleared before the target opens, and the target closes before the list is
// removed. GoogleTest calls only the most derived SetUp and TearDown, so both must call the base
// versions themselves.
class DvAviConfigure : public DvAviSettingsDialog, public ConfigureTarget {
 protected:
  void SetUp() override {
    DvAviSettingsDialog::SetUp();
    Open();
  }
  void TearDown() override {
    Close();
    DvAviSettingsDialog::TearDown();
  }
  // A PAL DV clip with 32000 Hz sound.
  void AddPalDvClip() {
    // The DV encoder accepts only fixed combinations of size, rate and pixel format; 720x576 at 25
    // fps in yuv420p is the PAL one.
    AddClip("dv_pal_32k.avi", {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi", "-i",
                               "sine=sample_rate=32000", "-t", "1", "-c:v", "dvvideo", "-pix_fmt", "yuv420p",
                               "-c:a", "pcm_s16le", "-ac", "2"});
  }
};

TEST_F(DvAviConfigure, ChosenPalAnd32000HzReachTheParameterString) {
  ASSERT_EQ(RunWithSteps(
                [&] {
                  // The dialog is confirmed untouched, so what the target holds afterwards has
                  // passed from this string through the controls and back.
                  return ZteeConfigureTarget(nullptr, target,
                                             "type=dvavi;profile_name=p;ntsc=no;real_samplerate=32000;"
                                             "subtype=type2;width=720;height=576");
                },
                {[](QWidget* m) {
                   ASSERT_NE(qobject_cast<CDvAviSettingsDlg*>(m), nullptr);
                   Click(m, IDOK);
                 }}),
            TRUE);
  EXPECT_EQ(target->GetOutputType(), 3);
  EXPECT_EQ(target->GetVideoFormat()->biWidth, 720);
  EXPECT_EQ(target->GetVideoFormat()->biHeight, 576);
  // No frame rate was given: 25 follows from ntsc=no.
  EXPECT_DOUBLE_EQ(target->GetFrameRate(), 25.0);
  EXPECT_EQ(target->m_nDvSampleRate, 32000);
  EXPECT_EQ(target->GetAudioFormat()->nSamplesPerSec, 32000u);
  std::string text;
  target->GetParameterString(&text, nullptr);
  // A search rather than a comparison of the whole string, since other entries may surround these.
  // Names and values come out in upper case, and ntsc=no as NTSC=0.
  EXPECT_NE(text.find("TYPE=DVAVI;PROFILE_NAME=P;PROFILE_DESC=;NTSC=0;SUBTYPE=TYPE2;REAL_SAMPLERATE=32000;"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("RENDER=FULL;"), std::string::npos) << text;
}

TEST_F(DvAviConfigure, PalReferenceShowsPalSizesAndCancelReturnsFalse) {
  // The clip must be in the target before the dialog opens: "type=dvavi" names no standard or
  // sample rate, so PAL and 32000 Hz can only come from the clip.
  AddPalDvClip();
  QStringList sizes;
  int tv = -1, rate = -1;
  ASSERT_EQ(RunWithSteps([&] { return ZteeConfigureTarget(nullptr, target, "type=dvavi"); },
                         {[&](QWidget* m) {
                            auto* dlg = qobject_cast<CDvAviSettingsDlg*>(m);
                            ASSERT_NE(dlg, nullptr);
                            Screenshot(m, "dv_avi_settings_dialog_reference");
                            sizes = Entries(m, 1009);
                            tv = GetDlgItemAs<QRadioButton>(m, 1105)->isChecked() ? 1 : 0;
                            rate = GetDlgItemAs<QRadioButton>(m, 1106)->isChecked() ? 32000 : 48000;
                            Click(m, IDCANCEL);
                          }}),
            FALSE);
  EXPECT_EQ(sizes, kPal);
  EXPECT_EQ(tv, 1);
  EXPECT_EQ(rate, 32000);
  EXPECT_EQ(target->m_nRenderMode, 0);

  // Smart rendering of the reference: the size comes from it.
  ASSERT_EQ(RunWithSteps([&] { return ZteeConfigureTarget(nullptr, target, "type=dvavi;render=smart"); },
                         {[](QWidget* m) { Click(m, IDOK); }}),
            TRUE);
  EXPECT_EQ(target->m_nRenderMode, 2);
  EXPECT_EQ(target->GetVideoFormat()->biWidth, 720);
  EXPECT_EQ(target->GetVideoFormat()->biHeight, 576);
  // The size is also held as an index, 0 being the full 720x576, the first PAL entry.
  EXPECT_EQ(target->m_nDvResolution, 0);
}

}  // namespace

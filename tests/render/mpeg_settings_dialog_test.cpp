// The MPEG settings, output type, custom size and advanced dialogs driven
// with clicks and keys, their results read back as the export takes them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <render/CustomSizeDlg.h>
#include <render/MpegAdvancedDlg.h>
#include <render/MpegSettingsDlg.h>
#include <render/OutputTypeDlg.h>
#include <ui/msgbox.h>

#include "settings_dialog_support.h"

namespace {

using namespace zt_test;

// Runs ZtTestApp() before each test builds a dialog, because Qt widgets cannot be created until an
// application object exists. The fixtures derived from it add nothing but a suite name.
struct WithApp : ::testing::Test {
  void SetUp() override { ZtTestApp(); }
};
struct MpegSettingsDialog : WithApp {};
struct MpegAdvancedDialog : WithApp {};
struct OutputTypeDialog : WithApp {};

// Flattens a result into one vector so that a single comparison covers all of it. The order is the
// contract: index 4 is the bit rate, 8 the audio bit rate index, 14 the field order. A value added
// or moved here must be added or moved in each expected list below as well.
std::vector<int> Values(const CMpegResult& r) {
  return {r.nWidth, r.nHeight, r.nMuxType, r.nFrameRateCode, r.nBitRate, r.nAspectRatio,
          r.nProfile, r.nLevel, r.nAudioBitRateIndex, r.nAudioMode, r.nSampleRateIndex, r.bVbr,
          r.nEncoderOption, r.bInterlaced, r.nTopFirst, r.bDeinterlace};
}

// Both 352-wide sizes get 1150000. The two smaller sizes fit that rate scaled by area and cut to
// whole 10000s: 320x240 is 76800/84480 of 352x240, which makes 1045454 and so 1040000. At 720x576
// the result equals the third argument.
TEST_F(MpegSettingsDialog, SuggestedBitRateFollowsThePictureSize) {
  const struct { int w, h, dvd, rate; } cases[] = {
      {352, 240, 6000000, 1150000}, {352, 288, 6000000, 1150000}, {160, 128, 6000000, 270000},
      {640, 480, 6000000, 4830000}, {480, 480, 6000000, 2500000}, {720, 576, 8000000, 8000000},
      {320, 240, 6000000, 1040000}, {1200, 1024, 6000000, 21330000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CMpegSettingsDlg::SuggestedBitRate(c.w, c.h, c.dvd), c.rate) << c.w << "x" << c.h;
}

TEST_F(MpegSettingsDialog, DefaultsGiveTheSixteenValuesOfMpeg1) {
  CMpegSettingsDlg dlg(nullptr);
  // DoModal blocks until the dialog closes, so the clicks are handed over as steps that run in
  // order, each receiving the window to act on. The last step has to close the dialog, or the call
  // would not return.
  int result = RunWithSteps([&] { return dlg.DoModal(); },
                            {[](QWidget* m) { Screenshot(m, "mpeg_settings_dialog"); },
                             [](QWidget* m) { Click(m, IDOK); }});
  ASSERT_EQ(result, IDOK);
  CMpegResult r{};
  dlg.GetResult(&r);
  // Nothing was chosen, so the 2000000 at index 4 comes from the quality the dialog starts with.
  // Quality 0 would give 1152000, as the preset test shows.
  EXPECT_EQ(Values(r), (std::vector<int>{352, 240, 0, 4, 2000000, 0, 0, 0, 11, 0, 0, 0, 1, 0, -1, 0}));
  EXPECT_EQ(dlg.windowTitle(), "MPEG Settings - MPEG1");
  // The simple page: size, frame rate, quality, sample rate and audio bit rate.
  for (int id : {1105, 1012, 1106, 1013, 1111, 1112}) EXPECT_FALSE(dlg.Item(id)->isHidden()) << id;
  // The dialog is already closed here, so isVisible() would be false for each control. isHidden()
  // reports whether the control itself was hidden, which still tells the two groups apart.
  for (int id : {1104, 1002, 1003, 1004, 1006, 1032, 1033, 1016, 1113, 1009, 1023})
    EXPECT_TRUE(dlg.Item(id)->isHidden()) << id;
}

// One preset offered at a time, the user picking the lowest quality.
TEST_F(MpegSettingsDialog, EveryPresetGivesItsStreamValuesAndQualityZeroItsRate) {
  // Each row's masks leave a single preset to offer: subtypes 2 with tv 1 is the NTSC VCD, with tv
  // 2 the PAL one. PAL rows carry frame rate code 3 (25 a second), NTSC rows code 4 (29.97). MPEG1
  // and VCD have profile and level 0, the other presets 4 and 8.
  const struct {
    DWORD subtypes, tv;
    const char* caption;
    std::vector<int> values;
  } cases[] = {
      {1, 3, "MPEG1", {352, 240, 0, 4, 1152000, 0, 0, 0, 11, 0, 0, 0, 1, 0, -1, 0}},
      {2, 1, "VCD (NTSC)", {352, 240, 1, 4, 1152000, 0, 0, 0, 11, 0, 0, 0, 1, 0, -1, 0}},
      {2, 2, "VCD (PAL)", {352, 288, 1, 3, 1152000, 0, 0, 0, 11, 0, 0, 0, 1, 0, -1, 0}},
      {4, 1, "SVCD (NTSC)", {480, 480, 3, 4, 1152000, 0, 4, 8, 11, 0, 0, 0, 1, 0, -1, 0}},
      {4, 2, "SVCD (PAL)", {480, 576, 3, 3, 1152000, 0, 4, 8, 11, 0, 0, 0, 1, 0, -1, 0}},
      {8, 1, "DVD (NTSC)", {720, 480, 4, 4, 1152000, 0, 4, 8, 11, 0, 1, 0, 1, 0, -1, 0}},
      {8, 2, "DVD (PAL)", {720, 576, 4, 3, 1152000, 0, 4, 8, 11, 0, 1, 0, 1, 0, -1, 0}},
      {16, 3, "MPEG2", {352, 240, 2, 4, 1152000, 0, 4, 8, 11, 0, 1, 0, 1, 0, -1, 0}},
  };
  for (const auto& c : cases) {
    CMpegSettingsDlg dlg(nullptr);
    dlg.m_dwSubtypes = c.subtypes;
    dlg.m_dwTvSystems = c.tv;
    bool locked = false;
    ASSERT_EQ(RunWithSteps([&] { return dlg.DoModal(); },
                           {[&](QWidget* m) {
                              // Size and frame rate must both be disabled to count as locked. VCD,
                              // SVCD and DVD prescribe them, while MPEG1 (1) and MPEG2 (16) leave
                              // the user a choice.
                              locked = !GetDlgItem(m, 1105)->isEnabled() && !GetDlgItem(m, 1106)->isEnabled();
                              if (c.subtypes == 2 && c.tv == 1) Screenshot(m, "mpeg_settings_dialog_vcd");
                              // Quality has to be chosen before OK is clicked in the next step;
                              // the starting quality would put 2000000 in place of the 1152000
                              // expected in each row.
                              ChooseEntry(m, 1013, 0);
                            },
                            [](QWidget* m) { Click(m, IDOK); }}),
              IDOK)
        << c.caption;
    CMpegResult r{};
    dlg.GetResult(&r);
    EXPECT_EQ(Values(r), c.values) << c.caption;
    EXPECT_EQ(dlg.windowTitle(), QString("MPEG Settings - ") + c.caption);
    EXPECT_EQ(locked, c.subtypes != 1 && c.subtypes != 16) << c.caption;
  }
}

TEST_F(MpegSettingsDialog, QualityChoicesAndBitRateFallbacks) {
  // Quality 1 and 2 give fixed rates; a caller's bit rate outside the range
  // falls back to the preset's rate only where the quality names none.
  const struct { int quality; DWORD subtypes; int rate; } cases[] = {
      {1, 8, 2000000}, {2, 8, 3000000}, {2, 1, 3000000}, {1, 16, 2000000},
  };
  // A fresh dialog for each row keeps the quality and preset of one row from leaking into the
  // next.
  for (const auto& c : cases) {
    CMpegSettingsDlg dlg(nullptr);
    dlg.m_dwSubtypes = c.subtypes;
    RunWithSteps([&] { return dlg.DoModal(); },
                 {[&](QWidget* m) { ChooseEntry(m, 1013, c.quality); }, [](QWidget* m) { Click(m, IDOK); }});
    CMpegResult r{};
    dlg.GetResult(&r);
    EXPECT_EQ(r.nBitRate, c.rate) << c.quality << " " << c.subtypes;
  }
  // This dialog is never shown: the members are set by hand and GetResult works from them alone.
  // With preset 7 and quality 3, 400000 is out of range and becomes 4000000, while 9000000 is
  // accepted as it stands.
  CMpegSettingsDlg dlg(nullptr);
  dlg.m_nPreset = 7;
  dlg.m_nQuality = 3;
  dlg.m_strBitRate = "400000";
  CMpegResult r{};
  dlg.GetResult(&r);
  EXPECT_EQ(r.nBitRate, 4000000);
  dlg.m_strBitRate = "9000000";
  dlg.GetResult(&r);
  EXPECT_EQ(r.nBitRate, 9000000);
  // Preset 5 takes its fallback from m_nDvdBitRate, so the caller's 7000000 comes back instead of
  // a fixed rate.
  dlg.m_nPreset = 5;
  dlg.m_nDvdBitRate = 7000000;
  dlg.m_strBitRate = "";
  dlg.GetResult(&r);
  EXPECT_EQ(r.nBitRate, 7000000);
}

// Two OK clicks are needed. The first finds the suggested 270000, puts 1150000 in the field and
// keeps the dialog open; the second accepts that rate. The picture size stays 160x128 throughout.
TEST_F(MpegSettingsDialog, SmallPicturesSuggestARateThatOkReplacesWithABeep) {
  CMpegSettingsDlg dlg(nullptr);
  dlg.m_nWidth = 160;
  dlg.m_nHeight = 128;
  QString suggested, replaced;
  bool stayed = false;
  ASSERT_EQ(RunWithSteps([&] { return dlg.DoModal(); },
                         {[&](QWidget* m) {
                            suggested = GetDlgItemAs<QLineEdit>(m, 1113)->text();
                            EXPECT_EQ(SelectedText(GetDlgItemAs<QComboBox>(m, 1105)), "160x128");
                            Click(m, IDOK);
                          },
                          [&](QWidget* m) {
                            // The second step receiving the same dialog shows that the first OK
                            // neither closed it nor put another window, such as a message box, in
                            // front.
                            stayed = m == &dlg;
                            replaced = GetDlgItemAs<QLineEdit>(m, 1113)->text();
                            Click(m, IDOK);
                          }}),
            IDOK);
  EXPECT_EQ(suggested, "270000");
  EXPECT_TRUE(stayed);
  EXPECT_EQ(replaced, "1150000");
  CMpegResult r{};
  dlg.GetResult(&r);
  EXPECT_EQ(r.nWidth, 160);
  EXPECT_EQ(r.nHeight, 128);
}

// Sides become multiples of 16: 333 goes to 336 (21 x 16), 250 to 256, and the half-way 120 goes
// up to 128. 1208 is also half-way, but 1216 would pass the limit of 1208, so it goes down to
// 1200.
TEST_F(MpegSettingsDialog, CustomSizesAreRoundedToMacroblocksWithinTheLimit) {
  const struct { const char *w, *h, *shown; } cases[] = {
      {"333", "250", "336x256"}, {"1208", "1024", "1200x1024"}, {"160", "120", "160x128"},
  };
  for (const auto& c : cases) {
    CMpegSettingsDlg dlg(nullptr);
    QString shown;
    // The size button opens a second modal dialog from within the first. ClickLater lets the first
    // step return, so that the next step can work in the inner dialog and the last one in the
    // outer dialog again.
    RunWithSteps([&] { return dlg.DoModal(); },
                 {[](QWidget* m) { ClickLater(m, 1012); },
                  [&](QWidget* m) {
                    ASSERT_NE(qobject_cast<CCustomSizeDlg*>(m), nullptr);
                    // The inner dialog starts from the size currently chosen in the outer one,
                    // here the default 352x240.
                    EXPECT_EQ(GetDlgItemAs<QLineEdit>(m, 1018)->text(), "352");
                    EXPECT_EQ(GetDlgItemAs<QLineEdit>(m, 1019)->text(), "240");
                    if (c.w[0] == '3') Screenshot(m, "custom_size_dialog");
                    TypeText(m, 1018, c.w);
                    TypeText(m, 1019, c.h);
                    Click(m, IDOK);
                  },
                  [&](QWidget* m) {
                    shown = SelectedText(GetDlgItemAs<QComboBox>(m, 1105));
                    Click(m, IDOK);
                  }});
    EXPECT_EQ(shown, c.shown) << c.w << "x" << c.h;
    // The size is compared twice, as the list showed it before OK and as the members hold it
    // afterwards, so display and stored value cannot drift apart.
    EXPECT_EQ(QString("%1x%2").arg(dlg.m_nWidth).arg(dlg.m_nHeight), c.shown);
  }
}

TEST_F(MpegSettingsDialog, CustomSizeRefusesValuesOutOfRange) {
  std::vector<QString> messages;
  // The hook stands in for the message box: it records the text and answers IDOK, so no real box
  // waits for a click in the middle of the steps.
  auto previous = ZtSetMessageBoxHook([&](const QString& text, UINT) {
    messages.push_back(text);
    return IDOK;
  });
  CCustomSizeDlg dlg(nullptr);
  // The first two entries, one above the range and one not a number, each bring one message and
  // leave the dialog open for the next step. The height is never typed and stays 240.
  int result = RunWithSteps([&] { return dlg.DoModal(); },
                            {[](QWidget* m) {
                               TypeText(m, 1018, "1280");
                               Click(m, IDOK);
                             },
                             [](QWidget* m) {
                               TypeText(m, 1018, "wide");
                               Click(m, IDOK);
                             },
                             [](QWidget* m) {
                               TypeText(m, 1018, "640");
                               Click(m, IDOK);
                             }});
  // The hook holds a reference to the local messages vector, so it must be taken out before the
  // test returns; a later message box would otherwise write to a dead object.
  ZtSetMessageBoxHook(previous);
  EXPECT_EQ(result, IDOK);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].contains("160 and 1208")) << messages[0].toStdString();
  EXPECT_EQ(dlg.m_nWidth, 640);
  EXPECT_EQ(dlg.m_nHeight, 240);
}

TEST_F(MpegSettingsDialog, UnknownSubtypeStillOffersPresets) {
  CMpegSettingsDlg dlg(nullptr);
  dlg.m_dwSubtypes = 0;
  ASSERT_EQ(RunWithSteps([&] { return dlg.DoModal(); }, {[](QWidget* m) { Click(m, IDOK); }}), IDOK);
  // A mask of 0 does not empty the list: it offers eight presets, as many as the preset table
  // above has rows, and starts on index 0.
  EXPECT_EQ(dlg.m_presetCombo->count(), 8);
  EXPECT_EQ(dlg.m_nPreset, 0);
}

TEST_F(MpegSettingsDialog, CallersProfileValuesAreShown) {
  CMpegSettingsDlg dlg(nullptr);
  // The name comes back trimmed and in lower case. In the description, [SEMICOLON] and [OR] become
  // ; and |, and the letters are lowered too.
  dlg.m_options.m_strProfileName = "  MY VCD  ";
  dlg.m_options.m_strProfileDesc = "A[SEMICOLON]B[OR]C";
  dlg.m_options.m_strWidth = "320";
  dlg.m_options.m_strHeight = "240";
  dlg.m_options.m_strFrameRate = "25";
  dlg.m_options.m_strSampleRate = "32000";
  dlg.m_options.m_strAudioBitRate = "128";
  dlg.m_options.m_strBitRate = "1500000";
  dlg.m_options.m_bVbr = 1;
  dlg.m_options.m_nTopFirst = 1;
  ASSERT_EQ(RunWithSteps([&] { return dlg.DoModal(); }, {[](QWidget* m) { Click(m, IDOK); }}), IDOK);
  EXPECT_EQ(dlg.m_strName, "my vcd");
  EXPECT_EQ(dlg.m_strDesc, "a;b|c");
  CMpegResult r{};
  dlg.GetResult(&r);
  // The caller's texts arrive as codes: frame rate 25 as 3, audio rate 128 as index 8, sample rate
  // 32000 as index 2. The bit rate is 2000000 and not the caller's 1500000, because the starting
  // quality names a rate of its own and that one wins.
  EXPECT_EQ(Values(r), (std::vector<int>{320, 240, 0, 3, 2000000, 0, 0, 0, 8, 0, 2, 1, 1, 0, 1, 0}));

  // A size the list does not hold leaves the selection as it was.
  CMpegSettingsDlg odd(nullptr);
  odd.m_options.m_strProfileName = "ODD";
  odd.m_options.m_strWidth = "400";
  odd.m_options.m_strHeight = "300";
  odd.m_options.m_strBitRate = "1500000";
  RunWithSteps([&] { return odd.DoModal(); }, {[](QWidget* m) { Click(m, IDOK); }});
  odd.GetResult(&r);
  EXPECT_EQ(r.nWidth, 352);
  EXPECT_EQ(r.nHeight, 240);
}

TEST_F(MpegSettingsDialog, CancelEndsWithCancel) {
  CMpegSettingsDlg dlg(nullptr);
  EXPECT_EQ(RunWithSteps([&] { return dlg.DoModal(); }, {[](QWidget* m) { Click(m, IDCANCEL); }}),
            IDCANCEL);
}

TEST_F(MpegAdvancedDialog, InterlacingOnlyWhereAllowed) {
  for (int allowed : {0, 1}) {
    CMpegAdvancedDlg dlg(nullptr);
    dlg.m_bInterlaceAllowed = allowed;
    dlg.m_nFieldOrder = 0;
    // Both flags start at the opposite of what is expected, so a step that did not run would fail
    // the checks further down.
    bool orderBefore = true, orderAfter = false;
    int result = RunWithSteps(
        [&] { return dlg.DoModal(); },
        {[&](QWidget* m) {
           if (allowed) Screenshot(m, "mpeg_advanced_dialog");
           EXPECT_EQ(GetDlgItem(m, 1022)->isEnabled(), allowed == 1);
           orderBefore = GetDlgItem(m, 1021)->isEnabled();
           Click(m, 1010);
           // Without permission the interlacing box 1022 is disabled, so the step stops after the
           // deinterlace box 1010. The field order then keeps the 0 set before the dialog opened.
           if (!allowed) return;
           Click(m, 1022);
           // The field order list 1021 becomes available once interlacing is ticked, so it can be
           // chosen from after that click and not before.
           orderAfter = GetDlgItem(m, 1021)->isEnabled();
           ChooseEntry(m, 1021, 2);
         },
         [](QWidget* m) { Click(m, IDOK); }});
    ASSERT_EQ(result, IDOK);
    EXPECT_EQ(dlg.m_bDeinterlace, 1);
    EXPECT_EQ(dlg.m_bInterlaced, allowed);
    EXPECT_EQ(dlg.m_nFieldOrder, allowed ? 2 : 0);
    if (allowed) {
      EXPECT_FALSE(orderBefore);
      EXPECT_TRUE(orderAfter);
    }
  }
}

TEST_F(OutputTypeDialog, OffersTheMaskedTypes) {
  // Mask bits and choice numbers run in different orders. Bit 1 enables 1114, bit 2 enables 1116,
  // bit 4 enables 1115 and bit 8 enables 1117, yet clicking 1115, 1116 and 1117 gives choices 1, 2
  // and 3. A mask of 9 therefore leaves 1114 and 1117.
  const struct { DWORD mask; int click; int choice; std::vector<bool> enabled; } cases[] = {
      {15, 0, 0, {true, true, true, true}},
      {9, 1117, 3, {true, false, false, true}},
      {3, 1116, 2, {true, false, true, false}},
      {4, 1115, 1, {false, true, false, false}},
  };
  for (const auto& c : cases) {
    COutputTypeDlg dlg(nullptr);
    dlg.m_dwMask = c.mask;
    std::vector<bool> enabled;
    ASSERT_EQ(RunWithSteps([&] { return dlg.DoModal(); },
                           {[&](QWidget* m) {
                              if (c.mask == 9) Screenshot(m, "output_type_dialog");
                              for (int id : {1114, 1115, 1116, 1117}) enabled.push_back(GetDlgItem(m, id)->isEnabled());
                              EXPECT_TRUE(GetDlgItemAs<QRadioButton>(m, 1114)->isChecked());
                              // A click of 0 means that the row leaves the starting button, 1114,
                              // selected and expects choice 0.
                              if (c.click) Click(m, c.click);
                            },
                            [](QWidget* m) { Click(m, IDOK); }}),
              IDOK);
    EXPECT_EQ(enabled, c.enabled) << c.mask;
    EXPECT_EQ(dlg.m_nChoice, c.choice) << c.mask;
  }
}

struct MpegConfigure : WithApp, ConfigureTarget {
  // The base SetUp must run first, since this override hides it and the dialogs opened later need
  // the application object.
  void SetUp() override {
    WithApp::SetUp();
    Open();
  }
  void TearDown() override { Close(); }
};

TEST_F(MpegConfigure, TheLastRenderEntryPicksMergeOrSmart) {
  AddClip("mpeg2_352x240.mpg", {"-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001", "-f", "lavfi", "-i",
                                "sine=sample_rate=48000", "-t", "1", "-c:v", "mpeg2video", "-c:a", "mp2", "-f",
                                "vob"});
  const struct { const char* render; int mode; const char* text; } cases[] = {
      {"merge|smart", ZtRenderSmartMpeg, "RENDER=SMART;"},
      {"smart|merge", ZtRenderMerge, "RENDER=MERGE;"},
      {"merge|full", ZtRenderFull, "RENDER=FULL;"},
  };
  // The same target is configured again for each row, so each round must replace the mode left by
  // the one before. The mode is checked both as a member and as text in the target's parameters.
  for (const auto& c : cases) {
    const std::string options = std::string("type=mpeg;subtype=mpeg2;render=") + c.render;
    ASSERT_EQ(RunWithSteps([&] { return ZteeConfigureTarget(nullptr, target, options.c_str()); },
                           {[](QWidget* m) {
                             ASSERT_NE(qobject_cast<CMpegSettingsDlg*>(m), nullptr);
                             Click(m, IDOK);
                           }}),
              TRUE)
        << c.render;
    EXPECT_EQ(target->m_nRenderMode, c.mode) << c.render;
    EXPECT_NE(Parameters().find(c.text), std::string::npos) << c.render << ": " << Parameters();
  }
}

}  // namespace

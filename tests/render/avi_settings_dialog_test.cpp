// The AVI settings and WAV audio compressor dialogs driven with clicks and
// keys, alone and through the export target's configuration.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

#include <cstdlib>
#include <cstring>

#include <dshow/dshow.h>
#include <dshow/registry.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <render/AudioCompressorDlg.h>
#include <render/AviSettingsDlg.h>
#include <render/ZtDShowEditTarget.h>
#include <vfw/compressors.h>

#include <testsupport/ffmpeg_fixture.h>

#include "settings_dialog_support.h"

namespace {

using namespace zt_test;

// The reference points into the vector's own bytes, so the block must hold at least a whole
// WAVEFORMATEX (18 bytes) and must outlive the reference unchanged.
const WAVEFORMATEX& Format(const std::vector<BYTE>& block) {
  return *reinterpret_cast<const WAVEFORMATEX*>(block.data());
}

// Two more audio devices, as other systems list them: one whose coding an
// AVI file cannot hold, and one the AVI list leaves out by name.
bool g_extraDevices = false;
// Reads the flag at each call, so the provider can stay registered for the whole run and still add
// nothing unless a test has switched the two devices on.
std::vector<DsDeviceInfo> ExtraAudioDevices() {
  std::vector<DsDeviceInfo> out;
  if (!g_extraDevices) return out;
  for (auto [code, name] : {std::pair{L"674F", L"Vorbis Encoder"}, std::pair{L"0401", L"IAC2"}}) {
    DsDeviceInfo d{};
    d.kind = L"cm";
    // Category GUID, backslash and code, as in the ids the dialogs hand back; those carry the
    // prefix "@device:" and the kind "cm" in front.
    d.id = std::wstring(L"{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\") + code;
    d.friendlyName = name;
    d.clsid = CLSID_ACMWrapper;
    out.push_back(d);
  }
  return out;
}

// Prepares the application object and the compressor categories before each test, while the extra
// device provider is registered a single time for the process.
struct AviSettingsDialog : ::testing::Test {
  void SetUp() override {
    ZtTestApp();
    ZtRegisterCompressorCategories();
    // SetUp runs before each test, but a static local is initialised once, so the provider is
    // registered only the first time. The returned value merely gives the static something to
    // hold.
    static const bool once = [] {
      DsRegisterDeviceProvider(CLSID_AudioCompressorCategory, ExtraAudioDevices);
      return true;
    }();
    (void)once;
  }
  // The provider outlives the test, so a flag left on would put the two extra devices into the
  // lists of later tests.
  void TearDown() override { g_extraDevices = false; }
};

TEST_F(AviSettingsDialog, OpensOnMotionJpegAndPcmAndHandsBackWhatWasChosen) {
  CAviSettingsDlg dlg(nullptr);
  QStringList rates, sizes, video, formats;
  // Starts at the value the test does not want, so the check after the dialog fails if the step
  // never reaches the assignment.
  bool pcmSettings = true;
  QString quality, mpeg4KeyFrames;
  // The steps act on the dialog while DoModal is still running. The first reads the opening state
  // and makes the choices, leaving the dialog open; the second confirms it. What the locals
  // captured is compared once the dialog has closed.
  ASSERT_EQ(RunWithSteps([&] { return dlg.DoModal(); },
                         {[&](QWidget* m) {
                            Screenshot(m, "avi_settings_dialog");
                            rates = Entries(m, 1067);
                            sizes = Entries(m, 1009);
                            video = Entries(m, 1010);
                            formats = Entries(m, 1072);
                            EXPECT_EQ(Text(m, 1010), "Motion JPEG");
                            EXPECT_EQ(Text(m, 1009), "352x240");
                            EXPECT_EQ(Text(m, 1067), "29.97");
                            EXPECT_EQ(Text(m, 1011), " - No compression -");
                            EXPECT_EQ(Text(m, 1072), "48000 Hz, 16 Bit, Stereo");
                            EXPECT_TRUE(GetDlgItem(m, 1008)->isEnabled());
                            EXPECT_TRUE(GetDlgItem(m, 1013)->isEnabled());
                            EXPECT_FALSE(GetDlgItem(m, 1014)->isEnabled());  // Motion JPEG: every frame a key
                            EXPECT_TRUE(GetDlgItem(m, 1003)->isHidden());
                            // Taken before anything is changed, so this is the opening quality,
                            // not the one set with the End key further down.
                            quality = Text(m, 1015);
                            Choose(m, 1010, "Uncompressed");
                            // Joined with "or", so the result is false only when both controls are
                            // disabled for uncompressed video.
                            pcmSettings = GetDlgItem(m, 1008)->isEnabled() || GetDlgItem(m, 1013)->isEnabled();
                            Choose(m, 1010, "MPEG-4 Part 2");
                            // Read before 30 is typed over it, which makes this the key frame
                            // distance the dialog itself offers for MPEG-4.
                            mpeg4KeyFrames = Text(m, 1014);
                            TypeText(m, 1014, "30");
                            // End moves the slider to its maximum. The label then reads 100 %, and
                            // the member holds hundredths of a percent: 100 * 100 = 10000.
                            QTest::keyClick(GetDlgItem(m, 1013), Qt::Key_End);
                            EXPECT_EQ(Text(m, 1015), "100 %");
                            Choose(m, 1011, "MPEG Layer-2");
                            // A new compressor brings its own format list, with the first entry
                            // selected until another is chosen.
                            EXPECT_EQ(GetDlgItemAs<QComboBox>(m, 1072)->currentIndex(), 0);
                            Choose(m, 1072, "128 kBit/s, 44100 Hz, Stereo");
                            Choose(m, 1009, "640x480");
                          },
                          [](QWidget* m) { Click(m, IDOK); }}),
            IDOK);
  EXPECT_EQ(rates, (QStringList{"10", "20", "23", "23.976", "24", "25", "29.97", "30"}));
  EXPECT_EQ(sizes, (QStringList{"160x120", "320x240", "352x240", "352x288", "480x480", "480x576", "640x480",
                                "720x480", "720x576"}));
  // Has to stop the test when it fails, because the next line indexes the list. Beyond the first
  // entry the contents are not pinned here.
  ASSERT_GE(video.size(), 2);
  EXPECT_EQ(video[0], " - No compression -");
  EXPECT_EQ(quality, "75 %");
  EXPECT_FALSE(pcmSettings);
  EXPECT_EQ(mpeg4KeyFrames, "12");
  // Only the rates an export takes; 16-bit PCM in mono and stereo.
  EXPECT_EQ(formats, (QStringList{"8000 Hz, 16 Bit, Mono", "8000 Hz, 16 Bit, Stereo", "11025 Hz, 16 Bit, Mono",
                                  "11025 Hz, 16 Bit, Stereo", "22050 Hz, 16 Bit, Mono", "22050 Hz, 16 Bit, Stereo",
                                  "32000 Hz, 16 Bit, Mono", "32000 Hz, 16 Bit, Stereo", "44100 Hz, 16 Bit, Mono",
                                  "44100 Hz, 16 Bit, Stereo", "48000 Hz, 16 Bit, Mono", "48000 Hz, 16 Bit, Stereo"}));

  EXPECT_EQ(dlg.m_strVideoName, "MPEG-4 Part 2");
  // A video id ends in the compressor's four-character code, the same FMP4 that the saved state
  // must give back as its handler.
  EXPECT_EQ(dlg.m_strVideoId, "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\FMP4");
  EXPECT_EQ(dlg.m_strAudioName, "MPEG Layer-2");
  // An audio id ends in the format tag in decimal followed by the name: tag 0x50 is 80, hence
  // "80MPEG Layer-2".
  EXPECT_EQ(dlg.m_strAudioId, "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\80MPEG Layer-2");
  EXPECT_EQ(dlg.m_strAudioFormatName, "128 kBit/s, 44100 Hz, Stereo");
  EXPECT_EQ(dlg.m_nWidth, 640);
  EXPECT_EQ(dlg.m_nHeight, 480);
  // The rate was never touched, so this is the opening selection handed back.
  EXPECT_EQ(dlg.m_strFrameRate, "29.97");
  EXPECT_EQ(dlg.m_nQuality, 10000);
  EXPECT_EQ(dlg.m_nKeyFrame, 30);
  ZtCompressorSettings state;
  // Loads the saved state block back instead of comparing raw bytes; it must succeed before the
  // handler in it means anything.
  ASSERT_TRUE(ZtLoadCompressorState(dlg.m_state.data(), dlg.m_state.size(), &state));
  EXPECT_EQ(state.fccHandler, mmioFOURCC('F', 'M', 'P', '4'));
  // The block is exactly the header plus the extra bytes it declares, with nothing trailing.
  ASSERT_EQ(dlg.m_audioFormat.size(), sizeof(WAVEFORMATEX) + Format(dlg.m_audioFormat).cbSize);
  EXPECT_EQ(Format(dlg.m_audioFormat).wFormatTag, 0x50);
  EXPECT_EQ(Format(dlg.m_audioFormat).nSamplesPerSec, 44100u);
  // 128 kBit/s is 128000 / 8 = 16000 bytes a second.
  EXPECT_EQ(Format(dlg.m_audioFormat).nAvgBytesPerSec, 16000u);
  EXPECT_EQ(dlg.m_bSmart, 0);
}

// Both directions round up, not to the nearest: 161 lies closer to 160 but becomes 168, and 121
// becomes 122. A height that is already even, such as 250, stays as typed.
TEST_F(AviSettingsDialog, CustomSizesRoundToEightByTwo) {
  const struct { const char *width, *height, *shown; } cases[] = {{"333", "250", "336x250"},
                                                                 {"161", "121", "168x122"}};
  for (const auto& c : cases) {
    CAviSettingsDlg dlg(nullptr);
    QString shown;
    // Three steps for two dialogs: the first asks for the custom size dialog, the second fills it
    // in and confirms it, and the third is back at the settings dialog, where the size box must
    // already show the rounded size.
    ASSERT_EQ(RunWithSteps([&] { return dlg.DoModal(); },
                           {[](QWidget* m) { ClickLater(m, 1012); },
                            [&](QWidget* m) {
                              TypeText(m, 1018, c.width);
                              TypeText(m, 1019, c.height);
                              Click(m, IDOK);
                            },
                            [&](QWidget* m) {
                              shown = Text(m, 1009);
                              Click(m, IDOK);
                            }}),
              IDOK);
    EXPECT_EQ(shown, c.shown);
    // The members must agree with the text in the box, so the rounding reaches the caller and not
    // just the display.
    EXPECT_EQ(QString("%1x%2").arg(dlg.m_nWidth).arg(dlg.m_nHeight), c.shown);
  }
}

TEST_F(AviSettingsDialog, AudioThatAviCannotHoldDisablesOkAndTheWavDialogListsEveryCompressor) {
  // Set before either dialog is created, so that the extra devices are there when the lists are
  // filled. It stays on for the WAV dialog in the second half.
  g_extraDevices = true;
  CAviSettingsDlg avi(nullptr);
  QStringList aviList;
  bool okWithVorbis = true, formatsWithVorbis = true, okAgain = false;
  ASSERT_EQ(RunWithSteps([&] { return avi.DoModal(); },
                         {[&](QWidget* m) {
                            aviList = Entries(m, 1011);
                            Choose(m, 1011, "Vorbis Encoder");
                            okWithVorbis = GetDlgItem(m, IDOK)->isEnabled();
                            formatsWithVorbis = GetDlgItem(m, 1072)->isEnabled();
                            Screenshot(m, "avi_settings_dialog_vorbis");
                            // Moving on to a compressor that AVI can hold must enable OK again;
                            // the disabled state follows the selection and does not stick.
                            Choose(m, 1011, "IMA ADPCM");
                            okAgain = GetDlgItem(m, IDOK)->isEnabled();
                            // The states have been read by now, so the dialog is left through
                            // Cancel, which DoModal reports as IDCANCEL.
                            Click(m, IDCANCEL);
                          }}),
            IDCANCEL);
  EXPECT_TRUE(aviList.contains("Vorbis Encoder"));
  EXPECT_FALSE(aviList.contains("IAC2"));
  EXPECT_FALSE(okWithVorbis);
  EXPECT_FALSE(formatsWithVorbis);
  EXPECT_TRUE(okAgain);

  CAudioCompressorDlg wav(nullptr);
  QStringList wavList;
  QString preselected;
  bool okWithoutFormats = true;
  ASSERT_EQ(RunWithSteps([&] { return wav.DoModal(); },
                         {[&](QWidget* m) {
                            Screenshot(m, "wav_audio_compressor_dialog");
                            wavList = Entries(m, 1011);
                            preselected = Text(m, 1072);
                            Choose(m, 1011, "IAC2");  // no formats: OK keeps the dialog open
                            Click(m, IDOK);
                          },
                          [&](QWidget* m) {
                            // If OK had closed the dialog, this step would not be handed the same
                            // widget again. Getting the WAV dialog itself shows that it stayed
                            // open.
                            okWithoutFormats = m != &wav;
                            Choose(m, 1011, "CCITT A-Law");
                            Choose(m, 1072, "22050 Hz, 8 Bit, Mono");
                            Click(m, IDOK);
                          }}),
            IDOK);
  EXPECT_TRUE(wavList.contains("IAC2"));
  EXPECT_TRUE(wavList.contains("Vorbis Encoder"));
  EXPECT_EQ(preselected, "48000 Hz, 16 Bit, Stereo");
  EXPECT_FALSE(okWithoutFormats);
  EXPECT_EQ(wav.m_strName, "CCITT A-Law");
  // The same pattern as in the AVI dialog: A-Law has format tag 6, so the tail is "6CCITT A-Law".
  EXPECT_EQ(wav.m_strId, "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\6CCITT A-Law");
  EXPECT_EQ(wav.m_strFormatName, "22050 Hz, 8 Bit, Mono");
  // A-Law needs no extra bytes, so the block is the bare header.
  ASSERT_EQ(wav.m_format.size(), sizeof(WAVEFORMATEX));
  EXPECT_EQ(Format(wav.m_format).wFormatTag, 6);
  EXPECT_EQ(Format(wav.m_format).nChannels, 1);
}

TEST_F(AviSettingsDialog, AFormatLongerThanTheManagerFilledIsKeptToWhatItFilled) {
  // A driver's format whose extra-size field claims 200 bytes of the 20 it
  // filled: the copy, and what OK hands on, stop at those 20.
  CAviSettingsDlg dlg(nullptr);
  ASSERT_EQ(RunWithSteps([&] { return dlg.DoModal(); },
                         {[&](QWidget* m) {
                            // 18 bytes of header and 2 of extra data.
                            BYTE bytes[20] = {};
                            auto* wf = reinterpret_cast<WAVEFORMATEX*>(bytes);
                            *wf = WAVEFORMATEX{0x55, 2, 44100, 16000, 1, 0, 200};
                            // Marks the two extra bytes, so that the check on byte 19 shows the
                            // last filled byte was copied too.
                            bytes[18] = 0xAB;
                            bytes[19] = 0xCD;
                            ACMFORMATDETAILSA details{};
                            details.cbStruct = sizeof(details);
                            details.pwfx = wf;
                            // The size that counts: 20 bytes filled, against the 200 extra bytes
                            // claimed by the header.
                            details.cbwfx = sizeof(bytes);
                            std::strcpy(details.szFormat, "claims more than it has");
                            // Calls the enumeration callback directly, with the open dialog passed
                            // as the instance value, as the ACM would. The entry lands in the live
                            // format list and can be chosen by its description. A true result asks
                            // the ACM to go on enumerating.
                            EXPECT_TRUE(CAviSettingsDlg::AddAudioFormat(nullptr, &details,
                                                                        reinterpret_cast<DWORD_PTR>(&dlg), 0));
                            Choose(m, 1072, "claims more than it has");
                            Click(m, IDOK);
                          }}),
            IDOK);
  ASSERT_EQ(dlg.m_audioFormat.size(), 20u);
  // The field is corrected to match the copy: 20 - 18 = 2.
  EXPECT_EQ(Format(dlg.m_audioFormat).cbSize, 2);
  EXPECT_EQ(dlg.m_audioFormat[19], 0xCD);
}

// Joins the dialog fixture with an export target. The target is opened after the dialog setup and
// closed before its teardown.
class AviConfigure : public AviSettingsDialog, public ConfigureTarget {
 protected:
  void SetUp() override {
    AviSettingsDialog::SetUp();
    Open();
  }
  void TearDown() override {
    Close();
    AviSettingsDialog::TearDown();
  }
  // A Motion JPEG AVI at 23.976 frames a second with 22050 Hz mono sound.
  void AddMjpegClip() {
    // 24000/1001 is 23.976 frames a second. Sound is written as 16-bit mono PCM, so it corresponds
    // to one of the dialog's own format entries.
    AddClip("mjpeg_23976_22k.avi", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=24000/1001", "-f", "lavfi",
                                    "-i", "sine=sample_rate=22050", "-t", "1", "-c:v", "mjpeg", "-pix_fmt",
                                    "yuvj420p", "-c:a", "pcm_s16le", "-ac", "1"});
  }
};

TEST_F(AviConfigure, TypeAviShowsOnlyTheAviDialogAndItsChoicesReachTheParameters) {
  ASSERT_EQ(RunWithSteps([&] { return ZteeConfigureTarget(nullptr, target, "type=avi"); },
                         {[](QWidget* m) {
                           // A failed ASSERT returns from this step only, not from the test.
                           ASSERT_NE(qobject_cast<CAviSettingsDlg*>(m), nullptr) << m->windowTitle().toStdString();
                           Choose(m, 1072, "22050 Hz, 16 Bit, Mono");
                           Click(m, IDOK);
                         }}),
            TRUE);
  EXPECT_EQ(target->GetOutputType(), 2);
  EXPECT_EQ(target->m_strVideoCompressor, "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\MJPG");
  // " - No compression -" is stored as an empty id, unlike PCM taken over from a reference clip,
  // which carries a device id.
  EXPECT_EQ(target->m_strAudioCompressor, "");
  EXPECT_EQ(target->GetAudioFormat()->nSamplesPerSec, 22050u);
  EXPECT_EQ(target->GetAudioFormat()->nChannels, 1);
  EXPECT_EQ(target->GetVideoFormat()->biWidth, 352);
  EXPECT_DOUBLE_EQ(target->GetFrameRate(), 29.97);
  // The dialog's opening 75 % in hundredths of a percent.
  EXPECT_EQ(target->m_nAviQuality, 7500);
  EXPECT_EQ(target->m_stateBlock.size(), 20u);
  const std::string text = Parameters();
  // The parameter text is in capitals, so "22050 Hz" turns into "22050 HZ". The key frame value is
  // -1 for Motion JPEG, whose key frame box is disabled.
  for (const char* part : {"TYPE=AVI;", "AVI_QUALITY=7500;AVI_KEYFRAME=-1;",
                           "AVI_AUDIO_STRING_NAME=;AVI_AUDIO_FORMAT_STRING_NAME=22050 HZ, 16 BIT, MONO;"
                           "AVI_VIDEO_STRING_NAME=MOTION JPEG;",
                           "RENDER=FULL;"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;

  // Cancel takes nothing.
  EXPECT_EQ(RunWithSteps([&] { return ZteeConfigureTarget(nullptr, target, "type=avi"); },
                         {[](QWidget* m) { Click(m, IDCANCEL); }}),
            FALSE);
}

TEST_F(AviConfigure, AReferenceClipSetsTheDialogAndSmartNeedsOne) {
  // Without a clip to copy, smart rendering never comes back.
  ASSERT_EQ(RunWithSteps([&] { return ZteeConfigureTarget(nullptr, target, "type=avi;render=smart"); },
                         {[](QWidget* m) { Click(m, IDOK); }}),
            TRUE);
  EXPECT_EQ(target->m_nRenderMode, 0);
  EXPECT_NE(Parameters().find("RENDER=FULL;"), std::string::npos);

  // Added after the first run, so the same parameter string is tried on the same target without
  // and then with a clip to copy.
  AddMjpegClip();
  QString rate, size, video, audio, format;
  ASSERT_EQ(RunWithSteps([&] { return ZteeConfigureTarget(nullptr, target, "type=avi;render=smart"); },
                         {[&](QWidget* m) {
                           Screenshot(m, "avi_settings_dialog_reference");
                           rate = Text(m, 1067);
                           size = Text(m, 1009);
                           video = Text(m, 1010);
                           audio = Text(m, 1011);
                           format = Text(m, 1072);
                           // With smart rendering in effect the video compressor is fixed to that
                           // of the clip.
                           EXPECT_FALSE(GetDlgItem(m, 1010)->isEnabled());
                           Click(m, IDOK);
                         }}),
            TRUE);
  // The clip's 23.976 is shown with two decimals, not as the list entry "23.976".
  EXPECT_EQ(rate, "23.98");
  EXPECT_EQ(size, "320x240");
  EXPECT_EQ(video, "Motion JPEG");
  EXPECT_EQ(audio, "PCM");
  EXPECT_EQ(format, "22050 Hz, 16 Bit, Mono");
  EXPECT_EQ(target->m_nRenderMode, 2);
  // PCM has format tag 1, hence "1PCM".
  EXPECT_EQ(target->m_strAudioCompressor, "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\1PCM");
  EXPECT_EQ(target->GetAudioFormat()->nSamplesPerSec, 22050u);
  EXPECT_NE(Parameters().find("RENDER=SMART;"), std::string::npos);
}

// The format chosen in the WAV dialog decides the target's sample rate and channel count: 32000 Hz
// mono here.
TEST_F(AviConfigure, WavTakesTheCompressorAndTheRateOfItsFormat) {
  ASSERT_EQ(RunWithSteps([&] { return ZteeConfigureTarget(nullptr, target, "type=wav"); },
                         {[](QWidget* m) {
                           ASSERT_NE(qobject_cast<CAudioCompressorDlg*>(m), nullptr);
                           Choose(m, 1011, "MPEG Layer-2");
                           Choose(m, 1072, "64 kBit/s, 32000 Hz, Mono");
                           Click(m, IDOK);
                         }}),
            TRUE);
  EXPECT_EQ(target->GetOutputType(), 6);
  EXPECT_EQ(target->GetAudioFormat()->nSamplesPerSec, 32000u);
  EXPECT_EQ(target->GetAudioFormat()->nChannels, 1);
  const std::string text = Parameters();
  // The compressor id is written as the hex of its bytes, directly after the type, while the names
  // that follow stay readable text.
  EXPECT_NE(text.find("TYPE=WAV;AVI_AUDIO=" + HexEncodeBytes(target->m_strAudioCompressor.data(),
                                                             target->m_strAudioCompressor.size()) + ";"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("AVI_AUDIO_STRING_NAME=MPEG LAYER-2;AVI_AUDIO_FORMAT_STRING_NAME=64 KBIT/S, 32000 HZ, MONO;"),
            std::string::npos)
      << text;
}

}  // namespace

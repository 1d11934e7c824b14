// The media-file properties dialogs over the engine's media files, opened
// through the engine's properties hook and from a clip's Properties.
#include <storyboard/MediaProperties.h>

#include <engine/ZtAviFile.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <engine/ZtMpegFile.h>
#include <controls/MediaInfoDlg.h>

#include <QApplication>
#include <QDir>

#include <string>

#include "../engine/media_fixtures.h"
#include "storyboard_fixture.h"

using zt_media::MakeMedia;
using zt_media::Tone;
using zt_media::Video;

namespace {

// Runs the dialogs on engine files alone, without a storyboard. Each test opens media files
// directly and passes the dialog now open to ShowProperties, which returns the one that is open
// afterwards or null.
class MediaProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    ZtTestApp();
    ASSERT_EQ(1, ZteeInitialize());
    ZtRegisterMediaProperties();
    ownerWindow = std::make_unique<QWidget>();
  }
  void TearDown() override {
    // The dialogs go first, then the window they were opened over, then the engine. A dialog that
    // was never opened is a null pointer here, which delete accepts.
    delete g_ZtMediaInfoDlg;
    delete g_ZtAviInfoDlg;
    delete g_ZtMpegInfoDlg;
    ownerWindow.reset();
    ZteeUninitialize();
  }
  std::unique_ptr<QWidget> ownerWindow;
};

// The cast is not checked at run time, so the widget must be one of the information dialogs.
// Fields are found by their numeric ids, and the same id can mean different things in different
// dialogs: 1075 is the sound format in the general one and the duration in the MPEG one.
QString Field(QWidget* dlg, int id) { return static_cast<CInfoDlgBase*>(dlg)->FieldText(id); }

// One value of ffprobe's "-show_entries" for the file.
std::string Probe(const std::string& path, const std::string& entry, const char* stream = nullptr) {
  // The nw=1 and nk=1 options drop the section wrappers and the key names, so ffprobe prints bare
  // values. Without a stream selector the entry is asked of the whole file, as for "format=size".
  std::vector<std::string> args = {"ffprobe", "-v", "error"};
  if (stream) args.insert(args.end(), {"-select_streams", stream});
  args.insert(args.end(), {"-show_entries", entry, "-of", "default=nw=1:nk=1", path});
  const zt_test::ProgramResult r = zt_test::RunProgram(args);
  std::string out = r.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  // Only the first line is kept. With no line break find gives npos, and substr then returns the
  // whole text.
  return out.substr(0, out.find('\n'));
}

// Turns ffprobe's fractions into a number: "30000/1001" gives about 29.97 and "25/1" gives 25.
// Text without a slash is read as it is.
double Rate(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  return slash == std::string::npos ? std::stod(fraction)
                                    : std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
}

}  // namespace

TEST_F(MediaProperties, GeneralAndAviDialogs) {
  ZtFile wav(nullptr);
  ASSERT_TRUE(wav.Open(MakeMedia("i-tone.wav", Tone(44100, 1.5) + "-c:a pcm_s16le -ac 2 -f wav").c_str()));
  // Null means no dialog is open yet, so this call has to create the general one.
  auto* w = static_cast<QWidget*>(wav.ShowProperties(ownerWindow.get(), nullptr));
  ASSERT_EQ(w, g_ZtMediaInfoDlg);
  EXPECT_EQ(Field(w, 1061).toStdString(), wav.GetName());
  // A file with sound only leaves the width and the frame rate blank rather than showing zeros.
  EXPECT_EQ(Field(w, 1065), "");
  EXPECT_EQ(Field(w, 1067), "");
  EXPECT_EQ(Field(w, 1071), "Stereo");
  EXPECT_EQ(Field(w, 1072), "44100 Hz");
  EXPECT_EQ(Field(w, 1075), "PCM");
  EXPECT_EQ(Field(w, 1062), ZtFormatInfoFileSize(static_cast<LONGLONG>(wav.GetFileSize())));
  // The tone lasts 1.5 s and the field shows whole seconds, with the fraction cut off.
  EXPECT_EQ(Field(w, 1076), "00:00:01");

  ZtAviFile avi(nullptr);
  ASSERT_TRUE(avi.Open(
      MakeMedia("i-mjpeg.avi", Video("320x240", "5", 2) + "-c:v mjpeg -pix_fmt yuvj420p -f avi").c_str()));
  w = static_cast<QWidget*>(avi.ShowProperties(ownerWindow.get(), g_ZtMediaInfoDlg));  // the general dialog closes
  ASSERT_EQ(w, g_ZtAviInfoDlg);
  EXPECT_EQ(g_ZtMediaInfoDlg, nullptr);
  EXPECT_EQ(Field(w, 1063), "AVI (MJPG)");
  EXPECT_EQ(Field(w, 1065), "320");
  EXPECT_EQ(Field(w, 1067), "5.00");
  EXPECT_NE(Field(w, 1069), "");
  // This movie was made without a sound track, so the channel mode stays blank.
  EXPECT_EQ(Field(w, 1071), "");
  EXPECT_EQ(Field(w, 1076), "00:00:02");

  ZtAviFile dv(nullptr);
  ASSERT_TRUE(dv.Open(MakeMedia("i-dv.avi", Video("720x480", "30000/1001", 0.3) + Tone(32000, 0.3) +
                                                "-c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ac 1 -f avi")
                          .c_str()));
  // The open dialog is already of the AVI kind, so the global must still hold the returned one,
  // now with this file's values.
  w = static_cast<QWidget*>(dv.ShowProperties(ownerWindow.get(), g_ZtAviInfoDlg));
  ASSERT_EQ(w, g_ZtAviInfoDlg);
  EXPECT_EQ(Field(w, 1063), "DV-AVI Type2");
  // 30000 / 1001 is 29.97003, shown with two decimals.
  EXPECT_EQ(Field(w, 1067), "29.97");
  EXPECT_EQ(Field(w, 1071), "Mono");

  ZtAviFile broken(nullptr);
  // Four bytes are enough for Open to succeed. The failure comes only when the properties are
  // asked for.
  ASSERT_TRUE(broken.Open(zt_media::WriteFile("i-broken.avi", "RIFF").c_str()));
  EXPECT_EQ(broken.ShowProperties(ownerWindow.get(), g_ZtAviInfoDlg), nullptr);
  EXPECT_EQ(g_ZtAviInfoDlg, nullptr);  // a file that does not probe cancels the dialog
}

TEST_F(MediaProperties, MpegDialog) {
  // The -target presets choose the sound format and its bit rate, while the last case sets its own
  // 64k. The pal-vcd case comes out as stereo without asking for it, but pal-dvd needs "-ac 2" for
  // that.
  struct Case {
    const char* name;
    std::string args;
    const char *type, *layer, *audioRate, *mode, *sampleRate;
  } cases[] = {
      {"i-vcd.mpg", Video("320x240", "25", 1) + Tone(44100, 1) + "-target pal-vcd", "VCD", "Layer II",
       "224 Kbit/s", "Stereo", "44100"},
      {"i-dvd.mpg", Video("320x240", "25", 1) + Tone(48000, 1) + "-target pal-dvd", "DVD", "AC3",
       "448 Kbit/s", "Mono", "48000"},  // the tone is one channel
      {"i-dvd2.mpg", Video("320x240", "25", 1) + Tone(48000, 1) + "-target pal-dvd -ac 2", "DVD", "AC3",
       "448 Kbit/s", "Stereo", "48000"},
      {"i-mono15.mpg",
       Video("352x288", "25", 1.5) + Tone(32000, 1.5) + "-c:v mpeg1video -c:a mp2 -ac 1 -b:a 64k -f mpeg", "MPEG-I",
       "Layer II", "64 Kbit/s", "Mono", "32000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZtMpegFile f(nullptr);
    ASSERT_TRUE(f.Open(MakeMedia(c.name, c.args).c_str()));
    // The first round passes null, and later rounds pass the dialog left by the round before, so
    // stale values from an earlier file would fail the checks below.
    auto* w = static_cast<QWidget*>(f.ShowProperties(ownerWindow.get(), g_ZtMpegInfoDlg));
    ASSERT_EQ(w, g_ZtMpegInfoDlg);
    EXPECT_EQ(Field(w, 1063), c.type);
    EXPECT_EQ(Field(w, 1065).toStdString(), std::to_string(f.GetWidth()));
    EXPECT_EQ(Field(w, 1067), "25.00");
    EXPECT_EQ(Field(w, 1068).toStdString(), std::to_string(f.GetBitRate()) + " bit/s");
    EXPECT_EQ(Field(w, 1069), c.layer);
    EXPECT_EQ(Field(w, 1070), c.audioRate);
    EXPECT_EQ(Field(w, 1071), c.mode);
    EXPECT_EQ(Field(w, 1072), c.sampleRate);
    // Holds for the 1.5 s case as well, since the fraction is dropped.
    EXPECT_EQ(Field(w, 1075), "00:00:01");
  }
  ZtMpegFile empty(nullptr);
  ASSERT_TRUE(empty.Open(zt_media::WriteFile("i-empty.mpg", "").c_str()));
  EXPECT_EQ(empty.ShowProperties(ownerWindow.get(), g_ZtMpegInfoDlg), nullptr);
}

namespace {
// Reaches the same dialogs from the storyboard side, through the Properties command of a selected
// clip.
class ClipPropertiesTest : public StoryboardTest {
 protected:
  void SetUp() override {
    StoryboardTest::SetUp();
    ZtRegisterMediaProperties();
  }
  void TearDown() override {
    // The dialogs must go before the base fixture takes down what they were opened from.
    delete g_ZtMediaInfoDlg;
    delete g_ZtAviInfoDlg;
    delete g_ZtMpegInfoDlg;
    StoryboardTest::TearDown();
  }
  // A clip over the movie in the frame row, selected alone.
  void AddMovieClip(const std::string& path) {
    // The ASSERT macros return from this helper only, so a caller carries on after a failure here.
    ZtHandle file = ZteeOpenFile(path.c_str(), nullptr);
    ASSERT_NE(file, nullptr) << path;
    ZtHandle clip = ZteeAddClip(sb->TrackVideo1(), file, 0.0, ZteeGetDuration(file), 0.0);
    ASSERT_NE(clip, nullptr);
    // The track's count as the index puts the clip after those already there, such as the one from
    // an earlier round.
    CChartClip* o = sb->Timeline().AddFrameClip(clip, sb->Timeline().GetClipTrack()->GetCount(), 1.0);
    ASSERT_NE(o, nullptr);
    sb->Timeline().ClearSelection();
    sb->Timeline().Select(o);
  }
};
}  // namespace

// A movie clip's Properties opens its file's dialog with the values ffprobe reads.
TEST_F(ClipPropertiesTest, MovieClipOpensItsFilesDialog) {
  struct Case {
    const char* name;
    std::string args;
    // Points at the global rather than copying it, because the dialog does not exist yet when the
    // table is built. It is read after OnClipProperties has run.
    CInfoDlgBase** dialog;
    int durationField;
  } cases[] = {
      {"c-movie.avi", Video("352x288", "25", 2) + Tone(44100, 2) + "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le -f avi",
       reinterpret_cast<CInfoDlgBase**>(&g_ZtAviInfoDlg), 1076},
      {"c-movie.mpg", Video("352x288", "25", 2) + Tone(44100, 2) + "-c:v mpeg1video -c:a mp2 -b:a 128k -f mpeg",
       reinterpret_cast<CInfoDlgBase**>(&g_ZtMpegInfoDlg), 1075},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeMedia(c.name, c.args);
    ASSERT_FALSE(path.empty());
    AddMovieClip(path);
    sb->OnClipProperties();
    ASSERT_NE(*c.dialog, nullptr);
    CInfoDlgBase* dlg = *c.dialog;
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(host.texts.empty());  // no message box for a movie
    EXPECT_EQ(dlg->FieldText(1065).toStdString(), Probe(path, "stream=width", "v:0"));
    EXPECT_EQ(dlg->FieldText(1066).toStdString(), Probe(path, "stream=height", "v:0"));
    // A rate of "25/1" becomes 25 and is compared as "25.00".
    EXPECT_EQ(dlg->FieldText(1067), QString::asprintf("%4.2f", Rate(Probe(path, "stream=r_frame_rate", "v:0"))));
    // The cast drops the fraction as the dialog does. The pattern below has fixed minutes, so the
    // movies here must stay under one minute.
    const int seconds = static_cast<int>(std::stod(Probe(path, "format=duration")));
    EXPECT_EQ(dlg->FieldText(c.durationField), QString::asprintf("00:00:%02d", seconds));
    const long long size = std::stoll(Probe(path, "format=size"));
    EXPECT_EQ(dlg->FieldText(1062), ZtFormatInfoFileSize(size));
    // The AVI dialog adds the unit to the sample rate, while the MPEG dialog shows the bare
    // number.
    if (dlg == g_ZtAviInfoDlg) {
      EXPECT_EQ(dlg->FieldText(1072).toStdString(), Probe(path, "stream=sample_rate", "a:0") + " Hz");
    } else {
      EXPECT_EQ(dlg->FieldText(1072).toStdString(), Probe(path, "stream=sample_rate", "a:0"));
      // ffprobe gives bits per second, so 128000 is compared as "128 Kbit/s".
      EXPECT_EQ(dlg->FieldText(1070).toStdString(),
                std::to_string(std::stoi(Probe(path, "stream=bit_rate", "a:0")) / 1000) + " Kbit/s");
      // The picture is saved for people to look at, and no check depends on it.
      QDir().mkpath(ZT_SCREENSHOT_DIR);
      dlg->grab().save(QString(ZT_SCREENSHOT_DIR) + "/mpeg_clip_properties.png");
    }
  }
}

/*
 * Tests the property dialogs for media files and the functions that format sizes and durations.
 * Fake file objects answer the interface queries from plain fields: a test sets the fields, passes
 * the object to one of the Show helpers and reads the window back by control id. The helpers hand
 * ZtShowPropertiesDialog a global dialog pointer, a fill function and the window the client
 * believes is open, and the call reuses that dialog or makes one. The globals outlive a single
 * test, so the fixture deletes whatever is left.
 */
#include <controls/MediaInfoDlg.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <testsupport/gui_test.h>

namespace {
// A media file with set answers, for any of the dialog interfaces.
template <class Base>
struct FakeFile : Base {
  QString name = "/media/clip";
  bool probes = true;
  LONGLONG size = 2048;
  bool video = false;
  int width = 0, height = 0, bitRate = 0;
  double frameRate = 0, duration = 0;
  bool audio = false;
  WAVEFORMATEX format{};
  QString formatName;

  QString GetName() override { return name; }
  BOOL Probe() override { return probes; }
  LONGLONG GetFileSize() override { return size; }
  BOOL HasVideo() override { return video; }
  int GetWidth() override { return width; }
  int GetHeight() override { return height; }
  double GetFrameRate() override { return frameRate; }
  int GetBitRate() override { return bitRate; }
  double GetDuration() override { return duration; }
  BOOL HasAudio() override { return audio; }
  // The pointer goes into the fake itself, so it is valid only as long as the fake lives. It is
  // not null even without audio, which leaves HasAudio as the sign that there is none.
  const WAVEFORMATEX* GetAudioFormat() override { return &format; }
  QString GetAudioFormatName() override { return formatName; }

  void SetVideo(int w, int h, double fps) {
    video = true;
    width = w;
    height = h;
    frameRate = fps;
  }
  void SetAudio(WORD channels, DWORD rate, const QString& tagName) {
    audio = true;
    // Tag 1 is PCM in the Windows headers. The displayed name comes from formatName instead, so an
    // empty name gives an empty field despite the tag.
    format.wFormatTag = 1;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    formatName = tagName;
  }
};
using FakeMedia = FakeFile<IZtMediaFileInfo>;

struct FakeAvi : FakeFile<IZtAviFileInfo> {
  bool dv = false, dvType1 = false;
  QString handler = "cvid", codec = "Cinepak Codec";
  BOOL IsDv() override { return dv; }
  BOOL IsDvType1() override { return dvType1; }
  QString GetVideoHandler() override { return handler; }
  QString GetCodecDescription() override { return codec; }
};

// Stands in for an MPEG file whose details come from an array of words. The index is not checked,
// so callers must stay within 0 to 44. The audio bit rate is built from both arguments, which lets
// the dialog's text reveal what was passed: layer 2 and index 11 give 2011.
struct FakeMpeg : FakeFile<IZtMpegFileInfo> {
  DWORD words[45] = {};
  DWORD GetStreamInfoWord(int word) override { return words[word]; }
  int AudioBitRateFromIndex(int layer, int index) override { return layer * 1000 + index; }
  int SampleRateFromIndex(int index) override {
    static const int rates[3] = {44100, 48000, 32000};
    return index >= 0 && index < 3 ? rates[index] : 0;
  }
};

class MediaInfo : public ::testing::Test {
 protected:
  void TearDown() override {
    // Deleting a null pointer does nothing, so a test need not have opened all three dialogs. The
    // owner is still alive here, as the fixture's members are destroyed after TearDown.
    delete g_ZtMediaInfoDlg;
    delete g_ZtAviInfoDlg;
    delete g_ZtMpegInfoDlg;
  }
  QWidget* ShowGeneral(IZtMediaFileInfo* f, QWidget* open) {
    return ZtShowPropertiesDialog(g_ZtMediaInfoDlg, &CMediaInfoDlg::Fill, f, &owner, open, nullptr);
  }
  QWidget* ShowAvi(IZtAviFileInfo* f, QWidget* open) {
    return ZtShowPropertiesDialog(g_ZtAviInfoDlg, &CAviInfoDlg::Fill, f, &owner, open, nullptr);
  }
  // Takes the general interface, unlike ShowAvi, so that a test can pass an object that is no MPEG
  // file and see it refused.
  QWidget* ShowMpeg(IZtMediaFileInfo* f, QWidget* open) {
    return ZtShowPropertiesDialog(g_ZtMpegInfoDlg, &CMpegInfoDlg::FillFromFile, f, &owner, open, nullptr);
  }
  // Members are built in the order of their declaration, so this has to stay above owner, which
  // needs the application.
  QApplication* app = ZtTestApp();  // before any widget
  MessageRecorder owner;
};

TEST(MediaInfoTexts, SizesAndDurations) {
  // Sizes below 1024 are in bytes, and those below 1048576 in whole KB, rounded down: 1048575 /
  // 1024 is just under 1024 and shows 1023. Above that come MB with two decimals and no larger
  // unit, so 10 GB reads 10240.00 MB. A negative size is unknown.
  struct {
    LONGLONG size;
    const char* text;
  } sizes[] = {{0, "0 byte"},        {1023, "1023 byte"},      {1024, "1 KB"},
               {1048575, "1023 KB"}, {1048576, "1.00 MB"},     {1572864, "1.50 MB"},
               {-1, "Unknown"},      {10737418240LL, "10240.00 MB"}};
  for (const auto& s : sizes) EXPECT_EQ(ZtFormatInfoFileSize(s.size), s.text) << s.size;
  // Fractions of a second are cut off, not rounded: 3725.9 is 3600 + 120 + 5 seconds and shows
  // 01:02:05. Hours do not wrap at a day or at two digits, so 360000 seconds give 100.
  struct {
    double seconds;
    const char* general;
    const char* mpeg;
  } durations[] = {{0.9, "00:00:00", "00:00:00"},       {59.5, "00:00:59", "00:00:59"},
                   {59.9, "00:00:59", "00:00:59"},      {61, "00:01:01", "00:01:01"},
                   {3725, "01:02:05", "01:02:05"},      {3725.9, "01:02:05", "01:02:05"},
                   {360000, "100:00:00", "100:00:00"}};
  for (const auto& d : durations) {
    EXPECT_EQ(ZtFormatInfoDuration(d.seconds), d.general) << d.seconds;
    EXPECT_EQ(ZtFormatMpegDuration(d.seconds), d.mpeg) << d.seconds;
  }
  // Nonsense durations give some text, never undefined arithmetic.
  EXPECT_FALSE(ZtFormatInfoDuration(1e300).isEmpty());
  EXPECT_FALSE(ZtFormatMpegDuration(std::nan("")).isEmpty());
}

TEST_F(MediaInfo, GeneralDialogShowsOnlyWhatTheFileHas) {
  FakeMedia wav;
  wav.name = "/media/voice.wav";
  wav.size = 1048575;
  wav.duration = 61;
  wav.SetAudio(2, 44100, "PCM");
  QWidget* w = ShowGeneral(&wav, nullptr);
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(w, g_ZtMediaInfoDlg);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(w->parentWidget(), &owner);
  CMediaInfoDlg& dlg = *g_ZtMediaInfoDlg;
  struct {
    int id;
    const char* text;
  } shown[] = {{1061, "/media/voice.wav"}, {1065, ""},      {1066, ""},        {1067, ""},
               {1071, "Stereo"},           {1072, "44100 Hz"}, {1075, "PCM"}, {1062, "1023 KB"},
               {1076, "00:01:01"}};
  for (const auto& s : shown) EXPECT_EQ(dlg.FieldText(s.id), s.text) << s.id;

  // Passing w back refills the same window, so the reference dlg stays valid.
  wav.format.nChannels = 1;
  ShowGeneral(&wav, w);
  EXPECT_EQ(dlg.FieldText(1071), "Mono");

  // A silent video after a file with audio: the audio fields are empty again.
  FakeMedia video;
  video.SetVideo(640, 480, 29.97);
  video.size = 1048576;
  EXPECT_EQ(ShowGeneral(&video, w), w);
  for (const auto& s : std::initializer_list<std::pair<int, const char*>>{
           {1065, "640"}, {1066, "480"}, {1067, "29.97"}, {1071, ""}, {1072, ""}, {1075, ""}, {1062, "1.00 MB"}})
    EXPECT_EQ(dlg.FieldText(s.first), s.second) << s.first;
  video.frameRate = 5;
  ShowGeneral(&video, w);
  EXPECT_EQ(dlg.FieldText(1067), "5.00");
}

TEST_F(MediaInfo, AviTypesAndCodec) {
  // For DV the type flag picks the text and the handler does not appear; otherwise the handler
  // stands in brackets.
  struct {
    bool dv, type1;
    const char* handler;
    const char* type;
  } cases[] = {{true, true, "dvsd", "DV-AVI Type1"}, {true, false, "dvsd", "DV-AVI Type2"},
               {false, false, "cvid", "AVI (cvid)"}};
  for (const auto& c : cases) {
    FakeAvi avi;
    avi.dv = c.dv;
    avi.dvType1 = c.type1;
    avi.handler = c.handler;
    avi.SetVideo(720, 576, 25);
    // In the first round the global is null and a dialog is made; later rounds refill it. Each
    // fake dies at the end of its round while the window lives on, so the window must not depend
    // on the file afterwards.
    QWidget* w = ShowAvi(&avi, g_ZtAviInfoDlg);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(g_ZtAviInfoDlg->FieldText(1063), c.type);
    EXPECT_EQ(g_ZtAviInfoDlg->FieldText(1069), "Cinepak Codec");
    EXPECT_EQ(g_ZtAviInfoDlg->FieldText(1067), "25.00");
    EXPECT_TRUE(GetDlgItem(w, 1073)->isHidden());
    EXPECT_TRUE(GetDlgItem(w, 1074)->isHidden());
  }
  // No video: no codec text; an unknown compressor leaves it empty.
  FakeAvi audioOnly;
  audioOnly.SetAudio(2, 48000, "");
  ShowAvi(&audioOnly, g_ZtAviInfoDlg);
  // The fake still offers its default codec name, so the empty field comes from the file having no
  // video.
  EXPECT_EQ(g_ZtAviInfoDlg->FieldText(1069), "");
  EXPECT_EQ(g_ZtAviInfoDlg->FieldText(1075), "");
  EXPECT_EQ(g_ZtAviInfoDlg->FieldText(1072), "48000 Hz");
}

TEST_F(MediaInfo, OneWindowAcrossFileClassesAndCancelMakesItNew) {
  FakeMedia plain;
  FakeAvi avi;
  // A QPointer turns null when its widget is destroyed, which lets the test tell a closed window
  // from a deleted one.
  QPointer<QWidget> general = ShowGeneral(&plain, nullptr);
  ASSERT_TRUE(general);
  // The AVI dialog closes the general one.
  QWidget* aviWindow = ShowAvi(&avi, general);
  ASSERT_NE(aviWindow, nullptr);
  EXPECT_EQ(g_ZtMediaInfoDlg, nullptr);
  // The global is already cleared, but the closed window still exists until its deferred deletion
  // is delivered.
  ASSERT_TRUE(general);
  EXPECT_FALSE(general->isVisible());
  EXPECT_TRUE(aviWindow->isVisible());

  // OK only hides it: the next request shows the same window.
  GetDlgItemAs<QPushButton>(aviWindow, IDOK)->click();
  EXPECT_FALSE(aviWindow->isVisible());
  EXPECT_EQ(g_ZtAviInfoDlg, aviWindow);
  EXPECT_EQ(ShowAvi(&avi, aviWindow), aviWindow);
  EXPECT_TRUE(aviWindow->isVisible());

  // Esc cancels: the pointer goes, the window is destroyed and the next
  // request makes a new dialog.
  QPointer<QWidget> cancelled = aviWindow;
  QTest::keyClick(aviWindow, Qt::Key_Escape);
  EXPECT_EQ(g_ZtAviInfoDlg, nullptr);
  // Delivers the pending deferred deletions, which would otherwise wait for an event loop that
  // this test does not run.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(cancelled);
  // The window the client kept can still be passed back.
  QWidget* again = ShowAvi(&avi, aviWindow);
  // The object behind aviWindow is already gone, so the call may compare the passed pointer but
  // must not dereference it.
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(again->isVisible());
  // The close box cancels too.
  again->close();
  EXPECT_EQ(g_ZtAviInfoDlg, nullptr);
  // However often a dialog is cancelled, none is left behind.
  for (int i = 0; i < 5; ++i) {
    QWidget* w = i % 2 ? ShowAvi(&avi, nullptr) : ShowGeneral(&plain, nullptr);
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w, Qt::Key_Escape);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The dialogs are children of owner, so one that was not deleted would be found here.
  EXPECT_TRUE(owner.findChildren<QDialog*>().isEmpty());
  EXPECT_FALSE(general);

  // A file that does not probe gets no dialog.
  FakeMedia broken;
  broken.probes = false;
  EXPECT_EQ(ShowGeneral(&broken, nullptr), nullptr);
  EXPECT_EQ(g_ZtMediaInfoDlg, nullptr);
}

TEST_F(MediaInfo, MpegFieldsFromTheStreamInformation) {
  FakeMpeg mpeg;
  mpeg.name = "/media/movie.mpg";
  mpeg.size = 1024;
  mpeg.duration = 3725.9;
  mpeg.SetVideo(720, 576, 25);
  mpeg.bitRate = 6000000;
  // Word 1 selects the type text, and words 2 and 3 tell whether the streams are present. Words 41
  // to 44 hold the audio layer, the channel mode, the bit rate index and the sample rate index.
  mpeg.words[1] = 4;
  mpeg.words[2] = 1;
  mpeg.words[3] = 1;
  mpeg.words[41] = 2;
  mpeg.words[42] = 1;
  mpeg.words[43] = 11;
  mpeg.words[44] = 1;
  QWidget* w = ShowMpeg(&mpeg, nullptr);
  ASSERT_NE(w, nullptr);
  CMpegInfoDlg& dlg = *g_ZtMpegInfoDlg;
  // Ids have a meaning per dialog: 1075 is the duration here but the audio format name in the
  // general dialog.
  struct {
    int id;
    const char* text;
  } shown[] = {{1061, "/media/movie.mpg"}, {1062, "1 KB"},        {1063, "DVD"},          {1065, "720"},
               {1066, "576"},              {1067, "25.00"},       {1068, "6000000 bit/s"}, {1069, "Layer II"},
               {1070, "2011 Kbit/s"},      {1071, "Joint Stereo"}, {1072, "48000"},        {1075, "01:02:05"}};
  for (const auto& s : shown) EXPECT_EQ(dlg.FieldText(s.id), s.text) << s.id;
  EXPECT_EQ(dlg.m_bVisible, 1);
  EXPECT_TRUE(GetDlgItem(w, 1073)->isHidden());

  // Word 43 keeps its 11 in every row, so the rate is the layer times 1000 plus 11: layer 4 gives
  // 4011 and layer 0 gives 11. In the last row the values lie past the ends of the tables, and the
  // fields stay empty, the rate included, although the fake would answer 5011.
  struct {
    DWORD subtype, layer, mode, sampleIndex;
    const char *type, *layerText, *rate, *modeText, *sample;
  } cases[] = {
      {0, 4, 0, 0, "MPEG-I", "AC3", "4011 Kbit/s", "Stereo", "44100"},
      {1, 3, 3, 2, "VCD", "Layer I", "3011 Kbit/s", "Mono", "32000"},
      {2, 1, 2, 0, "MPEG-II", "Layer III", "1011 Kbit/s", "Dual Channel", "44100"},
      {3, 0, 0, 0, "SVCD", "MPEG Audio", "11 Kbit/s", "Stereo", "44100"},
      {5, 5, 4, 3, "", "", "", "", ""},  // outside the tables
  };
  for (const auto& c : cases) {
    mpeg.words[1] = c.subtype;
    mpeg.words[41] = c.layer;
    mpeg.words[42] = c.mode;
    mpeg.words[44] = c.sampleIndex;
    ASSERT_EQ(ShowMpeg(&mpeg, w), w);  // the same window, refilled
    EXPECT_EQ(dlg.FieldText(1063), c.type) << c.subtype;
    EXPECT_EQ(dlg.FieldText(1069), c.layerText) << c.layer;
    EXPECT_EQ(dlg.FieldText(1070), c.rate) << c.layer;
    EXPECT_EQ(dlg.FieldText(1071), c.modeText) << c.mode;
    EXPECT_EQ(dlg.FieldText(1072), c.sample) << c.sampleIndex;
  }
  // Without audio or video their fields stay empty.
  mpeg.words[2] = mpeg.words[3] = 0;
  ShowMpeg(&mpeg, w);
  for (int id : {1065, 1066, 1067, 1068, 1069, 1070, 1071, 1072}) EXPECT_EQ(dlg.FieldText(id), "") << id;

  // An object that is no MPEG file is refused without closing the dialog.
  FakeMedia plain;
  // A null result does not mean that no dialog is open: the refusal leaves the window and the
  // global pointer as they were, whereas the failed probe below clears the pointer.
  EXPECT_EQ(ShowMpeg(&plain, w), nullptr);
  EXPECT_EQ(g_ZtMpegInfoDlg, w);
  // One that does not probe cancels it.
  mpeg.probes = false;
  EXPECT_EQ(ShowMpeg(&mpeg, w), nullptr);
  EXPECT_EQ(g_ZtMpegInfoDlg, nullptr);
}
}  // namespace

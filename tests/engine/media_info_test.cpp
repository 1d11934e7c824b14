// The texts of the media-file properties dialogs.
#include <engine/ZtAviFile.h>
#include <engine/ZtEngine.h>
#include <engine/ZtMediaInfo.h>
#include <engine/ZtMpegFile.h>

#include <gtest/gtest.h>

#include <string>

#include "media_fixtures.h"

using zt_media::MakeMedia;
using zt_media::Tone;
using zt_media::Video;

namespace {

// The tests make small sound, AVI and MPEG files, open them with the engine's file objects, and
// compare the texts the fill functions write into a struct with the strings a user would read. The
// fixture starts the engine before a test body and shuts it down afterwards, so file objects stay
// local to the body and are destroyed first. The size and duration formatters are checked without
// the fixture.
class MediaInfo : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, ZteeInitialize()); }
  void TearDown() override { ZteeUninitialize(); }
};

TEST(MediaInfoTexts, SizesAndDurations) {
  // The rows sit on the unit edges. KB values are cut, not rounded: 1048575 / 1024 is 1023.999 and
  // prints 1023. MB values have two rounded decimals, and MB is still the unit at 5000000000
  // bytes.
  struct Size {
    std::int64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 byte"},        {1023, "1023 byte"},     {1024, "1 KB"},
               {1048575, "1023 KB"}, {1048576, "1.00 MB"},    {10000000, "9.54 MB"},
               {5000000000LL, "4768.37 MB"}};
  for (const Size& s : sizes) EXPECT_EQ(ZtFormatFileSize(s.bytes), s.text) << s.bytes;
  // Fractions of a second are dropped, and the hours field grows past two digits: 360000 s is 100
  // hours.
  struct Duration {
    double seconds;
    const char* text;
  } durations[] = {{0.9, "00:00:00"},  {59.9, "00:00:59"},   {61, "00:01:01"},
                   {3725.9, "01:02:05"}, {360000, "100:00:00"}};
  for (const Duration& d : durations) EXPECT_EQ(ZtFormatDuration(d.seconds), d.text) << d.seconds;
}

TEST_F(MediaInfo, GeneralAndAviTexts) {
  ZtFile wav(nullptr);
  // The tone source has one channel; -ac 2 is what makes the expected text Stereo.
  ASSERT_TRUE(wav.Open(MakeMedia("i-tone.wav", Tone(44100, 1.5) + "-c:a pcm_s16le -ac 2 -f wav").c_str()));
  ZtMediaInfoTexts t;
  ASSERT_EQ(ZtFillMediaInfo(&wav, &t), 1);
  EXPECT_EQ(t.name, wav.GetName());
  EXPECT_EQ(t.width, "");
  EXPECT_EQ(t.frameRate, "");
  EXPECT_EQ(t.channels, "Stereo");
  EXPECT_EQ(t.sampleRate, "44100 Hz");
  EXPECT_EQ(t.formatName, "PCM");
  EXPECT_EQ(t.fileSize, ZtFormatFileSize(static_cast<std::int64_t>(wav.GetFileSize())));
  EXPECT_EQ(t.duration, "00:00:01");

  ZtAviFile avi(nullptr);
  ASSERT_TRUE(avi.Open(MakeMedia("i-mjpeg.avi", Video("320x240", "5", 2) +
                                                    "-c:v mjpeg -pix_fmt yuvj420p -f avi")
                           .c_str()));
  ASSERT_EQ(ZtFillAviInfo(&avi, &t), 1);  // the audio texts of the sound file are gone
  EXPECT_EQ(t.type, "AVI (MJPG)");
  EXPECT_EQ(t.width, "320");
  EXPECT_EQ(t.frameRate, "5.00");
  EXPECT_NE(t.codec, "");
  EXPECT_EQ(t.channels, "");
  EXPECT_EQ(t.sampleRate, "");
  EXPECT_EQ(t.formatName, "");
  EXPECT_EQ(t.duration, "00:00:02");

  ZtAviFile dv(nullptr);
  // The rate 30000/1001 is 29.97003 and prints as 29.97. Sound is stored as its own PCM stream
  // beside the DV video, which is the Type2 layout.
  ASSERT_TRUE(dv.Open(MakeMedia("i-dv.avi", Video("720x480", "30000/1001", 0.3) + Tone(32000, 0.3) +
                                                "-c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ac 1 -f avi")
                          .c_str()));
  ASSERT_EQ(ZtFillAviInfo(&dv, &t), 1);
  EXPECT_EQ(t.type, "DV-AVI Type2");
  EXPECT_EQ(t.frameRate, "29.97");
  EXPECT_EQ(t.channels, "Mono");

  ZtAviFile broken(nullptr);
  // Four bytes are enough for Open but not for the fill, which must still set the name and clear
  // the type left by the DV file.
  ASSERT_TRUE(broken.Open(zt_media::WriteFile("i-broken.avi", "RIFF").c_str()));
  EXPECT_EQ(ZtFillAviInfo(&broken, &t), 0);
  EXPECT_EQ(t.name, broken.GetName());
  EXPECT_EQ(t.type, "");
}

TEST_F(MediaInfo, MpegTexts) {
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
      {"i-mono15.mpg", Video("352x288", "25", 1.5) + Tone(32000, 1.5) +
                         "-c:v mpeg1video -c:a mp2 -ac 1 -b:a 64k -f mpeg",
       "MPEG-I", "Layer II", "64 Kbit/s", "Mono", "32000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZtMpegFile f(nullptr);
    ASSERT_TRUE(f.Open(MakeMedia(c.name, c.args).c_str()));
    ZtMpegInfoTexts t;
    ASSERT_EQ(ZtFillMpegInfo(&f, &t), 1);
    EXPECT_EQ(t.type, c.type);
    // Width and bit rate are compared with the file object because -target picks its own picture
    // size, so the 320x240 of the source is not what is stored.
    EXPECT_EQ(t.width, std::to_string(f.GetWidth()));
    EXPECT_EQ(t.frameRate, "25.00");
    EXPECT_EQ(t.bitRate, std::to_string(f.GetBitRate()) + " bit/s");
    EXPECT_EQ(t.layer, c.layer);
    EXPECT_EQ(t.audioBitRate, c.audioRate);
    EXPECT_EQ(t.mode, c.mode);
    EXPECT_EQ(t.sampleRate, c.sampleRate);
    EXPECT_EQ(t.duration, "00:00:01");
  }
  // A file object that is not an MPEG one is refused with 0.
  ZtFile plain(nullptr);
  ZtMpegInfoTexts t;
  EXPECT_EQ(ZtFillMpegInfo(&plain, &t), 0);
  ZtMpegFile empty(nullptr);
  ASSERT_TRUE(empty.Open(zt_media::WriteFile("i-empty.mpg", "").c_str()));
  EXPECT_EQ(ZtFillMpegInfo(&empty, &t), 0);
  EXPECT_EQ(t.name, empty.GetName());
}

}  // namespace

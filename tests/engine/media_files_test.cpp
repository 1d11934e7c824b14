// Media files probed through the media layer: formats, rates, durations, the
// info string, frame grabs and bad input.
#include <engine/ZtAviFile.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <engine/ZtMpegFile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media_fixtures.h"

using zt_test::MakeMedia;
using zt_test::Tone;
using zt_test::Video;

namespace {

std::string Fixture(const char* name) {
  struct Recipe {
    const char* name;
    std::string args;
  };
  static const Recipe recipes[] = {
      {"raw.avi", Video("160x120", "25", 1) + Tone(44100, 1) +
                      "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2 -f avi"},
      {"mjpeg.avi", Video("320x240", "30000/1001", 1) + Tone(22050, 1) +
                        "-c:v mjpeg -q:v 3 -pix_fmt yuvj420p -c:a pcm_s16le -ac 1 -f avi"},
      {"dv2pal.avi", Video("720x576", "25", 0.6) + Tone(48000, 0.6) +
                         "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f avi"},
      {"dv2ntsc.avi", Video("720x480", "30000/1001", 0.6) + Tone(32000, 0.6) +
                          "-c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ac 2 -f avi"},
      {"clip.wmv", Video("320x240", "25", 1) + Tone(44100, 1) +
                       "-c:v wmv2 -b:v 800k -c:a wmav2 -b:a 128k -ac 2 -f asf"},
      {"sys1.mpg", Video("352x288", "25", 1) + Tone(44100, 1) +
                       "-c:v mpeg1video -b:v 1M -c:a mp2 -b:a 192k -f mpeg"},
      {"vcd.mpg", Video("320x240", "30000/1001", 1) + Tone(44100, 1) + "-target ntsc-vcd"},
      {"svcd.mpg", Video("320x240", "25", 1) + Tone(44100, 1) + "-target pal-svcd"},
      {"dvd.mpg", Video("320x240", "25", 1) + Tone(48000, 1) + "-target pal-dvd"},
      {"tone.wav", Tone(44100, 1) + "-c:a pcm_s16le -ac 2 -f wav"},
      {"tone.mp3", Tone(44100, 1) + "-c:a libmp3lame -b:a 128k -ac 2 -f mp3"},
  };
  for (const Recipe& r : recipes)
    if (std::string(r.name) == name) return MakeMedia(std::string("file-") + r.name, r.args);
  return "";
}

template <class T>
std::unique_ptr<T> Opened(const std::string& path) {
  auto f = std::make_unique<T>(nullptr);
  EXPECT_TRUE(f->Open(path.c_str())) << path;
  return f;
}

std::string Info(ZtFile* f, const char* key = nullptr) {
  std::string out;
  f->GetInfo(&out, key);
  return out;
}

class MediaFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, ZteeInitialize()); }
  void TearDown() override { ZteeUninitialize(); }
};

TEST_F(MediaFiles, AviAndDvAvi) {
  struct Case {
    const char* name;
    double rate;
    int width, height, bits;
    const char* handler;
    int rateHz, channels;
    const char* type;
    int dv, dvType1, not48k;
  } cases[] = {
      {"raw.avi", 25.0, 160, -120, 24, nullptr, 44100, 2, "TYPE=AVI;", 0, 0, 1},
      {"mjpeg.avi", 30000.0 / 1001.0, 320, 240, 24, "MJPG", 22050, 1, "TYPE=AVI;", 0, 0, 1},
      {"dv2pal.avi", 25.0, 720, 576, 24, "dvsd", 48000, 2, "TYPE=DVAVI;SUBTYPE=TYPE2;", 1, 0, 0},
      {"dv2ntsc.avi", 30000.0 / 1001.0, 720, 480, 24, "dvsd", 32000, 2, "TYPE=DVAVI;SUBTYPE=TYPE2;",
       1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Fixture(c.name);
    ASSERT_FALSE(path.empty());
    auto f = Opened<ZtAviFile>(path);
    EXPECT_TRUE(f->Probe());
    EXPECT_TRUE(f->HasVideo());
    EXPECT_TRUE(f->HasAudio());
    EXPECT_NEAR(f->GetFrameRate(), c.rate, 1e-9);
    EXPECT_EQ(f->GetWidth(), c.width);
    EXPECT_EQ(f->GetHeight(), c.height);
    EXPECT_EQ(f->GetVideoFormat()->biBitCount, c.bits);
    if (c.handler) {
      EXPECT_STRCASEEQ(f->m_strVideoHandler.c_str(), c.handler);
    }
    EXPECT_EQ(static_cast<int>(f->GetAudioFormat()->nSamplesPerSec), c.rateHz);
    EXPECT_EQ(f->GetAudioFormat()->nChannels, c.channels);
    EXPECT_EQ(f->GetAudioFormat()->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f->IsDv(), c.dv);
    EXPECT_EQ(f->IsDvType1(), c.dvType1);
    EXPECT_EQ(f->m_bAudioNot48k, c.not48k);
    EXPECT_NEAR(f->GetDuration(), c.dv ? 0.6 : 1.0, 0.05);
    EXPECT_NE(f->m_pVideoFormatBlock, nullptr);
    EXPECT_GE(f->m_cbAudioFormatBlock, 16u);
    const std::string info = Info(f.get());
    EXPECT_EQ(info.rfind(c.type), info.size() - std::string(c.type).size()) << info;
    EXPECT_EQ(Info(f.get(), "width"), std::to_string(c.width));
    EXPECT_EQ(Info(f.get(), "Type"), c.dv ? "DVAVI" : "AVI");
    int index = -1, ntsc = -1;
    EXPECT_EQ(f->GetDvSize(&index, &ntsc), c.dv);
    if (c.dv) {
      EXPECT_EQ(index, 0);
      EXPECT_EQ(ntsc, c.height == 480 ? 1 : 0);
    }
  }
}

TEST_F(MediaFiles, AviStreamCopyTest) {
  auto raw = Opened<ZtAviFile>(Fixture("raw.avi"));
  auto raw2 = Opened<ZtAviFile>(Fixture("raw.avi"));
  auto mjpeg = Opened<ZtAviFile>(Fixture("mjpeg.avi"));
  auto pal = Opened<ZtAviFile>(Fixture("dv2pal.avi"));
  auto mpeg = Opened<ZtMpegFile>(Fixture("sys1.mpg"));
  ZtFile plain(nullptr);
  EXPECT_TRUE(raw->IsCompatibleWith(raw2.get(), TRUE, TRUE));
  EXPECT_FALSE(raw->IsCompatibleWith(mjpeg.get(), TRUE, FALSE));
  EXPECT_FALSE(raw->IsCompatibleWith(pal.get(), FALSE, FALSE));  // DV against not DV
  EXPECT_FALSE(raw->IsCompatibleWith(mpeg.get(), FALSE, FALSE));
  EXPECT_FALSE(raw->IsCompatibleWith(&plain, FALSE, FALSE));
  raw2->m_dFrameRate += 0.001;  // a rate a thousandth off blocks only the video
  EXPECT_FALSE(raw->IsCompatibleWith(raw2.get(), TRUE, TRUE));
  EXPECT_TRUE(raw->IsCompatibleWith(raw2.get(), FALSE, TRUE));
}

TEST_F(MediaFiles, DvFrameSizes) {
  struct Size {
    int index, ntsc, width, height;
  } sizes[] = {{0, 1, 720, 480}, {0, 0, 720, 576}, {1, 1, 360, 240}, {1, 0, 360, 288},
               {2, 1, 180, 120}, {2, 0, 180, 144}, {3, 1, 88, 66},   {3, 0, 88, 72}};
  for (const Size& s : sizes) {
    int w = 0, h = 0;
    EXPECT_TRUE(ZtAviFile::DvFrameSize(s.index, s.ntsc, &w, &h));
    EXPECT_EQ(w, s.width);
    EXPECT_EQ(h, s.height);
  }
  int w = 7, h = 7;
  EXPECT_FALSE(ZtAviFile::DvFrameSize(4, 0, &w, &h));
  EXPECT_FALSE(ZtAviFile::DvFrameSize(-1, 1, &w, &h));
  EXPECT_EQ(w, 7);
}

TEST_F(MediaFiles, WindowsMediaFile) {
  auto f = Opened<ZtAsfFile>(Fixture("clip.wmv"));
  EXPECT_TRUE(f->Probe());
  EXPECT_TRUE(f->HasVideo());
  EXPECT_TRUE(f->HasAudio());
  EXPECT_EQ(f->GetFrameRate(), 29.97);  // whatever the stream's own rate
  EXPECT_EQ(f->GetWidth(), 320);
  EXPECT_EQ(f->GetHeight(), 240);
  EXPECT_EQ(f->GetVideoFormat()->biBitCount, 24);
  EXPECT_EQ(f->GetVideoFormat()->biCompression, 0u);
  EXPECT_EQ(f->GetAudioFormat()->wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(f->GetAudioFormat()->wBitsPerSample, 16);
  EXPECT_EQ(f->GetAudioFormat()->nSamplesPerSec, 44100u);
  EXPECT_NEAR(f->GetDuration(), 1.0, 0.1);
  EXPECT_EQ(f->GetBitRate(), 0);
  EXPECT_EQ(Info(f.get(), "type"), "");
  EXPECT_EQ(Info(f.get(), "framerate"), "29.970000");
}

TEST_F(MediaFiles, MpegFiles) {
  struct Case {
    const char* name;
    int subtype, width, height;
    double rate;
    int layer, sampleIndex;
    const char* tail;
  } cases[] = {
      {"sys1.mpg", 0, 352, 288, 25.0, 2, 0, "TYPE=MPEG;SUBTYPE=MPEG1;ASPECTRATIO="},
      {"vcd.mpg", 1, 352, 240, 29.97, 2, 0, "TYPE=MPEG;SUBTYPE=VCD;NTSC=TRUE;ASPECTRATIO="},
      {"svcd.mpg", 3, 480, 576, 25.0, 2, 0, "TYPE=MPEG;SUBTYPE=SVCD;NTSC=FALSE;ASPECTRATIO="},
      {"dvd.mpg", 4, 720, 576, 25.0, 4, 1, "TYPE=MPEG;SUBTYPE=DVD;NTSC=FALSE;ASPECTRATIO="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Fixture(c.name);
    ASSERT_FALSE(path.empty());
    auto f = Opened<ZtMpegFile>(path);
    EXPECT_TRUE(f->Probe());
    const ZtMpegStreamInfo* info = f->GetStreamInfo();
    EXPECT_EQ(info->bMultiplexed, 1u);
    EXPECT_EQ(static_cast<int>(info->nSubtype), c.subtype);
    EXPECT_EQ(f->GetWidth(), c.width);
    EXPECT_EQ(f->GetHeight(), c.height);
    EXPECT_EQ(f->GetFrameRate(), c.rate);
    EXPECT_EQ(static_cast<int>(info->nAudioLayer), c.layer);
    EXPECT_EQ(static_cast<int>(info->nSampleRateIndex), c.sampleIndex);
    EXPECT_EQ(f->GetAudioFormat()->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(f->GetAudioFormat()->nSamplesPerSec, c.sampleIndex == 1 ? 48000u : 44100u);
    EXPECT_TRUE(ZtMpegFile::IsDefaultIntraMatrix(info->intraMatrix));
    EXPECT_NEAR(f->GetDuration(), 1.0, 0.1);
    EXPECT_EQ(f->IsVcd(), c.subtype == 1);
    EXPECT_EQ(f->IsDvd(), c.subtype == 4);
    const std::string text = Info(f.get());
    EXPECT_NE(text.find(c.tail), std::string::npos) << text;
    const std::string tail = c.tail;
    EXPECT_EQ(Info(f.get(), "subtype"), tail.substr(18, tail.find(';', 18) - 18));
    // The same file is stream-copy compatible with itself; an elementary
    // stream is compatible with nothing.
    auto again = Opened<ZtMpegFile>(path);
    EXPECT_TRUE(f->IsCompatibleWith(again.get(), TRUE, TRUE));
  }
  auto es = Opened<ZtMpegFile>(MakeMedia("es1.m1v", Video("352x288", "25", 0.5) +
                                                        "-c:v mpeg1video -f mpeg1video"));
  auto es2 = Opened<ZtMpegFile>(es->GetName());
  EXPECT_TRUE(es->Probe());
  EXPECT_EQ(es->GetStreamInfo()->bMultiplexed, 0u);
  EXPECT_FALSE(es->IsCompatibleWith(es2.get(), FALSE, FALSE));
}

TEST_F(MediaFiles, PlainSoundFiles) {
  struct Case {
    const char* name;
    int tag;
  } cases[] = {{"tone.wav", WAVE_FORMAT_PCM}, {"tone.mp3", 0x55}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = Opened<ZtFile>(Fixture(c.name));
    EXPECT_TRUE(f->Probe());
    EXPECT_FALSE(f->HasVideo());
    EXPECT_TRUE(f->HasAudio());
    EXPECT_EQ(f->GetFrameRate(), 29.97);  // no video stream replaced the preset
    EXPECT_EQ(f->GetAudioFormat()->wFormatTag, c.tag);
    EXPECT_EQ(f->GetAudioFormat()->nSamplesPerSec, 44100u);
    EXPECT_EQ(f->GetAudioFormat()->nChannels, 2);
    EXPECT_NEAR(f->GetDuration(), 1.0, 0.06);
    EXPECT_EQ(f->GetFrameCount(), static_cast<std::int64_t>(29.97 * f->GetDuration() + 0.5));
    EXPECT_EQ(Info(f.get(), "width"), "0");
    EXPECT_EQ(Info(f.get(), "samplerate"), "44100");
  }
}

}  // namespace

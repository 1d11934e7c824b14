// The MPEG sinks on their own: held field-order frames, open failures, the
// last partial audio frame, write errors and format checks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <render/MpegSinks.h>

namespace {

std::string Temp(const char* name) {
  const char* tmp = std::getenv("ZT_TEST_TMP");
  return std::string(tmp ? tmp : "/tmp") + "/" + name;
}

long FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

int Pictures(const std::string& path) {
  FILE* p = ::popen(("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + path).c_str(), "r");
  char line[64] = {};
  if (p == nullptr) return -1;
  if (std::fgets(line, sizeof(line), p) == nullptr) line[0] = 0;
  ::pclose(p);
  return std::atoi(line);
}

BITMAPINFOHEADER Rgb(int w, int h) {
  BITMAPINFOHEADER f{};
  f.biSize = sizeof(f);
  f.biWidth = w;
  f.biHeight = h;
  f.biPlanes = 1;
  f.biBitCount = 24;
  return f;
}

TEST(MpegVideoSink, EveryFrameIsCodedWithFieldOrderDetection) {
  for (int frames : {1, 2, 5}) {
    SCOPED_TRACE(frames);
    const std::string path = Temp("sink.m2v");
    std::remove(path.c_str());
    CMpegVideoSink sink;
    // DVD PAL, interlaced, field order to be found from the first two frames.
    sink.SetParameters(path.c_str(), 720, 576, 4, 3, 6000000, 1, 4, 8, 0, 0, nullptr, nullptr, 1,
                       -1, 0, frames);
    sink.SetInputFormat(Rgb(720, 576));
    std::vector<BYTE> frame(720 * 576 * 3);
    for (int i = 0; i < frames; ++i) {
      for (size_t k = 0; k < frame.size(); ++k) frame[k] = static_cast<BYTE>((k / 2160 + i * 7) & 0xFF);
      ASSERT_TRUE(sink.EncodeSample(i * 400000, (i + 1) * 400000, frame.data(), static_cast<int>(frame.size())));
    }
    ASSERT_TRUE(sink.Finish());
    EXPECT_NE(sink.GetTopFirst(), -1);
    EXPECT_EQ(Pictures(path), frames);
  }
}

TEST(MpegVideoSink, FieldOrderComparesMatchingFieldLines) {
  // Width 4, four lines. The first frame's odd lines match the second
  // frame's even lines: the bottom field came first.
  const BYTE f0[16] = {10, 10, 10, 10, 50, 50, 50, 50, 10, 10, 10, 10, 50, 50, 50, 50};
  const BYTE f1[16] = {50, 50, 50, 50, 0, 0, 0, 0, 50, 50, 50, 50, 0, 0, 0, 0};
  EXPECT_EQ(CMpegVideoSink::DetectTopFirst(f0, f1, 4, 4), 0);
  EXPECT_EQ(CMpegVideoSink::DetectTopFirst(f0, f0, 4, 4), 1);
}

TEST(MpegVideoSink, AnEncoderThatCannotOpenRefusesFrames) {
  CMpegVideoSink sink;
  sink.SetParameters("/nonexistent/folder/x.m1v", 352, 240, 0, 4, 1150000, 0, 4, 8, 0, 0, nullptr,
                     nullptr, 0, -1, 0, 2);
  sink.SetInputFormat(Rgb(352, 240));
  std::vector<BYTE> frame(352 * 240 * 3);
  EXPECT_FALSE(sink.EncodeSample(0, 1, frame.data(), static_cast<int>(frame.size())));
  EXPECT_FALSE(sink.EncodeSample(1, 2, frame.data(), static_cast<int>(frame.size())));
  EXPECT_NE(sink.GetError().find("cannot open"), std::string::npos) << sink.GetError();
  EXPECT_FALSE(sink.Finish());
}

WAVEFORMATEX Pcm(int channels, int rate) {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = static_cast<WORD>(channels);
  w.nSamplesPerSec = static_cast<DWORD>(rate);
  w.wBitsPerSample = 16;
  w.nBlockAlign = static_cast<WORD>(channels * 2);
  return w;
}

TEST(MpegAudioSink, TheLastPartialFrameIsPaddedAndErrorsAreReported) {
  // 48 kHz stereo, 224 kbit/s (index 11), layer II: 672 bytes a frame.
  const std::string path = Temp("sink.mp2");
  CMpegAudioSink sink;
  sink.SetParameters(path.c_str(), 11, 0, 1, 2);
  sink.SetInputFormat(Pcm(2, 48000));
  std::vector<short> pcm(2 * 1152 + 300, 1000);
  ASSERT_TRUE(sink.EncodeSample(0, reinterpret_cast<BYTE*>(pcm.data()), static_cast<int>(pcm.size() * 2)));
  ASSERT_TRUE(sink.Finish());
  EXPECT_EQ(FileSize(path), 2 * 672);  // 1152 + 150 sample frames: two frames

  struct Case { const char* path; WAVEFORMATEX format; const char* error; };
  const Case cases[] = {
      {"/dev/full", Pcm(2, 48000), "cannot write"},
      {"/nonexistent/a.mp2", Pcm(2, 48000), "cannot create"},
      {path.c_str(), Pcm(1, 48000), "does not match"},
      {path.c_str(), Pcm(2, 44100), "does not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CMpegAudioSink bad;
    bad.SetParameters(c.path, 11, 0, 1, 2);
    bad.SetInputFormat(c.format);
    std::vector<short> block(2 * 1152 * 8, 0);
    bool ok = bad.EncodeSample(0, reinterpret_cast<BYTE*>(block.data()), static_cast<int>(block.size() * 2));
    ok = bad.Finish() && ok;
    EXPECT_FALSE(ok);
    EXPECT_NE(bad.GetError().find(c.error), std::string::npos) << bad.GetError();
  }
}

}  // namespace

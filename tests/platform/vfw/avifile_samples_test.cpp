// AVIFile samples: key-frame search, reading through the file's indexes and
// writing a new file from read samples, checked against ffmpeg's packets.
#include <vfw/vfw.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <testsupport/ffmpeg_fixture.h>

#include "media_fixtures.h"

using zt_media::MakeMedia;
using zt_media::Tone;
using zt_media::Video;

namespace {

// The packets of the file's video stream as ffmpeg reads them, one after the other.
std::string VideoPackets(const std::string& path) {
  // Copies the packets undecoded to standard output without a container, so the bytes can be
  // compared directly with frames read through the AVIFile calls.
  const zt_test::ProgramResult r = zt_test::RunProgram(
      zt_test::Concat({{"ffmpeg", "-nostdin", "-v", "error", "-i", path}, zt_test::Words("-map 0:v -c copy -f rawvideo -")}));
  // With "-v error" a clean run prints nothing, so text on the error output counts as a failure
  // even if the exit code is good.
  EXPECT_TRUE(r.Ok() && r.err.empty()) << r.err;
  return r.out;
}

// Keeps one generated clip open for reading, with its video and audio streams, for the length of
// each test.
class AviSamples : public ::testing::Test {
 protected:
  void SetUp() override {
    // 30 MPEG-4 frames with a key frame every 10, and PCM sound.
    path = MakeMedia("keys.avi", Video("160x120", "25", 1.2) + Tone(48000, 1.2) +
                                     "-c:v mpeg4 -g 10 -bf 0 -c:a pcm_s16le -ac 2 -f avi");
    ASSERT_FALSE(path.empty());
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(file, &video, streamtypeVIDEO, 0), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(file, &audio, streamtypeAUDIO, 0), AVIERR_OK);
  }
  void TearDown() override {
    AVIStreamRelease(video);
    AVIStreamRelease(audio);
    AVIFileRelease(file);
  }
  // Joins the data of consecutive reads. Each step first asks with a null buffer how many samples
  // and bytes a convenient read gives, then reads exactly that. "last" is inclusive but limits
  // only where a read may start: a block reaching past it is taken whole.
  std::string ReadFrames(PAVISTREAM s, LONG first, LONG last) {
    std::string bytes;
    for (LONG pos = first; pos <= last;) {
      LONG size = 0, count = 0;
      EXPECT_EQ(AVIStreamRead(s, pos, AVISTREAMREAD_CONVENIENT, nullptr, 0, &size, &count), AVIERR_OK);
      // Without progress "pos" would stay put and the loop would never end.
      if (count <= 0) break;
      std::string block(static_cast<size_t>(size), '\0');
      EXPECT_EQ(AVIStreamRead(s, pos, count, block.data(), size, &size, &count), AVIERR_OK);
      bytes += block;
      pos += count;
    }
    return bytes;
  }
  std::string path;
  // TearDown runs even if SetUp stops early, and then hands these null values to the release
  // calls.
  PAVIFILE file = nullptr;
  PAVISTREAM video = nullptr, audio = nullptr;
};

TEST_F(AviSamples, FindsKeyFramesBothWays) {
  ASSERT_EQ(AVIStreamLength(video), 30);
  struct Case {
    LONG pos, flags, found;
  } cases[] = {
      {0, FIND_NEXT | FIND_KEY, 0},   {1, FIND_NEXT | FIND_KEY, 10},  {10, FIND_NEXT | FIND_KEY, 10},
      {21, FIND_NEXT | FIND_KEY, -1}, {25, FIND_PREV | FIND_KEY, 20}, {9, FIND_PREV | FIND_KEY, 0},
      {40, FIND_PREV | FIND_KEY, 20}, {40, FIND_NEXT | FIND_KEY, -1}, {7, FIND_NEXT | FIND_ANY, 7},
  };
  // Key frames are at 0, 10 and 20. The search includes its starting point, so 10 finds 10;
  // forward from 21 finds none and gives -1. Backward from 40, past the end, still gives 20.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos) + " " + std::to_string(c.flags));
    EXPECT_EQ(AVIStreamFindSample(video, c.pos, c.flags), c.found);
  }
}

TEST_F(AviSamples, ReadsEveryFrameAsFfmpegDoes) {
  EXPECT_EQ(ReadFrames(video, 0, 29), VideoPackets(path));
  // A convenient read of fixed-size sound gives a whole chunk's samples.
  LONG size = 0, count = 0;
  ASSERT_EQ(AVIStreamRead(audio, 0, AVISTREAMREAD_CONVENIENT, nullptr, 0, &size, &count), AVIERR_OK);
  EXPECT_GT(count, 1);
  // One sample is 4 bytes: two channels of 16 bits.
  EXPECT_EQ(size, count * 4);
  std::string small(8, '\0');
  // Eight bytes have room for two samples, too little for the whole chunk asked for.
  EXPECT_EQ(AVIStreamRead(audio, 0, count, small.data(), 8, &size, &count), AVIERR_BUFFERTOOSMALL);
  // Frames are numbered 0 to 29, so 30 is the first position without data.
  EXPECT_EQ(AVIStreamRead(video, 30, 1, nullptr, 0, &size, &count), AVIERR_NODATA);
}

TEST_F(AviSamples, WritesCopiedFramesIntoANewFile) {
  const std::string out = zt_media::MediaDir() + "/copied.avi";
  PAVIFILE target = nullptr;
  ASSERT_EQ(AVIFileOpenA(&target, out.c_str(), OF_CREATE | OF_WRITE, nullptr), AVIERR_OK);
  AVISTREAMINFOA info{};
  ASSERT_EQ(AVIStreamInfoA(video, &info, sizeof(info)), AVIERR_OK);
  PAVISTREAM stream = nullptr;
  ASSERT_EQ(AVIFileCreateStreamA(target, &stream, &info), AVIERR_OK);
  LONG formatSize = 0;
  // The first call only asks for the size; the second fills the buffer.
  AVIStreamReadFormat(video, 0, nullptr, &formatSize);
  std::vector<BYTE> format(static_cast<size_t>(formatSize));
  AVIStreamReadFormat(video, 0, format.data(), &formatSize);
  ASSERT_EQ(AVIStreamSetFormat(stream, 0, format.data(), formatSize), AVIERR_OK);
  // Position 5 in a still empty stream would leave a gap. The copy below therefore counts up from
  // 0.
  EXPECT_EQ(AVIStreamWrite(stream, 5, 1, format.data(), 1, 0, nullptr, nullptr), AVIERR_BADPARAM);
  LONG at = 0;
  // Starts at 10 because that is a key frame: the copy can then be decoded without earlier frames.
  // "at" renumbers source frame 10 as 0 and 29 as 19.
  for (LONG pos = 10; pos < 30; ++pos, ++at) {
    LONG size = 0, count = 0;
    AVIStreamRead(video, pos, 1, nullptr, 0, &size, &count);
    std::vector<BYTE> frame(static_cast<size_t>(size));
    ASSERT_EQ(AVIStreamRead(video, pos, 1, frame.data(), size, &size, &count), AVIERR_OK);
    // A frame is a key frame exactly when the backward search from it finds the frame itself. The
    // flag must be passed on, as the new file's key-frame search is checked below.
    const DWORD key = AVIStreamFindSample(video, pos, FIND_PREV | FIND_KEY) == pos ? AVIIF_KEYFRAME : 0;
    ASSERT_EQ(AVIStreamWrite(stream, at, 1, frame.data(), size, key, nullptr, nullptr), AVIERR_OK);
  }
  AVIStreamRelease(stream);
  AVIFileRelease(target);  // the file is complete now

  EXPECT_EQ(VideoPackets(out), ReadFrames(video, 10, 29));
  EXPECT_EQ(zt_test::FfmpegDecodeComplaints(out), "");
  // Read back by this reader: its key frames are where the source had them.
  PAVIFILE back = nullptr;
  ASSERT_EQ(AVIFileOpenA(&back, out.c_str(), OF_READ, nullptr), AVIERR_OK);
  PAVISTREAM s = nullptr;
  ASSERT_EQ(AVIFileGetStream(back, &s, streamtypeVIDEO, 0), AVIERR_OK);
  EXPECT_EQ(AVIStreamLength(s), 20);
  // The source's key frames 10 and 20 are now 0 and 10, so the next one from 1 is 10.
  EXPECT_EQ(AVIStreamFindSample(s, 1, FIND_NEXT | FIND_KEY), 10);
  AVIStreamRelease(s);
  AVIFileRelease(back);
}

}  // namespace

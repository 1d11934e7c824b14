/*
 * Plays wave images built in memory through PlaySound and compares the bytes reaching the ALSA
 * output file with the samples put in. The fixture selects the default PCM of its own
 * configuration and removes old output before each test. Refusals are provoked by spoiling one
 * field of an otherwise playable image. Synchronous output can be read once the call returns,
 * while asynchronous output has to be waited for.
 */
#include <audio/mmsystem.h>

#include <alsa_test_config.h>

#include <gtest/gtest.h>
#include <testsupport/scratch.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

std::string TestFolder() { return zt_test::ScratchRoot(); }

void Put32(std::vector<std::uint8_t>& v, size_t at, std::uint32_t x) {
  // Writes the low byte first, as RIFF requires, whatever the host's byte order; v must already
  // reach at + 4.
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
}

// A RIFF/WAVE image with an extra chunk before "data", as sound editors write.
std::vector<std::uint8_t> WaveImage(const std::vector<std::uint8_t>& samples, int bits, int channels,
                                    int rate, std::uint32_t claimedData = 0) {
  // 12 bytes of RIFF header, 24 of "fmt ", 12 of "LIST" and 8 of "data" header put the first
  // sample at offset 56.
  std::vector<std::uint8_t> v(12 + 24 + 12 + 8 + samples.size());
  std::memcpy(&v[0], "RIFF", 4);
  std::memcpy(&v[8], "WAVE", 4);
  std::memcpy(&v[12], "fmt ", 4);
  Put32(v, 16, 16);
  // The 16-bit fields get just their low byte; the high one stays 0 from the vector, which
  // suffices for values below 256.
  v[20] = 1;
  v[22] = static_cast<std::uint8_t>(channels);
  Put32(v, 24, static_cast<std::uint32_t>(rate));
  const int align = channels * bits / 8;
  Put32(v, 28, static_cast<std::uint32_t>(rate * align));
  v[32] = static_cast<std::uint8_t>(align);
  v[34] = static_cast<std::uint8_t>(bits);
  std::memcpy(&v[36], "LIST", 4);
  Put32(v, 40, 3);  // odd length: padded to 4
  std::memcpy(&v[48], "data", 4);
  // A non-zero claimedData replaces the true length, so a test can promise more data than follows.
  Put32(v, 52, claimedData ? claimedData : static_cast<std::uint32_t>(samples.size()));
  std::copy(samples.begin(), samples.end(), v.begin() + 56);
  Put32(v, 4, static_cast<std::uint32_t>(v.size() - 8));
  return v;
}

class PlaySoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AlsaTestConfig::UseTestDevices(false);
    alsa.ClearOutput();
  }
  void TearDown() override { AlsaTestConfig::UseTestDevices(true); }

  // Waits until the asynchronous sound has been written out completely.
  bool WaitForOutput(size_t bytes) {
    // 500 rounds of 10 ms give up after about five seconds. Surplus bytes also end the wait and
    // are left to the caller's comparison.
    for (int i = 0; i < 500; ++i) {
      if (alsa.Output().size() >= bytes) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  AlsaTestConfig alsa{TestFolder()};
};

}  // namespace

TEST_F(PlaySoundTest, PlaysTheSamplesOfAMemoryImage) {
  // The shutter sound's format: 8-bit mono 11025 Hz.
  std::vector<std::uint8_t> samples(11025 / 4);
  // 2756 samples, a quarter of a second. As 7 is odd, i * 7 cut to a byte runs through 256
  // different values before repeating, so shifted data shows.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7);
  const auto image = WaveImage(samples, 8, 1, 11025);
  ASSERT_TRUE(PlaySound(reinterpret_cast<const char*>(image.data()), nullptr, SND_MEMORY | SND_SYNC));
  EXPECT_EQ(alsa.Output(), samples);

  alsa.ClearOutput();
  const auto stereo = AlsaTestConfig::CountingSamples(4000);
  auto copy = WaveImage(stereo, 16, 2, 22050);
  ASSERT_TRUE(PlaySound(reinterpret_cast<const char*>(copy.data()), nullptr, SND_MEMORY | SND_ASYNC));
  std::fill(copy.begin(), copy.end(), 0);  // the caller's memory may go at once
  ASSERT_TRUE(WaitForOutput(stereo.size()));
  ASSERT_TRUE(PlaySound(nullptr, nullptr, 0));
  EXPECT_EQ(alsa.Output(), stereo);
}

TEST_F(PlaySoundTest, RefusesImagesItCannotPlay) {
  const std::vector<std::uint8_t> samples(100, 0x80);
  auto notRiff = WaveImage(samples, 8, 1, 11025);
  notRiff[0] = 'X';
  auto badBits = WaveImage(samples, 8, 1, 11025);
  badBits[34] = 12;
  auto noData = WaveImage(samples, 8, 1, 11025);
  // Renames the chunk at offset 48, leaving a well-formed image in which no "data" is found.
  std::memcpy(&noData[48], "junk", 4);
  for (const auto* image : {&notRiff, &badBits, &noData})
    EXPECT_FALSE(PlaySound(reinterpret_cast<const char*>(image->data()), nullptr, SND_MEMORY | SND_SYNC));
  // Only memory images are played.
  EXPECT_FALSE(PlaySound("shutter.wav", nullptr, SND_ASYNC));
}

TEST_F(PlaySoundTest, DataChunkLongerThanTheImagePlaysWhatThereIs) {
  const std::vector<std::uint8_t> samples(301, 0x90);  // odd: the last byte is no whole frame
  const auto image = WaveImage(samples, 16, 1, 8000, 1u << 30);
  ASSERT_TRUE(PlaySound(reinterpret_cast<const char*>(image.data()), nullptr, SND_MEMORY | SND_SYNC));
  // 301 bytes hold 150 whole two-byte frames, so 300 bytes are played despite the claimed 1 GiB.
  EXPECT_EQ(alsa.Output().size(), 300u);
}

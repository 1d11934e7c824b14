/*
 * Feeds known sample data through an ALSA test configuration into CWaveRecorder and compares the
 * bytes its per-buffer callback received with the WAV file it leaves behind. A recording goes
 * through a fixed order: file name and callback first, then Open, StartRecording, Stop and Close.
 * Seen collects the callback's bytes while the test thread polls its size, so the two share a
 * mutex. Other tests cover the refusals: starting before opening, opening twice and an overlong
 * path.
 */
#include <capture/WaveRecorder.h>

#include <alsa_test_config.h>

#include <win/systime.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>
#include <testsupport/scratch.h>

namespace {

std::string Tmp() { return zt_test::ScratchRoot(); }

// A missing file gives an empty vector, the same as an empty one, because an iterator on a stream
// that failed to open already equals the end iterator.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Keeps every byte the per-buffer callback was given, in order.
struct Seen {
  std::mutex mutex;
  std::vector<std::uint8_t> bytes;
  int buffers = 0;
  static int Callback(void* self, WAVEHDR* h) {
    auto* s = static_cast<Seen*>(self);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->bytes.insert(s->bytes.end(), h->lpData, h->lpData + h->dwBytesRecorded);
    ++s->buffers;
    return 1;
  }
  // Takes the lock because the tests poll this while the callback may still be appending.
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes.size();
  }
};

// The file plugin's default input, delivered as fast as buffers come back.
class WaveRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override { AlsaTestConfig::UseTestDevices(false); }
  void TearDown() override { AlsaTestConfig::UseTestDevices(true); }
  AlsaTestConfig alsa{Tmp()};
};

}  // namespace

TEST_F(WaveRecorderTest, WavHoldsExactlyTheSamplesTheDeviceDelivered) {
  // Far more buffers than the 256 queued: a buffer lost between the device
  // and the capture thread would leave a gap, or stall the recording.
  const auto input = AlsaTestConfig::CountingSamples(600 * 2048);
  alsa.SetInput(input);
  const std::string path = Tmp() + "/recorder-exact.wav";
  Seen seen;
  {
    // The last argument is 1 here and 0 in the monitor test, which expects no file. The inner
    // scope destroys the recorder before the file and the collected bytes are read, so the later
    // unlocked use of seen.bytes has no competing callback.
    CWaveRecorder r(16, 2, 22050, 1024, 1);
    r.SetFileName(path);
    r.SetCallback(&seen, &Seen::Callback);
    ASSERT_EQ(r.Open(nullptr, CALLBACK_FUNCTION, WAVE_MAPPER), 1);
    ASSERT_EQ(r.StartRecording(), 1);
    // Gives up after 1000 waits of 10 ms, about ten seconds, so a stalled recording fails the size
    // check below instead of hanging.
    for (int i = 0; i < 1000 && seen.Size() < input.size(); ++i) Sleep(10);
    ASSERT_EQ(r.Stop(), 1);
    EXPECT_EQ(r.Stop(), 0);
    ASSERT_EQ(r.Close(), 1);
  }
  const auto file = ReadFile(path);
  // More than the input may arrive, since buffers keep coming until Stop; the input must be a
  // prefix of what was recorded.
  ASSERT_GE(seen.bytes.size(), input.size());
  ASSERT_EQ(file.size(), 44 + seen.bytes.size());
  EXPECT_TRUE(std::equal(seen.bytes.begin(), seen.bytes.end(), file.begin() + 44));
  EXPECT_TRUE(std::equal(input.begin(), input.end(), file.begin() + 44));
  // The data length sits at offset 40 in little-endian order, just before the samples at 44. A
  // length of 2457600 (0x258000), for example, is stored as 00 80 25 00.
  EXPECT_EQ(file[40] | file[41] << 8 | file[42] << 16 | file[43] << 24, static_cast<int>(seen.bytes.size()));
}

TEST_F(WaveRecorderTest, MonitorWithoutWriterWritesNoFile) {
  alsa.SetInput(AlsaTestConfig::CountingSamples(4 * 2048));
  const std::string path = Tmp() + "/recorder-monitor.wav";
  // Clears a leftover from an earlier run, which would otherwise fail the empty-file check at the
  // end.
  std::remove(path.c_str());
  Seen seen;
  CWaveRecorder r(16, 2, 22050, 1024, 0);
  r.SetFileName(path);
  r.SetCallback(&seen, &Seen::Callback);
  EXPECT_EQ(r.Start(), 0);  // not opened
  ASSERT_EQ(r.Open(nullptr, CALLBACK_FUNCTION, WAVE_MAPPER), 1);
  EXPECT_EQ(r.Open(nullptr, CALLBACK_FUNCTION, WAVE_MAPPER), 0);  // once only
  ASSERT_EQ(r.StartRecording(), 1);
  for (int i = 0; i < 500 && seen.Size() < 4 * 4096; ++i) Sleep(10);
  EXPECT_GE(seen.Size(), 4u * 4096);
  EXPECT_EQ(r.Stop(), 1);
  EXPECT_EQ(r.Close(), 1);
  EXPECT_TRUE(ReadFile(path).empty());
}

TEST_F(WaveRecorderTest, BufferSizeFollowsTheFormat) {
  struct Case {
    int bits, channels, samples;
    DWORD bytes;
  } cases[] = {{16, 2, -1, 4096}, {8, 1, -1, 1024}, {16, 1, 512, 1024}, {8, 2, 1024, 2048}};
  for (const Case& c : cases) {
    CWaveRecorder r(c.bits, c.channels, 22050, c.samples, 0);
    EXPECT_EQ(r.GetBufferSize(), c.bytes);
    EXPECT_EQ(r.GetFileFormat().nBlockAlign, c.bits / 8 * c.channels);
    EXPECT_EQ(r.GetFileFormat().nAvgBytesPerSec, 22050u * c.bits / 8 * c.channels);
  }
}

TEST_F(WaveRecorderTest, NeverOpenedRecorderStillEndsItsWriter) {
  const std::string path = Tmp() + "/recorder-unopened.wav";
  std::remove(path.c_str());
  CWaveRecorder r(16, 2, 22050, 1024, 1);
  r.SetFileName(path);
  // Stop reports 0 because nothing was recording, yet Close must still succeed although Open never
  // ran.
  EXPECT_EQ(r.Stop(), 0);
  EXPECT_EQ(r.Close(), 1);
  EXPECT_TRUE(ReadFile(path).empty());
}

TEST_F(WaveRecorderTest, PathTooLongForTheRequestIsRefused) {
  CWaveRecorder r(16, 2, 22050, 1024, 1);
  r.SetFileName(Tmp() + "/" + std::string(300, 'a') + ".wav");
  // Open succeeds because the name plays no part in it; the refusal first shows in StartRecording,
  // and Close still has to work afterwards.
  ASSERT_EQ(r.Open(nullptr, CALLBACK_FUNCTION, WAVE_MAPPER), 1);
  EXPECT_EQ(r.StartRecording(), 0);
  EXPECT_EQ(r.Close(), 1);
}

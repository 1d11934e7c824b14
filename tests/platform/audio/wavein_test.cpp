/*
 * Drives the waveIn functions through a recording's life: open with a callback, prepare and queue
 * buffers, start, collect what comes back, stop, reset, unprepare and close. Tests that compare
 * data byte by byte feed known samples through the file input of a private ALSA configuration;
 * those that depend on real time switch to the test microphone. Collector gathers returned headers
 * under a lock, because they arrive while the test thread is waiting. Buffers owns the memory the
 * device writes to, so it has to outlive the queueing.
 */
#include <audio/mmsystem.h>

#include <alsa_test_config.h>

#include <gtest/gtest.h>
#include <testsupport/scratch.h>
#include <testsupport/wave_format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::string TestFolder() { return zt_test::ScratchRoot(); }

WAVEFORMATEX Pcm(WORD bits, WORD channels, DWORD rate) { return zt_test::PcmFormat(rate, channels, bits); }

// Collects the buffers the device hands back, in order.
struct Collector {
  std::mutex mutex;
  std::condition_variable cv;
  // Pointers to the caller's headers, not copies: a re-queued header appears again as a new entry,
  // and both entries then show its latest fill.
  std::vector<WAVEHDR*> done;
  int opens = 0, closes = 0;

  static void Proc(HWAVEIN, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    // The instance value is the Collector's address given to waveInOpen, so the Collector must
    // live until the device is closed.
    auto* self = reinterpret_cast<Collector*>(instance);
    std::lock_guard<std::mutex> lock(self->mutex);
    if (message == WIM_DATA) self->done.push_back(reinterpret_cast<WAVEHDR*>(param1));
    if (message == WIM_OPEN) ++self->opens;
    if (message == WIM_CLOSE) ++self->closes;
    self->cv.notify_all();
  }
  // The count is the total since the Collector was made, not the number of new arrivals. False
  // means that ten seconds passed without reaching it.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return done.size() >= count; });
  }
  WAVEHDR* At(size_t i) {
    // The lock guards the vector, whose storage may move when the callback appends. An index that
    // has not arrived yet throws, so callers wait or check the count first.
    std::lock_guard<std::mutex> lock(mutex);
    return done.at(i);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return done.size();
  }
};

struct Buffers {
  // Neither vector may be resized after construction: the headers point into data, and the device
  // is given the addresses of the headers.
  std::vector<std::vector<char>> data;
  std::vector<WAVEHDR> headers;
  Buffers(size_t count, size_t bytes) : data(count, std::vector<char>(bytes)), headers(count) {
    for (size_t i = 0; i < count; ++i) {
      headers[i] = WAVEHDR{};
      headers[i].lpData = data[i].data();
      headers[i].dwBufferLength = static_cast<DWORD>(bytes);
    }
  }
  void Queue(HWAVEIN d) {
    for (auto& h : headers) {
      // Preparing has to come first, since an unprepared header is refused. Queueing in vector
      // order fixes the order in which the tests expect the buffers back.
      ASSERT_EQ(waveInPrepareHeader(d, &h, sizeof(h)), MMSYSERR_NOERROR);
      ASSERT_EQ(waveInAddBuffer(d, &h, sizeof(h)), MMSYSERR_NOERROR);
    }
  }
  void Release(HWAVEIN d) {
    // Works only on headers that are no longer queued, which is why the tests call waveInReset
    // before it.
    for (auto& h : headers) EXPECT_EQ(waveInUnprepareHeader(d, &h, sizeof(h)), MMSYSERR_NOERROR);
  }
};

class WaveInTest : public ::testing::Test {
 protected:
  void SetUp() override { AlsaTestConfig::UseTestDevices(false); }
  void TearDown() override { AlsaTestConfig::UseTestDevices(true); }

  // Opens the wave mapper with the collector as its callback; null on failure.
  static HWAVEIN Open(const WAVEFORMATEX& f, Collector& c) {
    HWAVEIN d = nullptr;
    const MMRESULT r = waveInOpen(&d, WAVE_MAPPER, &f, reinterpret_cast<DWORD_PTR>(&Collector::Proc),
                                  reinterpret_cast<DWORD_PTR>(&c), CALLBACK_FUNCTION);
    // A function that returns a value cannot use ASSERT, so callers check the handle for null
    // themselves.
    EXPECT_EQ(r, MMSYSERR_NOERROR);
    return d;
  }
  // Its constructor leaves an empty input file, so a test that needs samples calls SetInput before
  // opening the device.
  AlsaTestConfig alsa{TestFolder()};
};

}  // namespace

TEST_F(WaveInTest, FilledBuffersComeBackInOrderWithTheDevicesSamples) {
  const auto input = AlsaTestConfig::CountingSamples(8 * 1024 * 2);  // 8 buffers of 1024 stereo frames
  // 16384 samples make 32768 bytes, exactly eight buffers of 4096. Counting restarts only after
  // 30000 samples, so each value here is unique.
  alsa.SetInput(input);
  Collector c;
  HWAVEIN d = Open(Pcm(16, 2, 22050), c);
  ASSERT_NE(d, nullptr);
  Buffers b(8, 4096);
  b.Queue(d);
  ASSERT_EQ(waveInStart(d), MMSYSERR_NOERROR);
  ASSERT_TRUE(c.WaitFor(8));
  // Without queued buffers the device waits: nothing more comes back.
  EXPECT_EQ(c.Count(), 8u);
  std::vector<std::uint8_t> got;
  for (size_t i = 0; i < 8; ++i) {
    WAVEHDR* h = c.At(i);
    // Comparing addresses proves the order and that the caller's own header came back.
    EXPECT_EQ(h, &b.headers[i]);
    EXPECT_EQ(h->dwBytesRecorded, 4096u);
    EXPECT_EQ(h->dwFlags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    got.insert(got.end(), h->lpData, h->lpData + h->dwBytesRecorded);
  }
  EXPECT_EQ(got, input);
  EXPECT_EQ(waveInStop(d), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInReset(d), MMSYSERR_NOERROR);
  b.Release(d);
  EXPECT_EQ(waveInClose(d), MMSYSERR_NOERROR);
  // Both messages must have been delivered by the time waveInClose returns, as nothing waits for
  // them here.
  EXPECT_EQ(c.opens, 1);
  EXPECT_EQ(c.closes, 1);
}

TEST_F(WaveInTest, ReQueuedBuffersKeepTheStreamWhole) {
  // Two buffers handed back as they come keep the data whole over many refills.
  const auto input = AlsaTestConfig::CountingSamples(40 * 512);
  alsa.SetInput(input);
  Collector c;
  HWAVEIN d = Open(Pcm(16, 1, 8000), c);
  ASSERT_NE(d, nullptr);
  Buffers b(2, 1024);
  b.Queue(d);
  ASSERT_EQ(waveInStart(d), MMSYSERR_NOERROR);
  std::vector<std::uint8_t> got;
  // The input's 40960 bytes fill 40 buffers of 1024; the four further rounds read past its end.
  for (size_t i = 0; i < 44; ++i) {
    ASSERT_TRUE(c.WaitFor(i + 1));
    WAVEHDR* h = c.At(i);
    // The bytes are copied before the header is queued again, because the device may then
    // overwrite them. The header stays prepared from round to round.
    got.insert(got.end(), h->lpData, h->lpData + h->dwBytesRecorded);
    ASSERT_EQ(waveInAddBuffer(d, h, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
  }
  waveInStop(d);
  // The loop ends with buffers queued again; the reset takes them back so that unpreparing and
  // closing can succeed.
  waveInReset(d);
  b.Release(d);
  ASSERT_EQ(waveInClose(d), MMSYSERR_NOERROR);
  ASSERT_EQ(got.size(), 44u * 1024);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), got.begin()));
  // Past the end of the input the device delivers silence.
  EXPECT_TRUE(std::all_of(got.begin() + static_cast<long>(input.size()), got.end(),
                          [](std::uint8_t v) { return v == 0; }));
}

TEST_F(WaveInTest, StopReturnsThePartlyFilledBufferAndResetTheRest) {
  AlsaTestConfig::UseTestDevices(true);  // the real-time test microphone
  Collector c;
  HWAVEIN d = Open(Pcm(16, 2, 22050), c);
  ASSERT_NE(d, nullptr);
  Buffers b(3, 22050 * 4 * 30);  // half a minute each: no stall of a loaded machine fills one
  b.Queue(d);
  // A stop before the first samples arrive hands nothing back and the next
  // start records on into the same buffer: stop until the partly filled
  // buffer comes back, a little later each time.
  for (int ms = 20; c.Count() == 0 && ms <= 5120; ms *= 2) {
    // The pauses double from 20 to 5120 ms, nine tries and about ten seconds in all.
    ASSERT_EQ(waveInStart(d), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    ASSERT_EQ(waveInStop(d), MMSYSERR_NOERROR);
  }
  ASSERT_EQ(c.Count(), 1u) << "no partly filled buffer came back from a stop";
  const WAVEHDR* partial = c.At(0);
  EXPECT_EQ(partial, &b.headers[0]);
  EXPECT_GT(partial->dwBytesRecorded, 0u);
  EXPECT_LT(partial->dwBytesRecorded, partial->dwBufferLength);
  // A stereo frame of 16-bit samples takes four bytes, so a stop must not cut one in half.
  EXPECT_EQ(partial->dwBytesRecorded % 4, 0u);
  // The empty buffers stayed queued: closing is refused until a reset.
  EXPECT_EQ(waveInUnprepareHeader(d, &b.headers[1], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInClose(d), WAVERR_STILLPLAYING);
  ASSERT_EQ(waveInReset(d), MMSYSERR_NOERROR);
  // Read without waiting: the reset has to hand back both remaining buffers before it returns.
  ASSERT_EQ(c.Count(), 3u);
  EXPECT_EQ(c.At(1)->dwBytesRecorded, 0u);
  EXPECT_EQ(c.At(2)->dwFlags & WHDR_DONE, WHDR_DONE);
  b.Release(d);
  EXPECT_EQ(waveInClose(d), MMSYSERR_NOERROR);
}

TEST_F(WaveInTest, TestMicrophoneDeliversItsToneInRealTime) {
  AlsaTestConfig::UseTestDevices(true);
  Collector c;
  HWAVEIN d = Open(Pcm(16, 2, 22050), c);
  ASSERT_NE(d, nullptr);
  Buffers b(2, 4410 * 4);  // 0.2 s each
  b.Queue(d);
  // Taken before the start so that the span covers the whole recording; the check below allows 10
  // ms less than the nominal 400.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(waveInStart(d), MMSYSERR_NOERROR);
  ASSERT_TRUE(c.WaitFor(2));
  // 0.4 s of sound cannot arrive sooner than 0.4 s after the start.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(390));
  // Samples are interleaved: s[2 * i] is left and s[2 * i + 1] right, for the 4410 frames of the
  // first buffer.
  const auto* s = reinterpret_cast<const std::int16_t*>(b.headers[0].lpData);
  int peakL = 0, peakR = 0, crossingsL = 0, crossingsR = 0;
  for (int i = 0; i < 4410; ++i) {
    peakL = std::max(peakL, std::abs(s[2 * i]));
    peakR = std::max(peakR, std::abs(s[2 * i + 1]));
    // A crossing is a change of sign against the same channel's previous sample, with 0 counted as
    // positive. The test of i keeps the first frame from reading before the buffer.
    if (i > 0 && (s[2 * i - 2] < 0) != (s[2 * i] < 0)) ++crossingsL;
    if (i > 0 && (s[2 * i - 1] < 0) != (s[2 * i + 1] < 0)) ++crossingsR;
  }
  EXPECT_EQ(peakL, 400);
  EXPECT_EQ(peakR, 400);
  // 0.2 s of 440 Hz and 660 Hz: two zero crossings per period.
  EXPECT_NEAR(crossingsL, 176, 2);
  // 660 Hz for 0.2 s is 132 periods, hence 264 crossings; the margin of 2 covers where the
  // buffer's ends fall in a period.
  EXPECT_NEAR(crossingsR, 264, 2);
  waveInReset(d);
  b.Release(d);
  EXPECT_EQ(waveInClose(d), MMSYSERR_NOERROR);
}

TEST_F(WaveInTest, RefusesWhatItCannotDo) {
  const WAVEFORMATEX good = Pcm(16, 2, 22050);
  WAVEFORMATEX wrongAlign = good;
  wrongAlign.nBlockAlign = 3;
  WAVEFORMATEX float32 = Pcm(16, 2, 22050);
  // The tag and block align are still those of 16-bit stereo: 4 bytes, where two 32-bit channels
  // would take 8.
  float32.wBitsPerSample = 32;
  WAVEFORMATEX notPcm = good;
  notPcm.wFormatTag = WAVE_FORMAT_MPEG;
  Collector c;
  const auto proc = reinterpret_cast<DWORD_PTR>(&Collector::Proc);
  // Each case spoils one argument of an otherwise acceptable call, so the expected error can be
  // pinned to it.
  struct Case {
    const char* what;
    UINT device;
    const WAVEFORMATEX* format;
    DWORD_PTR callback;
    DWORD flags;
    MMRESULT expected;
  } cases[] = {
      {"block align", WAVE_MAPPER, &wrongAlign, proc, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
      {"32 bits", WAVE_MAPPER, &float32, proc, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
      {"not PCM", WAVE_MAPPER, &notPcm, proc, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
      {"no format", WAVE_MAPPER, nullptr, proc, CALLBACK_FUNCTION, WAVERR_BADFORMAT},
      {"device id", 500, &good, proc, CALLBACK_FUNCTION, MMSYSERR_BADDEVICEID},
      {"event callback", WAVE_MAPPER, &good, proc, 0x00050000u, MMSYSERR_INVALFLAG},
      {"null function", WAVE_MAPPER, &good, 0, CALLBACK_FUNCTION, MMSYSERR_INVALPARAM},
  };
  for (const Case& k : cases) {
    // Starts as a non-null value to show that a failed open itself clears the handle.
    HWAVEIN d = reinterpret_cast<HWAVEIN>(1);
    EXPECT_EQ(waveInOpen(&d, k.device, k.format, k.callback, reinterpret_cast<DWORD_PTR>(&c), k.flags),
              k.expected)
        << k.what;
    EXPECT_EQ(d, nullptr) << k.what;
  }

  HWAVEIN d = nullptr;
  ASSERT_EQ(waveInOpen(&d, WAVE_MAPPER, &good, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  std::vector<char> data(64);
  WAVEHDR h{};
  h.lpData = data.data();
  h.dwBufferLength = 64;
  // From here the header goes through its states in order: refused while unprepared, prepared,
  // queued, refused when queued twice, then returned by the reset.
  EXPECT_EQ(waveInAddBuffer(d, &h, sizeof(h)), WAVERR_UNPREPARED);
  EXPECT_EQ(waveInPrepareHeader(d, &h, sizeof(h) - 1), MMSYSERR_INVALPARAM);
  ASSERT_EQ(waveInPrepareHeader(d, &h, sizeof(h)), MMSYSERR_NOERROR);
  ASSERT_EQ(waveInAddBuffer(d, &h, sizeof(h)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInAddBuffer(d, &h, sizeof(h)), WAVERR_STILLPLAYING);
  EXPECT_EQ(waveInReset(d), MMSYSERR_NOERROR);
  // The device was never started, yet the reset marks the buffer done; it stays prepared until it
  // is explicitly unprepared.
  EXPECT_EQ(h.dwFlags & (WHDR_DONE | WHDR_INQUEUE | WHDR_PREPARED), WHDR_DONE | WHDR_PREPARED);
  EXPECT_EQ(waveInUnprepareHeader(d, &h, sizeof(h)), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInClose(d), MMSYSERR_NOERROR);
  // A closed handle is refused, not used.
  EXPECT_EQ(waveInStart(d), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInClose(d), MMSYSERR_INVALHANDLE);
  EXPECT_EQ(waveInStop(nullptr), MMSYSERR_INVALHANDLE);
}

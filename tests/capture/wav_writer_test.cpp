/*
 * Runs the sound file writer on its real thread and checks the bytes it leaves on disk. Requests
 * and buffers are posted as thread messages through a small driver, which then posts the quit
 * message and waits for the thread to end before most checks. One test reads the file while the
 * writer is still running, to see how far the header lags behind the sound. Failures are counted
 * through the callback given at creation.
 */
#include <capture/WavWriter.h>

#include <win/sync.h>
#include <win/systime.h>

#include <gtest/gtest.h>

#include <testsupport/wave_format.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <testsupport/scratch.h>

namespace {

std::string TmpPath(const std::string& name) {
  return zt_test::ScratchRoot() + "/" + name;
}

// A file that cannot be opened gives an empty vector, which the tests also use to see that no file
// was made.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The top byte is widened before the shift, since a value of 128 or more moved up by 24 bits would
// not fit a signed int.
DWORD Le32(const std::vector<std::uint8_t>& v, size_t at) {
  return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<DWORD>(v[at + 3]) << 24;
}

WAVEFORMATEX Stereo16() { return zt_test::PcmFormat(22050, 2); }

// Drives a writer thread by its messages, as the recorder does.
struct Writer {
  HANDLE thread = nullptr;
  ZT_WriteSoundFile2* writer = nullptr;
  // Atomic, so that the callback may raise it from a thread other than the test's.
  std::atomic<int> failures{0};

  Writer() { writer = ZT_WriteSoundFile2::Create([this] { ++failures; }, &thread); }
  // The request goes to the other thread as a bare pointer in the message, so it lives on the heap
  // and is not touched here after posting. It starts zeroed, which keeps a path cut to MAX_PATH -
  // 1 characters terminated.
  void NewFile(const std::string& path) {
    auto* r = new WaveFileRequest{};
    std::strncpy(r->path, path.c_str(), MAX_PATH - 1);
    r->format = Stereo16();
    ASSERT_TRUE(PostThreadMessage(writer->ThreadId(), WM_WAVE_NEWFILE, 0, reinterpret_cast<LPARAM>(r)));
  }
  void Data(DWORD bytes, std::uint8_t fill) {
    std::vector<char> data(bytes, static_cast<char>(fill));
    WAVEHDR h{};
    h.lpData = data.data();
    h.dwBufferLength = 4096;
    h.dwBytesRecorded = bytes;
    // The message is handled after Data may have returned and its local vector has gone, so a copy
    // of the buffer is posted.
    ASSERT_TRUE(PostThreadMessage(writer->ThreadId(), WM_WAVE_DATA, 0,
                                  reinterpret_cast<LPARAM>(CopyWaveBuffer(h))));
  }
  void Post(UINT message) { ASSERT_TRUE(PostThreadMessage(writer->ThreadId(), message, 0, 0)); }
  // Posted messages are taken in order, so the writer reaches the quit after all buffers sent
  // before it. Once the thread has ended, the file and the failure count are final. Clearing the
  // handle keeps the destructor from quitting a second time.
  void Quit() {
    Post(WM_WAVE_QUIT);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    thread = nullptr;
  }
  ~Writer() {
    if (thread) Quit();
  }
};

}  // namespace

TEST(WavWriter, FileHoldsTheBuffersWithACompleteHeader) {
  struct Case {
    const char* name;
    std::vector<DWORD> buffers;
    // Posts the stop message between the first and second buffer; the one that comes after it
    // still has to be in the file.
    bool stopAfterFirst;
    DWORD dataSize;
  } cases[] = {
      {"none", {}, false, 0},
      {"three full", {4096, 4096, 4096}, false, 3 * 4096},
      {"partial last", {4096, 4096, 1000}, false, 2 * 4096 + 1000},
      {"after stop", {4096, 4096}, true, 2 * 4096},
  };
  for (const Case& c : cases) {
    const std::string path = TmpPath(std::string("writer-") + c.name + ".wav");
    std::ofstream(path, std::ios::binary) << std::string(100000, 'x');  // an older, longer file
    Writer w;
    ASSERT_NE(w.writer, nullptr);
    w.NewFile(path);
    for (size_t i = 0; i < c.buffers.size(); ++i) {
      w.Data(c.buffers[i], static_cast<std::uint8_t>(i + 1));
      if (i == 0 && c.stopAfterFirst) w.Post(WM_WAVE_STOP);
    }
    w.Quit();
    const auto file = ReadFile(path);
    ASSERT_EQ(file.size(), 44u + c.dataSize) << c.name;
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    // The RIFF size leaves out its own first 8 bytes, hence 44 - 8 = 36 on top of the data. For
    // "partial last" the data is 9192 bytes, this field 9228 and the file 9236.
    EXPECT_EQ(Le32(file, 4), c.dataSize + 36) << c.name;
    EXPECT_EQ(std::memcmp(file.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(Le32(file, 16), 16u);
    EXPECT_EQ(file[20] | file[21] << 8, 1);
    EXPECT_EQ(file[22], 2);
    EXPECT_EQ(Le32(file, 24), 22050u);
    EXPECT_EQ(Le32(file, 28), 88200u);
    EXPECT_EQ(file[32], 4);
    EXPECT_EQ(file[34], 16);
    EXPECT_EQ(std::memcmp(file.data() + 36, "data", 4), 0);
    EXPECT_EQ(Le32(file, 40), c.dataSize) << c.name;
    size_t at = 44;
    for (size_t i = 0; i < c.buffers.size(); ++i) {
      // Each buffer was filled with its number counted from one, so a lost, repeated or swapped
      // buffer shows up as a wrong byte.
      for (DWORD k = 0; k < c.buffers[i]; ++k) ASSERT_EQ(file[at + k], i + 1) << c.name << " buffer " << i;
      at += c.buffers[i];
    }
    EXPECT_EQ(w.failures, 0);
  }
}

TEST(WavWriter, HeaderKeepsUpWhileTheRecordingRuns) {
  // A recording cut short (the writer never finishes) is readable up to the
  // last second: the header's sizes are kept at most a second behind.
  const std::string path = TmpPath("writer-running.wav");
  // A whole file left by an earlier run would end the wait below at once.
  std::remove(path.c_str());
  Writer w;
  w.NewFile(path);
  const int buffers = 50;  // about 2.3 s of sound
  for (int i = 0; i < buffers; ++i) w.Data(4096, 7);
  const size_t total = 44 + buffers * 4096;
  // Waits up to about five seconds for all the sound to be on disk. The writer is not told to quit
  // first, as that would let it finish the header.
  for (int i = 0; i < 500 && ReadFile(path).size() < total; ++i) Sleep(10);
  const auto file = ReadFile(path);
  ASSERT_EQ(file.size(), total);
  const DWORD dataSize = Le32(file, 40);
  // With 204800 bytes of sound, the header may lag down to 116600. Sizes are whole buffers, so the
  // least that passes is 29 of them, 118784 bytes.
  EXPECT_GE(dataSize + 88200, buffers * 4096u);
  EXPECT_GT(dataSize, 0u);
  EXPECT_EQ(dataSize % 4096, 0u);
  EXPECT_EQ(Le32(file, 4), dataSize + 36);
}

TEST(WavWriter, FileThatCannotBeMadeIsReportedOnceAndBuffersAreDropped) {
  const std::string path = TmpPath("no-such-folder/wavCap0.wav");
  Writer w;
  w.NewFile(path);
  w.Data(4096, 1);
  w.Data(4096, 2);
  w.Quit();
  // Quit has joined the thread, so the count is final: one for the failed creation and none for
  // the two buffers after it.
  EXPECT_EQ(w.failures, 1);
  EXPECT_TRUE(ReadFile(path).empty());
}

TEST(WavWriter, WriterWithoutAFileQuitsQuietly) {
  Writer w;
  w.Data(4096, 1);  // freed, not written
  w.Quit();
  EXPECT_EQ(w.failures, 0);
}

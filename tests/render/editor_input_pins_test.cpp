// The editors' input pins: which stored frame or block serves a source time,
// how the source is held, and that a held source is let go by a flush or a
// stop, also while the pin seeks its source.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <engine/ZtClip.h>
#include <engine/ZtClipInst.h>
#include <engine/ZtFile.h>
#include <engine/ZtFlat.h>
#include <render/EditorFilters.h>
#include <render/EditorInputPins.h>
#include <render/ZtDShowEditTarget.h>
#include <render/ZtDShowEncodingInst.h>
#include <testsupport/test_filters.h>
#include <testsupport/test_graph.h>
#include <testsupport/scratch.h>

namespace {

constexpr std::int64_t kFrame = 400000;  // 25 fps
constexpr std::int64_t kBlock = 240000;  // 1152 sample frames at 48 kHz

// Samples made by hand, handed to a pin as its source would.
class Samples {
 public:
  explicit Samples(LONG size) {
    HRESULT hr = S_OK;
    m_alloc = new CMemAllocator("Test samples", nullptr, &hr);
    m_alloc->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES want{8, size, 1, 0}, got{};
    m_alloc->SetProperties(&want, &got);
    m_alloc->Commit();
  }
  ~Samples() {
    m_alloc->Decommit();
    m_alloc->NonDelegatingRelease();
  }
  // A sample of `length` bytes of `value`, stamped t0..t1.
  ComPtr<IMediaSample> Make(std::int64_t t0, std::int64_t t1, LONG length, BYTE value) {
    IMediaSample* s = nullptr;
    m_alloc->GetBuffer(&s, nullptr, nullptr, 0);
    ComPtr<IMediaSample> sample;
    sample.Attach(s);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memset(p, value, static_cast<size_t>(length));
    s->SetActualDataLength(length);
    REFERENCE_TIME a = t0, b = t1;
    s->SetTime(&a, &b);
    return sample;
  }

 private:
  CMemAllocator* m_alloc;
};

class EditorInputPins : public ::testing::Test {
 protected:
  void SetUp() override {
    ZteeInitialize();
    ZtInstallRenderTargets();
    CoInitialize(nullptr);
    notices.clear();
    hJoblist = ZteeCreateJoblist("Pins", &Collect, nullptr, nullptr);
    target = static_cast<ZtDShowEditTarget*>(ZteeCreateTarget(hJoblist, 3));
    ASSERT_TRUE(ZteeSetTargetParameters(target, "type=avi;width=4;height=2;framerate=25;samplerate=48000;"));
  }
  void TearDown() override {
    Stop();
    clipInst.reset();
    clip.reset();
    inst.reset();  // before its target goes
    CoUninitialize();
    ZteeUninitialize();
    ZtSetTargetFactory(nullptr);
  }
  // An editor of the kind over an empty range (its compose loop ends at
  // once), paused, its output into a renderer, with input pin 1 for a clip
  // of the given length from source time 0.
  void Start(int kind, double clipSeconds, bool connectSource = false) {
    inst = std::make_unique<ZtDShowEncodingInst>(target, nullptr);
    inst->m_dFrameRate = 25;
    inst->m_llStart = inst->m_llStop = 0;
    inst->m_videoFormat = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 4, 2, 1, 24, 0, 0, 0, 0, 0, 0};
    inst->m_audioFormat = WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0};
    ASSERT_EQ(ZtCreateEditorFilter(inst.get(), kind, &editor), S_OK);
    renderer = new dstest::CountingRenderer(kind == 0 ? MEDIATYPE_Video : MEDIATYPE_Audio);
    graph = std::make_unique<dstest::TestGraph>();
    graph->graph->AddFilter(editor, L"Editor");
    editor->Release();
    ASSERT_EQ(graph->Connect({editor, renderer->Filter()}), S_OK);
    clip = std::make_unique<ZtClip>(kind, 0.0, clipSeconds);
    clipInst = std::make_unique<ZtClipInst>(clip.get(), inst.get(), nullptr);
    pin = editor->CreateNextInputPin();
    ASSERT_NE(pin, nullptr);
    pin->m_llUnitDuration = kind == 0 ? kFrame : kBlock;
    ASSERT_TRUE(editor->AddInputPin(pin));
    inst->MapClipPin(clipInst.get(), pin);
    if (connectSource) {
      // Numbered 4 x 2 frames of 40 ms that seek by restarting.
      auto* source = new dstest::PushSource(250, dstest::VideoType(MEDIASUBTYPE_RGB24, 4, 2), 2, true);
      source->Stream()->bufferSize = 24;
      graph->graph->AddFilter(source->Filter(), L"Source");
      ASSERT_EQ(graph->graph->ConnectDirect(dstest::FirstPin(source->Filter(), PINDIR_OUTPUT).Get(), pin, nullptr),
                S_OK);
    }
    ASSERT_EQ(graph->control->Pause(), S_OK);
    renderer->WaitFor(1);  // the empty range has ended and the pins are reset
    ASSERT_TRUE(renderer->eos);
  }
  void Stop() {
    if (graph) graph->control->Stop();
    graph.reset();
  }
  CVideoEditorInputPin* Video() { return static_cast<CVideoEditorInputPin*>(pin); }
  CAudioEditorInputPin* Audio() { return static_cast<CAudioEditorInputPin*>(pin); }
  // The source's push, on a thread of its own.
  std::future<HRESULT> Push(ComPtr<IMediaSample> s) {
    return std::async(std::launch::async, [this, s] { return pin->Receive(s.Get()); });
  }
  static bool Returns(std::future<HRESULT>& f) {
    return f.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  }

  // The joblist's texts (notices and logs).
  static int Collect(void*, const char*, int, const char* pszText, int*) {
    notices.emplace_back(pszText);
    return 0;
  }
  static size_t Told(const std::string& what) {
    size_t n = 0;
    for (const std::string& t : notices) n += t.find(what) != std::string::npos;
    return n;
  }
  static inline std::vector<std::string> notices;

  ZtHandle hJoblist = nullptr;
  ZtDShowEditTarget* target = nullptr;
  std::unique_ptr<ZtDShowEncodingInst> inst;
  CEditorFilter* editor = nullptr;
  dstest::CountingRenderer* renderer = nullptr;
  std::unique_ptr<dstest::TestGraph> graph;
  std::unique_ptr<ZtClip> clip;
  std::unique_ptr<ZtClipInst> clipInst;
  CEditorInputPin* pin = nullptr;
};

TEST_F(EditorInputPins, AFrameServesUntilHalfAFrameAfterItsStartAndTheSourceWaits) {
  Start(0, 10.0);
  Samples samples(24);
  // A zero-length sample is taken but not stored.
  EXPECT_EQ(pin->Receive(samples.Make(0, kFrame, 0, 9).Get()), S_OK);
  auto first = Push(samples.Make(0, kFrame, 24, 1));
  ASSERT_TRUE(Returns(first));
  EXPECT_EQ(first.get(), S_OK);
  // The ring holds one frame: the next store waits for the composer.
  auto second = Push(samples.Make(kFrame, 2 * kFrame, 24, 2));
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  struct Fetch {
    std::int64_t t;
    BYTE frame;
  } fetches[] = {{0, 1}, {kFrame / 2, 1}, {kFrame / 2 + 1, 2}, {kFrame, 2}};
  for (const Fetch& f : fetches) {
    SCOPED_TRACE(f.t);
    int size = 0;
    BYTE* p = Video()->FetchFrame(f.t, &size, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 24);
    EXPECT_EQ(p[0], f.frame);
  }
  ASSERT_TRUE(Returns(second));
  EXPECT_EQ(second.get(), S_OK);
  // A frame stamped after the time asked for is still used.
  auto later = Push(samples.Make(5 * kFrame, 6 * kFrame, 24, 3));
  int size = 0;
  BYTE* p = Video()->FetchFrame(3 * kFrame, &size, 0);
  ASSERT_TRUE(Returns(later));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 3);
  Stop();
}

TEST_F(EditorInputPins, ASourcePastTheClipsEndIsHeldUntilAFlushOrAStop) {
  for (bool flush : {true, false}) {
    SCOPED_TRACE(flush);
    Start(0, 0.08);  // two frames
    Samples samples(24);
    auto first = Push(samples.Make(0, kFrame, 24, 1));
    ASSERT_TRUE(Returns(first));
    int size = 0;
    ASSERT_NE(Video()->FetchFrame(0, &size, 0), nullptr);
    auto past = Push(samples.Make(2 * kFrame, 3 * kFrame, 24, 3));
    EXPECT_EQ(past.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_TRUE(pin->EndOfData());
    if (flush) {
      pin->BeginFlush();
      ASSERT_TRUE(Returns(past));
      EXPECT_EQ(past.get(), S_FALSE);
      pin->EndFlush();
    } else {
      auto stop = std::async(std::launch::async, [this] { graph->control->Stop(); });
      ASSERT_TRUE(Returns(past));
      EXPECT_EQ(past.get(), S_FALSE);
      ASSERT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }
    Stop();
  }
}

TEST_F(EditorInputPins, AStopWhileThePinSeeksItsSourceReturns) {
  // The source restarts (flushing the pin) inside each seek; the stop comes
  // while the pin's thread may be seeking.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Start(0, 10.0, /*connectSource=*/true);
    int size = 0;
    EXPECT_NE(Video()->FetchFrame(0, &size, 0), nullptr);
    auto fetch = std::async(std::launch::async, [&] { return Video()->FetchFrame(kFrame * (round + 5), &size, 1); });
    auto stop = std::async(std::launch::async, [this] { graph->control->Stop(); });
    ASSERT_EQ(stop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    ASSERT_EQ(fetch.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    Stop();
  }
}

// Blocks of 1152 stereo sample frames (4608 bytes) from samples of 576
// frames, each 120000 units long.
TEST_F(EditorInputPins, AudioBlocksFollowTheSourcesTimes) {
  constexpr LONG kHalf = 576 * 4;
  struct Piece {
    std::int64_t start;
    BYTE value;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    std::int64_t t;               // fetch time
    std::vector<BYTE> halves;     // the block's two halves; 0 is silence
  } cases[] = {
      {"contiguous", {{0, 1}, {120000, 2}}, 0, {1, 2}},
      // 0.05 s late: moved to follow the first sample.
      {"small jitter", {{0, 1}, {120000 + 500000, 2}}, 0, {1, 2}},
      // 0.2 s later into a half-full block: padded with silence.
      {"jump, half full", {{0, 1}, {120000 + 2000000, 2}, {120000 + 2000000 + 120000, 3}}, 0, {1, 0}},
      // ... and the sample after the jump is heard at its own time.
      {"after the jump", {{0, 1}, {120000 + 2000000, 2}, {120000 + 2000000 + 120000, 3}}, 120000 + 2000000, {2, 3}},
      // A block for later leaves silence for an earlier time.
      {"early request", {{2000000, 1}, {2120000, 2}}, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(1, 10.0);
    Audio()->m_nBlockAlign = 4;
    Samples samples(kHalf);
    std::vector<std::future<HRESULT>> pushes;
    auto pusher = std::async(std::launch::async, [&] {
      for (const Piece& p : c.pieces)
        if (pin->Receive(samples.Make(p.start, p.start + 120000, kHalf, p.value).Get()) != S_OK) return false;
      return true;
    });
    int size = 0;
    const BYTE* block = Audio()->FetchAudioBlock(c.t, &size, 0);
    ASSERT_EQ(size, 2 * kHalf);
    EXPECT_EQ(block[0], c.halves[0]);
    EXPECT_EQ(block[kHalf - 1], c.halves[0]);
    EXPECT_EQ(block[kHalf], c.halves[1]);
    EXPECT_EQ(block[2 * kHalf - 1], c.halves[1]);
    // The pin is refused or released by the stop; it goes only once the
    // source's thread is done with it.
    graph->control->Stop();
    ASSERT_EQ(pusher.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    Stop();
  }
}

// Blocks in quarters of 288 sample frames (1152 bytes); 0 is silence.
struct Fetched {
  std::int64_t t;
  std::vector<BYTE> quarters;
};

// Pushes pieces of 576 stereo frames (each 120000 units long) on a thread
// of its own, optionally ending the stream, and checks what the composer
// fetches. Pieces: {start time, value}.
void ExpectBlocks(CEditorInputPin* pin, const std::vector<std::pair<std::int64_t, BYTE>>& pieces, bool endOfStream,
                  const std::vector<Fetched>& fetches) {
  constexpr LONG kHalf = 576 * 4, kQuarter = kHalf / 2;
  Samples samples(kHalf);
  auto pusher = std::async(std::launch::async, [&] {
    for (const auto& [start, value] : pieces)
      if (pin->Receive(samples.Make(start, start + 120000, kHalf, value).Get()) != S_OK) return;
    if (endOfStream) pin->EndOfStream();
  });
  for (const Fetched& f : fetches) {
    SCOPED_TRACE(f.t);
    int size = 0;
    const BYTE* block = static_cast<CAudioEditorInputPin*>(pin)->FetchAudioBlock(f.t, &size, 0);
    ASSERT_EQ(size, 4 * kQuarter);
    for (size_t q = 0; q < 4; ++q) {
      EXPECT_EQ(block[q * kQuarter], f.quarters[q]) << "quarter " << q;
      EXPECT_EQ(block[(q + 1) * kQuarter - 1], f.quarters[q]) << "quarter " << q;
    }
  }
  pin->BeginFlush();  // lets a held source go
  pin->EndFlush();
  ASSERT_EQ(pusher.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

// A source opened from a URL is taken as it comes: a gap is filled with
// silence (over as many blocks as it takes) and early data is copied
// where it arrives, neither moved nor dropped. Each stream ends after its
// pieces.
TEST_F(EditorInputPins, StreamSoundFillsGapsWithSilenceAndKeepsEarlyData) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::int64_t, BYTE>> pieces;
    std::vector<Fetched> fetches;
  } cases[] = {
      // 60000 units (288 frames) late: silence, then the piece.
      {"gap", {{0, 1}, {180000, 2}, {300000, 3}}, {{0, {1, 1, 0, 2}}, {240000, {2, 3, 3, 0}}}},
      // Two blocks late: the rest of the block and one whole block silent.
      {"long gap", {{0, 1}, {600000, 2}}, {{0, {1, 1, 0, 0}}, {240000, {0, 0, 0, 0}}, {480000, {0, 0, 2, 2}}}},
      // 0.2 s early: copied all the same (a file's sound would be padded).
      {"early", {{2000000, 1}, {120000, 2}}, {{2000000, {1, 1, 2, 2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(1, 10.0);
    Audio()->m_bStreamSource = true;
    ExpectBlocks(pin, c.pieces, true, c.fetches);
    Stop();
  }
}

// The first block of a source connected for a time starts at that time:
// earlier sound is cut, a later start is preceded by silence. Sound past
// the clip's out point is silence, and the last, partly filled block of a source
// that ends is not lost.
TEST_F(EditorInputPins, SoundStartsAtTheTimeAskedForAndEndsWithTheClip) {
  struct Case {
    const char* name;
    double clipSeconds;
    bool align;
    std::int64_t alignTo;
    std::vector<std::pair<std::int64_t, BYTE>> pieces;
    bool endOfStream;
    std::vector<Fetched> fetches;
  } cases[] = {
      {"cut to the time", 10.0, true, 60000, {{0, 1}, {120000, 2}, {240000, 3}}, false, {{60000, {1, 2, 2, 3}}}},
      {"silence before", 10.0, true, -60000, {{0, 1}, {120000, 2}}, false, {{-60000, {0, 1, 1, 2}}}},
      // Out point 0.03 s: half of the third piece, then silence and no more.
      {"out point", 0.03, false, 0, {{0, 1}, {120000, 2}, {240000, 3}, {360000, 4}}, false,
       {{0, {1, 1, 2, 2}}, {240000, {3, 0, 0, 0}}, {480000, {0, 0, 0, 0}}}},
      {"end of stream", 10.0, false, 0, {{0, 1}}, true, {{0, {1, 1, 0, 0}}, {240000, {0, 0, 0, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(1, c.clipSeconds);
    if (c.align) Audio()->AlignTo(c.alignTo);
    ExpectBlocks(pin, c.pieces, c.endOfStream, c.fetches);
    Stop();
  }
}

// A clip whose file cannot be connected is told once and stays silent; it
// is not left marked as being connected: after an edit of the clip it is
// tried again.
TEST_F(EditorInputPins, ASourceThatFailsIsToldOnceAndTriedAgainAfterAnEdit) {
  Start(1, 10.0);
  inst->m_pAudioEditor = editor;
  inst->m_pGraph = graph->graph.Get();
  const std::string path = zt_test::ScratchRoot() + "/pins-gone.wav";
  {
    // A WAV header with no sound is enough to open the file.
    std::ofstream f(path, std::ios::binary);
    f << "RIFF";
  }
  auto* file = static_cast<ZtFile*>(ZteeOpenFile(path.c_str(), hJoblist));
  ASSERT_NE(file, nullptr);
  std::remove(path.c_str());
  ZtClip gone(file, 0.0, 1.0, 0.0);
  gone.m_nKind = ZtTrackAudio;
  ZtClipInst goneInst(&gone, inst.get(), nullptr);
  int size = 0;
  EXPECT_EQ(inst->FetchClipSample(&goneInst, 0, &size), nullptr);
  EXPECT_EQ(inst->FetchClipSample(&goneInst, kBlock, &size), nullptr);
  EXPECT_EQ(Told("not connected"), 1u);
  goneInst.SyncWithClip();
  EXPECT_EQ(inst->FetchClipSample(&goneInst, 2 * kBlock, &size), nullptr);
  EXPECT_EQ(Told("not connected"), 2u);
  EXPECT_EQ(inst->FindPinOfClip(&goneInst), nullptr);
  EXPECT_EQ(editor->InputPinCount(), 1);
  inst->m_pAudioEditor = nullptr;
  inst->m_pGraph = nullptr;
  Stop();
}

}  // namespace

namespace {

// A source faster than the composer assembles up to 16 blocks ahead and is
// then held; it goes on once the composer has taken half of them, and the
// composer gets every block in order at its time.
TEST_F(EditorInputPins, SoundIsAssembledUpToSixteenBlocksAhead) {
  constexpr LONG kHalf = 576 * 4;
  constexpr int kPieces = 48;  // 24 blocks
  Start(1, 10.0);
  Samples samples(kHalf);
  std::atomic<int> accepted{0};
  auto pusher = std::async(std::launch::async, [&] {
    for (int i = 0; i < kPieces; ++i) {
      if (pin->Receive(samples.Make(i * 120000, (i + 1) * 120000, kHalf, static_cast<BYTE>(i + 1)).Get()) != S_OK)
        return false;
      ++accepted;
    }
    return true;
  });
  auto waitFor = [&](int n) {
    for (int i = 0; i < 500 && accepted.load() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return accepted.load();
  };
  ASSERT_EQ(waitFor(32), 32);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // longer than a poll of the held source
  EXPECT_EQ(accepted.load(), 32);
  auto fetch = [&](int block) {
    SCOPED_TRACE(block);
    int size = 0;
    const BYTE* p = Audio()->FetchAudioBlock(block * kBlock, &size, 0);
    ASSERT_EQ(size, 2 * kHalf);
    EXPECT_EQ(p[0], 2 * block + 1);
    EXPECT_EQ(p[2 * kHalf - 1], 2 * block + 2);
  };
  for (int b = 0; b < 7; ++b) fetch(b);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(accepted.load(), 32);  // nine blocks still ready: the source stays held
  fetch(7);
  EXPECT_EQ(waitFor(kPieces), kPieces);
  for (int b = 8; b < kPieces / 2; ++b) fetch(b);
  ASSERT_EQ(pusher.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(pusher.get());
}

}  // namespace

namespace {

// A stream-buffer source stamps from zero after a seek: with the time-base
// flag its first sample after a flush is taken at the seek target (2 s),
// else at the start of its segment (5 s). A sample refused while the
// filter stopped leaves the first sample still to come.
TEST_F(EditorInputPins, AStreamBufferSourcesFirstSampleTakesTheSeekTarget) {
  constexpr LONG kBlockBytes = 1152 * 4;
  struct Case {
    const char* name;
    bool timeBase;
    bool refusedFirst;
    std::int64_t expected;
  } cases[] = {
      {"segment start", false, false, 50000000},
      {"seek target", true, false, 20000000},
      {"refused while stopped", true, true, 20000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(1, 10.0);
    Samples samples(kBlockBytes);
    pin->m_bTimeBase = c.timeBase;
    pin->m_llSeekTarget = 20000000;
    if (c.refusedFirst) {
      graph->control->Stop();
      EXPECT_EQ(pin->Receive(samples.Make(0, kBlock, kBlockBytes, 9).Get()), VFW_E_WRONG_STATE);
      ASSERT_EQ(graph->control->Pause(), S_OK);
      {
        // The empty range has ended again and its end emptied the pins.
        std::unique_lock<std::mutex> l(renderer->mutex);
        renderer->cv.wait(l, [&] { return renderer->eosCount >= 2; });
      }
      pin->NewSegment(50000000, 100000000, 1.0);
    } else {
      pin->NewSegment(50000000, 100000000, 1.0);
      pin->BeginFlush();
      pin->EndFlush();
    }
    EXPECT_EQ(pin->Receive(samples.Make(0, kBlock, kBlockBytes, 7).Get()), S_OK);
    EXPECT_EQ(pin->EndOfStream(), S_OK);
    int size = 0;
    const BYTE* block = Audio()->FetchAudioBlock(c.expected, &size, 0);
    EXPECT_EQ(block[0], 7);
    EXPECT_EQ(block[kBlockBytes - 1], 7);
    Stop();
  }
}

}  // namespace

// The preview player over real filter graphs and the transport's rules.
#include <storyboard/Playback.h>
#include <storyboard/PlayerWnd.h>

#include <dshow/base_filter.h>

#include <QApplication>

#include <atomic>
#include <thread>
#include <vector>

#include "storyboard_fixture.h"

namespace {

// A filter without pins whose state queries record their time-out and, when
// told, answer that the state is still changing.
class StateProbe final : public CBaseFilter {
 public:
  // Bases are built before members, so m_lock is passed here by address before its own constructor
  // has run. A null timeouts pointer switches the recording off.
  explicit StateProbe(std::vector<DWORD>* timeouts)
      : CBaseFilter("state probe", nullptr, &m_lock, GUID_NULL), m_timeouts(timeouts) {}
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  HRESULT GetState(DWORD ms, FILTER_STATE* state) override {
    // Recorded before the state is read, so a query also counts when the answer is replaced below.
    if (m_timeouts) m_timeouts->push_back(ms);
    const HRESULT hr = CBaseFilter::GetState(ms, state);
    // The base class has already filled in *state, so a changing probe still names the state it is
    // heading for. The code returned is a success code, which a plain SUCCEEDED test would not
    // tell from S_OK.
    return m_bChanging ? VFW_S_STATE_INTERMEDIATE : hr;
  }
  bool m_bChanging = false;

 private:
  CCritSec m_lock;
  // Not owned: it points into the ProbeSource, which must outlive the graph that holds this
  // filter.
  std::vector<DWORD>* m_timeouts;
};

// Collects what the player reports through its plain function callbacks. Attach passes the
// recorder itself as the user pointer, and the static functions cast it back, so a recorder must
// be declared before its player and outlive it.
struct Recorder {
  std::vector<int> open;
  std::vector<std::pair<int, int>> states;
  std::vector<std::pair<double, double>> positions;
  int errors = 0;
  static void Open(void* u, int c) { static_cast<Recorder*>(u)->open.push_back(c); }
  static void State(void* u, int a, int b) { static_cast<Recorder*>(u)->states.push_back({a, b}); }
  static void Error(void* u, int, const char*, const char*, int) { ++static_cast<Recorder*>(u)->errors; }
  static void Position(void* u, double a, double b) { static_cast<Recorder*>(u)->positions.push_back({a, b}); }
  void Attach(CPlayerWnd& p) { p.SetCallbacks(this, Open, State, Error, Position); }
};

// A source for OpenSource: Build receives the struct as its data pointer and fills the player's
// graph with one probe. The struct must outlive the player, because the probe writes into
// timeouts.
struct ProbeSource {
  std::vector<DWORD> timeouts;
  StateProbe* probe = nullptr;
  static void Build(void* data, IUnknown* graph) {
    auto* self = static_cast<ProbeSource*>(data);
    ComPtr<IGraphBuilder> builder;
    graph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(builder.GetAddressOf()));
    // A new filter starts with a reference count of zero. The query below takes the first
    // reference for f, AddFilter adds the graph's own, and when f goes the graph is left as owner.
    // The raw probe pointer is therefore valid just as long as the graph keeps the filter.
    self->probe = new StateProbe(&self->timeouts);
    ComPtr<IBaseFilter> f;
    self->probe->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(f.GetAddressOf()));
    builder->AddFilter(f.Get(), L"Probe");
  }
};

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZtTestApp();
    ASSERT_EQ(ZteeInitialize(), 1);  // registers the graph classes
  }
  // Runs after the locals of the test body are gone, so the player has been destroyed before the
  // engine shuts down.
  void TearDown() override { ZteeUninitialize(); }
};

}  // namespace

TEST(PlaybackTimes, TimeCodesAndSplits) {
  // The last field counts sixtieths of a second, and the time is rounded to the nearest one before
  // it is split. So 59.999 * 60 = 3599.94 becomes 3600, a full minute, while 0.0083 gives 0.498
  // and stays 0. Hours run on past 24.
  struct Code {
    double t;
    const char* text;
  } codes[] = {{3723.5, "01:02:03:30"}, {0.0, "00:00:00:00"}, {59.999, "00:01:00:00"}, {0.0083, "00:00:00:00"},
               {0.0084, "00:00:00:01"}, {86399.99, "23:59:59:59"}, {360000.0, "100:00:00:00"}};
  for (const Code& c : codes) EXPECT_EQ(CPlayback::FormatTimeCode(c.t), c.text) << c.t;
  // SplitTime cuts off where the time code rounds: 59.999 stays at 59 s and frame 59, and 0.0166 *
  // 60 = 0.996 is still frame 0.
  struct Split {
    double t;
    int h, m, s, f;
  } splits[] = {{59.999, 0, 0, 59, 59}, {3723.5, 1, 2, 3, 30}, {60.0, 0, 1, 0, 0}, {0.0166, 0, 0, 0, 0}};
  for (const Split& c : splits) {
    int h = -1, m = -1, s = -1, f = -1;
    CPlayback::SplitTime(c.t, &h, &m, &s, &f);
    EXPECT_EQ(std::vector<int>({h, m, s, f}), std::vector<int>({c.h, c.m, c.s, c.f})) << c.t;
  }
}

TEST(PlaybackTimes, AspectFit) {
  // The picture keeps its proportions and is centred, with fractions cut off. 1280x720 in 640x480
  // gets height 640 * 720 / 1280 = 360 and top (480 - 360) / 2 = 60; 720x480 gets 426 from 426.67.
  // A picture without a size takes the whole client area.
  struct Fit {
    int w, h, cw, ch;
    QRect r;
  } fits[] = {{640, 480, 640, 480, {0, 0, 640, 480}},  {1280, 720, 640, 480, {0, 60, 640, 360}},
              {480, 640, 640, 480, {140, 0, 360, 480}}, {720, 480, 640, 480, {0, 27, 640, 426}},
              {100, 100, 641, 480, {80, 0, 480, 480}},  {0, 0, 640, 480, {0, 0, 640, 480}}};
  for (const Fit& f : fits) EXPECT_EQ(CPlayerWnd::FitRect(f.w, f.h, f.cw, f.ch), f.r) << f.w << "x" << f.h;
}

TEST_F(PlayerTest, OpeningASecondSourceReleasesTheFirst) {
  Recorder rec;
  ProbeSource first, second;
  CPlayerWnd player;  // released first: its last queries reach the probes
  rec.Attach(player);
  ASSERT_EQ(player.OpenSource(&ProbeSource::Build, &first), S_OK);
  EXPECT_EQ(player.GetState(), 0);  // left stopped
  EXPECT_TRUE(player.AudioOnly());  // no renderer: nothing to show
  player.Run();
  EXPECT_EQ(player.GetState(), 2);
  ASSERT_EQ(player.OpenSource(&ProbeSource::Build, &second), S_OK);
  // 4 reports an open graph and 0 a closed one: the second open first closes the first source.
  EXPECT_EQ(rec.open, std::vector<int>({4, 0, 4}));
  // The first pair comes from Run, the second from closing the running graph, so listeners see it
  // stop before the new source opens.
  EXPECT_EQ(rec.states, (std::vector<std::pair<int, int>>{{0, 2}, {2, 0}}));
  EXPECT_EQ(player.GetState(), 0);
  // Seeking a stopped graph leaves it paused.
  player.SetPosition(1.5);
  EXPECT_EQ(player.GetState(), 1);
  ASSERT_EQ(rec.positions.size(), 1u);
  EXPECT_EQ(rec.positions[0].second, 1.5);
  // Without arguments, Open closes what is loaded; position and duration then read 0.
  player.Open();
  EXPECT_EQ(rec.open.back(), 0);
  EXPECT_TRUE(player.HasGraph());  // the flag stays until a new project clears it
  EXPECT_EQ(player.GetPosition(), 0.0);
  EXPECT_EQ(player.GetDuration(), 0.0);
}

TEST_F(PlayerTest, StateQueriesNeverWaitForTheGraph) {
  Recorder rec;
  ProbeSource src;
  CPlayerWnd player;
  rec.Attach(player);
  ASSERT_EQ(player.OpenSource(&ProbeSource::Build, &src), S_OK);
  src.probe->m_bChanging = true;  // every query finds the graph still changing state
  player.Run();
  EXPECT_EQ(player.GetState(), 2);  // the state it is going to
  player.Pause();
  EXPECT_EQ(player.GetState(), 1);
  player.SetPosition(0.0);
  player.Stop();
  EXPECT_EQ(player.GetState(), 0);
  // Without this check the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(src.timeouts.empty());
  for (DWORD ms : src.timeouts) EXPECT_EQ(ms, 0u);
}

TEST_F(PlayerTest, GraphCreationFailureReportsAnError) {
  Recorder rec;
  CPlayerWnd player;
  rec.Attach(player);
  // Replaces the step that creates the graph, so the open fails before there is anything to build
  // into.
  player.m_createGraph = [](IGraphBuilder** g) {
    *g = nullptr;
    return E_OUTOFMEMORY;
  };
  ProbeSource src;
  EXPECT_EQ(player.OpenSource(&ProbeSource::Build, &src), E_OUTOFMEMORY);
  EXPECT_EQ(rec.errors, 1);
  // A failed open goes to the error callback alone; the open state neither changes nor is
  // reported.
  EXPECT_TRUE(rec.open.empty());
  EXPECT_EQ(player.OpenState(), 0);
  // Commands without a graph do nothing: the state stays 0 and no position is reported.
  player.Run();
  player.SetPosition(2.0);
  EXPECT_EQ(player.GetState(), 0);
  EXPECT_TRUE(rec.positions.empty());
}

// A render graph that another thread runs and lets go while the player shows it.
TEST_F(PlayerTest, AttachedGraphOutlivesTheThreadThatRunsIt) {
  Recorder rec;
  ProbeSource src;
  CPlayerWnd player;
  rec.Attach(player);
  // Holds the one reference from CoCreateInstance, which the worker gives up. The main thread must
  // not use this pointer once step has gone to 2.
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  ProbeSource::Build(&src, graph);
  // The handshake: 1 means the graph runs, 2 that the player has attached and been checked, 3 that
  // the worker has dropped its reference.
  std::atomic<int> step{0};
  std::thread worker([&] {
    ComPtr<IMediaControl> control;
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.GetAddressOf()));
    control->Run();
    step = 1;
    while (step < 2) std::this_thread::yield();
    control->Stop();
    control = nullptr;
    graph->Release();  // the render is over: the worker's reference goes
    step = 3;
  });
  while (step < 1) std::this_thread::yield();
  // Checks from here to the join use EXPECT, since an ASSERT would return and destroy a thread
  // that is still joinable, which ends the process.
  EXPECT_EQ(player.AttachGraph(graph, 1), 0);
  EXPECT_EQ(player.GetState(), 2);  // at once
  EXPECT_EQ(rec.open, std::vector<int>({4}));
  step = 2;
  // Keeps querying while the worker stops and releases the graph, so the calls overlap the release
  // and the player must live on its own reference.
  while (step < 3) {
    player.UpdateState();
    player.GetPosition();
    player.GetDuration();
  }
  worker.join();
  player.UpdateState();
  EXPECT_EQ(player.GetState(), 0);
  // Attaching null lets the graph go and reports the closed state.
  EXPECT_EQ(player.AttachGraph(nullptr, 1), 0);
  EXPECT_EQ(rec.open, std::vector<int>({4, 0}));
}

namespace {

// Stands in for the window around the transport: tests set the flags it answers with and read back
// the counters and the last visibility given to each control id.
struct FakeLinks : IPlaybackLinks {
  int frameMode = 0;
  bool camera = false, recording = false, stopAtEnd = true;
  int stops = 0;
  std::map<int, bool> shown;
  void OnFrameMode() override { ++frameMode; }
  bool CameraMode() override { return camera; }
  bool Recording() override { return recording; }
  bool StopRecordAtEnd() override { return stopAtEnd; }
  void StopRecording() override { ++stops; }
  void GetLiveFrameSize(int* w, int* h) override { *w = 64, *h = 48; }
  void ShowControl(int id, bool show) override { shown[id] = show; }
  void FocusTimeline() override {}
};

class TransportTest : public StoryboardTest {
 protected:
  FakeLinks links;
};

}  // namespace

TEST_F(TransportTest, FrameStartsSkipZeroLengthFrames) {
  CPlayback pb(host, *sb, links);
  EXPECT_EQ(pb.GetLastFrameStart(), 0.0);
  EXPECT_EQ(pb.GetNextFrameStart(0.3), 0.3);  // empty row: the position itself
  AddPictures(4);  // 0.0 0.2 0.4 0.6
  ZtHandle second = Frame(2)->m_hClip;
  // Squeezes the second frame to no length, so its start must never be offered as a stop.
  ASSERT_TRUE(ZteeMoveClip(sb->TrackVideo1(), second, 0.0, 0.0, 0.2));
  ASSERT_EQ(ZteeGetEndTime(second) - ZteeGetStartTime(second), 0.0);
  // The previous start lies strictly before the position: 0.5 gives 0.4, but 0.4 itself gives 0.0.
  // The next start skips the empty frame, so 0.0 leads to 0.4. From the last start onwards there
  // is nothing to go to, and the position comes back: 0.7 gives 0.7.
  struct Case {
    double p, prev, next;
  } cases[] = {{0.0, 0.0, 0.4},  {0.1, 0.0, 0.4},    {0.2, 0.0, 0.4}, {0.4, 0.0, 0.6},
               {0.5, 0.4, 0.6},  {0.6, 0.4, 0.6},    {0.7, 0.6, 0.7}, {0.396 + 0.005, 0.4, 0.6},
               // a seek to 0.6 reads back through 100-ns units
               {6000000 * 0.0000001, 0.4, 0.6}};
  for (const Case& c : cases) {
    EXPECT_NEAR(pb.GetPrevFrameStart(c.p), c.prev, 1e-9) << c.p;
    EXPECT_NEAR(pb.GetNextFrameStart(c.p), c.next, 1e-9) << c.p;
  }
  EXPECT_NEAR(pb.GetLastFrameStart(), 0.6, 1e-9);
}

TEST_F(TransportTest, RepeatToggleAndCommandsWithoutAGraph) {
  CPlayback pb(host, *sb, links);
  // Repeat and one-step are two faces of one flag: each command sets its own value and swaps which
  // of the two controls is visible.
  pb.OnRepeat();
  EXPECT_EQ(pb.m_bRepeat, 0);
  EXPECT_FALSE(links.shown[20268]);
  EXPECT_TRUE(links.shown[20269]);
  pb.OnOneStep();
  EXPECT_EQ(pb.m_bRepeat, 1);
  EXPECT_TRUE(links.shown[20268]);
  EXPECT_FALSE(links.shown[20269]);
  // No player, no graph: the stepping commands only switch to frame view.
  pb.OnFirst();
  pb.OnLast();
  pb.OnPrev();
  pb.OnNext();
  EXPECT_EQ(links.frameMode, 4);
  EXPECT_TRUE(links.shown[20167]);  // First shows Play
  EXPECT_EQ(pb.m_bUserPaused, 1);
}

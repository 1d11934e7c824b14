// The preview graph's seeking gate: changes pass while the gate allows (or
// when no gate is set) and are refused, and say so, while it refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <com/comptr.h>
#include <engine/ZtDsGraph.h>
#include <engine/ZtEngine.h>
#include <engine/ZtRenderers.h>
#include <media/media.h>
#include <render/SeekerGraph.h>
#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/scratch.h>

namespace {

// Each byte becomes one wide character with no decoding, so the result names the same file only
// when the path is plain ASCII.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The gate's answer: zero lets a change through, nonzero refuses it. SetUp does not reset it, so a
// test that sets it puts it back to 0.
int g_refuse = 0;
void* g_context = nullptr;
int g_argument = -1;
// Records what it was called with before answering, so a test can check the arguments even when
// the change is refused.
int Gate(void* context, int argument) {
  g_context = context;
  g_argument = argument;
  return g_refuse;
}

class SeekerGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZteeInitialize();
    ZtMediaRegisterFilters();
    std::string errors;
    wav = zt_test::MakeWithFfmpeg(zt_test::ScratchRoot() + "/seeker.wav",
                                  zt_test::Words("-f lavfi -i sine=duration=4 -c:a pcm_s16le -ac 2"), &errors);
    ASSERT_FALSE(wav.empty()) << errors;
    // A new object starts with a reference count of zero; the QueryInterface below takes the first
    // reference, which graph then owns.
    seeker = new CSeekerGraph(CLSID_FilterGraph);
    ASSERT_EQ(seeker->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(graph.GetAddressOf())), S_OK);
    // A sound file into a null renderer: a graph that can seek.
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(graph->AddSourceFilter(Wide(wav).c_str(), L"File 0", source.GetAddressOf()), S_OK);
    HRESULT hr = S_OK;
    auto* renderer = new CNullAudioRenderer(nullptr, &hr);
    ComPtr<IBaseFilter> sink;
    ASSERT_EQ(renderer->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(sink.GetAddressOf())), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Get(), L"Sound"), S_OK);
    ComPtr<IPin> pin;
    ASSERT_EQ(sink->FindPin(L"Input", pin.GetAddressOf()), S_OK);
    ComPtr<IPin> out;
    ASSERT_EQ(DsGraph_FindPin(source.Get(), 0, out.GetAddressOf()), S_OK);
    ASSERT_EQ(graph->Connect(out.Get(), pin.Get()), S_OK);
  }
  void TearDown() override {
    // Drops the fixture's reference while the engine is still up. From here on seeker may dangle
    // and must not be used.
    graph.Reset();
    ZteeUninitialize();
  }
  // Starts from -1, so a call that fails without writing cannot pass for a real position.
  LONGLONG Position(IMediaSeeking* s) {
    LONGLONG t = -1;
    EXPECT_EQ(s->GetCurrentPosition(&t), S_OK);
    return t;
  }
  std::string wav;
  CSeekerGraph* seeker = nullptr;  // lives with the graph's references
  ComPtr<IGraphBuilder> graph;
};

TEST_F(SeekerGraphTest, ChangesPassWithoutAGateAndAreRefusedWhileItRefuses) {
  ComPtr<IMediaSeeking> a, b;
  ComPtr<IMediaPosition> position;
  ASSERT_EQ(graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(a.GetAddressOf())), S_OK);
  ASSERT_EQ(graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(b.GetAddressOf())), S_OK);
  ASSERT_EQ(graph->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(position.GetAddressOf())), S_OK);
  EXPECT_NE(a.Get(), b.Get());  // one pass-through per request, one graph behind them
  // The graph's other interfaces are its own.
  ComPtr<IMediaControl> control;
  EXPECT_EQ(seeker->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.GetAddressOf())), S_OK);

  // No gate set: seeking passes through.
  LONGLONG t = 10000000;
  EXPECT_EQ(a->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  // Set through a and read through b: both reach the same graph. In units of 100 ns, 10000000 is
  // second 1 of the 4-second sound.
  EXPECT_EQ(Position(b.Get()), 10000000);

  // The gate is set after a, b and position were handed out, so it has to govern interfaces that
  // callers already hold.
  seeker->SetGate(Gate, this, 7);
  g_refuse = 1;
  t = 20000000;
  EXPECT_EQ(a->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), E_FAIL);
  EXPECT_EQ(a->SetRate(2.0), E_FAIL);
  EXPECT_EQ(position->put_CurrentPosition(3.0), E_FAIL);  // refused, and said so
  EXPECT_EQ(position->put_StopTime(3.0), E_FAIL);
  EXPECT_EQ(position->put_PrerollTime(1.0), E_FAIL);
  EXPECT_EQ(position->put_Rate(2.0), E_FAIL);
  // Still second 1, not the 2 or 3 seconds asked for above: a refused change leaves the graph
  // where it was.
  EXPECT_EQ(Position(a.Get()), 10000000);
  EXPECT_EQ(g_context, this);  // the gate hears whom it answers for
  EXPECT_EQ(g_argument, 7);
  // Reading is not gated: GetRate succeeds while the gate refuses, and 1.0 shows that the refused
  // SetRate(2.0) had no effect.
  double rate = 0;
  EXPECT_EQ(a->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  EXPECT_EQ(a->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);  // not a change of position

  g_refuse = 0;
  // The gate stays set and now returns zero. IMediaPosition counts in seconds, so 3.0 reads back
  // as 30000000 units of 100 ns.
  EXPECT_EQ(position->put_CurrentPosition(3.0), S_OK);
  EXPECT_EQ(Position(a.Get()), 30000000);
}

TEST(SeekerGraph, WithoutAGraphOnlyItsOwnUnknownAnswers) {
  auto* seeker = new CSeekerGraph(GUID_NULL);
  seeker->AddRef();
  // Non-null at first, so the first null check proves that a failed query clears the pointer.
  void* p = reinterpret_cast<void*>(1);
  for (REFIID riid : {IID_IGraphBuilder, IID_IMediaSeeking, IID_IMediaPosition, IID_IMediaControl}) {
    EXPECT_EQ(seeker->QueryInterface(riid, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
  }
  IUnknown* unknown = nullptr;
  ASSERT_EQ(seeker->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // AddRef made the count 1 and the query 2, so the two releases return 1 and then 0, the last one
  // ending the object.
  EXPECT_EQ(unknown->Release(), 1u);
  EXPECT_EQ(seeker->Release(), 0u);
}

}  // namespace

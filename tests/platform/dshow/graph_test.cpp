#include <gtest/gtest.h>

#include <dshow/streams.h>

#include "test_filters.h"

using namespace dstest;

namespace {

struct Chain {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  PushSource* src;
  CountingRenderer* ren;
  ComPtr<IBaseFilter> srcRef, renRef;

  explicit Chain(PushSource* s, CountingRenderer* r = new CountingRenderer) : src(s), ren(r) {
    srcRef = ComPtr<IBaseFilter>(src->Filter());
    renRef = ComPtr<IBaseFilter>(ren->Filter());
    graph.Attach(NewGraph());
    graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.GetAddressOf()));
    graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.GetAddressOf()));
    EXPECT_EQ(S_OK, graph->AddFilter(src->Filter(), L"Source"));
    EXPECT_EQ(S_OK, graph->AddFilter(ren->Filter(), L"Renderer"));
    ComPtr<IPin> out, in;
    out.Attach(FirstPin(src->Filter(), PINDIR_OUTPUT));
    in.Attach(FirstPin(ren->Filter(), PINDIR_INPUT));
    EXPECT_EQ(S_OK, graph->ConnectDirect(out.Get(), in.Get(), nullptr));
  }
  // The next event, or 0 when none comes within the time-out.
  LONG NextEvent(LONG ms = 5000) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&code, &p1, &p2, ms) != S_OK) return 0;
    events->FreeEventParams(code, p1, p2);
    return code;
  }
};

TEST(Graph, PushSourceDeliversEverySampleAndCompletes) {
  Chain c(new PushSource(25));
  ASSERT_EQ(S_OK, c.control->Run());
  EXPECT_EQ(EC_COMPLETE, c.NextEvent());
  EXPECT_EQ(25u, c.ren->frames.size());
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(i, c.ren->frames[i]);
    EXPECT_EQ(i * kFrame, c.ren->starts[i]);
  }
  LONG code = 0;
  EXPECT_EQ(S_OK, c.events->WaitForCompletion(0, &code));
  EXPECT_EQ(EC_COMPLETE, code);
  EXPECT_EQ(S_OK, c.control->Stop());
  EXPECT_EQ(0, c.NextEvent(0)) << "one EC_COMPLETE per run";
}

TEST(Graph, RunStopRunDeliversAgain) {
  Chain c(new PushSource(10));
  for (int round = 0; round < 3; ++round) {
    {
      std::lock_guard<std::mutex> l(c.ren->mutex);
      c.ren->frames.clear();
    }
    ASSERT_EQ(S_OK, c.control->Run());
    EXPECT_EQ(EC_COMPLETE, c.NextEvent());
    ASSERT_EQ(S_OK, c.control->Stop());
    EXPECT_EQ(10u, c.ren->frames.size());
  }
}

TEST(Graph, StopReleasesSourceBlockedInGetBuffer) {
  // Two buffers, both kept by the renderer: the source thread blocks in
  // GetBuffer until Stop decommits the allocator.
  auto* ren = new CountingRenderer;
  ren->holdCount = 2;
  Chain c(new PushSource(100, VideoType(), 2), ren);
  ASSERT_EQ(S_OK, c.control->Run());
  ren->WaitFor(2);
  EXPECT_EQ(S_OK, c.control->Stop());
  EXPECT_EQ(2u, ren->frames.size());
  EXPECT_EQ(0, ren->eosCount);
  ren->ReleaseHeld();
}

TEST(Graph, StopReleasesRendererBlockedInReceive) {
  auto* ren = new CountingRenderer;
  ren->gateAfter = 3;
  Chain c(new PushSource(100), ren);
  ASSERT_EQ(S_OK, c.control->Run());
  ren->WaitBlocked();
  // Stop goes renderers first; the renderer's gate opens on the flush that a
  // stop does not send, so open it from here as a renderer's Stop would.
  std::thread opener([&] { ren->OpenGate(); });
  EXPECT_EQ(S_OK, c.control->Stop());
  opener.join();
}

TEST(Graph, StateChangesGoRenderersFirst) {
  Chain c(new PushSource(5));
  OAFilterState s = -1;
  EXPECT_EQ(S_OK, c.control->GetState(0, &s));
  EXPECT_EQ(State_Stopped, s);
  ASSERT_EQ(S_OK, c.control->Pause());
  FILTER_STATE fs;
  c.ren->Filter()->GetState(0, &fs);
  EXPECT_EQ(State_Paused, fs);
  c.src->Filter()->GetState(0, &fs);
  EXPECT_EQ(State_Paused, fs);
  // Paused: the renderer got the samples but holds end of stream back.
  c.ren->WaitFor(5);
  EXPECT_EQ(0, c.NextEvent(50));
  ASSERT_EQ(S_OK, c.control->Run());
  EXPECT_EQ(EC_COMPLETE, c.NextEvent());
  ASSERT_EQ(S_OK, c.control->Stop());
}

TEST(Graph, SeekWhileStoppedStartsAtNewPosition) {
  Chain c(new PushSource(20, VideoType(), 2, true));
  ComPtr<IMediaSeeking> seek;
  ASSERT_EQ(S_OK, c.graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seek.GetAddressOf())));
  LONGLONG dur = 0;
  EXPECT_EQ(S_OK, seek->GetDuration(&dur));
  EXPECT_EQ(20 * kFrame, dur);
  LONGLONG pos = 12 * kFrame;
  ASSERT_EQ(S_OK, seek->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  ASSERT_EQ(S_OK, c.control->Run());
  EXPECT_EQ(EC_COMPLETE, c.NextEvent());
  ASSERT_EQ(8u, c.ren->frames.size());
  EXPECT_EQ(12, c.ren->frames.front());
  EXPECT_EQ(0, c.ren->starts.front()) << "sample times count from the new segment";
  ASSERT_FALSE(c.ren->segments.empty());
  EXPECT_EQ(12 * kFrame, c.ren->segments.back());
}

TEST(Graph, SeekWhileRunningFlushesAndRestarts) {
  auto* ren = new CountingRenderer;
  ren->gateAfter = 3;
  Chain c(new PushSource(40, VideoType(), 2, true), ren);
  ComPtr<IMediaSeeking> seek;
  c.graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seek.GetAddressOf()));
  ASSERT_EQ(S_OK, c.control->Run());
  ren->WaitBlocked();
  {
    std::lock_guard<std::mutex> l(ren->mutex);
    ren->gateAfter = -1;  // the flush releases the blocked sample; later ones pass
  }
  LONGLONG pos = 30 * kFrame;
  ASSERT_EQ(S_OK, seek->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  EXPECT_EQ(EC_COMPLETE, c.NextEvent());
  ASSERT_EQ(S_OK, c.control->Stop());
  ASSERT_EQ(13u, ren->frames.size());
  EXPECT_EQ((std::vector<int>{0, 1, 2}), std::vector<int>(ren->frames.begin(), ren->frames.begin() + 3));
  EXPECT_EQ(30, ren->frames[3]);
  EXPECT_EQ(39, ren->frames.back());
  EXPECT_EQ(0, ren->starts[3]);
}

TEST(Graph, AddFilterNamesAndDuplicates) {
  ComPtr<IGraphBuilder> g;
  g.Attach(NewGraph());
  auto* a = new CountingRenderer;
  auto* b = new CountingRenderer;
  ComPtr<IBaseFilter> ra(a->Filter()), rb(b->Filter());
  EXPECT_EQ(S_OK, g->AddFilter(a->Filter(), L"Renderer"));
  EXPECT_EQ(VFW_S_DUPLICATE_NAME, g->AddFilter(b->Filter(), L"Renderer"));
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(S_OK, g->FindFilterByName(L"Renderer 0001", found.GetAddressOf()));
  EXPECT_EQ(b->Filter(), found.Get());
  FILTER_INFO info{};
  a->Filter()->QueryFilterInfo(&info);
  EXPECT_STREQ(L"Renderer", info.achName);
  EXPECT_EQ(static_cast<IFilterGraph*>(g.Get()), info.pGraph);
  info.pGraph->Release();
  EXPECT_EQ(S_OK, g->RemoveFilter(a->Filter()));
  EXPECT_EQ(VFW_E_NOT_FOUND, g->FindFilterByName(L"Renderer", found.ReleaseAndGetAddressOf()));
}

TEST(Graph, ConnectDirectRefusesWrongTypeAndDirection) {
  ComPtr<IGraphBuilder> g;
  g.Attach(NewGraph());
  auto* src = new PushSource(1, AudioType());
  auto* ren = new CountingRenderer(MEDIATYPE_Video);
  ComPtr<IBaseFilter> rs(src->Filter()), rr(ren->Filter());
  g->AddFilter(src->Filter(), L"S");
  g->AddFilter(ren->Filter(), L"R");
  ComPtr<IPin> out, in;
  out.Attach(FirstPin(src->Filter(), PINDIR_OUTPUT));
  in.Attach(FirstPin(ren->Filter(), PINDIR_INPUT));
  EXPECT_EQ(VFW_E_INVALID_DIRECTION, g->ConnectDirect(in.Get(), out.Get(), nullptr));
  EXPECT_TRUE(FAILED(g->ConnectDirect(out.Get(), in.Get(), nullptr)));
  ComPtr<IPin> peer;
  EXPECT_EQ(VFW_E_NOT_CONNECTED, out->ConnectedTo(peer.GetAddressOf()));
}

}  // namespace

// Building and running filter graphs in tests, tools and benchmarks.
#pragma once

#include <com/comptr.h>
#include <dshow/streams.h>

#include <initializer_list>

namespace dstest {

// A new filter graph manager; with no clock unless asked (it runs as fast as it can).
ComPtr<IGraphBuilder> NewGraph(bool withClock = false);
// The filter's first pin of that direction; null when it has none.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction);

// A graph with the interfaces the tests drive it through.
struct TestGraph {
  explicit TestGraph(bool withClock = false);
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ComPtr<IMediaSeeking> seeking;

  // Adds the filters, named "Filter 1", "Filter 2"... unless added already,
  // and connects each one's first output pin straight to the next one's
  // first input pin, from the source to the sink; the first failure.
  HRESULT Connect(std::initializer_list<IBaseFilter*> filters);
  // The next event code, or 0 when none comes within the time-out.
  LONG NextEvent(LONG timeoutMs = 5000);
  // Runs until the graph completes (or aborts), then stops it; the event
  // code, 0 when the time-out passed first.
  LONG RunToEnd(LONG timeoutMs = 5000);
};

}  // namespace dstest

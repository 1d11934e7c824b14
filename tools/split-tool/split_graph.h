// Builds the splitter's graph for tools and tests: file source, splitter, and
// one payload sink per output pin that connects.
#pragma once

#include <testsupport/payload_sink.h>
#include <testsupport/test_graph.h>

#include <com/comptr.h>
#include <splitter/Mpeg2Splitter.h>

#include <string>
#include <vector>

struct SplitGraph {
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ComPtr<IBaseFilter> source;
  ComPtr<IBaseFilter> splitter;
  struct Output {
    std::wstring name;
    ComPtr<IPin> pin;
    CPayloadSink* sink = nullptr;  // referenced through sinkRef
    ComPtr<IBaseFilter> sinkRef;
  };
  std::vector<Output> outputs;

  // outDir empty: sinks keep what they get in memory (or only count with countOnly).
  HRESULT Build(const std::wstring& path, const std::string& outDir = std::string(), bool countOnly = false);
  // Runs to EC_COMPLETE (or an error event, or the time-out); returns the event code, 0 on time-out.
  long RunToEnd(int timeoutMs);
  // A seek through the IMediaSeeking of the named output pin (100 ns).
  HRESULT SeekPin(const std::wstring& name, REFERENCE_TIME start);
  Output* Find(const std::wstring& name);
  void TearDown();
  ~SplitGraph() { TearDown(); }
};

/*
 * Reads a program stream through a DirectShow graph and collects what the splitter delivers. Build
 * leaves one entry in outputs for each splitter pin that accepted a sink, and the other methods
 * work on that list and on the graph interfaces. Build comes first, then an optional SeekPin, then
 * RunToEnd. TearDown also copes with a Build that returned early.
 */
#include "split_graph.h"

#include <new>

namespace {

// Each character from 128 up becomes one underscore, so L"Café" gives "Caf_".
std::string Narrow(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s += static_cast<char>(c < 128 ? c : '_');
  return s;
}

}  // namespace

HRESULT SplitGraph::Build(const std::wstring& path, const std::string& outDir, bool countOnly) {
  graph = dstest::NewGraph();  // no clock: as fast as it can
  if (!graph) return E_FAIL;
  graph.As(&control);
  graph.As(&events);
  HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, &source);
  if (FAILED(hr)) return hr;
  {
    ComPtr<IFileSourceFilter> load;
    hr = source.As(&load);
    if (FAILED(hr)) return hr;
    hr = load->Load(path.c_str(), nullptr);
    if (FAILED(hr)) return hr;
  }
  hr = graph->AddFilter(source.Get(), L"Source");
  if (FAILED(hr)) return hr;
  hr = CMpeg2SplitterFilter::CreateObject(nullptr, IID_IBaseFilter, &splitter);
  if (FAILED(hr)) return hr;
  hr = graph->AddFilter(splitter.Get(), L"Splitter");
  if (FAILED(hr)) return hr;
  ComPtr<IPin> out = dstest::FirstPin(source, PINDIR_OUTPUT), in = dstest::FirstPin(splitter, PINDIR_INPUT);
  if (!out || !in) return E_UNEXPECTED;
  hr = graph->ConnectDirect(out.Get(), in.Get(), nullptr);
  if (FAILED(hr)) return hr;
  ComPtr<IEnumPins> pins;
  splitter->EnumPins(pins.GetAddressOf());
  // The pins are gathered before any is connected, so the enumerator is finished when the
  // connections change the graph.
  std::vector<ComPtr<IPin>> list;
  for (;;) {
    ComPtr<IPin> p;
    if (pins->Next(1, p.GetAddressOf(), nullptr) != S_OK) break;
    PIN_DIRECTION dir;
    p->QueryDirection(&dir);
    if (dir == PINDIR_OUTPUT) list.push_back(p);
  }
  int index = 0;
  for (auto& p : list) {
    PIN_INFO info{};
    p->QueryPinInfo(&info);
    // QueryPinInfo hands out a counted reference to the filter, which would leak without this
    // Release.
    if (info.pFilter) info.pFilter->Release();
    Output o;
    o.name = info.achName;
    o.pin = p;
    // The number is shared by all names and rises once per earlier match: three connected outputs
    // named Audio give Audio, Audio.1 and Audio.3.
    std::string file = Narrow(o.name);
    // Several outputs may share a name; later ones get a number.
    for (const Output& prev : outputs)
      if (prev.name == o.name) file = Narrow(o.name) + "." + std::to_string(++index);
    const CPayloadSink::Mode mode = countOnly ? CPayloadSink::Count : outDir.empty() ? CPayloadSink::Keep
                                                                                    : CPayloadSink::Write;
    o.sink = new (std::nothrow) CPayloadSink(mode, outDir.empty() ? std::string() : outDir + "/" + file);
    if (!o.sink) return E_OUTOFMEMORY;
    o.sinkRef = ComPtr<IBaseFilter>(o.sink->Filter());
    if (!o.sink->Opened()) return E_FAIL;
    hr = graph->AddFilter(o.sink->Filter(), o.name.c_str());
    if (FAILED(hr)) return hr;
    // A refused connection is no error: the pin is just left out of outputs.
    if (SUCCEEDED(graph->ConnectDirect(p.Get(), o.sink->Pin(), nullptr))) outputs.push_back(std::move(o));
  }
  return S_OK;
}

// Gives -1 when the graph cannot start. Other events are freed and skipped, and timeoutMs applies
// to each wait for an event.
long SplitGraph::RunToEnd(int timeoutMs) {
  if (FAILED(control->Run())) return -1;
  long code = 0;
  for (;;) {
    LONG c = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&c, &p1, &p2, timeoutMs) != S_OK) return 0;
    events->FreeEventParams(c, p1, p2);
    if (c == EC_COMPLETE || c == EC_ERRORABORT || c == EC_USERABORT) {
      code = c;
      break;
    }
  }
  return code;
}

HRESULT SplitGraph::SeekPin(const std::wstring& name, REFERENCE_TIME start) {
  Output* o = Find(name);
  if (!o) return E_INVALIDARG;
  ComPtr<IMediaSeeking> seeking;
  HRESULT hr = o->pin.As(&seeking);
  if (FAILED(hr)) return hr;
  // Only the start moves; the stop position stays. Units are 100 ns, so 2.5 seconds is 25000000.
  return seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

// The first of several equal names wins. The pointer is into the vector, so it must not be kept
// across Build or TearDown.
SplitGraph::Output* SplitGraph::Find(const std::wstring& name) {
  for (Output& o : outputs)
    if (o.name == name) return &o;
  return nullptr;
}

// Stops the graph before its filters are released. Every pointer ends up null, so the destructor
// may run this again after an explicit call.
void SplitGraph::TearDown() {
  if (control) control->Stop();
  outputs.clear();
  if (graph) {
    if (splitter) graph->RemoveFilter(splitter.Get());
    if (source) graph->RemoveFilter(source.Get());
  }
  splitter.Reset();
  source.Reset();
  events.Reset();
  control.Reset();
  graph.Reset();
}

/*
 * Builds a filter graph, connects filters in a row and runs it while a test watches its events.
 * The constructor fetches the interfaces from one graph manager; if that cannot be created they
 * stay null, Connect returns E_UNEXPECTED and the event and run calls return 0.
 */
#include <testsupport/test_graph.h>

#include <string>

namespace dstest {

ComPtr<IGraphBuilder> NewGraph(bool withClock) {
  ComPtr<IGraphBuilder> graph;
  if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &graph)))
    return nullptr;
  if (!withClock) {
    ComPtr<IMediaFilter> mf;
    if (SUCCEEDED(graph.As(&mf))) mf->SetSyncSource(nullptr);
  }
  return graph;
}

ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  ComPtr<IEnumPins> pins;
  if (!filter || FAILED(filter->EnumPins(&pins))) return nullptr;
  for (ComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK;) {
    PIN_DIRECTION d;
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) return pin;
  }
  return nullptr;
}

TestGraph::TestGraph(bool withClock) : graph(NewGraph(withClock)) {
  if (!graph) return;
  graph.As(&control);
  graph.As(&events);
  graph.As(&seeking);
}

HRESULT TestGraph::Connect(std::initializer_list<IBaseFilter*> filters) {
  if (!graph) return E_UNEXPECTED;
  int index = 0;
  for (IBaseFilter* f : filters) {
    // Counts filters already added too, so a name shows the place in the list: if the second is
    // there already, the others become "Filter 1" and "Filter 3".
    ++index;
    FILTER_INFO info{};
    if (SUCCEEDED(f->QueryFilterInfo(&info)) && info.pGraph) {
      // QueryFilterInfo added a reference to the graph, which the caller must release.
      info.pGraph->Release();
      continue;
    }
    const std::wstring name = L"Filter " + std::to_wstring(index);
    const HRESULT hr = graph->AddFilter(f, name.c_str());
    if (FAILED(hr)) return hr;
  }
  IBaseFilter* previous = nullptr;
  for (IBaseFilter* f : filters) {
    if (previous) {
      // FirstPin does not ask whether a pin is connected, so linking the same pair twice fails in
      // ConnectDirect.
      ComPtr<IPin> out = FirstPin(previous, PINDIR_OUTPUT), in = FirstPin(f, PINDIR_INPUT);
      if (!out || !in) return VFW_E_NOT_FOUND;
      const HRESULT hr = graph->ConnectDirect(out, in, nullptr);
      if (FAILED(hr)) return hr;
    }
    previous = f;
  }
  return S_OK;
}

LONG TestGraph::NextEvent(LONG timeoutMs) {
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  if (!events || events->GetEvent(&code, &p1, &p2, timeoutMs) != S_OK) return 0;
  // Some events carry allocated parameters, which must be freed after each successful GetEvent.
  events->FreeEventParams(code, p1, p2);
  return code;
}

LONG TestGraph::RunToEnd(LONG timeoutMs) {
  if (!control || FAILED(control->Run())) return 0;
  LONG code = 0;
  // A time-out is a failure code here, and the graph is still stopped below.
  if (events->WaitForCompletion(timeoutMs, &code) != S_OK) code = 0;
  control->Stop();
  return code;
}

}  // namespace dstest

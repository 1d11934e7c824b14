// The capture graph builder's file end: SetOutputFileName puts an AVI Mux
// and a File Writer into the graph, RenderStream connects a stream through
// an optional intermediate filter into a filter's next free input.
#include <new>

#include <com/comptr.h>
#include <media/writers.h>

#include "filters.h"

namespace media {
namespace {

// The num-th pin of that direction, only unconnected ones when asked.
ComPtr<IPin> PinOf(IBaseFilter* filter, PIN_DIRECTION dir, bool unconnected, int num = 0) {
  ComPtr<IEnumPins> pins;
  if (filter == nullptr || FAILED(filter->EnumPins(pins.GetAddressOf()))) return {};
  IPin* p = nullptr;
  while (pins->Next(1, &p, nullptr) == S_OK) {
    ComPtr<IPin> pin;
    // Next hands over a reference, which Attach takes without adding another.
    pin.Attach(p);
    PIN_DIRECTION d;
    if (FAILED(pin->QueryDirection(&d)) || d != dir) continue;
    if (unconnected) {
      IPin* peer = nullptr;
      // Any answer but "not connected" skips the pin. A peer that was returned carries a reference
      // and has to be released.
      if (pin->ConnectedTo(&peer) != VFW_E_NOT_CONNECTED) {
        if (peer) peer->Release();
        continue;
      }
    }
    // Counts down only over pins that passed both tests, so num = 1 gives the second match, not
    // the filter's second pin.
    if (num-- == 0) return pin;
  }
  return {};
}

// Holds one graph and works on it. SetOutputFileName sets up the file end, then each RenderStream
// call adds a stream to the mux it returned.
class CaptureBuilder final : public CUnknown, public ICaptureGraphBuilder2 {
 public:
  CaptureBuilder() : CUnknown("Capture graph builder", nullptr) {}
  ~CaptureBuilder() override = default;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<ICaptureGraphBuilder2>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT SetFiltergraph(IGraphBuilder* pfg) override {
    if (pfg == nullptr) return E_POINTER;
    // The graph can be set only once; a second call leaves the first in place.
    if (m_graph) return E_UNEXPECTED;
    m_graph = pfg;
    return S_OK;
  }
  HRESULT GetFiltergraph(IGraphBuilder** ppfg) override {
    if (!ppfg) return E_POINTER;
    *ppfg = m_graph.Get();
    if (*ppfg == nullptr) return E_UNEXPECTED;
    (*ppfg)->AddRef();
    return S_OK;
  }
  HRESULT SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                            IFileSinkFilter** ppSink) override {
    if (pType == nullptr || lpstrFile == nullptr) return E_POINTER;
    // Cleared before the remaining checks, so a caller sees null after the failures that follow.
    if (ppf) *ppf = nullptr;
    if (ppSink) *ppSink = nullptr;
    if (!m_graph) return E_UNEXPECTED;
    if (*pType != MEDIASUBTYPE_Avi) return E_INVALIDARG;
    ComPtr<IBaseFilter> mux, writer;
    HRESULT hr = CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  reinterpret_cast<void**>(mux.GetAddressOf()));
    // Each step runs only if all before it succeeded, so hr ends up with the first error.
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(writer.GetAddressOf()));
    ComPtr<IFileSinkFilter> sink;
    if (SUCCEEDED(hr)) hr = writer->QueryInterface(IID_IFileSinkFilter, reinterpret_cast<void**>(sink.GetAddressOf()));
    if (SUCCEEDED(hr)) hr = sink->SetFileName(lpstrFile, nullptr);
    if (SUCCEEDED(hr)) hr = m_graph->AddFilter(mux.Get(), L"Mux");
    if (SUCCEEDED(hr)) hr = m_graph->AddFilter(writer.Get(), L"File Writer");
    if (SUCCEEDED(hr)) {
      // The temporary pin pointers live until the end of the statement, which keeps the raw
      // pointers valid during the call.
      hr = m_graph->ConnectDirect(PinOf(mux.Get(), PINDIR_OUTPUT, true).Get(),
                                  PinOf(writer.Get(), PINDIR_INPUT, true).Get(), nullptr);
    }
    if (FAILED(hr)) return hr;
    // Detach hands the reference to the caller; a result not asked for is released on return,
    // leaving the graph's hold on the filter.
    if (ppf) *ppf = mux.Detach();
    if (ppSink) *ppSink = sink.Detach();
    return S_OK;
  }
  HRESULT FindInterface(const GUID*, const GUID*, IBaseFilter* pf, REFIID riid, void** ppint) override {
    if (!ppint) return E_POINTER;
    *ppint = nullptr;
    if (pf == nullptr) return E_POINTER;
    // Asks the given filter itself; its pins and neighbours are not searched.
    return pf->QueryInterface(riid, ppint);
  }
  HRESULT RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource, IBaseFilter* pfCompressor,
                       IBaseFilter* pfRenderer) override {
    // Choosing by category or type is not offered, so asking for either is refused instead of
    // ignored.
    if (pCategory != nullptr || pType != nullptr) return E_NOTIMPL;
    if (pSource == nullptr || pfRenderer == nullptr) return E_POINTER;
    if (!m_graph) return E_UNEXPECTED;
    ComPtr<IPin> from;
    // The source may be a pin, used as given, or a filter, whose first unconnected output is
    // taken.
    if (FAILED(pSource->QueryInterface(IID_IPin, reinterpret_cast<void**>(from.GetAddressOf())))) {
      ComPtr<IBaseFilter> f;
      if (FAILED(pSource->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(f.GetAddressOf()))))
        return E_INVALIDARG;
      from = PinOf(f.Get(), PINDIR_OUTPUT, true);
    }
    if (!from) return VFW_E_NOT_FOUND;
    if (pfCompressor != nullptr) {
      ComPtr<IPin> in = PinOf(pfCompressor, PINDIR_INPUT, true);
      if (!in) return VFW_E_NOT_FOUND;
      HRESULT hr = m_graph->Connect(from.Get(), in.Get());
      if (FAILED(hr)) return hr;
      // Looked up only after the input is connected, since a filter may offer its output only once
      // its input type is known.
      from = PinOf(pfCompressor, PINDIR_OUTPUT, true);
      if (!from) return VFW_E_NOT_FOUND;
    }
    // An AVI Mux adds a fresh input whenever its last one is connected, so repeated calls with the
    // same mux find a free pin and each adds a stream.
    ComPtr<IPin> to = PinOf(pfRenderer, PINDIR_INPUT, true);
    if (!to) return VFW_E_NOT_FOUND;
    return m_graph->Connect(from.Get(), to.Get());
  }
  HRESULT ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*, WORD,
                        WORD) override {
    return E_NOTIMPL;
  }
  HRESULT AllocCapFile(LPCOLESTR, DWORDLONG) override { return E_NOTIMPL; }
  HRESULT CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) override { return E_NOTIMPL; }
  HRESULT FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                  BOOL fUnconnected, int num, IPin** ppPin) override {
    if (!ppPin) return E_POINTER;
    *ppPin = nullptr;
    if (pCategory != nullptr || pType != nullptr) return E_NOTIMPL;
    ComPtr<IBaseFilter> f;
    // Unlike in RenderStream, the source must be a filter; a pin that does not offer the filter
    // interface is refused.
    if (pSource == nullptr ||
        FAILED(pSource->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(f.GetAddressOf()))))
      return E_INVALIDARG;
    // With fUnconnected set, num counts among the unconnected pins only.
    ComPtr<IPin> pin = PinOf(f.Get(), pindir, fUnconnected != FALSE, num);
    if (!pin) return E_FAIL;
    *ppPin = pin.Detach();
    return S_OK;
  }

 private:
  // Empty until SetFiltergraph; the methods that need it return E_UNEXPECTED until then.
  ComPtr<IGraphBuilder> m_graph;
};

}  // namespace

HRESULT CreateCaptureBuilder2(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* b = new (std::nothrow) CaptureBuilder();
  if (b == nullptr) return E_OUTOFMEMORY;
  // The object starts without references. This one keeps it alive during the query; releasing it
  // afterwards destroys the object if the query failed, or leaves it to the caller's reference.
  b->NonDelegatingAddRef();
  HRESULT hr = b->NonDelegatingQueryInterface(riid, ppv);
  b->NonDelegatingRelease();
  return hr;
}

}  // namespace media

// The first-version capture graph builder: only what the camera graph uses,
// the graph it works on and the interfaces of a device's pins.
#include <camera/camera.h>

#include "camera_filter.h"

namespace camera {
namespace {

class CaptureGraphBuilder final : public CUnknown, public ICaptureGraphBuilder {
 public:
  CaptureGraphBuilder() : CUnknown("Capture graph builder", nullptr) {}
  ~CaptureGraphBuilder() override {
    if (m_graph) m_graph->Release();
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<ICaptureGraphBuilder>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT SetFiltergraph(IGraphBuilder* pfg) override {
    if (!pfg) return E_POINTER;
    if (m_graph) return E_UNEXPECTED;
    m_graph = pfg;
    m_graph->AddRef();
    return S_OK;
  }
  HRESULT GetFiltergraph(IGraphBuilder** ppfg) override {
    if (!ppfg) return E_POINTER;
    *ppfg = m_graph;
    if (!m_graph) return E_UNEXPECTED;
    m_graph->AddRef();
    return S_OK;
  }
  HRESULT SetOutputFileName(const GUID*, LPCOLESTR, IBaseFilter**, IFileSinkFilter**) override { return E_NOTIMPL; }

  // With a pin category: the interface of the filter's output pin of that
  // category (the camera's "Capture" pin is the capture category; there is no
  // preview pin). Without one: the filter's own interface first, then its pins'.
  HRESULT FindInterface(const GUID* pCategory, IBaseFilter* pf, REFIID riid, void** ppint) override {
    if (!pf || !ppint) return E_POINTER;
    *ppint = nullptr;
    if (!pCategory && SUCCEEDED(pf->QueryInterface(riid, ppint))) return S_OK;
    if (pCategory && *pCategory != PIN_CATEGORY_CAPTURE) return E_NOINTERFACE;
    IEnumPins* pins = nullptr;
    if (FAILED(pf->EnumPins(&pins)) || !pins) return E_FAIL;
    HRESULT result = E_NOINTERFACE;
    IPin* pin = nullptr;
    while (result != S_OK && pins->Next(1, &pin, nullptr) == S_OK) {
      PIN_INFO info{};
      if (SUCCEEDED(pin->QueryPinInfo(&info))) {
        if (info.pFilter) info.pFilter->Release();
        const bool capture = std::wstring(info.achName) == L"Capture";
        if (info.dir == PINDIR_OUTPUT && (!pCategory || capture) && SUCCEEDED(pin->QueryInterface(riid, ppint)))
          result = S_OK;
      }
      pin->Release();
    }
    pins->Release();
    return result;
  }
  HRESULT RenderStream(const GUID*, IUnknown*, IBaseFilter*, IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT ControlStream(const GUID*, IBaseFilter*, REFERENCE_TIME*, REFERENCE_TIME*, WORD, WORD) override {
    return E_NOTIMPL;
  }
  HRESULT AllocCapFile(LPCOLESTR, DWORDLONG) override { return E_NOTIMPL; }
  HRESULT CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) override { return E_NOTIMPL; }

 private:
  IGraphBuilder* m_graph = nullptr;
};

}  // namespace

HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!ppv) return E_POINTER;
  auto* b = new CaptureGraphBuilder();
  b->NonDelegatingAddRef();
  const HRESULT hr = b->NonDelegatingQueryInterface(riid, ppv);
  b->NonDelegatingRelease();
  return hr;
}

}  // namespace camera

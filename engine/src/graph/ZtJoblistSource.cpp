// The graph half of the joblist's sources: a file through the graph's own
// source, an engine stream through the stream source filter.
#include <engine/ZtJoblist.h>
#include <engine/ZtStreamSource.h>

#include <strings.h>

#include <new>
#include <string>

namespace {

// The first call returns a count that includes the terminator: "abc" gives 4, so the buffer takes
// 4 characters and is then trimmed to 3. A failed conversion yields an empty string.
std::wstring Wide(const char* s) {
  int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

bool Same(const char* a, const char* b) { return a && strcasecmp(a, b) == 0; }

}  // namespace

// For "mpeg", a subtype other than "vcd" or "mpeg1", or none at all, means a program stream. Null
// tells AddSourceFilter to leave the filter's default type alone.
const GUID* ZtStreamSubtypeFor(const char* pszType, const char* pszSubtype) {
  if (Same(pszType, "mpeg"))
    return (Same(pszSubtype, "vcd") || Same(pszSubtype, "mpeg1")) ? &MEDIASUBTYPE_MPEG1System : &MEDIASUBTYPE_MPEG2_PROGRAM;
  if (Same(pszType, "avi") || Same(pszType, "dvavi")) return &MEDIASUBTYPE_Avi;
  return nullptr;
}

HRESULT ZtJoblist::AddSourceFilter(IGraphBuilder* pGraph, const char* pszUrl, const char* pszType,
                                   const char* pszSubtype, const char* pszFilterName, IBaseFilter** ppFilter) {
  if (!pGraph || !pszUrl || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  ZtNetStream* pStream = nullptr;
  std::string path;
  if (!ResolveUrl(pszUrl, &pStream, &path)) return VFW_E_NOT_FOUND;
  std::wstring name = pszFilterName ? Wide(pszFilterName) : std::wstring();
  if (pStream) {
    auto* pSource = new (std::nothrow) ZtNetSourceStream(pStream);
    if (!pSource) {
      // With no pSource to take over the stream, the reference from ResolveUrl has to be dropped
      // here.
      pStream->Release();
      return E_OUTOFMEMORY;
    }
    HRESULT hr = S_OK;
    auto* pFilter = new (std::nothrow) CStreamSourceFilter(pszFilterName, nullptr, pSource, &hr);
    if (!pFilter) {
      delete pSource;
      return E_OUTOFMEMORY;
    }
    // Must come before the filter is connected, because the pin offers and checks this type during
    // connection.
    if (const GUID* sub = ZtStreamSubtypeFor(pszType, pszSubtype)) {
      CMediaType mt;
      mt.SetType(&MEDIATYPE_Stream);
      mt.SetSubtype(sub);
      pFilter->SetOutputType(mt);
    }
    // Holds a reference across AddFilter, so the filter outlives the call that gives the caller
    // its own reference.
    ComPtr<IBaseFilter> keep(static_cast<IBaseFilter*>(pFilter));
    pGraph->AddFilter(keep.Get(), pszFilterName ? name.c_str() : nullptr);
    return pFilter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
  }
  std::wstring wpath = Wide(path.c_str());
  return pGraph->AddSourceFilter(wpath.c_str(), pszFilterName ? name.c_str() : nullptr, ppFilter);
}

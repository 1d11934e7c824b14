// Null renderers and the frame grab for the probes, over the engine's
// renderer units.
#include <new>

#include <engine/ZtRenderers.h>
#include <media/media.h>

#include "ZtMediaGraph.h"

// On success the caller gets one reference, the one taken by the interface query. On failure
// *ppFilter stays null.
HRESULT ZtCreateNullRenderer(BOOL bVideo, IBaseFilter** ppFilter) {
  if (ppFilter == nullptr) return E_POINTER;
  *ppFilter = nullptr;
  HRESULT hr = S_OK;
  CSimpleRendererOwner* owner = bVideo ? static_cast<CSimpleRendererOwner*>(
                                             new (std::nothrow) CNullVideoRenderer(nullptr, &hr))
                                       : new (std::nothrow) CNullAudioRenderer(nullptr, &hr);
  if (owner == nullptr) return E_OUTOFMEMORY;
  // The object starts with no references. This temporary one keeps it alive through the query, and
  // releasing it below destroys the object if its constructor or the query failed.
  owner->NonDelegatingAddRef();
  if (SUCCEEDED(hr))
    hr = owner->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
  owner->NonDelegatingRelease();
  return hr;
}

// The result is 0 when the file cannot be opened.
int ZtGrabOneFrame(const char* pszPath, double dTime, ZtFrameProc pProc, void* pContext) {
  ZtMediaRegisterFilters();
  ZtFrameGrabber grabber;
  if (!grabber.Open(pszPath, 0)) return 0;
  return grabber.Grab(dTime, dTime, pProc, pContext);
}

// Null renderers and the frame grab for the probes, over the engine's
// renderer units.
#include "ZtMediaGraph.h"

HRESULT ZtCreateNullRenderer(BOOL, IBaseFilter** ppFilter) {
  if (ppFilter) *ppFilter = nullptr;
  return E_NOTIMPL;
}

int ZtGrabOneFrame(const char*, double, ZtFrameProc, void*) { return 0; }

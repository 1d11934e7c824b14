// What the media-file probes take from the engine's renderer units: the null
// renderers that end a probe graph and the one-picture frame grab.
#pragma once

#include <dshow/dshow.h>
#include <engine/ZtEditObj.h>

// A null video (RGB24) or audio (PCM) renderer's filter, with a reference.
HRESULT ZtCreateNullRenderer(BOOL bVideo, IBaseFilter** ppFilter);
// Grabs the picture at a time through a fresh frame grabber: 1 when a
// picture went to pProc, 0 when none did (or the grabber cannot open the file).
int ZtGrabOneFrame(const char* pszPath, double dTime, ZtFrameProc pProc, void* pContext);

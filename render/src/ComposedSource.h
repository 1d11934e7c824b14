// The composed output of a render instance as a source filter of the graph:
// kind 0 gives the movie's RGB24 frames, kind 1 its 16-bit PCM in blocks of
// 1152 samples, both stamped from the start of the range.
#pragma once

#include <dshow/streams.h>

class ZtDShowEncodingInst;

HRESULT ZtCreateComposedSource(ZtDShowEncodingInst* pInst, int nKind, IBaseFilter** ppFilter);

// The filters the compressor devices bind to; context is the compressor's
// entry of the fixed table (it lives as long as the program).
#pragma once

#include <dshow/streams.h>
#include <vfw/compressors.h>

HRESULT ZtCreateCompressorFilter(void* context, REFIID riid, void** ppv);

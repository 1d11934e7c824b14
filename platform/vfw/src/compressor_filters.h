// The filters the compressor devices bind to; context is the compressor's
// entry of the fixed table (it lives as long as the program).
#pragma once

#include <cstdint>
#include <vector>

#include <dshow/streams.h>
#include <vfw/compressors.h>

HRESULT ZtCreateCompressorFilter(void* context, REFIID riid, void** ppv);

// The WAVEFORMATEX (with its extra bytes) that the audio compressor makes for
// 16-bit input of rate and channels at bitRate (0: the encoder's own); false
// when its encoder does not take them.
bool ZtMakeAudioCompressorFormat(const ZtCompressorInfo& info, DWORD rate, WORD channels, std::int64_t bitRate,
                                 std::vector<BYTE>* format);

// PCM sound formats for the tests.
#pragma once

#include <win/types.h>

namespace zt_test {

// Integer PCM of that rate, channel count and sample size.
inline WAVEFORMATEX PcmFormat(DWORD rate, WORD channels, WORD bits = 16) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = f.nBlockAlign * rate;
  return f;
}

}  // namespace zt_test

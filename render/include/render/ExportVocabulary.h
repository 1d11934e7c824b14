// Small pieces of the export parameter vocabulary: hexadecimal byte blocks,
// boolean words and the rounding of audio sample rates.
#pragma once

#include <win/types.h>

#include <string>
#include <vector>

// Output types and render modes of the editing export target.
enum ZtOutputType {
  ZtOutputNone = -1,
  ZtOutputMpeg = 1,
  ZtOutputAvi = 2,
  ZtOutputDvAvi = 3,
  ZtOutputWmv = 5,
  ZtOutputWav = 6,
};

enum ZtRenderMode {
  ZtRenderFull = 0,
  ZtRenderSmartMpeg = 1,
  ZtRenderSmartAvi = 2,
  ZtRenderMerge = 10,
};

// Two upper-case hexadecimal digits per byte, in memory order.
std::string HexEncodeBytes(const void* pData, size_t nCount);
// Reads digit pairs from the start: n digits give n / 2 bytes, a trailing
// digit is ignored, a pair that does not start with a hex digit reads as 0.
std::vector<BYTE> HexDecodeBlock(const std::string& digits);
// A text block: the decoded bytes up to the first zero byte.
std::string HexDecodeText(const std::string& digits);

// "YES", "1" and "TRUE" (already upper-cased) are true; anything else false.
bool ZtIsTrueWord(const std::string& value);

// Keeps the standard rates and moves any other to the next standard one
// above it (48000 at most, 8000 at least).
DWORD RoundSampleRate(DWORD nRate);

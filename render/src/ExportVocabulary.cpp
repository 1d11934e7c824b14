/*
 * Converts bytes to and from hex text, tests for a yes word and snaps sample rates to a fixed
 * list, all without shared state.
 */
#include <render/ExportVocabulary.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

std::string HexEncodeBytes(const void* pData, size_t nCount) {
  static const char kDigits[] = "0123456789ABCDEF";
  const BYTE* p = static_cast<const BYTE*>(pData);
  std::string text;
  text.reserve(nCount * 2);
  for (size_t i = 0; i < nCount; ++i) {
    // High half first: the byte 0x3F becomes "3F".
    text += kDigits[p[i] >> 4];
    text += kDigits[p[i] & 15];
  }
  return text;
}

std::vector<BYTE> HexDecodeBlock(const std::string& digits) {
  std::vector<BYTE> bytes;
  bytes.reserve(digits.size() / 2);
  // An odd last digit is dropped: "3F2" gives one byte.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    // Read as a number only from a leading digit: no sign, no blank.
    const char pair[3] = {digits[i], digits[i + 1], 0};
    const bool digit = std::isxdigit(static_cast<unsigned char>(pair[0])) != 0;
    // A bad pair still adds a zero byte, so the bytes after it keep their positions.
    bytes.push_back(digit ? static_cast<BYTE>(std::strtoul(pair, nullptr, 16)) : 0);
  }
  return bytes;
}

std::string HexDecodeText(const std::string& digits) {
  std::string text;
  for (BYTE b : HexDecodeBlock(digits)) {
    // Text ends at the first zero byte, including one that stands for a bad pair.
    if (b == 0) break;
    text += static_cast<char>(b);
  }
  return text;
}

// Minds the case: "yes" counts as false.
bool ZtIsTrueWord(const std::string& value) {
  return value == "YES" || value == "1" || value == "TRUE";
}

// Goes up to the next listed rate, so 24000 becomes 32000; the ends are clamped, so 96000 becomes
// 48000 and 0 becomes 8000.
DWORD RoundSampleRate(DWORD nRate) {
  switch (nRate) {
    case 48000: case 44100: case 32000: case 22050: case 11025: case 8000:
      return nRate;
    default:
      break;
  }
  if (nRate > 44100) return 48000;
  if (nRate > 32000) return 44100;
  if (nRate > 22050) return 32000;
  if (nRate > 11025) return 22050;
  if (nRate > 8000) return 11025;
  return 8000;
}

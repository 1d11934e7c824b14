#include <media/DvFrame.h>

#include <cstring>

namespace media {
namespace {

constexpr size_t kBlock = 80;                 // bytes of a DIF block
constexpr size_t kSequence = 150 * kBlock;    // bytes of a DIF sequence
constexpr int kAudioBlocks = 9;               // audio DIF blocks of a sequence
constexpr int kSlotsPerBlock = 36;            // 16-bit samples in one audio block's 72 data bytes

// The rate's code in the source pack and the fewest samples a frame may carry.
struct RateInfo {
  int code;
  int minNtsc, minPal;
};

bool InfoOf(int rate, RateInfo* info) {
  switch (rate) {
    case 48000: *info = {0, 1580, 1896}; return true;
    case 44100: *info = {1, 1452, 1742}; return true;
    case 32000: *info = {2, 1053, 1264}; return true;
    default: return false;
  }
}

// The audio DIF block k (0..8) of a sequence: the first block after the
// header, the two subcode and the three video-auxiliary blocks, then one in
// every sixteen.
size_t AudioBlockOffset(int sequence, int k) {
  return static_cast<size_t>(sequence) * kSequence + static_cast<size_t>(6 + 16 * k) * kBlock;
}

// The four bytes after a pack header as one number, the first lowest.
DWORD PackValue(const BYTE* pack) {
  return static_cast<DWORD>(pack[1]) | static_cast<DWORD>(pack[2]) << 8 | static_cast<DWORD>(pack[3]) << 16 |
         static_cast<DWORD>(pack[4]) << 24;
}

// The first pack with that header in the audio blocks of the sequence.
DWORD AudioPack(const BYTE* frame, int sequence, BYTE header) {
  for (int k = 0; k < kAudioBlocks; ++k) {
    const BYTE* pack = frame + AudioBlockOffset(sequence, k) + 3;
    if (pack[0] == header) return PackValue(pack);
  }
  return 0;
}

// The first pack with that header in the three video-auxiliary blocks of
// the first sequence (15 packs each, after the block's ID).
DWORD VideoPack(const BYTE* frame, BYTE header) {
  for (int b = 3; b < 6; ++b)
    for (int i = 0; i < 15; ++i) {
      const BYTE* pack = frame + static_cast<size_t>(b) * kBlock + 3 + 5 * static_cast<size_t>(i);
      if (pack[0] == header) return PackValue(pack);
    }
  return 0;
}

}  // namespace

void DvFramePacks(const BYTE* frame, size_t size, DVINFO* info) {
  info->dwDVAAuxSrc = info->dwDVAAuxCtl = info->dwDVAAuxSrc1 = info->dwDVAAuxCtl1 = 0;
  info->dwDVVAuxSrc = info->dwDVVAuxCtl = 0;
  if (frame == nullptr || (size != kDvNtscFrameBytes && size != kDvPalFrameBytes)) return;
  const int half = size == kDvPalFrameBytes ? 6 : 5;
  info->dwDVAAuxSrc = AudioPack(frame, 0, 0x50);
  info->dwDVAAuxCtl = AudioPack(frame, 0, 0x51);
  info->dwDVAAuxSrc1 = AudioPack(frame, half, 0x50);
  info->dwDVAAuxCtl1 = AudioPack(frame, half, 0x51);
  info->dwDVVAuxSrc = VideoPack(frame, 0x60);
  info->dwDVVAuxCtl = VideoPack(frame, 0x61);
}

bool DvFrameIsPal(const BYTE* frame, size_t size) {
  if (size >= 4 && frame != nullptr) return (frame[3] & 0x80) != 0;
  return size == kDvPalFrameBytes;
}

int DvSamplesInFrame(std::int64_t frame, int rate, bool pal) {
  // Frames per second: 25, or 30000/1001.
  const std::int64_t num = pal ? 25 : 30000, den = pal ? 1 : 1001;
  auto upTo = [&](std::int64_t f) { return f * rate * den / num; };
  return static_cast<int>(upTo(frame + 1) - upTo(frame));
}

bool DvPackAudio(BYTE* frame, size_t size, int rate, const std::int16_t* samples, int count) {
  RateInfo info{};
  if (frame == nullptr || (size != kDvNtscFrameBytes && size != kDvPalFrameBytes) || !InfoOf(rate, &info))
    return false;
  const bool pal = size == kDvPalFrameBytes;
  // Each channel fills half of the DIF sequences: five of ten, or six of twelve.
  const int half = pal ? 6 : 5;
  const int minimum = pal ? info.minPal : info.minNtsc;
  if (count < 0 || count < minimum || count - minimum > 63 || count > half * kAudioBlocks * kSlotsPerBlock ||
      (count > 0 && samples == nullptr))
    return false;

  // Source pack: unlocked audio, the samples of this frame over the
  // minimum; one channel per audio block half (the first half the left
  // channel, the second the right); the 50/60 field system; no emphasis,
  // the rate, 16-bit linear.
  BYTE source[2][5];
  for (int ch = 0; ch < 2; ++ch) {
    source[ch][0] = 0x50;
    source[ch][1] = static_cast<BYTE>(0x80 | 0x40 | (count - minimum));
    source[ch][2] = static_cast<BYTE>(ch);
    source[ch][3] = static_cast<BYTE>(0xC0 | (pal ? 0x20 : 0x00));
    source[ch][4] = static_cast<BYTE>(0x80 | (info.code << 3));
  }
  // Source-control pack: copying free, an original recording, neither its
  // start nor its end, forward at normal speed, no genre.
  const BYTE control[5] = {0x51, 0x3F, 0xCF, static_cast<BYTE>(0x80 | (pal ? 0x64 : 0x78)), 0xFF};

  for (int seq = 0; seq < 2 * half; ++seq) {
    // Even sequences carry the packs in their audio blocks 3 and 4, odd
    // ones in 0 and 1; the other blocks carry no pack.
    const int first = seq % 2 == 0 ? 3 : 0;
    for (int k = 0; k < kAudioBlocks; ++k) {
      BYTE* block = frame + AudioBlockOffset(seq, k);
      BYTE* pack = block + 3;
      if (k == first)
        std::memcpy(pack, source[seq / half], 5);
      else if (k == first + 1)
        std::memcpy(pack, control, 5);
      else
        std::memset(pack, 0xFF, 5);
      std::memset(block + 8, 0, kBlock - 8);
    }
  }
  // Sample n of a channel goes to a sequence of its half, an audio block and
  // a byte pair by the format's shuffle; most significant byte first.
  const int perRow = 3 * half * 3;  // 45 or 54 samples fill one byte pair of every block
  for (int n = 0; n < count; ++n) {
    const int seq = (n / 3 + 2 * (n % 3)) % half;
    const int k = 3 * (n % 3) + (n % perRow) / (perRow / 3);
    const size_t at = 8 + 2 * static_cast<size_t>(n / perRow);
    for (int ch = 0; ch < 2; ++ch) {
      const auto v = static_cast<std::uint16_t>(samples[2 * n + ch]);
      BYTE* p = frame + AudioBlockOffset(seq + ch * half, k) + at;
      p[0] = static_cast<BYTE>(v >> 8);
      p[1] = static_cast<BYTE>(v & 0xFF);
    }
  }
  return true;
}

}  // namespace media

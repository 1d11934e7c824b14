/*
 * Reads MPEG program stream headers and builds the media types that describe the streams inside.
 * The functions keep no state. The packet functions tell a damaged header (Invalid) from one that
 * needs more data (Incomplete), so a caller knows whether to skip ahead or to wait. The media type
 * functions check a payload's own header where there is one, then write the format block byte by
 * byte at fixed little-endian offsets. The forced variants build the same blocks from given
 * channel and rate values.
 */
#include <splitter/PsPacket.h>

#include <cstring>

namespace {

// Stores the low byte first, so 0x2000 becomes 00 20. The vector must already be large enough, as
// the helpers never grow it.
void PutU16(std::vector<BYTE>& b, std::size_t off, unsigned v) {
  b[off] = static_cast<BYTE>(v);
  b[off + 1] = static_cast<BYTE>(v >> 8);
}
void PutU32(std::vector<BYTE>& b, std::size_t off, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<BYTE>(v >> (8 * i));
}
void PutU64(std::vector<BYTE>& b, std::size_t off, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[off + i] = static_cast<BYTE>(v >> (8 * i));
}

// WAVEFORMATEX fields at the start of a format block.
void PutWaveFormat(std::vector<BYTE>& b, unsigned tag, unsigned channels, std::uint32_t rate, std::uint32_t avg,
                   unsigned align, unsigned bits, unsigned cbSize) {
  // Fills bytes 0 to 17. The cbSize extra bytes start at 18 and belong to the caller, which sizes
  // the block to match: 40 bytes for 22, 23 for 5, and 18 for 0.
  PutU16(b, 0, tag);
  PutU16(b, 2, channels);
  PutU32(b, 4, rate);
  PutU32(b, 8, avg);
  PutU16(b, 12, align);
  PutU16(b, 14, bits);
  PutU16(b, 16, cbSize);
}

// Pixels per inch of the desktop; a headless desktop reports the usual 96.
constexpr int kDesktopLogPixelsX = 96;

// Indexed by the aspect code and scaled by 10000, which Ps_VideoMediaType divides out again.
constexpr int kAspectFactors[16] = {0,      393700, 265156, 276810, 299802, 317125, 332164, 351770,
                                    369093, 386416, 403739, 421062, 442912, 455707, 473030, 0};

// Picture periods in 100 ns units by frame rate code; code 3, 25 frames per second, is 400000.
constexpr LONGLONG kFramePeriods[9] = {0, 417083, 416666, 400000, 333667, 333333, 200000, 166833, 166666};

// In kbit/s, by layer and then by the four-bit index of the frame header. Index 15 is rejected
// before the lookup.
constexpr int kMpegAudioBitrates[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // layer III
};

// In kbit/s. Two consecutive frame size codes share a rate, so the index is the code divided by 2
// and codes 0 to 37 cover the table.
constexpr int kAc3Bitrates[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                  192, 224, 256, 320, 384, 448, 512, 576, 640};

}  // namespace

// Computes a * b / c with a 64-bit product, rounding halves away from zero: -5 * 1 / 2 gives -3.
// Working on magnitudes and restoring the sign at the end makes rounding the same on both sides. A
// zero divisor gives -1.
int Ps_MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  long long n = static_cast<long long>(a) * b;
  long long half = (c < 0 ? -static_cast<long long>(c) : c) / 2;
  bool neg = (n < 0) != (c < 0);
  long long an = n < 0 ? -n : n;
  long long ac = c < 0 ? -static_cast<long long>(c) : c;
  long long q = (an + half) / ac;
  return static_cast<int>(neg ? -q : q);
}

// Reads five bytes and joins the 3, 8, 7, 8 and 7 bits of the stamp around the marker bits. The
// bytes 21 00 05 BF 21 give 65536 + 24448 + 16 = 90000, one second. On failure pts is left as it
// was.
bool Ps_ReadTimestamp(const BYTE* p, std::uint64_t* pts) {
  if ((p[0] & 0xE0) != 0x20 || (p[2] & 1) == 0 || (p[4] & 1) == 0) return false;
  *pts = (static_cast<std::uint64_t>((p[0] >> 1) & 7) << 30) | (static_cast<std::uint64_t>(p[1]) << 22) |
         (static_cast<std::uint64_t>(p[2] >> 1) << 15) | (static_cast<std::uint64_t>(p[3]) << 7) |
         static_cast<std::uint64_t>(p[4] >> 1);
  return true;
}

// Measures the packet and locates its payload and stamp. The fields of info are to be used only
// after Complete, since some are written before a packet is found Invalid.
PsResult Ps_ParsePesHeader(const BYTE* p, std::size_t avail, PesPacketInfo* info, bool atEnd) {
  if (avail < 6) return PsResult::Incomplete;
  const BYTE id = p[3];
  // The length field counts the bytes after itself, hence the 6: 07 EC gives 2034.
  const std::size_t length = 6 + ((static_cast<std::size_t>(p[4]) << 8) | p[5]);
  // Except at the end of the data, four bytes after the packet must be present as well, room for
  // the next start code.
  if (atEnd ? length > avail : length + 4 > avail) return PsResult::Incomplete;
  info->streamId = id;
  info->packetLength = length;
  info->hasPts = false;
  info->pts = 0;
  switch (id) {
    // These stream ids have no optional header, so their data follows the length field directly.
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
      info->payloadOffset = 6;
      return PsResult::Complete;
    default:
      break;
  }
  // The other ids need two flag bytes and a header length byte. A length field of 0 gives 6 and is
  // rejected here.
  if (length < 9) return PsResult::Invalid;
  const std::size_t payload = 9 + static_cast<std::size_t>(p[8]);
  // A header that claims more bytes than the packet holds is not a packet.
  if (payload > length) return PsResult::Invalid;
  info->payloadOffset = payload;
  if (p[7] & 0x80) {
    // The stamp fills bytes 9 to 13, so a flagged stamp needs a header length of at least 5.
    if (payload < 14) return PsResult::Invalid;
    // A malformed PTS is no time at all.
    info->hasPts = Ps_ReadTimestamp(p + 9, &info->pts);
    if (!info->hasPts) info->pts = 0;
  }
  return PsResult::Complete;
}

// Validates the system header and takes the first audio and video ids from its stream table. An id
// that is already nonzero is kept.
PsResult Ps_CheckSystemHeader(const BYTE* p, std::size_t avail, std::size_t* headerLength, BYTE* firstAudio,
                              BYTE* firstVideo) {
  if (avail < 6) return PsResult::Incomplete;
  const std::size_t field = (static_cast<std::size_t>(p[4]) << 8) | p[5];
  // Guarantees twelve bytes, so the marker bits below can be read once the length has been
  // checked.
  if (field < 6) return PsResult::Invalid;
  const std::size_t length = 6 + field;
  if (length > avail) return PsResult::Incomplete;
  if ((p[6] & 0x80) == 0 || (p[8] & 0x01) == 0 || (p[10] & 0x20) == 0) return PsResult::Invalid;
  // After the fixed part come entries of three bytes: a field of 12 means a length of 18 and
  // entries at 12 and 15.
  if ((field - 6) % 3 != 0) return PsResult::Invalid;
  for (std::size_t e = 12; e < length; e += 3) {
    const BYTE id = p[e];
    if (id != 0xB8 && id != 0xB9 && id < 0xBC) return PsResult::Invalid;
  }
  // A second loop, so that a header with a bad entry changes neither id.
  for (std::size_t e = 12; e < length; e += 3) {
    const BYTE id = p[e];
    if (id >= 0xC0 && id <= 0xDF && *firstAudio == 0) *firstAudio = id;
    if (id >= 0xE0 && id <= 0xEF && *firstVideo == 0) *firstVideo = id;
  }
  *headerLength = length;
  return PsResult::Complete;
}

// Returns 0 for a code outside 1 to 8, which also keeps the index within the table.
LONGLONG Ps_FramePeriod(int code) { return code >= 1 && code <= 8 ? kFramePeriods[code] : 0; }

// The exact rate, for sums over many pictures where a rounded period would drift. An unknown code
// gives 0.0, so a caller that divides must check the code first.
double Ps_FramesPerSecond(int code) {
  switch (code) {
    case 1: return 24000.0 / 1001.0;
    case 2: return 24.0;
    case 3: return 25.0;
    case 4: return 30000.0 / 1001.0;
    case 5: return 30.0;
    case 6: return 50.0;
    case 7: return 60000.0 / 1001.0;
    case 8: return 60.0;
    default: return 0.0;
  }
}

// Reads picture size, rates and header length from a sequence header and the sequence extension
// after it. headerLength is 12 plus 64 for each quantiser matrix present. The output is written
// only on success.
bool Ps_ReadVideoSequence(const BYTE* seq, std::size_t avail, PsVideoSequence* out) {
  // Covers byte 75 and the longest kept header of 140 bytes, so neither needs its own check.
  if (avail < 200) return false;
  if (!(seq[0] == 0 && seq[1] == 0 && seq[2] == 1 && seq[3] == 0xB3)) return false;
  if ((seq[10] & 0x20) == 0) return false;
  PsVideoSequence v;
  v.aspectCode = seq[7] >> 4;
  int rate = seq[7] & 0x0F;
  // Folds high codes as Open does, but a code of 0 is refused here instead of replaced.
  if (rate > 8) rate &= 7;
  if (rate == 0 || v.aspectCode == 0) return false;
  v.frameRateCode = rate;
  // Kept length: with an intra matrix the non-intra load flag moves to byte 75.
  if (seq[11] & 0x02)
    v.headerLength = (seq[75] & 0x01) ? 140 : 76;
  else
    v.headerLength = (seq[11] & 0x01) ? 76 : 12;
  // The next start code after the kept header must be a sequence extension.
  std::size_t i = v.headerLength;
  while (i + 3 < avail && !(seq[i] == 0 && seq[i + 1] == 0 && seq[i + 2] == 1)) ++i;
  // If no start code turns up, the search stops three bytes before the end, so this test rejects
  // that case as well.
  if (i + 14 > avail) return false;
  const BYTE* ext = seq + i;
  // Extension id 1 is the sequence extension. MPEG-1 video has none and is turned down.
  if (ext[3] != 0xB5 || (ext[4] >> 4) != 1) return false;
  const int hExt = ((ext[5] & 1) << 1) | (ext[6] >> 7);
  const int vExt = (ext[6] >> 5) & 3;
  const std::uint32_t rateExt = (static_cast<std::uint32_t>(ext[6] & 0x1F) << 7) | (ext[7] >> 1);
  // Twelve bits come from the header and two higher ones from the extension. The bytes 2D 02 40
  // with a zero extension give 720 by 576.
  v.width = ((seq[4] << 4) | (seq[5] >> 4)) | (hExt << 12);
  v.height = (((seq[5] & 0x0F) << 8) | seq[6]) | (vExt << 12);
  std::uint32_t rateValue = (static_cast<std::uint32_t>(seq[8]) << 10) | (static_cast<std::uint32_t>(seq[9]) << 2) |
                            (seq[10] >> 6);
  // All ones marks an unspecified rate and counts as 0.
  if (rateValue == 0x3FFFF) rateValue = 0;
  // The unit is 400 bits per second: a value of 15000 with no extension is 6000000.
  v.bitRate = (rateValue + (rateExt << 18)) * 400u;
  *out = v;
  return true;
}

// Expects info as filled by Ps_ReadVideoSequence from the same seq; its size check ensures that
// the headerLength bytes copied at the end exist.
SplitterMediaType Ps_VideoMediaType(const BYTE* seq, const PsVideoSequence& info) {
  SplitterMediaType mt;
  mt.majortype = SplitterGuid::MajorVideo;
  mt.subtype = SplitterGuid::SubMpeg2Video;
  mt.formattype = SplitterGuid::FormatMpeg2Video;
  const std::size_t L = info.headerLength;
  mt.format.assign(132 + 4 * L, 0);
  auto& f = mt.format;
  // Offsets of the MPEG-2 video info block (video info header 2 + MPEG-2 fields).
  PutU32(f, 8, static_cast<std::uint32_t>(info.width));    // rcSource.right
  PutU32(f, 12, static_cast<std::uint32_t>(info.height));  // rcSource.bottom
  PutU32(f, 32, info.bitRate);                             // dwBitRate
  PutU64(f, 40, static_cast<std::uint64_t>(Ps_FramePeriod(info.frameRateCode)));  // AvgTimePerFrame
  PutU32(f, 72, 40);                                       // bmiHeader.biSize
  PutU32(f, 76, static_cast<std::uint32_t>(info.width));   // biWidth
  PutU32(f, 80, static_cast<std::uint32_t>(info.height));  // biHeight
  // Gives 3780 pixels per metre for 96 per inch. The vertical value scales this by the aspect
  // factor: code 1 gives 3780 * 393700 / 10000, rounded to 148819.
  const int xPels = Ps_MulDiv(kDesktopLogPixelsX, 3937, 100);
  PutU32(f, 96, static_cast<std::uint32_t>(xPels));        // biXPelsPerMeter
  PutU32(f, 100, static_cast<std::uint32_t>(Ps_MulDiv(xPels, kAspectFactors[info.aspectCode & 15], 10000)));
  PutU32(f, 116, static_cast<std::uint32_t>(L));           // cbSequenceHeader
  std::memcpy(f.data() + 132, seq, L);                     // dwSequenceHeader
  return mt;
}

// Builds an MPEG-1 audio format from the four-byte frame header at h.
bool Ps_MpegAudioMediaType(const BYTE* h, std::size_t avail, SplitterMediaType* out) {
  if (avail < 4) return false;
  const int id = (h[1] >> 3) & 1;
  const int layerBits = (h[1] >> 1) & 3;
  const int protection = h[1] & 1;
  const int rateIndex = h[2] >> 4;
  const int freqIndex = (h[2] >> 2) & 3;
  const int privateBit = h[2] & 1;
  const int mode = h[3] >> 6;
  const int modeExt = (h[3] >> 4) & 3;
  const int copyright = (h[3] >> 3) & 1;
  const int original = (h[3] >> 2) & 1;
  const int emphasis = h[3] & 3;
  // Refuses reserved values and everything but MPEG-1, the only version the tables describe. It
  // also keeps freqIndex within the three entries of kRates.
  if (freqIndex == 3 || id != 1 || layerBits == 0 || rateIndex == 15) return false;
  // The header counts layers backwards: bits 3, 2 and 1 mean layers 1, 2 and 3.
  const int layer = 4 - layerBits;  // 1, 2 or 3
  static constexpr std::uint32_t kRates[3] = {44100, 48000, 32000};
  const std::uint32_t rate = kRates[freqIndex];
  const std::uint32_t bitrate = static_cast<std::uint32_t>(kMpegAudioBitrates[layer - 1][rateIndex]) * 1000u;
  // Block alignment is the frame size in bytes: layer 2 at 192000 bit/s and 48000 Hz gives 576. At
  // 44100 Hz padding makes frame sizes vary, so 1 is used.
  unsigned align;
  if (rate == 44100 || (layer == 3 && rateIndex == 0))
    align = 1;
  else if (layer == 1)
    align = (bitrate * 12 / rate) * 4;
  else
    align = bitrate * 144 / rate;
  static constexpr unsigned kModes[4] = {1, 2, 4, 8};
  SplitterMediaType mt;
  mt.majortype = SplitterGuid::MajorAudio;
  mt.subtype = SplitterGuid::SubMpeg1Payload;
  mt.formattype = SplitterGuid::FormatWaveFormatEx;
  mt.format.assign(40, 0);
  PutWaveFormat(mt.format, 0x50, mode == 3 ? 1 : 2, rate, bitrate / 8, align, 0, 22);
  // Layer, mode and mode extension are stored as single-bit flags, so layer 3 becomes 4.
  PutU16(mt.format, 18, layer == 3 ? 4 : static_cast<unsigned>(layer));  // fwHeadLayer
  PutU32(mt.format, 20, bitrate);                                        // dwHeadBitrate
  PutU16(mt.format, 24, kModes[mode]);                                   // fwHeadMode
  PutU16(mt.format, 26, 1u << modeExt);                                  // fwHeadModeExt
  PutU16(mt.format, 28, static_cast<unsigned>(emphasis + 1));            // wHeadEmphasis
  unsigned flags = 16;                                                   // MPEG-1 id
  if (privateBit) flags |= 1;
  if (copyright) flags |= 2;
  if (original) flags |= 4;
  if (protection) flags |= 8;
  PutU16(mt.format, 30, flags);  // fwHeadFlags
  *out = std::move(mt);
  return true;
}

namespace {
SplitterMediaType Ac3Type(unsigned channels, std::uint32_t rate, std::uint32_t avg, bool normalOrder) {
  SplitterMediaType mt;
  mt.majortype = SplitterGuid::MajorAudio;
  mt.subtype = SplitterGuid::SubDolbyAc3;
  mt.formattype = SplitterGuid::FormatWaveFormatEx;
  mt.format.assign(23, 0);
  // A frame holds 1536 samples, so this is its size in bytes: 56000 bytes per second at 48000 Hz
  // gives 1792.
  const int align = Ps_MulDiv(1536, static_cast<int>(avg), static_cast<int>(rate));
  PutWaveFormat(mt.format, 0x2000, channels, rate, avg, static_cast<unsigned>(align), 0, 5);
  mt.format[18] = normalOrder ? 1 : 0;
  return mt;
}
}  // namespace

// Accepts a frame in either byte order and records which one was found. The channel count is set
// to 6 and not read from the frame.
bool Ps_Ac3MediaType(const BYTE* p, std::size_t avail, SplitterMediaType* out) {
  if (avail < 6) return false;
  bool normal;
  if (p[0] == 0x0B && p[1] == 0x77)
    normal = true;
  else if (p[0] == 0x77 && p[1] == 0x0B)
    normal = false;
  else
    return false;
  // In swapped order the bytes of each pair trade places, so the rate code of byte 4 is found at
  // 5.
  const BYTE code = normal ? p[4] : p[5];
  const int fscod = code >> 6;
  const int frmsizecod = code & 0x3F;
  // Keeps the halved code within the 19 bitrates. Code 30 selects 448 kbit/s, and times 125 that
  // is 56000 bytes per second.
  if (frmsizecod >= 38) return false;
  static constexpr std::uint32_t kRates[4] = {48000, 44100, 32000, 48000};
  *out = Ac3Type(6, kRates[fscod], static_cast<std::uint32_t>(kAc3Bitrates[frmsizecod / 2]) * 125u, normal);
  return true;
}

// Assumes normal byte order and 56000 bytes per second, as there is no frame to read. kHz is in
// whole thousands, so 48 becomes 48000.
SplitterMediaType Ps_Ac3ForcedMediaType(int channels, int kHz) {
  return Ac3Type(static_cast<unsigned>(channels), static_cast<std::uint32_t>(kHz * 1000), 56000, true);
}

namespace {
// Describes 16-bit samples throughout: two channels at 48000 Hz give an alignment of 4 and 192000
// bytes per second.
SplitterMediaType LpcmType(unsigned channels, std::uint32_t rate) {
  SplitterMediaType mt;
  mt.majortype = SplitterGuid::MajorAudio;
  mt.subtype = SplitterGuid::SubDvdLpcm;
  mt.formattype = SplitterGuid::FormatWaveFormatEx;
  mt.format.assign(18, 0);
  PutWaveFormat(mt.format, 0, channels, rate, channels * rate * 2, 2 * channels, 16, 0);
  return mt;
}
}  // namespace

// Needs six bytes from the sub-stream id on. In byte 5 the low three bits are the channel count
// less one, and either of bits 4 and 5 selects 96000 Hz: 0x01 is stereo at 48000, 0x11 stereo at
// 96000.
SplitterMediaType Ps_LpcmMediaType(const BYTE* p) {
  const unsigned channels = (p[5] & 7u) + 1;
  const std::uint32_t rate = (p[5] & 0x30) ? 96000 : 48000;
  return LpcmType(channels, rate);
}

SplitterMediaType Ps_LpcmForcedMediaType(int channels, int kHz) {
  return LpcmType(static_cast<unsigned>(channels), static_cast<std::uint32_t>(kHz * 1000));
}

// Carries no format block; major type and subtype are all that is set.
SplitterMediaType Ps_SubpictureMediaType() {
  SplitterMediaType mt;
  mt.majortype = SplitterGuid::MajorVideo;
  mt.subtype = SplitterGuid::SubDvdSubpicture;
  return mt;
}

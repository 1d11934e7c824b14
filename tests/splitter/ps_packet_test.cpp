/*
 * Tests the functions that read program-stream headers and build media types from them, without
 * running a parser. Inputs are short byte arrays, written out or made by the fixture builders, and
 * many tests change a single field to show which check refuses it. Results of the media-type
 * functions are read back from the format block by byte offset through U16 and U32, so the tests
 * pin the exact binary layout and not just the values.
 */
#include <splitter/PsPacket.h>

#include <gtest/gtest.h>

#include <cstring>

#include "ps_fixtures.h"

using namespace fixtures;

namespace {

std::uint32_t U32(const std::vector<BYTE>& b, std::size_t off) {
  // Fields of the format blocks are little-endian. The top byte is widened to unsigned before the
  // shift, because a value of 0x80 or more would otherwise reach the sign bit of int.
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<std::uint32_t>(b[off + 3]) << 24);
}
unsigned U16(const std::vector<BYTE>& b, std::size_t off) { return b[off] | (b[off + 1] << 8); }

TEST(PsPacket, PesHeaderCompletenessAndValidity) {
  // This PTS needs all 33 bits, so a reader that keeps just 32 would lose the top one.
  auto withPts = Pes(0xE0, std::vector<std::uint8_t>(20, 0xAA), true, 0x123456789ull);
  auto plain = Pes(0xC0, std::vector<std::uint8_t>(3, 0x55));
  std::vector<std::uint8_t> padding = {0, 0, 1, 0xBE, 0, 2, 0xFF, 0xFF};
  // A length of 2 makes an 8-byte packet, too short for the 9 fixed header bytes.
  std::vector<std::uint8_t> tooShort = {0, 0, 1, 0xE0, 0, 2, 0x81, 0x00};
  // A length of 4 ends the packet at byte 10, while the header length of 9 would end the header at
  // byte 18.
  std::vector<std::uint8_t> headerPastEnd = {0, 0, 1, 0xE0, 0, 4, 0x81, 0x00, 0x09, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::size_t avail;
    bool atEnd;
    PsResult result;
    std::size_t payloadOffset;
  };
  // 9 header bytes, 5 of PTS and 20 of payload give 34. Before the end of the data the parser also
  // wants the 4 bytes of the next start code, so 37 bytes are incomplete and 38 are complete.
  const std::size_t full = withPts.size();
  const Case cases[] = {
      {"fewer than 6 bytes", withPts, 5, false, PsResult::Incomplete, 0},
      {"no room for the next start code", withPts, full + 3, false, PsResult::Incomplete, 0},
      {"next start code in view", withPts, full + 4, false, PsResult::Complete, 14},
      {"end of the data", withPts, full, true, PsResult::Complete, 14},
      {"truncated at the end", withPts, full - 1, true, PsResult::Incomplete, 0},
      {"no header extension", padding, padding.size(), true, PsResult::Complete, 6},
      {"no PTS", plain, plain.size(), true, PsResult::Complete, 9},
      {"packet under 9 bytes", tooShort, tooShort.size(), true, PsResult::Invalid, 0},
      {"header longer than packet", headerPastEnd, headerPastEnd.size(), true, PsResult::Invalid, 0},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> buf = c.bytes;
    // Some cases announce more bytes than the packet has. The added zeros keep that range inside
    // the buffer, with 8 bytes to spare.
    buf.resize(std::max(buf.size(), c.avail) + 8, 0);
    PesPacketInfo info;
    EXPECT_EQ(Ps_ParsePesHeader(buf.data(), c.avail, &info, c.atEnd), c.result) << c.what;
    if (c.result == PsResult::Complete) {
      EXPECT_EQ(info.payloadOffset, c.payloadOffset) << c.what;
    }
  }
  PesPacketInfo info;
  // Stands in for the next start code, because atEnd isn't passed in the call below. The packet
  // length must leave these four bytes out.
  withPts.resize(withPts.size() + 4, 0);
  ASSERT_EQ(Ps_ParsePesHeader(withPts.data(), withPts.size(), &info), PsResult::Complete);
  EXPECT_TRUE(info.hasPts);
  EXPECT_EQ(info.pts, 0x123456789ull);
  EXPECT_EQ(info.packetLength, withPts.size() - 4);
}

TEST(PsPacket, TimestampMarkersAndPrefix) {
  const auto good = Pes(0xE0, {}, true, 90000);
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
    bool ok;
    std::uint64_t pts;
  } cases[] = {
      {"good", {good.begin() + 9, good.begin() + 14}, true, 90000},
      {"0011 prefix: only the top three bits count", {0x31, 0, 1, 0, 1}, true, 0},
      {"largest value", {0x2F, 0xFF, 0xFF, 0xFF, 0xFF}, true, (std::uint64_t{1} << 33) - 1},
      {"wrong prefix", {0x11, 0, 1, 0, 1}, false, 0},
      {"third byte's marker clear", {0x21, 0, 0, 0, 1}, false, 0},
      {"fifth byte's marker clear", {0x21, 0, 1, 0, 0}, false, 0},
  };
  for (const Case& c : cases) {
    // A non-zero start proves that the value 0 in the second case was really written.
    std::uint64_t pts = 12345;
    EXPECT_EQ(Ps_ReadTimestamp(c.bytes.data(), &pts), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(pts, c.pts) << c.what;
    }
  }
  // A packet whose PTS is malformed has no time.
  auto bad = Pes(0xE0, std::vector<std::uint8_t>(20, 0xFF), true, 90000);
  // Byte 11 is the third byte of the PTS, and its lowest bit is a marker. The packet remains valid
  // and the header still counts the five bytes, so the payload starts at 14 as before.
  bad[11] &= 0xFE;
  bad.resize(bad.size() + 4, 0);
  PesPacketInfo info;
  ASSERT_EQ(Ps_ParsePesHeader(bad.data(), bad.size(), &info), PsResult::Complete);
  EXPECT_FALSE(info.hasPts);
  EXPECT_EQ(info.payloadOffset, 14u);
}

TEST(PsPacket, SystemHeaderChecks) {
  // rate bound with markers, audio bound, video bound, 2 stream entries (E0, C0)
  std::vector<std::uint8_t> good = {0, 0, 1, 0xBB, 0, 12, 0x80, 0x00, 0x01, 0x04, 0xE1, 0xFF,
                                    0xE0, 0xE0, 0xE8, 0xC0, 0xC0, 0x20};
  std::size_t len = 0;
  BYTE audio = 0, video = 0;
  EXPECT_EQ(Ps_CheckSystemHeader(good.data(), good.size(), &len, &audio, &video), PsResult::Complete);
  EXPECT_EQ(len, good.size());
  EXPECT_EQ(audio, 0xC0);
  EXPECT_EQ(video, 0xE0);
  // One missing byte is reported as Incomplete, so a caller can wait for more data; the mutations
  // below are Invalid however much follows.
  EXPECT_EQ(Ps_CheckSystemHeader(good.data(), good.size() - 1, &len, &audio, &video), PsResult::Incomplete);
  struct Mutation {
    std::size_t at;
    std::uint8_t value;
  };
  // In order: a length below the 6 fixed bytes, three cleared marker bits, a stream id out of
  // range, and a length of 11, which cuts the second 3-byte stream entry short.
  const Mutation bad[] = {{5, 5}, {6, 0x00}, {8, 0x00}, {10, 0xC1}, {12, 0xB0}, {5, 11}};
  for (const Mutation& m : bad) {
    auto h = good;
    h[m.at] = m.value;
    EXPECT_EQ(Ps_CheckSystemHeader(h.data(), h.size(), &len, &audio, &video), PsResult::Invalid) << m.at;
  }
}

TEST(PsPacket, VideoFormatBlock) {
  auto seq = SequenceStart(4, 720, 576);
  PsVideoSequence v;
  ASSERT_TRUE(Ps_ReadVideoSequence(seq.data(), seq.size(), &v));
  EXPECT_EQ(v.width, 720);
  EXPECT_EQ(v.height, 576);
  // The header stores the rate in units of 400 bit/s, so 15000 * 400 = 6000000.
  EXPECT_EQ(v.bitRate, 6000000u);
  EXPECT_EQ(v.headerLength, 12u);
  SplitterMediaType mt = Ps_VideoMediaType(seq.data(), v);
  EXPECT_EQ(mt.majortype, SplitterGuid::MajorVideo);
  EXPECT_EQ(mt.subtype, SplitterGuid::SubMpeg2Video);
  EXPECT_EQ(mt.formattype, SplitterGuid::FormatMpeg2Video);
  // The fixed part is 132 bytes, and the block grows by four bytes for each of the 12 header
  // bytes, to 180. The header itself fills just the first 12 of those 48.
  ASSERT_EQ(mt.format.size(), 132u + 4 * 12);
  EXPECT_EQ(U32(mt.format, 8), 720u);
  EXPECT_EQ(U32(mt.format, 12), 576u);
  EXPECT_EQ(U32(mt.format, 32), 6000000u);
  // Frame time in units of 100 ns: code 4 is 30000/1001 frames per second, which rounds to 333667.
  EXPECT_EQ(U32(mt.format, 40), 333667u);
  EXPECT_EQ(U32(mt.format, 72), 40u);
  EXPECT_EQ(U32(mt.format, 76), 720u);
  EXPECT_EQ(U32(mt.format, 80), 576u);
  EXPECT_EQ(U32(mt.format, 96), 3780u);
  EXPECT_EQ(U32(mt.format, 100), static_cast<std::uint32_t>(Ps_MulDiv(3780, 265156, 10000)));  // aspect code 2
  EXPECT_EQ(U32(mt.format, 116), 12u);
  EXPECT_EQ(std::memcmp(mt.format.data() + 132, seq.data(), 12), 0);

  // Size extensions, bit-rate extension and the kept length with matrices.
  struct Case {
    const char* what;
    int rateCode;
    bool intra, nonIntra, nonIntraAfterIntra;
    std::size_t length;
    int period;
  };
  // The kept length is 12 bytes plus 64 for each matrix. Frame-rate codes are cut to three bits,
  // so code 9 acts as 1 and code 15 as 7.
  const Case cases[] = {
      {"non-intra matrix only", 3, false, true, false, 76, 400000},
      {"intra matrix only", 3, true, false, false, 76, 400000},
      {"both matrices", 3, true, false, true, 140, 400000},
      {"code 9 loses bit 3", 9, false, false, false, 12, 417083},
      {"code 15 loses bit 3", 15, false, false, false, 12, 166833},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> s(c.length, 0x10);  // every case is 12 bytes or longer
    std::copy_n(seq.begin(), 12, s.begin());
    s[7] = static_cast<std::uint8_t>(0x20 | c.rateCode);
    // Bit 1 announces the intra matrix. Without one, bit 0 announces the non-intra matrix; with
    // one, that bit already belongs to the matrix.
    s[11] = static_cast<std::uint8_t>((s[11] & 0xFC) | (c.intra ? 2 : 0) | (c.nonIntra ? 1 : 0));
    // The intra matrix starts in the last bit of byte 11 and so ends one bit before the end of
    // byte 75. That last bit is then the non-intra flag.
    if (c.intra) s[75] = c.nonIntraAfterIntra ? 0x11 : 0x10;
    Append(s, {0x00, 0x00, 0x01, 0xB5, 0x14, 0x8B, 0xBF, 0xFF, 0x00, 0x00});  // h ext 3, v ext 1, rate ext 0xFFF
    s.resize(300, 0);
    PsVideoSequence w;
    ASSERT_TRUE(Ps_ReadVideoSequence(s.data(), s.size(), &w)) << c.what;
    EXPECT_EQ(w.headerLength, c.length) << c.what;
    EXPECT_EQ(Ps_FramePeriod(w.frameRateCode), c.period) << c.what;
    // The extension bits go above the 12 bits of the header: 720 + 3 * 4096 = 13008, and the
    // height becomes 576 + 4096 = 4672.
    EXPECT_EQ(w.width, 720 | (3 << 12)) << c.what;
    EXPECT_EQ(w.height, 576 | (1 << 12)) << c.what;
    // The product doesn't fit in 32 bits; unsigned arithmetic keeps its low part, 4196109696, and
    // that is the value expected.
    EXPECT_EQ(w.bitRate, static_cast<DWORD>((15000u + (0xFFFu << 18)) * 400u)) << c.what;
  }
}

TEST(PsPacket, VideoSequenceRefusals) {
  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  };
  // Each case alters one byte of a valid sequence. Byte 7 holds the aspect code in its high half
  // and the frame-rate code in its low half; byte 16 is the first after the extension's start
  // code.
  const Case cases[] = {
      {"frame-rate code 0", 7, 0x20}, {"aspect code 0", 7, 0x04}, {"marker bit clear", 10, 0x03},
      {"not a sequence header", 3, 0xB8}, {"extension id not 1", 16, 0x24},
  };
  for (const Case& c : cases) {
    auto s = SequenceStart();
    s[c.at] = c.value;
    PsVideoSequence v;
    EXPECT_FALSE(Ps_ReadVideoSequence(s.data(), s.size(), &v)) << c.what;
  }
  auto s = SequenceStart();
  PsVideoSequence v;
  EXPECT_FALSE(Ps_ReadVideoSequence(s.data(), 199, &v)) << "under 200 bytes";
}

TEST(PsPacket, MpegAudioFormatBlock) {
  struct Case {
    std::uint8_t h[4];
    bool accepted;
    unsigned rate, layer, bitrate, mode, channels, align, flags, modeExt, emphasis;
  };
  const Case cases[] = {
      // layer II, 192 kbit/s, 48 kHz, stereo, protection bit 1 (no CRC), original
      {{0xFF, 0xFD, 0xA4, 0x04}, true, 48000, 2, 192000, 1, 2, 576, 16 | 8 | 4, 1, 1},
      // layer I with CRC, 384 kbit/s, 32 kHz, single channel, private and copyright
      {{0xFF, 0xFE, 0xC9, 0xC8}, true, 32000, 1, 384000, 8, 1, 576, 16 | 2 | 1, 1, 1},
      // layer III, 128 kbit/s, 44.1 kHz, joint stereo, mode ext 2, emphasis 1
      {{0xFF, 0xFA, 0x90, 0x61}, true, 44100, 4, 128000, 2, 2, 1, 16, 4, 2},
      // layer III free format at 48 kHz
      {{0xFF, 0xFB, 0x04, 0xC0}, true, 48000, 4, 0, 8, 1, 1, 16 | 8, 1, 1},
      {{0xFF, 0xFD, 0xAC, 0x04}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // sampling index 3
      {{0xFF, 0xF5, 0xA4, 0x04}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // MPEG-2 id
      {{0xFF, 0xF9, 0xA4, 0x04}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // layer 0
      {{0xFF, 0xFD, 0xF4, 0x04}, false, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // bit-rate index 15
  };
  for (const Case& c : cases) {
    SplitterMediaType mt;
    ASSERT_EQ(Ps_MpegAudioMediaType(c.h, 4, &mt), c.accepted) << std::hex << int(c.h[1]) << int(c.h[2]);
    if (!c.accepted) continue;
    // An 18-byte wave header followed by 22 bytes of MPEG fields, which is the 22 expected at
    // offset 16.
    ASSERT_EQ(mt.format.size(), 40u);
    EXPECT_EQ(mt.subtype, SplitterGuid::SubMpeg1Payload);
    EXPECT_EQ(U16(mt.format, 0), 0x50u);
    EXPECT_EQ(U16(mt.format, 2), c.channels);
    EXPECT_EQ(U32(mt.format, 4), c.rate);
    EXPECT_EQ(U32(mt.format, 8), c.bitrate / 8);
    EXPECT_EQ(U16(mt.format, 12), c.align);
    EXPECT_EQ(U16(mt.format, 16), 22u);
    EXPECT_EQ(U16(mt.format, 18), c.layer);
    EXPECT_EQ(U32(mt.format, 20), c.bitrate);
    EXPECT_EQ(U16(mt.format, 24), c.mode);
    EXPECT_EQ(U16(mt.format, 26), c.modeExt);
    EXPECT_EQ(U16(mt.format, 28), c.emphasis);
    EXPECT_EQ(U16(mt.format, 30), c.flags);
  }
}

TEST(PsPacket, Ac3AndLpcmFormatBlocks) {
  // Byte 4 holds the sample-rate code in its top two bits and the frame-size code in the other
  // six. In the swapped array each byte pair is reversed, so the same field is found at index 5:
  // 0x4C is rate code 1 and size code 12.
  const BYTE normal[6] = {0x0B, 0x77, 0x00, 0x00, 0x14, 0x00};   // 48 kHz, frmsizecod 20: 192 kbit/s
  const BYTE swapped[6] = {0x77, 0x0B, 0x00, 0x00, 0x00, 0x4C};  // 44.1 kHz, frmsizecod 12: 96 kbit/s
  const BYTE refused[6] = {0x0B, 0x77, 0x00, 0x00, 0x26, 0x00};  // frmsizecod 38
  SplitterMediaType mt;
  ASSERT_TRUE(Ps_Ac3MediaType(normal, 6, &mt));
  ASSERT_EQ(mt.format.size(), 23u);
  EXPECT_EQ(U16(mt.format, 0), 0x2000u);
  EXPECT_EQ(U16(mt.format, 2), 6u);
  EXPECT_EQ(U32(mt.format, 4), 48000u);
  EXPECT_EQ(U32(mt.format, 8), 24000u);
  // A frame has 1536 samples, so at 48 kHz and 24000 bytes/s it takes 1536 * 24000 / 48000 = 768
  // bytes.
  EXPECT_EQ(U16(mt.format, 12), 768u);
  EXPECT_EQ(U16(mt.format, 16), 5u);
  // This byte records the byte order: 1 for the normal sync word, 0 for the swapped one.
  EXPECT_EQ(mt.format[18], 1);
  ASSERT_TRUE(Ps_Ac3MediaType(swapped, 6, &mt));
  EXPECT_EQ(U32(mt.format, 4), 44100u);
  EXPECT_EQ(U32(mt.format, 8), 12000u);
  EXPECT_EQ(mt.format[18], 0);
  EXPECT_FALSE(Ps_Ac3MediaType(refused, 6, &mt));

  // Byte 5 holds the sample-rate code in bits 4 and 5 and the channels less one in its low bits.
  // With 16-bit samples this gives 2 * 2 = 4 bytes a frame and 96000 * 4 = 384000 bytes/s.
  const BYTE lpcm[7] = {0xA0, 0x07, 0x00, 0x04, 0x00, 0x11, 0x80};  // 96 kHz, 2 channels
  mt = Ps_LpcmMediaType(lpcm);
  ASSERT_EQ(mt.format.size(), 18u);
  EXPECT_EQ(mt.subtype, SplitterGuid::SubDvdLpcm);
  EXPECT_EQ(U16(mt.format, 0), 0u);
  EXPECT_EQ(U16(mt.format, 2), 2u);
  EXPECT_EQ(U32(mt.format, 4), 96000u);
  EXPECT_EQ(U32(mt.format, 8), 384000u);
  EXPECT_EQ(U16(mt.format, 12), 4u);
  EXPECT_EQ(U16(mt.format, 14), 16u);

  mt = Ps_Ac3ForcedMediaType(6, 48);
  // The forced type has no header to read a bit rate from and assumes 448 kbit/s, which is 56000
  // bytes/s. The frame size is then 1536 * 56000 / 48000 = 1792.
  EXPECT_EQ(U32(mt.format, 8), 56000u);
  EXPECT_EQ(U16(mt.format, 12), static_cast<unsigned>(Ps_MulDiv(1536, 56000, 48000)));
  // Zeros are passed through as they are, with no default channel count or sample rate put in
  // their place.
  mt = Ps_LpcmForcedMediaType(0, 0);
  EXPECT_EQ(U16(mt.format, 2), 0u);
  EXPECT_EQ(U32(mt.format, 4), 0u);
}

}  // namespace

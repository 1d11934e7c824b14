// MPEG header analysis and the MPEG media file.
#include <engine/ZtMpegAnalyzer.h>
#include <engine/ZtMpegFile.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media_fixtures.h"

using zt_media::MakeMedia;
using zt_media::Tone;
using zt_media::Video;

namespace {

// Bits appended most significant first.
class Bits {
 public:
  // Appends the low n bits of value. A new zero byte is pushed whenever m_bit is 0, then set bits
  // are or-ed in: Put(1, 2) on an empty object gives 0x40 and leaves m_bit at 2.
  void Put(unsigned value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (m_bit == 0) m_bytes.push_back(0);
      if ((value >> i) & 1) m_bytes.back() |= static_cast<char>(0x80 >> m_bit);
      m_bit = (m_bit + 1) & 7;
    }
  }
  void Code(unsigned code) { Put(0x000001, 24), Put(code, 8); }
  // Whole bytes are appended without touching m_bit, so the bits written before must end on a byte
  // edge; otherwise later bits would land in the last appended byte.
  void Bytes(const std::string& b) { m_bytes += b; }
  const std::string& Text() const { return m_bytes; }

 private:
  std::string m_bytes;
  // Bits already used in the last byte; 0 means that the next bit starts a new one.
  int m_bit = 0;
};

// A sequence header (with an MPEG-2 sequence extension of profile and level
// when asked) and a GOP start code.
std::string SequenceHeader(int w, int h, int code, unsigned rateField, int profileLevel = -1) {
  Bits b;
  b.Code(0xB3);
  // Width and height have 12 bits each, so 4095 is the largest size. The aspect code is fixed at 2
  // and the frame rate code follows.
  b.Put(w, 12), b.Put(h, 12), b.Put(2, 4), b.Put(code, 4);
  // The rate field counts units of 400 bit/s, so 2875 means 1150000. The last two zero bits say
  // that no quantiser matrices follow, which keeps the header at 64 bits and the next start code
  // byte aligned.
  b.Put(rateField, 18), b.Put(1, 1), b.Put(20, 10), b.Put(0, 1), b.Put(0, 1), b.Put(0, 1);
  if (profileLevel >= 0) {
    b.Code(0xB5);
    // The byte 0x48 splits into profile 4 and level 8. The extension fields add up to 48 bits,
    // again a whole number of bytes.
    b.Put(1, 4), b.Put(profileLevel, 8), b.Put(1, 1), b.Put(1, 2), b.Put(0, 2), b.Put(0, 2);
    b.Put(0, 12), b.Put(1, 1), b.Put(0, 8), b.Put(0, 1), b.Put(0, 2), b.Put(0, 5);
  }
  b.Code(0xB8);
  // With its start code the GOP part is 8 bytes long; BadInputEndsWithoutVideo cuts exactly that
  // many to remove it.
  b.Put(0, 32);
  return b.Text();
}

// An elementary stream: the header and enough slice start codes to be told
// from a system stream.
std::string Elementary(const std::string& header) {
  std::string s = header;
  for (int i = 1; i <= 12; ++i) s += std::string("\0\0\1", 3) + static_cast<char>(i) + "abcd";
  return s;
}

// An MPEG-1 system stream of one pack and one video packet with the payload.
std::string SystemStream(const std::string& payload) {
  Bits b;
  b.Code(0xBA);
  // The leading bits 0010 of 0x21 mark an MPEG-1 pack; the MPEG-2 pack further down starts with
  // 01.
  b.Put(0x21, 8), b.Put(0x0001, 16), b.Put(0x0001, 16), b.Put(0x800001, 24);
  b.Code(0xE0);
  // The length counts the 0x0F byte as well as the payload, hence the added 1. The field has 16
  // bits, which fits payloads of up to 65534 bytes.
  b.Put(static_cast<unsigned>(payload.size() + 1), 16);
  // In an MPEG-1 packet 0x0F stands where time stamps would be and says there are none.
  b.Put(0x0F, 8);
  b.Bytes(payload);
  b.Code(0xB9);
  return b.Text();
}

// An MPEG-2 program stream with one private-stream-1 packet of sub-stream
// 0x80 whose AC-3 frame starts with the given rate byte, and a video packet.
// A pack, one private-stream-1 packet (sub-stream id first) and the video.
std::string ProgramStreamWithPrivate(const std::string& payload) {
  Bits b;
  b.Code(0xBA);
  b.Put(1, 2), b.Put(0, 32), b.Put(0, 32), b.Put(0, 11), b.Put(0, 3);  // 80 bits, no stuffing
  b.Code(0xBD);
  // The added 3 covers the two flag bytes and the header length byte written next.
  b.Put(static_cast<unsigned>(payload.size() + 3), 16);
  b.Put(0x80, 8), b.Put(0, 8), b.Put(0, 8);  // no PTS, header length 0
  b.Bytes(payload);
  // The video packet comes after the private one, so a reader meets the audio before it knows the
  // picture.
  const std::string video = SequenceHeader(720, 576, 3, 15000, 0x48);
  b.Code(0xE0);
  b.Put(static_cast<unsigned>(video.size() + 3), 16);
  b.Put(0x80, 8), b.Put(0, 8), b.Put(0, 8);
  b.Bytes(video);
  b.Code(0xB9);
  return b.Text();
}

std::string ProgramStreamWithAc3(BYTE rateByte) {
  // The payload is the sub-stream id, three bytes of DVD audio header, the AC-3 sync word 0B 77,
  // two checksum bytes and the rate byte. The explicit length 8 is needed because the literal
  // holds a zero byte that would otherwise end the string.
  return ProgramStreamWithPrivate(std::string("\x80\x01\x00\x01\x0B\x77\x12\x34", 8) +
                                  static_cast<char>(rateByte) + std::string(40, '\0'));
}

struct Analysis {
  // Both start at -1, so a result that Analyze failed to write differs from the expected 0 or 1.
  int video = -1, audio = -1;
  ZtMpegAnalyzer a;
};

void Analyze(const std::string& path, Analysis* r) { r->a.Analyze(path.c_str(), &r->video, &r->audio); }

TEST(MpegAnalyzer, KindsOfMadeStreams) {
  // Subtypes are 0 MPEG-1, 1 VCD, 2 other MPEG-2, 3 SVCD and 4 DVD. The sys1 row has a VCD picture
  // size but an 800k video rate, and so stays at 0; a 704 wide MPEG-2 picture gives 2, while
  // 720x576 gives 4 even as an elementary stream.
  struct Case {
    const char* name;
    std::string args;
    int multiplexed, subtype, width, height, code, audio, layer, rateIndex;
  } cases[] = {
      {"sys1.mpg", Video("352x288", "25", 0.5) + Tone(44100, 0.5) +
                       "-c:v mpeg1video -b:v 800k -c:a mp2 -b:a 192k -f mpeg",
       1, 0, 352, 288, 3, 1, 2, 0},
      {"vcdpal.mpg", Video("320x240", "25", 0.5) + Tone(44100, 0.5) + "-target pal-vcd",
       1, 1, 352, 288, 3, 1, 2, 0},
      {"vcdntsc.mpg", Video("320x240", "30000/1001", 0.5) + Tone(44100, 0.5) + "-target ntsc-vcd",
       1, 1, 352, 240, 4, 1, 2, 0},
      {"svcd.mpg", Video("320x240", "30000/1001", 0.5) + Tone(44100, 0.5) + "-target ntsc-svcd",
       1, 3, 480, 480, 4, 1, 2, 0},
      {"dvd.mpg", Video("320x240", "25", 0.5) + Tone(48000, 0.5) + "-target pal-dvd",
       1, 4, 720, 576, 3, 1, 4, 1},
      {"ps704.mpg", Video("704x576", "25", 0.5) + "-c:v mpeg2video -b:v 2M -f vob",
       1, 2, 704, 576, 3, 0, 0, 0},
      {"es2.m2v", Video("720x576", "25", 0.5) + "-c:v mpeg2video -f mpeg2video",
       0, 4, 720, 576, 3, 0, 0, 0},
      {"es1.m1v", Video("352x288", "25", 0.5) + "-c:v mpeg1video -f mpeg1video",
       0, 0, 352, 288, 3, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeMedia(c.name, c.args);
    ASSERT_FALSE(path.empty());
    Analysis r;
    Analyze(path, &r);
    EXPECT_EQ(r.video, 1);
    EXPECT_EQ(r.audio, c.audio);
    EXPECT_EQ(r.a.m_bMultiplexed, c.multiplexed);
    EXPECT_EQ(r.a.m_nSubtype, c.subtype);
    EXPECT_EQ(r.a.m_nHorizontalSize, c.width);
    EXPECT_EQ(r.a.m_nVerticalSize, c.height);
    EXPECT_EQ(r.a.m_nFrameRateCode, c.code);
    // In rows without audio the layer and rate index are placeholders and are not compared.
    if (c.audio) {
      EXPECT_EQ(r.a.m_nAudioLayer, c.layer);
      EXPECT_EQ(r.a.m_nSampleRateIndex, c.rateIndex);
    }
    // Subtypes from 2 up are the MPEG-2 rows, whose sequence extension carries profile and level.
    // MPEG-1 has no such extension, so the profile must stay 0.
    if (c.subtype >= 2) {
      EXPECT_EQ(r.a.m_nProfile, 4);  // Main
      EXPECT_EQ(r.a.m_nLevel, 8);
    } else {
      EXPECT_EQ(r.a.m_nProfile, 0);
    }
  }
}

TEST(MpegAnalyzer, SizesRatesAndEstimatesOfWrittenHeaders) {
  // A written rate is the field times 400; at 352x240, 1150000 is a VCD and 1160000 is not. A
  // field of all ones or zero counts as variable, and the expected estimate is 1150000 scaled by
  // picture area against 352x240, cut to a multiple of 400: 720x576 gives 5645454, hence 5645200.
  struct Case {
    const char* name;
    std::string bytes;
    int multiplexed, subtype, vbr;
    unsigned bitRate;
  } cases[] = {
      {"vcd2875.mpg", SystemStream(SequenceHeader(352, 240, 4, 2875)), 1, 1, 0, 1150000},
      {"vcd2900.mpg", SystemStream(SequenceHeader(352, 240, 4, 2900)), 1, 0, 0, 1160000},
      {"vbr288.m1v", Elementary(SequenceHeader(352, 288, 3, 0x3FFFF)), 0, 0, 1, 1380000},
      {"vbr480.m2v", Elementary(SequenceHeader(480, 480, 4, 0x3FFFF, 0x48)), 0, 3, 1, 3136000},
      {"zero576.m2v", Elementary(SequenceHeader(720, 576, 3, 0, 0x48)), 0, 4, 1, 5645200},
      {"svcd576.m2v", Elementary(SequenceHeader(480, 576, 3, 6000, 0x48)), 0, 3, 0, 2400000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis r;
    Analyze(zt_media::WriteFile(c.name, c.bytes), &r);
    EXPECT_EQ(r.video, 1);
    EXPECT_EQ(r.audio, 0);
    EXPECT_EQ(r.a.m_bMultiplexed, c.multiplexed);
    EXPECT_EQ(r.a.m_nSubtype, c.subtype);
    EXPECT_EQ(r.a.m_bVbr, c.vbr);
    EXPECT_EQ(r.a.m_nBitRate, c.bitRate);
  }
}

TEST(MpegAnalyzer, Ac3RateByteOfPrivateStream) {
  // The top two bits select the sample rate and half of the low six bits is the bit rate index.
  // 0x4A has top bits 1 (44100, index 0) and low bits 10, giving 5. 0x26 would give 19 but is held
  // at 18, and the reserved top bits 3 in 0xC2 are read like 2.
  struct Case {
    BYTE rateByte;
    int sampleIndex, bitRateIndex;
  } cases[] = {{0x1E, 1, 15}, {0x25, 1, 18}, {0x26, 1, 18}, {0x4A, 0, 5}, {0x80, 2, 0}, {0xC2, 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.rateByte));
    Analysis r;
    Analyze(zt_media::WriteFile("ac3.mpg", ProgramStreamWithAc3(c.rateByte)), &r);
    EXPECT_EQ(r.video, 1);
    EXPECT_EQ(r.audio, 1);
    EXPECT_EQ(r.a.m_bMpeg2, 1);
    EXPECT_EQ(r.a.m_nAudioLayer, 4);
    EXPECT_EQ(r.a.m_nAudioMode, 0);
    EXPECT_EQ(r.a.m_nSampleRateIndex, c.sampleIndex);
    EXPECT_EQ(r.a.m_nAudioBitRateIndex, c.bitRateIndex);
  }
}

// The channel coding after the AC-3 rate byte, and the audio header of DVD
// LPCM, give the channels.
TEST(MpegAnalyzer, ChannelsOfAc3AndLpcm) {
  // In the AC-3 rows the top three bits of the last byte before the zeros are the channel coding:
  // 0x20 is 1, mono, mode 3; 0x40 is 2, stereo, mode 0. In the LPCM rows (id 0xA0) the low bits of
  // the sixth byte hold the channel count less one, so 1 is stereo and 0 is mono.
  struct Case {
    std::string payload;  // of private stream 1, sub-stream id first
    int layer, mode, sampleIndex;
  } cases[] = {
      {std::string("\x80\x01\x00\x01\x0B\x77\x12\x34\x1E\x08\x20", 11) + std::string(40, '\0'), 4, 3, 1},
      {std::string("\x80\x01\x00\x01\x0B\x77\x12\x34\x1E\x08\x40", 11) + std::string(40, '\0'), 4, 0, 1},
      {std::string("\xA0\x01\x00\x04\x00\x01\x80", 7) + std::string(40, '\0'), 0, 0, 1},
      {std::string("\xA0\x01\x00\x04\x00\x00\x80", 7) + std::string(40, '\0'), 0, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Analysis r;
    Analyze(zt_media::WriteFile("private1.mpg", ProgramStreamWithPrivate(c.payload)), &r);
    EXPECT_EQ(r.video, 1);
    EXPECT_EQ(r.audio, 1);
    EXPECT_EQ(r.a.m_nAudioLayer, c.layer);
    EXPECT_EQ(r.a.m_nAudioMode, c.mode);
    EXPECT_EQ(r.a.m_nSampleRateIndex, c.sampleIndex);
  }
}

TEST(MpegAnalyzer, BadInputEndsWithoutVideo) {
  // Name and arguments must stay the same as in the other tests using dvd.mpg, because a file is
  // made once per name and then reused.
  const std::string dvd = zt_media::ReadAll(
      MakeMedia("dvd.mpg", Video("320x240", "25", 0.5) + Tone(48000, 0.5) + "-target pal-dvd"));
  ASSERT_FALSE(dvd.empty());
  std::string corrupt = dvd;
  for (size_t i = 0; i < corrupt.size(); i += 7) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  // A header and megabytes of video without a GOP start code.
  std::string noGop = SequenceHeader(352, 288, 3, 2875);
  noGop.resize(noGop.size() - 8);
  // The filler holds no zero byte, so no start code can appear in it by chance.
  noGop += std::string(3 << 20, '\x11');
  const std::string inputs[] = {
      zt_media::WriteFile("empty.mpg", ""),
      zt_media::WriteFile("cut.mpg", dvd.substr(0, 20)),
      zt_media::WriteFile("corrupt.mpg", corrupt),
      zt_media::WriteFile("nogop.mpg", SystemStream(noGop)),
      zt_media::WriteFile("nogop.m1v", noGop),
      zt_media::MediaDir() + "/missing.mpg",
  };
  for (const std::string& path : inputs) {
    SCOPED_TRACE(path);
    Analysis r;
    Analyze(path, &r);
    // The missing file must also report 0, not leave the initial -1.
    EXPECT_EQ(r.video, 0);
    // The collector has to stay within its limit even when megabytes pass without the GOP code.
    EXPECT_LE(r.a.CollectedCount(), ZtMpegAnalyzer::kCollectorLimit);
  }
}

TEST(MpegFileTables, CodesRatesAndMatrices) {
  EXPECT_EQ(ZtMpegFile::FrameRateToCode(29.97), 4);
  // Rates are matched against the short decimal values, so the exact fraction 29.97003 finds no
  // code and gives 0.
  EXPECT_EQ(ZtMpegFile::FrameRateToCode(30000.0 / 1001.0), 0);
  EXPECT_EQ(ZtMpegFile::FrameRateFromCode(1), 23.976);
  EXPECT_EQ(ZtMpegFile::FrameRateFromCode(9), 0.0);
  EXPECT_EQ(ZtMpegFile::SampleRateToIndex(44100), 0);
  // An unlisted rate gives 0, which is also the index of 44100, so callers cannot tell the two
  // apart.
  EXPECT_EQ(ZtMpegFile::SampleRateToIndex(22050), 0);
  EXPECT_EQ(ZtMpegFile::SampleRateToIndex(32000), 2);
  EXPECT_EQ(ZtMpegFile::SampleRateFromIndex(3), 0);
  EXPECT_EQ(ZtMpegFile::ChannelsFromMode(3), 1);
  EXPECT_EQ(ZtMpegFile::ChannelsFromMode(1), 2);
  EXPECT_EQ(ZtMpegFile::ModeFromChannels(2), 0);
  EXPECT_EQ(ZtMpegFile::ModeFromChannels(1), 3);
  // The zero rows are indexes outside a layer's table, its unused ends 0 and 15, and the layers 0
  // and 5, which have no table.
  struct Rate {
    int layer, index, kbps;
  } rates[] = {{2, 11, 224}, {4, 18, 640}, {4, 19, 0}, {0, 5, 0}, {1, 14, 320},
               {3, 14, 448}, {2, 0, 0},    {2, 15, 0}, {5, 1, 0}};
  for (const Rate& r : rates) {
    EXPECT_EQ(ZtMpegFile::AudioBitRateFromIndex(r.layer, r.index), r.kbps) << r.layer << "/" << r.index;
    // Several rows share the rate 0, so only real rates can be turned back into their index.
    if (r.kbps > 0) {
      EXPECT_EQ(ZtMpegFile::AudioBitRateToIndex(r.layer, r.kbps), r.index);
    }
  }
  EXPECT_EQ(ZtMpegFile::AudioBitRateToIndex(0, 224), 0);
  ZtMpegStreamInfo info{};
  ZtMpegFile::SetDefaultMatrices(&info);
  EXPECT_TRUE(ZtMpegFile::IsDefaultIntraMatrix(info.intraMatrix));
  EXPECT_TRUE(ZtMpegFile::IsDefaultNonIntraMatrix(info.nonIntraMatrix));
  // These are the first eight entries in row order; in zigzag order the third would be 16 instead
  // of 19.
  const BYTE firstRow[8] = {8, 16, 19, 22, 26, 27, 29, 34};
  EXPECT_EQ(std::memcmp(info.intraMatrix, firstRow, 8), 0);
  EXPECT_EQ(info.intraMatrix[63], 83);
  // One changed entry is enough to make the matrix count as custom.
  info.intraMatrix[10] = 1;
  EXPECT_FALSE(ZtMpegFile::IsDefaultIntraMatrix(info.intraMatrix));
}

TEST(MpegFileTables, StreamInfoText) {
  ZtMpegStreamInfo vcd{};
  vcd.nSubtype = 1;
  vcd.bHasVideo = 1;
  vcd.bHasAudio = 1;
  vcd.nAspectRatio = 12;
  vcd.nAudioLayer = 2;
  vcd.nAudioBitRateIndex = 11;
  BITMAPINFOHEADER bih{};
  bih.biHeight = 240;
  std::string text;
  // The ntsc part appears for VCD and DVD and follows the height: 240 gives true, 576 gives false.
  // Layer 2 with index 11 yields the 224. The same string is passed to each call, so old text must
  // be replaced.
  EXPECT_EQ(*ZtMpegFile::FormatStreamInfo(&text, &vcd, &bih),
            "type=mpeg;subtype=vcd;ntsc=true;aspectratio=12;profile=0;level=0;vbr=0;"
            "audiobitrate=224;");
  ZtMpegStreamInfo mpeg1 = vcd;
  mpeg1.nSubtype = 0;
  EXPECT_EQ(*ZtMpegFile::FormatStreamInfo(&text, &mpeg1, &bih),
            "type=mpeg;subtype=mpeg1;aspectratio=12;profile=0;level=0;vbr=0;audiobitrate=224;");
  ZtMpegStreamInfo dvd{};
  dvd.nSubtype = 4;
  // Without video the aspect, profile, level and vbr parts are left out. Once bHasVideo is set,
  // the 7 is printed as 1.
  dvd.bVbr = 7;
  bih.biHeight = 576;
  EXPECT_EQ(*ZtMpegFile::FormatStreamInfo(&text, &dvd, &bih), "type=mpeg;subtype=dvd;ntsc=false;");
  dvd.bHasVideo = 1;
  dvd.nSubtype = 2;
  EXPECT_EQ(*ZtMpegFile::FormatStreamInfo(&text, &dvd, &bih),
            "type=mpeg;subtype=mpeg2;aspectratio=0;profile=0;level=0;vbr=1;");
  dvd.nSubtype = 9;
  // The header may be null here because no ntsc part is written for this subtype.
  EXPECT_EQ(*ZtMpegFile::FormatStreamInfo(&text, &dvd, nullptr),
            "type=mpeg;subtype=aspectratio=0;profile=0;level=0;vbr=1;");
}

}  // namespace

namespace {

TEST(MpegAnalyzer, DamagedStreamsEndCleanly) {
  const std::string sources[] = {
      zt_media::ReadAll(MakeMedia("dvd.mpg", Video("320x240", "25", 0.5) + Tone(48000, 0.5) +
                                                 "-target pal-dvd")),
      zt_media::ReadAll(MakeMedia("vcdpal.mpg", Video("320x240", "25", 0.5) + Tone(44100, 0.5) +
                                                    "-target pal-vcd")),
      zt_media::ReadAll(MakeMedia("es2.m2v", Video("720x576", "25", 0.5) +
                                                 "-c:v mpeg2video -f mpeg2video")),
  };
  for (const std::string& source : sources) {
    ASSERT_FALSE(source.empty());
    // The damage depends only on the seed and the source, so a failing round can be repeated.
    for (unsigned seed = 0; seed < 40; ++seed) {
      const std::string path = zt_media::WriteFile("damaged.mpg", zt_media::Damaged(source, seed));
      Analysis r;
      Analyze(path, &r);
      // Either answer is fine for a damaged stream, but one must be given; -1 would mean that
      // Analyze returned without setting it.
      EXPECT_TRUE(r.video == 0 || r.video == 1);
      if (r.video) {
        // These are the largest values that the 12-bit width and the 4-bit frame rate code can
        // hold.
        EXPECT_LE(r.a.m_nHorizontalSize, 4095);
        EXPECT_LE(r.a.m_nFrameRateCode, 15);
      }
      ZtMpegDecoderInfo record{};
      record.Reset();
      // The decoder record reads the same damaged file on its own. It may refuse it, but once it
      // accepts, the width must be usable.
      if (record.Open(path.c_str())) {
        EXPECT_GT(record.nWidth, 0);
      }
      // Close runs after a failed Open too, and before the next round writes damaged.mpg again.
      record.Close();
    }
  }
}

}  // namespace

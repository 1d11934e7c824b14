// Elementary-stream fixtures made with ffmpeg, and a program-stream reader
// for checking multiplexed output.
#pragma once

#include <gtest/gtest.h>

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>
#include <testsupport/scratch_removal.h>

#include <cstdint>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mpegtest {

using Bytes = std::vector<uint8_t>;

inline std::string TempDir() {
  // Made on the first call and then kept. The process number in the name keeps test programs that
  // run at the same time out of each other's files.
  static std::string dir = zt_test::ScratchFolder("mpeg_" + std::to_string(getpid()));
  return dir;
}
// The folder goes when the test program ends.
inline ::testing::Environment* const kTempDirRemoval = zt_test::RemoveWhenTestsEnd(TempDir());

inline std::string Path(const std::string& name) { return TempDir() + "/" + name; }

// True for anything stat can reach, directories included, and for files that are empty or half
// written.
inline bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

inline Bytes ReadFile(const std::string& path) { return zt_test::ReadBytes(path); }

inline void WriteFile(const std::string& path, const Bytes& data) { zt_test::WriteBytes(path, data); }

// Runs a program with its arguments (no shell); returns its exit status and
// its combined output.
inline int Execute(const std::vector<std::string>& args, std::string* output = nullptr) {
  const zt_test::ProgramResult r = zt_test::RunProgram(args);
  // Standard output comes first and then standard error, so the text doesn't show how the two were
  // interleaved.
  if (output) *output = r.out + r.err;
  return r.status;
}

// A stream is made once per test program and then reused; ffmpegArgs are
// option words split at spaces.
inline std::string Fixture(const std::string& name, const std::string& ffmpegArgs,
                           bool endCode = false) {
  // The name is the only key: a second call with the same name but other options gets the first
  // file back. Every option that varies must therefore be part of the name.
  const std::string path = Path(name);
  if (!Exists(path)) {
    std::string errors;
    EXPECT_EQ(path, zt_test::MakeWithFfmpeg(path, zt_test::Words(ffmpegArgs), &errors)) << errors;
    // Done only when the file has just been made, so that reusing it never adds a second end code.
    if (endCode) {
      Bytes b = ReadFile(path);
      b.insert(b.end(), {0, 0, 1, 0xB7});
      WriteFile(path, b);
    }
  }
  return path;
}

// Video of kind: 0 MPEG-1 (VCD size), 1 MPEG-2 DVD size, 2 MPEG-2 SVCD size.
inline std::string VideoFixture(int kind, int seconds = 2) {
  const std::string s = std::to_string(seconds);
  switch (kind) {
    case 0:
      return Fixture("v1_" + s + ".m1v",
                     "-f lavfi -i testsrc=size=352x288:rate=25 -t " + s +
                         " -c:v mpeg1video -b:v 1150k -minrate 1150k -maxrate 1150k -bufsize 327680 "
                         "-g 12 -bf 2 -f mpeg1video",
                     true);
    case 1:
      return Fixture("v2_" + s + ".m2v",
                     "-f lavfi -i testsrc=size=720x576:rate=25 -t " + s +
                         " -c:v mpeg2video -aspect 4:3 -b:v 5000k -maxrate 8000k -bufsize 1835008 "
                         "-g 12 -bf 2 -f mpeg2video",
                     true);
    // Every kind other than 0 and 1 ends up here.
    default:
      return Fixture("vs_" + s + ".m2v",
                     "-f lavfi -i testsrc=size=480x576:rate=25 -t " + s +
                         " -c:v mpeg2video -aspect 4:3 -b:v 2000k -maxrate 2500k -bufsize 1835008 "
                         "-g 12 -bf 2 -f mpeg2video",
                     true);
  }
}

// Rate and length go into the name, for instance a48000_2.mp2, so that each combination has its
// own file.
inline std::string AudioFixture(int rate, int seconds = 2) {
  const std::string s = std::to_string(seconds);
  std::string name = "a";
  name += std::to_string(rate);
  name += '_';
  name += s;
  name += ".mp2";
  return Fixture(name,
                 "-f lavfi -i sine=frequency=440:sample_rate=" + std::to_string(rate) +
                     " -ac 2 -t " + s + " -c:a mp2 -b:a 224k -f mp2");
}

// One packet of a multiplexed stream.
struct Packet {
  size_t offset = 0;       // of its 00 00 01 xx
  int id = 0;
  // Includes the flag bytes, stamps and stuffing, so the payload starts at offset + 6 + this
  // value.
  size_t headerAfterLength = 0;  // PES header bytes after the length field
  size_t payloadOffset = 0;
  size_t payloadBytes = 0;
  bool hasPts = false, hasDts = false, bufferField = false;
  int64_t pts = 0, dts = 0;  // 90 kHz
};

struct Pack {
  size_t offset = 0;
  // A double holds it exactly: 2^33 * 300 is about 2.6 * 10^12, far below 2^53.
  double scr = 0;  // 27 MHz ticks
  uint32_t muxRate = 0;
  bool mpeg2 = false;
  bool systemHeader = false;
  size_t systemHeaderOffset = 0;
  std::vector<Packet> packets;
};

// An empty error means the whole input was read. After a failure packs still holds what came
// before it, so check error first.
struct Parsed {
  std::vector<Pack> packs;
  bool endCode = false;
  std::string error;
};

// A stamp has 33 bits spread over five bytes as 3, 15 and 15, each group followed by a marker bit
// that the shifts drop. For 21 00 05 BF 21 the sum is 2 * 32768 + 191 * 128 + 16 = 90000, one
// second.
inline int64_t Stamp(const uint8_t* p) {
  return (static_cast<int64_t>((p[0] >> 1) & 7) << 30) | (static_cast<int64_t>(p[1]) << 22) |
         (static_cast<int64_t>(p[2] >> 1) << 15) | (static_cast<int64_t>(p[3]) << 7) | (p[4] >> 1);
}

inline Parsed ParseProgramStream(const Bytes& d) {
  Parsed r;
  size_t i = 0;
  // Captures i by reference, so the message names the position reached when the parser gave up.
  auto fail = [&](const std::string& what) {
    r.error = what + " at " + std::to_string(i);
    return r;
  };
  while (i + 4 <= d.size()) {
    if (!(d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1)) {
      if (d[i] != 0) return fail("junk between packets");
      ++i;  // zero bytes (VCD audio sectors end with 20 of them)
      continue;
    }
    const int code = d[i + 3];
    // Parsing goes on after an end code, so a stream with another one appended is read to its end.
    if (code == 0xB9) {
      r.endCode = true;
      i += 4;
      continue;
    }
    if (code == 0xBA) {
      Pack pk;
      pk.offset = i;
      const uint8_t* p = &d[i + 4];
      // The top bits tell the formats apart: 01 is an MPEG-2 pack header and 0010 an MPEG-1 one.
      // The choice is stored in the pack, because the packets in it must be read the same way.
      if ((p[0] & 0xC0) == 0x40) {
        pk.mpeg2 = true;
        // The 33-bit base is split into 3, 15 and 15 bits as in Stamp, but the groups lie at other
        // bit positions, so Stamp can't read it.
        const int64_t base = (static_cast<int64_t>((p[0] >> 3) & 7) << 30) |
                             (static_cast<int64_t>(p[0] & 3) << 28) | (static_cast<int64_t>(p[1]) << 20) |
                             (static_cast<int64_t>(p[2] >> 3) << 15) | (static_cast<int64_t>(p[2] & 3) << 13) |
                             (static_cast<int64_t>(p[3]) << 5) | (p[4] >> 3);
        const int ext = ((p[4] & 3) << 7) | (p[5] >> 1);
        // The base counts at 90 kHz and the extension adds 27 MHz ticks, so a base of 90000 gives
        // 27000000, one second.
        pk.scr = base * 300.0 + ext;
        pk.muxRate = (static_cast<uint32_t>(p[6]) << 14) | (p[7] << 6) | (p[8] >> 2);
        // The header has 14 bytes, and the low three bits of the last one say how many stuffing
        // bytes follow.
        i += 14 + (p[9] & 7);
      } else if ((p[0] & 0xF0) == 0x20) {
        // An MPEG-1 pack stores its clock in the same layout as a time stamp and has no extension.
        // This header has a fixed length of 12 bytes.
        pk.scr = Stamp(p) * 300.0;
        pk.muxRate = ((static_cast<uint32_t>(p[5]) & 0x7F) << 15) | (p[6] << 7) | (p[7] >> 1);
        i += 12;
      } else {
        return fail("bad pack header");
      }
      r.packs.push_back(pk);
      continue;
    }
    if (r.packs.empty()) return fail("packet before the first pack");
    if (i + 6 > d.size()) return fail("truncated packet");
    const size_t length = (d[i + 4] << 8) | d[i + 5];
    if (i + 6 + length > d.size()) return fail("packet runs past the end");
    // Taken anew for each packet, since adding a pack may move the vector's contents.
    Pack& pk = r.packs.back();
    if (code == 0xBB) {
      pk.systemHeader = true;
      pk.systemHeaderOffset = i;
    } else if (code == 0xE0 || code == 0xC0) {
      Packet pt;
      pt.offset = i;
      pt.id = code;
      size_t j = i + 6;
      if (pk.mpeg2) {
        const int flags = d[j + 1];
        const size_t hdl = d[j + 2];
        const uint8_t* h = &d[j + 3];
        size_t k = 0;
        if (flags & 0x80) {
          pt.hasPts = true;
          pt.pts = Stamp(h);
          k += 5;
        }
        // Bit 0x80 announces a PTS and 0x40 a DTS. A DTS counts only together with a PTS and
        // follows it directly, hence h + 5.
        if ((flags & 0xC0) == 0xC0) {
          pt.hasDts = true;
          pt.dts = Stamp(h + 5);
          k += 5;
        }
        // k now points behind the stamps. The buffer field is recognised only when the extension
        // comes right there.
        if ((flags & 1) && h[k] == 0x1E) pt.bufferField = true;
        pt.headerAfterLength = 3 + hdl;
      } else {
        while (d[j] == 0xFF) ++j;
        // MPEG-1 headers have no length field, so the parts are recognised by their leading bits
        // in fixed order: FF stuffing, a two-byte buffer field (01), then a PTS (0010), a PTS with
        // DTS (0011) or the single byte 0F for no stamp.
        if ((d[j] & 0xC0) == 0x40) {
          pt.bufferField = true;
          j += 2;
        }
        if ((d[j] & 0xF0) == 0x20) {
          pt.hasPts = true;
          pt.pts = Stamp(&d[j]);
          j += 5;
        } else if ((d[j] & 0xF0) == 0x30) {
          pt.hasPts = pt.hasDts = true;
          pt.pts = Stamp(&d[j]);
          pt.dts = Stamp(&d[j + 5]);
          j += 10;
        } else if (d[j] == 0x0F) {
          ++j;
        } else {
          return fail("bad MPEG-1 packet header");
        }
        // The length is whatever the scan has passed over, counted from behind the length field.
        pt.headerAfterLength = j - (i + 6);
      }
      pt.payloadOffset = i + 6 + pt.headerAfterLength;
      pt.payloadBytes = length - pt.headerAfterLength;
      pk.packets.push_back(pt);
    }
    // The length field doesn't count itself or the start code, hence the six extra bytes.
    i += 6 + length;
  }
  return r;
}

// Joins the payloads of one stream in file order. d must be the same bytes that ps was parsed
// from, as the packets hold only offsets.
inline Bytes Payload(const Bytes& d, const Parsed& ps, int id) {
  Bytes out;
  for (const Pack& pk : ps.packs)
    for (const Packet& pt : pk.packets)
      if (pt.id == id)
        out.insert(out.end(), d.begin() + static_cast<long>(pt.payloadOffset),
                   d.begin() + static_cast<long>(pt.payloadOffset + pt.payloadBytes));
  return out;
}

// Offsets of the picture start codes of a video elementary stream.
inline std::vector<size_t> PictureStarts(const Bytes& es) {
  std::vector<size_t> at;
  // Matches start code 00 alone, so slices, GOP headers and sequence headers are not counted.
  // Offsets come out in rising order, which callers use for binary search.
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0) at.push_back(i);
  return at;
}

// Start offsets of the MPEG audio frames of an elementary stream.
inline std::vector<size_t> AudioFrames(const Bytes& es) {
  static const int kRates[16] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0};
  static const int kFreq[4] = {44100, 48000, 32000, 0};
  std::vector<size_t> at;
  size_t i = 0;
  // Frames must follow each other without a gap from the first byte on. The walk ends at the first
  // place without a sync pattern, so comparing the result with the data's size can reveal junk.
  while (i + 4 <= es.size() && es[i] == 0xFF && (es[i + 1] & 0xF0) == 0xF0) {
    const int kbit = kRates[es[i + 2] >> 4];
    const int hz = kFreq[(es[i + 2] >> 2) & 3];
    // Zero entries stand for header values that give no usable length; stopping here also avoids a
    // division by zero.
    if (!kbit || !hz) break;
    at.push_back(i);
    // Frame length in bytes, rounded down, plus one if the padding bit is set: 144000 * 224 /
    // 48000 = 672, and at 44100 Hz it is 731 or 732. A last frame that is cut short is still
    // listed, because its start is stored before this step.
    i += 144000 * kbit / hz + ((es[i + 2] >> 1) & 1);
  }
  return at;
}

}  // namespace mpegtest

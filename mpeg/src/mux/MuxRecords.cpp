/*
 * Converts clock values between a split integer form and a double count of 27 MHz ticks, and
 * stores access units as fixed-size binary records. A record is built in a local byte array by
 * chained helpers that return the next free position, then written in one call; reading walks the
 * same layout. The records carry no tags or field lengths, so a field added or moved on one side
 * has to change on the other and in the record size.
 */
#include <mpeg/MuxRecords.h>

#include <cmath>
#include <cstring>

double MuxClock::ToTicks(const MuxClock& c) {
  // One base unit is 300 ticks and bit33 stands for 2^32 base units. Base 3 with extension 100
  // gives 1000 ticks.
  const double v = (static_cast<double>(c.bit33) * 4294967296.0 + c.base) * 300.0 + c.extension;
  return c.negative ? -v : v;
}

void MuxClock::Clear(MuxClock& c) { c = MuxClock{}; }

void MuxClock::Copy(const MuxClock& from, MuxClock& to) { to = from; }

void MuxClock::FromTicks(double t, MuxClock& c, bool withExtension) {
  c = MuxClock{};
  if (t < 0) {
    c.negative = 1;
    t = -t;
  }
  // The sign is already split off, so floor works on a magnitude: 1000 ticks give base 3 and leave
  // 100 for the extension. The split holds for base values below 2^33.
  const double base33 = std::floor(t / 300.0);
  if (base33 > 4294967295.0) {
    c.bit33 = 1;
    c.base = static_cast<DWORD>(base33 - 4294967296.0);
  } else {
    c.base = static_cast<DWORD>(base33);
  }
  // Without the extension the remainder is dropped, so 1000 ticks become 900.
  c.extension = withExtension ? static_cast<DWORD>(t - base33 * 300.0) : 0;
  if (c.extension > 299) c.extension = 299;
}

void ClearVideoInfo(MuxVideoInfo& info) { std::memset(&info, 0, sizeof info); }
void ClearAudioInfo(MuxAudioInfo& info) { std::memset(&info, 0, sizeof info); }
void ClearVideoAccessUnit(MuxVideoAccessUnit& unit) { std::memset(&unit, 0, sizeof unit); }
void ClearAudioAccessUnit(MuxAudioAccessUnit& unit) { std::memset(&unit, 0, sizeof unit); }

namespace {

// Bytes go out lowest first whatever the host's order: 0x000001B3 is stored as B3 01 00 00.
BYTE* Put32(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
  p[2] = static_cast<BYTE>(v >> 16);
  p[3] = static_cast<BYTE>(v >> 24);
  return p + 4;
}
BYTE* Put16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
  return p + 2;
}
BYTE* PutClock(BYTE* p, const MuxClock& c) {
  p = Put32(p, c.bit33);
  p = Put32(p, c.base);
  p = Put32(p, c.extension);
  return Put32(p, c.negative);
}
const BYTE* Get32(const BYTE* p, DWORD& v) {
  v = static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
      (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
  return p + 4;
}
const BYTE* Get16(const BYTE* p, WORD& v) {
  v = static_cast<WORD>(p[0] | (p[1] << 8));
  return p + 2;
}
const BYTE* GetClock(const BYTE* p, MuxClock& c) {
  p = Get32(p, c.bit33);
  p = Get32(p, c.base);
  p = Get32(p, c.extension);
  return Get32(p, c.negative);
}

}  // namespace

bool WriteVideoAccessUnit(std::FILE* file, const MuxVideoAccessUnit& u) {
  BYTE b[kMuxVideoRecordBytes];
  // The fields take 48 bytes: 16 for the plain numbers and 16 for each clock.
  BYTE* p = Put32(b, u.length);
  p = Put16(p, u.type);
  p = Put16(p, u.flags);
  p = Put16(p, u.scanOffset);
  p = Put16(p, u.headerBytes);
  p = Put32(p, u.gopTimeOffset);
  p = PutClock(p, u.dts);
  PutClock(p, u.pts);
  return std::fwrite(b, sizeof b, 1, file) == 1;
}

bool ReadVideoAccessUnit(std::FILE* file, MuxVideoAccessUnit& u) {
  BYTE b[kMuxVideoRecordBytes];
  // End of file and a read error both give false, and u keeps its old contents.
  if (std::fread(b, sizeof b, 1, file) != 1) return false;
  const BYTE* p = Get32(b, u.length);
  p = Get16(p, u.type);
  p = Get16(p, u.flags);
  p = Get16(p, u.scanOffset);
  p = Get16(p, u.headerBytes);
  p = Get32(p, u.gopTimeOffset);
  p = GetClock(p, u.dts);
  GetClock(p, u.pts);
  return true;
}

bool WriteAudioAccessUnit(std::FILE* file, const MuxAudioAccessUnit& u) {
  BYTE b[kMuxAudioRecordBytes];
  PutClock(Put32(b, u.length), u.pts);
  return std::fwrite(b, sizeof b, 1, file) == 1;
}

bool ReadAudioAccessUnit(std::FILE* file, MuxAudioAccessUnit& u) {
  BYTE b[kMuxAudioRecordBytes];
  if (std::fread(b, sizeof b, 1, file) != 1) return false;
  GetClock(Get32(b, u.length), u.pts);
  return true;
}

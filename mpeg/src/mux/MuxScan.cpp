// Bit reader and the input scans of the multiplexer.
#include <mpeg/Mux.h>

#include "../common/MpegJob.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr double kTicks = 27000000.0;
constexpr size_t kStreamBuffer = 65536;

// Seconds per picture for a frame rate code. Codes outside 1 to 8 count as 25 pictures per second,
// so callers get a usable period for a damaged header too.
double FramePeriod(DWORD code) {
  static const double rates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  return code >= 1 && code <= 8 ? 1.0 / rates[code - 1] : 1.0 / 25;
}

LONGLONG CeilBytes(LONGLONG bits) { return (bits + 7) / 8; }

}  // namespace

// ---------------------------------------------------------------- bit reader

BOOL ZtMpegMux::OpenBits(MuxBitStream& bs, const char* path, std::vector<char>* io) {
  // Overwrites the old state without releasing it, so a stream that is still open must go through
  // CloseBits first.
  bs = MuxBitStream{};
  bs.file = std::fopen(path, "rb");
  if (!bs.file) return FALSE;
  if (io) {
    // setvbuf has to come before the first read, and the vector must stay alive and keep its size
    // for as long as the file is open, because stdio reads into its memory.
    io->resize(kStreamBuffer);
    std::setvbuf(bs.file, io->data(), _IOFBF, io->size());
  }
  bs.buffer = static_cast<BYTE*>(std::malloc(MuxBitStream::kBufferSize));
  if (!bs.buffer) {
    CloseBits(bs);
    return FALSE;
  }
  FillBits(bs);
  // An empty file counts as a failure, so after TRUE there is at least one byte to read.
  if (bs.held == 0) {
    CloseBits(bs);
    return FALSE;
  }
  return TRUE;
}

void ZtMpegMux::FillBits(MuxBitStream& bs) {
  // The offset is taken before the read, so bufferStart is the file position of buffer[0].
  // RewindBits and UngetBit depend on that.
  bs.bufferStart = ftello(bs.file);
  if (bs.bufferStart < 0) bs.bufferStart = 0;
  const size_t n = std::fread(bs.buffer, 1, MuxBitStream::kBufferSize, bs.file);
  bs.held = static_cast<int>(n);
  bs.index = 0;
  bs.bitsLeft = 8;
  bs.end = n == 0;
}

// Clearing both pointers makes a second call harmless, and FALSE from OpenBits can be followed by
// this call.
void ZtMpegMux::CloseBits(MuxBitStream& bs) {
  if (bs.file) std::fclose(bs.file);
  std::free(bs.buffer);
  bs.file = nullptr;
  bs.buffer = nullptr;
  bs.end = true;
}

BOOL ZtMpegMux::RewindBits(MuxBitStream& bs) {
  if (!bs.file) return FALSE;
  bs.bitCount = 0;
  bs.index = 0;
  bs.bitsLeft = 8;
  // Still in the first buffer: nothing is read again.
  if (bs.bufferStart == 0 && bs.held > 0) {
    // Reading the last byte sets end, so it has to be cleared here for the buffered bytes to be
    // readable again.
    bs.end = false;
    return TRUE;
  }
  if (fseeko(bs.file, 0, SEEK_SET) != 0) return FALSE;
  FillBits(bs);
  return bs.held > 0;
}

std::FILE* ZtMpegMux::DetachFile(MuxBitStream& bs) {
  std::FILE* f = bs.file;
  // Hiding the file from CloseBits keeps it open while the buffer is freed. The caller then owns
  // the returned file, positioned at its start; null means there was none or the seek failed. An
  // io vector given to OpenBits is still in use by it.
  bs.file = nullptr;
  CloseBits(bs);
  if (f && fseeko(f, 0, SEEK_SET) != 0) {
    std::fclose(f);
    f = nullptr;
  }
  return f;
}

static inline void NextByte(ZtMpegMux& mux, MuxBitStream& bs) {
  bs.bitsLeft = 8;
  if (++bs.index >= bs.held) {
    // A completely filled buffer may have more data behind it, while a shorter one was the end of
    // the file. If the file ends exactly with a full buffer, the refill reads nothing and FillBits
    // sets end.
    if (bs.held == MuxBitStream::kBufferSize)
      mux.FillBits(bs);
    else
      bs.end = true;
  }
}

BOOL ZtMpegMux::GetBit(MuxBitStream& bs, DWORD& value) { return GetBits(bs, value, 1); }

// Reads n bits, highest first, for n up to 32. The end flag goes up as soon as the last byte is
// used, so a successful read may leave it set. A read that runs out returns FALSE with value 0,
// but the bits it took stay consumed and counted.
BOOL ZtMpegMux::GetBits(MuxBitStream& bs, DWORD& value, int n) {
  value = 0;
  if (bs.end) return FALSE;
  DWORD v = 0;
  // Whole bytes can be taken directly only when the position is at a byte boundary; both branches
  // leave the same position and count.
  if (bs.bitsLeft == 8 && (n & 7) == 0) {
    for (int k = 0; k < n; k += 8) {
      if (bs.end) return FALSE;
      v = (v << 8) | bs.buffer[bs.index];
      bs.bitCount += 8;
      NextByte(*this, bs);
    }
  } else {
    for (int i = 0; i < n; ++i) {
      if (bs.end) return FALSE;
      --bs.bitsLeft;
      v = (v << 1) | ((bs.buffer[bs.index] >> bs.bitsLeft) & 1u);
      ++bs.bitCount;
      if (bs.bitsLeft == 0) NextByte(*this, bs);
    }
  }
  value = v;
  return TRUE;
}

// The bit is consumed even when it differs from the expected one.
BOOL ZtMpegMux::TestBit(MuxBitStream& bs, DWORD expected) {
  DWORD v;
  return GetBit(bs, v) && v == expected;
}

// Moves to the next byte boundary and searches bytewise for an n-bit pattern, with n a multiple of
// 8. On TRUE the position is just behind the pattern, so callers read the following byte next.
BOOL ZtMpegMux::SeekSync(MuxBitStream& bs, DWORD pattern, int n) {
  DWORD v;
  while (bs.bitsLeft != 8)
    if (!GetBit(bs, v)) return FALSE;
  // Shifting a 32-bit value by 32 is undefined, hence the separate case.
  const DWORD mask = n >= 32 ? 0xFFFFFFFFu : ((1u << n) - 1);
  DWORD window;
  if (!GetBits(bs, window, n)) return FALSE;
  while ((window & mask) != pattern) {
    if (bs.end) return FALSE;
    // Shift whole bytes of the buffer in until the pattern shows.
    const BYTE* b = bs.buffer;
    int i = bs.index;
    if (n == 24 && pattern == 1) {
      // Start-code prefix: only a 01 byte can complete it.
      auto shiftTo = [&](int k) {
        // With four or more new bytes the window is rebuilt from the last four. With fewer, they
        // are shifted in one by one, which keeps older bytes and so finds a prefix that straddles
        // two buffers.
        if (k - i >= 3)
          window = (static_cast<DWORD>(b[k - 3]) << 24) | (b[k - 2] << 16) | (b[k - 1] << 8) | b[k];
        else
          for (int j = i; j <= k; ++j) window = (window << 8) | b[j];
        i = k + 1;
      };
      while (i < bs.held) {
        const void* hit = std::memchr(b + i, 1, static_cast<size_t>(bs.held - i));
        // Without a 01 byte the rest of the buffer is taken in, so its last bytes stay in the
        // window for the next buffer.
        shiftTo(hit ? static_cast<int>(static_cast<const BYTE*>(hit) - b) : bs.held - 1);
        if ((window & mask) == pattern) break;
      }
    } else {
      while (i < bs.held) {
        window = (window << 8) | b[i++];
        if ((window & mask) == pattern) break;
      }
    }
    // The count must be updated while index still holds the old position. Index is then set to the
    // last byte used, so that NextByte steps over it and refills or sets end as usual.
    bs.bitCount += 8LL * (i - bs.index);
    bs.index = i - 1;
    NextByte(*this, bs);
  }
  return TRUE;
}

// Looks for one 32-bit start code but stops at whichever start code comes first. FALSE has two
// meanings: other holds the different code that was found and consumed, or it is still 0xFFFFFFFF
// because the data ran out.
BOOL ZtMpegMux::NextStartCode(MuxBitStream& bs, DWORD code, DWORD& other) {
  other = 0xFFFFFFFFu;
  DWORD v;
  while (bs.bitsLeft != 8)
    if (!GetBit(bs, v)) return FALSE;
  DWORD window;
  if (!GetBits(bs, window, 32)) return FALSE;
  for (;;) {
    if (window == code) return TRUE;
    if ((window & 0xFFFFFF00u) == 0x00000100u) {
      other = window;
      return FALSE;
    }
    if (!GetBits(bs, v, 8)) return FALSE;
    window = (window << 8) | v;
  }
}

void ZtMpegMux::UngetBit(MuxBitStream& bs) {
  if (bs.bitCount == 0 || !bs.file) return;
  --bs.bitCount;
  // With bitsLeft below 8 the previous bit is in the current byte. At 8 the current byte is
  // untouched, so the previous bit is the lowest one of the byte before, which is why bitsLeft
  // becomes 1 below.
  if (bs.bitsLeft < 8 && bs.index < bs.held) {
    ++bs.bitsLeft;
    return;
  }
  if (bs.index > 0) {
    --bs.index;
    bs.bitsLeft = 1;
    bs.end = false;
    return;
  }
  // The previous byte lies before the buffer: refill from it.
  const LONGLONG previous = bs.bufferStart - 1;
  if (previous < 0 || fseeko(bs.file, previous, SEEK_SET) != 0) return;
  // The buffer now begins with the wanted byte, and its lowest bit is the next one to be read.
  FillBits(bs);
  bs.bitsLeft = 1;
}

// ---------------------------------------------------------------- clocks

void ZtMpegMux::MakeClock(double ticks, MuxClock& clock) const {
  // In the MPEG-1 form the extension is left out, which rounds the time down to a multiple of 300
  // ticks.
  MuxClock::FromTicks(ticks, clock, !MpegOneForm());
}

// Adds a to b in place. The extension is kept if either operand has one, so a sum of two clocks
// without extension stays in whole base units.
void ZtMpegMux::AddClock(const MuxClock& a, MuxClock& b) {
  const bool ext = a.extension != 0 || b.extension != 0;
  MuxClock::FromTicks(MuxClock::ToTicks(a) + MuxClock::ToTicks(b), b, ext);
}

BOOL ZtMpegMux::IsReached(const MuxClock& stamp, const MuxClock& now) {
  return MuxClock::ToTicks(now) >= MuxClock::ToTicks(stamp);
}

// ---------------------------------------------------------------- input checks

int ZtMpegMux::GetFileSize(const char* path, double& size) {
  struct stat st;
  // Returns 0 on success and 1 on failure, with size untouched on failure. Directories, pipes and
  // devices are refused because their size says nothing about the data.
  if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  size = static_cast<double>(st.st_size);
  return 0;
}

// Bit 1 of mask selects the video and bit 2 the audio. On TRUE the selected streams are open and
// rewound and their sizes set. On FALSE a stream may still be open and is left to the caller to
// close.
BOOL ZtMpegMux::CheckInputs(MuxBitStream& video, MuxBitStream& audio, double& audioSize, double& videoSize,
                            int mask) {
  DWORD v;
  if (mask & 1) {
    double size;
    if (GetFileSize(m_strVideoPath.c_str(), size) != 0) return FALSE;
    // The packing reads the file again in pieces of a sector.
    if (!OpenBits(video, m_strVideoPath.c_str(), &m_videoIo)) return FALSE;
    if (!GetBits(video, v, 32) || v != 0x000001B3 || !RewindBits(video)) return FALSE;
    videoSize = size;
  }
  if (mask & 2) {
    double size;
    if (GetFileSize(m_strAudioPath.c_str(), size) != 0) return FALSE;
    if (!OpenBits(audio, m_strAudioPath.c_str(), &m_audioIo)) return FALSE;
    // The stream must start with twelve one bits, or else contain the word 0x0B77 at some byte
    // position. The second test needs the rewind because the first has already used 12 bits.
    BOOL ok = GetBits(audio, v, 12) && v == 0xFFF;
    if (!ok) ok = RewindBits(audio) && SeekSync(audio, 0x0B77, 16);
    if (!ok || !RewindBits(audio)) return FALSE;
    audioSize = size;
  }
  return TRUE;
}

// ---------------------------------------------------------------- video scan

BOOL ZtMpegMux::ReadVideoHeader(MuxBitStream& bs, MuxVideoInfo& info) {
  info.pulldown = 0;
  info.sequenceHeaderLength = 0;
  DWORD v;
  // The stream has to be at its very start, and this function reads well past the header, so
  // callers rewind afterwards.
  if (!GetBits(bs, v, 32) || v != 0x000001B3) return FALSE;
  BYTE* h = info.sequenceHeader;
  h[0] = 0;
  h[1] = 0;
  h[2] = 1;
  h[3] = 0xB3;
  DWORD copied = 4;
  DWORD rolling = 0x000001B3;
  bool mpeg2 = false;
  while (copied < 256) {
    if (!GetBits(bs, v, 8)) return FALSE;
    rolling = (rolling << 8) | v;
    if (rolling == 0x000001B5) mpeg2 = true;
    if (rolling == 0x000001B8) {
      // The last byte of the group start code is not stored, but its first three bytes are. With a
      // 12-byte header, copied is 15 here and the length becomes 12. If no group code shows up
      // within the 256 bytes, the length stays 0 and the pulldown test is skipped.
      info.sequenceHeaderLength = copied - 3;
      break;
    }
    h[copied++] = static_cast<BYTE>(v);
  }
  if (mpeg2 && info.sequenceHeaderLength) {
    bool repeatAtZero = false, repeatElsewhere = false;
    // Checks the pictures of the first group only. Each must be a frame picture with a picture
    // coding extension; anything else ends the search with what was found so far.
    for (;;) {
      if (!SeekSync(bs, 0x000001, 24) || !GetBits(bs, v, 8)) break;
      if (v == 0xB3 || v == 0xB8) break;
      if (v != 0x00) continue;
      DWORD tr, other, id, skip, structure, flags;
      if (!GetBits(bs, tr, 10) || !NextStartCode(bs, 0x000001B5, other)) break;
      if (!GetBits(bs, id, 4) || id != 8) break;
      if (!GetBits(bs, skip, 18) || !GetBits(bs, structure, 2) || structure != 3) break;
      if (!GetBits(bs, flags, 7)) break;
      // The lowest of these seven bits is repeat_first_field.
      if (flags & 1) (tr == 0 ? repeatAtZero : repeatElsewhere) = true;
    }
    // 2 if the picture shown first in the group repeats a field, 1 if only later ones do, 0 if
    // none does.
    info.pulldown = repeatAtZero ? 2 : repeatElsewhere ? 1 : 0;
  }
  return TRUE;
}

BOOL ZtMpegMux::ScanVideo(const char* videoPath, const char* indexPath, MuxVideoInfo& info,
                          double& startPts, LONGLONG& units, double videoSize) {
  MuxBitStream bs;
  const BOOL ok = OpenBits(bs, videoPath) && ScanVideo(bs, indexPath, info, startPts, units, videoSize);
  CloseBits(bs);
  return ok;
}

BOOL ZtMpegMux::ScanVideo(MuxBitStream& bs, const char* indexPath, MuxVideoInfo& info, double& startPts,
                          LONGLONG& units, double videoSize) {
  ClearVideoInfo(info);
  units = 0;
  if (!ReadVideoHeader(bs, info) || !RewindBits(bs)) return FALSE;
  // Opened after the header was accepted, so a stream refused above does not touch the index path.
  std::FILE* index = mpegjob::OpenForWriting(indexPath);
  if (!index) return FALSE;
  bool ok = false;
  // Closes and removes the index, so a failed scan leaves no partial one behind.
  auto fail = [&]() {
    std::fclose(index);
    std::remove(indexPath);
    return FALSE;
  };
  DWORD v;
  if (!GetBits(bs, v, 32) || v != 0x000001B3) return fail();
  // The main loop starts behind this header and won't meet it again, so it is counted here, and
  // seqFlag and headerPos start out as if the loop had seen it.
  info.sequenceHeaders = 1;
  DWORD hs, vs, ar, fr, br, vbv, cp;
  if (!GetBits(bs, hs, 12) || !GetBits(bs, vs, 12) || !GetBits(bs, ar, 4) || !GetBits(bs, fr, 4) ||
      !GetBits(bs, br, 18) || !TestBit(bs, 1) || !GetBits(bs, vbv, 10) || !GetBits(bs, cp, 1))
    return fail();
  info.horizontalSize = hs;
  info.verticalSize = vs;
  info.aspectRatio = ar;
  info.frameRateCode = fr;
  // A zero or all-ones bit rate gives no usable figure, so one is estimated from the picture area.
  // 352 by 240 gives 1150000 / 400 = 2875, in the header's units of 400 bit/s.
  if (br == 0 || br >= 0x3FFFF)
    br = static_cast<DWORD>(
        std::trunc(std::trunc((vs / 240.0) * (hs / 352.0) * 1150000.0) / 400.0));
  info.bitRate = br;
  info.vbvBufferSize = vbv;
  info.constrainedParameters = cp;

  const double period = FramePeriod(fr);
  const double periodTicks = period * kTicks;
  // A high start value for the minimum taken over the pictures; it remains if the stream has none.
  startPts = 8589934590.0;
  // Pictures per second, rounded up: 30 for 29.97.
  const LONGLONG window = fr >= 1 && fr <= 8 ? static_cast<LONGLONG>(std::ceil(1.0 / period)) : 25;
  mpegjob::NoticeId(m_pJoblist, 1030);

  bool mpeg2 = false;
  // The first access unit begins with the stream's first sequence header.
  bool seqFlag = true, gopFlag = false;
  LONGLONG headerPos = 0;
  DWORD rememberedField = 0;
  bool havePrev = false;
  // A picture's length is known only when the next one starts, so each unit waits here until then.
  MuxVideoAccessUnit prev{};
  LONGLONG prevStart = 0;
  DWORD prevExtra = 0;
  LONGLONG lastWrittenEnd = 0;
  LONGLONG decodingOrder = 0, gopPictures = 0, unitIndex = 0;
  LONGLONG measurePoint = 0, maxWindow = 0;
  double lastPts = -1;
  int lastPercent = -1;
  // A start code that a lookahead has already consumed is kept here for the next pass of the main
  // loop, as it can't be read from the stream again.
  bool pending = false;
  DWORD pendingCode = 0;
  LONGLONG pendingPos = 0;

  // Writes the waiting unit, which ends at bit position end. A unit of 80000 bits with 18 extra
  // bytes is recorded as 10018 bytes.
  auto writePrev = [&](LONGLONG end, DWORD& extra) -> bool {
    const LONGLONG bytes = CeilBytes(end - prevStart) + extra;
    if (bytes > 0) {  // a unit without bytes carries nothing to pack
      prev.length = static_cast<DWORD>(bytes);
      if (!WriteVideoAccessUnit(index, prev)) return false;
      if (prev.type >= 1 && prev.type <= 4) info.bytesOfType[prev.type - 1] += prev.length;
    }
    // Leaves out the extra bytes, since streamLength is meant to give the length of the source.
    lastWrittenEnd = end;
    return true;
  };

  // A stop request leaves the loop like the end of the stream does and still passes through the
  // totals below, so TRUE alone does not prove a complete scan.
  while (mpegjob::ShouldContinue(m_pJoblist)) {
    if (videoSize > 0) {
      const int percent = static_cast<int>(bs.bitCount / 8 / videoSize * 100);
      if (percent != lastPercent) {
        lastPercent = percent;
        mpegjob::ReportProgress(m_pJoblist, percent);
      }
    }
    DWORD code;
    LONGLONG codePos;
    if (pending) {
      pending = false;
      code = pendingCode & 0xFF;
      codePos = pendingPos;
    } else {
      if (!SeekSync(bs, 0x000001, 24) || !GetBits(bs, code, 8)) break;
      // Position of the code's first byte. For a code at byte 100 the count is 832 here and
      // codePos is 800.
      codePos = bs.bitCount - 32;
    }
    if (code == 0xB3) {
      ++info.sequenceHeaders;
      seqFlag = true;
      headerPos = codePos;
    } else if (code == 0xB5) {
      // From now on each picture header is expected to be followed by its coding extension.
      mpeg2 = true;
    } else if (code == 0xB8) {
      ++info.gops;
      gopPictures = 0;
      gopFlag = true;
      // A sequence header in front of the group keeps its earlier position, so the unit starts
      // there and includes both.
      if (headerPos < 0) headerPos = codePos;
    } else if (code == 0xB7) {
      if (havePrev) {
        // The count is already behind the end code, so its four bytes belong to the picture before
        // it.
        if (!writePrev(bs.bitCount, prevExtra)) return fail();
        // What follows becomes a remainder unit. It gets a record only if there are bytes before
        // the next picture or header; otherwise writePrev finds length 0 and skips it.
        prevStart = bs.bitCount;
        prevExtra = 0;
        prev.scanOffset = 0;
        prev.flags = 0;
        prev.headerBytes = 0xFFFF;  // no picture starts in what follows an end code
      }
      ++info.sequenceEnds;
      ++units;
    } else if (code == 0x00) {
      DWORD tr, type;
      if (!GetBits(bs, tr, 10) || !GetBits(bs, type, 3)) break;
      if (mpeg2) {
        DWORD other, id, skip, structure;
        if (!NextStartCode(bs, 0x000001B5, other)) {
          if (other == 0xFFFFFFFFu) break;
          // Another code came before the extension. This picture is dropped, and the code is
          // handled on the next pass.
          pending = true;
          pendingCode = other;
          pendingPos = bs.bitCount - 32;
          continue;
        }
        if (!GetBits(bs, id, 4)) break;
        if (id != 8) return fail();
        if (!GetBits(bs, skip, 18) || !GetBits(bs, structure, 2)) break;
        if (structure != 3) {
          // The parity of the first field picture is remembered. Fields coming as 1, 2, 1, 2 start
          // a unit at each 1, and each 2 is taken as its second half.
          if (rememberedField == 0 || rememberedField == structure)
            rememberedField = structure;
          else
            continue;  // second field: part of the first field's unit
        }
      }
      const LONGLONG start = headerPos >= 0 ? headerPos : codePos;
      // Measures the bits between every (window + 1)th picture. At 29.97 pictures per second these
      // are pictures 0, 31, 62 and so on.
      if (unitIndex % (window + 1) == 0) {
        if (start - measurePoint > maxWindow) maxWindow = start - measurePoint;
        measurePoint = start;
      }
      ++unitIndex;
      if (havePrev && !writePrev(start, prevExtra)) return fail();
      DWORD extra = 0;
      DWORD scanOffset = 0;
      if (m_bScanInfo && type == 1) {
        for (;;) {
          DWORD c;
          if (!SeekSync(bs, 0x000001, 24) || !GetBits(bs, c, 8)) break;
          const LONGLONG at = bs.bitCount - 32;
          if (c == 0xB2) {
            DWORD tag;
            if (!GetBits(bs, tag, 16)) break;
            if (tag != 0x100E) {
              const LONGLONG off = CeilBytes(at - start);
              if (off < 1024) {  // keeps the insertion inside the unit's first packet
                scanOffset = static_cast<DWORD>(off);
                extra = 18;
              }
            }
            break;
          }
          if (c >= 0x01 && c <= 0xAF) {
            const LONGLONG off = CeilBytes(at - start);
            if (off < 1024) {
              scanOffset = static_cast<DWORD>(off);
              extra = 18;
            }
            break;
          }
          // The picture has no slice before this code. The code is already consumed, so it is
          // passed on to the main loop.
          if (c == 0x00 || c == 0xB3 || c == 0xB7 || c == 0xB8) {
            pending = true;
            pendingCode = c;
            pendingPos = at;
            break;
          }
        }
      }
      ++units;
      MuxVideoAccessUnit unit{};
      unit.type = static_cast<WORD>(type);
      unit.scanOffset = static_cast<WORD>(scanOffset);
      unit.headerBytes = headerPos >= 0 ? static_cast<WORD>(CeilBytes(codePos - start)) : 0;
      // Bit 0 marks a unit with a sequence header, bit 1 one with a group header. Both flags are
      // cleared below, so only the first picture after a header carries them; the group flag is
      // saved first for gopTimeOffset.
      unit.flags = static_cast<WORD>((seqFlag ? 1 : 0) | (gopFlag ? 2 : 0));
      const bool firstOfGop = gopFlag;
      seqFlag = gopFlag = false;
      // Negative means no header is waiting, so the next unit starts at its own picture code.
      headerPos = -1;
      const double dts = decodingOrder * periodTicks;
      // The pictures before this group plus the temporal reference give the display position; the
      // added period keeps a reordered picture from being shown before it is decoded. For I B B
      // with references 2, 0, 1, decoding times are 0, 1, 2 periods and presentation times 3, 1,
      // 2.
      const double pts = (static_cast<double>(tr) - gopPictures + decodingOrder + 1) * periodTicks;
      MakeClock(dts, unit.dts);
      MakeClock(pts, unit.pts);
      if (pts < startPts) startPts = pts;
      unit.gopTimeOffset = firstOfGop ? tr * static_cast<DWORD>(std::trunc(periodTicks)) : 0;
      // Display order differs from stream order, so the latest time is tracked as a maximum, not
      // taken from the last picture.
      if (pts > lastPts) {
        lastPts = pts;
        MakeClock(pts, info.lastPts);
      }
      ++decodingOrder;
      ++gopPictures;
      ++info.pictures;
      if (type >= 1 && type <= 4) ++info.picturesOfType[type - 1];
      prev = unit;
      prevStart = start;
      prevExtra = extra;
      havePrev = true;
    }
  }

  // The last picture runs to the end of a stream without a sequence end code.
  if (havePrev && bs.end && prevStart < bs.bitCount && !writePrev(bs.bitCount, prevExtra))
    return fail();
  info.streamLength = static_cast<DWORD>(lastWrittenEnd / 8);
  // Up to here bytesOfType holds sums; this turns them into average bytes per picture. Types that
  // did not occur are skipped to avoid dividing by zero.
  for (int t = 0; t < 4; ++t)
    if (info.picturesOfType[t]) info.bytesOfType[t] /= info.picturesOfType[t];
  if (period > 0 && info.pictures > 0) {
    info.peakBitRate = static_cast<DWORD>(std::ceil(maxWindow / 400.0));
    // Bytes per second times 0.0008 gives units of 10000 bit/s, rounded up, and 25 of the 400
    // bit/s units make one of them. 150100 bytes per second give 120.08, then 121, then 3025.
    info.computedBitRate = static_cast<DWORD>(
        std::ceil(info.streamLength / static_cast<double>(info.pictures) / period * 0.0008) * 25);
    // A stream too short to fill one measuring window peaks at its average.
    if (info.peakBitRate == 0) info.peakBitRate = info.computedBitRate;
  }
  // Buffered records may reach the disk only now, so a full disk can first show up in fclose.
  ok = std::fclose(index) == 0;
  if (!ok) {
    std::remove(indexPath);
    return FALSE;
  }
  return TRUE;
}

// ---------------------------------------------------------------- audio scan

BOOL ZtMpegMux::ScanAudio(const char* audioPath, const char* indexPath, MuxAudioInfo& info,
                          double& startPts, LONGLONG& units, double audioSize) {
  MuxBitStream bs;
  if (!OpenBits(bs, audioPath)) {
    // As a scan of a stream that cannot be read: no index is left.
    std::remove(indexPath);
    return FALSE;
  }
  const BOOL ok = ScanAudio(bs, indexPath, info, startPts, units, audioSize);
  CloseBits(bs);
  return ok;
}

BOOL ZtMpegMux::ScanAudio(MuxBitStream& bs, const char* indexPath, MuxAudioInfo& info, double& startPts,
                          LONGLONG& units, double audioSize) {
  // Bit rates in kbit/s by header index, the first row for Layer I (code 3) and the second for
  // Layer II (code 2). Indexes 0 and 15 are rejected before the table is used.
  static const int kRates[2][16] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0}};
  static const double kFrequency[3] = {44.1, 48.0, 32.0};
  ClearAudioInfo(info);
  units = 0;
  std::FILE* index = mpegjob::OpenForWriting(indexPath);
  if (!index) return FALSE;
  auto fail = [&]() {
    std::fclose(index);
    std::remove(indexPath);
    return FALSE;
  };
  DWORD v;
  if (!GetBits(bs, v, 12)) return fail();
  LONGLONG endBits = 0;
  // Input that doesn't start with twelve one bits skips all of this and ends with an empty index,
  // no units and TRUE.
  if (v == 0xFFF) {
    DWORD id, layer, prot, rate, freq, pad, priv, mode, ext, copy, orig, emph;
    if (!GetBits(bs, id, 1) || id != 1) return fail();
    ++info.syncWords;
    if (!GetBits(bs, layer, 2) || !GetBits(bs, prot, 1) || !GetBits(bs, rate, 4) ||
        !GetBits(bs, freq, 2) || !GetBits(bs, pad, 1) || !GetBits(bs, priv, 1) ||
        !GetBits(bs, mode, 2) || !GetBits(bs, ext, 2) || !GetBits(bs, copy, 1) ||
        !GetBits(bs, orig, 1) || !GetBits(bs, emph, 2))
      return fail();
    info.layer = layer;
    info.protection = prot;
    info.bitRateIndex = rate;
    info.frequencyIndex = freq;
    info.mode = mode;
    info.modeExtension = ext;
    info.copyright = copy;
    info.original = orig;
    info.emphasis = emph;
    // Layers I and II at 32, 44.1 or 48 kHz with a fixed bit rate only.
    if ((layer != 2 && layer != 3) || rate == 0 || rate == 15 || freq > 2) {
      mpegjob::Log(m_pJoblist, "unsupported audio stream: layer code %u, bit rate %u, frequency %u",
                   layer, rate, freq);
      return fail();
    }
    // Each frame's own header gives its length and duration: a stream whose
    // bit rate or frequency changes keeps its timing.
    auto frameLength = [&](DWORD r, DWORD f, DWORD padded) {
      const double kbit = kRates[layer == 3 ? 0 : 1][r];
      const double khz = kFrequency[f];
      if (layer == 2) return static_cast<DWORD>(std::trunc(144 * kbit / khz)) + padded;
      return 4 * static_cast<DWORD>(std::trunc(12 * kbit / khz)) + 4 * padded;
    };
    const double samples = layer == 2 ? 1152 : 384;
    info.lengthUnpadded = frameLength(rate, freq, 0);
    info.lengthPadded = frameLength(rate, freq, 1);
    MuxAudioAccessUnit unit{};
    unit.length = frameLength(rate, freq, pad);
    // Here startPts is an input: the time of the first frame, added to the times of all later
    // ones.
    MakeClock(startPts, unit.pts);
    if (!WriteAudioAccessUnit(index, unit)) return fail();
    ++units;
    (pad ? info.framesPadded : info.framesUnpadded) += 1;
    DWORD previous = unit.length;
    // Frames of one frequency since segmentStart: times are counted in frames
    // of that frequency, so a stream that keeps its frequency is timed exactly.
    double segmentStart = 0.0, segmentKhz = kFrequency[freq];
    LONGLONG inSegment = 1;
    mpegjob::NoticeId(m_pJoblist, 1031);
    int lastPercent = -1;
    // In the last hundredth of the file a failed read counts as a cut-off end, earlier as an
    // error. Without a known size this is never true.
    auto nearEnd = [&]() { return audioSize > 0 && bs.bitCount / 8.0 >= audioSize * 0.99; };
    bool stop = false;
    while (!stop && mpegjob::ShouldContinue(m_pJoblist)) {
      if (audioSize > 0) {
        const int percent = static_cast<int>(bs.bitCount / 8 / audioSize * 100);
        if (percent != lastPercent) {
          lastPercent = percent;
          mpegjob::ReportProgress(m_pJoblist, percent);
        }
      }
      // The 32 header bits have been read at this point for the first frame and for later ones
      // alike, so only the rest of the frame is skipped. For 626 bytes that is 622: one read of 2
      // bytes and 155 of 4.
      DWORD rest = previous > 4 ? previous - 4 : 0;
      if (rest & 1) {
        if (!GetBits(bs, v, 8)) {
          if (!nearEnd()) return fail();
          break;
        }
      }
      if (rest & 2) {
        if (!GetBits(bs, v, 16)) {
          if (!nearEnd()) return fail();
          break;
        }
      }
      bool ended = false;
      for (DWORD k = 0; k < rest / 4; ++k)
        if (!GetBits(bs, v, 32)) {
          ended = true;
          break;
        }
      if (ended) break;
      // Moves on only when a frame was read to its end, so a cut-off last frame does not count in
      // streamLength.
      endBits = bs.bitCount;
      // Find the next sync word with ID bit 1 and a header of the stream's
      // layer with a usable bit rate and frequency, 4 bits at a time.
      DWORD rate2 = 0, freq2 = 0, pad2 = 0;
      for (;;) {
        if (!GetBits(bs, v, 12)) {
          stop = true;
          break;
        }
        if (v == 0xFFF) {
          DWORD id;
          if (!GetBit(bs, id)) {
            stop = true;
            break;
          }
          if (id == 1) {
            DWORD layer2 = 0, prot2 = 0;
            if (!GetBits(bs, layer2, 2) || !GetBits(bs, prot2, 1) || !GetBits(bs, rate2, 4) ||
                !GetBits(bs, freq2, 2) || !GetBits(bs, pad2, 1)) {
              stop = true;
              break;
            }
            if (layer2 == layer && rate2 != 0 && rate2 != 15 && freq2 <= 2) break;
            // Gives back the 10 header bits; one more for the ID bit and 8 of the 12 sync bits
            // follow below. After a false sync the search thus goes on 4 bits further, as it does
            // after a plain mismatch.
            for (int i = 0; i < 10; ++i) UngetBit(bs);
          }
          if (nearEnd()) {
            stop = true;
            break;
          }
          UngetBit(bs);
        }
        for (int i = 0; i < 8; ++i) UngetBit(bs);
      }
      if (stop) break;
      ++info.syncWords;
      DWORD skip;
      // The search has used 23 bits of the header; these 9 complete the 32 that the skip at the
      // top of the loop relies on.
      if (!GetBits(bs, skip, 9)) {
        if (!nearEnd()) return fail();
        break;
      }
      unit.length = frameLength(rate2, freq2, pad2);
      if (kFrequency[freq2] != segmentKhz) {
        // Adds the duration of the frames at the old frequency, with 27000 ticks per millisecond.
        // 100 Layer II frames at 48 kHz make 64800000 ticks, or 2.4 seconds. The current frame
        // then becomes number 0 of the new segment.
        segmentStart += samples * static_cast<double>(inSegment) * 27000.0 / segmentKhz;
        segmentKhz = kFrequency[freq2];
        inSegment = 0;
      }
      // Multiplying the frame number each time, instead of adding up rounded durations, keeps
      // errors from growing. The second Layer II frame at 48 kHz lies 648000 ticks after the
      // first.
      MakeClock(samples * static_cast<double>(inSegment) * 27000.0 / segmentKhz + segmentStart + startPts, unit.pts);
      if (!WriteAudioAccessUnit(index, unit)) return fail();
      ++units;
      ++inSegment;
      (pad2 ? info.framesPadded : info.framesUnpadded) += 1;
      previous = unit.length;
    }
    mpegjob::Log(m_pJoblist, "checked audio size = %d",
                 static_cast<int>(static_cast<DWORD>(units * info.lengthUnpadded)));
  }
  info.streamLength = static_cast<DWORD>(endBits / 8);
  if (std::fclose(index) != 0) {
    std::remove(indexPath);
    return FALSE;
  }
  return TRUE;
}

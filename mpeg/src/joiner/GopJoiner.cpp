// GOP joiner: appends MPEG pieces to a destination file.
#include <mpeg/GopJoiner.h>

#include "../common/MpegJob.h"

#include <win/file.h>

namespace {

// Appends one piece to an existing MPEG file. Append tells the destination's kind from its first
// four bytes, lets ScanTail work out the next picture number from the end of the file and then
// runs the copy routine for video, program or audio data. Video pieces get new GOP time codes and
// lose repeated sequence headers, while the other kinds are copied byte for byte. One reader
// serves first the destination and then the piece, so it is closed between uses; m_writer holds
// the bytes waiting to be written.
constexpr int kAudioChunk = 102399;

// Whole frames per second of time codes, and exact rates, by frame-rate code.
const int kWholeRates[9] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
const double kRates[9] = {0.0, 24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0,
                          30.0, 50.0, 60000.0 / 1001.0, 60.0};

// Guards the index into both rate tables; entry 0 is only a filler.
bool ValidCode(int code) { return code >= 1 && code <= 8; }

}  // namespace

ZtMpegGopJoiner::ZtMpegGopJoiner(ZtJoblist* joblist, int frameRateCode, int bitRate)
    : m_reader(joblist, 0), m_pJoblist(joblist), m_nFrameRateCode(frameRateCode),
      m_nBitRate(bitRate) {
  // The writer points into this same object, so a plain member-wise copy of a joiner would still
  // write to the first one's buffer.
  m_writer.m_pBuffer = &m_buffer;
}

ZtMpegGopJoiner::~ZtMpegGopJoiner() { m_reader.Close(); }

// Turns the 32 bits after a GOP start code into a picture number. At 25 pictures per second,
// 00:01:02 and picture 3 give 62 * 25 + 3 = 1553. With an unknown rate only the picture field
// counts.
DWORD ZtMpegGopJoiner::ReadGopFrame(DWORD word) const {
  const DWORD rate = ValidCode(m_nFrameRateCode) ? kWholeRates[m_nFrameRateCode] : 0;
  const DWORD hours = (word >> 26) & 0x1F;
  const DWORD minutes = (word >> 20) & 0x3F;
  const DWORD seconds = (word >> 13) & 0x3F;
  const DWORD pictures = (word >> 7) & 0x3F;
  return ((hours * 60 + minutes) * 60 + seconds) * rate + pictures;
}

// The reverse of ReadGopFrame, but in the low 25 bits: at 25 per second, 1553 becomes 1 minute, 2
// seconds and picture 3. Rounding 29.97 to 30 keeps both directions on the same whole rate. Hours
// wrap at 24.
DWORD ZtMpegGopJoiner::MakeTimeCode(DWORD frames) const {
  const DWORD f =
      ValidCode(m_nFrameRateCode) ? static_cast<DWORD>(kRates[m_nFrameRateCode] + 0.5) : 0;
  // Without a rate the time is zero and only the marker bit between minutes and seconds is set.
  if (f == 0) return 1u << 12;
  const DWORD pictures = frames % f;
  const DWORD s = frames / f;
  return (((s / 3600) % 24) << 19) | (((s / 60) % 60) << 13) | (1u << 12) | ((s % 60) << 6) |
         pictures;
}

DWORD ZtMpegGopJoiner::RenumberGop(DWORD word, bool first) const {
  // The time code fills the upper 25 bits; the low seven, with the closed_gop and broken_link
  // flags, come from the piece.
  DWORD renumbered = (MakeTimeCode(m_dwPictureCounter) << 7) | (word & 0x7F);
  if (first) renumbered |= 0x40;  // closed_gop
  return renumbered;
}

LONGLONG ZtMpegGopJoiner::TailStart(LONGLONG length) const {
  if (m_nBitRate <= 0) return 0;  // no rate known: scan the whole file
  // With a bit rate of 8000000 this is the last 2000000 bytes; a shorter file is scanned from its
  // start.
  const LONGLONG tail = 2LL * (m_nBitRate / 8);
  return length > tail ? length - tail : 0;
}

int ZtMpegGopJoiner::CopyToStartCode(ZtBufferedFile& reader) {
  // All ones cannot be taken for part of a 00 00 01 prefix, so no match occurs before three real
  // bytes have been read.
  DWORD window = 0xFFFFFFFF;
  for (;;) {
    const int b = reader.GetByte();
    if (b < 0) return -1;
    *m_writer.Next() = static_cast<BYTE>(b);
    window = (window << 8) | static_cast<DWORD>(b);
    // The start code is already in the buffer at this point, its four bytes being the last ones
    // there.
    if ((window & 0xFFFFFF00u) == 0x00000100u) return b;
  }
}

// Leaves the number of the next picture in m_dwPictureCounter: each GOP time code sets it anew and
// each picture start code adds one. A last time code of 1553 followed by 12 pictures gives 1565.
void ZtMpegGopJoiner::ScanTail(ZtBufferedFile& reader) {
  m_dwPictureCounter = 0;
  reader.SeekTo(TailStart(reader.Length()));
  DWORD window = 0xFFFFFFFF;
  for (;;) {
    const int b = reader.GetByte();
    if (b < 0) return;
    window = (window << 8) | static_cast<DWORD>(b);
    if (window == 0x00000100u) {
      ++m_dwPictureCounter;
    } else if (window == 0x000001B8u) {
      int word = reader.GetBE32();
      while (word == 0x1B8) word = reader.GetBE32();
      if (word == -1) return;
      m_dwPictureCounter = ReadGopFrame(static_cast<DWORD>(word));
      // The time code bytes were read past the window, so it starts afresh.
      window = 0xFFFFFFFF;
    } else if (window == 0x000001B9u) {
      return;
    }
  }
}

BOOL ZtMpegGopJoiner::ClearSequenceEnd(const char* path) {
  if (!m_reader.Open(path)) return FALSE;
  m_reader.SeekTo(TailStart(m_reader.Length()));
  DWORD window = 0xFFFFFFFF;
  LONGLONG at = -1;
  for (;;) {
    const int b = m_reader.GetByte();
    if (b < 0) break;
    window = (window << 8) | static_cast<DWORD>(b);
    if (window == 0x000001B7u) {
      // The reader stands just behind the four-byte code, so its start lies 4 back.
      at = m_reader.Tell() - 4;
      break;
    }
  }
  m_reader.Close();
  if (at < 0) return FALSE;
  if (at > 0) {
    HANDLE file = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    // Zero bytes are legal stuffing before the next start code, so the appended video can follow
    // without the file changing its length.
    static const BYTE kZeros[4] = {0, 0, 0, 0};
    DWORD written = 0;
    BOOL ok = ZtBufferedFile::Seek64(file, at, FILE_BEGIN) == at &&
              WriteFile(file, kZeros, 4, &written, nullptr) && written == 4;
    CloseHandle(file);
    return ok;
  }
  return TRUE;
}

BOOL ZtMpegGopJoiner::Flush(HANDLE file) {
  if (m_writer.m_nCount < 1) return TRUE;
  return m_writer.WriteTo(file);
}

BOOL ZtMpegGopJoiner::Append(const char* destinationPath, const char* piecePath, int) {
  m_writer.m_nCount = 0;
  if (!m_reader.Open(destinationPath)) {
    mpegjob::Error(m_pJoblist, "open error: %s", destinationPath ? destinationPath : "");
    return FALSE;
  }
  DWORD kind = 0;
  if (m_reader.Length() >= 4) kind = static_cast<DWORD>(m_reader.GetBE32());
  ScanTail(m_reader);
  m_reader.Close();

  // Audio needs the top 13 bits set: a header starting FF FB passes, one starting FF F3 does not.
  // A file under four bytes leaves kind 0 and is refused.
  enum { kNone, kVideo, kProgram, kAudio } how = kNone;
  if (kind == 0x000001B3u)
    how = kVideo;
  else if (kind == 0x000001BAu)
    how = kProgram;
  else if ((kind >> 19) == 0x1FFFu)
    how = kAudio;
  if (how == kNone) {
    // Nothing could be appended: the joined movie would lack the piece.
    mpegjob::Error(m_pJoblist, "join error: %s is no MPEG video, program or audio stream", destinationPath);
    return FALSE;
  }
  // Checked before the first change to the destination, so a refused join leaves it as it was.
  if (how == kVideo && !ValidCode(m_nFrameRateCode)) {
    mpegjob::Error(m_pJoblist, "join error: unknown frame rate code %d", m_nFrameRateCode);
    return FALSE;
  }
  if (how == kVideo) ClearSequenceEnd(destinationPath);

  HANDLE file = CreateFileA(destinationPath, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    mpegjob::Error(m_pJoblist, "open error: %s", destinationPath);
    return FALSE;
  }
  if (ZtBufferedFile::Seek64(file, 0, FILE_END) < 0) {
    CloseHandle(file);
    mpegjob::Error(m_pJoblist, "join error: cannot position %s", destinationPath);
    return FALSE;
  }
  if (!m_reader.Open(piecePath)) {
    CloseHandle(file);
    mpegjob::Error(m_pJoblist, "join error: cannot open the piece %s", piecePath ? piecePath : "");
    return FALSE;
  }
  BOOL ok = FALSE;
  switch (how) {
    case kVideo: ok = AppendVideo(file, m_reader); break;
    case kProgram: ok = AppendProgram(file, m_reader); break;
    default: ok = AppendAudio(file, m_reader); break;
  }
  m_reader.Close();
  CloseHandle(file);
  // Drops whatever a failed append left in the buffer.
  m_writer.m_nCount = 0;
  return ok;
}

BOOL ZtMpegGopJoiner::AppendVideo(HANDLE file, ZtBufferedFile& piece) {
  bool headerPending = false;
  int headerStart = 0;
  bool firstGop = true;
  bool failed = false;
  // Cuts the buffer back to where the sequence header began, which also removes extensions after
  // it and the start code just read; that code is therefore written again.
  auto dropPendingHeader = [&](BYTE code) {
    if (!headerPending) return;
    m_writer.m_nCount = headerStart;
    for (BYTE c : {BYTE(0), BYTE(0), BYTE(1), code}) *m_writer.Next() = c;
    headerPending = false;
  };
  for (;;) {
    const int code = CopyToStartCode(piece);
    // The end code has already been copied, so the file ends with it again, and ClearSequenceEnd
    // clears a sequence end code before the next video piece.
    if (code < 0 || code == 0xB7 || code == 0xB9) break;
    if (code == 0xB3) {
      headerStart = m_writer.m_nCount - 4;
      headerPending = true;
    } else if (code == 0xB8) {
      dropPendingHeader(0xB8);
      int word = piece.GetBE32();
      while (word == 0x1B8) word = piece.GetBE32();
      if (word == -1) break;
      // The counter still excludes the group's own pictures, so the time code is that of its first
      // one.
      const DWORD renumbered = RenumberGop(static_cast<DWORD>(word), firstGop);
      firstGop = false;
      for (int shift = 24; shift >= 0; shift -= 8)
        *m_writer.Next() = static_cast<BYTE>(renumbered >> shift);
    } else if (code == 0x00) {
      dropPendingHeader(0x00);
      ++m_dwPictureCounter;
      // Writing at each picture keeps the buffer to about one picture. No header is pending here,
      // so headerStart never refers to bytes already written.
      if (!Flush(file)) {
        failed = true;
        break;
      }
    }
  }
  if (failed || !Flush(file)) {
    mpegjob::Error(m_pJoblist, "join error: write failed");
    return FALSE;
  }
  return TRUE;
}

BOOL ZtMpegGopJoiner::AppendProgram(HANDLE file, ZtBufferedFile& piece) {
  DWORD window = 0xFFFFFFFF;
  bool packFound = false;
  for (;;) {
    const int b = piece.GetByte();
    if (b < 0) break;
    *m_writer.Next() = static_cast<BYTE>(b);
    window = (window << 8) | static_cast<DWORD>(b);
    if (window == 0x000001BAu) {
      packFound = true;
      break;
    }
    if (window == 0x000001B9u) break;
  }
  // Nothing has been flushed before the first pack header, so a piece without one adds no bytes to
  // the destination.
  if (!packFound) {
    m_writer.m_nCount = 0;
    mpegjob::Error(m_pJoblist, "join error: the piece holds no pack header");
    return FALSE;
  }
  // The rest is copied unchanged, appended pack by pack.
  BOOL ok = Flush(file);
  window = 0xFFFFFFFF;
  while (ok) {
    const int b = piece.GetByte();
    if (b < 0) break;
    *m_writer.Next() = static_cast<BYTE>(b);
    window = (window << 8) | static_cast<DWORD>(b);
    if (window == 0x000001BAu) ok = Flush(file);
  }
  if (!ok || !Flush(file)) {
    mpegjob::Error(m_pJoblist, "join error: write failed");
    return FALSE;
  }
  return TRUE;
}

BOOL ZtMpegGopJoiner::AppendAudio(HANDLE file, ZtBufferedFile& piece) {
  BOOL ok = TRUE;
  while (ok) {
    const int b = piece.GetByte();
    if (b < 0) break;
    *m_writer.Next() = static_cast<BYTE>(b);
    // Audio is not parsed, so the buffer is emptied by size alone, and frames may be split between
    // two writes.
    if (m_writer.m_nCount >= kAudioChunk) ok = Flush(file);
  }
  if (!ok || !Flush(file)) {
    mpegjob::Error(m_pJoblist, "join error: write failed");
    return FALSE;
  }
  return TRUE;
}

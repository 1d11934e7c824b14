// Program-stream cutter: outputs, the bit reader, the pack and packet layer,
// the one-time seek and progress.
#include <mpeg/DemuxCutter.h>

#include "../common/MpegJob.h"

#include <win/file.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kReadSlack = 16;  // look-ahead bytes kept across refills

// Read access is needed besides write access because TrimTrailingSequenceHeader reads the end of
// the file back.
HANDLE CreateOutput(const char* path) {
  if (!path || !*path) return INVALID_HANDLE_VALUE;
  return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Resetting the handle makes a second call harmless, so callers can close without checking first.
void CloseIfOpen(HANDLE& h) {
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
}

// Stream ids whose packets carry no PES header after the length.
bool HasNoPacketHeader(int id) {
  switch (id) {
    case 0xBC: case 0xBE: case 0xBF: case 0xF0: case 0xF1: case 0xF2: case 0xF8: case 0xFF:
      return true;
    default:
      return false;
  }
}

}  // namespace

ZtMpegDemuxCutter::ZtMpegDemuxCutter(ZtJoblist* joblist)
    : m_pJoblist(joblist), m_pReadBuffer(new BYTE[kReadBlock + kReadSlack]) {
  m_unit.m_pBuffer = &m_unitBuffer;
}

ZtMpegDemuxCutter::~ZtMpegDemuxCutter() {
  std::free(m_pSilentFrame);
  CloseSource();
  delete[] m_pReadBuffer;
}

// Codes outside 1 to 8 give 0.0, which TrySeek takes as "rate not known yet". Code 4, for example,
// gives 29.97.
double ZtMpegDemuxCutter::FrameRate(int code) {
  static const double kRates[9] = {0.0,  24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0,
                                   30.0, 50.0,             60000.0 / 1001.0, 60.0};
  return code >= 1 && code <= 8 ? kRates[code] : 0.0;
}

// Only the first failure of a pass is reported; later ones are usually its consequences. The flag
// stays set until Cut or Demux clears it, and it is what turns the pass result into kResultFailed.
void ZtMpegDemuxCutter::Fail(const char* format, ...) {
  char text[600];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (!m_bFailed) mpegjob::Error(m_pJoblist, "Demux : %s", text);
  m_bFailed = true;
}

// Opens outputs that stay open over several Cut calls, so that clips are appended to one another.
// Both files must be created; if one fails, the other is closed again and no outputs count as
// open.
bool ZtMpegDemuxCutter::OpenOutputs(const char* videoPath, const char* audioPath) {
  m_bOutputsOpen = true;
  m_nOutputFrameBase = 0;
  m_nGopCount = 0;
  m_nAudioFrameCount = 0;
  m_nPictureCount = 0;
  m_dAudioErrorSum = 0.0;
  m_dAudioTailGap = 0.0;
  std::snprintf(m_szVideoPath, sizeof m_szVideoPath, "%s", videoPath ? videoPath : "");
  std::snprintf(m_szAudioPath, sizeof m_szAudioPath, "%s", audioPath ? audioPath : "");
  CloseIfOpen(m_hVideoOutput);
  CloseIfOpen(m_hAudioOutput);
  m_hVideoOutput = CreateOutput(videoPath);
  m_hAudioOutput = CreateOutput(audioPath);
  if (m_hVideoOutput == INVALID_HANDLE_VALUE || m_hAudioOutput == INVALID_HANDLE_VALUE) {
    mpegjob::Error(m_pJoblist, "Demux : cannot create the output %s",
                   m_hVideoOutput == INVALID_HANDLE_VALUE ? m_szVideoPath : m_szAudioPath);
    CloseIfOpen(m_hVideoOutput);
    CloseIfOpen(m_hAudioOutput);
    m_bOutputsOpen = false;
    return false;
  }
  return true;
}

// Ends the joined video with a sequence end code (00 00 01 B7). For main profile at main level, a
// sequence header left within the last 255 bytes is cut off first, as no picture would follow it.
bool ZtMpegDemuxCutter::CloseOutputs() {
  if (!m_bOutputsOpen) return false;
  if (IsMainProfileMainLevel()) TrimTrailingSequenceHeader(m_hVideoOutput);
  static const BYTE kEnd[4] = {0, 0, 1, 0xB7};
  DWORD written = 0;
  const bool ok = WriteFile(m_hVideoOutput, kEnd, 4, &written, nullptr) && written == 4;
  CloseIfOpen(m_hVideoOutput);
  CloseIfOpen(m_hAudioOutput);
  mpegjob::Log(m_pJoblist, "Demux : video gop count = %d, picture count = %d", m_nGopCount,
               m_nPictureCount);
  mpegjob::Log(m_pJoblist, "Demux : audio block count = %d", m_nAudioFrameCount);
  if (!ok) mpegjob::Error(m_pJoblist, "Demux : write error on %s", m_szVideoPath);
  m_nGopCount = 0;
  m_nAudioFrameCount = 0;
  m_nPictureCount = 0;
  m_bOutputsOpen = false;
  m_nOutputFrameBase = 0;
  return ok;
}

// Runs the source twice, first for video and then for audio. The order matters: the audio pass
// measures time from the origin the video pass found, and it runs only if the video pass
// succeeded. On return, first and last hold the frames actually written, even after a failure.
int ZtMpegDemuxCutter::Cut(const char* sourcePath, const char* videoPath, const char* audioPath,
                           DWORD* first, DWORD* last, int matchMode, int* kind, int* secondKind,
                           bool firstClip, bool lastClip, bool videoOnly) {
  m_bFailed = false;
  if (!first || !last) {
    Fail("no frame range");
    return kResultFailed;
  }
  m_dwRangeFirst = *first;
  m_dwRangeLast = *last;
  m_nMatchMode = matchMode;
  m_bFirstClip = firstClip;
  m_bLastClip = lastClip;
  m_nDroppedB = 0;
  m_dAudioRangeStart = 0.0;
  // While this distant end holds, audio progress stays at its low mark of 70.
  m_dAudioRangeEnd = 9999999.0;
  // With shared outputs these carry over from the previous clip; a cut into its own files starts
  // them at zero.
  if (!m_bOutputsOpen) {
    m_nOutputFrameBase = 0;
    m_dAudioErrorSum = 0.0;
    m_dAudioTailGap = 0.0;
  }
  // Nothing written yet: an empty range at the wanted start.
  m_dwFirstWritten = m_dwRangeFirst;
  // For a start of 0 this wraps to 0xFFFFFFFF, and last - first + 1 still gives 0 frames in DWORD
  // arithmetic.
  m_dwLastWritten = m_dwRangeFirst - 1;

  m_nProgressLow = 0;
  // A cut with audio gives the video pass 0 to 70 percent and the audio pass 70 to 100.
  m_nProgressHigh = videoOnly ? 100 : 70;
  int result = Demux(sourcePath, videoPath, kVideoStream);
  *first = m_dwFirstWritten;
  *last = m_dwLastWritten;
  if (!videoOnly && result == kResultOk) {
    m_nProgressLow = 70;
    m_nProgressHigh = 100;
    result = Demux(sourcePath, audioPath, kAudioStream);
  }
  if (kind) *kind = m_nSourceKind;
  if (secondKind) *secondKind = 0;
  return result;
}

// ---------------------------------------------------------------------------
// Bit reader.

bool ZtMpegDemuxCutter::OpenSource(const char* path) {
  CloseSource();
  if (!path || !*path) return false;
  m_hSource = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  if (m_hSource == INVALID_HANDLE_VALUE) return false;
  // An empty or unreadable file counts as a failed open.
  if (!ResetReader(0) || m_nReadCount == 0) {
    CloseSource();
    return false;
  }
  return true;
}

void ZtMpegDemuxCutter::CloseSource() { CloseIfOpen(m_hSource); }

// Moves the reader to a byte position and refills the buffer from there, dropping any partly read
// byte. A read error is treated as the end of the file; false means only that the position could
// not be set.
bool ZtMpegDemuxCutter::ResetReader(LONGLONG position) {
  if (position < 0) return false;
  LARGE_INTEGER at;
  at.QuadPart = position;
  if (!SetFilePointerEx(m_hSource, at, nullptr, FILE_BEGIN)) return false;
  m_llBufferStart = position;
  m_nReadPos = 0;
  m_nReadCount = 0;
  m_nBitsLeft = 8;
  m_bFileEnded = false;
  DWORD got = 0;
  if (!ReadFile(m_hSource, m_pReadBuffer, kReadBlock, &got, nullptr)) got = 0;
  m_nReadCount = static_cast<int>(got);
  if (got == 0) m_bFileEnded = true;
  return true;
}

namespace {

// Makes at least `need` unread bytes available when the file has them.
inline void Ensure(HANDLE h, BYTE* buffer, int& pos, int& count, bool& ended, LONGLONG& start,
                   int need) {
  // Unread bytes move to the front and a whole block is read behind them. That fits because fewer
  // than `need` bytes are kept, and `need` must not exceed kReadSlack; PeekBits asks for at most
  // 5. Adding pos to start keeps it the file offset of buffer[0].
  while (count - pos < need && !ended) {
    const int keep = count > pos ? count - pos : 0;
    if (keep > 0) std::memmove(buffer, buffer + pos, static_cast<size_t>(keep));
    start += pos;
    pos = 0;
    count = keep;
    DWORD got = 0;
    if (!ReadFile(h, buffer + keep, ZtMpegDemuxCutter::kReadBlock, &got, nullptr)) got = 0;
    if (got == 0) ended = true;
    count += static_cast<int>(got);
  }
}

}  // namespace

bool ZtMpegDemuxCutter::IsEof() {
  // Touches the file only when the buffer is used up, so this is cheap enough to call for each
  // byte. A partly read byte still counts as data.
  if (m_nReadPos < m_nReadCount) return false;
  Ensure(m_hSource, m_pReadBuffer, m_nReadPos, m_nReadCount, m_bFileEnded, m_llBufferStart, 1);
  return m_nReadPos >= m_nReadCount;
}

DWORD ZtMpegDemuxCutter::GetBits(int count) {
  unsigned long long value = 0;
  while (count > 0) {
    if (m_nReadPos >= m_nReadCount)
      Ensure(m_hSource, m_pReadBuffer, m_nReadPos, m_nReadCount, m_bFileEnded, m_llBufferStart,
             1);
    if (m_nReadPos >= m_nReadCount) {
      // Past the end every bit reads 0.
      m_bReadPastEnd = true;
      value <<= count;
      break;
    }
    // On a byte boundary whole bytes are taken at once; the code below handles the rest. With 3
    // bits left and 5 wanted, it takes those 3, moves to the next byte and takes its top 2.
    if (m_nBitsLeft == 8 && count >= 8) {
      value = (value << 8) | m_pReadBuffer[m_nReadPos++];
      count -= 8;
      continue;
    }
    const int take = count < m_nBitsLeft ? count : m_nBitsLeft;
    const unsigned bits =
        (m_pReadBuffer[m_nReadPos] >> (m_nBitsLeft - take)) & ((1u << take) - 1u);
    value = (value << take) | bits;
    m_nBitsLeft -= take;
    count -= take;
    if (m_nBitsLeft == 0) {
      m_nBitsLeft = 8;
      ++m_nReadPos;
    }
  }
  return static_cast<DWORD>(value);
}

// Returns the next bits, up to 32, without moving the reader; bytes past the end read as 0. With 5
// bits left and 32 wanted, skip is 3, so 5 bytes form a 40-bit window, and the lowest 5 bits are
// dropped before the mask removes the 3 already read.
DWORD ZtMpegDemuxCutter::PeekBits(int count) {
  const int skip = 8 - m_nBitsLeft;
  const int bytes = (skip + count + 7) / 8;
  Ensure(m_hSource, m_pReadBuffer, m_nReadPos, m_nReadCount, m_bFileEnded, m_llBufferStart,
         bytes);
  if (m_nReadPos >= m_nReadCount) return 0;
  unsigned long long window = 0;
  for (int i = 0; i < bytes; ++i) {
    const int at = m_nReadPos + i;
    window = (window << 8) | (at < m_nReadCount ? m_pReadBuffer[at] : 0u);
  }
  const int drop = bytes * 8 - skip - count;
  return static_cast<DWORD>((window >> drop) & ((1ull << count) - 1ull));
}

// ---------------------------------------------------------------------------
// Output.

void ZtMpegDemuxCutter::WriteHandle(HANDLE file, const BYTE* data, int length) {
  if (length <= 0) return;
  DWORD written = 0;
  if (file == INVALID_HANDLE_VALUE ||
      !WriteFile(file, data, static_cast<DWORD>(length), &written, nullptr) ||
      written != static_cast<DWORD>(length))
    Fail("write error on the output");
}

void ZtMpegDemuxCutter::WriteOutput(const BYTE* data, int length, int streamId) {
  if (streamId == kVideoStream) {
    WriteHandle(m_hVideoOutput, data, length);
  } else if (streamId == kAudioStream) {
    WriteHandle(m_hAudioOutput, data, length);
    // Frames are counted from the length of the first one: 834 bytes at 417 per frame add 2.
    if (m_nFirstFrameLength > 0) m_nAudioFrameCount += length / m_nFirstFrameLength;
  }
}

// The pass writes to the shared output when OpenOutputs is in effect, otherwise to the file Demux
// created for it.
HANDLE ZtMpegDemuxCutter::PassVideoOutput() const {
  return m_bOutputsOpen ? m_hVideoOutput : m_hOwnVideo;
}

void ZtMpegDemuxCutter::TrimTrailingSequenceHeader(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return;
  const LONGLONG length = size.QuadPart;
  // Three bytes more than the search range are read. In a file of 1000 bytes the tail starts at
  // 742 and the search runs from 996 down to 745.
  const LONGLONG from = length > 258 ? length - 258 : 0;
  BYTE tail[258];
  LARGE_INTEGER at;
  at.QuadPart = from;
  DWORD got = 0;
  if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
      ReadFile(file, tail, static_cast<DWORD>(length - from), &got, nullptr)) {
    // Start positions within the last 255 bytes, from the end backwards.
    const LONGLONG lowest = length > 255 ? length - 255 : 0;
    for (LONGLONG p = length - 4; p >= lowest; --p) {
      const BYTE* q = tail + (p - from);
      if (p - from + 4 <= static_cast<LONGLONG>(got) && q[0] == 0 && q[1] == 0 && q[2] == 1 &&
          q[3] == 0xB3) {
        at.QuadPart = p;
        if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) SetEndOfFile(file);
        break;
      }
    }
  }
  // The file pointer goes back to the end whether or not anything was cut, so that the next write
  // appends.
  at.QuadPart = 0;
  SetFilePointerEx(file, at, nullptr, FILE_END);
}

// ---------------------------------------------------------------------------
// A pass.

void ZtMpegDemuxCutter::ResetPass() {
  m_bRangeOpen = true;
  m_bFirstGopPending = true;
  m_bFirstSequencePending = true;
  m_bFirstAudioHeaderPending = true;
  m_bCollecting = 0;
  m_bAudioCollecting = 0;
  m_unit.m_nCount = 0;
  m_dCurrentPts = 0.0;
  m_dPtsWrapOffset = 0.0;
  // A negative value means no stamp has been seen, so HandlePacket does not unwrap the first one.
  m_dLastUnwrappedPts = -1.0;
  if (m_nStreamId == kVideoStream) {
    // The audio pass measures its time from the origin the video pass found.
    m_dVideoOrigin = 0.0;
    m_bVideoOriginKnown = false;
  }
  m_dAudioOrigin = 0.0;
  m_dLastPtsUsed = 0.0;
  m_dPrevAudioTime = 0.0;
  m_dAudioTime = 0.0;
  m_dwPrevGopFrame = 0;
  m_dwGopFrame = 0;
  // 0xFF cannot be part of a 00 00 01 prefix, so nothing held here before the first byte can
  // complete one.
  std::memset(m_videoWindow, 0xFF, sizeof m_videoWindow);
  std::memset(m_audioWindow, 0, sizeof m_audioWindow);
  m_nSyncState = 0;
  m_bAudioFirstFramePending = true;
  m_bAudioAfterSeek = false;
  m_bAudioRangeSet = false;
  m_bSeekDone = false;
  m_bInFirstGop = 0;
  m_nPictureIndex = 0;
  m_bGopHeaderSeen = 0;
  m_nGopHeaderOffset = 0;
  m_nBytesSinceStartCode = -1;
  m_nLargestTr = 0;
  m_nLastTr = 0;
  m_nGopLead = 0;
  m_nPicturesSincePts = 0;
  m_nCutPictures = 0;
  m_bFirstPack = true;
  m_bPassMpeg2 = false;
  m_bReadPastEnd = false;
  m_dwLastProgressTick = mpegjob::TickCount();
}

// Pictures arrive in decoding order, so a later one in the first GOP can be shown earlier. With
// stamps 0.12 and then 0.04, an origin of 0.12 drops to 0.04, the first picture shown.
void ZtMpegDemuxCutter::VideoPts(double pts) {
  m_nPicturesSincePts = 0;
  if (m_bInFirstGop && pts < m_dVideoOrigin) m_dVideoOrigin = pts;
}

void ZtMpegDemuxCutter::ReportPassProgress() {
  const DWORD now = mpegjob::TickCount();
  // At most one report per 100 ms; the unsigned difference survives a wrap of the tick count.
  if (now - m_dwLastProgressTick < 100) return;
  m_dwLastProgressTick = now;
  const unsigned low = static_cast<unsigned>(m_nProgressLow);
  const unsigned high = static_cast<unsigned>(m_nProgressHigh);
  if (m_nStreamId == kVideoStream) {
    const DWORD cur = m_dwGopFrame, first = m_dwRangeFirst, last = m_dwRangeLast;
    if (first <= cur && cur <= last) {
      // Halfway through frames 1000 to 2000 with marks 0 and 70, this gives 500 * 70 / 1000 = 35.
      // A range of one frame would divide by zero, so it reports the low mark.
      const unsigned percent =
          first == last ? low : low + (cur - first) * (high - low) / (last - first);
      mpegjob::ReportProgress(m_pJoblist, percent);
    }
  } else {
    const double start = m_dAudioRangeStart, end = m_dAudioRangeEnd, t = m_dAudioTime;
    if (start != end && start <= t && t <= end)
      mpegjob::ReportProgress(
          m_pJoblist, std::trunc(m_nProgressLow + (m_nProgressHigh - m_nProgressLow) *
                                                      (t - start) / (end - start)));
  }
}

// One PES timestamp: 4 prefix bits, then 3 + 15 + 15 bits with markers; all
// 33 bits are kept.
static double ReadStamp(ZtMpegDemuxCutter* self, DWORD (ZtMpegDemuxCutter::*get)(int)) {
  (self->*get)(4);
  const unsigned long long high = (self->*get)(3);
  (self->*get)(1);
  const unsigned long long mid = (self->*get)(15);
  (self->*get)(1);
  const unsigned long long low = (self->*get)(15);
  (self->*get)(1);
  // The stamp is in 90 kHz units and becomes seconds: 90000 gives 1.0. Exactly 40 bits are read,
  // so a reader on a byte boundary stays on one.
  return static_cast<double>((high << 30) | (mid << 15) | low) * 300.0 / 27000000.0;
}

// Bisects the file by byte position, relying on stamps that grow along it. Each round reads the
// first stamp of the stream at or after pos and halves the interval until one lies within the
// tolerance of the target. On success the reader stands just behind that stamp, inside a packet,
// so the caller must find the next pack itself. False means the interval closed without a match.
bool ZtMpegDemuxCutter::FindPosition(int streamId, double target, double tolerance,
                                     double startFraction, bool mpeg2) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(m_hSource, &size) || size.QuadPart < 2) return false;
  LONGLONG high = size.QuadPart - 1, low = 0;
  LONGLONG pos = static_cast<LONGLONG>(static_cast<double>(high) * startFraction);
  if (pos >= high) pos = high / 2;
  // Finds the next stamp of the wanted stream from the current position. Packets of other streams
  // and packets without a stamp are passed over by searching for the next start code, not by their
  // length.
  auto stampAt = [&](double* pts) -> bool {
    for (;;) {
      while (!IsEof() && PeekBits(24) != 1) GetBits(8);
      if (IsEof()) return false;
      const DWORD code = GetBits(32);
      if (static_cast<int>(code & 0xFF) != streamId) continue;
      GetBits(16);
      if (mpeg2) {
        GetBits(8);
        const DWORD flags = GetBits(8) >> 6;
        GetBits(8);
        if (flags < 2) continue;
      } else {
        // An MPEG-1 header may begin with up to 16 stuffing bytes of 0xFF, then two bytes of
        // buffer size starting with bits 01. Only then comes the marker: 2 for PTS alone, 3 for
        // PTS and DTS.
        for (int n = 0; n < 16 && PeekBits(8) == 0xFF; ++n) GetBits(8);
        if (PeekBits(2) == 1) GetBits(16);
        const DWORD marker = PeekBits(4);
        if (marker != 2 && marker != 3) continue;
      }
      *pts = ReadStamp(this, &ZtMpegDemuxCutter::GetBits);
      return !IsEof();
    }
  };
  for (int round = 0; round < 256; ++round) {
    double pts = 0.0;
    if (!ResetReader(pos) || !stampAt(&pts)) {
      // With no stamp between here and the end of the file, the target can only lie earlier.
      high = pos;
      const LONGLONG next = (pos + low) / 2;
      if (next == low) return false;
      pos = next;
      continue;
    }
    if (std::fabs(target - pts) < tolerance) return true;
    if (target < pts) {
      high = pos;
      const LONGLONG next = (low + pos) / 2;
      if (next == low) return false;
      pos = next;
    } else {
      low = pos;
      const LONGLONG next = (pos + high) / 2;
      if (next == pos) return false;
      pos = next;
    }
  }
  return false;
}

// Jumps close to the wanted range instead of reading everything before it. Demux calls this before
// each start code until it gets past the checks, which wait until enough has been read for the
// frame rate and the origin to be known. Short distances are simply read through.
void ZtMpegDemuxCutter::TrySeek(bool mpeg2) {
  const double fps = FrameRate(m_nFrameRateCode);
  if (fps <= 0.0) return;
  const bool video = m_nStreamId == kVideoStream;
  double target = 0.0;
  if (video) {
    if (m_dwRangeFirst < 300 || m_dwGopFrame < 50 || m_bFirstSequencePending) return;
  } else {
    if (m_dAudioTime < 2.0 || m_dwRangeFirst < 1000 || m_bFirstAudioHeaderPending) return;
  }
  // Aims 200 frames early, with 70 frames of tolerance, so the reader lands before the range. At
  // 25 fps and first frame 1000, the target is 32.0 s after the origin, give or take 2.8 s, about
  // frames 730 to 870.
  target = m_dVideoOrigin + (m_dwRangeFirst - 200.0) / fps;
  const double tolerance = 70.0 / fps;
  mpegjob::Log(m_pJoblist, video ? "Video Set Position %.3f , hip = %.3f"
                                 : "Audio Set Position %.3f , hip = %.3f",
               target, tolerance);
  // Set before the search so that it is tried only once in a pass.
  m_bSeekDone = true;
  if (!FindPosition(m_nStreamId, target, tolerance, 0.5, mpeg2)) {
    m_bSeekFailed = true;
    return;
  }
  // Data collected before the jump must not be joined to data after it, so the unit and the parser
  // state start afresh.
  m_unit.m_nCount = 0;
  if (video) {
    m_bFirstGopPending = true;
    // Wait for the next GOP header before counting pictures again.
    m_nPictureIndex = 0;
    m_bGopHeaderSeen = 0;
    m_nGopHeaderOffset = 0;
    m_nBytesSinceStartCode = -1;
  } else {
    m_bAudioCollecting = 0;
    m_nSyncState = 0;
    m_bAudioAfterSeek = true;
    std::memset(m_audioWindow, 0, sizeof m_audioWindow);
  }
  // The search may have read past the end, and it leaves the reader inside a packet. Reading
  // resumes at the next pack header.
  m_bReadPastEnd = false;
  m_nBitsLeft = 8;
  while (!IsEof() && PeekBits(32) != 0x1BA) GetBits(8);
  std::memset(m_videoWindow, 0xFF, sizeof m_videoWindow);
}

// Handles one packet after its start code; true when the range is finished.
bool ZtMpegDemuxCutter::HandlePacket(int id) {
  const int length = static_cast<int>(GetBits(16));
  // Counts the header bytes read after the length field, so that the payload is what remains. An
  // MPEG-2 packet of length 2028 with 5 bytes of header data has a header of 8 and a payload of
  // 2020.
  int header = 0;
  int srcLine = 2224;
  bool hasPts = false;
  double pts = 0.0;
  if (!HasNoPacketHeader(id)) {
    if (m_bPassMpeg2) {
      srcLine = 2656;
      GetBits(8);
      const DWORD flags = GetBits(8) >> 6;
      const int dataLength = static_cast<int>(GetBits(8));
      header = 3 + dataLength;
      int used = 0;
      if (flags >= 2 && dataLength >= 5) {
        pts = ReadStamp(this, &ZtMpegDemuxCutter::GetBits);
        hasPts = true;
        used = 5;
      }
      // Skips whatever follows the PTS, such as a DTS or stuffing, so that the payload starts at
      // the right byte.
      for (int i = used; i < dataLength; ++i) GetBits(8);
    } else {
      srcLine = 2396;
      while (header < length && PeekBits(8) == 0xFF && !IsEof()) {
        GetBits(8);
        ++header;
      }
      if (PeekBits(2) == 1) {
        GetBits(16);
        header += 2;
      }
      const DWORD marker = PeekBits(4);
      if (marker == 2 || marker == 3) {
        pts = ReadStamp(this, &ZtMpegDemuxCutter::GetBits);
        hasPts = true;
        header += 5;
        // The DTS is not used, but its 5 bytes must be read past.
        if (marker == 3) {
          GetBits(32);
          GetBits(8);
          header += 5;
        }
      } else {
        // Without stamps, a single byte ends the MPEG-1 header.
        GetBits(8);
        header += 1;
      }
    }
  }
  // A length shorter than its header gives no payload, and Demux goes on to the next start code.
  const int payload = length > header ? length - header : 0;
  const bool wanted = id == m_nStreamId;
  if (wanted && hasPts) {
    // Of the values the stamp stands for (2^33 ticks apart), the one
    // nearest the previous stamp.
    constexpr double kWrap = 8589934592.0 / 90000.0;
    // The offset is kept between packets. After a stamp of 95443.0 s a raw 0.5 is over half a
    // period back, so one period of about 95443.72 is added, giving 95444.22. A reordered stamp
    // from before the wrap takes the offset back again.
    pts += m_dPtsWrapOffset;
    if (m_dLastUnwrappedPts >= 0.0) {
      while (pts - m_dLastUnwrappedPts > kWrap / 2) pts -= kWrap, m_dPtsWrapOffset -= kWrap;
      while (m_dLastUnwrappedPts - pts > kWrap / 2) pts += kWrap, m_dPtsWrapOffset += kWrap;
    }
    m_dLastUnwrappedPts = pts;
    m_dCurrentPts = pts;
    if (id == kVideoStream) VideoPts(pts);
  }
  if (wanted) {
    for (int i = 0; i < payload; ++i) {
      if (IsEof()) {
        // A source cut short: its last, incomplete picture is dropped and
        // the range ends with the picture before.
        if (id == kVideoStream && DropIncompletePicture()) {
          mpegjob::Log(m_pJoblist, "Demux : the source ends inside a packet of stream %X",
                       id);
          return false;
        }
        Fail("the source ends inside a packet of stream %X", id);
        return false;
      }
      const BYTE b = static_cast<BYTE>(GetBits(8));
      // A negative result means the range is complete, which ends the pass without reading the
      // rest of the source.
      const int r = id == kVideoStream ? WriteVideo(b) : AlignAudio(b, false);
      if (r < 0) return true;
    }
    return false;
  }
  // A pack start code inside another stream's payload suggests a wrong packet length. Skipping
  // stops in front of it, so that Demux reads the pack normally instead of losing it. Padding and
  // the main video and audio streams are not checked.
  const bool watch = id != kVideoStream && id != kAudioStream && id != 0xBE;
  for (int i = 0; i < payload && !IsEof(); ++i) {
    if (watch && PeekBits(32) == 0x1BA) {
      mpegjob::Log(m_pJoblist,
                   "PACK found time = %.2f pos = %d,stream=%x,src line = %d  file=%X",
                   m_dCurrentPts, i, static_cast<unsigned>(id), srcLine,
                   static_cast<unsigned>(ReaderPosition() - 1));
      break;
    }
    GetBits(8);
  }
  return false;
}

// One pass over the source for a single stream. It walks from start code to start code, reads pack
// and system headers only to get past them, and leaves packets to HandlePacket. It ends at the end
// of the range or the source, on a failure, a failed seek or a cancel.
int ZtMpegDemuxCutter::Demux(const char* sourcePath, const char* outputPath, int streamId) {
  m_nStreamId = streamId;
  m_bFailed = false;
  m_bSeekFailed = false;
  ResetPass();
  const bool video = streamId == kVideoStream;
  int result = kResultOk;
  bool cancelled = false;
  bool opened = false;
  if (!m_bOutputsOpen) {
    HANDLE& own = video ? m_hOwnVideo : m_hOwnAudio;
    CloseIfOpen(own);
    own = CreateOutput(outputPath);
    if (own == INVALID_HANDLE_VALUE) {
      Fail("cannot create the output %s", outputPath ? outputPath : "(none)");
      return kResultFailed;
    }
  }
  if (!OpenSource(sourcePath)) {
    Fail("cannot open or read the source %s", sourcePath ? sourcePath : "(none)");
  } else {
    opened = true;
    for (;;) {
      if (!mpegjob::ShouldContinue(m_pJoblist)) {
        cancelled = true;
        break;
      }
      ReportPassProgress();
      if (!m_bSeekDone) {
        TrySeek(m_bPassMpeg2);
        if (m_bSeekFailed) break;
      }
      while (!IsEof() && PeekBits(24) != 1) GetBits(8);
      if (IsEof()) break;
      const DWORD code = GetBits(32);
      bool finished = false;
      if (code == 0x1B9) {
        // program end: nothing to do
      } else if (code == 0x1BA) {
        if (m_bFirstPack) {
          m_bFirstPack = false;
          // The bits after the pack start code tell the formats apart: 01 for MPEG-2, 0010 for
          // MPEG-1. The first pack decides for the whole pass, since packet headers differ too.
          m_bPassMpeg2 = PeekBits(2) == 1;
          if (m_bPassMpeg2) m_bSourceMpeg2 = true;
        }
        if (m_bPassMpeg2) {
          // The MPEG-2 pack header has 10 bytes here, 32 + 32 + 13 + 3 bits, and the last 3 bits
          // count the stuffing bytes that follow.
          GetBits(32);
          GetBits(32);
          GetBits(13);
          const int stuffing = static_cast<int>(GetBits(3));
          for (int i = 0; i < stuffing; ++i) GetBits(8);
        } else {
          GetBits(32);
          GetBits(32);
        }
      } else if (code == 0x1BB) {
        // Two length bytes and six fixed bytes, then 3 bytes per stream for as long as the top bit
        // is set.
        GetBits(32);
        GetBits(32);
        while (!IsEof() && PeekBits(1) == 1) GetBits(24);
      } else {
        finished = HandlePacket(static_cast<int>(code & 0xFF));
      }
      if (m_bFailed || finished || IsEof()) break;
    }
  }

  // The source ended before the range was closed, so what is still held must be written now. A
  // cancelled pass comes through here as well, since it is marked as failed only further down.
  if (opened && m_bRangeOpen && !m_bFailed) {
    if (video) {
      FlushVideoAtEnd();
    } else if (m_bAudioRangeSet) {
      AlignAudio(0, true);
      EndAudioRange();
    }
  }
  // Video is required, so its absence fails the cut. A source without audio is only logged and the
  // result stays kResultOk.
  if (opened && !m_bFailed && !cancelled) {
    if (video && m_bFirstSequencePending)
      Fail("no GOP of video stream E0 in %s", sourcePath);
    else if (!video && m_bFirstAudioHeaderPending)
      mpegjob::Log(m_pJoblist, "Demux : no audio frame of stream C0 in %s", sourcePath);
  }
  if (cancelled) Fail("cut cancelled");
  // Shared outputs stay open for the next clip; CloseOutputs ends them.
  if (!m_bOutputsOpen) CloseIfOpen(video ? m_hOwnVideo : m_hOwnAudio);
  CloseSource();
  if (m_bFailed) result = kResultFailed;
  return result;
}

// Pack scheduling and sector output of the multiplexer.
#include <mpeg/Mux.h>

#include "../common/MpegJob.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Stream times are counted in ticks of a 27 MHz clock, so 1 ms is 27000 ticks. The large literals
// in the scheduler use the same unit: 2700000 is 100 ms, 13500000 is 500 ms and 18900000 is 700
// ms.
constexpr double kTicksPerMs = 27000.0;

// Holds the settings of one output type. The startMs value sets the first clock value and shifts
// all stamps, while delayMs shifts the stamps alone, so it is the lead that data gets over its
// decoding time. A userMuxRate of 0 means the rate is computed from the streams.
struct Settings {
  DWORD sector;
  int userMuxRate;
  DWORD videoKb;
  int startMs;
  int delayMs;
  // Selects the video rate used for the computed mux rate: 0 is the declared rate, 1 the measured
  // one, and any other value the peak.
  int compCbr, compVbr;
  bool audioPad, repeatHeader;
  int stamps;  // 0 all, 1 I only
  bool scanInfo;
};

// Indexed directly by muxType, so the row order must match the type numbers and kTypeNames.
// Configure checks the range before indexing.
const Settings kSettings[5] = {
    {2048, 0, 46, 0, 180, 2, 2, false, true, 0, false},      // MPEG-1
    {2324, 3528, 46, 400, 344, 0, 0, true, false, 0, false}, // VCD
    {2048, 0, 224, 0, 180, 2, 2, false, false, 0, false},    // MPEG-2
    {2324, 6972, 232, 0, 180, 2, 2, false, true, 1, true},   // SVCD
    {2048, 25200, 232, 0, 180, 2, 0, false, true, 1, false}, // DVD
};

const char* const kTypeNames[5] = {"  type = MPEG1 ", "  type = VCD ", "  type = MPEG2 ",
                                   "  type = SVCD ", "  type = DVD "};

// Stores the low 16 bits with the high byte first, as MPEG headers need, and moves the caller's
// pointer past them.
inline void Put16(BYTE*& p, DWORD v) {
  *p++ = static_cast<BYTE>(v >> 8);
  *p++ = static_cast<BYTE>(v);
}

// Joins the separately stored top bit to the 32-bit base, giving the 33-bit value that the
// timestamp writers split up again.
inline ULONGLONG Base33(const MuxClock& c) {
  return (static_cast<ULONGLONG>(c.bit33 & 1) << 32) | c.base;
}

}  // namespace

// ---------------------------------------------------------------- queues

void MuxBufferQueue::Init(DWORD bytes) {
  Free();
  capacity = bytes;
}

// Also resets tail and used, so the queue can be filled again at once. Calling it on an empty
// queue does nothing harmful, which Init and Cleanup rely on.
void MuxBufferQueue::Free() {
  while (head) {
    Entry* next = head->next;
    delete head;
    head = next;
  }
  tail = nullptr;
  used = 0;
}

// Models the decoder taking data out of its buffer: entries whose removal time has come give their
// bytes back. It stops at the first entry still in the future, so entries must be pushed in rising
// removal order.
void MuxBufferQueue::DropReached(double now) {
  while (head && head->removal <= now) {
    Entry* next = head->next;
    used -= head->bytes;
    delete head;
    head = next;
  }
  // Without this, the next Push would link its entry behind a deleted one.
  if (!head) tail = nullptr;
}

// Push does not enforce the capacity, so used may exceed it. The comparison keeps the unsigned
// subtraction from wrapping to a huge free space.
DWORD MuxBufferQueue::FreeSpace() const { return used >= capacity ? 0 : capacity - used; }

// Appends bytes that stay in the modelled buffer until the removal time. The caller checks
// FreeSpace first if the limit matters; the only failure here is lack of memory, which leaves the
// queue unchanged.
BOOL MuxBufferQueue::Push(DWORD bytes, const MuxClock& removal) {
  Entry* e = new (std::nothrow) Entry{bytes, MuxClock::ToTicks(removal), nullptr};
  if (!e) return FALSE;
  if (tail)
    tail->next = e;
  else
    head = e;
  tail = e;
  used += bytes;
  return TRUE;
}

// ---------------------------------------------------------------- run

ZtMpegMux::ZtMpegMux(ZtJoblist* joblist) : m_pJoblist(joblist) {}

ZtMpegMux::~ZtMpegMux() { Cleanup(); }

// Both branches do the same work; vbr only selects which comp setting and which log text Configure
// uses.
BOOL ZtMpegMux::Run(const char* videoPath, const char* audioPath, const char* outputPath,
                    int muxType, BOOL vbr) {
  return vbr ? RunVbr(videoPath, audioPath, outputPath, muxType)
             : RunCbr(videoPath, audioPath, outputPath, muxType);
}

// A null path becomes an empty string. A null audio path turns audio off here, and Multiplex also
// drops it when the string is empty.
BOOL ZtMpegMux::RunVbr(const char* videoPath, const char* audioPath, const char* outputPath,
                       int muxType) {
  m_strVideoPath = videoPath ? videoPath : "";
  m_strAudioPath = audioPath ? audioPath : "";
  m_strOutputPath = outputPath ? outputPath : "";
  if (!Configure(muxType, true)) return FALSE;
  return Multiplex(TRUE, audioPath != nullptr);
}

BOOL ZtMpegMux::RunCbr(const char* videoPath, const char* audioPath, const char* outputPath,
                       int muxType) {
  m_strVideoPath = videoPath ? videoPath : "";
  m_strAudioPath = audioPath ? audioPath : "";
  m_strOutputPath = outputPath ? outputPath : "";
  if (!Configure(muxType, false)) return FALSE;
  return Multiplex(TRUE, audioPath != nullptr);
}

// Must succeed before Multiplex, because the sector size, buffer sizes, delays and stamp policy
// used in packing are all set here. An unknown type is rejected before any member changes.
BOOL ZtMpegMux::Configure(int muxType, bool vbr) {
  mpegjob::Log(m_pJoblist, " multiplex info ===> ");
  if (muxType < 0 || muxType > 4) {
    mpegjob::Log(m_pJoblist, " type = ??? error ");
    mpegjob::Error(m_pJoblist, "unknown MPEG stream type %d", muxType);
    return FALSE;
  }
  const Settings& s = kSettings[muxType];
  m_nMuxType = muxType;
  m_dwSectorSize = s.sector;
  m_nUserMuxRate = s.userMuxRate;
  m_dwVideoBufferKb = s.videoKb;
  m_dwAudioBufferKb = 4;
  m_nStartOffsetMs = s.startMs;
  m_nVideoDelayMs = m_nAudioDelayMs = m_nAudio2DelayMs = s.delayMs;
  m_nComp = vbr ? s.compVbr : s.compCbr;
  m_bAudioSectorPad = s.audioPad;
  m_bRepeatSequenceHeader = s.repeatHeader;
  m_nFrameStamps = s.stamps;
  m_bScanInfo = s.scanInfo;
  m_nVbrMultiplex = 1;
  mpegjob::Log(m_pJoblist, "%s", kTypeNames[muxType]);
  if (vbr)
    mpegjob::Log(m_pJoblist, "  mux vbr  : vbr_multiplex = %d, user_mux_rate = %d, comp{none,avg,max}=%d ",
                 m_nVbrMultiplex, m_nUserMuxRate, m_nComp);
  else
    mpegjob::Log(m_pJoblist, "  mux cbr : vbr_multiplex = %d, user_mux_rate = %d, comp{none,avg,max}=%d ",
                 m_nVbrMultiplex, m_nUserMuxRate, m_nComp);
  return TRUE;
}

// Works in three steps: check the inputs, scan each stream into a temporary index of access units,
// then pack from the indexes. In mask, bit 0 stands for video and bit 1 for audio. Each early
// return closes the readers and deletes the index files made so far.
BOOL ZtMpegMux::Multiplex(BOOL video, BOOL audio) {
  int mask = video ? 1 : 0;
  if (audio && !m_strAudioPath.empty()) mask |= 2;
  double audioSize = 0, videoSize = 0;
  // Each input is opened once: checked and scanned through one reader, then
  // packed from the same file.
  MuxBitStream vbs, abs;
  auto closeInputs = [&] {
    CloseBits(vbs);
    CloseBits(abs);
  };
  if (!CheckInputs(vbs, abs, audioSize, videoSize, mask)) {
    closeInputs();
    mpegjob::Error(m_pJoblist, "multiplex: an input stream is missing or is not an MPEG stream");
    return FALSE;
  }
  MuxVideoInfo vinfo;
  MuxAudioInfo ainfo;
  ClearVideoInfo(vinfo);
  ClearAudioInfo(ainfo);
  double startPts = 0;
  LONGLONG videoUnits = 0, audioUnits = 0;

  mpegjob::NextStep(m_pJoblist, 0);
  const std::string vi = mpegjob::MakeTempFileName(m_pJoblist, "tmp_vi");
  if (!ScanVideo(vbs, vi.c_str(), vinfo, startPts, videoUnits, videoSize)) {
    closeInputs();
    mpegjob::DeleteTempFile(m_pJoblist, vi);
    mpegjob::Error(m_pJoblist, "multiplex: the video stream cannot be read");
    return FALSE;
  }
  mpegjob::NextStep(m_pJoblist, 1);
  std::string ai;
  if (mask & 2) {
    ai = mpegjob::MakeTempFileName(m_pJoblist, "tmp_ai");
    if (!ScanAudio(abs, ai.c_str(), ainfo, startPts, audioUnits, audioSize)) {
      closeInputs();
      mpegjob::DeleteTempFile(m_pJoblist, vi);
      mpegjob::DeleteTempFile(m_pJoblist, ai);
      mpegjob::Error(m_pJoblist, "multiplex: the audio stream cannot be read");
      return FALSE;
    }
  }
  mpegjob::NextStep(m_pJoblist, 2);
  // From here the file handles belong to the members and Cleanup closes them, so closeInputs is no
  // longer called.
  m_pVideoStream = DetachFile(vbs);
  if (mask & 2) m_pAudioStream = DetachFile(abs);
  const BOOL ok = WritePacks(vi, vinfo, ai, ainfo, videoUnits, audioUnits, mask);
  mpegjob::DeleteTempFile(m_pJoblist, vi);
  if (!ai.empty()) mpegjob::DeleteTempFile(m_pJoblist, ai);
  return ok;
}

// ---------------------------------------------------------------- packing

BOOL ZtMpegMux::ReadVideoRecord() {
  for (;;) {
    if (!ReadVideoAccessUnit(m_pVideoIndex, m_vunit)) {
      // A read error and a normal end both stop the records. The flag tells them apart, so that
      // WritePacks fails instead of closing a truncated output as complete.
      if (std::ferror(m_pVideoIndex)) m_bReadFailed = true;
      m_bVdone = true;
      m_dwVleft = 0;
      return FALSE;
    }
    ++m_dwVideoUnitsRead;
    // Empty units are counted for progress but skipped, since a unit with nothing left would look
    // like the end of the stream to the main loop.
    if (m_vunit.length == 0) continue;
    MakeClock(MuxClock::ToTicks(m_vunit.dts) + m_dVideoShift, m_vunit.dts);
    MakeClock(MuxClock::ToTicks(m_vunit.pts) + m_dVideoShift, m_vunit.pts);
    m_dwVleft = m_vunit.length;
    m_bVbegun = false;
    return TRUE;
  }
}

// Audio counterpart of ReadVideoRecord. Only a PTS is shifted, and that PTS also serves as the
// time when the frame leaves the buffer model.
BOOL ZtMpegMux::ReadAudioRecord() {
  for (;;) {
    if (!ReadAudioAccessUnit(m_pAudioIndex, m_aunit)) {
      if (std::ferror(m_pAudioIndex)) m_bReadFailed = true;
      m_bAdone = true;
      m_dwAleft = 0;
      return FALSE;
    }
    ++m_dwAudioUnitsRead;
    if (m_aunit.length == 0) continue;
    MakeClock(MuxClock::ToTicks(m_aunit.pts) + m_dAudioShift, m_aunit.pts);
    m_dwAleft = m_aunit.length;
    m_bAbegun = false;
    return TRUE;
  }
}

// Reads on from the current position without seeking, so the byte counts taken from the index must
// match the stream exactly. One wrong count would shift all later payload. A short read is a
// failure.
BOOL ZtMpegMux::ReadStreamBytes(std::FILE* file, BYTE* to, DWORD n) {
  if (n == 0) return TRUE;
  return std::fread(to, 1, n, file) == n;
}

// Writes the bytes that the builder left in m_sector. The pack count rises only on success, so
// while a sector is being built m_dwPacksWritten is its zero-based number.
BOOL ZtMpegMux::WriteSector() {
  if (std::fwrite(m_sector, 1, m_dwSectorBytes, m_pOut) != m_dwSectorBytes) return FALSE;
  ++m_dwPacksWritten;
  return TRUE;
}

// May run repeatedly, as the handles are cleared after closing. The error paths, the normal end
// and the destructor all use it. The side file is deleted only while m_pSide is still open.
void ZtMpegMux::Cleanup() {
  m_videoQueue.Free();
  m_audioQueue.Free();
  if (m_pOut) std::fclose(m_pOut);
  if (m_pVideoIndex) std::fclose(m_pVideoIndex);
  if (m_pAudioIndex) std::fclose(m_pAudioIndex);
  if (m_pVideoStream) std::fclose(m_pVideoStream);
  if (m_pAudioStream) std::fclose(m_pAudioStream);
  if (m_pSide) {
    std::fclose(m_pSide);
    mpegjob::DeleteTempFile(m_pJoblist, m_strSidePath);
  }
  m_pOut = nullptr;
  m_pVideoIndex = m_pAudioIndex = nullptr;
  m_pVideoStream = m_pAudioStream = nullptr;
  m_pSide = nullptr;
}

// Runs the pack scheduler. Each pass of the loop stands for one pack slot: it advances the clock,
// drops decoded data from the buffer models, then sends video, audio, a header pack, padding or
// nothing. The output calls refill the current units as they consume them, and the loop ends when
// neither stream has bytes left.
BOOL ZtMpegMux::WritePacks(const std::string& videoIndex, MuxVideoInfo& vinfo,
                           const std::string& audioIndex, MuxAudioInfo& ainfo,
                           LONGLONG videoUnits, LONGLONG audioUnits, int mask) {
  m_pVinfo = &vinfo;
  m_pAinfo = &ainfo;
  m_bHaveAudio = (mask & 2) != 0;
  m_dwPacksWritten = 0;
  m_dwVideoUnderflows = m_dwAudioUnderflows = 0;
  m_dwVideoUnitsRead = m_dwAudioUnitsRead = 0;
  m_bReadFailed = false;
  m_dSkip = 0;
  m_bPrependHeader = false;
  m_bVideoBufferField = m_bAudioBufferField = true;

  // The streams come open from the scans; opened here otherwise.
  if (!m_pVideoStream) m_pVideoStream = std::fopen(m_strVideoPath.c_str(), "rb");
  auto fail = [&](const char* what) {
    mpegjob::Error(m_pJoblist, "multiplex: %s", what);
    Cleanup();
    return FALSE;
  };
  if (!m_pVideoStream) {
    mpegjob::Error(m_pJoblist, "multiplex: cannot open %s", m_strVideoPath.c_str());
    Cleanup();
    return FALSE;
  }
  if (m_bHaveAudio && !m_pAudioStream && !(m_pAudioStream = std::fopen(m_strAudioPath.c_str(), "rb")))
    return fail("cannot open the audio stream");
  if (!(m_pVideoIndex = std::fopen(videoIndex.c_str(), "rb"))) return fail("cannot open the video index");
  if (m_bHaveAudio && !(m_pAudioIndex = std::fopen(audioIndex.c_str(), "rb")))
    return fail("cannot open the audio index");
  if (m_bScanInfo) {
    m_strSidePath = mpegjob::MakeTempFileName(m_pJoblist, "tmp_s");
    if (!(m_pSide = mpegjob::OpenForWriting(m_strSidePath))) return fail("cannot create a temporary file");
  }
  if (!(m_pOut = mpegjob::OpenForWriting(m_strOutputPath))) return fail("cannot create the output file");
  m_outIo.resize(65536);
  // The buffer has to outlive the stream, so it is a member rather than a local, and it must be
  // set before the first write.
  std::setvbuf(m_pOut, m_outIo.data(), _IOFBF, m_outIo.size());

  const double offset = m_nStartOffsetMs * kTicksPerMs;
  m_dVideoShift = offset + m_nVideoDelayMs * kTicksPerMs;
  m_dAudioShift = offset + m_nAudioDelayMs * kTicksPerMs;
  m_bVdone = false;
  m_bAdone = !m_bHaveAudio;
  if (!ReadVideoRecord()) return fail("the video stream holds no picture");
  if (m_bHaveAudio && !ReadAudioRecord()) return fail("the audio stream holds no MPEG audio frame");

  m_videoQueue.Init(m_dwVideoBufferKb * 1024);
  m_audioQueue.Init(4096);
  // The payload is what remains after the fixed headers. In the MPEG-1 form these are 12 bytes of
  // pack header, 6 of packet start and length, and 12 of packet fields, 30 in all; otherwise 14 +
  // 6 + 3 + 13 = 36. BuildSector depends on the same sums.
  m_dwPayloadVideo = MpegOneForm() ? m_dwSectorSize - 30 : m_dwSectorSize - 36;
  // Audio carries no DTS, so its header is 5 bytes shorter. VCD audio sectors also end in 20 zero
  // bytes, hence 5 - 20 = -15: 2324 - 30 - 15 leaves 2279 bytes.
  m_dwPayloadAudio = m_nMuxType == kMuxVcd ? m_dwPayloadVideo - 15 : m_dwPayloadVideo + 5;

  double rv = 0;
  switch (m_nComp) {
    case 0: rv = vinfo.bitRate ? vinfo.bitRate : vinfo.peakBitRate; break;
    case 1: rv = vinfo.computedBitRate; break;
    default: rv = vinfo.peakBitRate; break;
  }
  // The stream's rate is in units of 400 bit/s, which is 50 bytes/s, so rv is now in bytes per
  // second like ra below.
  rv *= 50;
  double ra = 0, frameTime = 0;
  if (m_bHaveAudio) {
    static const int kRates[2][16] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0}};
    static const double kFrequency[3] = {44.1, 48.0, 32.0};
    m_nAudioId = 0xC0;
    m_dwAudioBufferUnits = m_dwAudioBufferKb * 1024 / 128;
    // The layer field holds the frame header code, in which 3 means Layer I. The table is in
    // kbit/s, so 224 gives 224 * 125 = 28000 bytes/s.
    ra = kRates[ainfo.layer == 3 ? 0 : 1][ainfo.bitRateIndex & 15] * 125.0;
    // Samples per frame divided by kHz gives milliseconds: 1152 / 48.0 is 24 ms, or 648000 ticks.
    frameTime = (ainfo.layer == 3 ? 384 : 1152) / kFrequency[ainfo.frequencyIndex % 3] * 27000.0;
  }
  // Scales the payload rate up by the header overhead and converts it to units of 50 bytes/s,
  // rounding up so the rate is not too low. With 2048-byte sectors, a payload of 2018, rv = 150000
  // and ra = 28000, this gives 180647 bytes/s and a mux rate of 3613.
  m_nMuxRate = static_cast<int>(
      std::ceil(std::ceil(static_cast<double>(m_dwSectorSize) / m_dwPayloadVideo * (rv + ra)) * 0.02));
  if (m_nUserMuxRate) m_nMuxRate = m_nUserMuxRate;
  if (m_nMuxRate < 1) m_nMuxRate = 1;
  double packsPerSecond = m_nMuxType == kMuxVcd && m_nMuxRate == 3528
                              ? 75.0
                              : std::floor(m_nMuxRate * 50.0 / m_dwSectorSize);
  if (packsPerSecond < 1) packsPerSecond = 1;
  // Clock ticks per pack slot. At 75 packs per second this is 360000. The pack rate was rounded
  // down to a whole number, so a rate of 3613 with 2048-byte sectors gives 88 packs per second
  // rather than 88.2.
  const double T = 27000000.0 / packsPerSecond;
  m_dScr = offset;

  const double total = static_cast<double>(videoUnits + audioUnits);
  mpegjob::NoticeId(m_pJoblist, 1032);
  if (!mpegjob::ShouldContinue(m_pJoblist)) return fail("cancelled");

  m_bFirstPack = true;
  m_bVcdSecondHeader = false;
  bool navDue = false;
  bool audioEverDue = false;
  bool stopped = false;
  int lastPercent = -1;
  // Constant-rate discs read sectors at a fixed pace: no jumps in the clock.
  const bool mayJump = m_nVbrMultiplex && !ConstantSectorRate();

  while (m_dwVleft > 0 || m_dwAleft > 0) {
    if (!mpegjob::ShouldContinue(m_pJoblist)) {
      stopped = true;
      break;
    }
    if (total > 0) {
      const int percent =
          static_cast<int>((m_dwVideoUnitsRead + m_dwAudioUnitsRead) / total * 100.0);
      if (percent != lastPercent) {
        lastPercent = percent;
        mpegjob::ReportProgress(m_pJoblist, percent);
      }
    }
    // Sector 3 of a VCD carries audio when there is any left, whether or not the audio is due or
    // its buffer model has room.
    const bool forced = m_nMuxType == kMuxVcd && m_dwPacksWritten == 3 && m_bHaveAudio;
    if (m_nMuxType == kMuxDvd && m_dwVleft > 0 && m_vunit.type != 1) navDue = true;

    double S = 0;
    if (m_dwPacksWritten > 0) {
      m_dScr += T;
      if (mayJump && m_dSkip > 0) {
        // Jumps in whole pack slots and stops one short of the target: a skip of 5.4 slots moves
        // the clock by 4 on top of the normal step.
        const double k = std::floor(m_dSkip / T) - 1;
        S = k > 0 ? k * T : 0;
      }
    }
    // Once a frame is partly sent, the next one still to start is a frame time later, so that time
    // decides how urgent audio is.
    const double nextAudio =
        m_bHaveAudio ? MuxClock::ToTicks(m_aunit.pts) + (m_bAbegun ? frameTime : 0) : 0;
    const double nextVideo = MuxClock::ToTicks(m_vunit.dts);
    if (mayJump && S > 0) {
      if (m_bHaveAudio && m_dwAleft > 0) {
        // Keeps a jump from running past the audio. Steps back to the limit, 100 ms before the
        // next frame, then adds one slot so that the audio counts as due. If 4 slots are wanted
        // and the limit lies at 2.5, S drops to 2 and ends at 3.
        const double limit = nextAudio - 2700000.0;
        if (m_dScr + S > limit) {
          while (S > 0 && m_dScr + S > limit) S -= T;
          S += T;
        }
      }
      if (S > 0) {
        m_dScr += S;
        m_dSkip -= S;
      } else {
        m_dSkip = 0;
      }
    }
    // Must follow the clock update and precede the due tests, so that space freed by this moment
    // is available to this pack.
    m_videoQueue.DropReached(m_dScr);
    m_audioQueue.DropReached(m_dScr);

    // Video may go out only if a full payload fits the buffer model and decoding is less than 700
    // ms away, which limits how early data is delivered.
    const bool videoDue = m_videoQueue.FreeSpace() >= m_dwPayloadVideo && m_dwVleft > 0 &&
                          nextVideo - m_dScr < 18900000.0;
    bool audioDue = false;
    // Audio is sent only within 100 ms of its time, as its buffer is small. The second condition
    // starts audio that begins late in the stream once the clock has passed 100 ms.
    if (m_dwAleft > 0 && m_audioQueue.FreeSpace() >= m_dwPayloadAudio &&
        (nextAudio - m_dScr < 2700000.0 || (!audioEverDue && m_dScr > 2700000.0))) {
      audioDue = true;
      audioEverDue = true;
    }

    BOOL ok = TRUE;
    enum { kNone, kVideo, kAudio, kOther } wrote = kNone;
    if (m_bFirstPack) {
      if (m_nMuxType == kMuxDvd) {
        ok = WriteFirstPack();
      } else if (m_nMuxType == kMuxVcd) {
        // VCD opens with two padding sectors, the first with the video system header and the
        // second with the audio one. Without audio the second is left out. m_bFirstPack stays set
        // in between to bring the next pass back here.
        if (!m_bVcdSecondHeader) {
          ok = OutputPadding(true, true, false);
          m_bVcdSecondHeader = true;
          if (!m_bHaveAudio) m_bFirstPack = false;
        } else {
          ok = OutputPadding(true, false, true);
          m_bFirstPack = false;
        }
      } else {
        ok = OutputPadding(true, false, false);
        m_bFirstPack = false;
      }
      // The opening packs come before any payload, and they raise the pack count from 0, which is
      // what allows the clock to advance on later passes.
      wrote = kOther;
    } else if (videoDue && audioDue) {
      // Audio wins a tie because its delivery window is much shorter than that of video.
      ok = OutputAudio();
      wrote = kAudio;
    } else if (videoDue) {
      if (forced && m_dwAleft > 0) {
        ok = OutputAudio();
        wrote = kAudio;
      } else if (m_nMuxType == kMuxDvd && navDue && m_vunit.type == 1 && !m_bVbegun) {
        ok = WriteFirstPack();
        navDue = false;
        wrote = kOther;
      } else {
        ok = OutputVideo();
        wrote = kVideo;
      }
    } else if ((audioDue || forced) && m_dwAleft > 0) {
      ok = OutputAudio();
      wrote = kAudio;
    } else if (ConstantSectorRate()) {
      // On constant-rate types a slot with nothing due must still hold a sector. On the others
      // nothing is written and only the clock moves on.
      ok = OutputPadding(false, false, false);
      wrote = kOther;
    }
    if (!ok || m_bReadFailed) return fail("writing the output failed");
    // Types without a constant sector rate state the buffer size only in the first packet of each
    // stream. BuildSector fills the space with stuffing afterwards, so the payload size stays the
    // same.
    if (!ConstantSectorRate()) {
      if (wrote == kVideo) m_bVideoBufferField = false;
      if (wrote == kAudio) m_bAudioBufferField = false;
    }
  }

  // A cancelled run also gets its end code here and fails afterwards. Adding the pending skip and
  // one slot keeps the final clock after that of the last pack.
  if (!Finish(m_dScr + m_dSkip + T)) return fail("finishing the output failed");
  if (m_pSide) {
    std::fclose(m_pSide);  // left to the joblist's removal of temporary files
    m_pSide = nullptr;
    if (!m_pJoblist) mpegjob::DeleteTempFile(m_pJoblist, m_strSidePath);  // no joblist removes it
  }
  Cleanup();
  if (stopped) {
    mpegjob::Error(m_pJoblist, "multiplex: cancelled");
    return FALSE;
  }
  return TRUE;
}

// Only reports: data sent after its stamp is logged and counted, and packing goes on. Equality is
// not late, since the data arrives just in time.
void ZtMpegMux::CheckUnderflow(int type, const MuxClock& stamp, bool isPts) {
  const double late = m_dScr - MuxClock::ToTicks(stamp);
  if (late <= 0) return;
  mpegjob::Log(m_pJoblist,
               isPts ? "video PTS (%.02fms) underflow at pack %u by %.02fms"
                     : "video DTS (%.02fms) underflow at pack %u by %.02fms",
               MuxClock::ToTicks(stamp) / 27000.0, m_dwPacksWritten, late / 27000.0);
  (void)type;
  ++m_dwVideoUnderflows;
}

// Fills one video packet, taking the rest of the current picture and then following ones until the
// payload is full. It reserves bytes and picks the stamps first; BuildSector then reads the same
// number of bytes from the stream.
BOOL ZtMpegMux::OutputVideo() {
  const DWORD P = m_dwPayloadVideo;
  bool pts = false, dts = false;
  MuxClock ptsClock{}, dtsClock{};
  DWORD scanOffset = 0;
  bool beganWithI = false;
  const DWORD headerLength = m_pVinfo->sequenceHeaderLength;

  auto choose = [&](const MuxVideoAccessUnit& u) {
    if (pts) return;
    if (u.type == 1 || (u.type == 2 && m_nFrameStamps == 0)) {
      pts = dts = true;
    } else if (u.type == 3 && m_nFrameStamps == 0) {
      pts = true;
    } else {
      return;
    }
    ptsClock = u.pts;
    dtsClock = u.dts;
    CheckUnderflow(u.type, dts ? u.dts : u.pts, !dts);
  };

  if (!m_bVbegun) {
    if (m_bRepeatSequenceHeader && m_vunit.type == 1 && !(m_vunit.flags & 1) && headerLength > 0 &&
        !m_bPrependHeader) {
      // The repeated header comes from memory, not from the stream, yet it takes up payload.
      // Adding it to the unit's length here keeps the packet and buffer counts right; BuildSector
      // copies it in because of m_bPrependHeader.
      m_vunit.length += headerLength;
      m_vunit.headerBytes = static_cast<WORD>(m_vunit.headerBytes + headerLength);
      m_dwVleft += headerLength;
      m_bPrependHeader = true;
    }
    choose(m_vunit);
    beganWithI = m_vunit.type == 1;
    scanOffset = m_vunit.scanOffset;
  }

  DWORD taken = 0;
  auto take = [&](DWORD n) -> BOOL {
    // Uses the DTS of the current unit, so a picture's bytes must be taken before ReadVideoRecord
    // replaces m_vunit.
    if (!m_videoQueue.Push(n, m_vunit.dts)) return FALSE;
    taken += n;
    m_dwVleft -= n;
    m_bVbegun = true;
    if (m_nVbrMultiplex && !ConstantSectorRate()) {
      // Video that is more than 500 ms ahead of its decoding time allows the clock to skip the
      // excess. With a lead of 800 ms the skip is 300 ms.
      const double s = MuxClock::ToTicks(m_vunit.dts) - m_dScr - 13500000.0;
      m_dSkip = s > 0 ? s : 0;
    }
    return TRUE;
  };
  if (m_dwVleft >= P) {
    if (!take(P)) return FALSE;
  } else {
    if (!take(m_dwVleft)) return FALSE;
    while (taken < P) {
      if (!ReadVideoRecord()) break;
      if (m_bRepeatSequenceHeader && m_vunit.type == 1) break;  // an I picture starts a packet
      // Stamps the picture only if its leading header bytes end inside this packet. With P = 2018
      // and 2000 bytes taken, 12 header bytes qualify but 30 do not.
      if (m_vunit.headerBytes != 0xFFFF && taken + m_vunit.headerBytes < P) choose(m_vunit);
      const DWORD room = P - taken;
      if (!take(m_dwVleft <= room ? m_dwVleft : room)) return FALSE;
    }
  }

  if (m_bScanInfo && beganWithI && m_pSide) {
    BYTE b[4] = {static_cast<BYTE>(m_dwPacksWritten), static_cast<BYTE>(m_dwPacksWritten >> 8),
                 static_cast<BYTE>(m_dwPacksWritten >> 16), static_cast<BYTE>(m_dwPacksWritten >> 24)};
    if (std::fwrite(b, 1, 4, m_pSide) != 4) return FALSE;
  }
  const BOOL built = BuildSector(0xE0, true, taken, pts, dts, ptsClock, dtsClock,
                                 m_bVideoBufferField, m_bScanInfo ? scanOffset : 0);
  m_bPrependHeader = false;
  if (!built) return FALSE;
  if (m_dwVleft == 0 && !m_bVdone && m_bVbegun) ReadVideoRecord();
  return WriteSector();
}

// Works like OutputVideo, but the stamp belongs to the first frame that starts in the packet. The
// tail of an earlier frame gets none: when a packet begins with one, the PTS of the next frame is
// used.
BOOL ZtMpegMux::OutputAudio() {
  const DWORD A = m_dwPayloadAudio;
  bool pts = false;
  MuxClock ptsClock{};
  if (!m_bAbegun) {
    pts = true;
    ptsClock = m_aunit.pts;
  }
  DWORD taken = 0;
  auto take = [&](DWORD n) -> BOOL {
    if (!m_audioQueue.Push(n, m_aunit.pts)) return FALSE;
    taken += n;
    m_dwAleft -= n;
    m_bAbegun = true;
    return TRUE;
  };
  if (m_dwAleft >= A) {
    if (!take(A)) return FALSE;
  } else {
    if (!take(m_dwAleft)) return FALSE;
    while (taken < A) {
      if (!ReadAudioRecord()) break;
      if (!pts) {
        pts = true;
        ptsClock = m_aunit.pts;
      }
      const DWORD room = A - taken;
      if (!take(m_dwAleft <= room ? m_dwAleft : room)) return FALSE;
    }
  }
  if (pts && m_dScr > MuxClock::ToTicks(ptsClock)) ++m_dwAudioUnderflows;
  const MuxClock none{};
  if (!BuildSector(m_nAudioId, false, taken, pts, false, ptsClock, none, m_bAudioBufferField, 0))
    return FALSE;
  if (m_dwAleft == 0 && !m_bAdone && m_bAbegun) ReadAudioRecord();
  return WriteSector();
}

// Spreads 33 bits over five bytes as 3, 15 and 15 bits, each group closed by a marker bit. The
// prefix fills the top four bits and tells which stamps follow. With prefix 2, a base of 90000
// becomes 21 00 05 BF 21 in hex.
void ZtMpegMux::WriteTimestamp(BYTE*& p, int prefix, const MuxClock& c) {
  const ULONGLONG b = Base33(c);
  *p++ = static_cast<BYTE>((prefix << 4) | ((b >> 29) & 0x0E) | 1);
  *p++ = static_cast<BYTE>(b >> 22);
  *p++ = static_cast<BYTE>(((b >> 14) & 0xFE) | 1);
  *p++ = static_cast<BYTE>(b >> 7);
  *p++ = static_cast<BYTE>(((b << 1) & 0xFE) | 1);
}

// Writes 12 bytes in the MPEG-1 form and 14 otherwise; the payload sizes count on exactly these
// lengths. The second form also carries the clock extension, and its last byte says that no
// stuffing follows.
void ZtMpegMux::WritePackHeader(BYTE*& p) {
  MuxClock scr;
  MakeClock(m_dScr, scr);
  const DWORD M = static_cast<DWORD>(m_nMuxRate) & 0x3FFFFF;
  *p++ = 0;
  *p++ = 0;
  *p++ = 1;
  *p++ = 0xBA;
  if (MpegOneForm()) {
    WriteTimestamp(p, 0x2, scr);
    *p++ = static_cast<BYTE>(0x80 | (M >> 15));
    *p++ = static_cast<BYTE>(M >> 7);
    *p++ = static_cast<BYTE>(((M & 0x7F) << 1) | 1);
  } else {
    const ULONGLONG b = Base33(scr);
    const DWORD ext = scr.extension;
    *p++ = static_cast<BYTE>(0x44 | ((b >> 27) & 0x38) | ((b >> 28) & 0x03));
    *p++ = static_cast<BYTE>(b >> 20);
    *p++ = static_cast<BYTE>(((b >> 12) & 0xF8) | 0x04 | ((b >> 13) & 0x03));
    *p++ = static_cast<BYTE>(b >> 5);
    *p++ = static_cast<BYTE>(((b << 3) & 0xF8) | 0x04 | ((ext >> 7) & 0x03));
    *p++ = static_cast<BYTE>(((ext << 1) & 0xFE) | 1);
    *p++ = static_cast<BYTE>(M >> 14);
    *p++ = static_cast<BYTE>(M >> 6);
    *p++ = static_cast<BYTE>(((M << 2) & 0xFC) | 0x03);
    *p++ = 0xF8;
  }
}

void ZtMpegMux::WriteSystemHeader(BYTE*& p, bool withVideo, bool withAudio) {
  const DWORD M = static_cast<DWORD>(m_nMuxRate) & 0x3FFFFF;
  const int streams = (withVideo ? 1 : 0) + (withAudio ? 1 : 0);
  const bool locked = m_nMuxType != kMuxMpeg2 && m_nMuxType != kMuxDvd;
  *p++ = 0;
  *p++ = 0;
  *p++ = 1;
  *p++ = 0xBB;
  // Counts the bytes after the length field: 6 fixed ones and 3 per stream, so 12 for video with
  // audio.
  Put16(p, 6 + 3 * streams);
  *p++ = static_cast<BYTE>(0x80 | (M >> 15));
  *p++ = static_cast<BYTE>(M >> 7);
  *p++ = static_cast<BYTE>(((M & 0x7F) << 1) | 1);
  *p++ = static_cast<BYTE>(((withAudio ? 1 : 0) << 2) | (MpegOneForm() ? 1 : 0));
  *p++ = static_cast<BYTE>((locked ? 0xC0 : 0) | 0x20 | (withVideo ? 1 : 0));
  *p++ = MpegOneForm() ? 0xFF : 0x7F;
  // The video buffer bound is in units of 1024 bytes and the audio bound in units of 128, as the
  // scale bit in each entry's second byte says. An audio buffer of 4 KB is therefore written as
  // 32.
  if (withVideo) {
    *p++ = 0xE0;
    *p++ = static_cast<BYTE>(0xE0 | ((m_dwVideoBufferKb >> 8) & 0x1F));
    *p++ = static_cast<BYTE>(m_dwVideoBufferKb);
  }
  if (withAudio) {
    *p++ = static_cast<BYTE>(m_nAudioId);
    *p++ = static_cast<BYTE>(0xC0 | ((m_dwAudioBufferUnits >> 8) & 0x1F));
    *p++ = static_cast<BYTE>(m_dwAudioBufferUnits);
  }
}

// The total must be at least 6, since the unsigned subtraction would wrap below that. In the
// MPEG-1 form the first body byte is 0x0F, which marks a packet without stamps.
static void WritePaddingPacket(BYTE*& p, DWORD total, bool mpeg1) {
  // total counts the 6 header bytes
  *p++ = 0;
  *p++ = 0;
  *p++ = 1;
  *p++ = 0xBE;
  Put16(p, total - 6);
  std::memset(p, 0xFF, total - 6);
  if (mpeg1 && total > 6) *p = 0x0F;
  p += total - 6;
}

// Builds a sector without stream data: pack header, optional system header, and padding up to the
// sector size. The audio-only variant leaves 20 zero bytes at the end, like the VCD audio sectors.
BOOL ZtMpegMux::OutputPadding(bool withSystemHeader, bool videoOnly, bool audioOnly) {
  BYTE* p = m_sector;
  WritePackHeader(p);
  if (withSystemHeader) {
    if (videoOnly)
      WriteSystemHeader(p, true, false);
    else if (audioOnly)
      WriteSystemHeader(p, false, true);
    else
      WriteSystemHeader(p, true, m_bHaveAudio);
  }
  const DWORD tail = audioOnly ? 20 : 0;
  const DWORD room = m_dwSectorSize - static_cast<DWORD>(p - m_sector) - tail;
  WritePaddingPacket(p, room, MpegOneForm());
  std::memset(p, 0, tail);
  m_dwSectorBytes = m_dwSectorSize;
  return WriteSector();
}

BOOL ZtMpegMux::WriteFirstPack() {
  BYTE* p = m_sector;
  WritePackHeader(p);
  const DWORD M = static_cast<DWORD>(m_nMuxRate) & 0x3FFFFF;
  static const BYTE kFixed[] = {0x04, 0xE1, 0x7F, 0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20,
                                0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
  *p++ = 0;
  *p++ = 0;
  *p++ = 1;
  *p++ = 0xBB;
  // The length is 18: 3 rate bytes and the 15 bytes of kFixed. Changing the table means changing
  // this value too.
  Put16(p, 0x12);
  *p++ = static_cast<BYTE>(0x80 | (M >> 15));
  *p++ = static_cast<BYTE>(M >> 7);
  *p++ = static_cast<BYTE>(((M & 0x7F) << 1) | 1);
  std::memcpy(p, kFixed, sizeof kFixed);
  p += sizeof kFixed;
  DWORD room = m_dwSectorSize - static_cast<DWORD>(p - m_sector);
  auto privateTwo = [&](DWORD length) {
    *p++ = 0;
    *p++ = 0;
    *p++ = 1;
    *p++ = 0xBF;
    Put16(p, length);
    std::memset(p, 0, length);
    p += length;
  };
  // A 2048-byte sector has 2010 bytes left after 14 + 24 header bytes. The first packet uses 986
  // of them and the second the other 1024, a body of 1018.
  if (room - 6 > 980 + 6) {
    privateTwo(980);
    room = m_dwSectorSize - static_cast<DWORD>(p - m_sector);
    privateTwo(room - 6);
  } else {
    privateTwo(room - 6);
  }
  m_bFirstPack = false;
  m_dwSectorBytes = m_dwSectorSize;
  return WriteSector();
}

// Builds a complete sector whose size does not depend on which stamps or buffer fields are
// present; unused header space becomes stuffing. The available count includes a repeated sequence
// header and the scan block, not just bytes read from the stream.
BOOL ZtMpegMux::BuildSector(int streamId, bool video, DWORD available, bool withPts,
                            bool withDts, const MuxClock& pts, const MuxClock& dts,
                            bool bufferField, DWORD scanOffset) {
  const DWORD capacity = video ? m_dwPayloadVideo : m_dwPayloadAudio;
  if (available > capacity) return FALSE;
  const DWORD shortfall = capacity - available;
  // A padding packet needs 6 header bytes and at least one more, so a gap below 7 is closed by
  // stuffing in the packet header. A gap of 5 adds 5 stuffing bytes; a gap of 100 becomes a
  // padding packet of 100 bytes after the payload.
  const DWORD headerStuffing = shortfall < 7 ? shortfall : 0;
  BYTE* p = m_sector;
  WritePackHeader(p);
  *p++ = 0;
  *p++ = 0;
  *p++ = 1;
  *p++ = static_cast<BYTE>(streamId);
  BYTE* lengthAt = p;
  p += 2;
  BYTE* afterLength = p;
  const DWORD bufferSize = video ? m_dwVideoBufferKb : m_dwAudioBufferUnits;
  const BYTE bufferHigh =
      static_cast<BYTE>(0x40 | (video ? 0x20 : 0) | ((bufferSize >> 8) & 0x1F));
  if (MpegOneForm()) {
    const DWORD fixed = video ? 12 : 7;
    const DWORD used = (bufferField ? 2 : 0) + (withPts && withDts ? 10 : withPts ? 5 : 1);
    // In this form stuffing comes before the other fields. A video packet with a PTS alone and no
    // buffer field uses 5 of its 12 bytes, so 7 are stuffed.
    const DWORD stuffing = fixed - used + headerStuffing;
    std::memset(p, 0xFF, stuffing);
    p += stuffing;
    if (bufferField) {
      *p++ = bufferHigh;
      *p++ = static_cast<BYTE>(bufferSize);
    }
    if (withPts && withDts) {
      WriteTimestamp(p, 0x3, pts);
      WriteTimestamp(p, 0x1, dts);
    } else if (withPts) {
      WriteTimestamp(p, 0x2, pts);
    } else {
      *p++ = 0x0F;
    }
  } else {
    // The 13 bytes hold both stamps and the 3-byte buffer extension; audio needs 8, for one stamp.
    // Here stuffing follows the fields, and the stated length covers it.
    const DWORD dataLength = (video ? 13 : 8) + headerStuffing;
    *p++ = m_nMuxType == kMuxSvcd ? 0x81 : 0x80;
    *p++ = static_cast<BYTE>(((withPts ? (withDts ? 3 : 2) : 0) << 6) | (bufferField ? 1 : 0));
    *p++ = static_cast<BYTE>(dataLength);
    BYTE* dataStart = p;
    if (withPts) WriteTimestamp(p, withDts ? 0x3 : 0x2, pts);
    if (withPts && withDts) WriteTimestamp(p, 0x1, dts);
    if (bufferField) {
      *p++ = 0x1E;
      *p++ = bufferHigh;
      *p++ = static_cast<BYTE>(bufferSize);
    }
    const DWORD written = static_cast<DWORD>(p - dataStart);
    std::memset(p, 0xFF, dataLength - written);
    p += dataLength - written;
  }

  DWORD rest = available;
  if (video && m_bPrependHeader) {
    const DWORD n = m_pVinfo->sequenceHeaderLength;
    std::memcpy(p, m_pVinfo->sequenceHeader, n);
    p += n;
    rest -= n;
  }
  std::FILE* stream = video ? m_pVideoStream : m_pAudioStream;
  // Inserts the scan block scanOffset bytes into the picture's own data, not counting a repeated
  // header. Its 18 bytes are subtracted from rest, so the unit's length has to include them.
  // PostPass later overwrites the last 12 with sector addresses.
  if (video && scanOffset && scanOffset + 18 <= rest) {
    static const BYTE kScan[18] = {0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E, 0x00, 0x80, 0x80,
                                   0x00, 0x80, 0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80};
    if (!ReadStreamBytes(stream, p, scanOffset)) return FALSE;
    p += scanOffset;
    std::memcpy(p, kScan, sizeof kScan);
    p += sizeof kScan;
    rest -= scanOffset + 18;
  }
  if (!ReadStreamBytes(stream, p, rest)) return FALSE;
  p += rest;
  // The length is known only now. It includes the header fields but neither the padding packet nor
  // the trailing zeros, so it must be stored before those are added.
  Put16(lengthAt, static_cast<DWORD>(p - afterLength));
  if (shortfall >= 7) WritePaddingPacket(p, shortfall, MpegOneForm());
  if (!video && m_bAudioSectorPad) {
    std::memset(p, 0, 20);
    p += 20;
  }
  m_dwSectorBytes = static_cast<DWORD>(p - m_sector);
  // The final check on the size sums: a sector of any other length fails the run instead of
  // shifting all sectors after it.
  return m_dwSectorBytes == m_dwSectorSize;
}

// The disc types end with a full sector whose last four bytes are the end code; the others get the
// bare four bytes. A failed close counts as an error because buffered data may be written only
// then.
BOOL ZtMpegMux::Finish(double scr) {
  m_dScr = scr;
  if (m_nMuxType == kMuxVcd || m_nMuxType == kMuxSvcd || m_nMuxType == kMuxDvd) {
    BYTE* p = m_sector;
    WritePackHeader(p);
    // The extra bytes are the packet header space that padding does not need, less the 4 bytes of
    // end code. In the MPEG-1 form the sum is 12 + (size - 16) + 4, exactly one sector.
    WritePaddingPacket(p, m_dwPayloadVideo + (MpegOneForm() ? 8 : 12) + 6, MpegOneForm());
    const BYTE end[4] = {0, 0, 1, 0xB9};
    std::memcpy(p, end, 4);
    p += 4;
    m_dwSectorBytes = static_cast<DWORD>(p - m_sector);
    if (m_dwSectorBytes != m_dwSectorSize || !WriteSector()) return FALSE;
  } else {
    const BYTE end[4] = {0, 0, 1, 0xB9};
    if (std::fwrite(end, 1, 4, m_pOut) != 4) return FALSE;
  }
  if (m_nMuxType == kMuxSvcd) {
    // PostPass opens the output by name while m_pOut is still open, so the buffered sectors must
    // reach the file first.
    if (std::fflush(m_pOut) != 0) return FALSE;
    if (!PostPass()) return FALSE;
  }
  const int closed = std::fclose(m_pOut);
  m_pOut = nullptr;
  return closed == 0;
}

// Converts a sector number to minutes, seconds and frames in BCD, at 75 sectors per second. The
// top bit keeps the last two bytes from being zero. Sector 4651 is 1 min, 2 s, 1 frame and gives
// 01 82 81 in hex. Minutes fit two digits only below sector 450000.
void ZtMpegMux::SectorAddress(DWORD n, BYTE out[3]) {
  auto bcd = [](DWORD v) { return static_cast<BYTE>(((v / 10) << 4) | (v % 10)); };
  out[0] = bcd(n / 4500);
  out[1] = static_cast<BYTE>(0x80 | bcd((n % 4500) / 75));
  out[2] = static_cast<BYTE>(0x80 | bcd(n % 75));
}

// Fills in the scan addresses, which could not be known during packing because they point forward
// as well as back. Without a usable frame rate or GOP count it succeeds and leaves the blocks as
// they are.
BOOL ZtMpegMux::PostPass() {
  const MuxVideoInfo& v = *m_pVinfo;
  if (v.frameRateCode < 1 || v.frameRateCode > 8 || v.gops == 0) return TRUE;
  if (!m_pSide) return FALSE;
  if (std::fclose(m_pSide) != 0) {
    m_pSide = nullptr;
    return FALSE;
  }
  // Reopened for reading after the close has flushed it. The handle stays in m_pSide, and
  // WritePacks closes it later.
  m_pSide = std::fopen(m_strSidePath.c_str(), "rb");
  if (!m_pSide) return FALSE;
  std::vector<DWORD> packs;
  BYTE b[4];
  while (std::fread(b, 1, 4, m_pSide) == 4)
    packs.push_back(static_cast<DWORD>(b[0]) | (b[1] << 8) | (b[2] << 16) |
                    (static_cast<DWORD>(b[3]) << 24));
  const long N = static_cast<long>(packs.size());
  static const double kRates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  // The average number of pictures per GOP, rounded and at least 1 because it is a divisor below.
  long G = static_cast<long>(std::floor(static_cast<double>(v.pictures) / v.gops + 0.5));
  if (G < 1) G = 1;
  // The number of entries that span about 7 seconds, rounded up. At 25 pictures per second and 15
  // per GOP, 175 / 15 gives 12. With pulldown the count is based on 24 pictures per second, hence
  // 168.
  const long K = static_cast<long>(v.pulldown ? std::ceil(168.0 / G)
                                               : std::ceil(kRates[v.frameRateCode - 1] * 7 / G));

  // Find every scan-information block of the output.
  std::vector<LONGLONG> blocks;
  MuxBitStream bs;
  if (!OpenBits(bs, m_strOutputPath.c_str())) return FALSE;
  ULONGLONG window = 0;
  LONGLONG position = 0;
  DWORD byte;
  while (GetBits(bs, byte, 8)) {
    ++position;
    window = ((window << 8) | byte) & 0xFFFFFFFFFFFFull;
    // The position already lies behind the matched six bytes, so it is the offset of the first
    // address byte.
    if (window == 0x000001B2100Eull) blocks.push_back(position);
  }
  CloseBits(bs);

  std::FILE* f = std::fopen(m_strOutputPath.c_str(), "r+b");
  if (!f) return FALSE;
  BOOL ok = TRUE;
  for (long i = 0; i < static_cast<long>(blocks.size()) && i < N && ok; ++i) {
    BYTE data[12];
    auto address = [&](long k, BYTE* at) {
      // Three FF bytes mark an entry that does not exist, such as the one before the first or
      // after the last.
      if (k < 0 || k >= N) {
        at[0] = at[1] = at[2] = 0xFF;
      } else {
        SectorAddress(packs[k], at);
      }
    };
    // The four addresses are the previous entry, the next, K back and K forward, with the far ones
    // held to the first and last entry. With N = 100 and K = 12, entry 5 gets 4, 6, 0 and 17, and
    // entry 90 gets 89, 91, 78 and 99.
    address(i - 1, data);
    address(i + 1 < N ? i + 1 : -1, data + 3);
    address(i < K ? 0 : i - K, data + 6);
    address(i >= N - K - 1 ? N - 1 : i + K, data + 9);
    if (fseeko(f, blocks[i], SEEK_SET) != 0 || std::fwrite(data, 1, 12, f) != 12) ok = FALSE;
  }
  if (std::fclose(f) != 0) ok = FALSE;
  return ok;
}

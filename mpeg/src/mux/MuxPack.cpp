// Pack scheduling and sector output of the multiplexer.
#include <mpeg/ZtMpegMux.h>

#include "../common/MpegJob.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr double kTicksPerMs = 27000.0;

struct Settings {
  DWORD sector;
  int userMuxRate;
  DWORD videoKb;
  int startMs;
  int delayMs;
  int compCbr, compVbr;
  bool audioPad, repeatHeader;
  int stamps;  // 0 all, 1 I only
  bool scanInfo;
};

const Settings kSettings[5] = {
    {2048, 0, 46, 0, 180, 2, 2, false, true, 0, false},      // MPEG-1
    {2324, 3528, 46, 400, 344, 0, 0, true, false, 0, false}, // VCD
    {2048, 0, 224, 0, 180, 2, 2, false, false, 0, false},    // MPEG-2
    {2324, 6972, 232, 0, 180, 2, 2, false, true, 1, true},   // SVCD
    {2048, 25200, 232, 0, 180, 2, 0, false, true, 1, false}, // DVD
};

const char* const kTypeNames[5] = {"  type = MPEG1 ", "  type = VCD ", "  type = MPEG2 ",
                                   "  type = SVCD ", "  type = DVD "};

inline void Put16(BYTE*& p, DWORD v) {
  *p++ = static_cast<BYTE>(v >> 8);
  *p++ = static_cast<BYTE>(v);
}

inline ULONGLONG Base33(const MuxClock& c) {
  return (static_cast<ULONGLONG>(c.bit33 & 1) << 32) | c.base;
}

}  // namespace

// ---------------------------------------------------------------- queues

void MuxBufferQueue::Init(DWORD bytes) {
  Free();
  capacity = bytes;
}

void MuxBufferQueue::Free() {
  while (head) {
    Entry* next = head->next;
    delete head;
    head = next;
  }
  tail = nullptr;
  used = 0;
}

void MuxBufferQueue::DropReached(double now) {
  while (head && head->removal <= now) {
    Entry* next = head->next;
    used -= head->bytes;
    delete head;
    head = next;
  }
  if (!head) tail = nullptr;
}

DWORD MuxBufferQueue::FreeSpace() const { return used >= capacity ? 0 : capacity - used; }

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

ZtMpegMux::ZtMpegMux(ZtJoblist* joblist) : joblist_(joblist) {}

ZtMpegMux::~ZtMpegMux() { Cleanup(); }

BOOL ZtMpegMux::Run(const char* videoPath, const char* audioPath, const char* outputPath,
                    int muxType, BOOL vbr) {
  return vbr ? RunVbr(videoPath, audioPath, outputPath, muxType)
             : RunCbr(videoPath, audioPath, outputPath, muxType);
}

BOOL ZtMpegMux::RunVbr(const char* videoPath, const char* audioPath, const char* outputPath,
                       int muxType) {
  video_path_ = videoPath ? videoPath : "";
  audio_path_ = audioPath ? audioPath : "";
  output_path_ = outputPath ? outputPath : "";
  if (!Configure(muxType, true)) return FALSE;
  return Multiplex(TRUE, audioPath != nullptr);
}

BOOL ZtMpegMux::RunCbr(const char* videoPath, const char* audioPath, const char* outputPath,
                       int muxType) {
  video_path_ = videoPath ? videoPath : "";
  audio_path_ = audioPath ? audioPath : "";
  output_path_ = outputPath ? outputPath : "";
  if (!Configure(muxType, false)) return FALSE;
  return Multiplex(TRUE, audioPath != nullptr);
}

BOOL ZtMpegMux::Configure(int muxType, bool vbr) {
  mpegjob::Log(joblist_, " multiplex info ===> ");
  if (muxType < 0 || muxType > 4) {
    mpegjob::Log(joblist_, " type = ??? error ");
    mpegjob::Error(joblist_, "unknown MPEG stream type %d", muxType);
    return FALSE;
  }
  const Settings& s = kSettings[muxType];
  mux_type_ = muxType;
  sector_size_ = s.sector;
  user_mux_rate_ = s.userMuxRate;
  video_buffer_kb_ = s.videoKb;
  audio_buffer_kb_ = 4;
  start_offset_ms_ = s.startMs;
  video_delay_ms_ = audio_delay_ms_ = audio2_delay_ms_ = s.delayMs;
  comp_ = vbr ? s.compVbr : s.compCbr;
  audio_sector_pad_ = s.audioPad;
  repeat_sequence_header_ = s.repeatHeader;
  frame_stamps_ = s.stamps;
  scan_info_ = s.scanInfo;
  vbr_multiplex_ = 1;
  mpegjob::Log(joblist_, "%s", kTypeNames[muxType]);
  if (vbr)
    mpegjob::Log(joblist_, "  mux vbr  : vbr_multiplex = %d, user_mux_rate = %d, comp{none,avg,max}=%d ",
                 vbr_multiplex_, user_mux_rate_, comp_);
  else
    mpegjob::Log(joblist_, "  mux cbr : vbr_multiplex = %d, user_mux_rate = %d, comp{none,avg,max}=%d ",
                 vbr_multiplex_, user_mux_rate_, comp_);
  return TRUE;
}

BOOL ZtMpegMux::Multiplex(BOOL video, BOOL audio) {
  int mask = video ? 1 : 0;
  if (audio && !audio_path_.empty()) mask |= 2;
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
    mpegjob::Error(joblist_, "multiplex: an input stream is missing or is not an MPEG stream");
    return FALSE;
  }
  MuxVideoInfo vinfo;
  MuxAudioInfo ainfo;
  ClearVideoInfo(vinfo);
  ClearAudioInfo(ainfo);
  double startPts = 0;
  LONGLONG videoUnits = 0, audioUnits = 0;

  mpegjob::NextStep(joblist_, 0);
  const std::string vi = mpegjob::MakeTempFileName(joblist_, "tmp_vi");
  if (!ScanVideo(vbs, vi.c_str(), vinfo, startPts, videoUnits, videoSize)) {
    closeInputs();
    mpegjob::DeleteTempFile(joblist_, vi);
    mpegjob::Error(joblist_, "multiplex: the video stream cannot be read");
    return FALSE;
  }
  mpegjob::NextStep(joblist_, 1);
  std::string ai;
  if (mask & 2) {
    ai = mpegjob::MakeTempFileName(joblist_, "tmp_ai");
    if (!ScanAudio(abs, ai.c_str(), ainfo, startPts, audioUnits, audioSize)) {
      closeInputs();
      mpegjob::DeleteTempFile(joblist_, vi);
      mpegjob::DeleteTempFile(joblist_, ai);
      mpegjob::Error(joblist_, "multiplex: the audio stream cannot be read");
      return FALSE;
    }
  }
  mpegjob::NextStep(joblist_, 2);
  video_stream_ = DetachFile(vbs);
  if (mask & 2) audio_stream_ = DetachFile(abs);
  const BOOL ok = WritePacks(vi, vinfo, ai, ainfo, videoUnits, audioUnits, mask);
  mpegjob::DeleteTempFile(joblist_, vi);
  if (!ai.empty()) mpegjob::DeleteTempFile(joblist_, ai);
  return ok;
}

// ---------------------------------------------------------------- packing

BOOL ZtMpegMux::ReadVideoRecord() {
  for (;;) {
    if (!ReadVideoAccessUnit(video_index_, vunit_)) {
      if (std::ferror(video_index_)) read_failed_ = true;
      vdone_ = true;
      vleft_ = 0;
      return FALSE;
    }
    ++video_units_read_;
    if (vunit_.length == 0) continue;
    MakeClock(MuxClock::ToTicks(vunit_.dts) + video_shift_, vunit_.dts);
    MakeClock(MuxClock::ToTicks(vunit_.pts) + video_shift_, vunit_.pts);
    vleft_ = vunit_.length;
    vbegun_ = false;
    return TRUE;
  }
}

BOOL ZtMpegMux::ReadAudioRecord() {
  for (;;) {
    if (!ReadAudioAccessUnit(audio_index_, aunit_)) {
      if (std::ferror(audio_index_)) read_failed_ = true;
      adone_ = true;
      aleft_ = 0;
      return FALSE;
    }
    ++audio_units_read_;
    if (aunit_.length == 0) continue;
    MakeClock(MuxClock::ToTicks(aunit_.pts) + audio_shift_, aunit_.pts);
    aleft_ = aunit_.length;
    abegun_ = false;
    return TRUE;
  }
}

BOOL ZtMpegMux::ReadStreamBytes(std::FILE* file, BYTE* to, DWORD n) {
  if (n == 0) return TRUE;
  return std::fread(to, 1, n, file) == n;
}

BOOL ZtMpegMux::WriteSector() {
  if (std::fwrite(sector_, 1, sector_bytes_, out_) != sector_bytes_) return FALSE;
  ++packs_written_;
  return TRUE;
}

void ZtMpegMux::Cleanup() {
  video_queue_.Free();
  audio_queue_.Free();
  if (out_) std::fclose(out_);
  if (video_index_) std::fclose(video_index_);
  if (audio_index_) std::fclose(audio_index_);
  if (video_stream_) std::fclose(video_stream_);
  if (audio_stream_) std::fclose(audio_stream_);
  if (side_) {
    std::fclose(side_);
    mpegjob::DeleteTempFile(joblist_, side_path_);
  }
  out_ = nullptr;
  video_index_ = audio_index_ = nullptr;
  video_stream_ = audio_stream_ = nullptr;
  side_ = nullptr;
}

BOOL ZtMpegMux::WritePacks(const std::string& videoIndex, MuxVideoInfo& vinfo,
                           const std::string& audioIndex, MuxAudioInfo& ainfo,
                           LONGLONG videoUnits, LONGLONG audioUnits, int mask) {
  vinfo_ = &vinfo;
  ainfo_ = &ainfo;
  have_audio_ = (mask & 2) != 0;
  packs_written_ = 0;
  video_underflows_ = audio_underflows_ = 0;
  video_units_read_ = audio_units_read_ = 0;
  read_failed_ = false;
  skip_ = 0;
  prepend_header_ = false;
  video_buffer_field_ = audio_buffer_field_ = true;

  // The streams come open from the scans; opened here otherwise.
  if (!video_stream_) video_stream_ = std::fopen(video_path_.c_str(), "rb");
  auto fail = [&](const char* what) {
    mpegjob::Error(joblist_, "multiplex: %s", what);
    Cleanup();
    return FALSE;
  };
  if (!video_stream_) {
    mpegjob::Error(joblist_, "multiplex: cannot open %s", video_path_.c_str());
    Cleanup();
    return FALSE;
  }
  if (have_audio_ && !audio_stream_ && !(audio_stream_ = std::fopen(audio_path_.c_str(), "rb")))
    return fail("cannot open the audio stream");
  if (!(video_index_ = std::fopen(videoIndex.c_str(), "rb"))) return fail("cannot open the video index");
  if (have_audio_ && !(audio_index_ = std::fopen(audioIndex.c_str(), "rb")))
    return fail("cannot open the audio index");
  if (scan_info_) {
    side_path_ = mpegjob::MakeTempFileName(joblist_, "tmp_s");
    if (!(side_ = mpegjob::OpenForWriting(side_path_))) return fail("cannot create a temporary file");
  }
  if (!(out_ = mpegjob::OpenForWriting(output_path_))) return fail("cannot create the output file");
  out_io_.resize(65536);
  std::setvbuf(out_, out_io_.data(), _IOFBF, out_io_.size());

  const double offset = start_offset_ms_ * kTicksPerMs;
  video_shift_ = offset + video_delay_ms_ * kTicksPerMs;
  audio_shift_ = offset + audio_delay_ms_ * kTicksPerMs;
  vdone_ = false;
  adone_ = !have_audio_;
  if (!ReadVideoRecord()) return fail("the video stream holds no picture");
  if (have_audio_ && !ReadAudioRecord()) return fail("the audio stream holds no MPEG audio frame");

  video_queue_.Init(video_buffer_kb_ * 1024);
  audio_queue_.Init(4096);
  payload_video_ = MpegOneForm() ? sector_size_ - 30 : sector_size_ - 36;
  payload_audio_ = mux_type_ == kMuxVcd ? payload_video_ - 15 : payload_video_ + 5;

  double rv = 0;
  switch (comp_) {
    case 0: rv = vinfo.bitRate ? vinfo.bitRate : vinfo.peakBitRate; break;
    case 1: rv = vinfo.computedBitRate; break;
    default: rv = vinfo.peakBitRate; break;
  }
  rv *= 50;
  double ra = 0, frameTime = 0;
  if (have_audio_) {
    static const int kRates[2][16] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0}};
    static const double kFrequency[3] = {44.1, 48.0, 32.0};
    audio_id_ = 0xC0;
    audio_buffer_units_ = audio_buffer_kb_ * 1024 / 128;
    ra = kRates[ainfo.layer == 3 ? 0 : 1][ainfo.bitRateIndex & 15] * 125.0;
    frameTime = (ainfo.layer == 3 ? 384 : 1152) / kFrequency[ainfo.frequencyIndex % 3] * 27000.0;
  }
  mux_rate_ = static_cast<int>(
      std::ceil(std::ceil(static_cast<double>(sector_size_) / payload_video_ * (rv + ra)) * 0.02));
  if (user_mux_rate_) mux_rate_ = user_mux_rate_;
  if (mux_rate_ < 1) mux_rate_ = 1;
  double packsPerSecond = mux_type_ == kMuxVcd && mux_rate_ == 3528
                              ? 75.0
                              : std::floor(mux_rate_ * 50.0 / sector_size_);
  if (packsPerSecond < 1) packsPerSecond = 1;
  const double T = 27000000.0 / packsPerSecond;
  scr_ = offset;

  const double total = static_cast<double>(videoUnits + audioUnits);
  mpegjob::NoticeId(joblist_, 1032);
  if (!mpegjob::ShouldContinue(joblist_)) return fail("cancelled");

  first_pack_ = true;
  vcd_second_header_ = false;
  bool navDue = false;
  bool audioEverDue = false;
  bool stopped = false;
  int lastPercent = -1;
  // Constant-rate discs read sectors at a fixed pace: no jumps in the clock.
  const bool mayJump = vbr_multiplex_ && !ConstantSectorRate();

  while (vleft_ > 0 || aleft_ > 0) {
    if (!mpegjob::ShouldContinue(joblist_)) {
      stopped = true;
      break;
    }
    if (total > 0) {
      const int percent =
          static_cast<int>((video_units_read_ + audio_units_read_) / total * 100.0);
      if (percent != lastPercent) {
        lastPercent = percent;
        mpegjob::ReportProgress(joblist_, percent);
      }
    }
    const bool forced = mux_type_ == kMuxVcd && packs_written_ == 3 && have_audio_;
    if (mux_type_ == kMuxDvd && vleft_ > 0 && vunit_.type != 1) navDue = true;

    double S = 0;
    if (packs_written_ > 0) {
      scr_ += T;
      if (mayJump && skip_ > 0) {
        const double k = std::floor(skip_ / T) - 1;
        S = k > 0 ? k * T : 0;
      }
    }
    const double nextAudio =
        have_audio_ ? MuxClock::ToTicks(aunit_.pts) + (abegun_ ? frameTime : 0) : 0;
    const double nextVideo = MuxClock::ToTicks(vunit_.dts);
    if (mayJump && S > 0) {
      if (have_audio_ && aleft_ > 0) {
        const double limit = nextAudio - 2700000.0;
        if (scr_ + S > limit) {
          while (S > 0 && scr_ + S > limit) S -= T;
          S += T;
        }
      }
      if (S > 0) {
        scr_ += S;
        skip_ -= S;
      } else {
        skip_ = 0;
      }
    }
    video_queue_.DropReached(scr_);
    audio_queue_.DropReached(scr_);

    const bool videoDue = video_queue_.FreeSpace() >= payload_video_ && vleft_ > 0 &&
                          nextVideo - scr_ < 18900000.0;
    bool audioDue = false;
    if (aleft_ > 0 && audio_queue_.FreeSpace() >= payload_audio_ &&
        (nextAudio - scr_ < 2700000.0 || (!audioEverDue && scr_ > 2700000.0))) {
      audioDue = true;
      audioEverDue = true;
    }

    BOOL ok = TRUE;
    enum { kNone, kVideo, kAudio, kOther } wrote = kNone;
    if (first_pack_) {
      if (mux_type_ == kMuxDvd) {
        ok = WriteFirstPack();
      } else if (mux_type_ == kMuxVcd) {
        if (!vcd_second_header_) {
          ok = OutputPadding(true, true, false);
          vcd_second_header_ = true;
          if (!have_audio_) first_pack_ = false;
        } else {
          ok = OutputPadding(true, false, true);
          first_pack_ = false;
        }
      } else {
        ok = OutputPadding(true, false, false);
        first_pack_ = false;
      }
      wrote = kOther;
    } else if (videoDue && audioDue) {
      ok = OutputAudio();
      wrote = kAudio;
    } else if (videoDue) {
      if (forced && aleft_ > 0) {
        ok = OutputAudio();
        wrote = kAudio;
      } else if (mux_type_ == kMuxDvd && navDue && vunit_.type == 1 && !vbegun_) {
        ok = WriteFirstPack();
        navDue = false;
        wrote = kOther;
      } else {
        ok = OutputVideo();
        wrote = kVideo;
      }
    } else if ((audioDue || forced) && aleft_ > 0) {
      ok = OutputAudio();
      wrote = kAudio;
    } else if (ConstantSectorRate()) {
      ok = OutputPadding(false, false, false);
      wrote = kOther;
    }
    if (!ok || read_failed_) return fail("writing the output failed");
    if (!ConstantSectorRate()) {
      if (wrote == kVideo) video_buffer_field_ = false;
      if (wrote == kAudio) audio_buffer_field_ = false;
    }
  }

  if (!Finish(scr_ + skip_ + T)) return fail("finishing the output failed");
  if (side_) {
    std::fclose(side_);  // left to the joblist's removal of temporary files
    side_ = nullptr;
    if (!joblist_) mpegjob::DeleteTempFile(joblist_, side_path_);  // no joblist removes it
  }
  Cleanup();
  if (stopped) {
    mpegjob::Error(joblist_, "multiplex: cancelled");
    return FALSE;
  }
  return TRUE;
}

void ZtMpegMux::CheckUnderflow(int type, const MuxClock& stamp, bool isPts) {
  const double late = scr_ - MuxClock::ToTicks(stamp);
  if (late <= 0) return;
  mpegjob::Log(joblist_,
               isPts ? "video PTS (%.02fms) underflow at pack %u by %.02fms"
                     : "video DTS (%.02fms) underflow at pack %u by %.02fms",
               MuxClock::ToTicks(stamp) / 27000.0, packs_written_, late / 27000.0);
  (void)type;
  ++video_underflows_;
}

BOOL ZtMpegMux::OutputVideo() {
  const DWORD P = payload_video_;
  bool pts = false, dts = false;
  MuxClock ptsClock{}, dtsClock{};
  DWORD scanOffset = 0;
  bool beganWithI = false;
  const DWORD headerLength = vinfo_->sequenceHeaderLength;

  auto choose = [&](const MuxVideoAccessUnit& u) {
    if (pts) return;
    if (u.type == 1 || (u.type == 2 && frame_stamps_ == 0)) {
      pts = dts = true;
    } else if (u.type == 3 && frame_stamps_ == 0) {
      pts = true;
    } else {
      return;
    }
    ptsClock = u.pts;
    dtsClock = u.dts;
    CheckUnderflow(u.type, dts ? u.dts : u.pts, !dts);
  };

  if (!vbegun_) {
    if (repeat_sequence_header_ && vunit_.type == 1 && !(vunit_.flags & 1) && headerLength > 0 &&
        !prepend_header_) {
      vunit_.length += headerLength;
      vunit_.headerBytes = static_cast<WORD>(vunit_.headerBytes + headerLength);
      vleft_ += headerLength;
      prepend_header_ = true;
    }
    choose(vunit_);
    beganWithI = vunit_.type == 1;
    scanOffset = vunit_.scanOffset;
  }

  DWORD taken = 0;
  auto take = [&](DWORD n) -> BOOL {
    if (!video_queue_.Push(n, vunit_.dts)) return FALSE;
    taken += n;
    vleft_ -= n;
    vbegun_ = true;
    if (vbr_multiplex_ && !ConstantSectorRate()) {
      const double s = MuxClock::ToTicks(vunit_.dts) - scr_ - 13500000.0;
      skip_ = s > 0 ? s : 0;
    }
    return TRUE;
  };
  if (vleft_ >= P) {
    if (!take(P)) return FALSE;
  } else {
    if (!take(vleft_)) return FALSE;
    while (taken < P) {
      if (!ReadVideoRecord()) break;
      if (repeat_sequence_header_ && vunit_.type == 1) break;  // an I picture starts a packet
      if (vunit_.headerBytes != 0xFFFF && taken + vunit_.headerBytes < P) choose(vunit_);
      const DWORD room = P - taken;
      if (!take(vleft_ <= room ? vleft_ : room)) return FALSE;
    }
  }

  if (scan_info_ && beganWithI && side_) {
    BYTE b[4] = {static_cast<BYTE>(packs_written_), static_cast<BYTE>(packs_written_ >> 8),
                 static_cast<BYTE>(packs_written_ >> 16), static_cast<BYTE>(packs_written_ >> 24)};
    if (std::fwrite(b, 1, 4, side_) != 4) return FALSE;
  }
  const BOOL built = BuildSector(0xE0, true, taken, pts, dts, ptsClock, dtsClock,
                                 video_buffer_field_, scan_info_ ? scanOffset : 0);
  prepend_header_ = false;
  if (!built) return FALSE;
  if (vleft_ == 0 && !vdone_ && vbegun_) ReadVideoRecord();
  return WriteSector();
}

BOOL ZtMpegMux::OutputAudio() {
  const DWORD A = payload_audio_;
  bool pts = false;
  MuxClock ptsClock{};
  if (!abegun_) {
    pts = true;
    ptsClock = aunit_.pts;
  }
  DWORD taken = 0;
  auto take = [&](DWORD n) -> BOOL {
    if (!audio_queue_.Push(n, aunit_.pts)) return FALSE;
    taken += n;
    aleft_ -= n;
    abegun_ = true;
    return TRUE;
  };
  if (aleft_ >= A) {
    if (!take(A)) return FALSE;
  } else {
    if (!take(aleft_)) return FALSE;
    while (taken < A) {
      if (!ReadAudioRecord()) break;
      if (!pts) {
        pts = true;
        ptsClock = aunit_.pts;
      }
      const DWORD room = A - taken;
      if (!take(aleft_ <= room ? aleft_ : room)) return FALSE;
    }
  }
  if (pts && scr_ > MuxClock::ToTicks(ptsClock)) ++audio_underflows_;
  const MuxClock none{};
  if (!BuildSector(audio_id_, false, taken, pts, false, ptsClock, none, audio_buffer_field_, 0))
    return FALSE;
  if (aleft_ == 0 && !adone_ && abegun_) ReadAudioRecord();
  return WriteSector();
}

void ZtMpegMux::WriteTimestamp(BYTE*& p, int prefix, const MuxClock& c) {
  const ULONGLONG b = Base33(c);
  *p++ = static_cast<BYTE>((prefix << 4) | ((b >> 29) & 0x0E) | 1);
  *p++ = static_cast<BYTE>(b >> 22);
  *p++ = static_cast<BYTE>(((b >> 14) & 0xFE) | 1);
  *p++ = static_cast<BYTE>(b >> 7);
  *p++ = static_cast<BYTE>(((b << 1) & 0xFE) | 1);
}

void ZtMpegMux::WritePackHeader(BYTE*& p) {
  MuxClock scr;
  MakeClock(scr_, scr);
  const DWORD M = static_cast<DWORD>(mux_rate_) & 0x3FFFFF;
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
  const DWORD M = static_cast<DWORD>(mux_rate_) & 0x3FFFFF;
  const int streams = (withVideo ? 1 : 0) + (withAudio ? 1 : 0);
  const bool locked = mux_type_ != kMuxMpeg2 && mux_type_ != kMuxDvd;
  *p++ = 0;
  *p++ = 0;
  *p++ = 1;
  *p++ = 0xBB;
  Put16(p, 6 + 3 * streams);
  *p++ = static_cast<BYTE>(0x80 | (M >> 15));
  *p++ = static_cast<BYTE>(M >> 7);
  *p++ = static_cast<BYTE>(((M & 0x7F) << 1) | 1);
  *p++ = static_cast<BYTE>(((withAudio ? 1 : 0) << 2) | (MpegOneForm() ? 1 : 0));
  *p++ = static_cast<BYTE>((locked ? 0xC0 : 0) | 0x20 | (withVideo ? 1 : 0));
  *p++ = MpegOneForm() ? 0xFF : 0x7F;
  if (withVideo) {
    *p++ = 0xE0;
    *p++ = static_cast<BYTE>(0xE0 | ((video_buffer_kb_ >> 8) & 0x1F));
    *p++ = static_cast<BYTE>(video_buffer_kb_);
  }
  if (withAudio) {
    *p++ = static_cast<BYTE>(audio_id_);
    *p++ = static_cast<BYTE>(0xC0 | ((audio_buffer_units_ >> 8) & 0x1F));
    *p++ = static_cast<BYTE>(audio_buffer_units_);
  }
}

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

BOOL ZtMpegMux::OutputPadding(bool withSystemHeader, bool videoOnly, bool audioOnly) {
  BYTE* p = sector_;
  WritePackHeader(p);
  if (withSystemHeader) {
    if (videoOnly)
      WriteSystemHeader(p, true, false);
    else if (audioOnly)
      WriteSystemHeader(p, false, true);
    else
      WriteSystemHeader(p, true, have_audio_);
  }
  const DWORD tail = audioOnly ? 20 : 0;
  const DWORD room = sector_size_ - static_cast<DWORD>(p - sector_) - tail;
  WritePaddingPacket(p, room, MpegOneForm());
  std::memset(p, 0, tail);
  sector_bytes_ = sector_size_;
  return WriteSector();
}

BOOL ZtMpegMux::WriteFirstPack() {
  BYTE* p = sector_;
  WritePackHeader(p);
  const DWORD M = static_cast<DWORD>(mux_rate_) & 0x3FFFFF;
  static const BYTE kFixed[] = {0x04, 0xE1, 0x7F, 0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20,
                                0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
  *p++ = 0;
  *p++ = 0;
  *p++ = 1;
  *p++ = 0xBB;
  Put16(p, 0x12);
  *p++ = static_cast<BYTE>(0x80 | (M >> 15));
  *p++ = static_cast<BYTE>(M >> 7);
  *p++ = static_cast<BYTE>(((M & 0x7F) << 1) | 1);
  std::memcpy(p, kFixed, sizeof kFixed);
  p += sizeof kFixed;
  DWORD room = sector_size_ - static_cast<DWORD>(p - sector_);
  auto privateTwo = [&](DWORD length) {
    *p++ = 0;
    *p++ = 0;
    *p++ = 1;
    *p++ = 0xBF;
    Put16(p, length);
    std::memset(p, 0, length);
    p += length;
  };
  if (room - 6 > 980 + 6) {
    privateTwo(980);
    room = sector_size_ - static_cast<DWORD>(p - sector_);
    privateTwo(room - 6);
  } else {
    privateTwo(room - 6);
  }
  first_pack_ = false;
  sector_bytes_ = sector_size_;
  return WriteSector();
}

BOOL ZtMpegMux::BuildSector(int streamId, bool video, DWORD available, bool withPts,
                            bool withDts, const MuxClock& pts, const MuxClock& dts,
                            bool bufferField, DWORD scanOffset) {
  const DWORD capacity = video ? payload_video_ : payload_audio_;
  if (available > capacity) return FALSE;
  const DWORD shortfall = capacity - available;
  const DWORD headerStuffing = shortfall < 7 ? shortfall : 0;
  BYTE* p = sector_;
  WritePackHeader(p);
  *p++ = 0;
  *p++ = 0;
  *p++ = 1;
  *p++ = static_cast<BYTE>(streamId);
  BYTE* lengthAt = p;
  p += 2;
  BYTE* afterLength = p;
  const DWORD bufferSize = video ? video_buffer_kb_ : audio_buffer_units_;
  const BYTE bufferHigh =
      static_cast<BYTE>(0x40 | (video ? 0x20 : 0) | ((bufferSize >> 8) & 0x1F));
  if (MpegOneForm()) {
    const DWORD fixed = video ? 12 : 7;
    const DWORD used = (bufferField ? 2 : 0) + (withPts && withDts ? 10 : withPts ? 5 : 1);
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
    const DWORD dataLength = (video ? 13 : 8) + headerStuffing;
    *p++ = mux_type_ == kMuxSvcd ? 0x81 : 0x80;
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
  if (video && prepend_header_) {
    const DWORD n = vinfo_->sequenceHeaderLength;
    std::memcpy(p, vinfo_->sequenceHeader, n);
    p += n;
    rest -= n;
  }
  std::FILE* stream = video ? video_stream_ : audio_stream_;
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
  Put16(lengthAt, static_cast<DWORD>(p - afterLength));
  if (shortfall >= 7) WritePaddingPacket(p, shortfall, MpegOneForm());
  if (!video && audio_sector_pad_) {
    std::memset(p, 0, 20);
    p += 20;
  }
  sector_bytes_ = static_cast<DWORD>(p - sector_);
  return sector_bytes_ == sector_size_;
}

BOOL ZtMpegMux::Finish(double scr) {
  scr_ = scr;
  if (mux_type_ == kMuxVcd || mux_type_ == kMuxSvcd || mux_type_ == kMuxDvd) {
    BYTE* p = sector_;
    WritePackHeader(p);
    WritePaddingPacket(p, payload_video_ + (MpegOneForm() ? 8 : 12) + 6, MpegOneForm());
    const BYTE end[4] = {0, 0, 1, 0xB9};
    std::memcpy(p, end, 4);
    p += 4;
    sector_bytes_ = static_cast<DWORD>(p - sector_);
    if (sector_bytes_ != sector_size_ || !WriteSector()) return FALSE;
  } else {
    const BYTE end[4] = {0, 0, 1, 0xB9};
    if (std::fwrite(end, 1, 4, out_) != 4) return FALSE;
  }
  if (mux_type_ == kMuxSvcd) {
    if (std::fflush(out_) != 0) return FALSE;
    if (!PostPass()) return FALSE;
  }
  const int closed = std::fclose(out_);
  out_ = nullptr;
  return closed == 0;
}

void ZtMpegMux::SectorAddress(DWORD n, BYTE out[3]) {
  auto bcd = [](DWORD v) { return static_cast<BYTE>(((v / 10) << 4) | (v % 10)); };
  out[0] = bcd(n / 4500);
  out[1] = static_cast<BYTE>(0x80 | bcd((n % 4500) / 75));
  out[2] = static_cast<BYTE>(0x80 | bcd(n % 75));
}

BOOL ZtMpegMux::PostPass() {
  const MuxVideoInfo& v = *vinfo_;
  if (v.frameRateCode < 1 || v.frameRateCode > 8 || v.gops == 0) return TRUE;
  if (!side_) return FALSE;
  if (std::fclose(side_) != 0) {
    side_ = nullptr;
    return FALSE;
  }
  side_ = std::fopen(side_path_.c_str(), "rb");
  if (!side_) return FALSE;
  std::vector<DWORD> packs;
  BYTE b[4];
  while (std::fread(b, 1, 4, side_) == 4)
    packs.push_back(static_cast<DWORD>(b[0]) | (b[1] << 8) | (b[2] << 16) |
                    (static_cast<DWORD>(b[3]) << 24));
  const long N = static_cast<long>(packs.size());
  static const double kRates[] = {24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60};
  long G = static_cast<long>(std::floor(static_cast<double>(v.pictures) / v.gops + 0.5));
  if (G < 1) G = 1;
  const long K = static_cast<long>(v.pulldown ? std::ceil(168.0 / G)
                                               : std::ceil(kRates[v.frameRateCode - 1] * 7 / G));

  // Find every scan-information block of the output.
  std::vector<LONGLONG> blocks;
  MuxBitStream bs;
  if (!OpenBits(bs, output_path_.c_str())) return FALSE;
  ULONGLONG window = 0;
  LONGLONG position = 0;
  DWORD byte;
  while (GetBits(bs, byte, 8)) {
    ++position;
    window = ((window << 8) | byte) & 0xFFFFFFFFFFFFull;
    if (window == 0x000001B2100Eull) blocks.push_back(position);
  }
  CloseBits(bs);

  std::FILE* f = std::fopen(output_path_.c_str(), "r+b");
  if (!f) return FALSE;
  BOOL ok = TRUE;
  for (long i = 0; i < static_cast<long>(blocks.size()) && i < N && ok; ++i) {
    BYTE data[12];
    auto address = [&](long k, BYTE* at) {
      if (k < 0 || k >= N) {
        at[0] = at[1] = at[2] = 0xFF;
      } else {
        SectorAddress(packs[k], at);
      }
    };
    address(i - 1, data);
    address(i + 1 < N ? i + 1 : -1, data + 3);
    address(i < K ? 0 : i - K, data + 6);
    address(i >= N - K - 1 ? N - 1 : i + K, data + 9);
    if (fseeko(f, blocks[i], SEEK_SET) != 0 || std::fwrite(data, 1, 12, f) != 12) ok = FALSE;
  }
  if (std::fclose(f) != 0) ok = FALSE;
  return ok;
}

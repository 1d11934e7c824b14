// Multiplexer: joins an MPEG video elementary stream and an optional MPEG-1
// audio stream into an MPEG-1 system stream or an MPEG-2 program stream
// (MPEG-1, VCD, MPEG-2, SVCD, DVD).
#pragma once

#include <mpeg/MuxRecords.h>
#include <win/types.h>

#include <cstdio>
#include <string>
#include <vector>

class ZtJoblist;

// Reader of one elementary stream, bit by bit or byte by byte.
struct MuxBitStream {
  static constexpr int kBufferSize = 32768;
  BYTE* buffer = nullptr;
  int index = 0;         // current byte
  int bitsLeft = 8;      // bits left in the current byte
  int held = 0;          // bytes in the buffer
  LONGLONG bitCount = 0; // bits read
  LONGLONG bufferStart = 0;  // file offset of buffer[0]
  std::FILE* file = nullptr;
  bool end = true;
};

// Model of one decoder input buffer: entries leave at their removal time.
struct MuxBufferQueue {
  struct Entry {
    DWORD bytes;
    double removal;
    Entry* next;
  };
  DWORD capacity = 0;
  DWORD used = 0;
  Entry* head = nullptr;
  Entry* tail = nullptr;

  void Init(DWORD bytes);
  void Free();
  void DropReached(double now);
  DWORD FreeSpace() const;
  BOOL Push(DWORD bytes, const MuxClock& removal);
};

enum MuxType : int { kMuxMpeg1 = 0, kMuxVcd = 1, kMuxMpeg2 = 2, kMuxSvcd = 3, kMuxDvd = 4 };

class ZtMpegMux {
 public:
  explicit ZtMpegMux(ZtJoblist* joblist);
  ~ZtMpegMux();
  ZtMpegMux(const ZtMpegMux&) = delete;
  ZtMpegMux& operator=(const ZtMpegMux&) = delete;

  // TRUE when the output is complete and closed.
  BOOL Run(const char* videoPath, const char* audioPath, const char* outputPath, int muxType,
           BOOL vbr);
  BOOL RunVbr(const char* videoPath, const char* audioPath, const char* outputPath, int muxType);
  BOOL RunCbr(const char* videoPath, const char* audioPath, const char* outputPath, int muxType);

  // Bit reader.
  // io, when given, is the file's stdio buffer and must outlive the file.
  BOOL OpenBits(MuxBitStream& bs, const char* path, std::vector<char>* io = nullptr);
  void FillBits(MuxBitStream& bs);
  void CloseBits(MuxBitStream& bs);
  BOOL GetBit(MuxBitStream& bs, DWORD& value);
  BOOL GetBits(MuxBitStream& bs, DWORD& value, int n);
  BOOL TestBit(MuxBitStream& bs, DWORD expected);
  BOOL SeekSync(MuxBitStream& bs, DWORD pattern, int n);
  BOOL NextStartCode(MuxBitStream& bs, DWORD code, DWORD& other);
  void UngetBit(MuxBitStream& bs);
  // Back to the stream's first bit; FALSE when it cannot be read again.
  BOOL RewindBits(MuxBitStream& bs);
  // The stream's file at its start, the reader closed; null on failure.
  std::FILE* DetachFile(MuxBitStream& bs);
  LONGLONG BitPosition(const MuxBitStream& bs) const { return bs.bitCount; }
  BOOL AtEnd(const MuxBitStream& bs) const { return bs.end; }

  // Clock helpers.
  void MakeClock(double ticks, MuxClock& clock) const;
  static void AddClock(const MuxClock& a, MuxClock& b);
  static BOOL IsReached(const MuxClock& stamp, const MuxClock& now);

  // Scans.
  static int GetFileSize(const char* path, double& size);
  // Opens the inputs of the mask (1 video, 2 audio) and checks that they
  // begin as MPEG streams; the readers are left at their starts.
  BOOL CheckInputs(MuxBitStream& video, MuxBitStream& audio, double& audioSize, double& videoSize, int mask);
  // The sequence header and the pulldown of the first GOP, from the start.
  BOOL ReadVideoHeader(MuxBitStream& bs, MuxVideoInfo& info);
  BOOL ScanVideo(const char* videoPath, const char* indexPath, MuxVideoInfo& info,
                 double& startPts, LONGLONG& units, double videoSize);
  BOOL ScanAudio(const char* audioPath, const char* indexPath, MuxAudioInfo& info,
                 double& startPts, LONGLONG& units, double audioSize);
  // The same on a reader at the stream's start.
  BOOL ScanVideo(MuxBitStream& bs, const char* indexPath, MuxVideoInfo& info, double& startPts,
                 LONGLONG& units, double videoSize);
  BOOL ScanAudio(MuxBitStream& bs, const char* indexPath, MuxAudioInfo& info, double& startPts,
                 LONGLONG& units, double audioSize);

  // Settings and results, readable after Run.
  int GetMuxType() const { return mux_type_; }
  void SetMuxType(int type) { mux_type_ = type; }
  void SetScanInformation(bool on) { scan_info_ = on; }
  int GetMuxRate() const { return mux_rate_; }
  DWORD GetPacksWritten() const { return packs_written_; }
  DWORD GetVideoUnderflows() const { return video_underflows_; }
  DWORD GetAudioUnderflows() const { return audio_underflows_; }

  // Three bytes of a sector address (minutes, seconds, sectors in BCD).
  static void SectorAddress(DWORD pack, BYTE out[3]);

 private:
  struct Stream;
  BOOL Configure(int muxType, bool vbr);
  BOOL Multiplex(BOOL video, BOOL audio);
  BOOL WritePacks(const std::string& videoIndex, MuxVideoInfo& vinfo,
                  const std::string& audioIndex, MuxAudioInfo& ainfo, LONGLONG videoUnits,
                  LONGLONG audioUnits, int mask);
  BOOL OutputVideo();
  BOOL OutputAudio();
  BOOL OutputPadding(bool withSystemHeader, bool videoOnly, bool audioOnly);
  BOOL WriteFirstPack();
  BOOL BuildSector(int streamId, bool video, DWORD available, bool withPts, bool withDts,
                   const MuxClock& pts, const MuxClock& dts, bool bufferField,
                   DWORD scanOffset);
  void WritePackHeader(BYTE*& p);
  void WriteSystemHeader(BYTE*& p, bool withVideo, bool withAudio);
  static void WriteTimestamp(BYTE*& p, int prefix, const MuxClock& clock);
  void CheckUnderflow(int type, const MuxClock& stamp, bool isPts);
  BOOL Finish(double scr);
  BOOL PostPass();
  BOOL WriteSector();
  BOOL ReadVideoRecord();
  BOOL ReadAudioRecord();
  BOOL ReadStreamBytes(std::FILE* file, BYTE* to, DWORD n);
  void Cleanup();
  bool MpegOneForm() const { return mux_type_ == kMuxMpeg1 || mux_type_ == kMuxVcd; }
  bool ConstantSectorRate() const { return mux_type_ == kMuxVcd || mux_type_ == kMuxSvcd; }

  ZtJoblist* joblist_;
  std::string video_path_, audio_path_, output_path_, side_path_;

  int mux_type_ = 0;
  int comp_ = 0;
  int user_mux_rate_ = 0;
  int vbr_multiplex_ = 1;
  DWORD sector_size_ = 2048;
  DWORD video_buffer_kb_ = 46;
  DWORD audio_buffer_kb_ = 4;
  int start_offset_ms_ = 0;
  int video_delay_ms_ = 0, audio_delay_ms_ = 0, audio2_delay_ms_ = 0;
  bool audio_sector_pad_ = false;
  bool repeat_sequence_header_ = false;
  int frame_stamps_ = 0;  // 0 all, 1 I only
  bool scan_info_ = false;

  // Packing state.
  std::FILE* out_ = nullptr;
  BYTE sector_[4096] = {};
  DWORD sector_bytes_ = 0;
  bool first_pack_ = false;
  bool vcd_second_header_ = false;
  DWORD video_buffer_bytes_ = 0;
  int audio_id_ = 0xC0;
  DWORD audio_buffer_units_ = 0;
  bool video_buffer_field_ = true, audio_buffer_field_ = true;
  DWORD video_units_read_ = 0;
  DWORD audio_units_read_ = 0;
  DWORD packs_written_ = 0;
  DWORD video_underflows_ = 0;
  DWORD audio_underflows_ = 0;
  std::FILE* side_ = nullptr;
  bool prepend_header_ = false;
  double skip_ = 0;
  int mux_rate_ = 0;
  DWORD payload_video_ = 0, payload_audio_ = 0;
  double scr_ = 0;

  // stdio buffers of the inputs and the output, larger than the default.
  std::vector<char> video_io_, audio_io_, out_io_;
  std::FILE* video_stream_ = nullptr;
  std::FILE* audio_stream_ = nullptr;
  std::FILE* video_index_ = nullptr;
  std::FILE* audio_index_ = nullptr;
  MuxVideoInfo* vinfo_ = nullptr;
  MuxAudioInfo* ainfo_ = nullptr;
  MuxBufferQueue video_queue_, audio_queue_;
  MuxVideoAccessUnit vunit_{};
  MuxAudioAccessUnit aunit_{};
  DWORD vleft_ = 0, aleft_ = 0;  // bytes of the current records still to pack
  bool vbegun_ = false, abegun_ = false;
  bool vdone_ = true, adone_ = true;
  double video_shift_ = 0, audio_shift_ = 0;
  bool have_audio_ = false;
  bool read_failed_ = false;
};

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
  int GetMuxType() const { return m_nMuxType; }
  void SetMuxType(int type) { m_nMuxType = type; }
  void SetScanInformation(bool on) { m_bScanInfo = on; }
  int GetMuxRate() const { return m_nMuxRate; }
  DWORD GetPacksWritten() const { return m_dwPacksWritten; }
  DWORD GetVideoUnderflows() const { return m_dwVideoUnderflows; }
  DWORD GetAudioUnderflows() const { return m_dwAudioUnderflows; }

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
  bool MpegOneForm() const { return m_nMuxType == kMuxMpeg1 || m_nMuxType == kMuxVcd; }
  bool ConstantSectorRate() const { return m_nMuxType == kMuxVcd || m_nMuxType == kMuxSvcd; }

  ZtJoblist* m_pJoblist;
  std::string m_strVideoPath, m_strAudioPath, m_strOutputPath, m_strSidePath;

  int m_nMuxType = 0;
  int m_nComp = 0;
  int m_nUserMuxRate = 0;
  int m_nVbrMultiplex = 1;
  DWORD m_dwSectorSize = 2048;
  DWORD m_dwVideoBufferKb = 46;
  DWORD m_dwAudioBufferKb = 4;
  int m_nStartOffsetMs = 0;
  int m_nVideoDelayMs = 0, m_nAudioDelayMs = 0, m_nAudio2DelayMs = 0;
  bool m_bAudioSectorPad = false;
  bool m_bRepeatSequenceHeader = false;
  int m_nFrameStamps = 0;  // 0 all, 1 I only
  bool m_bScanInfo = false;

  // Packing state.
  std::FILE* m_pOut = nullptr;
  BYTE m_sector[4096] = {};
  DWORD m_dwSectorBytes = 0;
  bool m_bFirstPack = false;
  bool m_bVcdSecondHeader = false;
  DWORD m_dwVideoBufferBytes = 0;
  int m_nAudioId = 0xC0;
  DWORD m_dwAudioBufferUnits = 0;
  bool m_bVideoBufferField = true, m_bAudioBufferField = true;
  DWORD m_dwVideoUnitsRead = 0;
  DWORD m_dwAudioUnitsRead = 0;
  DWORD m_dwPacksWritten = 0;
  DWORD m_dwVideoUnderflows = 0;
  DWORD m_dwAudioUnderflows = 0;
  std::FILE* m_pSide = nullptr;
  bool m_bPrependHeader = false;
  double m_dSkip = 0;
  int m_nMuxRate = 0;
  DWORD m_dwPayloadVideo = 0, m_dwPayloadAudio = 0;
  double m_dScr = 0;

  // stdio buffers of the inputs and the output, larger than the default.
  std::vector<char> m_videoIo, m_audioIo, m_outIo;
  std::FILE* m_pVideoStream = nullptr;
  std::FILE* m_pAudioStream = nullptr;
  std::FILE* m_pVideoIndex = nullptr;
  std::FILE* m_pAudioIndex = nullptr;
  MuxVideoInfo* m_pVinfo = nullptr;
  MuxAudioInfo* m_pAinfo = nullptr;
  MuxBufferQueue m_videoQueue, m_audioQueue;
  MuxVideoAccessUnit m_vunit{};
  MuxAudioAccessUnit m_aunit{};
  DWORD m_dwVleft = 0, m_dwAleft = 0;  // bytes of the current records still to pack
  bool m_bVbegun = false, m_bAbegun = false;
  bool m_bVdone = true, m_bAdone = true;
  double m_dVideoShift = 0, m_dAudioShift = 0;
  bool m_bHaveAudio = false;
  bool m_bReadFailed = false;
};

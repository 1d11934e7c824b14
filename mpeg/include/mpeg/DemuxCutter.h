// Program-stream demultiplexer and cutter: copies a range of whole GOPs of
// stream 0xE0 into an MPEG video elementary stream and the MPEG audio frames
// of stream 0xC0 that play during it into an audio elementary stream,
// without decoding anything.
//
// Merge mode: OpenOutputs, any number of Cut calls (no output paths), then
// CloseOutputs. Per-cut mode: Cut with output paths; each pass creates and
// closes its own file.
#pragma once

#include <engine/ZtBufferedFile.h>
#include <win/types.h>

class ZtJoblist;

class ZtMpegDemuxCutter {
 public:
  enum { kResultOk = 0, kResultFailed = 999 };
  enum { kVideoStream = 0xE0, kAudioStream = 0xC0 };
  enum { kMatchInside = 0, kMatchOverlap = 1 };
  static constexpr int kReadBlock = 262144;

  explicit ZtMpegDemuxCutter(ZtJoblist* joblist);
  virtual ~ZtMpegDemuxCutter();
  ZtMpegDemuxCutter(const ZtMpegDemuxCutter&) = delete;
  ZtMpegDemuxCutter& operator=(const ZtMpegDemuxCutter&) = delete;

  // Enters merge mode; false (with an error event) when a file cannot be
  // created.
  bool OpenOutputs(const char* videoPath, const char* audioPath);
  // Cuts frames *first..*last of the source; on return they hold the range
  // actually written (an empty range, last = first - 1, when no GOP was
  // written). 0 on success, 999 on failure or cancel.
  int Cut(const char* sourcePath, const char* videoPath, const char* audioPath, DWORD* first,
          DWORD* last, int matchMode, int* kind, int* secondKind, bool firstClip, bool lastClip,
          bool videoOnly);
  // Ends merge mode with a sequence end code; false when a write failed.
  bool CloseOutputs();

  // Stream facts of the latest source.
  DWORD GetBitRate() const { return m_dwBitRate; }
  int GetFrameRateCode() const { return m_nFrameRateCode; }
  int GetWidth() const { return m_nHorizontalSize; }
  int GetHeight() const { return m_nVerticalSize; }
  int GetProfile() const { return m_nProfile; }
  int GetLevel() const { return m_nLevel; }
  int GetSourceKind() const { return m_nSourceKind; }
  bool IsSourceMpeg2() const { return m_bSourceMpeg2; }
  int GetGopCount() const { return m_nGopCount; }
  int GetPictureCount() const { return m_nPictureCount; }
  int GetAudioFrameCount() const { return m_nAudioFrameCount; }
  int GetDroppedBCount() const { return m_nDroppedB; }
  double GetAudioErrorSum() const { return m_dAudioErrorSum; }
  int GetSilentFramesWritten() const { return m_nSilentFrames; }

  // Frames per second of an MPEG video frame_rate_code; 0 outside 1..8.
  static double FrameRate(int code);
  // Truncates a file at a sequence header within its last 255 bytes.
  static void TrimTrailingSequenceHeader(HANDLE file);

 protected:
  // One pass over the source for stream 0xE0 or 0xC0; 0 or 999.
  int Demux(const char* sourcePath, const char* outputPath, int streamId);
  bool FindPosition(int streamId, double target, double tolerance, double startFraction,
                    bool mpeg2);

  // Bit reader over the source.
  bool OpenSource(const char* path);
  void CloseSource();
  bool ResetReader(LONGLONG position);
  DWORD GetBits(int count);
  DWORD PeekBits(int count);
  bool IsEof();
  bool HandlePacket(int id);
  LONGLONG ReaderPosition() const { return m_llBufferStart + m_nReadPos; }

  void WriteOutput(const BYTE* data, int length, int streamId);
  void WriteHandle(HANDLE file, const BYTE* data, int length);

  // Video range writer.
  int WriteVideo(BYTE b);
  void ParseSequenceHeader();
  void WriteGop(bool all);
  void WriteFirstGop(bool all);
  void KeepTail();
  // Drops the picture the source ended in; false when that is not possible.
  bool DropIncompletePicture();
  void ShiftTemporalReference(int offset);
  int FirstTemporalReference() const;
  void WriteSequenceEnd();
  void StampTimeCode();
  void FinishVideoRange(DWORD lastFrame);
  void FlushVideoAtEnd();
  bool RangeWants(DWORD s, DWORD n, int lead, bool* finish) const;

  // Audio aligner.
  int AlignAudio(BYTE b, bool flush);
  void MakeSilentFrame();
  void CompleteAudioFrame(int size, bool flush, int* result);
  void WriteAudio(const BYTE* data, int length);
  void EndAudioRange();
  void HandleAudioHeader();

 private:
  void ResetPass();
  void VideoPts(double pts);
  void ReportPassProgress();
  void TrySeek(bool mpeg2);
  void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool IsMainProfileMainLevel() const {
    return m_nSourceKind == 2 && m_nProfile == 4 && m_nLevel == 8;
  }
  HANDLE PassVideoOutput() const;

  // Stream facts.
  DWORD m_dwBitRate = 0;
  int m_nFrameRateCode = 4;
  int m_nVerticalSize = 0;
  int m_nHorizontalSize = 0;
  int m_nAudioLayer = 0;
  int m_nAudioBitRateIndex = 0;
  int m_nAudioFrequencyIndex = 0;
  int m_nAudioMode = 0;
  int m_nGopCount = 0;
  int m_nAudioFrameCount = 0;
  int m_nProfile = 0;
  int m_nLevel = 0;
  bool m_bOutputsOpen = false;
  int m_nProgressLow = 0;
  int m_nProgressHigh = 100;
  int m_nPictureCount = 0;
  ZtJoblist* m_pJoblist;
  bool m_bSourceMpeg2 = false;
  int m_nSourceKind = 0;

  // Reader.
  HANDLE m_hSource = INVALID_HANDLE_VALUE;
  BYTE* m_pReadBuffer;
  int m_nReadPos = 0;    // next byte in the buffer
  int m_nBitsLeft = 8;   // bits left in the current byte
  int m_nReadCount = 0;  // bytes in the buffer
  bool m_bFileEnded = false;  // the file has no bytes past the buffer
  bool m_bReadPastEnd = false;  // a read asked for bytes the file lacks
  LONGLONG m_llBufferStart = 0;

  HANDLE m_hOwnVideo = INVALID_HANDLE_VALUE;
  HANDLE m_hOwnAudio = INVALID_HANDLE_VALUE;
  double m_dCurrentPts = 0.0;
  // Time stamps wrap at 2^33 ticks: each is taken on from the one before.
  double m_dPtsWrapOffset = 0.0;
  double m_dLastUnwrappedPts = -1.0;  // below 0 before the pass's first
  double m_dAudioRangeEnd = 9999999.0;
  double m_dAudioRangeStart = 0.0;
  ZtByteBuffer m_unitBuffer{1000000};
  ZtByteWriter m_unit;
  DWORD m_dwFirstWritten = 0;
  DWORD m_dwLastWritten = 0;
  DWORD m_dwRangeLast = 0;
  DWORD m_dwRangeFirst = 0;
  int m_nMatchMode = kMatchOverlap;
  bool m_bRangeOpen = false;
  int m_nOutputFrameBase = 0;
  HANDLE m_hVideoOutput = INVALID_HANDLE_VALUE;
  HANDLE m_hAudioOutput = INVALID_HANDLE_VALUE;
  char m_szVideoPath[255] = {};
  char m_szAudioPath[255] = {};
  bool m_bFirstClip = false;
  bool m_bLastClip = false;
  BYTE* m_pSilentFrame = nullptr;
  int m_nSilentFrameLength = 0;

  // Pass state.
  int m_nStreamId = 0;
  bool m_bPassMpeg2 = false;
  bool m_bFirstPack = true;
  bool m_bSeekDone = false;
  bool m_bSeekFailed = false;
  bool m_bFailed = false;
  DWORD m_dwLastProgressTick = 0;

  // Video range writer.
  int m_bInFirstGop = 0;
  int m_nDroppedB = 0;
  int m_nPictureIndex = 0;
  int m_bGopHeaderSeen = 0;
  int m_nGopHeaderOffset = 0;
  int m_nBytesSinceStartCode = -1;
  int m_nLargestTr = 0;
  int m_nLastTr = 0;
  int m_nGopLead = 0;  // pictures the GOP now being collected shows before its first
  int m_nPicturesSincePts = 0;
  int m_nPtsTr = 0;  // temporal reference of the picture the latest PTS belongs to
  int m_bCollecting = 0;
  bool m_bFirstGopPending = true;
  bool m_bFirstSequencePending = true;
  double m_dVideoOrigin = 0.0;
  bool m_bVideoOriginKnown = false;
  BYTE m_videoWindow[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  DWORD m_dwGopFrame = 0;
  DWORD m_dwPrevGopFrame = 0;
  int m_nCutPictures = 0;  // pictures written by the running cut

  // Audio aligner.
  bool m_bAudioAfterSeek = false;
  bool m_bAudioFirstFramePending = true;
  double m_dAudioErrorSum = 0.0;
  double m_dAudioTailGap = 0.0;
  int m_bAudioCollecting = 0;
  bool m_bFirstAudioHeaderPending = true;
  double m_dAudioOrigin = 0.0;
  double m_dLastPtsUsed = 0.0;
  double m_dAudioTime = 0.0;
  double m_dPrevAudioTime = 0.0;
  double m_dSecondsPerFrame = 0.0;
  int m_nFrameLength = 0;
  int m_nSyncState = 0;
  BYTE m_audioWindow[4] = {0, 0, 0, 0};
  int m_nFirstFrameLength = 0;
  int m_nSilentFrames = 0;
  bool m_bAudioRangeSet = false;  // the first header of the pass set the range
  bool m_bSilentTried = false;
};

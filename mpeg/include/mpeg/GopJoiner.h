// Appends MPEG pieces to a destination file at GOP boundaries without
// decoding: a video elementary stream stays one valid stream (sequence end
// removed, repeated sequence headers dropped, GOP time codes continued, the
// first joined GOP closed); MPEG audio and program streams are appended
// byte for byte.
#pragma once

#include <engine/ZtBufferedFile.h>
#include <win/types.h>

class ZtJoblist;

class ZtMpegGopJoiner {
 public:
  ZtMpegGopJoiner(ZtJoblist* joblist, int frameRateCode, int bitRate);
  virtual ~ZtMpegGopJoiner();
  ZtMpegGopJoiner(const ZtMpegGopJoiner&) = delete;
  ZtMpegGopJoiner& operator=(const ZtMpegGopJoiner&) = delete;

  // TRUE when the piece was appended, or when the destination is of no kind
  // handled here (nothing appended). FALSE, with an error event, when a file
  // cannot be opened or positioned, a program-stream piece has no pack
  // header, or a write fails.
  BOOL Append(const char* destinationPath, const char* piecePath, int unused);

  // Frame number of the first picture after the destination's last one, as
  // found by the latest Append.
  DWORD GetPictureCounter() const { return m_dwPictureCounter; }

  // Frame number of a GOP header word, and the 25-bit time code of one.
  DWORD ReadGopFrame(DWORD word) const;
  DWORD MakeTimeCode(DWORD frames) const;

 protected:
  int CopyToStartCode(ZtBufferedFile& reader);
  void ScanTail(ZtBufferedFile& reader);
  DWORD RenumberGop(DWORD word, bool first) const;
  BOOL ClearSequenceEnd(const char* path);
  BOOL Flush(HANDLE file);

 private:
  BOOL AppendVideo(HANDLE file, ZtBufferedFile& piece);
  BOOL AppendProgram(HANDLE file, ZtBufferedFile& piece);
  BOOL AppendAudio(HANDLE file, ZtBufferedFile& piece);
  LONGLONG TailStart(LONGLONG length) const;

  ZtBufferedFile m_reader;
  ZtByteBuffer m_buffer{102400};
  ZtByteWriter m_writer;
  DWORD m_dwPictureCounter = 0;
  ZtJoblist* m_pJoblist;
  int m_nFrameRateCode;
  int m_nBitRate;
};

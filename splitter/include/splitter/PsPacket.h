// Low-level readers of MPEG-2 program-stream structures: PES packet headers,
// time stamps, system headers, and the elementary-stream headers from which
// the splitter builds its media types.
#pragma once

#include <splitter/SplitterTypes.h>

#include <cstddef>
#include <cstdint>

enum class PsResult { Complete, Incomplete, Invalid };

struct PesPacketInfo {
  BYTE streamId = 0;
  std::size_t packetLength = 0;   // 6 + the length field
  std::size_t payloadOffset = 0;  // from the packet start
  bool hasPts = false;
  std::uint64_t pts = 0;  // 33 bits; a malformed PTS counts as none
};

// True when p holds 00 00 01 followed by a PES stream id (0xBC..0xFF).
inline bool Ps_IsPesStart(const BYTE* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] >= 0xBC; }

// Reads a PES packet at p (avail bytes available from p). A packet is complete
// when four bytes beyond it are available, so that the next start code is in
// view; with atEnd the data ends there and the packet itself is enough.
PsResult Ps_ParsePesHeader(const BYTE* p, std::size_t avail, PesPacketInfo* info, bool atEnd = false);

// The 33-bit PTS of five bytes; false when its prefix or markers are wrong.
bool Ps_ReadTimestamp(const BYTE* p, std::uint64_t* pts);

// A system header at p; on Complete, headerLength is its whole length, and
// the first MPEG audio and video ids of its stream entries are reported
// (left unchanged when there are none).
PsResult Ps_CheckSystemHeader(const BYTE* p, std::size_t avail, std::size_t* headerLength, BYTE* firstAudio,
                              BYTE* firstVideo);

// Win32-style MulDiv: a * b / c rounded, -1 when c is 0.
int Ps_MulDiv(int a, int b, int c);

// Elementary-stream headers turned into media types. Each returns false when
// the header is refused.
struct PsVideoSequence {
  int width = 0;
  int height = 0;
  int aspectCode = 0;
  int frameRateCode = 0;  // after the mapping of codes above 8
  DWORD bitRate = 0;      // bits per second
  std::size_t headerLength = 0;  // bytes kept in the format block: 12, 76 or 140
};

// seq points at 00 00 01 B3 with avail bytes to the end of the payload.
bool Ps_ReadVideoSequence(const BYTE* seq, std::size_t avail, PsVideoSequence* out);
SplitterMediaType Ps_VideoMediaType(const BYTE* seq, const PsVideoSequence& info);

// Frame period in 100 ns of a frame-rate code 1..8 (0 for other codes).
LONGLONG Ps_FramePeriod(int code);
// Frames per second of a frame-rate code 1..8 (0 for other codes).
double Ps_FramesPerSecond(int code);

bool Ps_MpegAudioMediaType(const BYTE* header, std::size_t avail, SplitterMediaType* out);

// An AC-3 sync frame at p (0B 77 or 77 0B), with avail bytes from p.
bool Ps_Ac3MediaType(const BYTE* p, std::size_t avail, SplitterMediaType* out);
SplitterMediaType Ps_Ac3ForcedMediaType(int channels, int kHz);

// The 7-byte DVD LPCM header at p.
SplitterMediaType Ps_LpcmMediaType(const BYTE* p);
SplitterMediaType Ps_LpcmForcedMediaType(int channels, int kHz);

SplitterMediaType Ps_SubpictureMediaType();

// Clock value, index records and stream summaries shared by the multiplexer
// and the video encoder's access-unit writer.
#pragma once

#include <win/types.h>

#include <cstdio>

// A time in 27 MHz ticks: ((bit33 << 32) + base) * 300 + extension.
struct MuxClock {
  DWORD bit33;
  DWORD base;
  DWORD extension;
  DWORD negative;

  static double ToTicks(const MuxClock& clock);
  static void Clear(MuxClock& clock);
  static void Copy(const MuxClock& from, MuxClock& to);
  // Builds a clock from ticks; withExtension false keeps the 27 MHz
  // remainder at 0 (MPEG-1 and VCD).
  static void FromTicks(double ticks, MuxClock& clock, bool withExtension);
};

// One picture of the video stream; 48 bytes in the index file.
struct MuxVideoAccessUnit {
  DWORD length;         // bytes in the stream (+18 when scan information is inserted)
  WORD type;            // 1 I, 2 P, 3 B, 4 D, 0 unknown
  WORD flags;           // bit 0 sequence header, bit 1 GOP header
  WORD scanOffset;      // where 18 bytes of scan information go; 0 for none
  WORD headerBytes;     // bytes before the picture start code
  DWORD gopTimeOffset;  // temporal_reference * frame period for a GOP's first picture
  MuxClock dts;
  MuxClock pts;
};

// One audio frame; 20 bytes in the index file.
struct MuxAudioAccessUnit {
  DWORD length;
  MuxClock pts;
};

constexpr size_t kMuxVideoRecordBytes = 48;
constexpr size_t kMuxAudioRecordBytes = 20;

struct MuxVideoInfo {
  DWORD streamLength;
  DWORD sequenceHeaders;
  DWORD sequenceEnds;
  DWORD pictures;
  DWORD gops;
  DWORD picturesOfType[4];  // I, P, B, D
  DWORD bytesOfType[4];     // sums while scanning, averages at the end
  DWORD horizontalSize;
  DWORD verticalSize;
  DWORD aspectRatio;
  DWORD frameRateCode;
  DWORD bitRate;            // 400 bit/s units
  DWORD computedBitRate;    // 400 bit/s units
  DWORD peakBitRate;        // 400 bit/s units
  DWORD vbvBufferSize;
  DWORD constrainedParameters;
  DWORD pulldown;
  DWORD sequenceHeaderLength;
  BYTE sequenceHeader[256];
  MuxClock lastPts;
};

struct MuxAudioInfo {
  DWORD streamLength;
  DWORD syncWords;
  DWORD framesUnpadded;
  DWORD framesPadded;
  DWORD lengthUnpadded;
  DWORD lengthPadded;
  DWORD layer;  // 3 Layer I, 2 Layer II, 1 Layer III
  DWORD protection;
  DWORD bitRateIndex;
  DWORD frequencyIndex;
  DWORD mode;
  DWORD modeExtension;
  DWORD copyright;
  DWORD original;
  DWORD emphasis;
};

void ClearVideoInfo(MuxVideoInfo& info);
void ClearAudioInfo(MuxAudioInfo& info);
void ClearVideoAccessUnit(MuxVideoAccessUnit& unit);
void ClearAudioAccessUnit(MuxAudioAccessUnit& unit);

// Index file records, little-endian. Read returns false at the end or on a
// short record.
bool WriteVideoAccessUnit(std::FILE* file, const MuxVideoAccessUnit& unit);
bool ReadVideoAccessUnit(std::FILE* file, MuxVideoAccessUnit& unit);
bool WriteAudioAccessUnit(std::FILE* file, const MuxAudioAccessUnit& unit);
bool ReadAudioAccessUnit(std::FILE* file, MuxAudioAccessUnit& unit);

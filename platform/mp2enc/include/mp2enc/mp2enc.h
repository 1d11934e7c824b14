// MPEG-1 audio layer II encoder: open, encode one frame, close.
#pragma once

#include <win/types.h>

// Configuration record: 32 words of 32 bits (128 bytes).
struct MP2ENC_CONFIG {
  DWORD version;       // 0: record version, 1
  DWORD size;          // 1: record size in bytes, 128
  DWORD sampleRate;    // 2: 32000, 44100 or 48000 Hz
  DWORD mode;          // 3: 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
  DWORD bitRate;       // 4: kbit/s, one of the layer II rates
  DWORD reserved1[7];  // 5..11
  DWORD oneFrame;      // 12: 1 = one complete frame per encode call
  DWORD reserved2[19]; // 13..31
};
static_assert(sizeof(MP2ENC_CONFIG) == 128, "MP2ENC_CONFIG is 128 bytes");

// Opens an encoder. On success (0) fills the number of 16-bit PCM values of
// one frame (1152 per channel, interleaved), the output buffer size one frame
// needs, and a handle. Any other result is a failure.
int zt_MP2EncOpen(const MP2ENC_CONFIG* config, DWORD* samplesPerFrame, DWORD* outputBufferSize,
                  int* handle);

// Encodes exactly one frame of samples (the count given at open) into output
// (at least the output buffer size) and reports the bytes written there.
int zt_MP2EncEncodeFrame(int handle, DWORD samples, const short* pcm, BYTE* output,
                         DWORD* bytesWritten);

// Ends an encoder; the handle is invalid afterwards.
int zt_MP2EncClose(int handle);

// MPEG-1 / MPEG-2 video elementary-stream encoder.
//
// Call MpvEnc_Open, then for every frame MpvEnc_ConvertDib and
// MpvEnc_EncodeFrame (end flag 0), then MpvEnc_Flush (or three
// MpvEnc_EncodeFrame calls with the end flag set), then MpvEnc_Close.
//
// Each encoder lives in its own context (MpvEnc_CreateContext); every call
// takes the context first. One context is driven by one thread at a time;
// separate contexts may run at once on separate threads.
#pragma once

#include <win/types.h>

// Stream types (MuxType).
enum {
  MPVENC_MPEG1 = 0,
  MPVENC_VCD = 1,
  MPVENC_MPEG2 = 2,
  MPVENC_SVCD = 3,
  MPVENC_DVD = 4
};

struct MpvEncContext;

// A closed encoder with the default parameters; nullptr when memory runs out.
MpvEncContext* MpvEnc_CreateContext(void);
// Closes the encoder if it is open (as MpvEnc_Close) and frees the context.
void MpvEnc_DestroyContext(MpvEncContext* context);

// Returns 0 on success, -1 when the output cannot be created or memory runs out.
// bitRateKbit is in kbit/s; frameRateIndex is frame_rate_code - 1; aspectIndex
// is the aspect (or MPEG-1 pel aspect) code - 1; frameCount < 0 keeps the
// previous value. Matrices are 64 bytes, row-major, used when their flag is 1.
int MpvEnc_Open(MpvEncContext* context, const char* outputPath, int muxType,
                int profile, int level, int N, int M, int writerFlag,
                int bitRateKbit, int vbvBufferSize, int searchMode, int width,
                int height, int videoFormat, int frameRateIndex, int aspectIndex,
                int frameCount, int customIntra, const BYTE* intraMatrix,
                int customNonIntra, const BYTE* nonIntraMatrix, int repeatHeader,
                int interlaced, int topFirst, const char* infoPath);

// Converts a bottom-up 8/16/24/32-bit BI_RGB bitmap into a planar 4:2:0 frame
// of MpvEnc_FrameBytes() bytes (Y, then Cb, then Cr, coded size).
void MpvEnc_ConvertDib(MpvEncContext* context, const BITMAPINFOHEADER* header,
                       const BYTE* bits, BYTE* destination, int filter);

// Encodes one converted frame; pictures come out three calls late. endFlag 1
// marks the flushing calls after the last frame. Always returns 0.
int MpvEnc_EncodeFrame(MpvEncContext* context, const BYTE* frame, int endFlag,
                       int indexPastEnd);

// Where the next MpvEnc_EncodeFrame call keeps its frame (MpvEnc_FrameBytes()
// bytes; null when closed): a frame converted straight into it is taken
// without a copy. It holds that frame until then.
BYTE* MpvEnc_NextFrame(MpvEncContext* context);

// Makes the three flushing calls so that every received frame is coded.
void MpvEnc_Flush(MpvEncContext* context);

// Writes the sequence end and releases everything. summary (93 DWORDs) and
// count are filled only when an access-unit info file was open.
void MpvEnc_Close(MpvEncContext* context, DWORD* summary, DWORD* count);

// Bytes of one converted frame for the open encoder (0 when closed).
int MpvEnc_FrameBytes(MpvEncContext* context);

// The last message recorded by the parameter checks ("" when none).
const char* MpvEnc_GetError(MpvEncContext* context);

// Pixel and sample operations of the compositor. Frames are bottom-up RGB24;
// output frames have rows of exactly width x 3 bytes.
#pragma once

#include <win/types.h>

// Nearest-neighbour scaling, 3 bytes per pixel, with the given row strides.
void ResizeNearest(BYTE* pDst, int nDstWidth, int nDstHeight, int nSrcWidth, int nSrcHeight,
                   int nDstStride, int nSrcStride, const BYTE* pSrc);
// Byte-wise sums of two frames of the format, limited to 255.
void AddRgbSaturated(const BITMAPINFOHEADER* pFormat, const BYTE* pA, const BYTE* pB, BYTE* pOut);
// Sums of 16-bit samples over the bytes given (an odd count covers its last
// byte's sample only when it is whole), limited to the 16-bit range.
void AddPcm16Saturated(const WAVEFORMATEX* pFormat, int nBytes, const BYTE* pA, const BYTE* pB,
                       BYTE* pOut);

// Fitting a source picture into an output frame of outW x outH. Source rows
// are padded to 4 bytes, as bitmaps' rows are.
void StretchFrame(BYTE* pDst, int nOutWidth, int nOutHeight, const BYTE* pSrc,
                  const BITMAPINFOHEADER* pSrcFormat);
// Place at the source size with the alignment bits of mode (low two bits
// horizontal 1 left 2 centre 3 right; 0x10/0x20/0x30 vertical), black
// borders.
void PlaceFrame(BYTE* pDst, int nOutWidth, int nOutHeight, const BYTE* pSrc,
                const BITMAPINFOHEADER* pSrcFormat, int nMode);
// Shrink to fit keeping the aspect ratio (sources that fit are placed).
void FitFrame(BYTE* pDst, int nOutWidth, int nOutHeight, const BYTE* pSrc,
              const BITMAPINFOHEADER* pSrcFormat, int nMode);

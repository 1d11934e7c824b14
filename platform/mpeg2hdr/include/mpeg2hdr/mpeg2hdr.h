// MPEG video header reader: picture size, MPEG-2 flag and the quantiser
// matrices of the first sequence header of a file (elementary, system or
// program stream). No picture is decoded.
#pragma once

#include <win/types.h>

using MPEG2HANDLE = void*;

// Opens a file and reads its first sequence header; fills the picture size.
// pRecord is the caller's record; it is not touched. NULL when the file holds
// no sequence header within its first megabytes or cannot be read.
MPEG2HANDLE openMpeg2(const char* pszPath, int* pnWidth, int* pnHeight, void* pRecord);
// The 64-byte intra matrix in raster order, or NULL when the stream loads none.
const BYTE* getIntraQuantas(MPEG2HANDLE hMpeg);
// The same for the non-intra matrix.
const BYTE* getInterQuantas(MPEG2HANDLE hMpeg);
// Non-zero when a sequence extension follows the sequence header.
int isMPEG2(MPEG2HANDLE hMpeg);
// Bytes of one decoded picture (planar 4:2:0, 4:2:2 or 4:4:4 as coded).
int getImageSpaceB2(MPEG2HANDLE hMpeg);
void closeMpeg2(MPEG2HANDLE hMpeg);

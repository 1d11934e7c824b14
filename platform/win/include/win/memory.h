// Global memory blocks (HGLOBAL), as memory streams and clipboard-style
// hand-overs use them.
#pragma once

#include <win/types.h>
#include <win/winerror.h>

#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

// A fixed block's handle is its memory; a moveable block's handle is locked
// with GlobalLock to reach the memory (the memory may move on GlobalReAlloc
// while it is not locked).
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags);
LPVOID GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);
SIZE_T GlobalSize(HGLOBAL memory);
// Returns NULL on success, the handle when it is not a block of GlobalAlloc.
HGLOBAL GlobalFree(HGLOBAL memory);

// Sleeping and the millisecond tick count.
#pragma once

#include <win/types.h>

void Sleep(DWORD milliseconds);
// Milliseconds since an arbitrary start (the system's monotonic clock); wraps
// around after about 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
DWORD timeGetTime();

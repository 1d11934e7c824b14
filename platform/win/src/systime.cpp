/*
 * Sleeps through the standard thread library and derives the tick counts from one monotonic clock,
 * so wall-clock changes don't move them.
 */
#include <win/systime.h>

#include <chrono>
#include <thread>

#include <time.h>

void Sleep(DWORD milliseconds) {
  // Zero gives up the processor without a timed wait.
  if (milliseconds == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ULONGLONG GetTickCount64() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Part milliseconds are dropped: 2 s and 5999999 ns give 2005.
  return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

// Keeps the low 32 bits, so take differences in unsigned arithmetic to survive a wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

DWORD timeGetTime() { return GetTickCount(); }

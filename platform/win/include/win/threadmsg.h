// Thread message queues: a thread that has a queue receives messages posted
// to its thread identifier and takes them in posting order. A thread gets its
// queue at its first GetMessage or PeekMessage, and loses it when it ends.
#pragma once

#include <win/types.h>

enum : UINT { WM_QUIT = 0x0012 };

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

// FALSE (ERROR_INVALID_THREAD_ID) when the thread has no queue.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
inline BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostThreadMessageA(threadId, message, wParam, lParam);
}
// Waits for the next message of the calling thread. Returns 0 for WM_QUIT,
// which comes only once every message posted before it has been taken. The
// window and range filters are not supported: pass null and 0, 0.
BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
inline BOOL GetMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  return GetMessageA(msg, window, filterMin, filterMax);
}
// Looks at the next message without waiting; TRUE when there is one.
BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
inline BOOL PeekMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  return PeekMessageA(msg, window, filterMin, filterMax, removeFlags);
}
// Asks the calling thread's message loop to end after the queued messages.
void PostQuitMessage(int exitCode);

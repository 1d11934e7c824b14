// Threads of the process.
#pragma once

#include <win/types.h>
#include <win/winerror.h>

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
using PTHREAD_START_ROUTINE = LPTHREAD_START_ROUTINE;

#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7fffffff

// Starts a thread; the stack size and attributes are accepted and ignored.
// The handle is signalled when the thread ends; close it with CloseHandle.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId);
DWORD ResumeThread(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
DWORD GetCurrentThreadId();
// A pseudo handle meaning "the calling thread"; it needs no closing.
HANDLE GetCurrentThread();
DWORD GetThreadId(HANDLE thread);
// Priorities are recorded and reported back; scheduling is left to the system.
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// The C run-time's thread starts. _beginthreadex returns a handle to close
// with CloseHandle (0 on failure); _beginthread's handle closes itself when
// the thread ends (-1 on failure).
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*),
                         void* argument, unsigned initFlag, unsigned* threadId);
uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* argument);

// Called by a thread about to end: gives the system back the pages of its
// stack below the caller's frame. The C library keeps the stacks of ended
// threads for new ones, with every page they touched still resident.
void ReleaseUnusedStackPages();

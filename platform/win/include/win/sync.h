// Critical sections, events, waits and interlocked operations.
#pragma once

#include <pthread.h>

#include <win/types.h>
#include <win/winerror.h>

// A recursive lock: the owning thread may enter it again; each enter needs
// one leave.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);

#define MAXIMUM_WAIT_OBJECTS 64

// Events. The name and security attributes are accepted and ignored: events
// are private to the process.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                          LPCSTR name) {
  return CreateEventA(attributes, manualReset, initialState, name);
}
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits on events and threads (a thread is signalled once it has ended).
// A satisfied wait resets an auto-reset event.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                             DWORD milliseconds);

// Messages sent to a thread by other threads wait until that thread delivers
// them. The window layer queues them, installs the deliverer (it delivers the
// messages queued for the calling thread) and calls NotifySentMessage after
// it queued one. A thread that waits for work which may send to it waits with
// WaitDeliveringSentMessages, which delivers those messages while it waits, so
// that the work can end.
using SentMessageDeliverer = void (*)();
void SetSentMessageDeliverer(SentMessageDeliverer deliver);
void NotifySentMessage();
DWORD WaitDeliveringSentMessages(DWORD count, const HANDLE* handles, BOOL waitAll,
                                 DWORD milliseconds);

// Closes any handle of this layer (event, thread, file, find).
BOOL CloseHandle(HANDLE handle);

inline LONG InterlockedIncrement(LONG volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

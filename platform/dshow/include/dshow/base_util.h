// Helpers of the filter base classes: locks, events, worker threads, lists and
// the aggregatable object base.
#pragma once

#include <dshow/interfaces.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#ifndef THREAD_PRIORITY_NORMAL
#define THREAD_PRIORITY_NORMAL 0
#endif
#ifndef NAME
#define NAME(x) (x)
#endif

// A recursive lock.
class CCritSec {
 public:
  CCritSec() = default;
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock() {
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    ++m_depth;
  }
  void Unlock() {
    if (--m_depth == 0) m_owner.store(std::thread::id(), std::memory_order_relaxed);
    m_mutex.unlock();
  }
  // BasicLockable, for condition_variable_any.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool OwnedByCurrentThread() const {
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

 private:
  std::recursive_mutex m_mutex;
  std::atomic<std::thread::id> m_owner{};
  int m_depth = 0;
};
inline BOOL CritCheckIn(const CCritSec* pcCrit) { return pcCrit->OwnedByCurrentThread() ? TRUE : FALSE; }
inline BOOL CritCheckOut(const CCritSec* pcCrit) { return pcCrit->OwnedByCurrentThread() ? FALSE : TRUE; }

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

// An event: auto reset by default, manual reset when asked.
class CAMEvent {
 public:
  explicit CAMEvent(BOOL fManualReset = FALSE) : m_manual(fManualReset != FALSE) {}
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  void Set();
  void Reset();
  // Waits up to dwTimeout ms (INFINITE: without limit); TRUE when signalled.
  BOOL Wait(DWORD dwTimeout = INFINITE);
  BOOL Check() { return Wait(0); }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_manual;
  bool m_signalled = false;
};

// A counting semaphore (the allocators' wait for a free sample).
class CAMSemaphore {
 public:
  explicit CAMSemaphore(LONG initial = 0) : m_count(initial) {}
  void Release(LONG n = 1);
  BOOL Wait(DWORD dwTimeout = INFINITE);

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  LONG m_count;
};

// A worker thread that takes requests one at a time from its creator.
class CAMThread {
 public:
  CAMThread(HRESULT* phr = nullptr);
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  CCritSec m_AccessLock;  // serialises the creator's calls
  CCritSec m_WorkerLock;  // for the worker's own state

  // Starts the thread; FALSE when it already runs or cannot be made.
  BOOL Create();
  // Sends a request and waits for the reply (E_FAIL without a thread).
  DWORD CallWorker(DWORD dwParam);
  // Waits for the worker to end.
  void Close();
  BOOL ThreadExists() const { return m_running.load() ? TRUE : FALSE; }
  // Worker side: wait for a request, test for one, answer it.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* pParam);
  void Reply(DWORD dw);

  virtual DWORD ThreadProc() = 0;

 private:
  CAMEvent m_EventSend{TRUE};
  CAMEvent m_EventComplete;
  DWORD m_dwParam = 0;
  DWORD m_dwReturnVal = 0;
  std::thread m_thread;
  std::atomic<bool> m_running{false};
};

// A doubly linked list of object pointers walked with POSITION cursors.
struct CBaseListNode;
using POSITION = CBaseListNode*;
class CBaseList {
 public:
  explicit CBaseList(LPCSTR pName = nullptr, INT iItems = 0);
  ~CBaseList();
  CBaseList(const CBaseList&) = delete;
  CBaseList& operator=(const CBaseList&) = delete;

  void RemoveAll();
  POSITION GetHeadPositionI() const { return m_pFirst; }
  POSITION GetTailPositionI() const { return m_pLast; }
  INT GetCountI() const { return m_Count; }
  void* GetNextI(POSITION& rp) const;
  void* GetI(POSITION p) const;
  POSITION FindI(void* pObj) const;
  POSITION AddTailI(void* pObj);
  POSITION AddHeadI(void* pObj);
  POSITION AddAfterI(POSITION p, void* pObj);
  POSITION AddBeforeI(POSITION p, void* pObj);
  void* RemoveHeadI();
  void* RemoveTailI();
  void* RemoveI(POSITION p);
  POSITION Next(POSITION pos) const;
  POSITION Prev(POSITION pos) const;

 private:
  CBaseListNode* m_pFirst = nullptr;
  CBaseListNode* m_pLast = nullptr;
  INT m_Count = 0;
};

template <class OBJECT>
class CGenericList : public CBaseList {
 public:
  explicit CGenericList(LPCSTR pName = nullptr, INT iItems = 0) : CBaseList(pName, iItems) {}
  POSITION GetHeadPosition() const { return GetHeadPositionI(); }
  POSITION GetTailPosition() const { return GetTailPositionI(); }
  int GetCount() const { return GetCountI(); }
  OBJECT* GetNext(POSITION& rp) const { return static_cast<OBJECT*>(GetNextI(rp)); }
  OBJECT* Get(POSITION p) const { return static_cast<OBJECT*>(GetI(p)); }
  OBJECT* GetHead() const { return Get(GetHeadPosition()); }
  OBJECT* GetTail() const { return Get(GetTailPosition()); }
  OBJECT* RemoveHead() { return static_cast<OBJECT*>(RemoveHeadI()); }
  OBJECT* RemoveTail() { return static_cast<OBJECT*>(RemoveTailI()); }
  OBJECT* Remove(POSITION p) { return static_cast<OBJECT*>(RemoveI(p)); }
  POSITION AddBefore(POSITION p, OBJECT* pObj) { return AddBeforeI(p, pObj); }
  POSITION AddAfter(POSITION p, OBJECT* pObj) { return AddAfterI(p, pObj); }
  POSITION AddHead(OBJECT* pObj) { return AddHeadI(pObj); }
  POSITION AddTail(OBJECT* pObj) { return AddTailI(pObj); }
  POSITION Find(OBJECT* pObj) const { return FindI(pObj); }
};

// Counts live objects so that a module knows when it may be unloaded.
class CBaseObject {
 public:
  explicit CBaseObject(LPCSTR pName);
  virtual ~CBaseObject();
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  static LONG ObjectsActive() { return m_cObjects.load(); }

 private:
  static std::atomic<LONG> m_cObjects;
};

// Hands out an interface pointer with an added reference.
inline HRESULT GetInterface(IUnknown* pUnk, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}

// Base of every aggregatable object: the non-delegating unknown with an atomic
// count, and the owner (outer unknown, or the object's own inner unknown) to
// which the delegating IUnknown methods go.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCSTR pName, IUnknown* pUnk, HRESULT* phr = nullptr);
  ~CUnknown() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // The object's inner unknown (what an aggregating outer object holds).
  IUnknown* GetNonDelegatingUnknown() { return &m_inner; }
  IUnknown* GetOwner() const { return m_pUnknown; }

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  struct Inner final : IUnknown {
    CUnknown* self;
    explicit Inner(CUnknown* s) : self(s) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override { return self->NonDelegatingQueryInterface(riid, ppv); }
    ULONG AddRef() override { return self->NonDelegatingAddRef(); }
    ULONG Release() override { return self->NonDelegatingRelease(); }
  };
  Inner m_inner{this};
  IUnknown* m_pUnknown;
};

// A new T(args..., &hr) asked for riid: the object lives as long as the
// interface handed back is held, and goes at once when it cannot be made
// whole or does not answer riid.
template <class T, class... Args>
HRESULT DsCreateObject(REFIID riid, void** ppv, Args&&... args) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr = S_OK;
  T* object = new (std::nothrow) T(std::forward<Args>(args)..., &hr);
  if (object == nullptr) return E_OUTOFMEMORY;
  object->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) hr = object->NonDelegatingQueryInterface(riid, ppv);
  object->NonDelegatingRelease();
  return hr;
}

// Delegating IUnknown methods for a class that derives CUnknown and interfaces.
#define DECLARE_IUNKNOWN                                                              \
  HRESULT QueryInterface(REFIID riid, void** ppv) override {                          \
    return GetOwner()->QueryInterface(riid, ppv);                                     \
  }                                                                                   \
  ULONG AddRef() override { return GetOwner()->AddRef(); }                            \
  ULONG Release() override { return GetOwner()->Release(); }

// Stream time in 100 ns units.
class CRefTime {
 public:
  REFERENCE_TIME m_time = 0;
  CRefTime() = default;
  CRefTime(LONG msecs) : m_time(static_cast<REFERENCE_TIME>(msecs) * MILLISECONDS) {}
  CRefTime(REFERENCE_TIME rt) : m_time(rt) {}
  operator REFERENCE_TIME() const { return m_time; }
  CRefTime& operator=(const REFERENCE_TIME& rt) { m_time = rt; return *this; }
  CRefTime& operator+=(const CRefTime& rt) { m_time += rt.m_time; return *this; }
  CRefTime& operator-=(const CRefTime& rt) { m_time -= rt.m_time; return *this; }
  LONG Millisecs() const { return static_cast<LONG>(m_time / MILLISECONDS); }
  REFERENCE_TIME GetUnits() const { return m_time; }
};

// Wide-string helpers of the base classes.
HRESULT AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn);
LONGLONG llMulDiv(LONGLONG a, LONGLONG b, LONGLONG c, LONGLONG d);

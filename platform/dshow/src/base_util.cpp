/*
 * Builds Windows-style synchronisation, a request-driven worker thread, an intrusive-free linked
 * list and reference-counted COM bases on the C++ standard library. The event and the semaphore
 * each pair a mutex with a condition variable, and the worker thread uses two such events as a
 * handshake: CallWorker stores a parameter and signals, the worker picks it up with GetRequest or
 * CheckRequest, and Reply hands back the result. The list stores bare pointers and frees only its
 * own nodes, so the objects stay with the caller.
 */
#include <dshow/base_util.h>

#include <win/thread.h>

#include <chrono>
#include <cstring>
#include <cwchar>

#include "layer_init.h"

void CAMEvent::Set() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_signalled = true;
  // A manual event stays signalled and lets every waiter through; otherwise one waiter is woken,
  // because the first to pass Wait clears the signal again.
  if (m_manual)
    m_cv.notify_all();
  else
    m_cv.notify_one();
}

void CAMEvent::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_signalled = false;
}

BOOL CAMEvent::Wait(DWORD dwTimeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto ready = [this] { return m_signalled; };
  // INFINITE needs its own branch: taken as a number it would be a timeout of 4294967295 ms, about
  // 49.7 days.
  if (dwTimeout == INFINITE) {
    m_cv.wait(lock, ready);
  } else if (dwTimeout == 0) {
    // A poll (Check): no wait, which would still enter the kernel.
    if (!ready()) return FALSE;
  } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready)) {
    return FALSE;
  }
  if (!m_manual) m_signalled = false;
  return TRUE;
}

void CAMSemaphore::Release(LONG n) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_count += n;
  // Wakes all waiters because n may exceed 1; each rechecks the count, so no more get through than
  // there are units.
  m_cv.notify_all();
}

BOOL CAMSemaphore::Wait(DWORD dwTimeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  auto ready = [this] { return m_count > 0; };
  if (dwTimeout == INFINITE) {
    m_cv.wait(lock, ready);
  } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready)) {
    return FALSE;
  }
  --m_count;
  return TRUE;
}

CAMThread::CAMThread(HRESULT* phr) { (void)phr; }

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (m_running.load()) return FALSE;
  // A worker that has ended is still joinable, and assigning over a joinable std::thread
  // terminates the process.
  if (m_thread.joinable()) m_thread.join();
  // Set before the thread starts, so that a worker that ends at once cannot have its own false
  // overwritten.
  m_running = true;
  try {
    m_thread = std::thread([this] {
      HRESULT hrCom = CoInitialize(nullptr);
      ThreadProc();
      if (SUCCEEDED(hrCom)) CoUninitialize();
      ReleaseUnusedStackPages();
      m_running = false;
    });
  } catch (...) {
    m_running = false;
    return FALSE;
  }
  return TRUE;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
  // Held until the reply arrives, so requests from several callers are served one at a time and
  // share m_dwParam without mixing.
  CAutoLock lock(&m_AccessLock);
  if (!m_running.load()) return static_cast<DWORD>(E_FAIL);
  m_dwParam = dwParam;
  m_EventSend.Set();
  m_EventComplete.Wait();
  return m_dwReturnVal;
}

void CAMThread::Close() {
  // A thread cannot join itself, so a call from the worker returns without waiting.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
  if (!m_EventSend.Check()) return FALSE;
  if (pParam) *pParam = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD dw) {
  m_dwReturnVal = dw;
  // The request is cleared before the caller is released. In the other order a new request could
  // be signalled in between and then be erased.
  m_EventSend.Reset();
  m_EventComplete.Set();
}

struct CBaseListNode {
  CBaseListNode* prev;
  CBaseListNode* next;
  void* obj;
};

CBaseList::CBaseList(LPCSTR, INT) {}
CBaseList::~CBaseList() { RemoveAll(); }

void CBaseList::RemoveAll() {
  CBaseListNode* p = m_pFirst;
  while (p) {
    CBaseListNode* n = p->next;
    delete p;
    p = n;
  }
  m_pFirst = m_pLast = nullptr;
  m_Count = 0;
}

void* CBaseList::GetNextI(POSITION& rp) const {
  if (!rp) return nullptr;
  void* obj = rp->obj;
  // The position moves on before returning, so the caller may remove the element just returned and
  // keep iterating.
  rp = rp->next;
  return obj;
}

void* CBaseList::GetI(POSITION p) const { return p ? p->obj : nullptr; }

POSITION CBaseList::FindI(void* pObj) const {
  for (CBaseListNode* p = m_pFirst; p; p = p->next)
    if (p->obj == pObj) return p;
  return nullptr;
}

POSITION CBaseList::AddTailI(void* pObj) { return AddAfterI(m_pLast, pObj); }
POSITION CBaseList::AddHeadI(void* pObj) { return AddBeforeI(m_pFirst, pObj); }

// A null p inserts at the head, which on an empty list makes the node both first and last.
POSITION CBaseList::AddAfterI(POSITION p, void* pObj) {
  auto* n = new CBaseListNode{p, p ? p->next : m_pFirst, pObj};
  if (n->prev) n->prev->next = n; else m_pFirst = n;
  if (n->next) n->next->prev = n; else m_pLast = n;
  ++m_Count;
  return n;
}

POSITION CBaseList::AddBeforeI(POSITION p, void* pObj) {
  // Before null means after the last node, so this appends.
  if (!p) return AddAfterI(m_pLast, pObj);
  return AddAfterI(p->prev, pObj);
}

void* CBaseList::RemoveHeadI() { return RemoveI(m_pFirst); }
void* CBaseList::RemoveTailI() { return RemoveI(m_pLast); }

void* CBaseList::RemoveI(POSITION p) {
  if (!p) return nullptr;
  if (p->prev) p->prev->next = p->next; else m_pFirst = p->next;
  if (p->next) p->next->prev = p->prev; else m_pLast = p->prev;
  void* obj = p->obj;
  delete p;
  --m_Count;
  return obj;
}

POSITION CBaseList::Next(POSITION pos) const { return pos ? pos->next : m_pFirst; }
POSITION CBaseList::Prev(POSITION pos) const { return pos ? pos->prev : m_pLast; }

std::atomic<LONG> CBaseObject::m_cObjects{0};

CBaseObject::CBaseObject(LPCSTR) { ++m_cObjects; }
CBaseObject::~CBaseObject() { --m_cObjects; }

CUnknown::CUnknown(LPCSTR pName, IUnknown* pUnk, HRESULT* phr) : CBaseObject(pName) {
  (void)phr;
  // Outside an aggregate the object is its own controlling unknown.
  m_pUnknown = pUnk ? pUnk : &m_inner;
  dshow_detail::EnsureLayerInit();
}

CUnknown::~CUnknown() = default;

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown) return GetInterface(&m_inner, ppv);
  *ppv = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CUnknown::NonDelegatingRelease() {
  LONG r = --m_cRef;
  if (r == 0) {
    // With the count at 1, an AddRef and Release pair during destruction goes 1, 2, 1 and never
    // reaches 0 again.
    m_cRef = 1;  // guards against re-entry from the destructor
    delete this;
    return 0;
  }
  // Returns 0 only after deletion; a count below 1 is reported as 1.
  return static_cast<ULONG>(r < 1 ? 1 : r);
}

HRESULT AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn) {
  if (!ppszReturn) return E_POINTER;
  // Counts the terminator: "abc" takes 4 characters. The caller frees the copy with CoTaskMemFree.
  size_t n = std::wcslen(psz) + 1;
  *ppszReturn = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
  if (!*ppszReturn) return E_OUTOFMEMORY;
  std::wmemcpy(*ppszReturn, psz, n);
  return S_OK;
}

LONGLONG llMulDiv(LONGLONG a, LONGLONG b, LONGLONG c, LONGLONG d) {
  if (c == 0) return MAX_TIME;
  // The product is held in 128 bits, and d is added before the division for rounding: 10 * 3 / 4
  // with d = 2 is 32 / 4 = 8, where d = 0 gives 7.
  __int128 r = static_cast<__int128>(a) * b + d;
  return static_cast<LONGLONG>(r / c);
}

#include <engine/ZtJoblist.h>

#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <engine/ZtEngine.h>
#include <engine/ZtFile.h>
#include <engine/ZtNetStream.h>
#include <engine/ZtResource.h>
#include <engine/ZtTarget.h>
#include <win/windows.h>
#include <com/com.h>


// What a joblist shares with its worker thread. The joblist waits, when it
// is destroyed, until no worker executes its targets any more; a worker that
// is still in its closing pause then finds the joblist abandoned and leaves
// it alone.
struct ZtJobWorkerState {
  explicit ZtJobWorkerState(ZtJoblist* p)
      : idle(CreateEvent(nullptr, TRUE, TRUE, nullptr)), pJoblist(p) {}
  ~ZtJobWorkerState() { CloseHandle(idle); }
  std::mutex mutex;
  HANDLE idle;  // set while no worker executes
  int nExecuting = 0;
  bool bAbandoned = false;
  std::atomic<bool> bAbort{false};
  ZtJoblist* pJoblist;

  void BeginExecuting() {
    std::lock_guard<std::mutex> lock(mutex);
    if (nExecuting++ == 0) ResetEvent(idle);
  }
  void EndExecuting() {
    std::lock_guard<std::mutex> lock(mutex);
    if (--nExecuting == 0) SetEvent(idle);
  }
};

ZtJoblist::ZtJoblist(const char* pszName, ZtJobCallback pCallback, void* pUserData,
                     const char* pszTempFolder)
    : m_strName(pszName ? pszName : ""),
      m_pCallback(pCallback),
      m_pUserData(pUserData),
      m_strTempFolder(pszTempFolder ? pszTempFolder : ""),
      m_worker(std::make_shared<ZtJobWorkerState>(this)) {}

ZtJoblist::~ZtJoblist() {
  // Nothing the render uses is destroyed under it.
  StopRender();
  {
    std::lock_guard<std::mutex> lock(m_worker->mutex);
    m_worker->bAbandoned = true;
  }
  while (!m_targets.empty()) {
    ZtTarget* p = m_targets.front();
    m_targets.erase(m_targets.begin());
    delete p;
  }
  while (!m_files.empty()) {
    ZtFile* p = m_files.front();
    m_files.erase(m_files.begin());
    delete p;
  }
  DeleteTempFiles();
}

void ZtJoblist::StopRender() {
  m_worker->bAbort = true;
  // The render may be sending an event to this thread and waiting for the
  // answer: the wait delivers it.
  WaitDeliveringSentMessages(1, &m_worker->idle, FALSE, INFINITE);
}

// ---------------------------------------------------------------------------
// Files and targets

BOOL ZtJoblist::AddFile(ZtFile* pFile) {
  const std::string name = pFile->GetName();
  for (ZtFile* p : m_files)
    if (lstrcmpiA(p->GetName().c_str(), name.c_str()) == 0) return FALSE;
  m_files.push_back(pFile);
  return TRUE;
}

BOOL ZtJoblist::RemoveFile(ZtFile* pFile) {
  for (auto it = m_files.begin(); it != m_files.end(); ++it) {
    if (*it == pFile) {
      m_files.erase(it);
      break;
    }
  }
  return TRUE;
}

ZtFile* ZtJoblist::FindFile(const char* pszName) {
  if (!pszName) return nullptr;
  for (ZtFile* p : m_files)
    if (lstrcmpiA(p->GetName().c_str(), pszName) == 0) return p;
  return nullptr;
}

BOOL ZtJoblist::AddTarget(ZtTarget* pTarget) {
  m_targets.push_back(pTarget);
  return TRUE;
}

BOOL ZtJoblist::DeleteTarget(ZtTarget* pTarget) {
  for (auto it = m_targets.begin(); it != m_targets.end(); ++it) {
    if (*it == pTarget) {
      m_targets.erase(it);
      break;
    }
  }
  delete pTarget;
  return TRUE;
}

ZtFile* ZtJoblist::GetFile(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetFileCount()) return nullptr;
  return m_files[static_cast<std::size_t>(nIndex)];
}

ZtTarget* ZtJoblist::GetTarget(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetTargetCount()) return nullptr;
  return m_targets[static_cast<std::size_t>(nIndex)];
}

// ---------------------------------------------------------------------------
// Runs

namespace {

// A render frees its frame buffers from several threads; the allocator would
// keep those pages in its per-thread pools. They go back to the system.
void ReturnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

}  // namespace

BOOL ZtJoblist::Run(ZtContinueProc pContinue, void* pArgument, ZtTarget* pTarget) {
  // A run of a running joblist would share its single target and callbacks.
  int idle = 0;
  if (!m_bRunning.compare_exchange_strong(idle, 1)) return FALSE;
  m_pContinue = pContinue;
  m_pContinueArg = pArgument;
  m_pCancel = nullptr;
  m_pSingleTarget = pTarget;
  BOOL bResult = Execute();
  ReturnFreedMemory();
  m_bRunning = 0;
  return bResult;
}

BOOL ZtJoblist::RunAsync(int* pCancel, ZtTarget* pTarget) {
  int idle = 0;
  if (!m_bRunning.compare_exchange_strong(idle, 1)) return FALSE;
  m_pCancel = pCancel;
  m_pContinue = nullptr;
  m_pSingleTarget = pTarget;
  m_worker->BeginExecuting();
  try {
    std::thread(&ZtJoblist::ThreadProc, m_worker).detach();
  } catch (const std::system_error&) {
    m_worker->EndExecuting();
    m_bRunning = 0;
    return FALSE;
  }
  return TRUE;
}

void ZtJoblist::ThreadProc(std::shared_ptr<ZtJobWorkerState> state) {
  const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  state->pJoblist->Execute();
  ReturnFreedMemory();
  ReleaseUnusedStackPages();
  state->EndExecuting();
  if (SUCCEEDED(hrCom)) CoUninitialize();
  std::lock_guard<std::mutex> lock(state->mutex);
  if (!state->bAbandoned) state->pJoblist->m_bRunning = 0;
}

BOOL ZtJoblist::IsRunning() { return m_bRunning.load(); }

BOOL ZtJoblist::ShouldContinue() {
  if (m_worker->bAbort) return FALSE;
  if (m_pContinue) return m_pContinue(m_pContinueArg) ? TRUE : FALSE;
  // The flag belongs to the client, which may write it from another thread.
  if (m_pCancel && std::atomic_ref<int>(*m_pCancel).load(std::memory_order_relaxed) != 0)
    return FALSE;
  return TRUE;
}

BOOL ZtJoblist::Execute() {
  if (m_pSingleTarget) {
    BOOL bResult = m_pSingleTarget->Render();
    m_pSingleTarget = nullptr;
    return bResult;
  }
  for (std::size_t i = 0; i < m_targets.size(); ++i) {
    m_targets[i]->Render();
    if (!ShouldContinue()) return FALSE;
  }
  return TRUE;
}

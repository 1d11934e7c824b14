/*
 * Lends out media samples from a fixed pool of buffers and takes each back when its last reference
 * goes. SetProperties describes the pool, Commit makes it ready, GetBuffer takes a sample off the
 * free list or waits for one, and the sample's Release returns it through ReleaseBuffer. Decommit
 * stops the lending and wakes the waiters, but finishes only when the last sample is home.
 * CBaseAllocator keeps the list, the counts and the commit state under its own lock, while
 * CMemAllocator supplies the memory as one block, kept across Decommit for the next Commit.
 */
#include <dshow/base_filter.h>

#include <cstdlib>
#include <cstring>
#include <new>

// ---- CMediaSample ----

CMediaSample::CMediaSample(LPCSTR, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer, LONG length)
    : m_pBuffer(pBuffer), m_cbBuffer(length), m_pAllocator(pAllocator) {
  if (length < 0 && phr) *phr = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() {
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

HRESULT CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  return ZtQueryInterfaceFor<IMediaSample, ZtVia<IUnknown, IMediaSample>>(this, riid, ppv);
}

ULONG CMediaSample::AddRef() { return static_cast<ULONG>(++m_cRef); }

ULONG CMediaSample::Release() {
  LONG r = --m_cRef;
  // The last reference doesn't delete the sample but makes it ready for reuse. The type and flags
  // are cleared before ReleaseBuffer, because another thread may take the sample as soon as it is
  // on the free list. m_lActual is not reset, so the next user finds the previous length.
  if (r == 0) {
    if (m_dwFlags & Sample_TypeChanged) SetMediaType(nullptr);
    m_dwFlags = 0;
    m_dwTypeSpecificFlags = 0;
    m_dwStreamId = 0;
    m_pAllocator->ReleaseBuffer(this);
  }
  // Returns the local count: after ReleaseBuffer the sample may be in use again or already deleted
  // with its allocator.
  return static_cast<ULONG>(r);
}

// The sample doesn't own ptr and never frees it. The whole new buffer counts as data until
// SetActualDataLength says otherwise.
HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
  if (cBytes < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = ptr;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

HRESULT CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

LONG CMediaSample::GetSize() { return m_cbBuffer; }

HRESULT CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  // With only a start time set, the end is made up as start + 1 and the success code tells the
  // caller so: a start of 500 gives 500 and 501 with VFW_S_NO_STOP_TIME.
  if (!(m_dwFlags & Sample_StopValid)) {
    if (!(m_dwFlags & Sample_TimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
    if (pTimeStart) *pTimeStart = m_Start;
    if (pTimeEnd) *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  if (pTimeStart) *pTimeStart = m_Start;
  if (pTimeEnd) *pTimeEnd = m_End;
  return S_OK;
}

HRESULT CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  // No start time clears both times, whatever pTimeEnd holds; a stop time can't be set without a
  // start.
  if (!pTimeStart) {
    m_dwFlags &= ~(Sample_TimeValid | Sample_StopValid);
  } else if (!pTimeEnd) {
    m_Start = *pTimeStart;
    m_dwFlags |= Sample_TimeValid;
    m_dwFlags &= ~Sample_StopValid;
  } else {
    m_Start = *pTimeStart;
    m_End = *pTimeEnd;
    m_dwFlags |= Sample_TimeValid | Sample_StopValid;
  }
  return S_OK;
}

HRESULT CMediaSample::IsSyncPoint() { return (m_dwFlags & Sample_SyncPoint) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetSyncPoint(BOOL b) {
  if (b) m_dwFlags |= Sample_SyncPoint; else m_dwFlags &= ~Sample_SyncPoint;
  return S_OK;
}

HRESULT CMediaSample::IsPreroll() { return (m_dwFlags & Sample_Preroll) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetPreroll(BOOL b) {
  if (b) m_dwFlags |= Sample_Preroll; else m_dwFlags &= ~Sample_Preroll;
  return S_OK;
}

LONG CMediaSample::GetActualDataLength() { return m_lActual; }

HRESULT CMediaSample::SetActualDataLength(LONG lActual) {
  if (lActual > m_cbBuffer || lActual < 0) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = lActual;
  return S_OK;
}

HRESULT CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  // S_FALSE with a null pointer is the usual answer and means that the type has not changed, so
  // testing with SUCCEEDED alone is not enough before using the pointer. Otherwise the caller gets
  // a copy of its own to free.
  if (!(m_dwFlags & Sample_TypeChanged) || !m_pMediaType) {
    *ppMediaType = nullptr;
    return S_FALSE;
  }
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  if (m_pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
  if (!pMediaType) {
    m_dwFlags &= ~Sample_TypeChanged;
    return S_OK;
  }
  m_pMediaType = CreateMediaType(pMediaType);
  // The old type is already gone here, so after a failed copy the sample carries no type at all.
  if (!m_pMediaType) {
    m_dwFlags &= ~Sample_TypeChanged;
    return E_OUTOFMEMORY;
  }
  m_dwFlags |= Sample_TypeChanged;
  return S_OK;
}

HRESULT CMediaSample::IsDiscontinuity() { return (m_dwFlags & Sample_Discontinuity) ? S_OK : S_FALSE; }

HRESULT CMediaSample::SetDiscontinuity(BOOL b) {
  if (b) m_dwFlags |= Sample_Discontinuity; else m_dwFlags &= ~Sample_Discontinuity;
  return S_OK;
}

HRESULT CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!(m_dwFlags & Sample_MediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  if (pTimeStart) *pTimeStart = m_MediaStart;
  if (pTimeEnd) *pTimeEnd = m_MediaStart + m_MediaEnd;
  return S_OK;
}

HRESULT CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~Sample_MediaTimeValid;
    return S_OK;
  }
  if (!pTimeEnd) return E_POINTER;
  m_MediaStart = *pTimeStart;
  // m_MediaEnd holds the length, not the end: times 100 and 150 are stored as 100 and 50, and
  // GetMediaTime adds them up again.
  m_MediaEnd = static_cast<LONG>(*pTimeEnd - *pTimeStart);
  m_dwFlags |= Sample_MediaTimeValid;
  return S_OK;
}

// ---- CBaseAllocator ----

void CBaseAllocator::CSampleList::Add(CMediaSample* pSample) {
  // Added at the head, where RemoveHead takes from, so the sample returned last is lent next. The
  // list takes no lock itself; the allocator's lock has to be held around it.
  pSample->m_pNext = m_List;
  m_List = pSample;
  ++m_nOnList;
}

void CBaseAllocator::CSampleList::Remove(CMediaSample* pSample) {
  // pp points at the link that leads to the sample, so the head needs no case of its own. A sample
  // that is not on the list changes nothing.
  CMediaSample** pp = &m_List;
  while (*pp && *pp != pSample) pp = &(*pp)->m_pNext;
  if (*pp) {
    *pp = pSample->m_pNext;
    pSample->m_pNext = nullptr;
    --m_nOnList;
  }
}

CMediaSample* CBaseAllocator::CSampleList::RemoveHead() {
  CMediaSample* p = m_List;
  if (p) {
    m_List = p->m_pNext;
    p->m_pNext = nullptr;
    --m_nOnList;
  }
  return p;
}

CBaseAllocator::CBaseAllocator(LPCSTR pName, IUnknown* pUnk, HRESULT* phr, BOOL, BOOL)
    : CUnknown(pName, pUnk, phr) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  const HRESULT hr = ZtQueryInterfaceFor<IMemAllocator>(this, riid, ppv);
  return hr != E_NOINTERFACE ? hr : CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  CAutoLock cObjectLock(this);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  // Some samples are still lent out, and their buffers have the old size. The values are stored as
  // requested; a zero count or size is not refused until Alloc.
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
  *pActual = *pRequest;
  m_lSize = pRequest->cbBuffer;
  m_lCount = pRequest->cBuffers;
  m_lAlignment = pRequest->cbAlign;
  m_lPrefix = pRequest->cbPrefix;
  m_bChanged = TRUE;
  return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pActual) {
  if (!pActual) return E_POINTER;
  CAutoLock cObjectLock(this);
  pActual->cbBuffer = m_lSize;
  pActual->cBuffers = m_lCount;
  pActual->cbAlign = m_lAlignment;
  pActual->cbPrefix = m_lPrefix;
  return S_OK;
}

HRESULT CBaseAllocator::Commit() {
  CAutoLock cObjectLock(this);
  if (m_bCommitted) return S_OK;
  // Set before Alloc and taken back if that fails, so a failed Commit leaves the allocator
  // uncommitted and without the extra reference.
  m_bCommitted = TRUE;
  if (m_bDecommitInProgress) {
    // Samples of the last commit are still out: keep the memory as it is.
    m_bDecommitInProgress = FALSE;
    // No AddRef here: the unfinished Decommit hasn't yet given up the reference of the earlier
    // Commit, and it now serves this one.
    return S_OK;
  }
  HRESULT hr = Alloc();
  if (FAILED(hr)) {
    m_bCommitted = FALSE;
    return hr;
  }
  AddRef();  // a committed allocator stays alive until its memory is freed
  return S_OK;
}

HRESULT CBaseAllocator::Decommit() {
  bool bRelease = false;
  {
    CAutoLock cObjectLock(this);
    if (!m_bCommitted) return S_OK;
    m_bCommitted = FALSE;
    // With samples still out, freeing is left to the ReleaseBuffer call that brings the last one
    // home.
    if (m_lFree.GetCount() < m_lAllocated) {
      m_bDecommitInProgress = TRUE;
    } else {
      m_bDecommitInProgress = FALSE;
      Free();
      bRelease = true;
    }
    if (m_lWaiting > 0) {
      // One permit for each waiting thread. Each wakes in GetBuffer, finds m_bCommitted false and
      // returns VFW_E_NOT_COMMITTED instead of waiting for good.
      m_hSem.Release(m_lWaiting);
      m_lWaiting = 0;
    }
  }
  // Outside the lock, because this may be the last reference and would delete the lock along with
  // the allocator.
  if (bRelease) Release();
  return S_OK;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME*, REFERENCE_TIME*, DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* pSample = nullptr;
  for (;;) {
    {
      CAutoLock cObjectLock(this);
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      pSample = m_lFree.RemoveHead();
      if (!pSample) {
        if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
        // Counted as waiting under the same lock that found the list empty, so a sample returned
        // before Wait begins still leaves a permit for this thread.
        SetWaiting();
      }
    }
    if (pSample) break;
    // Waits with the lock released, since ReleaseBuffer needs it. Waking is no promise of a
    // sample: another thread may have taken it or Decommit may have run, so the loop checks again.
    m_hSem.Wait(INFINITE);
  }
  // The caller gets the only reference, and its Release sends the sample back.
  pSample->m_cRef = 1;
  *ppBuffer = pSample;
  return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* pSampleIn) {
  auto* pSample = static_cast<CMediaSample*>(pSampleIn);
  bool bRelease = false;
  {
    CAutoLock cObjectLock(this);
    m_lFree.Add(pSample);
    if (m_lWaiting != 0) NotifySample();
    // Ends a Decommit that found samples out. The reference from Commit goes after the lock is
    // released, for the same reason as in Decommit.
    if (m_bDecommitInProgress && m_lFree.GetCount() == m_lAllocated) {
      Free();
      m_bDecommitInProgress = FALSE;
      bRelease = true;
    }
  }
  if (bRelease) Release();
  return S_OK;
}

void CBaseAllocator::NotifySample() {
  if (m_lWaiting != 0) {
    // One permit per counted waiter, so the semaphore and m_lWaiting stay in step. The caller
    // holds the lock.
    m_hSem.Release(1);
    --m_lWaiting;
  }
}

HRESULT CBaseAllocator::Alloc() {
  if (m_lCount <= 0) return VFW_E_BUFFER_NOTSET;
  if (m_lSize <= 0) return VFW_E_SIZENOTSET;
  // S_FALSE tells the derived class that nothing changed since the pool was built, so what it has
  // can be used again.
  if (!m_bChanged) return S_FALSE;
  return S_OK;
}

// ---- CMemAllocator ----

CMemAllocator::CMemAllocator(LPCSTR pName, IUnknown* pUnk, HRESULT* phr)
    : CBaseAllocator(pName, pUnk, phr, TRUE, TRUE) {}

CMemAllocator::~CMemAllocator() {
  Decommit();
  // Needed even after Decommit, because this class's Free leaves the memory in place.
  ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(IUnknown* pUnk, HRESULT* phr) {
  CUnknown* p = new (std::nothrow) CMemAllocator("CMemAllocator", pUnk, phr);
  if (!p && phr) *phr = E_OUTOFMEMORY;
  return p;
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  CAutoLock cObjectLock(this);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  if (m_lAllocated != m_lFree.GetCount()) return VFW_E_BUFFERS_OUTSTANDING;
  LONG align = pRequest->cbAlign;
  // A power of two has a single bit set, so it shares none with the number below it: 16 & 15 is 0,
  // but 12 & 11 is 8 and is refused.
  if (align == 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
  if (pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0 || pRequest->cBuffers < 0) return E_INVALIDARG;
  LONGLONG lSize = static_cast<LONGLONG>(pRequest->cbBuffer) + pRequest->cbPrefix;
  LONGLONG rem = lSize % align;
  // Prefix and buffer are rounded up together and the gain goes to the buffer: 1000 bytes with a
  // prefix of 4 and alignment 16 make 1004, rounded to 1008, so cbBuffer becomes 1004. Callers
  // must therefore read pActual, not their request.
  if (rem) lSize += align - rem;
  if (lSize > 0x7FFFFFFF) return E_OUTOFMEMORY;
  pActual->cbAlign = m_lAlignment = align;
  pActual->cbBuffer = m_lSize = static_cast<LONG>(lSize) - pRequest->cbPrefix;
  pActual->cBuffers = m_lCount = pRequest->cBuffers;
  pActual->cbPrefix = m_lPrefix = pRequest->cbPrefix;
  m_bChanged = TRUE;
  return S_OK;
}

HRESULT CMemAllocator::Alloc() {
  CAutoLock cObjectLock(this);
  HRESULT hr = CBaseAllocator::Alloc();
  if (FAILED(hr)) return hr;
  if (hr == S_FALSE) return S_OK;
  // No sample can be out here: SetProperties refuses while any is, and Commit skips Alloc during
  // an unfinished Decommit.
  if (m_pBuffer) ReallyFree();
  LONGLONG lAlignedSize = static_cast<LONGLONG>(m_lSize) + m_lPrefix;
  if (m_lAlignment > 1) {
    LONGLONG rem = lAlignedSize % m_lAlignment;
    if (rem) lAlignedSize += m_lAlignment - rem;
  }
  LONGLONG total = lAlignedSize * m_lCount;
  size_t align = m_lAlignment > static_cast<LONG>(alignof(std::max_align_t)) ? static_cast<size_t>(m_lAlignment)
                                                                               : alignof(std::max_align_t);
  size_t bytes = static_cast<size_t>(total);
  // aligned_alloc wants a size that is a multiple of the alignment: with alignment 16, 30 bytes
  // become 32.
  bytes = (bytes + align - 1) / align * align;
  m_pBuffer = static_cast<LPBYTE>(std::aligned_alloc(align, bytes ? bytes : align));
  if (!m_pBuffer) return E_OUTOFMEMORY;
  LPBYTE pNext = m_pBuffer;
  // The aligned address is where the prefix starts; the sample's own pointer lies m_lPrefix bytes
  // further on.
  for (LONG i = 0; i < m_lCount; ++i, pNext += lAlignedSize) {
    auto* pSample = new (std::nothrow) CMediaSample("Default memory media sample", this, &hr, pNext + m_lPrefix, m_lSize);
    if (!pSample) return E_OUTOFMEMORY;
    m_lFree.Add(pSample);
  }
  m_lAllocated = m_lCount;
  m_bChanged = FALSE;
  return S_OK;
}

// Empty on purpose of reuse: the samples stay on the free list, and a Commit with unchanged
// properties takes them up without allocating.
void CMemAllocator::Free() {}

// Deletes only the samples on the free list, so all must be home before the block under them is
// freed.
void CMemAllocator::ReallyFree() {
  while (CMediaSample* pSample = m_lFree.RemoveHead()) delete pSample;
  m_lAllocated = 0;
  std::free(m_pBuffer);
  m_pBuffer = nullptr;
}

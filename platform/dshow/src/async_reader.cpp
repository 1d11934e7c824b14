// The file source (async): one output pin of major type Stream that offers
// IAsyncReader over a local file. The subtype comes from the file's first bytes.
#include <dshow/streams.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include "internal.h"

namespace {

// Tries one signature after another on the first 16 bytes. Every test checks n first, so a short
// file, or a failed read with n at -1, ends as MEDIASUBTYPE_NULL, which CheckMediaType treats as
// fitting any subtype.
GUID SniffSubtype(int fd) {
  BYTE b[16] = {};
  ssize_t n = ::pread(fd, b, sizeof(b), 0);
  if (n >= 12 && std::memcmp(b, "RF64", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0)
    return MEDIASUBTYPE_WAVE;  // a WAVE file past 4 GB, sizes in its ds64 chunk
  if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0) {
    if (std::memcmp(b + 8, "AVI ", 4) == 0) return MEDIASUBTYPE_Avi;
    if (std::memcmp(b + 8, "WAVE", 4) == 0) return MEDIASUBTYPE_WAVE;
  }
  // The top two bits of the fifth byte tell the MPEG systems apart: 0x44 & 0xC0 is 0x40 and gives
  // MPEG-2 program, 0x21 & 0xC0 is 0 and gives MPEG-1 system.
  if (n >= 5 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xBA)
    return (b[4] & 0xC0) == 0x40 ? MEDIASUBTYPE_MPEG2_PROGRAM : MEDIASUBTYPE_MPEG1System;
  if (n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xB3) return MEDIASUBTYPE_MPEG1Video;
  if (n >= 8 && (std::memcmp(b + 4, "ftyp", 4) == 0 || std::memcmp(b + 4, "moov", 4) == 0 ||
                 std::memcmp(b + 4, "mdat", 4) == 0))
    return MEDIASUBTYPE_QTMovie;
  static const BYTE asf[8] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11};
  if (n >= 8 && std::memcmp(b, asf, 8) == 0) return MEDIASUBTYPE_Asf;
  return MEDIASUBTYPE_NULL;
}

class AsyncReaderFilter;

// Sample times on this pin are byte positions multiplied by UNITS, not clock times. m_done and
// m_flushing are guarded by m_mutex, apart from the filter's lock, so a thread blocked in
// WaitForNext does not hold up a state change.
class AsyncReaderPin final : public CBasePin, public IAsyncReader {
 public:
  AsyncReaderPin(AsyncReaderFilter* filter, CCritSec* lock, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<IAsyncReader>(this, riid, ppv);
    if (hr == S_OK) m_queriedForReader = true;
    return hr != E_NOINTERFACE ? hr : CBasePin::NonDelegatingQueryInterface(riid, ppv);
  }
  // The peer must ask for IAsyncReader while the connection is being made. AttemptConnection calls
  // this first, which clears the flag; a query during the peer's ReceiveConnection sets it, and
  // CompleteConnect then finds it set. A query made before the attempt does not count.
  HRESULT CheckConnect(IPin* pPin) override {
    m_queriedForReader = false;
    return CBasePin::CheckConnect(pPin);
  }
  HRESULT BreakConnect() override {
    m_queriedForReader = false;
    return CBasePin::BreakConnect();
  }
  HRESULT CompleteConnect(IPin* pReceivePin) override {
    if (!m_queriedForReader) return VFW_E_NO_TRANSPORT;
    return CBasePin::CompleteConnect(pReceivePin);
  }
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // IAsyncReader
  HRESULT RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps, IMemAllocator** ppActual) override;
  HRESULT Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  HRESULT WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  HRESULT SyncReadAligned(IMediaSample* pSample) override;
  HRESULT SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;

 private:
  // One finished request. The sample pointer carries no reference of its own, so whoever calls
  // Request must keep the sample alive until WaitForNext returns it.
  struct Done {
    IMediaSample* sample;
    DWORD_PTR user;
    HRESULT hr;
  };
  HRESULT ReadSample(IMediaSample* pSample);
  AsyncReaderFilter* m_filter;
  bool m_queriedForReader = false;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Done> m_done;
  bool m_flushing = false;
};

class AsyncReaderFilter final : public CBaseFilter, public IFileSourceFilter {
 public:
  explicit AsyncReaderFilter(HRESULT* phr)
      : CBaseFilter("File source (async)", nullptr, &m_lock, CLSID_AsyncReader, phr), m_pin(this, &m_lock, phr) {
    m_mt.SetType(&MEDIATYPE_Stream);
    m_mt.SetSubtype(&MEDIASUBTYPE_NULL);
  }
  ~AsyncReaderFilter() override {
    if (m_fd >= 0) ::close(m_fd);
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<IFileSourceFilter>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  // Before Load the count is 0 and GetPin(0) is null, so there is nothing to enumerate or connect.
  int GetPinCount() override { return m_fd >= 0 ? 1 : 0; }
  CBasePin* GetPin(int n) override { return (n == 0 && m_fd >= 0) ? &m_pin : nullptr; }

  // One filter takes one file: a second call gets E_UNEXPECTED. Members change only after both
  // open and lseek have succeeded, so a failed Load can be tried again with another name.
  HRESULT Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override {
    if (!pszFileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_fd >= 0) return E_UNEXPECTED;
    std::string path = dshow_detail::Narrow(pszFileName);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return VFW_E_NOT_FOUND;
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0) {
      ::close(fd);
      return VFW_E_NOT_FOUND;
    }
    m_fd = fd;
    m_size = size;
    m_name = pszFileName;
    if (pmt) {
      m_mt = *pmt;
    } else {
      m_mt.SetType(&MEDIATYPE_Stream);
      GUID sub = SniffSubtype(fd);
      m_mt.SetSubtype(&sub);
    }
    // The pin count has just gone from 0 to 1; the new version makes CPinSource::Check report
    // enumerators taken earlier as out of sync.
    IncrementPinVersion();
    return S_OK;
  }
  HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (!ppszFileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_fd < 0) {
      *ppszFileName = nullptr;
      return E_FAIL;
    }
    HRESULT hr = AMGetWideString(m_name.c_str(), ppszFileName);
    if (SUCCEEDED(hr) && pmt) hr = CopyMediaType(pmt, &m_mt);
    return hr;
  }

  CCritSec m_lock;
  AsyncReaderPin m_pin;
  CMediaType m_mt;
  int m_fd = -1;
  LONGLONG m_size = 0;
  std::wstring m_name;
};

AsyncReaderPin::AsyncReaderPin(AsyncReaderFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin("Async reader pin", filter, lock, phr, L"Output", PINDIR_OUTPUT), m_filter(filter) {}

// The major type must match. While the filter's own subtype is MEDIASUBTYPE_NULL any subtype
// passes, which leaves it to the peer to recognise a file that SniffSubtype could not name.
HRESULT AsyncReaderPin::CheckMediaType(const CMediaType* pmt) {
  CAutoLock lock(m_pLock);
  if (*pmt->Type() != *m_filter->m_mt.Type()) return S_FALSE;
  if (*m_filter->m_mt.Subtype() == MEDIASUBTYPE_NULL || *pmt->Subtype() == *m_filter->m_mt.Subtype()) return S_OK;
  return S_FALSE;
}

HRESULT AsyncReaderPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  CAutoLock lock(m_pLock);
  return pMediaType->Set(m_filter->m_mt);
}

// Wakes waiting threads but leaves m_done as it is: WaitForNext still hands out finished samples
// during a flush and returns VFW_E_WRONG_STATE once none are left. Request refuses new ones until
// EndFlush.
HRESULT AsyncReaderPin::BeginFlush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_flushing = true;
  m_cv.notify_all();
  return S_OK;
}

HRESULT AsyncReaderPin::EndFlush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_flushing = false;
  return S_OK;
}

HRESULT AsyncReaderPin::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                         IMemAllocator** ppActual) {
  if (!pProps || !ppActual) return E_POINTER;
  *ppActual = nullptr;
  if (pProps->cbAlign == 0) pProps->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  if (pPreferred && SUCCEEDED(pPreferred->SetProperties(pProps, &actual))) {
    pPreferred->AddRef();
    *ppActual = pPreferred;
    return S_OK;
  }
  HRESULT hr = S_OK;
  auto* alloc = new (std::nothrow) CMemAllocator("Async reader allocator", nullptr, &hr);
  if (!alloc) return E_OUTOFMEMORY;
  IMemAllocator* pAlloc = nullptr;
  // The query adds the reference that goes to the caller. If it fails there is no reference to
  // release, hence the plain delete; from here on Release lets the object go.
  hr = alloc->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&pAlloc));
  if (FAILED(hr)) {
    delete alloc;
    return E_NOINTERFACE;
  }
  hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) {
    pAlloc->Release();
    return hr;
  }
  *ppActual = pAlloc;
  return S_OK;
}

HRESULT AsyncReaderPin::ReadSample(IMediaSample* pSample) {
  REFERENCE_TIME tStart = 0, tStop = 0;
  HRESULT hr = pSample->GetTime(&tStart, &tStop);
  if (FAILED(hr)) return hr;
  // Dividing by UNITS (10,000,000) turns the times into bytes: 40,960,000,000 to 81,920,000,000
  // means 4096 bytes from offset 4096.
  LONGLONG pos = tStart / UNITS;
  LONGLONG len = (tStop - tStart) / UNITS;
  LONGLONG total = m_filter->m_size;
  if (pos < 0 || len < 0) return E_INVALIDARG;
  // Clips to the end of the file and corrects the stop time. In a file of 10,000 bytes, 4096 bytes
  // from 8192 become 1808, with the stop at 10,000 * UNITS. From an offset at or past the end the
  // length becomes 0 and nothing is read.
  if (pos + len > total) {
    len = pos < total ? total - pos : 0;
    REFERENCE_TIME stop = (pos + len) * UNITS;
    pSample->SetTime(&tStart, &stop);
  }
  if (len > pSample->GetSize()) return VFW_E_BUFFER_OVERFLOW;
  BYTE* buf = nullptr;
  hr = pSample->GetPointer(&buf);
  if (FAILED(hr)) return hr;
  ssize_t n = len ? ::pread(m_filter->m_fd, buf, static_cast<size_t>(len), static_cast<off_t>(pos)) : 0;
  if (n < 0) return E_FAIL;
  pSample->SetActualDataLength(static_cast<LONG>(n));
  // Since len is already clipped, S_FALSE means that pread gave less than the size noted at Load
  // promised.
  return n == len ? S_OK : S_FALSE;
}

HRESULT AsyncReaderPin::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
  if (!pSample) return E_POINTER;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_flushing) return VFW_E_WRONG_STATE;
  }
  // Reads complete at once; WaitForNext hands them back in order.
  HRESULT hr = ReadSample(pSample);
  // Bad times or too small a buffer are reported here and queue nothing. E_FAIL, the code for a
  // failed pread, is queued instead, so it comes out of WaitForNext together with its sample and
  // dwUser.
  if (FAILED(hr) && hr != E_FAIL) return hr;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_done.push_back({pSample, dwUser, hr});
  m_cv.notify_all();
  return S_OK;
}

HRESULT AsyncReaderPin::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  if (!ppSample || !pdwUser) return E_POINTER;
  *ppSample = nullptr;
  *pdwUser = 0;
  std::unique_lock<std::mutex> lock(m_mutex);
  auto ready = [this] { return !m_done.empty() || m_flushing; };
  if (dwTimeout == INFINITE) {
    m_cv.wait(lock, ready);
  } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(dwTimeout), ready)) {
    return VFW_E_TIMEOUT;
  }
  if (m_done.empty()) return VFW_E_WRONG_STATE;
  Done d = m_done.front();
  m_done.pop_front();
  *ppSample = d.sample;
  *pdwUser = d.user;
  return d.hr;
}

HRESULT AsyncReaderPin::SyncReadAligned(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  return ReadSample(pSample);
}

// Takes plain byte offsets, not times, and does not clip as ReadSample does: 4096 bytes asked for
// at 9000 in a 10,000-byte file yield 1000 bytes and S_FALSE, without the count. A length of 0
// gives S_OK without touching the file.
HRESULT AsyncReaderPin::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  if (!pBuffer) return E_POINTER;
  if (llPosition < 0 || lLength < 0) return E_INVALIDARG;
  ssize_t n = lLength ? ::pread(m_filter->m_fd, pBuffer, static_cast<size_t>(lLength), static_cast<off_t>(llPosition)) : 0;
  if (n < 0) return E_FAIL;
  return n == lLength ? S_OK : S_FALSE;
}

HRESULT AsyncReaderPin::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (pTotal) *pTotal = m_filter->m_size;
  if (pAvailable) *pAvailable = m_filter->m_size;
  return S_OK;
}

}  // namespace

namespace dshow_detail {
HRESULT CreateAsyncReader(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer && ppv) {
    *ppv = nullptr;
    return CLASS_E_NOAGGREGATION;
  }
  return DsCreateObject<AsyncReaderFilter>(riid, ppv);
}

HRESULT CreateMemAllocatorObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr = S_OK;
  CUnknown* p = CMemAllocator::CreateInstance(outer, &hr);
  if (!p) return E_OUTOFMEMORY;
  // Holds the object across the query. On success the reference in *ppv remains after the release;
  // on failure the release lets the object go. The non-delegating calls act on the object itself,
  // not on outer.
  p->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) hr = p->NonDelegatingQueryInterface(riid, ppv);
  p->NonDelegatingRelease();
  return hr;
}
}  // namespace dshow_detail

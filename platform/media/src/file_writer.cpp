// The File Writer: stores what its input pin gets in the file named by
// IFileSinkFilter. Its input pin is also an IStream, through which a
// multiplexer writes at any offset; samples that arrive through
// IMemInputPin are written at the offset their start time gives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <dshow/writer_support.h>
#include <media/writers.h>
#include <win/windows.h>

#include "filters.h"

namespace media {
namespace {

class FileWriter;

class WriterPin final : public CSinkInputPin<>, public IStream {
 public:
  WriterPin(FileWriter* filter, CCritSec* lock, HRESULT* phr);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<IStream, ZtVia<ISequentialStream, IStream>>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CSinkInputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  // A sample that cannot be written stops the stream with an error.
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

  // ISequentialStream / IStream
  HRESULT Read(void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT Write(const void* data, ULONG size, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  HRESULT SetSize(ULARGE_INTEGER newSize) override;
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG* stat, DWORD flags) override;
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  FileWriter* m_writer;
  std::uint64_t m_position = 0;
};

class FileWriter final : public CBaseFilter, public IFileSinkFilter2, public CBaseSink {
 public:
  explicit FileWriter(HRESULT* phr)
      : CBaseFilter("File Writer", nullptr, &m_lock, CLSID_FileWriter, phr), m_pin(this, &m_lock, phr) {}
  ~FileWriter() override { Close(); }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<ZtVia<IFileSinkFilter, IFileSinkFilter2>, IFileSinkFilter2>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  // IFileSinkFilter2
  HRESULT SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE*) override {
    if (pszFileName == nullptr) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    return m_name.Set(pszFileName);
  }
  HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (ppszFileName == nullptr) return E_POINTER;
    if (pmt) std::memset(pmt, 0, sizeof(*pmt));
    CAutoLock lock(&m_lock);
    const HRESULT hr = m_name.Copy(ppszFileName);
    if (hr == S_OK && pmt) pmt->majortype = MEDIATYPE_Stream;
    return hr;
  }
  HRESULT SetMode(DWORD dwFlags) override {
    if (dwFlags & ~static_cast<DWORD>(AM_FILE_OVERWRITE)) return E_INVALIDARG;
    m_mode = dwFlags;
    return S_OK;
  }
  HRESULT GetMode(DWORD* pdwFlags) override {
    if (!pdwFlags) return E_POINTER;
    *pdwFlags = m_mode;
    return S_OK;
  }

  // The file opens when the graph pauses from stopped. Its old bytes beyond
  // what is written are cut off when it closes, so it holds only this run's
  // data. It is not truncated on open: a file cut to nothing and written
  // anew is flushed whole to the disk when it closes (ext4), which made the
  // close of a large movie take longer than writing it.
  HRESULT Pause() override {
    CAutoLock lock(&m_lock);
    if (m_State == State_Stopped) {
      if (m_name.Path().empty()) return E_FAIL;
      std::lock_guard<std::mutex> io(m_io);
      const int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
      m_fd = ::open(m_name.Path().c_str(), flags, 0666);
      if (m_fd < 0) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
      m_written = 0;
    }
    return CBaseFilter::Pause();
  }
  HRESULT Stop() override {
    CAutoLock lock(&m_lock);
    HRESULT hr = CBaseFilter::Stop();
    Close();
    return hr;
  }

  HRESULT CheckInputType(const CMediaType* pmt) override {
    return pmt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // At the offset the start time gives, or after what is written.
  HRESULT OnReceive(IMediaSample* pSample) override {
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data))) return E_FAIL;
    REFERENCE_TIME t0 = 0, t1 = 0;
    const std::uint64_t at =
        pSample->GetTime(&t0, &t1) == S_OK && t0 >= 0 ? static_cast<std::uint64_t>(t0) : Written();
    const LONG n = pSample->GetActualDataLength();
    if (n > 0 && !WriteAt(at, data, static_cast<size_t>(n))) return STG_E_WRITEFAULT;
    return S_OK;
  }

  bool WriteAt(std::uint64_t offset, const void* data, size_t size) {
    std::lock_guard<std::mutex> io(m_io);
    if (m_fd < 0) return false;
    const BYTE* p = static_cast<const BYTE*>(data);
    std::uint64_t at = offset;
    while (size > 0) {
      const ssize_t n = ::pwrite(m_fd, p, size, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
      at += static_cast<std::uint64_t>(n);
    }
    if (at > m_written) m_written = at;
    return true;
  }
  bool Truncate(std::uint64_t size) {
    std::lock_guard<std::mutex> io(m_io);
    if (m_fd < 0 || ::ftruncate(m_fd, static_cast<off_t>(size)) != 0) return false;
    m_written = size;
    return true;
  }
  std::uint64_t Written() {
    std::lock_guard<std::mutex> io(m_io);
    return m_written;
  }

 private:
  void Close() {
    std::lock_guard<std::mutex> io(m_io);
    if (m_fd < 0) return;
    if (::ftruncate(m_fd, static_cast<off_t>(m_written)) != 0) {
      // The file keeps its old tail; what was written stands.
    }
    ::close(m_fd);
    m_fd = -1;
  }

  CCritSec m_lock;
  WriterPin m_pin;
  CFileSinkName m_name;
  DWORD m_mode = 0;
  std::mutex m_io;
  int m_fd = -1;
  std::uint64_t m_written = 0;
};

WriterPin::WriterPin(FileWriter* filter, CCritSec* lock, HRESULT* phr)
    : CSinkInputPin("File Writer input", filter, lock, phr, L"in", filter), m_writer(filter) {}

HRESULT WriterPin::Receive(IMediaSample* pSample) {
  const HRESULT hr = CSinkInputPin::Receive(pSample);
  if (hr == STG_E_WRITEFAULT) {
    m_bRunTimeError = true;
    m_writer->NotifyEvent(EC_ERRORABORT, STG_E_WRITEFAULT, 0);
  }
  return hr;
}

HRESULT WriterPin::Write(const void* data, ULONG size, ULONG* written) {
  if (written) *written = 0;
  if (data == nullptr && size > 0) return STG_E_INVALIDPOINTER;
  if (!m_writer->WriteAt(m_position, data, size)) return STG_E_WRITEFAULT;
  m_position += size;
  if (written) *written = size;
  return S_OK;
}

HRESULT WriterPin::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  LONGLONG base = 0;
  if (origin == STREAM_SEEK_CUR) base = static_cast<LONGLONG>(m_position);
  else if (origin == STREAM_SEEK_END) base = static_cast<LONGLONG>(m_writer->Written());
  else if (origin != STREAM_SEEK_SET) return STG_E_INVALIDFUNCTION;
  const LONGLONG to = base + move.QuadPart;
  if (to < 0) return STG_E_INVALIDFUNCTION;
  m_position = static_cast<std::uint64_t>(to);
  if (newPosition) newPosition->QuadPart = m_position;
  return S_OK;
}

HRESULT WriterPin::SetSize(ULARGE_INTEGER newSize) {
  return m_writer->Truncate(newSize.QuadPart) ? S_OK : STG_E_WRITEFAULT;
}

HRESULT WriterPin::Stat(STATSTG* stat, DWORD) {
  if (!stat) return STG_E_INVALIDPOINTER;
  std::memset(stat, 0, sizeof(*stat));
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = m_writer->Written();
  stat->grfMode = STGM_WRITE;
  return S_OK;
}

}  // namespace

HRESULT CreateFileWriter(REFIID riid, void** ppv) { return CreateFilterObject<FileWriter>(riid, ppv); }

}  // namespace media

// The video-dump renderer: hands every RGB frame it receives to the
// program's frame callback on the streaming thread.
#include <camera/camera.h>

#include <ui/message.h>

#include <QObject>

#include <atomic>
#include <mutex>

#include "camera_filter.h"
#include "convert.h"

namespace camera {
namespace {

// Ends a filter graph by passing frames to a callback. DumpPin accepts the connection and resets
// the filter through NewConnection; each sample then reaches OnReceive, which counts it, reads the
// format from the pin and calls the callback. Settings arrive from other threads: the callback and
// window pairs are guarded by m_callbackMutex, while mode, state and frame count are atomics.
class VideoDump;

class DumpPin final : public CSinkInputPin<> {
 public:
  DumpPin(VideoDump* dump, CCritSec* lock, HRESULT* phr);
  // S_OK tells the upstream filter that Receive may block, since the program's callback runs
  // inside it.
  HRESULT ReceiveCanBlock() override { return S_OK; }
  HRESULT CompleteConnect(IPin* pin) override;

 private:
  VideoDump* m_dump;
};

class VideoDump final : public CBaseFilter, public IZTVideoDump, public CBaseSink {
 public:
  VideoDump() : CBaseFilter("Video Callback", nullptr, &m_lock, CLSID_ZTVideoDump) {
    HRESULT hr = S_OK;
    m_pin = new DumpPin(this, &m_lock, &hr);
  }
  ~VideoDump() override { delete m_pin; }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<IZTVideoDump>(this, riid, ppv);
    // Just E_NOINTERFACE passes the query on to the base class; success or any other failure is
    // the final answer.
    return hr != E_NOINTERFACE ? hr : CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

  HRESULT SetFrameCallback(void* context, CameraFrameCallbackFn callback) override {
    // Context and callback change together under the mutex, so a frame never sees one without the
    // other.
    std::lock_guard<std::mutex> l(m_callbackMutex);
    m_context = context;
    m_callback = callback;
    return S_OK;
  }
  HRESULT GetFrameCount(LONG* count) override {
    if (!count) return E_POINTER;
    *count = m_frames;
    return S_OK;
  }
  HRESULT GetCurrentFormat(BITMAPINFOHEADER* format) override {
    if (!format) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (!m_pin->IsConnected()) return VFW_E_NOT_CONNECTED;
    *format = Header();
    return S_OK;
  }
  HRESULT SetDumpMode(int mode) override {
    m_mode = mode;
    // Other modes are stored as well, but S_FALSE says that frames will be counted and not
    // delivered.
    return mode == ZT_DUMP_MODE_CALLBACK ? S_OK : S_FALSE;
  }
  HRESULT SetDumpState(int state) override {
    m_state = state;
    return S_OK;
  }
  HRESULT GetDumpState(int* state) override {
    if (!state) return E_POINTER;
    *state = m_state;
    return S_OK;
  }
  HRESULT SetNotifyWindow(HWND window, UINT message) override {
    std::lock_guard<std::mutex> l(m_callbackMutex);
    m_window = window;
    m_message = message;
    return S_OK;
  }

  // Accepts 24-bit and 32-bit RGB, so a source with another format needs a converter in between.
  HRESULT CheckInputType(const CMediaType* pmt) override {
    Layout l;
    if (!LayoutOf(pmt, &l)) return E_INVALIDARG;
    return l.subtype == MEDIASUBTYPE_RGB24 || l.subtype == MEDIASUBTYPE_RGB32 ? S_OK : E_INVALIDARG;
  }
  HRESULT OnReceive(IMediaSample* sample) override {
    // Counted before any check, so GetFrameCount also includes frames that are not delivered.
    ++m_frames;
    if (m_state == 0 || m_mode != ZT_DUMP_MODE_CALLBACK) return S_OK;
    BYTE* p = nullptr;
    // A sample without usable memory is skipped with S_OK, so that one bad frame does not stop the
    // stream.
    if (FAILED(sample->GetPointer(&p)) || !p) return S_OK;
    BITMAPINFOHEADER bih = Header();
    DWORD size = static_cast<DWORD>(sample->GetActualDataLength());
    void* context;
    CameraFrameCallbackFn callback;
    HWND window;
    UINT message;
    {
      // The settings are copied out and the mutex is released before the call, so the callback may
      // itself call SetFrameCallback without deadlock. A call in progress keeps using the old
      // pair.
      std::lock_guard<std::mutex> l(m_callbackMutex);
      context = m_context;
      callback = m_callback;
      window = m_window;
      message = m_message;
    }
    // Tells the window about a new picture size. NewConnection zeroes the last size, so the first
    // frame after connecting posts as well. Posting does not make the streaming thread wait for
    // the window.
    if (window && (bih.biWidth != m_lastWidth || bih.biHeight != m_lastHeight)) {
      m_lastWidth = bih.biWidth;
      m_lastHeight = bih.biHeight;
      PostMessage(static_cast<QObject*>(window), message, 0, 0);
    }
    // The state is read again in case it was cleared meanwhile. The header and size are locals and
    // p is the sample's own memory, so the callback must copy what it wants to keep.
    if (callback && m_state != 0) callback(context, &bih, p, &size);
    return S_OK;
  }
  void NewConnection() {
    m_state = 1;
    m_lastWidth = m_lastHeight = 0;
  }

 private:
  BITMAPINFOHEADER Header() {
    const CMediaType& mt = m_pin->CurrentMediaType();
    BITMAPINFOHEADER bih{};
    // Type and length are checked before the cast; any other format gives a header of zeros.
    if (mt.FormatLength() >= sizeof(VIDEOINFOHEADER) && *mt.FormatType() == FORMAT_VideoInfo)
      bih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
    return bih;
  }

  CCritSec m_lock;
  DumpPin* m_pin = nullptr;
  std::mutex m_callbackMutex;
  void* m_context = nullptr;
  CameraFrameCallbackFn m_callback = nullptr;
  HWND m_window = nullptr;
  UINT m_message = 0;
  std::atomic<int> m_mode{0};
  std::atomic<int> m_state{1};
  std::atomic<LONG> m_frames{0};
  LONG m_lastWidth = 0, m_lastHeight = 0;  // streaming thread only
};

DumpPin::DumpPin(VideoDump* dump, CCritSec* lock, HRESULT* phr)
    : CSinkInputPin("Video Callback input", dump, lock, phr, L"Input", dump), m_dump(dump) {}

HRESULT DumpPin::CompleteConnect(IPin* pin) {
  const HRESULT hr = CSinkInputPin::CompleteConnect(pin);
  // Reset only after the base class has accepted the connection, so a failed attempt leaves the
  // state alone.
  if (SUCCEEDED(hr)) m_dump->NewConnection();
  return hr;
}

}  // namespace

HRESULT CreateVideoDump(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!ppv) return E_POINTER;
  auto* f = new VideoDump();
  // Holds the filter during the query; if the interface is not found, the release deletes it.
  f->AddRef();
  const HRESULT hr = f->QueryInterface(riid, ppv);
  f->Release();
  return hr;
}

}  // namespace camera

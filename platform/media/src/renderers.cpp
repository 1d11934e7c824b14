// The system video and audio renderers: they take uncompressed video or PCM
// audio, hold samples while paused, pace them by the graph clock while
// running (no clock: as fast as they come), and signal the end of the stream.
// The audio renderers play through ALSA while a clocked graph runs (not with
// the test devices); the video renderer hands its pictures to the presenter
// that the user interface sets, for the owner window of its IVideoWindow, or
// without an owner to the presenter of its own window.
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "av_common.h"
#include "filters.h"

#include <media/media.h>

namespace {
// Ends a graph for video and audio with one Renderer class, whose m_video flag selects the
// behaviour. Its pin passes samples to OnReceive, which blocks in WaitUntilDue and then calls
// Present or Play; the end of the stream goes through the same wait. Run, Pause and Stop open and
// close the sound device, and the pin's m_bWake flag ends waits on a flush or a stop. Window state
// and the sound device have a mutex each. The presenter pointers here are shared by all renderers
// and atomic, so they can be replaced while pictures arrive.
std::atomic<ZtVideoPresenter> g_presenter{nullptr};
std::atomic<ZtOwnWindowPresenter> g_ownWindow{nullptr};
}  // namespace

void ZtMediaSetVideoPresenter(ZtVideoPresenter presenter) { g_presenter = presenter; }
void ZtMediaSetOwnWindowPresenter(ZtOwnWindowPresenter presenter) { g_ownWindow = presenter; }

namespace media {
namespace {

// Declared ahead because the pin refers to its filter, while the filter's inline methods need the
// complete pin class.
class Renderer;

// Adds to the base pin what the renderer's waiting needs: a wake flag and the end time of the last
// sample. Both are atomic, since the thread that flushes or stops need not be the one that
// delivers samples.
class RendererPin final : public CSinkInputPin<> {
 public:
  RendererPin(Renderer* filter, CCritSec* lock, HRESULT* phr, bool video);

  // The end of the stream is signalled when the last sample's end is due.
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override {
    // Set before the base class begins its flush, so that a Receive waiting in WaitUntilDue
    // returns and the flush does not have to sit out a sample's due time.
    m_bWake = true;
    return CSinkInputPin::BeginFlush();
  }
  HRESULT EndFlush() override {
    m_bWake = false;
    // Times from before the flush no longer apply. If no timed sample follows, the end of the
    // stream is due at stream time 0 and not at the old position.
    m_lastStop = 0;
    return CSinkInputPin::EndFlush();
  }
  HRESULT Inactive() override {
    // As in BeginFlush, the flag goes up first. It stays up until Active, so samples that arrive
    // in between are not waited for.
    m_bWake = true;
    HRESULT hr = CSinkInputPin::Inactive();
    return hr;
  }
  HRESULT Active() override {
    // Clears what Inactive left behind; with the flag still up each wait would fail and each
    // sample would be dropped.
    m_bWake = false;
    m_lastStop = 0;
    return CSinkInputPin::Active();
  }

  std::atomic<bool> m_bWake{false};
  std::atomic<REFERENCE_TIME> m_lastStop{0};
};

class Renderer final : public CBaseFilter, public IVideoWindow, public IBasicVideo, public CBaseSink {
 public:
  Renderer(bool video, REFCLSID clsid, HRESULT* phr)
      : CBaseFilter("renderer", nullptr, &m_lock, clsid, phr), m_video(video) {
    // The pin is made in the constructor's body, when m_lock is already built. A failed allocation
    // is reported through phr.
    m_pin = new (std::nothrow) RendererPin(this, &m_lock, phr, video);
    if (m_pin == nullptr && phr) *phr = E_OUTOFMEMORY;
  }
  ~Renderer() override {
    // The renderer's own window goes with it.
    if (m_ownShown)
      if (const ZtOwnWindowPresenter own = g_ownWindow.load()) own(this, nullptr, nullptr);
    // The device is closed while the pin still exists, because Play reads the pin's wake flag.
    CloseSound();
    delete m_pin;
  }
  HRESULT Run(REFERENCE_TIME tStart) override {
    CAutoLock lock(&m_lock);
    HRESULT hr = CBaseFilter::Run(tStart);
    // Sound needs a clock. Without one samples are to pass as fast as they come, and writing to a
    // device would slow them to its playing speed.
    if (SUCCEEDED(hr) && !m_video && m_pClock != nullptr) OpenSound();
    return hr;
  }
  HRESULT Pause() override {
    CAutoLock lock(&m_lock);
    HRESULT hr = CBaseFilter::Pause();
    CloseSound();
    return hr;
  }
  HRESULT Stop() override {
    CAutoLock lock(&m_lock);
    // The base class must stop first: Play holds m_soundLock while it writes, and CloseSound needs
    // that lock. The wake flag set by Inactive makes Play leave its loop.
    HRESULT hr = CBaseFilter::Stop();  // the pin's Inactive wakes a waiting Receive
    CloseSound();
    return hr;
  }
  // Plays one block of PCM when a device is open; false without one.
  bool Play(const BYTE* data, LONG bytes) {
    std::lock_guard<std::mutex> lock(m_soundLock);
    if (m_pcm == nullptr) return false;
    // ALSA counts in frames, one sample for each channel. With 16-bit stereo a frame is 4 bytes,
    // so 4096 bytes are 1024 frames; bytes that do not fill a frame are left out.
    snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(bytes / m_frameBytes);
    while (left > 0 && !m_pin->m_bWake) {
      const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, data, left);
      // The device is open in non-blocking mode, so a full buffer gives -EAGAIN. Waiting at most
      // 10 ms at a time lets the loop look at the wake flag again.
      if (n == -EAGAIN) {
        snd_pcm_wait(m_pcm, 10);
        continue;
      }
      if (n < 0) {
        // Recovery handles interruptions such as an underrun, after which the same frames are
        // written again. An error it cannot clear ends the block, yet the result stays true
        // because a device was open.
        if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0) break;
        continue;
      }
      // A write may take only part of the block: after 600 of 1024 frames of 4 bytes, data moves
      // on by 2400 bytes and 424 frames remain.
      data += static_cast<size_t>(n) * m_frameBytes;
      left -= static_cast<snd_pcm_uframes_t>(n);
    }
    return true;
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Seeking and position requests are passed upstream through the input pin, since the renderer
    // keeps no position of its own.
    if (IsPositionInterface(riid)) {
      CAutoLock lock(&m_lock);
      return QueryUpstreamPosition("renderer position", GetOwner(), m_pin, riid, ppv);
    }
    // An audio renderer does not offer the window interfaces, although the class implements them
    // for both kinds.
    if (m_video) {
      const HRESULT hr = ZtQueryInterfaceFor<IVideoWindow, IBasicVideo>(this, riid, ppv);
      if (hr != E_NOINTERFACE) return hr;
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 1; }

  HRESULT CheckInputType(const CMediaType* pmt) override {
    if (m_video) {
      // Format() later casts the format block to VIDEOINFOHEADER, so only that format type is
      // accepted, and only with a block present.
      if (pmt->majortype != MEDIATYPE_Video || pmt->formattype != FORMAT_VideoInfo ||
          pmt->pbFormat == nullptr)
        return VFW_E_TYPE_NOT_ACCEPTED;
      const GUID& s = pmt->subtype;
      return s == MEDIASUBTYPE_RGB24 || s == MEDIASUBTYPE_RGB32 || s == MEDIASUBTYPE_RGB555 ||
                     s == MEDIASUBTYPE_RGB565 || s == MEDIASUBTYPE_YUY2
                 ? S_OK
                 : VFW_E_TYPE_NOT_ACCEPTED;
    }
    return pmt->majortype == MEDIATYPE_Audio && pmt->subtype == MEDIASUBTYPE_PCM &&
                   pmt->formattype == FORMAT_WaveFormatEx && pmt->pbFormat != nullptr
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT OnReceive(IMediaSample* pSample) override;

  // ---- IDispatch (no type information) ----
  HRESULT GetTypeInfoCount(UINT* pctinfo) override {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pptinfo) override {
    if (pptinfo) *pptinfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  // ---- IVideoWindow: the picture is drawn into the owner window ----
  HRESULT put_Caption(BSTR) override { return S_OK; }
  HRESULT get_Caption(BSTR* s) override { return Null(s); }
  HRESULT put_WindowStyle(LONG v) override { return Put(m_window.style, v); }
  HRESULT get_WindowStyle(LONG* v) override { return Get(m_window.style, v); }
  HRESULT put_WindowStyleEx(LONG v) override { return Put(m_window.styleEx, v); }
  HRESULT get_WindowStyleEx(LONG* v) override { return Get(m_window.styleEx, v); }
  HRESULT put_AutoShow(LONG v) override { return Put(m_window.autoShow, v); }
  HRESULT get_AutoShow(LONG* v) override { return Get(m_window.autoShow, v); }
  HRESULT put_WindowState(LONG) override { return S_OK; }
  HRESULT get_WindowState(LONG* v) override { return Get(m_window.visible, v); }
  HRESULT put_BackgroundPalette(LONG) override { return S_OK; }
  HRESULT get_BackgroundPalette(LONG* v) override { return Zero(v); }
  // Any non-zero value is stored as -1, the automation form of true: put_Visible(1) reads back as
  // -1.
  HRESULT put_Visible(LONG v) override { return Put(m_window.visible, v ? -1 : 0); }
  HRESULT get_Visible(LONG* v) override { return Get(m_window.visible, v); }
  // Only left and top of the stored rectangle are used. Width and height are kept apart, so moving
  // the window does not change its size.
  HRESULT put_Left(LONG v) override { return Put(m_window.rect.left, v); }
  HRESULT get_Left(LONG* v) override { return Get(m_window.rect.left, v); }
  HRESULT put_Width(LONG v) override { return Put(m_window.width, v); }
  HRESULT get_Width(LONG* v) override { return Get(m_window.width, v); }
  HRESULT put_Top(LONG v) override { return Put(m_window.rect.top, v); }
  HRESULT get_Top(LONG* v) override { return Get(m_window.rect.top, v); }
  HRESULT put_Height(LONG v) override { return Put(m_window.height, v); }
  HRESULT get_Height(LONG* v) override { return Get(m_window.height, v); }
  HRESULT put_Owner(OAHWND owner) override {
    std::lock_guard<std::mutex> lock(m_windowLock);
    m_window.owner = owner;
    return S_OK;
  }
  HRESULT get_Owner(OAHWND* owner) override {
    if (!owner) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_windowLock);
    *owner = m_window.owner;
    return S_OK;
  }
  HRESULT put_MessageDrain(OAHWND) override { return S_OK; }
  HRESULT get_MessageDrain(OAHWND* v) override { return Zero(v); }
  HRESULT get_BorderColor(LONG* v) override { return Zero(v); }
  HRESULT put_BorderColor(LONG) override { return S_OK; }
  HRESULT get_FullScreenMode(LONG* v) override { return Zero(v); }
  HRESULT put_FullScreenMode(LONG) override { return E_NOTIMPL; }
  HRESULT SetWindowForeground(LONG) override { return S_OK; }
  HRESULT NotifyOwnerMessage(OAHWND, LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
    std::lock_guard<std::mutex> lock(m_windowLock);
    // The four values change under one lock, so Present cannot combine an old position with a new
    // size.
    m_window.rect.left = left;
    m_window.rect.top = top;
    m_window.width = width;
    m_window.height = height;
    return S_OK;
  }
  HRESULT GetWindowPosition(LONG* left, LONG* top, LONG* width, LONG* height) override {
    if (!left || !top || !width || !height) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_windowLock);
    *left = m_window.rect.left;
    *top = m_window.rect.top;
    *width = m_window.width;
    *height = m_window.height;
    return S_OK;
  }
  HRESULT GetMinIdealImageSize(LONG* w, LONG* h) override { return GetVideoSize(w, h); }
  HRESULT GetMaxIdealImageSize(LONG* w, LONG* h) override { return GetVideoSize(w, h); }
  HRESULT GetRestorePosition(LONG* l, LONG* t, LONG* w, LONG* h) override { return GetWindowPosition(l, t, w, h); }
  HRESULT HideCursor(LONG) override { return S_OK; }
  HRESULT IsCursorHidden(LONG* v) override { return Zero(v); }

  // ---- IBasicVideo: the native size; the whole picture fills the window ----
  HRESULT get_AvgTimePerFrame(REFTIME* t) override {
    if (!t) return E_POINTER;
    const VIDEOINFOHEADER* vih = Format();
    if (vih == nullptr) return VFW_E_NOT_CONNECTED;
    *t = static_cast<double>(vih->AvgTimePerFrame) / 1e7;
    return S_OK;
  }
  HRESULT get_BitRate(LONG* v) override {
    if (!v) return E_POINTER;
    const VIDEOINFOHEADER* vih = Format();
    if (vih == nullptr) return VFW_E_NOT_CONNECTED;
    *v = static_cast<LONG>(vih->dwBitRate);
    return S_OK;
  }
  HRESULT get_BitErrorRate(LONG* v) override { return Zero(v); }
  HRESULT get_VideoWidth(LONG* v) override {
    LONG h = 0;
    // A null v is caught by GetVideoSize, which checks both pointers before it writes.
    return GetVideoSize(v, &h);
  }
  HRESULT get_VideoHeight(LONG* v) override {
    LONG w = 0;
    return GetVideoSize(&w, v);
  }
  HRESULT put_SourceLeft(LONG) override { return E_NOTIMPL; }
  HRESULT get_SourceLeft(LONG* v) override { return Zero(v); }
  HRESULT put_SourceWidth(LONG) override { return E_NOTIMPL; }
  HRESULT get_SourceWidth(LONG* v) override { return get_VideoWidth(v); }
  HRESULT put_SourceTop(LONG) override { return E_NOTIMPL; }
  HRESULT get_SourceTop(LONG* v) override { return Zero(v); }
  HRESULT put_SourceHeight(LONG) override { return E_NOTIMPL; }
  HRESULT get_SourceHeight(LONG* v) override { return get_VideoHeight(v); }
  // The destination rectangle and the window position are the same stored values here, so setting
  // one changes the other.
  HRESULT put_DestinationLeft(LONG v) override { return put_Left(v); }
  HRESULT get_DestinationLeft(LONG* v) override { return get_Left(v); }
  HRESULT put_DestinationWidth(LONG v) override { return put_Width(v); }
  HRESULT get_DestinationWidth(LONG* v) override { return get_Width(v); }
  HRESULT put_DestinationTop(LONG v) override { return put_Top(v); }
  HRESULT get_DestinationTop(LONG* v) override { return get_Top(v); }
  HRESULT put_DestinationHeight(LONG v) override { return put_Height(v); }
  HRESULT get_DestinationHeight(LONG* v) override { return get_Height(v); }
  HRESULT SetSourcePosition(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT GetSourcePosition(LONG* l, LONG* t, LONG* w, LONG* h) override {
    if (!l || !t) return E_POINTER;
    *l = *t = 0;
    return GetVideoSize(w, h);
  }
  HRESULT SetDefaultSourcePosition() override { return S_OK; }
  HRESULT SetDestinationPosition(LONG l, LONG t, LONG w, LONG h) override { return SetWindowPosition(l, t, w, h); }
  HRESULT GetDestinationPosition(LONG* l, LONG* t, LONG* w, LONG* h) override { return GetWindowPosition(l, t, w, h); }
  HRESULT SetDefaultDestinationPosition() override { return S_OK; }
  HRESULT GetVideoSize(LONG* width, LONG* height) override {
    if (!width || !height) return E_POINTER;
    const VIDEOINFOHEADER* vih = Format();
    if (vih == nullptr) return VFW_E_NOT_CONNECTED;
    *width = vih->bmiHeader.biWidth;
    *height = std::abs(vih->bmiHeader.biHeight);
    return S_OK;
  }
  HRESULT GetVideoPaletteEntries(LONG, LONG, LONG*, LONG*) override { return E_FAIL; }
  HRESULT GetCurrentImage(LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT IsUsingDefaultSource() override { return S_OK; }
  HRESULT IsUsingDefaultDestination() override { return S_FALSE; }

  // Hands one picture to the presenter when there is an owner to show it in,
  // or, without an owner, to the renderer's own window unless AutoShow is
  // off and the window hidden.
  void Present(IMediaSample* pSample) {
    const VIDEOINFOHEADER* vih = Format();
    BYTE* bits = nullptr;
    if (vih == nullptr || FAILED(pSample->GetPointer(&bits)) || bits == nullptr) return;
    const BITMAPINFOHEADER& bmi = vih->bmiHeader;
    // Presenters receive only uncompressed pictures of 24 or 32 bits a pixel; others end here.
    if (bmi.biCompression != BI_RGB || (bmi.biBitCount != 24 && bmi.biBitCount != 32)) return;
    // Rows of a bitmap are padded to a multiple of 4 bytes. A 24-bit picture 3 pixels wide has a
    // row of 9 bytes and a stride of 12; with 2 rows it takes 24 bytes padded and 18 packed.
    const LONG row = bmi.biWidth * bmi.biBitCount / 8, stride = (row + 3) & ~3, rows = std::abs(bmi.biHeight);
    if (pSample->GetActualDataLength() < stride * rows) {
      // Rows packed without padding (the editors' frames): padded here.
      if (pSample->GetActualDataLength() < row * rows) return;
      m_padded.resize(static_cast<size_t>(stride) * rows);
      for (LONG y = 0; y < rows; ++y)
        std::memcpy(m_padded.data() + static_cast<size_t>(y) * stride, bits + static_cast<size_t>(y) * row,
                    static_cast<size_t>(row));
      // m_padded belongs to the renderer and is overwritten by the next packed picture, so these
      // bits hold only for the current call.
      bits = m_padded.data();
    }
    HWND owner = nullptr;
    RECT rect{};
    {
      // The window state is copied inside this block and the lock released before a presenter is
      // called, so a presenter may call the window methods without a deadlock.
      std::lock_guard<std::mutex> lock(m_windowLock);
      if (m_window.owner == 0) {
        // Without an owner both flags must be off to hide the picture; AutoShow starts at -1, so
        // it is shown by default. With an owner, visible alone decides, and it starts at 0.
        if (m_window.autoShow == 0 && m_window.visible == 0) return;
      } else if (m_window.visible == 0) {
        return;
      }
      owner = reinterpret_cast<HWND>(m_window.owner);
      // Turns position and size into edges: left 10 and width 320 give right 330.
      rect = {m_window.rect.left, m_window.rect.top, m_window.rect.left + m_window.width,
              m_window.rect.top + m_window.height};
    }
    if (owner == nullptr) {
      // The pointer is loaded once, so the null test and the call see the same value even if it is
      // replaced meanwhile.
      if (const ZtOwnWindowPresenter own = g_ownWindow.load()) {
        own(this, &bmi, bits);
        // Remembered so that the destructor knows there is a window to take down.
        m_ownShown = true;
      }
      return;
    }
    if (const ZtVideoPresenter presenter = g_presenter.load()) presenter(owner, rect, bmi, bits);
  }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

  bool IsPaused() const { return m_State == State_Paused; }

  // Holds the sample while paused, then waits until its start is due on the
  // graph clock; false when the wait was cut short by a flush or a stop.
  // pLate: how long after its time a sample came on the running clock.
  bool WaitUntilDue(REFERENCE_TIME start, REFERENCE_TIME* pLate = nullptr) {
    if (pLate) *pLate = 0;
    // Polls every 5 ms until the filter leaves the paused state or the wake flag goes up.
    while (m_State == State_Paused && !m_pin->m_bWake)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    IReferenceClock* clock = m_pClock;
    for (bool first = true; !m_pin->m_bWake; first = false) {
      // Without a clock nothing is timed and the sample passes at once. Only a stopped filter
      // makes this exit return false.
      if (clock == nullptr || m_State != State_Running) return m_State != State_Stopped;
      REFERENCE_TIME now = 0;
      // If the clock cannot be read, the sample is let through so that the stream does not stall.
      if (FAILED(clock->GetTime(&now))) return true;
      // Sample times are relative to the start of the run, so the start time given to Run is added
      // to compare them with the clock.
      const REFERENCE_TIME due = m_tStart.m_time + start;
      // Measured on the first pass only, before any sleep; later passes would add the wait's own
      // overshoot. Negative when the sample is early: due at 5000000 and seen at 5300000 gives
      // 300000, which is 30 ms late.
      if (first && pLate) *pLate = now - due;
      if (now >= due) return true;
      const REFERENCE_TIME wait = due - now > 100000 ? 100000 : due - now;  // at most 10 ms
      // Clock units are 100 ns, so a tenth of the number is microseconds: 100000 sleeps for 10000.
      // The short steps let a stop, a flush or a changed clock reading take effect soon.
      std::this_thread::sleep_for(std::chrono::microseconds(wait / 10));
    }
    return false;
  }

 private:
  void OpenSound() {
    const char* test = std::getenv("QUENDRIK_TEST_DEVICES");
    // Only the exact value "1" counts. m_pcm then stays null, and Play returns false without
    // writing.
    if (test != nullptr && std::strcmp(test, "1") == 0) return;
    std::lock_guard<std::mutex> lock(m_soundLock);
    if (m_pcm != nullptr) return;
    const CMediaType& mt = m_pin->CurrentMediaType();
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    if (wf == nullptr || wf->nChannels == 0) return;
    // Sizes other than 8, 24 and 32 bits are treated as 16-bit samples; 24-bit samples are the
    // packed form of 3 bytes.
    const snd_pcm_format_t format = wf->wBitsPerSample == 8    ? SND_PCM_FORMAT_U8
                                    : wf->wBitsPerSample == 24 ? SND_PCM_FORMAT_S24_3LE
                                    : wf->wBitsPerSample == 32 ? SND_PCM_FORMAT_S32_LE
                                                               : SND_PCM_FORMAT_S16_LE;
    if (snd_pcm_open(&m_pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      m_pcm = nullptr;
      return;
    }
    // The 1 lets ALSA resample when the device lacks the stream's rate, and 200000 asks for a
    // latency of 200 ms.
    if (snd_pcm_set_params(m_pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, wf->nChannels,
                           wf->nSamplesPerSec, 1, 200000) < 0) {
      snd_pcm_close(m_pcm);
      m_pcm = nullptr;
      return;
    }
    // Play divides by this value, so it must not be 0. A format without a block size is taken as
    // 16-bit, 2 bytes for each channel.
    m_frameBytes = wf->nBlockAlign > 0 ? wf->nBlockAlign : wf->nChannels * 2u;
  }
  void CloseSound() {
    std::lock_guard<std::mutex> lock(m_soundLock);
    if (m_pcm == nullptr) return;
    // Dropping discards what is still buffered, so sound stops at once on a pause or stop instead
    // of playing to its end.
    snd_pcm_drop(m_pcm);
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
  }

  template <class T>
  static HRESULT Zero(T* v) {
    if (!v) return E_POINTER;
    *v = 0;
    return S_OK;
  }
  static HRESULT Null(BSTR* v) {
    if (!v) return E_POINTER;
    *v = nullptr;
    return S_OK;
  }
  // The setters share this helper so that each write to a window field is made under m_windowLock,
  // which Present also takes when it reads them.
  HRESULT Put(LONG& field, LONG v) {
    std::lock_guard<std::mutex> lock(m_windowLock);
    field = v;
    return S_OK;
  }
  HRESULT Get(const LONG& field, LONG* v) {
    if (!v) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_windowLock);
    *v = field;
    return S_OK;
  }
  // The connected format, or null before a connection.
  const VIDEOINFOHEADER* Format() {
    if (!m_video || !m_pin->IsConnected()) return nullptr;
    const CMediaType& mt = m_pin->CurrentMediaType();
    // A block too short for the header gives null like a missing connection. The pointer leads
    // into the pin's own media type, so callers use it at once and do not keep it.
    return mt.cbFormat >= sizeof(VIDEOINFOHEADER) ? reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat) : nullptr;
  }

  struct Window {
    OAHWND owner = 0;
    // Here -1 is true and 0 is false, so AutoShow begins on and visible begins off.
    LONG style = 0, styleEx = 0, autoShow = -1, visible = 0;
    RECT rect{};
    LONG width = 0, height = 0;
  };
  std::mutex m_windowLock;
  Window m_window;
  std::atomic<bool> m_ownShown{false};
  CCritSec m_lock;
  bool m_video;
  RendererPin* m_pin = nullptr;
  std::vector<BYTE> m_padded;  // a packed picture with its rows padded
  std::mutex m_soundLock;
  snd_pcm_t* m_pcm = nullptr;
  // Bytes in one frame of the open device, set by OpenSound; 4 fits 16-bit stereo.
  unsigned m_frameBytes = 4;
};

// Defined after Renderer because the filter is passed twice, as the base filter and as the sink
// that gets the samples, and both conversions need the complete class.
RendererPin::RendererPin(Renderer* filter, CCritSec* lock, HRESULT* phr, bool video)
    : CSinkInputPin("renderer input", filter, lock, phr, video ? L"Input" : L"Audio Input pin (rendered)", filter) {}

HRESULT Renderer::OnReceive(IMediaSample* pSample) {
  REFERENCE_TIME t0 = 0, t1 = 0;
  const bool timed = SUCCEEDED(pSample->GetTime(&t0, &t1));
  if (timed) m_pin->m_lastStop = t1;
  // A paused video renderer shows the picture it holds at once.
  if (m_video && IsPaused()) Present(pSample);
  REFERENCE_TIME late = 0;
  // A wait cut short drops the sample but returns S_OK, so a flush or stop does not look like a
  // failure upstream. A sample without a time counts as due at stream time 0.
  if (!WaitUntilDue(timed ? t0 : 0, &late)) return S_OK;
  if (m_video) {
    // A late picture is told upstream, so that the source can catch up.
    if (timed && late > 0) {
      Quality q{Famine, 1000, late, t0};
      m_pin->PassNotify(q);
    }
    Present(pSample);
  } else {
    BYTE* data = nullptr;
    if (SUCCEEDED(pSample->GetPointer(&data)) && data != nullptr) Play(data, pSample->GetActualDataLength());
  }
  return S_OK;
}

HRESULT RendererPin::EndOfStream() {
  auto* renderer = static_cast<Renderer*>(m_pFilter);
  // Waits for the stop time of the last timed sample, so the final picture or sound gets its full
  // length before the end is signalled. A paused renderer holds the signal until it runs.
  if (!renderer->WaitUntilDue(m_lastStop)) return S_OK;  // flushed or stopped meanwhile
  return CSinkInputPin::EndOfStream();
}

}  // namespace

HRESULT CreateRenderer(bool video, REFCLSID clsid, REFIID riid, void** ppv) {
  // Passes only the kind and the class id; the constructor's last argument, the HRESULT pointer,
  // is supplied by DsCreateObject.
  return DsCreateObject<Renderer>(riid, ppv, video, clsid);
}

}  // namespace media

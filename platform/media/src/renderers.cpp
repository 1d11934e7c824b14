// The system video and audio renderers: they take uncompressed video or PCM
// audio, pace the samples by the graph clock while running (no clock: as fast
// as they come), and signal the end of the stream. Pictures and sound are not
// shown or played here.
#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "av_common.h"
#include "filters.h"

namespace media {
namespace {

class Renderer;

class RendererPin final : public CRenderedInputPin {
 public:
  RendererPin(Renderer* filter, CCritSec* lock, HRESULT* phr, bool video);

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (m_video) {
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

  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT BeginFlush() override {
    m_bWake = true;
    return CRenderedInputPin::BeginFlush();
  }
  HRESULT EndFlush() override {
    m_bWake = false;
    return CRenderedInputPin::EndFlush();
  }
  HRESULT Inactive() override {
    m_bWake = true;
    HRESULT hr = CRenderedInputPin::Inactive();
    return hr;
  }
  HRESULT Active() override {
    m_bWake = false;
    return CRenderedInputPin::Active();
  }

  std::atomic<bool> m_bWake{false};

 private:
  bool m_video;
};

class Renderer final : public CBaseFilter {
 public:
  Renderer(bool video, REFCLSID clsid, HRESULT* phr)
      : CBaseFilter("renderer", nullptr, &m_lock, clsid, phr) {
    m_pin = new (std::nothrow) RendererPin(this, &m_lock, phr, video);
    if (m_pin == nullptr && phr) *phr = E_OUTOFMEMORY;
  }
  ~Renderer() override {
    if (m_position) m_position->NonDelegatingRelease();
    delete m_pin;
  }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
      CAutoLock lock(&m_lock);
      if (m_position == nullptr) {
        HRESULT hr = S_OK;
        m_position = new (std::nothrow) CPosPassThru("renderer position", GetOwner(), &hr, m_pin);
        if (m_position == nullptr) return E_OUTOFMEMORY;
        m_position->NonDelegatingAddRef();
        if (FAILED(hr)) {
          m_position->NonDelegatingRelease();
          m_position = nullptr;
          return hr;
        }
      }
      return m_position->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pin : nullptr; }

  // Waits until the sample's start is due on the graph clock; false when the
  // wait was cut short by a flush or a stop.
  bool WaitUntilDue(REFERENCE_TIME start) {
    IReferenceClock* clock = m_pClock;
    while (!m_pin->m_bWake) {
      if (clock == nullptr || m_State != State_Running) return m_State != State_Stopped;
      REFERENCE_TIME now = 0;
      if (FAILED(clock->GetTime(&now))) return true;
      const REFERENCE_TIME due = m_tStart.m_time + start;
      if (now >= due) return true;
      const REFERENCE_TIME wait = due - now > 100000 ? 100000 : due - now;  // at most 10 ms
      std::this_thread::sleep_for(std::chrono::microseconds(wait / 10));
    }
    return false;
  }

 private:
  CCritSec m_lock;
  RendererPin* m_pin = nullptr;
  CPosPassThru* m_position = nullptr;
};

RendererPin::RendererPin(Renderer* filter, CCritSec* lock, HRESULT* phr, bool video)
    : CRenderedInputPin("renderer input", filter, lock, phr,
                        video ? L"Input" : L"Audio Input pin (rendered)"),
      m_video(video) {}

HRESULT RendererPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  REFERENCE_TIME t0 = 0, t1 = 0;
  if (SUCCEEDED(pSample->GetTime(&t0, &t1)))
    static_cast<Renderer*>(m_pFilter)->WaitUntilDue(t0);
  return S_OK;
}

}  // namespace

HRESULT CreateRenderer(bool video, REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  HRESULT hr = S_OK;
  auto* f = new (std::nothrow) Renderer(video, clsid, &hr);
  if (f == nullptr) return E_OUTOFMEMORY;
  f->NonDelegatingAddRef();
  if (SUCCEEDED(hr)) hr = f->NonDelegatingQueryInterface(riid, ppv);
  f->NonDelegatingRelease();
  return hr;
}

}  // namespace media

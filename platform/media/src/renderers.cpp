// The system video and audio renderers: they take uncompressed video or PCM
// audio, hold samples while paused, pace them by the graph clock while
// running (no clock: as fast as they come), and signal the end of the stream.
// The audio renderers play through ALSA while a clocked graph runs (not with
// the test devices); pictures are not shown here.
#include <alsa/asoundlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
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
      : CBaseFilter("renderer", nullptr, &m_lock, clsid, phr), m_video(video) {
    m_pin = new (std::nothrow) RendererPin(this, &m_lock, phr, video);
    if (m_pin == nullptr && phr) *phr = E_OUTOFMEMORY;
  }
  ~Renderer() override {
    CloseSound();
    if (m_position) m_position->NonDelegatingRelease();
    delete m_pin;
  }
  HRESULT Run(REFERENCE_TIME tStart) override {
    CAutoLock lock(&m_lock);
    HRESULT hr = CBaseFilter::Run(tStart);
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
    HRESULT hr = CBaseFilter::Stop();  // the pin's Inactive wakes a waiting Receive
    CloseSound();
    return hr;
  }
  // Plays one block of PCM when a device is open; false without one.
  bool Play(const BYTE* data, LONG bytes) {
    std::lock_guard<std::mutex> lock(m_soundLock);
    if (m_pcm == nullptr) return false;
    snd_pcm_uframes_t left = static_cast<snd_pcm_uframes_t>(bytes / m_frameBytes);
    while (left > 0 && !m_pin->m_bWake) {
      const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, data, left);
      if (n == -EAGAIN) {
        snd_pcm_wait(m_pcm, 10);
        continue;
      }
      if (n < 0) {
        if (snd_pcm_recover(m_pcm, static_cast<int>(n), 1) < 0) break;
        continue;
      }
      data += static_cast<size_t>(n) * m_frameBytes;
      left -= static_cast<snd_pcm_uframes_t>(n);
    }
    return true;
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

  // Holds the sample while paused, then waits until its start is due on the
  // graph clock; false when the wait was cut short by a flush or a stop.
  bool WaitUntilDue(REFERENCE_TIME start) {
    while (m_State == State_Paused && !m_pin->m_bWake)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
  void OpenSound() {
    const char* test = std::getenv("QUENDRIK_TEST_DEVICES");
    if (test != nullptr && std::strcmp(test, "1") == 0) return;
    std::lock_guard<std::mutex> lock(m_soundLock);
    if (m_pcm != nullptr) return;
    const CMediaType& mt = m_pin->CurrentMediaType();
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    if (wf == nullptr || wf->nChannels == 0) return;
    const snd_pcm_format_t format = wf->wBitsPerSample == 8    ? SND_PCM_FORMAT_U8
                                    : wf->wBitsPerSample == 24 ? SND_PCM_FORMAT_S24_3LE
                                    : wf->wBitsPerSample == 32 ? SND_PCM_FORMAT_S32_LE
                                                               : SND_PCM_FORMAT_S16_LE;
    if (snd_pcm_open(&m_pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      m_pcm = nullptr;
      return;
    }
    if (snd_pcm_set_params(m_pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, wf->nChannels,
                           wf->nSamplesPerSec, 1, 200000) < 0) {
      snd_pcm_close(m_pcm);
      m_pcm = nullptr;
      return;
    }
    m_frameBytes = wf->nBlockAlign > 0 ? wf->nBlockAlign : wf->nChannels * 2u;
  }
  void CloseSound() {
    std::lock_guard<std::mutex> lock(m_soundLock);
    if (m_pcm == nullptr) return;
    snd_pcm_drop(m_pcm);
    snd_pcm_close(m_pcm);
    m_pcm = nullptr;
  }

  CCritSec m_lock;
  bool m_video;
  RendererPin* m_pin = nullptr;
  CPosPassThru* m_position = nullptr;
  std::mutex m_soundLock;
  snd_pcm_t* m_pcm = nullptr;
  unsigned m_frameBytes = 4;
};

RendererPin::RendererPin(Renderer* filter, CCritSec* lock, HRESULT* phr, bool video)
    : CRenderedInputPin("renderer input", filter, lock, phr,
                        video ? L"Input" : L"Audio Input pin (rendered)"),
      m_video(video) {}

HRESULT RendererPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  auto* renderer = static_cast<Renderer*>(m_pFilter);
  REFERENCE_TIME t0 = 0, t1 = 0;
  const bool timed = SUCCEEDED(pSample->GetTime(&t0, &t1));
  if (!renderer->WaitUntilDue(timed ? t0 : 0)) return S_OK;
  if (!m_video) {
    BYTE* data = nullptr;
    if (SUCCEEDED(pSample->GetPointer(&data)) && data != nullptr)
      renderer->Play(data, pSample->GetActualDataLength());
  }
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

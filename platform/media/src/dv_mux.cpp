// The DV Mux: DV video frames and 16-bit stereo PCM in, whole DV frames with
// the sound in their audio blocks out (the interleaved stream of a type-1 DV
// AVI file). Each frame takes the samples that fall into its time, at 48000,
// 44100 or 32000 Hz, in both line systems; a frame whose sound never comes
// (the sound ended first) carries silence, sound past the last frame is
// dropped.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include <media/DvFrame.h>
#include <media/writers.h>

#include "filters.h"
#include "mux_input.h"

namespace media {
namespace {

class DvMux;

// One class serves both inputs: the flag fixed at construction picks the type check here and, in
// DvMux::Take, the queue a sample joins.
class DvMuxInputPin final : public MuxInputPin<DvMux, DvMuxInputPin> {
 public:
  DvMuxInputPin(DvMux* mux, CCritSec* lock, HRESULT* phr, bool video)
      : MuxInputPin("DV Mux input", mux, lock, phr, video ? L"Video" : L"Audio"), m_video(video) {}
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (pmt->pbFormat == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_video)
      return pmt->majortype == MEDIATYPE_Video && pmt->subtype == MEDIASUBTYPE_dvsd ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    // The 16 bytes reach through wBitsPerSample, the last field read below, so a format block
    // without the trailing cbSize still passes.
    if (pmt->majortype != MEDIATYPE_Audio || pmt->subtype != MEDIASUBTYPE_PCM ||
        pmt->formattype != FORMAT_WaveFormatEx || pmt->cbFormat < 16)
      return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
    // These are the rates DvPackAudio has codes for; with another one it would return false on the
    // first frame and fail the stream.
    const bool rate = wf->nSamplesPerSec == 48000 || wf->nSamplesPerSec == 44100 || wf->nSamplesPerSec == 32000;
    // Deliver counts m_sound in pairs of 16-bit values, so mono or another sample width would
    // break its arithmetic.
    return rate && wf->nChannels == 2 && wf->wBitsPerSample == 16 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  bool Video() const { return m_video; }

 private:
  bool m_video;
};

class DvMuxOutputPin final : public CBaseOutputPin {
 public:
  DvMuxOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
      : CBaseOutputPin("DV Mux output", filter, lock, phr, L"AV Out") {}
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt->majortype == MEDIATYPE_Interleaved && pmt->subtype == MEDIASUBTYPE_dvsd ? S_OK
                                                                                          : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    // The packs stay zero in the offered format, since no frame has arrived while the pins are
    // connecting.
    DVINFO info{};
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Interleaved);
    pmt->SetSubtype(&MEDIASUBTYPE_dvsd);
    pmt->SetFormatType(&FORMAT_DvInfo);
    pmt->SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
    req->cBuffers = std::max<LONG>(req->cBuffers, 4);
    // The line system is known only once frames arrive, so buffers are sized for the larger PAL
    // frame and an NTSC frame leaves part of one unused.
    req->cbBuffer = static_cast<LONG>(kDvPalFrameBytes);
    if (req->cbAlign == 0) req->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(req, &actual);
    if (FAILED(hr)) return hr;
    // A smaller buffer is refused here because Deliver copies a whole frame without comparing
    // sizes.
    return actual.cbBuffer < req->cbBuffer ? E_FAIL : S_OK;
  }
};

class DvMux final : public CBaseFilter {
 public:
  explicit DvMux(HRESULT* phr)
      : CBaseFilter("DV Mux", nullptr, &m_lock, CLSID_DVMux, phr),
        m_video(this, &m_lock, phr, true),
        m_audio(this, &m_lock, phr, false),
        m_output(this, &m_lock, phr) {}

  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override {
    switch (n) {
      case 0: return &m_video;
      case 1: return &m_audio;
      case 2: return &m_output;
      default: return nullptr;
    }
  }

  HRESULT Pause() override {
    CAutoLock lock(&m_lock);
    // State is reset only when leaving Stopped. Pausing a running graph keeps the queued frames
    // and sound, and the frame number that stamps the output.
    if (m_State == State_Stopped) {
      std::lock_guard<std::mutex> io(m_io);
      if (!m_video.IsConnected() || !m_audio.IsConnected() || !m_output.IsConnected()) return VFW_E_NOT_CONNECTED;
      // The cast relies on DvMuxInputPin::CheckMediaType, which accepted nothing but a
      // WAVEFORMATEX of at least 16 bytes for this pin.
      const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(m_audio.CurrentMediaType().pbFormat);
      m_rate = static_cast<int>(wf->nSamplesPerSec);
      m_frames.clear();
      m_sound.clear();
      m_delivered = 0;
      m_videoEnded = m_audioEnded = m_ended = m_failed = false;
      m_running = true;
    }
    return CBaseFilter::Pause();
  }
  HRESULT Stop() override {
    CAutoLock lock(&m_lock);
    // The base class stops first, without m_io held: an input thread may hold m_io while it waits
    // in Deliver for an output buffer, and stopping the pins is what releases it. Locking m_io
    // before this call could deadlock.
    HRESULT hr = CBaseFilter::Stop();
    std::lock_guard<std::mutex> io(m_io);
    m_running = false;
    m_frames.clear();
    m_sound.clear();
    return hr;
  }

  // Queues a copy of the input and then sends whatever has become complete. Both input threads
  // come through here, and m_io stays held through the downstream delivery, so output frames keep
  // their order.
  HRESULT Take(DvMuxInputPin* pin, IMediaSample* sample) {
    std::lock_guard<std::mutex> io(m_io);
    if (!m_running || m_failed) return E_FAIL;
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p))) return E_FAIL;
    const LONG n = sample->GetActualDataLength();
    // An empty sample is accepted and ignored; it neither counts as a frame nor ends the stream.
    if (n <= 0) return S_OK;
    if (pin->Video()) {
      if (static_cast<size_t>(n) != kDvNtscFrameBytes && static_cast<size_t>(n) != kDvPalFrameBytes)
        return ReportStreamingFailure(this, &m_failed);
      m_frames.emplace_back(p, p + n);
    } else {
      // Sound after the last frame has no frame to go into.
      if (m_ended) return S_OK;
      const auto* s = reinterpret_cast<const std::int16_t*>(p);
      m_sound.insert(m_sound.end(), s, s + n / 2);
    }
    return Deliver();
  }
  // The end of either input can release output: once the sound has ended, waiting frames go out
  // padded with silence, and once the video has ended, the end of stream follows the last frame.
  HRESULT Ended(DvMuxInputPin* pin) {
    std::lock_guard<std::mutex> io(m_io);
    if (!m_running || m_failed) return S_OK;
    (pin->Video() ? m_videoEnded : m_audioEnded) = true;
    return Deliver();
  }

 private:
  // Every frame whose sound is here (or will not come) goes out with it,
  // stamped by its number; after the last frame the end of the stream.
  HRESULT Deliver() {
    while (!m_frames.empty()) {
      std::vector<BYTE>& frame = m_frames.front();
      // The line system comes from the frame's header here but from its size in DvPackAudio. If
      // the two disagree, the sample count falls outside the range allowed there and the stream
      // fails.
      const bool pal = DvFrameIsPal(frame.data(), frame.size());
      // The count varies so that rounding never builds up. At 48000 Hz NTSC the first five frames
      // take 1601, 1602, 1601, 1602 and 1602 samples, 8008 in all, which is exactly five frame
      // times.
      const int wanted = DvSamplesInFrame(m_delivered, m_rate, pal);
      const size_t have = m_sound.size() / 2;
      // A short queue holds the frame back until more sound arrives; after the end of the sound it
      // no longer does.
      if (have < static_cast<size_t>(wanted) && !m_audioEnded) return S_OK;
      // Zero-filled to the full count, so whatever the queue cannot supply is silence. The factor
      // 2 turns stereo pairs into single values.
      std::vector<std::int16_t> sound(2 * static_cast<size_t>(wanted), 0);
      const size_t take = std::min(have, static_cast<size_t>(wanted));
      std::copy(m_sound.begin(), m_sound.begin() + static_cast<std::ptrdiff_t>(2 * take), sound.begin());
      m_sound.erase(m_sound.begin(), m_sound.begin() + static_cast<std::ptrdiff_t>(2 * take));
      // The sound is written into the queued copy of the frame, over its old audio blocks, so the
      // upstream sample stays untouched.
      if (!DvPackAudio(frame.data(), frame.size(), m_rate, sound.data(), wanted))
        return ReportStreamingFailure(this, &m_failed);
      IMediaSample* out = nullptr;
      HRESULT hr = m_output.GetDeliveryBuffer(&out, nullptr, nullptr, 0);
      if (FAILED(hr) || out == nullptr) return ReportStreamingFailure(this, &m_failed);
      BYTE* p = nullptr;
      out->GetPointer(&p);
      std::memcpy(p, frame.data(), frame.size());
      out->SetActualDataLength(static_cast<LONG>(frame.size()));
      // Frame length in 100 ns units. Both times are computed from the frame number, so the end of
      // one frame is the start of the next: NTSC frame 2 runs from 667333 to 1001000.
      const double d = pal ? 400000.0 : 333666.67;
      REFERENCE_TIME t0 = static_cast<REFERENCE_TIME>(m_delivered * d);
      REFERENCE_TIME t1 = static_cast<REFERENCE_TIME>((m_delivered + 1) * d);
      out->SetTime(&t0, &t1);
      out->SetSyncPoint(TRUE);
      hr = m_output.Deliver(out);
      out->Release();
      // The frame is counted and removed before the result is looked at, so a failed delivery is
      // not repeated by the next call. The reference `frame` is invalid after the pop.
      ++m_delivered;
      m_frames.pop_front();
      if (FAILED(hr)) return hr;
    }
    // Reached with no frame waiting. m_ended lets the end of stream go out once, although the
    // audio input may still call in here after the video has ended.
    if (m_videoEnded && !m_ended) {
      m_ended = true;
      m_sound.clear();
      return m_output.DeliverEndOfStream();
    }
    return S_OK;
  }

  CCritSec m_lock;
  DvMuxInputPin m_video;
  DvMuxInputPin m_audio;
  DvMuxOutputPin m_output;
  // Guards the queues, counters and flags below. Where m_lock is needed too, it is taken first, as
  // in Pause and Stop.
  std::mutex m_io;
  std::deque<std::vector<BYTE>> m_frames;  // video frames waiting for their sound
  std::deque<std::int16_t> m_sound;        // interleaved stereo samples not yet laid into a frame
  int m_rate = 48000;
  // Frames sent since the last start from Stopped; it gives both the time stamps and each frame's
  // share of samples.
  std::int64_t m_delivered = 0;
  bool m_running = false;
  bool m_videoEnded = false, m_audioEnded = false, m_ended = false, m_failed = false;
};

}  // namespace

HRESULT CreateDvMux(REFIID riid, void** ppv) { return CreateFilterObject<DvMux>(riid, ppv); }

}  // namespace media

/*
 * Decodes one range of a sound file to 16-bit PCM while the reader is being constructed, then
 * hands it out in blocks of fixed length addressed by time. Decode runs a DirectShow graph that
 * ends in the private capture filter, whose pin collects samples on the graph's streaming thread
 * until the out point or the end of the file. Convert then brings the captured sound to the
 * output's channel count and rate, and the constructor trims it to the range. Times are in 100-ns
 * units throughout, and Block fills with silence wherever there is no sound.
 */
#include <render/AudioClipReader.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <com/comptr.h>
#include <dshow/streams.h>
#include <engine/ZtDsGraph.h>
#include <media/media.h>
#include <win/windows.h>

namespace {

// The decoded PCM of the file as it arrives, in the file's own rate and
// channel count, from the first sample at or after the in point.
struct Capture {
  // Guards pcm: Receive appends under it, and Decode takes it before converting. The done flag is
  // atomic instead, because Decode polls it without the lock.
  std::mutex lock;
  std::vector<std::int16_t> pcm;
  WAVEFORMATEX format{};
  std::int64_t in = 0, out = 0;
  // Start of the current segment in file time. Sample times count from it, so the two are added to
  // place a sample in the file.
  std::int64_t segment = 0;
  // Set once the first sound at or after the in point has been stored; from then on buffers are
  // appended whole, without looking at their times.
  bool started = false;
  std::atomic<bool> done{false};
};

class CCapturePin;

// A sink with a single input pin. It owns the pin, while the Capture belongs to Decode and is only
// referenced.
class CCaptureFilter : public CBaseFilter {
 public:
  explicit CCaptureFilter(Capture& capture, HRESULT* phr);
  ~CCaptureFilter() override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  CCritSec m_lock;
  CCapturePin* m_pPin = nullptr;
};

class CCapturePin : public CRenderedInputPin {
 public:
  CCapturePin(CCaptureFilter* pFilter, Capture& capture, HRESULT* phr)
      : CRenderedInputPin("Audio clip input", pFilter, &pFilter->m_lock, phr, L"In 0"), m_capture(capture) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (*pmt->Type() != MEDIATYPE_Audio || *pmt->Subtype() != MEDIASUBTYPE_PCM ||
        *pmt->FormatType() != FORMAT_WaveFormatEx || pmt->Format() == nullptr ||
        pmt->FormatLength() < 16)
      return VFW_E_TYPE_NOT_ACCEPTED;
    // The format block may be read only now that its kind, its pointer and its length of at least
    // 16 bytes have been checked.
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(pmt->Format());
    // Samples are stored as 16-bit integers, so no other width fits. Channels and rate must not be
    // zero because both are divisors later on.
    return wf->wBitsPerSample == 16 && wf->nChannels >= 1 && wf->nSamplesPerSec > 0 ? S_OK
                                                                                    : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT SetMediaType(const CMediaType* pmt) override {
    HRESULT hr = CRenderedInputPin::SetMediaType(pmt);
    // These 16 bytes end before cbSize, which stays zero. A channel count still at zero after the
    // run tells Decode that no format was ever agreed.
    if (SUCCEEDED(hr)) std::memcpy(&m_capture.format, pmt->Format(), 16);
    return hr;
  }
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
    m_capture.segment = tStart;
    return CRenderedInputPin::NewSegment(tStart, tStop, dRate);
  }
  HRESULT Receive(IMediaSample* pSample) override {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // Whatever the base class answers other than S_OK, such as during a flush, goes straight back
    // to the sender and the sample is not used.
    if (hr != S_OK) return hr;
    // S_FALSE tells the sender to stop delivering, since the range is already complete.
    if (m_capture.done) return S_FALSE;
    BYTE* pData = nullptr;
    if (FAILED(pSample->GetPointer(&pData)) || pData == nullptr) return S_OK;
    const WAVEFORMATEX& wf = m_capture.format;
    // Counts whole frames, one sample for each channel; an incomplete frame at the end of the
    // buffer is dropped.
    const long frames = pSample->GetActualDataLength() / wf.nBlockAlign;
    if (frames <= 0) return S_OK;
    REFERENCE_TIME t0 = 0, t1 = 0;
    const bool timed = SUCCEEDED(pSample->GetTime(&t0, &t1));
    std::lock_guard<std::mutex> lock(m_capture.lock);
    long skip = 0;
    if (!m_capture.started) {
      // The first sound may start before the in point (the seek lands on a
      // packet): what lies before it is cut.
      const std::int64_t start = timed ? t0 + m_capture.segment : m_capture.in;
      // Example at 44100 Hz: a buffer that starts 100000 units (10 ms) before the in point loses
      // its first 441 frames. Adding 0.5 rounds to the nearest frame.
      if (start < m_capture.in)
        skip = static_cast<long>((m_capture.in - start) * static_cast<double>(wf.nSamplesPerSec) / 1e7 + 0.5);
      // The buffer lies wholly before the in point. The started flag stays false, so the next
      // buffer is measured in the same way.
      if (skip >= frames) return S_OK;
      m_capture.started = true;
    }
    const auto* p = reinterpret_cast<const std::int16_t*>(pData) + skip * wf.nChannels;
    m_capture.pcm.insert(m_capture.pcm.end(), p, p + (frames - skip) * wf.nChannels);
    // Length of the captured sound in 100-ns units: 88200 stereo values at 44100 Hz are 44100
    // frames, or 10000000 units. The last buffer may run past the out point; the constructor cuts
    // that off.
    const double have = static_cast<double>(m_capture.pcm.size() / wf.nChannels) / wf.nSamplesPerSec * 1e7;
    if (m_capture.in + have >= m_capture.out) {
      m_capture.done = true;
      return S_FALSE;
    }
    return S_OK;
  }
  HRESULT EndOfStream() override {
    // A file that ends before the out point also has to release the waiting loop in Decode.
    m_capture.done = true;
    return CRenderedInputPin::EndOfStream();
  }

 private:
  Capture& m_capture;
};

CCaptureFilter::CCaptureFilter(Capture& capture, HRESULT* phr)
    : CBaseFilter("Audio clip capture", nullptr, &m_lock, GUID_NULL, phr) {
  // Created in the body, not in the initializer list, because the pin takes the address of this
  // filter's lock and a filter whose base is already built.
  m_pPin = new (std::nothrow) CCapturePin(this, capture, phr);
  if (m_pPin == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
}

CCaptureFilter::~CCaptureFilter() { delete m_pPin; }

CBasePin* CCaptureFilter::GetPin(int n) { return n == 0 ? m_pPin : nullptr; }

std::wstring Wide(const char* path) {
  // The length includes the terminating zero: "abc" gives 4, and the string is cut back to 3
  // below. A path that cannot be converted gives an empty string.
  const int n = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, path, -1, w.data(), n);
  w.resize(static_cast<size_t>(n - 1));
  return w;
}

// The captured PCM in the output channel count (a mono source plays on both
// channels at its own level, stereo becomes its average in mono), then in
// the output rate.
bool Convert(const Capture& c, const WAVEFORMATEX& output, std::vector<std::int16_t>& out) {
  // Sources with more than two channels contribute their first two only. Both buffers are
  // interleaved, so frame i starts at i times the channel count.
  const int inChannels = c.format.nChannels, outChannels = output.nChannels;
  const size_t frames = c.pcm.size() / static_cast<size_t>(inChannels);
  std::vector<std::int16_t> mixed(frames * static_cast<size_t>(outChannels));
  for (size_t i = 0; i < frames; ++i) {
    const std::int16_t* in = c.pcm.data() + i * inChannels;
    std::int16_t* o = mixed.data() + i * outChannels;
    if (outChannels == 1) {
      // The sum is formed as int and cannot overflow: 30000 and 30000 give 60000, halved to 30000.
      o[0] = inChannels == 1 ? in[0] : static_cast<std::int16_t>((in[0] + in[1]) / 2);
    } else {
      o[0] = in[0];
      o[1] = inChannels == 1 ? in[0] : in[1];
    }
  }
  if (c.format.nSamplesPerSec == output.nSamplesPerSec) {
    out = std::move(mixed);
    return true;
  }
  // One layout serves both sides of the resampler, as the channels were already matched above and
  // only the rate still differs.
  AVChannelLayout layout;
  av_channel_layout_default(&layout, outChannels);
  SwrContext* swr = nullptr;
  if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, static_cast<int>(output.nSamplesPerSec), &layout,
                          AV_SAMPLE_FMT_S16, static_cast<int>(c.format.nSamplesPerSec), 0, nullptr) < 0 ||
      swr_init(swr) < 0) {
    swr_free(&swr);
    return false;
  }
  const int inFrames = static_cast<int>(frames);
  // Room for all the resampler may deliver, with 64 spare frames; the flush below writes into what
  // the first call leaves free.
  const int capacity = swr_get_out_samples(swr, inFrames) + 64;
  out.assign(static_cast<size_t>(capacity) * outChannels, 0);
  uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data())};
  const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(mixed.data())};
  int n = swr_convert(swr, dst, capacity, src, inFrames);
  if (n >= 0) {
    // What the resampler still holds.
    uint8_t* rest[1] = {reinterpret_cast<uint8_t*>(out.data() + static_cast<size_t>(n) * outChannels)};
    const int m = swr_convert(swr, rest, capacity - n, nullptr, 0);
    if (m > 0) n += m;
  }
  swr_free(&swr);
  if (n < 0) return false;
  // Cuts the buffer from its estimated capacity to the frames really written, so that no padding
  // counts as sound.
  out.resize(static_cast<size_t>(n) * outChannels);
  return true;
}

}  // namespace

ZtAudioClipReader::ZtAudioClipReader(const char* pszPath, std::int64_t llIn, std::int64_t llOut,
                                     const WAVEFORMATEX& output)
    : m_llIn(std::max<std::int64_t>(llIn, 0)),
      m_llOut(llOut),
      m_nRate(static_cast<int>(output.nSamplesPerSec)),
      m_nChannels(std::clamp<int>(output.nChannels, 1, 2)) {
  // The block is counted in bytes, two for each sample.
  m_block.assign(static_cast<size_t>(kBlockFrames) * m_nChannels * 2, 0);
  m_hr = m_nRate > 0 && output.wBitsPerSample == 16 ? Decode(pszPath, output) : E_INVALIDARG;
  // Nothing past the out point is ever handed out.
  const auto frames = static_cast<std::size_t>(
      std::max<double>(0.0, std::floor(static_cast<double>(m_llOut - m_llIn) * m_nRate / 1e7 + 0.5)));
  // Example: a range of 10000000 units at 44100 Hz keeps 44100 frames, which is 88200 values in
  // stereo. Shorter sound is not padded here; Block supplies the silence.
  if (m_pcm.size() > frames * m_nChannels) m_pcm.resize(frames * m_nChannels);
}

// Runs the graph to its end before returning, so the caller waits for the whole decode. COM must
// already be initialized on the calling thread.
HRESULT ZtAudioClipReader::Decode(const char* pszPath, const WAVEFORMATEX& output) {
  ZtMediaRegisterFilters();
  ComPtr<IGraphBuilder> graph;
  HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(graph.GetAddressOf()));
  if (FAILED(hr)) return hr;
  ComPtr<IBaseFilter> source;
  hr = graph->AddSourceFilter(Wide(pszPath).c_str(), L"File 0", source.GetAddressOf());
  if (FAILED(hr)) return hr;
  Capture capture;
  capture.in = m_llIn;
  capture.out = m_llOut;
  auto* pFilter = new (std::nothrow) CCaptureFilter(capture, &hr);
  if (pFilter == nullptr) return E_OUTOFMEMORY;
  ComPtr<IBaseFilter> sink;
  // Takes the first reference to the new filter. It comes before the check of hr so that a filter
  // whose constructor reported an error is still released.
  pFilter->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(sink.GetAddressOf()));
  if (FAILED(hr)) return hr;
  hr = graph->AddFilter(sink.Get(), L"Audio Editor");
  if (FAILED(hr)) return hr;
  hr = DsGraph_Connect(graph.Get(), source.Get(), pFilter->m_pPin, FALSE, FALSE, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  ComPtr<IMediaFilter> timing;
  if (SUCCEEDED(graph->QueryInterface(IID_IMediaFilter, reinterpret_cast<void**>(timing.GetAddressOf()))))
    timing->SetSyncSource(nullptr);  // as fast as the file decodes
  ComPtr<IMediaSeeking> seeking;
  // The seek only saves time and its result is not needed: Receive drops timed sound before the in
  // point even when decoding starts at the beginning. No stop position is set, because Receive
  // ends the capture itself.
  if (m_llIn > 0 &&
      SUCCEEDED(graph->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.GetAddressOf())))) {
    LONGLONG start = m_llIn;
    seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(control.GetAddressOf()));
  graph->QueryInterface(IID_IMediaEvent, reinterpret_cast<void**>(events.GetAddressOf()));
  if (!control || !events) return E_NOINTERFACE;
  hr = control->Run();
  if (FAILED(hr)) return hr;
  HRESULT result = S_OK;
  // Each wait for an event lasts at most 20 ms, so the done flag set by the pin is noticed even
  // when the graph sends nothing.
  while (!capture.done) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&code, &p1, &p2, 20) == S_OK) {
      events->FreeEventParams(code, p1, p2);
      if (code == EC_COMPLETE || code == EC_USERABORT) break;
      if (code == EC_ERRORABORT) {
        // The event carries the error code. One that does not signal failure becomes E_FAIL, so an
        // aborted decode is never taken for success.
        result = static_cast<HRESULT>(p1) < 0 ? static_cast<HRESULT>(p1) : E_FAIL;
        break;
      }
    }
  }
  // Stopping first ends delivery, so the captured samples no longer change while they are
  // converted.
  control->Stop();
  if (FAILED(result)) return result;
  std::lock_guard<std::mutex> lock(capture.lock);
  // No format reached the pin. Returning here also keeps Convert from dividing by zero channels.
  if (capture.format.nChannels == 0) return VFW_E_NOT_CONNECTED;
  return Convert(capture, output, m_pcm) ? S_OK : E_FAIL;
}

// Returns the reader's own buffer, which the next call overwrites. The time is in the file's time,
// not counted from the in point.
void* ZtAudioClipReader::Block(std::int64_t llTime, int* pnSize) {
  std::int64_t first = static_cast<std::int64_t>(
      std::floor(static_cast<double>(llTime - m_llIn) * m_nRate / 1e7 + 0.5));
  // Block times are whole 100-ns units: a start within two frames of where
  // the last block ended continues it, so that no frame repeats or drops.
  if (m_nNext >= 0 && std::llabs(first - m_nNext) <= 2) first = m_nNext;
  // Remembered even for a block outside the sound, so that a run of consecutive calls stays
  // gapless.
  m_nNext = first + kBlockFrames;
  std::fill(m_block.begin(), m_block.end(), 0);
  const std::int64_t total = static_cast<std::int64_t>(Frames());
  // Only the overlap with the sound is copied. If first is -100, copying starts at frame 0 of the
  // sound and frame 100 of the block, leaving 100 silent frames in front.
  const std::int64_t from = std::max<std::int64_t>(first, 0);
  const std::int64_t to = std::min<std::int64_t>(first + kBlockFrames, total);
  if (to > from)
    std::memcpy(m_block.data() + (from - first) * m_nChannels * 2, m_pcm.data() + from * m_nChannels,
                static_cast<size_t>(to - from) * m_nChannels * 2);
  if (pnSize != nullptr) *pnSize = static_cast<int>(m_block.size());
  return m_block.data();
}

/*
 * Feeds what a render instance composes into a DirectShow graph, through a source filter with a
 * single output pin. The pin's worker thread calls FillBuffer for each sample; it has the instance
 * compose straight into the buffer, stamps the result, and ends the stream once the length worked
 * out in the constructor is reached. Picture and sound are separate filters with separate threads
 * that meet only in the instance, through the positions both report and the wait of the sound. The
 * instance is held by a plain pointer and has to outlive the filter.
 */
#include "ComposedSource.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include <dshow/output_queue.h>
#include <render/ZtDShowEditTarget.h>
#include <render/ZtDShowEncodingInst.h>

namespace {

class ComposedStream final : public CSourceStream {
 public:
  ComposedStream(HRESULT* phr, CSource* filter, ZtDShowEncodingInst* inst, int kind)
      : CSourceStream("Composed stream", phr, filter, kind == 0 ? L"Video" : L"Audio"),
        m_inst(inst),
        m_kind(kind) {
    m_frames = inst->GetFrameCount();
    const WAVEFORMATEX& wf = *inst->GetAudioFormat();
    // Beside pictures the sound lasts as long as the frames; alone, as the range.
    const double seconds = inst->m_pEditTarget->GetOutputType() == ZtOutputWav
                               ? static_cast<double>(inst->m_llStop - inst->m_llStart) / 1e7
                               : m_frames / inst->m_dFrameRate;
    // 300 frames at 25 per second last 12 s, which at 48000 Hz gives 576000 samples. Rounding
    // keeps a product that falls just under a whole number from losing a sample.
    m_samples = static_cast<std::int64_t>(std::llround(seconds * wf.nSamplesPerSec));
  }

  HRESULT GetMediaType(CMediaType* pmt) override {
    pmt->InitMediaType();
    if (m_kind == 0) {
      VIDEOINFOHEADER vih{};
      vih.bmiHeader = *m_inst->GetVideoFormat();
      vih.bmiHeader.biSizeImage = static_cast<DWORD>(m_inst->GetFrameBytes());
      // In units of 100 ns: 400000 at 25 frames per second. The sample stamps come from FrameTime
      // instead, so the rounding here does not add up over the movie.
      vih.AvgTimePerFrame = static_cast<REFERENCE_TIME>(std::llround(1e7 / m_inst->m_dFrameRate));
      pmt->SetType(&MEDIATYPE_Video);
      pmt->SetSubtype(&MEDIASUBTYPE_RGB24);
      pmt->SetFormatType(&FORMAT_VideoInfo);
      pmt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih));
      pmt->SetSampleSize(vih.bmiHeader.biSizeImage);
    } else {
      WAVEFORMATEX wf = *m_inst->GetAudioFormat();
      // Only the fixed structure is handed on, so it must not claim extra bytes behind it.
      wf.cbSize = 0;
      pmt->SetType(&MEDIATYPE_Audio);
      pmt->SetSubtype(&MEDIASUBTYPE_PCM);
      pmt->SetFormatType(&FORMAT_WaveFormatEx);
      pmt->SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof(wf));
      pmt->SetSampleSize(wf.nBlockAlign);
    }
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
    // Pictures waiting in the output queue keep their buffers, so composing the next one needs
    // others that are free.
    req->cBuffers = m_kind == 0 ? 6 : 8;
    req->cbBuffer = m_kind == 0 ? m_inst->GetFrameBytes() : m_inst->GetAudioBlockBytes();
    if (req->cbAlign == 0) req->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(req, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still grant less than asked. ComposeOutput gets a bare pointer
    // without a size, so a smaller buffer would be overrun.
    return actual.cbBuffer < req->cbBuffer ? E_FAIL : S_OK;
  }
  HRESULT OnThreadStartPlay() override {
    // Runs on the worker thread before its first FillBuffer, so a graph that is stopped and run
    // again starts over at the beginning of the range.
    m_next = 0;
    m_done = 0;
    return S_OK;
  }
  // The pictures go downstream from a queue of their own, so that the next
  // picture is composed while the last one is coded and written.
  HRESULT Active() override {
    m_stopping = false;
    if (m_kind == 0 && m_queue == nullptr && GetConnected() != nullptr) {
      HRESULT hr = S_OK;
      // FALSE and TRUE ask for a queue with its own thread, whatever the downstream pin says about
      // blocking. If it can't be made, Deliver falls back to the direct way.
      m_queue = new (std::nothrow) COutputQueue(GetConnected(), &hr, FALSE, TRUE);
      if (m_queue == nullptr || FAILED(hr)) {
        delete m_queue;
        m_queue = nullptr;
      }
    }
    // The base class starts the worker thread here, so the queue and the stop flag have to be
    // settled before.
    return CSourceStream::Active();
  }
  HRESULT Inactive() override {
    // Set before the base class waits for the worker, which might otherwise sit in the sound's
    // waiting loop. The queue goes only after that wait, when no thread can still deliver into it.
    m_stopping = true;
    HRESULT hr = CSourceStream::Inactive();
    delete m_queue;
    m_queue = nullptr;
    return hr;
  }
  HRESULT Deliver(IMediaSample* pSample) override {
    if (m_queue == nullptr) return CSourceStream::Deliver(pSample);
    pSample->AddRef();  // the queue takes this reference
    return m_queue->Receive(pSample);
  }
  HRESULT DeliverEndOfStream() override {
    if (m_queue == nullptr) return CSourceStream::DeliverEndOfStream();
    // The end goes through the queue as well, so that it can't overtake pictures still waiting
    // there.
    m_queue->EOS();
    return S_OK;
  }

  HRESULT FillBuffer(IMediaSample* s) override {
    BYTE* p = nullptr;
    if (FAILED(s->GetPointer(&p))) return E_FAIL;
    const std::int64_t start = m_inst->m_llStart;
    if (m_kind == 0) {
      if (m_next >= m_frames) {
        m_inst->SetStreamPosition(0, start + FrameTime(m_frames), true);
        // S_FALSE makes the base class send the end of the stream and leave its loop.
        return S_FALSE;
      }
      const std::int64_t t = start + FrameTime(m_next);
      m_inst->SetStreamPosition(0, t, false);
      m_inst->ComposeOutput(0, t, p);
      // The instance is asked in movie time, but the stamps count from zero. With a range start of
      // 50000000 and 25 frames per second, frame 3 is composed at 51200000 and stamped 1200000 to
      // 1600000. Its end uses the formula of the next start, so no gaps appear.
      REFERENCE_TIME t0 = FrameTime(m_next), t1 = FrameTime(m_next + 1);
      s->SetTime(&t0, &t1);
      s->SetActualDataLength(m_inst->GetFrameBytes());
      ++m_next;
    } else {
      const WAVEFORMATEX& wf = *m_inst->GetAudioFormat();
      if (m_done >= m_samples) {
        m_inst->SetStreamPosition(1, start + SampleTime(m_samples), true);
        return S_FALSE;
      }
      const std::int64_t t = start + m_next * m_inst->UnitDuration(1);
      // The sound waits while it runs ahead of the pictures.
      while (!m_stopping && m_inst->IsStreamAhead(1, t))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      m_inst->SetStreamPosition(1, t, false);
      m_inst->ComposeOutput(1, t, p);
      // 3000 samples go out as 1152, 1152 and 696. ComposeOutput isn't told of the shorter last
      // block; only the declared data length cuts it.
      const std::int64_t n = std::min<std::int64_t>(1152, m_samples - m_done);
      REFERENCE_TIME t0 = SampleTime(m_done), t1 = SampleTime(m_done + n);
      s->SetTime(&t0, &t1);
      s->SetActualDataLength(static_cast<LONG>(n * wf.nBlockAlign));
      m_done += n;
      ++m_next;
    }
    s->SetSyncPoint(TRUE);
    return S_OK;
  }

 private:
  REFERENCE_TIME FrameTime(std::int64_t i) const {
    return static_cast<REFERENCE_TIME>(i * 10000000.0 / m_inst->m_dFrameRate);
  }
  REFERENCE_TIME SampleTime(std::int64_t n) const {
    return static_cast<REFERENCE_TIME>(n * 10000000.0 / m_inst->GetAudioFormat()->nSamplesPerSec);
  }

  ZtDShowEncodingInst* m_inst;
  int m_kind;
  int m_frames = 0;
  std::int64_t m_samples = 0;
  std::int64_t m_next = 0;
  std::int64_t m_done = 0;
  // Atomic because the thread that stops the graph sets it while the worker reads it.
  std::atomic<bool> m_stopping{false};
  COutputQueue* m_queue = nullptr;
};

class ComposedSource final : public CSource {
 public:
  ComposedSource(ZtDShowEncodingInst* inst, int kind, HRESULT* phr)
      : CSource(kind == 0 ? "Video Editor" : "Audio Editor", nullptr, GUID_NULL, phr) {
    new (std::nothrow) ComposedStream(phr, this, inst, kind);  // owned by the filter
  }
};

}  // namespace

HRESULT ZtCreateComposedSource(ZtDShowEncodingInst* pInst, int nKind, IBaseFilter** ppFilter) {
  if (ppFilter == nullptr) return E_POINTER;
  *ppFilter = nullptr;
  HRESULT hr = S_OK;
  auto* f = new (std::nothrow) ComposedSource(pInst, nKind, &hr);
  if (f == nullptr) return E_OUTOFMEMORY;
  // A new filter starts without references. This temporary one lets the release below destroy it
  // on failure, while on success the reference from the query keeps it alive.
  f->NonDelegatingAddRef();
  // If the stream could not be allocated, hr still says success; the missing pin is the only sign.
  if (SUCCEEDED(hr) && f->GetPinCount() != 1) hr = E_OUTOFMEMORY;
  if (SUCCEEDED(hr)) hr = f->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
  f->NonDelegatingRelease();
  return hr;
}

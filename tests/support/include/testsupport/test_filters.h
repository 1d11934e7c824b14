// Small filters for graph tests: a push source of numbered frames with
// seeking, and a counting renderer that can hold samples back.
#pragma once

#include <testsupport/test_graph.h>
#include <testsupport/wave_format.h>

#include <dshow/streams.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace dstest {

// A video type: RGB24 (or another subtype) with a VIDEOINFOHEADER.
inline CMediaType VideoType(const GUID& subtype = MEDIASUBTYPE_RGB24, LONG w = 16, LONG h = 16, WORD bits = 24,
                            const GUID& format = FORMAT_VideoInfo) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&format);
  // Any format GUID other than FORMAT_VideoInfo2 gets a plain VIDEOINFOHEADER block, even one that
  // names another format.
  if (format == FORMAT_VideoInfo2) {
    VIDEOINFOHEADER2 vih{};
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = w;
    vih.bmiHeader.biHeight = h;
    vih.bmiHeader.biBitCount = bits;
    vih.bmiHeader.biPlanes = 1;
    vih.AvgTimePerFrame = 400000;
    mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih));
  } else {
    VIDEOINFOHEADER vih{};
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = w;
    vih.bmiHeader.biHeight = h;
    vih.bmiHeader.biBitCount = bits;
    vih.bmiHeader.biPlanes = 1;
    // With the defaults this is 16 * 16 * 24 / 8 = 768 bytes; rows are not padded to four bytes
    // here.
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(w * h * bits / 8);
    vih.AvgTimePerFrame = 400000;
    // SetFormat copies the block, so the local header may go out of scope.
    mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih));
  }
  return mt;
}

inline CMediaType AudioType(const GUID& subtype = MEDIASUBTYPE_PCM, WORD tag = WAVE_FORMAT_PCM) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  WAVEFORMATEX wfx = zt_test::PcmFormat(48000, 2);
  // Only the tag changes; the other fields keep the 48000 Hz stereo values, whatever subtype is
  // asked for.
  wfx.wFormatTag = tag;
  mt.SetFormat(reinterpret_cast<BYTE*>(&wfx), sizeof(wfx));
  return mt;
}

constexpr REFERENCE_TIME kFrame = 400000;  // 40 ms

class PushStream;

// The seeking half of PushStream: CSourceSeeking keeps the positions and calls ChangeStart after a
// seek, which makes the stream start over. A new stop or rate is accepted without any effect on
// what is delivered.
class PushSeeking final : public CSourceSeeking {
 public:
  PushSeeking(PushStream* stream, CCritSec* lock) : CSourceSeeking("Push seeking", nullptr, nullptr, lock), m_stream(stream) {}
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }
  REFERENCE_TIME Start() { CAutoLock l(m_pLock); return m_rtStart; }
  // Moves the stop along with the duration, so the range covers the whole stream until somebody
  // sets a stop. It takes no lock, so it belongs to the set-up before the graph can seek.
  void SetDuration(REFERENCE_TIME d) { m_rtDuration = d; m_rtStop = d; }

 private:
  PushStream* m_stream;
};

// One output stream of `frames` numbered frames (the first 4 bytes of each
// sample hold the frame number), 40 ms each, stamped from the segment start.
class PushStream final : public CSourceStream {
 public:
  PushStream(HRESULT* phr, CSource* filter, int frames, CMediaType mt, LONG buffers)
      : CSourceStream("Push stream", phr, filter, L"Out"), m_frames(frames), m_mt(mt), m_buffers(buffers),
        m_seeking(nullptr) {}
  ~PushStream() override { if (m_seekUnk) m_seekUnk->Release(); }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // Seeking is offered only after EnableSeeking has made the seeker; before that the base class
    // answers the query.
    if (riid == IID_IMediaSeeking && m_seekUnk) return m_seekUnk->QueryInterface(riid, ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT GetMediaType(CMediaType* pmt) override { return pmt->Set(m_mt); }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
    // Count and size replace whatever the downstream pin asked for. Its alignment is kept, except
    // that zero, which stands for no wish, becomes 1 because an allocator needs a positive
    // alignment.
    req->cBuffers = m_buffers;
    req->cbBuffer = bufferSize;
    if (req->cbAlign == 0) req->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(req, &actual);
  }
  HRESULT OnThreadStartPlay() override {
    std::lock_guard<std::mutex> l(m_posMutex);
    // The start comes from the last seek: the streaming thread does not take
    // the seeking lock, which a seek holds while it waits for this thread.
    m_next = m_startFrame;
    m_segmentStart = m_next;
    // The segment carries the absolute position while sample times count from it. After a seek to
    // frame 3 the segment starts at 1200000, and frame 3 itself is stamped 0 to 400000.
    REFERENCE_TIME start = m_next * kFrame;
    DeliverNewSegment(start, m_frames * kFrame, 1.0);
    return S_OK;
  }
  HRESULT FillBuffer(IMediaSample* s) override {
    std::lock_guard<std::mutex> l(m_posMutex);
    // S_FALSE tells the CSourceStream loop that the stream is over, and it then delivers the end
    // of stream.
    if (m_next >= m_frames) return S_FALSE;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    if (fill) {
      // The callback runs on the streaming thread with m_posMutex held, so it must not seek this
      // stream: Restart takes the same mutex.
      fill(m_next, p, s->GetSize());
      s->SetActualDataLength(s->GetSize());
    } else {
      std::memcpy(p, &m_next, sizeof(int));
      s->SetActualDataLength(sizeof(int));
    }
    REFERENCE_TIME t0 = (m_next - m_segmentStart) * kFrame, t1 = t0 + kFrame;
    s->SetTime(&t0, &t1);
    s->SetSyncPoint(TRUE);
    ++m_next;
    return S_OK;
  }
  void EnableSeeking(CCritSec* lock) {
    // The seeker has no outer unknown and starts with a reference count of zero. The AddRef below
    // takes the first reference, which the destructor gives back.
    m_seeking = new PushSeeking(this, lock);
    m_seeking->SetDuration(m_frames * kFrame);
    m_seekUnk = m_seeking->GetNonDelegatingUnknown();
    m_seekUnk->AddRef();
  }
  // Read when the allocator is set up, so a test changes it before connecting the pin. Without a
  // fill function it must hold at least the four bytes of the frame number.
  LONG bufferSize = 64;
  // Fills each sample's whole buffer instead of writing the frame number.
  std::function<void(int frame, BYTE* data, LONG size)> fill;

  // Restart delivery from the seeker's start (called under the seeking lock).
  HRESULT Restart() {
    {
      // The division rounds down to a whole frame: a seek to 1000000 gives 1000000 / 400000 =
      // frame 2. The mutex is let go before Stop, since the worker may need it in FillBuffer
      // before it can answer the stop command.
      std::lock_guard<std::mutex> l(m_posMutex);
      m_startFrame = static_cast<int>(m_seeking->Start() / kFrame);
    }
    // Without a worker thread the stored frame is enough; OnThreadStartPlay picks it up when
    // streaming begins.
    if (!ThreadExists()) return S_OK;
    // The order matters. The flush frees a worker blocked downstream, which Stop would otherwise
    // wait for; the flush ends only once the worker is idle, so no old sample follows it; Pause
    // then starts the loop again through OnThreadStartPlay.
    DeliverBeginFlush();
    Stop();
    DeliverEndFlush();
    return Pause();
  }

 private:
  int m_frames;
  CMediaType m_mt;
  LONG m_buffers;
  // Guards the three positions below, which the seeking thread and the streaming thread share.
  std::mutex m_posMutex;
  int m_next = 0;
  int m_segmentStart = 0;
  int m_startFrame = 0;
  PushSeeking* m_seeking;
  IUnknown* m_seekUnk = nullptr;
};

class PushSource final : public CSource {
 public:
  PushSource(int frames, CMediaType mt = VideoType(), LONG buffers = 2, bool seekable = false)
      : CSource("Push source", nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    // The CSourceStream constructor adds the pin to this filter, which is why nothing here deletes
    // it.
    m_stream = new PushStream(&hr, this, frames, mt, buffers);
    if (seekable) m_stream->EnableSeeking(&m_seekLock);
  }
  PushStream* Stream() { return m_stream; }
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
  CCritSec m_seekLock;

 private:
  PushStream* m_stream;  // owned by CSource
};

// Defined down here because it needs the complete PushStream.
inline HRESULT PushSeeking::ChangeStart() { return m_stream->Restart(); }

class CountingRenderer;

// The input pin does the recording, but all it records lives in the renderer under the renderer's
// mutex, where the test can wait for it.
class CountingPin final : public CRenderedInputPin {
 public:
  CountingPin(CountingRenderer* r, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT Receive(IMediaSample* s) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

 private:
  CountingRenderer* m_r;
};

// Counts what it receives; with a hold count it keeps that many samples (their
// buffers do not go back to the allocator) and, with a gate, blocks in Receive
// after `gateAfter` samples until released or flushed.
class CountingRenderer final : public CBaseFilter {
 public:
  explicit CountingRenderer(const GUID& major = MEDIATYPE_Video, const GUID& subtype = GUID_NULL)
      : CBaseFilter("Counting renderer", nullptr, &m_lock, GUID_NULL), m_major(major), m_subtype(subtype),
        m_pin(this, &m_lock, nullptr) {}
  // Both releases happen in the body, while m_pin, which the pass-through refers to, still exists.
  ~CountingRenderer() override {
    ReleaseHeld();
    if (m_pass) m_pass->Release();
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
  IPin* Pin() { return &m_pin; }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
      // Made at the first query and then reused. It is aggregated with this filter, so m_pass has
      // to be its non-delegating unknown: a query through the delegating one would come straight
      // back to this method.
      if (!m_pass) {
        CPosPassThru* pass = nullptr;
        const HRESULT hr = CPosPassThru::Create("Renderer seeking", GetOwner(), &m_pin, &pass);
        if (FAILED(hr)) return hr;
        m_pass = pass->GetNonDelegatingUnknown();  // the reference Create took
      }
      return m_pass->QueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  void ReleaseHeld() {
    std::vector<IMediaSample*> held;
    {
      std::lock_guard<std::mutex> l(mutex);
      // Takes the list under the mutex but releases the samples outside it, because a release runs
      // allocator code and can wake the upstream thread. holdCount stays as it is, so later
      // samples are held again until that many are kept.
      held.swap(m_held);
    }
    for (auto* s : held) s->Release();
  }
  void OpenGate() {
    std::lock_guard<std::mutex> l(mutex);
    gateAfter = -1;
    cv.notify_all();
  }
  // Waits until n samples arrived (or the stream ended).
  void WaitFor(int n) {
    std::unique_lock<std::mutex> l(mutex);
    // The end of the stream also ends the wait, so the caller has to check how many frames there
    // are. The count runs on across seeks and flushes, as frames is never cleared here.
    cv.wait(l, [&] { return static_cast<int>(frames.size()) >= n || eos; });
  }
  void WaitBlocked() {
    std::unique_lock<std::mutex> l(mutex);
    cv.wait(l, [&] { return blocked; });
  }

  // Guards the public fields below and m_held; a test that reads them while the graph is streaming
  // has to lock it too.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> frames;
  std::vector<REFERENCE_TIME> starts;
  std::vector<REFERENCE_TIME> segments;
  std::vector<LONG> lengths;
  std::vector<BYTE> lastData;
  int eosCount = 0;
  bool eos = false;
  bool flushing = false;
  bool blocked = false;
  // Holding as many samples as the allocator has buffers stalls the source: with 2 here and
  // PushSource's default of 2 buffers, directly connected, no third frame comes until ReleaseHeld.
  int holdCount = 0;
  // Negative means no gate, 0 stops the very first sample, and 3 lets three through and blocks the
  // fourth.
  int gateAfter = -1;

 private:
  friend class CountingPin;
  CCritSec m_lock;
  GUID m_major;
  GUID m_subtype;
  CountingPin m_pin;
  IUnknown* m_pass = nullptr;
  std::vector<IMediaSample*> m_held;
};

inline CountingPin::CountingPin(CountingRenderer* r, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin("Counting pin", r, lock, phr, L"In"), m_r(r) {}

inline HRESULT CountingPin::CheckMediaType(const CMediaType* pmt) {
  if (*pmt->Type() != m_r->m_major) return S_FALSE;
  return (m_r->m_subtype == GUID_NULL || *pmt->Subtype() == m_r->m_subtype) ? S_OK : S_FALSE;
}

inline HRESULT CountingPin::Receive(IMediaSample* s) {
  HRESULT hr = CBaseInputPin::Receive(s);
  // The base class refuses samples during a flush, among other cases; those are not counted.
  if (hr != S_OK) return hr;
  std::unique_lock<std::mutex> l(m_r->mutex);
  // The gate comes before the recording, so a blocked sample is not yet in frames. The wait gives
  // up the mutex, which lets OpenGate or BeginFlush get in and end it.
  if (m_r->gateAfter >= 0 && static_cast<int>(m_r->frames.size()) >= m_r->gateAfter) {
    m_r->blocked = true;
    m_r->cv.notify_all();
    m_r->cv.wait(l, [&] { return m_r->gateAfter < 0 || m_r->flushing; });
    m_r->blocked = false;
    // A sample caught by a flush is dropped unrecorded, and S_FALSE tells the source to stop
    // sending.
    if (m_r->flushing) return S_FALSE;
  }
  BYTE* p = nullptr;
  s->GetPointer(&p);
  // Samples shorter than an int are recorded as frame -1, which keeps frames, lengths and starts
  // in step.
  int frame = -1;
  if (s->GetActualDataLength() >= static_cast<LONG>(sizeof(int))) std::memcpy(&frame, p, sizeof(int));
  // A sample without time stamps leaves these untouched and is recorded as starting at 0.
  REFERENCE_TIME t0 = 0, t1 = 0;
  s->GetTime(&t0, &t1);
  m_r->frames.push_back(frame);
  m_r->lengths.push_back(s->GetActualDataLength());
  m_r->lastData.assign(p, p + s->GetActualDataLength());
  m_r->starts.push_back(t0);
  if (static_cast<int>(m_r->m_held.size()) < m_r->holdCount) {
    // The extra reference keeps the buffer from its allocator until ReleaseHeld.
    s->AddRef();
    m_r->m_held.push_back(s);
  }
  m_r->cv.notify_all();
  return S_OK;
}

inline HRESULT CountingPin::EndOfStream() {
  {
    std::lock_guard<std::mutex> l(m_r->mutex);
    ++m_r->eosCount;
    m_r->eos = true;
    m_r->cv.notify_all();
  }
  return CRenderedInputPin::EndOfStream();
}

inline HRESULT CountingPin::BeginFlush() {
  {
    std::lock_guard<std::mutex> l(m_r->mutex);
    // Set before the base class is told, to wake a Receive waiting at the gate; otherwise the Stop
    // in PushStream::Restart would wait for a thread that never returns.
    m_r->flushing = true;
    m_r->cv.notify_all();
  }
  return CRenderedInputPin::BeginFlush();
}

inline HRESULT CountingPin::EndFlush() {
  {
    std::lock_guard<std::mutex> l(m_r->mutex);
    m_r->flushing = false;
    // Cleared so that WaitFor waits for data again after a seek; eosCount keeps the total.
    m_r->eos = false;
  }
  return CRenderedInputPin::EndFlush();
}

inline HRESULT CountingPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  {
    std::lock_guard<std::mutex> l(m_r->mutex);
    m_r->segments.push_back(tStart);
  }
  return CRenderedInputPin::NewSegment(tStart, tStop, dRate);
}

// A transform that takes any of `in` (major, subtype and, when set, format
// type must match) and offers `out` in order; samples are copied through.
class TestTransform final : public CTransformFilter {
 public:
  TestTransform(REFCLSID clsid, std::vector<CMediaType> in, std::vector<CMediaType> out)
      : CTransformFilter("Test transform", nullptr, clsid), m_in(std::move(in)), m_out(std::move(out)) {}
  static bool Matches(const CMediaType& want, const CMediaType* got) {
    // A wanted type without a format type accepts every format, but major type and subtype must
    // always be equal.
    return *got->Type() == *want.Type() && *got->Subtype() == *want.Subtype() &&
           (*want.FormatType() == GUID_NULL || *got->FormatType() == *want.FormatType());
  }
  HRESULT CheckInputType(const CMediaType* mt) override {
    for (auto& t : m_in)
      if (Matches(t, mt)) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    if (CheckInputType(in) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    // The output's format type is not compared, unlike the input's.
    for (auto& t : m_out)
      if (*out->Type() == *t.Type() && *out->Subtype() == *t.Subtype()) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0) return E_INVALIDARG;
    // This is a success code that ends the enumeration, whereas a negative index is an error.
    if (i >= static_cast<int>(m_out.size())) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_out[static_cast<size_t>(i)]);
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
    p->cBuffers = 2;
    p->cbBuffer = 64;
    if (p->cbAlign == 0) p->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    return a->SetProperties(p, &actual);
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE *pi = nullptr, *po = nullptr;
    in->GetPointer(&pi);
    out->GetPointer(&po);
    LONG n = in->GetActualDataLength();
    // Only payload and length are copied here; CTransformFilter carries over the time stamps and
    // flags when it prepares the output sample.
    std::memcpy(po, pi, static_cast<size_t>(n));
    out->SetActualDataLength(n);
    return S_OK;
  }
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }

 private:
  std::vector<CMediaType> m_in, m_out;
};

}  // namespace dstest

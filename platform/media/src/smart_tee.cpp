// The Smart Tee: one video stream in ("Input"), the same stream out on
// "Capture" with its times, and on "Preview" without times, so that a preview
// renderer shows each picture as it comes instead of waiting for its time on
// the graph clock. Neither output copies the picture: "Capture" passes the
// input sample on, "Preview" a sample that shares its buffer.
#include <algorithm>
#include <new>

#include <media/writers.h>

#include "filters.h"

namespace media {
namespace {

// Fans each sample and stream event that reaches one input pin out to whichever of two output pins
// are connected. A sample goes from the input's Receive through Take to each output's Send,
// capture first, and only the capture's result returns upstream. Samples and the end of the stream
// run under m_receive and so stay in order; flushes and new segments do not take it. The outputs
// offer and accept just the input's current type, so the input has to be connected before them.
class SmartTee;

// A sample over another sample's buffer, holding it until the last release,
// with no times of its own.
class SharedSample final : public CMediaSample {
 public:
  explicit SharedSample(IMediaSample* inner) : CMediaSample("Smart Tee preview", nullptr, nullptr), m_inner(inner) {
    m_inner->AddRef();
    BYTE* p = nullptr;
    // The pointer is borrowed from the inner sample, which the reference taken above keeps alive.
    if (SUCCEEDED(inner->GetPointer(&p))) SetPointer(p, inner->GetSize());
    SetActualDataLength(inner->GetActualDataLength());
    // S_FALSE means "no" here but is a success code, so both flags are compared with S_OK.
    SetSyncPoint(inner->IsSyncPoint() == S_OK);
    SetDiscontinuity(inner->IsDiscontinuity() == S_OK);
  }
  ~SharedSample() override { m_inner->Release(); }
  // With no allocator to go back to, the sample deletes itself at zero, and its destructor then
  // lets go of the inner one.
  ULONG Release() override {
    const LONG r = --m_cRef;
    if (r == 0) delete this;
    return static_cast<ULONG>(r);
  }

 private:
  IMediaSample* m_inner;
};

class TeeOutputPin final : public CBaseOutputPin {
 public:
  TeeOutputPin(SmartTee* tee, CCritSec* lock, HRESULT* phr, LPCWSTR name);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override;
  // The sample itself, or without its times, to the connected pin.
  HRESULT Send(IMediaSample* in, bool timed);

 private:
  SmartTee* m_tee;
};

class TeeInputPin final : public CBaseInputPin {
 public:
  TeeInputPin(SmartTee* tee, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    // DecideBufferSize relies on this null check when it reads the format block.
    return pmt->majortype == MEDIATYPE_Video && pmt->pbFormat != nullptr ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

 private:
  SmartTee* m_tee;
};

class SmartTee final : public CBaseFilter {
 public:
  explicit SmartTee(HRESULT* phr)
      : CBaseFilter("Smart Tee", nullptr, &m_lock, CLSID_SmartTee, phr),
        m_input(this, &m_lock, phr),
        m_capture(this, &m_lock, phr, L"Capture"),
        m_preview(this, &m_lock, phr, L"Preview") {}

  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override {
    switch (n) {
      case 0: return &m_input;
      case 1: return &m_capture;
      case 2: return &m_preview;
      default: return nullptr;
    }
  }
  // Null until the input is connected. The pointer is to the pin's own type, not to a copy.
  const CMediaType* InputType() { return m_input.IsConnected() ? &m_input.CurrentMediaType() : nullptr; }

  // The preview is served even when the capture fails, and with no capture connected the result is
  // S_OK, so a preview alone keeps the stream going.
  HRESULT Take(IMediaSample* sample) {
    HRESULT hr = m_capture.IsConnected() ? m_capture.Send(sample, true) : S_OK;
    // What the preview makes of its copy does not concern the capture.
    if (m_preview.IsConnected()) m_preview.Send(sample, false);
    return hr;
  }
  template <class F>
  void ForOutputs(F&& f) {
    if (m_capture.IsConnected()) f(m_capture);
    if (m_preview.IsConnected()) f(m_preview);
  }
  // Held for the whole delivery of a sample, so the end of the stream cannot overtake one.
  // BeginFlush does not take it, since a delivery blocked downstream would be holding it.
  CCritSec m_receive;

 private:
  // Declared before the pins, which keep its address: it is built before them and destroyed after
  // them.
  CCritSec m_lock;
  TeeInputPin m_input;
  TeeOutputPin m_capture;
  TeeOutputPin m_preview;
};

TeeOutputPin::TeeOutputPin(SmartTee* tee, CCritSec* lock, HRESULT* phr, LPCWSTR name)
    : CBaseOutputPin("Smart Tee output", tee, lock, phr, name), m_tee(tee) {}

HRESULT TeeOutputPin::CheckMediaType(const CMediaType* pmt) {
  const CMediaType* in = m_tee->InputType();
  return in != nullptr && *pmt == *in ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TeeOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  const CMediaType* in = m_tee->InputType();
  if (in == nullptr) return VFW_E_NOT_CONNECTED;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  *pmt = *in;
  return S_OK;
}

HRESULT TeeOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) {
  const CMediaType* in = m_tee->InputType();
  // The larger of the type's sample size and biSizeImage counts. With a sample size of 0 and a
  // biSizeImage of 921600 the result is 921600; with both 0 it falls back to 1048576 bytes. Send
  // takes no buffer from this allocator, as the pictures stay in the input's buffers.
  LONG size = in != nullptr ? static_cast<LONG>(in->GetSampleSize()) : 0;
  if (in != nullptr && in->formattype == FORMAT_VideoInfo && in->cbFormat >= sizeof(VIDEOINFOHEADER))
    size = std::max<LONG>(size, static_cast<LONG>(reinterpret_cast<const VIDEOINFOHEADER*>(in->pbFormat)->bmiHeader.biSizeImage));
  if (size <= 0) size = 1 << 20;
  // The connected pin's wishes are only raised to these minimums, never lowered.
  if (req->cBuffers < 2) req->cBuffers = 2;
  if (req->cbBuffer < size) req->cbBuffer = size;
  if (req->cbAlign < 1) req->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = alloc->SetProperties(req, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < size ? E_FAIL : S_OK;
}

HRESULT TeeOutputPin::Send(IMediaSample* in, bool timed) {
  if (timed) return Deliver(in);
  auto* out = new (std::nothrow) SharedSample(in);
  if (out == nullptr) return E_OUTOFMEMORY;
  // This reference lasts across Deliver. If the receiver keeps the sample, the Release below
  // leaves it alive until the receiver's own last release.
  out->AddRef();
  const HRESULT hr = Deliver(out);
  out->Release();
  return hr;
}

TeeInputPin::TeeInputPin(SmartTee* tee, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("Smart Tee input", tee, lock, phr, L"Input"), m_tee(tee) {}

HRESULT TeeInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lock(&m_tee->m_receive);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // A flushing input answers S_FALSE, a success code, so anything but S_OK must stop the sample
  // here.
  if (hr != S_OK) return hr;
  return m_tee->Take(pSample);
}
HRESULT TeeInputPin::EndOfStream() {
  CAutoLock lock(&m_tee->m_receive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_tee->ForOutputs([](TeeOutputPin& p) { p.DeliverEndOfStream(); });
  return S_OK;
}
HRESULT TeeInputPin::BeginFlush() {
  // The input turns samples away first, so no new ones follow the flush into the outputs.
  HRESULT hr = CBaseInputPin::BeginFlush();
  m_tee->ForOutputs([](TeeOutputPin& p) { p.DeliverBeginFlush(); });
  return hr;
}
HRESULT TeeInputPin::EndFlush() {
  // The reverse of BeginFlush: the outputs leave the flush before the input takes samples again.
  m_tee->ForOutputs([](TeeOutputPin& p) { p.DeliverEndFlush(); });
  return CBaseInputPin::EndFlush();
}
HRESULT TeeInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tee->ForOutputs([&](TeeOutputPin& p) { p.DeliverNewSegment(tStart, tStop, dRate); });
  return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

}  // namespace

HRESULT CreateSmartTee(REFIID riid, void** ppv) { return CreateFilterObject<SmartTee>(riid, ppv); }

}  // namespace media

// CBaseSink: what the graph's sinks share (the renderers and writers whose
// one input pin is where samples end). A sink says which media types its
// pin takes (CheckInputType) and what becomes of each sample that passed the
// pin's checks (OnReceive); its pin is a CSinkInputPin, or a class derived
// from one for what a pin does beyond that. A sink that lets the graph seek
// through it answers IMediaSeeking and IMediaPosition with
// QueryUpstreamPosition: a pass-through to the filter upstream of its pin,
// made on the first request and kept until the sink goes.
#pragma once

#include <dshow/base_filter.h>
#include <dshow/seeking.h>

class CBaseSink {
 public:
  CBaseSink() = default;
  CBaseSink(const CBaseSink&) = delete;
  CBaseSink& operator=(const CBaseSink&) = delete;
  virtual ~CBaseSink();

  // S_OK when the pin takes the type.
  virtual HRESULT CheckInputType(const CMediaType* pmt) = 0;
  // A sample that the pin accepted (streaming, not flushing).
  virtual HRESULT OnReceive(IMediaSample* pSample) = 0;

 protected:
  static bool IsPositionInterface(REFIID riid) { return riid == IID_IMediaSeeking || riid == IID_IMediaPosition; }
  // For riid IMediaSeeking or IMediaPosition: the pass-through of pin, which
  // aggregating owner's references count on. The caller holds the lock that
  // guards the sink's state.
  HRESULT QueryUpstreamPosition(LPCSTR name, IUnknown* owner, IPin* pin, REFIID riid, void** ppv);

 private:
  CPosPassThru* m_pPosition = nullptr;
};

// An input pin that hands its media types and samples to its sink.
// PinBase is CRenderedInputPin for a sink that ends the stream (end of
// stream becomes EC_COMPLETE), CBaseInputPin for one that passes it on.
template <class PinBase = CRenderedInputPin>
class CSinkInputPin : public PinBase {
 public:
  CSinkInputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                CBaseSink* pSink)
      : PinBase(pObjectName, pFilter, pLock, phr, pName), m_pSink(pSink) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override { return m_pSink->CheckInputType(pmt); }
  HRESULT Receive(IMediaSample* pSample) override {
    const HRESULT hr = PinBase::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_pSink->OnReceive(pSample);
  }

 protected:
  CBaseSink* m_pSink;
};

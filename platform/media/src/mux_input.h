// What the multiplexing filters (AVI Mux, DV Mux) share: an input pin that
// hands every sample and the end of its stream to its filter without
// blocking (the filter queues what it cannot write yet), and the report of
// the first failure while streaming.
#pragma once

#include <dshow/streams.h>

namespace media {

// Pin is the derived pin class; Mux has Take(Pin*, IMediaSample*) and
// Ended(Pin*).
template <class Mux, class Pin>
class MuxInputPin : public CBaseInputPin {
 public:
  MuxInputPin(const char* objectName, Mux* mux, CCritSec* lock, HRESULT* phr, LPCWSTR name)
      : CBaseInputPin(objectName, mux, lock, phr, name), m_mux(mux) {}
  HRESULT Receive(IMediaSample* pSample) override {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    return m_mux->Take(static_cast<Pin*>(this), pSample);
  }
  HRESULT EndOfStream() override {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_mux->Ended(static_cast<Pin*>(this));
  }
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

 protected:
  Mux* m_mux;
};

// The graph hears of the first failure once (an error abort); E_FAIL.
inline HRESULT ReportStreamingFailure(CBaseFilter* filter, bool* failed) {
  if (!*failed) {
    *failed = true;
    filter->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
  }
  return E_FAIL;
}

}  // namespace media

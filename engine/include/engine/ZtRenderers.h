// The engine's own renderers that end its probe and grab graphs: null video
// and audio renderers that drop every sample, the frame-grab renderer, and
// the frame grabber built around it.
#pragma once

#include <dshow/streams.h>
#include <engine/ZtObject.h>

#include <atomic>
#include <vector>

// Hands out one decoded picture; the pixels are valid only during the call.
using ZtFrameProc = int (*)(void* pContext, int nReserved, const BITMAPINFOHEADER* pFormat, const void* pBits);

// The shape the three renderers share: an owner object that aggregates one
// filter and its single input pin.
class CSimpleRendererOwner : public CUnknown {
 public:
  ~CSimpleRendererOwner() override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  IBaseFilter* GetFilter() { return static_cast<IBaseFilter*>(m_pFilter); }

  CBaseFilter* m_pFilter = nullptr;
  CBasePin* m_pPin = nullptr;
  CCritSec m_Lock;         // the filter's and the pin's lock
  CCritSec m_ReceiveLock;  // held while a sample or end of stream is handled
  CPosPassThru* m_pPosition = nullptr;

 protected:
  CSimpleRendererOwner(LPCSTR pName, IUnknown* pUnk);
};

class CNullVideoRenderer : public CSimpleRendererOwner {
 public:
  CNullVideoRenderer(IUnknown* pUnk, HRESULT* phr);
};

class CNullAudioRenderer : public CSimpleRendererOwner {
 public:
  CNullAudioRenderer(IUnknown* pUnk, HRESULT* phr);
};

class CFrameGrabRenderer : public CSimpleRendererOwner {
 public:
  CFrameGrabRenderer(IUnknown* pUnk, HRESULT* phr);
  ~CFrameGrabRenderer() override;

  BITMAPINFOHEADER m_FrameHeader{};
  ZtFrameProc m_pCallback = nullptr;  // set and cleared under the receive lock
  void* m_pContext = nullptr;
  std::atomic<int> m_nDone{0};
  HANDLE m_hArrived = nullptr;  // set once the picture is handed over
  std::vector<BYTE> m_Before;  // the last picture that ended before the seek point
};

// The filters of the three renderers.
class CSimpleRendererFilter : public CBaseFilter {
 public:
  CSimpleRendererFilter(CSimpleRendererOwner* pOwner);
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pOwner->m_pPin : nullptr; }

 protected:
  CSimpleRendererOwner* m_pOwner;
};
class CNullVideoRendererFilter final : public CSimpleRendererFilter {
  using CSimpleRendererFilter::CSimpleRendererFilter;
};
class CNullAudioRendererFilter final : public CSimpleRendererFilter {
  using CSimpleRendererFilter::CSimpleRendererFilter;
};
class CFrameGrabRendererFilter final : public CSimpleRendererFilter {
  using CSimpleRendererFilter::CSimpleRendererFilter;
};

// The pins' common part: "Input", rendered, drops samples.
class CSimpleRendererPin : public CRenderedInputPin {
 public:
  CSimpleRendererPin(CSimpleRendererOwner* pOwner, HRESULT* phr);
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }
  // TRUE once a sample or the end of the stream has arrived (waits up to
  // the time given).
  BOOL WaitForFirstSample(DWORD dwMilliseconds) { return m_FirstSample.Wait(dwMilliseconds); }

 protected:
  CSimpleRendererOwner* m_pOwner;
  CCritSec* m_pReceiveLock;
  CAMEvent m_FirstSample{TRUE};
};

class CNullVideoRendererPin final : public CSimpleRendererPin {
 public:
  using CSimpleRendererPin::CSimpleRendererPin;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
};

class CNullAudioRendererPin final : public CSimpleRendererPin {
 public:
  using CSimpleRendererPin::CSimpleRendererPin;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
};

class CFrameGrabRendererPin final : public CSimpleRendererPin {
 public:
  using CSimpleRendererPin::CSimpleRendererPin;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT Receive(IMediaSample* pSample) override;
};

// Fetches one picture of a media file at a time: construct, Open, one Grab.
class ZtFrameGrabber : public CObject {
 public:
  ZtFrameGrabber() = default;
  ~ZtFrameGrabber() override;
  // Builds "SOURCE" -> converters -> "Renderer" for the file; FALSE on failure.
  BOOL Open(const char* pszPath, int bFrameBased);
  // Seeks to start (seconds; a negative start makes no seek), runs the graph
  // and waits at most 6 s for a picture, which goes to pProc. TRUE when a
  // picture went to pProc; FALSE when none came (past the end, a damaged
  // file, no successful Open).
  BOOL Grab(double dStart, double dEnd, ZtFrameProc pProc, void* pContext);

 private:
  CFrameGrabRenderer* m_pRenderer = nullptr;  // kept alive by the graph
  IGraphBuilder* m_pGraph = nullptr;
  IMediaControl* m_pControl = nullptr;
  IMediaSeeking* m_pSeeking = nullptr;
  IMediaEvent* m_pEvents = nullptr;
};

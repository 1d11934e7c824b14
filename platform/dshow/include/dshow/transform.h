// The transform filter base: one input pin, one output pin, a Transform call
// per sample with a fresh output sample from the output allocator.
#pragma once

#include <dshow/base_filter.h>
#include <dshow/seeking.h>

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
  friend class CTransformFilter;

 public:
  CTransformInputPin(LPCSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);
  // The filter's FindPin takes a pin's id back, so this string and the output pin's "Out" must
  // stay in step with the names it accepts.
  HRESULT QueryId(LPWSTR* Id) override { return AMGetWideString(L"In", Id); }
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT CheckMediaType(const CMediaType* mtIn) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT CheckStreaming() override;
  // A reference to the pin's own type, not a copy: what a caller changes through it changes the
  // pin, with no SetMediaType call and no check.
  CMediaType& CurrentMediaType() { return m_mt; }

 protected:
  CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
  friend class CTransformFilter;

 public:
  CTransformOutputPin(LPCSTR pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr, LPCWSTR pName);
  ~CTransformOutputPin() override;
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT QueryId(LPWSTR* Id) override { return AMGetWideString(L"Out", Id); }
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  HRESULT CheckMediaType(const CMediaType* mtOut) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  CMediaType& CurrentMediaType() { return m_mt; }

 protected:
  CTransformFilter* m_pTransformFilter;
  IUnknown* m_pPosition = nullptr;  // a CPosPassThru, made on first request
};

// CheckInputType judges an input type by itself, CheckTransform an input and an output type as a
// pair, so a type that passes alone can still be refused with its partner. These two,
// DecideBufferSize and GetMediaType are pure: a derived filter has to supply them.
class CTransformFilter : public CBaseFilter {
  friend class CTransformInputPin;
  friend class CTransformOutputPin;

 public:
  CTransformFilter(LPCSTR pName, IUnknown* pUnk, REFCLSID clsid);
  ~CTransformFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  // Not pure, so a filter that overrides Receive and makes its output some other way need not
  // supply it.
  virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
  virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
  virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;

  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }
  // S_FALSE, unlike the S_OK of the hooks around it, says that the quality message was not acted
  // on.
  virtual HRESULT AlterQuality(Quality q) { (void)q; return S_FALSE; }
  // Both pins share this hook and the three below; the direction tells the filter which pin the
  // call is about. The defaults accept whatever comes.
  virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) { (void)direction; (void)pmt; return S_OK; }
  virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin) { (void)dir; (void)pPin; return S_OK; }
  virtual HRESULT BreakConnect(PIN_DIRECTION dir) { (void)dir; return S_OK; }
  virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) { (void)direction; (void)pReceivePin; return S_OK; }
  virtual HRESULT Receive(IMediaSample* pSample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

 protected:
  HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);

  BOOL m_bEOSDelivered = FALSE;
  // Atomic, so this flag and the next can be set and read on different threads without a lock;
  // m_bEOSDelivered above is a plain BOOL and has no such freedom.
  std::atomic<BOOL> m_bSampleSkipped{FALSE};
  std::atomic<BOOL> m_bQualityChanged{FALSE};
  CCritSec m_csFilter;   // the filter lock
  // Separate from m_csFilter, so holding one does not shut out a thread that needs just the other.
  // Code that holds both at once must take them in one fixed order, or two threads can deadlock.
  CCritSec m_csReceive;  // held while a sample is received
  CTransformInputPin* m_pInput = nullptr;
  CTransformOutputPin* m_pOutput = nullptr;
};

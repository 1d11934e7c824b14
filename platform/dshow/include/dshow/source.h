// The push source base: a filter of output pins, each with a streaming thread
// that fills samples from its allocator and delivers them.
#pragma once

#include <dshow/base_filter.h>

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(LPCSTR pName, IUnknown* lpunk, CLSID clsid, HRESULT* phr = nullptr);
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
  int FindPinNumber(IPin* iPin);
  // Hands out the address of the filter's own lock, so that a stream can guard the filter's state
  // with the same lock.
  CCritSec* pStateLock() { return &m_cStateLock; }
  HRESULT AddPin(CSourceStream* pStream);
  HRESULT RemovePin(CSourceStream* pStream);

 protected:
  int m_iPins = 0;
  CSourceStream** m_paStreams = nullptr;
  CCritSec m_cStateLock;
};

// Thread and output pin are one object, so the worker's loop reaches the pin's state as its own
// members. A derived class has to supply FillBuffer; the thread hooks below have defaults.
class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  CSourceStream(LPCSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  ~CSourceStream() override;

  // Fills one sample: S_OK to deliver it, S_FALSE at the end of the stream.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT QueryId(LPWSTR* Id) override;
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  // For a pin with a single type. This default fails, so a derived class overrides either this or
  // the indexed form; in C++ overriding one hides the other from calls made through the derived
  // class.
  virtual HRESULT GetMediaType(CMediaType* pMediaType) { (void)pMediaType; return E_UNEXPECTED; }

 protected:
  enum Command { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
  // CallWorker blocks until the worker replies, and that reply is the HRESULT returned here. None
  // of these five may be called on the worker thread itself: it would wait for its own answer.
  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }
  Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
  // Looks for a waiting command without blocking, whereas GetRequest waits for one.
  BOOL CheckRequest(Command* pCom) { return CAMThread::CheckRequest(reinterpret_cast<DWORD*>(pCom)); }

  DWORD ThreadProc() override;
  virtual HRESULT DoBufferProcessingLoop();

  CSource* m_pFilter;
};

// A source filter over an engine stream: one output pin that offers
// IAsyncReader, served by a queue of read requests with its own thread.
#pragma once

#include <dshow/streams.h>
#include <engine/ZtNetStream.h>
#include <win/windows.h>

#include <deque>

class CAsyncReadQueue;

// One read: position and length in bytes; the length becomes the bytes read.
class CAsyncReadRequest {
 public:
  CAsyncReadRequest(CAsyncReadQueue* pQueue, ZtSourceStream* pStream, LONGLONG llPos, BOOL bAligned, LONG lLength,
                    BYTE* pBuffer, IMediaSample* pContext, DWORD_PTR dwUser);
  // Seeks and reads under the queue's reader lock; the result is kept too.
  HRESULT Complete();

  CAsyncReadQueue* m_pQueue;
  ZtSourceStream* m_pStream;
  LONGLONG m_llPos;
  BOOL m_bAligned;
  LONG m_lLength;
  BYTE* m_pBuffer;
  IMediaSample* m_pContext;
  DWORD_PTR m_dwUser;
  HRESULT m_hr = VFW_E_TIMEOUT;
};

class CAsyncReadQueue {
  friend class CAsyncReadRequest;

 public:
  // Takes over the stream; deletes it when destroyed.
  explicit CAsyncReadQueue(ZtSourceStream* pStream);
  ~CAsyncReadQueue();
  CAsyncReadQueue(const CAsyncReadQueue&) = delete;
  CAsyncReadQueue& operator=(const CAsyncReadQueue&) = delete;

  HRESULT Request(LONGLONG llPos, LONG lLength, BOOL bAligned, BYTE* pBuffer, IMediaSample* pContext, DWORD_PTR dwUser);
  HRESULT WaitForNext(DWORD dwTimeout, IMediaSample** ppContext, DWORD_PTR* pdwUser, LONG* plActual);
  HRESULT SyncReadAligned(LONGLONG llPos, LONG lLength, BYTE* pBuffer, LONG* plActual, IMediaSample* pContext);
  HRESULT SyncRead(LONGLONG llPos, LONG lLength, BYTE* pBuffer);
  HRESULT Length(LONGLONG* pllTotal, LONGLONG* pllAvailable);
  LONG Alignment();
  BOOL IsAligned(LONGLONG value);
  HRESULT BeginFlush();
  HRESULT EndFlush();
  LONGLONG TotalSize();

 private:
  static DWORD WINAPI InitialThreadProc(LPVOID pv);
  DWORD ThreadProc();
  CAsyncReadRequest* GetWorkItem();
  void PutDoneItem(CAsyncReadRequest* pRequest);

  CRITICAL_SECTION m_csReader;
  ZtSourceStream* m_pStream;
  CRITICAL_SECTION m_csLists;
  BOOL m_bFlushing = FALSE;
  std::deque<CAsyncReadRequest*> m_listWork;
  std::deque<CAsyncReadRequest*> m_listDone;
  HANDLE m_evWork;
  HANDLE m_evDone;
  LONG m_cItemsOut = 0;
  BOOL m_bWaiting = FALSE;
  HANDLE m_evAllDone;
  HANDLE m_evStop;
  HANDLE m_hThread = nullptr;
};

class CStreamSourceFilter;

class CStreamSourcePin : public CBasePin, public IAsyncReader {
 public:
  CStreamSourcePin(HRESULT* phr, CStreamSourceFilter* pFilter, CAsyncReadQueue* pQueue, CCritSec* pLock);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT CheckMediaType(const CMediaType* pType) override;
  HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  HRESULT RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps, IMemAllocator** ppActual) override;
  HRESULT Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  HRESULT WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  HRESULT SyncReadAligned(IMediaSample* pSample) override;
  HRESULT SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;

 private:
  // The byte range of a sample from its times, cut at the stream's end.
  HRESULT SampleRange(IMediaSample* pSample, LONGLONG* pllPos, LONG* plLength, BYTE** ppBuffer);

  CStreamSourceFilter* m_pFilter;
  CAsyncReadQueue* m_pQueue;
  BOOL m_bQueriedForAsyncReader = FALSE;
};

class CStreamSourceFilter : public CBaseFilter {
  friend class CStreamSourcePin;

 public:
  // Takes over the stream. Media type: stream, MPEG-1 system.
  CStreamSourceFilter(LPCSTR pName, IUnknown* pUnk, ZtSourceStream* pStream, HRESULT* phr);
  ~CStreamSourceFilter() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return (n == 0 && GetPinCount() > 0) ? &m_OutputPin : nullptr; }
  HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt);
  // Replaces the output media type (before the pin connects).
  void SetOutputType(const CMediaType& mt);

 private:
  CCritSec m_csFilter;
  CAsyncReadQueue m_Queue;
  CStreamSourcePin m_OutputPin;
  CMediaType m_mt;
};

// The stream subtype for an information string's TYPE and SUBTYPE values
// (compared case-insensitively): "mpeg" with "vcd" or "mpeg1" is MPEG-1
// system, other "mpeg" MPEG-2 program, "avi" and "dvavi" AVI; nullptr keeps
// the stream source filter's own type.
const GUID* ZtStreamSubtypeFor(const char* pszType, const char* pszSubtype);

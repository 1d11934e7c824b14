// Filter, pin, enumerator, sample and allocator base classes.
#pragma once

#include <dshow/base_util.h>
#include <dshow/media_type.h>

// Builds the skeleton of a media-graph filter: connecting two pins settles a media type and an
// allocator, and samples then pass from output pin to input pin in buffers that return to the
// allocator for reuse. State changes on the filter reach its pins through the Active, Inactive and
// Run hooks. Filter and pins keep pointers to locks supplied from outside, while an allocator is
// its own lock. Version counters on filter and pin tell live enumerators that their contents
// changed. An allocator needs its properties set and a commit before it can hand out samples.
class CBasePin;
class CBaseAllocator;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
  // Lets CBasePin::IsStopped read the protected m_State directly.
  friend class CBasePin;

 public:
  // The lock is kept as a bare pointer and used without a null test, so pass a valid one that
  // outlives the filter.
  CBaseFilter(LPCSTR pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr = nullptr);
  ~CBaseFilter() override;

  // IBaseFilter and IAMovieSetup each bring their own IUnknown; this one set of methods overrides
  // both and forwards to the owner, so an aggregated filter is counted on its outer unknown.
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  HRESULT GetClassID(CLSID* pClsID) override;
  // IMediaFilter
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME tStart) override;
  HRESULT GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  HRESULT SetSyncSource(IReferenceClock* pClock) override;
  HRESULT GetSyncSource(IReferenceClock** pClock) override;
  // IBaseFilter
  HRESULT EnumPins(IEnumPins** ppEnum) override;
  HRESULT FindPin(LPCWSTR Id, IPin** ppPin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* pInfo) override;
  HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) override;
  // IAMovieSetup
  HRESULT Register() override;
  HRESULT Unregister() override;

  // Together with GetPin this defines the pins that CPinSource walks. Whoever changes the number
  // of pins must also call IncrementPinVersion, or open enumerators go on using their old count.
  virtual int GetPinCount() = 0;
  // The n-th pin, without an added reference.
  virtual CBasePin* GetPin(int n) = 0;
  virtual LONG GetPinVersion() { return m_PinVersion; }
  // An enumerator opened at version 1 finds itself out of sync once this makes the version 2. The
  // increment is a plain one, so callers on several threads must serialise it.
  void IncrementPinVersion() { ++m_PinVersion; }
  virtual LPAMOVIESETUP_FILTER GetSetupData() { return nullptr; }

  // Paused counts as active, just like running. Taking the lock makes the answer wait for a state
  // change that another thread is making under the same lock.
  BOOL IsActive() {
    CAutoLock cObjectLock(m_pLock);
    return m_State != State_Stopped ? TRUE : FALSE;
  }
  // Takes no lock and relies on m_State being atomic, so it does not wait for a state change in
  // progress as IsActive does.
  BOOL IsStopped() { return m_State == State_Stopped ? TRUE : FALSE; }
  // Stream time: the clock's time minus the start time.
  virtual HRESULT StreamTime(CRefTime& rtStream);
  // Sends an event to the graph; EC_COMPLETE carries this filter as param 2.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  // Lent without an added reference, and null until the filter has joined a graph.
  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);
  LPCWSTR Name() const { return m_pName; }

 protected:
  // Atomic because IsStopped, here and on the pins, reads it without the lock.
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;
  // The clock time at which stream time is zero. With a start of 50,000,000 and a clock reading of
  // 70,000,000, stream time is 20,000,000 units of 100 ns, or 2 seconds.
  CRefTime m_tStart;
  CLSID m_clsid;
  CCritSec* m_pLock;
  WCHAR* m_pName = nullptr;
  IFilterGraph* m_pGraph = nullptr;  // not referenced: the graph holds the filter
  IMediaEventSink* m_pSink = nullptr;
  LONG m_PinVersion = 1;
};

// One end of a connection. The class stays abstract: a derived pin must supply CheckMediaType, and
// also BeginFlush and EndFlush, which IPin demands and this class leaves undeclared.
class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName, PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  // Pins live as long as their filter: references go to the filter.
  ULONG NonDelegatingAddRef() override;
  // Since the count is the filter's, releasing a pin never destroys that pin by itself; its
  // lifetime ends with the filter that holds it.
  ULONG NonDelegatingRelease() override;

  // IPin
  HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  // The receiving half of Connect: the connecting pin calls it on its peer with a proposed type,
  // and a failure here refuses that type.
  HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pPin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
  HRESULT QueryPinInfo(PIN_INFO* pInfo) override;
  HRESULT QueryDirection(PIN_DIRECTION* pPinDir) override;
  HRESULT QueryId(LPWSTR* Id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
  HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
  // IQualityControl
  HRESULT Notify(IBaseFilter* pSelf, Quality q) override;
  HRESULT SetSink(IQualityControl* piqc) override;

  // Connection hooks.
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT BreakConnect();
  // The last hook of a successful connection, after CheckConnect, CheckMediaType and SetMediaType.
  // A failure here undoes the connection, so what it acquires must be released in BreakConnect.
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  // Answers for one concrete type: S_OK accepts it, and other results refuse it, S_FALSE included.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  // Positions count from 0 in order of preference. CMediaTypeSource keeps no count, so the end of
  // the list is known by this method's result.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
  void IncrementTypeVersion() { ++m_TypeVersion; }
  // State hooks called by the filter.
  virtual HRESULT Active();
  virtual HRESULT Inactive();
  // A hook with the filter's start time, not an IPin method; Active has already run by then,
  // because a filter is paused before it runs.
  virtual HRESULT Run(REFERENCE_TIME tStart);

  BOOL IsConnected() const { return m_Connected != nullptr ? TRUE : FALSE; }
  BOOL IsStopped() const { return m_pFilter->m_State == State_Stopped ? TRUE : FALSE; }
  // No reference is added, unlike the pointer that ConnectedTo returns; do not release it.
  IPin* GetConnected() const { return m_Connected; }
  // A reference to the live member, so writing through it changes the pin's type without passing
  // CheckMediaType or SetMediaType.
  CMediaType& CurrentMediaType() { return m_mt; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }
  LPWSTR Name() const { return m_pName; }
  BOOL CanReconnectWhenActive() const { return m_bCanReconnectWhenActive; }
  void SetReconnectWhenActive(bool bCanReconnect) { m_bCanReconnectWhenActive = bCanReconnect; }
  HRESULT DisconnectInternal();

 protected:
  virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
  // Walks one enumerator and tries its types in turn through AttemptConnection; pmt, when given,
  // narrows which of them are tried. AgreeMediaType uses it when the wanted type is not fully
  // specified.
  HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);

  WCHAR* m_pName = nullptr;
  // Doubles as the connected flag: IsConnected tests nothing but this pointer.
  IPin* m_Connected = nullptr;
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  std::atomic<bool> m_bRunTimeError{false};
  bool m_bCanReconnectWhenActive = false;
  // Decides whose list AgreeMediaType tries first, this pin's or the peer's, which matters when
  // both ends could agree on several types.
  bool m_bTryMyTypesFirst = false;
  // A plain pointer without a reference. A counted one would keep the filter alive through its own
  // pin, since pin and filter share one count.
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink = nullptr;
  LONG m_TypeVersion = 1;
  CMediaType m_mt;
  CRefTime m_tStart;
  // The cast selects the CRefTime constructor that takes 100 ns units; the LONG constructor would
  // multiply the value as milliseconds.
  CRefTime m_tStop{static_cast<REFERENCE_TIME>(MAX_TIME)};
  double m_dRate = 1.0;
};

// The pins of a filter, enumerated live: once the filter's pin version
// changes, the enumerator reports VFW_E_ENUM_OUT_OF_SYNC until it is reset.
class CPinSource {
 public:
  explicit CPinSource(CBaseFilter* pFilter);
  HRESULT Get(ULONG position, IPin** ppPin);
  bool Has(ULONG position);
  // Compares the remembered version with the filter's current one. An enumerator created at
  // version 1 fails this check from version 2 on, until Resync takes a new version and pin count.
  HRESULT Check();
  void Resync();

 private:
  CBaseFilter* m_pFilter;
  ComPtr<IBaseFilter> m_keep;  // the filter lives as long as its enumerators
  LONG m_Version;
  int m_PinCount;
};
using CEnumPins = ZtEnumerator<IEnumPins, IPin*, CPinSource>;

// The media types a pin offers, enumerated live by their media-type version.
class CMediaTypeSource {
 public:
  explicit CMediaTypeSource(CBasePin* pPin);
  // Hands out a separately allocated structure, which the caller frees together with its format
  // block.
  HRESULT Get(ULONG position, AM_MEDIA_TYPE** ppMediaType);
  bool Has(ULONG position);
  HRESULT Check();
  void Resync();

 private:
  // Needed beside m_keep because GetMediaType and the type version belong to CBasePin and are not
  // part of IPin.
  CBasePin* m_pPin;
  // Referencing the pin references its filter, so both outlive the enumerator.
  ComPtr<IPin> m_keep;
  LONG m_Version;
};
using CEnumMediaTypes = ZtEnumerator<IEnumMediaTypes, AM_MEDIA_TYPE*, CMediaTypeSource>;

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseOutputPin() override;

  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // Called while the connection completes; it settles on an allocator that both pins accept and
  // returns it with a reference that m_pAllocator then holds.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  // The derived pin must call SetProperties on the allocator here and check the actual values,
  // which may differ from those it asked for.
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags);
  // Sends the sample to m_pInputPin. The caller keeps its own reference and still has to release
  // it.
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  // Decommits the allocator, which wakes a streaming thread blocked in GetDeliveryBuffer so that
  // it can end.
  HRESULT Inactive() override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  // EndOfStream is the call that arrives at this pin; the Deliver methods send the matching call
  // on to the connected pin.
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  // The peer's sample interface, fetched once at connection so that delivery needs no query per
  // sample.
  IMemInputPin* m_pInputPin = nullptr;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  ~CBaseInputPin() override;

  // Repeated here because IMemInputPin adds another IUnknown base whose methods would otherwise
  // remain pure.
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IMemInputPin
  HRESULT GetAllocator(IMemAllocator** ppAllocator) override;
  HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  HRESULT ReceiveCanBlock() override;
  // IPin
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT Notify(IBaseFilter* pSelf, Quality q) override;

  HRESULT BreakConnect() override;
  HRESULT Inactive() override;
  // S_OK while samples may be taken; S_FALSE while flushing; an error when stopped.
  virtual HRESULT CheckStreaming();
  HRESULT PassNotify(Quality& q);
  BOOL IsReadOnly() const { return m_bReadOnly ? TRUE : FALSE; }
  BOOL IsFlushing() const { return m_bFlushing ? TRUE : FALSE; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  BYTE m_bReadOnly = FALSE;
  // Atomic, since a flush arrives on a different thread from the one delivering samples.
  std::atomic<bool> m_bFlushing{false};
};

// An input pin whose filter renders: it sends EC_COMPLETE at end of stream
// once the filter runs.
class CRenderedInputPin : public CBaseInputPin {
 public:
  CRenderedInputPin(LPCSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;
  HRESULT Active() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

 protected:
  // Sends EC_COMPLETE and sets m_bCompleteNotified, which keeps a second call from repeating it.
  // End of stream reached while paused is remembered in m_bAtEndOfStream and reported from Run.
  void DoCompleteHandling();
  BOOL m_bAtEndOfStream = FALSE;
  BOOL m_bCompleteNotified = FALSE;
};

// Sample flags.
enum {
  Sample_SyncPoint = 0x01,
  Sample_Preroll = 0x02,
  Sample_Discontinuity = 0x04,
  Sample_TypeChanged = 0x08,
  Sample_TimeValid = 0x10,
  Sample_MediaTimeValid = 0x20,
  Sample_TimeDiscontinuity = 0x40,
  Sample_StopValid = 0x100,
  // The named bits add up to 0x17F; this mask also covers 0x80. A sample with both start and stop
  // time carries 0x10 and 0x100, together 0x110.
  Sample_ValidFlags = 0x1FF
};

// Keeps its own reference count instead of deriving from CUnknown, because the last release
// recycles the sample and does not delete it.
class CMediaSample : public IMediaSample {
  friend class CBaseAllocator;

 public:
  CMediaSample(LPCSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer = nullptr, LONG length = 0);
  virtual ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  // The last release hands the sample back to its allocator.
  ULONG Release() override;

  HRESULT SetPointer(BYTE* ptr, LONG cBytes);
  HRESULT GetPointer(BYTE** ppBuffer) override;
  LONG GetSize() override;
  HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  HRESULT IsSyncPoint() override;
  HRESULT SetSyncPoint(BOOL bIsSyncPoint) override;
  HRESULT IsPreroll() override;
  HRESULT SetPreroll(BOOL bIsPreroll) override;
  LONG GetActualDataLength() override;
  // The bytes in use, which may be fewer than the buffer's size from GetSize but not more.
  HRESULT SetActualDataLength(LONG lActual) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  HRESULT IsDiscontinuity() override;
  HRESULT SetDiscontinuity(BOOL bDiscontinuity) override;
  HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

  CMediaSample* m_pNext = nullptr;  // link of the allocator's free list

 protected:
  DWORD m_dwFlags = 0;
  DWORD m_dwTypeSpecificFlags = 0;
  LPBYTE m_pBuffer;
  LONG m_lActual = 0;
  LONG m_cbBuffer;
  CBaseAllocator* m_pAllocator;
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  LONG m_MediaEnd = 0;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;
  DWORD m_dwStreamId = 0;
  // Zero while the sample sits on the allocator's free list.
  std::atomic<LONG> m_cRef{0};
};

// The allocator is its own lock (CAutoLock lock(this)).
class CBaseAllocator : public CUnknown, public IMemAllocator, public CCritSec {
 public:
  // The free samples, linked through CMediaSample::m_pNext (last freed first).
  class CSampleList {
   public:
    CMediaSample* Head() const { return m_List; }
    static CMediaSample* Next(CMediaSample* pSample) { return pSample->m_pNext; }
    int GetCount() const { return m_nOnList; }
    void Add(CMediaSample* pSample);
    // The list is linked one way, so removing from the middle means walking from the head to find
    // the predecessor.
    void Remove(CMediaSample* pSample);
    CMediaSample* RemoveHead();

   private:
    CMediaSample* m_List = nullptr;
    int m_nOnList = 0;
  };

  CBaseAllocator(LPCSTR pName, IUnknown* pUnk, HRESULT* phr, BOOL bEvent = TRUE, BOOL fEnableReleaseCallback = FALSE);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT Commit() override;
  // Decommit wakes every caller blocked in GetBuffer, which then fails with
  // VFW_E_NOT_COMMITTED; the memory goes when the last sample comes back.
  HRESULT Decommit() override;
  // Waits for a free sample unless dwFlags forbids waiting. The wait must happen outside the
  // allocator's lock, or no other thread could return one.
  HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
  HRESULT ReleaseBuffer(IMediaSample* pBuffer) override;

  // Wake one waiter when a sample came back.
  void NotifySample();
  // A plain increment, so it must be called with the allocator locked.
  void SetWaiting() { ++m_lWaiting; }
  BOOL IsCommitted() const { return m_bCommitted ? TRUE : FALSE; }

 protected:
  virtual void Free() = 0;
  virtual HRESULT Alloc();

  CSampleList m_lFree;
  CAMSemaphore m_hSem;
  LONG m_lWaiting = 0;
  LONG m_lCount = 0;
  LONG m_lAllocated = 0;
  LONG m_lSize = 0;
  LONG m_lAlignment = 0;
  LONG m_lPrefix = 0;
  BOOL m_bChanged = FALSE;
  BOOL m_bCommitted = FALSE;
  // Set when Decommit finds samples still in use; the return of the last one completes the
  // decommit.
  BOOL m_bDecommitInProgress = FALSE;
};

// An allocator of samples in one contiguous, aligned block of memory.
class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(LPCSTR pName, IUnknown* pUnk, HRESULT* phr);
  ~CMemAllocator() override;
  static CUnknown* CreateInstance(IUnknown* pUnk, HRESULT* phr);

  HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;

 protected:
  void Free() override;
  // Not virtual, so a destructor can call it without depending on dispatch.
  void ReallyFree();
  HRESULT Alloc() override;

  LPBYTE m_pBuffer = nullptr;
};

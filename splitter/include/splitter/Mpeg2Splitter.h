// The MPEG-2 program-stream splitter filter: a pull-mode input pin over an
// upstream IAsyncReader, the program-stream parser, and one output pin per
// elementary stream, with seeking on the output pins.
#pragma once

#include <dshow/streams.h>

#include <splitter/ProgramStreamParser.h>
#include <splitter/SampleRing.h>
#include <splitter/SplitterTypes.h>

#include <atomic>
#include <mutex>
#include <vector>

extern const CLSID CLSID_Mpeg2Splitter;
extern const CLSID CLSID_SplitterPropertyPage;
extern const IID IID_ISplitterControl;

// The splitter's private control interface.
struct ISplitterControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE LoadIfoInfo(const char* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectStream(std::int32_t kind, BYTE substreamId) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamInfo(SplitterStreamInfo* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnableStream(std::int32_t kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSelectedStreams(BYTE* ac3, BYTE* lpcm, BYTE* subpicture) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTitle(std::int32_t titleIndex) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetOption(BYTE option) = 0;
};
ZT_DEFINE_IID_TRAIT(ISplitterControl, IID_ISplitterControl);

// The parser's and the seek's view of the upstream reader.
class CAsyncReaderCursor : public CByteCursor {
 public:
  explicit CAsyncReaderCursor(IAsyncReader* reader) : m_reader(reader) {}
  HRESULT GetLength(LONGLONG* total) override;
  void SetPosition(LONGLONG position) override { m_position = position; }
  HRESULT Read(BYTE* buffer, LONG length) override;

 private:
  IAsyncReader* m_reader;
  LONGLONG m_position = 0;
};

// The input allocator: one contiguous block whose buffers go out strictly in
// address order, so that filled buffers form one window of unread bytes.
class CSequentialAllocator : public CMemAllocator, private CSampleRing::Owner {
 public:
  explicit CSequentialAllocator(HRESULT* phr);
  ~CSequentialAllocator() override;

  HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                    DWORD dwFlags) override;

  // The window of unread bytes (reader thread, or with the reader stopped).
  void AddFilled(IMediaSample* sample);
  BYTE* ReadPointer() const { return m_ring.ReadPointer(); }
  LONG Unread() const { return m_ring.Unread(); }
  HRESULT Consume(LONG n) { return m_ring.Consume(n, this); }
  void DiscardUnread() { m_ring.DiscardUnread(this); }
  // The input sample whose buffer holds address, or none.
  IMediaSample* SampleHolding(const BYTE* address);
  // Few buffers are left free: output samples should not hold more of them.
  bool UnderPressure();
  // The reader will soon wait for buffers that output samples hold: the
  // buffer it takes next is held, or half of them are.
  bool ReaderNeedsBuffers();

 protected:
  HRESULT Alloc() override;

 private:
  bool IsFree(int slot) override;
  void TakeSlot(int slot) override;
  void ReleaseSlot(int slot) override;
  HRESULT PlaceForTail(int tailSlots, int* slot) override;

  CSampleRing m_ring;
  std::vector<CMediaSample*> m_slots;
};

// Samples over bytes of the input window, without a copy. Each keeps the
// input buffer of its first byte.
// Under pressure (see CSequentialAllocator::UnderPressure) a sample gets a
// copy of its bytes instead, so that a downstream that holds its samples
// cannot keep the reader, and with it every other output, waiting.
class CSubrangeAllocator : public CBaseAllocator {
 public:
  CSubrangeAllocator(CSequentialAllocator* input, HRESULT* phr);
  ~CSubrangeAllocator() override;

  // A sample over (data, length) with one reference, or a failure.
  HRESULT CreateSample(const BYTE* data, LONG length, IMediaSample** sample);
  HRESULT GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

 protected:
  void Free() override {}

 private:
  CSequentialAllocator* m_input;
};

// The reader thread: fills buffers from the upstream reader synchronously and
// hands them on; after each buffer it asks whether reading must restart
// elsewhere. Positions are byte-time (byte offset x 10,000,000).
class CRestartablePullPin : public CAMThread {
 public:
  CRestartablePullPin();
  ~CRestartablePullPin() override;

  HRESULT Connect(IUnknown* upstream, IMemAllocator* allocator, BOOL sync);
  HRESULT Disconnect();
  HRESULT Active();
  HRESULT Inactive();
  HRESULT Seek(REFERENCE_TIME start, REFERENCE_TIME stop);
  IAsyncReader* Reader() const { return m_reader; }
  REFERENCE_TIME Duration() const { return m_duration; }

 protected:
  virtual HRESULT DecideAllocator(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* props);
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual void OnError(HRESULT hr) = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  virtual HRESULT GetRestartPosition(LONGLONG* position) = 0;

 private:
  enum ThreadMsg : DWORD { TM_Pause, TM_Start, TM_Exit };
  DWORD ThreadProc() override;
  void Process();
  HRESULT StartThread();
  HRESULT PauseThread();
  HRESULT StopThread();

  IAsyncReader* m_reader = nullptr;
  REFERENCE_TIME m_duration = 0;
  BOOL m_sync = TRUE;
  std::atomic<ThreadMsg> m_state{TM_Exit};
  IMemAllocator* m_allocator = nullptr;
  REFERENCE_TIME m_start = 0;
  REFERENCE_TIME m_stop = 0;
};

class CBaseSplitterFilter;
class CSplitterInputPin;
class CSplitterOutputPin;

class CSplitterPullPin : public CRestartablePullPin {
 public:
  explicit CSplitterPullPin(CSplitterInputPin* pin) : m_pin(pin) {}

 protected:
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  void OnError(HRESULT hr) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT GetRestartPosition(LONGLONG* position) override;

 private:
  CSplitterInputPin* m_pin;
};

class CSplitterInputPin : public CBaseInputPin {
 public:
  CSplitterInputPin(CBaseSplitterFilter* filter, CCritSec* lock, HRESULT* phr);
  ~CSplitterInputPin() override;

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT CompleteConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT CheckStreaming() override { return CBaseInputPin::CheckStreaming(); }

  virtual HRESULT GetRestartPosition(LONGLONG* position);
  void OnReceiveError(HRESULT hr);
  // Under the filter lock, which Pause and Stop take before the pull reader's.
  HRESULT SeekPull(REFERENCE_TIME start, REFERENCE_TIME stop) {
    CAutoLock lock(m_pLock);
    return m_pull.Seek(start, stop);
  }
  IAsyncReader* Reader() const { return m_pull.Reader(); }
  CSequentialAllocator* InputAllocator() const { return m_inputAllocator; }

 private:
  CBaseSplitterFilter* m_splitter;
  CSequentialAllocator* m_inputAllocator = nullptr;
  CSplitterPullPin m_pull;
};

class CSplitterSeeking : public CSourceSeeking {
 public:
  CSplitterSeeking(CSplitterOutputPin* pin, CBaseSplitterFilter* filter, IUnknown* owner, HRESULT* phr);

 protected:
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }

 private:
  CCritSec m_seekLock;
  CSplitterOutputPin* m_pin;
  CBaseSplitterFilter* m_filter;
};

class CSplitterOutputPin : public CBaseOutputPin {
 public:
  CSplitterOutputPin(CBaseSplitterFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name);
  ~CSplitterOutputPin() override;

  // The pin has its own reference count: it is not kept alive by the filter's.
  ULONG NonDelegatingAddRef() override { return CUnknown::NonDelegatingAddRef(); }
  ULONG NonDelegatingRelease() override { return CUnknown::NonDelegatingRelease(); }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT DeliverEndOfStream() override;
  HRESULT DeliverBeginFlush() override;
  HRESULT DeliverEndFlush() override;

  HRESULT AddMediaType(const SplitterMediaType& mt);
  HRESULT DeliverPayload(const BYTE* data, LONG length, LONGLONG time, bool hasTime);
  // Hands the pending samples to the queue and makes it send its unfinished
  // batch now.
  void SendAnyway();
  // Hands the samples of the current input buffer to the queue together; the
  // queue sends them in full batches.
  HRESULT FlushPending();
  CParserOutputSink* Sink() { return &m_sink; }

 private:
  class COutputPinSink : public CParserOutputSink {
   public:
    explicit COutputPinSink(CSplitterOutputPin* pin) : m_pin(pin) {}
    HRESULT Deliver(const BYTE* data, LONG length, LONGLONG time, bool hasTime) override {
      return m_pin->DeliverPayload(data, length, time, hasTime);
    }
    HRESULT AddMediaType(const SplitterMediaType& mt) override { return m_pin->AddMediaType(mt); }
    HRESULT GetConnectionMajorType(GUID* major) override;

   private:
    CSplitterOutputPin* m_pin;
  };

  void DropPending();

  CBaseSplitterFilter* m_splitter;
  COutputPinSink m_sink{this};
  std::mutex m_pendingLock;
  std::vector<IMediaSample*> m_pending;
  bool m_discontinuity = true;
  COutputQueue* m_queue = nullptr;
  IUnknown* m_seeking = nullptr;  // the seeking object's inner unknown
  CSubrangeAllocator* m_subrange = nullptr;
  std::vector<CMediaType> m_types;
};

class CBaseSplitterFilter : public CBaseFilter {
 public:
  CBaseSplitterFilter(LPCSTR name, IUnknown* outer, REFCLSID clsid, HRESULT* phr);
  ~CBaseSplitterFilter() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Pause() override;
  HRESULT Stop() override;

  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT EndOfStream();
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT CheckInputType(const CMediaType* mt) = 0;
  virtual HRESULT CompleteConnect();
  virtual CSplitterParser* CreateParser(CSplitterPinFactory* factory, const CMediaType* mt) = 0;
  virtual HRESULT BreakConnect();

  HRESULT Seek(CSplitterOutputPin* pin, REFERENCE_TIME start, REFERENCE_TIME stop);
  HRESULT GetRestartPosition(LONGLONG* position);
  HRESULT CreateOutputPin(LPCWSTR name, CParserOutputSink** sink);
  LONGLONG Duration() const { return m_duration; }
  LONGLONG SeekStart() const { return m_seekStart.load(); }
  int SeekState() const { return m_seekState.load(); }
  CSequentialAllocator* InputAllocator() const { return m_input ? m_input->InputAllocator() : nullptr; }
  CCritSec* ReceiveLock() { return &m_receiveLock; }
  CSplitterParser* Parser() const { return m_parser; }
  CSplitterOutputPin* OutputPin(int n);

 protected:
  // Outputs that the filter forces when its input connects.
  virtual void ForceOutputs(CSplitterParser*) {}
  void ResetInput();
  int AddOutputPin(CSplitterOutputPin* pin);
  void RemoveOutputPins();

  std::atomic<LONGLONG> m_restartPosition{0};
  LONGLONG m_duration = 0;
  std::atomic<LONGLONG> m_seekStart{0};
  std::atomic<int> m_seekState{0};
  CSplitterInputPin* m_input = nullptr;
  std::vector<CSplitterOutputPin*> m_outputs;
  CCritSec m_filterLock;
  CCritSec m_receiveLock;
  CCritSec m_pinListLock;
  CSplitterParser* m_parser = nullptr;

  class CPinFactory : public CSplitterPinFactory {
   public:
    explicit CPinFactory(CBaseSplitterFilter* filter) : m_filter(filter) {}
    HRESULT CreateOutputPin(LPCWSTR name, CParserOutputSink** sink) override {
      return m_filter->CreateOutputPin(name, sink);
    }

   private:
    CBaseSplitterFilter* m_filter;
  };
  CPinFactory m_pinFactory{this};
};

class CMpeg2SplitterFilter : public CBaseSplitterFilter, public ISplitterControl, public ISpecifyPropertyPages {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
  // The same for the class table.
  static HRESULT CreateObject(IUnknown* outer, REFIID iid, void** object);

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckInputType(const CMediaType* mt) override;
  CSplitterParser* CreateParser(CSplitterPinFactory* factory, const CMediaType* mt) override;
  LPAMOVIESETUP_FILTER GetSetupData() override;

  // ISplitterControl
  HRESULT LoadIfoInfo(const char* path) override;
  HRESULT SelectStream(std::int32_t kind, BYTE substreamId) override;
  HRESULT GetStreamInfo(SplitterStreamInfo* info) override;
  HRESULT EnableStream(std::int32_t kind) override;
  HRESULT GetSelectedStreams(BYTE* ac3, BYTE* lpcm, BYTE* subpicture) override;
  HRESULT SetTitle(std::int32_t titleIndex) override;
  HRESULT SetOption(BYTE option) override;
  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pages) override;

  void ResetStreamInfo();

 protected:
  void ForceOutputs(CSplitterParser* parser) override;

 private:
  CMpeg2SplitterFilter(IUnknown* outer, HRESULT* phr);
  // An output of a kind (AC-3, LPCM, subpicture) in the formats the stream
  // description gives.
  void ForceOutput(CSplitterParser* parser, std::int32_t kind);

  SplitterStreamInfo m_info;
  std::int32_t m_title = 0;
  BYTE m_option = 0;
};

// The registration record of the filter.
extern const AMOVIESETUP_FILTER g_Mpeg2SplitterSetup;

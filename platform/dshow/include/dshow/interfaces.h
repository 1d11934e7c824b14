// The media-graph interfaces, with the documented methods in documented order.
#pragma once

#include <com/com.h>
#include <dshow/errors.h>
#include <dshow/guids.h>
#include <dshow/types.h>

// Ties an interface to its IID for IidOf<T>().
#define DS_IID(I, iid) ZT_DEFINE_IID_TRAIT(I, iid);

// Declares the abstract COM interfaces through which applications, the filter graph, filters and
// pins talk to one another. An application drives the graph, the graph connects pins and changes
// filter states, and samples flow from pin to pin through IMemInputPin or are pulled through
// IAsyncReader. The order of methods fixes their vtable slots, so inserting or reordering one
// breaks binary callers. DS_IID follows an interface to tie it to its identifier. The forward
// declarations let interfaces name each other before they are defined.
struct IEnumMediaTypes;
struct IMemAllocator;
struct IMediaSample;
struct IReferenceClock;
struct IEnumPins;
struct IEnumFilters;

// Covers connection, type negotiation and the stream's control calls. The samples themselves
// travel through IMemInputPin.
struct IPin : IUnknown {
  // Called on the output pin. pmt may be null or partly filled, in which case the pins search for
  // a type that both accept.
  virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
  // Breaks one end only, so the call must be made on both pins of a connection.
  virtual HRESULT Disconnect() = 0;
  // The returned pin carries a reference for the caller to release; an unconnected pin fails with
  // VFW_E_NOT_CONNECTED.
  virtual HRESULT ConnectedTo(IPin** pPin) = 0;
  // Fills a structure owned by the caller, who must afterwards free the format block inside it.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
  // The filter pointer inside PIN_INFO carries a reference that the caller has to release.
  virtual HRESULT QueryPinInfo(PIN_INFO* pInfo) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* pPinDir) = 0;
  // The string is allocated with the COM task allocator and freed by the caller.
  // IBaseFilter::FindPin turns it back into the pin.
  virtual HRESULT QueryId(LPWSTR* Id) = 0;
  // Refusal is S_FALSE, which SUCCEEDED treats as success, so compare the result with S_OK.
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
  // nPin is the array's capacity on entry and the number of pins on return. E_NOTIMPL means that
  // every input feeds every output.
  virtual HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
  // Travels in order with the samples, so it must not overtake data already delivered.
  virtual HRESULT EndOfStream() = 0;
  // Unlike EndOfStream it overtakes the data: queued samples are discarded and blocked calls
  // released, until EndFlush lets streaming resume.
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  // Times of the following samples are relative to tStart, so it has to arrive before the samples
  // it describes.
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;
};
// Written without a semicolon because the macro supplies its own.
DS_IID(IPin, IID_IPin)

struct IEnumPins : IUnknown {
  // Returns S_FALSE when fewer items remain than asked for: a request for 4 with 3 left stores 3
  // pins, sets pcFetched to 3 and returns S_FALSE. pcFetched may be null only when one item is
  // requested. The caller releases the pins it receives.
  virtual HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cPins) = 0;
  virtual HRESULT Reset() = 0;
  // The copy starts at the same position as the original and then moves independently.
  virtual HRESULT Clone(IEnumPins** ppEnum) = 0;
};
DS_IID(IEnumPins, IID_IEnumPins)

struct IEnumMediaTypes : IUnknown {
  // Each structure returned is allocated for the caller, who frees both it and its format block.
  virtual HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cMediaTypes) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** ppEnum) = 0;
};
DS_IID(IEnumMediaTypes, IID_IEnumMediaTypes)

struct IReferenceClock : IUnknown {
  // Time is in 100 ns units and does not run backwards. Just differences between readings have
  // meaning, as the origin is the clock's own choice.
  virtual HRESULT GetTime(REFERENCE_TIME* pTime) = 0;
  // Signals the event once, when the clock reaches baseTime plus streamTime. A base of 50,000,000
  // and a stream time of 20,000,000 fire at 70,000,000.
  virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) = 0;
  // Releases the semaphore once per period from startTime on, until the cookie is passed to
  // Unadvise.
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) = 0;
  virtual HRESULT Unadvise(DWORD_PTR dwAdviseCookie) = 0;
};
DS_IID(IReferenceClock, IID_IReferenceClock)

struct IMediaFilter : IPersist {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // tStart is the clock time that counts as stream time zero. A stopped filter has to go through
  // the paused state before it runs.
  virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
  // Waits up to the timeout for a pending change. VFW_S_STATE_INTERMEDIATE means it is still under
  // way, and VFW_S_CANT_CUE that a paused filter has no data to cue; both are success codes.
  virtual HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
  // Null is allowed and means running without a clock, with samples processed as fast as they
  // arrive.
  virtual HRESULT SetSyncSource(IReferenceClock* pClock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** pClock) = 0;
};
DS_IID(IMediaFilter, IID_IMediaFilter)

struct IBaseFilter : IMediaFilter {
  virtual HRESULT EnumPins(IEnumPins** ppEnum) = 0;
  virtual HRESULT FindPin(LPCWSTR Id, IPin** ppPin) = 0;
  // The graph pointer in FILTER_INFO is referenced when it is not null, and the caller releases
  // it.
  virtual HRESULT QueryFilterInfo(FILTER_INFO* pInfo) = 0;
  // A null pGraph tells the filter that it is leaving the graph. The filter must not hold a
  // reference on the graph, because the graph already holds one on the filter and the two would
  // keep each other alive.
  virtual HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) = 0;
};
DS_IID(IBaseFilter, IID_IBaseFilter)

struct IEnumFilters : IUnknown {
  virtual HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
  virtual HRESULT Skip(ULONG cFilters) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** ppEnum) = 0;
};
DS_IID(IEnumFilters, IID_IEnumFilters)

struct IFilterGraph : IUnknown {
  // When the name is already taken the graph can add the filter under a changed name and return
  // VFW_S_DUPLICATE_NAME, which is a success code.
  virtual HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* pFilter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** ppEnum) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
  // Connects these two pins directly or fails; IGraphBuilder::Connect may insert filters between
  // them.
  virtual HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT Reconnect(IPin* ppin) = 0;
  // Disconnects the given pin alone; the pin at the other end needs a call of its own.
  virtual HRESULT Disconnect(IPin* ppin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};
DS_IID(IFilterGraph, IID_IFilterGraph)

struct IGraphBuilder : IFilterGraph {
  virtual HRESULT Connect(IPin* ppinOut, IPin* ppinIn) = 0;
  // Adds and connects filters downstream of the pin until its stream reaches a renderer.
  virtual HRESULT Render(IPin* ppinOut) = 0;
  virtual HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
  virtual HRESULT AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) = 0;
  virtual HRESULT SetLogFile(DWORD_PTR hFile) = 0;
  virtual HRESULT Abort() = 0;
  // S_FALSE asks a lengthy operation to stop, after Abort has been called from another thread.
  virtual HRESULT ShouldOperationContinue() = 0;
};
DS_IID(IGraphBuilder, IID_IGraphBuilder)

struct IMediaSample : IUnknown {
  // The pointer is lent by the sample and is valid while the caller holds a reference to it.
  virtual HRESULT GetPointer(BYTE** ppBuffer) = 0;
  virtual LONG GetSize() = 0;
  // VFW_S_NO_STOP_TIME is a success code that marks just the start time as real.
  virtual HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // Null pointers clear the times, so a reused sample does not keep stale ones.
  virtual HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // The yes-or-no answer is S_OK or S_FALSE, both of which pass SUCCEEDED; the same goes for
  // IsPreroll and IsDiscontinuity.
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL bIsSyncPoint) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL bIsPreroll) = 0;
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG lLen) = 0;
  // Reports a type only when the format changes at this sample. Otherwise it returns S_FALSE with
  // a null pointer. The caller frees a type it receives.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL bDiscontinuity) = 0;
  // Media times are positions in the source, such as frame numbers, and are independent of the
  // stream times from GetTime.
  virtual HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
};
DS_IID(IMediaSample, IID_IMediaSample)

struct IMemAllocator : IUnknown {
  // To be called while the allocator is decommitted and none of its buffers are in use. pActual
  // reports what was really granted.
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT Decommit() = 0;
  // Blocks until a sample is free, unless dwFlags contains AM_GBF_NOWAIT, and fails once the
  // allocator is decommitted.
  virtual HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags) = 0;
  // Called by a sample on its last release; users of a sample call Release on it instead.
  virtual HRESULT ReleaseBuffer(IMediaSample* pBuffer) = 0;
};
DS_IID(IMemAllocator, IID_IMemAllocator)

struct IMemInputPin : IUnknown {
  virtual HRESULT GetAllocator(IMemAllocator** ppAllocator) = 0;
  // With bReadOnly set, the receiving filter must not change the contents of the buffers, since
  // others may still read them.
  virtual HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
  // A pin without special needs may return E_NOTIMPL.
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
  // May block. S_FALSE tells the sender to stop delivering, although SUCCEEDED accepts it. A pin
  // that wants the sample after returning must add its own reference.
  virtual HRESULT Receive(IMediaSample* pSample) = 0;
  // nSamplesProcessed tells how far the pin got when it stops before the end of the array.
  virtual HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) = 0;
  // S_FALSE promises that Receive does not block, so a sender can decide whether it needs a
  // separate delivery thread.
  virtual HRESULT ReceiveCanBlock() = 0;
};
DS_IID(IMemInputPin, IID_IMemInputPin)

struct IAsyncReader : IUnknown {
  virtual HRESULT RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps, IMemAllocator** ppActual) = 0;
  // The byte range is carried in the sample's times, multiplied by 10,000,000. Bytes 512 to 1024
  // are requested as 5,120,000,000 to 10,240,000,000. Positions and lengths must match the
  // allocator's alignment.
  virtual HRESULT Request(IMediaSample* pSample, DWORD_PTR dwUser) = 0;
  // Requests can complete out of order, so dwUser from Request comes back here to tell them apart.
  virtual HRESULT WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) = 0;
  virtual HRESULT SyncReadAligned(IMediaSample* pSample) = 0;
  // Takes plain byte positions and needs no alignment, unlike SyncReadAligned.
  virtual HRESULT SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) = 0;
  virtual HRESULT Length(LONGLONG* pTotal, LONGLONG* pAvailable) = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
};
DS_IID(IAsyncReader, IID_IAsyncReader)

struct IMediaEventSink : IUnknown {
  virtual HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;
};
DS_IID(IMediaEventSink, IID_IMediaEventSink)

struct IQualityControl : IUnknown {
  // Quality messages travel upstream, against the data, so that a late renderer can ask for less.
  virtual HRESULT Notify(IBaseFilter* pSelf, Quality q) = 0;
  virtual HRESULT SetSink(IQualityControl* piqc) = 0;
};
DS_IID(IQualityControl, IID_IQualityControl)

struct IFileSourceFilter : IUnknown {
  virtual HRESULT Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  // The name is allocated for the caller to free; pmt is the caller's structure to fill.
  virtual HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;
};
DS_IID(IFileSourceFilter, IID_IFileSourceFilter)

struct IFileSinkFilter : IUnknown {
  virtual HRESULT SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;
};
DS_IID(IFileSinkFilter, IID_IFileSinkFilter)

#define AM_FILE_OVERWRITE 0x00000001
struct IFileSinkFilter2 : IFileSinkFilter {
  virtual HRESULT SetMode(DWORD dwFlags) = 0;
  virtual HRESULT GetMode(DWORD* pdwFlags) = 0;
};
DS_IID(IFileSinkFilter2, IID_IFileSinkFilter2)

struct IMediaSeeking : IUnknown {
  virtual HRESULT GetCapabilities(DWORD* pCapabilities) = 0;
  // Takes the wanted flags and keeps those available: S_OK when all are present, S_FALSE when just
  // some are.
  virtual HRESULT CheckCapabilities(DWORD* pCapabilities) = 0;
  virtual HRESULT IsFormatSupported(const GUID* pFormat) = 0;
  virtual HRESULT QueryPreferredFormat(GUID* pFormat) = 0;
  virtual HRESULT GetTimeFormat(GUID* pFormat) = 0;
  virtual HRESULT IsUsingTimeFormat(const GUID* pFormat) = 0;
  virtual HRESULT SetTimeFormat(const GUID* pFormat) = 0;
  // Given in the current time format, so the number changes meaning after SetTimeFormat.
  virtual HRESULT GetDuration(LONGLONG* pDuration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* pStop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* pCurrent) = 0;
  // A null format pointer stands for the current time format.
  virtual HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat) = 0;
  // The flags say for each position whether it is absolute, relative or left unchanged, and
  // whether the resulting value is to be written back.
  virtual HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) = 0;
  virtual HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
  virtual HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
  virtual HRESULT SetRate(double dRate) = 0;
  virtual HRESULT GetRate(double* pdRate) = 0;
  virtual HRESULT GetPreroll(LONGLONG* pllPreroll) = 0;
};
DS_IID(IMediaSeeking, IID_IMediaSeeking)

struct IMediaControl : IDispatch {
  // S_FALSE means that some filters are still changing state; GetState can then wait for them.
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG msTimeout, OAFilterState* pfs) = 0;
  virtual HRESULT RenderFile(BSTR strFilename) = 0;
  virtual HRESULT AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) = 0;
  virtual HRESULT get_FilterCollection(IDispatch** ppUnk) = 0;
  virtual HRESULT get_RegFilterCollection(IDispatch** ppUnk) = 0;
  // Pauses the graph so that data is cued, then stops it, which lets a new position show its
  // frame.
  virtual HRESULT StopWhenReady() = 0;
};
DS_IID(IMediaControl, IID_IMediaControl)

struct IMediaEvent : IDispatch {
  // The handle remains the graph's property, so the caller must not close it.
  virtual HRESULT GetEventHandle(OAEVENT* hEvent) = 0;
  // Returns E_ABORT when no event arrives in time. After each event received, pass the same code
  // and parameters to FreeEventParams, because they may hold strings or references.
  virtual HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) = 0;
  virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;
  virtual HRESULT CancelDefaultHandling(LONG lEvCode) = 0;
  virtual HRESULT RestoreDefaultHandling(LONG lEvCode) = 0;
  virtual HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;
};
DS_IID(IMediaEvent, IID_IMediaEvent)

struct IMediaEventEx : IMediaEvent {
  // Events are announced by posting lMsg with the instance data in lParam. One message can stand
  // for several events, so the window should drain the queue with GetEvent.
  virtual HRESULT SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) = 0;
  virtual HRESULT SetNotifyFlags(LONG lNoNotifyFlags) = 0;
  virtual HRESULT GetNotifyFlags(LONG* lplNoNotifyFlags) = 0;
};
DS_IID(IMediaEventEx, IID_IMediaEventEx)

struct IMediaPosition : IDispatch {
  // REFTIME counts seconds as a double, not 100 ns units: 1.5 here equals 15,000,000 in
  // IReferenceClock terms.
  virtual HRESULT get_Duration(REFTIME* plength) = 0;
  virtual HRESULT put_CurrentPosition(REFTIME llTime) = 0;
  virtual HRESULT get_CurrentPosition(REFTIME* pllTime) = 0;
  virtual HRESULT get_StopTime(REFTIME* pllTime) = 0;
  virtual HRESULT put_StopTime(REFTIME llTime) = 0;
  virtual HRESULT get_PrerollTime(REFTIME* pllTime) = 0;
  virtual HRESULT put_PrerollTime(REFTIME llTime) = 0;
  virtual HRESULT put_Rate(double dRate) = 0;
  virtual HRESULT get_Rate(double* pdRate) = 0;
  // Answers with the automation booleans, -1 for true and 0 for false.
  virtual HRESULT CanSeekForward(LONG* pCanSeekForward) = 0;
  virtual HRESULT CanSeekBackward(LONG* pCanSeekBackward) = 0;
};
DS_IID(IMediaPosition, IID_IMediaPosition)

// The video renderer's window, reached through the graph.
struct IVideoWindow : IDispatch {
  virtual HRESULT put_Caption(BSTR strCaption) = 0;
  virtual HRESULT get_Caption(BSTR* strCaption) = 0;
  virtual HRESULT put_WindowStyle(LONG WindowStyle) = 0;
  virtual HRESULT get_WindowStyle(LONG* WindowStyle) = 0;
  virtual HRESULT put_WindowStyleEx(LONG WindowStyleEx) = 0;
  virtual HRESULT get_WindowStyleEx(LONG* WindowStyleEx) = 0;
  virtual HRESULT put_AutoShow(LONG AutoShow) = 0;
  virtual HRESULT get_AutoShow(LONG* AutoShow) = 0;
  virtual HRESULT put_WindowState(LONG WindowState) = 0;
  virtual HRESULT get_WindowState(LONG* WindowState) = 0;
  virtual HRESULT put_BackgroundPalette(LONG BackgroundPalette) = 0;
  virtual HRESULT get_BackgroundPalette(LONG* pBackgroundPalette) = 0;
  // Takes an automation boolean: -1 shows the window and 0 hides it.
  virtual HRESULT put_Visible(LONG Visible) = 0;
  virtual HRESULT get_Visible(LONG* pVisible) = 0;
  virtual HRESULT put_Left(LONG Left) = 0;
  virtual HRESULT get_Left(LONG* pLeft) = 0;
  virtual HRESULT put_Width(LONG Width) = 0;
  virtual HRESULT get_Width(LONG* pWidth) = 0;
  virtual HRESULT put_Top(LONG Top) = 0;
  virtual HRESULT get_Top(LONG* pTop) = 0;
  virtual HRESULT put_Height(LONG Height) = 0;
  virtual HRESULT get_Height(LONG* pHeight) = 0;
  // Makes the video window a child of the given window. Reset it to null before that owner is
  // destroyed.
  virtual HRESULT put_Owner(OAHWND Owner) = 0;
  virtual HRESULT get_Owner(OAHWND* Owner) = 0;
  virtual HRESULT put_MessageDrain(OAHWND Drain) = 0;
  virtual HRESULT get_MessageDrain(OAHWND* Drain) = 0;
  virtual HRESULT get_BorderColor(LONG* Color) = 0;
  virtual HRESULT put_BorderColor(LONG Color) = 0;
  virtual HRESULT get_FullScreenMode(LONG* FullScreenMode) = 0;
  virtual HRESULT put_FullScreenMode(LONG FullScreenMode) = 0;
  virtual HRESULT SetWindowForeground(LONG Focus) = 0;
  // A child window does not receive some top-level messages, so the owner passes them on through
  // this call.
  virtual HRESULT NotifyOwnerMessage(OAHWND hwnd, LONG uMsg, LONG_PTR wParam, LONG_PTR lParam) = 0;
  // Sets all four values in one step, which avoids showing the intermediate places that separate
  // put calls would produce.
  virtual HRESULT SetWindowPosition(LONG Left, LONG Top, LONG Width, LONG Height) = 0;
  virtual HRESULT GetWindowPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) = 0;
  virtual HRESULT GetMinIdealImageSize(LONG* pWidth, LONG* pHeight) = 0;
  virtual HRESULT GetMaxIdealImageSize(LONG* pWidth, LONG* pHeight) = 0;
  virtual HRESULT GetRestorePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) = 0;
  virtual HRESULT HideCursor(LONG HideCursor) = 0;
  virtual HRESULT IsCursorHidden(LONG* CursorHidden) = 0;
};
DS_IID(IVideoWindow, IID_IVideoWindow)

struct IBasicVideo : IDispatch {
  virtual HRESULT get_AvgTimePerFrame(REFTIME* pAvgTimePerFrame) = 0;
  virtual HRESULT get_BitRate(LONG* pBitRate) = 0;
  virtual HRESULT get_BitErrorRate(LONG* pBitErrorRate) = 0;
  virtual HRESULT get_VideoWidth(LONG* pVideoWidth) = 0;
  virtual HRESULT get_VideoHeight(LONG* pVideoHeight) = 0;
  virtual HRESULT put_SourceLeft(LONG SourceLeft) = 0;
  virtual HRESULT get_SourceLeft(LONG* pSourceLeft) = 0;
  virtual HRESULT put_SourceWidth(LONG SourceWidth) = 0;
  virtual HRESULT get_SourceWidth(LONG* pSourceWidth) = 0;
  virtual HRESULT put_SourceTop(LONG SourceTop) = 0;
  virtual HRESULT get_SourceTop(LONG* pSourceTop) = 0;
  virtual HRESULT put_SourceHeight(LONG SourceHeight) = 0;
  virtual HRESULT get_SourceHeight(LONG* pSourceHeight) = 0;
  virtual HRESULT put_DestinationLeft(LONG DestinationLeft) = 0;
  virtual HRESULT get_DestinationLeft(LONG* pDestinationLeft) = 0;
  virtual HRESULT put_DestinationWidth(LONG DestinationWidth) = 0;
  virtual HRESULT get_DestinationWidth(LONG* pDestinationWidth) = 0;
  virtual HRESULT put_DestinationTop(LONG DestinationTop) = 0;
  virtual HRESULT get_DestinationTop(LONG* pDestinationTop) = 0;
  virtual HRESULT put_DestinationHeight(LONG DestinationHeight) = 0;
  virtual HRESULT get_DestinationHeight(LONG* pDestinationHeight) = 0;
  // Chooses the part of the video to show, in video pixels; the destination rectangle says where
  // in the window it is drawn, and a difference in size stretches it.
  virtual HRESULT SetSourcePosition(LONG Left, LONG Top, LONG Width, LONG Height) = 0;
  virtual HRESULT GetSourcePosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) = 0;
  virtual HRESULT SetDefaultSourcePosition() = 0;
  virtual HRESULT SetDestinationPosition(LONG Left, LONG Top, LONG Width, LONG Height) = 0;
  virtual HRESULT GetDestinationPosition(LONG* pLeft, LONG* pTop, LONG* pWidth, LONG* pHeight) = 0;
  virtual HRESULT SetDefaultDestinationPosition() = 0;
  virtual HRESULT GetVideoSize(LONG* pWidth, LONG* pHeight) = 0;
  virtual HRESULT GetVideoPaletteEntries(LONG StartIndex, LONG Entries, LONG* pRetrieved, LONG* pPalette) = 0;
  // With a null pDIBImage it reports the size needed; a second call with a buffer of that many
  // bytes copies the picture.
  virtual HRESULT GetCurrentImage(LONG* pBufferSize, LONG* pDIBImage) = 0;
  // Answers S_OK for yes and S_FALSE for no, so SUCCEEDED cannot tell them apart.
  virtual HRESULT IsUsingDefaultSource() = 0;
  virtual HRESULT IsUsingDefaultDestination() = 0;
};
DS_IID(IBasicVideo, IID_IBasicVideo)

struct IBasicAudio : IDispatch {
  // Counted in hundredths of a decibel from -10,000 (silence) to 0 (full volume), so -600 lowers
  // the sound by 6 dB.
  virtual HRESULT put_Volume(LONG lVolume) = 0;
  virtual HRESULT get_Volume(LONG* plVolume) = 0;
  // Runs from -10,000 to 10,000 with 0 as the centre. A negative value attenuates the right
  // channel, a positive one the left.
  virtual HRESULT put_Balance(LONG lBalance) = 0;
  virtual HRESULT get_Balance(LONG* plBalance) = 0;
};
DS_IID(IBasicAudio, IID_IBasicAudio)

struct IFilterMapper2 : IUnknown {
  virtual HRESULT CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) = 0;
  // A null category pointer selects the default filter category.
  virtual HRESULT UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) = 0;
  virtual HRESULT RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory, LPCOLESTR szInstance, const REGFILTER2* prf2) = 0;
  // The type arrays hold pairs of major type and subtype, and the counts are counts of pairs:
  // cInputTypes of 2 needs 4 GUIDs. Filters below dwMerit are left out.
  virtual HRESULT EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                                      BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                                      const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                                      BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                      const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) = 0;
};
DS_IID(IFilterMapper2, IID_IFilterMapper2)

struct ICreateDevEnum : IUnknown {
  // An empty category gives S_FALSE and a null enumerator, so test for S_OK before using the
  // pointer.
  virtual HRESULT CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) = 0;
};
DS_IID(ICreateDevEnum, IID_ICreateDevEnum)

struct ISpecifyPropertyPages : IUnknown {
  // The caller frees the array of page identifiers in the CAUUID.
  virtual HRESULT GetPages(CAUUID* pPages) = 0;
};
DS_IID(ISpecifyPropertyPages, IID_ISpecifyPropertyPages)

struct IAMovieSetup : IUnknown {
  virtual HRESULT Register() = 0;
  virtual HRESULT Unregister() = 0;
};
DS_IID(IAMovieSetup, IID_IAMovieSetup)

enum AM_FILTER_MISC_FLAGS { AM_FILTER_MISC_FLAGS_IS_RENDERER = 1, AM_FILTER_MISC_FLAGS_IS_SOURCE = 2 };
struct IAMFilterMiscFlags : IUnknown {
  // Returns the flag bits themselves, not an HRESULT, so SUCCEEDED has no meaning here.
  virtual ULONG GetMiscFlags() = 0;
};
DS_IID(IAMFilterMiscFlags, IID_IAMFilterMiscFlags)

// The output format of a pin that can make several (capture and compressor
// output pins).
struct IAMStreamConfig : IUnknown {
  virtual HRESULT SetFormat(AM_MEDIA_TYPE* pmt) = 0;
  virtual HRESULT GetFormat(AM_MEDIA_TYPE** ppmt) = 0;
  // piSize is the byte size of the structure that GetStreamCaps writes, so allocate the pSCC
  // buffer from it.
  virtual HRESULT GetNumberOfCapabilities(int* piCount, int* piSize) = 0;
  // iIndex runs from 0 to one below the count. The returned type is the caller's to free.
  virtual HRESULT GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) = 0;
};
DS_IID(IAMStreamConfig, IID_IAMStreamConfig)

// A video compressor's settings.
enum CompressionCaps {
  // Separate bits that GetInfo combines in pCapabilities: quality and key frame control together
  // give 0x05.
  CompressionCaps_CanQuality = 0x01,
  CompressionCaps_CanCrunch = 0x02,
  CompressionCaps_CanKeyFrame = 0x04,
  CompressionCaps_CanBFrame = 0x08,
  CompressionCaps_CanWindow = 0x10,
};
struct IAMVideoCompression : IUnknown {
  virtual HRESULT put_KeyFrameRate(LONG KeyFrameRate) = 0;
  virtual HRESULT get_KeyFrameRate(LONG* pKeyFrameRate) = 0;
  virtual HRESULT put_PFramesPerKeyFrame(LONG PFramesPerKeyFrame) = 0;
  virtual HRESULT get_PFramesPerKeyFrame(LONG* pPFramesPerKeyFrame) = 0;
  // Ranges from 0.0 to 1.0; a negative value asks for the compressor's default.
  virtual HRESULT put_Quality(double Quality) = 0;
  virtual HRESULT get_Quality(double* pQuality) = 0;
  virtual HRESULT put_WindowSize(DWORDLONG WindowSize) = 0;
  virtual HRESULT get_WindowSize(DWORDLONG* pWindowSize) = 0;
  // The sizes are in bytes, not characters. They give each buffer's capacity on entry and the size
  // needed on return.
  virtual HRESULT GetInfo(LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription, int* pcbDescription,
                          LONG* pDefaultKeyFrameRate, LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
                          LONG* pCapabilities) = 0;
  virtual HRESULT OverrideKeyFrame(LONG FrameNumber) = 0;
  virtual HRESULT OverrideFrameSize(LONG FrameNumber, LONG Size) = 0;
};
DS_IID(IAMVideoCompression, IID_IAMVideoCompression)

// The DV Video Encoder's output format.
enum DVENCODERVIDEOFORMAT { DVENCODERVIDEOFORMAT_NTSC = 2000, DVENCODERVIDEOFORMAT_PAL = 2001 };
enum DVENCODERFORMAT {
  DVENCODERFORMAT_DVSD = 2007,
  DVENCODERFORMAT_DVHD = 2008,
  DVENCODERFORMAT_DVSL = 2009,
};
enum DVENCODERRESOLUTION {
  DVENCODERRESOLUTION_720x480 = 2012,
  DVENCODERRESOLUTION_360x240 = 2013,
  DVENCODERRESOLUTION_180x120 = 2014,
  DVENCODERRESOLUTION_88x60 = 2015,
};
// Named without a definition, which is enough because IDVEnc handles it through pointers alone.
struct DVINFO;
struct IDVEnc : IUnknown {
  // The values come back as plain ints that match the DVENCODER enumerations above, so callers
  // must convert them.
  virtual HRESULT get_IFormatResolution(int* VideoFormat, int* DVFormat, int* Resolution, BYTE fDVInfo,
                                        DVINFO* sDVInfo) = 0;
  // fDVInfo tells the encoder whether sDVInfo is to be used.
  virtual HRESULT put_IFormatResolution(int VideoFormat, int DVFormat, int Resolution, BYTE fDVInfo,
                                        DVINFO* sDVInfo) = 0;
};
DS_IID(IDVEnc, IID_IDVEnc)

// The settings dialogs and state of a Video for Windows compressor.
struct IAMVfwCompressDialogs : IUnknown {
  virtual HRESULT ShowDialog(int iDialog, HWND hwnd) = 0;
  // With a null pState it reports the size needed, so a caller asks twice: first for the size,
  // then for the data that SetState later restores.
  virtual HRESULT GetState(LPVOID pState, int* pcbState) = 0;
  virtual HRESULT SetState(LPVOID pState, int cbState) = 0;
  // Returns the driver's own LRESULT, whose meaning depends on the message, so do not test it as
  // an HRESULT.
  virtual LRESULT SendDriverMessage(int uMsg, LONG dw1, LONG dw2) = 0;
};
DS_IID(IAMVfwCompressDialogs, IID_IAMVfwCompressDialogs)

// The DV decoder's display resolution control.
enum DVRESOLUTION { DVRESOLUTION_FULL = 1000, DVRESOLUTION_HALF = 1001, DVRESOLUTION_QUARTER = 1002, DVRESOLUTION_DC = 1003 };
struct IIPDVDec : IUnknown {
  virtual HRESULT get_IPDisplay(int* displayPix) = 0;
  // Takes one of the DVRESOLUTION values, such as 1001 for half, and not a width in pixels.
  virtual HRESULT put_IPDisplay(int displayPix) = 0;
};
DS_IID(IIPDVDec, IID_IIPDVDec)

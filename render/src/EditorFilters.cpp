/*
 * Composes the clips of a movie into one stream of RGB24 frames (kind 0) or PCM blocks of 1152
 * samples (kind 1), as two DirectShow filters on a common base. The sources feed numbered input
 * pins; a worker thread per filter walks the units of the movie, has the encoding instance compose
 * each into a buffer of the output pin and delivers it. Pause starts the worker from the stopped
 * state and Stop ends it. A seek in a preview parks it, empties the inputs, seeks the sources and
 * runs it again. Position, segment and catch-up state are shared with the worker through atomics.
 */
#include <render/EditorFilters.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <new>
#include <thread>

#include <dshow/output_queue.h>
#include <engine/ZtClipInst.h>
#include <render/EditorInputPins.h>
#include <render/ZtDShowEditTarget.h>
#include <render/ZtDShowEncodingInst.h>

// {A75A01A6-989E-40EC-B7ED-19B32E9C834A}, {587DFB2B-AB82-4327-B340-303C0FF7C3E5}
const GUID CLSID_ZtVideoEditor = {0xA75A01A6, 0x989E, 0x40EC, {0xB7, 0xED, 0x19, 0xB3, 0x2E, 0x9C, 0x83, 0x4A}};
const GUID CLSID_ZtAudioEditor = {0x587DFB2B, 0xAB82, 0x4327, {0xB3, 0x40, 0x30, 0x3C, 0x0F, 0xF7, 0xC3, 0xE5}};

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Output units of the kind a render delivers: every frame of the movie, and
// sound as long as the frames (alone, as long as the range).
std::int64_t UnitsToDeliver(ZtDShowEncodingInst* inst, int kind, std::int64_t* pSamples) {
  const int frames = inst->GetFrameCount();
  // For video *pSamples is not written; only sound has a sample count.
  if (kind == 0) return frames;
  const WAVEFORMATEX& wf = *inst->GetAudioFormat();
  const double seconds = inst->m_pEditTarget->GetOutputType() == ZtOutputWav || inst->m_dFrameRate <= 0
                             ? static_cast<double>(inst->m_llStop - inst->m_llStart) / 1e7
                             : frames / inst->m_dFrameRate;
  // Example: 100 frames at 25 per second last 4 s, which at 44100 Hz is 176400 samples. A range
  // that ends before it starts counts as 0.
  const std::int64_t samples = std::max<std::int64_t>(std::llround(seconds * wf.nSamplesPerSec), 0);
  *pSamples = samples;
  // Rounds up to whole blocks: 176400 samples need 154 blocks, the last one only partly filled.
  return (samples + 1151) / 1152;
}

}  // namespace

BOOL IsRgb24VideoType(const AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr || pmt->majortype != MEDIATYPE_Video || pmt->subtype != MEDIASUBTYPE_RGB24) return FALSE;
  // The size must be tested before the cast below, or the bitmap header would be read beyond a
  // short format block.
  if (pmt->pbFormat == nullptr || pmt->cbFormat < sizeof(VIDEOINFOHEADER)) return FALSE;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat);
  return vih->bmiHeader.biBitCount == 24 ? TRUE : FALSE;
}

HRESULT CAudioEditorFilter::CheckAudioType(ZtDShowEncodingInst* pInst, const AM_MEDIA_TYPE* pmt) {
  // 16 bytes are a WAVEFORMATEX without its cbSize. The four fields compared below lie within
  // them, and cbSize is not read.
  if (pmt == nullptr || pmt->majortype != MEDIATYPE_Audio || pmt->formattype != FORMAT_WaveFormatEx ||
      pmt->pbFormat == nullptr || pmt->cbFormat < 16)
    return VFW_E_TYPE_NOT_ACCEPTED;
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
  const WAVEFORMATEX& want = *pInst->GetAudioFormat();
  return wf->wFormatTag == want.wFormatTag && wf->nChannels == want.nChannels &&
                 wf->nSamplesPerSec == want.nSamplesPerSec && wf->wBitsPerSample == want.wBitsPerSample
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

// ---- Output pin ---------------------------------------------------------------

CEditorOutputPin::CEditorOutputPin(CEditorFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(pFilter->Kind() == 0 ? "Video editor output" : "Audio editor output", pFilter, pLock, phr,
                     L"Output"),
      m_pEditor(pFilter) {}

// The owning filter stops its worker before it deletes this pin, so nothing delivers into the
// queue while it closes.
CEditorOutputPin::~CEditorOutputPin() { CloseQueue(); }

HRESULT CEditorOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IMediaSeeking) {
    // The pin and the filter hand out the same seeking object. An export has none and answers
    // E_NOINTERFACE.
    CEditorSeeking* seeking = m_pEditor->Seeking();
    return seeking != nullptr ? seeking->NonDelegatingQueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CEditorOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (m_pEditor->Kind() == 1) return CAudioEditorFilter::CheckAudioType(m_pEditor->Instance(), pmt);
  if (!IsRgb24VideoType(pmt)) return E_INVALIDARG;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat);
  // A positive height means a bottom-up picture; top-down RGB is refused.
  return vih->bmiHeader.biHeight > 0 ? S_OK : E_INVALIDARG;
}

HRESULT CEditorOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  // One type is offered, at position 0, built from the format of the instance.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  ZtDShowEncodingInst* inst = m_pEditor->Instance();
  pmt->InitMediaType();
  if (m_pEditor->Kind() == 0) {
    VIDEOINFOHEADER vih{};
    vih.bmiHeader = *inst->GetVideoFormat();
    vih.bmiHeader.biSizeImage = static_cast<DWORD>(inst->GetFrameBytes());
    vih.AvgTimePerFrame = inst->UnitDuration(0);
    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetSubtype(&MEDIASUBTYPE_RGB24);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih));
    pmt->SetSampleSize(vih.bmiHeader.biSizeImage);
  } else {
    WAVEFORMATEX wf = *inst->GetAudioFormat();
    // PCM has no extra bytes, and SetFormat below copies just the header; another cbSize would
    // announce bytes that are not there.
    wf.cbSize = 0;
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(&MEDIASUBTYPE_PCM);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetFormat(reinterpret_cast<const BYTE*>(&wf), sizeof(wf));
    pmt->SetSampleSize(wf.nBlockAlign);
  }
  return S_OK;
}

HRESULT CEditorOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  ZtDShowEncodingInst* inst = m_pEditor->Instance();
  if (m_pEditor->Kind() == 0) {
    // Several frames, so that composing runs ahead of the coder downstream.
    pRequest->cBuffers = 6;
    // Half as much again as a frame needs. The fallback below serves a frame size of 0 and rounds
    // the width up to 8 pixels: 722 x 480 at 24 bits gives 3 * 91 * 480 * 8 = 1048320 bytes.
    pRequest->cbBuffer = static_cast<LONG>(inst->GetFrameBytes() * 1.5);
    if (pRequest->cbBuffer < 1) {
      const BITMAPINFOHEADER& f = *inst->GetVideoFormat();
      pRequest->cbBuffer = (f.biBitCount / 8) * ((f.biWidth + 7) / 8) * std::abs(f.biHeight) * 8;
    }
  } else {
    pRequest->cBuffers = 8;
    pRequest->cbBuffer = std::max(inst->GetAudioBlockBytes(), 300000);
  }
  if (pRequest->cbAlign == 0) pRequest->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than was asked, so the actual values decide.
  return actual.cBuffers < pRequest->cBuffers || actual.cbBuffer < pRequest->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CEditorOutputPin::QueryId(LPWSTR* Id) { return AMGetWideString(L"Output", Id); }

HRESULT CEditorOutputPin::Notify(IBaseFilter*, Quality q) {
  // Lateness matters for pictures only; for sound the report is accepted and dropped.
  if (m_pEditor->Kind() != 0) return S_OK;
  m_pEditor->OnLateness(q);
  // The sources hear of it too.
  for (int i = 1; i <= m_pEditor->InputPinCount(); ++i)
    if (auto* pin = static_cast<CEditorInputPin*>(m_pEditor->GetPin(i)); pin != nullptr && pin->IsConnected())
      pin->PassNotify(q);
  return S_OK;
}

// Only the video export gets a queue, whose own thread delivers while the worker composes on. The
// flags FALSE, TRUE ask for that thread regardless of what the connected pin says about blocking.
// If the queue cannot be made, m_pQueue stays null and Deliver goes directly downstream.
HRESULT CEditorOutputPin::Active() {
  const HRESULT hr = CBaseOutputPin::Active();
  if (SUCCEEDED(hr) && m_pEditor->Kind() == 0 && !m_pEditor->Instance()->m_bPreview && m_pQueue == nullptr &&
      GetConnected() != nullptr) {
    HRESULT hrQueue = S_OK;
    m_pQueue = new (std::nothrow) COutputQueue(GetConnected(), &hrQueue, FALSE, TRUE);
    if (m_pQueue != nullptr && FAILED(hrQueue)) CloseQueue();
  }
  return hr;
}

HRESULT CEditorOutputPin::Deliver(IMediaSample* pSample) {
  if (m_pQueue == nullptr) return CBaseOutputPin::Deliver(pSample);
  pSample->AddRef();  // the queue takes this reference
  // With the queue the result tells whether the sample was accepted, not what became of it
  // downstream; a failure there shows at a later sample.
  return m_pQueue->Receive(pSample);
}

HRESULT CEditorOutputPin::DeliverEndOfStream() {
  if (m_pQueue == nullptr) return CBaseOutputPin::DeliverEndOfStream();
  // The end of stream queues up behind the samples, so it cannot overtake them.
  m_pQueue->EOS();
  return S_OK;
}

// May be called repeatedly, as the pointer is cleared. The worker must have stopped delivering
// first.
void CEditorOutputPin::CloseQueue() {
  delete m_pQueue;
  m_pQueue = nullptr;
}

// ---- Seeking ------------------------------------------------------------------

CEditorSeeking::CEditorSeeking(CEditorFilter* pFilter, LPCSTR pName, REFERENCE_TIME llDuration, HRESULT* phr)
    : CSourceSeeking(pName, nullptr, phr, &m_seekLock), m_pFilter(pFilter) {
  m_rtDuration = llDuration;
  m_rtStart = 0;
  m_rtStop = llDuration;
}

// Takes the three values under one lock, so that a seek on another thread cannot mix an old start
// with a new stop.
void CEditorSeeking::GetSegment(REFERENCE_TIME* pStart, REFERENCE_TIME* pStop, double* pRate) {
  CAutoLock lock(m_pLock);
  *pStart = m_rtStart;
  *pStop = m_rtStop;
  *pRate = m_dRateSeeking;
}

// Called from the compose loop when the range changes. It only sets the fields and starts no seek,
// and the stop moves to the new end even if an earlier seek had set another.
void CEditorSeeking::SetDuration(REFERENCE_TIME llDuration) {
  CAutoLock lock(m_pLock);
  m_rtDuration = llDuration;
  m_rtStop = llDuration;
}

// Runs on the thread of whoever seeks and returns after the worker has been parked and, if it was
// running, started again.
HRESULT CEditorSeeking::ChangeStart() {
  m_pFilter->RestartFromSeek();
  return S_OK;
}

// ---- Filter -------------------------------------------------------------------

CEditorFilter::CEditorFilter(ZtDShowEncodingInst* pInst, int nKind, LPCSTR pName, IUnknown* pUnk,
                             REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_stateLock, clsid, phr), CAMThread(phr), m_pInst(pInst), m_nKind(nKind) {}

CEditorFilter::~CEditorFilter() {
  // First of all, because the worker uses the instance, the seeking object and the pins released
  // below.
  StopWorker();
  // A preview's instance may outlive this editor (held by the other one).
  for (IBaseFilter** editor : {&m_pInst->m_pVideoEditor, &m_pInst->m_pAudioEditor})
    if (*editor == static_cast<IBaseFilter*>(this)) *editor = nullptr;
  if (CEditorSeeking* seeking = m_pSeeking.load()) seeking->NonDelegatingRelease();
  delete m_pOutput;
  // m_created owns the pins made by CreateNextInputPin; m_inputs merely points to pins.
  for (CEditorInputPin* pin : m_created) delete pin;
}

HRESULT CEditorFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IMediaSeeking) {
    CEditorSeeking* seeking = Seeking();
    return seeking != nullptr ? seeking->NonDelegatingQueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Creates the object at the first request, under the state lock, and keeps one reference until the
// filter is destroyed. Null for an export.
CEditorSeeking* CEditorFilter::Seeking() {
  if (!m_pInst->m_bPreview) return nullptr;
  CAutoLock lock(&m_stateLock);
  if (m_pSeeking.load() == nullptr) {
    const REFERENCE_TIME duration = std::max<std::int64_t>(m_pInst->m_llStop - m_pInst->m_llStart, 0);
    HRESULT hr = S_OK;
    CEditorSeeking* seeking = nullptr;
    if (m_nKind == 0) seeking = new (std::nothrow) CVideoEditorSeeking(this, duration, &hr);
    else seeking = new (std::nothrow) CAudioEditorSeeking(this, duration, &hr);
    if (seeking == nullptr) return nullptr;
    // The reference comes before the test of hr, so that the release in the failure branch
    // destroys the object.
    seeking->NonDelegatingAddRef();
    if (FAILED(hr)) {
      seeking->NonDelegatingRelease();
      return nullptr;
    }
    m_llSegmentStart = 0;
    m_llSegmentStop = duration;
    m_dSegmentRate = 1.0;
    // Stored last: a pointer that is not null tells the compose loop to use the segment start set
    // above.
    m_pSeeking = seeking;
  }
  return m_pSeeking.load();
}

// Counts the output pin even before GetPin(0) has created it.
int CEditorFilter::GetPinCount() { return m_nInputs + 1; }

// The new pin gets the next number but is not counted until AddInputPin takes it, so each pin must
// be added before the next is created, or two would share a number.
CEditorInputPin* CEditorFilter::CreateNextInputPin() {
  CAutoLock lock(&m_pinTableLock);
  if (m_nInputs >= 255) return nullptr;
  HRESULT hr = S_OK;
  CEditorInputPin* pin = nullptr;
  if (m_nKind == 0) pin = new (std::nothrow) CVideoEditorInputPin(this, m_nInputs + 1, &hr);
  else pin = new (std::nothrow) CAudioEditorInputPin(this, m_nInputs + 1, &hr);
  if (pin == nullptr) return nullptr;
  if (FAILED(hr)) {
    delete pin;
    return nullptr;
  }
  m_created.push_back(pin);
  return pin;
}

BOOL CEditorFilter::AddInputPin(CEditorInputPin* pPin) {
  CAutoLock lock(&m_pinTableLock);
  if (pPin == nullptr || m_nInputs >= 255) return FALSE;
  // Slot 0 stays unused because pin 0 is the output; inputs run from 1 to 255. The changed pin
  // version in the next line tells running enumerators that their list is out of date.
  m_inputs[++m_nInputs] = pPin;
  IncrementPinVersion();
  return TRUE;
}

void CEditorFilter::ResetInputs() {
  for (int i = 1; i <= m_nInputs; ++i) m_inputs[i]->ResetBuffer();
}

CBasePin* CEditorFilter::GetPin(int n) {
  if (n >= 1) return n <= m_nInputs ? m_inputs[n] : nullptr;
  if (n != 0) return nullptr;
  // The output pin is made on first use. The lock keeps two callers from creating it twice.
  CAutoLock lock(&m_stateLock);
  if (m_pOutput == nullptr) {
    HRESULT hr = S_OK;
    m_pOutput = new (std::nothrow) CEditorOutputPin(this, &m_stateLock, &hr);
    if (m_pOutput != nullptr && FAILED(hr)) {
      delete m_pOutput;
      m_pOutput = nullptr;
    }
  }
  return m_pOutput;
}

HRESULT CEditorFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (ppPin == nullptr) return E_POINTER;
  *ppPin = nullptr;
  if (Id == nullptr) return VFW_E_NOT_FOUND;
  CBasePin* pin = nullptr;
  if (std::wcscmp(Id, L"Output") == 0) {
    pin = GetPin(0);
    if (pin == nullptr) return E_OUTOFMEMORY;
  } else {
    // "In n": input pin n, numbered from 1; "In 0" is no pin.
    const wchar_t* space = std::wcschr(Id, L' ');
    if (space == nullptr) return VFW_E_NOT_FOUND;
    wchar_t* end = nullptr;
    const long n = std::wcstol(space + 1, &end, 10);
    // The whole rest after the first space must be a number: "In 3" gives pin 3, "In 3x" fails.
    // The text before the space is not checked.
    if (end == space + 1 || *end != L'\0' || n < 1 || n > 255) return VFW_E_NOT_FOUND;
    pin = GetPin(static_cast<int>(n));
    if (pin == nullptr) return VFW_E_NOT_FOUND;
  }
  *ppPin = pin;
  // The caller receives its own reference and has to release it.
  pin->AddRef();
  return S_OK;
}

// CallWorker returns as soon as ThreadProc has replied, which is before the first unit is
// composed. m_nCommand records the order for RestartFromSeek.
HRESULT CEditorFilter::StartWorker() {
  if (!ThreadExists() && !Create()) return E_FAIL;
  m_nCommand = CmdRun;
  CallWorker(CmdRun);
  return S_OK;
}

// Must not be called on the worker itself: both CallWorker and Close wait for that thread. A
// worker inside the compose loop sees the request at its next CheckRequest, so whatever blocks it
// has to be released beforehand, as Stop does.
void CEditorFilter::StopWorker() {
  m_nCommand = CmdExit;
  if (!ThreadExists()) {
    Close();
    return;
  }
  CallWorker(CmdExit);
  Close();
}

// Only notes the target on each input, translated into the time of its source; no source is seeked
// here.
void CEditorFilter::SetInputSeekTargets(std::int64_t t) {
  for (int i = 1; i <= m_nInputs; ++i)
    if (ZtClipInst* clip = m_inputs[i]->Clip()) m_inputs[i]->SetSeekTarget(clip->ToSourceTime(t));
}

void CEditorFilter::OnLateness(const Quality& q) {
  // Reports come from the renderer's Receive, on the worker's own thread.
  if (m_nKind != 0 || q.Late <= 20000000 || m_nCatchUp.load() != 0) return;
  // Reached for video more than 2 s late (20000000 units of 100 ns) with no catch-up under way. At
  // 5 s and 3 s late the target is 8 s. The target is stored before the stage, which the compose
  // loop tests first: 1 is requested, 2 is repeating the held frame.
  m_llCatchUpTarget = m_llCurrent.load() + q.Late;
  m_nCatchUp = 1;
}

HRESULT CEditorFilter::RestartFromSeek() {
  CAutoLock lock(&m_stateLock);
  // Still true when the loop has run to its end, so a seek after the end plays again.
  const bool running = m_nCommand == CmdRun;
  if (running) {
    // Keeps the loop from composing another unit between the flush and the idle command; it is
    // lifted once the worker is parked.
    m_bHold = 1;
    const bool connected = m_pOutput != nullptr && m_pOutput->IsConnected();
    // The flush lets a delivery held downstream go; the aborted waits let
    // a composer waiting for a source go.
    if (connected) m_pOutput->DeliverBeginFlush();
    if (ThreadExists()) {
      for (int i = 1; i <= m_nInputs; ++i) m_inputs[i]->AbortWaits();
      m_nCommand = CmdIdle;
      CallWorker(CmdIdle);
    }
    m_bHold = 0;
    // Ends the flush only after the worker has left the loop, so no unit of the old position can
    // follow it downstream.
    if (connected) m_pOutput->DeliverEndFlush();
  }
  REFERENCE_TIME start = 0, stop = 0;
  double rate = 1.0;
  if (CEditorSeeking* seeking = m_pSeeking.load()) seeking->GetSegment(&start, &stop, &rate);
  // The loop reads these when it starts, so they must be stored before CmdRun is sent below.
  m_llSegmentStart = start;
  m_llSegmentStop = stop;
  m_dSegmentRate = rate;
  // Sources of clips on screen at the new position, or starting within a
  // second of it, are seeked now; the others when first fetched. The
  // buffers are emptied before the seeks, not when the compose loop starts
  // again, so that what the sources send from the new position is kept:
  // the sound of each clip then starts at its place on the first block.
  const std::int64_t t = m_pInst->m_llStart + start;
  if (running) ResetInputs();
  SetInputSeekTargets(t);
  for (int i = 1; i <= m_nInputs; ++i) {
    CEditorInputPin* pin = m_inputs[i];
    ZtClipInst* clip = pin->Clip();
    if (clip == nullptr) continue;
    const auto clipStart = static_cast<std::int64_t>(clip->m_dStart * 10000000.0);
    const auto clipEnd = static_cast<std::int64_t>(clip->m_dEnd * 10000000.0);
    // With t at 10 s, a clip starting at 10.8 s is seeked now, one starting at 11.5 s waits, and
    // one that ended at 9 s is skipped.
    if (clipStart > t + 10000000 || clipEnd < t) continue;
    if (m_nKind == 1) {
      // Refines the target that SetInputSeekTargets has just set, so it depends on that call.
      // Target and alignment are both in place before SeekSourceNow makes the source send.
      pin->SetSeekTarget(m_pInst->SourceSeekTime(clip, pin->m_llSeekTarget.load()));
      static_cast<CAudioEditorInputPin*>(pin)->AlignTo(m_pInst->FirstFetchTime(clip, t));
    }
    pin->SeekSourceNow();
  }
  m_nCatchUp = 0;
  m_llCatchUpTarget = 0;
  if (running && ThreadExists()) {
    m_nCommand = CmdRun;
    CallWorker(CmdRun);
  }
  return S_OK;
}

HRESULT CEditorFilter::Pause() {
  CAutoLock lock(&m_stateLock);
  const FILTER_STATE old = m_State;
  const HRESULT hr = CBaseFilter::Pause();
  m_State = State_Paused;
  // Only the step from stopped starts the worker; from running to paused it carries on. The base
  // call comes first because it activates the pins, and with them the buffers and the queue the
  // worker needs.
  if (SUCCEEDED(hr) && old == State_Stopped) {
    CAutoLock worker(&m_WorkerLock);
    return StartWorker();
  }
  return hr;
}

HRESULT CEditorFilter::Stop() {
  CAutoLock lock(&m_stateLock);
  if (m_State == State_Stopped) return S_OK;
  // Inactive inputs let the sources' blocked deliveries go.
  for (int i = 1; i <= m_nInputs; ++i)
    if (m_inputs[i]->IsConnected()) m_inputs[i]->Inactive();
  {
    CAutoLock worker(&m_WorkerLock);
    // The decommitted allocator releases a worker waiting for a buffer.
    if (m_pOutput != nullptr && m_pOutput->IsConnected()) m_pOutput->Inactive();
    // Waits for the worker, so it follows the calls that release a blocked one. The queue closes
    // after it, since the worker delivers through that queue.
    StopWorker();
    if (m_pOutput != nullptr) m_pOutput->CloseQueue();
  }
  m_State = State_Stopped;
  return S_OK;
}

DWORD CEditorFilter::ThreadProc() {
  for (;;) {
    const DWORD cmd = GetRequest();
    // Replies before the work starts, so the caller is not held for the length of the movie. While
    // the loop runs, CheckRequest merely looks; the request stays pending and is fetched here
    // after the loop has returned.
    Reply(S_OK);
    if (cmd == CmdExit) return 0;
    if (cmd == CmdRun) RunComposeLoop();
  }
}

void CEditorFilter::RunComposeLoop() {
  m_bDone = 0;
  m_hrDelivery = S_OK;
  ZtDShowEncodingInst* inst = m_pInst;
  const bool preview = inst->m_bPreview != 0;
  CEditorSeeking* seeking = m_pSeeking.load();
  const std::int64_t d = inst->UnitDuration(m_nKind);
  // A preview plays from the last seek to the end of the range, its sample
  // times counted from the seek; an export delivers the movie's units.
  const std::int64_t base = inst->m_llStart + (seeking != nullptr ? m_llSegmentStart.load() : 0);
  const WAVEFORMATEX& wf = *inst->GetAudioFormat();
  std::int64_t samples = 0;
  std::int64_t units = 0;
  // A preview's range may change while it plays (RefreshDuration).
  auto countUnits = [&] {
    // Without a unit duration there is nothing to divide by: no unit is made and the stream ends
    // at once.
    if (d <= 0) {
      units = 0;
    } else if (!preview) {
      units = UnitsToDeliver(inst, m_nKind, &samples);
    } else if (const std::int64_t left = std::max<std::int64_t>(inst->m_llStop - base, 0); m_nKind == 0) {
      // Rounds up, so a partial frame at the end still counts: 10100000 units left at 400000 per
      // frame give 26 frames.
      units = (left + d - 1) / d;
    } else {
      samples = std::llround(static_cast<double>(left) * 1e-7 * wf.nSamplesPerSec);
      units = (samples + 1151) / 1152;
    }
  };
  countUnits();
  const int blockAlign = std::max<int>(wf.nBlockAlign, 1);
  const LONG unitBytes = m_nKind == 0 ? inst->GetFrameBytes() : inst->GetAudioBlockBytes();
  std::int64_t index = 0;
  m_llCurrent = base;
  m_nCatchUp = 0;
  m_llCatchUpTarget = 0;
  std::vector<BYTE> held;  // the frame a catch-up repeats
  bool first = true;
  int tries = 0;
  // The inputs are empty already: new, emptied when the filter stopped, or
  // by the restart before it seeked their sources. Emptying them here would
  // drop what the sources sent from their new positions meanwhile.
  while (index < units) {
    if (CheckRequest(nullptr)) return;  // a stop or a restart: no end of stream
    if (m_bRefreshDuration.load() && seeking != nullptr) {
      // Cleared before the range is read, so a change that comes in meanwhile sets it again and is
      // seen on the next turn.
      m_bRefreshDuration = 0;
      seeking->SetDuration(std::max<std::int64_t>(inst->m_llStop - inst->m_llStart, 0));
      countUnits();
      continue;  // the loop test again, with the new end
    }
    if (m_bHold.load()) {
      SleepMs(2);
      continue;
    }
    const std::int64_t t = base + index * d;
    m_llCurrent = t;
    if (inst->IsStreamAhead(m_nKind, t)) {
      // Sleeps in short turns instead of waiting on the other stream, so that a stop or a restart
      // is noticed quickly.
      SleepMs(10);
      continue;
    }
    IMediaSample* sample = nullptr;
    // Stop decommits the allocator, which makes this request fail and lets the worker out.
    // m_hrDelivery stays S_OK here, unlike in the failures below.
    if (m_pOutput == nullptr || FAILED(m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) ||
        sample == nullptr)
      break;
    BYTE* p = nullptr;
    // Checked before composing, which writes a whole unit through p.
    if (FAILED(sample->GetPointer(&p)) || sample->GetSize() < unitBytes) {
      sample->Release();
      m_hrDelivery = E_FAIL;
      break;
    }
    inst->SetStreamPosition(m_nKind, t, false);
    // While catching up, the held frame is repeated instead of composing. The size test protects
    // the copy.
    if (m_nCatchUp.load() == 2 && held.size() == static_cast<size_t>(unitBytes)) {
      std::memcpy(p, held.data(), held.size());
    } else {
      if (!inst->ComposeOutput(m_nKind, t, p)) {
        // The movie cannot be whole: the stream ends here, the render fails.
        sample->Release();
        m_hrDelivery = E_FAIL;
        break;
      }
      if (m_nCatchUp.load() == 1) {
        // The first frame after the report is composed as usual and kept. Then the sources are
        // pointed at the target time, and the repeats cover the gap until the loop gets there.
        held.assign(p, p + unitBytes);
        m_nCatchUp = 2;
        SetInputSeekTargets(m_llCatchUpTarget.load());
      }
    }
    if (preview && first) {
      // Sent once per run, ahead of its first sample, because the sample times count from the
      // segment's start.
      m_pOutput->DeliverNewSegment(m_llSegmentStart.load(), m_llSegmentStop.load(), m_dSegmentRate.load());
      first = false;
    }
    LONG length = unitBytes;
    REFERENCE_TIME t0 = t - base, t1 = t + d - base;
    if (m_nKind == 1) {
      // The last block ends with the movie.
      const std::int64_t n = std::min<std::int64_t>(1152, samples - index * 1152);
      length = static_cast<LONG>(n * blockAlign);
      // Computed from the sample count rather than from d: a block at 44100 Hz lasts no whole
      // number of 100 ns units, and the rounding would add up over the movie.
      t0 = static_cast<REFERENCE_TIME>(index * 1152 * 1e7 / wf.nSamplesPerSec);
      t1 = static_cast<REFERENCE_TIME>((index * 1152 + n) * 1e7 / wf.nSamplesPerSec);
    }
    sample->SetActualDataLength(length);
    sample->SetTime(&t0, &t1);
    sample->SetSyncPoint(TRUE);
    const HRESULT hr = m_pOutput->Deliver(sample);
    sample->Release();
    // Only S_OK moves on to the next unit; S_FALSE counts as a refusal like an error does.
    if (hr == S_OK) {
      ++index;
      tries = 0;
      // Catching up ends when the next unit reaches the target, and composing resumes there.
      if (m_nCatchUp.load() != 0 && base + index * d >= m_llCatchUpTarget.load()) m_nCatchUp = 0;
      continue;
    }
    // The same instant again, but a downstream that keeps refusing ends the
    // stream rather than holding the worker.
    if (++tries >= kDeliveryTries) {
      m_hrDelivery = FAILED(hr) ? hr : E_FAIL;
      break;
    }
    SleepMs(1);
  }
  ResetInputs();
  m_llCurrent = base + index * d;
  inst->SetStreamPosition(m_nKind, base + index * d, true);
  m_bDone = 1;  // set first: end of stream may travel on the queue's thread
  if (m_pOutput != nullptr) m_pOutput->DeliverEndOfStream();
}

HRESULT ZtCreateEditorFilter(ZtDShowEncodingInst* pInst, int nKind, CEditorFilter** ppFilter) {
  if (ppFilter == nullptr) return E_POINTER;
  *ppFilter = nullptr;
  HRESULT hr = S_OK;
  CEditorFilter* f = nullptr;
  if (nKind == 0) f = new (std::nothrow) CVideoEditorFilter(pInst, nullptr, &hr);
  else f = new (std::nothrow) CAudioEditorFilter(pInst, nullptr, &hr);
  if (f == nullptr) return E_OUTOFMEMORY;
  // Gives the caller its reference, and lets the release below destroy the filter if a later step
  // fails.
  f->NonDelegatingAddRef();
  // Creates the output pin right away, so a filter handed out is sure to have one.
  if (FAILED(hr) || f->GetPin(0) == nullptr) {
    f->NonDelegatingRelease();
    return FAILED(hr) ? hr : E_OUTOFMEMORY;
  }
  *ppFilter = f;
  return S_OK;
}

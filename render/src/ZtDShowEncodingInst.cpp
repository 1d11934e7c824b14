/*
 * Composes the pictures and sound blocks of a timeline from its clips, and runs the filter graphs
 * that turn them into a movie file. Times are 64-bit counts of 100 ns, and kind 0 means video, 1
 * audio. ComposeOutput works out one unit: its clips fetch samples through input pins, which
 * ConnectSourceFile connects ahead of the run or at the first fetch, and the tracks are then
 * layered bottom to top. RenderTo, RenderPiece and RenderJoined choose the output path; for MPEG,
 * EncodeMpeg writes two elementary streams and RenderMpeg multiplexes them. The clip-to-pin map,
 * the connecting and the filters each have their own lock.
 */
#include <render/ZtDShowEncodingInst.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>

#include <engine/ZtClip.h>
#include <engine/ZtAviFile.h>
#include <engine/ZtClipInst.h>
#include <engine/ZtDsGraph.h>
#include <engine/ZtFile.h>
#include <engine/ZtFilter.h>
#include <engine/ZtJoblist.h>
#include <mpeg/Mux.h>
#include <com/comptr.h>
#include <dshow/dshow.h>
#include <media/media.h>
#include <render/EditorFilters.h>
#include <render/EditorInputPins.h>
#include <render/FrameCompositing.h>
#include <render/MpegSinks.h>
#include <render/OutputChainSteps.h>
#include <render/ZtDShowEditTarget.h>

namespace {

// Converts seconds to 100 ns units and drops the fraction, so 1.5 s gives 15000000.
std::int64_t Units(double seconds) { return static_cast<std::int64_t>(seconds * 10000000.0); }

// Both ends count as inside, so at a shared boundary two adjoining objects both cover m. Callers
// pass the middle of a unit, which keeps boundaries on unit edges from being ambiguous.
bool Covers(const ZtEditObj* pObj, std::int64_t m) {
  return pObj->m_bEnabled && Units(pObj->m_dStart) <= m && m <= Units(pObj->m_dEnd);
}

}  // namespace

// The range comes from the target here; RenderPiece and RenderJoined replace it with their own
// before they encode.
ZtDShowEncodingInst::ZtDShowEncodingInst(ZtDShowEditTarget* pTarget, void* pGraph)
    : ZtTargetInst(pTarget, pGraph), m_pEditTarget(pTarget) {
  m_llStart = pTarget->m_llRangeStart;
  m_llStop = pTarget->m_llRangeStop;
}

// This object owns its track instances and the retired clip instances, besides the work buffers of
// both kinds.
ZtDShowEncodingInst::~ZtDShowEncodingInst() {
  FreeWorkBuffers(0);
  FreeWorkBuffers(1);
  for (ZtTrackInst* p : m_videoTracks) delete p;
  for (ZtTrackInst* p : m_audioTracks) delete p;
  for (ZtClipInst* p : m_retired) delete p;
}

// Length of one picture, or of one block of 1152 samples, cut to whole units: 25 fps gives 400000,
// and 44100 Hz gives 261224 from 261224.49. A rate that is not set gives 0, so code that divides
// by the result has to test it first.
std::int64_t ZtDShowEncodingInst::UnitDuration(int nKind) const {
  if (nKind == 0)
    return m_dFrameRate > 0 ? static_cast<std::int64_t>(10000000.0 / m_dFrameRate) : 0;
  return m_audioFormat.nSamplesPerSec > 0
             ? static_cast<std::int64_t>(1152.0 / m_audioFormat.nSamplesPerSec * 10000000.0)
             : 0;
}

// Rounds to the nearest picture: 10 s at 29.97 fps is 299.7 and gives 300. A stop before the start
// counts as an empty range and gives 0, which EncodeMpeg refuses.
int ZtDShowEncodingInst::GetFrameCount() const {
  const double seconds = static_cast<double>(std::max<std::int64_t>(m_llStop - m_llStart, 0)) / 1e7;
  return static_cast<int>(std::llround(seconds * m_dFrameRate));
}

// A null pin removes the clip's entry. The pin's MapClip runs with m_pinMapLock still held, and
// that mutex is not recursive, so nothing called from there may come back to FindPinOfClip or
// MapClipPin on the same thread.
void ZtDShowEncodingInst::MapClipPin(ZtClipInst* pInst, CEditorInputPin* pPin) {
  std::lock_guard<std::mutex> lock(m_pinMapLock);
  if (pPin == nullptr) m_clipPins.erase(pInst);
  else m_clipPins[pInst] = pPin;
  if (pPin != nullptr) pPin->MapClip(pInst);
}

// The lock covers the lookup alone; the pin is used after it has been released.
CEditorInputPin* ZtDShowEncodingInst::FindPinOfClip(ZtClipInst* pInst) {
  std::lock_guard<std::mutex> lock(m_pinMapLock);
  auto found = m_clipPins.find(pInst);
  return found != m_clipPins.end() ? found->second : nullptr;
}

// Gets the clip's sample for a source time from its pin. An export connects a source that has no
// pin yet at this point, while a preview gets null instead. Null also stands for a failed
// connection.
void* ZtDShowEncodingInst::FetchClipSample(ZtClipInst* pInst, std::int64_t llSourceTime, int* pnSize) {
  if (pInst == nullptr) return nullptr;
  CEditorInputPin* pin = FindPinOfClip(pInst);
  if (pin == nullptr) {
    // A preview's sources are connected before it plays: connecting here
    // could wait for the graph while a seek or a stop holds it, waiting for
    // this thread.
    if (m_bPreview || FAILED(ConnectSourceFile(pInst, TRUE, llSourceTime))) return nullptr;
    pin = FindPinOfClip(pInst);
    if (pin == nullptr) return nullptr;
  }
  // Tested after the connection, so a call without a size pointer can still connect the source but
  // takes no sample.
  if (pnSize == nullptr) return nullptr;
  // Each file clip of an export's pictures is announced once, with the
  // source frames it takes.
  if (pInst->m_nKind == 0 && !m_bPreview && !m_bPiece && m_pJoblist != nullptr) {
    bool first = false;
    {
      // The announced set shares the pin map's lock. The insertion reports true for the first
      // fetch of a clip alone, and the notice itself is sent once the lock is free.
      std::lock_guard<std::mutex> lock(m_pinMapLock);
      first = m_announced.insert(pInst).second;
    }
    if (first) {
      ZtFile* pFile = pInst->m_pClip->GetFile();
      const double rate = pFile->GetFrameRate();
      // Source seconds used by the clip: its length on the timeline times its speed. A 4 s clip at
      // speed 2 takes 8 s, so with an in point of 1 s and 25 fps the notice names frames 25 to
      // 225.
      const double span = (pInst->m_dEnd - pInst->m_dStart) * (pInst->m_bSpeed ? pInst->m_dSpeed : 1.0);
      const std::string name = pFile->GetName();
      const size_t slash = name.find_last_of("/\\");
      m_pJoblist->NoticeId(0x3FE, ++m_nSourceNotices,
                           (slash == std::string::npos ? name : name.substr(slash + 1)).c_str(),
                           static_cast<int>(pInst->m_dInPoint * rate + 0.5),
                           static_cast<int>((pInst->m_dInPoint + span) * rate + 0.5));
    }
  }
  const int seek = pInst->TakeResync();
  // The casts rely on ConnectSourceFile choosing the editor by the same m_nKind, so a clip of kind
  // 0 has a pin made by the video editor.
  if (pInst->m_nKind == 0) return static_cast<CVideoEditorInputPin*>(pin)->FetchFrame(llSourceTime, pnSize, seek);
  return static_cast<CAudioEditorInputPin*>(pin)->FetchAudioBlock(llSourceTime, pnSize, seek);
}

// Opens the clip's file, connects it to a new editor pin, sets where it starts and then publishes
// the pin in the map. bOnDemand tells a connection made by a fetch at source time t from one made
// ahead of the run. A clip that already has a pin gives S_OK at once.
HRESULT ZtDShowEncodingInst::ConnectSourceFile(ZtClipInst* pInst, BOOL bOnDemand, std::int64_t t) {
  ZtFile* pFile = pInst != nullptr && pInst->m_pClip != nullptr ? pInst->m_pClip->GetFile() : nullptr;
  if (pFile == nullptr) return E_FAIL;
  // Storyboard frames draw their own pictures.
  if (pInst->IsKindOf(ZT_RUNTIME_CLASS(ZtUserClipInst))) return E_FAIL;
  const bool video = pInst->m_nKind == 0;
  auto* editor = static_cast<CEditorFilter*>(video ? m_pVideoEditor : m_pAudioEditor);
  auto* graph = static_cast<IGraphBuilder*>(m_pGraph);
  if (editor == nullptr || graph == nullptr) return E_FAIL;
  // Held to the end, so one source is connected at a time. m_pinMapLock is taken inside it, here
  // and in the methods called; taking the two in the opposite order elsewhere could deadlock.
  std::lock_guard<std::mutex> lock(m_connectLock);
  // Looked up again under the lock, because another thread may have connected the clip after the
  // caller found no pin.
  if (FindPinOfClip(pInst) != nullptr) return S_OK;
  // A source that failed is not tried again for every unit, only after
  // the clip was edited.
  if (m_failedSources.count(pInst) != 0 && pInst->TakeResync() == 0) return E_FAIL;
  // Marked as failed in advance and unmarked once the pin has been accepted, so each early return
  // below leaves the mark without code of its own.
  m_failedSources.insert(pInst);
  const std::string name = pFile->GetName();
  // The file and why it gives nothing, told once; pictures that cannot be
  // read fail an export instead of leaving black frames in it.
  auto told = [&](HRESULT hr) {
    if (m_pJoblist) m_pJoblist->Notice("[Error] File %s not connected(%X)", name.c_str(), static_cast<unsigned>(hr));
    return hr;
  };
  // Unreadable pictures raise m_bSourceFailed unless this is a preview. Failed sound goes without
  // this flag and just returns its error.
  auto videoFailed = [&](HRESULT hr) {
    if (!m_bPreview) {
      if (m_pJoblist)
        m_pJoblist->Error("Render : the pictures of %s cannot be read (%X)", name.c_str(), static_cast<unsigned>(hr));
      m_bSourceFailed = true;
    }
    return hr;
  };
  CEditorInputPin* pin = editor->CreateNextInputPin();
  if (pin == nullptr) {  // 255 sources already
    told(E_OUTOFMEMORY);
    return video ? videoFailed(E_OUTOFMEMORY) : E_OUTOFMEMORY;
  }
  const auto* asf = dynamic_cast<const ZtAsfFile*>(pFile);
  // For an ASF file the stream-buffer flag alone decides, even if it comes from a URL; other files
  // count as streams when they are URLs.
  const bool streamSource = asf != nullptr ? asf->m_bStreamBuffer != 0 : pFile->m_bUrl != 0;
  HRESULT hr = E_FAIL;
  bool connected = false;
  // A stream opened once feeds both kinds: the partner clip's source gives
  // its free output of this kind.
  if (streamSource && !bOnDemand) {
    // Links run from the video clip to its sound: a video clip looks at its first linked clip, an
    // audio clip at its link owner.
    ZtClip* partner = video ? (pInst->m_pClip->GetLinkedClipCount() > 0 ? pInst->m_pClip->GetLinkedClip(0) : nullptr)
                            : pInst->m_pClip->m_pLinkOwner;
    CEditorInputPin* partnerPin = nullptr;
    if (partner != nullptr) {
      // Looks for an instance of the partner clip with the other kind that already has a pin. The
      // first of the pair to be connected finds none and opens the file itself.
      std::lock_guard<std::mutex> mapLock(m_pinMapLock);
      for (const auto& [clip, p] : m_clipPins)
        if (clip->m_pClip == partner && clip->m_nKind != pInst->m_nKind) partnerPin = p;
    }
    ComPtr<IPin> free;
    PIN_INFO info{};
    if (partnerPin != nullptr && SUCCEEDED(DsGraph_FindDecodablePin(partnerPin, video, free.GetAddressOf())) &&
        SUCCEEDED(free->QueryPinInfo(&info)) && info.pFilter != nullptr) {
      ComPtr<IBaseFilter> owner(info.pFilter);
      // QueryPinInfo hands out a reference to the filter. It is given back here because owner
      // holds one of its own.
      info.pFilter->Release();
      hr = DsGraph_Connect(graph, owner.Get(), pin, video ? TRUE : FALSE, FALSE, nullptr, nullptr);
      // If the partner has no usable output, connected stays false and the file is opened as a
      // separate source below.
      connected = SUCCEEDED(hr);
    }
  }
  if (!connected) {
    std::string type, subtype;
    pFile->GetInfo(&type, "TYPE");
    pFile->GetInfo(&subtype, "SUBTYPE");
    // The running number keeps the filter names in the graph distinct: "File 1", "File 2" and so
    // on.
    const std::string filterName = "File " + std::to_string(++m_nSources);
    ComPtr<IBaseFilter> source;
    hr = m_pJoblist != nullptr ? m_pJoblist->AddSourceFilter(graph, name.c_str(), type.c_str(), subtype.c_str(),
                                                             filterName.c_str(), source.GetAddressOf())
                               : E_FAIL;
    if (FAILED(hr) || !source) {
      told(FAILED(hr) ? hr : E_FAIL);
      return video ? videoFailed(FAILED(hr) ? hr : E_FAIL) : (FAILED(hr) ? hr : E_FAIL);
    }
    // The pictures reach the pin as RGB24 and the sound in the render's
    // own PCM format, through the decoders and converters they need.
    hr = DsGraph_Connect(graph, source.Get(), pin, video ? TRUE : FALSE, FALSE, nullptr, nullptr);
    if (FAILED(hr)) {
      if (!video && m_pJoblist) m_pJoblist->Log("Audio connect error %X", static_cast<unsigned>(hr));
      // The source filter was already added to the graph, so it is taken out again when nothing
      // could be connected to it.
      graph->RemoveFilter(source.Get());
      return video ? videoFailed(hr) : hr;
    }
  }
  // The editor takes the pin in after it has been connected, so a source that failed leaves no
  // dead input behind.
  if (!editor->AddInputPin(pin)) {
    ComPtr<IPin> upstream;
    // A graph disconnects one pin per call, so both ends need one. The peer has to be asked for
    // first, as the pin no longer knows it after its own disconnection.
    if (SUCCEEDED(pin->ConnectedTo(upstream.GetAddressOf()))) graph->Disconnect(upstream.Get());
    graph->Disconnect(pin);
    if (!video && m_pJoblist) m_pJoblist->Log("Audio connect error %X", static_cast<unsigned>(E_OUTOFMEMORY));
    return video ? videoFailed(E_OUTOFMEMORY) : E_OUTOFMEMORY;
  }
  m_failedSources.erase(pInst);
  const std::int64_t in = Units(pInst->m_dInPoint), out = Units(pInst->m_dOutPoint);
  // A stream-buffer source stamps from zero after every seek.
  pin->m_bTimeBase = asf != nullptr && asf->m_bStreamBuffer != 0;
  pin->m_llUnitDuration = UnitDuration(video ? 0 : 1);
  std::int64_t from = in;
  if (video) {
    CMediaType mt;
    // The header is copied out because the format block belongs to mt and goes away with it.
    if (SUCCEEDED(pin->ConnectionMediaType(&mt)) && mt.pbFormat != nullptr && mt.cbFormat >= sizeof(VIDEOINFOHEADER))
      pInst->m_videoFormat = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    // The pin stores every picture bottom-up.
    pInst->m_videoFormat.biHeight = std::abs(pInst->m_videoFormat.biHeight);
    // Where the source starts: the composer's first picture, never before
    // the in point.
    if (bOnDemand) from = std::max(in, t);
    else if (m_llStart > 0 && pInst->ToSourceTime(m_llStart) < out) from = pInst->ToSourceTime(m_llStart);
    pin->m_llSeekTarget = from;
  } else {
    auto* sound = static_cast<CAudioEditorInputPin*>(pin);
    sound->m_bStreamSource = pFile->m_bUrl != 0;
    // At least 1, so the pin never gets a block size of zero from a format that is not filled in.
    sound->m_nBlockAlign = std::max<int>(m_audioFormat.nBlockAlign, 1);
    CMediaType mt;
    // A plain PCM format may have 16 bytes, two fewer than WAVEFORMATEX, which also holds cbSize.
    // Copying the smaller size accepts both without reading past the block.
    if (SUCCEEDED(pin->ConnectionMediaType(&mt)) && mt.pbFormat != nullptr && mt.cbFormat >= 16)
      std::memcpy(&pInst->m_audioFormat, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof(WAVEFORMATEX)));
    // Where the source starts: the first time the composer wants (or the
    // render's start), never before the in point.
    if (bOnDemand) from = std::max(in, t);
    else if (m_llStart > 0 && pInst->ToSourceTime(m_llStart) < out) from = pInst->ToSourceTime(m_llStart);
    from = SourceSeekTime(pInst, from);
    sound->m_llSeekTarget = from;
    // The seek position may have been rounded down to before the sound that is wanted, so the pin
    // is also given the exact time of the first block to be fetched.
    sound->AlignTo(bOnDemand ? t : FirstFetchTime(pInst));
  }
  // Done after the pin's fields are set, since from here on a fetch on another thread can find the
  // pin and use it.
  MapClipPin(pInst, pin);
  ComPtr<IPin> upstream;
  ComPtr<IMediaSeeking> seeking;
  // A source without IMediaSeeking is not positioned here and delivers from wherever it starts.
  if (SUCCEEDED(pin->ConnectedTo(upstream.GetAddressOf())) &&
      SUCCEEDED(upstream->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.GetAddressOf())))) {
    LONGLONG position = from;
    seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
  }
  // A graph that runs already runs the new chain too, unless it is stopping.
  FILTER_STATE state = State_Stopped;
  editor->GetState(0, &state);
  if (state != State_Stopped && !editor->CheckRequest(nullptr)) {
    // An editor that has already left the stopped state will not activate a pin that joins later,
    // so this is done by hand. The filters of the new chain are then brought to the same state, 2
    // for running and 1 for paused.
    pin->Active();
    DsGraph_SetStateDownstream(pin, state == State_Running ? 2 : 1);
  }
  return S_OK;
}

// Moves a sound start back to a moment that falls on a whole sample in both the file's rate and
// the render's, which are the multiples of 1/g s with g the greatest common divisor. For 44100 and
// 48000 Hz g is 300: 12345678 lies 370.37 steps in, becomes 370 steps and gives 12333333, which is
// sample 54390 of the file and 59200 of the render. Equal or unknown rates, and times up to zero,
// stay as they are.
std::int64_t ZtDShowEncodingInst::SourceSeekTime(ZtClipInst* pInst, std::int64_t llFrom) const {
  ZtFile* pFile = pInst != nullptr && pInst->m_pClip != nullptr ? pInst->m_pClip->GetFile() : nullptr;
  if (pFile == nullptr || pFile->GetAudioFormat() == nullptr) return llFrom;
  const int fileRate = static_cast<int>(pFile->GetAudioFormat()->nSamplesPerSec);
  const int rate = static_cast<int>(m_audioFormat.nSamplesPerSec);
  if (fileRate <= 0 || rate <= 0 || fileRate == rate || llFrom <= 0) return llFrom;
  const std::int64_t g = std::gcd(fileRate, rate);
  return static_cast<std::int64_t>(std::floor(static_cast<double>(llFrom) * g / 1e7)) * 10000000 / g;
}

std::int64_t ZtDShowEncodingInst::FirstFetchTime(ZtClipInst* pInst, std::int64_t llOrigin) const {
  // The first block whose middle lies within the clip, as the composer walks
  // the range from the origin.
  const std::int64_t d = UnitDuration(1);
  const std::int64_t start = Units(pInst->m_dStart), in = Units(pInst->m_dInPoint);
  std::int64_t k = 0;
  // Division rounded up, to find the first block whose middle is not before the clip. With d
  // 261224, origin 0 and a clip at 10000000, k is 38: that block begins at 9926512 and its middle
  // is 10057124, while the middle of block 37 is 9795900, still too early.
  if (d > 0 && start - llOrigin - d / 2 > 0) k = (start - llOrigin - d / 2 + d - 1) / d;
  // Negative when the block begins before the clip does, -73488 in that example, so the result can
  // lie a little before the in point.
  const std::int64_t since = llOrigin + k * d - start;
  return pInst->m_bSpeed ? static_cast<std::int64_t>(static_cast<double>(since) * pInst->m_dSpeed) + in : since + in;
}

// Connects the sources ahead of the run, video first, so that the sound of a stream can find the
// pin of its video clip and share the opened source. Results are not looked at here because
// ConnectSourceFile records and reports the failures itself.
void ZtDShowEncodingInst::ConnectSources(BOOL bAsfOnly) {
  for (int kind = 0; kind < 2; ++kind) {
    if ((kind == 0 ? m_pVideoEditor : m_pAudioEditor) == nullptr) continue;
    for (ZtTrackInst* track : kind == 0 ? m_videoTracks : m_audioTracks)
      for (int i = 0; i < track->GetCount(); ++i) {
        ZtClipInst* clip = track->GetAt(i);
        if (clip == nullptr || clip->IsKindOf(ZT_RUNTIME_CLASS(ZtUserClipInst))) continue;
        ZtFile* file = clip->m_pClip != nullptr ? clip->m_pClip->GetFile() : nullptr;
        if (file == nullptr || (bAsfOnly && dynamic_cast<ZtAsfFile*>(file) == nullptr)) continue;
        ConnectSourceFile(clip, FALSE, 0);
      }
  }
}

void ZtDShowEncodingInst::StopEditors() {
  for (IBaseFilter* f : {m_pVideoEditor, m_pAudioEditor})
    if (f != nullptr) f->Stop();
}

// ---- Buffers ----------------------------------------------------------------

void* ZtDShowEncodingInst::AllocWorkBuffer(int nKind) {
  // The block starts zeroed and belongs to m_work. Its address stays valid until FreeWorkBuffers,
  // which ComposeOutput calls at the end of each unit, so callers neither free it nor keep it.
  auto* block = new std::vector<BYTE>(static_cast<size_t>(UnitBytes(nKind)), 0);
  m_work[nKind].push_back(block);
  return block->data();
}

void ZtDShowEncodingInst::FreeWorkBuffers(int nKind) {
  for (auto* block : m_work[nKind]) delete block;
  m_work[nKind].clear();
  // Clearing a vector keeps its memory, so the next unit can fill the scratch buffer without
  // allocating again.
  m_scratch[nKind].clear();
}

// Zero bytes are black in RGB24 and silence in signed 16-bit PCM, so one fill serves both kinds.
void ZtDShowEncodingInst::BlankBuffer(int nKind, void* pBuffer) {
  std::memset(pBuffer, 0, static_cast<size_t>(UnitBytes(nKind)));
}

// Allocates the destination at its first use. Copying a buffer onto itself is skipped, since
// memcpy does not allow overlap.
void ZtDShowEncodingInst::CopyToBuffer(int nKind, void** ppDst, const void* pSrc) {
  if (*ppDst == nullptr) *ppDst = AllocWorkBuffer(nKind);
  if (*ppDst != pSrc) std::memcpy(*ppDst, pSrc, static_cast<size_t>(UnitBytes(nKind)));
}

// ---- Composition ------------------------------------------------------------

void ZtDShowEncodingInst::RenderClipInto(int nKind, void** ppBuffer, ZtClipInst* pClip,
                                         std::int64_t t) {
  // ppBuffer goes both ways: the picture may be drawn into the given buffer, a null one is
  // allocated, or the pointer is turned to the clip's own data. Callers must go on with *ppBuffer,
  // and with sound it is the clip's data every time.
  void* pSample = pClip->ApplyConverter();
  if (nKind == 1) {
    *ppBuffer = pSample;
    return;
  }
  const BITMAPINFOHEADER* pSrcFormat = &pClip->m_videoFormat;
  const int w = m_videoFormat.biWidth, h = std::abs(m_videoFormat.biHeight);
  ZtClip* pOwner = pClip->m_pClip;
  if (pOwner != nullptr && pOwner->m_pFrameHook != nullptr) {
    const double since = static_cast<double>(t - Units(pClip->m_dStart)) * 1e-7;
    // Called without buffers, the hook just answers how the frame is to be made: 0 keeps the
    // clip's own frame, a positive value means a second call draws it, and a negative one falls
    // through to the normal placement.
    const int answer = pOwner->m_pFrameHook(pOwner->m_pFrameHookContext, since, nullptr, nullptr,
                                            &m_videoFormat, const_cast<BITMAPINFOHEADER*>(pSrcFormat));
    if (answer == 0) {
      // The clip's own frame stands as it is; a smaller one is placed so that
      // nothing reads past its end.
      const bool same = pSrcFormat->biWidth == w && std::abs(pSrcFormat->biHeight) == h &&
                        (w * 3) % 4 == 0;
      // Rows of 720 pixels take 2160 bytes, a multiple of four, and can be used without a copy.
      // Rows of 718 take 2154, so such frames go through StretchFrame even when the sizes match.
      if (same) {
        *ppBuffer = pSample;
      } else {
        if (*ppBuffer == nullptr) *ppBuffer = AllocWorkBuffer(0);
        StretchFrame(static_cast<BYTE*>(*ppBuffer), w, h, static_cast<const BYTE*>(pSample),
                     pSrcFormat);
      }
      return;
    }
    if (answer > 0) {
      if (*ppBuffer == nullptr) *ppBuffer = AllocWorkBuffer(0);
      pOwner->m_pFrameHook(pOwner->m_pFrameHookContext, since, *ppBuffer, pSample, &m_videoFormat,
                           const_cast<BITMAPINFOHEADER*>(pSrcFormat));
      return;
    }
  }
  if (*ppBuffer == nullptr) *ppBuffer = AllocWorkBuffer(0);
  // The clip's own mode goes first and 0 there means the target's placement. If that is 0 as well
  // the picture is stretched; otherwise bit 0x8000 decides between FitFrame and PlaceFrame.
  const int mode = pClip->m_nFitMode != 0 ? pClip->m_nFitMode : m_pEditTarget->m_nPlacement;
  BYTE* pDst = static_cast<BYTE*>(*ppBuffer);
  const BYTE* pSrc = static_cast<const BYTE*>(pSample);
  if (mode == 0) StretchFrame(pDst, w, h, pSrc, pSrcFormat);
  else if (mode & 0x8000) FitFrame(pDst, w, h, pSrc, pSrcFormat, mode);
  else PlaceFrame(pDst, w, h, pSrc, pSrcFormat, mode);
}

void ZtDShowEncodingInst::ApplyEffect(ZtFilter* pFilter, void* pBuffer, std::int64_t t0,
                                      std::int64_t t1) {
  // Works in place on the buffer, with the times turned back into seconds. ComposeOutput holds the
  // filter lock of the kind around each call.
  if (pFilter->IsVideo())
    pFilter->ApplyVideoEffect(&m_videoFormat, pBuffer, t0 * 1e-7, t1 * 1e-7);
  else
    pFilter->ApplyAudioEffect(&m_audioFormat, pBuffer, GetAudioBlockBytes(), t0 * 1e-7, t1 * 1e-7);
}

void ZtDShowEncodingInst::ApplyTransition(int nKind, ZtFilter* pFilter, void* pFirst,
                                          void* pSecond, void* pOut, std::int64_t t0,
                                          std::int64_t t1) {
  const size_t bytes = static_cast<size_t>(UnitBytes(nKind));
  // When the output is also an input, the filter writes to the scratch buffer and the result is
  // copied back, so it does not overwrite data it has yet to read.
  const bool inPlace = pOut == pFirst || pOut == pSecond;
  if (inPlace) m_scratch[nKind].assign(bytes, 0);
  void* pDst = inPlace ? m_scratch[nKind].data() : pOut;
  if (nKind == 0)
    pFilter->ApplyVideoTransition(&m_videoFormat, pFirst, pSecond, pDst, t0 * 1e-7, t1 * 1e-7);
  else
    pFilter->ApplyAudioTransition(&m_audioFormat, static_cast<int>(bytes), pFirst, pSecond, pDst,
                                  t0 * 1e-7, t1 * 1e-7);
  if (inPlace) std::memcpy(pOut, pDst, bytes);
}

void ZtDShowEncodingInst::MixLayers(int nKind, const void* pLower, const void* pUpper, void* pOut) {
  const size_t bytes = static_cast<size_t>(UnitBytes(nKind));
  // The same detour as for transitions: the upper layer is often already in pOut when it is mixed
  // with the stored one beneath it.
  const bool inPlace = pOut == pLower || pOut == pUpper;
  if (inPlace) m_scratch[nKind].assign(bytes, 0);
  BYTE* pDst = inPlace ? m_scratch[nKind].data() : static_cast<BYTE*>(pOut);
  if (nKind == 0)
    AddRgbSaturated(&m_videoFormat, static_cast<const BYTE*>(pLower),
                    static_cast<const BYTE*>(pUpper), pDst);
  else
    AddPcm16Saturated(&m_audioFormat, static_cast<int>(bytes), static_cast<const BYTE*>(pLower),
                      static_cast<const BYTE*>(pUpper), pDst);
  if (inPlace) std::memcpy(pOut, pDst, bytes);
}

// Composes the unit that starts at t into pOut in two passes. The first fetches the samples and
// finds which tracks show, the second draws them from base to last, and overlay tracks are applied
// on top at the end. Returns 0 when an export's picture lacks a frame that its clip failed to
// give, otherwise 1.
int ZtDShowEncodingInst::ComposeOutput(int nKind, std::int64_t t, void* pOut) {
  const std::int64_t d = UnitDuration(nKind);
  // Clips and filters are chosen by the middle of the unit. At 25 fps the unit at 400000 is judged
  // at 600000, so an edit that falls on a frame edge belongs clearly to one side.
  const std::int64_t m = t + d / 2, e = t + d;
  const std::vector<ZtTrackInst*>& tracks = nKind == 0 ? m_videoTracks : m_audioTracks;
  if (tracks.empty()) {
    BlankBuffer(nKind, pOut);
    return 1;
  }
  // What the first pass learns about a track. content means there is something to draw, from a
  // sample or an active effect; second means the track is blended with what lies beneath by a
  // category 3 filter; stored holds its finished layer for the tracks above.
  struct TrackState {
    std::vector<ZtClipInst*> clips;
    bool content = false, transition = false, second = false, reset = false;
    void* stored = nullptr;
  };
  std::vector<TrackState> state(tracks.size());
  ZtClipInst* pRefused = nullptr;  // a clip whose source gave no frame
  int base = -1, last = -1;
  size_t titleStart = tracks.size();
  std::int64_t centre = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    ZtClip* pTrack = tracks[i]->m_pTrack;
    if (!pTrack->m_bEnabled) continue;
    if (pTrack->m_bOverlay) {
      // The first enabled overlay track ends the normal ones. An ordinary track placed after it is
      // neither fetched nor drawn, so overlays have to come last.
      titleStart = i;
      break;
    }
    TrackState& s = state[i];
    std::vector<ZtClipInst*> found;
    tracks[i]->GetClipsAt(m, found);
    int withSample = 0;
    for (ZtClipInst* pClip : found) {
      if (pClip->m_pClip != nullptr && !pClip->m_pClip->m_bEnabled) continue;
      // Listed before the fetch, so that a clip that gave nothing is reset at the end as well.
      s.clips.push_back(pClip);
      if (pClip->Fetch(t) && pClip->m_pData != nullptr) {
        ++withSample;
        s.content = true;
      } else if (pRefused == nullptr && pClip->FetchFailed()) {
        pRefused = pClip;
      }
    }
    {
      std::lock_guard<std::mutex> lock(FilterLock(nKind));
      for (int f = 0; f < pTrack->GetFilterCount(); ++f) {
        ZtFilter* pFilter = pTrack->GetFilter(f);
        if (!Covers(pFilter, m)) continue;
        switch (pFilter->GetCategory()) {
          case 1: s.content = true; break;
          case 2:
            // A transition needs samples from two clips. With fewer, the one that is there is
            // shown without it.
            if (withSample >= 2) {
              s.transition = true;
              centre = (Units(pFilter->m_dStart) + Units(pFilter->m_dEnd)) / 2;
            }
            break;
          case 3: s.second = true; break;
          default: break;
        }
      }
    }
    if (s.content) {
      // The base is the highest track with content that neither mixes nor blends, since it hides
      // what lies below. With plain tracks 0 and 1 and a mixing track 2, base ends at 1 and last
      // at 2, and track 0 is not drawn. If each of them mixes or blends, the lowest with content
      // is the base.
      if (base < 0 || (!s.second && !pTrack->m_bMix)) base = static_cast<int>(i);
      last = static_cast<int>(i);
    }
  }
  // Nothing to draw, so the loop is skipped, but overlay tracks still get a blank unit to work on.
  if (base < 0) BlankBuffer(nKind, pOut);
  for (int i = base; base >= 0 && i <= last; ++i) {
    TrackState& s = state[static_cast<size_t>(i)];
    ZtClip* pTrack = tracks[static_cast<size_t>(i)]->m_pTrack;
    if (!s.content || !pTrack->m_bEnabled) continue;
    // a is the track's current picture and b the other clip's during a transition. a begins as the
    // output itself to save a copy, yet may come to point at clip data.
    void* a = pOut;
    void* b = nullptr;
    bool rendered = false;
    for (ZtClipInst* pClip : s.clips) {
      if (pClip->m_pData == nullptr) continue;
      if (!rendered) {
        RenderClipInto(nKind, &a, pClip, t);
        rendered = true;
      } else if (s.transition) {
        RenderClipInto(nKind, &b, pClip, t);
      }
    }
    // The track has content through an effect alone, which gets a blank unit to draw on.
    if (!rendered) {
      BlankBuffer(nKind, pOut);
      a = pOut;
    }
    {
      std::lock_guard<std::mutex> lock(FilterLock(nKind));
      for (int f = 0; f < pTrack->GetFilterCount(); ++f) {
        ZtFilter* pFilter = pTrack->GetFilter(f);
        if (pFilter->GetCategory() != 1 || !Covers(pFilter, m)) continue;
        if (b == nullptr) {
          ApplyEffect(pFilter, a, t, e);
        } else {
          // During a transition an effect goes to the clip on its side of the centre. For a
          // transition from 4 to 6 s the centre is 5: an effect from 5.5 to 9 s has its middle at
          // 7.25 and goes to a, the incoming clip, while one from 1 to 5.5 s goes to b.
          const std::int64_t own = (Units(pFilter->m_dStart) + Units(pFilter->m_dEnd)) / 2;
          ApplyEffect(pFilter, own > centre ? a : b, t, e);
        }
      }
      if (s.transition && b != nullptr) {
        for (int f = 0; f < pTrack->GetFilterCount(); ++f) {
          ZtFilter* pFilter = pTrack->GetFilter(f);
          if (pFilter->GetCategory() != 2 || !Covers(pFilter, m)) continue;
          // b goes in first and a second, in line with the split above that treats a as the later
          // clip.
          ApplyTransition(nKind, pFilter, b, a, pOut, t, e);
          a = pOut;
        }
      }
    }
    void* lower = nullptr;
    // Finds the nearest finished layer beneath; tracks without content stored nothing and are
    // passed over.
    for (int j = i - 1; j >= base; --j)
      if (state[static_cast<size_t>(j)].stored != nullptr) {
        lower = state[static_cast<size_t>(j)].stored;
        break;
      }
    if (!s.second) {
      if (lower != nullptr && pTrack->m_bMix) {
        MixLayers(nKind, lower, a, pOut);
        a = pOut;
      }
    } else {
      std::lock_guard<std::mutex> lock(FilterLock(nKind));
      for (int f = 0; f < pTrack->GetFilterCount(); ++f) {
        ZtFilter* pFilter = pTrack->GetFilter(f);
        if (pFilter->GetCategory() != 3 || !Covers(pFilter, m)) continue;
        void* pLower = lower;
        // With no layer beneath, the blend starts from black or silence. The zero buffer is made
        // once and kept for later units.
        if (pLower == nullptr) {
          if (m_zero[nKind].empty()) m_zero[nKind].assign(static_cast<size_t>(UnitBytes(nKind)), 0);
          pLower = m_zero[nKind].data();
        }
        ApplyTransition(nKind, pFilter, pLower, a, pOut, t, e);
        a = pOut;
      }
    }
    // A layer that others build on is copied, because the next track draws into pOut again. The
    // last one must end in pOut. Either copy has to come before the clips are reset below, as a
    // may still point at a clip's sample.
    if (i < last) CopyToBuffer(nKind, &s.stored, a);
    else if (a != pOut) std::memcpy(pOut, a, static_cast<size_t>(UnitBytes(nKind)));
    for (ZtClipInst* pClip : s.clips) pClip->Reset();
    s.reset = true;
  }
  // Tracks hidden under the base let their samples go as well.
  for (TrackState& s : state)
    if (!s.reset)
      for (ZtClipInst* pClip : s.clips) pClip->Reset();
  // Overlay effects draw straight onto the finished unit, in track order, so later ones lie on
  // top.
  for (size_t i = titleStart; i < tracks.size(); ++i) {
    ZtClip* pTrack = tracks[i]->m_pTrack;
    if (!pTrack->m_bOverlay || pTrack->GetFilterCount() == 0) continue;
    std::lock_guard<std::mutex> lock(FilterLock(nKind));
    for (int f = 0; f < pTrack->GetFilterCount(); ++f) {
      ZtFilter* pFilter = pTrack->GetFilter(f);
      if (pFilter->GetCategory() == 1 && Covers(pFilter, m)) ApplyEffect(pFilter, pOut, t, e);
    }
  }
  // Waits until here because the stored layers live in these buffers.
  FreeWorkBuffers(nKind);
  // A preview shows what there is; an export is the whole movie or nothing.
  if (pRefused != nullptr && nKind == 0 && !m_bPreview) {
    const std::string label = pRefused->m_pClip != nullptr ? pRefused->m_pClip->m_strLabel : std::string();
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(t) * 1e-7);
    std::lock_guard<std::mutex> lock(m_faultLock);
    // The first fault is kept and later ones are dropped, so PictureFault names the place where
    // the trouble began.
    if (m_strPictureFault.empty())
      m_strPictureFault = "Render : the picture " + (label.empty() ? std::string("of a clip") : "\"" + label + "\"") +
                          " at " + text + " s cannot be produced; the movie would not be whole";
    return 0;
  }
  return 1;
}

std::string ZtDShowEncodingInst::PictureFault() {
  std::lock_guard<std::mutex> lock(m_faultLock);
  return m_strPictureFault;
}

// ---- MPEG chain -------------------------------------------------------------

bool ZtDShowEncodingInst::Continue() { return m_pJoblist == nullptr || m_pJoblist->ShouldContinue(); }

BOOL ZtDShowEncodingInst::RenderTo(const char* pszPath) {
  if (m_pJoblist) {
    m_pJoblist->Notice("==============================================");
    m_pJoblist->NoticeId(0x455);
  }
  // Output type 1 takes the MPEG path with its separate multiplexing; the other types are written
  // by one graph.
  if (m_pEditTarget->GetOutputType() != 1) return RenderGraph(pszPath);
  return RenderMpeg(pszPath);
}

BOOL ZtDShowEncodingInst::RenderMpeg(const char* pszPath) {
  const ZtMpegStreamInfo& info = m_pEditTarget->m_mpegInfo;
  // The elementary streams are temporary files of the joblist (beside the
  // output when it has no temporary folder).
  const bool temp = m_pJoblist != nullptr && !m_pJoblist->GetTempFolder().empty();
  const std::string videoPath = temp ? m_pJoblist->MakeTempFileName("dsVideo") : std::string(pszPath) + ".m2v";
  const std::string audioPath = temp ? m_pJoblist->MakeTempFileName("dsAudio") : std::string(pszPath) + ".mp2";
  BOOL ok = EncodeMpeg(videoPath.c_str(), audioPath.c_str());
  struct stat st {};
  // The stream sizes are noted even when encoding failed; a file that does not exist counts as 0.
  m_pEditTarget->m_llVideoStreamBytes = ::stat(videoPath.c_str(), &st) == 0 ? st.st_size : 0;
  m_pEditTarget->m_llAudioStreamBytes = ::stat(audioPath.c_str(), &st) == 0 ? st.st_size : 0;
  if (ok) {
    // The multiplexer reports its three passes (video, audio, packs) as
    // steps of the last stage.
    if (m_pJoblist) m_pJoblist->NextStage(1, 3);
    ZtMpegMux mux(m_pJoblist);
    ok = mux.Run(videoPath.c_str(), audioPath.c_str(), pszPath, static_cast<int>(info.nSubtype),
                 info.bVbr ? TRUE : FALSE);
    if (!ok && m_pJoblist) m_pJoblist->Error("Render : the multiplexer failed");
    if (ok && m_pJoblist) m_pJoblist->NextStage(2, 0);
  }
  // The elementary streams are removed whether or not the render succeeded. temp implies a
  // joblist, so the pointer needs no test here.
  for (const std::string& path : {videoPath, audioPath}) {
    if (temp) m_pJoblist->DeleteTempFile(path.c_str());
    else ::unlink(path.c_str());
  }
  return ok;
}

// Renders a part of the timeline, given in seconds, in place of the target's range. MPEG gives
// elementary streams that are not multiplexed here. Setting m_bPiece also leaves out the source
// notices and the setup of the progress stages.
BOOL ZtDShowEncodingInst::RenderPiece(double dStart, double dEnd, const char* pszVideo,
                                      const char* pszAudio, BOOL bVideoFromFile) {
  m_bPiece = true;
  m_llStart = static_cast<std::int64_t>(dStart * 10000000.0);
  m_llStop = static_cast<std::int64_t>(dEnd * 10000000.0);
  if (m_pEditTarget->GetOutputType() == 1 && !bVideoFromFile)
    return EncodeMpeg(pszVideo, pszAudio);
  // AVI and DV: the video, the sound, or the movie from a joined video file.
  const int type = m_pEditTarget->GetOutputType();
  if (type == 2 || type == 3) {
    // In this case pszAudio is the path of the output and pszVideo the joined video that is read,
    // not written.
    if (bVideoFromFile) return RenderGraph(pszAudio, false, true, pszVideo);
    if (pszVideo != nullptr) return RenderGraph(pszVideo, true, false);
    return RenderGraph(pszAudio, false, true);
  }
  if (m_pJoblist) m_pJoblist->Error("Render : this output type cannot be rendered in pieces here");
  return FALSE;
}

// Like RenderPiece with a joined video, except that the pictures come from a filter supplied by
// the caller. Without that filter, or for a type other than the two AVI ones, it reports an error
// and fails.
BOOL ZtDShowEncodingInst::RenderJoined(double dStart, double dEnd, IBaseFilter* pVideoSource, const char* pszOutput) {
  m_bPiece = true;
  m_llStart = static_cast<std::int64_t>(dStart * 10000000.0);
  m_llStop = static_cast<std::int64_t>(dEnd * 10000000.0);
  const int type = m_pEditTarget->GetOutputType();
  if (pVideoSource != nullptr && (type == ZtOutputAvi || type == ZtOutputDvAvi)) return RenderGraph(pszOutput, false, true, nullptr, pVideoSource);
  if (m_pJoblist) m_pJoblist->Error("Render : this output type cannot be rendered in pieces here");
  return FALSE;
}

// Encodes the range into a video and a sound stream; a null path leaves that kind out. An empty
// range fails before COM or a graph is touched.
BOOL ZtDShowEncodingInst::EncodeMpeg(const char* pszVideo, const char* pszAudio) {
  const ZtMpegStreamInfo& info = m_pEditTarget->m_mpegInfo;
  const int frames = GetFrameCount();
  if (frames <= 0) {
    if (m_pJoblist) m_pJoblist->Error("Render : the movie has no frames");
    return FALSE;
  }
  // Audio mode 3 is single channel; the other modes are composed as two channels.
  SetComposedFormats(static_cast<DWORD>(ZtMpegFile::SampleRateFromIndex(static_cast<int>(info.nSampleRateIndex))),
                     info.nAudioMode == 3 ? 1 : 2);

  CoInitialize(nullptr);
  ZtMediaRegisterFilters();
  BOOL ok = FALSE;
  {
    // The inner scope releases the graph before CoUninitialize, after which its objects must not
    // be used.
    ComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(graph.GetAddressOf()));
    // A piece reports its progress inside the stage that its smart target set.
    if (m_pJoblist && !m_bPiece) {
      // Encoding is stage 0 and RenderMpeg moves on to stage 1 for the multiplexer.
      m_pJoblist->BeginStages({80, 20});
      m_pJoblist->NextStage(0, 1);
    }
    const BOOL preview = JobPropertyOn(m_pJoblist, "ProgressView") ? TRUE : FALSE;
    const bool built = graph && AddEditors(graph.Get(), pszVideo != nullptr, pszAudio != nullptr) &&
                       BuildMpegChain(graph.Get(), preview, pszVideo, pszAudio);
    if (!built) {
      if (m_pJoblist) m_pJoblist->Error("Render : the output chain cannot be built");
    } else {
      ok = RunGraph(graph.Get(), nullptr);
      // The sinks complete their files at end of stream.
      for (CMpegSink* sink : {static_cast<CMpegSink*>(m_pVideoSink), static_cast<CMpegSink*>(m_pAudioSink)}) {
        // A graph that ran to its end still fails here if a sink did not complete its file. A null
        // sink is a kind that was not asked for.
        if (!ok || sink == nullptr || sink->Completed()) continue;
        ok = FALSE;
        if (m_pJoblist) m_pJoblist->Error("Render : %s", sink->GetError().c_str());
      }
    }
    // Reached after a failed build too, so a chain built in part is taken down the same way.
    TearDownGraph(graph.Get());
  }
  // Gives back the references taken in BuildMpegChain. They kept the sinks alive past the graph's
  // teardown, and their error texts readable after the run.
  for (CMpegSink* sink : {static_cast<CMpegSink*>(m_pVideoSink), static_cast<CMpegSink*>(m_pAudioSink)})
    if (sink != nullptr) sink->NonDelegatingRelease();
  m_pVideoSink = nullptr;
  m_pAudioSink = nullptr;
  CoUninitialize();
  return ok;
}

// Creates a sink for each path given and connects it to its editor. On FALSE it leaves what it has
// built in place, because EncodeMpeg tears down the graph and releases the sinks in either case.
BOOL ZtDShowEncodingInst::BuildMpegChain(IGraphBuilder* pGraph, BOOL bPreview, const char* pszVideo,
                                         const char* pszAudio) {
  const ZtMpegStreamInfo& info = m_pEditTarget->m_mpegInfo;
  const int frames = GetFrameCount();
  if (pszVideo != nullptr) {
    m_pVideoSink = new (std::nothrow) CMpegVideoSink();
    if (m_pVideoSink == nullptr) return FALSE;
    m_pVideoSink->NonDelegatingAddRef();
    // A matrix equal to the standard one is left to the encoder's default.
    const bool intra = !ZtMpegFile::IsDefaultIntraMatrix(info.intraMatrix);
    const bool nonIntra = !ZtMpegFile::IsDefaultNonIntraMatrix(info.nonIntraMatrix);
    if (m_pJoblist && intra) m_pJoblist->Log("non standard intra quanta matrix");
    if (m_pJoblist && nonIntra) m_pJoblist->Log("non standard inter quanta matrix");
    const ZtDShowEditTarget& t = *m_pEditTarget;
    // MPEG-1 (and VCD) has no interlaced coding: such a movie is coded progressive.
    const bool mpeg1 = info.nSubtype == 0 || info.nSubtype == 1;
    const int interlaced = t.m_bInterlaced && !mpeg1 ? 1 : 0;
    m_pVideoSink->SetParameters(pszVideo, m_videoFormat.biWidth, std::abs(m_videoFormat.biHeight),
                                static_cast<int>(info.nSubtype), static_cast<int>(info.nFrameRateCode),
                                t.GetBitRate(), static_cast<int>(info.nAspectRatio), static_cast<int>(info.nProfile),
                                static_cast<int>(info.nLevel), static_cast<int>(info.bVbr), t.m_nMpegQuality,
                                intra ? info.intraMatrix : nullptr, nonIntra ? info.nonIntraMatrix : nullptr,
                                interlaced, t.m_nTopFirst, t.m_bDeinterlace, frames);
    if (m_pJoblist) {
      m_pJoblist->Log("encoding = %s, Deinterlace= %s ", info.bVbr ? "VBR" : "CBR", t.m_bDeinterlace ? "ON" : "OFF");
      if (interlaced) m_pJoblist->Log(" interlace = %d", t.m_nTopFirst);
      if (t.m_bInterlaced && mpeg1) m_pJoblist->Log("MPEG-1 has no interlaced coding: the pictures are coded progressive");
    }
    // The sink gets the address of a member, so this object has to outlive the sink's work.
    m_pVideoSink->m_pProgress = &m_llVideoPosition;
  }
  if (pszAudio != nullptr) {
    m_pAudioSink = new (std::nothrow) CMpegAudioSink();
    if (m_pAudioSink == nullptr) return FALSE;
    m_pAudioSink->NonDelegatingAddRef();
    m_pAudioSink->SetParameters(pszAudio, static_cast<int>(info.nAudioBitRateIndex),
                                static_cast<int>(info.nAudioMode), static_cast<int>(info.nSampleRateIndex), 2);
    m_pAudioSink->m_pProgress = &m_llAudioPosition;
  }
  struct Stream {
    IBaseFilter* editor;
    CMpegSink* sink;
    const wchar_t* name;
  } streams[] = {{m_pVideoEditor, m_pVideoSink, L"Compressor0"}, {m_pAudioEditor, m_pAudioSink, L"Compressor1"}};
  for (const Stream& s : streams) {
    if (s.sink == nullptr) continue;
    // A sink without its editor would get no data, so the build fails rather than write an empty
    // stream.
    if (s.editor == nullptr) return FALSE;
    const HRESULT added = pGraph->AddFilter(s.sink->GetFilter(), s.name);
    if (FAILED(added)) {
      LogDShowErrorText(added);
      return FALSE;
    }
    ComPtr<IPin> out = FindFirstPin(s.editor, PINDIR_OUTPUT);
    // The pictures also go to a preview window; the sink then takes the tee's
    // "Capture" pin.
    if (bPreview && s.editor == m_pVideoEditor && out) out = AddPreviewBranch(pGraph, out.Get());
    ComPtr<IPin> in = FindFirstPin(s.sink->GetFilter(), PINDIR_INPUT);
    // A missing pin is turned into an error code so that it takes the same way out as a failed
    // connection. Connect may put further filters in between if the two pins do not fit directly.
    const HRESULT hr = out && in ? pGraph->Connect(out.Get(), in.Get()) : VFW_E_NOT_FOUND;
    if (FAILED(hr)) {
      LogDShowErrorText(hr);
      return FALSE;
    }
  }
  return TRUE;
}

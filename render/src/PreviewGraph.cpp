// The preview graph of the editing target: a "Video Editor" and an "Audio
// Editor" push source over a render instance, feeding a video renderer
// "Preview" and an audio renderer "Sound". Each editor composes its output
// units through the instance (ZtDShowEncodingInst::ComposeOutput) and stamps
// them on the movie's timeline, so the clocked graph plays the edit in real
// time and seeks by restarting its streams at the new position.
#include <render/ZtDShowEditTarget.h>
#include <render/ZtDShowEncodingInst.h>

#include <engine/ZtClip.h>

#include <dshow/dshow.h>
#include <dshow/seeking.h>
#include <dshow/source.h>
#include <media/media.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// {3C6F2A10-8B4E-4D71-A2C5-6E1F0B9D4A31}, {3C6F2A11-...}: the two editors.
const GUID CLSID_ZtPreviewVideoEditor = {0x3C6F2A10, 0x8B4E, 0x4D71, {0xA2, 0xC5, 0x6E, 0x1F, 0x0B, 0x9D, 0x4A, 0x31}};
const GUID CLSID_ZtPreviewAudioEditor = {0x3C6F2A11, 0x8B4E, 0x4D71, {0xA2, 0xC5, 0x6E, 0x1F, 0x0B, 0x9D, 0x4A, 0x31}};

// The instance lives as long as the editors that compose from it.
using InstanceRef = std::shared_ptr<ZtDShowEncodingInst>;

class EditorPin;

class EditorSeeking final : public CSourceSeeking {
 public:
  EditorSeeking(EditorPin* pin, IUnknown* owner, HRESULT* phr, REFERENCE_TIME duration)
      : CSourceSeeking("Editor seeking", owner, phr, &m_seekLock), m_pin(pin) {
    m_rtDuration = duration;
    m_rtStop = duration;
    m_rtStart = 0;
  }

 protected:
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override;
  HRESULT ChangeRate() override { return m_dRateSeeking == 1.0 ? S_OK : E_INVALIDARG; }

 private:
  CCritSec m_seekLock;
  EditorPin* m_pin;
};

class EditorPin final : public CSourceStream {
 public:
  EditorPin(CSource* filter, HRESULT* phr, int kind, InstanceRef inst)
      : CSourceStream(kind == 0 ? "Video editor output" : "Audio editor output", phr, filter, L"Output"),
        m_kind(kind), m_inst(std::move(inst)) {
    const REFERENCE_TIME duration = std::max<REFERENCE_TIME>(m_inst->m_llStop, 0);
    m_seeking = new (std::nothrow) EditorSeeking(this, GetOwner(), phr, duration);
    SetRange(0, duration);
    if (m_seeking) m_seeking->NonDelegatingAddRef();
    else if (phr) *phr = E_OUTOFMEMORY;
  }
  ~EditorPin() override {
    if (m_seeking) m_seeking->NonDelegatingRelease();
  }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMediaSeeking && m_seeking) return m_seeking->NonDelegatingQueryInterface(riid, ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT GetMediaType(CMediaType* pmt) override {
    if (m_kind == 0) {
      auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
      if (vih == nullptr) return E_OUTOFMEMORY;
      std::memset(vih, 0, sizeof(VIDEOINFOHEADER));
      vih->bmiHeader = *m_inst->GetVideoFormat();
      vih->bmiHeader.biSizeImage = static_cast<DWORD>(Stride() * std::abs(vih->bmiHeader.biHeight));
      vih->AvgTimePerFrame = m_inst->UnitDuration(0);
      pmt->SetType(&MEDIATYPE_Video);
      pmt->SetSubtype(&MEDIASUBTYPE_RGB24);
      pmt->SetFormatType(&FORMAT_VideoInfo);
      pmt->SetSampleSize(vih->bmiHeader.biSizeImage);
    } else {
      auto* wf = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
      if (wf == nullptr) return E_OUTOFMEMORY;
      *wf = *m_inst->GetAudioFormat();
      wf->cbSize = 0;
      pmt->SetType(&MEDIATYPE_Audio);
      pmt->SetSubtype(&MEDIASUBTYPE_PCM);
      pmt->SetFormatType(&FORMAT_WaveFormatEx);
      pmt->SetSampleSize(wf->nBlockAlign);
    }
    return S_OK;
  }

  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* request) override {
    request->cBuffers = m_kind == 0 ? 2 : 4;
    request->cbBuffer = m_kind == 0 ? Stride() * std::abs(m_inst->GetVideoFormat()->biHeight)
                                    : m_inst->GetAudioBlockBytes();
    request->cbAlign = 1;
    request->cbPrefix = 0;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
  }

  // The range the stream plays, set by the seeker under its lock. The
  // stream's thread reads the copy: a seek holds that lock while it waits
  // for the thread to restart.
  void SetRange(REFERENCE_TIME start, REFERENCE_TIME stop) {
    m_rangeStart = start;
    m_rangeStop = stop;
  }

  HRESULT OnThreadStartPlay() override {
    m_base = m_rangeStart;
    m_stop = m_rangeStop;
    m_units = 0;
    return S_OK;
  }

  HRESULT FillBuffer(IMediaSample* pSample) override {
    const REFERENCE_TIME rel0 = UnitTime(m_units), rel1 = UnitTime(m_units + 1);
    const REFERENCE_TIME t = m_base + rel0;
    if (t >= m_stop) return S_FALSE;
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data)) || data == nullptr) return E_UNEXPECTED;
    LONG bytes = 0;
    if (m_kind == 0) {
      const BITMAPINFOHEADER& f = *m_inst->GetVideoFormat();
      const int row = f.biWidth * 3, stride = Stride(), rows = std::abs(f.biHeight);
      if (row == stride) {
        m_inst->ComposeOutput(0, t, data);
      } else {  // composed rows are packed; the renderer's are padded to 4 bytes
        m_scratch.resize(static_cast<size_t>(m_inst->GetFrameBytes()));
        m_inst->ComposeOutput(0, t, m_scratch.data());
        for (int y = 0; y < rows; ++y)
          std::memcpy(data + static_cast<size_t>(y) * stride, m_scratch.data() + static_cast<size_t>(y) * row,
                      static_cast<size_t>(row));
      }
      bytes = stride * rows;
    } else {
      m_inst->ComposeOutput(1, t, data);
      const WAVEFORMATEX& wf = *m_inst->GetAudioFormat();
      // The last block ends with the movie.
      const double left = static_cast<double>(m_stop - t) / 1e7 * wf.nSamplesPerSec;
      const LONG frames = static_cast<LONG>(std::min<double>(1152.0, std::ceil(left)));
      bytes = frames * wf.nBlockAlign;
    }
    pSample->SetActualDataLength(bytes);
    REFERENCE_TIME s = rel0, e = rel1;
    pSample->SetTime(&s, &e);
    pSample->SetSyncPoint(TRUE);
    ++m_units;
    return S_OK;
  }

  // Restarts the stream at the new start: the renderer drops what it holds.
  void Restart() {
    if (!ThreadExists()) return;
    DeliverBeginFlush();
    Stop();
    DeliverEndFlush();
    Run();
  }

 private:
  int Stride() const { return (m_inst->GetVideoFormat()->biWidth * 3 + 3) & ~3; }
  // Unit n's start after the stream's base, exact for any count.
  REFERENCE_TIME UnitTime(long long n) const {
    if (m_kind == 0) return m_inst->m_dFrameRate > 0 ? std::llround(n * 1e7 / m_inst->m_dFrameRate) : 0;
    const DWORD rate = m_inst->GetAudioFormat()->nSamplesPerSec;
    return rate > 0 ? std::llround(n * 1152.0 * 1e7 / rate) : 0;
  }

  int m_kind;
  InstanceRef m_inst;
  EditorSeeking* m_seeking = nullptr;
  std::atomic<REFERENCE_TIME> m_rangeStart{0}, m_rangeStop{0};
  REFERENCE_TIME m_base = 0, m_stop = 0;
  long long m_units = 0;
  std::vector<BYTE> m_scratch;
};

HRESULT EditorSeeking::ChangeStart() {
  m_pin->SetRange(m_rtStart, m_rtStop);
  m_pin->Restart();
  return S_OK;
}

HRESULT EditorSeeking::ChangeStop() {
  m_pin->SetRange(m_rtStart, m_rtStop);
  return S_OK;
}

class EditorFilter final : public CSource {
 public:
  EditorFilter(int kind, InstanceRef inst, HRESULT* phr)
      : CSource(kind == 0 ? "Video Editor" : "Audio Editor", nullptr,
                kind == 0 ? CLSID_ZtPreviewVideoEditor : CLSID_ZtPreviewAudioEditor, phr) {
    m_pin = new (std::nothrow) EditorPin(this, phr, kind, std::move(inst));  // owned by the filter's pin list
    if (m_pin == nullptr && phr) *phr = E_OUTOFMEMORY;
  }
  EditorPin* Pin() const { return m_pin; }

 private:
  EditorPin* m_pin = nullptr;
};

// Adds one editor and its renderer to the graph and connects them.
HRESULT AddBranch(IGraphBuilder* graph, int kind, const InstanceRef& inst) {
  HRESULT hr = S_OK;
  auto* editor = new (std::nothrow) EditorFilter(kind, inst, &hr);
  if (editor == nullptr) return E_OUTOFMEMORY;
  ComPtr<IBaseFilter> source;
  editor->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(source.GetAddressOf()));
  if (FAILED(hr) || !source) return FAILED(hr) ? hr : E_FAIL;
  hr = graph->AddFilter(source.Get(), kind == 0 ? L"Video Editor" : L"Audio Editor");
  if (FAILED(hr)) return hr;
  ComPtr<IBaseFilter> renderer;
  if (kind == 0) {
    hr = CoCreateInstance(CLSID_VideoRendererDefault, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(renderer.GetAddressOf()));
    if (FAILED(hr))
      hr = CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(renderer.GetAddressOf()));
  } else {
    hr = CoCreateInstance(CLSID_AudioRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          reinterpret_cast<void**>(renderer.GetAddressOf()));
    if (FAILED(hr)) return S_OK;  // no sound: the preview plays silently
  }
  if (FAILED(hr)) return hr;
  hr = graph->AddFilter(renderer.Get(), kind == 0 ? L"Preview" : L"Sound");
  if (FAILED(hr)) return hr;
  ComPtr<IEnumPins> pins;
  ComPtr<IPin> input;
  if (FAILED(renderer->EnumPins(pins.GetAddressOf())) || pins->Next(1, input.GetAddressOf(), nullptr) != S_OK)
    return E_FAIL;
  return graph->Connect(editor->Pin(), input.Get());
}

}  // namespace

BOOL ZtDShowEncodingInst::BuildPreviewGraph(std::unique_ptr<ZtDShowEncodingInst> self) {
  auto* graph = static_cast<IGraphBuilder*>(m_pGraph);
  if (graph == nullptr || self.get() != this) return FALSE;
  m_llStart = 0;
  m_llStop = m_pEditTarget->m_llRangeStop;
  const InstanceRef inst(std::move(self));
  const bool video = m_videoFormat.biWidth > 0 && m_videoFormat.biHeight != 0 && m_dFrameRate > 0;
  const bool audio = m_audioFormat.nSamplesPerSec > 0;
  if (!video && !audio) return FALSE;
  ZtMediaRegisterFilters();  // the renderers' classes
  BOOL ok = TRUE;
  if (video && FAILED(AddBranch(graph, 0, inst))) ok = FALSE;
  if (audio && FAILED(AddBranch(graph, 1, inst))) ok = FALSE;
  return ok;
}

BOOL ZtDShowEditTarget::BuildPreview(void* pGraph) {
  if (pGraph == nullptr) return FALSE;
  ComputeRange();
  auto inst = std::make_unique<ZtDShowEncodingInst>(this, pGraph);
  for (ZtClip* pTrack : m_videoTracks) inst->m_videoTracks.push_back(pTrack->CreateTrackInst(inst.get(), pGraph));
  for (ZtClip* pTrack : m_audioTracks) inst->m_audioTracks.push_back(pTrack->CreateTrackInst(inst.get(), pGraph));
  inst->ZtTargetInst::Render(TRUE);
  ZtDShowEncodingInst* p = inst.get();
  p->BuildPreviewGraph(std::move(inst));
  return TRUE;
}

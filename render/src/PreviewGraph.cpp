// The preview graph of the editing target: the "Video Editor" and the "Audio
// Editor" over a render instance, feeding a video renderer "Preview" and an
// audio renderer "Sound". The clocked graph plays the edit in real time; the
// player seeks it through the editors' seeking objects, which restart their
// streams at the new position.
#include <render/ZtDShowEditTarget.h>
#include <render/ZtDShowEncodingInst.h>

#include <engine/ZtClip.h>
#include <engine/ZtClipInst.h>
#include <render/EditorInputPins.h>

#include <com/comptr.h>
#include <dshow/dshow.h>
#include <media/media.h>
#include <render/EditorFilters.h>
#include <render/OutputChainSteps.h>

#include <memory>

namespace {

ComPtr<IBaseFilter> CreateRenderer(int kind) {
  ComPtr<IBaseFilter> renderer;
  if (kind == 0) {
    if (FAILED(CoCreateInstance(CLSID_VideoRendererDefault, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(renderer.GetAddressOf()))))
      CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                       reinterpret_cast<void**>(renderer.GetAddressOf()));
  } else {
    CoCreateInstance(CLSID_AudioRender, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(renderer.GetAddressOf()));
  }
  return renderer;
}

}  // namespace

BOOL ZtDShowEncodingInst::BuildPreviewGraph(std::unique_ptr<ZtDShowEncodingInst> self) {
  auto* graph = static_cast<IGraphBuilder*>(m_pGraph);
  if (graph == nullptr || self.get() != this) return FALSE;
  m_llStart = 0;
  m_llStop = m_pEditTarget->m_llRangeStop;
  // The editors own the instance from here on: it goes with the last one.
  const std::shared_ptr<ZtDShowEncodingInst> inst(std::move(self));
  const bool video = JobPropertyOn(m_pJoblist, "VideoPreview") && m_videoFormat.biWidth > 0 &&
                     m_videoFormat.biHeight > 0 && m_dFrameRate > 0;
  const bool audio = JobPropertyOn(m_pJoblist, "AudioPreview") && m_audioFormat.nSamplesPerSec > 0;
  if (!video && !audio) return FALSE;
  ZtMediaRegisterFilters();  // the renderers' classes
  BOOL ok = TRUE;
  for (int kind : {0, 1}) {
    if (!(kind == 0 ? video : audio)) continue;
    CEditorFilter* editor = nullptr;
    if (FAILED(ZtCreateEditorFilter(this, kind, &editor))) {
      ok = FALSE;
      continue;
    }
    editor->HoldInstance(inst);
    const HRESULT added = graph->AddFilter(editor, kind == 0 ? L"Video Editor" : L"Audio Editor");
    editor->Release();  // the graph holds it
    if (FAILED(added)) {
      ok = FALSE;
      continue;
    }
    (kind == 0 ? m_pVideoEditor : m_pAudioEditor) = editor;
    ComPtr<IBaseFilter> renderer = CreateRenderer(kind);
    if (!renderer) {
      if (kind == 0) ok = FALSE;  // no sound: the preview plays silently
      continue;
    }
    ComPtr<IPin> out = FindFirstPin(editor, PINDIR_OUTPUT);
    ComPtr<IPin> in = FindFirstPin(renderer.Get(), PINDIR_INPUT);
    if (FAILED(graph->AddFilter(renderer.Get(), kind == 0 ? L"Preview" : L"Sound")) || !out || !in ||
        FAILED(graph->Connect(out.Get(), in.Get())))
      ok = FALSE;
  }
  // Sources join the graph before it runs: seeking a playing preview never
  // waits for a composer that is connecting one.
  ConnectSources(FALSE);
  return ok;
}

void ZtDShowEncodingInst::ResetPositions() {
  if (!m_bPreview) return;
  m_pEditTarget->ComputeRange();
  m_llStart = 0;
  m_llStop = m_pEditTarget->m_llRangeStop;
  for (IBaseFilter* editor : {m_pVideoEditor, m_pAudioEditor})
    if (editor != nullptr) static_cast<CEditorFilter*>(editor)->RefreshDuration();
}

BOOL ZtDShowEncodingInst::UnlockClips(int nKind, CObject* pObject, int nEvent) {
  auto* pClip = dynamic_cast<ZtClip*>(pObject);
  if (pClip == nullptr || nEvent < ZtEditAdded || nEvent > ZtEditRemoved)
    return ZtTargetInst::UnlockClips(nKind, pObject, nEvent);
  // The edit's kind first; a clip that came from a track of the other kind
  // is found there (both locks are held for such a move).
  std::vector<ZtTrackInst*> tracks = (nKind & 1) == 0 ? m_videoTracks : m_audioTracks;
  const std::vector<ZtTrackInst*>& others = (nKind & 1) == 0 ? m_audioTracks : m_videoTracks;
  tracks.insert(tracks.end(), others.begin(), others.end());
  auto trackOf = [&](const ZtClip* pTrack) -> ZtTrackInst* {
    for (ZtTrackInst* t : tracks)
      if (t->m_pTrack == pTrack) return t;
    return nullptr;
  };
  ZtTrackInst* holder = nullptr;
  ZtClipInst* inst = nullptr;
  for (ZtTrackInst* t : tracks)
    if ((inst = t->FindClipInst(pClip)) != nullptr) {
      holder = t;
      break;
    }
  ZtTrackInst* into = pClip->m_pParent != nullptr ? trackOf(pClip->m_pParent) : nullptr;
  auto retire = [this](ZtClipInst* p) {
    p->m_bRetired = 1;
    if (CEditorInputPin* pin = FindPinOfClip(p)) {
      pin->MapClip(nullptr);
      MapClipPin(p, nullptr);
    }
    // A picture's frame source closes while the clip's data still lives.
    if (auto* user = dynamic_cast<ZtUserClipInst*>(p)) user->Release();
    m_retired.push_back(p);
  };
  if (nEvent == ZtEditRemoved || (holder != nullptr && holder != into)) {
    // Out of its old track instance (the rebuild leaves it to us).
    if (holder != nullptr) holder->Rebuild(nullptr);
    if (nEvent == ZtEditRemoved) {
      if (inst != nullptr) retire(inst);
      inst = nullptr;
    }
  }
  if (nEvent != ZtEditRemoved && into != nullptr) {
    if (inst == nullptr) {
      into->Rebuild(pClip->CreateInstance(this, m_pGraph));
    } else {
      inst->SyncWithClip();
      into->Rebuild(inst);
    }
  } else if (nEvent != ZtEditRemoved && inst != nullptr) {
    retire(inst);  // now in a track this render does not play
  }
  ResetPositions();
  return ZtTargetInst::UnlockClips(nKind, pObject, nEvent);
}

BOOL ZtDShowEncodingInst::UnlockFilters(int nKind, CObject* pObject, int nEvent) {
  ResetPositions();
  return ZtTargetInst::UnlockFilters(nKind, pObject, nEvent);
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

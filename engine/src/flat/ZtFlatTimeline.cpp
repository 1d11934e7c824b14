// Flat functions for the timeline, client classes and targets.
#include <engine/ZtFlat.h>

#include <engine/ZtFile.h>
#include <engine/ZtFilter.h>
#include <engine/ZtTarget.h>
#include <engine/ZtTime.h>
#include <engine/ZtUserClip.h>

namespace {

// The kind argument is ignored, so every kind yields a plain ZtTarget until another factory is
// installed.
ZtTarget* BaseTargetFactory(int, ZtJoblist* pJoblist) { return new ZtTarget(pJoblist); }

// Never null: ZtSetTargetFactory swaps null for BaseTargetFactory, which lets ZteeCreateTarget
// call through it without a test.
ZtTargetFactory g_pTargetFactory = BaseTargetFactory;

// A null handle matches no kind, so the chains of kind tests below fall through to their neutral
// result (0, 0.0 or null).
bool Is(ZtHandle h, int nKind) { return h != nullptr && ZteeIsKindOf(h, nKind) != 0; }
// These casts check nothing at run time. Functions that cast straight away, such as
// ZteeGetInPoint, depend on the caller for a non-null handle of the right class; those that go
// through Is first also answer for null.
ZtClip* Clip(ZtHandle h) { return static_cast<ZtClip*>(h); }
ZtEditObj* EditObj(ZtHandle h) { return static_cast<ZtEditObj*>(h); }
ZtFile* File(ZtHandle h) { return static_cast<ZtFile*>(h); }
ZtTarget* Target(ZtHandle h) { return static_cast<ZtTarget*>(h); }

// Hands a new clip to a target or inserts it into a track; destroys it when
// refused.
ZtHandle Place(ZtHandle hContainer, ZtClip* pClip) {
  BOOL bAdded = FALSE;
  // Whatever is not a target is treated as a clip here, which is why ZteeAddClip and
  // ZteeAddUserClip check the container's kind before they build the clip.
  if (Is(hContainer, ZtKindTarget))
    bAdded = Target(hContainer)->AddClip(pClip);
  else
    bAdded = Clip(hContainer)->InsertChild(pClip, FALSE);
  if (!bAdded) {
    // A refused clip has no owner, so it is freed here; once Place returns null, the pointer
    // passed in is dead.
    delete pClip;
    return nullptr;
  }
  return pClip;
}

}  // namespace

void ZtSetTargetFactory(ZtTargetFactory pFactory) {
  // Null brings the default factory back. Targets that already exist are not affected, since the
  // pointer is read only when ZteeCreateTarget runs.
  g_pTargetFactory = pFactory != nullptr ? pFactory : BaseTargetFactory;
}

ZtHandle ZteeGetUserClipClass(ZtHandle hUserClip) {
  return static_cast<ZtUserClip*>(hUserClip)->m_pClass;
}

int ZteeSetClipConverter(ZtHandle hClip, ZtHandle hConverter, CObject* pClientObject) {
  return Clip(hClip)->SetConverter(static_cast<ZtConverterClass*>(hConverter), pClientObject);
}

CObject* ZteeGetClipConverterData(ZtHandle hClip) { return Clip(hClip)->m_pConverterObject; }

// The tests run in order and the first matching kind decides, so a handle that matches several
// kinds gets the answer of the earliest test. The other getters below work the same way.
double ZteeGetDuration(ZtHandle hObject) {
  if (Is(hObject, ZtKindFile)) return File(hObject)->GetDuration();
  if (Is(hObject, ZtKindTarget)) return Target(hObject)->GetDuration();
  // Uses the stored times without rounding: 2.0 to 5.5 gives 3.5. ZteeGetStartTime and
  // ZteeGetEndTime do round, so their difference can deviate slightly from this value.
  if (Is(hObject, ZtKindEditObj)) return EditObj(hObject)->m_dEnd - EditObj(hObject)->m_dStart;
  return 0.0;
}

double ZteeGetFrameRate(ZtHandle hObject) {
  if (Is(hObject, ZtKindFile)) return File(hObject)->GetFrameRate();
  if (Is(hObject, ZtKindTarget)) return Target(hObject)->GetFrameRate();
  if (Is(hObject, ZtKindEditObj)) {
    ZtFile* pFile = EditObj(hObject)->GetFile();
    // An edit object need not have a file; without one the rate is 0.0, which a caller must not
    // divide by.
    return pFile != nullptr ? pFile->GetFrameRate() : 0.0;
  }
  return 0.0;
}

BITMAPINFOHEADER* ZteeGetVideoFormat(ZtHandle hObject) {
  if (Is(hObject, ZtKindFile)) return File(hObject)->GetVideoFormat();
  if (Is(hObject, ZtKindTarget)) return Target(hObject)->GetVideoFormat();
  // A clip answers for itself before the general edit object branch is reached, so this path does
  // not look up a source file. ZteeGetAudioFormat has no such step and goes through the file.
  if (Is(hObject, ZtKindClip)) return Clip(hObject)->GetVideoFormat();
  if (Is(hObject, ZtKindEditObj)) {
    ZtFile* pFile = EditObj(hObject)->GetFile();
    return pFile != nullptr ? pFile->GetVideoFormat() : nullptr;
  }
  return nullptr;
}

WAVEFORMATEX* ZteeGetAudioFormat(ZtHandle hObject) {
  if (Is(hObject, ZtKindFile)) return File(hObject)->GetAudioFormat();
  if (Is(hObject, ZtKindTarget)) return Target(hObject)->GetAudioFormat();
  if (Is(hObject, ZtKindEditObj)) {
    ZtFile* pFile = EditObj(hObject)->GetFile();
    return pFile != nullptr ? pFile->GetAudioFormat() : nullptr;
  }
  return nullptr;
}

double ZteeGetStartTime(ZtHandle hObject) {
  if (Is(hObject, ZtKindEditObj)) return ZtRoundTime(EditObj(hObject)->m_dStart);
  // Anything that is not an edit object starts at 0.0, which fits ZteeGetEndTime, where the end of
  // a file is its duration.
  return 0.0;
}

double ZteeGetEndTime(ZtHandle hObject) {
  if (Is(hObject, ZtKindEditObj)) return ZtRoundTime(EditObj(hObject)->m_dEnd);
  if (Is(hObject, ZtKindFile)) return File(hObject)->GetDuration();
  // A handle that is neither edit object nor file ends at 0.0 here; for a target, ZteeGetDuration
  // is the function that asks for its length.
  return 0.0;
}

ZtHandle ZteeGetSourceFile(ZtHandle hObject) {
  if (Is(hObject, ZtKindEditObj)) return EditObj(hObject)->GetFile();
  // A file counts as its own source, so callers can pass a clip or a file without telling them
  // apart.
  if (Is(hObject, ZtKindFile)) return hObject;
  return nullptr;
}

int ZteeGetFrame(ZtHandle hObject, ZtFrameProc pProc, void* pContext, int nWidth, int nHeight) {
  // For a file the frame is taken at time 0.0; an edit object picks the frame itself.
  if (Is(hObject, ZtKindFile)) return File(hObject)->GrabFrame(0.0, pProc, pContext, nWidth, nHeight);
  if (Is(hObject, ZtKindEditObj)) return EditObj(hObject)->GetFrame(pProc, pContext, nWidth, nHeight);
  return 0;
}

int ZteeGetClipCount(ZtHandle hObject) {
  if (Is(hObject, ZtKindTarget)) return Target(hObject)->GetClipCount();
  if (Is(hObject, ZtKindClip)) return Clip(hObject)->GetChildCount();
  return 0;
}

ZtHandle ZteeGetClip(ZtHandle hObject, int nIndex) {
  // The index is handed on without a range check here; ZteeGetClipCount uses the same order of
  // kinds and gives the matching count.
  if (Is(hObject, ZtKindTarget)) return Target(hObject)->GetClip(nIndex);
  if (Is(hObject, ZtKindClip)) return Clip(hObject)->GetChild(nIndex);
  return nullptr;
}

ZtHandle ZteeGetParent(ZtHandle hObject) {
  // Null for a clip that hangs directly in a target, because that tie is kept in m_pTarget and not
  // in m_pParent.
  if (Is(hObject, ZtKindClip)) return Clip(hObject)->m_pParent;
  if (Is(hObject, ZtKindFilter)) return static_cast<ZtFilter*>(hObject)->m_pOwner;
  return nullptr;
}

// bLinked chooses the direction: nonzero returns the linked object at nIndex, zero returns the
// link owner and ignores nIndex.
ZtHandle ZteeGetLink(ZtHandle hObject, int bLinked, int nIndex) {
  if (Is(hObject, ZtKindClip))
    return bLinked ? Clip(hObject)->GetLinkedClip(nIndex) : Clip(hObject)->m_pLinkOwner;
  if (Is(hObject, ZtKindFilter)) {
    ZtFilter* pFilter = static_cast<ZtFilter*>(hObject);
    return bLinked ? pFilter->GetLinkedFilter(nIndex) : pFilter->m_pLinkOwner;
  }
  return nullptr;
}

std::string ZteeGetFileName(ZtHandle hFile) { return File(hFile)->GetName(); }

double ZteeGetInPoint(ZtHandle hClip) { return ZtRoundTime(Clip(hClip)->m_dInPoint); }

double ZteeGetOutPoint(ZtHandle hClip) { return ZtRoundTime(Clip(hClip)->GetOutPoint()); }

ZtHandle ZteeAddFilter(ZtHandle hClip, ZtHandle hFilterClass, double dStart, double dEnd,
                       CObject* pClientData) {
  ZtClip* pClip = Clip(hClip);
  ZtFilter* pFilter =
      new ZtFilter(pClip, static_cast<ZtFilterClass*>(hFilterClass), dStart, dEnd, pClientData);
  // On success the filter belongs to the clip and is later removed through ZteeDeleteObject; on
  // refusal it is still ours to delete.
  if (!pClip->AddFilter(pFilter)) {
    // The client keeps its data when the filter is refused.
    pFilter->m_pClientData = nullptr;
    delete pFilter;
    return nullptr;
  }
  return pFilter;
}

int ZteeGetFilterCount(ZtHandle hClip) { return Clip(hClip)->GetFilterCount(); }

ZtHandle ZteeGetFilter(ZtHandle hClip, int nIndex) { return Clip(hClip)->GetFilter(nIndex); }

CObject* ZteeGetFilterData(ZtHandle hFilter) {
  return static_cast<ZtFilter*>(hFilter)->m_pClientData;
}

void ZteeEnableObject(ZtHandle hEditObj, int bEnable) { EditObj(hEditObj)->m_bEnabled = bEnable; }

void ZteeLinkClip(ZtHandle hClip, ZtHandle hOther, int bLink) {
  Clip(hClip)->Link(Clip(hOther), bLink);
}

int ZteeSetClipFrameHook(ZtHandle hClip, ZtFrameHookProc pHook, void* pContext) {
  return Clip(hClip)->SetFrameHook(pHook, pContext);
}

ZtHandle ZteeAddTrack(ZtHandle hTarget, int bVideo, int bOverlay) {
  // A track is a ZtClip without a source file that begins and ends at 0.0.
  ZtClip* pTrack = new ZtClip(bVideo ? ZtTrackVideo : ZtTrackAudio, 0.0, 0.0);
  if (!Target(hTarget)->AddClip(pTrack)) {
    delete pTrack;
    return nullptr;
  }
  // Set after the target has accepted the track, so AddClip cannot rely on the overlay flag.
  pTrack->m_bOverlay = bOverlay;
  return pTrack;
}

void* ZteeGetUserClipData(ZtHandle hUserClip) {
  return static_cast<ZtUserClip*>(hUserClip)->m_pUserData;
}

void ZteeSetLabel(ZtHandle hClip, const char* pszText, int nA, int nB) {
  ZtClip* pClip = Clip(hClip);
  // The test keeps a null pointer away from the string assignment.
  pClip->m_strLabel = pszText != nullptr ? pszText : "";
  pClip->m_nLabelA = nA;
  pClip->m_nLabelB = nB;
}

void ZteeGetLabel(ZtHandle hClip, std::string* pText, int* pnA, int* pnB) {
  ZtClip* pClip = Clip(hClip);
  // Each output is optional: a null pointer skips that value, so a caller can ask for just one of
  // the three.
  if (pText) *pText = pClip->m_strLabel;
  if (pnA) *pnA = pClip->m_nLabelA;
  if (pnB) *pnB = pClip->m_nLabelB;
}

void ZteeSetTrackMix(ZtHandle hTrack, int bMix) { Clip(hTrack)->m_bMix = bMix; }

int ZteeGetTrackKind(ZtHandle hClip) { return Clip(hClip)->m_nKind; }

// Removal goes through whatever holds the object, so that the holder can drop its own pointer to
// it. The result is the holder's answer, or 0 when nothing was deleted.
int ZteeDeleteObject(ZtHandle hObject) {
  if (Is(hObject, ZtKindTarget)) {
    ZtTarget* pTarget = Target(hObject);
    // A target in a joblist must leave through the list; only a target without one is deleted
    // directly.
    if (ZtJoblist* pJoblist = pTarget->GetJoblist()) return pJoblist->DeleteTarget(pTarget);
    delete pTarget;
    return 1;
  }
  if (Is(hObject, ZtKindClip)) {
    ZtClip* pClip = Clip(hObject);
    // The parent comes first because it is the direct container; m_pTarget is used for clips
    // without a parent.
    if (pClip->m_pParent != nullptr) return pClip->m_pParent->RemoveChild(pClip);
    if (pClip->m_pTarget != nullptr) return pClip->m_pTarget->RemoveClip(pClip);
    // A clip held by neither parent nor target is left alive and reported as not deleted.
    return 0;
  }
  if (Is(hObject, ZtKindFilter)) {
    ZtFilter* pFilter = static_cast<ZtFilter*>(hObject);
    return pFilter->m_pOwner != nullptr ? pFilter->m_pOwner->RemoveFilter(pFilter) : 0;
  }
  return 0;
}

ZtHandle ZteeAddClip(ZtHandle hContainer, ZtHandle hFile, double dInPoint, double dOutPoint,
                     double dPosition) {
  // Checked before the clip is built, because Place would treat any other kind as a clip. The file
  // handle is not checked.
  if (!Is(hContainer, ZtKindTarget) && !Is(hContainer, ZtKindClip)) return nullptr;
  return Place(hContainer, new ZtClip(File(hFile), dInPoint, dOutPoint, dPosition));
}

ZtHandle ZteeAddUserClip(ZtHandle hContainer, ZtHandle hClass, double dStart, double dEnd,
                         void* pUserData) {
  if (!Is(hContainer, ZtKindTarget) && !Is(hContainer, ZtKindClip)) return nullptr;
  ZtUserClip* pClip =
      new ZtUserClip(static_cast<ZtUserClipClass*>(hClass), dStart, dEnd, pUserData);
  // Nothing touches the clip between construction and this test, so a usable width must have been
  // set by the constructor. A clip without one is dropped before the container sees it.
  if (pClip->m_format.biWidth == 0) {
    delete pClip;
    return nullptr;
  }
  return Place(hContainer, pClip);
}

int ZteeMoveClip(ZtHandle hTrack, ZtHandle hClip, double dInPoint, double dOutPoint,
                 double dPosition) {
  // The target test comes first, so a handle that answers to both kinds is refused as well. hClip
  // itself is not checked.
  if (Is(hTrack, ZtKindTarget) || !Is(hTrack, ZtKindClip)) return 0;
  return Clip(hTrack)->MoveChild(Clip(hClip), dInPoint, dOutPoint, dPosition);
}

int ZteeMoveFilter(ZtHandle hClip, ZtHandle hFilter, double dStart, double dEnd, int nIndex) {
  if (Is(hClip, ZtKindTarget) || !Is(hClip, ZtKindClip)) return 0;
  return Clip(hClip)->MoveFilter(static_cast<ZtFilter*>(hFilter), dStart, dEnd, nIndex);
}

ZtHandle ZteeCreateTarget(ZtHandle hJoblist, int nKind) {
  ZtJoblist* pJoblist = static_cast<ZtJoblist*>(ZteeGetJoblist(hJoblist));
  ZtTarget* pTarget = g_pTargetFactory(nKind, pJoblist);
  // A factory may decline a kind by returning null; the joblist is then left as it was.
  if (pTarget == nullptr) return nullptr;
  // Registering the target here is the counterpart of ZteeDeleteObject, which deletes through the
  // joblist that the target reports.
  pJoblist->AddTarget(pTarget);
  return pTarget;
}

int ZteeCopyTargetSettings(ZtHandle hDestination, ZtHandle hSource) {
  // The arguments are destination first, but the call is made on the source, which writes into the
  // destination.
  return Target(hSource)->CopySettingsTo(Target(hDestination));
}

// Like the other target functions from here to the end, this casts the handle without a kind test,
// so it must be a live target.
int ZteeOpenTargetOutput(ZtHandle hTarget, const char* pszPath) {
  return Target(hTarget)->OpenOutput(pszPath);
}

int ZteeGetTargetOutputType(ZtHandle hTarget) { return Target(hTarget)->GetOutputType(); }

int ZteeBuildPreview(ZtHandle hTarget, void* pGraph) { return Target(hTarget)->BuildPreview(pGraph); }

int ZteeSetPreviewFormat(ZtHandle hTarget, int nWidth, int nHeight, double dFrameRate,
                         int nSampleRate) {
  return Target(hTarget)->SetPreviewFormat(nWidth, nHeight, dFrameRate, nSampleRate);
}

int ZteeConfigureTarget(HWND hParent, ZtHandle hTarget, const char* pszOptions) {
  return Target(hTarget)->Configure(hParent, pszOptions);
}

int ZteeSetTargetParameters(ZtHandle hTarget, const char* pszParameters) {
  return Target(hTarget)->SetParameters(pszParameters);
}

int ZteeGetRenderResult(ZtHandle hTarget) { return Target(hTarget)->GetRenderResult(); }

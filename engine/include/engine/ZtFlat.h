// The flat call layer over the movie model: plain functions over opaque
// engine handles. Functions that serve several kinds test the kind and answer
// 0, 0.0 or NULL for others; functions that serve one kind test nothing. None
// takes a lock; all run on the user-interface thread. A NULL joblist means the
// default joblist (the first one; "Default" is created when there is none).
#pragma once

#include <string>

#include <engine/ZtClasses.h>
#include <engine/ZtClip.h>
#include <engine/ZtEngine.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtObject.h>

class ZtFile;
class ZtTarget;

// The media-file class chosen for a name by its extension.
enum ZtFileClass {
  ZtFileClassPlain = 0,  // .wav .mp2 .mp3 .wma
  ZtFileClassAvi = 1,    // .avi
  ZtFileClassAsf = 2,    // .wmv .asf .dvr-ms, and unknown extensions of URLs
  ZtFileClassMpeg = 3,   // anything else
};
// Creates the media-file object of a class for a joblist: ZtCreateMediaFile
// unless a test installs its own (NULL restores it).
using ZtFileFactory = ZtFile* (*)(int nClass, ZtJoblist* pJoblist);
void ZtSetFileFactory(ZtFileFactory pFactory);
// The class for a name: .avi, .wmv/.asf/.dvr-ms, .wav/.mp2/.mp3/.wma, else
// Windows Media for URLs ("://") and MPEG for the rest. The extension runs
// from the last "." of the whole name.
int ZtFileClassOf(const char* pszName, BOOL* pbOpenIt);

// Creates the target of a kind (3: the editing target, others: the MPEG
// merge target). The rendering units install theirs; until then every kind
// is a base ZtTarget.
using ZtTargetFactory = ZtTarget* (*)(int nKind, ZtJoblist* pJoblist);
void ZtSetTargetFactory(ZtTargetFactory pFactory);

// Joblists, files and runs.
ZtHandle ZteeCreateJoblist(const char* pszName, ZtJobCallback pCallback, void* pUserData,
                           const char* pszTempFolder);
int ZteeDeleteJoblist(ZtHandle hJoblist);
ZtHandle ZteeGetJoblist(ZtHandle hJoblist);
int ZteeGetFileCount(ZtHandle hJoblist);
ZtHandle ZteeGetFile(ZtHandle hJoblist, int nIndex);
int ZteeIsJoblistRunning(ZtHandle hJoblist);
void ZteeSetJoblistProperty(ZtHandle hJoblist, const char* pszKey, const char* pszValue);
ZtHandle ZteeFindFile(const char* pszName, ZtHandle hJoblist);
ZtHandle ZteeOpenFile(const char* pszName, ZtHandle hJoblist);
int ZteeIsFileInUse(ZtHandle hFile);
int ZteeIsFileNameInUse(const char* pszName);
int ZteeCloseFile(ZtHandle hFile);
int ZteeRunJoblist(ZtHandle hJoblist, ZtContinueProc pContinue, void* pArgument,
                   ZtHandle hTarget);
int ZteeStartJoblist(ZtHandle hJoblist, int* pCancel, ZtHandle hTarget);

// Client classes on clips.
ZtHandle ZteeGetUserClipClass(ZtHandle hUserClip);
int ZteeSetClipConverter(ZtHandle hClip, ZtHandle hConverter, CObject* pClientObject);
CObject* ZteeGetClipConverterData(ZtHandle hClip);

// Queries across kinds.
double ZteeGetDuration(ZtHandle hObject);
double ZteeGetFrameRate(ZtHandle hObject);
BITMAPINFOHEADER* ZteeGetVideoFormat(ZtHandle hObject);
WAVEFORMATEX* ZteeGetAudioFormat(ZtHandle hObject);
double ZteeGetStartTime(ZtHandle hObject);
double ZteeGetEndTime(ZtHandle hObject);
ZtHandle ZteeGetSourceFile(ZtHandle hObject);
int ZteeGetFrame(ZtHandle hObject, ZtFrameProc pProc, void* pContext, int nWidth, int nHeight);
int ZteeGetClipCount(ZtHandle hObject);
ZtHandle ZteeGetClip(ZtHandle hObject, int nIndex);
ZtHandle ZteeGetParent(ZtHandle hObject);
ZtHandle ZteeGetLink(ZtHandle hObject, int bLinked, int nIndex);

// Functions without a kind test.
std::string ZteeGetFileName(ZtHandle hFile);
double ZteeGetInPoint(ZtHandle hClip);
double ZteeGetOutPoint(ZtHandle hClip);
ZtHandle ZteeAddFilter(ZtHandle hClip, ZtHandle hFilterClass, double dStart, double dEnd,
                       CObject* pClientData);
int ZteeGetFilterCount(ZtHandle hClip);
ZtHandle ZteeGetFilter(ZtHandle hClip, int nIndex);
CObject* ZteeGetFilterData(ZtHandle hFilter);
void ZteeEnableObject(ZtHandle hEditObj, int bEnable);
void ZteeLinkClip(ZtHandle hClip, ZtHandle hOther, int bLink);
int ZteeSetClipFrameHook(ZtHandle hClip, ZtFrameHookProc pHook, void* pContext);
ZtHandle ZteeAddTrack(ZtHandle hTarget, int bVideo, int bOverlay);
void* ZteeGetUserClipData(ZtHandle hUserClip);
void ZteeSetLabel(ZtHandle hClip, const char* pszText, int nA, int nB);
void ZteeGetLabel(ZtHandle hClip, std::string* pText, int* pnA, int* pnB);
void ZteeSetTrackMix(ZtHandle hTrack, int bMix);
int ZteeGetTrackKind(ZtHandle hClip);

// Functions with their own kind rules.
int ZteeDeleteObject(ZtHandle hObject);
ZtHandle ZteeAddClip(ZtHandle hContainer, ZtHandle hFile, double dInPoint, double dOutPoint,
                     double dPosition);
ZtHandle ZteeAddUserClip(ZtHandle hContainer, ZtHandle hClass, double dStart, double dEnd,
                         void* pUserData);
int ZteeMoveClip(ZtHandle hTrack, ZtHandle hClip, double dInPoint, double dOutPoint,
                 double dPosition);
int ZteeMoveFilter(ZtHandle hClip, ZtHandle hFilter, double dStart, double dEnd, int nIndex);

// Targets.
ZtHandle ZteeCreateTarget(ZtHandle hJoblist, int nKind);
int ZteeCopyTargetSettings(ZtHandle hDestination, ZtHandle hSource);
int ZteeOpenTargetOutput(ZtHandle hTarget, const char* pszPath);
int ZteeGetTargetOutputType(ZtHandle hTarget);
int ZteeBuildPreview(ZtHandle hTarget, void* pGraph);
int ZteeSetPreviewFormat(ZtHandle hTarget, int nWidth, int nHeight, double dFrameRate,
                         int nSampleRate);
int ZteeConfigureTarget(HWND hParent, ZtHandle hTarget, const char* pszOptions);
int ZteeSetTargetParameters(ZtHandle hTarget, const char* pszParameters);
int ZteeGetRenderResult(ZtHandle hTarget);

// The engine root: start and stop, the kind test, the engine-wide registries
// and the registration of client classes.
#pragma once

#include <vector>

#include <engine/ZtClasses.h>
#include <engine/ZtObject.h>

class ZtJoblist;
class ZtFile;

// Engine-wide registries, in creation order; they own their entries.
extern std::vector<ZtJoblist*> g_ZtJoblists;
extern std::vector<ZtUserClipClass*> g_ZtUserClipClasses;
extern std::vector<ZtFilterClass*> g_ZtFilterClasses;
extern std::vector<ZtConverterClass*> g_ZtConverters;
// The plain media file, in no joblist and never opened, that every user clip
// uses as its file.
extern ZtFile* g_ZtGlobalFile;
// The engine resource library (texts by string id), nullptr when not loaded.
extern HMODULE g_ZteeResourceModule;
// 0 when the engine's own start initialised COM on its thread, else 1.
extern int g_ZteeComAlreadyInitialized;

int ZteeInitialize();
void ZteeUninitialize();
int ZteeIsKindOf(ZtHandle hObject, int nKind);

ZtHandle ZteeRegisterVideoEffect(ZtVideoEffectProc pProc, int bOwnsClientData);
ZtHandle ZteeRegisterAudioEffect(ZtAudioEffectProc pProc, int bOwnsClientData);
ZtHandle ZteeRegisterVideoTransition(ZtVideoTransitionProc pProc, int bSecondInput,
                                     int bOwnsClientData);
ZtHandle ZteeRegisterAudioTransition(ZtAudioTransitionProc pProc, int bSecondInput,
                                     int bOwnsClientData);
ZtHandle ZteeRegisterUserClipClass(ZtUserClipFormatProc pGetFormat, ZtUserClipOpenProc pOpen,
                                   ZtUserClipGetFrameProc pGetFrame,
                                   ZtUserClipReleaseFrameProc pReleaseFrame,
                                   ZtUserClipCloseProc pClose);
ZtHandle ZteeRegisterConverter(ZtConverterAudioFormatProc pAudioFormat,
                               ZtConverterAudioConvertProc pAudioConvert, int bOwnsClientObject);


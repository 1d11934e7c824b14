/*
 * Holds the engine-wide registries, starts and shuts down the engine, and registers client
 * callbacks as class objects. Each registration call creates an object, stores the callbacks in
 * it, appends it to its registry and returns it as an opaque handle. The registries own their
 * entries: handles stay valid until ZteeUninitialize deletes the objects, so clients must not use
 * them after that.
 */
#include <engine/ZtEngine.h>

#include <engine/ZtFile.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtResource.h>

#include <com/com.h>

std::vector<ZtJoblist*> g_ZtJoblists;
std::vector<ZtUserClipClass*> g_ZtUserClipClasses;
std::vector<ZtFilterClass*> g_ZtFilterClasses;
std::vector<ZtConverterClass*> g_ZtConverters;
ZtFile* g_ZtGlobalFile = nullptr;
HMODULE g_ZteeResourceModule = nullptr;
// 0 only after CoInitializeEx returned S_OK in ZteeInitialize; with 1, ZteeUninitialize leaves COM
// alone.
int g_ZteeComAlreadyInitialized = 1;

namespace {

// Destroys the entries from the head; an entry's destructor may look at the
// registry, so each one is taken out before it is destroyed.
template <class T>
void DestroyAll(std::vector<T*>& registry) {
  // Tests the registry afresh on each pass and keeps no iterator, so a destructor may itself
  // remove entries.
  while (!registry.empty()) {
    T* p = registry.front();
    registry.erase(registry.begin());
    delete p;
  }
}

}  // namespace

int ZteeInitialize() {
  g_ZteeComAlreadyInitialized = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_OK ? 0 : 1;
  // The module and the global file are created only when absent, so a repeated call keeps the
  // existing ones.
  if (!g_ZteeResourceModule) g_ZteeResourceModule = ZtLoadEngineResources("zteerc.dll");
  if (!g_ZtGlobalFile) g_ZtGlobalFile = new ZtFile(nullptr);
  return 1;
}

void ZteeUninitialize() {
  // Renders still running use the classes destroyed below: they end first.
  for (ZtJoblist* pJoblist : g_ZtJoblists) pJoblist->StopRender();
  delete g_ZtGlobalFile;
  g_ZtGlobalFile = nullptr;
  DestroyAll(g_ZtUserClipClasses);
  DestroyAll(g_ZtJoblists);
  DestroyAll(g_ZtFilterClasses);
  DestroyAll(g_ZtConverters);
  // Only an initialisation that was the engine's own is balanced.
  if (g_ZteeComAlreadyInitialized == 0) CoUninitialize();
  g_ZteeComAlreadyInitialized = 1;
  if (g_ZteeResourceModule) {
    ZtFreeEngineResources(g_ZteeResourceModule);
    g_ZteeResourceModule = nullptr;
  }
}

// Compares class names along the run-time records, not the C++ bases. A target's record names
// CObject as its base, so the walk from it never meets ZtObject. A null handle or a code without a
// class name gives 0.
int ZteeIsKindOf(ZtHandle hObject, int nKind) {
  const char* pszClass = ZtKindClassName(nKind);
  if (!pszClass || !hObject) return 0;
  return hObject->GetRuntimeClass()->IsDerivedFrom(pszClass) ? 1 : 0;
}

namespace {

// Common part of the four effect and transition registrations. The object enters the registry
// before its callback is set; the caller then fills in the one callback that fits its kind, and
// the effects pass 0 for the second input.
ZtFilterClass* AddFilterClass(int bSecondInput, int bOwnsClientData) {
  auto* p = new ZtFilterClass;
  p->m_bSecondInput = bSecondInput;
  p->m_bOwnsClientData = bOwnsClientData;
  g_ZtFilterClasses.push_back(p);
  return p;
}

}  // namespace

ZtHandle ZteeRegisterVideoEffect(ZtVideoEffectProc pProc, int bOwnsClientData) {
  ZtFilterClass* p = AddFilterClass(0, bOwnsClientData);
  p->m_pVideoEffect = pProc;
  return p;
}

ZtHandle ZteeRegisterAudioEffect(ZtAudioEffectProc pProc, int bOwnsClientData) {
  ZtFilterClass* p = AddFilterClass(0, bOwnsClientData);
  p->m_pAudioEffect = pProc;
  return p;
}

ZtHandle ZteeRegisterVideoTransition(ZtVideoTransitionProc pProc, int bSecondInput,
                                     int bOwnsClientData) {
  ZtFilterClass* p = AddFilterClass(bSecondInput, bOwnsClientData);
  p->m_pVideoTransition = pProc;
  return p;
}

ZtHandle ZteeRegisterAudioTransition(ZtAudioTransitionProc pProc, int bSecondInput,
                                     int bOwnsClientData) {
  ZtFilterClass* p = AddFilterClass(bSecondInput, bOwnsClientData);
  p->m_pAudioTransition = pProc;
  return p;
}

// The callbacks are only stored here, none is called; a ZtUserClip built on this class later asks
// pGetFormat for its frame format.
ZtHandle ZteeRegisterUserClipClass(ZtUserClipFormatProc pGetFormat, ZtUserClipOpenProc pOpen,
                                   ZtUserClipGetFrameProc pGetFrame,
                                   ZtUserClipReleaseFrameProc pReleaseFrame,
                                   ZtUserClipCloseProc pClose) {
  auto* p = new ZtUserClipClass;
  p->m_pGetFormat = pGetFormat;
  p->m_nCallbackMode = 1;
  p->m_pOpen = pOpen;
  p->m_pGetFrame = pGetFrame;
  p->m_pReleaseFrame = pReleaseFrame;
  p->m_pClose = pClose;
  g_ZtUserClipClasses.push_back(p);
  return p;
}

// Converters have their own registry, which is emptied last at shutdown.
ZtHandle ZteeRegisterConverter(ZtConverterAudioFormatProc pAudioFormat,
                               ZtConverterAudioConvertProc pAudioConvert, int bOwnsClientObject) {
  auto* p = new ZtConverterClass;
  p->m_pAudioFormat = pAudioFormat;
  p->m_pAudioConvert = pAudioConvert;
  p->m_bOwnsClientObject = bOwnsClientObject;
  g_ZtConverters.push_back(p);
  return p;
}

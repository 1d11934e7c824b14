/*
 * Loads engine texts from an optional library and falls back on the built-in table. The HMODULE
 * handed out is really a pointer to a ResourceModule, so it belongs only in the functions here and
 * not in the system's own module calls.
 */
#include <engine/ZtResource.h>

#include <cstring>

#include <win/windows.h>

#include "ZtEngineStrings.h"

namespace {

using LookupProc = const char* (*)(unsigned int);

struct ResourceModule {
  HMODULE hLibrary;    // the loaded library, nullptr for the built-in table alone
  LookupProc pLookup;  // the library's lookup, nullptr without one
};

// Shared by every load that ends without a usable library. It is static, so ZtFreeEngineResources
// must leave it alone.
ResourceModule g_builtinModule{nullptr, nullptr};

}  // namespace

// Never returns null: a missing name, library or export gives the built-in module.
HMODULE ZtLoadEngineResources(const char* pszName) {
  if (!pszName || !*pszName) return &g_builtinModule;
  HMODULE hLibrary = LoadLibraryA(pszName);
  if (!hLibrary) return &g_builtinModule;
  auto pLookup = reinterpret_cast<LookupProc>(GetProcAddress(hLibrary, ZT_RESOURCE_STRING_EXPORT));
  if (!pLookup) {
    FreeLibrary(hLibrary);
    return &g_builtinModule;
  }
  return new ResourceModule{hLibrary, pLookup};
}

void ZtFreeEngineResources(HMODULE hModule) {
  auto* pModule = static_cast<ResourceModule*>(hModule);
  if (!pModule || pModule == &g_builtinModule) return;
  FreeLibrary(pModule->hLibrary);
  delete pModule;
}

BOOL ZtResourceHasLibrary(HMODULE hModule) {
  auto* pModule = static_cast<ResourceModule*>(hModule);
  return pModule && pModule->hLibrary ? TRUE : FALSE;
}
int ZtLoadString(HMODULE hModule, UINT nId, char* pszBuffer, int cchBuffer) {
  if (!pszBuffer || cchBuffer < 1) return 0;
  pszBuffer[0] = '\0';
  auto* pModule = static_cast<ResourceModule*>(hModule);
  if (!pModule) return 0;
  // The library goes first; an id it lacks is still served by the built-in table.
  const char* pszText = pModule->pLookup ? pModule->pLookup(nId) : nullptr;
  if (!pszText) pszText = ZtBuiltinEngineString(nId);
  if (!pszText) return 0;
  std::size_t n = std::strlen(pszText);
  // Longer texts are cut to leave room for the terminator: 300 bytes into a buffer of 255 give 254
  // bytes, and 254 is returned.
  if (n > static_cast<std::size_t>(cchBuffer - 1)) n = static_cast<std::size_t>(cchBuffer - 1);
  std::memcpy(pszBuffer, pszText, n);
  pszBuffer[n] = '\0';
  return static_cast<int>(n);
}

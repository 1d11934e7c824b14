#include <engine/ZtResource.h>

#include <dlfcn.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "ZtEngineStrings.h"

namespace {

using LookupProc = const char* (*)(unsigned int);

struct ResourceModule {
  void* pLibrary;      // dlopen handle, nullptr for the built-in table alone
  LookupProc pLookup;  // the library's lookup, nullptr without one
};

ResourceModule g_builtinModule{nullptr, nullptr};

std::string ProgramFolder() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return std::string();
  path[n] = '\0';
  char* slash = std::strrchr(path, '/');
  if (!slash) return std::string();
  return std::string(path, slash);
}

std::string LibraryPath(const char* pszName) {
  std::string name = pszName;
  if (name.find('/') != std::string::npos) return name;
  std::string::size_type dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return ProgramFolder() + "/" + name + ".so";
}

}  // namespace

HMODULE ZtLoadResourceLibrary(const char* pszName) {
  if (!pszName || !*pszName) return &g_builtinModule;
  void* pLibrary = dlopen(LibraryPath(pszName).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!pLibrary) return &g_builtinModule;
  auto pLookup = reinterpret_cast<LookupProc>(dlsym(pLibrary, ZT_RESOURCE_STRING_EXPORT));
  if (!pLookup) {
    dlclose(pLibrary);
    return &g_builtinModule;
  }
  return new ResourceModule{pLibrary, pLookup};
}

void ZtFreeResourceLibrary(HMODULE hModule) {
  auto* pModule = static_cast<ResourceModule*>(hModule);
  if (!pModule || pModule == &g_builtinModule) return;
  dlclose(pModule->pLibrary);
  delete pModule;
}

BOOL ZtResourceHasLibrary(HMODULE hModule) {
  auto* pModule = static_cast<ResourceModule*>(hModule);
  return pModule && pModule->pLibrary ? TRUE : FALSE;
}

int ZtLoadString(HMODULE hModule, UINT nId, char* pszBuffer, int cchBuffer) {
  if (!pszBuffer || cchBuffer < 1) return 0;
  pszBuffer[0] = '\0';
  auto* pModule = static_cast<ResourceModule*>(hModule);
  if (!pModule) return 0;
  const char* pszText = pModule->pLookup ? pModule->pLookup(nId) : nullptr;
  if (!pszText) pszText = ZtBuiltinEngineString(nId);
  if (!pszText) return 0;
  std::size_t n = std::strlen(pszText);
  if (n > static_cast<std::size_t>(cchBuffer - 1)) n = static_cast<std::size_t>(cchBuffer - 1);
  std::memcpy(pszBuffer, pszText, n);
  pszBuffer[n] = '\0';
  return static_cast<int>(n);
}

/*
 * Turns a class id into an object. CoCreateInstance asks CoGetClassObject for a class factory,
 * which comes from a table of creator functions registered in the process or else from a library
 * whose path is in the registry. The creator table and the list of loaded libraries are
 * process-wide, each with its own mutex, while the initialization count belongs to the thread and
 * is not consulted when objects are created. The registration functions write the same registry
 * layout that the lookup reads.
 */
#include <com/com.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include <registry/winreg.h>

namespace {

thread_local int t_initCount = 0;

// ---- built-in classes --------------------------------------------------------

struct BuiltIn {
  CLSID clsid;
  ZtCreateInstanceFunction create;
};

struct ClassTable {
  std::mutex mutex;
  std::vector<BuiltIn> classes;
};

ClassTable& GetClassTable() {
  // Static objects (not leaked ones), so that an in-process server that
  // links this layer frees them when it is unloaded.
  static ClassTable table;
  return table;
}

// The function is copied out and the lock dropped before anyone calls it, so a creator may itself
// register or look up classes without deadlock.
ZtCreateInstanceFunction FindBuiltIn(REFCLSID clsid) {
  ClassTable& table = GetClassTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (const auto& entry : table.classes)
    if (entry.clsid == clsid) return entry.create;
  return nullptr;
}

// The class factory of a built-in class.
class BuiltInFactory final : public ZtComObject<IClassFactory> {
 public:
  explicit BuiltInFactory(ZtCreateInstanceFunction create) : create_(create) {}

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An aggregated object hands out its inner unknown only.
    if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    return create_(outer, iid, object);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  // The factory keeps its own copy, so replacing or unregistering the class does not affect
  // factories already handed out. The function must stay callable as long as they live.
  ZtCreateInstanceFunction create_;
};

// ---- in-process servers ----------------------------------------------------------

struct Library {
  // Each entry owns one LoadLibraryA reference, given back in CoFreeUnusedLibraries.
  HMODULE module;
  std::string path;
  LPFNGETCLASSOBJECT getClassObject;
  LPFNCANUNLOADNOW canUnloadNow;
};

struct Libraries {
  // Recursive because DllGetClassObject and DllCanUnloadNow are called with it held, and a server
  // may come back into CoGetClassObject on the same thread.
  std::recursive_mutex mutex;
  std::vector<Library> loaded;
};

Libraries& GetLibraries() {
  static Libraries libraries;
  return libraries;
}

// The library path registered for a class, or empty.
std::string ServerPath(REFCLSID clsid) {
  std::string keyName = "CLSID\\" + ZtStringFromGUID(clsid) + "\\InprocServer32";
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  DWORD type = 0, size = 0;
  std::string path;
  // The first query passes no buffer and just learns type and size; the second reads the text.
  if (RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    path.resize(size);
    if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(path.data()), &size) !=
        ERROR_SUCCESS)
      path.clear();
    // The stored size normally counts the terminator: "a.so" reports 5, and the string would keep
    // a NUL at its end. Cutting at the first NUL leaves 4 characters.
    size_t nul = path.find('\0');
    if (nul != std::string::npos) path.resize(nul);
  }
  RegCloseKey(key);
  return path;
}

// The caller holds the libraries mutex. Entries are matched by module handle and not by path, so
// two spellings that load the same module share one entry.
HRESULT LoadServer(const std::string& path, Library& out) {
  HMODULE module = LoadLibraryA(path.c_str());
  if (!module) return GetLastError() == static_cast<DWORD>(ERROR_MOD_NOT_FOUND) ? CO_E_DLLNOTFOUND : CO_E_ERRORINDLL;
  Libraries& libraries = GetLibraries();
  for (const auto& library : libraries.loaded) {
    if (library.module == module) {
      FreeLibrary(module);  // already loaded: keep one reference
      out = library;
      return S_OK;
    }
  }
  auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (!get) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  // This export is optional. Without it the pointer is null and CoFreeUnusedLibraries keeps the
  // library loaded.
  auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"));
  out = Library{module, path, get, canUnload};
  libraries.loaded.push_back(out);
  return S_OK;
}

}  // namespace

// The first call on a thread gives S_OK and nested ones S_FALSE, which is also success and needs
// its own CoUninitialize. The concurrency model is ignored, so a different one is not refused.
HRESULT CoInitializeEx(LPVOID, DWORD) { return t_initCount++ == 0 ? S_OK : S_FALSE; }

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  // Surplus calls are ignored; a negative count would make the next first initialization report
  // S_FALSE.
  if (t_initCount > 0) --t_initCount;
}

HRESULT OleInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void OleUninitialize() { CoUninitialize(); }

// Returns the creator it replaced, so that a caller can put it back later, or null when the class
// was new.
ZtCreateInstanceFunction ZtRegisterBuiltInClass(REFCLSID clsid, ZtCreateInstanceFunction create) {
  ClassTable& table = GetClassTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (auto& entry : table.classes) {
    if (entry.clsid == clsid) return std::exchange(entry.create, create);
  }
  table.classes.push_back(BuiltIn{clsid, create});
  return nullptr;
}

void ZtRegisterBuiltInClasses(const ZtClassEntry* entries, size_t count) {
  // Entries lacking an id or a creator are skipped. If an id occurs twice, the later entry wins.
  for (size_t i = 0; i < count; ++i)
    if (entries[i].clsid && entries[i].create) ZtRegisterBuiltInClass(*entries[i].clsid, entries[i].create);
}

bool ZtUnregisterBuiltInClass(REFCLSID clsid) {
  ClassTable& table = GetClassTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  for (auto it = table.classes.begin(); it != table.classes.end(); ++it) {
    if (it->clsid == clsid) {
      table.classes.erase(it);
      return true;
    }
  }
  return false;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID iid, LPVOID* object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (!(context & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
  // Built-in classes come first, so a registry entry for the same id is not looked at.
  if (ZtCreateInstanceFunction create = FindBuiltIn(clsid)) {
    auto* factory = new BuiltInFactory(create);
    HRESULT hr = factory->QueryInterface(iid, object);
    // The factory began with the creator's reference. If QueryInterface succeeded the count goes
    // from 2 to 1 and the caller owns the rest; if it failed, this Release deletes the factory.
    factory->Release();
    return hr;
  }
  std::string path = ServerPath(clsid);
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  Libraries& libraries = GetLibraries();
  // Held until the server has answered, so that CoFreeUnusedLibraries on another thread cannot
  // unload the library between loading it and calling into it.
  std::lock_guard<std::recursive_mutex> lock(libraries.mutex);
  Library library{};
  if (HRESULT hr = LoadServer(path, library); FAILED(hr)) return hr;
  HRESULT hr = library.getClassObject(clsid, iid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer && iid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  // A server may report success and still leave the factory null.
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(outer, iid, object);
  factory->Release();
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

void CoFreeUnusedLibraries() {
  Libraries& libraries = GetLibraries();
  std::lock_guard<std::recursive_mutex> lock(libraries.mutex);
  // erase returns the next entry, so the iterator advances only when an entry stays.
  for (auto it = libraries.loaded.begin(); it != libraries.loaded.end();) {
    if (it->canUnloadNow && it->canUnloadNow() == S_OK) {
      FreeLibrary(it->module);
      it = libraries.loaded.erase(it);
    } else {
      ++it;
    }
  }
}

HRESULT ZtRegisterInprocServer(REFCLSID clsid, const char* className, const char* libraryPath,
                               const char* threadingModel) {
  if (!libraryPath || !*libraryPath) return E_INVALIDARG;
  std::string base = "CLSID\\" + ZtStringFromGUID(clsid);
  HKEY classKey = nullptr, serverKey = nullptr;
  if (RegCreateKeyExA(HKEY_CLASSES_ROOT, base.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &classKey, nullptr) != ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  // The first failure makes the later steps skip, yet control still reaches the closing of both
  // keys. The lengths include the NUL, so "Both" is stored as 5 bytes.
  LONG rc = ERROR_SUCCESS;
  if (className)
    rc = RegSetValueExA(classKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(className),
                        static_cast<DWORD>(std::strlen(className) + 1));
  if (rc == ERROR_SUCCESS)
    rc = RegCreateKeyExA(classKey, "InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE,
                         KEY_ALL_ACCESS, nullptr, &serverKey, nullptr);
  if (rc == ERROR_SUCCESS)
    rc = RegSetValueExA(serverKey, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(libraryPath),
                        static_cast<DWORD>(std::strlen(libraryPath) + 1));
  if (rc == ERROR_SUCCESS && threadingModel)
    rc = RegSetValueExA(serverKey, "ThreadingModel", 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(threadingModel),
                        static_cast<DWORD>(std::strlen(threadingModel) + 1));
  if (serverKey) RegCloseKey(serverKey);
  RegCloseKey(classKey);
  return rc == ERROR_SUCCESS ? S_OK : SELFREG_E_CLASS;
}

HRESULT ZtUnregisterInprocServer(REFCLSID clsid) {
  std::string base = "CLSID\\" + ZtStringFromGUID(clsid);
  LONG rc = RegDeleteTreeA(HKEY_CLASSES_ROOT, base.c_str());
  // A key that is already gone counts as success, so unregistering twice is harmless.
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

std::string ZtModulePathOf(const void* address) {
  Dl_info info{};
  if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  char resolved[PATH_MAX];
  // A name without a slash, such as a program started through PATH, would be resolved against the
  // current directory. In that case, or when realpath fails, the path of the running program is
  // returned.
  if (std::string(info.dli_fname).find('/') != std::string::npos && ::realpath(info.dli_fname, resolved))
    return resolved;
  char program[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(nullptr, program, sizeof(program));
  return n ? std::string(program, n) : std::string();
}

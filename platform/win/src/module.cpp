/*
 * Maps the Windows module calls onto the dynamic loader, with the loader's own handle serving as
 * the HMODULE. Loading turns one requested name into a list of candidate paths, the program's
 * folder first, and returns the first that opens. Failures are reported through the last error,
 * and file names come from the loader's link map or from /proc/self/exe.
 */
#include <win/module.h>

#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <win/error.h>

namespace {

std::string ProgramPath() {
  std::vector<char> buffer(4096);
  ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) return {};
  // readlink writes no terminator, so the length has to come from its result.
  return std::string(buffer.data(), static_cast<size_t>(n));
}

std::string ProgramFolder() {
  std::string path = ProgramPath();
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Only the text is folded, so the suffix must be given in lower case.
bool EndsWithNoCase(const std::string& text, const char* suffix) {
  size_t n = std::strlen(suffix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[text.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  std::string path;
  if (!module) {
    path = ProgramPath();
  } else {
    link_map* map = nullptr;
    // The loader leaves this name empty for the main program, which is why the branch below
    // compares against the program's own handle.
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name)
      path = map->l_name;
    else if (module == ::dlopen(nullptr, RTLD_NOW | RTLD_NOLOAD))
      path = ProgramPath();
  }
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!fileName || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A path that does not fit is cut and still terminated. With size 5, "/a/bcd" is stored as
  // "/a/b" and 5 is returned.
  if (path.size() >= size) {
    std::memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, path.c_str(), path.size() + 1);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

HMODULE GetModuleHandleA(LPCSTR name) {
  if (!name) return ::dlopen(nullptr, RTLD_NOW);
  HMODULE module = ::dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD still takes a reference when it finds the library. Dropping it here leaves the
  // count as it was, so the caller owes no FreeLibrary.
  if (module) ::dlclose(module);  // the handle stays valid while loaded
  else SetLastError(ERROR_MOD_NOT_FOUND);
  return module;
}

HMODULE LoadLibraryA(LPCSTR fileName) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::string> names{fileName};
  std::string name = fileName;
  for (const char* suffix : {".dll", ".ax", ".ocx"}) {
    if (EndsWithNoCase(name, suffix)) {
      // The name as given stays first in the list: "Foo.DLL" gives "Foo.DLL", then "Foo.so".
      names.push_back(name.substr(0, name.size() - std::strlen(suffix)) + ".so");
      break;
    }
  }
  std::vector<std::string> candidates;
  const std::string folder = ProgramFolder();
  for (const auto& n : names) {
    // A name with a slash is tried only as it stands. A bare name is tried in the program's
    // folder, then through the loader's own search.
    if (n.find('/') == std::string::npos && !folder.empty()) candidates.push_back(folder + "/" + n);
    candidates.push_back(n);
  }
  bool badFormat = false;
  for (const auto& candidate : candidates) {
    if (HMODULE module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
    // A file that exists but would not open changes the final error. Bare names are not tested,
    // since access would look in the current directory and not along the loader's search path.
    if (candidate.find('/') != std::string::npos && ::access(candidate.c_str(), F_OK) == 0)
      badFormat = true;
  }
  SetLastError(badFormat ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
  return nullptr;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  if (!module || !procName) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* symbol = ::dlsym(module, procName);
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
  if (!module || ::dlclose(module) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Temporary files, job properties and engine URLs of a joblist.
#include <engine/ZtJoblist.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include <engine/ZtNetStream.h>
#include <engine/ZtRunFiles.h>

#include <win/windows.h>

namespace {

// The folder of one run's temporary files: this prefix, the process id, '-'.
constexpr char kRunFolderPrefix[] = "zt-run-";

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool SameName(const char* a, const char* b) {
  return _mbsicmp(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b)) == 0;
}

std::string UpperKey(const char* pszKey) {
  std::string key = pszKey ? pszKey : "";
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// Base name and extension (with its dot) of a name; folder parts dropped.
void SplitName(const char* pszName, std::string* pBase, std::string* pExt) {
  std::string name = pszName ? pszName : "";
  std::string::size_type slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name.erase(0, slash + 1);
  std::string::size_type dot = name.rfind('.');
  if (dot == std::string::npos) {
    *pBase = name;
    pExt->clear();
  } else {
    *pBase = name.substr(0, dot);
    *pExt = name.substr(dot);
  }
}

}  // namespace

std::string ZtJoblist::MakeTempFileName(const char* pszName) {
  // Existence is tested without changing the current folder.
  const DWORD attributes = GetFileAttributesA(m_strTempFolder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    CreateDirectoryA(m_strTempFolder.c_str(), nullptr);
  if (m_strTempFolder.empty() || m_strTempFolder.back() != '/') m_strTempFolder += '/';
  if (m_strRunFolder.empty()) {
    // Leftovers of runs that were killed go before this run starts its own.
    ZtRemoveDeadRunFiles(m_strTempFolder, kRunFolderPrefix);
    std::string folder = m_strTempFolder + ZtRunFilePrefix(kRunFolderPrefix) + "XXXXXX";
    if (::mkdtemp(folder.data()) != nullptr) {
      m_strRunFolder = folder + "/";
      ZtRunFileRegister(folder, true);
    }
  }
  // Without a folder of its own the run still creates its files exclusively.
  const std::string& where = m_strRunFolder.empty() ? m_strTempFolder : m_strRunFolder;
  std::string base, ext;
  SplitName(pszName, &base, &ext);
  std::string candidate;
  for (unsigned long n = 1;; ++n) {
    candidate = where + base + (n == 1 ? std::string() : std::to_string(n)) + ext;
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    // A name that cannot be created for another reason than being taken is
    // handed out as it is: the writer reports why it cannot use it.
    if (errno != EEXIST && !Exists(candidate)) break;
  }
  ZtRunFileRegister(candidate, false);
  m_tempFiles.push_back(candidate);
  return candidate;
}

BOOL ZtJoblist::DeleteTempFile(const char* pszPath) {
  if (!pszPath) return FALSE;
  auto it = m_tempFiles.begin();
  while (it != m_tempFiles.end() && !SameName(it->c_str(), pszPath)) ++it;
  if (it == m_tempFiles.end()) return FALSE;
  const std::string path = *it;
  m_tempFiles.erase(it);
  if (m_pCallback) {
    int bDelete = 1;
    Raise(ZtEventDeleteTempFile, path.c_str(), &bDelete);
    if (bDelete == 0) {
      // Kept by the client: no longer this run's to remove.
      ZtRunFileForget(path);
      return FALSE;
    }
  }
  DeleteFileA(path.c_str());
  ZtRunFileForget(path);
  if (m_tempFiles.empty()) RemoveRunFolder();
  return TRUE;
}

void ZtJoblist::DeleteTempFiles() {
  while (!m_tempFiles.empty()) {
    DeleteFileA(m_tempFiles.front().c_str());
    ZtRunFileForget(m_tempFiles.front());
    m_tempFiles.erase(m_tempFiles.begin());
  }
  RemoveRunFolder();
}

void ZtJoblist::RemoveRunFolder() {
  if (m_strRunFolder.empty()) return;
  // A file the client kept keeps the folder too; the next temporary file
  // then goes into a new one.
  const std::string folder = m_strRunFolder.substr(0, m_strRunFolder.size() - 1);
  ::rmdir(folder.c_str());
  ZtRunFileForget(folder);
  m_strRunFolder.clear();
}

BOOL ZtJoblist::CheckOutputFile(const char* pszPath) {
  if (!pszPath || !*pszPath) return FALSE;
  HANDLE hFile = CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return FALSE;
  LARGE_INTEGER zero{};
  LARGE_INTEGER size{};
  const BOOL bSized = SetFilePointerEx(hFile, zero, &size, FILE_END);
  CloseHandle(hFile);
  if (!bSized || size.QuadPart <= 0) {
    DeleteTempFile(pszPath);
    return FALSE;
  }
  return TRUE;
}

// ---------------------------------------------------------------------------
// Properties

void ZtJoblist::SetProperty(const char* pszKey, const char* pszValue) {
  m_properties[UpperKey(pszKey)] = pszValue ? pszValue : "";
}

BOOL ZtJoblist::GetProperty(const char* pszKey, std::string* pValue) {
  auto it = m_properties.find(UpperKey(pszKey));
  if (it == m_properties.end()) return FALSE;
  if (pValue) *pValue = it->second;
  return TRUE;
}

// ---------------------------------------------------------------------------
// Engine URLs

ZtNetProcessor* ZtJoblist::GetNetProcessor(int nIndex) const {
  if (nIndex < 0 || nIndex >= GetNetProcessorCount()) return nullptr;
  return m_netProcessors[static_cast<std::size_t>(nIndex)];
}

BOOL ZtJoblist::ResolveUrl(const char* pszUrl, ZtNetStream** ppStream, std::string* pPath) {
  if (ppStream) *ppStream = nullptr;
  std::string s = pszUrl ? pszUrl : "";
  static const std::string kScheme = "ztee://";
  static const std::string kTemp = "/ztee_tmp/";
  std::string::size_type at = s.find(kScheme);
  if (at != std::string::npos) {
    s.erase(0, at + kScheme.size());
    std::string host, rest;
    std::string::size_type slash = s.find('/');
    if (slash == std::string::npos) {
      rest = s;
    } else {
      host = s.substr(0, slash);
      rest = s.substr(slash + 1);
    }
    if (!host.empty() && !SameName(host.c_str(), ZtGetLocalHost().c_str())) {
      for (ZtNetProcessor* p : m_netProcessors) {
        if (!SameName(p->GetName(), host.c_str())) continue;
        if (pPath) *pPath = rest;
        ZtNetStream* pStream = p->OpenStream(rest.c_str());
        if (ppStream) {
          *ppStream = pStream;
        } else if (pStream) {
          pStream->Release();
        }
        return pStream ? TRUE : FALSE;
      }
      return FALSE;
    }
    s = rest;
  }
  std::string::size_type tmp = s.find(kTemp);
  if (pPath) *pPath = tmp == std::string::npos ? s : m_strTempFolder + "/" + s.substr(tmp + kTemp.size());
  return TRUE;
}

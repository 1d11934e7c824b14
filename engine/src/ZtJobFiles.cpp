// Temporary files, job properties and engine URLs of a joblist.
#include <engine/ZtJoblist.h>

#include <cctype>
#include <string>

#include <engine/ZtNetStream.h>

#include "ZtSystem.h"

namespace {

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
  if (!ZtSysIsFolder(m_strTempFolder.c_str())) ZtSysCreateFolder(m_strTempFolder.c_str());
  if (m_strTempFolder.empty() || m_strTempFolder.back() != '/') m_strTempFolder += '/';
  std::string base, ext;
  SplitName(pszName, &base, &ext);
  std::string candidate;
  for (unsigned long n = 1;; ++n) {
    candidate = m_strTempFolder + base + (n == 1 ? std::string() : std::to_string(n)) + ext;
    if (!ZtSysExists(candidate.c_str())) break;
  }
  m_tempFiles.push_back(candidate);
  return candidate;
}

BOOL ZtJoblist::DeleteTempFile(const char* pszPath) {
  if (!pszPath) return FALSE;
  auto it = m_tempFiles.begin();
  while (it != m_tempFiles.end() && ZtSysCompareNoCase(it->c_str(), pszPath) != 0) ++it;
  if (it == m_tempFiles.end()) return FALSE;
  const std::string path = *it;
  m_tempFiles.erase(it);
  if (m_pCallback) {
    int bDelete = 1;
    Raise(ZtEventDeleteTempFile, path.c_str(), &bDelete);
    if (bDelete == 0) return FALSE;
  }
  ZtSysDeleteFile(path.c_str());
  return TRUE;
}

void ZtJoblist::DeleteTempFiles() {
  while (!m_tempFiles.empty()) {
    ZtSysDeleteFile(m_tempFiles.front().c_str());
    m_tempFiles.erase(m_tempFiles.begin());
  }
}

BOOL ZtJoblist::CheckOutputFile(const char* pszPath) {
  if (!pszPath || !*pszPath) return FALSE;
  std::uint64_t size = 0;
  const int r = ZtSysFileSize(pszPath, &size);
  if (r < 0) return FALSE;
  if (r == 0 || size == 0) {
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
    if (!host.empty() && ZtSysCompareNoCase(host.c_str(), ZtGetLocalHost().c_str()) != 0) {
      for (ZtNetProcessor* p : m_netProcessors) {
        if (ZtSysCompareNoCase(p->GetName(), host.c_str()) != 0) continue;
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

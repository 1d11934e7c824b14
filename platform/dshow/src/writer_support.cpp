/*
 * Keeps a file-sink name in two forms, the wide original and its UTF-8 conversion; Set replaces
 * both together and Copy hands out the wide one.
 */
#include <dshow/writer_support.h>

#include <dshow/base_util.h>
#include <win/windows.h>

HRESULT CFileSinkName::Set(LPCOLESTR pszFileName) {
  if (pszFileName == nullptr) return E_POINTER;
  const int n = WideCharToMultiByte(CP_UTF8, 0, pszFileName, -1, nullptr, 0, nullptr, nullptr);
  // The count includes the terminating null, so 1 means an empty name.
  if (n <= 1) return E_INVALIDARG;
  std::string path(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, pszFileName, -1, path.data(), n, nullptr, nullptr);
  path.resize(static_cast<size_t>(n - 1));
  m_path = std::move(path);
  m_wide = pszFileName;
  return S_OK;
}

HRESULT CFileSinkName::Copy(LPOLESTR* ppszFileName) const {
  if (ppszFileName == nullptr) return E_POINTER;
  *ppszFileName = nullptr;
  if (m_wide.empty()) return E_FAIL;
  return AMGetWideString(m_wide.c_str(), ppszFileName);
}

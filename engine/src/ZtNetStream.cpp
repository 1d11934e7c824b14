/*
 * Adapts a ZtNetStream to the source stream interface by forwarding to m_pStream, whose reference
 * is released on destruction.
 */
#include <engine/ZtNetStream.h>

#include <win/winerror.h>

ZtNetSourceStream::~ZtNetSourceStream() {
  if (m_pStream) m_pStream->Release();
}

HRESULT ZtNetSourceStream::SetPointer(LONGLONG llPosition) {
  m_pStream->Seek(llPosition, 0);
  return S_OK;
}

// A stream result of 0 counts as failure just like a negative one; the byte count is handed over
// either way.
HRESULT ZtNetSourceStream::Read(BYTE* pBuffer, LONG nBytes, BOOL /*bAlign*/, LONG* pnRead) {
  DWORD nRead = 0;
  int r = m_pStream->Read(pBuffer, static_cast<DWORD>(nBytes), &nRead);
  if (pnRead) *pnRead = static_cast<LONG>(nRead);
  return r > 0 ? S_OK : E_FAIL;
}

LONGLONG ZtNetSourceStream::Size(LONGLONG* /*pAvailable*/) { return m_pStream->GetSize(); }

std::string ZtGetLocalHost() { return std::string(); }

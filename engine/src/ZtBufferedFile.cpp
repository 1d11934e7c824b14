/*
 * Reads a source, either a disk file or an engine stream, through one fixed-size buffer, and
 * supplies the growth and file output of an in-memory byte buffer. Open picks the source, and each
 * later load passes through FillBuffer, which sets the read pointer, the count and the file
 * position together. m_llFilePos is the source offset just past the buffered block, not that of
 * the next byte to be read.
 */
#include <engine/ZtBufferedFile.h>

#include <algorithm>
#include <cstring>

#include <engine/ZtJoblist.h>
#include <engine/ZtNetStream.h>

ZtBufferedFile::ZtBufferedFile(ZtJoblist* pOwner, int nBufferSize)
    : m_nBufferSize(nBufferSize > 0 ? nBufferSize : 1024), m_pOwner(pOwner) {
  m_pBuffer = new BYTE[static_cast<std::size_t>(m_nBufferSize)];
  m_pRead = m_pBuffer;
}

ZtBufferedFile::~ZtBufferedFile() {
  Close();
  delete[] m_pBuffer;
}

BOOL ZtBufferedFile::Open(const char* pszName) {
  Close();
  if (!pszName) return FALSE;
  ZtNetStream* pStream = nullptr;
  std::string path = pszName;
  // With an owner, ResolveUrl decides between a stream and a path; without one the name itself is
  // the path.
  if (m_pOwner && !m_pOwner->ResolveUrl(pszName, &pStream, &path)) return FALSE;
  m_strName = pszName;
  if (pStream) {
    m_pStream = pStream;
    m_llLength = pStream->GetSize();
    m_llFilePos = 0;
    Refill();
    return TRUE;
  }
  HANDLE hFile = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) {
    m_strName.clear();
    return FALSE;
  }
  return Attach(hFile);
}

// Takes over the handle, which Close later closes. Measuring leaves the file pointer at the end,
// so it is moved back before the first block is read.
BOOL ZtBufferedFile::Attach(HANDLE hFile) {
  m_hFile = hFile;
  m_llLength = Seek64(hFile, 0, FILE_END);
  Seek64(hFile, 0, FILE_BEGIN);
  m_llFilePos = 0;
  Refill();
  return TRUE;
}

void ZtBufferedFile::Close() {
  if (m_pStream) {
    m_pStream->Release();
    m_pStream = nullptr;
  }
  if (m_hFile != INVALID_HANDLE_VALUE && m_hFile != nullptr) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
  m_strName.clear();
  // Nothing of the closed source stays readable.
  m_nPos = m_nCount = 0;
  m_pRead = m_pBuffer;
  m_llFilePos = m_llLength = 0;
}

BOOL ZtBufferedFile::Refill() {
  m_nPos = 0;
  return FillBuffer();
}

// A 2500-byte file with a 1024-byte buffer loads 1024, 1024 and 452 bytes, leaving m_llFilePos at
// 2500. At the end of a disk file ReadFile still succeeds with zero bytes, so the sign of the end
// is m_nCount == 0, not the result.
BOOL ZtBufferedFile::FillBuffer() {
  DWORD nRead = 0;
  BOOL bOk = FALSE;
  if (m_pStream) {
    bOk = m_pStream->Read(m_pBuffer, static_cast<DWORD>(m_nBufferSize), &nRead) > 0;
  } else if (m_hFile != INVALID_HANDLE_VALUE && m_hFile != nullptr) {
    bOk = ReadFile(m_hFile, m_pBuffer, static_cast<DWORD>(m_nBufferSize), &nRead, nullptr);
  }
  if (!bOk) nRead = 0;
  nRead = std::min<DWORD>(nRead, static_cast<DWORD>(m_nBufferSize));
  m_llFilePos += nRead;
  m_nPos = 0;
  m_pRead = m_pBuffer;
  m_nCount = static_cast<int>(nRead);
  return bOk;
}

// Most significant byte first: 00 00 01 02 gives 258. The bytes FF FF FF FF also give -1, the
// value returned when the data runs out.
int ZtBufferedFile::GetBE32() {
  DWORD value = 0;
  for (int i = 0; i < 4; ++i) {
    int b = GetByte();
    if (b < 0) return -1;
    value = (value << 8) | static_cast<DWORD>(b);
  }
  return static_cast<int>(value);
}

BOOL ZtBufferedFile::SeekTo(LONGLONG llOffset) {
  LONGLONG llResult = -1;
  if (m_pStream) {
    llResult = m_pStream->Seek(llOffset, 0);
  } else if (m_hFile != INVALID_HANDLE_VALUE && m_hFile != nullptr) {
    llResult = Seek64(m_hFile, llOffset, FILE_BEGIN);
  }
  if (llResult < 0) {
    // The buffer no longer belongs to any position.
    m_llFilePos = 0;
    m_nPos = m_nCount = 0;
    m_pRead = m_pBuffer;
    return FALSE;
  }
  m_llFilePos = llResult;
  // The result is not passed on: TRUE means that the position was set, not that bytes follow it.
  Refill();
  return TRUE;
}

LONGLONG ZtBufferedFile::Seek64(HANDLE hFile, LONGLONG llDistance, DWORD dwMoveMethod) {
  LARGE_INTEGER distance;
  distance.QuadPart = llDistance;
  LARGE_INTEGER position;
  position.QuadPart = 0;
  if (!SetFilePointerEx(hFile, distance, &position, dwMoveMethod)) return -1;
  return position.QuadPart;
}

// ---------------------------------------------------------------------------

ZtByteBuffer::ZtByteBuffer(int nCapacity) : m_nCapacity(nCapacity < 1 ? 1024 : nCapacity) {
  m_pData = new BYTE[static_cast<std::size_t>(m_nCapacity)];
}

ZtByteBuffer::~ZtByteBuffer() { delete[] m_pData; }

void ZtByteBuffer::Reserve(int nNeeded) {
  // Grows by half, or to one byte more than needed if that is larger: from 1024, a need of 1100
  // gives 1536 and a need of 3000 gives 3001. Pointers into the old block are invalid afterwards.
  const int nGrowth = std::max(m_nCapacity / 2, nNeeded - m_nCapacity + 1);
  const int nCapacity = m_nCapacity + nGrowth;
  BYTE* pData = new BYTE[static_cast<std::size_t>(nCapacity)];
  std::memcpy(pData, m_pData, static_cast<std::size_t>(m_nCapacity));
  delete[] m_pData;
  m_pData = pData;
  m_nCapacity = nCapacity;
}

BOOL ZtByteWriter::WriteTo(HANDLE hFile) {
  if (m_nCount < 1) return FALSE;
  DWORD nWritten = 0;
  if (!WriteFile(hFile, m_pBuffer->m_pData, static_cast<DWORD>(m_nCount), &nWritten, nullptr) ||
      nWritten != static_cast<DWORD>(m_nCount))
    return FALSE;
  // Reached only after a complete write, so a failed or short one keeps the bytes counted.
  m_nCount = 0;
  return TRUE;
}

// Buffered forward reader with seeking over a local file or an engine stream,
// a growable byte block, and a writer that appends bytes to such a block.
#pragma once

#include <string>

#include <win/windows.h>

class ZtJoblist;
class ZtNetStream;

class ZtBufferedFile {
 public:
  // nBufferSize 0 means 1024 bytes.
  ZtBufferedFile(ZtJoblist* pOwner, int nBufferSize);
  virtual ~ZtBufferedFile();
  ZtBufferedFile(const ZtBufferedFile&) = delete;
  ZtBufferedFile& operator=(const ZtBufferedFile&) = delete;

  // Opens a name the owner resolves: an engine URL is read from its engine
  // stream, any other name as a local file (shared reading, must exist).
  BOOL Open(const char* pszName);
  // Takes over an open handle and reads from its start.
  BOOL Attach(HANDLE hFile);
  void Close();
  BOOL Refill();
  BOOL FillBuffer();
  // The next byte (0..255), or -1 at the end.
  int GetByte() {
    if (m_nCount < 1) return -1;
    if (m_nPos >= m_nCount && (!FillBuffer() || m_nCount < 1)) return -1;
    ++m_nPos;
    return *m_pRead++;
  }
  // The next four bytes as a big-endian value; -1 when any is missing.
  int GetBE32();
  BOOL SeekTo(LONGLONG llOffset);
  // Offset of the next byte.
  LONGLONG Tell() const { return m_llFilePos - m_nCount + m_nPos; }
  LONGLONG GetLength() const { return m_llLength; }
  LONGLONG Length() const { return m_llLength; }
  const std::string& GetName() const { return m_strName; }

  // Sets the file pointer; the new position, or -1 when that fails.
  static LONGLONG Seek64(HANDLE hFile, LONGLONG llDistance, DWORD dwMoveMethod);

 private:
  HANDLE m_hFile = INVALID_HANDLE_VALUE;
  LONGLONG m_llLength = 0;
  int m_nPos = 0;    // bytes of the buffer already taken
  int m_nCount = 0;  // bytes the last fill brought
  BYTE* m_pBuffer;
  BYTE* m_pRead;
  std::string m_strName;
  int m_nBufferSize;
  LONGLONG m_llFilePos = 0;  // offset just past the bytes in the buffer
  ZtNetStream* m_pStream = nullptr;
  ZtJoblist* m_pOwner;
};

class ZtByteBuffer {
 public:
  // A capacity below 1 means 1024 bytes.
  explicit ZtByteBuffer(int nCapacity);
  virtual ~ZtByteBuffer();
  ZtByteBuffer(const ZtByteBuffer&) = delete;
  ZtByteBuffer& operator=(const ZtByteBuffer&) = delete;

  // Grows the block so that index nNeeded fits: by the larger of half the
  // capacity and what nNeeded lacks, keeping the content.
  void Reserve(int nNeeded);

  BYTE* m_pData;
  int m_nCapacity;
};

// The place of one byte in a byte buffer. It names the byte by index, so it
// stays valid when the buffer grows.
struct ZtByteSlot {
  int nIndex;
  ZtByteBuffer* pBuffer;
  BYTE& operator*() const { return pBuffer->m_pData[nIndex]; }
};

struct ZtByteWriter {
  int m_nCount = 0;                  // bytes appended so far
  ZtByteBuffer* m_pBuffer = nullptr;

  // The slot of the next byte; the buffer grows one append before it would
  // overflow. Store the byte through the slot: *writer.Next() = value.
  ZtByteSlot Next() {
    ZtByteSlot slot{m_nCount, m_pBuffer};
    if (++m_nCount >= m_pBuffer->m_nCapacity) m_pBuffer->Reserve(m_nCount);
    return slot;
  }
  void Next(ZtByteSlot* pSlot) { *pSlot = Next(); }
  // Writes the appended bytes with one write and empties the writer; FALSE
  // when there is nothing to write or the write fails (the bytes then stay).
  BOOL WriteTo(HANDLE hFile);
};

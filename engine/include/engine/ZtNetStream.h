// Engine streams: streams opened by net processors and named by engine URLs
// ("ztee://host/path"), and the source-stream adapter over them.
#pragma once

#include <string>

#include <win/windows.h>

// An opened engine stream.
class ZtNetStream {
 public:
  // Moves to a position (origin 0: from the start); the new position, or a
  // negative value on failure.
  virtual LONGLONG Seek(LONGLONG llPosition, int nOrigin) = 0;
  // Reads up to nBytes; above 0 on success.
  virtual int Read(void* pBuffer, DWORD nBytes, DWORD* pnRead) = 0;
  virtual LONGLONG GetSize() = 0;
  // The stream destroys itself.
  virtual void Release() = 0;

 protected:
  virtual ~ZtNetStream() = default;
};

// A remote processor that opens engine streams by name.
class ZtNetProcessor {
 public:
  virtual ~ZtNetProcessor() = default;
  virtual const char* GetName() = 0;
  virtual BOOL IsAvailable() = 0;
  // Positive on success.
  virtual int Command(const char* pszCommand, const char* pszArgument) = 0;
  // The stream for a path, or nullptr.
  virtual ZtNetStream* OpenStream(const char* pszPath) = 0;
};

// The abstract source stream read by the engine's stream source filter.
class ZtSourceStream {
 public:
  virtual ~ZtSourceStream() = default;
  virtual HRESULT SetPointer(LONGLONG llPosition) = 0;
  virtual HRESULT Read(BYTE* pBuffer, LONG nBytes, BOOL bAlign, LONG* pnRead) = 0;
  // Total size; the available size goes to pAvailable when it is given.
  virtual LONGLONG Size(LONGLONG* pAvailable) = 0;
  virtual DWORD Alignment() = 0;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

// Source stream over an engine stream, which it owns.
class ZtNetSourceStream : public ZtSourceStream {
 public:
  explicit ZtNetSourceStream(ZtNetStream* pStream) : m_pStream(pStream) {}
  ~ZtNetSourceStream() override;
  ZtNetSourceStream(const ZtNetSourceStream&) = delete;
  ZtNetSourceStream& operator=(const ZtNetSourceStream&) = delete;

  HRESULT SetPointer(LONGLONG llPosition) override;
  HRESULT Read(BYTE* pBuffer, LONG nBytes, BOOL bAlign, LONG* pnRead) override;
  LONGLONG Size(LONGLONG* pAvailable) override;
  DWORD Alignment() override { return 1; }
  void Lock() override {}
  void Unlock() override {}

 private:
  ZtNetStream* m_pStream;
};

// This machine's host name as the engine keeps it (empty: nothing sets it).
std::string ZtGetLocalHost();

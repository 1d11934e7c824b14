/*
 * Implements an IStream over a global memory block. Each stream has its own position, while clones
 * share the block, its size and its mutex, so a write through one is visible to the others. The
 * block can move as it grows, so its address is fetched again with GlobalLock for each access.
 */
#include <com/com.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

// The memory block shared by a stream and its clones.
struct Buffer {
  // Guards the handle and size, and also the position of each stream that uses this buffer.
  std::mutex mutex;
  HGLOBAL memory = nullptr;
  bool deleteOnRelease = false;
  ULONGLONG size = 0;  // the stream's size; the block may be larger

  ~Buffer() {
    if (deleteOnRelease && memory) GlobalFree(memory);
  }
  // Makes the block hold at least bytes; false when it cannot grow.
  bool Reserve(ULONGLONG bytes) {
    // The caller must hold the mutex, since the handle may be replaced here.
    SIZE_T capacity = GlobalSize(memory);
    if (bytes <= capacity) return true;
    if (bytes > (1ull << 40)) return false;
    // Grows by at least half so that many small writes do not each reallocate: from 1000 bytes, a
    // need for 1001 gives 1500 and a need for 4000 gives 4000.
    SIZE_T grown = std::max<SIZE_T>(static_cast<SIZE_T>(bytes), capacity + capacity / 2);
    HGLOBAL moved = GlobalReAlloc(memory, grown, GMEM_ZEROINIT);
    // When the generous size cannot be had, the exact one may still fit.
    if (!moved) moved = GlobalReAlloc(memory, static_cast<SIZE_T>(bytes), GMEM_ZEROINIT);
    if (!moved) return false;
    memory = moved;
    return true;
  }
};

class MemoryStream final : public ZtComObject<IStream, IID_ISequentialStream> {
 public:
  MemoryStream(std::shared_ptr<Buffer> buffer, ULONGLONG position)
      : buffer_(std::move(buffer)), position_(position) {}

  HRESULT STDMETHODCALLTYPE Read(void* data, ULONG size, ULONG* read) override {
    if (read) *read = 0;
    if (!data && size) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(buffer_->mutex);
    ULONG n = 0;
    // At or past the end the read succeeds with zero bytes. With size 100 and position 90, a
    // request for 20 returns 10.
    if (position_ < buffer_->size)
      n = static_cast<ULONG>(std::min<ULONGLONG>(size, buffer_->size - position_));
    if (n) {
      auto* block = static_cast<BYTE*>(GlobalLock(buffer_->memory));
      std::memcpy(data, block + position_, n);
      GlobalUnlock(buffer_->memory);
      position_ += n;
    }
    if (read) *read = n;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Write(const void* data, ULONG size, ULONG* written) override {
    if (written) *written = 0;
    if (!data && size) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(buffer_->mutex);
    // An empty write returns before any growth, so it does not extend the stream even when the
    // position lies past the end.
    if (size == 0) return S_OK;
    // Seek keeps the position within the signed 64-bit range, so adding a 32-bit size cannot wrap.
    ULONGLONG end = position_ + size;
    if (!buffer_->Reserve(end)) return STG_E_MEDIUMFULL;
    auto* block = static_cast<BYTE*>(GlobalLock(buffer_->memory));
    // Bytes between the old end and a position beyond it read as zeros.
    if (position_ > buffer_->size) std::memset(block + buffer_->size, 0, position_ - buffer_->size);
    std::memcpy(block + position_, data, size);
    GlobalUnlock(buffer_->memory);
    position_ = end;
    // Overwriting inside the stream leaves its size alone. With size 10 and position 15, writing 5
    // bytes gives size 20.
    buffer_->size = std::max(buffer_->size, end);
    if (written) *written = size;
    return S_OK;
  }

  // The position may go past the end without changing the size; a negative or overflowing target
  // is refused and leaves the position as it was. From the end of 10 bytes, a move of -4 gives 6.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::lock_guard<std::mutex> lock(buffer_->mutex);
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(buffer_->size); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target = 0;
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0)
      return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(target);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER newSize) override {
    std::lock_guard<std::mutex> lock(buffer_->mutex);
    if (!buffer_->Reserve(newSize.QuadPart)) return STG_E_MEDIUMFULL;
    // Shrinking leaves old bytes in the block, so growth must clear them: going from 10 to 4 to 8
    // zeros bytes 4 to 7. The position is not moved.
    if (newSize.QuadPart > buffer_->size) {
      auto* block = static_cast<BYTE*>(GlobalLock(buffer_->memory));
      std::memset(block + buffer_->size, 0, newSize.QuadPart - buffer_->size);
      GlobalUnlock(buffer_->memory);
    }
    buffer_->size = newSize.QuadPart;
    return S_OK;
  }

  // Copies from the current position in chunks, so 40000 bytes go as 16384, 16384 and 7232. The
  // totals are reported even when a step fails.
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override {
    if (!target) return STG_E_INVALIDPOINTER;
    ULONGLONG totalRead = 0, totalWritten = 0;
    BYTE chunk[16384];
    HRESULT hr = S_OK;
    while (totalRead < size.QuadPart) {
      ULONG want = static_cast<ULONG>(std::min<ULONGLONG>(sizeof(chunk), size.QuadPart - totalRead));
      ULONG got = 0;
      // Read takes and drops the lock by itself, so it is free during the target's Write; a clone
      // as target needs the same mutex.
      hr = Read(chunk, want, &got);
      if (FAILED(hr) || got == 0) break;
      totalRead += got;
      ULONG put = 0;
      hr = target->Write(chunk, got, &put);
      totalWritten += put;
      if (FAILED(hr)) break;
    }
    if (read) read->QuadPart = totalRead;
    if (written) written->QuadPart = totalWritten;
    return FAILED(hr) ? hr : S_OK;
  }

  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(buffer_->mutex);
    // Clearing everything leaves the name null, so the caller has no string to free.
    std::memset(stat, 0, sizeof(*stat));
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = buffer_->size;
    stat->grfMode = STGM_READWRITE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
    if (!clone) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(buffer_->mutex);
    *clone = new MemoryStream(buffer_, position_);
    return S_OK;
  }

  // The handle is current only until a later Write or SetSize, which may replace it.
  HGLOBAL Memory() {
    std::lock_guard<std::mutex> lock(buffer_->mutex);
    return buffer_->memory;
  }

 private:
  // The last stream to go destroys the buffer, which then frees the block if it was told to.
  std::shared_ptr<Buffer> buffer_;
  ULONGLONG position_;
};

}  // namespace

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL deleteOnRelease, LPSTREAM* stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  auto buffer = std::make_shared<Buffer>();
  if (memory) {
    // An existing block counts as full content, so the stream's size starts at the block's
    // allocated size.
    buffer->size = GlobalSize(memory);
    // Locking tests the handle before the buffer adopts it; on failure the caller still owns the
    // block.
    if (!GlobalLock(memory)) return E_INVALIDARG;
    GlobalUnlock(memory);
    buffer->memory = memory;
  } else {
    buffer->memory = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (!buffer->memory) return E_OUTOFMEMORY;
  }
  buffer->deleteOnRelease = deleteOnRelease != FALSE;
  *stream = new MemoryStream(std::move(buffer), 0);
  return S_OK;
}

HRESULT GetHGlobalFromStream(LPSTREAM stream, HGLOBAL* memory) {
  if (!memory) return E_INVALIDARG;
  *memory = nullptr;
  // Only streams created here have a handle to give; null and other implementations fail the cast.
  auto* ours = dynamic_cast<MemoryStream*>(stream);
  if (!ours) return E_INVALIDARG;
  *memory = ours->Memory();
  return S_OK;
}

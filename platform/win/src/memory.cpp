#include <win/memory.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include <win/error.h>

namespace {

struct Block {
  void* data = nullptr;
  SIZE_T size = 0;
  bool moveable = false;
  LONG locks = 0;
};

struct Blocks {
  std::mutex mutex;
  std::unordered_map<HGLOBAL, Block> map;  // keyed by handle
};

Blocks& GetBlocks() {
  static Blocks* blocks = new Blocks;
  return *blocks;
}

// Moveable handles are small tokens, distinct from any heap address.
HGLOBAL NextMoveableHandle() {
  static UINT_PTR next = 0x10;
  next += 0x10;
  return reinterpret_cast<HGLOBAL>(next | 0x8);
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  void* data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Blocks& blocks = GetBlocks();
  std::lock_guard<std::mutex> lock(blocks.mutex);
  bool moveable = flags & GMEM_MOVEABLE;
  HGLOBAL handle = moveable ? NextMoveableHandle() : data;
  blocks.map[handle] = Block{data, bytes, moveable, 0};
  return handle;
}

HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
  Blocks& blocks = GetBlocks();
  std::lock_guard<std::mutex> lock(blocks.mutex);
  auto it = blocks.map.find(memory);
  if (it == blocks.map.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  Block block = it->second;
  if (!block.moveable && !(flags & GMEM_MOVEABLE) && bytes > block.size) {
    // A fixed block may only move when the caller allows it.
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* data = std::realloc(block.data, bytes ? bytes : 1);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if ((flags & GMEM_ZEROINIT) && bytes > block.size)
    std::memset(static_cast<char*>(data) + block.size, 0, bytes - block.size);
  block.data = data;
  block.size = bytes;
  HGLOBAL handle = block.moveable ? memory : data;
  blocks.map.erase(it);
  blocks.map[handle] = block;
  return handle;
}

LPVOID GlobalLock(HGLOBAL memory) {
  Blocks& blocks = GetBlocks();
  std::lock_guard<std::mutex> lock(blocks.mutex);
  auto it = blocks.map.find(memory);
  if (it == blocks.map.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (it->second.moveable) ++it->second.locks;
  return it->second.data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  Blocks& blocks = GetBlocks();
  std::lock_guard<std::mutex> lock(blocks.mutex);
  auto it = blocks.map.find(memory);
  if (it == blocks.map.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (it->second.locks > 0) --it->second.locks;
  SetLastError(NO_ERROR);
  return it->second.locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  Blocks& blocks = GetBlocks();
  std::lock_guard<std::mutex> lock(blocks.mutex);
  auto it = blocks.map.find(memory);
  if (it == blocks.map.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return it->second.size;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (!memory) return nullptr;
  Blocks& blocks = GetBlocks();
  std::lock_guard<std::mutex> lock(blocks.mutex);
  auto it = blocks.map.find(memory);
  if (it == blocks.map.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  std::free(it->second.data);
  blocks.map.erase(it);
  return nullptr;
}

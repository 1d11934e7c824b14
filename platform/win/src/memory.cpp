/*
 * Tracks global memory blocks in one mutex-guarded map from handle to block record. A fixed
 * block's handle is its data address, while a moveable block gets a token that stays the same when
 * its data moves. Apart from allocation, the calls go through a lookup object that holds the mutex
 * until they return, so the record cannot change under them.
 */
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
  // A plain static, so callers must hold the table's mutex. The first result is 0x20 | 0x8 = 0x28,
  // the next 0x38.
  static UINT_PTR next = 0x10;
  next += 0x10;
  return reinterpret_cast<HGLOBAL>(next | 0x8);
}

// The block of a handle, looked up under the table's lock (held while this
// lives); false, with ERROR_INVALID_HANDLE set, when the handle is unknown.
struct FoundBlock {
  explicit FoundBlock(HGLOBAL memory) : it(blocks.map.find(memory)) {
    if (it == blocks.map.end()) SetLastError(ERROR_INVALID_HANDLE);
  }
  explicit operator bool() const { return it != blocks.map.end(); }
  Blocks& blocks = GetBlocks();
  // Members are initialised in declaration order: the table, this lock, then the iterator. Moving
  // the iterator up would search the map unlocked.
  std::lock_guard<std::mutex> lock{blocks.mutex};
  std::unordered_map<HGLOBAL, Block>::iterator it;
};

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // A request for zero bytes still asks for one, so a null result can only mean failure. The
  // recorded size stays 0.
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
  FoundBlock found(memory);
  if (!found) return nullptr;
  // Taken as a copy, because the erase below invalidates the iterator and the record is then
  // stored again under a key that may be new.
  Block block = found.it->second;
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
  // Only the added tail is cleared: growing from 16 to 24 bytes zeroes bytes 16 to 23.
  if ((flags & GMEM_ZEROINIT) && bytes > block.size)
    std::memset(static_cast<char*>(data) + block.size, 0, bytes - block.size);
  block.data = data;
  block.size = bytes;
  HGLOBAL handle = block.moveable ? memory : data;
  found.blocks.map.erase(found.it);
  found.blocks.map[handle] = block;
  return handle;
}

LPVOID GlobalLock(HGLOBAL memory) {
  FoundBlock found(memory);
  if (!found) return nullptr;
  Block& block = found.it->second;
  if (block.moveable) ++block.locks;
  return block.data;
}

BOOL GlobalUnlock(HGLOBAL memory) {
  FoundBlock found(memory);
  if (!found) return FALSE;
  Block& block = found.it->second;
  if (block.locks > 0) --block.locks;
  // FALSE is also the result when the lock count is zero, and NO_ERROR lets the caller tell that
  // from an unknown handle.
  SetLastError(NO_ERROR);
  return block.locks > 0 ? TRUE : FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  FoundBlock found(memory);
  return found ? found.it->second.size : 0;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (!memory) return nullptr;
  FoundBlock found(memory);
  if (!found) return memory;
  std::free(found.it->second.data);
  found.blocks.map.erase(found.it);
  return nullptr;
}

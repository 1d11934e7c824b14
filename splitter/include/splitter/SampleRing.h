// Bookkeeping of the splitter's input window: a block of equal buffers handed
// out strictly in address order, so that filled buffers form one contiguous
// run of unread bytes. The allocator that owns the buffers supplies the two
// operations the window needs of it.
#pragma once

#include <win/windows.h>

#include <cstddef>

class CSampleRing {
 public:
  struct Owner {
    virtual ~Owner() = default;
    // No one (window, reader or output sample) holds the slot's buffer.
    virtual bool IsFree(int slot) = 0;
    // The window takes the free buffer of a slot out of the free list.
    virtual void TakeSlot(int slot) = 0;
    // Drops the window's reference on the buffer of a slot.
    virtual void ReleaseSlot(int slot) = 0;
    // Where the unread tail of `tailSlots` buffers goes when it has reached
    // the end of the block: the start of the block once its first buffers
    // are free, or another run that FindRun gives (waiting as needed).
    virtual HRESULT PlaceForTail(int tailSlots, int* slot) = 0;
  };

  void Reset(BYTE* base, int count, LONG size);

  BYTE* Base() const { return m_base; }
  int Count() const { return m_count; }
  LONG BufferSize() const { return m_size; }
  int NextSlot() const { return m_next; }
  BYTE* NextAddress() const { return m_base + static_cast<std::ptrdiff_t>(m_next) * m_size; }
  BYTE* ReadPointer() const { return m_read; }
  LONG Unread() const { return m_unread; }
  // Slot of an address inside the block.
  int SlotOf(const BYTE* address) const { return static_cast<int>((address - m_base) / m_size); }

  // The buffer at NextSlot() leaves the free list.
  void HandOut();
  // A filled buffer joins the window; false when it holds no data (the window
  // then keeps no reference on it).
  bool AddFilled(LONG length);
  // n unread bytes were parsed; releases the buffers left behind.
  HRESULT Consume(LONG n, Owner* owner);
  void DiscardUnread(Owner* owner) { Consume(m_unread, owner); }

  // Buffers the unread bytes span.
  int TailSlots() const { return static_cast<int>((m_unread + m_size - 1) / m_size); }
  // The first run of `length` free slots whose preceding slot is free too (an
  // output sample may run on from a held buffer into the next one), or -1.
  int FindRun(int length, Owner* owner) const;
  // Moves the unread bytes to end where the buffers from slot on end, and
  // continues reading after them.
  void Relocate(int slot, Owner* owner);

 private:
  HRESULT Compact(Owner* owner);

  BYTE* m_base = nullptr;
  int m_count = 0;
  LONG m_size = 1;
  int m_next = 0;
  LONG m_unread = 0;
  BYTE* m_read = nullptr;
};

// Byte-time (byte offset x 10,000,000) rounded to an alignment (a power of two).
LONGLONG Ring_AlignDownByteTime(LONGLONG byteTime, LONG alignment);
LONGLONG Ring_AlignUpByteTime(LONGLONG byteTime, LONG alignment);

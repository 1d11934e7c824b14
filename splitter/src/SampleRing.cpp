/*
 * Keeps the books for a window of unread bytes over equally sized, adjacent buffers, while an
 * Owner tracks which buffers are free. Buffers are handed out in slot order, filled bytes extend
 * the window, and Consume shortens it and releases the slots it has left. When the window reaches
 * the end of the memory or the next slot is busy, its bytes are moved so that the next buffer
 * follows them directly.
 */
#include <splitter/SampleRing.h>

#include <cstring>

void CSampleRing::Reset(BYTE* base, int count, LONG size) {
  m_base = base;
  m_count = count;
  m_size = size > 0 ? size : 1;
  m_next = 0;
  m_unread = 0;
  m_read = base;
}

void CSampleRing::HandOut() {
  // With nothing unread, the window starts at the buffer now being handed out.
  if (m_unread == 0) m_read = NextAddress();
  m_next = m_next + 1 >= m_count ? 0 : m_next + 1;
}

bool CSampleRing::AddFilled(LONG length) {
  if (length <= 0) return false;
  m_unread += length;
  return true;
}

HRESULT CSampleRing::Consume(LONG n, Owner* owner) {
  if (n < 0 || n > m_unread) return E_INVALIDARG;
  const int first = SlotOf(m_read);
  m_read += n;
  int last = SlotOf(m_read);
  m_unread -= n;
  // Once all is consumed, the rest of a part-filled slot is skipped. With 65536-byte slots, using
  // up 1000 bytes at the start of slot 1 moves the pointer to 131072 and releases slot 1.
  if (m_unread == 0 && (m_read - m_base) % m_size != 0) {
    ++last;
    m_read = m_base + static_cast<std::ptrdiff_t>(last) * m_size;
  }
  for (int slot = first; slot < last; ++slot) owner->ReleaseSlot(slot);
  // The slot after the last is slot 0, which is not adjacent, so the tail must move first.
  if (m_read + m_unread == m_base + static_cast<std::ptrdiff_t>(m_count) * m_size) return Compact(owner);
  return S_OK;
}

HRESULT CSampleRing::Compact(Owner* owner) {
  if (m_unread == 0) {
    m_read = m_base;
    m_next = 0;
    return S_OK;
  }
  int slot = 0;
  const HRESULT hr = owner->PlaceForTail(TailSlots(), &slot);
  if (FAILED(hr)) return hr;
  Relocate(slot, owner);
  return S_OK;
}

int CSampleRing::FindRun(int length, Owner* owner) const {
  for (int j = 0; j + length <= m_count; ++j) {
    // A downstream sample references the buffer of its first byte only, but its bytes may run on
    // into the next slot. The slot before the run must therefore be free too.
    if (j > 0 && !owner->IsFree(j - 1)) continue;
    int i = 0;
    while (i < length && owner->IsFree(j + i)) ++i;
    if (i == length) return j;
  }
  return -1;
}

void CSampleRing::Relocate(int slot, Owner* owner) {
  const int k = TailSlots();
  for (int i = 0; i < k; ++i) owner->TakeSlot(slot + i);
  // The tail is set to end on a slot boundary. With 100-byte slots, 150 unread bytes, k = 2 and
  // slot 0, it starts at 50 and the next buffer at 200.
  BYTE* to = m_base + static_cast<std::ptrdiff_t>(slot + k) * m_size - m_unread;
  if (m_unread > 0) {
    const int first = SlotOf(m_read);
    const BYTE* end = m_read + m_unread;
    // An end exactly on a boundary belongs to the slot before it.
    const int last = SlotOf(end) - ((end - m_base) % m_size == 0 ? 1 : 0);
    std::memmove(to, m_read, static_cast<std::size_t>(m_unread));
    m_read = to;
    for (int s = first; s <= last; ++s) owner->ReleaseSlot(s);
  }
  m_next = slot + k >= m_count ? 0 : slot + k;
}

// The mask needs a power of two: 5000 bytes at alignment 2048 give 4096 here and 6144 when rounded
// up.
LONGLONG Ring_AlignDownByteTime(LONGLONG byteTime, LONG alignment) {
  const LONGLONG bytes = byteTime / 10000000;
  const LONGLONG a = alignment > 1 ? alignment : 1;
  return (bytes & ~(a - 1)) * 10000000;
}

LONGLONG Ring_AlignUpByteTime(LONGLONG byteTime, LONG alignment) {
  const LONGLONG bytes = byteTime / 10000000;
  const LONGLONG a = alignment > 1 ? alignment : 1;
  return ((bytes + a - 1) & ~(a - 1)) * 10000000;
}

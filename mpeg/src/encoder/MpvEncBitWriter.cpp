// The two bit writers of the encoder: a byte writer with a snapshot for the
// re-encoding of variable-bit-rate GOPs, and a faster word writer.
#include "MpvEncInternal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {
constexpr int kBufferBytes = 131072;

bool WriteAll(int fd, const uint8_t* data, size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, data, n);
    if (k <= 0) return false;
    data += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

int CreateFile(const char* path) {
  if (!path || !*path) return -1;
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}
}  // namespace

// ---------------------------------------------------------------------------
// Byte writer.

int MpvBitWriter_Open(MpvBitWriter* w, const char* path) {
  std::memset(w, 0, sizeof *w);
  w->fd = CreateFile(path);
  if (w->fd < 0) return 0;
  w->buffer = static_cast<uint8_t*>(std::malloc(kBufferBytes));
  if (!w->buffer) {
    ::close(w->fd);
    w->fd = -1;
    return 0;
  }
  w->outcnt = 8;
  return 1;
}

static void StoreByte(MpvBitWriter* w) {
  if (!w->error) {
    w->buffer[w->bytes++] = static_cast<uint8_t>(w->outbyte);
    if (w->bytes == kBufferBytes) {
      if (!WriteAll(w->fd, w->buffer, kBufferBytes)) w->error = 1;
      w->bytes = 0;
    }
  }
  w->outbyte = 0;
  w->outcnt = 8;
}

void MpvBitWriter_PutBits(MpvBitWriter* w, uint32_t value, int n) {
  if (n <= 0) return;
  w->bitcount += static_cast<uint64_t>(n);
  if (n < w->outcnt) {  // into the byte being filled, which keeps room
    w->outbyte = (w->outbyte << n) | (value & ((1u << n) - 1u));
    w->outcnt -= n;
    return;
  }
  // the byte being filled, whole bytes and the start of the next one: at
  // most 39 bits, stored at once where the buffer has room for eight bytes
  const int nb = 8 - w->outcnt + n;
  const uint64_t bits = (static_cast<uint64_t>(w->outbyte) << n) |
                        (value & static_cast<uint32_t>((1ull << n) - 1u));
  if (!w->error && w->bytes + 8 <= kBufferBytes) {
    const uint64_t be = __builtin_bswap64(bits << (64 - nb));
    std::memcpy(w->buffer + w->bytes, &be, 8);
    w->bytes += nb >> 3;
    w->outbyte = static_cast<uint32_t>(bits & ((1u << (nb & 7)) - 1u));
    w->outcnt = 8 - (nb & 7);
    return;
  }
  n -= w->outcnt;
  w->outbyte = (w->outbyte << w->outcnt) | ((value >> n) & ((1u << w->outcnt) - 1u));
  StoreByte(w);
  while (n >= 8) {
    n -= 8;
    w->outbyte = (value >> n) & 0xffu;
    StoreByte(w);
  }
  if (n > 0) {
    w->outbyte = value & ((1u << n) - 1u);
    w->outcnt = 8 - n;
  }
}

void MpvBitWriter_Align(MpvBitWriter* w) {
  if (w->outcnt != 8) MpvBitWriter_PutBits(w, 0, w->outcnt);
}

uint64_t MpvBitWriter_BitCount(MpvBitWriter* w) { return w->bitcount; }

void MpvBitWriter_Close(MpvBitWriter* w) {
  if (w->fd >= 0) {
    if (!w->error && w->bytes > 0) {
      if (!WriteAll(w->fd, w->buffer, static_cast<size_t>(w->bytes))) w->error = 1;
    }
    // A re-encoded last GOP may be shorter than its first coding: cut the
    // file where the stream ends so that no old bytes follow it.
    if (!w->error) {
      off_t end = ::lseek(w->fd, 0, SEEK_CUR);
      if (end >= 0 && ::ftruncate(w->fd, end) != 0) w->error = 1;
    }
    ::close(w->fd);
    w->fd = -1;
  }
  std::free(w->buffer);
  w->buffer = nullptr;
}

void MpvBitWriter_Save(MpvBitWriter* w, MpvBitWriter* save, uint8_t* snapshot) {
  std::memcpy(snapshot, w->buffer, kBufferBytes);
  off_t pos = ::lseek(w->fd, 0, SEEK_CUR);
  if (pos < 0) {
    w->error = 1;
  } else {
    w->pos_low = static_cast<uint32_t>(static_cast<uint64_t>(pos) & 0xffffffffu);
    w->pos_high = static_cast<uint32_t>(static_cast<uint64_t>(pos) >> 32);
  }
  *save = *w;
}

void MpvBitWriter_Restore(MpvBitWriter* w, MpvBitWriter* save,
                          const uint8_t* snapshot) {
  std::memcpy(w->buffer, snapshot, kBufferBytes);
  uint64_t pos = (static_cast<uint64_t>(save->pos_high) << 32) | save->pos_low;
  uint8_t* buffer = w->buffer;
  int error = w->error;
  if (::lseek(w->fd, static_cast<off_t>(pos), SEEK_SET) < 0) error = 1;
  *w = *save;
  w->buffer = buffer;
  w->error = w->error | error;
}

// ---------------------------------------------------------------------------
// Word writer: whole 32-bit words into the buffer, written out when it fills.

namespace {
void FlushWords(MpvBitWriter* w, int n) {
  if (n > 0 && w->fd >= 0) {
    if (!WriteAll(w->fd, w->buffer, static_cast<size_t>(n) * 4)) w->error = 1;
  }
  if (n < w->words)
    std::memmove(w->buffer, w->buffer + static_cast<size_t>(n) * 4,
                 static_cast<size_t>(w->words - n) * 4);
  w->words -= n;
  if (w->hold_word >= 0) w->hold_word -= n;
}

// The buffer is full: writes out what is not held; when everything is held
// the buffer grows (a failed growth gives up the mark).
void MakeRoom(MpvBitWriter* w) {
  if (w->hold_word > 0) {
    FlushWords(w, w->hold_word);
    return;
  }
  if (w->hold_word == 0) {
    const size_t bytes = static_cast<size_t>(w->capacity_words) * 8;
    if (auto* grown = static_cast<uint8_t*>(std::realloc(w->buffer, bytes))) {
      w->buffer = grown;
      w->capacity_words *= 2;
      return;
    }
    w->hold_word = -1;
  }
  FlushWords(w, w->words);
}

inline void StoreWord(MpvBitWriter* w, uint32_t v) {
  const uint32_t be = __builtin_bswap32(v);
  std::memcpy(w->buffer + static_cast<size_t>(w->words) * 4, &be, 4);
  w->bytes_out += 4;
  if (++w->words == w->capacity_words) MakeRoom(w);
}
}  // namespace

int MpvWordWriter_Open(MpvBitWriter* w, const char* path) {
  std::memset(w, 0, sizeof *w);
  w->free_bits = 32;
  w->capacity_words = kBufferBytes / 4;
  w->hold_word = -1;
  w->fd = CreateFile(path);
  if (w->fd < 0) return 0;
  w->buffer = static_cast<uint8_t*>(std::calloc(1, kBufferBytes));
  if (!w->buffer) {
    ::close(w->fd);
    w->fd = -1;
    return 0;
  }
  return 1;
}

void MpvWordWriter_PutWord(MpvBitWriter* w, uint32_t v) { StoreWord(w, v); }

void MpvWordWriter_PutBits(MpvBitWriter* w, uint32_t value, int n) {
  if (n < 32) value &= (1u << n) - 1u;
  if (n < w->free_bits) {
    w->word |= value << (w->free_bits - n);
    w->free_bits -= n;
    return;
  }
  int rest = n - w->free_bits;  // bits left over for the next word
  uint32_t top = rest >= 32 ? 0 : (value >> rest);
  StoreWord(w, w->word | top);
  if (rest == 0) {
    w->word = 0;
    w->free_bits = 32;
  } else {
    w->word = value << (32 - rest);
    w->free_bits = 32 - rest;
  }
}

void MpvWordWriter_Align(MpvBitWriter* w) {
  if (w->free_bits % 8) MpvWordWriter_PutBits(w, 0, w->free_bits % 8);
}

uint64_t MpvWordWriter_BitCount(MpvBitWriter* w) {
  return w->bytes_out * 8 + 32 - static_cast<uint64_t>(w->free_bits);
}

void MpvWordWriter_Close(MpvBitWriter* w) {
  if (w->buffer) {
    if (w->free_bits != 32) MpvWordWriter_PutBits(w, 0, w->free_bits);
    w->hold_word = -1;
    FlushWords(w, w->words);
  }
  if (w->fd >= 0) ::close(w->fd);
  w->fd = -1;
  std::free(w->buffer);
  w->buffer = nullptr;
}

void MpvWordWriter_Hold(MpvBitWriter* w) {
  w->hold_word = w->words;
  w->hold_value = w->word;
  w->hold_free_bits = w->free_bits;
  w->hold_bytes_out = w->bytes_out;
}

void MpvWordWriter_Rewind(MpvBitWriter* w) {
  if (w->hold_word < 0) return;
  w->words = w->hold_word;
  w->word = w->hold_value;
  w->free_bits = w->hold_free_bits;
  w->bytes_out = w->hold_bytes_out;
}

void MpvWordWriter_Release(MpvBitWriter* w) { w->hold_word = -1; }

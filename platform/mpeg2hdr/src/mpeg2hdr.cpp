// Header reader over the first video sequence header of an MPEG file.
#include <mpeg2hdr/mpeg2hdr.h>

#include <cstring>
#include <new>
#include <vector>

#include <win/windows.h>

namespace {

constexpr DWORD kFileLimit = 16u << 20;   // bytes of the file looked at
constexpr size_t kVideoLimit = 4u << 20;  // video bytes gathered at most

// Entry i is the raster position (row * 8 + column) of byte i of a matrix as the stream sends it:
// entry 2 is 8, so the third byte lands in row 1, column 0.
const BYTE kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                          12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                          35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                          58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct Header {
  int width = 0;
  int height = 0;
  int mpeg2 = 0;
  int chroma = 1;  // 1 4:2:0, 2 4:2:2, 3 4:4:4
  int hasIntra = 0;
  int hasInter = 0;
  BYTE intra[64] = {};
  BYTE inter[64] = {};
};

// Takes bits from the highest of each byte down: the bytes 2D 02 40 read with Get(12) twice give
// 720 and 576. It borrows the bytes, so their buffer must outlive it.
class BitReader {
 public:
  BitReader(const BYTE* p, size_t n) : m_p(p), m_n(n) {}
  unsigned Get(int bits) {
    unsigned v = 0;
    while (bits-- > 0) {
      unsigned bit = 0;
      // Bits past the end read as 0 while m_bit keeps counting, so a caller can read a whole
      // structure and ask Ok() once afterwards.
      if ((m_bit >> 3) < m_n) bit = (m_p[m_bit >> 3] >> (7 - (m_bit & 7))) & 1;
      ++m_bit;
      v = (v << 1) | bit;
    }
    return v;
  }
  bool Ok() const { return (m_bit + 7) / 8 <= m_n; }

 private:
  const BYTE* m_p;
  size_t m_n;
  size_t m_bit = 0;
};

void ReadMatrix(BitReader& r, BYTE* raster) {
  for (int i = 0; i < 64; ++i) raster[kZigzag[i]] = static_cast<BYTE>(r.Get(8));
}

// Reads the whole head of the file (at most kFileLimit bytes).
std::vector<BYTE> ReadHead(const char* pszPath) {
  std::vector<BYTE> data;
  HANDLE h = CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return data;
  const DWORD kChunk = 1u << 20;
  while (data.size() < kFileLimit) {
    const size_t old = data.size();
    data.resize(old + kChunk);
    DWORD got = 0;
    if (!ReadFile(h, data.data() + old, kChunk, &got, nullptr)) got = 0;
    data.resize(old + got);
    if (got < kChunk) break;
  }
  CloseHandle(h);
  return data;
}

// The payload of the video packets (stream ids E0..EF) of a system or program
// stream, in file order.
std::vector<BYTE> Demultiplex(const std::vector<BYTE>& in) {
  std::vector<BYTE> out;
  size_t i = 0;
  const size_t n = in.size();
  while (i + 4 <= n && out.size() < kVideoLimit) {
    if (in[i] != 0 || in[i + 1] != 0 || in[i + 2] != 1) {
      ++i;
      continue;
    }
    const BYTE id = in[i + 3];
    i += 4;
    if (id == 0xB9) break;
    if (id == 0xBA) {
      // Top bits 01 mark an MPEG-2 pack header: 10 bytes after the start code, with a count of
      // stuffing bytes in the low three bits of the tenth. The MPEG-1 form has a fixed 8 bytes.
      if (i < n && (in[i] & 0xC0) == 0x40) {
        if (i + 10 > n) break;
        i += 10 + (in[i + 9] & 7);
      } else {
        i += 8;
      }
      continue;
    }
    if (id < 0xBB) continue;  // not a packet start code
    if (i + 2 > n) break;
    const size_t len = (static_cast<size_t>(in[i]) << 8) | in[i + 1];
    i += 2;
    const size_t end = i + len;
    if ((id & 0xF0) != 0xE0) {
      i = end;
      continue;
    }
    size_t p = i;
    if (p < n && (in[p] & 0xC0) == 0x80) {  // MPEG-2 PES header
      if (p + 3 > n) break;
      // Two flag bytes and a length byte precede the optional fields, so a length of 5 puts the
      // payload 8 bytes in.
      p += 3 + in[p + 2];
    } else {  // MPEG-1 packet header
      while (p < end && p < n && in[p] == 0xFF) ++p;
      // The optional buffer field takes 2 bytes. After it 0010 announces one 5-byte time stamp and
      // 0011 two of them; otherwise a single byte closes the header.
      if (p < n && (in[p] & 0xC0) == 0x40) p += 2;
      if (p < n && (in[p] & 0xF0) == 0x20) p += 5;
      else if (p < n && (in[p] & 0xF0) == 0x30) p += 10;
      else p += 1;
    }
    if (p < end) out.insert(out.end(), in.begin() + static_cast<long>(std::min(p, n)),
                            in.begin() + static_cast<long>(std::min(end, n)));
    i = end;
  }
  return out;
}

bool ParseVideo(const std::vector<BYTE>& es, Header* h) {
  const size_t n = es.size();
  size_t seq = n;
  for (size_t i = 0; i + 4 <= n; ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB3) {
      seq = i;
      break;
    }
  if (seq + 12 > n) return false;
  BitReader r(es.data() + seq + 4, n - seq - 4);
  h->width = static_cast<int>(r.Get(12));
  h->height = static_cast<int>(r.Get(12));
  // Skips aspect ratio, frame rate, bit rate, marker, buffer size and the constrained flag, 38
  // bits in all, to reach the intra matrix flag.
  r.Get(4 + 4 + 18 + 1 + 10 + 1);
  if (r.Get(1)) {
    h->hasIntra = 1;
    ReadMatrix(r, h->intra);
  }
  if (r.Get(1)) {
    h->hasInter = 1;
    ReadMatrix(r, h->inter);
  }
  if (!r.Ok() || h->width == 0 || h->height == 0) return false;
  // Extensions up to the first slice: the sequence extension marks MPEG-2 and
  // a quantiser matrix extension replaces the matrices it loads.
  for (size_t i = seq + 12; i + 5 <= n; ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    const BYTE code = es[i + 3];
    if (code >= 0x01 && code <= 0xAF) break;
    if (code != 0xB5) continue;
    BitReader x(es.data() + i + 4, n - i - 4);
    const unsigned id = x.Get(4);
    if (id == 1) {
      h->mpeg2 = 1;
      x.Get(8);  // profile and level
      x.Get(1);  // progressive sequence
      h->chroma = static_cast<int>(x.Get(2));
      // The extension carries the two bits above the header's 12: a 1 here with 104 there makes
      // 4200.
      h->width |= static_cast<int>(x.Get(2)) << 12;
      h->height |= static_cast<int>(x.Get(2)) << 12;
    } else if (id == 3) {
      BYTE m[64];
      if (x.Get(1)) {
        ReadMatrix(x, m);
        // The matrix is copied only after it was read in full, so a truncated extension leaves the
        // earlier one in place.
        if (x.Ok()) std::memcpy(h->intra, m, 64), h->hasIntra = 1;
      }
      if (x.Get(1)) {
        ReadMatrix(x, m);
        if (x.Ok()) std::memcpy(h->inter, m, 64), h->hasInter = 1;
      }
    }
  }
  return true;
}

}  // namespace

MPEG2HANDLE openMpeg2(const char* pszPath, int* pnWidth, int* pnHeight, void*) {
  if (pszPath == nullptr) return nullptr;
  const std::vector<BYTE> head = ReadHead(pszPath);
  if (head.size() < 4) return nullptr;
  // A pack header at the very start selects demultiplexing; anything else is scanned as a bare
  // video stream.
  const bool multiplexed = head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA;
  Header h;
  if (!ParseVideo(multiplexed ? Demultiplex(head) : head, &h)) return nullptr;
  // The caller owns this copy and gives it back through closeMpeg2. The size outputs are written
  // only after this point, so a failure leaves them untouched.
  Header* p = new (std::nothrow) Header(h);
  if (p == nullptr) return nullptr;
  if (pnWidth) *pnWidth = p->width;
  if (pnHeight) *pnHeight = p->height;
  return p;
}

// The pointer leads into the handle's own header and dies with closeMpeg2; null means that the
// stream loaded no matrix.
const BYTE* getIntraQuantas(MPEG2HANDLE hMpeg) {
  const Header* h = static_cast<const Header*>(hMpeg);
  return h != nullptr && h->hasIntra ? h->intra : nullptr;
}

const BYTE* getInterQuantas(MPEG2HANDLE hMpeg) {
  const Header* h = static_cast<const Header*>(hMpeg);
  return h != nullptr && h->hasInter ? h->inter : nullptr;
}

int isMPEG2(MPEG2HANDLE hMpeg) {
  const Header* h = static_cast<const Header*>(hMpeg);
  return h != nullptr ? h->mpeg2 : 0;
}

int getImageSpaceB2(MPEG2HANDLE hMpeg) {
  const Header* h = static_cast<const Header*>(hMpeg);
  if (h == nullptr) return 0;
  // 720 x 576 in 4:2:0 gives 414720 + 207360 = 622080. With sides of at most 14 bits the sum stays
  // below 2^31 even for 4:4:4, so the cast back to int loses nothing.
  const long long luma = static_cast<long long>(h->width) * h->height;
  const long long chroma = h->chroma == 3 ? luma * 2 : h->chroma == 2 ? luma : luma / 2;
  return static_cast<int>(luma + chroma);
}

void closeMpeg2(MPEG2HANDLE hMpeg) { delete static_cast<Header*>(hMpeg); }

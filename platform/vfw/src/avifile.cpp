// AVIFile: the stream headers and formats of the header list of an AVI
// file and its samples through the file's indexes, read straight from its
// RIFF chunks; new files are written through the AVI writer.
#include <vfw/vfw.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <media/AviWriter.h>
#include <win/windows.h>

struct ZtAviFileData;

// One indexed chunk of a stream, added by ReadOpenDmlIndex or ReadIdx1 in index order. The field
// first stays 0 until NumberSamples runs, and ChunkOf's binary search relies on it not decreasing
// through the vector.
struct ZtAviChunk {
  std::uint64_t offset;  // of the data, absolute
  DWORD size;
  bool key;
  LONG first;  // first sample it holds
};

// A stream being read has info, format and chunks filled by AVIFileOpenA; a stream being written
// uses writerStream and written instead, and its chunks stay empty.
struct ZtAviStreamData {
  // The starting reference belongs to the file's streams list; AVIFileGetStream and
  // AVIFileCreateStreamA add one for the caller.
  std::atomic<ULONG> refs{1};
  AVISTREAMINFOA info{};
  std::vector<BYTE> format;
  std::vector<BYTE> superIndex;  // body of the OpenDML "indx" chunk
  std::vector<ZtAviChunk> chunks;
  ZtAviFileData* file = nullptr;  // not owned: the file outlives its use
  // The number CAviWriter::AddStream gave; negative until AVIStreamSetFormat succeeds, which is
  // how AVIStreamWrite knows that no format is set.
  int writerStream = -1;
  // Samples appended so far, and so the lStart that the next AVIStreamWrite must pass.
  LONG written = 0;
};

// Either handle or writer is set, not both: the reading functions test the handle and the writing
// functions test the writer, so the two kinds of file need no separate flag.
struct ZtAviFileData {
  std::atomic<ULONG> refs{1};
  // Holds one reference to each stream. For a file being read the position matters, since ReadIdx1
  // uses the number in a chunk id as an index into this vector.
  std::vector<ZtAviStreamData*> streams;
  HANDLE handle = INVALID_HANDLE_VALUE;  // reading
  std::unique_ptr<CAviWriter> writer;    // writing
  // Runs when the last file reference goes. Finish comes first because a written file is complete
  // only after it. Streams hold no reference to the file, so one that the caller still has
  // outlives it and from then on fails: AVIStreamRead gives AVIERR_BADPARAM, AVIStreamWrite
  // AVIERR_READONLY.
  ~ZtAviFileData() {
    if (writer) writer->Finish();
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    for (ZtAviStreamData* s : streams) {
      // Cleared before the release, because the release deletes the stream when the caller holds
      // no reference to it.
      s->file = nullptr;
      AVIStreamRelease(s);
    }
  }
};

namespace {

// 16 MiB. It also bounds one OpenDML index chunk, so a damaged size field cannot ask for a huge
// allocation.
constexpr DWORD kHeaderLimit = 16u << 20;  // largest header list read

// Builds the value byte by byte, so p needs no alignment. The casts come before the shifts because
// a byte of 0x80 or more shifted by 24 would not fit a signed int: 10 00 00 80 gives 0x80000010.
DWORD Le32(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) |
         (static_cast<DWORD>(p[2]) << 16) | (static_cast<DWORD>(p[3]) << 24);
}
WORD Le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
// Compares exactly four bytes, case included; the caller makes sure that p has four.
bool Is(const BYTE* p, const char* code) { return std::memcmp(p, code, 4) == 0; }

// True only when the full size was read: ReadFile also succeeds at the end of a file, with fewer
// bytes. The handle's file pointer is left just past the data, which AVIFileOpenA uses to go on
// reading the header list.
bool ReadAt(HANDLE h, LONGLONG offset, void* buffer, DWORD size) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  DWORD got = 0;
  return SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ReadFile(h, buffer, size, &got, nullptr) &&
         got == size;
}

// One "strl" list: its "strh", "strf" and "strn" chunks.
ZtAviStreamData* ParseStreamList(const BYTE* p, size_t n) {
  auto* s = new (std::nothrow) ZtAviStreamData;
  if (s == nullptr) return nullptr;
  bool header = false;
  // Eight bytes are the chunk's code and size. The test keeps n - at - 8 from wrapping below zero
  // in the clamp that follows.
  for (size_t at = 0; at + 8 <= n;) {
    const BYTE* chunk = p + at;
    size_t size = Le32(chunk + 4);
    // A chunk that claims more than the list holds is cut to what is there, so the copies below
    // stay inside the buffer.
    if (size > n - at - 8) size = n - at - 8;
    const BYTE* body = chunk + 8;
    // 48 bytes reach through dwSampleSize. The frame rectangle lies beyond them and is read only
    // from a header of 56 bytes or more; otherwise it stays zero.
    if (Is(chunk, "strh") && size >= 48) {
      AVISTREAMINFOA& i = s->info;
      i.fccType = Le32(body);
      i.fccHandler = Le32(body + 4);
      i.dwFlags = Le32(body + 8);
      i.wPriority = Le16(body + 12);
      i.wLanguage = Le16(body + 14);
      i.dwInitialFrames = Le32(body + 16);
      i.dwScale = Le32(body + 20);
      i.dwRate = Le32(body + 24);
      i.dwStart = Le32(body + 28);
      i.dwLength = Le32(body + 32);
      i.dwSuggestedBufferSize = Le32(body + 36);
      i.dwQuality = Le32(body + 40);
      i.dwSampleSize = Le32(body + 44);
      if (size >= 56) {
        // The file keeps the rectangle in 16-bit values; going through SHORT preserves the sign
        // when they widen to LONG.
        i.rcFrame.left = static_cast<SHORT>(Le16(body + 48));
        i.rcFrame.top = static_cast<SHORT>(Le16(body + 50));
        i.rcFrame.right = static_cast<SHORT>(Le16(body + 52));
        i.rcFrame.bottom = static_cast<SHORT>(Le16(body + 54));
      }
      header = true;
    } else if (Is(chunk, "strf")) {
      s->format.assign(body, body + size);
    } else if (Is(chunk, "indx")) {
      s->superIndex.assign(body, body + size);
    } else if (Is(chunk, "strn")) {
      // Cuts the name to 63 characters, leaving room for the terminator set below.
      const size_t len = size < sizeof(s->info.szName) - 1 ? size : sizeof(s->info.szName) - 1;
      std::memcpy(s->info.szName, body, len);
      s->info.szName[len] = 0;
    }
    // Chunks are padded to an even length and the pad byte is not counted in size: a 5-byte body
    // moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  // Without a "strh" there is no type, rate or sample size to work with, so the list yields no
  // stream.
  if (!header) {
    delete s;
    return nullptr;
  }
  return s;
}

std::uint64_t Le64(const BYTE* p) {
  return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

// Stream number of a chunk id ("01wb": 1); -1 for other chunks.
int StreamOfChunk(const BYTE* id) {
  // Both digits are hexadecimal with lower-case letters, so "0a" is stream 10 and "10" is stream
  // 16. An id such as "rec " fails on its first character and gives -1.
  auto digit = [](BYTE c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
  const int hi = digit(id[0]), lo = digit(id[1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Gives the chunks their running sample numbers, so it must run after the indexes are read. With
// dwSampleSize 4, two chunks of 4096 bytes start at samples 0 and 1024; with dwSampleSize 0 a
// chunk counts as one sample, even an empty one.
void NumberSamples(ZtAviStreamData* s) {
  LONG next = 0;
  for (ZtAviChunk& c : s->chunks) {
    c.first = next;
    next += s->info.dwSampleSize != 0 ? static_cast<LONG>(c.size / s->info.dwSampleSize) : 1;
  }
}

// The OpenDML chunk indexes that the stream's super index names.
bool ReadOpenDmlIndex(HANDLE h, ZtAviStreamData* s) {
  // Two levels: the super index has a 24-byte head and 16-byte entries, each giving the place and
  // size of a chunk index in the file. On false the chunks added so far remain, and the caller
  // clears them.
  const std::vector<BYTE>& x = s->superIndex;
  if (x.size() < 24 || x[3] != 0 /* index of indexes */) return false;
  const DWORD count = Le32(x.data() + 4);
  // The entry count comes from the file, so the loop also stops where the body ends; one entry
  // needs 24 + 16 = 40 bytes.
  for (DWORD i = 0; i < count && 24 + (i + 1) * 16 <= x.size(); ++i) {
    const BYTE* e = x.data() + 24 + i * 16;
    const std::uint64_t at = Le64(e);
    const DWORD size = Le32(e + 8);
    // 32 bytes are the 8-byte chunk header and the 24-byte index head; anything shorter would make
    // the reads below run past the buffer.
    if (size < 32 || size > kHeaderLimit) return false;
    std::vector<BYTE> ix(size);
    if (!ReadAt(h, static_cast<LONGLONG>(at), ix.data(), size)) return false;
    const BYTE* b = ix.data() + 8;  // past the chunk header
    // Accepts just the plain chunk index, whose entries are two 32-bit values, an offset and a
    // length; the loop below steps by those 8 bytes.
    if (Le16(b) != 2 || b[3] != 1) return false;
    const DWORD entries = Le32(b + 4);
    const std::uint64_t base = Le64(b + 12);
    for (DWORD k = 0; k < entries && 32 + (k + 1) * 8 <= size; ++k) {
      const BYTE* q = b + 24 + k * 8;
      const DWORD length = Le32(q + 4);
      // The offset is relative to base and points at the data itself, so no chunk header is added,
      // unlike in ReadIdx1. The top bit of the length marks a sample that is not a key frame:
      // 0x80000400 is 1024 bytes, not a key.
      s->chunks.push_back({base + Le32(q), length & 0x7FFFFFFF, (length & 0x80000000u) == 0, 0});
    }
  }
  return true;
}

// The AVI 1.0 index: offsets from the "movi" list's type, or absolute.
void ReadIdx1(HANDLE h, ZtAviFileData* file, LONGLONG movi, LONGLONG idx1, DWORD size) {
  // An index over 256 MiB is ignored, and streams without a super index then have no samples.
  if (size > (256u << 20)) return;
  std::vector<BYTE> x(size);
  if (!ReadAt(h, idx1, x.data(), size)) return;
  // Decides the offset base from the first entry: it is absolute if it is not before the "movi"
  // type and the chunk id found there equals the entry's id. Otherwise offsets count from the
  // "movi" type.
  bool absolute = false;
  if (size >= 16) {
    BYTE id[4];
    const LONGLONG first = Le32(x.data() + 8);
    absolute = first >= movi && ReadAt(h, first, id, 4) && std::memcmp(id, x.data(), 4) == 0;
  }
  for (DWORD at = 0; at + 16 <= size; at += 16) {
    const BYTE* e = x.data() + at;
    const int n = StreamOfChunk(e);
    if (n < 0 || static_cast<size_t>(n) >= file->streams.size()) continue;
    ZtAviStreamData* s = file->streams[static_cast<size_t>(n)];
    // This stream's chunks came from its OpenDML index; adding these would list samples twice.
    if (!s->superIndex.empty()) continue;
    // The entry points at the chunk header, so the data starts 8 bytes later. With movi at 2056
    // and a relative offset of 4, the header is at 2060 and the data at 2068.
    const std::uint64_t header = (absolute ? 0 : static_cast<std::uint64_t>(movi)) + Le32(e + 8);
    s->chunks.push_back({header + 8, Le32(e + 12), (Le32(e + 4) & AVIIF_KEYFRAME) != 0, 0});
  }
}

HRESULT OpenForWriting(PAVIFILE* ppfile, LPCSTR szFile) {
  // The target is created before the file object, so a path that cannot be written reports
  // AVIERR_FILEOPEN and leaves *ppfile NULL.
  auto writer = CAviWriter::CreateFile(szFile);
  if (!writer) return AVIERR_FILEOPEN;
  auto* file = new (std::nothrow) ZtAviFileData;
  if (file == nullptr) return AVIERR_MEMORY;
  file->writer = std::move(writer);
  *ppfile = file;
  return AVIERR_OK;
}

}  // namespace

void AVIFileInit() {}
void AVIFileExit() {}

HRESULT AVIFileOpenA(PAVIFILE* ppfile, LPCSTR szFile, UINT uMode, const GUID*) {
  if (ppfile == nullptr) return AVIERR_BADPARAM;
  *ppfile = nullptr;
  if (szFile == nullptr) return AVIERR_BADPARAM;
  // Both bits are required to create a file; OF_WRITE alone falls to the next test, which refuses
  // it along with the other non-reading modes.
  if ((uMode & (OF_CREATE | OF_WRITE)) == (OF_CREATE | OF_WRITE)) return OpenForWriting(ppfile, szFile);
  if ((uMode & 3) != OF_READ) return AVIERR_UNSUPPORTED;
  HANDLE h = CreateFileA(szFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return AVIERR_FILEOPEN;
  HRESULT hr = AVIERR_BADFORMAT;
  BYTE riff[12];
  std::vector<BYTE> header;
  LONGLONG movi = -1, idx1 = -1;
  DWORD idx1Size = 0;
  if (ReadAt(h, 0, riff, 12) && Is(riff, "RIFF") && Is(riff + 8, "AVI ")) {
    // The header list is the first "LIST" "hdrl" among the top-level chunks.
    LONGLONG at = 12;
    BYTE chunk[12];
    // Walks the top-level chunks, at most 64 of them, and stops at the first place where 12 bytes
    // cannot be read, which is the normal end of a file.
    for (int guard = 0; guard < 64 && ReadAt(h, at, chunk, 12); ++guard) {
      const DWORD size = Le32(chunk + 4);
      if (Is(chunk, "LIST") && Is(chunk + 8, "hdrl")) {
        // The list size counts the 4-byte "hdrl" type already read, hence size - 4 here and below.
        if (size >= 4 && size - 4 <= kHeaderLimit) {
          header.resize(size - 4);
          // A cut file keeps what it has of its header list.
          DWORD got = 0;
          // Reads on from the file pointer that ReadAt left at at + 12, just after "hdrl"; another
          // seek or read in between would break this.
          if (!ReadFile(h, header.data(), size - 4, &got, nullptr)) got = 0;
          header.resize(got);
          hr = AVIERR_OK;
        }
      } else if (Is(chunk, "LIST") && Is(chunk + 8, "movi")) {
        // Position of the "movi" type itself, 8 bytes past the start of the list, since that is
        // the base of relative "idx1" offsets.
        movi = at + 8;
      } else if (Is(chunk, "idx1")) {
        idx1 = at + 8;
        idx1Size = size;
      }
      at += 8 + static_cast<LONGLONG>(size) + (size & 1);
    }
  }
  if (hr != AVIERR_OK) {
    CloseHandle(h);
    return hr;
  }

  auto* file = new (std::nothrow) ZtAviFileData;
  if (file == nullptr) return AVIERR_MEMORY;
  const BYTE* p = header.data();
  const size_t n = header.size();
  for (size_t at = 0; at + 8 <= n;) {
    size_t size = Le32(p + at + 4);
    if (size > n - at - 8) size = n - at - 8;
    // The stream lists are direct children of the header list; the 12 bytes skipped are "LIST",
    // the size and "strl". Other chunks are stepped over.
    if (Is(p + at, "LIST") && size >= 4 && Is(p + at + 8, "strl")) {
      if (ZtAviStreamData* s = ParseStreamList(p + at + 12, size - 4)) file->streams.push_back(s);
    }
    at += 8 + size + (size & 1);
  }
  file->handle = h;
  for (ZtAviStreamData* s : file->streams) {
    s->file = file;
    // A partly read index would leave wrong gaps in the sample numbers, so its chunks are dropped
    // whole.
    if (!s->superIndex.empty() && !ReadOpenDmlIndex(h, s)) s->chunks.clear();
  }
  // Comes after the OpenDML indexes and before the numbering, which needs the complete chunk list
  // of each stream.
  if (idx1 >= 0 && movi >= 0) ReadIdx1(h, file, movi, idx1, idx1Size);
  for (ZtAviStreamData* s : file->streams) NumberSamples(s);
  *ppfile = file;
  return AVIERR_OK;
}

ULONG AVIFileAddRef(PAVIFILE pfile) { return pfile != nullptr ? ++pfile->refs : 0; }

ULONG AVIFileRelease(PAVIFILE pfile) {
  if (pfile == nullptr) return 0;
  const ULONG left = --pfile->refs;
  if (left == 0) delete pfile;
  return left;
}

HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG lParam) {
  if (ppavi == nullptr) return AVIERR_BADPARAM;
  *ppavi = nullptr;
  if (pfile == nullptr || lParam < 0) return AVIERR_BADPARAM;
  LONG seen = 0;
  for (ZtAviStreamData* s : pfile->streams) {
    if (fccType != 0 && s->info.fccType != fccType) continue;
    // Only streams that pass the type test are counted: in a file with video, audio, audio, asking
    // for type audio and lParam 1 gives the third stream. The reference added is the caller's to
    // release.
    if (seen++ == lParam) {
      ++s->refs;
      *ppavi = s;
      return AVIERR_OK;
    }
  }
  return AVIERR_NODATA;
}

HRESULT AVIStreamInfoA(PAVISTREAM pavi, AVISTREAMINFOA* psi, LONG lSize) {
  if (pavi == nullptr || psi == nullptr || lSize < 0) return AVIERR_BADPARAM;
  // A smaller lSize gets the leading part of the record, so nothing is written past the caller's
  // buffer.
  const size_t n = static_cast<size_t>(lSize) < sizeof(AVISTREAMINFOA) ? static_cast<size_t>(lSize)
                                                                       : sizeof(AVISTREAMINFOA);
  std::memcpy(psi, &pavi->info, n);
  return AVIERR_OK;
}

LONG AVIStreamStart(PAVISTREAM pavi) {
  return pavi != nullptr ? static_cast<LONG>(pavi->info.dwStart) : -1;
}

LONG AVIStreamLength(PAVISTREAM pavi) {
  // The length stated in the stream header, or the running count of a stream being written.
  // AVIStreamFindSample works from the indexed chunks instead, and the two can differ in a damaged
  // file.
  return pavi != nullptr ? static_cast<LONG>(pavi->info.dwLength) : -1;
}

HRESULT AVIStreamReadFormat(PAVISTREAM pavi, LONG, LPVOID lpFormat, LONG* lpcbFormat) {
  if (pavi == nullptr || lpcbFormat == nullptr) return AVIERR_BADPARAM;
  const LONG size = static_cast<LONG>(pavi->format.size());
  if (lpFormat != nullptr && *lpcbFormat > 0 && size > 0)
    std::memcpy(lpFormat, pavi->format.data(), static_cast<size_t>(*lpcbFormat < size ? *lpcbFormat : size));
  // Worked out before *lpcbFormat is overwritten with the real size. A short buffer still receives
  // the bytes that fit, together with AVIERR_BUFFERTOOSMALL.
  const bool small = lpFormat != nullptr && *lpcbFormat < size;
  *lpcbFormat = size;
  return small ? AVIERR_BUFFERTOOSMALL : AVIERR_OK;
}

ULONG AVIStreamAddRef(PAVISTREAM pavi) { return pavi != nullptr ? ++pavi->refs : 0; }

ULONG AVIStreamRelease(PAVISTREAM pavi) {
  if (pavi == nullptr) return 0;
  const ULONG left = --pavi->refs;
  if (left == 0) delete pavi;
  return left;
}

// ---- Samples ------------------------------------------------------------------

namespace {

// Index of the chunk that holds the sample, or -1.
long ChunkOf(const ZtAviStreamData* s, LONG sample) {
  // Finds the first chunk that starts after the sample and takes the one before it. With chunks
  // starting at 0, 1024 and 2048, sample 1500 ends with lo = 2 and so chunk 1.
  const auto& c = s->chunks;
  size_t lo = 0, hi = c.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (c[mid].first <= sample) lo = mid + 1;
    else hi = mid;
  }
  if (lo == 0) return -1;
  const ZtAviChunk& k = c[lo - 1];
  const LONG n = s->info.dwSampleSize != 0 ? static_cast<LONG>(k.size / s->info.dwSampleSize) : 1;
  // Rejects a sample past the chunk's end, which happens after the last chunk. A chunk too small
  // for one whole sample is treated as holding one.
  return sample < k.first + (n > 0 ? n : 1) ? static_cast<long>(lo - 1) : -1;
}

}  // namespace

LONG AVIStreamFindSample(PAVISTREAM pavi, LONG lPos, LONG lFlags) {
  if (pavi == nullptr || pavi->chunks.empty() || lPos < 0) return -1;
  const long total = static_cast<long>(pavi->chunks.size());
  const ZtAviChunk& last = pavi->chunks.back();
  const LONG length = last.first + (pavi->info.dwSampleSize != 0
                                        ? static_cast<LONG>(last.size / pavi->info.dwSampleSize)
                                        : 1);
  // Without FIND_KEY the position itself is the answer if it lies in the stream; past the end,
  // searching back gives the last sample and searching forward -1.
  if (!(lFlags & FIND_KEY)) {
    if (lFlags & FIND_PREV) return lPos < length ? lPos : length - 1;
    return lPos < length ? lPos : -1;
  }
  long i = ChunkOf(pavi, lPos);
  if (i < 0) {
    if (!(lFlags & FIND_PREV)) return -1;
    i = total - 1;  // past the end: searching back starts at the last one
  }
  if (lFlags & FIND_PREV) {
    for (; i >= 0; --i)
      if (pavi->chunks[static_cast<size_t>(i)].key) return pavi->chunks[static_cast<size_t>(i)].first;
    return -1;
  }
  // At or after: a key frame that holds lPos counts from its first sample
  // only when lPos is that sample.
  if (pavi->chunks[static_cast<size_t>(i)].first < lPos) ++i;
  for (; i < total; ++i)
    if (pavi->chunks[static_cast<size_t>(i)].key) return pavi->chunks[static_cast<size_t>(i)].first;
  return -1;
}

HRESULT AVIStreamRead(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer,
                      LONG* plBytes, LONG* plSamples) {
  if (plBytes) *plBytes = 0;
  if (plSamples) *plSamples = 0;
  if (pavi == nullptr || pavi->file == nullptr || pavi->file->handle == INVALID_HANDLE_VALUE)
    return AVIERR_BADPARAM;
  long i = ChunkOf(pavi, lStart);
  if (i < 0) return AVIERR_NODATA;
  const DWORD unit = pavi->info.dwSampleSize;
  // Whole chunks for streams of one chunk a sample; for fixed-size samples
  // the samples of the chunk from lStart on.
  std::vector<std::pair<std::uint64_t, DWORD>> parts;
  LONG samples = 0;
  std::uint64_t bytes = 0;
  const LONG want = lSamples == AVISTREAMREAD_CONVENIENT ? -1 : lSamples;
  // Gathers byte ranges chunk by chunk before any reading, so that sizes can be reported without a
  // buffer. A convenient read leaves after its first chunk.
  for (; static_cast<size_t>(i) < pavi->chunks.size(); ++i) {
    const ZtAviChunk& c = pavi->chunks[static_cast<size_t>(i)];
    LONG n = unit != 0 ? static_cast<LONG>(c.size / unit) : 1;
    std::uint64_t offset = c.offset;
    DWORD size = c.size;
    // Starts inside the chunk: with 4-byte samples, a chunk from sample 1024 and lStart 1500, 476
    // samples or 1904 bytes are skipped.
    if (unit != 0 && lStart + samples > c.first) {
      const LONG skip = lStart + samples - c.first;
      offset += static_cast<std::uint64_t>(skip) * unit;
      size -= static_cast<DWORD>(skip) * unit;
      n -= skip;
    }
    // The last chunk gives only the samples still wanted. For streams of one chunk a sample, n can
    // drop to 0 only when no samples were asked for.
    if (want >= 0 && samples + n > want) {
      n = want - samples;
      if (unit != 0) size = static_cast<DWORD>(n) * unit;
      else if (n == 0) break;
    }
    parts.emplace_back(offset, size);
    samples += n;
    bytes += size;
    if (want < 0 || samples >= want) break;
  }
  // Set before the buffer is checked, so a caller told AVIERR_BUFFERTOOSMALL also learns the size
  // it needs.
  if (plBytes) *plBytes = static_cast<LONG>(bytes);
  if (plSamples) *plSamples = samples;
  if (lpBuffer == nullptr) return AVIERR_OK;
  if (bytes > static_cast<std::uint64_t>(cbBuffer < 0 ? 0 : cbBuffer)) return AVIERR_BUFFERTOOSMALL;
  BYTE* to = static_cast<BYTE*>(lpBuffer);
  for (const auto& [offset, size] : parts) {
    if (size != 0 && !ReadAt(pavi->file->handle, static_cast<LONGLONG>(offset), to, size)) {
      if (plBytes) *plBytes = 0;
      if (plSamples) *plSamples = 0;
      return AVIERR_FILEREAD;
    }
    to += size;
  }
  return AVIERR_OK;
}

// ---- Writing ------------------------------------------------------------------

HRESULT AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM* ppavi, AVISTREAMINFOA* psi) {
  if (ppavi == nullptr) return AVIERR_BADPARAM;
  *ppavi = nullptr;
  if (pfile == nullptr || psi == nullptr) return AVIERR_BADPARAM;
  if (!pfile->writer) return AVIERR_READONLY;
  auto* s = new (std::nothrow) ZtAviStreamData;
  if (s == nullptr) return AVIERR_MEMORY;
  s->info = *psi;
  // The caller's length is not taken over; AVIStreamWrite counts it up from zero.
  s->info.dwLength = 0;
  s->file = pfile;
  pfile->streams.push_back(s);
  // The list has the starting reference and this one is the caller's, so releasing the stream
  // early does not remove it from the file.
  ++s->refs;
  *ppavi = s;
  return AVIERR_OK;
}

HRESULT AVIStreamSetFormat(PAVISTREAM pavi, LONG, LPVOID lpFormat, LONG cbFormat) {
  if (pavi == nullptr || lpFormat == nullptr || cbFormat <= 0) return AVIERR_BADPARAM;
  if (pavi->file == nullptr || !pavi->file->writer) return AVIERR_READONLY;
  if (pavi->writerStream >= 0) return AVIERR_UNSUPPORTED;  // one format a stream
  pavi->format.assign(static_cast<const BYTE*>(lpFormat), static_cast<const BYTE*>(lpFormat) + cbFormat);
  ZtAviStreamDesc d;
  d.fccType = pavi->info.fccType;
  d.fccHandler = pavi->info.fccHandler;
  // Samples per second are rate / scale; with both left at 0 the stream gets 25 / 1.
  d.scale = pavi->info.dwScale != 0 ? pavi->info.dwScale : 1;
  d.rate = pavi->info.dwRate != 0 ? pavi->info.dwRate : 25;
  d.sampleSize = pavi->info.dwSampleSize;
  d.width = static_cast<WORD>(pavi->info.rcFrame.right - pavi->info.rcFrame.left);
  d.height = static_cast<WORD>(pavi->info.rcFrame.bottom - pavi->info.rcFrame.top);
  // An empty frame rectangle falls back to the bitmap header in the format: width at byte 4,
  // height at byte 8. A negative height marks a top-down image, so -480 becomes 480.
  if (d.fccType == streamtypeVIDEO && pavi->format.size() >= 12 && (d.width == 0 || d.height == 0)) {
    d.width = static_cast<WORD>(Le32(pavi->format.data() + 4));
    const auto h = static_cast<LONG>(Le32(pavi->format.data() + 8));
    d.height = static_cast<WORD>(h < 0 ? -h : h);
  }
  d.format = pavi->format;
  pavi->writerStream = pavi->file->writer->AddStream(d);
  return pavi->writerStream >= 0 ? AVIERR_OK : AVIERR_UNSUPPORTED;
}

HRESULT AVIStreamWrite(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer, LONG cbBuffer,
                       DWORD dwFlags, LONG* plSampWritten, LONG* plBytesWritten) {
  if (plSampWritten) *plSampWritten = 0;
  if (plBytesWritten) *plBytesWritten = 0;
  if (pavi == nullptr || lSamples < 0 || cbBuffer < 0 || (cbBuffer > 0 && lpBuffer == nullptr))
    return AVIERR_BADPARAM;
  if (pavi->file == nullptr || !pavi->file->writer) return AVIERR_READONLY;
  // Samples are only appended: the stream needs its format first, and a gap or an overwrite is
  // refused.
  if (pavi->writerStream < 0 || lStart != pavi->written) return AVIERR_BADPARAM;
  if (!pavi->file->writer->WriteChunk(pavi->writerStream, lpBuffer, static_cast<DWORD>(cbBuffer),
                                      (dwFlags & AVIIF_KEYFRAME) != 0))
    return AVIERR_FILEWRITE;
  // Moves on only after the chunk is written, so a failed write leaves the expected lStart
  // unchanged.
  pavi->written += lSamples;
  pavi->info.dwLength = static_cast<DWORD>(pavi->written);
  if (plSampWritten) *plSampWritten = lSamples;
  if (plBytesWritten) *plBytesWritten = cbBuffer;
  return AVIERR_OK;
}

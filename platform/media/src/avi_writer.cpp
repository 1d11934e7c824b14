// RIFF AVI writing. Layout of the file:
//   RIFF 'AVI ' { LIST 'hdrl' { avih, LIST 'strl' { strh strf indx }..., LIST 'odml' { dmlh } },
//                 LIST 'movi' { chunks..., ix##... }, idx1 }
//   RIFF 'AVIX' { LIST 'movi' { chunks..., ix##... } }...
// The header is written last, over room kept for it at the start.
#include <media/AviWriter.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr DWORD kAvifHasIndex = 0x10;
constexpr DWORD kAvifIsInterleaved = 0x100;
constexpr DWORD kAvifTrustCkType = 0x800;
constexpr DWORD kAviifKeyFrame = 0x10;
constexpr size_t kStrhSize = 56;
constexpr size_t kAvihSize = 56;
constexpr size_t kDmlhSize = 248;
// Two 16-bit words' worth of type fields, the count and the chunk id, 4 bytes each, then 12 more.
// EndSegment and WriteHeader must write exactly this much ahead of their entries.
constexpr size_t kIndexHeader = 24;  // of "indx" and "ix##" after their chunk header

constexpr DWORD Fcc(const char* s) {
  return static_cast<DWORD>(static_cast<unsigned char>(s[0])) |
         static_cast<DWORD>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<DWORD>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<DWORD>(static_cast<unsigned char>(s[3])) << 24;
}

// Stream 7 with 'w' and 'b' gives "07wb". Two digits are all there is room for, hence the limit in
// AddStream.
DWORD TwoDigits(int n, char c, char d) {
  const char s[4] = {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10), c, d};
  return Fcc(s);
}

// A little-endian record being built.
class Bytes {
 public:
  void U8(BYTE v) { m_b.push_back(v); }
  void U16(WORD v) {
    U8(static_cast<BYTE>(v));
    U8(static_cast<BYTE>(v >> 8));
  }
  void U32(DWORD v) {
    U16(static_cast<WORD>(v));
    U16(static_cast<WORD>(v >> 16));
  }
  void U64(std::uint64_t v) {
    U32(static_cast<DWORD>(v));
    U32(static_cast<DWORD>(v >> 32));
  }
  void Fourcc(const char* s) { U32(Fcc(s)); }
  void Raw(const void* p, size_t n) {
    const BYTE* b = static_cast<const BYTE*>(p);
    m_b.insert(m_b.end(), b, b + n);
  }
  void Zeros(size_t n) { m_b.insert(m_b.end(), n, 0); }
  size_t size() const { return m_b.size(); }
  const BYTE* data() const { return m_b.data(); }
  // Overwrites four bytes already in the record, used for sizes known only once the rest is built;
  // at + 3 must lie inside it.
  void PatchU32(size_t at, DWORD v) {
    for (int i = 0; i < 4; ++i) m_b[at + i] = static_cast<BYTE>(v >> (8 * i));
  }

 private:
  std::vector<BYTE> m_b;
};

// Owns the descriptor and closes it at the end.
class FileSink final : public IAviByteSink {
 public:
  explicit FileSink(int fd) : m_fd(fd) {}
  ~FileSink() override { ::close(m_fd); }
  bool WriteAt(std::uint64_t offset, const void* data, size_t size) override {
    const BYTE* p = static_cast<const BYTE*>(data);
    while (size > 0) {
      // pwrite may take fewer bytes than asked, so the loop goes on behind what was written. An
      // interrupted call is repeated; zero counts as failure, as it would otherwise loop without
      // progress.
      const ssize_t n = ::pwrite(m_fd, p, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      size -= static_cast<size_t>(n);
      offset += static_cast<std::uint64_t>(n);
    }
    return true;
  }

 private:
  int m_fd;
};

}  // namespace

// The sink is not owned here and must outlive the writer.
CAviWriter::CAviWriter(IAviByteSink* sink) : m_sink(sink) {}
CAviWriter::~CAviWriter() = default;

std::unique_ptr<CAviWriter> CAviWriter::CreateFile(const char* path) {
  if (path == nullptr) return nullptr;
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  auto sink = std::make_unique<FileSink>(fd);
  auto writer = std::make_unique<CAviWriter>(sink.get());
  // Moving the pointer leaves the sink where it is, so the address given to the writer stays valid
  // while the writer now owns it.
  writer->m_ownSink = std::move(sink);
  return writer;
}

int CAviWriter::AddStream(const ZtAviStreamDesc& desc) {
  // No stream can be added once writing has begun, because the room kept for the header depends on
  // their number. Scale and rate must not be zero, as WriteHeader divides by the rate.
  if (m_started || m_streams.size() >= 99 || desc.scale == 0 || desc.rate == 0) return -1;
  Stream s;
  s.desc = desc;
  const int n = static_cast<int>(m_streams.size());
  // As stream 1 this gives "01wb" for audio, "01__" for interleaved DV, "01db" for uncompressed
  // and "01dc" for compressed video.
  if (desc.fccType == Fcc("auds")) s.chunkId = TwoDigits(n, 'w', 'b');
  else if (desc.fccType == Fcc("iavs")) s.chunkId = TwoDigits(n, '_', '_');
  else if (desc.fccHandler == 0 || desc.fccHandler == Fcc("DIB ")) s.chunkId = TwoDigits(n, 'd', 'b');
  else s.chunkId = TwoDigits(n, 'd', 'c');
  m_streams.push_back(std::move(s));
  return n;
}

void CAviWriter::SetStreamShape(int stream, DWORD scale, DWORD rate, WORD width, WORD height) {
  // May be called after Start: only fields of fixed size change, and they reach the file in
  // Finish.
  if (stream < 0 || stream >= StreamCount() || scale == 0 || rate == 0) return;
  ZtAviStreamDesc& d = m_streams[static_cast<size_t>(stream)].desc;
  d.scale = scale;
  d.rate = rate;
  d.width = width;
  d.height = height;
}

void CAviWriter::SetStreamFormat(int stream, const void* format, size_t size) {
  if (stream < 0 || stream >= StreamCount() || format == nullptr) return;
  std::vector<BYTE>& f = m_streams[static_cast<size_t>(stream)].desc.format;
  // A format of another size would not fit the room already kept for the header, so it is ignored.
  if (f.size() != size) return;
  const auto* b = static_cast<const BYTE*>(format);
  f.assign(b, b + size);
}

std::uint64_t CAviWriter::StreamLength(int stream) const {
  return stream >= 0 && stream < StreamCount() ? m_streams[static_cast<size_t>(stream)].length : 0;
}

bool CAviWriter::Fail(const std::string& error) {
  // Keeps the first error; those that follow are mostly its consequences.
  if (!m_failed) m_error = error;
  m_failed = true;
  return false;
}

bool CAviWriter::WriteAt(std::uint64_t offset, const void* data, size_t size) {
  if (m_failed) return false;
  if (m_sink == nullptr || !m_sink->WriteAt(offset, data, size)) return Fail("the file cannot be written");
  return true;
}

// Appends at m_end, which moves only on success. WriteAt is for filling in earlier places and
// leaves m_end alone.
bool CAviWriter::Write(const void* data, size_t size) {
  if (!WriteAt(m_end, data, size)) return false;
  m_end += size;
  return true;
}

size_t CAviWriter::HeaderSize() const {
  // One stream with a 40-byte format takes 88 + 156 + 268 = 512 bytes, plus 16 for each index
  // slot. The sum must match what WriteHeader produces, which checks it.
  size_t n = 12 + 12 + 8 + kAvihSize;
  for (const Stream& s : m_streams) {
    const size_t f = s.desc.format.size();
    n += 12 + 8 + kStrhSize + 8 + f + (f & 1) + 8 + kIndexHeader + 16u * m_superEntries;
  }
  n += 12 + 8 + kDmlhSize;
  return n;
}

// Bytes the open segment's indexes will take when it closes.
std::uint64_t CAviWriter::SegmentIndexBytes() const {
  std::uint64_t n = 0;
  size_t chunks = 0;
  for (const Stream& s : m_streams) {
    // The extra entry stands for the chunk about to be written. It is counted for each stream,
    // since the caller does not say which, so the estimate is slightly high. Streams with 10 and 5
    // chunks take 120 + 80 bytes, and in the first segment 8 + 16 * 17 more for the old index, 480
    // in all.
    n += 8 + kIndexHeader + 8ull * (s.segment.size() + 1);
    chunks += s.segment.size() + 1;
  }
  if (m_segment == 0 && m_compatIndex) n += 8 + 16ull * chunks;
  return n;
}

bool CAviWriter::Start() {
  // Both WriteChunk and Finish call this; after the first time it only tells whether writing has
  // failed.
  if (m_started) return !m_failed;
  if (m_streams.empty()) return Fail("the file has no streams");
  m_started = true;
  // Room for the header, filled in by Finish.
  std::vector<BYTE> room(HeaderSize(), 0);
  m_end = 0;
  if (!Write(room.data(), room.size())) return false;
  m_riffStart = 0;
  Bytes movi;
  movi.Fourcc("LIST");
  movi.U32(0);
  movi.Fourcc("movi");
  // Points at the "LIST" code: its size field is at +4, "movi" at +8 and the first chunk at +12.
  m_moviStart = m_end;
  return Write(movi.data(), movi.size());
}

bool CAviWriter::BeginSegment() {
  Bytes head;
  head.Fourcc("RIFF");
  head.U32(0);
  head.Fourcc("AVIX");
  head.Fourcc("LIST");
  head.U32(0);
  head.Fourcc("movi");
  m_riffStart = m_end;
  // The list begins behind the 12 bytes of the RIFF header.
  m_moviStart = m_end + 12;
  // EndSegment subtracts this to get the duration its index covers.
  for (Stream& s : m_streams) s.segmentStartLength = s.length;
  return Write(head.data(), head.size());
}

// Writes the open segment's chunk indexes (and for the first one the AVI 1.0
// index) and closes its lists.
bool CAviWriter::EndSegment() {
  for (Stream& s : m_streams) {
    // A stream without chunks in this segment gets no index and uses no slot in the header.
    if (s.segment.empty()) continue;
    if (s.supers.size() >= m_superEntries)
      return Fail("the file needs more chunk indexes than its header has room for");
    Bytes ix;
    // "ix" and the stream's two digits.
    ix.U32((Fcc("ix00") & 0xFFFFu) | (s.chunkId & 0xFFFFu) << 16);
    ix.U32(static_cast<DWORD>(kIndexHeader + 8 * s.segment.size()));
    // The entry size in 32-bit words: two here, four in the header's index.
    ix.U16(2);
    ix.U8(0);
    ix.U8(1);  // an index of chunks
    ix.U32(static_cast<DWORD>(s.segment.size()));
    ix.U32(s.chunkId);
    // The 64-bit base lets the entries make do with 32-bit offsets however long the file gets.
    ix.U64(m_moviStart);
    ix.U32(0);
    for (const Entry& e : s.segment) {
      // Points at the data behind the 8-byte chunk header, so the first chunk of a segment gets 12
      // + 8 = 20.
      ix.U32(static_cast<DWORD>(e.offset + 8 - m_moviStart));
      // The top bit marks a chunk that is not a key frame.
      ix.U32(e.size | (e.key ? 0u : 0x80000000u));
    }
    // Built before the write, because Write moves m_end past the index.
    Stream::Super sup{m_end, static_cast<DWORD>(ix.size()),
                      static_cast<DWORD>(s.length - s.segmentStartLength)};
    if (!Write(ix.data(), ix.size())) return false;
    s.supers.push_back(sup);
    s.segment.clear();
  }
  // Counts from the "movi" code on, including the indexes just written, but not the list's own
  // code and size.
  const std::uint64_t moviSize = m_end - m_moviStart - 8;
  if (m_segment == 0) {
    m_firstMoviSize = moviSize;
    if (m_compatIndex) {
      Bytes idx;
      idx.Fourcc("idx1");
      idx.U32(0);
      for (const auto& e : m_idx1) {
        idx.U32(e.chunkId);
        idx.U32(e.key ? kAviifKeyFrame : 0);
        // Counted from the "movi" code to the chunk header, unlike the offsets above: the first
        // chunk gets 4.
        idx.U32(static_cast<DWORD>(e.offset - (m_moviStart + 8)));
        idx.U32(e.size);
      }
      idx.PatchU32(4, static_cast<DWORD>(idx.size() - 8));
      if (!Write(idx.data(), idx.size())) return false;
    }
    m_idx1.clear();
    // Only remembered, since WriteHeader writes the first RIFF header anew; later segments get
    // their size filled in below.
    m_firstRiffSize = m_end - 8;
    for (Stream& s : m_streams) s.firstLength = s.length;
  } else {
    Bytes sizes;
    sizes.U32(static_cast<DWORD>(m_end - m_riffStart - 8));
    if (!WriteAt(m_riffStart + 4, sizes.data(), 4)) return false;
  }
  Bytes movi;
  movi.U32(static_cast<DWORD>(moviSize));
  if (!WriteAt(m_moviStart + 4, movi.data(), 4)) return false;
  ++m_segment;
  return true;
}

bool CAviWriter::WriteChunk(int stream, const void* data, DWORD size, bool keyFrame) {
  if (m_finished) return Fail("the file is already complete");
  if (stream < 0 || stream >= StreamCount()) return Fail("no such stream");
  if (!Start()) return false;
  // Header, data and padding to an even length: 5 bytes take 8 + 5 + 1 = 14.
  const std::uint64_t chunk = 8ull + size + (size & 1);
  const bool hasChunks = std::any_of(m_streams.begin(), m_streams.end(),
                                     [](const Stream& s) { return !s.segment.empty(); });
  // The indexes must fit under the limit too, so their size is counted before the chunk is
  // accepted. An empty segment takes the chunk whatever its size, as a new one would offer no more
  // room.
  if (hasChunks && m_end - m_riffStart + chunk + SegmentIndexBytes() > m_riffLimit) {
    if (!EndSegment() || !BeginSegment()) return false;
  }
  Stream& s = m_streams[static_cast<size_t>(stream)];
  Bytes head;
  head.U32(s.chunkId);
  head.U32(size);
  // The index entries need the place of the chunk header, which the next write moves past.
  const std::uint64_t at = m_end;
  if (!Write(head.data(), head.size())) return false;
  if (size > 0 && !Write(data, size)) return false;
  // RIFF chunks start at even offsets. The size field does not count the padding byte.
  if (size & 1) {
    const BYTE pad = 0;
    if (!Write(&pad, 1)) return false;
  }
  // Entered only after the whole chunk is written, so the indexes do not name a partial one.
  s.segment.push_back({at, size, keyFrame});
  if (m_segment == 0) m_idx1.push_back({s.chunkId, at, size, keyFrame});
  // 4096 bytes of 4-byte samples add 1024; without a sample size each chunk adds 1.
  s.length += s.desc.sampleSize > 0 ? size / s.desc.sampleSize : 1;
  s.maxChunk = std::max(s.maxChunk, size);
  return true;
}

bool CAviWriter::WriteHeader() {
  // The first stream that is not audio sets the frame rate, count and size for the file; with
  // audio alone these stay zero.
  const Stream* video = nullptr;
  for (const Stream& s : m_streams)
    if (s.desc.fccType != Fcc("auds")) {
      video = &s;
      break;
    }
  DWORD maxChunk = 0;
  for (const Stream& s : m_streams) maxChunk = std::max(maxChunk, s.maxChunk);

  Bytes h;
  h.Fourcc("RIFF");
  h.U32(static_cast<DWORD>(m_firstRiffSize));
  h.Fourcc("AVI ");
  h.Fourcc("LIST");
  // The place of the list's size, filled in once everything behind it is built.
  const size_t hdrlSize = h.size();
  h.U32(0);
  h.Fourcc("hdrl");
  h.Fourcc("avih");
  h.U32(kAvihSize);
  const double seconds =
      video != nullptr ? static_cast<double>(video->length) * video->desc.scale / video->desc.rate : 0.0;
  // Microseconds per frame, rounded: 1001/30000 gives 33367.
  h.U32(video != nullptr ? static_cast<DWORD>(1e6 * video->desc.scale / video->desc.rate + 0.5) : 0);
  // The average data rate, capped so that it fits 32 bits.
  h.U32(seconds > 0 ? static_cast<DWORD>(std::min(static_cast<double>(m_end) / seconds, 4.0e9)) : 0);
  h.U32(0);
  h.U32((m_compatIndex ? kAvifHasIndex : 0) | kAvifIsInterleaved | kAvifTrustCkType);
  // Frames of the first RIFF only; the count for the whole file goes into "dmlh".
  h.U32(video != nullptr ? static_cast<DWORD>(video->firstLength) : 0);
  h.U32(0);
  h.U32(static_cast<DWORD>(m_streams.size()));
  h.U32(maxChunk);
  h.U32(video != nullptr ? video->desc.width : 0);
  h.U32(video != nullptr ? video->desc.height : 0);
  h.Zeros(16);
  for (Stream& s : m_streams) {
    const size_t f = s.desc.format.size();
    h.Fourcc("LIST");
    // The same terms as in HeaderSize, less the 8 bytes of the list's own code and size.
    h.U32(static_cast<DWORD>(4 + 8 + kStrhSize + 8 + f + (f & 1) + 8 + kIndexHeader + 16u * m_superEntries));
    h.Fourcc("strl");
    h.Fourcc("strh");
    h.U32(kStrhSize);
    h.U32(s.desc.fccType);
    h.U32(s.desc.fccHandler);
    h.U32(0);
    h.U16(0);
    h.U16(0);
    h.U32(0);
    h.U32(s.desc.scale);
    h.U32(s.desc.rate);
    h.U32(0);
    h.U32(static_cast<DWORD>(s.length));
    h.U32(s.maxChunk);
    h.U32(0xFFFFFFFFu);
    h.U32(s.desc.sampleSize);
    h.U16(0);
    h.U16(0);
    h.U16(s.desc.width);
    h.U16(s.desc.height);
    h.Fourcc("strf");
    h.U32(static_cast<DWORD>(f));
    if (f > 0) h.Raw(s.desc.format.data(), f);
    if (f & 1) h.U8(0);
    h.Fourcc("indx");
    h.U32(static_cast<DWORD>(kIndexHeader + 16u * m_superEntries));
    h.U16(4);
    h.U8(0);
    h.U8(0);  // an index of indexes
    h.U32(static_cast<DWORD>(s.supers.size()));
    h.U32(s.chunkId);
    h.Zeros(12);
    for (const Stream::Super& e : s.supers) {
      h.U64(e.offset);
      h.U32(e.size);
      h.U32(e.duration);
    }
    // Unused slots are filled with zeros so that the header takes up exactly its room.
    h.Zeros(16u * (m_superEntries - s.supers.size()));
  }
  h.Fourcc("LIST");
  h.U32(4 + 8 + kDmlhSize);
  h.Fourcc("odml");
  h.Fourcc("dmlh");
  h.U32(kDmlhSize);
  h.U32(video != nullptr ? static_cast<DWORD>(video->length) : 0);
  h.Zeros(kDmlhSize - 4);
  h.PatchU32(hdrlSize, static_cast<DWORD>(h.size() - hdrlSize - 4));
  // A longer header would run into the first chunks and a shorter one would leave a gap before the
  // movie list.
  if (h.size() != HeaderSize()) return Fail("internal error: header size");
  return WriteAt(0, h.data(), h.size());
}

bool CAviWriter::Finish() {
  if (m_finished) return !m_failed;
  // A file with streams but no chunks is started here and still gets a header and an empty movie
  // list.
  if (!Start()) return false;
  // Set before the writes, so chunks are refused even when one of them fails; a second call only
  // reports the outcome.
  m_finished = true;
  if (!EndSegment()) return false;
  // Last, because it needs the totals and index places that EndSegment has just settled.
  return WriteHeader();
}

// Writes RIFF AVI files: the AVI 1.0 layout with its "idx1" index, and the
// OpenDML extension ("indx" super indexes, "ix##" chunk indexes, "AVIX"
// segments) that lets a file grow past the first RIFF segment's limit.
// The AVI Mux filter writes through it; so can any caller with a file.
#pragma once

#include <win/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Where the bytes of the file go: random-access writes at absolute offsets.
class IAviByteSink {
 public:
  virtual ~IAviByteSink() = default;
  virtual bool WriteAt(std::uint64_t offset, const void* data, size_t size) = 0;
};

// One stream of the file, as its "strh" and "strf" chunks tell it.
struct ZtAviStreamDesc {
  DWORD fccType = 0;     // 'vids', 'auds', 'iavs'
  DWORD fccHandler = 0;  // the codec FOURCC ('dvsd', 'MJPG'; 0 for uncompressed)
  DWORD scale = 1;       // rate / scale samples per second
  DWORD rate = 25;
  DWORD sampleSize = 0;  // bytes per sample of a fixed-size stream (audio block), 0: one chunk a sample
  WORD width = 0;        // picture size (for the frame rectangle and the main header)
  WORD height = 0;
  std::vector<BYTE> format;  // the "strf" body: BITMAPINFOHEADER, WAVEFORMATEX or DVINFO
};

class CAviWriter {
 public:
  // Largest size of one RIFF segment before the next one starts.
  static constexpr std::uint64_t kDefaultRiffLimit = 1ull << 30;

  explicit CAviWriter(IAviByteSink* sink);
  ~CAviWriter();
  CAviWriter(const CAviWriter&) = delete;
  CAviWriter& operator=(const CAviWriter&) = delete;

  // A writer onto a new file (an existing one is replaced); null when the
  // file cannot be created.
  static std::unique_ptr<CAviWriter> CreateFile(const char* path);

  // Settings, before the first chunk.
  void SetRiffLimit(std::uint64_t bytes) { m_riffLimit = bytes; }
  // The AVI 1.0 index of the first segment; on by default.
  void SetCompatibilityIndex(bool on) { m_compatIndex = on; }
  // How many chunk indexes each stream's super index has room for.
  void SetSuperIndexEntries(DWORD count) { m_superEntries = count; }

  // Adds a stream before the first chunk; its number, or -1 when refused.
  int AddStream(const ZtAviStreamDesc& desc);
  // Rate, scale and picture size may still change until Finish (a stream
  // that learns them from its first sample).
  void SetStreamShape(int stream, DWORD scale, DWORD rate, WORD width, WORD height);
  // So may the format's bytes, as long as their size stays.
  void SetStreamFormat(int stream, const void* format, size_t size);

  // Appends one chunk of the stream. For a fixed-size stream the chunk holds
  // size / sampleSize samples, else one. False on a write error, or when the
  // file needs more chunk indexes than the super index holds.
  bool WriteChunk(int stream, const void* data, DWORD size, bool keyFrame);
  // Writes the indexes and the headers; the file is complete when true.
  bool Finish();

  bool Failed() const { return m_failed; }
  const std::string& GetError() const { return m_error; }
  // Bytes of the file so far.
  std::uint64_t Size() const { return m_end; }
  // Samples written to a stream.
  std::uint64_t StreamLength(int stream) const;
  int StreamCount() const { return static_cast<int>(m_streams.size()); }
  int SegmentCount() const { return m_segment + (m_started && !m_finished ? 1 : 0); }

 private:
  struct Entry {
    std::uint64_t offset;  // of the chunk header, absolute
    DWORD size;            // of the chunk data
    bool key;
  };
  struct Stream {
    ZtAviStreamDesc desc;
    DWORD chunkId = 0;
    std::uint64_t length = 0;       // samples
    std::uint64_t firstLength = 0;  // samples in the first segment
    DWORD maxChunk = 0;
    std::vector<Entry> segment;   // chunks of the open segment
    struct Super {
      std::uint64_t offset;
      DWORD size;
      DWORD duration;
    };
    std::vector<Super> supers;
    std::uint64_t segmentStartLength = 0;
    std::uint64_t indxOffset = 0;  // of the "indx" chunk in the header
  };

  bool Write(const void* data, size_t size);
  bool WriteAt(std::uint64_t offset, const void* data, size_t size);
  bool Fail(const std::string& error);
  bool Start();
  bool BeginSegment();
  bool EndSegment();
  bool WriteHeader();
  size_t HeaderSize() const;
  std::uint64_t SegmentIndexBytes() const;

  struct Idx1Entry {
    DWORD chunkId;
    std::uint64_t offset;
    DWORD size;
    bool key;
  };

  IAviByteSink* m_sink;
  std::unique_ptr<IAviByteSink> m_ownSink;
  std::vector<Stream> m_streams;
  std::vector<Idx1Entry> m_idx1;  // chunks of the first segment, in file order
  std::uint64_t m_riffLimit = kDefaultRiffLimit;
  bool m_compatIndex = true;
  DWORD m_superEntries = 256;
  bool m_started = false;
  bool m_finished = false;
  bool m_failed = false;
  std::string m_error;
  std::uint64_t m_end = 0;          // end of the file written so far
  int m_segment = 0;                // segments closed
  std::uint64_t m_riffStart = 0;    // of the open segment's "RIFF"
  std::uint64_t m_moviStart = 0;    // of its "LIST" "movi"
  std::uint64_t m_firstRiffSize = 0;
  std::uint64_t m_firstMoviSize = 0;
  DWORD m_firstFrames = 0;
};

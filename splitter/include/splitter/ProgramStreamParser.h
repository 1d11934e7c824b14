// The splitter's program-stream parser: finds the elementary streams of an
// MPEG-2 program stream, asks for one output per stream and hands PES
// payloads (or whole packets) with their times to the outputs' sinks.
#pragma once

#include <splitter/PsPacket.h>
#include <splitter/SplitterTypes.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// Sequential view of the upstream byte source.
class CByteCursor {
 public:
  virtual ~CByteCursor() = default;
  virtual HRESULT GetLength(LONGLONG* total) = 0;
  virtual void SetPosition(LONGLONG position) = 0;
  // Reads exactly length bytes at the position and advances it on success.
  virtual HRESULT Read(BYTE* buffer, LONG length) = 0;
};

// How the parser feeds one output pin.
class CParserOutputSink {
 public:
  virtual ~CParserOutputSink() = default;
  virtual HRESULT Deliver(const BYTE* data, LONG length, LONGLONG time, bool hasTime) = 0;
  virtual HRESULT AddMediaType(const SplitterMediaType& mt) = 0;
  // The major type of the pin's connection; GUID_NULL when not connected.
  virtual HRESULT GetConnectionMajorType(GUID* major) = 0;
};

// How the parser asks the filter for output pins.
class CSplitterPinFactory {
 public:
  virtual ~CSplitterPinFactory() = default;
  virtual HRESULT CreateOutputPin(LPCWSTR name, CParserOutputSink** sink) = 0;
};

class CSplitterParser {
 public:
  explicit CSplitterParser(CSplitterPinFactory* factory) : m_factory(factory) {}
  virtual ~CSplitterParser() = default;
  CSplitterParser(const CSplitterParser&) = delete;
  CSplitterParser& operator=(const CSplitterParser&) = delete;

  virtual HRESULT Open(CByteCursor* cursor) = 0;
  virtual void GetBufferRequirements(LONG* size, LONG* count) = 0;
  virtual void RefreshDeliveryModes() = 0;
  virtual HRESULT Parse(const BYTE* bytes, LONG count, LONG* consumed, bool restartMode) = 0;
  virtual void SelectSubstream(std::int32_t kind, BYTE substreamId) = 0;
  virtual void EnableOutput(std::int32_t kind, int channels, int kHz) = 0;
  virtual void GetSelection(BYTE* ac3, BYTE* lpcm, BYTE* subpicture) = 0;
  virtual void SetOption(BYTE option) = 0;
  virtual int FindTimestamp(const BYTE* bytes, LONG count, LONG* consumed, LONGLONG* time, const BYTE** payload) = 0;
  virtual LONGLONG GetDuration() = 0;
  virtual bool IsVideoStarted() = 0;
  // The end of the input: the bytes left over are parsed as the file's last,
  // so that a final packet without bytes after it is delivered too.
  virtual HRESULT ParseFinal(const BYTE* bytes, LONG count, LONG* consumed) = 0;

 protected:
  CSplitterPinFactory* m_factory;
};

struct CParserStream {
  BYTE streamId = 0;
  std::int32_t kind = SPLITTER_STREAM_NONE;
  bool hasSubstream = false;
  std::atomic<BYTE> substreamId{0};
  int headerBytes = 0;
  std::atomic<bool> wholePacket{false};
  CParserOutputSink* sink = nullptr;
  CParserStream* next = nullptr;
  virtual ~CParserStream() = default;
};

class CProgramStreamParser : public CSplitterParser {
 public:
  static constexpr LONG kBufferSize = 65536;
  static constexpr LONG kBufferCount = 16;
  static constexpr LONGLONG kOpenScanBytes = 6553600;

  explicit CProgramStreamParser(CSplitterPinFactory* factory);
  ~CProgramStreamParser() override;

  HRESULT Open(CByteCursor* cursor) override;
  void GetBufferRequirements(LONG* size, LONG* count) override;
  void RefreshDeliveryModes() override;
  HRESULT Parse(const BYTE* bytes, LONG count, LONG* consumed, bool restartMode) override;
  void SelectSubstream(std::int32_t kind, BYTE substreamId) override;
  void EnableOutput(std::int32_t kind, int channels, int kHz) override;
  void GetSelection(BYTE* ac3, BYTE* lpcm, BYTE* subpicture) override;
  void SetOption(BYTE option) override;
  int FindTimestamp(const BYTE* bytes, LONG count, LONG* consumed, LONGLONG* time, const BYTE** payload) override;
  LONGLONG GetDuration() override;
  bool IsVideoStarted() override;
  HRESULT ParseFinal(const BYTE* bytes, LONG count, LONG* consumed) override;

  virtual HRESULT OnNewStream(BYTE streamId, const BYTE* payload, LONG length);

  // 100-ns time of a PTS relative to the base (wrap-around absorbed).
  LONGLONG PtsToTime(std::uint64_t pts) const;

  // Read access for tests and tools.
  bool HasBase() const { return m_hasBase; }
  std::uint64_t BaseTimestamp() const { return m_base; }
  BYTE FirstAudioId() const { return m_firstAudio; }
  BYTE FirstVideoId() const { return m_firstVideo; }
  const CParserStream* StreamsOf(BYTE streamId) const;

 private:
  HRESULT AddOutput(BYTE streamId, LPCWSTR name, const SplitterMediaType& mt, std::int32_t kind, bool secondType,
                    bool hasSubstream, BYTE substreamId, int headerBytes);
  HRESULT WalkPackets(const BYTE* bytes, LONG count, LONG* consumed, bool restartMode, bool atEnd);
  CParserStream* Match(BYTE streamId, const BYTE* payload, std::size_t payloadLength) const;
  HRESULT TryVideo(BYTE streamId, const BYTE* payload, std::size_t length);
  HRESULT TryMpegAudio(BYTE streamId, const BYTE* payload, std::size_t length);
  HRESULT TryPrivateStream(const BYTE* payload, std::size_t length);
  void ClearStreams();

  std::uint64_t m_base = 0;
  bool m_hasBase = false;
  std::atomic<bool> m_videoStarted{false};
  bool m_ac3Synchronised = false;
  BYTE m_option = 0;
  BYTE m_firstAudio = 0;
  BYTE m_firstVideo = 0;
  std::atomic<CParserStream*> m_lists[68] = {};
  LONGLONG m_duration = 0;
};

// Media fixtures made at test time with ffmpeg (and dvdauthor's tools), plus
// small helpers that read files and run the parser over them.
#pragma once

#include <splitter/ProgramStreamParser.h>

#include <testsupport/process.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fixtures {

// Folder for made files (ZT_TEST_TMP, else the system temporary folder).
std::string TempDir();
// Runs a program with its arguments (no shell); true when it exits with 0.
bool Run(const std::vector<std::string>& args, const zt_test::ProgramOptions& options = {});
std::vector<std::uint8_t> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// A 4-second program stream with MPEG-2 video, MP2 (0xC0), AC-3 (0x80),
// LPCM (0xA0) and a DVD subpicture stream (0x20). With dvdNav the file is
// written as a DVD title with navigation packs.
std::string DvdStream(bool dvdNav = false);
// The VTS IFO that dvdauthor makes from DvdStream(true).
std::string DvdIfo();
// A stream with two MP2 audio streams (0xC0, 0xC1) and video.
std::string TwoAudioStream();
// A stream with two AC-3 sub-streams (0x80 at 440 Hz, 0x81 at 880 Hz) and video.
std::string TwoAc3Stream();
// 30 s of MPEG-2 video with MP2 audio, for seeking.
std::string LongStream();
// MPEG-1 video with MP2 audio.
std::string Mpeg1Stream();

// The payload bytes of one stream (an ffmpeg stream specifier such as
// "i:0x80") of a file, as ffmpeg demuxes them.
std::vector<std::uint8_t> FfmpegPayload(const std::string& path, const std::string& stream);
// The 16-bit big-endian samples of one LPCM stream, as ffmpeg decodes them.
std::vector<std::uint8_t> FfmpegPcm(const std::string& path, const std::string& stream);
// Presentation times of ffmpeg's packets of one stream, in 90 kHz ticks.
std::vector<std::int64_t> FfprobePts(const std::string& path, const std::string& stream);

// A cursor over bytes in memory.
class MemoryCursor : public CByteCursor {
 public:
  explicit MemoryCursor(std::vector<std::uint8_t> bytes) : m_bytes(std::move(bytes)) {}
  HRESULT GetLength(LONGLONG* total) override;
  void SetPosition(LONGLONG position) override { m_pos = position; }
  HRESULT Read(BYTE* buffer, LONG length) override;
  const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

 private:
  std::vector<std::uint8_t> m_bytes;
  LONGLONG m_pos = 0;
};

// A sink that records what it gets.
struct RecordingSink : CParserOutputSink {
  std::wstring name;
  std::vector<SplitterMediaType> types;
  std::vector<std::uint8_t> bytes;
  std::vector<std::vector<std::uint8_t>> samples;
  std::vector<LONGLONG> times;  // of the samples that have a time
  GUID connectionMajor = SplitterGuid::Null;
  HRESULT Deliver(const BYTE* data, LONG length, LONGLONG time, bool hasTime) override;
  HRESULT AddMediaType(const SplitterMediaType& mt) override;
  HRESULT GetConnectionMajorType(GUID* major) override;
};

struct RecordingFactory : CSplitterPinFactory {
  std::vector<std::unique_ptr<RecordingSink>> pins;
  HRESULT CreateOutputPin(LPCWSTR name, CParserOutputSink** sink) override;
  RecordingSink* Find(const std::wstring& name, int occurrence = 0);
  int Count(const std::wstring& name) const;
};

// Feeds bytes to Parse the way the filter's input window does: blocks of
// blockSize appended to the unread tail, then ParseFinal at the end.
void ParseAll(CSplitterParser& parser, const std::vector<std::uint8_t>& bytes, std::size_t blockSize = 65536);

// Builders of synthetic program-stream pieces.
std::vector<std::uint8_t> PackHeader();
std::vector<std::uint8_t> Pes(BYTE streamId, const std::vector<std::uint8_t>& payload, bool withPts = false,
                              std::uint64_t pts = 0);
// A sequence header (with the given frame-rate code) and a sequence extension,
// padded with zero bytes to 240 bytes.
std::vector<std::uint8_t> SequenceStart(int frameRateCode = 4, int width = 720, int height = 576);
void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& from);

}  // namespace fixtures

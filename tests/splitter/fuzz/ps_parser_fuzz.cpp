// libFuzzer target: the program-stream parser over arbitrary bytes.
#include <splitter/ProgramStreamParser.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Borrows the fuzz input without copying it, so the bytes must stay alive for as long as the
// cursor is used.
class Cursor : public CByteCursor {
 public:
  Cursor(const BYTE* data, std::size_t size) : m_data(data), m_size(size) {}
  HRESULT GetLength(LONGLONG* total) override {
    *total = static_cast<LONGLONG>(m_size);
    return S_OK;
  }
  void SetPosition(LONGLONG position) override { m_pos = position; }
  HRESULT Read(BYTE* buffer, LONG length) override {
    // A read is all or nothing: with 13 bytes and position 10, a length of 4 fails and leaves the
    // buffer and the position alone. The negative checks come first because the casts would turn a
    // negative value into a huge unsigned one.
    if (m_pos < 0 || length < 0 || static_cast<std::size_t>(m_pos) + static_cast<std::size_t>(length) > m_size)
      return E_FAIL;
    std::memcpy(buffer, m_data + m_pos, static_cast<std::size_t>(length));
    m_pos += length;
    return S_OK;
  }

 private:
  const BYTE* m_data;
  std::size_t m_size;
  LONGLONG m_pos = 0;
};

// Reads every delivered byte so that the sanitizers see any stray pointer.
struct Sink : CParserOutputSink {
  unsigned sum = 0;
  GUID major = SplitterGuid::Null;
  HRESULT Deliver(const BYTE* data, LONG length, LONGLONG, bool) override {
    for (LONG i = 0; i < length; ++i) sum += data[i];
    return S_OK;
  }
  HRESULT AddMediaType(const SplitterMediaType& mt) override {
    for (BYTE b : mt.format) sum += b;
    return S_OK;
  }
  HRESULT GetConnectionMajorType(GUID* m) override {
    *m = major;
    return S_OK;
  }
};

struct Factory : CSplitterPinFactory {
  // Each sink has its own heap block, so the raw pointer handed out stays valid when the vector
  // grows.
  std::vector<std::unique_ptr<Sink>> pins;
  HRESULT CreateOutputPin(LPCWSTR, CParserOutputSink** sink) override {
    pins.push_back(std::make_unique<Sink>());
    // Every other pin takes whole packets, so both delivery modes run.
    if (pins.size() % 2 == 0) pins.back()->major = SplitterGuid::MajorMpeg2Pes;
    *sink = pins.back().get();
    return S_OK;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte sets up the run and isn't parsed. Bits 0 to 3 choose the extra outputs and the
  // substream; bits 4 to 7 set the block size, from 512 to 512 + 15 * 4093 = 61907 bytes.
  const BYTE mode = data[0];
  ++data;
  --size;
  // Declared before the parser so that the sinks are destroyed after it.
  Factory factory;
  CProgramStreamParser parser(&factory);
  Cursor cursor(data, size);
  parser.Open(&cursor);
  if (mode & 1) parser.EnableOutput(SPLITTER_STREAM_SUBPICTURE, 0, 0);
  if (mode & 2) parser.EnableOutput(SPLITTER_STREAM_AC3, 6, 48);
  if (mode & 4) parser.EnableOutput(SPLITTER_STREAM_LPCM, 0, 0);
  if (mode & 8) parser.SelectSubstream(SPLITTER_STREAM_AC3, 0x81);
  parser.RefreshDeliveryModes();

  // Feed the bytes the way the input window does, in blocks of a size the input chooses.
  const std::size_t block = 512 + (static_cast<std::size_t>(mode >> 4) * 4093);
  std::vector<BYTE> window;
  std::size_t pos = 0;
  // Bit 7 also counts in the block size, so restarts run with blocks of 33256 bytes or more.
  const bool restart = (mode & 0x80) != 0;
  while (pos < size) {
    const std::size_t n = std::min(block, size - pos);
    window.insert(window.end(), data + pos, data + pos + n);
    pos += n;
    LONG consumed = 0;
    parser.Parse(window.data(), static_cast<LONG>(window.size()), &consumed, restart && !parser.IsVideoStarted());
    // Checked before the erase, which would itself be undefined behaviour for a count outside the
    // window.
    if (consumed < 0 || static_cast<std::size_t>(consumed) > window.size()) __builtin_trap();
    window.erase(window.begin(), window.begin() + consumed);
  }
  LONG consumed = 0;
  parser.ParseFinal(window.data(), static_cast<LONG>(window.size()), &consumed);

  std::size_t at = 0;
  while (at < size) {
    LONG used = 0;
    LONGLONG t = 0;
    const BYTE* payload = nullptr;
    const int found = parser.FindTimestamp(data + at, static_cast<LONG>(size - at), &used, &t, &payload);
    if (used < 0 || static_cast<std::size_t>(used) > size - at) __builtin_trap();
    if (found && (payload < data || payload > data + size)) __builtin_trap();
    // A hit that uses no bytes would repeat forever at the same position, so it ends the scan too.
    if (!found || used == 0) break;
    at += static_cast<std::size_t>(used);
  }
  BYTE a, l, s;
  parser.GetSelection(&a, &l, &s);
  return 0;
}

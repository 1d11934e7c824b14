/*
 * Supplies the parser tests with input and with reference results. Media files come from ffmpeg,
 * spumux and dvdauthor, are kept in the scratch folder and are reused once they exist; a failed
 * tool gives an empty path or an empty vector. The ffmpeg and ffprobe helpers extract the same
 * streams separately, for comparison with what RecordingSink collects when ParseAll drives a
 * parser. Smaller tests skip the tools and build packets byte by byte with Pes, PackHeader and
 * SequenceStart.
 */
#include "ps_fixtures.h"

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/scratch.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

namespace fixtures {

std::string TempDir() { return zt_test::ScratchRoot(); }

bool Run(const std::vector<std::string>& args, const zt_test::ProgramOptions& options) {
  return zt_test::RunProgram(args, options).Ok();
}

std::vector<std::uint8_t> ReadFile(const std::string& path) { return zt_test::ReadBytes(path); }

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) { zt_test::WriteBytes(path, bytes); }

namespace {

bool Exists(const std::string& path) { return zt_test::FileHasData(path); }

// Makes <scratch>/<name> with ffmpeg unless it exists; the path, or "".
std::string Make(const std::string& name, const std::string& options) {
  return zt_test::MakeWithFfmpeg(TempDir() + "/" + name, zt_test::Words(options));
}

// Makes <scratch>/<name> from the program's standard output unless it exists.
std::string MakeFromOutput(const std::string& name, const std::vector<std::string>& args,
                           zt_test::ProgramOptions options) {
  const std::string path = TempDir() + "/" + name;
  if (Exists(path)) return path;
  // The tool writes to a temporary name that is renamed after success. Otherwise output cut short
  // by a failure would pass the Exists test on the next call and be reused.
  const std::string tmp = path + ".part";
  options.output = tmp;
  if (!Run(args, options) || std::rename(tmp.c_str(), path.c_str()) != 0) return std::string();
  return path;
}

// With -nostdin ffmpeg leaves the test's standard input alone, and with -y it overwrites old
// output without asking.
const std::vector<std::string> kFfmpeg = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};

// The picture is made once, but the XML is written anew on each call because it holds the
// picture's path. Both subtitles end by second 3, inside the 4-second stream.
std::string SubtitleXml() {
  const std::string dir = TempDir();
  const std::string png = dir + "/sub.png";
  if (!Exists(png))
    Run(zt_test::Concat({kFfmpeg,
                         zt_test::Words("-f lavfi -i color=c=black@0.0:s=352x288,format=rgba,drawbox=x=40:y=220:w=200:"
                                        "h=30:color=white@1.0:t=fill -frames:v 1 -pix_fmt pal8"),
                         {png}}));
  const std::string xml = dir + "/sub.xml";
  std::ofstream out(xml, std::ios::trunc);
  out << "<subpictures><stream>\n"
         "<spu start=\"00:00:00.50\" end=\"00:00:01.50\" image=\"" << png << "\" />\n"
         "<spu start=\"00:00:02.00\" end=\"00:00:03.00\" image=\"" << png << "\" />\n"
         "</stream></subpictures>\n";
  return xml;
}

// Input 0 is the picture and inputs 1 to 3 are tones of 440, 660 and 880 Hz, so the -map numbers
// of the callers choose the tones. The final space matters, since callers append their options
// directly.
const char* kSources =
    "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
    "-f lavfi -i sine=frequency=660:sample_rate=48000 -f lavfi -i sine=frequency=880:sample_rate=48000 -t 4 ";

}  // namespace

std::string DvdStream(bool dvdNav) {
  // The stream without subtitles has a name of its own, so both stages are kept for both variants.
  const std::string base = dvdNav ? "dvdnav_nosub.vob" : "dvd_nosub.vob";
  const std::string plain =
      Make(base, std::string(kSources) +
                     "-map 0:v -map 1:a -map 2:a -map 3:a -c:v mpeg2video -b:v 2M -g 12 -bf 2 "
                     "-c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k -c:a:2 pcm_dvd -ac:a:2 2 " +
                     (dvdNav ? "-f dvd -packetsize 2048 -muxrate 10080000" : "-f vob"));
  if (plain.empty()) return plain;
  const std::string xml = SubtitleXml();
  // spumux reads the plain stream from standard input and writes the stream with subtitles to
  // standard output, hence MakeFromOutput.
  return MakeFromOutput(dvdNav ? "dvdnav.vob" : "dvd.vob", {"spumux", "-s", "0", xml}, zt_test::InputFrom(plain));
}

std::string DvdIfo() {
  const std::string vob = DvdStream(true);
  const std::string dir = TempDir() + "/dvdauthor";
  const std::string ifo = dir + "/VIDEO_TS/VTS_01_0.IFO";
  if (Exists(ifo)) return ifo;
  // Remains of an incomplete run are removed first, so the new title set is the first one, as the
  // file name above expects.
  zt_test::RemoveTree(dir);
  // The languages are listed in the order of the audio streams that DvdStream maps: MP2, AC-3,
  // LPCM.
  if (!Run({"dvdauthor", "-o", dir, "-t", "-a", "mp2+en,ac3+de,pcm+fr", "-s", "en", vob},
           zt_test::WithEnvironment({"VIDEO_FORMAT=PAL"})))
    return std::string();
  return Exists(ifo) ? ifo : std::string();
}

std::string TwoAudioStream() {
  return Make("two_audio.mpg", std::string(kSources) +
                                   "-map 0:v -map 1:a -map 3:a -c:v mpeg2video -b:v 1M -g 12 -c:a mp2 -b:a 128k "
                                   "-f vob");
}

std::string TwoAc3Stream() {
  return Make("two_ac3.vob", std::string(kSources) +
                                 "-map 0:v -map 1:a -map 3:a -c:v mpeg2video -b:v 1M -g 12 -c:a ac3 -b:a 128k "
                                 "-f vob");
}

// Spells out its own sources because kSources already ends with a limit of 4 seconds.
std::string LongStream() {
  return Make("long.mpg",
              "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
              "-t 30 -c:v mpeg2video -b:v 1M -g 12 -c:a mp2 -b:a 128k -f vob");
}

std::string Mpeg1Stream() {
  return Make("mpeg1.mpg",
              std::string(kSources) + "-map 0:v -map 1:a -c:v mpeg1video -b:v 1M -g 12 -c:a mp2 -b:a 128k -f vob");
}

std::vector<std::uint8_t> FfmpegPayload(const std::string& path, const std::string& stream) {
  const std::string out = TempDir() + "/payload.bin";
  // The output name is the same on every call, so the old file goes first; bytes of an earlier
  // stream can't then be taken for this one's.
  std::remove(out.c_str());
  if (!Run(zt_test::Concat({kFfmpeg, {"-i", path, "-map", "0:" + stream, "-c", "copy", "-f", "data", out}})))
    return {};
  return ReadFile(out);
}

std::vector<std::uint8_t> FfmpegPcm(const std::string& path, const std::string& stream) {
  const std::string out = TempDir() + "/pcm.bin";
  std::remove(out.c_str());
  // Without "-c copy" ffmpeg decodes the stream, so this gives samples where FfmpegPayload gives
  // the stored bytes.
  if (!Run(zt_test::Concat({kFfmpeg, {"-i", path, "-map", "0:" + stream, "-f", "s16be", out}}))) return {};
  return ReadFile(out);
}

std::vector<std::int64_t> FfprobePts(const std::string& path, const std::string& stream) {
  const std::string out = TempDir() + "/pts.txt";
  std::vector<std::int64_t> pts;
  if (!Run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "packet=pts", "-of", "csv=p=0", path},
           zt_test::OutputTo(out)))
    return pts;
  std::ifstream in(out);
  std::string line;
  // Packets without a time are skipped, so the result can be shorter than the packet list and its
  // indexes needn't match packet numbers.
  while (std::getline(in, line))
    if (!line.empty() && line != "N/A") pts.push_back(std::stoll(line));
  return pts;
}

HRESULT MemoryCursor::GetLength(LONGLONG* total) {
  *total = static_cast<LONGLONG>(m_bytes.size());
  return S_OK;
}

HRESULT MemoryCursor::Read(BYTE* buffer, LONG length) {
  // Fails without moving the position unless the whole range is there; no short read is reported.
  if (m_pos < 0 || length < 0 || m_pos + length > static_cast<LONGLONG>(m_bytes.size())) return E_FAIL;
  std::copy_n(m_bytes.begin() + m_pos, length, buffer);
  m_pos += length;
  return S_OK;
}

// Keeps the data twice: joined, for comparison with a whole stream, and split by delivery. Untimed
// deliveries add nothing to times, so times[i] needn't belong to samples[i].
HRESULT RecordingSink::Deliver(const BYTE* data, LONG length, LONGLONG time, bool hasTime) {
  bytes.insert(bytes.end(), data, data + length);
  samples.emplace_back(data, data + length);
  if (hasTime) times.push_back(time);
  return S_OK;
}

HRESULT RecordingSink::AddMediaType(const SplitterMediaType& mt) {
  types.push_back(mt);
  return S_OK;
}

HRESULT RecordingSink::GetConnectionMajorType(GUID* major) {
  *major = connectionMajor;
  return S_OK;
}

HRESULT RecordingFactory::CreateOutputPin(LPCWSTR name, CParserOutputSink** sink) {
  // The factory keeps ownership and the caller gets a plain pointer, so the factory must outlive
  // the parser that uses it.
  pins.push_back(std::make_unique<RecordingSink>());
  pins.back()->name = name;
  *sink = pins.back().get();
  return S_OK;
}

RecordingSink* RecordingFactory::Find(const std::wstring& name, int occurrence) {
  // The count goes down on matching names alone, because && skips the decrement otherwise. With
  // pins A, B, A, occurrence 1 of A passes the first, ignores B and returns the third.
  for (auto& p : pins)
    if (p->name == name && occurrence-- == 0) return p.get();
  return nullptr;
}

int RecordingFactory::Count(const std::wstring& name) const {
  int n = 0;
  for (const auto& p : pins) n += p->name == name ? 1 : 0;
  return n;
}

void ParseAll(CSplitterParser& parser, const std::vector<std::uint8_t>& bytes, std::size_t blockSize) {
  std::vector<std::uint8_t> window;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t n = std::min(blockSize, bytes.size() - pos);
    window.insert(window.end(), bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                  bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    LONG consumed = 0;
    parser.Parse(window.data(), static_cast<LONG>(window.size()), &consumed, false);
    // What the parser didn't consume stays in front of the next block. If it takes 65000 of 65536
    // bytes, the next window starts with the remaining 536.
    window.erase(window.begin(), window.begin() + consumed);
  }
  LONG consumed = 0;
  parser.ParseFinal(window.data(), static_cast<LONG>(window.size()), &consumed);
}

// The mux rate is the top 22 bits of 01 89 C3, which is 25200 units of 50 bytes/s. The last byte's
// low three bits give the stuffing length, here 0.
std::vector<std::uint8_t> PackHeader() {
  // MPEG-2 pack header, SCR 0, mux rate 10.08 Mbit/s, no stuffing.
  return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
}

// The 16-bit length field limits the payload to 65532 bytes, or 65527 with a PTS; beyond that the
// stored length would wrap.
std::vector<std::uint8_t> Pes(BYTE streamId, const std::vector<std::uint8_t>& payload, bool withPts,
                              std::uint64_t pts) {
  std::vector<std::uint8_t> p = {0x00, 0x00, 0x01, streamId, 0, 0, 0x81, static_cast<std::uint8_t>(withPts ? 0x80 : 0),
                                 static_cast<std::uint8_t>(withPts ? 5 : 0)};
  if (withPts) {
    // The 33 bits are split 3, 15 and 15, each group followed by a marker bit set to 1, after the
    // prefix 0010. For 90000 the bytes are 21 00 05 BF 21.
    p.push_back(static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
    p.push_back(static_cast<std::uint8_t>(pts >> 22));
    p.push_back(static_cast<std::uint8_t>(((pts >> 14) & 0xFE) | 1));
    p.push_back(static_cast<std::uint8_t>(pts >> 7));
    p.push_back(static_cast<std::uint8_t>(((pts << 1) & 0xFE) | 1));
  }
  p.insert(p.end(), payload.begin(), payload.end());
  // Computed last, when PTS and payload are in place, and without the first 6 bytes. A 20-byte
  // payload with a PTS makes a 34-byte packet and stores 28.
  const std::size_t len = p.size() - 6;
  p[4] = static_cast<std::uint8_t>(len >> 8);
  p[5] = static_cast<std::uint8_t>(len);
  return p;
}

std::vector<std::uint8_t> SequenceStart(int frameRateCode, int width, int height) {
  const std::uint8_t head[] = {
      0x00, 0x00, 0x01, 0xB3, static_cast<std::uint8_t>(width >> 4),
      static_cast<std::uint8_t>(((width & 15) << 4) | ((height >> 8) & 15)), static_cast<std::uint8_t>(height),
      static_cast<std::uint8_t>(0x20 | frameRateCode),
      // bit rate 15000 x 400 bit/s, marker, VBV 112, no matrices
      0x0E, 0xA6, 0x23, 0x80,
      // sequence extension: Main@Main, progressive, 4:2:0, no size or rate extensions
      0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
  // The two headers take 22 bytes; the zeros bring the block above the 200 bytes that
  // Ps_ReadVideoSequence asks for.
  std::vector<std::uint8_t> s(240, 0);
  std::copy(std::begin(head), std::end(head), s.begin());
  return s;
}

void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace fixtures

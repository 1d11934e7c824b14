#include "ps_fixtures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

namespace fixtures {

std::string TempDir() {
  const char* dir = std::getenv("ZT_TEST_TMP");
  std::string d = dir && *dir ? dir : "/tmp";
  return d;
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

const char* kFfmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";

// Makes path with the command (which writes to a temporary name) unless it exists.
std::string Make(const std::string& name, const std::string& commandToTmp) {
  const std::string path = TempDir() + "/" + name;
  if (Exists(path)) return path;
  const std::string tmp = path + ".part";
  std::string cmd = commandToTmp;
  for (std::size_t at; (at = cmd.find("@OUT@")) != std::string::npos;) cmd.replace(at, 5, Quote(tmp));
  if (!Run(cmd) || std::rename(tmp.c_str(), path.c_str()) != 0) return std::string();
  return path;
}

std::string SubtitleXml() {
  const std::string dir = TempDir();
  const std::string png = dir + "/sub.png";
  if (!Exists(png))
    Run(std::string(kFfmpeg) +
        "-f lavfi -i 'color=c=black@0.0:s=352x288,format=rgba,drawbox=x=40:y=220:w=200:h=30:color=white@1.0:t=fill' "
        "-frames:v 1 -pix_fmt pal8 " + Quote(png));
  const std::string xml = dir + "/sub.xml";
  std::ofstream out(xml, std::ios::trunc);
  out << "<subpictures><stream>\n"
         "<spu start=\"00:00:00.50\" end=\"00:00:01.50\" image=\"" << png << "\" />\n"
         "<spu start=\"00:00:02.00\" end=\"00:00:03.00\" image=\"" << png << "\" />\n"
         "</stream></subpictures>\n";
  return xml;
}

const char* kSources =
    "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
    "-f lavfi -i sine=frequency=660:sample_rate=48000 -f lavfi -i sine=frequency=880:sample_rate=48000 -t 4 ";

}  // namespace

std::string DvdStream(bool dvdNav) {
  const std::string base = dvdNav ? "dvdnav_nosub.vob" : "dvd_nosub.vob";
  const std::string plain =
      Make(base, std::string(kFfmpeg) + kSources +
                     "-map 0:v -map 1:a -map 2:a -map 3:a -c:v mpeg2video -b:v 2M -g 12 -bf 2 "
                     "-c:a:0 mp2 -b:a:0 192k -c:a:1 ac3 -b:a:1 192k -c:a:2 pcm_dvd -ac:a:2 2 " +
                     (dvdNav ? "-f dvd -packetsize 2048 -muxrate 10080000 " : "-f vob ") + "@OUT@");
  if (plain.empty()) return plain;
  const std::string xml = SubtitleXml();
  return Make(dvdNav ? "dvdnav.vob" : "dvd.vob",
              "spumux -s 0 " + Quote(xml) + " < " + Quote(plain) + " > @OUT@ 2>/dev/null");
}

std::string DvdIfo() {
  const std::string vob = DvdStream(true);
  const std::string dir = TempDir() + "/dvdauthor";
  const std::string ifo = dir + "/VIDEO_TS/VTS_01_0.IFO";
  if (Exists(ifo)) return ifo;
  Run("rm -rf " + Quote(dir));
  if (!Run("VIDEO_FORMAT=PAL dvdauthor -o " + Quote(dir) + " -t -a mp2+en,ac3+de,pcm+fr -s en " + Quote(vob) +
           " >/dev/null 2>&1"))
    return std::string();
  return Exists(ifo) ? ifo : std::string();
}

std::string TwoAudioStream() {
  return Make("two_audio.mpg", std::string(kFfmpeg) + kSources +
                                   "-map 0:v -map 1:a -map 3:a -c:v mpeg2video -b:v 1M -g 12 -c:a mp2 -b:a 128k "
                                   "-f vob @OUT@");
}

std::string TwoAc3Stream() {
  return Make("two_ac3.vob", std::string(kFfmpeg) + kSources +
                                 "-map 0:v -map 1:a -map 3:a -c:v mpeg2video -b:v 1M -g 12 -c:a ac3 -b:a 128k "
                                 "-f vob @OUT@");
}

std::string LongStream() {
  return Make("long.mpg", std::string(kFfmpeg) +
                              "-f lavfi -i testsrc=size=352x288:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                              "-t 30 -c:v mpeg2video -b:v 1M -g 12 -c:a mp2 -b:a 128k -f vob @OUT@");
}

std::string Mpeg1Stream() {
  return Make("mpeg1.mpg", std::string(kFfmpeg) + kSources +
                               "-map 0:v -map 1:a -c:v mpeg1video -b:v 1M -g 12 -c:a mp2 -b:a 128k -f vob @OUT@");
}

std::vector<std::uint8_t> FfmpegPayload(const std::string& path, const std::string& stream) {
  const std::string out = TempDir() + "/payload.bin";
  std::remove(out.c_str());
  if (!Run(std::string(kFfmpeg) + "-i " + Quote(path) + " -map 0:" + stream + " -c copy -f data " + Quote(out)))
    return {};
  return ReadFile(out);
}

std::vector<std::uint8_t> FfmpegPcm(const std::string& path, const std::string& stream) {
  const std::string out = TempDir() + "/pcm.bin";
  std::remove(out.c_str());
  if (!Run(std::string(kFfmpeg) + "-i " + Quote(path) + " -map 0:" + stream + " -f s16be " + Quote(out))) return {};
  return ReadFile(out);
}

std::vector<std::int64_t> FfprobePts(const std::string& path, const std::string& stream) {
  const std::string out = TempDir() + "/pts.txt";
  std::vector<std::int64_t> pts;
  if (!Run("ffprobe -v error -select_streams " + stream + " -show_entries packet=pts -of csv=p=0 " + Quote(path) +
           " > " + Quote(out)))
    return pts;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line != "N/A") pts.push_back(std::stoll(line));
  return pts;
}

HRESULT MemoryCursor::GetLength(LONGLONG* total) {
  *total = static_cast<LONGLONG>(m_bytes.size());
  return S_OK;
}

HRESULT MemoryCursor::Read(BYTE* buffer, LONG length) {
  if (m_pos < 0 || length < 0 || m_pos + length > static_cast<LONGLONG>(m_bytes.size())) return E_FAIL;
  std::copy_n(m_bytes.begin() + m_pos, length, buffer);
  m_pos += length;
  return S_OK;
}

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
  pins.push_back(std::make_unique<RecordingSink>());
  pins.back()->name = name;
  *sink = pins.back().get();
  return S_OK;
}

RecordingSink* RecordingFactory::Find(const std::wstring& name, int occurrence) {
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
    window.erase(window.begin(), window.begin() + consumed);
  }
  LONG consumed = 0;
  parser.ParseFinal(window.data(), static_cast<LONG>(window.size()), &consumed);
}

std::vector<std::uint8_t> PackHeader() {
  // MPEG-2 pack header, SCR 0, mux rate 10.08 Mbit/s, no stuffing.
  return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
}

std::vector<std::uint8_t> Pes(BYTE streamId, const std::vector<std::uint8_t>& payload, bool withPts,
                              std::uint64_t pts) {
  std::vector<std::uint8_t> p = {0x00, 0x00, 0x01, streamId, 0, 0, 0x81, static_cast<std::uint8_t>(withPts ? 0x80 : 0),
                                 static_cast<std::uint8_t>(withPts ? 5 : 0)};
  if (withPts) {
    p.push_back(static_cast<std::uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
    p.push_back(static_cast<std::uint8_t>(pts >> 22));
    p.push_back(static_cast<std::uint8_t>(((pts >> 14) & 0xFE) | 1));
    p.push_back(static_cast<std::uint8_t>(pts >> 7));
    p.push_back(static_cast<std::uint8_t>(((pts << 1) & 0xFE) | 1));
  }
  p.insert(p.end(), payload.begin(), payload.end());
  const std::size_t len = p.size() - 6;
  p[4] = static_cast<std::uint8_t>(len >> 8);
  p[5] = static_cast<std::uint8_t>(len);
  return p;
}

std::vector<std::uint8_t> SequenceStart(int frameRateCode, int width, int height) {
  std::vector<std::uint8_t> s = {
      0x00, 0x00, 0x01, 0xB3, static_cast<std::uint8_t>(width >> 4),
      static_cast<std::uint8_t>(((width & 15) << 4) | ((height >> 8) & 15)), static_cast<std::uint8_t>(height),
      static_cast<std::uint8_t>(0x20 | frameRateCode),
      // bit rate 15000 x 400 bit/s, marker, VBV 112, no matrices
      0x0E, 0xA6, 0x23, 0x80,
      // sequence extension: Main@Main, progressive, 4:2:0, no size or rate extensions
      0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
  s.resize(240, 0);
  return s;
}

void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace fixtures

// Program-stream sources made with ffmpeg, decoded-frame hashes and event
// capture for the cutter and joiner tests.
#pragma once

#include "mpeg_fixtures.h"

#include <engine/ZtJoblist.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cuttest {

using mpegtest::Bytes;
using mpegtest::Path;

// Events are kept in the order they arrive, as code and text. Collect fills the list through its
// user pointer, and the tests search it afterwards by code or by words in the text.
struct Events {
  std::vector<std::pair<int, std::string>> list;
  // Only the last decimal digit of the code is compared, so Has(3) is true for 3, 13 and 103
  // alike.
  bool Has(int code) const {
    return std::any_of(list.begin(), list.end(), [&](auto& e) { return e.first % 10 == code; });
  }
  // Counts the events that contain the text, not its occurrences: a text found twice in one event
  // counts once. The code plays no part.
  int Count(const std::string& text) const {
    return static_cast<int>(std::count_if(list.begin(), list.end(), [&](auto& e) {
      return e.second.find(text) != std::string::npos;
    }));
  }
  std::string Text() const {
    std::string s;
    for (auto& e : list) s += std::to_string(e.first) + " " + e.second + "\n";
    return s;
  }
};

// user must point to an Events object that outlives the job. The text is copied into a string, so
// the caller may reuse its buffer, but it must not be null.
inline int Collect(void* user, const char*, int code, const char* text, int*) {
  static_cast<Events*>(user)->list.emplace_back(code, text);
  return 0;
}

// The order of the members matters: events is built before job, which is given its address, and is
// destroyed after it. A copied or moved Job would still report into the old object's events, so
// keep it where it was made.
struct Job {
  Events events;
  ZtJoblist job{"cut", Collect, &events, Path("jobtmp").c_str()};
};

// Program streams, 25 frames per second, GOPs of 12 with two B pictures.
enum Source { kDvd, kVcd, kMpeg1, kVob, kLong, kLateAudio, kShortAudio, kAudioOnly, kHighPts,
              kTwoVideos, kMplex, kPtsWrap };

// Returns the path of a source and makes the file on the first call. The shared pieces are cut so
// that each case adds the missing value: av ends in "size=" and sine in "sample_rate=", so a size
// and a rate must follow them directly. File names must differ between cases, because an existing
// file is reused whatever its options.
inline std::string SourcePath(Source s) {
  const std::string av = "-f lavfi -i testsrc=rate=25:size=";
  const std::string sine = " -f lavfi -i sine=frequency=440:sample_rate=";
  const std::string gop = " -g 12 -bf 2";
  switch (s) {
    case kDvd:
      return mpegtest::Fixture("ps_dvd.mpg", av + "720x576" + sine + "48000 -t 4 -target pal-dvd "
                                             "-b:v 3000k" + gop + " -c:a mp2 -b:a 224k");
    case kVcd:
      return mpegtest::Fixture("ps_vcd.mpg", av + "352x288" + sine + "44100 -t 4 -target pal-vcd" +
                                             gop);
    case kMpeg1:
      return mpegtest::Fixture("ps_mpeg1.mpg", av + "320x240" + sine +
                                                   "32000 -t 3 -c:v mpeg1video -b:v 800k" + gop +
                                                   " -c:a mp2 -b:a 128k -f mpeg");
    case kVob:
      return mpegtest::Fixture("ps_vob.mpg", av + "352x288" + sine +
                                                 "48000 -t 4 -c:v mpeg2video -b:v 1000k" + gop +
                                                 " -c:a mp2 -b:a 192k -f vob");
    case kLong:
      // 24 seconds give 600 frames, enough for one cut that is reached by seeking (from frame 420)
      // and one that is not (from frame 250).
      return mpegtest::Fixture("ps_long.mpg", av + "176x144" + sine +
                                                  "48000 -t 24 -c:v mpeg2video -b:v 300k" + gop +
                                                  " -c:a mp2 -b:a 128k -f vob");
    case kLateAudio:
      // Audio starts half a second after the video.
      return mpegtest::Fixture("ps_late.mpg",
                               av + "352x288 -itsoffset 0.5" + sine +
                                   "48000 -t 4 -c:v mpeg2video -b:v 1000k" + gop +
                                   " -c:a mp2 -b:a 192k -shortest -f vob");
    case kShortAudio:
      // Audio ends after one second of four.
      return mpegtest::Fixture("ps_short.mpg",
                               av + "352x288:duration=4 -f lavfi -i "
                                    "sine=frequency=440:sample_rate=48000:duration=1 "
                                    "-c:v mpeg2video -b:v 1000k" + gop +
                                    " -c:a mp2 -b:a 192k -f vob");
    case kAudioOnly:
      return mpegtest::Fixture("ps_audio.mpg",
                               "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:a mp2 "
                               "-f vob");
    // 2^32 / 90000 is about 47721.86 seconds, so with an offset of 47720.5 the crossing comes some
    // 1.36 seconds in, near frame 34. A cut of frames 5 to 60 therefore has stamps on both sides
    // of it.
    case kHighPts:
      // Time stamps cross 2^32 ticks of 90 kHz after about one second.
      return mpegtest::Fixture("ps_highpts.mpg",
                               av + "176x144" + sine +
                                   "48000 -t 3 -c:v mpeg2video -b:v 300k" + gop +
                                   " -c:a mp2 -b:a 128k -output_ts_offset 47720.5 -f vob");
    // Built in steps: ffmpeg writes raw pictures, mpeg2enc encodes them, ffmpeg makes the sound
    // and mplex joins both. The steps use EXPECT because ASSERT can't be used in a function that
    // returns a value, so after a failure the later steps still run and the path is still
    // returned.
    case kMplex: {
      // The other producer: mjpegtools' encoder and multiplexer (DVD, at
      // the half size that encodes quickly).
      const std::string path = mpegtest::Path("ps_mplex.mpg");
      // Only the finished file decides whether to build; the intermediate files are written again
      // if it is absent.
      if (!mpegtest::Exists(path)) {
        const std::string v = mpegtest::Path("mplex.m2v"), a = mpegtest::Path("mplex.mp2");
        // Each Execute overwrites this string, so a failure message shows the output of its own
        // step.
        std::string out;
        const std::string y4m = mpegtest::Path("mplex.y4m");
        EXPECT_EQ(0, mpegtest::Execute(zt_test::Concat({zt_test::Words("ffmpeg -nostdin -v error -y -f lavfi -i "
                                                                       "testsrc=rate=25:size=352x288 -t 4 -pix_fmt "
                                                                       "yuv420p -f yuv4mpegpipe"),
                                                        {y4m}}),
                                       &out))
            << out;
        // mpeg2enc takes its pictures from standard input, which Execute can't supply, hence the
        // direct call with InputFrom.
        const zt_test::ProgramResult enc = zt_test::RunProgram(
            zt_test::Concat({zt_test::Words("mpeg2enc -v 0 -f 8 -R 2 -g 12 -G 12 -o"), {v}}), zt_test::InputFrom(y4m));
        EXPECT_EQ(0, enc.status) << enc.out << enc.err;
        // The raw pictures take about 15 MB (352 x 288 x 1.5 bytes x 100 frames) and are of no use
        // once encoded.
        std::remove(y4m.c_str());
        EXPECT_EQ(0, mpegtest::Execute(zt_test::Concat({zt_test::Words("ffmpeg -nostdin -v error -y -f lavfi -i "
                                                                       "sine=sample_rate=48000 -t 4 -c:a mp2 -b:a 224k"),
                                                        {a}}),
                                       &out))
            << out;
        EXPECT_EQ(0, mpegtest::Execute({"mplex", "-v", "0", "-f", "8", "-o", path, v, a}, &out))
            << out;
      }
      return path;
    }
    // 2^33 / 90000 is about 95443.72 seconds, so an offset of 95441.7 puts the wrap near frame 50.
    // Cutting 30 to 60 spans it, and cutting 70 to 90 lies behind it.
    case kPtsWrap:
      // Clock and time stamps wrap past 2^33 ticks two seconds in.
      return mpegtest::Fixture("ps_wrap.mpg",
                               av + "176x144" + sine +
                                   "48000 -t 5 -c:v mpeg2video -b:v 300k" + gop +
                                   " -c:a mp2 -b:a 128k -output_ts_offset 95441.7 -f vob");
    // The order of the -map options makes testsrc the first video stream, the one FrameHashes
    // decodes with 0:v:0. A mix-up with the bars would show as different hashes.
    case kTwoVideos:
      // A second video stream (E1) that must never be taken for E0.
      return mpegtest::Fixture("ps_two.mpg",
                               av + "352x288 -f lavfi -i smptebars=rate=25:size=352x288" + sine +
                                   "48000 -map 0:v -map 1:v -map 2:a -t 3 -c:v mpeg2video "
                                   "-b:v 800k" + gop + " -c:a mp2 -b:a 192k -f vob");
  }
  // Reached only with a value that is none of the enumerators.
  return {};
}

// MD5 of every decoded video frame in display order.
inline std::vector<std::string> FrameHashes(const std::string& path) {
  std::string out;
  // framemd5 writes one line for each decoded frame, with fields separated by commas and the hash
  // last; its header lines start with '#'.
  const int rc = mpegtest::Execute({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-f", "framemd5", "-"},
                               &out);
  EXPECT_EQ(0, rc) << out;
  std::vector<std::string> hashes;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    // What follows the last comma is kept as it is, blanks included. That does no harm because
    // hashes are only compared with others read the same way.
    const size_t comma = line.rfind(',');
    if (comma != std::string::npos) hashes.push_back(line.substr(comma + 1));
  }
  return hashes;
}

// FrameHashes of a source fixture, decoded once per test program: the
// sources are made once and never change.
inline const std::vector<std::string>& SourceFrameHashes(const std::string& source) {
  // Keyed by path alone, so a file rewritten under the same name would still give its old hashes;
  // use FrameHashes for outputs. The returned reference stays valid when more sources are added,
  // since a std::map doesn't move its entries.
  static std::map<std::string, std::vector<std::string>> known;
  auto it = known.find(source);
  if (it == known.end()) it = known.emplace(source, FrameHashes(source)).first;
  return it->second;
}

// The source's audio elementary stream.
inline Bytes SourceAudio(const std::string& source) {
  // The stream is copied and not encoded again, so the bytes can be compared with the audio a cut
  // writes. The result is stored beside the source and reused.
  const std::string path = source + ".mp2";
  if (!mpegtest::Exists(path)) {
    std::string out;
    EXPECT_EQ(0, mpegtest::Execute({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-map", "0:a:0", "-c", "copy",
                                "-f", "mp2", path},
                               &out))
        << out;
  }
  return mpegtest::ReadFile(path);
}

// ffmpeg decodes the file and stops at any error.
inline bool DecodesCleanly(const std::string& path, std::string* log) {
  // Both conditions are needed, as ffmpeg can log an error and still exit with 0. log must not be
  // null: it is read after Execute has filled it, and blanks and line ends in it are allowed.
  return mpegtest::Execute({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-threads", "1", "-i", path, "-f", "null", "-"},
                       log) == 0 &&
         log->find_first_not_of(" \r\n") == std::string::npos;
}

// Counts 00 00 01 followed by code at any byte position. Writing the bound as i + 3 < size keeps
// inputs shorter than four bytes from wrapping the unsigned size.
inline int CountCode(const Bytes& es, uint8_t code) {
  int n = 0;
  for (size_t i = 0; i + 3 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == code) ++n;
  return n;
}

struct GopHeader {
  size_t offset;
  uint32_t word;  // the 32 bits after the start code
};

// A header needs all eight bytes, so a start code in the last seven bytes is not listed, although
// CountCode may count it. The first byte is widened before its shift by 24, which could overflow a
// signed int.
inline std::vector<GopHeader> GopHeaders(const Bytes& es) {
  std::vector<GopHeader> gops;
  for (size_t i = 0; i + 7 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB8)
      gops.push_back({i, (uint32_t(es[i + 4]) << 24) | (es[i + 5] << 16) | (es[i + 6] << 8) |
                             es[i + 7]});
  return gops;
}

// Frame count of a GOP time code at a whole frame rate.
inline uint32_t TimeCodeFrames(uint32_t word, uint32_t fps) {
  // From the top bit down the word holds the drop-frame flag, 5 bits of hours, 6 of minutes, a
  // marker bit, 6 of seconds and 6 of pictures. A time of 00:00:10 with 0 pictures gives 250 at 25
  // frames per second.
  const uint32_t h = (word >> 26) & 31, m = (word >> 20) & 63, s = (word >> 13) & 63,
                 p = (word >> 7) & 63;
  return ((h * 60 + m) * 60 + s) * fps + p;
}

// The MPEG audio frames of an elementary stream, each as its bytes.
inline std::vector<Bytes> SplitAudio(const Bytes& es) {
  std::vector<Bytes> frames;
  const std::vector<size_t> at = mpegtest::AudioFrames(es);
  for (size_t k = 0; k < at.size(); ++k) {
    // The last frame runs to the end of the data, so bytes at which AudioFrames stopped are
    // attached to it. If the data doesn't start with a frame, the result is empty.
    const size_t end = k + 1 < at.size() ? at[k + 1] : es.size();
    frames.emplace_back(es.begin() + static_cast<long>(at[k]), es.begin() + static_cast<long>(end));
  }
  return frames;
}

}  // namespace cuttest

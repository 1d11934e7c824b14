/*
 * The tests here run the multiplexer on small clips and judge the file it writes. A callback given
 * to the joblist gathers the reported events, so a test can tell a reported error from a mere
 * FALSE. The main test parses the output into packs and packets, checks their offsets, clocks and
 * headers, joins the payloads to compare them with the source files, replays the decoder buffers
 * and then asks outside tools. Bad inputs and stopped runs must return FALSE and leave an event
 * whose code ends in 3.
 */
#include "mpeg_fixtures.h"

#include <engine/ZtJoblist.h>
#include <mpeg/Mux.h>
#include <testsupport/disc_authoring.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace mpegtest;

namespace {

struct Events {
  std::vector<std::pair<int, std::string>> list;
  // Only the last decimal digit of a code counts, so 3, 13 and 203 all answer Has(3).
  bool Has(int code) const {
    return std::any_of(list.begin(), list.end(), [&](auto& e) { return e.first % 10 == code; });
  }
  std::string Text() const {
    std::string s;
    for (auto& e : list) s += std::to_string(e.first) + " " + e.second + "\n";
    return s;
  }
};

// The user pointer must be the Events object registered together with this callback. The text is
// copied into a std::string, so it must not be null.
int Collect(void* user, const char*, int code, const char* text, int*) {
  static_cast<Events*>(user)->list.emplace_back(code, text);
  return 0;
}

// Member order matters: job receives the address of events, so events has to be constructed before
// it and destroyed after it.
struct Job {
  Events events;
  ZtJoblist job{"mux", Collect, &events, Path("jobtmp").c_str()};
  Job() {
    job.ResetJobs(nullptr);
    job.BeginEqualStages(1);
    job.NextStage(0, 3);
  }
};

struct KindCase {
  int type;
  const char* name;
  int video;      // VideoFixture kind
  int audioRate;  // 0 for none
  // Bytes per pack. Pack k must start at k * sector, so pack 2 of a 2324-byte kind starts at 4648.
  size_t sector;
  // Counted in units of 50 bytes per second: 3528 means 176400 bytes per second.
  uint32_t muxRate;  // 0: computed
  // Used twice: as the bound in the system header and, times 1024, as the capacity of the buffer
  // model. 232 gives 237568 bytes.
  uint32_t videoBufferKb;
  double firstPts;  // seconds
};

// googletest finds this overload by argument-dependent lookup and prints the name of a case
// instead of its raw bytes.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class MuxKinds : public ::testing::TestWithParam<KindCase> {};

// Decoder buffer model: bytes arrive at their pack's SCR and leave at the
// decoding time of their access unit.
void CheckBufferModel(const Bytes& out, const Parsed& ps, int id, const Bytes& es,
                      const std::vector<size_t>& units, double unitTicks, size_t capacity,
                      const char* what) {
  // Decoding time of unit 0 from the first stamped packet of the stream.
  double first = -1;
  // A packet without a DTS is decoded at its PTS, so the DTS is taken only where there is one. The
  // factor 300 turns 90 kHz stamps into the 27 MHz ticks of the SCR. The inner break leaves only
  // the packet loop, hence the second test of first.
  for (const Pack& pk : ps.packs) {
    for (const Packet& pt : pk.packets)
      if (pt.id == id && pt.hasPts) {
        first = (pt.hasDts ? pt.dts : pt.pts) * 300.0;
        break;
      }
    if (first >= 0) break;
  }
  // A fatal assertion returns from this helper only; the calling test carries on.
  ASSERT_GE(first, 0) << what;
  size_t delivered = 0, removedUnits = 0, removedBytes = 0;
  // A unit ends where the next one starts, and the last ends with the stream. Headers in front of
  // a picture start code therefore count with the picture before them.
  auto unitEnd = [&](size_t k) { return k + 1 < units.size() ? units[k + 1] : es.size(); };
  for (const Pack& pk : ps.packs) {
    for (const Packet& pt : pk.packets) {
      if (pt.id != id) continue;
      if (pt.hasPts) {
        const double stamp = (pt.hasDts ? pt.dts : pt.pts) * 300.0;
        // The 300 ticks of slack are one step of the 90 kHz clock, which a stamp can lose by
        // rounding down.
        EXPECT_GE(stamp + 300, pk.scr) << what << " stamped after its pack's SCR at " << pk.offset;
      }
      // Units that are due leave before the new bytes are added. With first = 4860000 and
      // unitTicks = 1080000, a pack at SCR 7020000 finds units 0, 1 and 2 gone, while unit 3 stays
      // until 8100000.
      while (removedUnits < units.size() && first + removedUnits * unitTicks <= pk.scr) {
        removedBytes = unitEnd(removedUnits);
        ++removedUnits;
      }
      delivered += pt.payloadBytes;
      // Both counts are unsigned, so a unit removed before its bytes have all arrived would wrap
      // the difference. With 1000 delivered and 1500 removed, std::min makes the fill 0. This
      // check is about overflow only; underflows are read from the multiplexer's own counter.
      ASSERT_LE(delivered - std::min(delivered, removedBytes), capacity)
          << what << " buffer overflow at pack " << pk.offset;
    }
  }
  (void)out;
}

// Drops each 18-byte user data block that opens with these six bytes and copies everything else. A
// block cut short by the end of the stream fails the length test and is copied too.
Bytes WithoutScanInformation(const Bytes& es) {
  Bytes out;
  for (size_t i = 0; i < es.size();) {
    if (i + 18 <= es.size() && es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB2 &&
        es[i + 4] == 0x10 && es[i + 5] == 0x0E) {
      i += 18;
      continue;
    }
    out.push_back(es[i++]);
  }
  return out;
}

TEST_P(MuxKinds, WritesAStreamThatToolsAndTheBufferModelAccept) {
  const KindCase& c = GetParam();
  const std::string video = VideoFixture(c.video);
  const std::string audio = c.audioRate ? AudioFixture(c.audioRate) : "";
  const std::string output = Path(std::string("out_") + c.name + ".mpg");
  Job job;
  ZtMpegMux mux(&job.job);
  ASSERT_TRUE(mux.Run(video.c_str(), c.audioRate ? audio.c_str() : nullptr, output.c_str(), c.type,
                      FALSE))
      << job.events.Text();
  EXPECT_FALSE(job.events.Has(3)) << job.events.Text();
  EXPECT_EQ(0u, mux.GetVideoUnderflows());

  const Bytes out = ReadFile(output);
  const bool sectored = c.type == kMuxVcd || c.type == kMuxSvcd || c.type == kMuxDvd;
  // The disc kinds must fill whole sectors, so their end code lies inside the last one. The other
  // kinds append the four-byte end code after the last sector, which leaves a remainder of 4.
  EXPECT_EQ(sectored ? 0u : 4u, out.size() % c.sector) << "size " << out.size();
  const Parsed ps = ParseProgramStream(out);
  ASSERT_TRUE(ps.error.empty()) << ps.error;
  EXPECT_TRUE(ps.endCode);
  ASSERT_FALSE(ps.packs.empty());

  // Packs: one per sector, one mux rate, a clock that never goes back.
  const uint32_t rate = ps.packs[0].muxRate;
  if (c.muxRate) { EXPECT_EQ(c.muxRate, rate); }
  EXPECT_GT(rate, 0u);
  for (size_t k = 0; k < ps.packs.size(); ++k) {
    const Pack& pk = ps.packs[k];
    ASSERT_EQ(k * c.sector, pk.offset) << "pack " << k;
    EXPECT_EQ(rate, pk.muxRate);
    // Relies on the numeric order of the type constants: the MPEG-1 kinds must stay below
    // kMuxMpeg2.
    EXPECT_EQ(c.type >= kMuxMpeg2, pk.mpeg2);
    if (k) { EXPECT_GE(pk.scr, ps.packs[k - 1].scr) << "pack " << k; }
    if (k && (c.type == kMuxVcd || c.type == kMuxSvcd)) {
      // At 75 sectors per second the clock advances 360000 ticks per pack, at 150 it advances
      // 180000.
      EXPECT_DOUBLE_EQ(27000000.0 / (c.type == kMuxVcd ? 75 : 150), pk.scr - ps.packs[k - 1].scr)
          << "constant sector rate at pack " << k;
    }
  }
  // 10800000 ticks are 0.4 seconds at 27 MHz.
  if (c.type == kMuxVcd) { EXPECT_DOUBLE_EQ(10800000.0, ps.packs[0].scr); }

  // System header of the first pack.
  const Pack& first = ps.packs[0];
  ASSERT_TRUE(first.systemHeader);
  const uint8_t* sh = &out[first.systemHeaderOffset];
  // The rate bound has 22 bits with a marker bit at either end, which the mask and the last shift
  // remove. A bound of 25200 is stored as 0x80 0xC4 0xE1: 196 << 7 is 25088, and 0xE1 >> 1 adds
  // 112.
  const uint32_t bound = ((sh[6] & 0x7F) << 15) | (sh[7] << 7) | (sh[8] >> 1);
  EXPECT_EQ(rate, bound);
  if (c.type == kMuxDvd) {
    // 18 bytes follow the length field: six fixed ones and four stream entries of three bytes.
    EXPECT_EQ(0x12, (sh[4] << 8) | sh[5]);
    const uint8_t nav[] = {0x04, 0xE1, 0x7F, 0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20,
                           0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
    EXPECT_TRUE(std::equal(std::begin(nav), std::end(nav), sh + 9));
    // The two packets fill the sector exactly. 0x3D4 is 980, and 38 + 6 + 980 = 1024; 0x3FA is
    // 1018, and 1024 + 6 + 1018 = 2048. memcmp is needed because the pattern contains zero bytes.
    EXPECT_EQ(0, std::memcmp(&out[38], "\x00\x00\x01\xBF\x03\xD4", 6));
    EXPECT_EQ(0, std::memcmp(&out[1024], "\x00\x00\x01\xBF\x03\xFA", 6));
  } else {
    // The first system header of a VCD lists the video stream alone, even when there is audio. One
    // entry makes the length 9, two make it 12.
    const int streams = c.type == kMuxVcd || !c.audioRate ? 1 : 2;
    EXPECT_EQ(6 + 3 * streams, (sh[4] << 8) | sh[5]);
    EXPECT_EQ(1, sh[10] & 1) << "video_bound";
    EXPECT_EQ(0xE0, sh[12]);
    // 0xE0 holds the two marker bits and the scale bit for units of 1024 bytes; the size has its
    // top five bits here and its low eight in the next byte. 232 gives 0xE0 0xE8.
    EXPECT_EQ(0xE0 | (c.videoBufferKb >> 8), sh[13]);
    EXPECT_EQ(c.videoBufferKb & 0xFF, sh[14]);
    EXPECT_EQ(c.type == kMuxVcd || !c.audioRate ? 0 : 1, sh[9] >> 2) << "audio_bound";
  }

  // Packet headers have their fixed sizes (plus at most 6 stuffing bytes).
  size_t videoPackets = 0, stampedVideo = 0;
  for (const Pack& pk : ps.packs)
    for (const Packet& pt : pk.packets) {
      // Video headers have room for a PTS and a DTS, audio headers for a PTS alone. In MPEG-2 that
      // is 3 flag bytes, 10 or 5 stamp bytes and 3 for the buffer field, so 16 or 11; in MPEG-1 it
      // is 2 for the buffer field plus the stamps, so 12 or 7. Packets without a stamp must reach
      // the same size.
      const size_t base = pt.id == 0xE0 ? (pk.mpeg2 ? 16 : 12) : (pk.mpeg2 ? 11 : 7);
      EXPECT_GE(pt.headerAfterLength, base);
      EXPECT_LE(pt.headerAfterLength, base + 6);
      if (c.type == kMuxVcd || c.type == kMuxSvcd) { EXPECT_TRUE(pt.bufferField); }
      if (pt.id == 0xE0) {
        ++videoPackets;
        stampedVideo += pt.hasPts;
      }
      if (c.type == kMuxVcd && pt.id == 0xC0) {
        const size_t end = pk.offset + c.sector;
        // A VCD audio sector must end in 20 zero bytes.
        EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(end - 20),
                                out.begin() + static_cast<long>(end), [](uint8_t b) { return !b; }));
      }
    }

  // The elementary streams come out unchanged.
  Bytes vs = Payload(out, ps, 0xE0);
  const Bytes source = ReadFile(video);
  if (c.type == kMuxSvcd) {
    // The growth shows that scan information was really inserted. Without this check, a stream
    // that lacks it would pass the comparison below unnoticed.
    EXPECT_GT(vs.size(), source.size());
    vs = WithoutScanInformation(vs);
  }
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both streams byte by byte.
  EXPECT_TRUE(vs == source) << "video " << vs.size() << " vs " << source.size();
  const std::vector<size_t> pictures = PictureStarts(vs);
  size_t iPictures = 0;
  for (size_t at : pictures) iPictures += ((vs[at + 5] >> 3) & 7) == 1;
  if (c.type == kMuxDvd || c.type == kMuxSvcd) {
    EXPECT_EQ(iPictures, stampedVideo) << "only I pictures carry time stamps";
  }
  if (c.type == kMuxDvd) {
    size_t navPacks = 0;
    for (const Pack& pk : ps.packs)
      navPacks += out[pk.offset + 14 + 3] == 0xBB && out[pk.offset + 38 + 3] == 0xBF;
    EXPECT_EQ(iPictures, navPacks) << "a navigation pack before every I picture";
  }
  CheckBufferModel(out, ps, 0xE0, vs, pictures, 27000000.0 / 25, c.videoBufferKb * 1024, "video");
  if (c.audioRate) {
    const Bytes as = Payload(out, ps, 0xC0);
    EXPECT_TRUE(as == ReadFile(audio)) << "audio";
    // An audio frame holds 1152 samples, which last 648000 ticks at 48 kHz. The audio buffer is
    // 4096 bytes.
    CheckBufferModel(out, ps, 0xC0, as, AudioFrames(as), 1152.0 / c.audioRate * 27000000.0, 4096,
                     "audio");
  }

  // Outside tools.
  std::string probe;
  ASSERT_EQ(0, Execute({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,start_time", "-of", "csv=p=0", output},
                   &probe))
      << probe;
  const std::string vcodec = c.video == 0 ? "mpeg1video" : "mpeg2video";
  char start[32];
  // ffprobe prints start times with six decimals, so 0.22 has to be searched for as 0.220000.
  std::snprintf(start, sizeof start, "%.6f", c.firstPts);
  EXPECT_NE(std::string::npos, probe.find(vcodec + "," + start)) << probe;
  if (c.audioRate) { EXPECT_NE(std::string::npos, probe.find(std::string("mp2,") + start)) << probe; }
  EXPECT_EQ("", zt_test::MpegDecodeComplaints(output, c.type == kMuxDvd));
  if (c.type == kMuxVcd || c.type == kMuxSvcd) {
    EXPECT_EQ("", zt_test::VcdimagerComplaints(output, c.type == kMuxVcd ? "vcd2" : "svcd",
                                               Path(std::string("img_") + c.name)));
  }
  if (c.type == kMuxDvd) {
    EXPECT_EQ("", zt_test::DvdauthorComplaints(output, Path("dvd")));
  }
}

// The names become test name suffixes and parts of the output paths, so they must be unique and
// use only letters, digits and underscores. The last row covers a run with a null audio path.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MuxKinds,
    ::testing::Values(KindCase{kMuxMpeg1, "mpeg1", 0, 44100, 2048, 0, 46, 0.22},
                      KindCase{kMuxVcd, "vcd", 0, 44100, 2324, 3528, 46, 0.784},
                      KindCase{kMuxMpeg2, "mpeg2", 1, 48000, 2048, 0, 224, 0.22},
                      KindCase{kMuxSvcd, "svcd", 2, 44100, 2324, 6972, 232, 0.22},
                      KindCase{kMuxDvd, "dvd", 1, 48000, 2048, 25200, 232, 0.22},
                      KindCase{kMuxMpeg1, "mpeg1_video_only", 0, 0, 2048, 0, 46, 0.22}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

// With the last argument TRUE, the checks are whole sectors, a clock that never goes back and
// unchanged payloads; a common mux rate is not asked for.
TEST(MuxVbr, DvdVariableRateStreamStaysDecodable) {
  const std::string video = VideoFixture(1);
  const std::string audio = AudioFixture(48000);
  const std::string output = Path("out_dvd_vbr.mpg");
  Job job;
  ZtMpegMux mux(&job.job);
  ASSERT_TRUE(mux.Run(video.c_str(), audio.c_str(), output.c_str(), kMuxDvd, TRUE));
  const Bytes out = ReadFile(output);
  const Parsed ps = ParseProgramStream(out);
  ASSERT_TRUE(ps.error.empty()) << ps.error;
  EXPECT_EQ(0u, out.size() % 2048);
  for (size_t k = 1; k < ps.packs.size(); ++k) EXPECT_GE(ps.packs[k].scr, ps.packs[k - 1].scr);
  EXPECT_TRUE(Payload(out, ps, 0xE0) == ReadFile(video));
  EXPECT_TRUE(Payload(out, ps, 0xC0) == ReadFile(audio));
}

// The value 6 falls to the default branch, which copies the good video, so that only the audio can
// make the run fail.
struct BadCase {
  const char* name;
  int video;  // 0 garbage, 1 empty, 2 truncated header, 3 no picture, 4 audio as video, 5 missing
  bool garbageAudio;
};

class MuxBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(MuxBadInput, FailsWithAnErrorEvent) {
  const BadCase& c = GetParam();
  const std::string good = VideoFixture(0);
  const std::string audio = AudioFixture(44100);
  std::string video = Path(std::string("bad_") + c.name + ".m1v");
  Bytes src = ReadFile(good);
  switch (c.video) {
    case 0: {
      Bytes g(5000);
      // Neighbouring bytes differ by 239 modulo 256, so two zeros never meet and no 00 00 01 start
      // code can occur.
      for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(i * 7919 + 13);
      WriteFile(video, g);
      break;
    }
    case 1: WriteFile(video, {}); break;
    // Nine bytes end inside the sequence header, whose fixed part takes 12 with its start code.
    case 2: WriteFile(video, Bytes(src.begin(), src.begin() + 9)); break;
    case 3: {
      // A sequence header with an end code but no GOP and no picture.
      Bytes h(src.begin(), src.begin() + 12);
      h.insert(h.end(), {0, 0, 1, 0xB7});
      WriteFile(video, h);
      break;
    }
    case 4: video = audio; break;
    case 5: video = Path("missing.m1v"); break;
    default: WriteFile(video, src); break;
  }
  std::string audioPath = audio;
  if (c.garbageAudio) {
    audioPath = Path("bad_audio.mp2");
    // Bytes of 0x55 contain no frame sync. A scan of audio without a sync succeeds with zero
    // frames, yet the whole run has to fail.
    WriteFile(audioPath, Bytes(3000, 0x55));
  }
  const std::string output = Path(std::string("bad_") + c.name + ".mpg");
  Job job;
  ZtMpegMux mux(&job.job);
  EXPECT_FALSE(mux.Run(video.c_str(), audioPath.c_str(), output.c_str(), kMuxMpeg1, FALSE));
  EXPECT_TRUE(job.events.Has(3)) << job.events.Text();
}

INSTANTIATE_TEST_SUITE_P(Inputs, MuxBadInput,
                         ::testing::Values(BadCase{"garbage", 0, false}, BadCase{"empty", 1, false},
                                           BadCase{"truncated", 2, false},
                                           BadCase{"no_picture", 3, false},
                                           BadCase{"audio_only", 4, false},
                                           BadCase{"missing", 5, false},
                                           BadCase{"garbage_audio", 6, true}),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                           return std::string(info.param.name);
                         });

// A plain TEST can share the suite name because the parameterised cases are registered as
// Inputs/MuxBadInput.
TEST(MuxBadInput, UnknownTypeFails) {
  Job job;
  ZtMpegMux mux(&job.job);
  EXPECT_FALSE(mux.Run(VideoFixture(0).c_str(), nullptr, Path("type9.mpg").c_str(), 9, FALSE));
  EXPECT_TRUE(job.events.Has(3));
}

// Answers TRUE for the first allowed questions and FALSE from then on. With 5 allowed, the sixth
// question is the first to be refused.
class StoppingJoblist : public ZtJoblist {
 public:
  StoppingJoblist(Events* events, int allowed)
      : ZtJoblist("stop", Collect, events, Path("jobtmp").c_str()), allowed_(allowed) {}
  BOOL ShouldContinue() override {
    ++asked_;
    return allowed_-- > 0;
  }
  // Counts refused questions too, and is public so that a full run can be measured.
  int asked_ = 0;

 private:
  int allowed_;
};

TEST(MuxCancel, AStopReportsFailureButLeavesAFinishedFile) {
  const std::string video = VideoFixture(1);
  const std::string audio = AudioFixture(48000);
  // Count the questions of a whole run, then stop during the scans and
  // during the last packing cycles.
  Events all;
  // This limit is far above what a run asks, so the first run is never stopped.
  StoppingJoblist counting(&all, 1 << 30);
  ZtMpegMux whole(&counting);
  ASSERT_TRUE(whole.Run(video.c_str(), audio.c_str(), Path("cancel_all.mpg").c_str(), kMuxDvd, FALSE));
  // The second limit assumes that a repeated run asks as often as the counted one. It must come
  // out above 5, or the finished file is not examined.
  for (int allowed : {5, counting.asked_ - 20}) {
    Events events;
    StoppingJoblist job(&events, allowed);
    const std::string output = Path("cancel_" + std::to_string(allowed) + ".mpg");
    ZtMpegMux mux(&job);
    EXPECT_FALSE(mux.Run(video.c_str(), audio.c_str(), output.c_str(), kMuxDvd, FALSE));
    EXPECT_TRUE(events.Has(3)) << events.Text();
    // Only the late stop has to leave a stream that is complete in form: whole sectors and an end
    // code.
    if (allowed > 5) {
      const Bytes out = ReadFile(output);
      EXPECT_EQ(0u, out.size() % 2048);
      EXPECT_TRUE(ParseProgramStream(out).endCode);
    }
  }
}

}  // namespace

namespace {

// A clip shorter than one second of pictures still gets a mux rate that
// carries its video in time.
TEST(MuxShortClip, RateCoversTheVideoOfAClipShorterThanOneSecond) {
  const std::string video =
      Fixture("v1_short.m1v",
              "-f lavfi -i testsrc=size=352x288:rate=25 -t 0.6 -c:v mpeg1video -b:v 1150k "
              "-g 12 -bf 2 -f mpeg1video",
              true);
  const Bytes es = ReadFile(video);
  // 0.6 seconds at 25 pictures per second make 15 pictures.
  const double seconds = 15 / 25.0;
  {
    ZtMpegMux mux(nullptr);
    MuxVideoInfo info;
    double startPts = 0;
    LONGLONG units = 0;
    const std::string index = Path("short.idx");
    ASSERT_TRUE(mux.ScanVideo(video.c_str(), index.c_str(), info, startPts, units,
                              static_cast<double>(es.size())));
    ASSERT_EQ(15u, info.pictures);
    // The peak is counted in units of 400 bits per second, with 5 percent tolerance. For 86250
    // bytes the average is 1150000 bits per second, so at least 2732 is needed; spreading the
    // bytes over a full second would give only 1725.
    EXPECT_GE(info.peakBitRate * 400.0, es.size() * 8 / seconds * 0.95);
  }
  for (int type : {kMuxMpeg1, kMuxMpeg2}) {
    Job job;
    ZtMpegMux mux(&job.job);
    const std::string output = Path("short_" + std::to_string(type) + ".mpg");
    ASSERT_TRUE(mux.Run(video.c_str(), nullptr, output.c_str(), type, FALSE)) << job.events.Text();
    // The pack rate must carry at least the average video rate: 86250 bytes in 0.6 seconds need a
    // mux rate of 2875.
    EXPECT_GE(mux.GetMuxRate() * 50.0, es.size() / seconds) << type;
    EXPECT_EQ(0u, mux.GetVideoUnderflows()) << type;
    const Parsed ps = ParseProgramStream(ReadFile(output));
    ASSERT_FALSE(ps.packs.empty());
    EXPECT_LT(ps.packs.back().scr, 2 * 27000000.0) << "packs follow the clip's own time";
  }
}

}  // namespace

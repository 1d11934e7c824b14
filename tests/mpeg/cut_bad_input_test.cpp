/*
 * Feeds the cutter damaged or unsuitable sources, outputs that cannot be created and stop
 * requests, and checks how each cut ends. Most cases must return 999 and raise event 3. Two kinds
 * of damage must be survived instead: a source ending inside a packet is cut up to that point, and
 * a packet that claims to reach into the next pack is shortened. The sources are built at run time
 * by altering good fixtures, so the rest of each stream stays valid.
 */
#include "cut_fixtures.h"

#include <mpeg/DemuxCutter.h>

using namespace cuttest;
using mpegtest::ReadFile;
using mpegtest::WriteFile;

namespace {

struct BadCase {
  const char* name;
  int make;  // how the source is made, see below
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class CutBadInput : public ::testing::TestWithParam<BadCase> {};

// Returns the path of the source to cut. Cases 0, 5 and 6 return a path of their own and write
// nothing; the others write their bytes to a file named after the case.
std::string MakeBadSource(const BadCase& c) {
  const std::string path = Path(std::string("bad_") + c.name + ".mpg");
  const Bytes good = ReadFile(SourcePath(kVob));
  switch (c.make) {
    case 0: return Path("no_such_source.mpg");
    case 1: WriteFile(path, {}); break;
    case 2: {
      Bytes g(200000);
      // A fixed seed gives the same garbage on every run. Bits 16 to 23 are taken because the low
      // bits of such a generator repeat after a few steps.
      uint32_t x = 12345;
      for (auto& b : g) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
      }
      WriteFile(path, g);
      break;
    }
    case 3: WriteFile(path, Bytes(good.begin(), good.begin() + 3000)); break;  // cut short
    case 4: {
      // Every GOP start code becomes a user-data start code.
      Bytes b = good;
      // One byte is changed in place, so all packet lengths still hold and the groups of pictures
      // are the only thing missing.
      for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB8) b[i + 3] = 0xB2;
      WriteFile(path, b);
      break;
    }
    case 5: return SourcePath(kAudioOnly);
    case 6: return mpegtest::VideoFixture(1);  // an elementary stream, no packs
    default: {
      // A whole stream cut inside a video packet while the range is open.
      const mpegtest::Parsed ps = mpegtest::ParseProgramStream(good);
      // The middle of the file doubles as the mark for "nothing found yet". The first video packet
      // behind it moves the cut to the middle of its payload; after that cut differs from the mark
      // and later packets are ignored.
      size_t cut = good.size() / 2;
      for (const auto& pk : ps.packs)
        for (const auto& pt : pk.packets)
          if (pt.id == 0xE0 && pt.offset > good.size() / 2 && cut == good.size() / 2)
            cut = pt.payloadOffset + pt.payloadBytes / 2;
      WriteFile(path, Bytes(good.begin(), good.begin() + static_cast<long>(cut)));
      break;
    }
  }
  return path;
}

TEST_P(CutBadInput, FailsWithAnErrorEvent) {
  const BadCase& c = GetParam();
  const std::string source = MakeBadSource(c);
  Job job;
  ZtMpegDemuxCutter cutter(&job.job);
  DWORD first = 0, last = 1000;
  int kind = 0, second = 0;
  const std::string video = Path(std::string("badcut_") + c.name + ".m2v");
  const std::string audio = Path(std::string("badcut_") + c.name + ".mp2");
  EXPECT_EQ(999, cutter.Cut(source.c_str(), video.c_str(), audio.c_str(), &first, &last, 1, &kind,
                            &second, true, true, false));
  EXPECT_TRUE(job.events.Has(3)) << job.events.Text();
}

// Make 7 is absent here because that source can be cut; it has its own test below.
INSTANTIATE_TEST_SUITE_P(Sources, CutBadInput,
                         ::testing::Values(BadCase{"missing", 0}, BadCase{"empty", 1},
                                           BadCase{"garbage", 2}, BadCase{"truncated", 3},
                                           BadCase{"no_gop", 4}, BadCase{"audio_only", 5},
                                           BadCase{"elementary", 6}),
                         [](const ::testing::TestParamInfo<BadCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(CutBadInput, ASourceCutInsideAPacketIsCutUpToWhereItEnds) {
  const std::string source = MakeBadSource(BadCase{"ends_in_packet", 7});
  const std::string video = Path("badcut_ends_in_packet.m2v");
  Job job;
  ZtMpegDemuxCutter cutter(&job.job);
  DWORD first = 0, last = 1000;
  int kind = 0, second = 0;
  ASSERT_EQ(0, cutter.Cut(source.c_str(), video.c_str(), nullptr, &first, &last, 1, &kind,
                          &second, true, true, true))
      << job.events.Text();
  EXPECT_EQ(1, job.events.Count("ends inside a packet")) << job.events.Text();
  // Whole pictures up to where the source ends, equal to the full source's.
  const std::vector<std::string>& full = SourceFrameHashes(SourcePath(kVob));
  const std::vector<std::string> out = FrameHashes(video);
  EXPECT_EQ(0u, first);
  // Both ends are read back after the cut, and their span must match the number of frames that
  // really decode.
  ASSERT_EQ(last - first + 1, out.size());
  // The file was cut near its middle, but pictures differ in size, so the bound on their number is
  // a loose third rather than a half.
  EXPECT_GT(out.size(), full.size() / 3);
  ASSERT_LT(out.size(), full.size());
  for (size_t k = 0; k < out.size(); ++k) EXPECT_EQ(full[k], out[k]) << "frame " << k;
  std::string log;
  EXPECT_TRUE(DecodesCleanly(video, &log)) << log;
}

TEST(CutBadInput, OutputsThatCannotBeCreatedAreReported) {
  const std::string nowhere = Path("no_such_folder/out.m2v");
  {
    // Opening the outputs separately must fail even though the audio path is usable. The block
    // gives this attempt its own job, so its event cannot satisfy the check at the end.
    Job job;
    ZtMpegDemuxCutter cutter(&job.job);
    EXPECT_FALSE(cutter.OpenOutputs(nowhere.c_str(), Path("ok.mp2").c_str()));
    EXPECT_TRUE(job.events.Has(3));
  }
  Job job;
  ZtMpegDemuxCutter cutter(&job.job);
  DWORD first = 0, last = 20;
  int kind = 0, second = 0;
  // The same bad path again, this time opened by Cut itself.
  EXPECT_EQ(999, cutter.Cut(SourcePath(kVob).c_str(), nowhere.c_str(), nullptr, &first, &last, 1,
                            &kind, &second, true, true, true));
  EXPECT_TRUE(job.events.Has(3));
}

TEST(CutPacks, APacketRunningIntoTheNextPackIsCutShortThere) {
  const std::string good = SourcePath(kDvd);
  Bytes b = ReadFile(good);
  // Lengthen the first navigation packet that has a pack after it.
  const mpegtest::Parsed ps = mpegtest::ParseProgramStream(b);
  ASSERT_GT(ps.packs.size(), 3u);
  size_t at = 0;
  // Starts at the second pack and leaves out the last, so there is a following pack to run into.
  // The search stops at the first hit, and at stays 0 if there is none.
  for (size_t k = 1; k + 1 < ps.packs.size() && !at; ++k)
    for (size_t i = ps.packs[k].offset; i + 6 < ps.packs[k + 1].offset; ++i)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xBF) at = i;
  ASSERT_GT(at, 0u);
  // The packet length is the two bytes after the start code, high byte first. A length of 980 (03
  // D4), for example, would become 1580 (06 2C). No bytes are inserted, so the next pack stays
  // where it was.
  const int length = ((b[at + 4] << 8) | b[at + 5]) + 600;
  b[at + 4] = static_cast<uint8_t>(length >> 8);
  b[at + 5] = static_cast<uint8_t>(length);
  const std::string bad = Path("long_nav.mpg");
  mpegtest::WriteFile(bad, b);
  Bytes outputs[2];
  // Run 0 cuts the good file and run 1 the altered one, so k is also the number of times the
  // message is expected.
  for (int k = 0; k < 2; ++k) {
    Job job;
    ZtMpegDemuxCutter cutter(&job.job);
    DWORD first = 0, last = 40;
    int kind = 0, second = 0;
    const std::string video = Path("long_nav_" + std::to_string(k) + ".m2v");
    ASSERT_EQ(0, cutter.Cut(k ? bad.c_str() : good.c_str(), video.c_str(), nullptr, &first, &last,
                            1, &kind, &second, true, true, true));
    EXPECT_EQ(k, job.events.Count("PACK found time = ")) << job.events.Text();
    outputs[k] = ReadFile(video);
  }
  // The damage sits in a navigation packet, so the video must come out byte for byte the same.
  EXPECT_TRUE(outputs[0] == outputs[1]);
}

class StoppingJoblist : public ZtJoblist {
 public:
  StoppingJoblist(Events* events, int allowed)
      : ZtJoblist("stop", Collect, events, Path("jobtmp").c_str()), allowed_(allowed) {}
  // Compares before it decrements: with 10 allowed, ten questions are answered yes and the
  // eleventh no.
  BOOL ShouldContinue() override { return allowed_-- > 0; }

 private:
  int allowed_;
};

TEST(CutCancel, AStopInEitherPassFailsTheCut) {
  const std::string source = SourcePath(kVob);
  // Count the questions of the video pass, then stop in each pass.
  Events countEvents;
  int asked = 0;
  {
    // Never stops the cut, only counts how often it asks.
    struct Counting : ZtJoblist {
      int* n;
      Counting(Events* e, int* count)
          : ZtJoblist("count", Collect, e, Path("jobtmp").c_str()), n(count) {}
      BOOL ShouldContinue() override {
        ++*n;
        return TRUE;
      }
    } counting(&countEvents, &asked);
    ZtMpegDemuxCutter cutter(&counting);
    DWORD first = 0, last = 90;
    int kind = 0, second = 0;
    ASSERT_EQ(0, cutter.Cut(source.c_str(), Path("cancel_v.m2v").c_str(), nullptr, &first, &last,
                            1, &kind, &second, true, true, true));
  }
  // The first limit runs out early in the video pass. The second outlasts that pass by ten
  // questions and so runs out in the audio pass. This needs the same source and range as the
  // counting run.
  for (int allowed : {10, asked + 10}) {
    Events events;
    StoppingJoblist job(&events, allowed);
    ZtMpegDemuxCutter cutter(&job);
    DWORD first = 0, last = 90;
    int kind = 0, second = 0;
    // Unlike the counting run, this one names an audio output, so that there is a second pass to
    // stop.
    EXPECT_EQ(999, cutter.Cut(source.c_str(), Path("cancel_v.m2v").c_str(),
                              Path("cancel_a.mp2").c_str(), &first, &last, 1, &kind, &second,
                              true, true, false))
        << "stopped after " << allowed;
    EXPECT_TRUE(events.Has(3)) << events.Text();
  }
}

}  // namespace

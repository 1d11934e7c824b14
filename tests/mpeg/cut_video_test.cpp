/*
 * Cuts frame ranges out of program streams and checks the video that comes out. Cut takes the
 * wanted range by pointer and writes back the range it really cut, so the checks compare the
 * output with the returned numbers and not with the request. The table-driven test compares
 * decoded frames with those of the source by hash. The other tests look at dropped B pictures,
 * empty ranges, ranges past the end and the choice between seeking and parsing.
 */
#include "cut_fixtures.h"

#include <mpeg/DemuxCutter.h>

using namespace cuttest;
using mpegtest::ReadFile;

namespace {

// One row of the table. first and last are the requested frames, counted from 0 in display order
// and both included; the cut may return others.
struct RangeCase {
  const char* name;
  Source source;
  DWORD first, last;
  int mode;
  int kind;         // source kind reported
  bool expectSeek;  // the range is reached by the bisection seek
};

// GoogleTest finds this by its name and signature and prints the case name in failures instead of
// the raw bytes of the struct.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class CutRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(CutRanges, PicturesDecodeEqualToTheSourceFrames) {
  const RangeCase& c = GetParam();
  const std::string source = SourcePath(c.source);
  // Outputs are named after the case, so no case finds the files of another. The check at the end
  // that no audio file exists depends on this.
  const std::string video = Path(std::string("cut_") + c.name + ".m2v");
  const std::string audio = Path(std::string("cut_") + c.name + ".mp2");
  Job job;
  ZtMpegDemuxCutter cutter(&job.job);
  DWORD first = c.first, last = c.last;
  // Both start at -1, which is neither expected value, so a kind that Cut never wrote would be
  // noticed.
  int kind = -1, second = -1;
  ASSERT_EQ(0, cutter.Cut(source.c_str(), video.c_str(), audio.c_str(), &first, &last, c.mode,
                          &kind, &second, true, true, true))
      << job.events.Text();
  EXPECT_EQ(c.kind, kind);
  EXPECT_EQ(0, second);
  // Exactly one seek event stands for true. None, or more than one, makes the comparison false.
  EXPECT_EQ(c.expectSeek, job.events.Count("Video Set Position") == 1) << job.events.Text();
  // An overlapping cut may only grow the range outwards to GOP borders. In the other mode it may
  // only shrink, with frame 0 as the one start that can equal the request.
  if (c.mode == ZtMpegDemuxCutter::kMatchOverlap) {
    EXPECT_LE(first, c.first);
    EXPECT_GE(last, c.last);
  } else {
    EXPECT_TRUE(first > c.first || first == 0) << first;
    EXPECT_LE(last, c.last);
  }

  const Bytes es = ReadFile(video);
  // Must stop the test, because the checks below index the first and last four bytes.
  ASSERT_GE(es.size(), 8u);
  // One sequence header at the start, one end code at the end, nothing of
  // the source's end codes in between.
  EXPECT_TRUE(es[0] == 0 && es[1] == 0 && es[2] == 1 && es[3] == 0xB3);
  EXPECT_EQ(1, CountCode(es, 0xB7));
  EXPECT_TRUE(es[es.size() - 4] == 0 && es[es.size() - 1] == 0xB7);
  // Counts coded pictures, while the hash list below counts decoded ones. Both must agree with the
  // returned range, so a picture that is present but can't be decoded shows up too.
  EXPECT_EQ(last - first + 1, mpegtest::PictureStarts(es).size());
  // The test for size before the subtraction makes a short file be searched whole; without it the
  // unsigned difference would wrap.
  if (cutter.GetProfile() == 4 && cutter.GetLevel() == 8) {
    // Main profile at main level: no sequence header just before the end.
    const size_t from = es.size() > 259 ? es.size() - 259 : 0;
    EXPECT_EQ(0, CountCode(Bytes(es.begin() + static_cast<long>(from), es.end()), 0xB3));
  }

  const std::vector<std::string>& src = SourceFrameHashes(source);
  const std::vector<std::string> out = FrameHashes(video);
  // Together these two fatal checks keep the loop in bounds: k ends at last - first, so the
  // highest source index used is last.
  ASSERT_EQ(last - first + 1, out.size());
  ASSERT_LT(last, src.size());
  for (DWORD k = 0; k < out.size(); ++k)
    EXPECT_EQ(src[first + k], out[k]) << "output frame " << k << " = source frame " << first + k;
  std::string log;
  EXPECT_TRUE(DecodesCleanly(video, &log)) << log;
  // A video-only cut leaves the audio output alone.
  EXPECT_FALSE(mpegtest::Exists(audio));
}

// The numbers in a row are first frame, last frame, mode and reported kind. In these rows the kind
// is 0 for the MPEG-1 source, 1 for the VCD and 2 for the others. Case names also become test
// names and file names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sources, CutRanges,
    ::testing::Values(RangeCase{"dvd_from_start", kDvd, 0, 40, 1, 2, false},
                      RangeCase{"dvd_open_gop", kDvd, 30, 55, 1, 2, false},
                      RangeCase{"dvd_inside", kDvd, 20, 80, 0, 2, false},
                      RangeCase{"vcd_middle", kVcd, 17, 64, 1, 1, false},
                      RangeCase{"mpeg1_tail", kMpeg1, 40, 74, 1, 0, false},
                      RangeCase{"vob_single_gop", kVob, 50, 52, 1, 2, false},
                      RangeCase{"long_seek", kLong, 420, 470, 1, 2, true},
                      RangeCase{"pts_bit_33", kHighPts, 5, 60, 1, 2, false},
                      RangeCase{"two_videos", kTwoVideos, 10, 50, 1, 2, false},
                      // frames that open GOPs show before their I picture
                      RangeCase{"dvd_leading_b_only", kDvd, 10, 11, 1, 2, false},
                      RangeCase{"dvd_one_leading_b", kDvd, 47, 47, 1, 2, false},
                      RangeCase{"dvd_ends_on_leading_b", kDvd, 20, 46, 1, 2, false},
                      RangeCase{"mplex_middle", kMplex, 20, 45, 1, 2, false},
                      RangeCase{"mplex_one_frame", kMplex, 27, 27, 1, 2, false},
                      RangeCase{"across_pts_wrap", kPtsWrap, 30, 60, 1, 2, false},
                      RangeCase{"after_pts_wrap", kPtsWrap, 70, 90, 1, 2, false}),
    [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

TEST(CutVideo, AnOpenFirstGopLosesItsLeadingBPictures) {
  const std::string source = SourcePath(kDvd);
  const std::string video = Path("cut_leading_b.m2v");
  Job job;
  ZtMpegDemuxCutter cutter(&job.job);
  DWORD first = 26, last = 30;
  int kind = 0;
  ASSERT_EQ(0, cutter.Cut(source.c_str(), video.c_str(), nullptr, &first, &last, 1, &kind, &kind,
                          true, true, true));
  EXPECT_EQ(0, kind);  // one variable for both kinds ends as 0
  // Two are expected because the source is encoded with two B pictures between reference pictures.
  EXPECT_EQ(2, job.events.Count("Skip B")) << job.events.Text();
  EXPECT_EQ(2, cutter.GetDroppedBCount());
  const Bytes es = ReadFile(video);
  const std::vector<GopHeader> gops = GopHeaders(es);
  ASSERT_FALSE(gops.empty());
  // 0x40 is the closed-GOP flag, the first bit below the time code. It becomes true once the B
  // pictures that referred back are gone.
  EXPECT_TRUE(gops[0].word & 0x40) << "the first GOP is marked closed";
  // The I picture now comes first in display order: temporal references of
  // the first GOP start at 0 and are all distinct.
  const std::vector<size_t> pics = mpegtest::PictureStarts(es);
  // Only pictures in front of the second GOP header belong to the first GOP; with a single GOP the
  // end of the data is the limit.
  const size_t end = gops.size() > 1 ? gops[1].offset : es.size();
  std::vector<int> refs;
  // The temporal reference is ten bits: the whole byte after the start code and the top two bits
  // of the next. Bytes 00 80 give 0 * 4 + 2 = 2.
  for (size_t p : pics)
    if (p < end) refs.push_back(es[p + 4] * 4 + (es[p + 5] >> 6));
  ASSERT_FALSE(refs.empty());
  EXPECT_EQ(0, refs[0]);
  std::vector<int> sorted = refs;
  std::sort(sorted.begin(), sorted.end());
  // After sorting, value k at place k proves that there are neither gaps nor duplicates. Numbers
  // left as they were before the drop would start with a gap.
  for (size_t k = 0; k < sorted.size(); ++k) EXPECT_EQ(static_cast<int>(k), sorted[k]);
}

// Frames 27 to 33 are seven frames, fewer than a GOP of 12, so in mode 0 nothing can be kept. This
// counts as success and not as an error.
TEST(CutVideo, RangesThatHoldNoWholeGopWriteNothing) {
  const std::string source = SourcePath(kVob);
  struct Case {
    DWORD first, last;
    int mode;
  } cases[] = {{27, 33, 0}};
  for (const Case& c : cases) {
    Job job;
    ZtMpegDemuxCutter cutter(&job.job);
    const std::string video = Path("cut_nothing.m2v");
    DWORD first = c.first, last = c.last;
    int kind = 0, second = 0;
    EXPECT_EQ(0, cutter.Cut(source.c_str(), video.c_str(), nullptr, &first, &last, c.mode, &kind,
                            &second, true, false, true));
    EXPECT_EQ(c.first, first);
    // An empty range is returned as last = first - 1, here 27 and 26. The sum is done in unsigned
    // arithmetic, so it gives 0 even where last would wrap below zero.
    EXPECT_EQ(0u, last - first + 1) << "empty range";
    EXPECT_EQ(0, cutter.GetGopCount());
    EXPECT_EQ(0u, mpegtest::PictureStarts(ReadFile(video)).size());
  }
}

// The source has about 100 frames, so 5000 lies far behind it. Unlike a range without a whole GOP,
// this must return an error in both modes and report it exactly once.
TEST(CutVideo, RangesPastTheEndFail) {
  const std::string source = SourcePath(kVob);
  for (int mode : {0, 1}) {
    Job job;
    ZtMpegDemuxCutter cutter(&job.job);
    const std::string video = Path("cut_past_end.m2v");
    DWORD first = 5000, last = 6000;
    int kind = 0, second = 0;
    EXPECT_NE(0, cutter.Cut(source.c_str(), video.c_str(), nullptr, &first, &last, mode, &kind,
                            &second, true, false, true))
        << mode;
    EXPECT_EQ(1, job.events.Count("past the end")) << job.events.Text();
  }
}

// Uses the same 600-frame source as the long_seek case, but starts at frame 250 instead of 420.
// The absence of a seek event shows that the cutter read on from the start.
TEST(CutVideo, LongSourceBelowTheSeekThresholdIsParsedFromItsStart) {
  const std::string source = SourcePath(kLong);
  Job job;
  ZtMpegDemuxCutter cutter(&job.job);
  DWORD first = 250, last = 260;
  int kind = 0, second = 0;
  ASSERT_EQ(0, cutter.Cut(source.c_str(), Path("cut_noseek.m2v").c_str(), nullptr, &first, &last,
                          1, &kind, &second, true, true, true));
  EXPECT_EQ(0, job.events.Count("Set Position"));
  EXPECT_LE(first, 250u);
  EXPECT_GE(last, 260u);
}

}  // namespace

/*
 * Cuts picture ranges out of MPEG program streams and checks the audio that comes with them. The
 * parameterized test makes one cut per source and compares the output frame by frame with the
 * source's own audio, allowing silence only at the start. The merge tests open the outputs once,
 * append several cuts through the same cutter and close them at the end. There the audio error
 * left by one cut is carried into the next, so the order of the cuts matters.
 */
#include "cut_fixtures.h"

#include <mpeg/DemuxCutter.h>

#include <cmath>

using namespace cuttest;
using mpegtest::ReadFile;

namespace {

// Splits an output audio stream into frames found in the source (their
// index there) and frames that are not (-1, silence).
std::vector<int> MatchFrames(const std::vector<Bytes>& out, const std::vector<Bytes>& src) {
  std::vector<int> at;
  // The search resumes behind the last hit, so that identical source frames map to successive
  // indexes and not all to the first of them.
  size_t next = 0;
  for (const Bytes& f : out) {
    int found = -1;
    for (size_t k = next; k < src.size(); ++k)
      if (src[k] == f) {
        found = static_cast<int>(k);
        next = k + 1;
        break;
      }
    at.push_back(found);
  }
  return at;
}

struct AudioCase {
  const char* name;
  Source source;
  DWORD first, last;
  // An audio frame holds 1152 samples, so at 48000 Hz it lasts 0.024 s.
  double secondsPerFrame;
  int silentAtLeast;  // leading silent frames expected
};

// Lets googletest print the case by name instead of dumping its bytes.
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }

class CutAudio : public ::testing::TestWithParam<AudioCase> {};

TEST_P(CutAudio, FramesAreTheSourceBytesInStepWithTheVideo) {
  const AudioCase& c = GetParam();
  const std::string source = SourcePath(c.source);
  const std::string video = Path(std::string("cuta_") + c.name + ".m2v");
  const std::string audio = Path(std::string("cuta_") + c.name + ".mp2");
  Job job;
  ZtMpegDemuxCutter cutter(&job.job);
  // Cut takes the range by pointer, so the length below is computed from the values after the
  // call, not from the case.
  DWORD first = c.first, last = c.last;
  int kind = 0, second = 0;
  ASSERT_EQ(0, cutter.Cut(source.c_str(), video.c_str(), audio.c_str(), &first, &last, 1, &kind,
                          &second, true, true, false))
      << job.events.Text();
  EXPECT_EQ(1, job.events.Count(" FR(25.000) Video(")) << job.events.Text();

  const std::vector<Bytes> src = SplitAudio(SourceAudio(source));
  const Bytes outBytes = ReadFile(audio);
  const std::vector<Bytes> out = SplitAudio(outBytes);
  ASSERT_FALSE(out.empty());
  // The frame sizes must add up to the file size, which rules out stray bytes between or after the
  // frames.
  size_t total = 0;
  for (const Bytes& f : out) total += f.size();
  EXPECT_EQ(outBytes.size(), total) << "the output is whole frames";

  const std::vector<int> at = MatchFrames(out, src);
  int silent = 0;
  while (silent < static_cast<int>(at.size()) && at[silent] < 0) ++silent;
  EXPECT_GE(silent, c.silentAtLeast);
  EXPECT_EQ(silent, cutter.GetSilentFramesWritten());
  // Once the leading silence is over, every frame must come from the source, each directly
  // following the one before: no gap, repeat or silence in between.
  for (size_t k = static_cast<size_t>(silent); k < at.size(); ++k) {
    ASSERT_GE(at[k], 0) << "frame " << k << " is not from the source";
    if (k > static_cast<size_t>(silent)) {
      EXPECT_EQ(at[k - 1] + 1, at[k]) << "frame " << k;
    }
  }
  // Audio and video last equally long, within one audio frame.
  const double videoSeconds = (last - first + 1) / 25.0;
  const double audioSeconds = out.size() * c.secondsPerFrame;
  EXPECT_LT(std::fabs(audioSeconds - videoSeconds), c.secondsPerFrame)
      << audioSeconds << " s of audio for " << videoSeconds << " s of video";
  std::string log;
  EXPECT_TRUE(DecodesCleanly(audio, &log)) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CutAudio,
    ::testing::Values(AudioCase{"dvd_48k", kDvd, 30, 70, 1152 / 48000.0, 0},
                      AudioCase{"vcd_44k", kVcd, 10, 60, 1152 / 44100.0, 0},
                      AudioCase{"mpeg1_32k", kMpeg1, 0, 50, 1152 / 32000.0, 0},
                      AudioCase{"late_audio", kLateAudio, 0, 40, 1152 / 48000.0, 18},
                      AudioCase{"across_pts_wrap", kPtsWrap, 30, 70, 1152 / 48000.0, 0}),
    [](const ::testing::TestParamInfo<AudioCase>& info) { return std::string(info.param.name); });

// Merge mode over many clips: the audio error is carried from cut to cut,
// so that the merged streams never drift apart.
TEST(CutMerge, FiftyCutsStayInStepAndMakeOneValidStream) {
  const std::string source = SourcePath(kVob);
  const std::string video = Path("merge50.m2v");
  const std::string audio = Path("merge50.mp2");
  const double spf = 1152 / 48000.0;
  Job job;
  ZtMpegDemuxCutter cutter(&job.job);
  ASSERT_TRUE(cutter.OpenOutputs(video.c_str(), audio.c_str()));
  DWORD pictures = 0;
  double worst = 0.0;
  for (int k = 0; k < 50; ++k) {
    // The starts jump around within the first 80 pictures and the lengths run from 4 to 12. For k
    // = 7 the range is 11 to 21, which is 11 pictures.
    DWORD first = static_cast<DWORD>((k * 13) % 80), last = first + 3 + static_cast<DWORD>(k % 9);
    int kind = 0, second = 0;
    // The paths are null because the outputs are already open. The two conditions mark the first
    // and the last cut of the merged stream.
    ASSERT_EQ(0, cutter.Cut(source.c_str(), nullptr, nullptr, &first, &last, 1, &kind, &second,
                            k == 0, k == 49, false))
        << "cut " << k << "\n"
        << job.events.Text();
    pictures += last - first + 1;
    ASSERT_EQ(static_cast<int>(pictures), cutter.GetPictureCount());
    // Positive when the audio is ahead. It is measured over everything written so far, so small
    // errors of the same sign would add up and show here.
    const double drift = cutter.GetAudioFrameCount() * spf - pictures / 25.0;
    worst = std::max(worst, std::fabs(drift));
    EXPECT_LT(std::fabs(drift), spf) << "after cut " << k;
  }
  ASSERT_TRUE(cutter.CloseOutputs());
  EXPECT_LT(worst, spf / 2) << "worst drift over the cuts";

  const Bytes es = ReadFile(video);
  ASSERT_GE(es.size(), 8u);
  // The merged stream must open with a sequence header (00 00 01 B3) and hold a single sequence
  // end code (B7), in its last four bytes. An end code after each cut would split it into several
  // sequences.
  EXPECT_TRUE(es[0] == 0 && es[1] == 0 && es[2] == 1 && es[3] == 0xB3);
  EXPECT_EQ(1, CountCode(es, 0xB7));
  EXPECT_TRUE(es[es.size() - 4] == 0 && es[es.size() - 1] == 0xB7);
  EXPECT_EQ(pictures, mpegtest::PictureStarts(es).size());
  // Every GOP's time code counts the pictures before it.
  const std::vector<size_t> pics = mpegtest::PictureStarts(es);
  for (const GopHeader& g : GopHeaders(es)) {
    // The picture offsets are sorted, so the position of the first one at or behind the header is
    // the number of pictures before it.
    const size_t before = static_cast<size_t>(
        std::lower_bound(pics.begin(), pics.end(), g.offset) - pics.begin());
    EXPECT_EQ(before, TimeCodeFrames(g.word, 25)) << "GOP at " << g.offset;
  }
  EXPECT_EQ(pictures, FrameHashes(video).size());
  std::string log;
  EXPECT_TRUE(DecodesCleanly(video, &log)) << log;
  EXPECT_TRUE(DecodesCleanly(audio, &log)) << log;
  EXPECT_EQ(1, job.events.Count("Demux : video gop count = "));
}

TEST(CutMerge, AShortfallBeyondTheSourcesStartIsFilledWithSilence) {
  const std::string video = Path("merge_short.m2v");
  const std::string audio = Path("merge_short.mp2");
  const double spf = 1152 / 48000.0;
  Job job;
  ZtMpegDemuxCutter cutter(&job.job);
  ASSERT_TRUE(cutter.OpenOutputs(video.c_str(), audio.c_str()));
  // The first clip's audio ends after one second of its two.
  DWORD first = 0, last = 47;
  int kind = 0, second = 0;
  ASSERT_EQ(0, cutter.Cut(SourcePath(kShortAudio).c_str(), nullptr, nullptr, &first, &last, 1,
                          &kind, &second, true, false, false));
  // Kept now because first and last are reused for the second clip.
  const DWORD pictures1 = last - first + 1;
  EXPECT_GT(cutter.GetAudioErrorSum(), 0.5);
  first = 0;
  last = 30;
  ASSERT_EQ(0, cutter.Cut(SourcePath(kVob).c_str(), nullptr, nullptr, &first, &last, 1, &kind,
                          &second, false, true, false));
  EXPECT_EQ(1, job.events.Count("Left boundary over ")) << job.events.Text();
  EXPECT_EQ(1, job.events.Count("frame of dummy sound added"));
  // 20 frames of 0.024 s are 0.48 s, in line with the shortfall carried over from the first clip.
  EXPECT_GT(cutter.GetSilentFramesWritten(), 20);
  const double drift =
      cutter.GetAudioFrameCount() * spf - (pictures1 + last - first + 1) / 25.0;
  EXPECT_LT(std::fabs(drift), spf);
  ASSERT_TRUE(cutter.CloseOutputs());
  std::string log;
  EXPECT_TRUE(DecodesCleanly(audio, &log)) << log;
}

}  // namespace

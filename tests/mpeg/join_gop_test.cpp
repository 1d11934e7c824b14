/*
 * Appends streams to a destination file with the joiner and checks the result byte by byte and
 * frame by frame. Append changes its destination in place, so the tests work on copies of the
 * shared fixtures. For video it rewrites GOP time codes, end codes and sequence headers, while
 * audio and program streams must come out as a plain concatenation. Failures are expected as a
 * false result together with an event that Has(3) finds. The last test feeds the joiner with
 * pieces made by the cutter.
 */
#include "cut_fixtures.h"

#include <mpeg/DemuxCutter.h>
#include <mpeg/GopJoiner.h>

using namespace cuttest;
using mpegtest::ReadFile;
using mpegtest::WriteFile;

namespace {

// 25 frames per second video elementary streams ending with an end code.
std::string Piece(int seconds) {
  // 10 seconds give 250 pictures and 2 seconds give 50, the numbers behind the totals of 300
  // below. The final true has Fixture append the end code.
  return mpegtest::Fixture("join_" + std::to_string(seconds) + ".m2v",
                           "-f lavfi -i testsrc=rate=25:size=176x144 -t " +
                               std::to_string(seconds) +
                               " -c:v mpeg2video -b:v 300k -g 12 -bf 2 -f mpeg2video",
                           true);
}

// Append writes into its destination. Passing a fixture directly would spoil it for later tests,
// since fixtures are made once and reused.
std::string Copy(const std::string& from, const std::string& name) {
  const std::string path = Path(name);
  WriteFile(path, ReadFile(from));
  return path;
}

// The frame rate code of an MPEG sequence header, where 3 stands for 25 frames per second and 4
// for 29.97.
constexpr int kCode25 = 3;
// Bits per second, the same as the 300k that Piece is encoded with.
constexpr int kBitRate = 300000;

TEST(JoinVideo, JoinedStreamStaysOneValidStreamWithContinuingTimeCodes) {
  const Bytes a = ReadFile(Piece(10));
  const Bytes b = ReadFile(Piece(2));
  const std::string dest = Copy(Piece(10), "joined.m2v");
  Job job;
  ZtMpegGopJoiner joiner(&job.job, kCode25, kBitRate);
  ASSERT_TRUE(joiner.Append(dest.c_str(), Piece(2).c_str(), 1)) << job.events.Text();
  // The counter covers the whole destination, 250 pictures already there plus 50 appended, and not
  // just the piece.
  EXPECT_EQ(300u, joiner.GetPictureCounter());
  const Bytes out = ReadFile(dest);

  // The destination's end code became four zero bytes; the piece's own end
  // code ends the stream.
  ASSERT_GT(out.size(), a.size());
  // Bytes(4, 0) with round brackets is four zero bytes; braces would make the two bytes 4 and 0.
  // Zero bytes are legal stuffing in front of a start code, so the size of the old part stays
  // a.size().
  EXPECT_EQ(Bytes(4, 0), Bytes(out.begin() + static_cast<long>(a.size()) - 4,
                               out.begin() + static_cast<long>(a.size())));
  EXPECT_EQ(1, CountCode(out, 0xB7));
  EXPECT_TRUE(out[out.size() - 4] == 0 && out[out.size() - 1] == 0xB7);
  // The piece's sequence headers are gone.
  EXPECT_EQ(CountCode(a, 0xB3), CountCode(out, 0xB3));
  // The first joined GOP is closed and reads 00:00:10 and 0 pictures; every
  // GOP's time code counts the pictures before it.
  const std::vector<GopHeader> gops = GopHeaders(out);
  const std::vector<size_t> pics = mpegtest::PictureStarts(out);
  EXPECT_EQ(300u, pics.size());
  bool firstJoined = true;
  for (const GopHeader& g : gops) {
    // Picture offsets are in rising order, so the position lower_bound finds is the number of
    // pictures in front of this GOP header. At the first joined GOP it is 250.
    const size_t before =
        static_cast<size_t>(std::lower_bound(pics.begin(), pics.end(), g.offset) - pics.begin());
    EXPECT_EQ(before, TimeCodeFrames(g.word, 25)) << "GOP at " << g.offset;
    if (g.offset >= a.size() && firstJoined) {
      firstJoined = false;
      // Shifting out the seven low bits leaves the 25-bit time code: pictures in bits 0 to 5,
      // seconds from bit 6, the marker at bit 12. 250 pictures at 25 per second are 10 seconds and
      // 0 pictures.
      EXPECT_EQ((1u << 12) | (10u << 6), g.word >> 7) << "00:00:10 and 0 pictures";
      EXPECT_TRUE(g.word & 0x40);
    }
  }
  // Without this the check inside the loop could pass by never being reached.
  EXPECT_FALSE(firstJoined);

  const std::vector<std::string> whole = FrameHashes(dest);
  const std::vector<std::string> tail = FrameHashes(Piece(2));
  ASSERT_EQ(300u, whole.size());
  // The piece decoded alone must equal the last 50 frames of the joined file. The fatal size check
  // above keeps 250 + k in range.
  for (size_t k = 0; k < tail.size(); ++k) EXPECT_EQ(tail[k], whole[250 + k]) << k;
  std::string log;
  EXPECT_TRUE(DecodesCleanly(dest, &log)) << log;
}

TEST(JoinVideo, PieceEndsAtItsFirstEndCodeAndRepeatedGopCodesCollapse) {
  Bytes b = ReadFile(Piece(2));
  // A GOP start code repeated in front of the first GOP header word.
  const std::vector<GopHeader> gops = GopHeaders(b);
  ASSERT_FALSE(gops.empty());
  // Inserting after the four bytes of the start code gives 00 00 01 B8 00 00 01 B8 and then the
  // header word. The offsets in gops are out of date from here on; only its size is used later.
  b.insert(b.begin() + static_cast<long>(gops[0].offset) + 4, {0, 0, 1, 0xB8});
  // Everything after the piece's end code must stay out.
  const Bytes extra = ReadFile(Piece(2));
  b.insert(b.end(), extra.begin(), extra.end());
  const std::string piece = Path("join_odd_piece.m2v");
  WriteFile(piece, b);
  const std::string dest = Copy(Piece(10), "joined_odd.m2v");
  Job job;
  ZtMpegGopJoiner joiner(&job.job, kCode25, kBitRate);
  ASSERT_TRUE(joiner.Append(dest.c_str(), piece.c_str(), 1));
  const Bytes out = ReadFile(dest);
  // 250 + 50: the further 50 pictures behind the piece's end code would make it 350.
  EXPECT_EQ(300u, mpegtest::PictureStarts(out).size());
  // CountCode counts bare start codes, so a repeated code left in the output would raise the
  // number by one.
  EXPECT_EQ(static_cast<int>(GopHeaders(ReadFile(Piece(10))).size() + gops.size()),
            CountCode(out, 0xB8));
  std::string log;
  EXPECT_TRUE(DecodesCleanly(dest, &log)) << log;
}

// The destinations get names without an extension, so the joiner can't tell the kind from the
// name. The program pair differs in picture size and bit rate, which must make no difference to a
// plain append.
TEST(JoinOther, AudioAndProgramStreamsAreAppendedByteForByte) {
  struct Case {
    const char* name;
    std::string first, second;
  } cases[] = {
      {"audio", mpegtest::AudioFixture(48000), mpegtest::AudioFixture(48000, 1)},
      {"program", SourcePath(kVob), SourcePath(kDvd)},
  };
  for (const Case& c : cases) {
    const std::string dest = Copy(c.first, std::string("joined_") + c.name);
    Job job;
    ZtMpegGopJoiner joiner(&job.job, kCode25, kBitRate);
    ASSERT_TRUE(joiner.Append(dest.c_str(), c.second.c_str(), 1)) << c.name;
    Bytes expected = ReadFile(c.first);
    const Bytes second = ReadFile(c.second);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(expected == ReadFile(dest)) << c.name;
    EXPECT_FALSE(job.events.Has(3)) << job.events.Text();
  }
}

// One content is foreign data with a RIFF tag, the other is too short to hold even one start code.
TEST(JoinOther, DestinationOfNoKnownKindFailsAndIsLeftAlone) {
  const Bytes junk = {'R', 'I', 'F', 'F', 1, 2, 3, 4, 5, 6, 7, 8};
  for (const Bytes& content : {junk, Bytes{0, 0}}) {
    const std::string dest = Path("join_junk.bin");
    WriteFile(dest, content);
    Job job;
    ZtMpegGopJoiner joiner(&job.job, kCode25, kBitRate);
    EXPECT_FALSE(joiner.Append(dest.c_str(), Piece(2).c_str(), 1));
    EXPECT_TRUE(job.events.Has(3));
    EXPECT_TRUE(content == ReadFile(dest));
  }
}

TEST(JoinFailures, AreReportedThroughTheErrorEvent) {
  struct Case {
    const char* name;
    std::string dest, piece;
  } cases[] = {
      {"missing destination", Path("no_such_dest.m2v"), Piece(2)},
      {"missing piece", Copy(Piece(2), "join_f1.m2v"), Path("no_such_piece.m2v")},
      {"empty piece name", Copy(Piece(2), "join_f2.m2v"), ""},
      {"piece without pack", Copy(SourcePath(kVob), "join_f3.mpg"), Piece(2)},
  };
  for (const Case& c : cases) {
    const Bytes before = mpegtest::Exists(c.dest) ? ReadFile(c.dest) : Bytes();
    Job job;
    ZtMpegGopJoiner joiner(&job.job, kCode25, kBitRate);
    EXPECT_FALSE(joiner.Append(c.dest.c_str(), c.piece.c_str(), 1)) << c.name;
    EXPECT_TRUE(job.events.Has(3)) << c.name;
    // The content check runs only for the piece without a pack. The missing destination has
    // nothing to compare, and the two cases whose piece can't be opened are left out by name.
    if (!before.empty() && std::string(c.name) != "missing piece" &&
        std::string(c.name) != "empty piece name") {
      EXPECT_TRUE(before == ReadFile(c.dest)) << c.name;
    }
  }
}

TEST(JoinTimeCodes, FramesAndTimeCodesConvertBothWays) {
  // Only the conversions are called, which is why no job is given.
  ZtMpegGopJoiner joiner(nullptr, 4, kBitRate);  // 29.97: 30 whole frames
  // Values on both sides of a carry: 29 and 30 around a second, 1799 is 00:00:59 and 29 pictures,
  // 108000 is one hour, and 2591999 is the last frame of a day.
  for (DWORD frames : {0u, 29u, 30u, 1799u, 108000u, 2591999u}) {
    // MakeTimeCode returns the 25-bit code alone, while ReadGopFrame expects the whole header
    // word. The shift by 7 makes room for the flags below the code.
    const DWORD word = joiner.MakeTimeCode(frames) << 7;
    EXPECT_EQ(frames, joiner.ReadGopFrame(word)) << frames;
    EXPECT_TRUE(word & (1u << 19)) << "marker bit";
  }
  // Hours wrap after a day.
  EXPECT_EQ(0u, joiner.ReadGopFrame(joiner.MakeTimeCode(24u * 3600u * 30u) << 7));
}

}  // namespace

namespace {

// What the smart targets do: cut stretches into pieces, then append them.
TEST(JoinCutPieces, CutPiecesJoinIntoTheSourceFramesOfBothRanges) {
  const std::string source = SourcePath(kVob);
  const std::string first = Path("piece_a.m2v"), second = Path("piece_b.m2v");
  Job job;
  // Cut replaces these with the frames it really wrote, and all index arithmetic below relies on
  // the new values.
  DWORD a0 = 0, a1 = 40, b0 = 60, b1 = 95;
  int kind = 0, second_kind = 0;
  {
    // Each cutter lives in a block of its own, so it is destroyed before the joiner opens the
    // pieces.
    ZtMpegDemuxCutter cutter(&job.job);
    ASSERT_EQ(0, cutter.Cut(source.c_str(), first.c_str(), nullptr, &a0, &a1, 1, &kind,
                            &second_kind, true, false, true));
  }
  {
    ZtMpegDemuxCutter cutter(&job.job);
    ASSERT_EQ(0, cutter.Cut(source.c_str(), second.c_str(), nullptr, &b0, &b1, 1, &kind,
                            &second_kind, false, true, true));
  }
  ZtMpegGopJoiner joiner(&job.job, kCode25, 1000000);
  ASSERT_TRUE(joiner.Append(first.c_str(), second.c_str(), 1)) << job.events.Text();
  const std::vector<std::string>& src = SourceFrameHashes(source);
  const std::vector<std::string> out = FrameHashes(first);
  ASSERT_EQ((a1 - a0 + 1) + (b1 - b0 + 1), out.size());
  for (DWORD k = 0; k <= a1 - a0; ++k) EXPECT_EQ(src[a0 + k], out[k]) << k;
  // The second piece starts in the output right after the a1 - a0 + 1 frames of the first,
  // whatever gap lies between the two ranges in the source.
  for (DWORD k = 0; k <= b1 - b0; ++k) EXPECT_EQ(src[b0 + k], out[a1 - a0 + 1 + k]) << k;
  std::string log;
  EXPECT_TRUE(DecodesCleanly(first, &log)) << log;
}

}  // namespace

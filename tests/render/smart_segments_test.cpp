// Smart planning: which frames of an edit are copied and which rendered.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <engine/ZtClip.h>
#include <engine/ZtFile.h>
#include <engine/ZtJoblist.h>
#include <engine/ZtMpegFile.h>
#include <render/SmartSegments.h>
#include <render/ZtDShowEditTarget.h>

namespace {

// Clips take their times in seconds, so frame numbers are divided by this rate; the planner's
// range and its segments stay in frames.
constexpr double kRate = 30.0;

// Objects on a 30 fps timeline, given in frames.
struct Obj {
  // The end is exclusive: 150 to 151 is a single frame.
  int from, to;
  bool copyable;  // a plain file clip whose file may be copied
};

// Runs the planner over the given objects and returns its segments as text, such as "R0-31 C31-269
// R269-300 ". S and E are the edit range in frames; main holds the clips of the track, forced the
// objects that have to be rendered.
std::string Plan(const ZtSmartPolicy& policy, double S, double E, const std::vector<Obj>& main,
                 const std::vector<Obj>& forced) {
  // The two files are told apart by address alone: the planner's copy test below says yes to the
  // first and no to the other.
  ZtFile copyable(nullptr), other(nullptr);
  // Owns the clips while the planner works with raw pointers to them. Growing the vector moves the
  // owners, not the clips, so pointers handed out earlier stay valid. It is declared after the
  // files, so the clips are destroyed before the files they point to.
  std::vector<std::unique_ptr<ZtClip>> owned;
  auto make = [&](const Obj& o) {
    auto clip = std::make_unique<ZtClip>(ZtTrackVideo, o.from / kRate, o.to / kRate);
    clip->m_pFile = o.copyable ? &copyable : &other;
    clip->m_dFrameRate = kRate;
    owned.push_back(std::move(clip));
    return static_cast<ZtEditObj*>(owned.back().get());
  };
  std::vector<ZtEditObj*> v, r;
  for (const Obj& o : main) v.push_back(make(o));
  for (const Obj& o : forced) r.push_back(make(o));
  ZtSmartPlanner planner(policy, [&](ZtFile* f) { return f == &copyable; });
  ZtSmartSegments segments;
  planner.BuildSegments(S, E, v, r, segments);
  std::ostringstream out;
  for (const ZtSmartSegment& s : segments) {
    out << (s.render ? "R" : "C") << s.start << "-" << s.end << " ";
    // A copy segment always names the clip it copies from.
    if (!s.render && (s.clip == nullptr || s.clip->m_pFile != &copyable)) out << "(no clip) ";
  }
  return out.str();
}

struct PlanCase {
  const char* what;
  ZtSmartKind kind;
  double S, E;
  std::vector<Obj> main, forced;
  const char* expected;
};

TEST(SmartPlanner, PlansEveryCase) {
  // For Avi a clip gives up 31 frames at either end, the margin of 30 and one more. Of 91 frames
  // 29 would remain, under the minimum of 30, so all are rendered; of 92 exactly 30 remain and are
  // copied. A title at 50 to 60 grows to 50..80 and is rendered as 49 to 81; the 18 frames left
  // between 31 and 49 are too few and join the render. With 60-frame margins the same sums give
  // 61, and 181 frames leave 59, again one too few.
  const PlanCase cases[] = {
      {"no objects", ZtSmartKind::Avi, 0, 300, {}, {}, "R0-300 "},
      {"one copyable 300-frame clip", ZtSmartKind::Avi, 0, 300, {{0, 300, true}}, {},
       "R0-31 C31-269 R269-300 "},
      {"a 91-frame clip is rendered whole", ZtSmartKind::Avi, 0, 91, {{0, 91, true}}, {},
       "R0-91 "},
      {"a 92-frame clip keeps one copied stretch", ZtSmartKind::Avi, 0, 92, {{0, 92, true}}, {},
       "R0-31 C31-61 R61-92 "},
      {"a clip that cannot be copied", ZtSmartKind::Avi, 0, 300, {{0, 300, false}}, {},
       "R0-300 "},
      // The one-frame title at 150 claims 150..180 and splits the copy.
      {"a one-frame title is widened to the right", ZtSmartKind::Avi, 0, 300, {{0, 300, true}},
       {{150, 151, false}}, "R0-31 C31-149 R149-181 C181-269 R269-300 "},
      // At the end there is no room on the right: it grows to the left.
      {"a title at the very end grows left", ZtSmartKind::Avi, 0, 300, {{0, 300, true}},
       {{299, 300, false}}, "R0-31 C31-269 R269-300 "},
      {"a part shorter than the minimum goes to rendering", ZtSmartKind::Avi, 0, 300,
       {{0, 300, true}}, {{50, 60, false}}, "R0-81 C81-269 R269-300 "},
      {"a gap in the main track is rendered", ZtSmartKind::Avi, 0, 300,
       {{0, 100, true}, {200, 300, true}}, {}, "R0-31 C31-69 R69-231 C231-269 R269-300 "},
      {"storyboard frames around a clip", ZtSmartKind::Avi, 0, 400,
       {{0, 50, false}, {50, 350, true}, {350, 400, false}}, {},
       "R0-81 C81-319 R319-400 "},
      {"MPEG margins are 60 frames", ZtSmartKind::Mpeg, 0, 300, {{0, 300, true}}, {},
       "R0-61 C61-239 R239-300 "},
      {"a 181-frame MPEG clip is rendered whole", ZtSmartKind::Mpeg, 0, 181, {{0, 181, true}},
       {}, "R0-181 "},
      {"the edit range clips the objects", ZtSmartKind::Avi, 100, 400, {{0, 400, true}}, {},
       "R100-131 C131-369 R369-400 "},
      {"network: 60-frame margins", ZtSmartKind::Net, 0, 400, {{0, 400, true}}, {},
       "R0-61 C61-339 R339-400 "},
  };
  for (const PlanCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Plan(ZtSmartPolicy::For(c.kind), c.S, c.E, c.main, c.forced), c.expected);
  }
}

TEST(SmartPlanner, WideningUsesTheMinimumLengthNotTheMargin) {
  // With a margin smaller than the minimum a short range still grows to the
  // minimum: the one-frame title at 150 claims 150..180, not 150..160.
  ZtSmartPolicy policy = ZtSmartPolicy::For(ZtSmartKind::Avi);
  // The text expected below is the one for the unchanged margin. The clip's ends also still render
  // 31 frames, not 11, as the minimum widens them too.
  policy.margin = 10;
  EXPECT_EQ(Plan(policy, 0, 300, {{0, 300, true}}, {{150, 151, false}}),
            "R0-31 C31-149 R149-181 C181-269 R269-300 ");
}

// The copy without a clip turns into rendering and merges with its neighbours, the one-frame holes
// at 20, 40 and 60 are closed by rendering, and the ends are filled out to 0 and 100. The copy
// from 61 to 90 survives with 29 frames: the call is static and has no policy whose minimum it
// could apply.
TEST(SmartPlanner, NormalizeMergesUncoveredCopiesAndFillsTheRange) {
  ZtClip clip(ZtTrackVideo, 0, 1);
  ZtSmartSegments list{ZtSmartSegment::Make(1, 5, 20),
                       ZtSmartSegment::Make(0, 21, 40),  // no clip
                       ZtSmartSegment::Make(1, 41, 60),
                       ZtSmartSegment::Make(0, 61, 90, &clip)};
  ZtSmartPlanner::NormalizeSegments(list, 0, 100);
  std::ostringstream out;
  for (const ZtSmartSegment& s : list) out << (s.render ? "R" : "C") << s.start << "-" << s.end << " ";
  EXPECT_EQ(out.str(), "R0-61 C61-90 R90-100 ");
}

// ---- Copy test of MPEG sources ----------------------------------------------

class MpegCopyTest : public ::testing::Test {
 protected:
  // Builds a file that matches the export without opening one. The target's settings must be
  // complete before its stream info is copied to the file, or the two would differ from the start.
  // Picture size, bit rate and frame rate lie outside that struct and are set one by one.
  void SetUp() override {
    target.SetParameters("type=mpeg;subtype=vcd;ntsc=no;render=smart;");
    target.m_mpegInfo.nAspectRatio = 8;
    file.m_bProbed = 1;
    file.m_info = target.m_mpegInfo;
    file.m_info.bMultiplexed = 1;
    file.m_videoFormat.biWidth = 352;
    file.m_videoFormat.biHeight = 288;
    file.m_nBitRate = target.GetBitRate();
    file.m_dFrameRate = 25;
  }
  // Declared first because the target and the file are built with its address, and so destroyed
  // last.
  ZtJoblist joblist{"smart", nullptr, nullptr, "/tmp"};
  ZtDShowEditTarget target{&joblist};
  ZtMpegFile file{&joblist};
};

TEST_F(MpegCopyTest, MatchesTheExportFieldByField) {
  // Proves that the untouched pair matches; without it the refusals below could have some other
  // cause.
  ASSERT_TRUE(ZtIsCopyableFile(ZtSmartKind::Mpeg, target, &file));
  struct Change {
    const char* what;
    void (*apply)(ZtMpegFile&, ZtDShowEditTarget&);
    bool copyable;
  };
  // Variable bit rate counts one way only: a VBR file is refused by a CBR export, a CBR file is
  // fine for a VBR one. Bit rates are compared in steps of 10000: 1150000 would become 1159999 and
  // stay in its step, while adding 10000 reaches the next. In the matrices one flipped bit in one
  // entry is enough to refuse the file.
  const Change changes[] = {
      {"VBR file into a CBR export", [](ZtMpegFile& f, ZtDShowEditTarget&) { f.m_info.bVbr = 1; },
       false},
      {"CBR file into a VBR export", [](ZtMpegFile&, ZtDShowEditTarget& t) { t.m_mpegInfo.bVbr = 1; },
       true},
      {"elementary stream", [](ZtMpegFile& f, ZtDShowEditTarget&) { f.m_info.bMultiplexed = 0; },
       false},
      {"other subtype", [](ZtMpegFile& f, ZtDShowEditTarget&) { f.m_info.nSubtype = 0; }, false},
      {"other aspect", [](ZtMpegFile& f, ZtDShowEditTarget&) { f.m_info.nAspectRatio = 2; }, false},
      {"other rate", [](ZtMpegFile& f, ZtDShowEditTarget&) { f.m_info.nFrameRateCode = 4; }, false},
      {"other width", [](ZtMpegFile& f, ZtDShowEditTarget&) { f.m_videoFormat.biWidth = 320; },
       false},
      {"bit rate within 10 kbit/s",
       [](ZtMpegFile& f, ZtDShowEditTarget&) { f.m_nBitRate = f.m_nBitRate / 10000 * 10000 + 9999; },
       true},
      {"other bit rate", [](ZtMpegFile& f, ZtDShowEditTarget&) { f.m_nBitRate += 10000; }, false},
      {"other intra matrix", [](ZtMpegFile& f, ZtDShowEditTarget&) { f.m_info.intraMatrix[5] ^= 1; },
       false},
      {"other non-intra matrix",
       [](ZtMpegFile& f, ZtDShowEditTarget&) { f.m_info.nonIntraMatrix[63] ^= 1; }, false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.what);
    // Each change works on the shared file and target, so the values are saved here and put back
    // after the check. A new case that alters another field, such as the file's frame rate, needs
    // that field saved as well, or it spoils the cases after it.
    const ZtMpegStreamInfo fileInfo = file.m_info, targetInfo = target.m_mpegInfo;
    const BITMAPINFOHEADER format = file.m_videoFormat;
    const int bitRate = file.m_nBitRate;
    c.apply(file, target);
    // EXPECT rather than ASSERT, so that after a failure the values are still restored and the
    // remaining cases run.
    EXPECT_EQ(ZtIsCopyableFile(ZtSmartKind::Mpeg, target, &file), c.copyable);
    file.m_info = fileInfo;
    file.m_videoFormat = format;
    file.m_nBitRate = bitRate;
    target.m_mpegInfo = targetInfo;
  }
}

}  // namespace

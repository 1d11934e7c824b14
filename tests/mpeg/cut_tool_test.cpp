/*
 * Runs the command-line cutter as a separate process and checks its exit status, printed events
 * and output files. The program is looked up first, and the test is skipped when it is absent.
 */
#include "cut_fixtures.h"

#include <cstdlib>

using namespace cuttest;

namespace {

std::string Tool() {
  // An unset or empty variable means the current directory; an empty result tells the caller to
  // skip.
  const char* dir = std::getenv("ZT_PROGRAM_DIR");
  const std::string path = std::string(dir && *dir ? dir : ".") + "/cut-tool";
  return mpegtest::Exists(path) ? path : std::string();
}

TEST(CutTool, CutsPrintsEventsAndFailsWithNonZeroExit) {
  const std::string tool = Tool();
  if (tool.empty()) GTEST_SKIP() << "cut-tool is not built";
  const std::string source = SourcePath(kDvd);
  const std::string video = Path("tool.m2v"), audio = Path("tool.mp2");
  std::string out;
  ASSERT_EQ(0, mpegtest::Execute({tool, source, "30", "55", video, audio}, &out)) << out;
  EXPECT_NE(std::string::npos, out.find("FR(25.000) Video(24,57)")) << out;
  EXPECT_NE(std::string::npos, out.find("frames 24..57")) << out;
  // Frames 24 to 57 inclusive make 34 pictures.
  EXPECT_EQ(34u, mpegtest::PictureStarts(mpegtest::ReadFile(video)).size());
  EXPECT_FALSE(mpegtest::ReadFile(audio).empty());

  EXPECT_EQ(1, mpegtest::Execute({tool, Path("no_such.mpg"), "0", "10", video, audio}, &out));
  EXPECT_NE(std::string::npos, out.find("cannot open")) << out;
  // No arguments, too few, a word for a number, and a first frame after the last: usage errors
  // exit with 2, an unreadable source with 1.
  for (const char* args : {"", " a.mpg 0", " a.mpg x 3 v a", " a.mpg 9 3 v a"})
    EXPECT_EQ(2, mpegtest::Execute(zt_test::Concat({{tool}, zt_test::Words(args)}), &out)) << args;
}

}  // namespace

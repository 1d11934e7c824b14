#include "mpeg_fixtures.h"

#include <mpeg/Mux.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

using namespace mpegtest;

namespace {

std::string Tool() {
  const char* dir = std::getenv("ZT_PROGRAM_DIR");
  const std::string path = std::string(dir && *dir ? dir : ".") + "/mux-tool";
  return Exists(path) ? path : std::string();
}

// Files in the folder whose names start with the prefix.
int CountStartingWith(const std::string& folder, const std::string& prefix) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
  return n;
}

// mux-tool replaces an existing output with the very stream the multiplexer
// writes, and a failing run leaves the previous output whole and nothing
// beside it.
TEST(MuxTool, ReplacesTheOutputOnlyWithAWholeStream) {
  const std::string tool = Tool();
  if (tool.empty()) GTEST_SKIP() << "mux-tool is not built";
  const std::string video = VideoFixture(1), audio = AudioFixture(48000);
  const std::string folder = Path("muxtool");
  std::filesystem::create_directories(folder);
  const std::string target = folder + "/out.mpg", direct = Path("muxtool-direct.mpg");
  Bytes old(300000);
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 7);
  WriteFile(target, old);
  {
    ZtMpegMux mux(nullptr);
    ASSERT_TRUE(mux.Run(video.c_str(), audio.c_str(), direct.c_str(), kMuxDvd, FALSE));
  }
  {
    // Over a longer file the multiplexer leaves nothing of it behind.
    const std::string over = Path("muxtool-over.mpg");
    WriteFile(over, Bytes(ReadFile(direct).size() * 2, 0x5A));
    ZtMpegMux mux(nullptr);
    ASSERT_TRUE(mux.Run(video.c_str(), audio.c_str(), over.c_str(), kMuxDvd, FALSE));
    EXPECT_EQ(ReadFile(direct), ReadFile(over));
  }
  std::string out;
  ASSERT_EQ(0, Execute({tool, "--type", "dvd", video, audio, target}, &out)) << out;
  EXPECT_EQ(ReadFile(direct), ReadFile(target));
  struct stat st {};
  ASSERT_EQ(0, stat(target.c_str(), &st));
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(0666 & ~mask, st.st_mode & 0777);

  // A video of a sequence header and no picture fails after the scan.
  const Bytes stream = ReadFile(video);
  const uint8_t picture[] = {0, 0, 1, 0};
  const auto first = std::search(stream.begin(), stream.end(), std::begin(picture), std::end(picture));
  ASSERT_NE(stream.end(), first);
  const Bytes head(stream.begin(), first);
  const std::string broken = Path("muxtool-head.m2v");
  WriteFile(broken, head);
  WriteFile(target, old);
  EXPECT_EQ(1, Execute({tool, "--type", "dvd", broken, audio, target}, &out)) << out;
  EXPECT_NE(std::string::npos, out.find("holds no picture")) << out;
  EXPECT_EQ(old, ReadFile(target));
  EXPECT_EQ(0, CountStartingWith(folder, ".mux-tool"));
}

}  // namespace

// A whole render through the export target and its render instance, as the
// joblist's client sees it: the notices, the graph handed out while it runs,
// and the progress of the render's stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>
#include <render/ZtDShowEditTarget.h>
#include <testsupport/video_format.h>
#include <testsupport/scratch.h>

namespace {

namespace fs = std::filesystem;

using Events = std::vector<std::pair<int, std::string>>;

int Record(void* user, const char*, int code, const char* text, int*) {
  static_cast<Events*>(user)->emplace_back(code, text != nullptr ? text : "");
  return 0;
}

// Every progress report passes the joblist's 200 ms spacing.
DWORD FastClock(void* context) { return *static_cast<DWORD*>(context) += 1000; }

int SmallFrame(void*, BITMAPINFOHEADER* h) {
  *h = zt_test::Rgb24Format(64, 48);
  return 1;
}

TEST(RenderInstance, AFullMpegRenderIsAnnouncedShownAndReportsEachStage) {
  ZteeInitialize();
  ZtInstallRenderTargets();
  const std::string dir = zt_test::MakeScratchFolder("render_instance");
  ASSERT_FALSE(dir.empty());
  Events events;
  DWORD clock = 0;
  auto* job = static_cast<ZtJoblist*>(ZteeCreateJoblist("Editor", Record, &events, (dir + "/temp").c_str()));
  job->SetTickSource(FastClock, &clock);
  auto* target = static_cast<ZtDShowEditTarget*>(ZteeCreateTarget(job, 3));
  ZtHandle track = ZteeAddTrack(target, 1, 0);
  ZtHandle frames = ZteeRegisterUserClipClass(SmallFrame, SmallFrame, nullptr, nullptr, nullptr);
  ASSERT_NE(ZteeAddUserClip(track, frames, 0.0, 1.0, nullptr), nullptr);
  ASSERT_TRUE(ZteeSetTargetParameters(target, "type=mpeg;subtype=mpeg1;width=64;height=48;framerate=25;render=full;"));
  const std::string movie = dir + "/movie.mpg";
  ASSERT_TRUE(ZteeOpenTargetOutput(target, movie.c_str()));
  ZteeRunJoblist(job, nullptr, nullptr, target);
  EXPECT_TRUE(ZteeGetRenderResult(target));
  EXPECT_TRUE(zt_test::FileHasData(movie));

  std::vector<std::string> notices, progress, states;
  size_t shown = 0, released = 0;
  for (size_t i = 0; i < events.size(); ++i) {
    const auto& [code, text] = events[i];
    if (code == 12) notices.push_back(text);
    if (code == 20) progress.push_back(text);
    if (code == 30) {
      states.push_back(text);
      (text == "0" ? released : shown) = i;
    }
  }
  ASSERT_GE(notices.size(), 2u);
  EXPECT_EQ(notices[0], std::string(46, '='));
  EXPECT_EQ(notices[1], "Rendering the movie");
  // The graph's address while it runs, then 0 before the multiplexer.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_NE(states[0], "0");
  EXPECT_EQ(states[1], "0");
  EXPECT_LT(shown, released);
  // Pictures and sound take 80 %, the multiplexer's three passes the rest,
  // each pass starting at its share; the last report is the end.
  for (const char* start : {"80.000000", "86.666667", "93.333333"})
    EXPECT_NE(std::find(progress.begin(), progress.end(), start), progress.end()) << start;
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "100.000000");

  ZteeDeleteJoblist(job);
  ZteeUninitialize();
  ZtSetTargetFactory(nullptr);
  // Nothing but the movie is left: no temporary output, no elementary streams.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"movie.mpg"});
  zt_test::RemoveTree(dir);
}

}  // namespace

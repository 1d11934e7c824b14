// The export estimate: a measured three-second render scaled to the edit.
#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <engine/ZtClip.h>
#include <engine/ZtEngine.h>
#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>
#include <render/ZtDShowEditTarget.h>
#include <testsupport/video_format.h>

namespace {

namespace fs = std::filesystem;

// Checks the size, temporary space and time that an edit target predicts for an MPEG export, and
// the picture size it would encode. The fixture puts one track on a target whose joblist works in
// a folder of its own. The clips come from a user class that supplies only a format, so no media
// file is needed and their end times alone set the edit's length.
int GreyFormat(void*, BITMAPINFOHEADER* h) {
  *h = zt_test::Rgb24Format(64, 48);
  return 1;
}

class OutputEstimate : public ::testing::Test {
 protected:
  void SetUp() override {
    ZteeInitialize();
    ZtInstallRenderTargets();
    dir = zt_test::ScratchRoot() + "/estimate";
    // Leftovers of an earlier run would fail the check that the folder ends up empty.
    fs::remove_all(dir);
    fs::create_directories(dir);
    job = static_cast<ZtJoblist*>(ZteeCreateJoblist("Editor", nullptr, nullptr, dir.c_str()));
    target = static_cast<ZtDShowEditTarget*>(ZteeCreateTarget(job, 3));
    track = ZteeAddTrack(target, 1, 0);
    grey = ZteeRegisterUserClipClass(GreyFormat, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override { ZteeDeleteJoblist(job); }
  std::string dir;
  ZtJoblist* job = nullptr;
  ZtDShowEditTarget* target = nullptr;
  ZtHandle track = nullptr;
  ZtHandle grey = nullptr;
};

TEST_F(OutputEstimate, MeasuresAMinuteOfVcdAndRefusesShorterEdits) {
  ASSERT_TRUE(target->SetParameters("type=mpeg;subtype=vcd;ntsc=no;render=smart;"));
  // Values no estimate would give, so a refused call that still wrote to them is noticed.
  int size = -1, temp = -1;
  double seconds = -1;
  ZteeAddUserClip(track, grey, 0.0, 59.9, nullptr);
  EXPECT_FALSE(target->EstimateOutput(&size, &temp, &seconds));
  EXPECT_EQ(size, -1);  // untouched
  // Adds the missing tenth of a second: 59.9 s was refused, exactly 60 s is enough.
  ZteeAddUserClip(track, grey, 59.9, 60.0, nullptr);
  ASSERT_TRUE(target->EstimateOutput(&size, &temp, &seconds));
  // 60 s of 1,150,000 bit/s video and 224 kbit/s sound is 9.8 MiB before the
  // multiplexer's packing, which adds a few per cent.
  EXPECT_GE(size, 10);
  EXPECT_LE(size, 11);
  EXPECT_EQ(temp, size);
  EXPECT_GT(seconds, 0.0);
  // The test render leaves nothing behind.
  EXPECT_TRUE(fs::is_empty(dir)) << fs::directory_iterator(dir)->path();
}

TEST_F(OutputEstimate, RoundsThePictureUpToTheEncoderGrid) {
  ASSERT_TRUE(target->SetParameters("type=mpeg;subtype=mpeg1;width=351;height=239;"));
  int w = 0, h = 0;
  target->EstimateFrameSize(&w, &h);
  // 352 is 22 x 16 and 240 is 15 x 16, whole MPEG macroblocks both ways.
  EXPECT_EQ(w, 352);
  EXPECT_EQ(h, 240);
}

}  // namespace

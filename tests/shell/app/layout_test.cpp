/*
 * Checks the geometry that ZtComputeMainLayout works out from a window size and the live picture
 * format, using plain numbers and no window. One test varies the format at a fixed window size and
 * looks at the player rectangle. The other compares two window sizes to show which edges each
 * control follows.
 */
#include <app/MainLayout.h>

#include <gtest/gtest.h>

namespace {

struct PictureCase {
  const char* name;
  bool known;
  // Read as an aspect ratio for the 640 x 480 area at (9, 35). 720x576 scales by 480/576 to 600 x
  // 480, and half of the 40 spare pixels moves x from 9 to 29. 1280x720 becomes 640 x 360, and
  // half of 120 moves y from 35 to 95.
  int liveW, liveH;
  QRect player;
};

TEST(MainLayout, PreviewPictureFitsTheLiveAspect) {
  const PictureCase cases[] = {
      {"320x240 fills the area", true, 320, 240, QRect(9, 35, 640, 480)},
      {"720x576 is centred", true, 720, 576, QRect(29, 35, 600, 480)},
      {"16:9 is letterboxed", true, 1280, 720, QRect(9, 95, 640, 360)},
      {"no format known is 4:3", false, 1280, 720, QRect(9, 35, 640, 480)},
      {"zero size counts as unknown", true, 0, 0, QRect(9, 35, 640, 480)},
  };
  for (const PictureCase& c : cases) {
    const ZtMainLayout l = ZtComputeMainLayout(1020, 730, c.known, c.liveW, c.liveH);
    EXPECT_EQ(l.player, c.player) << c.name;
    EXPECT_EQ(*l.Find(20004), c.player) << c.name;
  }
}

struct ControlCase {
  int id;
  QRect normal;     // 1020 x 730
  QRect maximised;  // 1280 x 994
};

TEST(MainLayout, ControlsFollowTheWindowEdges) {
  // The larger window is 260 wider and 264 higher, so a control shifts by 260, by 264, by both or
  // not at all, and keeps its size. 20211, for example, goes from (718, 528) to (978, 792).
  const ControlCase cases[] = {
      {20175, {8, 4, 71, 26}, {8, 4, 71, 26}},
      {20202, {877, 7, 36, 20}, {1137, 7, 36, 20}},
      {20176, {989, 7, 20, 20}, {1249, 7, 20, 20}},
      {20178, {660, 35, 88, 32}, {920, 35, 88, 32}},
      {20180, {748, 35, 88, 32}, {1008, 35, 88, 32}},
      {20179, {836, 35, 88, 32}, {1096, 35, 88, 32}},
      {20181, {924, 35, 87, 32}, {1184, 35, 87, 32}},
      {20211, {718, 528, 235, 24}, {978, 792, 235, 24}},
      {20221, {9, 522, 34, 36}, {9, 786, 34, 36}},
      {20268, {344, 526, 28, 28}, {604, 790, 28, 28}},
      {20074, {591, 522, 58, 36}, {851, 786, 58, 36}},
      {20199, {11, 703, 105, 13}, {11, 967, 105, 13}},
      {20166, {790, 1, 30, 30}, {790, 1, 30, 30}},
  };
  const ZtMainLayout normal = ZtComputeMainLayout(1020, 730, true, 640, 480);
  const ZtMainLayout max = ZtComputeMainLayout(1280, 994, true, 640, 480);
  for (const ControlCase& c : cases) {
    // Find returns a pointer, so this stops the test before the next line dereferences a null one.
    ASSERT_TRUE(normal.Find(c.id)) << c.id;
    EXPECT_EQ(*normal.Find(c.id), c.normal) << c.id;
    EXPECT_EQ(*max.Find(c.id), c.maximised) << c.id;
  }
  EXPECT_EQ(normal.timeline, QRect(121, 565, 888, 151));
  // The timeline stretches instead of shifting: 888 + 260 = 1148.
  EXPECT_EQ(max.timeline.width(), 1148);
  EXPECT_EQ(normal.previewArea, QRect(9, 35, 640, 480));
  EXPECT_EQ(normal.previewCaption, ZtRectLTRB(110, 517, 295, 563));
  EXPECT_EQ(normal.countdown, ZtRectLTRB(680, 410, 991, 495));
  EXPECT_EQ(normal.level1, QRect(693, 370, 102, 8));
  EXPECT_EQ(normal.level2, QRect(693, 384, 102, 8));
  EXPECT_EQ(normal.titleStrip, QRect(0, 0, 640, 30));
  // Every control of the batch is placed once (the pairs share a place).
  EXPECT_EQ(normal.controls.size(), 90u);
}

}  // namespace

// Writing pictures and resampling them.
#include <image/ximage.h>

#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <cstdlib>
#include <string>

namespace {

std::string TmpPath(const char* name) {
  return zt_test::ScratchRoot() + "/" + name;
}

// A 40 x 30 picture: left half red, right half blue.
CxImage TwoColours() {
  CxImage img;
  img.Create(40, 30);
  // RGBQUAD lists blue, green, red, reserved, so {0, 0, 255, 0} is red and {255, 0, 0, 0} is blue.
  // Columns 0 to 19 are red and 20 to 39 blue in each row, so the direction of y does not matter.
  for (LONG y = 0; y < 30; ++y)
    for (LONG x = 0; x < 40; ++x) img.SetPixelColor(x, y, x < 20 ? RGBQUAD{0, 0, 255, 0} : RGBQUAD{255, 0, 0, 0});
  return img;
}

}  // namespace

TEST(CxImageSave, JpegAndBmpReadBackWithTheirColours) {
  const CxImage img = TwoColours();
  // The tolerance is the allowed error per colour channel: JPEG is lossy and gets 12, while BMP
  // must give back the exact bytes.
  struct Case {
    DWORD type;
    const char* name;
    int tolerance;
  } cases[] = {{CXIMAGE_FORMAT_JPG, "two.jpg", 12}, {CXIMAGE_FORMAT_BMP, "two.bmp", 0}};
  for (const auto& c : cases) {
    const std::string path = TmpPath(c.name);
    ASSERT_TRUE(img.Save(path.c_str(), c.type)) << c.name;
    CxImage back;
    ASSERT_TRUE(back.Load(path.c_str())) << c.name;
    EXPECT_EQ(back.GetType(), c.type);
    ASSERT_EQ(back.GetWidth(), 40u);
    ASSERT_EQ(back.GetHeight(), 30u);
    // Both points lie well away from the colour change at x = 20, where JPEG's block coding would
    // blend red and blue beyond the tolerance.
    const RGBQUAD red = back.GetPixelColor(5, 5), blue = back.GetPixelColor(35, 25);
    EXPECT_NEAR(red.rgbRed, 255, c.tolerance) << c.name;
    EXPECT_NEAR(red.rgbBlue, 0, c.tolerance) << c.name;
    EXPECT_NEAR(blue.rgbBlue, 255, c.tolerance) << c.name;
    EXPECT_NEAR(blue.rgbRed, 0, c.tolerance) << c.name;
  }
  // Save must report failure by its result for a type it does not write, a folder that does not
  // exist and a picture without pixels.
  EXPECT_FALSE(img.Save(TmpPath("two.png").c_str(), CXIMAGE_FORMAT_PNG));
  EXPECT_FALSE(img.Save(TmpPath("missing-folder/two.jpg").c_str(), CXIMAGE_FORMAT_JPG));
  EXPECT_FALSE(CxImage().Save(TmpPath("empty.bmp").c_str(), CXIMAGE_FORMAT_BMP));
}

TEST(CxImageResample, KeepsFlatAreasAndEdgesAndRefusesEmptySizes) {
  CxImage img = TwoColours();
  // Width doubles and height grows by half, so the two axes are scaled by different factors.
  ASSERT_TRUE(img.Resample(80, 45));
  EXPECT_EQ(img.GetWidth(), 80u);
  EXPECT_EQ(img.GetHeight(), 45u);
  EXPECT_EQ(img.GetHeader().biWidth, 80);
  // Flat areas stay exact; the outermost pixels repeat the edge.
  for (LONG y : {0L, 22L, 44L}) {
    EXPECT_EQ(img.GetPixelColor(0, y).rgbRed, 255);
    EXPECT_EQ(img.GetPixelColor(79, y).rgbBlue, 255);
    EXPECT_EQ(img.GetPixelColor(79, y).rgbRed, 0);
  }
  // Across the edge the value runs from red to blue.
  EXPECT_GT(img.GetPixelColor(39, 20).rgbRed, img.GetPixelColor(41, 20).rgbRed);
  EXPECT_FALSE(img.Resample(0, 10));
  EXPECT_FALSE(CxImage().Resample(10, 10));
}

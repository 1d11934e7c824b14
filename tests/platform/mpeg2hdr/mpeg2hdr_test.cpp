/*
 * Opens generated MPEG-1 and MPEG-2 files with openMpeg2 and compares the reported picture size,
 * stream kind and quantiser matrices with what the encoder was told to write. Both bare video
 * streams and program streams are used. A handle serves the query calls until closeMpeg2, and
 * input without a usable sequence header must give no handle.
 */
#include <mpeg2hdr/mpeg2hdr.h>

#include <gtest/gtest.h>

#include <string>

#include "media_fixtures.h"

using zt_media::MakeMedia;
using zt_media::Video;

namespace {

// A matrix with distinct values in raster order, as the encoder option takes it.
std::string MatrixOption(int base) {
  // A base of 8 gives "8,9,...,71", so an entry read back in the wrong place shows up as a wrong
  // value.
  std::string text;
  for (int k = 0; k < 64; ++k) {
    if (k) text += ',';
    text += std::to_string(base + k);
  }
  return text;
}

struct Case {
  const char* name;
  std::string args;
  int width;
  int height;
  int mpeg2;
};

TEST(Mpeg2Header, SizeAndKindOfEachStreamKind) {
  // The -target presets set their own picture size, so those rows expect it and not the 320x240 of
  // the source.
  const Case cases[] = {
      {"es1.m1v", Video("352x288", "25", 0.5) + "-c:v mpeg1video -f mpeg1video", 352, 288, 0},
      {"es2.m2v", Video("720x576", "25", 0.5) + "-c:v mpeg2video -f mpeg2video", 720, 576, 1},
      {"vcd.mpg", Video("320x240", "25", 0.5) + "-target pal-vcd -an", 352, 288, 0},
      {"svcd.mpg", Video("320x240", "30000/1001", 0.5) + "-target ntsc-svcd -an", 480, 480, 1},
      {"dvd.mpg", Video("320x240", "25", 0.5) + "-target pal-dvd -an", 720, 576, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeMedia(c.name, c.args);
    ASSERT_FALSE(path.empty());
    int w = -1, h = -1;
    MPEG2HANDLE m = openMpeg2(path.c_str(), &w, &h, nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(isMPEG2(m), c.mpeg2);
    // One full-size luma plane plus two quarter-size chroma planes: 352 * 288 * 3 / 2 = 152064
    // bytes.
    EXPECT_EQ(getImageSpaceB2(m), c.width * c.height * 3 / 2);
    // The encoder loads no matrix of its own unless told to.
    EXPECT_EQ(getIntraQuantas(m), nullptr);
    EXPECT_EQ(getInterQuantas(m), nullptr);
    closeMpeg2(m);
  }
}

TEST(Mpeg2Header, LoadedMatricesComeBackInRasterOrder) {
  const std::string matrices =
      " -intra_matrix " + MatrixOption(8) + " -inter_matrix " + MatrixOption(100) + " ";
  const std::string es = MakeMedia(
      "matrix.m2v", Video("352x288", "25", 0.3) + "-c:v mpeg2video" + matrices + "-f mpeg2video");
  const std::string ps = MakeMedia(
      "matrix.mpg", Video("352x288", "25", 0.3) + "-c:v mpeg1video" + matrices + "-f mpeg");
  for (const std::string& path : {es, ps}) {
    SCOPED_TRACE(path);
    ASSERT_FALSE(path.empty());
    int w = 0, h = 0;
    MPEG2HANDLE m = openMpeg2(path.c_str(), &w, &h, nullptr);
    ASSERT_NE(m, nullptr);
    const BYTE* intra = getIntraQuantas(m);
    const BYTE* inter = getInterQuantas(m);
    ASSERT_NE(intra, nullptr);
    ASSERT_NE(inter, nullptr);
    // Position k holds base + k only if the zigzag order of the stream has been undone.
    for (int k = 1; k < 64; ++k) {  // the DC entry is the encoder's own
      EXPECT_EQ(intra[k], 8 + k) << k;
      EXPECT_EQ(inter[k], 100 + k) << k;
    }
    closeMpeg2(m);
  }
}

TEST(Mpeg2Header, BadInputGivesNoHandle) {
  const std::string es = MakeMedia("es1.m1v", Video("352x288", "25", 0.5) +
                                                  "-c:v mpeg1video -f mpeg1video");
  const std::string whole = zt_media::ReadAll(es);
  // The cut file ends after the 4-byte start code and 5 bytes of the header, which already include
  // width and height, yet it must still be refused. The pack start code is given with an explicit
  // length because its leading zero bytes would otherwise end the string.
  const std::string inputs[] = {
      zt_media::WriteFile("empty.m2v", ""),
      zt_media::WriteFile("noise.m2v", std::string(5000, '\x5a')),
      zt_media::WriteFile("cut.m2v", whole.substr(0, 9)),  // sequence header cut short
      zt_media::WriteFile("packs.mpg", std::string("\0\0\1\xba\x44", 5) + std::string(300, '\xff')),
      zt_media::MediaDir() + "/missing.m2v",
  };
  for (const std::string& path : inputs) {
    SCOPED_TRACE(path);
    // The value 7 is a marker: a failed open must leave the caller's width alone.
    int w = 7, h = 7;
    EXPECT_EQ(openMpeg2(path.c_str(), &w, &h, nullptr), nullptr);
    EXPECT_EQ(w, 7);
  }
  // Null is accepted throughout: no handle, no matrix, zero for the kind, and a close that does
  // nothing visible.
  EXPECT_EQ(openMpeg2(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(getIntraQuantas(nullptr), nullptr);
  EXPECT_EQ(isMPEG2(nullptr), 0);
  closeMpeg2(nullptr);
}

}  // namespace

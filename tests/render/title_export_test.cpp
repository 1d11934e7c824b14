// A project with an intro title exported as DVD through project-tool: the
// decoded picture carries the title's text where the title layout puts it
// and nothing anywhere else.
#include <gtest/gtest.h>

#include <testsupport/gui_test.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>
#include <titles/TitleLayout.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

constexpr char kParameters[] =
    "INDEX=12000\r\nTITLE=Hello\r\nTITLE=World\r\nFONTNAME=DejaVu Sans\r\nFONTSIZE=60\r\nX=200\r\nY=300\r\n"
    "TEXTCOLOR=16777215\r\nBACKCOLOR=8405008\r\nBOLD=1\r\n";

TEST(TitleExport, DvdPicturesCarryTheIntroTitleWhereItsLayoutPutsIt) {
  const std::string dir = zt_test::ScratchFolder("title_export");
  using zt_test::Concat;
  using zt_test::Words;
  ASSERT_TRUE(zt_test::RunProgram(Concat({Words("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=1 "
                                                "-frames:v 1"),
                                          {dir + "/a.jpg"}}))
                  .Ok());
  // Intro title: a colour frame of 5 frame durations at 25 fps with the
  // title over it, then one picture frame.
  const std::string project = dir + "/intro.cms";
  {
    std::ofstream f(project, std::ios::binary);
    f << "[PROJECT]\r\nVERSION=2.0\r\nWIDTH=640\r\nHEIGHT=480\r\nFRAMERATE=25\r\n\r\n[VIDEO1TRACK]\r\n"
      << "COLORCLIP=16,64,128,0.000000,0.200000,1,0\r\nUSERCLIP=" << dir << "/a.jpg,0.200000,0.240000,0,0\r\n"
      << "FILTER=Title,0.000000,0.200000,1\r\n\r\n[FILTER_1]\r\n"
      << kParameters;
  }
  const std::string movie = dir + "/intro.mpg";
  const zt_test::ProgramResult exported = zt_test::RunProgram(
      {zt_test::BuiltProgram("project-tool"), "export", project, movie, "type=mpeg;subtype=dvd;"});
  ASSERT_TRUE(exported.Ok()) << exported.err;
  const int width = 720, height = 480;
  const zt_test::ProgramResult decoded = zt_test::RunProgram(
      Concat({{"ffmpeg", "-v", "error", "-threads", "1", "-i", movie},
              Words("-vf select=eq(n\\,2) -frames:v 1 -f rawvideo -pix_fmt rgb24 -")}));
  const std::string& rgb = decoded.out;
  ASSERT_EQ(rgb.size(), static_cast<size_t>(width) * height * 3) << decoded.err;

  ZtTestApp();  // fonts
  const QRect text = ZtTitleTextRect(ZtParseTitleParameters(kParameters), width, height);
  ASSERT_TRUE(text.isValid());
  // Coding blurs glyph edges by a few pixels; beyond this margin the picture
  // is the background colour.
  const QRect near = text.adjusted(-6, -6, 6, 6);
  int textPixels = 0, worstFar = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (y * width + x) * 3;
      const int d = std::max({std::abs(p[0] - 16), std::abs(p[1] - 64), std::abs(p[2] - 128)});
      if (text.contains(x, y)) {
        if (d > 100) ++textPixels;
      } else if (!near.contains(x, y)) {
        worstFar = std::max(worstFar, d);
      }
    }
  // White bold glyphs of two 60-pixel lines cover a good part of their box.
  EXPECT_GT(textPixels, text.width() * text.height() / 5) << text.width() << "x" << text.height();
  EXPECT_LE(worstFar, 8);
}

}  // namespace

#include <image/ximage.h>

#include <gtest/gtest.h>

#include <testsupport/process.h>
#include <testsupport/scratch.h>

#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {
std::string TmpDir() { return zt_test::ScratchRoot(); }

// A 16 x 8 picture, red on the left half and blue on the right half, made by ffmpeg.
std::string MakeFixture(const std::string& ext, const std::string& extra = "") {
  const std::string path = TmpDir() + "/fixture." + ext;
  const zt_test::ProgramResult r = zt_test::RunProgram(
      zt_test::Concat({{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=8x8[a];color=c=blue:s=8x8[b];[a][b]hstack",
                        "-frames:v", "1"},
                       zt_test::Words(extra),
                       {"-update", "1", path}}));
  if (!r.Ok()) return "";
  return path;
}

void ExpectNear(RGBQUAD c, int r, int g, int b, int tol) {
  EXPECT_NEAR(c.rgbRed, r, tol);
  EXPECT_NEAR(c.rgbGreen, g, tol);
  EXPECT_NEAR(c.rgbBlue, b, tol);
}

struct FormatCase {
  const char* ext;
  DWORD type;
  const char* extra;
  int tolerance;
};

class ImageFormats : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ImageFormats, LoadsByTypeAndByDetection) {
  const FormatCase fc = GetParam();
  const std::string path = MakeFixture(fc.ext, fc.extra);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not write " << fc.ext;
  for (DWORD type : {fc.type, static_cast<DWORD>(CXIMAGE_FORMAT_UNKNOWN)}) {
    CxImage img;
    ASSERT_TRUE(img.Load(path.c_str(), type)) << fc.ext << " type " << type;
    EXPECT_EQ(img.GetWidth(), 16u);
    EXPECT_EQ(img.GetHeight(), 8u);
    EXPECT_EQ(img.GetType(), fc.type);
    // Rows are bottom-up: y 0 is the bottom row.
    ExpectNear(img.GetPixelColor(1, 0), 255, 0, 0, fc.tolerance);
    ExpectNear(img.GetPixelColor(14, 7), 0, 0, 255, fc.tolerance);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImageFormats,
    ::testing::Values(FormatCase{"bmp", CXIMAGE_FORMAT_BMP, "-pix_fmt bgr24", 4},
                      FormatCase{"png", CXIMAGE_FORMAT_PNG, "", 4},
                      FormatCase{"jpg", CXIMAGE_FORMAT_JPG, "-q:v 2", 40},
                      FormatCase{"gif", CXIMAGE_FORMAT_GIF, "", 8},
                      FormatCase{"tiff", CXIMAGE_FORMAT_TIF, "", 4},
                      FormatCase{"ppm", CXIMAGE_FORMAT_PNM, "", 4},
                      FormatCase{"jp2", CXIMAGE_FORMAT_JP2, "-c:v jpeg2000 -pix_fmt rgb24", 4}),
    [](const auto& info) { return std::string(info.param.ext); });

TEST(CxImage, WrongTypeFallsBackToDetection) {
  const std::string path = MakeFixture("png");
  ASSERT_FALSE(path.empty());
  CxImage img;
  ASSERT_TRUE(img.Load(path.c_str(), CXIMAGE_FORMAT_JPG));
  EXPECT_EQ(img.GetType(), static_cast<DWORD>(CXIMAGE_FORMAT_PNG));
}

TEST(CxImage, BadInputFailsCleanly) {
  const std::string good = MakeFixture("png");
  const std::string jpg = MakeFixture("jpg");
  ASSERT_FALSE(good.empty());
  ASSERT_FALSE(jpg.empty());
  std::string bytes;
  {
    std::ifstream in(jpg, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string garbage = TmpDir() + "/garbage.bmp";
  std::ofstream(garbage, std::ios::binary) << "BM this is not a bitmap at all";
  const std::string truncated = TmpDir() + "/truncated.jpg";
  std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 3);
  const std::string empty = TmpDir() + "/empty.png";
  std::ofstream(empty, std::ios::binary).flush();

  CxImage img;
  EXPECT_FALSE(img.Load((TmpDir() + "/missing.png").c_str(), CXIMAGE_FORMAT_PNG));
  EXPECT_FALSE(img.Load(garbage.c_str(), CXIMAGE_FORMAT_BMP));
  EXPECT_FALSE(img.Load(empty.c_str(), CXIMAGE_FORMAT_PNG));
  EXPECT_FALSE(img.Load(nullptr, CXIMAGE_FORMAT_PNG));
  EXPECT_FALSE(img.IsValid());
  // A truncated JPEG decodes what it has or fails; either way nothing breaks.
  if (img.Load(truncated.c_str(), CXIMAGE_FORMAT_JPG)) {
    EXPECT_EQ(img.GetWidth(), 16u);
  }
  // Every prefix of a real file is survived.
  std::string png;
  {
    std::ifstream in(good, std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), {});
  }
  for (size_t n = 0; n < png.size(); n += 7) {
    CxImage part;
    part.Decode(reinterpret_cast<const BYTE*>(png.data()), n, CXIMAGE_FORMAT_PNG);
  }
}

// Loads on one thread share their file memory: a shorter file loaded after a
// longer one must be read as the bytes it has, not the rest of the other.
TEST(CxImage, AFileShorterThanTheOneBeforeIsReadAsItIs) {
  const std::string good = MakeFixture("png");
  ASSERT_FALSE(good.empty());
  std::string png;
  {
    std::ifstream in(good, std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string half = TmpDir() + "/half.png";
  std::ofstream(half, std::ios::binary) << png.substr(0, png.size() / 2);
  const std::string empty = TmpDir() + "/empty-after.png";
  std::ofstream(empty, std::ios::binary).flush();
  CxImage img;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(img.Load(good.c_str(), CXIMAGE_FORMAT_PNG));
    EXPECT_FALSE(img.Load(half.c_str(), CXIMAGE_FORMAT_PNG)) << "round " << round;
    ASSERT_TRUE(img.Load(good.c_str(), CXIMAGE_FORMAT_PNG));
    EXPECT_FALSE(img.Load(empty.c_str(), CXIMAGE_FORMAT_PNG)) << "round " << round;
  }
  ASSERT_TRUE(img.Load(good.c_str(), CXIMAGE_FORMAT_PNG));
  EXPECT_EQ(16u, img.GetWidth());
  ExpectNear(img.GetPixelColor(2, 2), 255, 0, 0, 8);
}

TEST(CxImage, LoadsOffTheUiThread) {
  const std::string path = MakeFixture("jpg");
  ASSERT_FALSE(path.empty());
  bool ok[4] = {};
  std::thread threads[4];
  for (int i = 0; i < 4; ++i)
    threads[i] = std::thread([&, i] {
      CxImage img;
      ok[i] = img.Load(path.c_str(), CXIMAGE_FORMAT_JPG) && img.GetWidth() == 16;
      QImage target(32, 16, QImage::Format_RGB32);
      QPainter p(&target);
      ok[i] = ok[i] && img.Draw(&p, 0, 0, 32, 16);
    });
  for (auto& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
}

TEST(CxImage, DrawStretchesIntoTheRectangle) {
  CxImage img;
  ASSERT_TRUE(img.Create(2, 1));
  img.SetPixelColor(0, 0, RGBQUAD{0, 0, 255, 0});  // red on the left
  img.SetPixelColor(1, 0, RGBQUAD{255, 0, 0, 0});  // blue on the right
  QImage target(40, 20, QImage::Format_RGB32);
  target.fill(Qt::white);
  {
    QPainter p(&target);
    RECT r{10, 5, 30, 15};
    ASSERT_TRUE(img.Draw(&p, r));
  }
  EXPECT_EQ(target.pixelColor(12, 10), QColor(255, 0, 0));
  EXPECT_EQ(target.pixelColor(27, 10), QColor(0, 0, 255));
  EXPECT_EQ(target.pixelColor(5, 10), QColor(Qt::white));
  EXPECT_EQ(target.pixelColor(20, 17), QColor(Qt::white));
  CxImage none;
  QPainter p(&target);
  EXPECT_FALSE(none.Draw(&p, 0, 0, 10, 10));
}

TEST(CxImage, HslConversion) {
  // Grey when unsaturated; primaries at full saturation and middle lightness.
  RGBQUAD grey = CxImage::HSLtoRGB(RGBQUAD{128, 0, 77, 0});
  ExpectNear(grey, 128, 128, 128, 0);
  struct {
    BYTE hue;
    int r, g, b;
  } primaries[] = {{0, 255, 0, 0}, {85, 0, 255, 0}, {170, 0, 0, 255}, {43, 255, 255, 0}};
  for (auto& c : primaries) {
    RGBQUAD hsl{};
    hsl.rgbRed = c.hue;
    hsl.rgbGreen = 255;
    hsl.rgbBlue = 128;
    ExpectNear(CxImage::HSLtoRGB(hsl), c.r, c.g, c.b, 3);
  }
  // Round trip through both directions stays within rounding.
  for (int h = 0; h < 255; h += 17)
    for (int s = 30; s < 256; s += 45) {
      RGBQUAD hsl{};
      hsl.rgbRed = static_cast<BYTE>(h);
      hsl.rgbGreen = static_cast<BYTE>(s);
      hsl.rgbBlue = 128;
      RGBQUAD rgb = CxImage::HSLtoRGB(hsl);
      RGBQUAD back = CxImage::HSLtoRGB(CxImage::RGBtoHSL(rgb));
      ExpectNear(back, rgb.rgbRed, rgb.rgbGreen, rgb.rgbBlue, 3);
    }
}
}  // namespace

// A JPEG of an odd width (rows padded in the bitmap) decodes to the very
// samples Qt's own JPEG reader gives, in bottom-up rows.
TEST(CxImage, JpegRowsMatchQtsReaderAtAnOddWidth) {
  const std::string path = TmpDir() + "/odd.jpg";
  QImage picture(33, 17, QImage::Format_RGB888);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 33; ++x) picture.setPixelColor(x, y, QColor(x * 7, y * 13, (x * y) & 255));
  if (!picture.save(QString::fromStdString(path), "JPG", 90)) GTEST_SKIP() << "Qt writes no JPEG here";
  QImage reference(QString::fromStdString(path));
  ASSERT_FALSE(reference.isNull());
  reference = reference.convertToFormat(QImage::Format_RGB888);
  CxImage img;
  ASSERT_TRUE(img.Load(path.c_str(), CXIMAGE_FORMAT_UNKNOWN));
  ASSERT_EQ(img.GetWidth(), 33u);
  ASSERT_EQ(img.GetHeight(), 17u);
  EXPECT_EQ(img.GetEffWidth(), 100u);
  int differing = 0;
  for (int y = 0; y < 17; ++y) {
    const BYTE* row = img.GetBits(static_cast<DWORD>(16 - y));
    const uchar* want = reference.constScanLine(y);
    for (int x = 0; x < 33; ++x)
      differing += row[3 * x] != want[3 * x + 2] || row[3 * x + 1] != want[3 * x + 1] ||
                   row[3 * x + 2] != want[3 * x];
    EXPECT_EQ(row[99], 0) << "padding of row " << y;
  }
  EXPECT_EQ(differing, 0);
  // The rows handed over are the picture's; the picture is empty afterwards.
  const std::vector<BYTE> bits = img.DetachBits();
  EXPECT_EQ(bits.size(), 100u * 17);
  EXPECT_FALSE(img.IsValid());
}

// Rows decoded into the memory of an earlier picture are byte for byte those
// of a fresh decode, the row padding zero, whether the buffer is too big,
// too small or of another picture's size.
TEST(CxImage, JpegIntoARecycledBufferMatchesAFreshDecode) {
  const std::string path = TmpDir() + "/recycled.jpg";
  QImage picture(33, 17, QImage::Format_RGB888);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 33; ++x) picture.setPixelColor(x, y, QColor(x * 7, y * 13, (x * y) & 255));
  if (!picture.save(QString::fromStdString(path), "JPG", 90)) GTEST_SKIP() << "Qt writes no JPEG here";
  CxImage fresh;
  ASSERT_TRUE(fresh.Load(path.c_str(), CXIMAGE_FORMAT_JPG));
  const std::vector<BYTE> want = fresh.DetachBits();
  for (const size_t bytes : {size_t{16}, want.size(), want.size() * 3})
    for (const DWORD type : {DWORD{CXIMAGE_FORMAT_JPG}, DWORD{CXIMAGE_FORMAT_UNKNOWN}}) {
      CxImage img;
      img.SetDecodeBuffer(std::vector<BYTE>(bytes, 0xA5));
      ASSERT_TRUE(img.Load(path.c_str(), type));
      EXPECT_EQ(img.DetachBits(), want) << bytes << " bytes, type " << type;
    }
}

namespace {
// A picture with detail in every 8 x 8 block, so that each kind of sampling
// and scan order shows in the decoded samples.
QImage Pattern(int w, int h) {
  QImage picture(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) picture.setPixelColor(x, y, QColor((x * 29) & 255, (y * 13 + x) & 255, (x * y) & 255));
  return picture;
}

// Every sample of img (bottom-up, blue first, rows padded) against Qt's own
// reading of the same file; the row padding must be zero.
void ExpectSameAsQt(const std::string& path, CxImage& img) {
  QImage reference(QString::fromStdString(path));
  ASSERT_FALSE(reference.isNull()) << path;
  reference = reference.convertToFormat(QImage::Format_RGB888);
  const int w = reference.width(), h = reference.height();
  ASSERT_EQ(img.GetWidth(), static_cast<DWORD>(w)) << path;
  ASSERT_EQ(img.GetHeight(), static_cast<DWORD>(h)) << path;
  const DWORD stride = img.GetEffWidth();
  int differing = 0, badPadding = 0;
  for (int y = 0; y < h; ++y) {
    const BYTE* row = img.GetBits(static_cast<DWORD>(h - 1 - y));
    const uchar* want = reference.constScanLine(y);
    for (int x = 0; x < w; ++x)
      differing += row[3 * x] != want[3 * x + 2] || row[3 * x + 1] != want[3 * x + 1] || row[3 * x + 2] != want[3 * x];
    for (DWORD i = static_cast<DWORD>(w) * 3; i < stride; ++i) badPadding += row[i] != 0;
  }
  EXPECT_EQ(differing, 0) << path;
  EXPECT_EQ(badPadding, 0) << path;
}
}  // namespace

// Baseline and progressive files, 4:2:0, 4:2:2, 4:4:4 and grey, at heights
// that end inside a row group, decode to Qt's samples; all on one thread
// with each picture decoded into the memory of the one before, smaller ones
// after bigger ones. A file cut inside its header fails and leaves the next
// picture unharmed.
TEST(CxImage, JpegKindsMatchQtsReaderOneAfterAnother) {
  const std::string dir = TmpDir();
  struct Case {
    std::string name;
    std::string pixFmt;  // written by ffmpeg when set, else by Qt
    bool progressive;
    bool grey;
    int w, h;
  };
  const Case cases[] = {
      {"big444", "yuvj444p", false, false, 130, 75},  {"progressive", "", true, false, 70, 45},
      {"sub422", "yuvj422p", false, false, 66, 37},   {"baseline420", "", false, false, 35, 37},
      {"grey", "", false, true, 21, 19},              {"progressivegrey", "", true, true, 13, 9},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    const std::string path = dir + "/kind_" + c.name + ".jpg";
    if (!c.pixFmt.empty()) {
      const std::string src = dir + "/kind_" + c.name + ".png";
      ASSERT_TRUE(Pattern(c.w, c.h).save(QString::fromStdString(src), "PNG"));
      const zt_test::ProgramResult r = zt_test::RunProgram(
          {"ffmpeg", "-v", "error", "-y", "-i", src, "-pix_fmt", c.pixFmt, "-q:v", "3", "-frames:v", "1", "-update", "1", path});
      ASSERT_TRUE(r.Ok()) << c.name;
    } else {
      QImage picture = Pattern(c.w, c.h);
      if (c.grey) picture = picture.convertToFormat(QImage::Format_Grayscale8);
      QImageWriter writer(QString::fromStdString(path), "jpeg");
      writer.setQuality(90);
      writer.setProgressiveScanWrite(c.progressive);
      if (!writer.write(picture)) GTEST_SKIP() << "Qt writes no JPEG here";
    }
    paths.push_back(path);
  }
  const std::string cut = dir + "/kind_cut.jpg";
  {
    std::ifstream in(paths[0], std::ios::binary);
    std::vector<char> head(40);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(cut, std::ios::binary).write(head.data(), static_cast<std::streamsize>(head.size()));
  }
  std::vector<BYTE> spare;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i == 2) {
      CxImage broken;
      broken.SetDecodeBuffer(std::move(spare));
      EXPECT_FALSE(broken.Load(cut.c_str(), CXIMAGE_FORMAT_JPG));
      EXPECT_FALSE(broken.IsValid());
      spare = broken.DetachBits();
    }
    CxImage img;
    img.SetDecodeBuffer(std::move(spare));
    ASSERT_TRUE(img.Load(paths[i].c_str(), CXIMAGE_FORMAT_JPG)) << paths[i];
    ExpectSameAsQt(paths[i], img);
    spare = img.DetachBits();
  }
}

TEST(CxImage, SizeFromTheHeaderAlone) {
  const std::string jpg = MakeFixture("jpg");
  const std::string png = MakeFixture("png");
  const std::string bmp = MakeFixture("bmp", "-pix_fmt bgr24");
  ASSERT_FALSE(jpg.empty() || png.empty() || bmp.empty());
  const std::string garbage = TmpDir() + "/garbage.jpg";
  std::ofstream(garbage, std::ios::binary) << "\xFF\xD8\xFF this is no JPEG";
  // The header behind `bytes` of comments: across the end of the first read,
  // starting right at it, and past the second.
  auto behindComments = [&](size_t bytes) {
    std::ifstream in(jpg, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string comments;
    while (comments.size() < bytes) {
      const size_t n = std::min<size_t>(bytes - comments.size(), 60000);
      const size_t len = n - 2;  // a comment of n bytes: marker, length, text
      comments += std::string("\xFF\xFE") + static_cast<char>((len >> 8) & 0xFF) + static_cast<char>(len & 0xFF);
      comments += std::string(len - 2, 'c');
    }
    const std::string path = TmpDir() + "/comments" + std::to_string(bytes) + ".jpg";
    std::ofstream(path, std::ios::binary) << file.substr(0, 2) << comments << file.substr(2);
    return path;
  };
  const struct {
    std::string path;
    bool known;
  } cases[] = {{jpg, true},
               {png, true},
               {bmp, false},
               {garbage, false},
               {TmpDir() + "/missing.jpg", false},
               {behindComments(5000), true},
               {behindComments(4096 - 2), true},
               {behindComments(300000), true}};
  for (const auto& c : cases) {
    int w = 0, h = 0;
    EXPECT_EQ(CxImage::ReadSize(c.path.c_str(), &w, &h), c.known) << c.path;
    if (c.known) {
      EXPECT_EQ(w, 16) << c.path;
      EXPECT_EQ(h, 8) << c.path;
    }
  }
}

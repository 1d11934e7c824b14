#include "storyboard_fixture.h"

#include <QImageWriter>

#include <algorithm>
#include <thread>

namespace {

// A GIF of 1 x 1 frames, one per delay (hundredths of a second).
std::string MakeGif(const std::string& path, const std::vector<int>& delays) {
  std::string b = "GIF89a";
  b += std::string("\x01\x00\x01\x00\x80\x00\x00", 7);  // 1 x 1, two-colour global table
  b += std::string("\xff\x00\x00\x00\x00\xff", 6);
  for (int d : delays) {
    b += std::string("\x21\xf9\x04\x00", 4);
    b += static_cast<char>(d & 0xFF);
    b += static_cast<char>(d >> 8);
    b += std::string("\x00\x00", 2);
    b += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    b += std::string("\x02\x02\x44\x01\x00", 5);
  }
  b += ';';
  return WriteBytes(path, b);
}

struct Frame24 {
  BITMAPINFOHEADER format{};
  int calls = 0;
};

int KeepFormat(void* pContext, int, const BITMAPINFOHEADER* pFormat, const void*) {
  auto* f = static_cast<Frame24*>(pContext);
  f->format = *pFormat;
  ++f->calls;
  return 1;
}

uint32_t Crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A 1-bit grey PNG of w x h pixels, white in its top `white` rows and black
// below: a small file of a very big picture.
std::string MakeBigPng(const std::string& path, int w, int h, int white) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  auto chunk = [&](const char* type, const std::string& body) {
    const std::string typed = type + body;
    return be32(static_cast<uint32_t>(body.size())) + typed + be32(Crc32(typed));
  };
  const int rowBytes = (w + 7) / 8;
  QByteArray rows;
  rows.reserve((rowBytes + 1) * h);
  for (int y = 0; y < h; ++y) {
    rows.append('\0');  // no filter
    rows.append(QByteArray(rowBytes, y < white ? '\xff' : '\0'));
  }
  const QByteArray z = qCompress(rows, 9).mid(4);  // less Qt's length prefix: a zlib stream
  std::string png = "\x89PNG\r\n\x1a\n";
  png += chunk("IHDR", be32(static_cast<uint32_t>(w)) + be32(static_cast<uint32_t>(h)) + std::string("\x01\0\0\0\0", 5));
  png += chunk("IDAT", std::string(z.constData(), static_cast<size_t>(z.size())));
  png += chunk("IEND", "");
  return WriteBytes(path, png);
}

ZtUserClipClass* ImageClass(CStoryboard& sb) { return static_cast<ZtUserClipClass*>(sb.FrameSources().ImageClass()); }

}  // namespace

TEST_F(StoryboardTest, WidePicturesAreHandedOutAtMost720Wide) {
  const std::string wide = MakePicture(dir + "/wide.png", 1920, 1080);
  ZtHandle clip = sb->FrameSources().MakeImageFileClip(wide);
  ASSERT_NE(nullptr, clip);
  EXPECT_EQ(1920, ZteeGetVideoFormat(clip)->biWidth);
  EXPECT_EQ(1080, ZteeGetVideoFormat(clip)->biHeight);
  // The size comes from the file's header: nothing is decoded before a frame is wanted.
  EXPECT_EQ(0u, sb->FrameSources().CachedFrameCount());
  Frame24 f;
  ASSERT_EQ(1, ZteeGetFrame(clip, KeepFormat, &f, 0, 0));
  EXPECT_EQ(1u, sb->FrameSources().CachedFrameCount());
  EXPECT_EQ(720, f.format.biWidth);
  EXPECT_EQ(405, f.format.biHeight);
  EXPECT_EQ(static_cast<DWORD>(((3 * 720 + 3) / 4) * 4 * 405), f.format.biSizeImage);
}

// A picture of more than 100 million pixels is refused by name; one at the
// limit comes out whole at the size frames are handed out, decoded without
// its full size ever held.
TEST_F(StoryboardTest, PicturesBeyondThePixelLimitAreRefusedByName) {
  struct Case {
    int side;
    bool accepted;
  } cases[] = {{16384, false}, {10000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    const std::string path = MakeBigPng(dir + "/big" + std::to_string(c.side) + ".png", c.side, c.side, c.side / 4);
    host.texts.clear();
    CChartClip* frame = sb->StoryBoard_UserClipPaste(path, 1);
    EXPECT_EQ(c.accepted, frame != nullptr);
    if (!c.accepted) {
      ASSERT_EQ(1u, host.texts.size());
      EXPECT_TRUE(host.texts[0].contains(QString::fromStdString(path))) << host.texts[0].toStdString();
      continue;
    }
    ASSERT_NE(nullptr, frame);
    auto* cls = ImageClass(*sb);
    CImageFileRecord* r = sb->FrameSources().FindImageRecord(path);
    void* pixels = nullptr;
    ASSERT_EQ(1, cls->m_pGetFrame(r, 0.0, &pixels));
    // 720 x 720, bottom-up: a quarter white at the top, black below, and
    // two grey rows at most where they meet.
    const auto* p = static_cast<const BYTE*>(pixels);
    const size_t stride = (3 * 720 + 3) / 4 * 4;
    int white = 0, black = 0;
    for (int y = 0; y < 720; ++y) {
      const BYTE* row = p + stride * static_cast<size_t>(719 - y);
      const bool allWhite = std::all_of(row, row + 3 * 720, [](BYTE v) { return v == 255; });
      const bool allBlack = std::all_of(row, row + 3 * 720, [](BYTE v) { return v == 0; });
      white += allWhite;
      black += allBlack;
      if (allWhite) {
        EXPECT_LT(y, 181);
      }
    }
    EXPECT_GE(white, 179);
    EXPECT_GE(black, 539);
    EXPECT_GE(white + black, 718);
    cls->m_pReleaseFrame(r);
  }
}

TEST_F(StoryboardTest, FilesThatAreNoPicturesLeaveNoRecord) {
  struct Case {
    const char* name;
    std::string bytes;
    bool accepted;
  } cases[] = {
      {"fake.png", "not a picture", false},
      {"notes.txt", "text", false},
      {"UPPER.JPG", "", true},
      {"shot.jpe", "", true},
  };
  for (Case& c : cases) {
    const std::string path = dir + "/" + c.name;
    if (c.bytes.empty()) QImage(8, 8, QImage::Format_RGB888).save(QString::fromStdString(path), "JPG");
    else WriteBytes(path, c.bytes);
    host.texts.clear();
    EXPECT_EQ(c.accepted, sb->FrameSources().MakeImageFileClip(path) != nullptr) << c.name;
    EXPECT_EQ(c.accepted, sb->FrameSources().FindImageRecord(path) != nullptr) << c.name;
    if (!c.accepted) {
      ASSERT_EQ(1u, host.texts.size()) << c.name;
      EXPECT_TRUE(host.texts[0].endsWith("This file format is not valid!")) << c.name;
    }
  }
}

TEST_F(StoryboardTest, AnimatedGifDelaysAreHundredthsAndLoop) {
  const std::string gif = MakeGif(dir + "/anim.gif", {10, 20, 20});
  ZtHandle clip = sb->FrameSources().MakeImageFileClip(gif);
  ASSERT_NE(nullptr, clip);
  CImageFileRecord* r = sb->FrameSources().FindImageRecord(gif);
  ASSERT_NE(nullptr, r);
  ASSERT_EQ(3, r->frameCount);
  EXPECT_NEAR(0.1, r->frameDurations[0], 1e-12);
  EXPECT_NEAR(0.5, r->totalDuration, 1e-12);
  // 1.2 s loops to 0.2 s, which is in the second frame.
  auto* cls = ImageClass(*sb);
  void* pixels = nullptr;
  ASSERT_EQ(1, cls->m_pGetFrame(r, 1.2, &pixels));
  const void* second = pixels;
  cls->m_pReleaseFrame(r);
  ASSERT_EQ(1, cls->m_pGetFrame(r, 0.15, &pixels));
  EXPECT_EQ(second, pixels);
  cls->m_pReleaseFrame(r);
  ASSERT_EQ(1, cls->m_pGetFrame(r, 0.05, &pixels));
  EXPECT_NE(second, pixels);
  cls->m_pReleaseFrame(r);
}

TEST_F(StoryboardTest, ReleasesAndDropsRespectFramesInUse) {
  const std::string a = MakePicture(dir + "/a.bmp");
  AddPictures(0);
  for (int i = 1; i <= 3; ++i) ASSERT_NE(nullptr, sb->StoryBoard_UserClipPaste(a, i));
  CImageFileRecord* r = sb->FrameSources().FindImageRecord(a);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(4, r->refCount);  // the registry clip and three frames
  auto* cls = ImageClass(*sb);
  // A render thread holds the frame while the user-interface thread fetches
  // and releases its own: the render's hold stays.
  void* held = nullptr;
  std::thread render([&] { ASSERT_EQ(1, cls->m_pGetFrame(r, 0.0, &held)); });
  render.join();
  void* mine = nullptr;
  ASSERT_EQ(1, cls->m_pGetFrame(r, 0.0, &mine));
  cls->m_pReleaseFrame(r);
  cls->m_pReleaseFrame(r);  // a second release on this thread changes nothing
  SelectFrames({1, 2});
  sb->OnDeleteFrames();
  EXPECT_EQ(2, r->refCount);
  EXPECT_EQ(1u, sb->FrameSources().CachedFrameCount());
  // Every holder gone: the frame the render holds is kept until it lets go.
  SelectFrames({1});
  sb->OnDeleteFrames();
  sb->FrameSources().DropCachedFrames(r);
  EXPECT_EQ(0u, sb->FrameSources().ImageRecordCount());
  EXPECT_EQ(1u, sb->FrameSources().CachedFrameCount());
  EXPECT_EQ(0, std::memcmp(held, mine, 3));
  std::thread done([&] { cls->m_pReleaseFrame(r); });
  done.join();
  EXPECT_EQ(0u, sb->FrameSources().CachedFrameCount());
}

TEST_F(StoryboardTest, ThumbnailSourcesOnlyByTheirExtension) {
  struct Case {
    const char* name;
    bool frames;
  } cases[] = {{"movie.tgv.bmp", true}, {"x.TGI.bmp", true}};
  for (const Case& c : cases) {
    const std::string p = MakePicture(dir + "/" + c.name);
    ZtHandle clip = sb->FrameSources().MakeImageFileClip(p);
    ASSERT_NE(nullptr, clip) << c.name;
    Frame24 f;
    EXPECT_EQ(c.frames ? 1 : 0, ZteeGetFrame(clip, KeepFormat, &f, 0, 0)) << c.name;
  }
}

TEST_F(StoryboardTest, ColourFramesShareOneRecord) {
  ASSERT_TRUE(sb->InsertColorFrame(0x123456, 0, 0.2, 1));
  ASSERT_TRUE(sb->InsertColorFrame(0x123456, 1, 0.2, 1));
  CColorBoardRecord* r = sb->FrameSources().FindColorRecord(0x123456);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(3, r->holders);
  EXPECT_EQ(0x12, r->pixels[0]);  // blue first
  EXPECT_EQ(0x56, r->pixels[767]);
  Frame24 f;
  EXPECT_EQ(1, ZteeGetFrame(Frame(1)->m_hClip, KeepFormat, &f, 0, 0));
  EXPECT_EQ(16, f.format.biWidth);
  EXPECT_EQ(3, r->holders);  // an open and a close
}

// Smart AVI and DV: key-frame cuts and the join of copied and rendered
// pieces, checked frame by frame against the sources and with ffmpeg.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <engine/ZtClip.h>
#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>
#include <render/ZtAviSmartTarget.h>
#include <render/ZtDShowEditTarget.h>
#include <vfw/vfw.h>

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/scratch.h>

namespace {

namespace fs = std::filesystem;

constexpr size_t kPalFrame = 144000;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// An interleaved DV AVI ("iavs", one stream) of the frames of a raw DV file.
bool WriteIavs(const std::string& dv, const std::string& avi) {
  const std::string frames = ReadAll(dv);
  PAVIFILE file = nullptr;
  if (frames.empty() || AVIFileOpenA(&file, avi.c_str(), OF_CREATE | OF_WRITE, nullptr) != AVIERR_OK)
    return false;
  AVISTREAMINFOA info{};
  info.fccType = mmioFOURCC('i', 'a', 'v', 's');
  info.fccHandler = mmioFOURCC('d', 'v', 's', 'd');
  info.dwScale = 1;
  info.dwRate = 25;
  info.rcFrame.right = 720;
  info.rcFrame.bottom = 576;
  PAVISTREAM s = nullptr;
  BYTE dvinfo[32] = {};
  bool ok = AVIFileCreateStreamA(file, &s, &info) == AVIERR_OK &&
            AVIStreamSetFormat(s, 0, dvinfo, sizeof(dvinfo)) == AVIERR_OK;
  for (size_t i = 0; ok && (i + 1) * kPalFrame <= frames.size(); ++i)
    ok = AVIStreamWrite(s, static_cast<LONG>(i), 1, const_cast<char*>(frames.data()) + i * kPalFrame,
                        kPalFrame, AVIIF_KEYFRAME, nullptr, nullptr) == AVIERR_OK;
  AVIStreamRelease(s);
  AVIFileRelease(file);
  return ok;
}

// The frames of the file's first stream, one string each.
std::vector<std::string> Frames(const std::string& avi) {
  std::vector<std::string> out;
  PAVIFILE file = nullptr;
  PAVISTREAM s = nullptr;
  if (AVIFileOpenA(&file, avi.c_str(), OF_READ, nullptr) != AVIERR_OK) return out;
  if (AVIFileGetStream(file, &s, 0, 0) == AVIERR_OK) {
    for (LONG i = 0; i < AVIStreamLength(s); ++i) {
      LONG bytes = 0, count = 0;
      AVIStreamRead(s, i, 1, nullptr, 0, &bytes, &count);
      std::string f(static_cast<size_t>(bytes), '\0');
      AVIStreamRead(s, i, 1, f.data(), bytes, &bytes, &count);
      out.push_back(f);
    }
    AVIStreamRelease(s);
  }
  AVIFileRelease(file);
  return out;
}

// A DV frame without its audio DIF blocks: the picture and its headers.
std::string VideoBlocks(const std::string& frame) {
  std::string out;
  for (size_t at = 0; at + 80 <= frame.size(); at += 80)
    if ((static_cast<unsigned char>(frame[at]) >> 5) != 3) out.append(frame, at, 80);
  return out;
}

class SmartAvi : public ::testing::Test {
 protected:
  // Makes dir/name with ffmpeg; a fixture made before is kept.
  static bool Make(const char* name, const char* args) {
    std::string errors;
    const bool made = !zt_test::MakeWithFfmpeg(dir + "/" + name, zt_test::Words(args), &errors).empty();
    EXPECT_TRUE(made) << name << ": " << errors;
    return made;
  }
  static void SetUpTestSuite() {
    ZteeInitialize();
    ZtInstallRenderTargets();
    dir = zt_test::ScratchRoot() + "/smart_avi";
    fs::create_directories(dir + "/temp");
    // 120 frames of PAL DV with sound, and 30 other frames standing for a
    // rendered piece; MPEG-4 with a key frame every 40 frames.
    ASSERT_TRUE(Make("source.dv", "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                     "sine=frequency=440:sample_rate=48000 -t 4.8 -target pal-dv -ac 2"));
    ASSERT_TRUE(Make("piece.dv", "-f lavfi -i smptebars=size=720x576:rate=25 -f lavfi -i "
                     "sine=frequency=660:sample_rate=48000 -t 1.2 -target pal-dv -ac 2"));
    ASSERT_TRUE(WriteIavs(dir + "/source.dv", dir + "/source.avi"));
    ASSERT_TRUE(WriteIavs(dir + "/piece.dv", dir + "/piece.avi"));
    ASSERT_TRUE(Make("keys.avi", "-f lavfi -i testsrc=size=160x120:rate=25 -t 8 -c:v mpeg4 -g 40 -bf 0"));
    // Six seconds of type-1 DV with 32 kHz sound.
    ASSERT_TRUE(Make("source32.dv", "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                     "sine=frequency=440:sample_rate=32000 -t 6 -target pal-dv -ar 32000 -ac 2"));
    ASSERT_TRUE(WriteIavs(dir + "/source32.dv", dir + "/source32.avi"));
    // Six seconds of type-2 DV with mono sound, which no DV Mux takes.
    ASSERT_TRUE(Make("type2mono.avi", "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                     "sine=frequency=440:sample_rate=48000 -t 6 -c:v dvvideo -pix_fmt yuv420p -c:a "
                     "pcm_s16le -ac 1 -f avi"));
    // Six seconds of type-2 DV (a DV video stream beside PCM sound).
    ASSERT_TRUE(Make("type2.avi", "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i "
                     "sine=frequency=440:sample_rate=48000 -t 6 -c:v dvvideo -pix_fmt yuv420p -c:a "
                     "pcm_s16le -ac 2 -f avi"));
  }
  struct Export {
    explicit Export(const char* parameters) : job("Editor", nullptr, nullptr, (dir + "/temp").c_str()), target(&job) {
      EXPECT_TRUE(target.SetParameters(parameters));
      smart.m_pParent = &target;
    }
    ZtJoblist job;
    ZtDShowEditTarget target;
    ZtDVSmartTarget smart{&job};
  };
  static ZtSmartSegment Piece(int render, const std::string& file, int first, int last) {
    ZtSmartSegment s = ZtSmartSegment::Make(render, 0, 0);
    s.file = file;
    s.first = first;
    s.last = last;
    return s;
  }
  static inline std::string dir;
};

TEST_F(SmartAvi, CutsSnapToKeyFramesOrToThirtyFramesOfInterleavedDv) {
  Export e("type=dvavi;subtype=type1;ntsc=no;samplerate=48000;");
  struct Case {
    std::string file;
    int first, last;
    bool ok;
    int cutFirst, cutLast;
  } cases[] = {
      {dir + "/source.avi", 3, 100, true, 30, 90},    // multiples of 30
      {dir + "/source.avi", 31, 70, false, 0, 0},     // 60..60: too short
      {dir + "/keys.avi", 1, 199, true, 40, 160},     // key frames 40 apart
      {dir + "/keys.avi", 41, 110, false, 0, 0},      // 80..80
      {dir + "/missing.avi", 0, 100, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.first));
    int first = c.first, last = c.last, stream = -1;
    EXPECT_EQ(e.smart.FindKeyFrameCut(c.file.c_str(), &first, &last, &stream) != 0, c.ok);
    if (c.ok) {
      EXPECT_EQ(first, c.cutFirst);
      EXPECT_EQ(last, c.cutLast);
      EXPECT_EQ(stream, 0);
    }
  }
}

TEST_F(SmartAvi, JoinsRenderedAndCopiedDvFramesByteForByte) {
  Export e("type=dvavi;subtype=type1;ntsc=no;samplerate=48000;");
  ZtSmartSegments segments{Piece(1, dir + "/piece.avi", 0, 0), Piece(0, dir + "/source.avi", 30, 89),
                           Piece(0, "", 0, 0)};  // a failed cut: skipped
  const std::string movie = dir + "/joined.avi";
  int stage = 0;
  ASSERT_TRUE(e.smart.JoinAviFiles(segments, &stage, 0, 3.6, movie.c_str()));
  const auto joined = Frames(movie), piece = Frames(dir + "/piece.avi"), source = Frames(dir + "/source.avi");
  ASSERT_EQ(joined.size(), 90u);
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(joined[i], piece[i]) << i;
  for (size_t i = 0; i < 60; ++i) EXPECT_EQ(joined[30 + i], source[30 + i]) << i;
  // ffmpeg reads it as DV pictures with their sound.
  EXPECT_EQ(zt_test::FfmpegDecodeComplaints(movie), "");
  EXPECT_EQ(zt_test::Ffprobe(movie, "", "stream=codec_name").out, "dvvideo\npcm_s16le\n");
}

TEST_F(SmartAvi, APieceThatCannotBeOpenedOrReadFailsTheJoin) {
  Export e("type=dvavi;subtype=type1;ntsc=no;samplerate=48000;");
  struct Case {
    const char* what;
    ZtSmartSegments segments;
  } cases[] = {
      {"missing piece", {Piece(1, dir + "/gone.avi", 0, 0), Piece(0, dir + "/source.avi", 30, 89)}},
      // Frames 120 on cannot be read: no shorter movie is made of the rest.
      {"frames past the source's end", {Piece(0, dir + "/source.avi", 90, 150)}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    int stage = 0;
    EXPECT_FALSE(e.smart.JoinAviFiles(c.segments, &stage, 0, 3.6, (dir + "/failed.avi").c_str()));
  }
}

TEST_F(SmartAvi, ADvClipIsCopiedByteForByteAndItsEndsRendered) {
  Export e("type=dvavi;subtype=type2;ntsc=no;samplerate=48000;render=smart;");
  auto* file = static_cast<ZtFile*>(ZteeOpenFile((dir + "/type2.avi").c_str(), &e.job));
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(e.target.AddClip(new ZtClip(file, 0, 6, 0)));
  const std::string movie = dir + "/smart-dv.avi";
  ASSERT_TRUE(e.target.OpenOutput(movie.c_str()));
  ASSERT_TRUE(e.target.Render());
  ASSERT_TRUE(e.target.GetRenderResult());
  // 30-frame margins rendered at both ends, frames 31..118 copied.
  const auto out = Frames(movie), source = Frames(dir + "/type2.avi");
  ASSERT_EQ(out.size(), 150u);
  int same = 0;
  for (size_t i = 0; i < out.size(); ++i) same += out[i] == source[i];
  for (size_t i = 31; i < 119; ++i) EXPECT_EQ(out[i], source[i]) << i;
  EXPECT_EQ(same, 88);  // the rendered frames are encoded anew
  EXPECT_EQ(zt_test::FfmpegDecodeComplaints(movie), "");
  EXPECT_EQ(zt_test::Ffprobe(movie, "", "stream=codec_name,sample_rate").out,
            "dvvideo\npcm_s16le,48000\n");
  EXPECT_TRUE(fs::is_empty(dir + "/temp"));
}

// A copied frame whose data cannot be read (its index entry points past the
// end of the file) is found only while the movie is written: the export
// fails, names the frame, and leaves neither the movie nor temporary files.
TEST_F(SmartAvi, AType2CopyWhoseFrameCannotBeReadFailsWithoutAMovie) {
  const std::string damaged = dir + "/damaged.avi";
  fs::copy_file(dir + "/type2.avi", damaged, fs::copy_options::overwrite_existing);
  {
    std::string bytes = ReadAll(damaged);
    const size_t idx1 = bytes.rfind("idx1");
    ASSERT_NE(idx1, std::string::npos);
    int video = 0;
    bool patched = false;
    for (size_t at = idx1 + 8; at + 16 <= bytes.size() && !patched; at += 16) {
      if (bytes.compare(at, 4, "00dc") != 0 || video++ != 75) continue;
      const char far[4] = {'\x00', '\xff', '\xff', '\x7f'};
      bytes.replace(at + 8, 4, far, 4);
      patched = true;
    }
    ASSERT_TRUE(patched);
    std::ofstream(damaged, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::vector<std::string> errors;
  auto collect = [](void* user, const char*, int code, const char* text, int*) {
    if (code == 3 && text != nullptr) static_cast<std::vector<std::string>*>(user)->push_back(text);
    return 0;
  };
  ZtJoblist job("Editor", collect, &errors, (dir + "/temp").c_str());
  ZtDShowEditTarget target(&job);
  ASSERT_TRUE(target.SetParameters("type=dvavi;subtype=type2;ntsc=no;samplerate=48000;render=smart;"));
  auto* file = static_cast<ZtFile*>(ZteeOpenFile(damaged.c_str(), &job));
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(target.AddClip(new ZtClip(file, 0, 6, 0)));
  const std::string movie = dir + "/damaged-out.avi";
  fs::remove(movie);
  ASSERT_TRUE(target.OpenOutput(movie.c_str()));
  const std::string work = target.GetWorkPath();
  target.Render();
  EXPECT_FALSE(target.GetRenderResult());
  EXPECT_FALSE(fs::exists(movie));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_TRUE(fs::is_empty(dir + "/temp"));
  bool named = false;
  for (const std::string& e : errors) named = named || e.find("frame 75 of " + damaged) != std::string::npos;
  EXPECT_TRUE(named);
}

TEST_F(SmartAvi, AStretchThatCannotBeCutIsRenderedOnce) {
  // MPEG-4 with a key frame every 40 frames: the copy stretch planned over
  // frames 31..69 of a 100-frame clip holds one key frame only, so its cut
  // fails and its frames go to the neighbouring renders, each frame once.
  ZtJoblist job("Editor", nullptr, nullptr, (dir + "/temp").c_str());
  ZtDShowEditTarget target(&job);
  const std::string mpeg4 = "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\FMP4";
  std::string hex;
  for (unsigned char c : mpeg4) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02X", c);
    hex += digits;
  }
  ASSERT_TRUE(target.SetParameters(
      ("type=avi;width=160;height=120;framerate=25;samplerate=48000;render=smart;avi_video=" + hex + ";").c_str()));
  ZtAviSmartTarget smart(&job);
  smart.m_pParent = &target;
  auto* file = static_cast<ZtFile*>(ZteeOpenFile((dir + "/keys.avi").c_str(), &job));
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(target.AddClip(new ZtClip(file, 0, 4, 0)));
  const std::string movie = dir + "/uncut.avi";
  ASSERT_EQ(smart.RenderTo(movie.c_str()), 1);
  ASSERT_TRUE(target.GetRenderResult());
  const auto out = Frames(movie), source = Frames(dir + "/keys.avi");
  ASSERT_EQ(out.size(), 100u);
  int copied = 0;
  for (size_t i = 0; i < out.size(); ++i) copied += out[i] == source[i];
  EXPECT_EQ(copied, 0);
  EXPECT_EQ(zt_test::FfmpegDecodeComplaints(movie), "");
  EXPECT_TRUE(fs::is_empty(dir + "/temp"));
}

TEST_F(SmartAvi, DvOfTheOtherTypeOrSoundRateIsConvertedNotRendered) {
  struct Case {
    const char* name;
    const char* params;
    std::string source;
    size_t first, last;  // the copied source frames
    bool gone = false;
  } cases[] = {
      {"type 2 into type 1", "type=dvavi;subtype=type1;ntsc=no;samplerate=48000;real_samplerate=48000;render=smart;",
       dir + "/type2.avi", 31, 118},
      {"type 1 at 32 kHz into type 2 at 48 kHz", "type=dvavi;subtype=type2;ntsc=no;samplerate=48000;real_samplerate=48000;render=smart;",
       dir + "/source32.avi", 60, 89},
      // Mono sound is made stereo on the way.
      {"mono type 2 into type 1", "type=dvavi;subtype=type1;ntsc=no;samplerate=48000;real_samplerate=48000;render=smart;",
       dir + "/type2mono.avi", 31, 118},
      // The source is gone once it was found convertible: neither converted
      // nor rendered, the export fails.
      {"type 2 into type 1, gone", "type=dvavi;subtype=type1;ntsc=no;samplerate=48000;real_samplerate=48000;render=smart;",
       dir + "/type2.avi", 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Export e(c.params);
    const std::string opened = c.gone ? dir + "/gone-convert.avi" : c.source;
    if (c.gone) fs::copy_file(c.source, opened, fs::copy_options::overwrite_existing);
    auto* file = static_cast<ZtFile*>(ZteeOpenFile(opened.c_str(), &e.job));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(e.target.AddClip(new ZtClip(file, 0, 6, 0)));
    if (c.gone) fs::remove(opened);
    const std::string movie = dir + "/converted.avi";
    fs::remove(movie);
    ASSERT_EQ(e.smart.RenderTo(movie.c_str()), 1);
    if (c.gone) {
      EXPECT_FALSE(e.target.GetRenderResult());
      EXPECT_FALSE(fs::exists(movie));
      EXPECT_TRUE(fs::is_empty(dir + "/temp"));
      continue;
    }
    ASSERT_TRUE(e.target.GetRenderResult());
    // The copied stretch keeps the source's DV pictures block for block;
    // the rendered ends are encoded anew.
    const auto out = Frames(movie), source = Frames(c.source);
    ASSERT_EQ(out.size(), 150u);
    size_t same = 0;
    for (size_t i = 0; i < out.size(); ++i) same += VideoBlocks(out[i]) == VideoBlocks(source[i]);
    for (size_t i = c.first; i <= c.last; ++i) EXPECT_EQ(VideoBlocks(out[i]), VideoBlocks(source[i])) << i;
    EXPECT_EQ(same, c.last + 1 - c.first);
    EXPECT_EQ(zt_test::FfmpegDecodeComplaints(movie), "");
    EXPECT_EQ(zt_test::Ffprobe(movie, "", "stream=codec_name,sample_rate").out,
              "dvvideo\npcm_s16le,48000\n");
    EXPECT_TRUE(fs::is_empty(dir + "/temp"));
  }
}

}  // namespace

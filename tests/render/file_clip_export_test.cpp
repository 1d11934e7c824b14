// Movies made of media-file clips (project-tool export --clip): every
// picture of the movie is compared with ffmpeg's own decode of the source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <engine/ZtClip.h>
#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>
#include <render/ZtDShowEditTarget.h>
#include <testsupport/disc_authoring.h>
#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>

namespace {

namespace fs = std::filesystem;
using zt_test::RunProgram;

constexpr double kExact = std::numeric_limits<double>::infinity();

// The luma planes of every picture decoded from the movie's first video
// stream, in order (none repeated or dropped for the frame rate).
std::vector<std::string> Pictures(const std::string& movie, int w, int h) {
  const zt_test::ProgramResult r =
      RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", movie, "-map", "0:v:0", "-fps_mode", "passthrough", "-f",
                  "rawvideo", "-pix_fmt", "gray", "-"});
  EXPECT_TRUE(r.Ok()) << movie << ": " << r.err;
  std::vector<std::string> out;
  const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (size_t at = 0; at + bytes <= r.out.size(); at += bytes) out.push_back(r.out.substr(at, bytes));
  return out;
}

double Psnr(const std::string& a, const std::string& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    sum += d * d;
  }
  if (sum == 0) return kExact;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

std::string Hex(const std::string& text) {
  std::string out;
  char digits[3];
  for (unsigned char c : text) {
    std::snprintf(digits, sizeof(digits), "%02X", c);
    out += digits;
  }
  return out;
}

const std::string kMjpeg = Hex("@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\MJPG");

class FileClipExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = zt_test::ScratchFolder("file_clip_export");
    const std::pair<const char*, const char*> sources[] = {
        // A DVD program stream of 10 s in GOPs of 15 pictures.
        {"dvd.mpg", "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                    "-t 10 -target pal-dvd -c:a mp2 -b:a 224k"},
        // Six seconds of PAL DV beside PCM sound (type 2).
        {"dv.avi", "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                   "-t 6 -c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f avi"},
        {"mjpg.avi", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 "
                     "-t 4 -c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le -ac 2"},
        // Uncompressed rows stored top-down (a negative height).
        {"topdown.avi", "-f lavfi -i testsrc=size=160x120:rate=25 -t 2 -c:v rawvideo -pix_fmt bgr24"},
    };
    for (const auto& [name, args] : sources) {
      std::string errors;
      ASSERT_FALSE(zt_test::MakeWithFfmpeg(dir + "/" + name, zt_test::Words(args), &errors).empty()) << errors;
    }
  }
  // project-tool export --clip ... movie parameters; "" when it succeeded.
  static std::string Export(const std::vector<std::string>& clips, const std::string& movie,
                            const std::string& parameters) {
    fs::remove(movie);
    std::vector<std::string> args{zt_test::BuiltProgram("project-tool"), "export"};
    for (const std::string& c : clips) {
      args.push_back("--clip");
      args.push_back(dir + "/" + c);
    }
    args.push_back(movie);
    args.push_back(parameters);
    const zt_test::ProgramResult r = RunProgram(args);
    return r.Ok() ? std::string() : r.err + "(exit " + std::to_string(r.status) + ")";
  }
  static inline std::string dir;
};

// Each movie holds every picture of its clips, one clip after the other,
// as ffmpeg decodes them from the source files.
TEST_F(FileClipExport, FullExportsShowEveryPictureOfTheClips) {
  struct Case {
    std::vector<std::string> clips;
    std::string parameters, movie;
    int width, height;
    double minPsnr;
  } cases[] = {
      {{"dvd.mpg"}, "type=mpeg;subtype=dvd;ntsc=no;render=full;", "dvd.mpg", 720, 576, 40},
      {{"dv.avi"}, "type=dvavi;subtype=type2;ntsc=no;samplerate=48000;render=full;", "dv2.avi", 720, 576, 40},
      {{"dv.avi"}, "type=dvavi;subtype=type1;ntsc=no;samplerate=48000;render=full;", "dv1.avi", 720, 576, 40},
      {{"mjpg.avi", "mjpg.avi"}, "type=avi;width=320;height=240;framerate=25;render=full;", "twice.avi", 320, 240,
       40},
      {{"topdown.avi"}, "type=avi;width=160;height=120;framerate=25;render=full;", "topdown.avi", 160, 120, kExact},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.movie);
    const std::string movie = dir + "/full-" + c.movie;
    ASSERT_EQ(Export(c.clips, movie, c.parameters), "");
    std::vector<std::string> want;
    for (const std::string& clip : c.clips)
      for (std::string& p : Pictures(dir + "/" + clip, c.width, c.height)) want.push_back(std::move(p));
    const std::vector<std::string> got = Pictures(movie, c.width, c.height);
    ASSERT_EQ(got.size(), want.size());
    double worst = kExact;
    int at = -1;
    for (size_t i = 0; i < got.size(); ++i) {
      const double db = Psnr(got[i], want[i]);
      if (db < worst) worst = db, at = static_cast<int>(i);
    }
    EXPECT_GE(worst, c.minPsnr) << "picture " << at;
    if (c.movie == "dvd.mpg") {
      EXPECT_EQ(zt_test::MpegDecodeComplaints(movie, true), "");
      EXPECT_EQ(zt_test::DvdauthorComplaints(movie, dir + "/dvd-full"), "");
    } else {
      EXPECT_EQ(zt_test::FfmpegDecodeComplaints(movie), "");
    }
  }
}

// A smart export copies the middle of the clip and renders its margins: the
// copied pictures are the source's own, the rendered ones as close to the
// source as the same pictures of a full render.
TEST_F(FileClipExport, SmartExportsCopyTheSourceAndRenderTheRestAsAFullRenderDoes) {
  struct Case {
    std::string clip, parameters, movie;
    int width, height, margin, copied;
  } cases[] = {
      // GOPs of 15: the copy planned over pictures 61..189 is cut to 75..179.
      {"dvd.mpg", "type=mpeg;subtype=dvd;ntsc=no;render=", "dvd.mpg", 720, 576, 61, 105},
      {"dv.avi", "type=dvavi;subtype=type2;ntsc=no;samplerate=48000;render=", "dv2.avi", 720, 576, 31, 88},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.movie);
    const std::string full = dir + "/sf-" + c.movie, smart = dir + "/smart-" + c.movie;
    ASSERT_EQ(Export({c.clip}, full, c.parameters + "full;"), "");
    ASSERT_EQ(Export({c.clip}, smart, c.parameters + "smart;"), "");
    const auto source = Pictures(dir + "/" + c.clip, c.width, c.height);
    const auto fullPictures = Pictures(full, c.width, c.height);
    const auto smartPictures = Pictures(smart, c.width, c.height);
    ASSERT_EQ(smartPictures.size(), source.size());
    ASSERT_EQ(fullPictures.size(), source.size());
    int copied = 0;
    const int n = static_cast<int>(source.size());
    for (int i = 0; i < n; ++i) {
      const double db = Psnr(smartPictures[i], source[i]);
      if (db == kExact) {
        ++copied;
        EXPECT_TRUE(i >= c.margin && i < n - c.margin) << "picture " << i << " is in a rendered margin";
      } else {
        EXPECT_GE(db, Psnr(fullPictures[i], source[i]) - 1.0) << "picture " << i;
      }
    }
    EXPECT_EQ(copied, c.copied);
    if (c.movie == "dvd.mpg") {
      EXPECT_EQ(zt_test::DvdauthorComplaints(smart, dir + "/dvd-smart"), "");
    } else {
      EXPECT_EQ(zt_test::FfmpegDecodeComplaints(smart), "");
    }
  }
}

// Frames are copied only into a stream of their own compression: an
// uncompressed source goes into a Motion JPEG export rendered, and into an
// uncompressed export (or a Motion JPEG source into a Motion JPEG export)
// copied.
TEST_F(FileClipExport, SmartAviCopiesOnlyFramesOfTheExportsCompressor) {
  // 100 uncompressed bottom-up pictures, as our own full render writes them.
  const std::string parameters = "type=avi;width=320;height=240;framerate=25;";
  ASSERT_EQ(Export({"mjpg.avi"}, dir + "/raw.avi", parameters + "render=full;"), "");
  struct Case {
    std::string clip, compressor, movie, codec;
    int same;  // pictures equal to the source's
  } cases[] = {
      {"raw.avi", kMjpeg, "raw-mjpg.avi", "mjpeg", 0},
      {"raw.avi", "", "raw-raw.avi", "rawvideo", 100},  // rendered pictures are lossless too
      {"mjpg.avi", kMjpeg, "mjpg-mjpg.avi", "mjpeg", 38},  // 31..68 copied
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.movie);
    const std::string movie = dir + "/" + c.movie;
    ASSERT_EQ(Export({c.clip}, movie, parameters + "render=smart;avi_video=" + c.compressor + ";"), "");
    const auto r = zt_test::Ffprobe(movie, "v:0", "stream=codec_name,nb_read_frames");
    EXPECT_EQ(r.out, c.codec + ",100\n") << r.err;
    EXPECT_EQ(zt_test::FfmpegDecodeComplaints(movie), "");
    const auto source = Pictures(dir + "/" + c.clip, 320, 240), got = Pictures(movie, 320, 240);
    ASSERT_EQ(got.size(), source.size());
    int copied = 0;
    double worst = kExact;
    for (size_t i = 0; i < got.size(); ++i) {
      const double db = Psnr(got[i], source[i]);
      copied += db == kExact;
      worst = std::min(worst, db);
    }
    EXPECT_GE(worst, 24.0);  // Motion JPEG at the compressor's own quality
    EXPECT_EQ(copied, c.same);
  }
}

// A joblist that keeps every text it sends.
class TextJob : public ZtJoblist {
 public:
  explicit TextJob(const std::string& temp) : ZtJoblist("Editor", &TextJob::Event, this, temp.c_str()) {}
  static int Event(void* user, const char*, int code, const char* text, int*) {
    if (text != nullptr && code % 10 != 0) static_cast<TextJob*>(user)->texts += std::string(text) + "\n";
    return 0;
  }
  std::string texts;
};

// The export's log names each clip with the source frames it takes; pictures
// that cannot be read fail the export with the file's name, and no movie of
// black frames is left.
TEST_F(FileClipExport, TheLogNamesEachClipOrWhyItsPicturesCannotBeRead) {
  ZteeInitialize();
  ZtInstallRenderTargets();
  fs::create_directories(dir + "/temp");
  struct Case {
    bool gone;
    std::string told;
  } cases[] = {
      {false, "Cutting clip 1: clip.avi (frames 0 to 100)"},
      {true, "the pictures of " + dir + "/clip.avi cannot be read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.told);
    const std::string clip = dir + "/clip.avi", movie = dir + "/clip-out.avi";
    fs::copy_file(dir + "/mjpg.avi", clip, fs::copy_options::overwrite_existing);
    fs::remove(movie);
    TextJob job(dir + "/temp");
    ZtDShowEditTarget target(&job);
    ASSERT_TRUE(target.SetParameters("type=avi;width=320;height=240;framerate=25;samplerate=48000;render=full;"));
    auto* file = static_cast<ZtFile*>(ZteeOpenFile(clip.c_str(), &job));
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(target.AddClip(new ZtClip(file, 0.0, 4.0, 0.0)));
    if (c.gone) fs::remove(clip);
    ASSERT_TRUE(target.OpenOutput(movie.c_str()));
    target.Render();
    EXPECT_EQ(target.GetRenderResult() != 0, !c.gone);
    EXPECT_NE(job.texts.find(c.told), std::string::npos) << job.texts;
    EXPECT_EQ(fs::exists(movie), !c.gone);
  }
}

}  // namespace

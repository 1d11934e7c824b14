// MPEG movies from hand-made projects through project-tool export, checked
// with ffmpeg, ffprobe, dvdauthor and vcdimager.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <testsupport/disc_authoring.h>
#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>

using zt_test::ProgramResult;
using zt_test::RunProgram;

namespace {

// project-tool export PROJECT MOVIE PARAMETERS.
ProgramResult Export(const std::string& project, const std::string& movie, const std::string& parameters) {
  return RunProgram({zt_test::BuiltProgram("project-tool"), "export", project, movie, parameters});
}

// 16-bit mono PCM of a file's sound as ffmpeg decodes it, at `rate` (0: at
// the stream's own rate).
std::vector<std::int16_t> Pcm(const std::string& file, int rate = 0) {
  std::vector<std::string> args{"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", file,
                                "-map", "0:a", "-f", "s16le", "-ac", "1"};
  if (rate != 0) args.insert(args.end(), {"-ar", std::to_string(rate)});
  args.push_back("-");
  const ProgramResult r = RunProgram(args);
  EXPECT_TRUE(r.Ok()) << r.err;
  std::vector<std::int16_t> pcm(r.out.size() / 2);
  std::memcpy(pcm.data(), r.out.data(), pcm.size() * 2);
  return pcm;
}

class MpegExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = zt_test::ScratchFolder("mpeg_export");
    const std::pair<const char*, const char*> fixtures[] = {
        // Pictures of several sizes, odd widths among them.
        {"a.jpg", "-f lavfi -i testsrc2=size=640x480:rate=1 -frames:v 1"},
        {"b.jpg", "-f lavfi -i smptebars=size=321x241:rate=1 -frames:v 1"},
        {"c.jpg", "-f lavfi -i testsrc2=size=1023x577:rate=1 -frames:v 1"},
        {"red.png", "-f lavfi -i color=red:size=64x64 -frames:v 1"},
        // Music (stereo, 48 kHz) and a narration (mono, 44.1 kHz).
        {"music.wav", "-f lavfi -i sine=frequency=660:sample_rate=48000:duration=1.5 -af volume=0.5 -ac 2"},
        {"narration.wav", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -af volume=0.8"},
    };
    for (const auto& [name, args] : fixtures) {
      std::string errors;
      EXPECT_FALSE(zt_test::MakeWithFfmpeg(dir + "/" + name, zt_test::Words(args), &errors).empty()) << errors;
    }
  }
  // A project of n frames: pictures a, b, c in turn, every fourth a red
  // colour frame, and the second frame three frame durations long; with
  // sound, background music and a narration from 0.2 s.
  std::string Project(const std::string& name, int frames, bool sound = false) {
    std::string path = dir + "/" + name + ".cms";
    std::ofstream f(path, std::ios::binary);
    f << "[PROJECT]\r\nVERSION=2.0\r\nWIDTH=640\r\nHEIGHT=480\r\nFRAMERATE=25\r\n";
    if (sound) f << "BACKGROUNDMUSIC=" << dir << "/music.wav\r\n";
    f << "\r\n[VIDEO1TRACK]\r\n";
    double t = 0;
    const char* pictures[] = {"a", "b", "c"};
    for (int i = 0; i < frames; ++i) {
      const double length = (i == 1 ? 3 : 1) * 0.04;
      char line[512];
      if (i % 4 == 3)
        std::snprintf(line, sizeof(line), "COLORCLIP=255,0,0,%f,%f,0,0\r\n", t, t + length);
      else
        std::snprintf(line, sizeof(line), "USERCLIP=%s/%s.jpg,%f,%f,0,0\r\n", dir.c_str(),
                      pictures[i % 3 % 3], t, t + length);
      f << line;
      t += length;
    }
    if (sound) f << "\r\n[AUDIOMIX1TRACK]\r\nAUDIOCLIP=" << dir << "/narration.wav,0.2,1.2\r\n";
    return path;
  }
  // The picture file of storyboard frame i ("" for a colour frame).
  static std::string PictureOf(int i) {
    return i % 4 == 3 ? "" : dir + "/" + std::string("abc").substr(static_cast<size_t>(i % 3), 1) + ".jpg";
  }
  // Y-PSNR of picture n of the movie against a picture scaled to w x h by
  // ffmpeg's scaler of that name.
  static double Psnr(const std::string& movie, int n, const std::string& picture, int w, int h,
                     const std::string& scaler = "neighbor") {
    const ProgramResult r = RunProgram(
        {"ffmpeg", "-nostdin", "-v", "info", "-threads", "1", "-i", movie, "-i", picture, "-lavfi",
         "[0:v]select=eq(n\\," + std::to_string(n) + ")[m];[1:v]scale=" + std::to_string(w) + ":" +
             std::to_string(h) + ":flags=" + scaler + ",format=yuv420p[s];[m][s]psnr",
         "-frames:v", "1", "-f", "null", "-"});
    const size_t at = r.err.find("PSNR y:");
    if (at == std::string::npos) return 0;
    const std::string value = r.err.substr(at + 7, 3);
    return value == "inf" ? 99.0 : std::atof(r.err.c_str() + at + 7);
  }
  static inline std::string dir;
};

struct Kind {
  const char* subtype;
  int width, height, sampleRate;
  double fps;
};

const Kind kKinds[] = {
    {"mpeg1", 352, 240, 44100, 29.97}, {"vcd", 352, 288, 44100, 25},
    {"mpeg2", 720, 480, 44100, 29.97}, {"svcd", 480, 576, 44100, 25},
    {"dvd", 720, 576, 48000, 25},
};

// The export parameters of a kind: PAL rates are asked for as "not NTSC",
// and MPEG-1 at 29.97 pictures a second.
std::string Parameters(const Kind& k) {
  std::string params = std::string("type=mpeg;subtype=") + k.subtype + ";";
  if (k.fps == 25) params += "ntsc=no;";
  if (std::string(k.subtype) == "mpeg1") params += "framerate=29.97;";
  return params;
}

TEST_F(MpegExport, EveryKindPassesTheOutsideTools) {
  // 26 storyboard frames, the second three durations long: the last is
  // picture b (321 x 241), the sixth picture a colour frame.
  const std::string project = Project("kinds", 26, true);
  const int frames = 28;
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.subtype);
    const std::string movie = dir + "/" + k.subtype + ".mpg";
    const ProgramResult exported = Export(project, movie, Parameters(k));
    ASSERT_TRUE(exported.Ok()) << exported.out << exported.err;
    EXPECT_EQ(zt_test::MpegDecodeComplaints(movie, std::string(k.subtype) == "dvd"), "");
    const std::string size = zt_test::Ffprobe(movie, "v", "stream=width,height").out;
    EXPECT_EQ(size.substr(0, size.find_first_of(",\n", size.find(',') + 1)),
              std::to_string(k.width) + "," + std::to_string(k.height));
    const int expected = static_cast<int>(frames / 25.0 * k.fps + 0.5);
    EXPECT_EQ(zt_test::CountPictures(movie), expected);
    const std::string rate = zt_test::Ffprobe(movie, "a", "stream=sample_rate").out;
    EXPECT_EQ(std::atoi(rate.c_str()), k.sampleRate);
    const double seconds = static_cast<double>(Pcm(movie).size()) / k.sampleRate;
    EXPECT_NEAR(seconds, expected / k.fps, 1152.0 / k.sampleRate);
    EXPECT_GE(Psnr(movie, 0, dir + "/a.jpg", k.width, k.height), 30.0);
    EXPECT_GE(Psnr(movie, expected - 1, PictureOf(25), k.width, k.height), 30.0);
    if (k.fps == 25) {
      EXPECT_GE(Psnr(movie, 5, dir + "/red.png", k.width, k.height), 30.0);
    }
  }
  EXPECT_EQ(zt_test::DvdauthorComplaints(dir + "/dvd.mpg", dir + "/dvd"), "");
  EXPECT_EQ(zt_test::VcdimagerComplaints(dir + "/vcd.mpg", "vcd2", dir + "/disc"), "");
  EXPECT_EQ(zt_test::VcdimagerComplaints(dir + "/svcd.mpg", "svcd", dir + "/disc"), "");
}

TEST_F(MpegExport, PictureCountsAndTheFirstAndLastPictures) {
  // One and two frames in every kind (the encoder's last pictures are the
  // ones that go missing), 25 in MPEG-1 and DVD, 250 in DVD.
  struct Count {
    int frames;
    const Kind& kind;
  };
  std::vector<Count> counts;
  for (const Kind& k : kKinds)
    for (int frames : {1, 2}) counts.push_back({frames, k});
  counts.push_back({25, kKinds[0]});
  counts.push_back({25, kKinds[4]});
  counts.push_back({250, kKinds[4]});
  for (const Count& c : counts) {
    const Kind& k = c.kind;
    SCOPED_TRACE(std::string(k.subtype) + " " + std::to_string(c.frames));
    const std::string project = Project("count" + std::to_string(c.frames), c.frames);
    const std::string movie = dir + "/count.mpg";
    const ProgramResult exported = Export(project, movie, Parameters(k));
    const std::string log = exported.out + exported.err;
    ASSERT_TRUE(exported.Ok()) << log;
    if (c.frames == 250) {
      EXPECT_NE(log.find("progress"), std::string::npos) << log;
    }
    const int durations = c.frames + (c.frames >= 2 ? 2 : 0);
    const int pictures = static_cast<int>(durations / 25.0 * k.fps + 0.5);
    EXPECT_EQ(zt_test::CountPictures(movie), pictures);
    EXPECT_NEAR(static_cast<double>(Pcm(movie).size()) / k.sampleRate, pictures / k.fps, 1152.0 / k.sampleRate);
    if (c.frames <= 2) {
      EXPECT_EQ(zt_test::MpegDecodeComplaints(movie, std::string(k.subtype) == "dvd"), "");
    }
    EXPECT_GE(Psnr(movie, 0, dir + "/a.jpg", k.width, k.height), 30.0);
    const std::string last = PictureOf(c.frames - 1);
    if (!last.empty()) {
      EXPECT_GE(Psnr(movie, pictures - 1, last, k.width, k.height), 30.0);
    }
  }
}

// A photo many times the movie's size, with fine grain as a camera gives it,
// comes out close to the photo scaled down by area: no aliasing of the
// grain, whether the photo is a JPEG or a PNG.
TEST_F(MpegExport, BigPhotosComeOutCloseToTheAreaScaledPhoto) {
  for (const char* name : {"photo.jpg", "photo.png"}) {
    SCOPED_TRACE(name);
    const std::string photo = dir + "/" + name;
    std::string errors;
    ASSERT_FALSE(zt_test::MakeWithFfmpeg(
                     photo,
                     zt_test::Words("-f lavfi -i mandelbrot=s=3000x2000:maxiter=200,format=rgb24,noise=alls=25:allf=u "
                                    "-frames:v 1 -q:v 2"),
                     &errors)
                     .empty())
        << errors;
    const std::string project = dir + "/photo.cms";
    {
      std::ofstream f(project, std::ios::binary);
      f << "[PROJECT]\r\nVERSION=2.0\r\nWIDTH=640\r\nHEIGHT=480\r\nFRAMERATE=25\r\n\r\n[VIDEO1TRACK]\r\n";
      for (int i = 0; i < 3; ++i) f << "USERCLIP=" << photo << "," << i * 0.04 << "," << (i + 1) * 0.04 << ",0,0\r\n";
    }
    const std::string movie = dir + "/photo.mpg";
    const ProgramResult exported = Export(project, movie, "type=mpeg;subtype=dvd;ntsc=no;");
    ASSERT_TRUE(exported.Ok()) << exported.out << exported.err;
    EXPECT_GE(Psnr(movie, 0, photo, 720, 576, "area"), 37.0);
  }
}

double Rms(const std::vector<std::int16_t>& pcm, int rate, double from, double to) {
  const size_t a = static_cast<size_t>(from * rate), b = std::min(pcm.size(), static_cast<size_t>(to * rate));
  double sum = 0;
  for (size_t i = a; i < b; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
  return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : -1;
}

// The best normalised correlation of the source against the movie's sound
// near where the source was placed, and the offset where it is found.
double Correlation(const std::vector<std::int16_t>& movie, const std::vector<std::int16_t>& source, size_t at,
                   int range, int* offset) {
  double best = -1;
  for (int lag = -range; lag <= range; ++lag) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < source.size(); ++i) {
      const long j = static_cast<long>(at + i) + lag;
      if (j < 0 || j >= static_cast<long>(movie.size())) continue;
      xy += static_cast<double>(source[i]) * movie[static_cast<size_t>(j)];
      xx += static_cast<double>(source[i]) * source[i];
      yy += static_cast<double>(movie[static_cast<size_t>(j)]) * movie[static_cast<size_t>(j)];
    }
    const double c = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
    if (c > best) {
      best = c;
      *offset = lag;
    }
  }
  return best;
}

TEST_F(MpegExport, NarrationAndBackgroundMusicPlayWhereTheyLie) {
  // Four seconds of pictures; music (stereo, 48 kHz) for its 1.5 s from the
  // start, a narration (mono, 44.1 kHz) from 2 s to 3 s, silence between.
  const std::string project = dir + "/sound.cms";
  {
    std::ofstream f(project, std::ios::binary);
    f << "[PROJECT]\r\nVERSION=2.0\r\nWIDTH=640\r\nHEIGHT=480\r\nFRAMERATE=25\r\nBACKGROUNDMUSIC=" << dir
      << "/music.wav\r\n\r\n[VIDEO1TRACK]\r\n";
    for (int i = 0; i < 100; ++i) f << "USERCLIP=" << dir << "/a.jpg," << i * 0.04 << "," << (i + 1) * 0.04 << ",0,0\r\n";
    f << "\r\n[AUDIOMIX1TRACK]\r\nAUDIOCLIP=" << dir << "/narration.wav,2,3\r\n";
  }
  for (const auto& [subtype, rate] : {std::pair<const char*, int>{"dvd", 48000}, {"vcd", 44100}}) {
    SCOPED_TRACE(subtype);
    const std::string movie = dir + "/sound-" + subtype + ".mpg";
    const ProgramResult exported = Export(project, movie, std::string("type=mpeg;subtype=") + subtype + ";ntsc=no;");
    ASSERT_TRUE(exported.Ok()) << exported.out << exported.err;
    const std::vector<std::int16_t> sound = Pcm(movie, rate);
    EXPECT_NEAR(static_cast<double>(sound.size()) / rate, 4.0, 1152.0 / rate);
    const std::vector<std::int16_t> music = Pcm(dir + "/music.wav", rate);
    const std::vector<std::int16_t> narration = Pcm(dir + "/narration.wav", rate);
    // The level of each source where it plays, within 2 %.
    const double musicLevel = Rms(music, rate, 0.2, 1.3), narrationLevel = Rms(narration, rate, 0.1, 0.9);
    EXPECT_NEAR(Rms(sound, rate, 0.2, 1.3) / musicLevel, 1.0, 0.02);
    EXPECT_NEAR(Rms(sound, rate, 2.1, 2.9) / narrationLevel, 1.0, 0.02);
    // The very waveform, in place to within one audio frame.
    int offset = 0;
    EXPECT_GT(Correlation(sound, narration, static_cast<size_t>(2 * rate), 1152, &offset), 0.99);
    EXPECT_LE(std::abs(offset), 1152);
    EXPECT_GT(Correlation(sound, std::vector<std::int16_t>(music.begin(), music.begin() + rate), 0, 1152, &offset), 0.99);
    // Silence where no sound lies.
    EXPECT_LT(Rms(sound, rate, 1.6, 1.9), 30.0);
    EXPECT_LT(Rms(sound, rate, 3.1, 3.9), 30.0);
  }
}

TEST_F(MpegExport, FailedExportLeavesThePreviousFileAndNoPartialFile) {
  const std::string movie = dir + "/kept.mpg";
  { std::ofstream(movie) << "previous"; }
  const std::string empty = dir + "/empty.cms";
  { std::ofstream(empty, std::ios::binary) << "[PROJECT]\r\nVERSION=2.0\r\nFRAMERATE=25\r\n"; }
  const ProgramResult failed = Export(empty, movie, "type=mpeg;subtype=dvd;");
  const std::string log = failed.out + failed.err;
  EXPECT_FALSE(failed.Ok());
  EXPECT_NE(log.find("no frames"), std::string::npos) << log;
  EXPECT_EQ(zt_test::ReadText(movie), "previous");
  std::string partial;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().find("zt-render") != std::string::npos) partial += entry.path().string() + "\n";
  EXPECT_EQ(partial, "");
  EXPECT_FALSE(Export(Project("one", 1), "/nonexistent/x.mpg", "type=mpeg;").Ok());
}

}  // namespace

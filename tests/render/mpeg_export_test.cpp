// MPEG movies from hand-made projects through project-tool export, checked
// with ffmpeg, ffprobe, dvdauthor and vcdimager.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>
#include <testsupport/scratch.h>

namespace {

std::string Folder() {
  std::string dir = zt_test::ScratchRoot() + "/mpeg_export";
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

std::string Tool() {
  const char* dir = std::getenv("ZT_PROGRAM_DIR");
  return std::string(dir ? dir : ".") + "/project-tool";
}

// Runs a shell command; its standard output and error together.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
  const int rc = ::pclose(p);
  if (status) *status = rc;
  return out;
}

class MpegExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = Folder();
    // Pictures of several sizes, odd widths among them.
    Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=1 -frames:v 1 " + dir + "/a.jpg");
    Shell("ffmpeg -v error -y -f lavfi -i smptebars=size=321x241:rate=1 -frames:v 1 " + dir + "/b.jpg");
    Shell("ffmpeg -v error -y -f lavfi -i testsrc2=size=1023x577:rate=1 -frames:v 1 " + dir + "/c.jpg");
    Shell("ffmpeg -v error -y -f lavfi -i color=red:size=64x64 -frames:v 1 " + dir + "/red.png");
    // Music (stereo, 48 kHz) and a narration (mono, 44.1 kHz).
    Shell("ffmpeg -v error -y -f lavfi -i \"sine=frequency=660:sample_rate=48000:duration=1.5\" -af volume=0.5 -ac 2 " +
          dir + "/music.wav");
    Shell("ffmpeg -v error -y -f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=1\" -af volume=0.8 " + dir +
          "/narration.wav");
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
  static int Pictures(const std::string& movie) {
    return std::atoi(Shell("ffprobe -v error -count_frames -select_streams v -show_entries "
                         "stream=nb_read_frames -of csv=p=0 " + movie).c_str());
  }
  static double AudioSeconds(const std::string& movie) {
    // Decoded samples of the audio stream over its rate.
    const std::string out = Shell("ffmpeg -v error -threads 1 -i " + movie +
                                " -map 0:a -f s16le -ac 1 - | wc -c");
    return std::atof(out.c_str()) / 2.0;
  }
  // Y-PSNR of picture n of the movie against a picture scaled to w x h.
  static double Psnr(const std::string& movie, int n, const std::string& picture, int w, int h) {
    const std::string out = Shell(
        "ffmpeg -v info -threads 1 -i " + movie + " -i " + picture + " -lavfi \"[0:v]select=eq(n\\," +
        std::to_string(n) + ")[m];[1:v]scale=" + std::to_string(w) + ":" + std::to_string(h) +
        ":flags=neighbor,format=yuv420p[s];[m][s]psnr\" -frames:v 1 -f null -");
    const size_t at = out.find("PSNR y:");
    if (at == std::string::npos) return 0;
    const std::string value = out.substr(at + 7, 3);
    return value == "inf" ? 99.0 : std::atof(out.c_str() + at + 7);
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

// Every warning ffmpeg gives while it decodes the movie. The demuxer notes
// that the DVD navigation stream carries no time stamps for every DVD
// program stream (FFmpeg's own too): that note alone is left out for DVD.
std::string DecodeWarnings(const std::string& movie, bool dvd) {
  const std::string decoded = Shell("ffmpeg -v warning -threads 1 -xerror -i " + movie + " -f null -");
  std::string warnings;
  size_t from = 0;
  while (from < decoded.size()) {
    const size_t end = decoded.find('\n', from);
    const std::string line = decoded.substr(from, end == std::string::npos ? std::string::npos : end - from + 1);
    if (!dvd || line.find("start time for stream 0 is not set in estimate_timings_from_pts") == std::string::npos)
      warnings += line;
    from = end == std::string::npos ? decoded.size() : end + 1;
  }
  return warnings;
}

TEST_F(MpegExport, EveryKindPassesTheOutsideTools) {
  // 26 storyboard frames, the second three durations long: the last is
  // picture b (321 x 241), the sixth picture a colour frame.
  const std::string project = Project("kinds", 26, true);
  const int frames = 28;
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(k.subtype);
    const std::string movie = dir + "/" + k.subtype + ".mpg";
    std::string params = std::string("type=mpeg;subtype=") + k.subtype + ";";
    if (k.fps == 25) params += "ntsc=no;";
    if (std::string(k.subtype) == "mpeg1") params += "framerate=29.97;";
    int rc = 0;
    const std::string log = Shell(Tool() + " export " + project + " " + movie + " \"" + params + "\"", &rc);
    ASSERT_EQ(rc, 0) << log;
    EXPECT_EQ(DecodeWarnings(movie, std::string(k.subtype) == "dvd"), "");
    const std::string size = Shell("ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 " + movie);
    EXPECT_EQ(size.substr(0, size.find_first_of(",\n", size.find(',') + 1)),
              std::to_string(k.width) + "," + std::to_string(k.height));
    const int expected = static_cast<int>(frames / 25.0 * k.fps + 0.5);
    EXPECT_EQ(Pictures(movie), expected);
    const std::string rate = Shell("ffprobe -v error -select_streams a -show_entries stream=sample_rate -of csv=p=0 " + movie);
    EXPECT_EQ(std::atoi(rate.c_str()), k.sampleRate);
    const double seconds = AudioSeconds(movie) / k.sampleRate;
    EXPECT_NEAR(seconds, expected / k.fps, 1152.0 / k.sampleRate);
    EXPECT_GE(Psnr(movie, 0, dir + "/a.jpg", k.width, k.height), 30.0);
    EXPECT_GE(Psnr(movie, expected - 1, PictureOf(25), k.width, k.height), 30.0);
    if (k.fps == 25) {
      EXPECT_GE(Psnr(movie, 5, dir + "/red.png", k.width, k.height), 30.0);
    }
  }
  int rc = 0;
  const std::string dvd = Shell("cd " + dir + " && rm -rf dvd && dvdauthor -o dvd -t dvd.mpg", &rc);
  EXPECT_EQ(rc, 0) << dvd;
  EXPECT_EQ(dvd.find("WARN"), std::string::npos) << dvd;
  EXPECT_EQ(dvd.find("ERR"), std::string::npos) << dvd;
  for (const char* disc : {"vcd", "svcd"}) {
    const std::string type = std::string(disc) == "vcd" ? "vcd2" : "svcd";
    const std::string image = Shell("cd " + dir + " && rm -f disc.bin disc.cue && vcdimager -t " + type +
                                    " --cue-file=disc.cue --bin-file=disc.bin " + disc + ".mpg", &rc);
    EXPECT_EQ(rc, 0) << image;
    EXPECT_EQ(image.find("WARN"), std::string::npos) << image;
    EXPECT_NE(image.find("finished ok"), std::string::npos) << image;
  }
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
    std::string params = std::string("type=mpeg;subtype=") + k.subtype + ";";
    if (k.fps == 25) params += "ntsc=no;";
    if (std::string(k.subtype) == "mpeg1") params += "framerate=29.97;";
    int rc = 0;
    const std::string log = Shell(Tool() + " export " + project + " " + movie + " \"" + params + "\"", &rc);
    ASSERT_EQ(rc, 0) << log;
    if (c.frames == 250) {
      EXPECT_NE(log.find("progress"), std::string::npos) << log;
    }
    const int durations = c.frames + (c.frames >= 2 ? 2 : 0);
    const int pictures = static_cast<int>(durations / 25.0 * k.fps + 0.5);
    EXPECT_EQ(Pictures(movie), pictures);
    EXPECT_NEAR(AudioSeconds(movie) / k.sampleRate, pictures / k.fps, 1152.0 / k.sampleRate);
    if (c.frames <= 2) {
      EXPECT_EQ(DecodeWarnings(movie, std::string(k.subtype) == "dvd"), "");
    }
    EXPECT_GE(Psnr(movie, 0, dir + "/a.jpg", k.width, k.height), 30.0);
    const std::string last = PictureOf(c.frames - 1);
    if (!last.empty()) {
      EXPECT_GE(Psnr(movie, pictures - 1, last, k.width, k.height), 30.0);
    }
  }
}

// 16-bit mono PCM of a file's sound at a rate, as ffmpeg decodes it.
std::vector<std::int16_t> Pcm(const std::string& file, int rate) {
  std::vector<std::int16_t> pcm;
  FILE* p = ::popen(("ffmpeg -v error -threads 1 -i " + file + " -map 0:a -f s16le -ac 1 -ar " +
                     std::to_string(rate) + " -").c_str(), "r");
  std::int16_t buffer[4096];
  size_t n;
  while (p && (n = std::fread(buffer, 2, 4096, p)) > 0) pcm.insert(pcm.end(), buffer, buffer + n);
  if (p) ::pclose(p);
  return pcm;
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
    int rc = 0;
    const std::string log = Shell(Tool() + " export " + project + " " + movie + " \"type=mpeg;subtype=" + subtype +
                                  ";ntsc=no;\"", &rc);
    ASSERT_EQ(rc, 0) << log;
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
  int rc = 0;
  const std::string log = Shell(Tool() + " export " + empty + " " + movie + " \"type=mpeg;subtype=dvd;\"", &rc);
  EXPECT_NE(rc, 0);
  EXPECT_NE(log.find("no frames"), std::string::npos) << log;
  EXPECT_EQ(Shell("cat " + movie), "previous");
  EXPECT_EQ(Shell("ls -A " + dir + " | grep zt-render"), "");
  Shell(Tool() + " export " + Project("one", 1) + " /nonexistent/x.mpg \"type=mpeg;\"", &rc);
  EXPECT_NE(rc, 0);
}

}  // namespace

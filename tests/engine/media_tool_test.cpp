// media-tool over files made at test time by ffmpeg, mjpegtools and sox: what
// it reports against ffprobe, and each grabbed frame against ffmpeg's decode
// of the frame on screen at that time. Every picture carries its frame number
// as ten black or white stripes, so the frame a grab returns is known exactly.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <testsupport/process.h>

#include "media_fixtures.h"

extern char** environ;

namespace {

using Args = std::vector<std::string>;

// A new name for a program's captured output, also between threads.
std::string CaptureName() {
  static std::atomic<int> next{0};
  return zt_media::MediaDir() + "/run-" + std::to_string(::getpid()) + "-" + std::to_string(next++) + ".out";
}

// Starts a program with an argument list, stdin from a file and stdout into
// `capture`; its process, or -1 when it did not start.
pid_t Spawn(const Args& args, const std::string& capture, const std::string& in = "/dev/null") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return spawned == 0 ? pid : -1;
}

// Waits for a started program: its exit status, or -1 when it did not run to
// its end; what it wrote goes into *out.
int Finish(pid_t pid, const std::string& capture, std::string* out) {
  int status = 0;
  const bool ended = pid > 0 && ::waitpid(pid, &status, 0) == pid;
  if (ended && out != nullptr) *out = zt_media::ReadAll(capture);
  std::remove(capture.c_str());
  return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program with an argument list, stdin from a file (or nothing) and
// stdout into *out; the exit status, or -1 when it did not run to its end.
int RunProgram(const Args& args, std::string* out = nullptr, const std::string& in = "/dev/null") {
  const std::string capture = CaptureName();
  return Finish(Spawn(args, capture, in), capture, out);
}

// Runs independent programs side by side: each one's exit status as
// RunProgram gives it, and what each wrote in (*outs)[i].
std::vector<int> RunTogether(const std::vector<Args>& runs, std::vector<std::string>* outs = nullptr) {
  std::vector<std::string> captures;
  std::vector<pid_t> pids;
  for (const Args& args : runs) {
    captures.push_back(CaptureName());
    pids.push_back(Spawn(args, captures.back()));
  }
  if (outs != nullptr) outs->assign(runs.size(), std::string());
  std::vector<int> status;
  for (size_t i = 0; i < runs.size(); ++i)
    status.push_back(Finish(pids[i], captures[i], outs != nullptr ? &(*outs)[i] : nullptr));
  return status;
}

std::string Tool() { return zt_test::BuiltProgram("media-tool"); }

// key=value lines.
std::map<std::string, std::string> Pairs(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    out[line.substr(0, eq)] = value;
  }
  return out;
}

double Num(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  if (it == m.end()) return -1;
  const std::string& v = it->second;
  const size_t slash = v.find('/');
  if (slash != std::string::npos) {
    const double d = std::atof(v.c_str() + slash + 1);
    return d != 0 ? std::atof(v.c_str()) / d : 0;
  }
  return std::atof(v.c_str());
}

// The picture source: frame N shows N in binary, bit k as stripe k (white 1).
// A tint (Cb, Cr away from grey) shows colour faults: planes or bytes swapped.
std::string Stripes(const char* size, const char* rate, double seconds, int cb = 128, int cr = 128) {
  char text[320];
  std::snprintf(text, sizeof(text),
                "nullsrc=s=%s:r=%s:d=%g,geq=lum='if(mod(floor(N/pow(2\\,floor(X*10/W)))\\,2)"
                "\\,235\\,16)':cb=%d:cr=%d,format=yuv420p",
                size, rate, seconds, cb, cr);
  return text;
}

std::string Sine(int rate, double seconds) {
  return "sine=frequency=440:sample_rate=" + std::to_string(rate) + ":duration=" +
         std::to_string(seconds);
}

// An RGB picture, top row first.
struct Picture {
  int width = 0, height = 0;
  std::string rgb;
};

bool ReadPpm(const std::string& path, Picture* pic) {
  const std::string all = zt_media::ReadAll(path);
  int maxval = 0, used = 0;
  if (std::sscanf(all.c_str(), "P6 %d %d %d%n", &pic->width, &pic->height, &maxval, &used) != 3 ||
      maxval != 255)
    return false;
  pic->rgb = all.substr(static_cast<size_t>(used) + 1);
  return pic->rgb.size() == static_cast<size_t>(pic->width) * pic->height * 3;
}

// The frame number that the stripes spell; -1 when a stripe is neither.
int StripeNumber(const Picture& pic) {
  int n = 0;
  for (int k = 0; k < 10; ++k) {
    const int x = (2 * k + 1) * pic.width / 20;
    long sum = 0, count = 0;
    for (int y = pic.height / 4; y < pic.height * 3 / 4; ++y)
      for (int dx = -2; dx <= 2; ++dx) {
        sum += static_cast<unsigned char>(pic.rgb[(static_cast<size_t>(y) * pic.width + x + dx) * 3 + 1]);
        ++count;
      }
    const long mean = sum / count;
    if (mean > 200) n |= 1 << k;
    else if (mean > 40) return -1;
  }
  return n;
}

struct Clip {
  std::string name;
  // Each step is a program's arguments, writing one file: "@" stands for it
  // (without "@" the program's output is the file), "@N" for the file of
  // step N, and "<IN" feeds the program the file of the step before.
  std::vector<Args> steps;
  bool video = true;
  bool audio = true;
  bool elementary = false;  // a video elementary stream: its pictures give the duration
  size_t leading = 2;        // the first pictures grabbed one by one
  double fps = 0;            // the rate reported when it is not ffprobe's (pulldown: the header's)
  std::vector<double> more = {};  // further times to grab
};

// Makes the clip once: the path, or "" when a producer failed.
std::string Make(const Clip& c) {
  const std::string dir = zt_media::MediaDir();
  const std::string path = dir + "/tool-" + c.name;
  if (zt_media::FileExists(path)) return path;
  std::vector<std::string> outs;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    outs.push_back(i + 1 == c.steps.size() ? path : dir + "/step" + std::to_string(i) + "-" + c.name);
    Args args;
    std::string in = "/dev/null";
    for (const std::string& a : c.steps[i]) {
      if (a == "<IN" && i > 0) in = outs[i - 1];
      else if (a == "@") args.push_back(outs[i]);
      else if (a.size() == 2 && a[0] == '@' && a[1] - '0' < static_cast<int>(i)) args.push_back(outs[a[1] - '0']);
      else args.push_back(a);
    }
    // A step that names no output file writes it to its standard output.
    std::string printed;
    bool made = RunProgram(args, &printed, in) == 0;
    if (made && std::find(c.steps[i].begin(), c.steps[i].end(), "@") == c.steps[i].end())
      std::ofstream(outs[i], std::ios::binary) << printed;
    made = made && zt_media::FileExists(outs[i]);
    if (i > 0 && i + 1 < c.steps.size() && c.steps[i].back() == "<IN") std::remove(outs[i - 1].c_str());
    if (!made) return "";
  }
  for (const std::string& step : outs)
    if (step != path) std::remove(step.c_str());
  return path;
}

Args Ffmpeg(const Args& tail) {
  Args a = {"ffmpeg", "-nostdin", "-y", "-v", "error"};
  a.insert(a.end(), tail.begin(), tail.end());
  return a;
}

// What ffprobe says: the first video and audio streams, the format, and the
// presentation times of the decoded pictures from the start of the file.
struct Probe {
  std::map<std::string, std::string> values;
  std::vector<double> frames;
  std::string video, audio;  // "streams.stream.N." prefixes
};

Probe FfProbe(const std::string& path) {
  Probe p;
  std::string text;
  RunProgram({"ffprobe", "-v", "error", "-show_entries",
       "format=duration,start_time:stream=codec_type,start_time,width,height,r_frame_rate,sample_rate,"
       "channels:"
       "stream_disposition=attached_pic",
       "-of", "flat", path},
      &text);
  p.values = Pairs(text);
  for (int i = 0; i < 8; ++i) {
    const std::string s = "streams.stream." + std::to_string(i) + ".";
    const std::string type = p.values[s + "codec_type"];
    if (type == "video" && p.video.empty() && p.values[s + "disposition.attached_pic"] != "1") p.video = s;
    if (type == "audio" && p.audio.empty()) p.audio = s;
  }
  if (!p.video.empty()) {
    std::string times;
    RunProgram({"ffprobe", "-v", "error", "-select_streams", p.video.substr(15, 1), "-show_entries",
         "frame=best_effort_timestamp_time,pkt_duration_time", "-of", "csv=p=0", path},
        &times);
    // A picture without a time (the last of an MPEG stream may be one)
    // follows the one before.
    std::istringstream in(times);
    double duration = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line == ",") continue;
      char* end = nullptr;
      const double t = std::strtod(line.c_str(), &end);
      if (end != line.c_str()) p.frames.push_back(t);
      else if (!p.frames.empty()) p.frames.push_back(p.frames.back() + duration);
      const size_t comma = line.find(',');
      if (comma != std::string::npos) duration = std::atof(line.c_str() + comma + 1);
    }
    // From the start of the file; the first picture starts with its stream
    // (a decoder's guess of the first time may lag behind it by its delay).
    const double first = p.frames.empty() ? 0 : p.frames[0];
    const double offset = Num(p.values, p.video + "start_time") - Num(p.values, "format.start_time");
    for (double& t : p.frames) t = t - first + offset;
  }
  return p;
}

// ffmpeg's decode of the pictures with these places in display order, one
// run for all: the run, then the pictures it made by place.
Args FfmpegPicturesRun(const std::string& path, const std::vector<size_t>& places) {
  std::string select;
  for (size_t i : places) {
    if (!select.empty()) select += '+';
    select += "eq(n\\,";
    select += std::to_string(i);
    select += ')';
  }
  const std::string pattern = zt_media::MediaDir() + "/ref-%03d.ppm";
  return Ffmpeg({"-i", path, "-vf", "select=" + select, "-fps_mode", "passthrough", "-f", "image2", "-c:v", "ppm",
                 pattern});
}
std::map<size_t, Picture> FfmpegPictures(const std::vector<size_t>& places) {
  std::map<size_t, Picture> out;
  size_t n = 0;
  for (size_t i : places) {
    char name[32];
    std::snprintf(name, sizeof(name), "/ref-%03zu.ppm", ++n);
    const std::string file = zt_media::MediaDir() + name;
    if (out.count(i) == 0 && ReadPpm(file, &out[i])) std::remove(file.c_str());
  }
  return out;
}

double MeanDifference(const Picture& a, const Picture& b) {
  if (a.rgb.size() != b.rgb.size() || a.rgb.empty()) return 1e9;
  double total = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i)
    total += std::abs(static_cast<unsigned char>(a.rgb[i]) - static_cast<unsigned char>(b.rgb[i]));
  return total / static_cast<double>(a.rgb.size());
}

// The times to grab: the start, the middle of the first picture, a few in
// between and the middle of the last picture's display time.
std::vector<double> GrabTimes(const Probe& p, double fps, size_t leading) {
  std::vector<double> t;
  if (p.frames.empty()) return t;
  const double half = 0.5 / fps;
  const size_t n = p.frames.size();
  t.push_back(0.0);
  std::vector<size_t> picks;
  for (size_t i = 0; i < leading; ++i) picks.push_back(i);
  for (size_t i : {n / 3, n / 2 + 1, n - 2, n - 1}) picks.push_back(i);
  for (size_t i : picks)
    if (i < n) t.push_back(p.frames[i] + half);
  return t;
}

// The picture on screen at t: the last one that starts at or before it (the
// first one before it starts).
size_t OnScreen(const Probe& p, double t) {
  size_t at = 0;
  for (size_t i = 0; i < p.frames.size(); ++i)
    if (p.frames[i] <= t + 1e-6) at = i;
  return at;
}

// videoDuration: the reader times the video alone, so the duration is the
// video's as ffprobe times it (from its first picture to the end of its last)
// rather than the file's.
void CheckClip(const Clip& c, const std::string& path, Probe ref, bool videoDuration) {
  SCOPED_TRACE(c.name);
  ASSERT_FALSE(path.empty()) << "the producer failed";
  ASSERT_EQ(!ref.video.empty(), c.video);
  ASSERT_EQ(!ref.audio.empty(), c.audio);
  const double fps = c.video ? Num(ref.values, ref.video + "r_frame_rate") : 0;
  // Elementary streams carry no times (ffprobe's are guesses): picture k
  // shows from k / rate.
  if (c.elementary)
    for (size_t i = 0; i < ref.frames.size(); ++i) ref.frames[i] = static_cast<double>(i) / fps;
  double duration = Num(ref.values, "format.duration");
  if (c.elementary) duration = static_cast<double>(ref.frames.size()) / fps;
  else if (videoDuration && !ref.frames.empty()) duration = ref.frames.back() - ref.frames.front() + 1.0 / fps;
  if (c.video) {
    ASSERT_FALSE(ref.frames.empty());
  }

  // Every run of the tool is its own process: the report, a grab past the
  // end (or of a sound file) and the grabs, with ffmpeg's decode beside them.
  const auto grabFile = [](size_t k) { return zt_media::MediaDir() + "/grab-" + std::to_string(k) + ".ppm"; };
  std::vector<Args> runs = {{Tool(), path}};
  std::vector<double> times;
  std::vector<size_t> places, unique;
  if (!c.video) {
    runs.push_back({Tool(), path, "--grab", "0.5", grabFile(0)});
  } else {
    runs.push_back({Tool(), path, "--grab", std::to_string(duration + 0.5), grabFile(0)});
    times = GrabTimes(ref, fps, c.leading);
    times.insert(times.end(), c.more.begin(), c.more.end());
    for (double t : times) places.push_back(OnScreen(ref, t));
    unique = places;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    runs.push_back(FfmpegPicturesRun(path, unique));
    for (size_t k = 0; k < times.size(); ++k) {
      std::remove(grabFile(k + 1).c_str());
      runs.push_back({Tool(), path, "--grab", std::to_string(times[k]), grabFile(k + 1)});
    }
  }
  std::vector<std::string> outs;
  const std::vector<int> status = RunTogether(runs, &outs);

  ASSERT_EQ(status[0], 0);
  const auto got = Pairs(outs[0]);
  EXPECT_EQ(got.at("probe"), "1");
  EXPECT_EQ(got.at("has_video"), c.video ? "1" : "0");
  EXPECT_EQ(got.at("has_audio"), c.audio ? "1" : "0");
  EXPECT_NEAR(Num(got, "duration"), duration, 0.0015);
  if (c.video) {
    EXPECT_NEAR(Num(got, "fps"), c.fps > 0 ? c.fps : fps, 0.005);
    EXPECT_EQ(Num(got, "width"), Num(ref.values, ref.video + "width"));
    EXPECT_EQ(Num(got, "height"), Num(ref.values, ref.video + "height"));
  }
  if (c.audio) {
    EXPECT_EQ(Num(got, "channels"), Num(ref.values, ref.audio + "channels"));
    EXPECT_EQ(Num(got, "sample_rate"), Num(ref.values, ref.audio + "sample_rate"));
  }
  if (!c.video) {
    EXPECT_EQ(status[1], 3) << "no picture in a sound file";
    return;
  }
  EXPECT_EQ(status[1], 3) << "past the end";
  ASSERT_EQ(status[2], 0) << "ffmpeg's decode";
  const std::map<size_t, Picture> pictures = FfmpegPictures(unique);
  for (size_t k = 0; k < times.size(); ++k) {
    const double t = times[k];
    SCOPED_TRACE("at " + std::to_string(t));
    ASSERT_EQ(status[k + 3], 0);
    Picture grabbed;
    ASSERT_TRUE(ReadPpm(grabFile(k + 1), &grabbed));
    std::remove(grabFile(k + 1).c_str());
    ASSERT_EQ(pictures.count(places[k]), 1u);
    const Picture& decoded = pictures.at(places[k]);
    ASSERT_GE(StripeNumber(decoded), 0);
    EXPECT_EQ(StripeNumber(grabbed), StripeNumber(decoded));
    EXPECT_LE(MeanDifference(grabbed, decoded), 1.0);
  }
}

// The clips are made and probed side by side (each one's producers in their
// order), then checked one by one.
void CheckClips(std::span<const Clip> clips, bool videoDuration = false) {
  std::vector<std::future<std::pair<std::string, Probe>>> ready;
  for (const Clip& c : clips)
    ready.push_back(std::async(std::launch::async, [&c] {
      const std::string path = Make(c);
      return std::make_pair(path, path.empty() ? Probe() : FfProbe(path));
    }));
  for (size_t i = 0; i < clips.size(); ++i) {
    auto [path, probe] = ready[i].get();
    CheckClip(clips[i], path, std::move(probe), videoDuration);
  }
}

// The steps that make an MPEG program stream with mpeg2enc and mplex.
std::vector<Args> Mplexed(const char* format, const std::string& pictures, const Args& encode,
                          int audioRate) {
  Args enc = {"mpeg2enc", "-f", format, "-a", "2", "-q", "4", "-o", "@"};
  enc.insert(enc.end(), encode.begin(), encode.end());
  enc.push_back("<IN");
  return {Ffmpeg({"-f", "lavfi", "-i", pictures, "-f", "yuv4mpegpipe", "@"}), enc,
          Ffmpeg({"-f", "lavfi", "-i", Sine(audioRate, 2), "-c:a", "mp2", "-b:a", "224k", "-f", "mp2", "@"}),
          {"mplex", "-f", format, "-o", "@", "@1", "@2"}};
}

TEST(MediaTool, ProgramStreamsGrabThePictureOnScreen) {
  const Clip clips[] = {
      {"mplex-dvd.mpg", Mplexed("8", Stripes("720x576", "25", 2), {}, 48000), true, true, false, 6},
      {"mplex-svcd.mpg", Mplexed("4", Stripes("480x576", "25", 2), {}, 44100), true, true, false, 18},
      {"pulldown.mpg", Mplexed("8", Stripes("720x480", "24000/1001", 2), {"-p"}, 48000), true, true,
       false, 6, 29.97},
      {"ffmpeg-mpeg1.mpg",
       {Ffmpeg({"-f", "lavfi", "-i", Stripes("352x240", "30000/1001", 2), "-f", "lavfi", "-i",
                Sine(44100, 2), "-c:v", "mpeg1video", "-b:v", "1150k", "-c:a", "mp2", "-f", "mpeg", "@"})},
       true, true, false, 6},
      {"pal-dvd.mpg",
       {Ffmpeg({"-f", "lavfi", "-i", Stripes("720x576", "25", 2), "-f", "lavfi", "-i", Sine(48000, 2),
                "-target", "pal-dvd", "-ac", "2", "@"})},
       true, true, false, 6},
      // One AC-3 channel; DVD LPCM sound; program streams of sound alone.
      {"mono-ac3.mpg",
       {Ffmpeg({"-f", "lavfi", "-i", Stripes("352x288", "25", 1), "-f", "lavfi", "-i", Sine(48000, 1),
                "-target", "pal-dvd", "-s", "352x288", "-ac", "1", "@"})}},
      {"lpcm.mpg",
       {Ffmpeg({"-f", "lavfi", "-i", Stripes("352x288", "25", 1), "-f", "lavfi", "-i", Sine(48000, 1),
                "-target", "pal-dvd", "-s", "352x288", "-c:a", "pcm_dvd", "-ac", "2", "@"})}},
      {"sound-mp2.mpg", {Ffmpeg({"-f", "lavfi", "-i", Sine(48000, 2), "-c:a", "mp2", "-f", "vob", "@"})}, false},
      {"sound-ac3.mpg", {Ffmpeg({"-f", "lavfi", "-i", Sine(48000, 2), "-c:a", "ac3", "-ac", "2", "-f", "vob", "@"})}, false},
  };
  CheckClips(clips);
}

TEST(MediaTool, FilesOfTwoProducersReportAndGrabAsFfmpegSees) {
  const std::string stripes = Stripes("320x240", "25", 4);
  const Clip clips[] = {
      {"mjpeg.avi",
       {Ffmpeg({"-f", "lavfi", "-i", stripes, "-f", "lavfi", "-i", Sine(44100, 4), "-c:v", "mjpeg",
                "-q:v", "2", "-c:a", "pcm_s16le", "-ac", "2", "@"})}},
      // Pictures 10 to 14 dropped (empty chunks): picture 9 stays on screen.
      {"dropped.avi",
       {Ffmpeg({"-f", "lavfi", "-i", stripes, "-vf", "select='not(between(n\\,10\\,14))'", "-vsync",
                "vfr", "-c:v", "mjpeg", "-q:v", "2", "-an", "@"})},
       true, false, false, 2, 0, {0.42, 0.5, 0.58, 0.61}},
      // Pictures stored in decode order, B-frames among them.
      {"xvid-b.avi",
       {Ffmpeg({"-f", "lavfi", "-i", stripes, "-c:v", "mpeg4", "-bf", "2", "-vtag", "XVID", "-q:v",
                "2", "-an", "@"})},
       true, false, false, 14},
      {"h264-b.avi",
       {Ffmpeg({"-f", "lavfi", "-i", stripes, "-c:v", "libx264", "-bf", "3", "-g", "30", "-crf",
                "12", "-an", "@"})},
       true, false, false, 14},
      {"tone.wav", {Ffmpeg({"-f", "lavfi", "-i", Sine(44100, 1), "-c:a", "pcm_s16le", "-ac", "2", "@"})}, false},
      {"sox.wav", {{"sox", "-n", "-r", "22050", "-c", "1", "-b", "16", "@", "synth", "1.5", "sine", "440"}}, false},
  };
  CheckClips(clips);
}

// Every picture of a program stream is its own grey (luma 20 + 4 N): a grab
// in the middle of each picture's display time returns that very picture,
// also after a seek that lands on an I picture whose packet's time stamp
// belongs to the picture before it.
TEST(MediaTool, ProgramStreamsGrabEveryFrame) {
  const int frames = 50;
  const std::string greys =
      "nullsrc=s=352x288:r=25:d=2,geq=lum='20+4*N':cb=128:cr=128,format=yuv420p";
  const Args mpeg1 = {"-c:v", "mpeg1video", "-b:v", "1150k", "-g", "12", "-bf", "2"};
  const auto ffmpeg = [&](Args video, const Args& tail) {
    Args a = {"-f", "lavfi", "-i", greys, "-f", "lavfi", "-i", Sine(44100, 2)};
    a.insert(a.end(), video.begin(), video.end());
    a.insert(a.end(), tail.begin(), tail.end());
    return Ffmpeg(a);
  };
  const Clip clips[] = {
      {"grey-mplex.mpg", Mplexed("1", greys, {}, 44100)},
      {"grey-vcd.mpg", {ffmpeg(mpeg1, {"-c:a", "mp2", "-b:a", "224k", "-f", "vcd", "@"})}},
      {"grey-dvd.mpg",
       {ffmpeg({"-c:v", "mpeg2video", "-b:v", "4000k", "-g", "12", "-bf", "2"},
               {"-c:a", "mp2", "-ar", "48000", "-b:a", "224k", "-f", "dvd", "@"})}},
      {"grey-mux.mpg",
       {Ffmpeg({"-f", "lavfi", "-i", greys, "-c:v", "mpeg1video", "-b:v", "1150k", "-g", "12", "-bf", "2",
                "-f", "mpeg1video", "@"}),
        Ffmpeg({"-f", "lavfi", "-i", Sine(44100, 2), "-c:a", "mp2", "-b:a", "224k", "-f", "mp2", "@"}),
        {zt_test::BuiltProgram("mux-tool"), "--type", "vcd", "@0", "@1", "@"}}},
  };
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.name);
    const std::string path = Make(c);
    ASSERT_FALSE(path.empty()) << "the producer failed";
    const Probe ref = FfProbe(path);
    ASSERT_EQ(ref.frames.size(), static_cast<size_t>(frames));
    const auto grabFile = [](int k) { return zt_media::MediaDir() + "/grey-" + std::to_string(k) + ".ppm"; };
    std::vector<Args> runs;
    for (int k = 0; k < frames; ++k) {
      std::remove(grabFile(k).c_str());
      runs.push_back({Tool(), path, "--grab", std::to_string(ref.frames[k] + 0.02), grabFile(k)});
    }
    const std::vector<int> status = RunTogether(runs);
    for (int k = 0; k < frames; ++k) {
      SCOPED_TRACE("frame " + std::to_string(k));
      ASSERT_EQ(status[k], 0);
      Picture grabbed;
      ASSERT_TRUE(ReadPpm(grabFile(k), &grabbed));
      std::remove(grabFile(k).c_str());
      // The mean of the middle of the picture, as the full-range grey of
      // luma 20 + 4 k; neighbouring frames differ by 4.7.
      double sum = 0;
      long count = 0;
      for (int y = grabbed.height / 4; y < grabbed.height * 3 / 4; ++y)
        for (int x = grabbed.width / 4; x < grabbed.width * 3 / 4; ++x, ++count)
          sum += static_cast<unsigned char>(grabbed.rgb[(static_cast<size_t>(y) * grabbed.width + x) * 3 + 1]);
      EXPECT_NEAR(sum / static_cast<double>(count), (4.0 * k + 4.0) * 255.0 / 219.0, 1.5);
    }
  }
}

// The studio registers its own MPEG-2 splitter, which hands on the payloads
// of the program stream's packets rather than pictures.
TEST(MediaTool, ProgramStreamsThroughTheStudiosSplitter) {
  const char* dir = std::getenv("ZT_PROGRAM_DIR");
  ASSERT_NE(dir, nullptr);
  void* module = dlopen((std::string(dir) + "/ztmpeg2splitter.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  using Entry = long (*)();
  auto reg = reinterpret_cast<Entry>(dlsym(module, "DllRegisterServer"));
  auto unreg = reinterpret_cast<Entry>(dlsym(module, "DllUnregisterServer"));
  ASSERT_TRUE(reg != nullptr && unreg != nullptr);
  ASSERT_EQ(reg(), 0);
  const Clip clips[] = {
      {"mplex-dvd.mpg", Mplexed("8", Stripes("720x576", "25", 2), {}, 48000), true, true, false, 12},
      {"mplex-svcd.mpg", Mplexed("4", Stripes("480x576", "25", 2), {}, 44100), true, true, false, 12},
      {"pal-dvd.mpg",
       {Ffmpeg({"-f", "lavfi", "-i", Stripes("720x576", "25", 2), "-f", "lavfi", "-i", Sine(48000, 2),
                "-target", "pal-dvd", "-ac", "2", "@"})},
       true, true, false, 6},
  };
  // It times the video alone: the duration ends with the last picture.
  CheckClips(clips, true);
  EXPECT_EQ(unreg(), 0);
  dlclose(module);
}

// Elementary streams: the sequence header gives at most a nominal bit rate,
// the pictures give the duration.
TEST(MediaTool, ElementaryStreamsLastAsLongAsTheirPictures) {
  const std::string stripes = Stripes("352x288", "25", 3);
  const Clip clips[] = {
      {"ffmpeg.m2v", {Ffmpeg({"-f", "lavfi", "-i", stripes, "-c:v", "mpeg2video", "-f", "mpeg2video", "@"})},
       true, false, true},
      {"mpeg2enc.m1v",
       {Ffmpeg({"-f", "lavfi", "-i", stripes, "-f", "yuv4mpegpipe", "@"}),
        {"mpeg2enc", "-f", "0", "-o", "@", "<IN"}},
       true, false, true},
  };
  CheckClips(clips);
}

TEST(MediaTool, UncompressedYuvAvisGrabInTheirColours) {
  const std::string tinted = Stripes("320x240", "25", 1, 90, 200);
  std::vector<Clip> clips;
  for (const char* raw : {"yuyv422 YUY2", "uyvy422 UYVY", "gray Y800", "yuv420p I420", "yuv420p YV12"}) {
    const std::string format(raw, std::strchr(raw, ' ')), tag(std::strchr(raw, ' ') + 1);
    clips.push_back({"raw-" + tag + ".avi",
                     {Ffmpeg({"-f", "lavfi", "-i", tinted, "-c:v", "rawvideo", "-pix_fmt", format,
                              "-vtag", tag, "-an", "@"})},
                     true, false});
  }
  CheckClips(clips);
}

TEST(MediaTool, SoundFilesWithTagsAndOtherHeaders) {
  const Clip clips[] = {
      // ID3v2 cover art: a picture attached to the sound, no video.
      {"cover.mp3",
       {Ffmpeg({"-f", "lavfi", "-i", Sine(44100, 1), "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", "@"}),
        Ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=1500x1500:d=1", "-frames:v", "1", "-f", "image2",
                "-c:v", "png", "@"}),
        Ffmpeg({"-i", "@0", "-i", "@1", "-map", "0", "-map", "1", "-c", "copy", "-id3v2_version", "3",
                "-f", "mp3", "@"})},
       false},
      // The first-bytes check: a WAVE file in its 64-bit form, and MPEG audio
      // behind a run of zero bytes.
      {"rf64.wav", {Ffmpeg({"-f", "lavfi", "-i", Sine(48000, 1), "-c:a", "pcm_s16le", "-ac", "2", "-rf64", "always", "@"})}, false},
      {"zeros.mp3",
       {{"head", "-c", "3000", "/dev/zero"},
        Ffmpeg({"-f", "lavfi", "-i", Sine(44100, 1), "-c:a", "libmp3lame", "-write_id3v2", "0", "-f", "mp3", "@"}),
        {"cat", "@0", "@1"}},
       false},
      {"sox-u8.wav", {{"sox", "-n", "-r", "11025", "-c", "1", "-b", "8", "@", "synth", "1", "sine", "300"}}, false},
      {"sox-s24.wav", {{"sox", "-n", "-r", "96000", "-c", "2", "-b", "24", "@", "synth", "0.5", "sine", "300"}}, false},
  };
  CheckClips(clips);
}

// Cut and damaged files of each kind: the tool reports a failed probe or
// grabs nothing, and never crashes.
TEST(MediaTool, DamagedFilesFailCleanly) {
  const std::string ppm = zt_media::MediaDir() + "/grab.ppm";
  for (const char* name : {"mjpeg.avi", "xvid-b.avi", "mplex-dvd.mpg", "ffmpeg.m2v", "zeros.mp3", "rf64.wav"}) {
    const std::string source = zt_media::ReadAll(zt_media::MediaDir() + "/tool-" + name);
    if (source.empty()) continue;  // made by the tests above
    for (unsigned seed = 0; seed < 3; ++seed) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(seed));
      const std::string bytes = seed == 0 ? source.substr(0, source.size() / 2) : zt_media::Damaged(source, seed);
      const std::string path = zt_media::WriteFile("damaged-" + std::to_string(seed) + "-" + name, bytes);
      std::string text;
      EXPECT_EQ(RunProgram({Tool(), path}, &text), 0);
      EXPECT_EQ(Pairs(text).count("info"), 1u);
      const int grab = RunProgram({Tool(), path, "--grab", "1.9", ppm});
      EXPECT_TRUE(grab == 0 || grab == 3) << grab;
      if (seed == 0) {
        EXPECT_EQ(RunProgram({Tool(), path, "--grab", "30", ppm}), 3) << "past the end of a cut file";
      }
    }
  }
}

}  // namespace

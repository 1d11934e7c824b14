// AVI, DV-AVI, WMV and WAV movies from hand-made projects through
// project-tool export, checked with ffprobe, ffmpeg and our AVI reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>
#include <testsupport/wm_profile_text.h>
#include <vfw/vfw.h>

using zt_test::ProgramResult;
using zt_test::RunProgram;

namespace {

class ChainExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = zt_test::ScratchFolder("chain_export");
    RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=1", "-frames:v", "1",
                dir + "/a.jpg"});
    RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "smptebars=size=320x240:rate=1", "-frames:v",
                "1", dir + "/b.jpg"});
  }
  // A project of `frames` frames at 25 per second, pictures a and b in turn,
  // one second each.
  static std::string Project(const std::string& name, int frames) {
    const std::string path = dir + "/" + name + ".cms";
    std::ofstream f(path, std::ios::binary);
    f << "[PROJECT]\r\nVERSION=2.0\r\nWIDTH=640\r\nHEIGHT=480\r\nFRAMERATE=25\r\n\r\n[VIDEO1TRACK]\r\n";
    for (int start = 0; start < frames; start += 25) {
      const int end = std::min(frames, start + 25);
      char line[512];
      std::snprintf(line, sizeof(line), "USERCLIP=%s/%s.jpg,%f,%f,0,0\r\n", dir.c_str(),
                    (start / 25) % 2 ? "b" : "a", start * 0.04, end * 0.04);
      f << line;
    }
    return path;
  }
  static ProgramResult Export(const std::string& project, const std::string& movie, const std::string& parameters) {
    ::remove(movie.c_str());
    return RunProgram({zt_test::BuiltProgram("project-tool"), "export", project, movie, parameters});
  }
  static std::string Probe(const std::string& movie, const std::string& select, const std::string& entries) {
    const auto r = zt_test::Ffprobe(movie, select, entries);
    EXPECT_TRUE(r.Ok()) << r.err;
    return r.out;
  }
  // PSNR of picture n of the movie against picture `still` scaled to w x h.
  static double Psnr(const std::string& movie, int n, const std::string& still, int w, int h) {
    char select[64];
    std::snprintf(select, sizeof(select), "select=eq(n\\,%d)", n);
    char scale[160];
    std::snprintf(scale, sizeof(scale), "[1:v]scale=%d:%d,format=rgb24[b];[0:v]%s,format=rgb24[a];[a][b]psnr",
                  w, h, select);
    auto r = RunProgram({"ffmpeg", "-nostdin", "-v", "info", "-i", movie, "-i", still, "-filter_complex", scale,
                         "-frames:v", "1", "-f", "null", "-"});
    const size_t at = r.err.find("average:");
    return at == std::string::npos ? 0.0 : std::atof(r.err.c_str() + at + 8);
  }
  static std::string dir;
};
std::string ChainExport::dir;

TEST_F(ChainExport, UncompressedAviHoldsTheFramesAndTheSound) {
  const std::string project = Project("plain", 50);
  const std::string movie = dir + "/plain.avi";
  auto r = Export(project, movie, "type=avi;width=320;height=240;framerate=25;samplerate=48000;render=full;");
  ASSERT_TRUE(r.Ok()) << r.err;
  EXPECT_EQ(Probe(movie, "v", "stream=codec_name,width,height,r_frame_rate,nb_read_frames"),
            "rawvideo,320,240,25/1,50\n");
  EXPECT_EQ(Probe(movie, "a", "stream=codec_name,sample_rate,channels,nb_frames"), "pcm_s16le,48000,2,96000\n");
  EXPECT_EQ(zt_test::FfmpegDecodeComplaints(movie), "");
  // The pictures stand the right way up, each where the project puts it.
  EXPECT_GT(Psnr(movie, 0, dir + "/a.jpg", 320, 240), 25.0);
  EXPECT_GT(Psnr(movie, 49, dir + "/b.jpg", 320, 240), 25.0);
  EXPECT_LT(Psnr(movie, 49, dir + "/a.jpg", 320, 240), 15.0);

  PAVIFILE file = nullptr;
  ASSERT_EQ(AVIFileOpenA(&file, movie.c_str(), OF_READ, nullptr), AVIERR_OK);
  PAVISTREAM video = nullptr, audio = nullptr;
  ASSERT_EQ(AVIFileGetStream(file, &video, streamtypeVIDEO, 0), AVIERR_OK);
  ASSERT_EQ(AVIFileGetStream(file, &audio, streamtypeAUDIO, 0), AVIERR_OK);
  EXPECT_EQ(AVIStreamLength(video), 50);
  EXPECT_EQ(AVIStreamLength(audio), 96000);
  AVIStreamRelease(video);
  AVIStreamRelease(audio);
  AVIFileRelease(file);
}

std::string Hex(const std::string& text) {
  std::string out;
  char pair[3];
  for (unsigned char c : text) {
    std::snprintf(pair, sizeof(pair), "%02X", c);
    out += pair;
  }
  return out;
}

const char kMjpeg[] = "@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\MJPG";
const char kMp2[] = "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\0050";

TEST_F(ChainExport, AviThroughTheChosenCompressorsTakesTheirSettings) {
  const std::string project = Project("mjpeg", 50);
  const std::string base = "type=avi;width=320;height=240;framerate=25;samplerate=48000;render=full;avi_video=" +
                           Hex(kMjpeg) + ";avi_audio=" + Hex(kMp2) + ";";
  const std::string fine = dir + "/fine.avi", coarse = dir + "/coarse.avi", state = dir + "/state.avi";
  auto r = Export(project, fine, base + "avi_quality=9500;");
  ASSERT_TRUE(r.Ok()) << r.err;
  EXPECT_EQ(Probe(fine, "v", "stream=codec_name,width,height,r_frame_rate,nb_read_frames"),
            "mjpeg,320,240,25/1,50\n");
  EXPECT_EQ(Probe(fine, "a", "stream=codec_name,sample_rate,channels,bit_rate"), "mp2,48000,2,192000\n");
  EXPECT_EQ(zt_test::FfmpegDecodeComplaints(fine), "");
  EXPECT_GT(Psnr(fine, 0, dir + "/a.jpg", 320, 240), 21.0);  // 4:2:0 on sharp colour edges
  EXPECT_GT(Psnr(fine, 49, dir + "/b.jpg", 320, 240), 25.0);
  // Sound as long as the pictures, within the last coded frame.
  const double seconds = std::atoi(Probe(fine, "a", "stream=nb_read_frames").c_str()) * 1152.0 / 48000;
  EXPECT_NEAR(seconds, 2.0, 1152.0 / 48000);

  ASSERT_TRUE(Export(project, coarse, base + "avi_quality=500;").Ok());
  // The same low quality from a state block ("ZTCS", version 1, MJPG, 500, 0).
  const std::string block = "5A544353" "01000000" "4D4A5047" "F4010000" "00000000";
  ASSERT_TRUE(Export(project, state, base + "avi_state=" + block + ";").Ok());
  const size_t fineSize = zt_test::ReadBytes(fine).size(), coarseSize = zt_test::ReadBytes(coarse).size();
  EXPECT_LT(coarseSize * 2, fineSize);
  EXPECT_EQ(zt_test::ReadBytes(state).size(), coarseSize);
}

TEST_F(ChainExport, DvAviOfBothTypesSystemsAndRates) {
  const std::string project = Project("dv", 50);
  struct Case {
    const char* name;
    const char* params;
    bool type1;
    int height, frames, rate;
    const char* fps;
  } cases[] = {
      {"type1-ntsc", "subtype=type1;ntsc=yes;", true, 480, 60, 48000, "30000/1001"},
      {"type1-pal", "subtype=type1;ntsc=no;", true, 576, 50, 48000, "25/1"},
      {"type2-ntsc", "subtype=type2;ntsc=yes;", false, 480, 60, 48000, "30000/1001"},
      {"type2-pal", "subtype=type2;ntsc=no;", false, 576, 50, 48000, "25/1"},
      {"type1-pal-32k", "subtype=type1;ntsc=no;real_samplerate=32000;", true, 576, 50, 32000, "25/1"},
      {"type2-ntsc-32k", "subtype=type2;ntsc=yes;real_samplerate=32000;", false, 480, 60, 32000, "30000/1001"},
      {"type1-ntsc-32k", "subtype=type1;ntsc=yes;real_samplerate=32000;", true, 480, 60, 32000, "30000/1001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = dir + "/" + c.name + ".avi";
    auto r = Export(project, movie, std::string("type=dvavi;render=full;samplerate=48000;") + c.params);
    ASSERT_TRUE(r.Ok()) << r.err;
    EXPECT_EQ(Probe(movie, "v", "stream=codec_name,width,height,r_frame_rate,nb_read_frames"),
              "dvvideo,720," + std::to_string(c.height) + "," + c.fps + "," + std::to_string(c.frames) + "\n");
    EXPECT_EQ(Probe(movie, "a", "stream=codec_name,sample_rate,channels"),
              "pcm_s16le," + std::to_string(c.rate) + ",2\n");
    EXPECT_EQ(zt_test::FfmpegDecodeComplaints(movie), "");
    // Type 1: one interleaved stream; type 2: DV video beside PCM.
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, movie.c_str(), OF_READ, nullptr), AVIERR_OK);
    PAVISTREAM first = nullptr, second = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &first, 0, 0), AVIERR_OK);
    AVISTREAMINFOA info{};
    AVIStreamInfoA(first, &info, sizeof(info));
    EXPECT_EQ(info.fccType, c.type1 ? mmioFOURCC('i', 'a', 'v', 's') : streamtypeVIDEO);
    EXPECT_EQ(info.fccHandler, mmioFOURCC('d', 'v', 's', 'd'));
    EXPECT_EQ(AVIStreamLength(first), c.frames);
    EXPECT_EQ(AVIFileGetStream(file, &second, 0, 1), c.type1 ? AVIERR_NODATA : AVIERR_OK);
    if (second) AVIStreamRelease(second);
    AVIStreamRelease(first);
    AVIFileRelease(file);
  }
}

// The sound of a type-1 movie is the project's: the same samples, in place,
// as long as the frames.
TEST_F(ChainExport, DvType1CarriesTheSoundInItsFrames) {
  struct Case {
    const char* name;
    const char* params;
    int rate;
    int frames;
    double fps;
  } cases[] = {
      {"ntsc-32k", "ntsc=yes;real_samplerate=32000;", 32000, 60, 30000.0 / 1001},
      {"pal-48k", "ntsc=no;real_samplerate=48000;", 48000, 50, 25.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string music = dir + "/music-" + c.name + ".wav";
    auto made = RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=441:sample_rate=" + std::to_string(c.rate) + ":duration=3", "-af",
                            "volume=0.5", "-ac", "2", music});
    ASSERT_TRUE(made.Ok()) << made.err;
    const std::string project = dir + "/music-" + c.name + ".cms";
    {
      std::ofstream f(project, std::ios::binary);
      f << "[PROJECT]\r\nVERSION=2.0\r\nWIDTH=640\r\nHEIGHT=480\r\nFRAMERATE=25\r\nBACKGROUNDMUSIC=" << music
        << "\r\n\r\n[VIDEO1TRACK]\r\nUSERCLIP=" << dir << "/a.jpg,0,2,0,0\r\n";
    }
    const std::string movie = dir + "/sound-" + c.name + ".avi";
    auto r = Export(project, movie, std::string("type=dvavi;render=full;samplerate=48000;subtype=type1;") + c.params);
    ASSERT_TRUE(r.Ok()) << r.err;
    EXPECT_EQ(Probe(movie, "a", "stream=codec_name,sample_rate,channels"),
              "pcm_s16le," + std::to_string(c.rate) + ",2\n");
    EXPECT_EQ(zt_test::FfmpegDecodeComplaints(movie), "");
    auto sound = RunProgram({"ffmpeg", "-v", "error", "-i", movie, "-map", "0:a", "-f", "s16le", "-"});
    auto source = RunProgram({"ffmpeg", "-v", "error", "-i", music, "-f", "s16le", "-"});
    ASSERT_TRUE(sound.Ok() && source.Ok()) << sound.err << source.err;
    // Every frame's share of the sound, no more, no less.
    const size_t samples = sound.out.size() / 4;
    EXPECT_EQ(samples, static_cast<size_t>(std::lround(c.frames * c.rate / c.fps)));
    // The music where it lies, sample for sample, up to the fade of the
    // movie's last tenth of a second.
    const auto* a = reinterpret_cast<const std::int16_t*>(sound.out.data());
    const auto* b = reinterpret_cast<const std::int16_t*>(source.out.data());
    const size_t unfaded = samples - static_cast<size_t>(c.rate / 8);
    ASSERT_GE(source.out.size() / 4, unfaded);
    size_t differ = 0;
    for (size_t i = 0; i < 2 * unfaded; ++i) differ += a[i] != b[i];
    EXPECT_EQ(differ, 0u);
  }
}

// 16-bit PCM of a file's sound as ffmpeg resamples it, with `channels`.
std::vector<std::int16_t> Resampled(const std::string& file, int rate, int channels) {
  auto r = RunProgram({"ffmpeg", "-v", "error", "-i", file, "-map", "0:a", "-ar", std::to_string(rate), "-ac",
                       std::to_string(channels), "-f", "s16le", "-"});
  EXPECT_TRUE(r.Ok()) << r.err;
  std::vector<std::int16_t> pcm(r.out.size() / 2);
  std::memcpy(pcm.data(), r.out.data(), pcm.size() * 2);
  return pcm;
}

// Sound files of other rates and channel counts than the movie's on the
// timeline: each plays from its place, sample for sample as ffmpeg resamples
// it, and the first stops at its out point (where the second starts) though
// its file goes on. Sound is composed in blocks of 1152 sample frames: a
// clip is composed into a block when the block's middle lies within it.
TEST_F(ChainExport, ClipsOfOtherRatesPlayInPlaceAndEndAtTheirOutPoints) {
  const std::string mp3 = dir + "/chirp-22k-mono.mp3", wav = dir + "/chirp-48k-stereo.wav";
  auto made = RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "aevalsrc=0.4*sin(2*PI*(300+300*t)*t):s=22050:d=2", "-c:a", "libmp3lame", "-b:a", "64k",
                          mp3});
  ASSERT_TRUE(made.Ok()) << made.err;
  made = RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                     "aevalsrc=0.3*sin(2*PI*(500+200*t)*t)|0.3*sin(2*PI*(900-150*t)*t):s=48000:d=2", "-c:a",
                     "pcm_s16le", wav});
  ASSERT_TRUE(made.Ok()) << made.err;
  const std::string project = dir + "/rates.cms";
  {
    std::ofstream f(project, std::ios::binary);
    f << "[PROJECT]\r\nVERSION=2.0\r\nWIDTH=640\r\nHEIGHT=480\r\nFRAMERATE=25\r\n\r\n[VIDEO1TRACK]\r\nUSERCLIP=" << dir
      << "/a.jpg,0,3,0,0\r\n\r\n[AUDIOMIX1TRACK]\r\nAUDIOCLIP=" << mp3 << ",0.48,1.72\r\nAUDIOCLIP=" << wav
      << ",1.72,3\r\n";
  }
  const std::string movie = dir + "/rates.wav";
  auto r = Export(project, movie, "type=wav;samplerate=44100;");
  ASSERT_TRUE(r.Ok()) << r.err;
  ASSERT_EQ(Probe(movie, "a", "stream=codec_name,sample_rate,channels,duration_ts"), "pcm_s16le,44100,2,132300\n");
  const std::vector<std::int16_t> out = Resampled(movie, 44100, 2);
  ASSERT_EQ(out.size(), 2u * 132300);
  // 0.48 s is sample frame 21168, in the first half of block 18: the clip
  // starts there. 1.72 s is 75852, in the second half of block 65: that
  // block is the mp3's and ends in silence; the wav's first block is 66
  // (from 76032), 180 sample frames into its sound.
  struct Clip {
    const char* name;
    std::vector<std::int16_t> source;  // stereo at 44100
    size_t start, end, from;           // movie sample frames, and the first source frame
    size_t settle;                     // frames a resampler started on other history may differ
    int tolerance;                     // in steps of the 16-bit samples
  } clips[] = {
      // Mono plays on both channels at its own level. ffmpeg resamples the
      // mp3 without the encoder's lead-in, so its first frames differ, and
      // from the decoder's floats where ours are rounded to 16 bits first.
      {"mp3", {}, 21168, 75852, 0, 32, 3},
      {"wav", Resampled(wav, 44100, 2), 76032, 132300, 180, 0, 2},
  };
  for (std::int16_t v : Resampled(mp3, 44100, 1)) clips[0].source.insert(clips[0].source.end(), {v, v});
  size_t silent = 0;
  for (size_t i = 0; i < 132300; ++i)
    if (i < 21168 || (i >= 75852 && i < 76032)) silent += out[2 * i] == 0 && out[2 * i + 1] == 0;
  EXPECT_EQ(silent, 21168u + 180u) << "sound outside the clips";
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.name);
    const size_t n = c.end - c.start;
    ASSERT_GE(c.source.size(), 2 * (c.from + n));
    // The lag at which the movie matches the source best, and how closely.
    int bestLag = 0;
    double best = 1e300;
    for (int lag = -64; lag <= 64; ++lag) {
      double sum = 0;
      for (size_t i = 100; i + 100 < n; ++i) {
        const double d = out[2 * (c.start + i + lag)] - c.source[2 * (c.from + i)];
        sum += d * d;
      }
      if (sum < best) {
        best = sum;
        bestLag = lag;
      }
    }
    EXPECT_EQ(bestLag, 0);
    int worst = 0;
    for (size_t i = 2 * c.settle; i < 2 * n; ++i)
      worst = std::max(worst, std::abs(out[2 * c.start + i] - c.source[2 * c.from + i]));
    EXPECT_LE(worst, c.tolerance);
  }
}

// The parameter form of a profile text: UTF-16 little-endian bytes in hex.
std::string ProfileDigits(const std::string& text) {
  std::string out;
  char pair[5];
  for (unsigned char c : text) {
    std::snprintf(pair, sizeof(pair), "%02X00", c);
    out += pair;
  }
  return out;
}

TEST_F(ChainExport, WmvFromASystemProfileAndFromProfileText) {
  const std::string project = Project("wmv", 50);
  struct Case {
    const char* name;
    std::string params;
    const char* video;
    const char* audio;
  } cases[] = {
      // System profile 0 of version 8.0: 320 x 240, 44.1 kHz stereo.
      {"system", "", "wmv2,320,240,50\n", "wmav2,44100,2\n"},
      {"prx", "wmv_index=3;wmv_version=458752;wmv_string=" + ProfileDigits(zt_test::kOwnWmProfile) + ";",
       "wmv2,640,480,50\n", "wmav2,44100,2\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string movie = dir + "/" + c.name + ".wmv";
    auto r = Export(project, movie, "type=asf;framerate=25;samplerate=44100;render=full;" + c.params);
    ASSERT_TRUE(r.Ok()) << r.err;
    EXPECT_EQ(Probe(movie, "v", "stream=codec_name,width,height,nb_read_frames"), c.video);
    EXPECT_EQ(Probe(movie, "a", "stream=codec_name,sample_rate,channels"), c.audio);
    EXPECT_EQ(zt_test::FfmpegDecodeComplaints(movie), "");
    const double seconds = std::atof(Probe(movie, "", "format=duration").c_str());
    EXPECT_NEAR(seconds, 2.0, 0.1);
  }
}

TEST_F(ChainExport, WavHoldsTheMoviesSoundAtTheRendersRate) {
  const std::string project = Project("sound", 50);
  const std::string movie = dir + "/sound.wav";
  auto r = Export(project, movie, "type=wav;");
  ASSERT_TRUE(r.Ok()) << r.err;
  EXPECT_EQ(Probe(movie, "a", "stream=codec_name,sample_rate,channels,duration_ts"), "pcm_s16le,44100,2,88200\n");
  EXPECT_EQ(zt_test::FfmpegDecodeComplaints(movie), "");
  // RIFF and data sizes agree with the file.
  const auto bytes = zt_test::ReadBytes(movie);
  ASSERT_EQ(bytes.size(), 44u + 88200u * 4);
  DWORD riff = 0, data = 0;
  std::memcpy(&riff, &bytes[4], 4);
  std::memcpy(&data, &bytes[40], 4);
  EXPECT_EQ(riff, bytes.size() - 8);
  EXPECT_EQ(data, 88200u * 4);

  // Through a chosen compressor: A-law, one byte a sample, named in the
  // current form and in the earlier one.
  const std::string alaw = dir + "/alaw.wav";
  r = Export(project, alaw, "type=wav;avi_audio=" + Hex("@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\6CCITT A-Law") + ";");
  ASSERT_TRUE(r.Ok()) << r.err;
  EXPECT_EQ(Probe(alaw, "a", "stream=codec_name,sample_rate,channels,duration_ts"), "pcm_alaw,44100,2,88200\n");
  r = Export(project, alaw, "type=wav;avi_audio=" + Hex("@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\0006") + ";");
  ASSERT_TRUE(r.Ok()) << r.err;
  EXPECT_EQ(Probe(alaw, "a", "stream=codec_name,sample_rate,channels,duration_ts"), "pcm_alaw,44100,2,88200\n");
  // Coded sound tells its length in samples in a "fact" chunk.
  const auto coded = zt_test::ReadBytes(alaw);
  ASSERT_GT(coded.size(), 50u);
  DWORD fact = 0;
  ASSERT_EQ(std::string(coded.begin() + 38, coded.begin() + 42), "fact");
  std::memcpy(&fact, &coded[46], 4);
  EXPECT_EQ(fact, 88200u);
  EXPECT_EQ(zt_test::FfmpegDecodeComplaints(alaw), "");
}

}  // namespace

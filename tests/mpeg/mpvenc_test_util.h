// Helpers for the video encoder's tests: temporary files, synthetic frames,
// running the Debian decoders, and a small elementary-stream parser.
#pragma once

#include "MpvEncInternal.h"

#include <gtest/gtest.h>

#include <testsupport/process.h>
#include <testsupport/scratch.h>
#include <testsupport/scratch_removal.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

// The encoder context this test program's tests share; it goes when the
// program ends.
inline MpvEncContext* Mpv() {
  // A static local of an inline function is one object for the whole program, so every test file
  // linked in gets the same context. It is created on the first call.
  static const std::unique_ptr<MpvEncContext, void (*)(MpvEncContext*)> context(
      MpvEnc_CreateContext(), MpvEnc_DestroyContext);
  return context.get();
}

namespace mpvtest {

// The program's own folder: runs side by side do not share it.
inline std::string TempDir() {
  // Built once, so later calls return the same path. The first call comes from the initializer of
  // kTempDirRemoval, before any test runs.
  static const std::string dir = zt_test::ScratchFolder("mpvenc_" + std::to_string(getpid()));
  return dir;
}
// The folder goes when the test program ends.
inline ::testing::Environment* const kTempDirRemoval = zt_test::RemoveWhenTestsEnd(TempDir());

inline std::string TempPath(const std::string& name) { return TempDir() + "/" + name; }

// A file that cannot be opened gives an empty vector, just as an empty file does, so callers that
// must tell the two apart have to check something else.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

struct RunResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};

// Runs a program with its arguments (no shell).
inline RunResult RunCommand(const std::vector<std::string>& args) {
  const zt_test::ProgramResult p = zt_test::RunProgram(args);
  // All of stdout comes first, then all of stderr; the order in which the two were interleaved is
  // lost.
  return RunResult{p.status, p.out + p.err};
}

inline bool HaveTool(const char* name) { return zt_test::ProgramOnPath(name); }

// Synthetic moving picture: a gradient sliding right, a bright box moving
// diagonally and a little deterministic noise. Planes in the coded size.
inline void MakeFrame(std::vector<uint8_t>& f, int W, int H, int w, int h, int k,
                      int noise = 6) {
  // 4:2:0 layout: one full luma plane and two chroma planes of a quarter size each, so 352x288
  // takes 152064 bytes.
  f.assign(static_cast<size_t>(W) * H * 3 / 2, 128);
  // Seeding from the frame number alone makes frame k the same in every run, while the noise still
  // differs between frames.
  uint32_t seed = 12345u + static_cast<uint32_t>(k) * 7919u;
  auto rnd = [&]() {
    // Unsigned arithmetic wraps by definition, so the sequence is the same everywhere. The result
    // is taken from the upper bits because the low bits of such a generator repeat quickly.
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) & 0x7fff);
  };
  for (int y = 0; y < H; y++) {
    for (int x = 0; x < W; x++) {
      // The slope is scaled to the visible size, not the coded one, and stays within 16 to 215.
      // With w = 352, x = 176, y = 0 and k = 0 it is 16 + 100 = 116.
      int v = 16 + ((x + 3 * k) * 200 / (w > 0 ? w : 1) + y * 40 / (h > 0 ? h : 1)) % 200;
      // The box steps 4 right and 3 down per frame. The modulus keeps its 40 samples inside the
      // visible picture: at w = 352 bx runs from 0 to 303 and starts over at k = 76. Pictures of
      // 48 or less pin it to 0.
      int bx = (k * 4) % (w > 48 ? w - 48 : 1), by = (k * 3) % (h > 48 ? h - 48 : 1);
      if (x >= bx && x < bx + 40 && y >= by && y < by + 40) v = 220 - (x - bx) * 2;
      // Adds a value from -noise to +noise; for 6 that is rnd() % 13 - 6. Zero leaves the picture
      // smooth.
      if (noise) v += rnd() % (2 * noise + 1) - noise;
      f[static_cast<size_t>(y) * W + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
  // Chroma carries no noise: Cb is a ramp of 100 to 163 across, Cr one of 140 down to 93 from top
  // to bottom, both shifting by one sample per frame.
  uint8_t* cb = f.data() + static_cast<size_t>(W) * H;
  uint8_t* cr = cb + static_cast<size_t>(W / 2) * (H / 2);
  for (int y = 0; y < H / 2; y++)
    for (int x = 0; x < W / 2; x++) {
      cb[y * (W / 2) + x] = static_cast<uint8_t>(100 + ((x + k) % 64));
      cr[y * (W / 2) + x] = static_cast<uint8_t>(140 - ((y + k) % 48));
    }
}

struct EncodeSettings {
  int mux = MPVENC_MPEG2;
  int profile = 4, level = 8;
  int N = 12, M = 3;
  int cbr = 1;
  int kbits = 4000;
  int vbv = 112;
  int search = 1;
  // The visible size. The coded size can be larger and is read back from the context once it is
  // open.
  int width = 352, height = 288;
  int video_format = 1;
  int rate_index = 2;  // 25 fps
  int aspect = 1;
  // Used by Encode only; EncodeFrames takes its count from the list it is given.
  int frames = 12;
  int interlaced = 0;
  int top_first = 1;
  int repeat_header = 0;
  int noise = 6;
};

// Opens context c (the shared one when null) with the settings.
inline bool Open(const EncodeSettings& s, const std::string& path, int count,
                 MpvEncContext* c = nullptr) {
  if (!c) c = Mpv();
  // The settings go in by position and are nearly all plain ints, so the compiler would not notice
  // two of them swapped. A result of 0 means the stream was opened.
  return MpvEnc_Open(c, path.c_str(), s.mux, s.profile, s.level, s.N, s.M, s.cbr,
                     s.kbits, s.vbv, s.search, s.width, s.height, s.video_format,
                     s.rate_index, s.aspect, count, 0, nullptr, 0, nullptr,
                     s.repeat_header, s.interlaced, s.top_first, "") == 0;
}

// Encodes settings.frames synthetic frames; returns the frames fed (coded size).
inline std::vector<std::vector<uint8_t>> Encode(const EncodeSettings& s,
                                                const std::string& path,
                                                int announced = -2) {
  // An announced count of -2 stands for "announce s.frames"; any other value, -1 included, is
  // passed on as it is, so a test can announce a count that differs from the frames fed. If
  // opening fails the result is empty.
  std::vector<std::vector<uint8_t>> frames;
  if (!Open(s, path, announced == -2 ? s.frames : announced)) return frames;
  const int W = Mpv()->s.width, H = Mpv()->s.height;
  for (int k = 0; k < s.frames; k++) {
    std::vector<uint8_t> f;
    MakeFrame(f, W, H, s.width, s.height, k, s.noise);
    MpvEnc_EncodeFrame(Mpv(), f.data(), 0, 0);
    frames.push_back(std::move(f));
  }
  MpvEnc_Flush(Mpv());
  MpvEnc_Close(Mpv(), nullptr, nullptr);
  return frames;
}

// --- elementary stream parser -------------------------------------------

struct Picture {
  size_t offset = 0;     // of the picture start code
  size_t bytes = 0;      // up to the next picture / GOP / sequence start code
  int temporal_reference = 0;
  int type = 0;
  int vbv_delay = 0;
  // Stays -1 for a picture that comes before the first GOP header.
  int gop_index = -1;    // GOP it belongs to
};

struct Gop {
  size_t offset = 0;
  int closed = 0;
  // The raw 25-bit field, not split into hours, minutes, seconds and pictures.
  int time_code = 0;
  int pictures = 0;
};

struct Stream {
  // Taken from the first sequence header only; repeated ones are just counted. bit_rate_value
  // holds the low 18 bits of the rate, in units of 400 bit/s, so 4000 kbit/s reads as 10000.
  int width = 0, height = 0, aspect = 0, rate_code = 0, bit_rate_value = 0, vbv = 0;
  int sequence_headers = 0, sequence_ends = 0;
  bool has_sequence_extension = false;
  // Both stay -1 when the stream has no sequence extension, as in MPEG-1.
  int profile_level = -1, progressive = -1;
  // The 12 bits that stand above the 18 of bit_rate_value.
  int ext_bit_rate_high = 0;
  int svcd_scan_blocks = 0;
  // Meaningful only when sequence_ends is not 0; with several end codes it is the last one.
  size_t end_code_offset = 0;
  std::vector<Picture> pictures;
  std::vector<Gop> gops;
  // Filled from the picture coding extensions, apart from pictures, so an index fits both lists
  // only if each picture has one such extension.
  std::vector<int> picture_structure;  // per picture (MPEG-2)
};

// Reads big-endian bit fields from a byte position on. It keeps a reference, so the vector must
// outlive the reader.
class Bits {
 public:
  Bits(const std::vector<uint8_t>& d, size_t pos) : d_(d), bit_(pos * 8) {}
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
      size_t byte = bit_ >> 3;
      // The top bit of a byte comes first: Get(4) at a byte 0xB3 gives 11. Past the end of the
      // data the bits read as zero, so a header cut short never causes an access out of range.
      uint32_t b = byte < d_.size() ? (d_[byte] >> (7 - (bit_ & 7))) & 1u : 0u;
      v = (v << 1) | b;
      bit_++;
    }
    return v;
  }

 private:
  const std::vector<uint8_t>& d_;
  size_t bit_;
};

// Collects the positions of all start codes first, then reads the header behind each one it knows.
// Other codes, such as those of slices, are passed over and so count towards the size of the
// picture that is open.
inline Stream Parse(const std::vector<uint8_t>& d) {
  Stream s;
  std::vector<size_t> starts;
  // The bound leaves room for the code byte after the prefix. Written as a sum, it also holds for
  // inputs under three bytes, where size() - 3 would wrap around.
  for (size_t i = 0; i + 3 < d.size(); i++)
    if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) starts.push_back(i);
  // Points into s.pictures, which may move when it grows. It is therefore cleared by close_pic
  // before a picture is added and set again afterwards.
  Picture* open_pic = nullptr;
  auto close_pic = [&](size_t at) {
    if (open_pic) open_pic->bytes = at - open_pic->offset;
    open_pic = nullptr;
  };
  for (size_t k = 0; k < starts.size(); k++) {
    size_t p = starts[k];
    uint8_t code = d[p + 3];
    Bits b(d, p + 4);
    if (code == 0xB3) {
      close_pic(p);
      s.sequence_headers++;
      int w = static_cast<int>(b.Get(12)), h = static_cast<int>(b.Get(12));
      int a = static_cast<int>(b.Get(4)), r = static_cast<int>(b.Get(4));
      int br = static_cast<int>(b.Get(18));
      // Skips the marker bit between the bit rate and the buffer size.
      b.Get(1);
      int vbv = static_cast<int>(b.Get(10));
      if (s.sequence_headers == 1) {
        s.width = w, s.height = h, s.aspect = a, s.rate_code = r;
        s.bit_rate_value = br, s.vbv = vbv;
      }
    } else if (code == 0xB5) {
      int id = static_cast<int>(b.Get(4));
      if (id == 1) {
        s.has_sequence_extension = true;
        s.profile_level = static_cast<int>(b.Get(8));
        s.progressive = static_cast<int>(b.Get(1));
        // Skips the chroma format and the upper bits of width and height, two bits each.
        b.Get(2 + 2 + 2);
        s.ext_bit_rate_high = static_cast<int>(b.Get(12));
      } else if (id == 8) {
        // Skips the four 4-bit f_codes and the 2-bit DC precision.
        b.Get(16 + 2);
        s.picture_structure.push_back(static_cast<int>(b.Get(2)));
      }
    } else if (code == 0xB2) {
      if (p + 6 < d.size() && d[p + 4] == 0x10 && d[p + 5] == 0x0E) s.svcd_scan_blocks++;
    } else if (code == 0xB8) {
      close_pic(p);
      Gop g;
      g.offset = p;
      g.time_code = static_cast<int>(b.Get(25));
      g.closed = static_cast<int>(b.Get(1));
      s.gops.push_back(g);
    } else if (code == 0x00) {
      close_pic(p);
      Picture pic;
      pic.offset = p;
      pic.temporal_reference = static_cast<int>(b.Get(10));
      pic.type = static_cast<int>(b.Get(3));
      pic.vbv_delay = static_cast<int>(b.Get(16));
      pic.gop_index = static_cast<int>(s.gops.size()) - 1;
      if (!s.gops.empty()) s.gops.back().pictures++;
      s.pictures.push_back(pic);
      open_pic = &s.pictures.back();
    } else if (code == 0xB7) {
      // The end code ends the last picture, so its own four bytes are not counted in the picture's
      // size.
      close_pic(p);
      s.sequence_ends++;
      s.end_code_offset = p;
    }
  }
  // Without an end code the last picture runs to the end of the data.
  close_pic(d.size());
  return s;
}

inline double Psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double se = 0;
  for (size_t i = 0; i < n; i++) {
    double v = static_cast<double>(a[i]) - b[i];
    se += v * v;
  }
  // Equal input would divide by zero, so it gets a fixed high value. For comparison, samples that
  // are all off by one give about 48.1 dB.
  if (se == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

// --- outside decoders ----------------------------------------------------

struct Decoded {
  int frames = 0;
  std::vector<uint8_t> yuv;  // yuv420p of the visible size
  std::string log;
};

inline Decoded DecodeWithFfmpeg(const std::string& path, const std::string& extra = "") {
  Decoded d;
  std::string raw = path + ".yuv";
  // The extra options stand before -i and so apply to the input. -xerror makes ffmpeg stop at an
  // error, and passthrough keeps it from repeating or dropping frames to fit a frame rate.
  RunResult r = RunCommand(zt_test::Concat({{"ffmpeg", "-nostdin", "-v", "error", "-xerror"},
                                            zt_test::Words(extra),
                                            {"-i", path, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                                             "yuv420p", "-y", raw}}));
  d.log = r.output;
  // A failure without any message still leaves a log, so an empty log means ffmpeg reported
  // nothing and exited with 0.
  if (r.status != 0 && d.log.empty()) d.log = "ffmpeg failed";
  d.yuv = ReadFile(raw);
  return d;
}

// mpeg2dec prints a banner and a summary line; anything else is a warning.
inline std::string Mpeg2decWarnings(const std::string& path) {
  RunResult r = RunCommand({"mpeg2dec", "-o", "null", path});
  std::string rest;
  size_t pos = 0;
  while (pos < r.output.size()) {
    size_t e = r.output.find('\n', pos);
    // A last line without a newline is taken up to the end of the text; pos then lies past the end
    // and the loop stops.
    if (e == std::string::npos) e = r.output.size();
    std::string line = r.output.substr(pos, e - pos);
    pos = e + 1;
    if (line.empty() || line.rfind("libmpeg2", 0) == 0 ||
        line.find("frames decoded") != std::string::npos)
      continue;
    rest += line + "\n";
  }
  // A bad exit status makes the result non-empty even when nothing was printed.
  if (r.status != 0) rest += "exit status " + std::to_string(r.status);
  return rest;
}

// Averages the luma PSNR of each frame in dB. Fed rows are W samples apart and decoded ones w, so
// the visible part is copied out row by row before comparing.
inline double MeanYPsnr(const std::vector<std::vector<uint8_t>>& fed, int W, int H, int w,
                 int h, const std::vector<uint8_t>& yuv) {
  const size_t fs = static_cast<size_t>(w) * h * 3 / 2;
  // Frames beyond the shorter sequence are not compared, so a wrong frame count does not show in
  // the mean and needs its own check.
  size_t n = std::min(fed.size(), yuv.size() / fs);
  double sum = 0;
  std::vector<uint8_t> a(static_cast<size_t>(w) * h);
  for (size_t k = 0; k < n; k++) {
    for (int y = 0; y < h; y++)
      std::memcpy(&a[static_cast<size_t>(y) * w], &fed[k][static_cast<size_t>(y) * W],
                  static_cast<size_t>(w));
    sum += Psnr(a.data(), &yuv[k * fs], a.size());
  }
  (void)H;
  return n ? sum / n : 0;
}


// --- fixtures from ffmpeg test sources -------------------------------------

// yuv420p frames of an ffmpeg test source (name and options) at the visible
// size.
inline std::vector<std::vector<uint8_t>> SourceFrames(const std::string& source, int w, int h,
                                               int frames) {
  const std::string path = TempPath("source.yuv");
  // The first option follows "=", later ones ":". A bare "testsrc" becomes "testsrc=size=...",
  // while "testsrc=duration=1" goes on with ":size=...".
  const std::string options = source.find('=') == std::string::npos ? "=" : ":";
  RunResult r = RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                           source + options + "size=" + std::to_string(w) + "x" + std::to_string(h) + ":rate=25",
                           "-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", path});
  std::vector<std::vector<uint8_t>> out;
  if (r.status != 0) return out;
  const auto all = ReadFile(path);
  const size_t fs = static_cast<size_t>(w) * h * 3 / 2;
  // An incomplete frame at the end of the file is dropped.
  for (size_t k = 0; k + fs <= all.size(); k += fs)
    out.emplace_back(all.begin() + static_cast<long>(k), all.begin() + static_cast<long>(k + fs));
  return out;
}

// Encodes visible-size yuv420p frames, the coded size padded with the edges.
inline void EncodeFrames(const EncodeSettings& s, const std::string& path,
                  const std::vector<std::vector<uint8_t>>& frames) {
  // A failed assertion leaves only this function, so the calling test goes on unless it checks for
  // the failure itself.
  ASSERT_TRUE(Open(s, path, static_cast<int>(frames.size())));
  const int W = Mpv()->s.width, H = Mpv()->s.height, w = s.width, h = s.height;
  std::vector<uint8_t> f(static_cast<size_t>(MpvEnc_FrameBytes(Mpv())));
  for (const auto& src : frames) {
    for (int p = 0; p < 3; p++) {
      const int pw = p ? w / 2 : w, ph = p ? h / 2 : h, PW = p ? W / 2 : W, PH = p ? H / 2 : H;
      // The planes lie one after another; at 352x288 they start at 0, 101376 and 126720. The
      // target offsets below follow the same rule with the coded size.
      const uint8_t* sp = src.data() + (p == 0 ? 0 : static_cast<size_t>(w) * h +
                                                       (p == 2 ? static_cast<size_t>(pw) * ph : 0));
      uint8_t* dp = f.data() + (p == 0 ? 0 : static_cast<size_t>(W) * H +
                                                 (p == 2 ? static_cast<size_t>(PW) * PH : 0));
      // Runs over the coded size and clamps the source position: with w = 350 and W = 352, columns
      // 350 and 351 both repeat column 349.
      for (int y = 0; y < PH; y++)
        for (int x = 0; x < PW; x++)
          dp[y * PW + x] = sp[std::min(y, ph - 1) * pw + std::min(x, pw - 1)];
    }
    MpvEnc_EncodeFrame(Mpv(), f.data(), 0, 0);
  }
  MpvEnc_Flush(Mpv());
  MpvEnc_Close(Mpv(), nullptr, nullptr);
}

// Picture types in display order, as ffprobe reads them.
inline std::string PictureTypes(const std::string& path) {
  RunResult r = RunCommand({"ffprobe", "-v", "error", "-show_entries", "frame=pict_type", "-of", "csv=p=0", path});
  std::string types;
  for (char ch : r.output)
    if (ch == 'I' || ch == 'P' || ch == 'B') types += ch;
  return types;
}


// Buffer model of the decoder: bits enter at the bit rate; picture n leaves at
// its arrival time plus vbv_delay.
inline void CheckVbv(const Stream& st, size_t file_bytes, double rate, int vbv_units) {
  const double B = vbv_units * 16384.0;
  // Bits that arrive in one 90 kHz tick, about 44 at 4 Mbit/s. The checks allow two ticks because
  // vbv_delay counts whole ticks only.
  const double tick_bits = rate / 90000.0;
  size_t removed = 0;  // bytes decoded so far
  for (size_t n = 0; n < st.pictures.size(); n++) {
    const Picture& p = st.pictures[n];
    ASSERT_GT(p.vbv_delay, 0) << n;
    // 65535 is what a stream carries when it gives no delay, so the model cannot be applied to it.
    ASSERT_LT(p.vbv_delay, 65535) << n;
    // The delay counts from the moment the last byte of the picture start code has arrived, hence
    // the 4 bytes. A delay of 9000 ticks at 4 Mbit/s lets 400000 more bits in.
    double arrival = (p.offset + 4) * 8.0 / rate;
    double t = arrival + p.vbv_delay / 90000.0;
    // Nothing arrives after the end of the file.
    double in = std::min(rate * t, file_bytes * 8.0);
    size_t end = n + 1 < st.pictures.size() ? st.pictures[n + 1].offset : file_bytes;
    // underflow: the whole picture is there when it is decoded
    EXPECT_LE(p.offset * 8.0 + p.bytes * 8.0, in + 2 * tick_bits + 8) << "picture " << n;
    // overflow: what has arrived and is not yet decoded fits the buffer
    EXPECT_LE(in - removed * 8.0, B + 2 * tick_bits) << "picture " << n;
    // Headers between two pictures are removed together with the earlier one, although p.bytes
    // does not include them.
    removed = end;
  }
}

}  // namespace mpvtest

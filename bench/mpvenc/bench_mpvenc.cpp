// Frames per second of the video encoder per stream type and search mode,
// then 720x576 DVD comparisons with FFmpeg's mpeg2video at 6 Mbit/s, one
// thread against one thread, both given the same yuv420p frames:
// - per source (a moving test card, a fractal zoom, a slideshow of stills,
//   a cellular automaton), constant rate with search 1, and search 0's speed:
//   RESULT source=... fps_ours_1t=... fps_ffmpeg_1t=... psnr_ours=... ...
// - like with like on the test card: our constant rate against FFmpeg's
//   constant rate (minimum = maximum = bit rate, the same VBV buffer), our
//   variable rate against FFmpeg's variable rate at the average rate ours
//   came to, each with our search modes 0 and 1; bytes and Y-PSNR per
//   picture type, then RESULT pair=... fps_ours_1t=... ...
#include "MpvEncInternal.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

std::string TempFile(const char* name) {
  const char* t = std::getenv("TMPDIR");
  return std::string(t && *t ? t : "/tmp") + "/" + name;
}

// yuv420p frames of an ffmpeg source and filter chain, made by the ffmpeg
// program; by default a moving test card with a little temporal noise.
Frames MakeSequence(int w, int h, int count, const char* source = "testsrc2=rate=25",
                    const char* filter = "noise=alls=4:allf=t") {
  // The frames come raw through a pipe, one after another without headers, so the frame size alone
  // separates them. A failed start or an early end of the program shows only as fewer frames,
  // which is why the comparisons check the count.
  Frames frames;
  char cmd[768];
  std::snprintf(cmd, sizeof cmd,
                "ffmpeg -nostdin -v error -f lavfi -i %s -vf %s,scale=%d:%d -frames %d "
                "-pix_fmt yuv420p -f rawvideo -",
                source, filter, w, h, count);
  FILE* p = popen(cmd, "r");
  if (!p) return frames;
  // A full-size luma plane and two chroma planes of a quarter each: 720x576 gives 622080 bytes. A
  // shorter read at the end is dropped.
  const size_t fs = static_cast<size_t>(w) * h * 3 / 2;
  std::vector<uint8_t> f(fs);
  while (std::fread(f.data(), 1, fs, p) == fs) frames.push_back(f);
  pclose(p);
  return frames;
}

// Our encoder takes frames in the coded size; these sizes are whole macroblocks.
size_t EncodeOurs(const Frames& frames, int mux, int w, int h, int kbits, int search,
                  const std::string& path, bool cbr = true, int threads = 0) {
  // The deleter destroys the context on each way out of the function.
  const std::unique_ptr<MpvEncContext, void (*)(MpvEncContext*)> encoder(
      MpvEnc_CreateContext(), MpvEnc_DestroyContext);
  if (!encoder) return 0;
  MpvEncContext* c = encoder.get();
  // Set before the encoder is opened. The FFmpeg comparisons pass 1 to match its single thread;
  // the benchmarks leave the default 0.
  c->thread_choice = threads;
  // The buffer size is in the MPEG unit of 16384 bits, so 112 means 1835008 bits, the same figure
  // the FFmpeg side is given.
  const int vbv = mux <= MPVENC_VCD ? 20 : 112;
  const int aspect = mux <= MPVENC_VCD ? 7 : 1;
  MpvEnc_Open(c, path.c_str(), mux, 4, 8, 12, 3, cbr ? 1 : 0, kbits, vbv, search, w, h, 1, 2,
              aspect,
              static_cast<int>(frames.size()), 0, nullptr, 0, nullptr, 0, 0, 1, "");
  for (const auto& f : frames) MpvEnc_EncodeFrame(c, f.data(), 0, 0);
  // Flush has to come before Close, and the file is measured only after Close, when the stream is
  // complete.
  MpvEnc_Flush(c);
  MpvEnc_Close(c, nullptr, nullptr);
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fclose(f);
  return static_cast<size_t>(n);
}

// Constant rate: minimum = maximum = bit rate; variable: kbits on average,
// capped at the DVD maximum of 9.8 Mbit/s. Both with our VBV buffer size.
std::vector<uint8_t> EncodeFfmpeg(const Frames& frames, int w, int h, bool cbr,
                                  int kbits = 6000) {
  std::vector<uint8_t> out;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = w;
  c->height = h;
  c->time_base = AVRational{1, 25};
  c->framerate = AVRational{25, 1};
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // Rates are given in kbit/s and FFmpeg wants bit/s, so 6000 becomes 6000000.
  c->bit_rate = kbits * 1000;
  c->rc_max_rate = cbr ? kbits * 1000 : 9800000;
  c->rc_min_rate = cbr ? kbits * 1000 : 0;
  c->rc_buffer_size = 112 * 16384;
  // A group of 12 pictures with at most two B pictures in a row, so that both encoders work with a
  // similar picture pattern.
  c->gop_size = 12;
  c->max_b_frames = 2;
  c->thread_count = 1;
  if (avcodec_open2(c, codec, nullptr) < 0) return out;
  AVFrame* fr = av_frame_alloc();
  fr->format = c->pix_fmt;
  fr->width = w;
  fr->height = h;
  av_frame_get_buffer(fr, 0);
  AVPacket* pkt = av_packet_alloc();
  auto drain = [&]() {
    // One frame sent may yield no packet or several, as B pictures wait for a later reference. The
    // loop ends when the encoder wants more input or has finished.
    while (avcodec_receive_packet(c, pkt) == 0) {
      out.insert(out.end(), pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
  };
  int64_t pts = 0;
  for (const auto& f : frames) {
    // The encoder may still hold a reference to the buffers of the frame sent before; this call
    // gives the frame buffers of its own in that case, so the copy below cannot alter a picture
    // still waiting to be encoded.
    av_frame_make_writable(fr);
    const uint8_t* src = f.data();
    // FFmpeg may pad its rows, so linesize can exceed the width and the planes are copied row by
    // row. The source rows are packed.
    for (int y = 0; y < h; y++) std::memcpy(fr->data[0] + y * fr->linesize[0], src + y * w, w);
    // Steps over the luma plane to the first chroma plane: 414720 bytes at 720x576, with 103680
    // for each chroma plane after it.
    src += w * h;
    for (int y = 0; y < h / 2; y++)
      std::memcpy(fr->data[1] + y * fr->linesize[1], src + y * (w / 2), w / 2);
    src += w * h / 4;
    for (int y = 0; y < h / 2; y++)
      std::memcpy(fr->data[2] + y * fr->linesize[2], src + y * (w / 2), w / 2);
    // Time stamps count in units of the time base, 1/25 s, so frame 50 stands at 2 seconds.
    fr->pts = pts++;
    avcodec_send_frame(c, fr);
    drain();
  }
  // A null frame tells the encoder that the input has ended; the drain after it collects the
  // pictures held back for reordering. Without it the end of the stream would be lost.
  avcodec_send_frame(c, nullptr);
  drain();
  av_packet_free(&pkt);
  av_frame_free(&fr);
  avcodec_free_context(&c);
  return out;
}

// Pictures, bytes and Y-PSNR summed per picture type (I, P, B).
struct TypeStats {
  // Index 0 is I, 1 is P and 2 is B in each array. The psnr and bytes entries are sums, to be
  // divided by n when printed.
  int n[3] = {};
  double bytes[3] = {};
  double psnr[3] = {};
};

// Mean Y-PSNR of a decoded elementary stream against the source frames.
double DecodedPsnr(const std::vector<uint8_t>& es, const Frames& src, int w, int h,
                   int* decoded, TypeStats* types) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->thread_count = 1;
  avcodec_open2(c, codec, nullptr);
  AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_MPEG2VIDEO);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* fr = av_frame_alloc();
  double sum = 0;
  int n = 0;
  auto take = [&]() {
    while (avcodec_receive_frame(c, fr) == 0) {
      // The decoder returns pictures in display order, so the nth one belongs to source frame n.
      // Pictures beyond the source are still counted in n but not compared.
      if (n < static_cast<int>(src.size())) {
        double se = 0;
        for (int y = 0; y < h; y++) {
          const uint8_t* a = fr->data[0] + y * fr->linesize[0];
          const uint8_t* b = src[n].data() + y * w;
          for (int x = 0; x < w; x++) {
            double d = static_cast<double>(a[x]) - b[x];
            se += d * d;
          }
        }
        // The peak signal-to-noise ratio in decibels, from the mean squared error se / (w * h). An
        // error of 2 on each pixel of a frame gives 10 * log10(65025 / 4), about 42.11. Identical
        // pictures would divide by zero and count as 99.
        const double p = se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * w * h / se);
        sum += p;
        const int t = fr->pict_type == AV_PICTURE_TYPE_I   ? 0
                      : fr->pict_type == AV_PICTURE_TYPE_P ? 1
                                                           : 2;
        types->n[t]++;
        types->bytes[t] += fr->pkt_size > 0 ? fr->pkt_size : 0;
        types->psnr[t] += p;
      }
      n++;
    }
  };
  const uint8_t* data = es.data();
  size_t left = es.size();
  // The parser cuts the byte stream into whole pictures. A call may consume bytes without
  // completing one, which leaves the packet size at 0, so data advances on each call but a packet
  // is sent only when there is one.
  while (left > 0) {
    int used = av_parser_parse2(parser, c, &pkt->data, &pkt->size, data,
                                static_cast<int>(left), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    data += used;
    left -= static_cast<size_t>(used);
    if (pkt->size) {
      avcodec_send_packet(c, pkt);
      take();
    }
  }
  // A picture's end is normally recognized by the start of the next, so the last one stays in the
  // parser until this call with empty input releases it.
  av_parser_parse2(parser, c, &pkt->data, &pkt->size, nullptr, 0, AV_NOPTS_VALUE,
                   AV_NOPTS_VALUE, 0);
  if (pkt->size) {
    avcodec_send_packet(c, pkt);
    take();
  }
  // A null packet ends the input and makes the decoder give up the pictures it still holds for
  // reordering.
  avcodec_send_packet(c, nullptr);
  take();
  av_frame_free(&fr);
  av_packet_free(&pkt);
  av_parser_close(parser);
  avcodec_free_context(&c);
  *decoded = n;
  // Divides by the number of pictures compared, which is the smaller of the decoded and the source
  // count; with nothing decoded the result is 0.
  return n ? sum / std::min<int>(n, static_cast<int>(src.size())) : 0;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> d;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return d;
  uint8_t buf[65536];
  size_t k;
  while ((k = std::fread(buf, 1, sizeof buf, f)) > 0) d.insert(d.end(), buf, buf + k);
  std::fclose(f);
  return d;
}

const Frames& Clip(int w) {
  // Both clips are made on the first call, whatever width is asked for, and then shared by the
  // later benchmarks. The caller must fetch its clip before the timed loop.
  static Frames dvd = MakeSequence(720, 576, 25);
  static Frames cif = MakeSequence(352, 288, 25);
  return w == 720 ? dvd : cif;
}

// args: stream type, search mode
void BM_Encode(benchmark::State& state) {
  const int mux = static_cast<int>(state.range(0));
  const int search = static_cast<int>(state.range(1));
  const int w = mux == MPVENC_MPEG1 ? 352 : 720, h = mux == MPVENC_MPEG1 ? 288 : 576;
  const int kbits = mux == MPVENC_MPEG1 ? 1150 : 6000;
  const Frames& frames = Clip(w);
  const std::string path = TempFile("bench_mpvenc.mpv");
  // Each pass covers opening the encoder, encoding the whole clip and writing the file, which the
  // next pass overwrites.
  for (auto _ : state) EncodeOurs(frames, mux, w, h, kbits, search, path);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(frames.size()));
  state.SetLabel(std::string(mux == MPVENC_MPEG1 ? "352x288 MPEG-1" : "720x576 MPEG-2") +
                 " search " + std::to_string(search) + "; items/s = frames/s");
}
BENCHMARK(BM_Encode)
    ->Args({MPVENC_MPEG2, 0})
    ->Args({MPVENC_MPEG2, 1})
    ->Args({MPVENC_MPEG2, 2})
    ->Args({MPVENC_MPEG1, 0})
    ->Args({MPVENC_MPEG1, 1})
    ->Args({MPVENC_MPEG1, 2})
    ->Unit(benchmark::kMillisecond);

template <typename F>
double BestSeconds(int runs, const F& f) {
  // Starts above any real duration, so the first run always replaces it. The shortest run is kept
  // because other load on the machine can only lengthen one.
  double best = 1e30;
  for (int run = 0; run < runs; run++) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

void CompareSources() {
  const int w = 720, h = 576, count = 100;
  const struct {
    const char* name;
    const char* source;
    const char* filter;
  } sources[] = {
      {"testsrc2", "testsrc2=rate=25", "noise=alls=4:allf=t"},
      {"mandelbrot", "mandelbrot=rate=25", "null"},
      // stills of a second each, with a photograph's grain
      {"slideshow", "mandelbrot=rate=1:start_scale=0.5", "fps=25,noise=alls=6"},
      {"cellauto", "cellauto=rate=25:rule=110:seed=1:size=720x576", "null"},
  };
  const std::string path = TempFile("bench_mpvenc_src.m2v");
  // 100 frames at 25 a second last 4 seconds; the bit rates below are bytes over this time.
  const double secs = count / 25.0;
  std::printf("720x576 DVD, %d frames per source, 6 Mbit/s constant rate, one thread each\n",
              count);
  for (const auto& src : sources) {
    const Frames frames = MakeSequence(w, h, count, src.source, src.filter);
    // A source that yields too few frames gets an error line and the remaining sources still run.
    if (static_cast<int>(frames.size()) != count) {
      std::printf("RESULT source=%s error=no_sequence\n", src.name);
      continue;
    }
    std::vector<uint8_t> theirs;
    // Each run replaces the result, so the stream measured for quality is that of the last run.
    const double t_ff = BestSeconds(2, [&] { theirs = EncodeFfmpeg(frames, w, h, true); });
    const double t_ours =
        BestSeconds(2, [&] { EncodeOurs(frames, MPVENC_DVD, w, h, 6000, 1, path, true, 1); });
    // Must be read before the search 0 encode below, which writes to the same path.
    const std::vector<uint8_t> ours = ReadAll(path);
    const double t_s0 =
        BestSeconds(1, [&] { EncodeOurs(frames, MPVENC_DVD, w, h, 6000, 0, path, true, 1); });
    const std::vector<uint8_t> ours_s0 = ReadAll(path);
    int n = 0;
    TypeStats ty;
    // Only the returned means are used here; the per-type sums in ty run on over all three streams
    // and are not printed.
    const double psnr_ours = DecodedPsnr(ours, frames, w, h, &n, &ty);
    const double psnr_s0 = DecodedPsnr(ours_s0, frames, w, h, &n, &ty);
    const double psnr_ff = DecodedPsnr(theirs, frames, w, h, &n, &ty);
    std::printf("RESULT source=%s fps_ours_1t=%.1f fps_ffmpeg_1t=%.1f psnr_ours=%.2f "
                "psnr_ffmpeg=%.2f kbps_ours=%.0f kbps_ffmpeg=%.0f fps_ours_s0_1t=%.1f "
                "psnr_ours_s0=%.2f\n",
                src.name, count / t_ours, count / t_ff, psnr_ours, psnr_ff,
                ours.size() * 8.0 / secs / 1000.0, theirs.size() * 8.0 / secs / 1000.0,
                count / t_s0, psnr_s0);
  }
}

void Compare() {
  const int w = 720, h = 576, count = 250;
  Frames frames = MakeSequence(w, h, count);
  // Speeds and rates below divide by the fixed count, so a short sequence would falsify them and
  // the comparison stops.
  if (static_cast<int>(frames.size()) != count) {
    std::printf("RESULT error=no_sequence\n");
    return;
  }
  const std::string path = TempFile("bench_mpvenc_dvd.m2v");
  const double secs = count / 25.0;
  std::printf("720x576 DVD, 250 frames, 6 Mbit/s, one thread each, ffmpeg mpeg2video\n");
  for (const bool cbr : {true, false}) {
    for (const int search : {0, 1}) {
      const double t_ours = BestSeconds(
          2, [&] { EncodeOurs(frames, MPVENC_DVD, w, h, 6000, search, path, cbr, 1); });
      const std::vector<uint8_t> ours = ReadAll(path);
      // the variable rate of FFmpeg at the average rate ours came to
      const int kbits = cbr ? 6000 : static_cast<int>(ours.size() * 8.0 / secs / 1000.0 + 0.5);
      std::vector<uint8_t> theirs;
      // For the variable rate, kbits comes from the size of our stream: 7000000 bytes over 10
      // seconds give 5600 kbit/s. That is why our encoder has to run first in each pair.
      const double t_ff = BestSeconds(2, [&] { theirs = EncodeFfmpeg(frames, w, h, cbr, kbits); });
      int n_ff = 0, n_ours = 0;
      // Declared inside the loop so that the sums start from zero for each pair.
      TypeStats ty_ff, ty_ours;
      const double psnr_ff = DecodedPsnr(theirs, frames, w, h, &n_ff, &ty_ff);
      const double psnr_ours = DecodedPsnr(ours, frames, w, h, &n_ours, &ty_ours);
      const std::string pair = std::string(cbr ? "cbr" : "vbr") + "-s" + std::to_string(search);
      std::printf("%s: %d and %d pictures decoded\n", pair.c_str(), n_ours, n_ff);
      for (const auto& [name, ty] : {std::pair<const char*, const TypeStats*>{"ours", &ty_ours},
                                     {"ffmpeg", &ty_ff}}) {
        std::printf("  %-6s", name);
        for (int t = 0; t < 3; t++) {
          // A type with no pictures is divided by 1 instead of 0 and prints zeros.
          const int n = std::max(ty->n[t], 1);
          std::printf("  %c: %d pictures, %.0f bytes, Y-PSNR %.2f", "IPB"[t], ty->n[t],
                      ty->bytes[t] / n, ty->psnr[t] / n);
        }
        std::printf("\n");
      }
      std::printf("RESULT pair=%s fps_ours_1t=%.1f fps_ffmpeg_1t=%.1f psnr_ours=%.2f "
                  "psnr_ffmpeg=%.2f kbps_ours=%.0f kbps_ffmpeg=%.0f\n",
                  pair.c_str(), count / t_ours, count / t_ff, psnr_ours, psnr_ff,
                  ours.size() * 8.0 / secs / 1000.0, theirs.size() * 8.0 / secs / 1000.0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The command line steers only these benchmarks; the comparisons after them run whatever filter
  // was given, and their RESULT lines come last in the output.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  CompareSources();
  Compare();
  return 0;
}

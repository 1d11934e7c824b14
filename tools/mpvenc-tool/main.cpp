// Developer driver for the video encoder: raw bottom-up 24-bit DIB frames
// (B, G, R; rows padded to 4 bytes) in, an MPEG video elementary stream out.
#include <mpeg/MpvEnc.h>

#include "MpvEncInternal.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {
void Usage() {
  std::fprintf(stderr,
               "usage: mpvenc-tool --type mpeg1|vcd|mpeg2|svcd|dvd --size WxH --fps F "
               "--bitrate KBITS [--vbr] [--interlaced] [--search 0|1|2] [--threads N] IN.rgb|- "
               "OUT.m2v\n");
}

// Maps a rate to its place in the table, or -1. The 0.01 tolerance lets 29.97 find 30000/1001,
// while 23.976 and 24, about 0.024 apart, stay distinct. The order of the table matters: main()
// tests positions 2 to 5 by number.
int FrameRateIndex(double fps) {
  static const double rates[8] = {24000.0 / 1001, 24, 25, 30000.0 / 1001,
                                  30, 50, 60000.0 / 1001, 60};
  for (int i = 0; i < 8; i++)
    if (std::fabs(fps - rates[i]) < 0.01) return i;
  return -1;
}

// Accepts a whole decimal string from 0 to 1000000000 and leaves *out alone otherwise. The upper
// limit keeps the cast to int exact and also refuses overflow, where strtol returns LONG_MAX.
bool ParseInt(const char* s, int* out) {
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (!end || *end || end == s || v < 0 || v > 1000000000) return false;
  *out = static_cast<int>(v);
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  // The -1 and the zeros of type, width, fps and kbits mean "not given" and are tested after the
  // loop; search has a real default.
  int type = -1, width = 0, height = 0, kbits = 0, search = 1;
  int vbr = 0, interlaced = 0, threads = 0;
  double fps = 0;
  std::vector<const char*> files;
  for (int a = 1; a < argc; a++) {
    std::string arg = argv[a];
    // Consumes the following argument by moving a forward, and returns null when the option was
    // the last word.
    auto next = [&]() -> const char* { return a + 1 < argc ? argv[++a] : nullptr; };
    if (arg == "--type") {
      const char* v = next();
      if (!v) return Usage(), 2;
      static const char* names[5] = {"mpeg1", "vcd", "mpeg2", "svcd", "dvd"};
      for (int t = 0; t < 5; t++)
        if (std::strcmp(v, names[t]) == 0) type = t;
      if (type < 0) return Usage(), 2;
    } else if (arg == "--size") {
      const char* v = next();
      char extra = 0;
      // The %c catches trailing text: "720x576" converts two fields, "720x576p" three, and only
      // two are accepted.
      if (!v || std::sscanf(v, "%dx%d%c", &width, &height, &extra) != 2 || width < 16 ||
          height < 16 || width > 4095 || height > 4095)
        return Usage(), 2;
    } else if (arg == "--fps") {
      const char* v = next();
      char* end = nullptr;
      // The comma stores fps first and then tests for leftover text. An empty value parses as 0,
      // which the rate table refuses.
      if (!v || (fps = std::strtod(v, &end), *end) || FrameRateIndex(fps) < 0)
        return Usage(), 2;
    } else if (arg == "--bitrate") {
      const char* v = next();
      // Past 1 Gbit/s the constant-rate stuffing only fills the disk.
      if (!v || !ParseInt(v, &kbits) || kbits < 1 || kbits > 1000000) return Usage(), 2;
    } else if (arg == "--search") {
      const char* v = next();
      if (!v || !ParseInt(v, &search) || search > 2) return Usage(), 2;
    } else if (arg == "--threads") {
      // 0: by the processor; the stream is the same for every count
      const char* v = next();
      if (!v || !ParseInt(v, &threads) || threads > 16) return Usage(), 2;
    } else if (arg == "--vbr") {
      vbr = 1;
    } else if (arg == "--interlaced") {
      interlaced = 1;
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      // A lone "-" is not caught here, so it reaches files as the name for standard input.
      return Usage(), 2;
    } else {
      files.push_back(argv[a]);
    }
  }
  if (type < 0 || width == 0 || fps == 0 || kbits == 0 || files.size() != 2)
    return Usage(), 2;

  const bool stdinInput = std::strcmp(files[0], "-") == 0;
  FILE* in = stdinInput ? stdin : std::fopen(files[0], "rb");
  if (!in) {
    std::fprintf(stderr, "mpvenc-tool: cannot open %s\n", files[0]);
    return 1;
  }
  // Each row is rounded up to a multiple of 4 bytes: width 18 needs 54 bytes and takes 56.
  const long stride = (3L * width + 3) & ~3L;
  const size_t dibBytes = static_cast<size_t>(stride) * height;
  // Stays -1 when the length cannot be known beforehand, as with a pipe; 0 means a regular file
  // shorter than one frame.
  int frameCount = -1;
  struct stat st {};
  if (fstat(fileno(in), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "mpvenc-tool: %s is a folder\n", files[0]);
      if (!stdinInput) std::fclose(in);
      return 1;
    }
    if (S_ISREG(st.st_mode) && !stdinInput)
      frameCount = static_cast<int>(st.st_size / static_cast<off_t>(dibBytes));
  }
  // Only a named file can give 0 here, so closing it needs no test for stdin. Returning now leaves
  // the output path untouched.
  if (frameCount == 0) {
    std::fprintf(stderr, "mpvenc-tool: %s holds no whole frame\n", files[0]);
    std::fclose(in);
    return 1;
  }

  const int rateIndex = FrameRateIndex(fps);
  const bool pal = rateIndex == 2 || rateIndex == 5;
  const bool mpeg1 = type <= 1 && !interlaced;
  int aspect = 1;  // 4:3 for MPEG-2
  // At 25 fps vcd gets 7, at 29.97 it gets 11 and at 24 it gets 0; with --interlaced it keeps the
  // 1 set above.
  if (mpeg1) aspect = pal ? 7 : (rateIndex == 3 || rateIndex == 4 ? 11 : 0);
  int level = 8;
  // 720x576 keeps 8, 1280x720 gets 6 and 1920x1080 gets 4, because its width exceeds 1440.
  if (width > 720 || height > 576) level = (width > 1440 || height > 1152) ? 4 : 6;
  const int vbv = type <= 1 ? 20 : 112;
  const int videoFormat = pal ? 1 : 2;

  // The deleter destroys the context on every return below.
  const std::unique_ptr<MpvEncContext, void (*)(MpvEncContext*)> encoder(
      MpvEnc_CreateContext(), MpvEnc_DestroyContext);
  MpvEncContext* c = encoder.get();
  if (c) c->thread_choice = threads;
  if (!c || MpvEnc_Open(c, files[1], type, 4, level, 12, 3, vbr ? 0 : 1, kbits, vbv, search,
                        width, height, videoFormat, rateIndex, aspect, frameCount, 0,
                        nullptr, 0, nullptr, 0, interlaced, 1, "") != 0) {
    std::fprintf(stderr, "mpvenc-tool: cannot create %s\n", files[1]);
    if (!stdinInput) std::fclose(in);
    return 1;
  }
  // An open that succeeded may still have left a text; it is printed and encoding goes on.
  if (*MpvEnc_GetError(c)) std::fprintf(stderr, "mpvenc-tool: %s\n", MpvEnc_GetError(c));

  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  bih.biCompression = BI_RGB;
  bih.biSizeImage = static_cast<DWORD>(dibBytes);
  std::vector<BYTE> dib(dibBytes);
  std::vector<BYTE> frame(static_cast<size_t>(MpvEnc_FrameBytes(c)));
  int frames = 0;
  // A short read ends the loop, so an incomplete last frame is not encoded.
  while (std::fread(dib.data(), 1, dibBytes, in) == dibBytes) {
    MpvEnc_ConvertDib(c, &bih, dib.data(), frame.data(), 0);
    MpvEnc_EncodeFrame(c, frame.data(), 0, 0);
    frames++;
  }
  MpvEnc_Flush(c);
  MpvEnc_Close(c, nullptr, nullptr);
  if (!stdinInput) std::fclose(in);
  // Reached by inputs whose length was unknown at the start; the output without pictures is
  // removed.
  if (frames == 0) {
    std::fprintf(stderr, "mpvenc-tool: %s holds no whole frame\n", files[0]);
    std::remove(files[1]);
    return 1;
  }
  std::fprintf(stderr, "mpvenc-tool: %d frames\n", frames);
  return 0;
}

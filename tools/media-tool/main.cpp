// Developer tool: opens a media file through the engine's flat layer as the
// studio does and prints what the engine reports, one key=value per line; or
// grabs the frame on screen at a time and writes it as a binary PPM.
//
// Exit codes: 0 done, 3 the grab delivered no picture, 1 the file cannot be
// opened or the picture cannot be written, 2 usage.
#include <engine/ZtEngine.h>
#include <engine/ZtFile.h>
#include <engine/ZtFlat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void Usage() { std::fprintf(stderr, "usage: media-tool FILE [--grab SECONDS OUT.ppm]\n"); }

bool ParseSeconds(const char* text, double* out) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno != 0 || !(v >= 0.0) || v > 1e7) return false;
  *out = v;
  return true;
}

struct Picture {
  int calls = 0;
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // top row first, R, G, B
};

int KeepPicture(void* context, int, const BITMAPINFOHEADER* bih, const void* bits) {
  auto* pic = static_cast<Picture*>(context);
  if (++pic->calls > 1 || bih == nullptr || bits == nullptr || bih->biBitCount != 24) return 0;
  const int w = bih->biWidth;
  const int h = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
  if (w <= 0 || h <= 0) return 0;
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
  pic->width = w;
  pic->height = h;
  pic->rgb.resize(static_cast<size_t>(w) * 3 * static_cast<size_t>(h));
  for (int r = 0; r < h; ++r) {
    const int from = bih->biHeight > 0 ? h - 1 - r : r;  // bottom-up unless negative
    const auto* src = static_cast<const unsigned char*>(bits) + static_cast<size_t>(from) * stride;
    unsigned char* dst = &pic->rgb[static_cast<size_t>(r) * w * 3];
    for (int x = 0; x < w; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return 1;
}

bool WritePpm(const char* path, const Picture& pic) {
  FILE* out = std::fopen(path, "wb");
  if (out == nullptr) return false;
  std::fprintf(out, "P6\n%d %d\n255\n", pic.width, pic.height);
  const bool ok = std::fwrite(pic.rgb.data(), 1, pic.rgb.size(), out) == pic.rgb.size();
  return std::fclose(out) == 0 && ok;
}

void Report(ZtFile* f) {
  const BOOL probed = f->Probe();
  // After a failed probe every getter probes again and returns the fields as
  // they stand; reading the fields gives the same values without the retries.
  const BITMAPINFOHEADER& v = f->m_videoFormat;
  const WAVEFORMATEX& a = f->m_audioFormat;
  std::string info;
  f->GetInfo(&info, nullptr);
  std::printf("probe=%d\n", probed ? 1 : 0);
  std::printf("duration=%.6f\n", f->m_dDuration);
  std::printf("fps=%.6f\n", f->m_dFrameRate);
  std::printf("frames=%lld\n",
              static_cast<long long>(f->m_dFrameRate * f->m_dDuration + 0.5));
  std::printf("width=%d\n", static_cast<int>(v.biWidth));
  std::printf("height=%d\n", static_cast<int>(v.biHeight));
  std::printf("has_video=%d\n", f->m_bHasVideo ? 1 : 0);
  std::printf("has_audio=%d\n", f->m_bHasAudio ? 1 : 0);
  std::printf("channels=%d\n", static_cast<int>(a.nChannels));
  std::printf("sample_rate=%d\n", static_cast<int>(a.nSamplesPerSec));
  std::printf("bits=%d\n", static_cast<int>(a.wBitsPerSample));
  std::printf("info=%s\n", info.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 0;
  const bool grab = argc == 5 && std::strcmp(argv[2], "--grab") == 0;
  if ((argc != 2 && !grab) || (grab && !ParseSeconds(argv[3], &seconds))) {
    Usage();
    return 2;
  }
  if (!ZteeInitialize()) return 1;
  int rc = 0;
  ZtFile* f = static_cast<ZtFile*>(ZteeOpenFile(argv[1], nullptr));
  if (f == nullptr) {
    std::fprintf(stderr, "media-tool: cannot open %s\n", argv[1]);
    rc = 1;
  } else if (!grab) {
    Report(f);
  } else {
    Picture pic;
    const int result = f->GrabFrame(seconds, KeepPicture, &pic, 0, 0);
    if ((result != 0) != (pic.calls > 0)) {
      std::fprintf(stderr, "media-tool: grab result %d after %d pictures\n", result, pic.calls);
      rc = 1;
    } else if (result == 0 || pic.rgb.empty()) {
      std::fprintf(stderr, "media-tool: no picture at %s s (grab result %d)\n", argv[3], result);
      rc = 3;
    } else if (!WritePpm(argv[4], pic)) {
      std::fprintf(stderr, "media-tool: cannot write %s\n", argv[4]);
      rc = 1;
    }
  }
  if (f != nullptr) ZteeCloseFile(f);
  ZteeUninitialize();
  return rc;
}

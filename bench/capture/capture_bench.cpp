// The frame callback's work per frame with every live aid on. Last line:
// RESULT ms_640x480=... ms_1280x720=...
#include <capture/LiveStore.h>
#include <host/QuietHost.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A camera-like frame: blue backdrop, a warm figure, grey floor, some noise.
std::vector<BYTE> CameraFrame(int w, int h, int n) {
  std::vector<BYTE> f(live::FrameBytes(w, h));
  // The seed depends on n alone and the unsigned arithmetic wraps, so a given n yields the same
  // noise on each run and timings stay comparable.
  uint32_t seed = 12345u + static_cast<uint32_t>(n);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows lie exactly w * 3 bytes apart. The widths used here give 1920 and 3840 bytes,
      // multiples of four, so the rows of the 24-bit bitmap need no padding.
      BYTE* p = &f[(static_cast<size_t>(y) * w + x) * 3];
      seed = seed * 1664525u + 1013904223u;
      // The top four bits give 0 to 15, so the noise runs from -8 to 7.
      const int noise = static_cast<int>(seed >> 28) - 8;
      const bool floor = y < h / 6;
      // At 640x480 with n = 0 the figure covers x 241 to 399 and y 81 to 319; a larger n moves it
      // right by that many pixels.
      const bool figure = std::abs(x - w / 2 - n) < w / 8 && y > h / 6 && y < h * 2 / 3;
      const int b = floor ? 128 : figure ? 30 : 230, g = floor ? 128 : figure ? 120 : 40, r = floor ? 128 : figure ? 230 : 20;
      p[0] = static_cast<BYTE>(std::clamp(b + noise, 0, 255));
      p[1] = static_cast<BYTE>(std::clamp(g + noise, 0, 255));
      p[2] = static_cast<BYTE>(std::clamp(r + noise, 0, 255));
    }
  return f;
}

double MillisecondsPerFrame(int w, int h, int frames) {
  // The store only posts to the window; nothing else is asked of it here.
  CQuietHost window;
  CLiveStore store(window);
  std::vector<std::vector<BYTE>> inputs;
  // The figure stands 5 pixels further right in each input, so consecutive calls never see the
  // same picture.
  for (int i = 0; i < 4; ++i) inputs.push_back(CameraFrame(w, h, i * 5));
  BITMAPINFOHEADER bih{};
  bih.biSize = sizeof bih;
  bih.biWidth = w;
  bih.biHeight = h;
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  DWORD tick = 1000;
  const DWORD size = static_cast<DWORD>(inputs[0].size());
  store.OnCameraFrame(&bih, inputs[0].data(), size, tick);  // takes the format
  {
    // The lock covers the direct writes to the store's buffers and ends with this block, before
    // the next frame is delivered.
    CLiveStore::Guard lock(store);
    store.m_chromaBg = CameraFrame(w, h, 99);
    store.m_keyMask.assign(static_cast<size_t>(w) * h, 0);
    // Marks a corner block of the mask, 80 by 60 pixels at 640x480; the rest stays 0.
    for (int y = 0; y < h / 8; ++y)
      for (int x = 0; x < w / 8; ++x) store.m_keyMask[static_cast<size_t>(y) * w + x] = live::kMaskArea;
    store.m_overlay = CameraFrame(w, h, 50);
  }
  store.m_bMirror = true;
  store.m_bFlip = true;
  store.m_nBrightness = 30;
  store.m_bContrast = true;
  store.m_nContrast = 40;
  store.m_bChromaKey = true;
  store.m_nOverlayPercent = 50;
  // Untimed frames with the aids already on, so first-use work stays out of the rounds below.
  for (int i = 0; i < 5; ++i) store.OnCameraFrame(&bih, inputs[i % 4].data(), size, tick += 1000);
  // The best of five rounds: other work on the machine only ever adds time.
  double best = 1e9;
  for (int round = 0; round < 5; ++round) {
    int taken = 0;
    const auto t0 = std::chrono::steady_clock::now();
    // The return values are summed as a count of frames taken, and tick moves on by 1000 before
    // each call.
    for (int i = 0; i < frames; ++i) taken += store.OnCameraFrame(&bih, inputs[i % 4].data(), size, tick += 1000);
    const auto t1 = std::chrono::steady_clock::now();
    if (taken != frames) std::fprintf(stderr, "only %d of %d frames taken\n", taken, frames);
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count() / frames);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 100;
  // Stopping one short of argc guarantees a value after the option. Text that is no number becomes
  // 0 and is raised to 1, which keeps the division by frames valid.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--frames") == 0) frames = std::max(1, std::atoi(argv[i + 1]));
  const double small = MillisecondsPerFrame(640, 480, frames);
  std::printf("640x480: %.3f ms a frame\n", small);
  const double large = MillisecondsPerFrame(1280, 720, frames);
  std::printf("1280x720: %.3f ms a frame\n", large);
  std::printf("RESULT ms_640x480=%.3f ms_1280x720=%.3f\n", small, large);
  return 0;
}

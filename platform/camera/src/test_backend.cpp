// The test-pattern camera: a blue backdrop with grey bars, an orange disc that
// moves with the frames and the frame number in white digits, 15 frames a
// second. It can be unplugged (no frames, not listed) and plugged back.
#include <camera/camera.h>

#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "backend.h"

namespace {
// Simulates a camera behind the Backend interface. Start picks a size, then ReadFrame paces itself
// by the steady clock and has DrawPattern paint each frame as packed BGR, first row first. The
// plug switch and the frame counter are atomics shared by all instances in the process, so tests
// can change and read them from another thread. Control values belong to one instance and are
// guarded by its mutex; brightness is the one that alters the picture.
std::atomic<bool> g_plugged{true};
std::atomic<LONG> g_frames{0};
}  // namespace

void ZtTestCameraSetPlugged(bool plugged) { g_plugged = plugged; }
bool ZtTestCameraPlugged() { return g_plugged; }
LONG ZtTestCameraFrameCount() { return g_frames; }

namespace camera {
namespace {

// Seven-segment digits: bits a b c d e f g.
const uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

class Painter {
 public:
  Painter(BYTE* p, int w, int h) : m_p(p), m_w(w), m_h(h) {}
  // Clips to the picture, so callers may pass rectangles that stick out or lie wholly outside; the
  // latter draw nothing.
  void Rect(int x, int y, int w, int h, BYTE b, BYTE g, BYTE r) {
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(m_w, x + w), y1 = std::min(m_h, y + h);
    for (int yy = y0; yy < y1; ++yy)
      for (int xx = x0; xx < x1; ++xx) {
        BYTE* q = m_p + (static_cast<size_t>(yy) * m_w + xx) * 3;
        q[0] = b;
        q[1] = g;
        q[2] = r;
      }
  }
  // Tests each pixel of the clipped bounding square against the squared radius, which avoids a
  // square root.
  void Disc(int cx, int cy, int radius, BYTE b, BYTE g, BYTE r) {
    for (int yy = std::max(0, cy - radius); yy < std::min(m_h, cy + radius + 1); ++yy)
      for (int xx = std::max(0, cx - radius); xx < std::min(m_w, cx + radius + 1); ++xx)
        if ((xx - cx) * (xx - cx) + (yy - cy) * (yy - cy) <= radius * radius) {
          BYTE* q = m_p + (static_cast<size_t>(yy) * m_w + xx) * 3;
          q[0] = b;
          q[1] = g;
          q[2] = r;
        }
  }
  // One digit of height 2s+3t at (x, y) with segment length s and thickness t.
  void Digit(int x, int y, int d, int s, int t) {
    const uint8_t m = kSegments[d % 10];
    if (m & 0x01) Rect(x + t, y, s, t, 255, 255, 255);                  // a
    if (m & 0x02) Rect(x + t + s, y + t, t, s, 255, 255, 255);          // b
    if (m & 0x04) Rect(x + t + s, y + 2 * t + s, t, s, 255, 255, 255);  // c
    if (m & 0x08) Rect(x + t, y + 2 * (t + s), s, t, 255, 255, 255);    // d
    if (m & 0x10) Rect(x, y + 2 * t + s, t, s, 255, 255, 255);          // e
    if (m & 0x20) Rect(x, y + t, t, s, 255, 255, 255);                  // f
    if (m & 0x40) Rect(x + t, y + t + s, s, t, 255, 255, 255);          // g
  }

 private:
  BYTE* m_p;
  int m_w, m_h;
};

// Paints back to front, so later shapes cover earlier ones, and applies brightness last so that it
// affects everything.
void DrawPattern(BYTE* p, int w, int h, LONG frame, int brightness) {
  Painter paint(p, w, h);
  paint.Rect(0, 0, w, h, 230, 40, 20);  // the blue backdrop
  // Grey bars along the bottom (never keyed: no saturation).
  const int barH = h / 6;
  for (int i = 0; i < 8; ++i) {
    const BYTE v = static_cast<BYTE>(i * 255 / 7);
    // The extra pixel of width closes the gaps that i * w / 8 leaves when the width is not a
    // multiple of eight. The next bar paints over it, and Rect cuts it off at the right edge.
    paint.Rect(i * w / 8, h - barH, w / 8 + 1, barH, v, v, v);
  }
  // The disc travels left to right and back.
  const int span = std::max(1, w - h / 2);
  // The position runs over twice the span and is mirrored in the second half. At 320x240 the span
  // is 200: frame 30 gives pos 240, mirrored to 160, so cx is 60 + 160 = 220. The centre stays
  // between 60 and 260, and with radius 40 the disc never leaves the picture.
  const int pos = static_cast<int>(frame * 8 % (2 * span));
  const int cx = h / 4 + (pos < span ? pos : 2 * span - pos);
  paint.Disc(cx, h / 2, h / 6, 20, 140, 250);
  // The frame number, five digits, on a dark plate.
  const int s = std::max(4, h / 40), t = std::max(2, s / 3);
  const int dw = s + 2 * t + t;
  paint.Rect(4, 4, 5 * dw + 2 * t, 2 * s + 3 * t + 2 * t, 30, 30, 30);
  LONG n = frame;
  // Fills from the right with the lowest digit first. Short numbers get leading zeros, and past
  // 99999 just the low five digits show.
  for (int i = 4; i >= 0; --i) {
    paint.Digit(4 + t + i * dw, 4 + t, static_cast<int>(n % 10), s, t);
    n /= 10;
  }
  if (brightness != 0) {
    const size_t bytes = static_cast<size_t>(w) * h * 3;
    // Clamping stops bytes from wrapping: 230 + 64 becomes 255, not 38.
    for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<BYTE>(std::clamp(p[i] + brightness, 0, 255));
  }
}

class TestBackend final : public Backend {
 public:
  std::vector<SizeRange> Sizes() override {
    std::vector<SizeRange> out;
    for (auto [w, h] : {std::pair{320, 240}, {640, 480}, {1280, 720}}) {
      SizeRange r;
      r.minWidth = r.maxWidth = w;
      r.minHeight = r.maxHeight = h;
      out.push_back(r);
    }
    return out;
  }
  bool Start(int w, int h, int* aw, int* ah) override {
    if (!g_plugged) return false;
    // Sizes the camera does not have come out at the nearest it has.
    const auto sizes = Sizes();
    // Nearest means the smallest sum of width and height differences. For 800x600 the sums are
    // 840, 280 and 600, so 640x480 wins. The strict comparison keeps the earlier, smaller size on
    // a tie.
    const SizeRange* best = &sizes[0];
    for (const auto& r : sizes)
      if (std::abs(r.minWidth - w) + std::abs(r.minHeight - h) <
          std::abs(best->minWidth - w) + std::abs(best->minHeight - h))
        best = &r;
    m_w = best->minWidth;
    m_h = best->minHeight;
    *aw = m_w;
    *ah = m_h;
    // Makes the first frame due at once.
    m_next = std::chrono::steady_clock::now();
    m_streaming = true;
    return true;
  }
  // Returns false both on timeout and when there is no picture to give. An unplugged camera keeps
  // m_streaming set, so frames resume after plugging back without another Start.
  bool ReadFrame(std::vector<BYTE>& frame, int timeoutMs) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!m_streaming || !g_plugged) {
      // Waiting out the timeout keeps a caller that polls in a loop from spinning.
      std::this_thread::sleep_until(deadline);
      return false;
    }
    if (m_next > deadline) {
      std::this_thread::sleep_until(deadline);
      return false;
    }
    std::this_thread::sleep_until(m_next);
    m_next += std::chrono::milliseconds(66);
    // After a late call the schedule restarts from now, so missed frames are dropped instead of
    // delivered in a burst.
    if (m_next < std::chrono::steady_clock::now()) m_next = std::chrono::steady_clock::now();
    frame.resize(static_cast<size_t>(m_w) * m_h * 3);
    long brightness = 0;
    GetControl(V4L2_CID_BRIGHTNESS, &brightness);
    // The counter belongs to the process, so numbering continues across restarts and instances.
    DrawPattern(frame.data(), m_w, m_h, g_frames++, static_cast<int>(brightness));
    return true;
  }
  void StopStreaming() override { m_streaming = false; }

  // Decides which controls exist: GetControl and SetControl turn down every id this one does not
  // know.
  bool QueryControl(uint32_t id, ControlRange* r) override {
    switch (id) {
      case V4L2_CID_BRIGHTNESS:
      case V4L2_CID_HUE:
        *r = {-64, 64, 1, 0};
        return true;
      case V4L2_CID_CONTRAST:
      case V4L2_CID_SATURATION:
      case V4L2_CID_GAIN:
        *r = {0, 100, 1, 50};
        return true;
      case V4L2_CID_WHITE_BALANCE_TEMPERATURE:
        *r = {2800, 6500, 10, 4600};
        return true;
      case V4L2_CID_EXPOSURE_ABSOLUTE:
        *r = {1, 1000, 1, 100};
        return true;
      default:
        return false;
    }
  }
  // Gives the default until a value has been set.
  bool GetControl(uint32_t id, long* value) override {
    ControlRange r;
    if (!QueryControl(id, &r)) return false;
    std::lock_guard<std::mutex> l(m_mutex);
    auto it = m_values.find(id);
    *value = it == m_values.end() ? r.def : it->second;
    return true;
  }
  // Out-of-range values are refused, not clamped; the step is not checked.
  bool SetControl(uint32_t id, long value) override {
    ControlRange r;
    if (!QueryControl(id, &r) || value < r.min || value > r.max) return false;
    std::lock_guard<std::mutex> l(m_mutex);
    m_values[id] = value;
    return true;
  }

 private:
  int m_w = 0, m_h = 0;
  bool m_streaming = false;
  std::chrono::steady_clock::time_point m_next;
  std::mutex m_mutex;
  std::map<uint32_t, long> m_values;
};

}  // namespace

std::unique_ptr<Backend> OpenTestBackend() { return std::make_unique<TestBackend>(); }

}  // namespace camera

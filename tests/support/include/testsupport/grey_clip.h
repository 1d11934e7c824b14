// User clips for compositing tests: frames of 2 x 2 RGB24 pixels (bottom-up
// rows of 6 bytes padded to 8) of one grey value, the clip's user data.
#pragma once

#include <cstdint>
#include <cstring>

#include <testsupport/video_format.h>
#include <win/types.h>

namespace zt_test {

struct GreyClip {
  static int Format(void*, BITMAPINFOHEADER* f) {
    *f = Rgb24Format(2, 2);
    return 1;
  }
  // Odd and even greys in buffers of their own, so that two clips composed
  // together keep their frames.
  static int GetFrame(void* data, double, void** frame) {
    static thread_local BYTE pixels[2][16];
    const int v = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
    BYTE* p = pixels[v & 1];
    std::memset(p, v, sizeof(pixels[0]));
    *frame = p;
    return 1;
  }
  static int Nothing(void*) { return 1; }
};

}  // namespace zt_test

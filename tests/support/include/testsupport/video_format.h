// Picture formats for the tests.
#pragma once

#include <win/types.h>

namespace zt_test {

// A 24-bit bottom-up bitmap header of that size.
inline BITMAPINFOHEADER Rgb24Format(int w, int h) {
  BITMAPINFOHEADER f{};
  f.biSize = sizeof(f);
  f.biWidth = w;
  f.biHeight = h;
  f.biPlanes = 1;
  f.biBitCount = 24;
  return f;
}

}  // namespace zt_test

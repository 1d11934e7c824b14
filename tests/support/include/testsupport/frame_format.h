// The bitmap header of an RGB24 picture, for user clips and frames of tests.
#pragma once

#include <win/types.h>

namespace zt_test {

inline BITMAPINFOHEADER Rgb24Header(int width, int height) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof(h);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 24;
  return h;
}

}  // namespace zt_test

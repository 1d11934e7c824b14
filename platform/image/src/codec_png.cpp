#include <png.h>

#include <cstring>

#include "codecs.h"

namespace ztimg {
bool DecodePng(const uint8_t* data, size_t size, Rgb24& out) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, size)) return false;
  if (!SizeOk(img.width, img.height)) {
    png_image_free(&img);
    return false;
  }
  img.format = PNG_FORMAT_RGB;  // transparency is composed over black
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.rgb.assign(PNG_IMAGE_SIZE(img), 0);
  png_color black{0, 0, 0};
  if (!png_image_finish_read(&img, &black, out.rgb.data(), 0, nullptr)) {
    png_image_free(&img);
    out.rgb.clear();
    return false;
  }
  return true;
}
bool ReadPngSize(const uint8_t* data, size_t size, int* width, int* height) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, size)) return false;
  *width = static_cast<int>(img.width);
  *height = static_cast<int>(img.height);
  png_image_free(&img);
  return true;
}
}  // namespace ztimg

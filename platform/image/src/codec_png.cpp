/*
 * Decodes PNG data held in memory into top-down R, G, B rows, blending transparency onto black.
 * When a wanted size is given, DecodePng first tries a row reader that shrinks the picture as it
 * goes, so the full-size pixels are never held. If that reader declines without setting taken, the
 * data is read again from its start through libpng's simplified interface. Once taken is set, the
 * row reader's result is final, failure included. ReadPngSize stops after the header.
 */
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "codecs.h"

namespace ztimg {
namespace {

struct MemoryReader {
  const uint8_t* data;
  size_t size, pos;
};

// libpng accepts no short reads, so missing bytes must end in an error. png_error does not return:
// it goes through OnPngError to the jump point, and the copy is never reached.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (n > r->size - r->pos) png_error(png, "truncated");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}

// libpng requires that an error handler does not return. This one jumps to the setjmp in
// DecodeReducedPng.
void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

// The picture reduced by `factor` per side while its rows are read: each
// output pixel the mean of its factor x factor block (transparency composed
// over black). Only rows of one block are held at a time. False when the
// file is not a PNG this reader takes (interlaced ones go the whole way).
bool DecodeReducedPng(const uint8_t* data, size_t size, Rgb24& out, int wantWidth, int wantHeight, bool* taken) {
  *taken = false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  MemoryReader reader{data, size, 0};
  // Created before the jump point and only resized after it, so they are
  // whole (and freed) on either path.
  std::vector<uint8_t> row;
  // Three running totals per output pixel for the current row of blocks. At a factor of 64 a total
  // is at most 64 * 64 * 255 = 1044480, well within 32 bits.
  std::vector<uint32_t> sums;
  std::vector<uint8_t>& rgb = out.rgb;
  // Errors raised by the libpng calls below land here. One raised before taken is set lets
  // DecodePng try the whole way; a later one makes the failure final.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    rgb.clear();
    return false;
  }
  png_set_read_fn(png, &reader, ReadFromMemory);
  png_read_info(png, info);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // Setting taken here keeps DecodePng from opening a refused picture a second time.
  if (!SizeOk(w, h)) {
    *taken = true;
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  const int factor = ReductionFor(w, h, wantWidth, wantHeight, 64);
  // Interlaced rows arrive in several passes over the picture, which a single top-to-bottom
  // averaging sweep cannot use.
  if (factor < 2 || png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  *taken = true;
  // Brings every colour type and depth to four 8-bit values per pixel, with alpha 255 where the
  // file has none. The row buffer's w * 4 bytes and the step of 4 below rely on it, and
  // png_read_update_info must follow for the changes to count.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  // Rounded up so that a partial block still gets a pixel: width 10 at factor 4 gives 3 columns,
  // the last covering 2 source pixels.
  const size_t ow = (w + factor - 1) / factor, oh = (h + factor - 1) / factor;
  row.resize(static_cast<size_t>(w) * 4);
  sums.resize(ow * 3);
  rgb.resize(ow * oh * 3);
  for (size_t oy = 0; oy < oh; ++oy) {
    std::fill(sums.begin(), sums.end(), 0u);
    const png_uint_32 y0 = static_cast<png_uint_32>(oy * factor);
    const png_uint_32 y1 = std::min<png_uint_32>(h, y0 + static_cast<png_uint_32>(factor));
    for (png_uint_32 y = y0; y < y1; ++y) {
      png_read_row(png, row.data(), nullptr);
      const uint8_t* p = row.data();
      for (png_uint_32 x = 0; x < w; ++x, p += 4) {
        uint32_t* s = &sums[(x / static_cast<png_uint_32>(factor)) * 3];
        const uint32_t a = p[3];
        // Blends over black by scaling with alpha, rounded to nearest: 200 at alpha 128 gives
        // (25600 + 127) / 255 = 100.
        s[0] += (p[0] * a + 127) / 255;
        s[1] += (p[1] * a + 127) / 255;
        s[2] += (p[2] * a + 127) / 255;
      }
    }
    uint8_t* d = &rgb[oy * ow * 3];
    for (size_t ox = 0; ox < ow; ++ox) {
      // Blocks at the right and bottom edges are smaller, so the divisor is the real pixel count.
      // For width 10, factor 4 and column 2, bw is 2, and four rows give n = 8.
      const uint32_t bw = std::min<uint32_t>(static_cast<uint32_t>(factor), w - static_cast<uint32_t>(ox * factor));
      const uint32_t n = bw * (y1 - y0);
      for (int c = 0; c < 3; ++c) d[ox * 3 + c] = static_cast<uint8_t>((sums[ox * 3 + c] + n / 2) / n);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  out.width = static_cast<int>(ow);
  out.height = static_cast<int>(oh);
  out.dib = false;
  return true;
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, Rgb24& out, int wantWidth, int wantHeight) {
  bool taken = false;
  if (wantWidth > 0 && wantHeight > 0) {
    const bool ok = DecodeReducedPng(data, size, out, wantWidth, wantHeight, &taken);
    if (taken) return ok;
  }
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, size)) return false;
  if (!SizeOk(img.width, img.height)) {
    png_image_free(&img);
    return false;
  }
  // Has to be set before PNG_IMAGE_SIZE, which computes the buffer size from it.
  img.format = PNG_FORMAT_RGB;  // transparency is composed over black
  out.width = static_cast<int>(img.width);
  out.height = static_cast<int>(img.height);
  out.rgb.assign(PNG_IMAGE_SIZE(img), 0);
  png_color black{0, 0, 0};
  // A row stride of 0 means tightly packed rows. On success libpng releases its own state, so no
  // png_image_free follows.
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
  // No finishing read takes place here, so the state from the begin call must be freed by hand.
  png_image_free(&img);
  return true;
}
}  // namespace ztimg

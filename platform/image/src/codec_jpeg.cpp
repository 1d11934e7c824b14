#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "codecs.h"

namespace ztimg {
namespace {
struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
void OnError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorMgr*>(cinfo->err)->jump, 1); }
void OnMessage(j_common_ptr) {}

// Reads the header, then with out given the whole picture into out, at the
// largest libjpeg reduction that still covers the wanted size; width and
// height get the picture's size either way.
bool ReadJpeg(const uint8_t* data, size_t size, Rgb24* out, int* width, int* height, int wantWidth,
              int wantHeight) {
  jpeg_decompress_struct cinfo{};
  ErrorMgr err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnError;
  err.pub.output_message = OnMessage;
  // Nothing with a destructor may live across the setjmp: rows go straight into out.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (out) out->rgb.clear();
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || !SizeOk(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Decoded straight into the DIB rows: bottom-up, blue first.
  cinfo.out_color_space = JCS_EXT_BGR;
  if (!out) {
    jpeg_calc_output_dimensions(&cinfo);
    *width = static_cast<int>(cinfo.output_width);
    *height = static_cast<int>(cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(ReductionFor(cinfo.image_width, cinfo.image_height, wantWidth, wantHeight, 8));
  jpeg_start_decompress(&cinfo);
  *width = out->width = static_cast<int>(cinfo.output_width);
  *height = out->height = static_cast<int>(cinfo.output_height);
  out->dib = true;
  const size_t stride = (static_cast<size_t>(out->width) * 3 + 3) & ~static_cast<size_t>(3);
  // out may bring memory of an earlier picture: every byte is written, and
  // memory too small is not copied into a larger one.
  if (out->rgb.capacity() < stride * out->height) out->rgb.clear();
  out->rgb.resize(stride * out->height);
  const size_t pad = stride - static_cast<size_t>(out->width) * 3;
  // Several rows a call: the library hands them over a row group at a time.
  constexpr unsigned kRowsPerCall = 16;
  JSAMPROW rows[kRowsPerCall];
  while (cinfo.output_scanline < cinfo.output_height) {
    const unsigned first = cinfo.output_scanline;
    const unsigned n = std::min(kRowsPerCall, cinfo.output_height - first);
    for (unsigned i = 0; i < n; ++i) rows[i] = &out->rgb[(out->height - 1 - (first + i)) * stride];
    const unsigned got = jpeg_read_scanlines(&cinfo, rows, n);
    for (unsigned i = 0; pad != 0 && i < got; ++i) std::memset(rows[i] + stride - pad, 0, pad);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}
}  // namespace

bool DecodeJpeg(const uint8_t* data, size_t size, Rgb24& out, int wantWidth, int wantHeight) {
  int w = 0, h = 0;
  return ReadJpeg(data, size, &out, &w, &h, wantWidth, wantHeight);
}

bool ReadJpegSize(const uint8_t* data, size_t size, int* width, int* height) {
  return ReadJpeg(data, size, nullptr, width, height, 0, 0);
}
}  // namespace ztimg

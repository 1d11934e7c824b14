// JPEG-2000 files (JP2 boxes) and bare code streams through OpenJPEG.
#include <openjpeg.h>

#include <cstring>

#include "codecs.h"

namespace ztimg {
namespace {
// State shared by the three stream callbacks below; each of them leaves pos between 0 and size.
struct MemStream {
  const uint8_t* data;
  OPJ_UINT64 size, pos;
};
// OpenJPEG expects -1, not 0, at the end of the data. A request that runs past the end gets the
// bytes that remain.
OPJ_SIZE_T Read(void* buf, OPJ_SIZE_T n, void* user) {
  auto* s = static_cast<MemStream*>(user);
  if (s->pos >= s->size) return static_cast<OPJ_SIZE_T>(-1);
  if (n > s->size - s->pos) n = static_cast<OPJ_SIZE_T>(s->size - s->pos);
  std::memcpy(buf, s->data + s->pos, n);
  s->pos += n;
  return n;
}
// Moves relative to the current position, limited to the data, and returns the distance really
// moved. With size 100 and pos 90, a skip of 20 moves 10, and a skip of -95 moves -90.
OPJ_OFF_T Skip(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<MemStream*>(user);
  if (n < 0 && static_cast<OPJ_UINT64>(-n) > s->pos) n = -static_cast<OPJ_OFF_T>(s->pos);
  if (n > 0 && static_cast<OPJ_UINT64>(n) > s->size - s->pos) n = static_cast<OPJ_OFF_T>(s->size - s->pos);
  s->pos = static_cast<OPJ_UINT64>(static_cast<OPJ_OFF_T>(s->pos) + n);
  return n;
}
// Absolute position; size itself is allowed as the end. A refused seek leaves pos as it was.
OPJ_BOOL Seek(OPJ_OFF_T n, void* user) {
  auto* s = static_cast<MemStream*>(user);
  if (n < 0 || static_cast<OPJ_UINT64>(n) > s->size) return OPJ_FALSE;
  s->pos = static_cast<OPJ_UINT64>(n);
  return OPJ_TRUE;
}
// Swallows the library's messages; failures reach DecodeJp2 through return values instead.
void Quiet(const char*, void*) {}

// Brings a sample of any accepted precision to 8 bits. Signed samples are first raised by half
// their range, so 8-bit -128 becomes 0. Then 12-bit 4095 is shifted down to 255, and 5-bit 31 is
// shifted up to 248.
uint8_t Sample(const opj_image_comp_t& c, size_t i) {
  int v = c.data[i];
  if (c.sgnd) v += 1 << (c.prec - 1);
  if (c.prec > 8) v >>= (c.prec - 8);
  else if (c.prec < 8) v <<= (8 - c.prec);
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}
}  // namespace

bool DecodeJp2(const uint8_t* data, size_t size, bool codestream, Rgb24& out) {
  MemStream mem{data, size, 0};
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  if (!stream) return false;
  opj_stream_set_user_data(stream, &mem, nullptr);
  opj_stream_set_user_data_length(stream, size);
  opj_stream_set_read_function(stream, Read);
  opj_stream_set_skip_function(stream, Skip);
  opj_stream_set_seek_function(stream, Seek);
  opj_codec_t* codec = opj_create_decompress(codestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2);
  opj_set_error_handler(codec, Quiet, nullptr);
  opj_set_warning_handler(codec, Quiet, nullptr);
  opj_set_info_handler(codec, Quiet, nullptr);
  opj_dparameters_t params;
  opj_set_default_decoder_parameters(&params);
  opj_image_t* image = nullptr;
  bool ok = false;
  // Each step runs only if the one before succeeded. The header step can create the image before a
  // later step fails, so the cleanup at the end tests the pointer, not ok.
  if (opj_setup_decoder(codec, &params) && opj_read_header(stream, codec, &image) &&
      opj_decode(codec, stream, image) && opj_end_decompress(codec, stream) && image->numcomps >= 1) {
    // The picture size is that of the first component; others may be subsampled.
    const opj_image_comp_t& c0 = image->comps[0];
    // With one or two components the picture is grey, taken from the first; with more than three,
    // the extra ones are ignored.
    const OPJ_UINT32 ncomp = image->numcomps >= 3 ? 3 : 1;
    bool usable = SizeOk(c0.w, c0.h);
    for (OPJ_UINT32 i = 0; usable && i < ncomp; ++i) {
      const opj_image_comp_t& c = image->comps[i];
      // A precision below 1 would give Sample a negative shift. The extents are compared in units
      // of dx and dy because subsampled components have fewer samples for the same area.
      usable = c.data && c.dx >= 1 && c.dy >= 1 && c.prec >= 1 && c.prec <= 16 &&
               static_cast<uint64_t>(c.w) * c.dx >= c0.w * c0.dx && static_cast<uint64_t>(c.h) * c.dy >= c0.h * c0.dy;
    }
    if (usable) {
      out.width = static_cast<int>(c0.w);
      out.height = static_cast<int>(c0.h);
      out.rgb.resize(static_cast<size_t>(c0.w) * c0.h * 3);
      // Only a picture marked as sYCC is converted; any other three components are taken as red,
      // green and blue.
      const bool ycc = ncomp == 3 && image->color_space == OPJ_CLRSPC_SYCC;
      for (OPJ_UINT32 y = 0; y < c0.h; ++y)
        for (OPJ_UINT32 x = 0; x < c0.w; ++x) {
          int v[3];
          for (OPJ_UINT32 i = 0; i < 3; ++i) {
            const opj_image_comp_t& c = image->comps[i < ncomp ? i : 0];
            // Maps the pixel to the component's own grid. With c0.dx 1 and c.dx 2, pixels 4 and 5
            // both use sample 2.
            const OPJ_UINT32 cx = x * c0.dx / c.dx, cy = y * c0.dy / c.dy;
            v[i] = Sample(c, static_cast<size_t>(cy) * c.w + cx);
          }
          if (ycc) {
            // Chroma is centred on 128. For Y 100, cb 128 and cr 178, red is 100 + 1.402 * 50 =
            // 170.1, stored as 170; results outside 0..255 are clamped.
            const double Y = v[0], cb = v[1] - 128.0, cr = v[2] - 128.0;
            const double rgb[3] = {Y + 1.402 * cr, Y - 0.344136 * cb - 0.714136 * cr, Y + 1.772 * cb};
            for (int i = 0; i < 3; ++i) v[i] = rgb[i] < 0 ? 0 : rgb[i] > 255 ? 255 : static_cast<int>(rgb[i] + 0.5);
          }
          uint8_t* p = &out.rgb[(static_cast<size_t>(y) * c0.w + x) * 3];
          for (int i = 0; i < 3; ++i) p[i] = static_cast<uint8_t>(v[i]);
        }
      ok = true;
    }
  }
  if (image) opj_image_destroy(image);
  opj_destroy_codec(codec);
  opj_stream_destroy(stream);
  return ok;
}
}  // namespace ztimg

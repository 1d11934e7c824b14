// TIFF read from memory through libtiff's client procedures.
#include <tiffio.h>

#include <cstring>

#include "codecs.h"

namespace ztimg {
namespace {
// Handle passed to the client procedures. It lives on DecodeTiff's stack, so the TIFF must be
// closed before that function returns.
struct MemFile {
  const uint8_t* data;
  toff_t size, pos;
};
tsize_t Read(thandle_t h, tdata_t buf, tsize_t len) {
  auto* f = static_cast<MemFile*>(h);
  toff_t n = static_cast<toff_t>(len);
  // Seek can place pos beyond the end; without this test the subtraction below would wrap.
  if (f->pos >= f->size) return 0;
  if (n > f->size - f->pos) n = f->size - f->pos;
  std::memcpy(buf, f->data + f->pos, n);
  f->pos += n;
  return static_cast<tsize_t>(n);
}
tsize_t Write(thandle_t, tdata_t, tsize_t) { return 0; }
// off is unsigned, so a backward move arrives as a very large number and the addition wraps round
// to the intended position.
toff_t Seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemFile*>(h);
  toff_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->size : 0;
  f->pos = base + off;
  return f->pos;
}
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t h) { return static_cast<MemFile*>(h)->size; }
// Returning 0 reports that no mapping is available, so libtiff fetches its data through Read.
int Map(thandle_t, tdata_t*, toff_t*) { return 0; }
void Unmap(thandle_t, tdata_t, toff_t) {}
void Quiet(const char*, const char*, va_list) {}
}  // namespace

bool DecodeTiff(const uint8_t* data, size_t size, Rgb24& out) {
  // These handlers are global to libtiff and stay in place after the call, for other users of the
  // library too.
  TIFFSetErrorHandler(Quiet);
  TIFFSetWarningHandler(Quiet);
  MemFile mem{data, static_cast<toff_t>(size), 0};
  TIFF* tif = TIFFClientOpen("memory", "rm", &mem, Read, Write, Seek, Close, Size, Map, Unmap);
  if (!tif) return false;
  // Starting from zero gives SizeOk a defined value when a size tag is missing.
  uint32_t w = 0, h = 0;
  bool ok = false;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  if (SizeOk(w, h)) {
    std::vector<uint32_t> raster(static_cast<size_t>(w) * h);
    // Converts any layout libtiff supports to packed 32-bit pixels, top row first. The final 0
    // tells it to carry on after a read error, so a damaged file can still give a partial picture.
    if (TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0)) {
      out.width = static_cast<int>(w);
      out.height = static_cast<int>(h);
      out.rgb.resize(raster.size() * 3);
      for (size_t i = 0; i < raster.size(); ++i) {
        out.rgb[i * 3] = static_cast<uint8_t>(TIFFGetR(raster[i]));
        out.rgb[i * 3 + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
        out.rgb[i * 3 + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
      }
      ok = true;
    }
  }
  TIFFClose(tif);
  return ok;
}
}  // namespace ztimg

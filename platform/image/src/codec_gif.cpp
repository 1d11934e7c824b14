// One frame of a GIF file, drawn by itself on the logical screen; the frame
// count and the frame's delay (hundredths of a second) come with it.
#include <gif_lib.h>

#include <cstring>

#include "codecs.h"

namespace ztimg {
namespace {
// Read position over the caller's bytes. pos never passes size, so size - pos in ReadMem cannot
// wrap.
struct MemReader {
  const uint8_t* data;
  size_t size, pos;
};
// Input callback for giflib. Near the end it copies what is left and returns that smaller count,
// which giflib takes as a read error.
int ReadMem(GifFileType* gif, GifByteType* buf, int len) {
  auto* r = static_cast<MemReader*>(gif->UserData);
  size_t n = static_cast<size_t>(len);
  if (n > r->size - r->pos) n = r->size - r->pos;
  std::memcpy(buf, r->data + r->pos, n);
  r->pos += n;
  return static_cast<int>(n);
}
}  // namespace

bool DecodeGif(const uint8_t* data, size_t size, Rgb24& out, int index) {
  MemReader reader{data, size, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&reader, ReadMem, &err);
  if (!gif) return false;
  bool ok = false;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0 && SizeOk(gif->SWidth, gif->SHeight)) {
    // An index outside the file's frames falls back to the first frame instead of failing.
    if (index < 0 || index >= gif->ImageCount) index = 0;
    out.frameCount = gif->ImageCount;
    GraphicsControlBlock gcb{};
    out.frameDelay = DGifSavedExtensionToGCB(gif, index, &gcb) == GIF_OK ? gcb.DelayTime : 0;
    const SavedImage& frame = gif->SavedImages[index];
    // A frame's own colour map takes precedence over the one shared by the whole file.
    const ColorMapObject* map = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
    if (map && frame.RasterBits) {
      out.width = gif->SWidth;
      out.height = gif->SHeight;
      // The screen starts black, and the parts the frame does not cover stay so.
      out.rgb.assign(static_cast<size_t>(out.width) * out.height * 3, 0);
      const GifImageDesc& desc = frame.ImageDesc;
      for (int y = 0; y < desc.Height; ++y) {
        const int dy = desc.Top + y;
        // A frame's rectangle may reach beyond the logical screen, so rows here and columns below
        // are clipped one by one.
        if (dy < 0 || dy >= out.height) continue;
        for (int x = 0; x < desc.Width; ++x) {
          const int dx = desc.Left + x;
          if (dx < 0 || dx >= out.width) continue;
          const int idx = frame.RasterBits[static_cast<size_t>(y) * desc.Width + x];
          // An index past the end of the map has no colour to read; the pixel stays black.
          if (idx >= map->ColorCount) continue;
          uint8_t* p = &out.rgb[(static_cast<size_t>(dy) * out.width + dx) * 3];
          p[0] = map->Colors[idx].Red;
          p[1] = map->Colors[idx].Green;
          p[2] = map->Colors[idx].Blue;
        }
      }
      ok = true;
    }
  }
  // Closing also frees the saved images and colour maps, so it has to come after the pixels are
  // copied.
  DGifCloseFile(gif, &err);
  return ok;
}
}  // namespace ztimg

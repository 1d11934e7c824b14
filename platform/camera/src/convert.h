// Picture conversions between the camera layer's layouts, over libswscale.
#pragma once

#include <dshow/streams.h>

#include <cstddef>
#include <mutex>

struct SwsContext;

namespace camera {

// A picture layout: a media subtype at a size. RGB24 and RGB32 are bottom-up
// DIBs (RGB24 rows padded to 4 bytes); kTopDownBgr is packed top-down B, G, R,
// the form the capture back ends deliver.
struct Layout {
  GUID subtype;
  int width = 0;
  int height = 0;
  bool topDownBgr = false;
};
Layout TopDownBgr(int width, int height);

// Bytes of one picture of the layout; 0 for a subtype we do not handle.
size_t PictureBytes(const Layout& l);
bool IsHandledSubtype(const GUID& subtype);
// The bit count of the subtype in a BITMAPINFOHEADER.
WORD BitCount(const GUID& subtype);
DWORD Compression(const GUID& subtype);

// A reusable converter (not thread-safe; one per stream).
class Converter {
 public:
  Converter() = default;
  ~Converter();
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // Converts (and scales) src into dst; false when a layout is not handled
  // or a buffer is too small.
  bool Convert(const Layout& from, const BYTE* src, size_t srcLen, const Layout& to, BYTE* dst, size_t dstLen);

 private:
  SwsContext* m_ctx = nullptr;
};

// A video media type of the layout with a VIDEOINFOHEADER.
CMediaType VideoMediaType(const Layout& l, REFERENCE_TIME frameTime);
// The layout a media type describes; false when it is not a handled video type.
bool LayoutOf(const AM_MEDIA_TYPE* pmt, Layout* out);

}  // namespace camera

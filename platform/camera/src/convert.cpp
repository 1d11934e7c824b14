/*
 * Describes uncompressed pictures as layouts, converts between them with libswscale, and
 * translates layouts to and from DirectShow media types. LayoutOf turns a media type into a
 * Layout, PictureBytes gives its size, and Planes gives swscale the matching pointers and strides.
 * Those two must agree on row padding and plane order, since Convert checks buffers with the first
 * and addresses them with the second. A size of 0 bytes is the common sign of a layout that cannot
 * be used.
 */
#include "convert.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <camera/camera.h>

namespace camera {
namespace {

// Rounds a row up to a multiple of 4 bytes: width 5 has 15 bytes of pixels and a stride of (15 +
// 3) & ~3 = 16.
int Rgb24Stride(int width) { return (width * 3 + 3) & ~3; }

// The swscale format and plane pointers/strides of a picture of the layout.
bool Planes(const Layout& l, const BYTE* base, AVPixelFormat* fmt, const uint8_t* planes[4], int strides[4]) {
  const int w = l.width, h = l.height;
  for (int i = 0; i < 4; ++i) {
    planes[i] = nullptr;
    strides[i] = 0;
  }
  // Tested before the subtype, because TopDownBgr also sets RGB24 and would otherwise be read as
  // padded and bottom-up.
  if (l.topDownBgr) {
    *fmt = AV_PIX_FMT_BGR24;
    planes[0] = base;
    strides[0] = w * 3;
    return true;
  }
  if (l.subtype == MEDIASUBTYPE_RGB24 || l.subtype == MEDIASUBTYPE_RGB32) {
    const bool rgb32 = l.subtype == MEDIASUBTYPE_RGB32;
    const int stride = rgb32 ? w * 4 : Rgb24Stride(w);
    *fmt = rgb32 ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_BGR24;
    // Bottom-up: start at the last stored row and walk backwards.
    planes[0] = base + static_cast<size_t>(stride) * (h - 1);
    // The negative stride makes swscale step from the top row, stored last, towards the start of
    // the buffer.
    strides[0] = -stride;
    return true;
  }
  if (l.subtype == MEDIASUBTYPE_YUY2 || l.subtype == MEDIASUBTYPE_UYVY) {
    *fmt = l.subtype == MEDIASUBTYPE_YUY2 ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_UYVY422;
    planes[0] = base;
    strides[0] = w * 2;
    return true;
  }
  if (l.subtype == MEDIASUBTYPE_I420 || l.subtype == MEDIASUBTYPE_YV12) {
    *fmt = AV_PIX_FMT_YUV420P;
    const size_t luma = static_cast<size_t>(w) * h;
    const size_t chroma = luma / 4;
    const BYTE* u = base + luma;
    const BYTE* v = u + chroma;
    // YV12 stores V before U, while swscale expects U in plane 1 and V in plane 2.
    if (l.subtype == MEDIASUBTYPE_YV12) std::swap(u, v);
    planes[0] = base;
    planes[1] = u;
    planes[2] = v;
    strides[0] = w;
    strides[1] = strides[2] = w / 2;
    return true;
  }
  return false;
}

}  // namespace

Layout TopDownBgr(int width, int height) {
  Layout l;
  l.subtype = MEDIASUBTYPE_RGB24;
  l.width = width;
  l.height = height;
  l.topDownBgr = true;
  return l;
}

bool IsHandledSubtype(const GUID& s) {
  return s == MEDIASUBTYPE_RGB24 || s == MEDIASUBTYPE_RGB32 || s == MEDIASUBTYPE_YUY2 || s == MEDIASUBTYPE_UYVY ||
         s == MEDIASUBTYPE_I420 || s == MEDIASUBTYPE_YV12;
}

size_t PictureBytes(const Layout& l) {
  if (l.width <= 0 || l.height <= 0) return 0;
  const size_t w = static_cast<size_t>(l.width), h = static_cast<size_t>(l.height);
  if (l.topDownBgr) return w * h * 3;
  if (l.subtype == MEDIASUBTYPE_RGB24) return static_cast<size_t>(Rgb24Stride(l.width)) * h;
  if (l.subtype == MEDIASUBTYPE_RGB32) return w * h * 4;
  // YUY2 and UYVY share chroma between two pixels, so an odd width has no valid size. The 4:2:0
  // formats below share it between rows too and need an even height as well.
  if (l.subtype == MEDIASUBTYPE_YUY2 || l.subtype == MEDIASUBTYPE_UYVY) return (l.width % 2) ? 0 : w * h * 2;
  if (l.subtype == MEDIASUBTYPE_I420 || l.subtype == MEDIASUBTYPE_YV12)
    return (l.width % 2 || l.height % 2) ? 0 : w * h * 3 / 2;
  return 0;
}

WORD BitCount(const GUID& s) {
  if (s == MEDIASUBTYPE_RGB32) return 32;
  if (s == MEDIASUBTYPE_RGB24) return 24;
  if (s == MEDIASUBTYPE_YUY2 || s == MEDIASUBTYPE_UYVY) return 16;
  // I420 and YV12 average 12 bits a pixel: 8 of luma and 4 of subsampled chroma.
  return 12;
}

DWORD Compression(const GUID& s) {
  if (s == MEDIASUBTYPE_RGB24 || s == MEDIASUBTYPE_RGB32) return BI_RGB;
  DWORD fourcc = 0;
  IsFourccGuid(s, &fourcc);
  return fourcc;
}

Converter::~Converter() { sws_freeContext(m_ctx); }

bool Converter::Convert(const Layout& from, const BYTE* src, size_t srcLen, const Layout& to, BYTE* dst,
                        size_t dstLen) {
  const size_t need = PictureBytes(from), give = PictureBytes(to);
  // Checked before Planes computes pointers, so swscale gets only buffers that hold a whole
  // picture.
  if (need == 0 || give == 0 || srcLen < need || dstLen < give) return false;
  AVPixelFormat sf, df;
  const uint8_t* sp[4];
  const uint8_t* dp[4];
  int ss[4], ds[4];
  if (!Planes(from, src, &sf, sp, ss) || !Planes(to, dst, &df, dp, ds)) return false;
  // Reuses the context while sizes and formats stay the same, and otherwise frees it and builds a
  // new one. The result must replace m_ctx, as the old pointer may be gone.
  m_ctx = sws_getCachedContext(m_ctx, from.width, from.height, sf, to.width, to.height, df, SWS_BILINEAR, nullptr,
                               nullptr, nullptr);
  if (!m_ctx) return false;
  // Planes hands out const pointers for both sides; the destination came in writable, so the cast
  // is allowed.
  uint8_t* dpw[4] = {const_cast<uint8_t*>(dp[0]), const_cast<uint8_t*>(dp[1]), const_cast<uint8_t*>(dp[2]),
                     const_cast<uint8_t*>(dp[3])};
  sws_scale(m_ctx, sp, ss, 0, from.height, dpw, ds);
  return true;
}

CMediaType VideoMediaType(const Layout& l, REFERENCE_TIME frameTime) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&l.subtype);
  mt.SetFormatType(&FORMAT_VideoInfo);
  mt.SetTemporalCompression(FALSE);
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = frameTime;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = l.width;
  // For RGB, a positive height means a bottom-up picture, matching how Planes walks the rows.
  vih.bmiHeader.biHeight = l.height;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = BitCount(l.subtype);
  vih.bmiHeader.biCompression = Compression(l.subtype);
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(PictureBytes(l));
  mt.SetFormat(reinterpret_cast<BYTE*>(&vih), sizeof(vih));
  mt.SetSampleSize(vih.bmiHeader.biSizeImage);
  return mt;
}

bool LayoutOf(const AM_MEDIA_TYPE* pmt, Layout* out) {
  if (!pmt || pmt->majortype != MEDIATYPE_Video || !IsHandledSubtype(pmt->subtype)) return false;
  const BITMAPINFOHEADER* bih = nullptr;
  if (pmt->formattype == FORMAT_VideoInfo && pmt->cbFormat >= sizeof(VIDEOINFOHEADER))
    bih = &reinterpret_cast<const VIDEOINFOHEADER*>(pmt->pbFormat)->bmiHeader;
  else if (pmt->formattype == FORMAT_VideoInfo2 && pmt->cbFormat >= sizeof(VIDEOINFOHEADER2))
    bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(pmt->pbFormat)->bmiHeader;
  // Negative heights, which mark top-down RGB, are refused because Layout has no such form for
  // media types. The 8192 limit keeps sizes within 32 bits: 8192 x 8192 x 4 is 268435456 bytes.
  if (!bih || bih->biWidth <= 0 || bih->biHeight <= 0 || bih->biWidth > 8192 || bih->biHeight > 8192) return false;
  Layout l;
  l.subtype = pmt->subtype;
  l.width = bih->biWidth;
  l.height = bih->biHeight;
  // Catches odd sizes of subsampled formats, such as YUY2 at 641x480. The output is written only
  // on success.
  if (PictureBytes(l) == 0) return false;
  *out = l;
  return true;
}

}  // namespace camera

// The engine's own colour converters: RGB32 to RGB24 and YUY2 (with a
// VIDEOINFOHEADER2 format) to bottom-up RGB24, and the YUV conversions.
#pragma once

#include <dshow/streams.h>

// What the converters share: one video input of a fixed subtype (with a
// VIDEOINFOHEADER or a VIDEOINFOHEADER2 format) and an RGB24 output of the same
// picture size, frame time and rectangles, in one buffer.
class CRgb24Converter : public CTransformFilter {
 public:
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

 protected:
  CRgb24Converter(LPCSTR pName, const GUID& inputSubtype, const GUID& inputFormat);
  // Converts one picture of w by h; E_FAIL when a sample is smaller than the
  // picture needs. The output's rows are padded to a multiple of 8 pixels.
  virtual HRESULT Convert(const BYTE* src, LONG srcSize, BYTE* dst, LONG dstSize, int w, int h) = 0;
  CMediaType m_mtOut;

 private:
  const BITMAPINFOHEADER& InputHeader();
  const GUID m_inputSubtype;
  const GUID m_inputFormat;
};

// RGB32 with a VIDEOINFOHEADER to RGB24; graph name "Color Converter".
class CvtColorFilter : public CRgb24Converter {
 public:
  CvtColorFilter();

 protected:
  HRESULT Convert(const BYTE* src, LONG srcSize, BYTE* dst, LONG dstSize, int w, int h) override;
};

// YUY2 with a VIDEOINFOHEADER2 to bottom-up RGB24.
class Yuy2Filter : public CRgb24Converter {
 public:
  Yuy2Filter();

 protected:
  HRESULT Convert(const BYTE* src, LONG srcSize, BYTE* dst, LONG dstSize, int w, int h) override;
};

// YUY2 (h rows of 2w bytes, top row first) to RGB24 (bottom-up, B G R).
void Yuy2ToRgb24(const BYTE* src, BYTE* dst, int w, int h);
// YUY2 to planar 4:2:0: chroma from the upper row of each row pair.
void Yuy2ToPlanar(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int w, int h);
// Planar 4:2:0 to RGB24, `rowPairs` pairs of rows at the width rounded up to 16.
void PlanarToRgb24(const BYTE* y, const BYTE* u, const BYTE* v, BYTE* dst, int w, int rowPairs);
// Two picture rows sharing one chroma row; n chroma samples, a multiple of 4.
void YuvRowToRgbMmx(BYTE* dstUpper, BYTE* dstLower, const BYTE* yUpper, const BYTE* yLower, const BYTE* u,
                    const BYTE* v, int n);

// The engine's own colour converters: RGB32 to RGB24 and YUY2 (with a
// VIDEOINFOHEADER2 format) to bottom-up RGB24, and the YUV conversions.
#pragma once

#include <dshow/streams.h>

// RGB32 with a VIDEOINFOHEADER to RGB24; graph name "Color Converter".
class CvtColorFilter : public CTransformFilter {
 public:
  CvtColorFilter();
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

 protected:
  CMediaType m_mtOut;
};

// YUY2 with a VIDEOINFOHEADER2 to bottom-up RGB24.
class Yuy2Filter : public CTransformFilter {
 public:
  Yuy2Filter();
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;
  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

 protected:
  CMediaType m_mtOut;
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

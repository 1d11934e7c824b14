// The colour-space converter of the camera graph: YUV (I420, YV12, YUY2,
// UYVY) and RGB32 pictures in, bottom-up RGB24 out, at the same size.
#include <camera/camera.h>

#include "camera_filter.h"
#include "convert.h"

namespace camera {
namespace {

// CTransformFilter handles the pins and sample flow and calls these overrides. The format is
// agreed first through the check methods and GetMediaType, then buffers are sized, and Transform
// runs once for each sample.
class ColorSpaceConverter final : public CTransformFilter {
 public:
  ColorSpaceConverter() : CTransformFilter("ZT Color Space Converter", nullptr, CLSID_ZTColorSpaceConverter) {}

  HRESULT CheckInputType(const CMediaType* mtIn) override {
    Layout l;
    // Whatever LayoutOf can describe is accepted, RGB24 included.
    return LayoutOf(mtIn, &l) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override {
    Layout in, out;
    if (!LayoutOf(mtIn, &in) || !LayoutOf(mtOut, &out)) return VFW_E_TYPE_NOT_ACCEPTED;
    // The converter could scale, but this filter keeps the size and changes only the pixel format.
    return out.subtype == MEDIASUBTYPE_RGB24 && out.width == in.width && out.height == in.height
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
    // The one output type is derived from the input type, so the input has to be connected first.
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    Layout in;
    if (!LayoutOf(&m_pInput->CurrentMediaType(), &in)) return E_UNEXPECTED;
    Layout out = in;
    out.subtype = MEDIASUBTYPE_RGB24;
    REFERENCE_TIME t = 0;
    const CMediaType& mt = m_pInput->CurrentMediaType();
    // The frame time is carried over only when the format block is known to be a full
    // VIDEOINFOHEADER; otherwise it stays 0.
    if (*mt.FormatType() == FORMAT_VideoInfo && mt.FormatLength() >= sizeof(VIDEOINFOHEADER))
      t = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->AvgTimePerFrame;
    return pMediaType->Set(VideoMediaType(out, t));
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
    Layout out;
    if (!LayoutOf(&m_pOutput->CurrentMediaType(), &out)) return E_UNEXPECTED;
    req->cBuffers = std::max<LONG>(req->cBuffers, 2);
    // An output of 640x480 needs 921600 bytes.
    req->cbBuffer = static_cast<LONG>(PictureBytes(out));
    if (req->cbAlign == 0) req->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = alloc->SetProperties(req, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < req->cbBuffer ? E_FAIL : S_OK;
  }
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override {
    Layout in, out;
    if (!LayoutOf(&m_pInput->CurrentMediaType(), &in) || !LayoutOf(&m_pOutput->CurrentMediaType(), &out))
      return E_UNEXPECTED;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    pIn->GetPointer(&src);
    pOut->GetPointer(&dst);
    if (!src || !dst) return E_POINTER;
    // The source is measured by its valid data, the destination by its capacity. S_FALSE makes the
    // base class drop this sample and carry on, where an error code would stop the stream.
    if (!m_converter.Convert(in, src, static_cast<size_t>(pIn->GetActualDataLength()), out, dst,
                             static_cast<size_t>(pOut->GetSize())))
      return S_FALSE;  // a short or broken picture is skipped
    pOut->SetActualDataLength(static_cast<LONG>(PictureBytes(out)));
    return S_OK;
  }

 private:
  Converter m_converter;  // used on the streaming thread only
};

}  // namespace

HRESULT CreateColorSpaceConverter(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!ppv) return E_POINTER;
  // The object starts with no references, so AddRef and Release around the query destroy it if the
  // interface is not supported.
  auto* f = new ColorSpaceConverter();
  f->AddRef();
  const HRESULT hr = f->QueryInterface(riid, ppv);
  f->Release();
  return hr;
}

}  // namespace camera

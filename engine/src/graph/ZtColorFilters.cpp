/*
 * Converts video samples to RGB24 inside a DirectShow graph. A shared transform base checks the
 * input type, derives the output type from the connected input, sizes the buffer and handles each
 * sample, while two subclasses supply the pixel work through Convert. GetMediaType must have run
 * before samples flow, because it fills m_mtOut, which Transform then attaches to the outgoing
 * samples. The RGB32 subclass drops the fourth byte of each pixel. The YUY2 subclass splits the
 * picture into planes and turns them into RGB two rows at a time, writing the output from the
 * bottom row up.
 */
#include <engine/ZtColorFilters.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// The length test matters as much as the format type: InputHeader and GetMediaType later cast the
// format block to the full structure without looking again.
bool HasVideoInfo(const CMediaType* mt) {
  return *mt->FormatType() == FORMAT_VideoInfo && mt->FormatLength() >= sizeof(VIDEOINFOHEADER) && mt->Format();
}

bool HasVideoInfo2(const CMediaType* mt) {
  return *mt->FormatType() == FORMAT_VideoInfo2 && mt->FormatLength() >= sizeof(VIDEOINFOHEADER2) && mt->Format();
}

// Video, RGB24, and 24 bits per pixel in the format block's bitmap header
// (read as a VIDEOINFOHEADER, which must be there).
bool IsRgb24Video(const CMediaType* mt) {
  if (*mt->Type() != MEDIATYPE_Video || *mt->Subtype() != MEDIASUBTYPE_RGB24) return false;
  if (!mt->Format() || mt->FormatLength() < sizeof(VIDEOINFOHEADER)) return false;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format())->bmiHeader.biBitCount == 24;
}

// Has no format block yet, so IsRgb24Video would refuse it; BuildOutputType adds the block once
// the input is known.
CMediaType InitialOutputType() {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB24);
  mt.SetFormatType(&FORMAT_VideoInfo);
  return mt;
}

// The output type from the input's rectangles, frame time and picture size.
HRESULT BuildOutputType(CMediaType& out, const RECT& src, const RECT& dst, REFERENCE_TIME frame,
                        const BITMAPINFOHEADER& in, CMediaType* pMediaType) {
  VIDEOINFOHEADER vih;
  std::memset(&vih, 0, sizeof(vih));
  vih.rcSource = src;
  vih.rcTarget = dst;
  vih.AvgTimePerFrame = frame;
  vih.bmiHeader.biSize = in.biSize;
  vih.bmiHeader.biWidth = in.biWidth;
  vih.bmiHeader.biHeight = in.biHeight;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = BI_RGB;
  // Three bytes per pixel: 720 by 480 gives 1036800.
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(in.biWidth * in.biHeight * 3);
  // SetFormat copies the block, so the local structure may go out of scope. out is the filter's
  // m_mtOut, which keeps this format for Transform; the caller of GetMediaType gets its own copy.
  if (!out.SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih))) return E_OUTOFMEMORY;
  return pMediaType->Set(out);
}

HRESULT AskOneBuffer(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp, LONG w, LONG h) {
  pProp->cBuffers = 1;
  // The extra 16 in each direction covers dimensions rounded up to whole 16-pixel blocks, which
  // adds at most 15. For 720 by 480 this is 736 * 496 * 3 = 1095168 bytes.
  pProp->cbBuffer = (w + 16) * (h + 16) * 3;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProp, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed and still grant less than was asked, so the actual values decide.
  if (actual.cBuffers < pProp->cBuffers || actual.cbBuffer < pProp->cbBuffer) return E_FAIL;
  return S_OK;
}

// Media times and the sync-point, preroll and discontinuity flags, with the
// output type set between the first two.
HRESULT CopySampleProperties(IMediaSample* pIn, IMediaSample* pOut, CMediaType& mtOut) {
  LONGLONG t0 = 0, t1 = 0;
  // Media times are optional: a sample without them is passed on without them, and this is no
  // error.
  if (pIn->GetMediaTime(&t0, &t1) == S_OK) pOut->SetMediaTime(&t0, &t1);
  HRESULT hr = pIn->IsSyncPoint();
  // The three flag queries answer S_OK for yes and S_FALSE for no; any other code is an error and
  // stops the copy.
  if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
  pOut->SetSyncPoint(hr == S_OK);
  pOut->SetMediaType(&mtOut);
  hr = pIn->IsPreroll();
  if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
  pOut->SetPreroll(hr == S_OK);
  hr = pIn->IsDiscontinuity();
  if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
  pOut->SetDiscontinuity(hr == S_OK);
  return S_OK;
}

// Also does the job of the saturating pack in the SSE2 path, so both paths end in the same 0 to
// 255 range.
inline BYTE Clamp(int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }
// The low 16 bits of a value, as a signed lane.
inline int16_t Lane(int v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }

// Fixed-point YUV to RGB with factors scaled by 64, hence the shift by 6. y16 is luma minus 16, u
// and v are chroma minus 128. Luma 235 with neutral chroma gives 74 * 219 = 16206, and 16206 >> 6
// = 253 in all three channels. Lane cuts each step to 16 bits, so this scalar code gives the same
// result as the SSE2 lanes.
inline void PixelToBgr(BYTE* d, int y16, int u, int v) {
  int16_t yy = Lane(74 * y16);
  int16_t b = Lane(yy + Lane(129 * u));
  int16_t g = Lane(yy - Lane(25 * u) - Lane(52 * v));
  int16_t r = Lane(yy + Lane(102 * v));
  d[0] = Clamp(b >> 6);
  d[1] = Clamp(g >> 6);
  d[2] = Clamp(r >> 6);
}

}  // namespace

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void YuvRowToRgbMmx(BYTE* dstUpper, BYTE* dstLower, const BYTE* yUpper, const BYTE* yLower, const BYTE* u,
                    const BYTE* v, int n) {
  // n counts chroma samples, and a step uses four of them for eight pixels per row. A width of 720
  // means n = 360 and 90 steps. A remainder below four is not converted, so callers pass a
  // multiple of four.
  int steps = n / 4;
#if defined(__SSE2__)
  // Eight pixels of each row per step in 16-bit lanes: products keep their
  // low 16 bits, sums wrap, the shift is arithmetic and the pack clamps.
  const __m128i zero = _mm_setzero_si128();
  const __m128i c16 = _mm_set1_epi16(16), c128 = _mm_set1_epi16(128);
  const __m128i c74 = _mm_set1_epi16(74), c129 = _mm_set1_epi16(129), c25 = _mm_set1_epi16(25),
                c52 = _mm_set1_epi16(52), c102 = _mm_set1_epi16(102);
  for (int s = 0; s < steps; ++s) {
    // Copied through an integer because exactly four bytes may be read here and the source need
    // not be aligned.
    int32_t u4, v4;
    std::memcpy(&u4, u + 4 * s, 4);
    std::memcpy(&v4, v + 4 * s, 4);
    // Each chroma sample serves two neighbouring pixels.
    __m128i uu = _mm_unpacklo_epi8(_mm_cvtsi32_si128(u4), zero);
    __m128i vv = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v4), zero);
    // Unpacking the register with itself doubles each sample (a b c d becomes a a b b c c d d),
    // which lines chroma up with eight luma values; then the bias of 128 is removed.
    uu = _mm_sub_epi16(_mm_unpacklo_epi16(uu, uu), c128);
    vv = _mm_sub_epi16(_mm_unpacklo_epi16(vv, vv), c128);
    const __m128i bu = _mm_mullo_epi16(uu, c129);
    // Both chroma parts of green are summed once and subtracted per row, since the two rows share
    // their chroma.
    const __m128i guv = _mm_add_epi16(_mm_mullo_epi16(uu, c25), _mm_mullo_epi16(vv, c52));
    const __m128i rv = _mm_mullo_epi16(vv, c102);
    // Eight luma bytes in and 24 RGB bytes out per step and row.
    const BYTE* ys[2] = {yUpper + 8 * s, yLower + 8 * s};
    BYTE* ds[2] = {dstUpper + 24 * s, dstLower + 24 * s};
    for (int row = 0; row < 2; ++row) {
      __m128i yy = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(ys[row]));
      yy = _mm_mullo_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(yy, zero), c16), c74);
      __m128i b = _mm_srai_epi16(_mm_add_epi16(yy, bu), 6);
      __m128i g = _mm_srai_epi16(_mm_sub_epi16(yy, guv), 6);
      __m128i r = _mm_srai_epi16(_mm_add_epi16(yy, rv), 6);
      // The aligned store needs 16-byte alignment and writes 16 bytes, of which the first eight
      // are pixels and the rest are zero.
      alignas(16) BYTE bgr[3][16];
      _mm_store_si128(reinterpret_cast<__m128i*>(bgr[0]), _mm_packus_epi16(b, zero));
      _mm_store_si128(reinterpret_cast<__m128i*>(bgr[1]), _mm_packus_epi16(g, zero));
      _mm_store_si128(reinterpret_cast<__m128i*>(bgr[2]), _mm_packus_epi16(r, zero));
      BYTE* d = ds[row];
      for (int x = 0; x < 8; ++x) {
        d[3 * x] = bgr[0][x];
        d[3 * x + 1] = bgr[1][x];
        d[3 * x + 2] = bgr[2][x];
      }
    }
  }
#else
  for (int s = 0; s < steps; ++s) {
    for (int c = 0; c < 4; ++c) {
      // i is the chroma index; it serves pixels 2 * i and 2 * i + 1 in both rows, the same pixels
      // that one SSE2 step covers.
      int i = s * 4 + c;
      int uu = u[i] - 128, vv = v[i] - 128;
      for (int p = 0; p < 2; ++p) {
        int x = 2 * i + p;
        PixelToBgr(dstUpper + 3 * x, yUpper[x] - 16, uu, vv);
        PixelToBgr(dstLower + 3 * x, yLower[x] - 16, uu, vv);
      }
    }
  }
#endif
}

void Yuy2ToPlanar(BYTE* y, BYTE* u, BYTE* v, const BYTE* src, int w, int h) {
  // One chroma row is kept for two picture rows, so 480 rows give 240 pairs.
  const int pairs = h / 2, half = w / 2;
  for (int k = 0; k < pairs; ++k) {
    const BYTE* up = src + static_cast<size_t>(2 * k) * 2 * w;
    const BYTE* lo = up + 2 * w;
    BYTE* yUp = y + static_cast<size_t>(2 * k) * w;
    BYTE* yLo = yUp + w;
    for (int j = 0; j < half; ++j) {
      // YUY2 stores two pixels in four bytes as Y0 U Y1 V, so luma sits at offsets 0 and 2, U at 1
      // and V at 3.
      yUp[2 * j] = up[4 * j];
      yUp[2 * j + 1] = up[4 * j + 2];
      yLo[2 * j] = lo[4 * j];
      yLo[2 * j + 1] = lo[4 * j + 2];
      // Chroma is taken from the upper row of the pair; that of the lower row is dropped, not
      // averaged.
      u[static_cast<size_t>(k) * half + j] = up[4 * j + 1];
      v[static_cast<size_t>(k) * half + j] = up[4 * j + 3];
    }
  }
}

void PlanarToRgb24(const BYTE* y, const BYTE* u, const BYTE* v, BYTE* dst, int w, int rowPairs) {
  // Rounded up to a multiple of 16, which also keeps the n passed to YuvRowToRgbMmx a multiple of
  // eight: 720 stays 720, 100 becomes 112.
  const size_t w16 = static_cast<size_t>((w + 15) / 16 * 16);
  const size_t stride = 3 * w16;
  for (int k = 0; k < rowPairs; ++k) {
    const BYTE* yUp = y + 2 * k * w16;
    const BYTE* yLo = yUp + w16;
    const BYTE* uRow = u + k * w16 / 2;
    const BYTE* vRow = v + k * w16 / 2;
    // RGB bitmaps with positive height are stored bottom row first, so the picture is flipped
    // here. With two row pairs, pair 0 goes to output rows 3 and 2, and pair 1 to rows 1 and 0.
    BYTE* dUp = dst + static_cast<size_t>(2 * rowPairs - 1 - 2 * k) * stride;
    BYTE* dLo = dst + static_cast<size_t>(2 * rowPairs - 2 - 2 * k) * stride;
    YuvRowToRgbMmx(dUp, dLo, yUp, yLo, uRow, vRow, static_cast<int>(w16 / 2));
  }
}

void Yuy2ToRgb24(const BYTE* src, BYTE* dst, int w, int h) {
  // Rounding to 16 adds at most 15 per direction, so this margin holds the blocks that
  // PlanarToRgb24 reads; a quarter of it is enough for each chroma plane.
  const size_t ySize = static_cast<size_t>(w + 16) * static_cast<size_t>(h + 16);
  const size_t cSize = ySize / 4;
  // Prefilled because the second pass may read past what the first one wrote, and those bytes need
  // a defined value.
  std::vector<BYTE> yPlane(ySize, 0xFF), uPlane(cSize, 0xFF), vPlane(cSize, 0xFF);
  Yuy2ToPlanar(yPlane.data(), uPlane.data(), vPlane.data(), src, w, h);
  // The row count is rounded up as well: 480 rows make 240 pairs, 100 rows make 56.
  PlanarToRgb24(yPlane.data(), uPlane.data(), vPlane.data(), dst, w, ((h + 15) / 16 * 16) / 2);
}

// ---- CRgb24Converter ----

CRgb24Converter::CRgb24Converter(LPCSTR pName, const GUID& inputSubtype, const GUID& inputFormat)
    : CTransformFilter(pName, nullptr, GUID_NULL),
      m_mtOut(InitialOutputType()),
      m_inputSubtype(inputSubtype),
      m_inputFormat(inputFormat) {}

HRESULT CRgb24Converter::CheckInputType(const CMediaType* mtIn) {
  if (*mtIn->Type() != MEDIATYPE_Video || *mtIn->Subtype() != m_inputSubtype) return E_FAIL;
  // Each subclass accepts a single format structure, and InputHeader relies on that choice when it
  // casts.
  const bool hasFormat = m_inputFormat == FORMAT_VideoInfo2 ? HasVideoInfo2(mtIn) : HasVideoInfo(mtIn);
  return hasFormat ? S_OK : E_FAIL;
}

HRESULT CRgb24Converter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (CheckInputType(mtIn) != S_OK) return E_FAIL;
  return IsRgb24Video(mtOut) ? S_OK : E_FAIL;
}

// The bitmap header sits at different offsets in the two structures, so m_inputFormat picks the
// cast. The reference points into the input pin's current type and must not outlive the
// connection.
const BITMAPINFOHEADER& CRgb24Converter::InputHeader() {
  const BYTE* format = m_pInput->CurrentMediaType().Format();
  if (m_inputFormat == FORMAT_VideoInfo2) return reinterpret_cast<const VIDEOINFOHEADER2*>(format)->bmiHeader;
  return reinterpret_cast<const VIDEOINFOHEADER*>(format)->bmiHeader;
}

HRESULT CRgb24Converter::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (iPosition < 0) return E_INVALIDARG;
  // A single type is offered, at position 0. This is a success code that tells the enumerator to
  // stop.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  const BYTE* format = m_pInput->CurrentMediaType().Format();
  if (m_inputFormat == FORMAT_VideoInfo2) {
    const auto* in = reinterpret_cast<const VIDEOINFOHEADER2*>(format);
    return BuildOutputType(m_mtOut, in->rcSource, in->rcTarget, in->AvgTimePerFrame, in->bmiHeader, pMediaType);
  }
  const auto* in = reinterpret_cast<const VIDEOINFOHEADER*>(format);
  return BuildOutputType(m_mtOut, in->rcSource, in->rcTarget, in->AvgTimePerFrame, in->bmiHeader, pMediaType);
}

HRESULT CRgb24Converter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  const BITMAPINFOHEADER& in = InputHeader();
  // The height can be negative for a top-down picture; the buffer size needs its magnitude.
  return AskOneBuffer(pAlloc, pProp, in.biWidth, std::labs(in.biHeight));
}

HRESULT CRgb24Converter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  const BITMAPINFOHEADER& in = InputHeader();
  const int w = in.biWidth, h = static_cast<int>(std::labs(in.biHeight));
  const int w8 = (w + 7) / 8 * 8;
  BYTE *src = nullptr, *dst = nullptr;
  HRESULT hr = pIn->GetPointer(&src);
  if (FAILED(hr)) return hr;
  hr = pOut->GetPointer(&dst);
  if (FAILED(hr)) return hr;
  // GetSize is the capacity of the buffers, which Convert compares with what the picture needs
  // before it touches a byte.
  hr = Convert(src, pIn->GetSize(), dst, pOut->GetSize(), w, h);
  if (FAILED(hr)) return hr;
  hr = CopySampleProperties(pIn, pOut, m_mtOut);
  if (FAILED(hr)) return hr;
  // Set last, once conversion and properties have succeeded. The length uses the width rounded up
  // to eight pixels.
  pOut->SetActualDataLength(w8 * h * 3);
  return S_OK;
}

// ---- CvtColorFilter ----

CvtColorFilter::CvtColorFilter() : CRgb24Converter("CvtColorFilter", MEDIASUBTYPE_RGB32, FORMAT_VideoInfo) {}

HRESULT CvtColorFilter::Convert(const BYTE* src, LONG srcSize, BYTE* dst, LONG dstSize, int w, int h) {
  // Both row pitches come from the rounded width: 636 becomes 640, so 2560 source bytes and 1920
  // output bytes per row.
  const int w8 = (w + 7) / 8 * 8;
  // Samples smaller than the picture that the type announces are refused.
  if (srcSize < 4 * w8 * h || dstSize < 3 * w8 * h) return E_FAIL;
  // Row order is kept; unlike the YUY2 path, nothing is flipped here.
  for (int row = 0; row < h; ++row) {
    const BYTE* s = src + static_cast<size_t>(row) * 4 * w8;
    BYTE* d = dst + static_cast<size_t>(row) * 3 * w8;
    for (int x = 0; x < w; ++x) {
      d[3 * x] = s[4 * x];
      d[3 * x + 1] = s[4 * x + 1];
      d[3 * x + 2] = s[4 * x + 2];
    }
  }
  return S_OK;
}

// ---- Yuy2Filter ----

Yuy2Filter::Yuy2Filter() : CRgb24Converter("Yuy2Filter", MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2) {}

HRESULT Yuy2Filter::Convert(const BYTE* src, LONG srcSize, BYTE* dst, LONG dstSize, int w, int h) {
  // The passes write whole 16-pixel blocks: the output needs the rounded room.
  const LONG w16 = (w + 15) / 16 * 16, h16 = (h + 15) / 16 * 16;
  // YUY2 needs two bytes per pixel in, RGB24 three per pixel of the rounded picture out: 691200
  // and 1036800 bytes for 720 by 480.
  if (srcSize < 2 * w * h || dstSize < 3 * w16 * h16) return E_FAIL;
  Yuy2ToRgb24(src, dst, w, h);
  return S_OK;
}

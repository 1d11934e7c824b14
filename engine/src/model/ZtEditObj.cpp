/*
 * Holds the base behaviour of timed edit objects, with helpers for DIB sizes and thumbnails.
 * GetThumbnail passes ZtThumbnailProc to GetFrame, and the copy it makes belongs to the object
 * until ReleaseThumbnail. The GetFrame defined here delivers no picture.
 */
#include <engine/ZtEditObj.h>

#include <cstdlib>
#include <cstring>

size_t ZtDibImageBytes(const BITMAPINFOHEADER* pHeader) {
  if (pHeader == nullptr) return 0;
  if (pHeader->biSizeImage != 0) return pHeader->biSizeImage;
  return ZtDibRowPaddedBytes(pHeader);
}

size_t ZtDibRowPaddedBytes(const BITMAPINFOHEADER* pHeader) {
  if (pHeader == nullptr) return 0;
  const size_t width = static_cast<size_t>(std::abs(static_cast<long>(pHeader->biWidth)));
  const size_t height = static_cast<size_t>(std::abs(static_cast<long>(pHeader->biHeight)));
  // Rows are rounded up to whole 32-bit units: 101 pixels at 24 bits are 303 bytes, stored as 304.
  const size_t stride = ((width * pHeader->biBitCount + 31) / 32) * 4;
  return stride * height;
}

void ZtDeleteBitmap(HBITMAP hBitmap) { delete static_cast<ZtDib*>(hBitmap); }

int ZtThumbnailProc(void* pContext, int, const BITMAPINFOHEADER* pFormat, const void* pBits) {
  HBITMAP* pSlot = static_cast<HBITMAP*>(pContext);
  if (pSlot == nullptr || pFormat == nullptr) return 1;
  ZtDib* pDib = new ZtDib;
  std::memcpy(&pDib->header, pFormat, sizeof(BITMAPINFOHEADER));
  pDib->header.biSize = sizeof(BITMAPINFOHEADER);
  if (pBits != nullptr) {
    const BYTE* pBytes = static_cast<const BYTE*>(pBits);
    pDib->bits.assign(pBytes, pBytes + ZtDibImageBytes(pFormat));
  }
  // The slot's old bitmap is freed, so the slot must hold null or a ZtDib from the start.
  ZtDeleteBitmap(*pSlot);
  *pSlot = pDib;
  return 1;
}

ZtEditObj::ZtEditObj(double dStart, double dEnd, double dFrameRate)
    : m_dStart(dStart), m_dEnd(dEnd), m_dFrameRate(dFrameRate) {}

ZtEditObj::~ZtEditObj() { ReleaseThumbnail(); }

void ZtEditObj::ReleaseThumbnail() {
  ZtDeleteBitmap(m_hThumbnail);
  m_hThumbnail = nullptr;
}

HBITMAP ZtEditObj::GetThumbnail() {
  // A failed grab leaves the slot null, so the next call tries again.
  if (m_hThumbnail == nullptr) GetFrame(ZtThumbnailProc, &m_hThumbnail, 0, 0);
  return m_hThumbnail;
}

int ZtEditObj::GetFrame(ZtFrameProc, void*, int, int) { return 0; }

HWND ZtEditObj::ShowProperties(HWND, HWND) { return nullptr; }

ZtFile* ZtEditObj::GetFile() { return nullptr; }

double ZtEditObj::GetFrameRate() { return m_dFrameRate; }

// Edit objects: everything that has a time range on a target's timeline.
#pragma once

#include <string>
#include <vector>

#include <engine/ZtObject.h>

class ZtFile;

// Hands out one decoded picture; the pixels are valid only during the call.
using ZtFrameProc = int (*)(void* pContext, int nReserved, const BITMAPINFOHEADER* pFormat,
                            const void* pBits);

// The engine's in-memory bitmap behind an edit object's HBITMAP thumbnail.
struct ZtDib {
  BITMAPINFOHEADER header;
  std::vector<BYTE> bits;
};

// Bytes of the pixel data of a bitmap header (rows padded to 4 bytes).
size_t ZtDibImageBytes(const BITMAPINFOHEADER* pHeader);
// Bytes of the pixels of a frame of that format as its size fields give them:
// rows padded to 4 bytes, times the height (top-down or bottom-up).
size_t ZtDibRowPaddedBytes(const BITMAPINFOHEADER* pHeader);
// Releases a thumbnail made by ZtThumbnailProc (NULL is allowed).
void ZtDeleteBitmap(HBITMAP hBitmap);
// A ZtFrameProc whose context is an HBITMAP*: replaces the bitmap held there
// with a copy of the frame. Returns 1.
int ZtThumbnailProc(void* pContext, int nReserved, const BITMAPINFOHEADER* pFormat,
                    const void* pBits);

class ZtEditObj : public ZtObject {
  ZT_DECLARE_RUNTIME_CLASS(ZtEditObj, ZtObject)

 public:
  ZtEditObj(double dStart, double dEnd, double dFrameRate);
  ~ZtEditObj() override;

  // The cached picture of the object's first frame, built on first request.
  virtual HBITMAP GetThumbnail();
  virtual int GetFrame(ZtFrameProc pProc, void* pContext, int nWidth, int nHeight);
  virtual HWND ShowProperties(HWND hParent, HWND hCurrent);
  virtual ZtFile* GetFile();
  virtual double GetFrameRate();

  void ReleaseThumbnail();

  HBITMAP m_hThumbnail = nullptr;  // owned
  std::string m_strReserved1;
  std::string m_strReserved2;
  double m_dStart;
  double m_dEnd;
  double m_dFrameRate;
  int m_bEnabled = 1;
};

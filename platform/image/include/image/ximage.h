// Picture buffer used for loading and drawing frames and pictures. Pixels are
// kept as a 24-bit bottom-up DIB (BGR, rows padded to 4 bytes). Every member is
// safe to use off the UI thread; Draw only needs a painter on any paint device.
#pragma once

#include <win/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class QPainter;

// Format identifiers (the numbering of the image-type table).
enum {
  CXIMAGE_FORMAT_UNKNOWN = 0,
  CXIMAGE_FORMAT_BMP = 1,
  CXIMAGE_FORMAT_GIF = 2,
  CXIMAGE_FORMAT_JPG = 3,
  CXIMAGE_FORMAT_PNG = 4,
  CXIMAGE_FORMAT_ICO = 5,
  CXIMAGE_FORMAT_TIF = 6,
  CXIMAGE_FORMAT_TGA = 7,
  CXIMAGE_FORMAT_PCX = 8,
  CXIMAGE_FORMAT_WBMP = 9,
  CXIMAGE_FORMAT_WMF = 10,
  CXIMAGE_FORMAT_JP2 = 11,
  CXIMAGE_FORMAT_JPC = 12,
  CXIMAGE_FORMAT_PGX = 13,
  CXIMAGE_FORMAT_PNM = 14,
  CXIMAGE_FORMAT_RAS = 15,
};

class CxImage {
 public:
  explicit CxImage(DWORD imagetype = CXIMAGE_FORMAT_UNKNOWN);
  CxImage(const char* filename, DWORD imagetype);
  CxImage(const CxImage&) = default;
  CxImage& operator=(const CxImage&) = default;
  virtual ~CxImage() = default;

  // Loads a file. The given type's decoder is tried first; when it is unknown
  // or fails, the type is detected from the file's first bytes.
  bool Load(const char* filename, DWORD imagetype = CXIMAGE_FORMAT_UNKNOWN);
  // Decodes a picture held in memory, with the same rules as Load.
  bool Decode(const BYTE* data, size_t size, DWORD imagetype = CXIMAGE_FORMAT_UNKNOWN);
  // Makes an empty picture (black) of the given size; bpp must be 24.
  bool Create(DWORD width, DWORD height, DWORD bpp = 24, DWORD imagetype = CXIMAGE_FORMAT_UNKNOWN);
  void Destroy();

  // Multi-frame pictures (animated GIF): the frame the next Load or Decode
  // takes, the picture's frame count and that frame's delay in hundredths of
  // a second (0 for single pictures).
  void SetFrame(int frame) { frame_ = frame; }
  // The size the picture is wanted at: the next Load or Decode of a JPEG or
  // PNG may give it reduced by a power of two (JPEG's scaled decoding, PNG
  // rows averaged while they are read), never below this width and height.
  // 0, 0 (the default): the picture's own size.
  void SetDecodeSize(int width, int height) {
    wantWidth_ = width;
    wantHeight_ = height;
  }
  int GetNumFrames() const { return numFrames_; }
  int GetFrameDelay() const { return frameDelay_; }
  // Memory the next Load or Decode of a JPEG writes its rows into instead of
  // a new allocation (a buffer of an earlier picture of the same size).
  void SetDecodeBuffer(std::vector<BYTE>&& buffer) { spare_ = std::move(buffer); }

  bool IsValid() const { return width_ > 0 && height_ > 0; }
  DWORD GetWidth() const { return static_cast<DWORD>(width_); }
  DWORD GetHeight() const { return static_cast<DWORD>(height_); }
  WORD GetBpp() const { return IsValid() ? 24 : 0; }
  DWORD GetType() const { return type_; }
  DWORD GetEffWidth() const { return static_cast<DWORD>(stride_); }
  // Pixel rows, bottom row first.
  BYTE* GetBits(DWORD row = 0);
  // Hands over the pixel rows (GetEffWidth() bytes each, bottom row first);
  // the picture is empty afterwards.
  std::vector<BYTE> DetachBits();
  // Width and height from the file's header alone (BMP, JPEG, PNG), without
  // decoding the picture; false for other types or an unreadable header.
  static bool ReadSize(const char* filename, int* width, int* height);
  const BITMAPINFOHEADER& GetHeader() const { return header_; }

  // Writes the picture as JPEG (quality 90) or as a 24-bit BMP; false for
  // other types, an empty picture or a file that cannot be written.
  bool Save(const char* filename, DWORD imagetype) const;
  // Resamples to the new size with bicubic interpolation, repeating the edge
  // pixels (every mode gives the bicubic result).
  bool Resample(long newx, long newy, int mode = 1);
  // Resamples to the new size by area: each new pixel is the mean of the
  // part of the picture it covers.
  bool ResampleArea(long newx, long newy);

  // Pictures of more pixels than this are refused by every loader.
  static constexpr uint64_t kMaxPixels = 100000000ull;

  // y counts from the bottom row, as in a DIB. Outside the picture: black.
  RGBQUAD GetPixelColor(LONG x, LONG y) const;
  void SetPixelColor(LONG x, LONG y, RGBQUAD c);

  // Draws the picture stretched into (x, y, cx, cy); cx or cy of -1 keeps the
  // picture's own width or height. Returns false for an empty picture.
  bool Draw(QPainter* painter, LONG x = 0, LONG y = 0, LONG cx = -1, LONG cy = -1) const;
  bool Draw(QPainter* painter, const RECT& rect) const;

  // Colour model conversions on the 0..255 scale of hue, saturation and
  // lightness (hue 0..255 standing for 0..360 degrees). In the RGBQUAD of the
  // HSL side, rgbRed holds the hue, rgbGreen the saturation, rgbBlue the lightness.
  static RGBQUAD HSLtoRGB(RGBQUAD hsl);
  static RGBQUAD HSLtoRGB(COLORREF hsl);
  static RGBQUAD RGBtoHSL(RGBQUAD rgb);

  // Loader result: top-down rows of 8-bit R, G, B triples, or with dib set
  // the picture's own rows already (bottom-up B, G, R, padded to 4 bytes).
  struct Rgb24 {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    bool dib = false;
    int frameCount = 1;
    int frameDelay = 0;  // hundredths of a second
  };
  // Format detection from the first bytes; CXIMAGE_FORMAT_UNKNOWN when none matches.
  static DWORD DetectType(const BYTE* data, size_t size);

 private:
  void Adopt(Rgb24&& src, DWORD type);
  // Takes rows of w x h pixels, stride bytes apart, as the picture's own.
  void AdoptRows(int w, int h, int stride, std::vector<BYTE>& rows);

  BITMAPINFOHEADER header_{};
  int width_ = 0, height_ = 0, stride_ = 0;
  DWORD type_ = CXIMAGE_FORMAT_UNKNOWN;
  int frame_ = 0, numFrames_ = 0, frameDelay_ = 0;
  int wantWidth_ = 0, wantHeight_ = 0;
  std::vector<BYTE> bits_;
  std::vector<BYTE> spare_;
};

/*
 * Loads, holds and draws a picture as bottom-up 24-bit BGR rows padded to four bytes. Load reads a
 * file into memory and passes it to Decode, which picks a decoder through DecodeAs and hands the
 * result to Adopt, the step that fills size, stride, pixels and header together. Create takes the
 * same last step with a black picture. Loading, decoding and creating begin with Destroy, so a
 * failure leaves no old picture behind. ReadSize stands apart: it looks only for the header and
 * touches no object.
 */
#include <image/ximage.h>

#include <QImage>
#include <QPainter>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "codecs.h"

CxImage::CxImage(DWORD imagetype) : type_(imagetype) {}

// The result of Load is dropped, so a failure shows only as an object without pixels.
CxImage::CxImage(const char* filename, DWORD imagetype) : type_(imagetype) { Load(filename, imagetype); }

// Type, frame number, wanted size and spare_ are not reset, so Decode still finds them after its
// own call to this.
void CxImage::Destroy() {
  header_ = {};
  width_ = height_ = stride_ = 0;
  numFrames_ = frameDelay_ = 0;
  bits_.clear();
  bits_.shrink_to_fit();
}

namespace {
// Reads into p[0, room) until it is full or the file ends; *got is what was
// read. False on a read error.
bool ReadUpTo(int fd, BYTE* p, size_t room, size_t* got) {
  *got = 0;
  // One read may return less than asked for, so only a full buffer, a 0 or an error ends the loop.
  // A call interrupted by a signal is tried again.
  while (*got < room) {
    const ssize_t n = ::read(fd, p + *got, room - *got);
    if (n > 0) {
      *got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// The whole file into data[0, *size). data only grows: memory of an earlier
// file is written over without being cleared first. False when the file
// cannot be opened or read.
bool ReadWholeFile(const char* filename, std::vector<BYTE>& data, size_t* size) {
  *size = 0;
  if (!filename || !*filename) return false;
  const int fd = ::open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Room for the size the file has now and a byte more, so that the read
  // which finds its end needs no growing; a growing file is read to its end.
  const size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  // Growing only when needed avoids zero-filling bytes that the read overwrites anyway.
  if (data.size() < expected + 1) data.resize(expected + 1);
  bool ok = true;
  for (;;) {
    size_t got = 0;
    ok = ReadUpTo(fd, data.data() + *size, data.size() - *size, &got);
    *size += got;
    // Space left over means the end was reached. A 1000-byte file in a fresh buffer of 1001 bytes
    // ends here on the first round; a full buffer doubles and reads on.
    if (!ok || *size < data.size()) break;
    data.resize(data.size() * 2);
  }
  ::close(fd);
  return ok;
}

// Files up to this size leave their memory to the thread's next load.
constexpr size_t kKeptFileBytes = 4u * 1024 * 1024;
}  // namespace

bool CxImage::Load(const char* filename, DWORD imagetype) {
  Destroy();
  // One buffer per thread, so loads on different threads need no lock.
  thread_local std::vector<BYTE> data;
  size_t size = 0;
  // size must be passed, not data.size(): the tail may still hold bytes of an earlier file.
  bool ok = ReadWholeFile(filename, data, &size) && Decode(data.data(), size, imagetype);
  // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
  if (data.size() > kKeptFileBytes) std::vector<BYTE>().swap(data);
  return ok;
}

namespace {
// At most the file's first `limit` bytes; *whole tells whether that was all
// (a file of exactly `limit` bytes counts as not whole).
bool ReadFileStart(const char* filename, size_t limit, std::vector<BYTE>& data, bool* whole) {
  data.clear();
  if (!filename || !*filename) return false;
  const int fd = ::open(filename, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  data.resize(limit);
  size_t got = 0;
  const bool ok = ReadUpTo(fd, data.data(), limit, &got);
  ::close(fd);
  // Cut to what was read, so the header parsers see no zero padding after a short file.
  data.resize(got);
  *whole = got < limit;
  return ok;
}

bool SizeFromHeader(const std::vector<BYTE>& data, int* width, int* height) {
  switch (CxImage::DetectType(data.data(), data.size())) {
    case CXIMAGE_FORMAT_JPG: return ztimg::ReadJpegSize(data.data(), data.size(), width, height);
    case CXIMAGE_FORMAT_PNG: return ztimg::ReadPngSize(data.data(), data.size(), width, height);
    default: return false;
  }
}
}  // namespace

// Finds sizes for JPEG and PNG only. *width and *height mean something only when this returns
// true.
bool CxImage::ReadSize(const char* filename, int* width, int* height) {
  std::vector<BYTE> data;
  bool whole = false;
  if (!width || !height) return false;
  // The header is nearly always in the first few kilobytes; one behind long
  // metadata (a camera's preview picture) is looked for further on.
  bool ok = false;
  // Each round reads again from the start of the file. A file shorter than the limit has been seen
  // whole, so a longer read could not help.
  for (size_t limit : {size_t{4096}, size_t{256 * 1024}}) {
    if (!ReadFileStart(filename, limit, data, &whole)) return false;
    ok = SizeFromHeader(data, width, height);
    if (ok || whole) break;
  }
  size_t size = 0;
  if (!ok && !whole && ReadWholeFile(filename, data, &size)) {
    // ReadWholeFile leaves data longer than the file, so the surplus is cut off before parsing.
    data.resize(size);
    ok = SizeFromHeader(data, width, height);
  }
  // A negative size becomes a huge unsigned number in the cast, and SizeOk refuses it.
  return ok && ztimg::SizeOk(static_cast<uint64_t>(*width), static_cast<uint64_t>(*height));
}

// Goes by the leading bytes alone. Each test checks n first, so short data is never read past its
// end, and memcmp is used because some signatures contain zero bytes.
DWORD CxImage::DetectType(const BYTE* d, size_t n) {
  if (!d) return CXIMAGE_FORMAT_UNKNOWN;
  if (n >= 2 && d[0] == 'B' && d[1] == 'M') return CXIMAGE_FORMAT_BMP;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return CXIMAGE_FORMAT_JPG;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return CXIMAGE_FORMAT_PNG;
  if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) return CXIMAGE_FORMAT_GIF;
  if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) return CXIMAGE_FORMAT_TIF;
  if (n >= 12 && std::memcmp(d, "\0\0\0\x0cjP  \r\n\x87\n", 12) == 0) return CXIMAGE_FORMAT_JP2;
  if (n >= 4 && std::memcmp(d, "\xff\x4f\xff\x51", 4) == 0) return CXIMAGE_FORMAT_JPC;
  if (n >= 2 && d[0] == 'P' && d[1] >= '1' && d[1] <= '6') return CXIMAGE_FORMAT_PNM;
  return CXIMAGE_FORMAT_UNKNOWN;
}

// The frame number matters only to GIF and the wanted size only to JPEG and PNG; the other
// decoders take neither.
static bool DecodeAs(DWORD type, const BYTE* data, size_t size, CxImage::Rgb24& out, int frame, int wantWidth,
                     int wantHeight) {
  switch (type) {
    case CXIMAGE_FORMAT_BMP: return ztimg::DecodeBmp(data, size, out);
    case CXIMAGE_FORMAT_JPG: return ztimg::DecodeJpeg(data, size, out, wantWidth, wantHeight);
    case CXIMAGE_FORMAT_PNG: return ztimg::DecodePng(data, size, out, wantWidth, wantHeight);
    case CXIMAGE_FORMAT_GIF: return ztimg::DecodeGif(data, size, out, frame);
    case CXIMAGE_FORMAT_TIF: return ztimg::DecodeTiff(data, size, out);
    case CXIMAGE_FORMAT_JP2: return ztimg::DecodeJp2(data, size, false, out);
    case CXIMAGE_FORMAT_JPC: return ztimg::DecodeJp2(data, size, true, out);
    case CXIMAGE_FORMAT_PNM: return ztimg::DecodePnm(data, size, out);
    default: return false;
  }
}

// imagetype is a first guess. PNG data passed as JPEG fails in the JPEG decoder, is then
// recognised by its first bytes, and is stored with PNG as its type.
bool CxImage::Decode(const BYTE* data, size_t size, DWORD imagetype) {
  Destroy();
  if (!data || size == 0) return false;
  Rgb24 img;
  DWORD used = imagetype;
  // The spare buffer is offered to the JPEG decoder as its output vector. Any call that gets this
  // far uses it up, whatever the format.
  std::vector<BYTE> spare = std::move(spare_);
  spare_.clear();
  if (imagetype == CXIMAGE_FORMAT_JPG) img.rgb = std::move(spare);
  bool ok = imagetype != CXIMAGE_FORMAT_UNKNOWN && DecodeAs(imagetype, data, size, img, frame_, wantWidth_, wantHeight_);
  if (!ok) {
    used = DetectType(data, size);
    if (used == CXIMAGE_FORMAT_JPG && !spare.empty()) img.rgb = std::move(spare);
    // A type that has just failed is not tried a second time.
    ok = used != CXIMAGE_FORMAT_UNKNOWN && used != imagetype && DecodeAs(used, data, size, img, frame_, wantWidth_, wantHeight_);
  }
  // Adopt reads width * height * 3 bytes without checking, so a decoder's result is measured here
  // first.
  if (!ok || !ztimg::SizeOk(img.width, img.height) ||
      img.rgb.size() < static_cast<size_t>(img.width) * img.height * 3)
    return false;
  Adopt(std::move(img), used);
  return true;
}

// Only 24 bits per pixel are accepted. A refused call still empties the object.
bool CxImage::Create(DWORD width, DWORD height, DWORD bpp, DWORD imagetype) {
  Destroy();
  if (bpp != 24 || !ztimg::SizeOk(width, height)) return false;
  Rgb24 img;
  img.width = static_cast<int>(width);
  img.height = static_cast<int>(height);
  img.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  Adopt(std::move(img), imagetype);
  return true;
}

// src holds packed top-down RGB rows, or, with dib set, rows already in the layout of bits_. The
// first kind is flipped and has red and blue swapped; the second is moved without a copy.
void CxImage::Adopt(Rgb24&& src, DWORD type) {
  width_ = src.width;
  height_ = src.height;
  stride_ = ((width_ * 3) + 3) & ~3;
  type_ = type;
  numFrames_ = src.frameCount;
  frameDelay_ = src.frameDelay;
  const size_t bytes = static_cast<size_t>(stride_) * height_;
  if (src.dib) {
    // The decoder wrote the rows in place: they are taken over as they are.
    bits_ = std::move(src.rgb);
    // Brings the vector to exactly stride_ * height_ bytes, the length biSizeImage reports below.
    bits_.resize(bytes);
  } else {
    bits_.assign(bytes, 0);
  }
  for (int y = 0; !src.dib && y < height_; ++y) {
    const uint8_t* s = &src.rgb[static_cast<size_t>(y) * width_ * 3];
    BYTE* d = &bits_[static_cast<size_t>(height_ - 1 - y) * stride_];
    for (int x = 0; x < width_; ++x, s += 3, d += 3) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  header_ = {};
  header_.biSize = sizeof(BITMAPINFOHEADER);
  header_.biWidth = width_;
  header_.biHeight = height_;
  header_.biPlanes = 1;
  header_.biBitCount = 24;
  header_.biCompression = BI_RGB;
  header_.biSizeImage = static_cast<DWORD>(bits_.size());
}

std::vector<BYTE> CxImage::DetachBits() {
  // Moved out before Destroy, which would otherwise free the pixels. Size and stride are gone
  // afterwards, so a caller that needs them must ask first.
  std::vector<BYTE> bits = std::move(bits_);
  Destroy();
  return bits;
}

// Row 0 is the bottom row. The pointer holds until the pixels are replaced or released.
BYTE* CxImage::GetBits(DWORD row) {
  if (!IsValid() || row >= static_cast<DWORD>(height_)) return nullptr;
  return &bits_[static_cast<size_t>(row) * stride_];
}

// y counts from the bottom. A point outside gives black, which looks the same as a black pixel;
// SetPixelColor ignores such a point.
RGBQUAD CxImage::GetPixelColor(LONG x, LONG y) const {
  RGBQUAD c{0, 0, 0, 0};
  if (!IsValid() || x < 0 || y < 0 || x >= width_ || y >= height_) return c;
  const BYTE* p = &bits_[static_cast<size_t>(y) * stride_ + static_cast<size_t>(x) * 3];
  c.rgbBlue = p[0];
  c.rgbGreen = p[1];
  c.rgbRed = p[2];
  return c;
}

void CxImage::SetPixelColor(LONG x, LONG y, RGBQUAD c) {
  if (!IsValid() || x < 0 || y < 0 || x >= width_ || y >= height_) return;
  BYTE* p = &bits_[static_cast<size_t>(y) * stride_ + static_cast<size_t>(x) * 3];
  p[0] = c.rgbBlue;
  p[1] = c.rgbGreen;
  p[2] = c.rgbRed;
}

bool CxImage::Draw(QPainter* painter, LONG x, LONG y, LONG cx, LONG cy) const {
  if (!painter || !IsValid()) return false;
  // A negative width or height stands for the picture's own; 0 is passed on as it is.
  if (cx < 0) cx = width_;
  if (cy < 0) cy = height_;
  // The DIB is bottom-up; QImage wants the top row first.
  QImage view(bits_.data(), width_, height_, stride_, QImage::Format_BGR888);
  // view only borrows bits_, while mirrored makes a flipped copy, top to bottom and not left to
  // right.
  QImage upright = view.mirrored(false, true);
  painter->drawImage(QRect(x, y, cx, cy), upright);
  return true;
}

bool CxImage::Draw(QPainter* painter, const RECT& r) const {
  // Right and bottom are exclusive: 10 to 30 is 20 wide. A right edge left of the left one gives a
  // negative width, which the other Draw takes as the picture's own.
  return Draw(painter, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

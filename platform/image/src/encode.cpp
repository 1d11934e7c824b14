// Writing pictures (JPEG, BMP) and bicubic resampling.
#include <image/ximage.h>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// pub must stay the first member: OnJpegError turns the library's pointer to it back into a
// JpegError.
struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
// libjpeg's own error_exit ends the process and callers rely on it not returning, so this jumps
// back to the setjmp in EncodeJpeg instead.
void OnJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }
void OnJpegMessage(j_common_ptr) {}

// Encodes top-down RGB rows into memory; false on an encoder error.
bool EncodeJpeg(const std::vector<BYTE>& rgb, int w, int h, int quality, unsigned char** out, unsigned long* size) {
  jpeg_compress_struct cinfo{};
  JpegError err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = OnJpegError;
  err.pub.output_message = OnJpegMessage;
  // Armed before jpeg_create_compress because that call can already fail. setjmp gives 0 on the
  // way in and 1 when OnJpegError jumps here.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // The rows are packed without padding, so row n starts at n * w * 3. jpeg_write_scanlines
    // moves next_scanline on, which ends the loop.
    JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(cinfo.next_scanline) * w * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// Low byte first, as BMP wants it: 0x1234 is stored as 34 12. Put32 builds on this, low half
// first.
void Put16(std::vector<BYTE>& v, unsigned x) {
  v.push_back(static_cast<BYTE>(x));
  v.push_back(static_cast<BYTE>(x >> 8));
}
void Put32(std::vector<BYTE>& v, unsigned x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

bool WriteAll(const char* filename, const BYTE* data, size_t size) {
  FILE* f = std::fopen(filename, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose comes first so that the file is closed even after a short write. It also flushes, so a
  // full disk may show only here.
  return std::fclose(f) == 0 && ok;
}

// Catmull-Rom weights (the usual bicubic kernel, a = -0.5).
double Cubic(double x) {
  // Only the distance counts, and it is 1 at 0 and 0 at 1 and 2. Halfway between two pixels the
  // four weights are -0.0625, 0.5625, 0.5625 and -0.0625, which sum to 1.
  x = std::fabs(x);
  if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
  if (x < 2) return ((-0.5 * x + 2.5) * x - 4) * x + 2;
  return 0;
}

}  // namespace

// bits_ holds bottom-up BGR rows padded to four bytes. That is the layout of a 24-bit BMP, so
// those pixels are copied as they are, while JPEG needs them turned and repacked. Other types give
// false.
bool CxImage::Save(const char* filename, DWORD imagetype) const {
  if (!IsValid() || !filename) return false;
  if (imagetype == CXIMAGE_FORMAT_BMP) {
    std::vector<BYTE> file;
    const unsigned image = static_cast<unsigned>(bits_.size());
    // 54 bytes of headers come before the pixels: 14 for the file header and 40 for the info
    // header. The Put calls below follow the format's field order and widths, so none may be moved
    // or resized.
    file.reserve(54 + image);
    file.push_back('B');
    file.push_back('M');
    Put32(file, 54 + image);
    Put32(file, 0);
    Put32(file, 54);
    Put32(file, 40);
    Put32(file, static_cast<unsigned>(width_));
    // A positive height tells readers that the bottom row comes first.
    Put32(file, static_cast<unsigned>(height_));
    Put16(file, 1);
    Put16(file, 24);
    Put32(file, BI_RGB);
    Put32(file, image);
    Put32(file, 2835);
    Put32(file, 2835);
    Put32(file, 0);
    Put32(file, 0);
    file.insert(file.end(), bits_.begin(), bits_.end());
    return WriteAll(filename, file.data(), file.size());
  }
  if (imagetype == CXIMAGE_FORMAT_JPG) {
    std::vector<BYTE> rgb(static_cast<size_t>(width_) * height_ * 3);
    for (int y = 0; y < height_; ++y) {
      // Row 0 for the encoder is the last stored row, and the inner loop swaps blue and red.
      const BYTE* s = &bits_[static_cast<size_t>(height_ - 1 - y) * stride_];
      BYTE* d = &rgb[static_cast<size_t>(y) * width_ * 3];
      for (int x = 0; x < width_; ++x, s += 3, d += 3) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      }
    }
    // With a null pointer and zero size jpeg_mem_dest allocates the buffer itself with malloc,
    // hence std::free below.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const bool encoded = EncodeJpeg(rgb, width_, height_, 90, &out, &size);
    // The file is opened only after encoding succeeded, so an encoder error leaves an existing
    // file as it was.
    const bool ok = encoded && WriteAll(filename, out, size);
    std::free(out);
    return ok;
  }
  return false;
}

// Four old pixels per side feed each new one whatever the ratio. At 1/8 size that is 4 of every 8,
// where ResampleArea weighs all 8. The picture stays unchanged when this returns false.
bool CxImage::Resample(long newx, long newy, int) {
  if (!IsValid() || newx <= 0 || newy <= 0 || newx > 65535 || newy > 65535) return false;
  if (newx == width_ && newy == height_) return true;
  const int nw = static_cast<int>(newx), nh = static_cast<int>(newy);
  const double sx = static_cast<double>(width_) / nw, sy = static_cast<double>(height_) / nh;
  // Separable: rows first into a float buffer, then columns.
  std::vector<float> tmp(static_cast<size_t>(nw) * height_ * 3);
  for (int x = 0; x < nw; ++x) {
    // Maps pixel centres, not corners. From 4 pixels to 2, sx is 2 and x = 0 gives fx = 0.5,
    // midway between old pixels 0 and 1.
    const double fx = (x + 0.5) * sx - 0.5;
    // floor, not a plain cast: enlarging 2 to 4 gives fx = -0.25 at x = 0, which must become -1
    // and not 0.
    const int ix = static_cast<int>(std::floor(fx));
    double w[4], sum = 0;
    for (int k = 0; k < 4; ++k) sum += (w[k] = Cubic(fx - (ix - 1 + k)));
    for (int y = 0; y < height_; ++y) {
      const BYTE* row = &bits_[static_cast<size_t>(y) * stride_];
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (int k = 0; k < 4; ++k) {
          // Taps beyond the edge repeat the edge pixel.
          const int xx = std::clamp(ix - 1 + k, 0, width_ - 1);
          v += w[k] * row[xx * 3 + c];
        }
        // Dividing by the sum keeps flat areas at their level. The value may lie below 0 or above
        // 255 here and is clamped only after the column pass.
        tmp[(static_cast<size_t>(y) * nw + x) * 3 + c] = static_cast<float>(v / sum);
      }
    }
  }
  // Rounds the row up to a multiple of four bytes: 5 pixels take 15 bytes and get a stride of 16.
  const int nstride = (nw * 3 + 3) & ~3;
  std::vector<BYTE> out(static_cast<size_t>(nstride) * nh, 0);
  for (int y = 0; y < nh; ++y) {
    const double fy = (y + 0.5) * sy - 0.5;
    const int iy = static_cast<int>(std::floor(fy));
    double w[4], sum = 0;
    for (int k = 0; k < 4; ++k) sum += (w[k] = Cubic(fy - (iy - 1 + k)));
    for (int x = 0; x < nw; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (int k = 0; k < 4; ++k) {
          const int yy = std::clamp(iy - 1 + k, 0, height_ - 1);
          v += w[k] * tmp[(static_cast<size_t>(yy) * nw + x) * 3 + c];
        }
        // The negative weights can overshoot at sharp edges, so the rounded value is clamped
        // before it becomes a byte.
        out[static_cast<size_t>(y) * nstride + x * 3 + c] = static_cast<BYTE>(std::clamp(std::lround(v / sum), 0L, 255L));
      }
  }
  AdoptRows(nw, nh, nstride, out);
  return true;
}

namespace {

// For each new position, the old pixels it covers and their shares in
// 1/65536ths (summing to 65536).
struct AreaTap {
  // Index of the old pixel that shares[0] belongs to; the other shares belong to the pixels right
  // after it.
  int first;
  std::vector<uint32_t> shares;
};

// From 3 pixels to 2 the step is 1.5. New pixel 0 gets 43691 of old pixel 0 and 21845 of old pixel
// 1; new pixel 1 gets 21845 and 43691 of old pixels 1 and 2. When enlarging 2 to 4, each new pixel
// has a single share of 65536.
std::vector<AreaTap> AreaTaps(int from, int to) {
  std::vector<AreaTap> taps(static_cast<size_t>(to));
  const double step = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    const double a = i * step, b = std::min<double>(from, (i + 1) * step);
    AreaTap& t = taps[static_cast<size_t>(i)];
    t.first = std::min(from - 1, static_cast<int>(std::floor(a)));
    // Held between first and the last old pixel, so there is at least one tap and none reads past
    // the end.
    const int last = std::max(t.first, std::min(from - 1, static_cast<int>(std::ceil(b)) - 1));
    uint32_t given = 0;
    for (int k = t.first; k <= last; ++k) {
      const double cover = std::min<double>(b, k + 1) - std::max<double>(a, k);
      // The last pixel takes what is left, so rounding cannot make a flat area lighter or darker.
      const uint32_t share = k == last ? 65536 - given : static_cast<uint32_t>(std::lround(cover / (b - a) * 65536.0));
      // The cap keeps given from passing 65536, which would make the unsigned remainder wrap.
      t.shares.push_back(std::min<uint32_t>(share, 65536 - given));
      given += t.shares.back();
    }
  }
  return taps;
}

}  // namespace

bool CxImage::ResampleArea(long newx, long newy) {
  if (!IsValid() || newx <= 0 || newy <= 0 || newx > 65535 || newy > 65535) return false;
  if (newx == width_ && newy == height_) return true;
  const int nw = static_cast<int>(newx), nh = static_cast<int>(newy);
  const std::vector<AreaTap> across = AreaTaps(width_, nw), down = AreaTaps(height_, nh);
  // Rows first, kept in 1/256ths of a level, then columns.
  std::vector<uint32_t> tmp(static_cast<size_t>(nw) * 3 * height_);
  for (int y = 0; y < height_; ++y) {
    const BYTE* row = &bits_[static_cast<size_t>(y) * stride_];
    uint32_t* t = &tmp[static_cast<size_t>(y) * nw * 3];
    for (int x = 0; x < nw; ++x) {
      const AreaTap& tap = across[static_cast<size_t>(x)];
      uint64_t v[3] = {0, 0, 0};
      const BYTE* s = row + static_cast<size_t>(tap.first) * 3;
      for (uint32_t share : tap.shares) {
        for (int c = 0; c < 3; ++c) v[c] += static_cast<uint64_t>(share) * s[c];
        s += 3;
      }
      // Shares carry 16 fraction bits; dropping 8 with rounding leaves 8, so level 255 is kept as
      // 65280.
      for (int c = 0; c < 3; ++c) t[x * 3 + c] = static_cast<uint32_t>((v[c] + 128) >> 8);
    }
  }
  const int nstride = (nw * 3 + 3) & ~3;
  std::vector<BYTE> out(static_cast<size_t>(nstride) * nh);
  std::vector<uint64_t> acc(static_cast<size_t>(nw) * 3);
  for (int y = 0; y < nh; ++y) {
    const AreaTap& tap = down[static_cast<size_t>(y)];
    // acc is shared by all output rows and must start each one at zero.
    std::fill(acc.begin(), acc.end(), 0);
    for (size_t k = 0; k < tap.shares.size(); ++k) {
      const uint32_t* s = &tmp[(static_cast<size_t>(tap.first) + k) * nw * 3];
      const uint64_t share = tap.shares[k];
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += share * s[i];
    }
    BYTE* d = &out[static_cast<size_t>(y) * nstride];
    // 8 fraction bits from the row pass and 16 from the shares make 24, and 1 << 23 is half a
    // level for rounding.
    for (size_t i = 0; i < acc.size(); ++i) d[i] = static_cast<BYTE>(std::min<uint64_t>(255, (acc[i] + (1u << 23)) >> 24));
    std::memset(d + nw * 3, 0, static_cast<size_t>(nstride - nw * 3));
  }
  AdoptRows(nw, nh, nstride, out);
  return true;
}

// Size, stride, pixels and header change together here. rows must hold h bottom-up BGR rows of
// stride bytes, and gets the old pixels back through the swap.
void CxImage::AdoptRows(int w, int h, int stride, std::vector<BYTE>& rows) {
  width_ = w;
  height_ = h;
  stride_ = stride;
  bits_.swap(rows);
  header_.biWidth = width_;
  header_.biHeight = height_;
  header_.biSizeImage = static_cast<DWORD>(bits_.size());
}

// Conversion of bottom-up RGB bitmaps into planar 4:2:0 Y'CbCr frames.
#include <mpeg/MpvEncInternal.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {
uint8_t* s_cbFull;
uint8_t* s_crFull;
uint8_t* s_cbHalf;
uint8_t* s_crHalf;
uint8_t* s_y;
uint8_t* s_cb;
uint8_t* s_cr;
uint8_t* s_line;

inline uint8_t Clip(int v) { return g_mpv.clp[v < -384 ? -384 : (v > 639 ? 639 : v)]; }

inline void ToYCbCr(int r, int g, int b, uint8_t* y, uint8_t* cb, uint8_t* cr) {
  int y32 = 9798 * r + 19235 * g + 3736 * b;
  int cb32 = -5538 * r - 10846 * g + 16384 * b;
  int cr32 = 16384 * r - 13730 * g - 2654 * b;
  *y = static_cast<uint8_t>((((y32 * 219) >> 8) + 540672) >> 15);
  *cb = static_cast<uint8_t>((((cb32 * 224) >> 8) + 4210688) >> 15);
  *cr = static_cast<uint8_t>((((cr32 * 224) >> 8) + 4210688) >> 15);
}

void HorizontalFilter(const uint8_t* src, uint8_t* dst, int W, int H, int mpeg1) {
  for (int j = 0; j < H; j++) {
    const uint8_t* s = src + j * W;
    uint8_t* d = dst + j * (W >> 1);
    auto at = [&](int i) { return static_cast<int>(s[i < 0 ? 0 : (i > W - 1 ? W - 1 : i)]); };
    for (int i = 0; i < W; i += 2) {
      int v;
      if (mpeg1) {
        v = 228 * (at(i) + at(i + 1)) + 70 * (at(i - 1) + at(i + 2)) -
            37 * (at(i - 2) + at(i + 3)) - 21 * (at(i - 3) + at(i + 4)) +
            11 * (at(i - 4) + at(i + 5)) + 5 * (at(i - 5) + at(i + 6));
      } else {
        // co-sited taps; the centre tap makes them sum to 512 so that a flat
        // colour (neutral grey above all) keeps its value
        v = 254 * at(i) + 159 * (at(i - 1) + at(i + 1)) - 52 * (at(i - 3) + at(i + 3)) +
            22 * (at(i - 5) + at(i + 5));
      }
      d[i >> 1] = Clip((v + 256) >> 9);
    }
  }
}

void VerticalFilter(const uint8_t* src, uint8_t* dst, int CW, int H) {
  auto even = [&](int i) { return i < 0 ? 0 : (i > H - 2 ? H - 2 : i); };
  auto odd = [&](int i) { return i < 1 ? 1 : (i > H - 1 ? H - 1 : i); };
  for (int x = 0; x < CW; x++) {
    auto e = [&](int i) { return static_cast<int>(src[even(i) * CW + x]); };
    auto o = [&](int i) { return static_cast<int>(src[odd(i) * CW + x]); };
    for (int i = 0; i < H; i += 4) {
      int v = 8 * e(i - 10) + 5 * e(i - 8) - 30 * e(i - 6) - 18 * e(i - 4) +
              113 * e(i - 2) + 242 * e(i) + 192 * e(i + 2) + 35 * e(i + 4) -
              38 * e(i + 6) - 10 * e(i + 8) + 11 * e(i + 10) + 2 * e(i + 12);
      dst[(i >> 1) * CW + x] = Clip((v + 256) >> 9);
      v = 2 * o(i - 9) + 11 * o(i - 7) - 10 * o(i - 5) - 38 * o(i - 3) + 35 * o(i - 1) +
          192 * o(i + 1) + 242 * o(i + 3) + 113 * o(i + 5) - 18 * o(i + 7) -
          30 * o(i + 9) + 5 * o(i + 11) + 8 * o(i + 13);
      dst[((i >> 1) + 1) * CW + x] = Clip((v + 256) >> 9);
    }
  }
}

// Motion-adaptive line filter for interlaced material: replaces every odd
// line by the best-matching shifted blend with its neighbours.
void FieldFilter(uint8_t* y, int W, int H) {
  for (int row = 0; row + 1 < H; row += 2) {
    const uint8_t* l0 = y + row * W;
    const uint8_t* l1 = l0 + W;
    const uint8_t* l2 = row + 2 < H ? l1 + W : l0;
    auto s1 = [&](int x) { return static_cast<int>(l1[x < 0 ? 0 : (x > W - 1 ? W - 1 : x)]); };
    for (int x = 0; x < W; x += 8) {
      int best = 1 << 30, bestd = 0;
      for (int d = -8; d <= 15; d++) {
        int sum = 0;
        for (int k = 0; k < 8 && x + k < W; k++) {
          int m = s1(x + k + d);
          sum += std::abs(l0[x + k] - m) + std::abs(l2[x + k] - m);
        }
        if (sum < best) {
          best = sum;
          bestd = d;
        }
      }
      for (int k = 0; k < 8 && x + k < W; k++) {
        if (best <= 192)
          s_line[x + k] = static_cast<uint8_t>((l0[x + k] + s1(x + k + bestd) + 1) >> 1);
        else
          s_line[x + k] = static_cast<uint8_t>((l0[x + k] + l2[x + k]) >> 1);
      }
    }
    std::memcpy(y + (row + 1) * W, s_line, static_cast<size_t>(W));
  }
}
}  // namespace

int MpvEnc_PrepareConversion(void) {
  const int W = g_mpv.width, H = g_mpv.height;
  const size_t full = static_cast<size_t>(W) * H;
  s_cbFull = static_cast<uint8_t*>(std::malloc(full));
  s_crFull = static_cast<uint8_t*>(std::malloc(full));
  s_cbHalf = static_cast<uint8_t*>(std::malloc(full / 2));
  s_crHalf = static_cast<uint8_t*>(std::malloc(full / 2));
  s_y = static_cast<uint8_t*>(std::malloc(full));
  s_cb = static_cast<uint8_t*>(std::malloc(full / 4));
  s_cr = static_cast<uint8_t*>(std::malloc(full / 4));
  s_line = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(W) + 16));
  if (!s_cbFull || !s_crFull || !s_cbHalf || !s_crHalf || !s_y || !s_cb || !s_cr ||
      !s_line) {
    MpvEnc_ReleaseConversion();
    return 0;
  }
  return 1;
}

void MpvEnc_ReleaseConversion(void) {
  for (uint8_t** p : {&s_cbFull, &s_crFull, &s_cbHalf, &s_crHalf, &s_y, &s_cb, &s_cr,
                      &s_line}) {
    std::free(*p);
    *p = nullptr;
  }
}

void MpvEnc_ConvertDib(const BITMAPINFOHEADER* header, const BYTE* bits,
                       BYTE* destination, int filter) {
  if (!g_mpv.open || !header || !bits || !destination || !s_y) return;
  if (header->biCompression != BI_RGB) return;
  const int bpp = header->biBitCount;
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return;
  const int w = header->biWidth;
  const int h = header->biHeight < 0 ? -header->biHeight : header->biHeight;
  if (w <= 0 || h <= 0) return;
  const int W = g_mpv.width, H = g_mpv.height;

  const int pad = w < W ? W - w : 0;
  const int cols = w < W ? w : W;
  const int left = pad / 2;
  const int rows = h < H ? h : H;
  const int top = h < g_mpv.vertical_size ? (g_mpv.vertical_size - h) / 2 : 0;
  long stride;
  switch (bpp) {
    case 8: stride = (w + 3) & ~3L; break;
    case 16: stride = (2L * w + 3) & ~3L; break;
    case 24: stride = (3L * (w + 1)) & ~3L; break;
    default: stride = 4L * w; break;
  }
  const RGBQUAD* palette = reinterpret_cast<const RGBQUAD*>(
      reinterpret_cast<const BYTE*>(header) + header->biSize);

  for (int yy = 0; yy < H; yy++) {
    uint8_t* Y = s_y + static_cast<size_t>(yy) * W;
    uint8_t* Cb = s_cbFull + static_cast<size_t>(yy) * W;
    uint8_t* Cr = s_crFull + static_cast<size_t>(yy) * W;
    int src_row = yy - top;
    if (src_row < 0 || src_row >= rows) {
      std::memset(Y, 0, static_cast<size_t>(W));
      std::memset(Cb, 128, static_cast<size_t>(W));
      std::memset(Cr, 128, static_cast<size_t>(W));
      continue;
    }
    // bottom-up: picture row 0 is the last row in memory
    const BYTE* p = bits + static_cast<long>(h - 1 - src_row) * stride;
    std::memset(Y, 0, static_cast<size_t>(left));
    std::memset(Cb, 128, static_cast<size_t>(left));
    std::memset(Cr, 128, static_cast<size_t>(left));
    for (int x = 0; x < cols; x++) {
      int r, g, b;
      switch (bpp) {
        case 8: {
          const RGBQUAD& q = palette[p[x]];
          r = q.rgbRed, g = q.rgbGreen, b = q.rgbBlue;
          break;
        }
        case 16: {
          int v = p[2 * x] | (p[2 * x + 1] << 8);
          r = ((v >> 10) & 31) * 8 + 7;
          g = ((v >> 5) & 31) * 8 + 7;
          b = (v & 31) * 8 + 7;
          break;
        }
        case 24:
          b = p[3 * x], g = p[3 * x + 1], r = p[3 * x + 2];
          break;
        default:
          b = p[4 * x], g = p[4 * x + 1], r = p[4 * x + 2];
          break;
      }
      ToYCbCr(r, g, b, Y + left + x, Cb + left + x, Cr + left + x);
    }
    int right = W - left - cols;
    if (right > 0) {
      std::memset(Y + left + cols, 0, static_cast<size_t>(right));
      std::memset(Cb + left + cols, 128, static_cast<size_t>(right));
      std::memset(Cr + left + cols, 128, static_cast<size_t>(right));
    }
  }

  HorizontalFilter(s_cbFull, s_cbHalf, W, H, g_mpv.mpeg1);
  HorizontalFilter(s_crFull, s_crHalf, W, H, g_mpv.mpeg1);
  VerticalFilter(s_cbHalf, s_cb, W >> 1, H);
  VerticalFilter(s_crHalf, s_cr, W >> 1, H);
  if (filter) FieldFilter(s_y, W, H);

  const size_t ysize = static_cast<size_t>(W) * H;
  std::memcpy(destination, s_y, ysize);
  std::memcpy(destination + ysize, s_cb, ysize / 4);
  std::memcpy(destination + ysize + ysize / 4, s_cr, ysize / 4);
}

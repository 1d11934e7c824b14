// Integer hue/saturation/lightness model on a 0..255 scale (the classic
// Windows colour-dialog arithmetic).
#include <image/ximage.h>

#include <algorithm>

namespace {
constexpr int kHslMax = 255;
constexpr int kRgbMax = 255;
// The hue given to greys, 170. Pure blue has the same hue, so only a saturation of 0 marks a grey.
constexpr int kHueUndefined = kHslMax * 2 / 3;

int HueToRgb(int n1, int n2, int hue) {
  // One turn is enough: callers pass a hue of 0..255 shifted by at most 85.
  if (hue < 0) hue += kHslMax;
  if (hue > kHslMax) hue -= kHslMax;
  // The channel climbs from n1 to n2 over the first sixth, holds n2 up to half, falls back by two
  // thirds and then stays at n1. Adding kHslMax / 12 rounds the division.
  if (hue < kHslMax / 6) return n1 + (((n2 - n1) * hue + kHslMax / 12) / (kHslMax / 6));
  if (hue < kHslMax / 2) return n2;
  if (hue < (kHslMax * 2) / 3) return n1 + (((n2 - n1) * (((kHslMax * 2) / 3) - hue) + kHslMax / 12) / (kHslMax / 6));
  return n1;
}

// Needed because integer sixths overshoot: hue 127, saturation 255, lightness 127 gives a green of
// 260.
BYTE Clamp(int v) { return static_cast<BYTE>(std::clamp(v, 0, 255)); }
}  // namespace

RGBQUAD CxImage::HSLtoRGB(COLORREF hsl) {
  RGBQUAD q;
  // Hue travels in the red slot, saturation in green and lightness in blue, here and in RGBtoHSL's
  // result.
  q.rgbRed = static_cast<BYTE>(hsl & 0xFF);
  q.rgbGreen = static_cast<BYTE>((hsl >> 8) & 0xFF);
  q.rgbBlue = static_cast<BYTE>((hsl >> 16) & 0xFF);
  q.rgbReserved = 0;
  return HSLtoRGB(q);
}

RGBQUAD CxImage::HSLtoRGB(RGBQUAD hsl) {
  const int h = hsl.rgbRed, s = hsl.rgbGreen, l = hsl.rgbBlue;
  int r, g, b;
  if (s == 0) {
    r = g = b = (l * kRgbMax) / kHslMax;
  } else {
    const int m2 = (l <= kHslMax / 2) ? (l * (kHslMax + s) + kHslMax / 2) / kHslMax
                                      : l + s - ((l * s) + kHslMax / 2) / kHslMax;
    // m1 and m2 are the lowest and highest channel levels, with l midway between them.
    const int m1 = 2 * l - m2;
    r = (HueToRgb(m1, m2, h + kHslMax / 3) * kRgbMax + kHslMax / 2) / kHslMax;
    g = (HueToRgb(m1, m2, h) * kRgbMax + kHslMax / 2) / kHslMax;
    b = (HueToRgb(m1, m2, h - kHslMax / 3) * kRgbMax + kHslMax / 2) / kHslMax;
  }
  RGBQUAD out;
  out.rgbRed = Clamp(r);
  out.rgbGreen = Clamp(g);
  out.rgbBlue = Clamp(b);
  out.rgbReserved = 0;
  return out;
}

// Pure red gives 0, 255, 128, and HSLtoRGB turns that into 255, 1, 1, so a round trip is not
// exact.
RGBQUAD CxImage::RGBtoHSL(RGBQUAD rgb) {
  const int r = rgb.rgbRed, g = rgb.rgbGreen, b = rgb.rgbBlue;
  const int cmax = std::max({r, g, b}), cmin = std::min({r, g, b});
  int h, s;
  const int l = (((cmax + cmin) * kHslMax) + kRgbMax) / (2 * kRgbMax);
  // Greys are handled apart because d would be 0 as a divisor below.
  if (cmax == cmin) {
    s = 0;
    h = kHueUndefined;
  } else {
    if (l <= kHslMax / 2)
      s = (((cmax - cmin) * kHslMax) + ((cmax + cmin) / 2)) / (cmax + cmin);
    else
      s = (((cmax - cmin) * kHslMax) + ((2 * kRgbMax - cmax - cmin) / 2)) / (2 * kRgbMax - cmax - cmin);
    const int d = cmax - cmin;
    const int rd = (((cmax - r) * (kHslMax / 6)) + (d / 2)) / d;
    const int gd = (((cmax - g) * (kHslMax / 6)) + (d / 2)) / d;
    const int bd = (((cmax - b) * (kHslMax / 6)) + (d / 2)) / d;
    if (r == cmax)
      h = bd - gd;
    else if (g == cmax)
      h = (kHslMax / 3) + rd - bd;
    else
      h = ((2 * kHslMax) / 3) + gd - rd;
    // Magenta has red as its maximum and gives -42, which wraps to 213.
    if (h < 0) h += kHslMax;
    if (h > kHslMax) h -= kHslMax;
  }
  RGBQUAD out;
  out.rgbRed = Clamp(h);
  out.rgbGreen = Clamp(s);
  out.rgbBlue = Clamp(l);
  out.rgbReserved = 0;
  return out;
}

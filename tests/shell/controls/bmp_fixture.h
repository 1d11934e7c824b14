// Writes small .bmp files of a chosen depth for the skin tests.
#pragma once

#include <testsupport/scratch.h>

#include <QFile>
#include <QImage>
#include <QString>

#include <cstdlib>
#include <vector>

// Builds BMP files byte by byte in the test scratch directory, so that a test fixes the bit depth
// a control's loader sees. Solid() supplies one-colour images for WriteBmp(), which returns the
// path to hand to the control.
inline QString TestTmp() { return QString::fromLocal8Bit(zt_test::ScratchRoot().c_str()); }

// bpp 24 or 32; pixels from `img` (any format).
inline QString WriteBmp(const QString& name, const QImage& img, int bpp = 24) {
  const QString path = TestTmp() + "/" + name;
  const int w = img.width(), h = img.height();
  // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bpp take 15 bytes, and (15 + 3) & ~3
  // gives 16.
  const int stride = ((w * bpp / 8) + 3) & ~3;
  std::vector<unsigned char> d(54 + static_cast<size_t>(stride) * h, 0);
  auto put32 = [&](int at, unsigned v) {
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  d[0] = 'B';
  d[1] = 'M';
  put32(2, static_cast<unsigned>(d.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<unsigned>(w));
  put32(22, static_cast<unsigned>(h));
  d[26] = 1;
  d[28] = static_cast<unsigned char>(bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // A positive height means bottom-up rows, so file row 0 is the image's last row. At 32 bpp
      // the fourth byte stays 0.
      const QRgb p = img.pixel(x, h - 1 - y);
      unsigned char* q = &d[54 + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * (bpp / 8)];
      q[0] = static_cast<unsigned char>(qBlue(p));
      q[1] = static_cast<unsigned char>(qGreen(p));
      q[2] = static_cast<unsigned char>(qRed(p));
    }
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(reinterpret_cast<const char*>(d.data()), static_cast<qint64>(d.size()));
  return path;
}

inline QImage Solid(int w, int h, QColor c) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(c);
  return img;
}

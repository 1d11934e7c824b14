// Off-screen drawing: a painter over an image the size of a rectangle of the
// target, set up so that drawing uses the target's coordinates. When the
// object is destroyed the rectangle is copied onto the target. On a printer
// (or any target that is not a plain screen surface) the target painter is used
// directly.
#pragma once

#include <QImage>
#include <QPainter>
#include <QRect>

class CMemoryDC {
 public:
  // rect: the part of the target to draw; null takes the target's clip box (or,
  // without clipping, the whole device).
  explicit CMemoryDC(QPainter* target, const QRect* rect = nullptr);
  ~CMemoryDC();
  CMemoryDC(const CMemoryDC&) = delete;
  CMemoryDC& operator=(const CMemoryDC&) = delete;

  QPainter* operator->() { return dc_; }
  QPainter& dc() { return *dc_; }
  operator QPainter*() { return dc_; }
  const QRect& rect() const { return rect_; }
  bool IsOffscreen() const { return offscreen_; }
  // The off-screen picture (null when drawing goes straight to the target).
  QImage* image() { return offscreen_ ? &image_ : nullptr; }

  // The two ways of starting the picture: a fill, or a copy of what the
  // target shows (given as an image of the target in the target's coordinates).
  void FillSolid(const QColor& c);
  void CopyFrom(const QImage& targetContent);

 private:
  QPainter* target_;
  QPainter* dc_;
  QPainter own_;
  QImage image_;
  QRect rect_;
  bool offscreen_ = false;
};

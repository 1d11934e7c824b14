/*
 * Draws into an off-screen image and copies it to the target painter in one step on destruction,
 * so the target must outlive the object. Without an active target, with an empty area or when
 * printing, dc_ stays the target itself.
 */
#include <ui/memdc.h>

#include <QPaintDevice>

CMemoryDC::CMemoryDC(QPainter* target, const QRect* rect) : target_(target), dc_(target) {
  if (!target_ || !target_->isActive()) return;
  QPaintDevice* dev = target_->device();
  if (rect) {
    rect_ = *rect;
  } else if (target_->hasClipping()) {
    rect_ = target_->clipBoundingRect().toAlignedRect();
  } else if (dev) {
    rect_ = QRect(0, 0, dev->width(), dev->height());
  }
  const bool printing = dev && (dev->devType() == QInternal::Printer || dev->devType() == QInternal::Picture);
  if (printing || rect_.isEmpty()) return;
  image_ = QImage(rect_.size(), QImage::Format_RGB32);
  image_.fill(Qt::black);
  own_.begin(&image_);
  own_.setFont(target_->font());
  own_.setPen(target_->pen());
  own_.setBrush(target_->brush());
  own_.setBackground(target_->background());
  // Callers keep using target coordinates: with the area at (10, 20), the point (15, 25) lands on
  // image pixel (5, 5).
  own_.translate(-rect_.topLeft());
  dc_ = &own_;
  offscreen_ = true;
}

CMemoryDC::~CMemoryDC() {
  if (!offscreen_) return;
  own_.end();
  target_->drawImage(rect_.topLeft(), image_);
}

void CMemoryDC::FillSolid(const QColor& c) { dc_->fillRect(rect_, c); }

void CMemoryDC::CopyFrom(const QImage& content) {
  if (offscreen_) {
    own_.drawImage(rect_.topLeft(), content, rect_);
  }
}

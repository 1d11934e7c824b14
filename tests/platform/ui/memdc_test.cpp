/*
 * Checks a drawing buffer that stands in for a painter's target. Drawing goes to an off-screen
 * image in the target's coordinates and reaches the target when the buffer is destroyed, so each
 * off-screen test closes an inner block before it ends the painter and reads pixels. A painter on
 * a recording device gets no buffer.
 */
#include <ui/memdc.h>

#include <gtest/gtest.h>

#include <QPicture>

#include <testsupport/gui_test.h>

namespace {
TEST(MemoryDC, DrawsOffScreenInTargetCoordinatesAndCopiesOnDestruction) {
  ZtTestApp();
  QImage screen(100, 60, QImage::Format_RGB32);
  screen.fill(Qt::white);
  QPainter target(&screen);
  const QRect area(20, 10, 50, 30);
  {
    CMemoryDC dc(&target, &area);
    ASSERT_TRUE(dc.IsOffscreen());
    dc.FillSolid(Qt::blue);
    dc->fillRect(QRect(20, 10, 5, 5), Qt::red);  // the target's own coordinates
    dc->fillRect(QRect(0, 0, 10, 10), Qt::green);  // outside the rectangle: lost
    EXPECT_EQ(QColor(screen.pixel(30, 20)), QColor(Qt::white));  // nothing copied yet
  }
  target.end();
  EXPECT_EQ(QColor(screen.pixel(21, 11)), QColor(Qt::red));
  EXPECT_EQ(QColor(screen.pixel(40, 25)), QColor(Qt::blue));
  EXPECT_EQ(QColor(screen.pixel(5, 5)), QColor(Qt::white));
  EXPECT_EQ(QColor(screen.pixel(80, 50)), QColor(Qt::white));
}

TEST(MemoryDC, CopiesTheTargetContentAndUsesTheClipBox) {
  ZtTestApp();
  QImage screen(40, 40, QImage::Format_RGB32);
  screen.fill(Qt::yellow);
  QPainter target(&screen);
  // No rectangle is passed below, so the buffer takes its area from this clip.
  target.setClipRect(QRect(10, 10, 10, 10));
  {
    CMemoryDC dc(&target);
    EXPECT_EQ(dc.rect(), QRect(10, 10, 10, 10));
    // Brings the yellow pixels into the buffer first, since its whole area is copied back over the
    // target later.
    dc.CopyFrom(screen);
    dc->fillRect(QRect(15, 15, 2, 2), Qt::black);
  }
  target.end();
  EXPECT_EQ(QColor(screen.pixel(12, 12)), QColor(Qt::yellow));
  EXPECT_EQ(QColor(screen.pixel(15, 15)), QColor(Qt::black));
}

TEST(MemoryDC, RecordingTargetsAreDrawnDirectly) {
  ZtTestApp();
  QPicture picture;
  QPainter target(&picture);
  const QRect area(0, 0, 10, 10);
  // A QPicture stores drawing commands instead of pixels, so the object hands out the target
  // painter itself and has no image.
  CMemoryDC dc(&target, &area);
  EXPECT_FALSE(dc.IsOffscreen());
  EXPECT_EQ(static_cast<QPainter*>(dc), &target);
  EXPECT_EQ(dc.image(), nullptr);
}
}  // namespace

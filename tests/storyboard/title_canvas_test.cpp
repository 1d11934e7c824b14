// The title layout canvas: zoom steps and scroll bars, moving the text,
// scaling it by a corner, measuring lines, the font dialog's style.
#include "storyboard_fixture.h"

#include <storyboard/TitleCanvas.h>

#include <QFontMetrics>
#include <QFontDialog>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

namespace {

// Drives a CTitleCanvas shown at a fixed size and reads back its zoom, text box, anchor and font.
// SetUp lays out the same text before each test, and a test repeats Relayout in its loops because
// a drag or a font choice leaves the canvas changed. Gestures arrive either as PressAt, DragTo and
// Release in frame units, or as Qt events on the viewport in pixels. Frame units count upwards
// from the lower edge, so a box's top is larger than its bottom. Expected text sizes are measured
// with QFontMetrics rather than written down, as they depend on the installed font.
class TitleCanvasTest : public ::testing::Test, private WithTestApp {
 protected:
  void SetUp() override {
    canvas.resize(364, 244);  // a viewport of 360 x 240 inside the border
    canvas.show();
    // A new canvas starts at step 0, so this brings it to step 2, the 100 % view that the pixel
    // arithmetic in the mouse test relies on.
    canvas.ZoomDefault();
    canvas.Relayout("Title", "DejaVu Sans", 50, false, false, false, 0xFFFFFF, 320, 240);
  }
  QPoint Centre() const {
    const CTitleCanvas::Box& b = canvas.TextBox();
    return {(b.left + b.right) / 2, (b.bottom + b.top) / 2};
  }
  // Sized in pixels, not points, so the result does not depend on the screen's resolution and can
  // be compared with frame units.
  int LineHeight(int size) const {
    QFont f("DejaVu Sans");
    f.setPixelSize(size);
    return QFontMetrics(f).height();
  }
  int Advance(const QString& s, int size) const {
    QFont f("DejaVu Sans");
    f.setPixelSize(size);
    return QFontMetrics(f).horizontalAdvance(s);
  }
  CTitleCanvas canvas;
};

// Steps run from 0 to 4. A zoom call returns 1 when it moves and 0 when it is already at the end,
// so the fifth ZoomIn is refused and leaves step 4 in place.
TEST_F(TitleCanvasTest, ZoomStepsAreRefusedAtTheirEndsAndScrollOnlyWhenLarger) {
  CTitleCanvas fresh;
  EXPECT_EQ(fresh.Zoom(), 0);  // 50 %
  EXPECT_EQ(fresh.ZoomOut(), 0);
  for (int step = 1; step <= 4; ++step) EXPECT_EQ(fresh.ZoomIn(), 1) << step;
  EXPECT_EQ(fresh.ZoomIn(), 0);
  EXPECT_EQ(fresh.Zoom(), 4);
  EXPECT_EQ(fresh.ZoomDefault(), 1);
  EXPECT_EQ(fresh.Zoom(), 2);

  struct Case {
    int zoom;
    bool scrolls;
  } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true}};
  for (const Case& c : cases) {
    // Each case starts from step 2, so at most one of the two loops runs: case 4 zooms in twice,
    // case 0 zooms out twice.
    canvas.ZoomDefault();
    while (canvas.Zoom() < c.zoom) canvas.ZoomIn();
    while (canvas.Zoom() > c.zoom) canvas.ZoomOut();
    // Lets pending layout events arrive before the viewport and the scroll ranges are read.
    QCoreApplication::processEvents();
    const QSize client = canvas.viewport()->size();
    const int h = canvas.horizontalScrollBar()->maximum(), v = canvas.verticalScrollBar()->maximum();
    if (c.scrolls) {
      // A scroll range is the part of the enlarged picture that does not fit. A factor of 1.5 on
      // 360 pixels would give 540 - 360 = 180. The product is cut to an integer before the
      // subtraction.
      EXPECT_EQ(h, static_cast<int>(client.width() * canvas.ZoomFactor()) - client.width()) << c.zoom;
      EXPECT_EQ(v, static_cast<int>(client.height() * canvas.ZoomFactor()) - client.height()) << c.zoom;
    } else {
      EXPECT_LE(h, 1) << c.zoom;
      EXPECT_LE(v, 1) << c.zoom;
    }
  }
  // At 100 % the frame fills the client area's width or height in the
  // movie's shape (4:3), centred.
  canvas.ZoomDefault();
  QCoreApplication::processEvents();
  // The upper left corner of the frame is (0, FrameHeight), as frame units grow upwards while
  // device pixels grow downwards.
  const QPointF tl = canvas.ToDevice(QPointF(0, canvas.FrameHeight()));
  const QPointF br = canvas.ToDevice(QPointF(canvas.FrameWidth(), 0));
  const double vw = canvas.viewport()->width(), vh = canvas.viewport()->height();
  EXPECT_NEAR((br.x() - tl.x()) / (br.y() - tl.y()), 4.0 / 3.0, 0.01);
  // One dimension is enough: in 360 x 240 the height limits the picture, which becomes 320 x 240
  // and leaves a margin of 20 pixels on the left and right.
  EXPECT_TRUE(std::abs(br.x() - tl.x() - vw) < 1.0 || std::abs(br.y() - tl.y() - vh) < 1.0);
  EXPECT_NEAR(tl.x(), vw - br.x(), 1.0);
  EXPECT_NEAR(tl.y(), vh - br.y(), 1.0);
  // The wheel zooms.
  QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  // An angle of 120 is one wheel notch. sendEvent delivers at once, so the step can be read on the
  // next line: 2 becomes 3.
  QCoreApplication::sendEvent(canvas.viewport(), &up);
  EXPECT_EQ(canvas.Zoom(), 3);
}

// The large deltas run into the limits and the last row stays free of them: 320 + 30 = 350 and 240
// - 20 = 220. A negative y delta moves the text down.
TEST_F(TitleCanvasTest, MovingStopsHalfAFrameBeyondEachEdge) {
  struct Case {
    QPoint delta;
    int x, y;
  } cases[] = {
      {{100000, 0}, 1075, 240},   // 3W/2 - 5 for W = 720
      {{-100000, 0}, -355, 240},  // 5 - W/2
      {{0, 100000}, 320, 715},    // 3H/2 - 5
      {{0, -100000}, 320, -235},  // 5 - H/2
      {{30, -20}, 350, 220},
  };
  for (const Case& c : cases) {
    // The drag of the previous row leaves the text at its limit, so each row needs the starting
    // anchor back.
    canvas.Relayout("Title", "DejaVu Sans", 50, false, false, false, 0xFFFFFF, 320, 240);
    const QPoint from = Centre();
    // The centre of the box is away from the corner handles, which is why the press selects Moving
    // and not a corner mode.
    canvas.PressAt(from);
    ASSERT_EQ(canvas.EditMode(), CTitleCanvas::Moving);
    canvas.DragTo(from + c.delta);
    canvas.Release();
    EXPECT_EQ(canvas.GetX(), c.x) << c.delta.x() << "," << c.delta.y();
    EXPECT_EQ(canvas.GetY(), c.y) << c.delta.x() << "," << c.delta.y();
    EXPECT_EQ(canvas.EditMode(), CTitleCanvas::Idle);
  }
}

TEST_F(TitleCanvasTest, TheMouseDragsTheTextInFrameUnits) {
  // 360 x 240 pixels show the 720 x 480 frame in a 4:3 box of 320 x 240:
  // one pixel is 2.25 units across and two units down.
  ASSERT_EQ(canvas.viewport()->size(), QSize(360, 240));
  const QPoint start = canvas.ToDevice(Centre()).toPoint();
  QTest::mousePress(canvas.viewport(), Qt::LeftButton, Qt::NoModifier, start);
  QTest::mouseMove(canvas.viewport(), start + QPoint(20, 10));
  QTest::mouseRelease(canvas.viewport(), Qt::LeftButton, Qt::NoModifier, start + QPoint(20, 10));
  // 20 pixels to the right are 20 x 2.25 = 45 units, so 320 becomes 365. 10 pixels down are 20
  // units, taken off y: 240 becomes 220.
  EXPECT_EQ(canvas.GetX(), 365);
  EXPECT_EQ(canvas.GetY(), 220);
  EXPECT_EQ(canvas.EditMode(), CTitleCanvas::Idle);
}

TEST_F(TitleCanvasTest, CornerDragsKeepTheBoxAtLeastSixteenUnitsAndScaleTheFont) {
  struct Case {
    int mode;
    QPoint delta;
    bool narrow;  // the box ends 16 wide (else 16 high)
  } cases[] = {
      {CTitleCanvas::UpperLeft, {5000, 0}, true},
      {CTitleCanvas::LowerLeft, {5000, 0}, true},
      {CTitleCanvas::UpperRight, {-5000, 0}, true},
      {CTitleCanvas::LowerRight, {-5000, 0}, true},
      {CTitleCanvas::UpperLeft, {0, -5000}, false},
      {CTitleCanvas::LowerRight, {0, 5000}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    canvas.Relayout("Title", "DejaVu Sans", 50, false, false, false, 0xFFFFFF, 320, 240);
    // A copy, because DragTo changes the live box and the untouched dimension is compared with
    // this one afterwards.
    const CTitleCanvas::Box b = canvas.TextBox();
    const QPoint corner = c.mode == CTitleCanvas::UpperLeft    ? QPoint(b.left, b.top)
                          : c.mode == CTitleCanvas::LowerLeft  ? QPoint(b.left, b.bottom)
                          : c.mode == CTitleCanvas::UpperRight ? QPoint(b.right, b.top)
                                                               : QPoint(b.right, b.bottom);
    // Just outside the box, on the handle.
    const QPoint press = corner + QPoint(corner.x() == b.left ? -2 : 2, corner.y() == b.top ? 2 : -2);
    // The point lies two units outside the corner both across and up or down. A press inside the
    // box would move the text instead.
    canvas.PressAt(press);
    ASSERT_EQ(canvas.EditMode(), c.mode);
    canvas.DragTo(press + c.delta);
    const CTitleCanvas::Box& after = canvas.TextBox();
    if (c.narrow) {
      EXPECT_EQ(after.Width(), CTitleCanvas::kMinBox);
      // The drag had no vertical part, so the height must stay although the font shrank.
      EXPECT_EQ(after.Height(), b.Height());
      // The font: the largest height at which "Title" fits 16 units.
      const int h = canvas.GetFontSize();
      // The two checks enclose the size: h fits and h + 1 does not.
      EXPECT_LE(Advance("Title", h), 16);
      EXPECT_GT(Advance("Title", h + 1), 16);
    } else {
      EXPECT_EQ(after.Height(), CTitleCanvas::kMinBox);
      EXPECT_EQ(after.Width(), b.Width());
    }
    // The anchor follows the left and upper edges.
    const bool left = c.mode == CTitleCanvas::UpperLeft || c.mode == CTitleCanvas::LowerLeft;
    // Dragging a right corner leaves x at 320. Dragging the lower right corner also leaves the top
    // edge, and so y, at 240.
    EXPECT_EQ(canvas.GetX(), left ? after.left : 320);
    EXPECT_EQ(canvas.GetY(), c.mode == CTitleCanvas::LowerRight ? 240 : after.top);
    canvas.Release();
    EXPECT_EQ(canvas.EditMode(), CTitleCanvas::Idle);
  }
}

TEST_F(TitleCanvasTest, MeasuringFitsTheWidestLineNotTheTextLength) {
  QFont font("DejaVu Sans");
  font.setPixelSize(50);
  const QString forty(40, QChar('W'));
  // The members are left, bottom, right and top, so this box is 400 wide and 50 high. Forty
  // characters then have ten units each, and the width decides the size, not the height.
  const CTitleCanvas::Box box{0, 0, 400, 50};
  const int h = CTitleCanvas::MeasureLines(box, forty, font);
  EXPECT_LT(h, 39);  // a 40-character title shrinks below its length
  EXPECT_LE(Advance(forty, h), 400);
  EXPECT_GT(Advance(forty, h + 1), 400);
  // The widest of several lines counts; an empty line measures as "_".
  const int two = CTitleCanvas::MeasureLines(box, "Hi\r\n" + forty, font);
  EXPECT_EQ(two, h);
  // A box too small for the text still gives size 1, never zero.
  EXPECT_EQ(CTitleCanvas::MeasureLines(CTitleCanvas::Box{0, 0, 1, 1}, "abc", font), 1);

  // Boxes: an empty text is as large as "_", an empty second line adds a line.
  canvas.Relayout("", "DejaVu Sans", 40, false, false, false, 0, 100, 200);
  // The anchor is the upper left corner: x is the left edge, y the top, and the box extends
  // downwards from 200 by one line height.
  EXPECT_EQ(canvas.TextBox(), (CTitleCanvas::Box{100, 200 - LineHeight(40), 100 + Advance("_", 40), 200}));
  canvas.Relayout("Wide\r\n", "DejaVu Sans", 40, false, false, false, 0, 100, 200);
  EXPECT_EQ(canvas.TextBox(), (CTitleCanvas::Box{100, 200 - 2 * LineHeight(40), 100 + Advance("Wide", 40), 200}));
}

TEST_F(TitleCanvasTest, TheFontDialogsStyleDecidesBold) {
  struct Case {
    bool boldBefore;
    bool accepted;
    QFont::Weight chosen;
    int boldAfter;
  } cases[] = {
      {true, true, QFont::Normal, 0},   // regular style: not bold
      {true, true, QFont::Bold, 1},     // unchanged: stays bold
      {false, true, QFont::Black, 1},
      {true, false, QFont::Normal, 1},  // cancelled: nothing changes
  };
  for (const Case& c : cases) {
    canvas.Relayout("Title", "DejaVu Sans", 50, c.boldBefore, false, false, 0xFFFFFF, 320, 240);
    // Relayout was given white. Black differs from both that and the red the dialog stub writes,
    // so a cancelled choice can be told from an accepted one.
    canvas.SetTextColor(0);
    QFont seen;
    // Stands in for the dialog. It writes the font and colour even when it returns false, so the
    // canvas has to discard them by itself on a cancel.
    canvas.m_chooseFont = [&](QFont& font, COLORREF& color) {
      seen = font;
      font.setWeight(c.chosen);
      font.setPixelSize(33);
      color = 0x0000FF;
      return c.accepted;
    };
    canvas.ChooseFont();
    // The font handed to the dialog must already carry the canvas's current weight and size,
    // otherwise confirming it unchanged would alter the title.
    EXPECT_EQ(seen.weight(), c.boldBefore ? QFont::Bold : QFont::Normal);
    EXPECT_EQ(seen.pixelSize(), 50);
    EXPECT_EQ(canvas.GetBold(), c.boldAfter) << c.chosen;
    EXPECT_EQ(canvas.GetFontSize(), c.accepted ? 33 : 50);
    EXPECT_EQ(canvas.GetTextColor(), c.accepted ? 0x0000FFu : 0u);
  }
  // A double click opens it too.
  int opened = 0;
  // The previous stub refers to variables of the finished loop, so it must be replaced before the
  // dialog is opened again. This one counts and then answers as cancelled.
  canvas.m_chooseFont = [&](QFont&, COLORREF&) { return ++opened, false; };
  // At 100 % the frame starts 20 pixels from the left, so this point is outside it: the double
  // click need not hit the text.
  QTest::mouseDClick(canvas.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(opened, 1);
}

// The limit is 31 UTF-16 units. Thirty letters and the emoji make 32, and a cut at 31 would split
// the emoji's pair, so it is dropped whole and 30 units remain. The accented letter takes two
// bytes in UTF-8 but counts once.
TEST(TitleCanvasFaceName, LongNamesAreCutBetweenCharacters) {
  ZtTestApp();
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
  struct Case {
    QString face, fitted;
  } cases[] = {
      {"DejaVu Sans", "DejaVu Sans"},
      {QString(31, 'a'), QString(31, 'a')},
      {QString(40, 'a'), QString(31, 'a')},
      {QString(40, QChar(0xE9)), QString(31, QChar(0xE9))},
      {QString(30, 'a') + emoji + "bc", QString(30, 'a')},
  };
  for (const Case& c : cases) {
    const QString fitted = CTitleCanvas::FitFaceName(c.face);
    EXPECT_EQ(fitted, c.fitted);
    // Half a surrogate pair has no UTF-8 form and would come back as a replacement character.
    EXPECT_EQ(QString::fromUtf8(fitted.toUtf8()), fitted);  // whole characters only
  }
}

}  // namespace

namespace {
TEST_F(TitleCanvasTest, ConfirmingTheSystemFontDialogUnchangedKeepsTheFont) {
  canvas.Relayout("Title", "DejaVu Sans", 50, true, false, true, 0xFFFFFF, 320, 240);
  canvas.SetTextColor(0x00FF00);
  QString title;
  // ChooseFont blocks while the dialog is open, so the dialog has to be answered from a timer that
  // fires inside its event loop.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [&title, timer] {
    // The first ticks may come before the dialog is up. The cast then gives null and the timer
    // tries again.
    if (auto* d = qobject_cast<QFontDialog*>(QApplication::activeModalWidget())) {
      timer->stop();
      // The timer is still emitting its signal here, so it is deleted later from the event loop
      // and not directly.
      timer->deleteLater();
      title = d->windowTitle();
      d->grab().save(QString(ZT_SCREENSHOT_DIR) + "/title_font_dialog.png");
      d->accept();
    }
  });
  timer->start();
  canvas.ChooseFont();
  // Shows that the dialog really appeared. Without this, the unchanged values below would prove
  // nothing.
  EXPECT_FALSE(title.isEmpty());
  EXPECT_EQ(canvas.GetFaceName(), "DejaVu Sans");
  EXPECT_EQ(canvas.GetFontSize(), 50);
  EXPECT_EQ(canvas.GetBold(), 1);
  EXPECT_EQ(canvas.GetItalic(), 1);
  EXPECT_EQ(canvas.GetTextColor(), 0x00FF00u);
}
}  // namespace

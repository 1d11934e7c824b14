/*
 * Drives the skinned controls as a user would and checks their state, their painted pixels and the
 * messages they give their parent. Images come from WriteBmp() files or, for the range slider,
 * from bitmap ids. QTest supplies the mouse events, Grab() renders a control into an image whose
 * pixels are sampled, and a MessageRecorder parent collects window messages for Only() to filter
 * by type. The range slider tests call Drain() before they read those messages. Sample points and
 * expected values depend on the sizes each test sets, so change them together.
 */
#include <controls/HsiRangeBox.h>
#include <controls/InfoPanel.h>
#include <controls/ProgressButton.h>
#include <controls/SkinButton.h>
#include <controls/Sliders.h>

#include <gtest/gtest.h>

#include <QTest>

#include "bmp_fixture.h"
#include <testsupport/gui_test.h>

namespace {
class Controls : public ::testing::Test {
 protected:
  void SetUp() override { ZtTestApp(); }
};

// Two 24-bit buttons of equal size must end up with one image list, while the 32-bit one gets its
// own even though its size matches.
TEST_F(Controls, SkinButtonsShareImageListsBySizeAndDepth) {
  const QString a = WriteBmp("a24.bmp", Solid(40, 30, Qt::red), 24);
  const QString b = WriteBmp("b24.bmp", Solid(40, 30, Qt::green), 24);
  const QString c = WriteBmp("c32.bmp", Solid(40, 30, Qt::blue), 32);
  // The list registry is global, so the test compares against its size at the start instead of an
  // absolute count.
  const qsizetype before = g_skinImageLists.size();
  // These two live on the heap so that the test can choose when each one gives up its reference.
  auto* one = new CSkinButton;
  auto* two = new CSkinButton;
  CSkinButton three;
  EXPECT_TRUE(one->LoadBitmapFiles(a, "", "", "", ""));
  EXPECT_TRUE(two->LoadBitmapFiles(b, "", "", "", ""));
  EXPECT_TRUE(three.LoadBitmapFiles(c, "", "", "", ""));
  ASSERT_EQ(one->m_pImageList, two->m_pImageList);
  EXPECT_EQ(one->m_pImageList->references, 2);
  EXPECT_NE(three.m_pImageList, one->m_pImageList);
  EXPECT_EQ(g_skinImageLists.size(), before + 2);
  CSkinImageList* shared = one->m_pImageList;
  delete one;
  EXPECT_EQ(shared->references, 1);
  EXPECT_TRUE(g_skinImageLists.contains(shared));
  // This drops the last reference, so from here the pointer serves only as a lookup key and must
  // not be dereferenced.
  delete two;
  EXPECT_FALSE(g_skinImageLists.contains(shared));
}

TEST_F(Controls, SkinButtonBadFilesLeaveItUnloaded) {
  const QString truncated = TestTmp() + "/truncated.bmp";
  {
    QFile f(WriteBmp("full.bmp", Solid(20, 20, Qt::red)));
    f.open(QIODevice::ReadOnly);
    const QByteArray all = f.readAll();
    QFile t(truncated);
    t.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // 40 bytes end inside the 54-byte header, so the file has a valid signature but no pixel data.
    t.write(all.left(40));
  }
  MessageRecorder parent;
  auto* b = new CSkinButton(&parent);
  b->resize(20, 20);
  EXPECT_FALSE(b->LoadBitmapFiles(TestTmp() + "/missing.bmp", "", "", "", ""));
  EXPECT_FALSE(b->LoadBitmapFiles(truncated, "", "", "", ""));
  EXPECT_FALSE(b->m_bLoaded);
  const QImage img = Grab(b);  // draws nothing, does not crash
  // Magenta is the background Grab() shows where a control paints nothing.
  EXPECT_EQ(QColor(img.pixel(10, 10)), QColor(Qt::magenta));
}

TEST_F(Controls, SkinButtonStatesAndMouse) {
  MessageRecorder parent;
  parent.show();
  auto* b = new CSkinButton(&parent);
  b->setGeometry(10, 10, 20, 20);
  b->show();
  // Only the first (normal) and fourth (down) images are given, so the other looks have to fall
  // back to the normal one.
  ASSERT_TRUE(b->LoadBitmapFiles(WriteBmp("n.bmp", Solid(20, 20, Qt::red)), "", "",
                                 WriteBmp("d.bmp", Solid(20, 20, Qt::blue)), ""));
  int clicks = 0;
  QObject::connect(b, &QAbstractButton::clicked, [&] { ++clicks; });
  auto colour = [&] { return QColor(Grab(b).pixel(10, 10)); };
  EXPECT_EQ(colour(), QColor(Qt::red));
  QTest::mouseMove(b, QPoint(10, 10));
  EXPECT_TRUE(b->m_bHover);
  EXPECT_EQ(colour(), QColor(Qt::red));  // no over image: the normal one
  b->SetState(2);
  EXPECT_EQ(colour(), QColor(Qt::blue));
  QTest::mouseMove(b, QPoint(11, 10));
  EXPECT_EQ(colour(), QColor(Qt::blue));  // a selected button keeps its down look under the mouse
  // The selected state has to be cleared first, so that the disabled look is tested from the
  // normal state and not from the down image.
  b->SetState(0);
  b->setEnabled(false);
  EXPECT_EQ(colour(), QColor(Qt::red));  // no inactive image
  b->setEnabled(true);
  // Press, leave while held, release outside: no click.
  QTest::mousePress(b, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  // The button is 20 by 20, so (40, 40) lies outside it: hover must end although the mouse button
  // is still held.
  QTest::mouseMove(b, QPoint(40, 40));
  EXPECT_FALSE(b->m_bHover);
  QTest::mouseRelease(b, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
  EXPECT_EQ(clicks, 0);
  QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(clicks, 1);
}

TEST_F(Controls, MaskRegionLeavesOutPureRedOnly) {
  QImage mask = Solid(10, 4, QColor(255, 0, 0));
  // One step away from the key colour already counts as solid, because the tolerance argument is
  // 0.
  mask.setPixel(2, 1, qRgb(254, 0, 0));
  for (int x = 4; x < 7; ++x) mask.setPixel(x, 2, qRgb(0, 0, 0));
  const QRegion r = CSkinButton::BitmapToRegion(mask, RGB(255, 0, 0), 0);
  EXPECT_TRUE(r.contains(QPoint(2, 1)));
  EXPECT_TRUE(r.contains(QPoint(5, 2)));
  EXPECT_FALSE(r.contains(QPoint(0, 0)));
  EXPECT_FALSE(r.contains(QPoint(3, 1)));
  // The solid pixels span x 2 to 6 and y 1 to 2, hence a width of 5 and a height of 2.
  EXPECT_EQ(r.boundingRect(), QRect(2, 1, 5, 2));
  // More than 2000 runs still make one region of all of them.
  QImage stripes = Solid(3000, 2, QColor(255, 0, 0));
  // Black at each even x of row 0 gives 1500 one-pixel runs that cannot merge, the last at x 2998.
  // Row 1 stays red and adds nothing.
  for (int x = 0; x < 3000; x += 2) stripes.setPixel(x, 0, qRgb(0, 0, 0));
  const QRegion many = CSkinButton::BitmapToRegion(stripes, RGB(255, 0, 0), 0);
  EXPECT_EQ(many.rectCount(), 1500);
  EXPECT_TRUE(many.contains(QPoint(2998, 0)));
  EXPECT_FALSE(many.contains(QPoint(2999, 0)));
  EXPECT_TRUE(CSkinButton::BitmapToRegion(QImage(), 0, 0).isEmpty());
}

// A horizontal hue slider as the skin loader sets it up.
struct HueSlider {
  MessageRecorder parent;
  CRangeSlider* s;
  HueSlider() {
    s = new CRangeSlider(&parent);
    // The id comes back as wParam in the slider's messages, which is how a parent tells its
    // sliders apart.
    SetDlgCtrlID(s, 20245);
    s->SetChannelBitmaps(10264, 10267, FALSE, 0xFF000000u, 0, 0);
    s->SetThumbBitmaps(10286, 10287, FALSE, 0xFF000000u, 0, 0);
    s->SetRange(0, 360);
    s->SetMinGap(16);
    parent.show();
    s->show();
  }
};

TEST_F(Controls, RangeSliderDragsStopAtTheMinimumGap) {
  HueSlider h;
  // The test never resizes the slider. With 200 pixels for 360 positions, one pixel is 1.8
  // positions, so pixel 100 is position 180.
  EXPECT_EQ(h.s->size(), QSize(200, 12));
  EXPECT_EQ(h.s->PosToPixel(360), 200);
  EXPECT_EQ(h.s->PixelToPos(100), 180);
  h.s->SetHighPos(180);  // high pixel 100
  QTest::mousePress(h.s, Qt::LeftButton, Qt::NoModifier, QPoint(2, 6));
  EXPECT_EQ(h.s->DraggedThumb(), 1);
  // The mouse goes past the high thumb at pixel 100, yet the low thumb has to stop 16 pixels short
  // of it, at 84. The gap is counted in pixels, not in positions.
  QTest::mouseMove(h.s, QPoint(150, 6));
  EXPECT_EQ(h.s->PosToPixel(h.s->GetLowPos()), 100 - 16);
  QTest::mouseRelease(h.s, Qt::LeftButton, Qt::NoModifier, QPoint(150, 6));
  Drain();
  // A drag may report several moves, so only the last one is compared with the final position; the
  // done message must come exactly once.
  const auto moving = h.parent.Only(WM_RANGE_LOW_MOVING);
  ASSERT_FALSE(moving.empty());
  EXPECT_EQ(moving.back().wParam, 20245u);
  EXPECT_EQ(moving.back().lParam, h.s->GetLowPos());
  ASSERT_EQ(h.parent.Only(WM_RANGE_LOW_DONE).size(), 1u);
  EXPECT_TRUE(h.parent.Only(WM_RANGE_HIGH_DONE).empty());
}

TEST_F(Controls, RangeSliderOverlapPicksTheHighThumbAndEmptyPressesPostNothing) {
  HueSlider h;
  h.s->SetLowPos(90);
  // Position 95 is about pixel 53, only 3 pixels from the low thumb. The minimum gap limits drags
  // but not the setters, which makes this overlap possible.
  h.s->SetHighPos(95);  // thumbs overlap around pixel 50..53
  QTest::mousePress(h.s, Qt::LeftButton, Qt::NoModifier, QPoint(51, 6));
  EXPECT_EQ(h.s->DraggedThumb(), 2);
  QTest::mouseRelease(h.s, Qt::LeftButton, Qt::NoModifier, QPoint(51, 6));
  Drain();
  EXPECT_EQ(h.parent.Only(WM_RANGE_HIGH_DONE).size(), 1u);
  // Clearing the record lets the checks below see only what the press on the bare channel causes.
  h.parent.messages.clear();
  QTest::mousePress(h.s, Qt::LeftButton, Qt::NoModifier, QPoint(150, 6));
  EXPECT_EQ(h.s->DraggedThumb(), 0);
  QTest::mouseMove(h.s, QPoint(160, 6));
  QTest::mouseRelease(h.s, Qt::LeftButton, Qt::NoModifier, QPoint(160, 6));
  Drain();
  EXPECT_TRUE(h.parent.messages.empty());
  // Disabled: all mouse input is ignored.
  h.s->EnableDrag(FALSE);
  // The same point grabbed the high thumb earlier, so silence here comes from the disabled drag
  // and not from a miss.
  QTest::mousePress(h.s, Qt::LeftButton, Qt::NoModifier, QPoint(51, 6));
  QTest::mouseMove(h.s, QPoint(190, 6));
  QTest::mouseRelease(h.s, Qt::LeftButton, Qt::NoModifier, QPoint(190, 6));
  Drain();
  EXPECT_TRUE(h.parent.messages.empty());
  EXPECT_EQ(h.s->GetHighPos(), 95);
}

TEST_F(Controls, RangeSliderLimitsAndPainting) {
  HueSlider h;
  h.s->SetLowPos(-50);
  EXPECT_EQ(h.s->GetLowPos(), 0);
  h.s->SetHighPos(999);
  EXPECT_EQ(h.s->GetHighPos(), 360);
  // Narrowing the range pulls a thumb along when it falls outside: high goes from 360 to 300, and
  // below low goes from 0 to 10.
  h.s->SetMaximum(300);
  EXPECT_EQ(h.s->GetHighPos(), 300);
  h.s->SetMinimum(10);
  EXPECT_EQ(h.s->GetLowPos(), 10);
  h.s->SetRange(0, 360);
  h.s->SetLowPos(90);
  h.s->SetHighPos(270);  // pixels 50 and 150
  const QImage img = Grab(h.s);
  EXPECT_EQ(QColor(img.pixel(30, 6)), QColor(0x60, 0x60, 0x60));  // outside the range: first image
  EXPECT_NE(QColor(img.pixel(100, 6)), QColor(0x60, 0x60, 0x60));  // inside: the second image
  // The thumbs sit on the inner sides of their pixels: low covers pixels from 50 rightwards, high
  // covers pixels leftwards from 150. Hence the samples at 52 and 147.
  EXPECT_EQ(QColor(img.pixel(52, 6)), QColor(0xF0, 0xF0, 0xF0));  // low thumb after its pixel
  EXPECT_EQ(QColor(img.pixel(147, 6)), QColor(0xF0, 0xF0, 0xF0));  // high thumb before its pixel
  EXPECT_FALSE(h.s->SetChannelBitmaps(4711, 0, FALSE, 0, 0, 0));
}

TEST_F(Controls, SkinSliderModeOneKeepsItsThumbInside) {
  MessageRecorder parent;
  auto* s = new CSkinSlider(&parent);
  s->resize(108, 10);
  // The range is 4 wider at both ends than the positions the thumb can take, so -4 is held at 0
  // and 200 at 100.
  s->SetRange(-4, 104);
  s->SetLevel(104);
  s->LoadBitmapFiles(WriteBmp("chan.bmp", Solid(216, 10, Qt::darkGray)), WriteBmp("thumb.bmp", Solid(6, 10, Qt::white)), 1);
  ASSERT_TRUE(s->IsLoaded());
  s->SetPos(-4);
  EXPECT_EQ(s->GetPos(), 0);
  s->SetPos(200);
  EXPECT_EQ(s->GetPos(), 100);
  parent.show();
  s->show();
  Grab(s);  // lays out the thumb rectangle
  QTest::mousePress(s, Qt::LeftButton, Qt::NoModifier, QPoint(0, 5));
  const auto scroll = parent.Only(WM_HSCROLL);
  ASSERT_EQ(scroll.size(), 1u);
  // The message carries the raw position under the mouse, -4, while GetPos() gives the limited 0.
  // Going through DWORD keeps the low 32 bits, so the negative value survives a wider wParam.
  EXPECT_EQ(static_cast<int>(static_cast<DWORD>(scroll[0].wParam)), -4);
  EXPECT_EQ(scroll[0].lParam, reinterpret_cast<LPARAM>(s));
  EXPECT_EQ(s->GetPos(), 0);
  CSkinSlider missing;
  missing.LoadBitmapFiles(WriteBmp("chan2.bmp", Solid(20, 10, Qt::red)), TestTmp() + "/nothumb.bmp", 1);
  EXPECT_FALSE(missing.IsLoaded());
}

TEST_F(Controls, InfoPanelTogglesAndReports) {
  MessageRecorder parent;
  auto* panel = new CInfoPanel(&parent);
  SetDlgCtrlID(panel, 1001);
  panel->setGeometry(0, 240, 110, 40);
  panel->setWindowTitle("12\n0.20 s");
  EXPECT_EQ(panel->ShownText(), "12\n0.20 s");
  panel->setEnabled(false);
  // The disabled placeholder follows the display mode: dashes for the number and time here,
  // timecode-like dashes after the click has switched the mode.
  EXPECT_EQ(panel->ShownText(), "---\n---");
  panel->setEnabled(true);
  QTest::mousePress(panel, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(panel->Mode(), 0);
  panel->setEnabled(false);
  EXPECT_EQ(panel->ShownText(), "-- : -- : -- : --\n-- : -- : -- : --");
  panel->setEnabled(true);
  // A left press and a right release each report once, with lParam 0 for left and 1 for right.
  // Neither needs its matching other half.
  QTest::mouseRelease(panel, Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  const auto clicks = parent.Only(WM_INFO_PANEL_CLICK);
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0], (RecordedMessage{WM_INFO_PANEL_CLICK, 1001, 0}));
  EXPECT_EQ(clicks[1].lParam, 1);
  const QImage img = Grab(panel);
  EXPECT_EQ(QColor(img.pixel(50, 20)), QColor(Qt::black));
}

TEST_F(Controls, TimeButtonTextAndBar) {
  CProgressButton b;
  b.resize(100, 10);
  // The bitmap holds two bars stacked, each the size of the button: the upper half is the empty
  // look, the lower half the filled one.
  QImage bar(100, 20, QImage::Format_RGB32);
  bar.fill(Qt::darkBlue);
  for (int y = 10; y < 20; ++y)
    for (int x = 0; x < 100; ++x) bar.setPixel(x, y, qRgb(0, 200, 0));
  const QString path = WriteBmp("progress.bmp", bar);
  EXPECT_EQ(Grab(&b).pixel(1, 1), QColor(Qt::magenta).rgb());  // nothing until loaded
  b.LoadBitmapFile(path);
  b.SetPos(10);
  // A position set without a time shows "Auto" instead of a clock text.
  EXPECT_EQ(b.Text(), "Auto");
  b.SetPosAndTime(50, 75, 150);
  EXPECT_EQ(b.Text(), " 1:15");
  const QImage img = Grab(&b);
  // At position 50 the left part is filled and the right part is not, so the samples near both
  // ends must differ.
  EXPECT_EQ(QColor(img.pixel(2, 1)), QColor(0, 200, 0));
  EXPECT_EQ(QColor(img.pixel(97, 1)), QColor(Qt::darkBlue));
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds. The hours field appears only when needed,
  // and minutes are then padded to two digits.
  b.SetPosAndTime(0, 3725, 4000);
  EXPECT_EQ(b.Text(), " 1:02:05");
  b.SetPosAndTime(0, 42, 60);
  EXPECT_EQ(b.Text(), " 0:42");
}

TEST_F(Controls, HsiBoxDragsANormalisedRectangleInsideItself) {
  MessageRecorder parent;
  auto* box = new CHsiRangeBox(&parent);
  box->setGeometry(0, 0, 100, 50);
  parent.show();
  box->show();
  QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, QPoint(60, 30));
  // Dragging up and left past the corner tests two rules at once: the edges are swapped into
  // order, and the mouse is held at 0. The start (60, 30) in a 100 by 50 box then becomes right
  // 60% and bottom 60%.
  QTest::mouseMove(box, QPoint(-20, -10));
  QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, QPoint(-20, -10));
  EXPECT_NEAR(box->GetLeftPercent(), 0.0, 1e-4);
  EXPECT_NEAR(box->GetRightPercent(), 60.0, 1e-4);
  EXPECT_NEAR(box->GetTopPercent(), 0.0, 1e-4);
  EXPECT_NEAR(box->GetBottomPercent(), 60.0, 1e-4);
  EXPECT_FLOAT_EQ(box->CenterX(), 30.0f);
  EXPECT_EQ(parent.Only(WM_HSI_RANGE_CHANGED).size(), 1u);
  // A click without movement: empty rectangle at the point, still reported.
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(10, 20));
  EXPECT_NEAR(box->GetLeftPercent(), 10.0, 1e-4);
  EXPECT_NEAR(box->GetRightPercent(), 10.0, 1e-4);
  // Centres are in pixels, unlike the edges: y 20 of 50 would be 40 percent.
  EXPECT_FLOAT_EQ(box->CenterY(), 20.0f);
  EXPECT_EQ(parent.Only(WM_HSI_RANGE_CHANGED).size(), 2u);
  // Reset with the centre at the left edge.
  box->SetCenterPercent(0, 50);
  box->ResetRange();
  EXPECT_NEAR(box->GetLeftPercent(), 0.0, 1e-4);
  EXPECT_NEAR(box->GetRightPercent(), 10.0, 1e-4);  // 0.2 x height = 10 pixels
  EXPECT_EQ(parent.Only(WM_HSI_RANGE_CHANGED).size(), 3u);
}

TEST_F(Controls, HsiBoxPaintsHuesAndAWrappedRange) {
  CHsiRangeBox box;
  box.resize(100, 50);
  // Left greater than right means the hue range wraps, giving one piece from 90 to 100 percent and
  // another from 0 to 10.
  box.SetLeftPercent(90);
  box.SetRightPercent(10);
  box.SetTopPercent(20);
  box.SetBottomPercent(80);
  const QImage img = Grab(&box);
  const QColor reddish(img.pixel(1, 40));
  EXPECT_GT(reddish.red(), reddish.blue());
  const QColor mid(img.pixel(66, 40));  // hue about 170: blue
  EXPECT_GT(mid.blue(), mid.red());
  // Row 30 lies between the top edge at 10 and the bottom edge at 40, so white here can only come
  // from a vertical edge.
  EXPECT_EQ(QColor(img.pixel(90, 30)), QColor(Qt::white));  // left edge of the right piece
  EXPECT_EQ(QColor(img.pixel(9, 30)), QColor(Qt::white));   // right edge of the left piece
  EXPECT_NE(QColor(img.pixel(50, 30)), QColor(Qt::white));  // between the pieces
}
}  // namespace

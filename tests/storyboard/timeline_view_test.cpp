/*
 * Runs the timeline widget with real mouse events and compares the selection, the frame order and
 * the pixels it paints. The view works on the model that sb owns, so clicks sent to the widget
 * show up in sb->Timeline() and the frame order. After frames are added the ruler has to be
 * measured again and the view synchronised before positions, scroll range or pixels can be
 * trusted. ThumbnailFetches and ThumbnailBytes let the tests watch how often pictures are read and
 * how much is kept.
 */
#include "storyboard_fixture.h"

#include <storyboard/FilterClip.h>
#include <storyboard/TimelineView.h>

#include <QScrollBar>
#include <QTest>

namespace {

class TimelineViewTest : public StoryboardTest {
 protected:
  void SetUp() override {
    // The storyboard has to exist before the view, which keeps a pointer to its timeline.
    StoryboardTest::SetUp();
    view = std::make_unique<CTimelineView>(&sb->Timeline());
    // The width decides how many frames are visible, and the thumbnail counts below depend on it.
    view->resize(1000, 152);
    view->show();
  }
  void TearDown() override {
    // The view goes before the storyboard whose timeline it points to.
    view.reset();
    StoryboardTest::TearDown();
  }
  // n frames in alternating colours so that they can be told apart.
  void AddColouredPictures(int n) {
    const QColor colours[] = {QColor(200, 40, 40), QColor(40, 160, 60), QColor(50, 80, 200), QColor(220, 180, 30)};
    for (int i = 1; i <= n; ++i) {
      // Four colours repeat, so frames 1, 5 and 9 are red and neighbours always differ.
      const std::string p = MakePicture(dir + "/" + std::to_string(i) + ".bmp", 160, 120, colours[(i - 1) % 4]);
      // A failing ASSERT in a helper leaves the helper but not the test that called it.
      ASSERT_NE(nullptr, sb->StoryBoard_UserClipPaste(p, sb->Timeline().GetClipTrack()->GetCount() + 1));
    }
    sb->Timeline().RulerSizeChange();
    view->Sync();
  }
  QPoint Middle(int frame) {
    // The tests use this as a position in the view, either before scrolling or after the bar is
    // back at 0.
    const RECT r = sb->Timeline().GetClipTrack()->GetAbsRect(Frame(frame));
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  }
  void Move(const QPoint& p, Qt::MouseButtons buttons, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    // The event is built by hand because a drag needs the held button in it. The button that
    // caused the event is none, as for any mouse move.
    QMouseEvent e(QEvent::MouseMove, p, view->mapToGlobal(p), Qt::NoButton, buttons, mods);
    QCoreApplication::sendEvent(view.get(), &e);
  }
  std::vector<int> Selected() {
    std::vector<int> out;
    for (CChartClip* c : sb->Timeline().m_selection) out.push_back(c->m_nIndex);
    return out;
  }
  void Screenshot(const char* name) {
    QDir().mkpath(ZT_SCREENSHOT_DIR);
    ASSERT_TRUE(Grab(view.get()).save(QString(ZT_SCREENSHOT_DIR) + "/" + name + ".png"));
  }

  std::unique_ptr<CTimelineView> view;
};

}  // namespace

TEST_F(TimelineViewTest, ClickShiftCtrlAndBandSelection) {
  AddColouredPictures(6);
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, Middle(2));
  EXPECT_EQ((std::vector<int>{2}), Selected());
  // Shift takes the range from the frame clicked before up to this one.
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ShiftModifier, Middle(5));
  EXPECT_EQ((std::vector<int>{2, 3, 4, 5}), Selected());
  // Ctrl switches a single frame: frame 3 is selected and drops out, and frame 6 below is added.
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ControlModifier, Middle(3));
  EXPECT_EQ((std::vector<int>{2, 4, 5}), Selected());
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ControlModifier, Middle(6));
  EXPECT_EQ((std::vector<int>{2, 4, 5, 6}), Selected());
  // The text names the first selected frame and the total, not the number of selected frames.
  EXPECT_EQ("2 / 6 Frame", sb->Timeline().m_strFrameText);
  EXPECT_EQ("2 / 6 Frame", host.controlTexts[20199].toStdString());

  // A rubber band from the empty space right of the frames back over 4 and 5.
  const QPoint start(Middle(6).x() + 150, Middle(6).y());
  // A press on empty space clears the selection before the band takes anything.
  QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, start);
  EXPECT_TRUE(Selected().empty());
  // Frames with an edge inside the band are taken.
  Move(QPoint(Middle(4).x(), start.y()), Qt::LeftButton);
  EXPECT_EQ((std::vector<int>{4, 5, 6}), Selected());
  // Going further left adds frame 3, whose right edge now lies inside the band.
  Move(QPoint(Middle(3).x() - 10, start.y()), Qt::LeftButton);
  EXPECT_EQ((std::vector<int>{3, 4, 5, 6}), Selected());
  view->repaint();
  Screenshot("timeline-band");
  QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(Middle(3).x() - 10, start.y()));
  // Releasing the button keeps what the band has selected.
  EXPECT_EQ((std::vector<int>{3, 4, 5, 6}), Selected());
}

TEST_F(TimelineViewTest, DraggingTwoFramesOntoTheRightHalfOfTheFifth) {
  AddColouredPictures(6);
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, Middle(2));
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ShiftModifier, Middle(3));
  // 30 pixels right of the middle is the right half, so the frames go behind frame 5.
  const QPoint drop(Middle(5).x() + 30, Middle(5).y());
  // The press is on one of the two selected frames and without a key, which keeps both for the
  // drag.
  QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, Middle(2));
  Move(drop, Qt::LeftButton);
  // The insertion marker shows at the right edge of frame 5.
  view->repaint();
  // The picture is taken while the button is still down, since the marker belongs to the drag.
  const QImage during = Grab(view.get());
  const RECT f5 = sb->Timeline().GetClipTrack()->GetAbsRect(Frame(5));
  EXPECT_EQ(QColor(72, 230, 247), during.pixelColor(f5.right - 2, Middle(5).y()));
  Screenshot("timeline-drag");
  QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, drop);
  EXPECT_EQ((std::vector<std::string>{"1", "4", "5", "2", "3", "6"}), Order());
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(0.2 * i, Starts()[static_cast<size_t>(i)], 1e-9);

  // Dragging onto the left half of the next frame changes nothing.
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, Middle(1));
  QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, Middle(1));
  // The left half of frame 2 means the gap between frames 1 and 2, where frame 1 already ends.
  Move(QPoint(Middle(2).x() - 20, Middle(2).y()), Qt::LeftButton);
  QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(Middle(2).x() - 20, Middle(2).y()));
  EXPECT_EQ((std::vector<std::string>{"1", "4", "5", "2", "3", "6"}), Order());
}

TEST_F(TimelineViewTest, TitleFramesCannotBeDragged) {
  AddColouredPictures(4);
  Frame(1)->m_bIntroTitle = 1;
  QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, Middle(1));
  Move(Middle(3), Qt::LeftButton);
  // The cursor refuses the drop while the drag is still going on.
  EXPECT_EQ(Qt::ForbiddenCursor, view->cursor().shape());
  QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, Middle(3));
  EXPECT_EQ((std::vector<std::string>{"1", "2", "3", "4"}), Order());
  // Shift-click from an ordinary frame onto the title frame selects it alone.
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, Middle(3));
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::ShiftModifier, Middle(1));
  EXPECT_EQ((std::vector<int>{1}), Selected());
}

TEST_F(TimelineViewTest, TwelveFramesWithThumbnailsThatAreFetchedOnce) {
  AddColouredPictures(12);
  ASSERT_TRUE(sb->InsertColorFrame(0x00C0FF, 12, 0.2, 1));
  Frame(3)->m_hTitleFilter = sb->AddFilterToClip(CFilterClip::Title, "title=Hi\n", sb->TrackTitle(), 0.4, 0.6);
  ASSERT_NE(nullptr, sb->AddAudioToFrame(MakeWav(dir + "/voice.wav", 0.6), 0.2, 0.8));
  sb->Timeline().RulerSizeChange();
  QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, Middle(2));
  view->Sync();
  // Painting twice must not fetch twice: the count checked below still covers one fetch per
  // picture.
  Grab(view.get());
  const QImage shot = Grab(view.get());
  Screenshot("storyboard-12-frames");
  // Thumbnail pixels: frame 1 red, frame 2 green, frame 13 the colour frame.
  const QPoint p1 = Middle(1) + QPoint(0, -20);
  EXPECT_EQ(QColor(200, 40, 40), shot.pixelColor(p1));
  EXPECT_EQ(QColor(40, 160, 60), shot.pixelColor(Middle(2) + QPoint(0, -20)));
  // One fetch per visible picture; scrolling back and forth fetches nothing again.
  EXPECT_EQ(11, view->ThumbnailFetches());
  view->ScrollBar()->setValue(300);
  Grab(view.get());
  const int fetches = view->ThumbnailFetches();
  EXPECT_EQ(13, fetches);
  view->ScrollBar()->setValue(0);
  Grab(view.get());
  view->ScrollBar()->setValue(300);
  Grab(view.get());
  EXPECT_EQ(fetches, view->ThumbnailFetches());
  EXPECT_EQ(2200, view->ScrollBar()->maximum());  // the ruler is 20 frames long at least
}

// A long storyboard scrolled from end to end keeps thumbnails within their
// budget; scrolling back reads the first ones again, with the right pixels.
TEST_F(TimelineViewTest, ThumbnailsStayWithinTheirBudgetAndComeBackOnScroll) {
  AddColouredPictures(400);
  QScrollBar* bar = view->ScrollBar();
  // Steps of a page pass over the whole storyboard, and the budget is checked after each painting,
  // not just at the end.
  for (int v = 0; v <= bar->maximum(); v += bar->pageStep()) {
    bar->setValue(v);
    Grab(view.get());
    ASSERT_LE(view->ThumbnailBytes(), CTimelineView::kThumbnailBudget);
  }
  const int fetches = view->ThumbnailFetches();
  // Every frame has been visible once, so there are at least as many fetches as frames.
  EXPECT_GE(fetches, 400);
  bar->setValue(0);
  const QImage shot = Grab(view.get());
  // The thumbnails of the first frames had been dropped to stay within the budget, so showing them
  // again takes new fetches.
  EXPECT_GT(view->ThumbnailFetches(), fetches);
  EXPECT_EQ(QColor(200, 40, 40), shot.pixelColor(Middle(1) + QPoint(0, -20)));
  EXPECT_EQ(QColor(40, 160, 60), shot.pixelColor(Middle(2) + QPoint(0, -20)));
  EXPECT_LE(view->ThumbnailBytes(), CTimelineView::kThumbnailBudget);
}

TEST_F(TimelineViewTest, EmptyStoryboardShowsTheHintAndRightClickAsksForTheMenu) {
  view->Sync();
  view->repaint();
  Screenshot("storyboard-empty");
  EXPECT_EQ(2200, view->ScrollBar()->maximum());
  // The click hits no frame, and one menu message with lParam 0 is expected.
  QTest::mouseClick(view.get(), Qt::RightButton, Qt::NoModifier, QPoint(300, 90));
  const auto menus = host.window.Only(WM_STORYBOARD_MENU);
  ASSERT_EQ(1u, menus.size());
  EXPECT_EQ(0, menus[0].lParam);
}

/*
 * Checks the numbers behind the timeline without a widget: time texts, ruler and scroll range,
 * frame widths, selection, menu states, and the records that tie frames to pictures. The
 * storyboard edits the frames, RulerSizeChange then works out the ruler and scroll range from
 * them, and the tests read the results from the model. Frames are 0.2 s long, and the tests start
 * at 100 pixels per frame.
 */
#include "storyboard_fixture.h"

#include <storyboard/FilterClip.h>

TEST(TimelineModel, TimeTextCountsSixtieths) {
  // The last field counts sixtieths of a second and not hundredths: 0.5 s is 30 and 0.4 s is 24.
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{1.5, "00:00:01.30"}, {3661, "01:01:01.00"}, {2.4, "00:00:02.24"}, {0, "00:00:00.00"}};
  for (const Case& c : cases) EXPECT_EQ(c.text, CTimelineModel::FormatTime(c.seconds)) << c.seconds;
}

TEST_F(StoryboardTest, RulerZoomAndFrameTexts) {
  CTimelineModel& t = sb->Timeline();
  t.RulerSizeChange();
  // An empty ruler is 20 frames long. The scroll range adds two more, (20 + 2) * 100 = 2200
  // pixels.
  EXPECT_EQ(20, t.m_nRulerLength);
  EXPECT_EQ(2200, t.ScrollMax());
  AddPictures(12);
  t.RulerSizeChange();
  t.ShowFrameInfo_SelectedClip();
  EXPECT_EQ("12 Frame", t.m_strFrameText);
  // Twelve frames of 0.2 s are 2.4 s, and 0.4 s is 24 sixtieths.
  EXPECT_EQ("Total 00:00:02.24", t.m_strTotalText);
  EXPECT_EQ("Select a Frame", host.controlTexts[20257].toStdString());
  AddPictures(0);
  for (int i = 0; i < 9; ++i) ASSERT_NE(nullptr, sb->StoryBoard_UserClipPaste(dir + "/1.bmp", t.GetClipTrack()->GetCount() + 1));
  t.RulerSizeChange();
  // 12 + 9 = 21 frames pass the minimum of 20, so from here on the ruler grows with the
  // storyboard.
  EXPECT_EQ(21, t.m_nRulerLength);
  EXPECT_EQ(23 * 100, t.ScrollMax());
  t.SetZoom(50);
  EXPECT_EQ(3, t.m_nZoomLevel);
  EXPECT_EQ(50, t.ThumbnailWidth());
  // The level stays at 3 although the width changes, so frame positions have to follow the zoom
  // value and not the level.
  t.SetZoom(60);
  EXPECT_EQ(3, t.m_nZoomLevel);
  EXPECT_EQ(60, Frame(2)->m_rect.left - Frame(1)->m_rect.left);
  // A frame three frames long takes three zoom widths.
  t.SetZoom(100);
  ASSERT_TRUE(sb->InsertColorFrame(0xFF, 0, 0.6, 3));
  t.RelayoutClipTrack();
  // Three frames of 100 pixels, and one more because a frame's rectangle is a pixel wider than its
  // share.
  EXPECT_EQ(301, Frame(1)->m_rect.right - Frame(1)->m_rect.left);
}

TEST_F(StoryboardTest, ATimelineLongerThanItsPixelsScrollsToItsEnd) {
  CTimelineModel& t = sb->Timeline();
  // 30 million frames at 100 pixels each: more pixels than an int holds.
  ASSERT_TRUE(sb->InsertColorFrame(0xFF, 0, 6e6, 30000000));
  t.RulerSizeChange();
  EXPECT_EQ(30000000, t.m_nTotalFrames);
  // 30 million frames would need 3,000,000,000 pixels, above the 2,147,483,647 an int can hold, so
  // the range is capped at 2,000,000,000.
  EXPECT_EQ(2000000000, t.ScrollMax());
  // This position still fits an int but lies past the cap, so it is pulled back to the end.
  t.SetScrollPos(2100000000);
  EXPECT_EQ(2000000000, t.m_nScrollPos);
  t.SetZoom(50);
  // At 50 pixels the range fits again and is exact: (30000000 + 2) * 50.
  EXPECT_EQ(1500000100, t.ScrollMax());
}

TEST_F(StoryboardTest, SelectionKeysAndTheMenuOfATitleFrame) {
  AddPictures(5);
  Frame(1)->m_bIntroTitle = 1;
  Frame(1)->m_hTitleFilter = sb->AddFilterToClip(CFilterClip::Title, "title=Intro\n", sb->TrackTitle(), 0, 0.2);
  Frame(5)->m_bEndingTitle = 1;
  // Title frames are left out when everything is selected.
  sb->SelectAllFrames();
  std::vector<int> selected;
  for (CChartClip* c : sb->Timeline().m_selection) selected.push_back(c->m_nIndex);
  EXPECT_EQ((std::vector<int>{2, 3, 4}), selected);
  // Moving on starts from the last selected frame, 4, and unlike selecting everything it may stop
  // on a title frame.
  sb->SelectNextFrame();
  EXPECT_EQ(5, sb->HighlightedFrame());
  sb->SelectPrevFrame();
  EXPECT_EQ(4, sb->HighlightedFrame());
  sb->SelectFirstFrame();
  EXPECT_EQ(1, sb->HighlightedFrame());
  // An id that is not in the menu comes back as a disabled item, so a check for disabled passes
  // for a missing entry too.
  auto state = [&](UINT id) {
    for (const StoryboardMenuItem& i : sb->GetStoryboardMenu())
      if (i.id == id) return i;
    return StoryboardMenuItem{0, false, {}};
  };
  // The intro title is selected now, which rules out these commands but leaves 30030 available.
  for (UINT id : {30016u, 30017u, 30019u, 30024u}) EXPECT_FALSE(state(id).enabled) << id;
  EXPECT_TRUE(state(30030).enabled);
  EXPECT_EQ("Edit Intro Title", state(30028).text);
  EXPECT_EQ("Edit Ending Title", state(30029).text);
  sb->SelectLastFrame();
  // One back from the ending title is frame 4, an ordinary frame, and the commands are available
  // again.
  sb->SelectPrevFrame();
  EXPECT_TRUE(state(30016).enabled);
  EXPECT_EQ("Add Text", state(30024).text);
  // This entry waits for copied frames: it is disabled here and enabled once OnCopyFrames has run.
  EXPECT_FALSE(state(30018).enabled);
  sb->OnCopyFrames();
  EXPECT_TRUE(state(30018).enabled);
}

// Appends, inserts and removals keep every frame's number its position, and
// one picture under names differing in case stays one registered picture
// until its last frame goes.
TEST_F(StoryboardTest, FrameNumbersAndPictureRecordsFollowEdits) {
  AddPictures(4);
  const std::string upper = dir + "/1.BMP";
  // The second value is the place of the new frame, and frames from there on move up. The paste at
  // place 1 renumbers the whole track.
  ASSERT_NE(nullptr, sb->StoryBoard_UserClipPaste(dir + "/1.bmp", 2));
  ASSERT_NE(nullptr, sb->StoryBoard_UserClipPaste(upper, 1));
  EXPECT_EQ((std::vector<std::string>{"1", "1", "1", "2", "3", "4"}), Order());
  EXPECT_EQ(sb->FrameSources().FindImageRecord(upper), sb->FrameSources().FindImageRecord(dir + "/1.bmp"));
  const size_t records = sb->FrameSources().ImageRecordCount();
  // Six frames share four records, since both spellings lead to the same one.
  EXPECT_EQ(4u, records);
  auto numbers = [&] {
    std::vector<int> out;
    for (const auto& c : sb->Timeline().GetClipTrack()->Clips()) out.push_back(c->m_nIndex);
    return out;
  };
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), numbers());
  SelectFrames({1, 2, 3});
  sb->DeleteSelectedFrames();
  EXPECT_EQ((std::vector<std::string>{"2", "3", "4"}), Order());
  EXPECT_EQ((std::vector<int>{1, 2, 3}), numbers());
  // No frame uses the picture any more, so it can be released under either spelling, and the other
  // spelling no longer finds it.
  EXPECT_TRUE(sb->FrameSources().ReleaseUnusedImageFile(upper));
  EXPECT_EQ(nullptr, sb->FrameSources().FindImageRecord(dir + "/1.bmp"));
  EXPECT_EQ(records - 1, sb->FrameSources().ImageRecordCount());
  // Pasting the picture again registers it anew, which brings the count back to four.
  ASSERT_NE(nullptr, sb->StoryBoard_UserClipPaste(dir + "/1.bmp", 2));
  EXPECT_EQ((std::vector<std::string>{"2", "1", "3", "4"}), Order());
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4}), numbers());
  EXPECT_EQ(records, sb->FrameSources().ImageRecordCount());
}

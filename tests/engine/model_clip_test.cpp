/*
 * Checks how clips behave, both as tracks and as children of tracks, when they are added, moved,
 * linked, filtered, converted, copied and destroyed. The tests start from one video and one audio
 * track with a fake 10 s file, edit through the Ztee functions or the clip's own methods, and read
 * the clip fields back. Links between clips steer moves and deletions, so several tests build the
 * links first and then edit one end. Where events matter, a render instance on the target records
 * them and has to exist before the edit.
 */
#include "model_fixture.h"

#include <engine/ZtFilter.h>

namespace model_test {
namespace {

class ClipTest : public TrackTest {
 protected:
  // SetUpTracks starts the engine itself before it creates the target, so the base SetUp is not
  // called here as well.
  void SetUp() override { SetUpTracks("take.wav"); }
  // In and out are seconds inside the file, the position is on the track: 0 to 0.5 placed at 2.0
  // gives a child from 2.0 to 2.5.
  ZtClip* AddFileClip(ZtClip* pTrack, double dIn, double dOut, double dPos) {
    return static_cast<ZtClip*>(ZteeAddClip(pTrack, file, dIn, dOut, dPos));
  }
  static std::vector<std::pair<double, double>> Times(const ZtClip* pTrack) {
    std::vector<std::pair<double, double>> out;
    for (ZtClip* c : pTrack->m_children) out.emplace_back(c->m_dStart, c->m_dEnd);
    return out;
  }
};

TEST_F(ClipTest, ChildrenStaySortedByStartThenEndThenInsertion) {
  ZtClip* a = AddFileClip(video, 0, 1.0, 2.0);
  AddFileClip(video, 0, 1.0, 1.0);
  AddFileClip(video, 0, 0.5, 2.0);
  ZtClip* d = AddFileClip(video, 0, 1.0, 2.0);
  using P = std::pair<double, double>;
  EXPECT_EQ(Times(video), (std::vector<P>{{1, 2}, {2, 2.5}, {2, 3}, {2, 3}}));
  // a and d have equal times, so only the pointers show that the one inserted first stays first.
  EXPECT_EQ(video->GetChild(2), a);
  EXPECT_EQ(video->GetChild(3), d);
  for (ZtClip* c : video->m_children) {
    EXPECT_EQ(c->m_pParent, video);
    EXPECT_EQ(c->m_pTarget, target);
  }
  // [0-10, 1-2]: the last child's end, not the largest.
  AddFileClip(audio, 0, 10, 0);
  AddFileClip(audio, 0, 1, 1);
  EXPECT_EQ(audio->GetChildrenEnd(), 2.0);
}

TEST_F(ClipTest, FileClipIsCutToTheFileAndTakesItsRate) {
  ZtClip* c = AddFileClip(audio, 2.0, 50.0, 3.0);  // the file lasts 10 s
  EXPECT_EQ(c->m_dEnd, 13.0);
  EXPECT_EQ(c->m_dFrameRate, 25.0);
  EXPECT_EQ(c->m_nKind, ZtTrackAudio);
  // A track has no file to take a rate from and answers with the target's.
  EXPECT_EQ(video->GetFrameRate(), target->GetFrameRate());
}

TEST_F(ClipTest, MoveChildEventsAndKinds) {
  TestRenderInst inst(target);
  ZtClip* c = AddFileClip(audio, 1.0, 2.0, 5.0);
  // Drops the event of the insertion, so that the list shows the moves alone.
  inst.events.clear();
  // With the same parent and the same times the move reports success but sends no event.
  EXPECT_TRUE(audio->MoveChild(c, 1.0, 2.0, 5.0));
  EXPECT_TRUE(inst.events.empty());
  // MoveChild is called on the destination and takes the clip out of its old track. The end
  // becomes 7.0 + (3.0 - 1.0) = 9.0.
  EXPECT_TRUE(video->MoveChild(c, 1.0, 3.0, 7.0));
  EXPECT_EQ(c->m_pParent, video);
  EXPECT_EQ(c->m_nKind, ZtTrackVideo);
  EXPECT_EQ(c->m_dEnd, 9.0);
  // Two tracks changed, yet a single event arrives, carrying the destination's kind.
  ASSERT_EQ(inst.events.size(), 1u);
  EXPECT_EQ(inst.events[0].kind, ZtTrackVideo);
  EXPECT_EQ(inst.events[0].event, ZtEditMoved);
  EXPECT_EQ(audio->GetChildCount(), 0);
  EXPECT_TRUE(inst.InStep());
}

TEST_F(ClipTest, LinkedLongSoundFollowsItsFrameAndKeepsItsLength) {
  // The storyboard: "Audio1" is linked to "Video1"; a 4 s sound is linked to
  // the one-frame picture it starts at.
  ZteeLinkClip(video, audio, 1);
  ZtClip* frame = AddFileClip(video, 0.0, 0.2, 1.0);
  ZtClip* sound = AddFileClip(audio, 0.5, 4.5, 1.0);
  ZteeLinkClip(frame, sound, 1);
  // Both clips start at 1.0 but end at 1.2 and 5.0. As their times differ, the sound takes over
  // only the new start and keeps its length and in point.
  ASSERT_TRUE(video->MoveChild(frame, 0.0, 0.2, 3.0));
  EXPECT_EQ(sound->m_pParent, audio);
  EXPECT_EQ(sound->m_dStart, 3.0);
  EXPECT_EQ(sound->m_dEnd, 7.0);  // still 4 s long, not one frame
  EXPECT_EQ(sound->m_dInPoint, 0.5);
}

TEST_F(ClipTest, LinkedSoundFollowsItsClipWithTheSameTimes) {
  // A picture clip with its sound: "Audio1" is linked to "Video1", the sound
  // clip to the picture clip. Moving and trimming the picture keeps the sound
  // in step with it.
  ZteeLinkClip(video, audio, 1);
  // The sound begins outside the linked audio track, so the move has to change its parent as well
  // as its times.
  ZtClip* other = static_cast<ZtClip*>(ZteeAddTrack(target, 0, 0));
  ZtClip* frame = AddFileClip(video, 0.0, 4.0, 1.0);
  ZtClip* sound = AddFileClip(other, 0.0, 4.0, 1.0);
  ZteeLinkClip(frame, sound, 1);
  // Both clips ran from 1.0 to 5.0 with in point 0, so the sound takes the frame's new times
  // whole: in point 1.5, length 3.5 - 1.5 = 2, end 5.0.
  ASSERT_TRUE(video->MoveChild(frame, 1.5, 3.5, 3.0));
  EXPECT_EQ(sound->m_pParent, audio);  // into the track linked to the frame's
  EXPECT_EQ(other->GetChildCount(), 0);
  EXPECT_EQ(sound->m_dStart, 3.0);
  EXPECT_EQ(sound->m_dEnd, 5.0);
  EXPECT_EQ(sound->m_dInPoint, 1.5);
  EXPECT_EQ(sound->m_nKind, ZtTrackAudio);
  // Without a linked track the sound follows in its own track.
  ZteeLinkClip(video, audio, 0);
  // Only the link between the tracks is gone. The frame still owns the sound, which follows to
  // 6.0-7.0.
  ASSERT_TRUE(video->MoveChild(frame, 1.0, 2.0, 6.0));
  EXPECT_EQ(sound->m_pParent, audio);
  EXPECT_EQ(sound->m_dStart, 6.0);
  EXPECT_EQ(sound->m_dEnd, 7.0);
  EXPECT_EQ(sound->m_dInPoint, 1.0);
  // A cycle of links ends.
  ZteeLinkClip(sound, frame, 1);
  // Frame and sound now own each other, so following the links without a stop would never return.
  EXPECT_TRUE(video->MoveChild(frame, 0.0, 0.2, 4.0));
  EXPECT_EQ(frame->m_dStart, 4.0);
  EXPECT_EQ(sound->m_dStart, 4.0);
}

TEST_F(ClipTest, RemovingAClipRemovesItsLinkedClips) {
  ZtClip* frame = AddFileClip(video, 0, 0.2, 0);
  ZtClip* s1 = AddFileClip(audio, 0, 1, 0);
  ZtClip* s2 = AddFileClip(audio, 0, 2, 0);
  ZtClip* keep = AddFileClip(audio, 0, 3, 0);
  ZteeLinkClip(frame, s1, 1);
  ZteeLinkClip(frame, s2, 1);
  ZteeLinkClip(s1, s2, 1);  // s2 moves over to s1's list
  // A clip has one link owner at a time: linking s2 to s1 took it off the frame's list and left s1
  // there alone.
  EXPECT_EQ(frame->GetLinkedClipCount(), 1);
  ZteeLinkClip(frame, s2, 1);
  EXPECT_EQ(s1->GetLinkedClipCount(), 0);
  // Deleting through the engine takes s1 and s2 along; keep starts at the same time but is not
  // linked, so it stays.
  ASSERT_EQ(ZteeDeleteObject(frame), 1);
  EXPECT_EQ(video->GetChildCount(), 0);
  ASSERT_EQ(audio->GetChildCount(), 1);
  EXPECT_EQ(audio->GetChild(0), keep);
  EXPECT_EQ(keep->m_pLinkOwner, nullptr);
}

TEST_F(ClipTest, DestroyingAClipUnlinksItBothWays) {
  ZtClip* a = AddFileClip(video, 0, 1, 0);
  ZtClip* b = AddFileClip(video, 0, 1, 1);
  ZtClip* c = AddFileClip(video, 0, 1, 2);
  ZteeLinkClip(a, b, 1);
  ZteeLinkClip(b, c, 1);
  // DetachChild takes b out of the track without destroying it, which leaves the delete to the
  // test.
  video->DetachChild(b);
  delete b;
  // A plain delete cuts the links on both sides but spares c, unlike ZteeDeleteObject, so c can
  // still be read.
  EXPECT_EQ(a->GetLinkedClipCount(), 0);
  EXPECT_EQ(c->m_pLinkOwner, nullptr);
}

int Effect(void*, const BITMAPINFOHEADER*, void*, double, double, double) { return 1; }
int Transition(void*, const BITMAPINFOHEADER*, void*, void*, void*, double, double, double) {
  return 1;
}

TEST_F(ClipTest, FiltersKeepCategoryOrderAndMoveByIndex) {
  ZtHandle effect = ZteeRegisterVideoEffect(Effect, 0);
  ZtHandle transition = ZteeRegisterVideoTransition(Transition, 0, 0);
  ZtHandle t1 = ZteeAddFilter(video, transition, 0, 1, nullptr);
  ZtHandle e1 = ZteeAddFilter(video, effect, 0, 1, nullptr);
  ZtHandle t2 = ZteeAddFilter(video, transition, 0, 1, nullptr);
  auto order = [this] {
    std::vector<ZtHandle> out;
    for (ZtFilter* f : video->m_filters) out.push_back(f);
    return out;
  };
  // e1 was added after t1 but is an effect, and effects are inserted ahead of transitions.
  EXPECT_EQ(order(), (std::vector<ZtHandle>{e1, t1, t2}));
  // Within the same owner, index -1 keeps the filter's place while the new times are still stored.
  EXPECT_TRUE(ZteeMoveFilter(video, t2, 5, 6, -1));
  EXPECT_EQ(order(), (std::vector<ZtHandle>{e1, t1, t2}));
  EXPECT_EQ(ZteeGetStartTime(t2), 5.0);
  // An explicit index overrides the category order, so a transition can stand before an effect. An
  // index past the end, such as 99 below, means last.
  EXPECT_TRUE(ZteeMoveFilter(video, t2, 5, 6, 0));
  EXPECT_EQ(order(), (std::vector<ZtHandle>{t2, e1, t1}));
  EXPECT_TRUE(ZteeMoveFilter(video, t2, 5, 6, 99));
  EXPECT_EQ(order(), (std::vector<ZtHandle>{e1, t1, t2}));
  // Taken over from another clip with a negative index: to the front.
  ZtClip* c = AddFileClip(video, 0, 1, 0);
  ZtHandle own = ZteeAddFilter(c, effect, 0, 1, nullptr);
  EXPECT_TRUE(ZteeMoveFilter(c, t1, 0, 1, -1));
  EXPECT_EQ(c->GetFilter(0), t1);
  EXPECT_EQ(c->GetFilter(1), own);
  EXPECT_EQ(ZteeGetParent(t1), c);
  EXPECT_EQ(video->GetFilterCount(), 2);
  EXPECT_EQ(ZteeDeleteObject(t1), 1);
  EXPECT_EQ(c->GetFilterCount(), 1);
}

TEST_F(ClipTest, FormatsByKind) {
  ZtClip* v = AddFileClip(video, 0, 1, 0);
  ZtClip* a = AddFileClip(audio, 0, 1, 0);
  // The test file carries both formats, so the null results here come from the clip's kind.
  EXPECT_EQ(v->GetVideoFormat(), file->GetVideoFormat());
  EXPECT_EQ(v->GetAudioFormat(), nullptr);
  EXPECT_EQ(a->GetVideoFormat(), nullptr);
  EXPECT_EQ(a->GetAudioFormat(), file->GetAudioFormat());
  EXPECT_EQ(video->GetVideoFormat(), nullptr);
  EXPECT_EQ(video->GetAudioFormat(), nullptr);
}

struct Counted : CObject {
  explicit Counted(int* p) : count(p) {}
  // The counter lives outside the object so that it can be read after the destruction; it must
  // outlive the object.
  ~Counted() override { ++*count; }
  int* count;
};

void* Convert(void*, void* pBuffer, int, int*, double, double) { return pBuffer; }

TEST_F(ClipTest, ConverterNeedsTheCallbackOfTheClipsKind) {
  int destroyed = 0;
  // Only the audio callback is given, and the final 1 makes the clip own the data object set with
  // the converter.
  ZtHandle converter = ZteeRegisterConverter(nullptr, Convert, 1);
  ZtClip* a = AddFileClip(audio, 0, 1, 0);
  ZtClip* v = AddFileClip(video, 0, 1, 0);
  EXPECT_TRUE(ZteeSetClipConverter(a, converter, new Counted(&destroyed)));
  EXPECT_EQ(a->m_pConverter, converter);
  EXPECT_FALSE(a->IsPlainCopy());
  // Replacing it destroys the owned object; a class without the video
  // callback leaves the video clip without a converter.
  EXPECT_TRUE(ZteeSetClipConverter(a, nullptr, nullptr));
  EXPECT_EQ(destroyed, 1);
  Counted* pKept = new Counted(&destroyed);
  // The call succeeds although no converter is attached. The data object is not taken over then,
  // so the caller still has to delete it.
  EXPECT_TRUE(ZteeSetClipConverter(v, converter, pKept));
  EXPECT_EQ(v->m_pConverter, nullptr);
  EXPECT_EQ(ZteeGetClipConverterData(v), nullptr);
  delete pKept;
}

TEST_F(ClipTest, FileNamesAndFilesInUse) {
  ZtClip* c = AddFileClip(audio, 0, 1, 0);
  EXPECT_TRUE(c->UsesFileName("TAKE.WAV"));
  // A track answers for its children, and names are compared without regard to case.
  EXPECT_TRUE(audio->UsesFileName("Take.Wav"));
  EXPECT_FALSE(video->UsesFileName("take.wav"));
  EXPECT_TRUE(audio->UsesFile(file));
  c->m_nLabelA = 1;
  EXPECT_TRUE(c->IsPlainCopy());
}

TEST_F(ClipTest, ThumbnailIsCachedUntilTheInPointChanges) {
  ZtClip* c = AddFileClip(video, 1.5, 2.5, 0);
  HBITMAP first = c->GetThumbnail();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(static_cast<ZtDib*>(first)->header.biWidth, 4);
  EXPECT_EQ(c->GetThumbnail(), first);
  // grabTimes gets one entry per frame read from the file, so a single entry after two calls shows
  // the second came from the cache.
  EXPECT_EQ(file->grabTimes, (std::vector<double>{1.5}));
  video->MoveChild(c, 1.5, 2.5, 3.0);
  c->GetThumbnail();
  EXPECT_EQ(file->grabTimes.size(), 1u);
  video->MoveChild(c, 2.0, 3.0, 3.0);
  c->GetThumbnail();
  EXPECT_EQ(file->grabTimes, (std::vector<double>{1.5, 2.0}));
  EXPECT_EQ(video->GetThumbnail(), nullptr);
}

TEST_F(ClipTest, CloneCopiesTimesOnly) {
  ZtClip* c = AddFileClip(video, 1.0, 3.0, 4.0);
  c->m_strLabel = "x";
  ZtClip* copy = c->Clone();
  EXPECT_EQ(copy->m_dStart, 4.0);
  EXPECT_EQ(copy->m_dEnd, 6.0);
  EXPECT_EQ(copy->m_dInPoint, 1.0);
  EXPECT_EQ(copy->m_pFile, file);
  EXPECT_TRUE(copy->m_strLabel.empty());
  // The copy shares the file but belongs to no target, so the test has to delete it.
  EXPECT_EQ(copy->m_pTarget, nullptr);
  delete copy;
}

}  // namespace
}  // namespace model_test

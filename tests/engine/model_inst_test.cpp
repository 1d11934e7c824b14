/*
 * Checks the render-side mirrors of the model: track instances that find clips at a time, and clip
 * instances that fetch and convert their data. A lookup yields clip instances, Fetch turns the
 * movie time into a source time and stores the sample, and ApplyConverter then works on that
 * sample. A TestRenderInst applies each edit event to its mirrors by itself, while a plain
 * ZtTargetInst leaves it to the test to call Rebuild and SyncWithClip. The later tests cover
 * locking between edits and renders, engine shutdown, and a render thread running during edits.
 * Times passed to instances count 10,000,000 units to the second.
 */
#include "model_fixture.h"

#include <atomic>
#include <thread>

#include <engine/ZtTime.h>

namespace model_test {
namespace {

class InstTest : public TrackTest {
 protected:
  void SetUp() override {
    SetUpTracks("long.wav");
    // The default 10 s would cut the longer clips below, such as the 100 s music, so the length is
    // raised before any clip is added.
    file->m_dDuration = 1000.0;
  }
  // Takes the start and end on the track and derives the out point: in 5.0 for 2.0-4.0 gives out
  // 7.0.
  ZtClip* Add(ZtClip* pTrack, double dIn, double dStart, double dEnd) {
    return static_cast<ZtClip*>(ZteeAddClip(pTrack, file, dIn, dIn + dEnd - dStart, dStart));
  }
  static std::vector<ZtClip*> ClipsAt(ZtTrackInst* pTrack, double dSeconds) {
    std::vector<ZtClipInst*> found;
    pTrack->GetClipsAt(ZtSecondsToUnits(dSeconds), found);
    std::vector<ZtClip*> out;
    for (ZtClipInst* p : found) out.push_back(p->m_pClip);
    return out;
  }
};

TEST_F(InstTest, SourceTimes) {
  ZtClip* c = Add(audio, 5.0, 2.0, 4.0);
  TestRenderInst inst(target);
  ZtClipInst* ci = inst.TrackInstOf(audio)->FindClipInst(c);
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(ci->m_dOutPoint, 7.0);
  // 2.5 s is 0.5 s into the clip, and with the in point 5.0 the source time is 5.5 s.
  EXPECT_TRUE(ci->Fetch(25000000));
  EXPECT_EQ(inst.lastSourceTime, 55000000);
  EXPECT_EQ(ci->m_llDataTime, 55000000);
  EXPECT_EQ(ci->m_nDataSize, 16);
  // 1.0 s lies before the clip's start, so ToSourceTime stops at the in point, 5.0 s.
  EXPECT_EQ(ci->ToSourceTime(10000000), 50000000);
  EXPECT_TRUE(ci->Fetch(10000000));
  // Fetch does not stop there: 5.0 + (1.0 - 2.0) asks the source for 4.0 s.
  EXPECT_EQ(inst.lastSourceTime, 40000000);
  // The base instance has no samples.
  ZtTargetInst base(target, nullptr);
  ZtClipInst plain(c, &base, nullptr);
  EXPECT_FALSE(plain.Fetch(25000000));
  // Without a fetched sample there is nothing to convert, so the result is null.
  EXPECT_EQ(plain.ApplyConverter(), nullptr);
}

TEST_F(InstTest, ClipsAtATimeIncludeBothEnds) {
  // Adjacent frames, first 7 (walk) and then 12 (bisection).
  for (int n : {7, 12}) {
    ZtClip* track = static_cast<ZtClip*>(ZteeAddTrack(target, 1, 0));
    std::vector<ZtClip*> frames;
    for (int i = 0; i < n; ++i) frames.push_back(Add(track, 0, i * 1.0, i * 1.0 + 1.0));
    ZtTargetInst inst(target, nullptr);
    ZtTrackInst* ti = track->CreateTrackInst(&inst, nullptr);
    // 1.0 is the end of the first frame and the start of the second, so both are found, in track
    // order.
    EXPECT_EQ(ClipsAt(ti, 1.0), (std::vector<ZtClip*>{frames[0], frames[1]})) << n;
    EXPECT_EQ(ClipsAt(ti, 2.5), (std::vector<ZtClip*>{frames[2]})) << n;
    EXPECT_EQ(ClipsAt(ti, 0.0), (std::vector<ZtClip*>{frames[0]})) << n;
    EXPECT_EQ(ClipsAt(ti, n + 0.5), (std::vector<ZtClip*>{})) << n;
    EXPECT_EQ(ClipsAt(ti, -1.0), (std::vector<ZtClip*>{})) << n;
    // A plain ZtTargetInst does not own track instances made for it; the test has to delete them.
    delete ti;
  }
}

TEST_F(InstTest, OverlappingSoundsAreAllFound) {
  // Background music under many short narration clips, as audio tracks hold
  // them: the long clip must be found wherever the time falls.
  ZtClip* music = Add(audio, 0, 0.0, 100.0);
  std::vector<ZtClip*> shorts;
  for (int i = 0; i < 20; ++i) shorts.push_back(Add(audio, 0, 1.0 + i * 4, 2.0 + i * 4));
  ZtClip* late = Add(audio, 0, 50.0, 90.0);
  TestRenderInst inst(target);
  ZtTrackInst* ti = inst.TrackInstOf(audio);
  // The track holds 22 clips, well above the 7 that the walk handles in the test above.
  ASSERT_GE(ti->GetCount(), 8);
  // Steps of 0.25 are exact in binary, so the loop lands precisely on the whole-second starts and
  // ends.
  for (double t = 0.0; t <= 100.0; t += 0.25) {
    std::vector<ZtClip*> expected;
    // The expected list comes from a plain scan over the children. It compares in units as the
    // lookup does, so that rounding at a clip's edge cannot make the two disagree.
    for (ZtClip* c : audio->m_children)
      if (ZtSecondsToUnits(c->m_dStart) <= ZtSecondsToUnits(t) &&
          ZtSecondsToUnits(t) <= ZtSecondsToUnits(c->m_dEnd))
        expected.push_back(c);
    ASSERT_EQ(ClipsAt(ti, t), expected) << t;
  }
  EXPECT_EQ(ClipsAt(ti, 55.0), (std::vector<ZtClip*>{music, late}));
  // The short clip with index 11 runs from 1 + 44 = 45 to 46. At 55 no short one plays, as they
  // cover 53-54 and 57-58.
  EXPECT_EQ(ClipsAt(ti, 45.5), (std::vector<ZtClip*>{music, shorts[11]}));
}

TEST_F(InstTest, ClipLengthenedInPlaceIsFoundWhicheverOrderTheRenderUpdates) {
  // A render may rebuild the track instance first and re-read the moved
  // clip's times afterwards, or the other way round.
  for (bool bSyncFirst : {false, true}) {
    ZtClip* track = static_cast<ZtClip*>(ZteeAddTrack(target, 0, 0));
    std::vector<ZtClip*> clips;
    for (int i = 0; i < 10; ++i) clips.push_back(Add(track, 0, i * 1.0, i * 1.0 + 1.0));
    ZtTargetInst inst(target, nullptr);
    ZtTrackInst* ti = track->CreateTrackInst(&inst, nullptr);
    ZtClipInst* moved = ti->FindClipInst(clips[2]);
    // The start stays at 2.0, so the order of the instances does not change and only the end
    // grows, past the starts of six later clips.
    ASSERT_TRUE(track->MoveChild(clips[2], 0.0, 6.5, 2.0));  // now 2.0-8.5
    if (bSyncFirst) moved->SyncWithClip();
    ti->Rebuild(nullptr);
    if (!bSyncFirst) moved->SyncWithClip();
    // The lengthened clip lies three places before the one that starts at 5.0, so a lookup that
    // checks only direct neighbours would miss it.
    EXPECT_EQ(ClipsAt(ti, 5.5), (std::vector<ZtClip*>{clips[2], clips[5]})) << bSyncFirst;
    EXPECT_EQ(ClipsAt(ti, 8.25), (std::vector<ZtClip*>{clips[2], clips[8]})) << bSyncFirst;
    delete ti;
  }
}

void* Scale(void* pClient, void* pBuffer, int, int* pOut, double dPos, double dLen) {
  auto* calls = static_cast<std::vector<double>*>(static_cast<void*>(pClient));
  (void)pOut;
  // Each call adds two entries, position and length, so the size of the log is twice the number of
  // calls.
  calls->push_back(dPos);
  calls->push_back(dLen);
  // Moving the pointer by one byte makes a converted result differ from the raw sample.
  return static_cast<BYTE*>(pBuffer) + 1;
}

struct CallLog : CObject {
  std::vector<double> calls;
};

void* ScaleLog(void* pClient, void* pBuffer, int n, int* pOut, double dPos, double dLen) {
  // The client pointer is the address of the CallLog itself, so it is cast back first and Scale
  // gets the vector inside it.
  return Scale(&static_cast<CallLog*>(pClient)->calls, pBuffer, n, pOut, dPos, dLen);
}

TEST_F(InstTest, ConverterRunsOncePerData) {
  ZtClip* c = Add(audio, 5.0, 2.0, 4.0);
  CallLog log;
  ZtHandle conv = ZteeRegisterConverter(nullptr, ScaleLog, 0);
  ASSERT_TRUE(ZteeSetClipConverter(c, conv, &log));
  TestRenderInst inst(target);
  ZtClipInst* ci = inst.TrackInstOf(audio)->FindClipInst(c);
  ASSERT_TRUE(ci->Fetch(30000000));  // 1 s into the clip
  // The converter is told the place in the clip, 3.0 - 2.0 = 1 s, and the clip's length of 2 s,
  // not the source time of 6 s.
  void* converted = ci->ApplyConverter();
  EXPECT_EQ(converted, inst.sample + 1);
  // A second call for the same data returns the stored result without running the converter again.
  EXPECT_EQ(ci->ApplyConverter(), converted);
  EXPECT_EQ(log.calls.size(), 2u);
  EXPECT_NEAR(log.calls[0], 1.0, 1e-9);
  EXPECT_DOUBLE_EQ(log.calls[1], 2.0);
  ASSERT_TRUE(ci->Fetch(30000000));
  ci->ApplyConverter();
  // A new Fetch makes the data count as new even at the same time, so the converter runs once
  // more.
  EXPECT_EQ(log.calls.size(), 4u);
  ZteeSetClipConverter(c, nullptr, nullptr);
  // Once the converter is removed the raw sample comes back, without another Fetch.
  EXPECT_EQ(ci->ApplyConverter(), inst.sample);
}

TEST_F(InstTest, ConverterChangeKeepsTheClipInstanceLive) {
  ZtClip* c = Add(audio, 0.0, 0.0, 1.0);
  for (int i = 1; i < 10; ++i) Add(audio, 0.0, i, i + 1.0);
  TestRenderInst inst(target);
  ZtClipInst* before = inst.TrackInstOf(audio)->FindClipInst(c);
  CallLog log;
  ASSERT_TRUE(ZteeSetClipConverter(c, ZteeRegisterConverter(nullptr, ScaleLog, 0), &log));
  EXPECT_TRUE(inst.InStep());
  ZtClipInst* after = inst.TrackInstOf(audio)->FindClipInst(c);
  // Had the change arrived as a removal and an addition, the render instance would have retired
  // this clip instance and built another one.
  EXPECT_EQ(after, before);
  EXPECT_FALSE(after->m_bRetired);
  EXPECT_EQ(after->m_pConverterObject, &log);
  ASSERT_TRUE(after->Fetch(5000000));
  EXPECT_EQ(after->ApplyConverter(), inst.sample + 1);
}

TEST_F(InstTest, RebuildKeepsInstancesAndHandsBackRemovedOnes) {
  std::vector<ZtClip*> clips;
  for (int i = 0; i < 4; ++i) clips.push_back(Add(video, 0, i, i + 1.0));
  ZtTargetInst inst(target, nullptr);
  ZtTrackInst* ti = video->CreateTrackInst(&inst, nullptr);
  // Rebuild changes m_insts, so a copy is kept to compare pointers and to reach the dropped
  // instance later.
  std::vector<ZtClipInst*> original = ti->m_insts;
  video->MoveChild(clips[0], 0, 1, 10.0);
  ti->Rebuild(nullptr);
  // The first clip now starts at 10.0 and sorts last; the same four instances are reordered, not
  // created anew.
  EXPECT_EQ(ti->m_insts, (std::vector<ZtClipInst*>{original[1], original[2], original[3],
                                                   original[0]}));
  video->DetachChild(clips[2]);
  ti->Rebuild(nullptr);
  EXPECT_EQ(ti->GetCount(), 3);
  EXPECT_EQ(ti->FindClipInst(clips[2]), nullptr);
  // The instance goes before the clip it points to.
  delete original[2];  // the caller's now
  delete clips[2];
  delete ti;
}

TEST_F(InstTest, UserClipInstanceProtocol) {
  ZtHandle cls = UserClipLog::Register();
  ZtHandle frame = ZteeAddUserClip(video, cls, 3.0, 3.5, nullptr);
  // Drops the calls made while the clip was added, so that the log begins with the instance's
  // Open.
  UserClipLog::Reset();
  {
    TestRenderInst inst(target);
    ZtUserClipInst* ci =
        static_cast<ZtUserClipInst*>(inst.TrackInstOf(video)->FindClipInst(static_cast<ZtClip*>(frame)));
    ASSERT_NE(ci, nullptr);
    EXPECT_TRUE(ci->IsKindOf(ZT_RUNTIME_CLASS(ZtUserClipInst)));
    EXPECT_EQ(ci->m_nFrameSize, 8 * 3 * 8);
    EXPECT_TRUE(ci->Fetch(32500000));
    // 3.25 s on the track is 0.25 s into the clip that starts at 3.0.
    EXPECT_DOUBLE_EQ(UserClipLog::times.back(), 0.25);
    EXPECT_EQ(ci->m_pData, UserClipLog::pixels);
    EXPECT_EQ(ci->m_nDataSize, 192);
    ci->Reset();
    EXPECT_EQ(ci->m_pData, nullptr);
  }
  // This is read after the block so that the destruction is in the log. Reset accounts for one
  // ReleaseFrame; closing sends another even though no frame is held any more.
  EXPECT_EQ(UserClipLog::Calls(), (std::vector<std::string>{"Open", "GetFrame", "ReleaseFrame",
                                                            "ReleaseFrame", "Close"}));
}

// A frame is its rows, each padded to 4 bytes, times the height, whichever
// way up the frame is.
TEST_F(InstTest, UserClipFrameSizeIsTheRowPaddedSize) {
  // For the 1-bit case, 17 pixels need 17 bits, which is 3 bytes, padded to 4. A negative height
  // counts by its size: 640 * 3 * 480 = 921600.
  struct Case {
    int width, height;
    WORD bitCount;
    int bytes;
  } cases[] = {
      {3, 2, 24, 24},   // 9 bytes a row, padded to 12
      {8, 8, 24, 192},  // no padding
      {5, 1, 32, 20},
      {3, 2, 8, 8},
      {17, 1, 1, 4},
      {640, -480, 24, 921600},  // top-down
  };
  ZtHandle cls = UserClipLog::Register();
  for (const Case& c : cases) {
    // The class callbacks read these when the clip is added and when its instance opens, so they
    // have to be set before both.
    UserClipLog::width = c.width;
    UserClipLog::height = c.height;
    UserClipLog::bitCount = c.bitCount;
    ZtHandle frame = ZteeAddUserClip(video, cls, 0.0, 0.5, nullptr);
    TestRenderInst inst(target);
    auto* ci = static_cast<ZtUserClipInst*>(inst.TrackInstOf(video)->FindClipInst(static_cast<ZtClip*>(frame)));
    ASSERT_NE(ci, nullptr);
    EXPECT_EQ(ci->m_nFrameSize, c.bytes) << c.width << "x" << c.height << "x" << c.bitCount;
    // Deleting the clip leaves the track empty for the next case. Its instance is only retired and
    // lives until the render instance goes.
    ZteeDeleteObject(frame);
  }
}

// Stopping the engine while an instance of a user clip is open closes it
// while its class still exists, and nothing calls the class afterwards.
TEST_F(InstTest, StopClosesOpenUserClipInstancesBeforeTheirClassGoes) {
  // Lambdas without captures convert to plain function pointers, and a static can be used without
  // capturing it. It is cleared because it would keep its entries if the test ran again in one
  // process.
  static std::vector<std::string> calls;
  calls.clear();
  ZtHandle cls = ZteeRegisterUserClipClass(
      [](void*, BITMAPINFOHEADER* f) { UserClipLog::Fill(f); return 1; },
      [](void*, BITMAPINFOHEADER* f) {
        UserClipLog::Fill(f);
        calls.push_back("Open");
        return 1;
      },
      [](void*, double, void**) { return 0; },
      [](void*) {
        calls.push_back("ReleaseFrame");
        return 1;
      },
      [](void*) {
        // The joblists are destroyed after the classes: still there.
        calls.push_back("Close with " + std::to_string(g_ZtJoblists.size()) + " joblist");
        return 1;
      });
  ZteeAddUserClip(video, cls, 0.0, 0.5, nullptr);
  ASSERT_EQ(1u, g_ZtJoblists.size());
  new TestRenderInst(target);  // left to the target, as a preview is
  // This destroys the target and with it the render instance. TearDown stops the engine once more,
  // so a second stop has to be harmless.
  ZteeUninitialize();
  // No frame was fetched, yet closing still sends ReleaseFrame before Close.
  EXPECT_EQ((std::vector<std::string>{"Open", "ReleaseFrame", "Close with 1 joblist"}), calls);
}

TEST_F(InstTest, PreviewFormats) {
  ZteeSetTargetParameters(target, "width=640;height=480;framerate=25;samplerate=48000;");
  ZtTargetInst plain(target, nullptr);
  EXPECT_TRUE(plain.Render(FALSE));
  EXPECT_EQ(plain.GetVideoFormat()->biWidth, 640);
  // 640 pixels * 3 bytes * 480 rows = 921600; the row needs no padding.
  EXPECT_EQ(plain.GetFrameBytes(), 921600);
  ZtTargetInst preview(target, nullptr);
  // The preview instance already exists here, so the format is picked up by Render, not at
  // construction. Render(TRUE) takes these values instead of the target's own.
  ZteeSetPreviewFormat(target, 320, 240, 29.97, 44100);
  EXPECT_TRUE(preview.Render(TRUE));
  EXPECT_EQ(preview.GetVideoFormat()->biSizeImage, 230400u);
  // 44100 samples * 2 channels * 2 bytes = 176400 bytes a second.
  EXPECT_EQ(preview.GetAudioFormat()->nAvgBytesPerSec, 176400u);
  EXPECT_EQ(preview.GetAudioBlockBytes(), 4608);
  EXPECT_EQ(preview.m_dFrameRate, 29.97);
  EXPECT_EQ(preview.m_bPreview, 1);
  EXPECT_EQ(target->GetInstanceCount(), 2);
}

TEST_F(InstTest, EditsWaitForTheirKindOnly) {
  TestRenderInst first(target);
  TestRenderInst second(target);
  std::atomic<bool> done{false};
  // A render thread holds the video lock of the second instance.
  second.ClipLock(ZtTrackVideo).lock();
  std::thread editor([&] {
    Add(video, 0, 0, 1);
    done = true;
  });
  // An audio edit goes through meanwhile.
  Add(audio, 0, 0, 1);
  EXPECT_EQ(audio->GetChildCount(), 1);
  // This holds whether or not the editor thread has reached the lock yet, so the check does not
  // depend on timing.
  EXPECT_FALSE(done);
  // The thread that locked the mutex has to unlock it, and this must come before the join or the
  // editor could never finish.
  second.ClipLock(ZtTrackVideo).unlock();
  editor.join();
  EXPECT_TRUE(done);
  EXPECT_TRUE(first.InStep());
  EXPECT_TRUE(second.InStep());
}

TEST_F(InstTest, InstanceLeavesItsTargetWhenDestroyed) {
  auto* inst = new TestRenderInst(target);
  Add(video, 0, 0, 1);
  EXPECT_EQ(inst->events.size(), 1u);
  delete inst;
  EXPECT_EQ(target->GetInstanceCount(), 0);
  // The deleted instance must have left the target's list, or this edit would call into freed
  // memory.
  Add(video, 0, 1, 2);
  EXPECT_TRUE(target->IsChanged());
}

// A render thread composes frames while the editing thread inserts, moves,
// retimes and removes clips and replaces converters; the instance must learn
// every edit and stay in step.
TEST_F(InstTest, RenderThreadFetchesWhileTheModelIsEdited) {
  ZtHandle cls = UserClipLog::Register();
  // Forty frames of 0.2 s fill 0-8 s. The sounds last 1.5 s at 1 s spacing, so neighbours overlap
  // and one time can yield several instances.
  for (int i = 0; i < 40; ++i) ZteeAddUserClip(video, cls, i * 0.2, i * 0.2 + 0.2, nullptr);
  for (int i = 0; i < 10; ++i) Add(audio, 0, i * 1.0, i * 1.0 + 1.5);
  TestRenderInst inst(target);
  std::atomic<bool> stop{false};
  std::atomic<int> fetched{0};
  std::thread render([&] {
    std::vector<ZtClipInst*> found;
    while (!stop) {
      // Sixty steps of 0.2 s sweep 0 to 11.8 s, past the end of the frames, so empty lookups occur
      // as well.
      for (int f = 0; f < 60; ++f) {
        for (ZtTrackInst* ti : {inst.TrackInstOf(video), inst.TrackInstOf(audio)}) {
          found.clear();
          ti->GetClipsAt(ZtSecondsToUnits(f * 0.2), found);
          // The editing thread may remove a clip while its instance is still in this list. Retired
          // instances are kept until the render instance is destroyed, so the pointers stay valid.
          for (ZtClipInst* ci : found)
            if (ci->Fetch(ZtSecondsToUnits(f * 0.2))) {
              ci->ApplyConverter();
              ++fetched;
            }
        }
      }
    }
  });
  CallLog log;
  ZtHandle conv = ZteeRegisterConverter(nullptr, ScaleLog, 0);
  // Each round adds one frame and deletes one, then moves one clip from audio to video and one
  // back. This keeps the track sizes steady and the fixed indexes 1 and 5 in range.
  for (int round = 0; round < 30; ++round) {
    ZtClip* frame = static_cast<ZtClip*>(ZteeAddUserClip(video, cls, 8.0, 8.2, nullptr));
    ZteeMoveClip(video, frame, 0.0, 0.2, 1.0 + round * 0.1);
    ZtClip* sound = audio->GetChild(round % audio->GetChildCount());
    ZteeMoveClip(audio, sound, 0.0, 2.0, sound->m_dStart + 0.05);
    // Odd rounds set the converter and even rounds remove it, so the render thread meets both
    // changes.
    ZteeSetClipConverter(sound, round % 2 ? conv : nullptr, round % 2 ? &log : nullptr);
    ZteeMoveClip(audio, audio->GetChild(0), 0.0, 0.5, 9.0);  // crosses to the end
    ZteeDeleteObject(video->GetChild(round % video->GetChildCount()));
    ZteeMoveClip(video, audio->GetChild(1), 0.0, 0.2, 4.0);  // audio clip into video
    ZteeMoveClip(audio, video->GetChild(5), 0.0, 0.2, 4.0);  // and a frame back
  }
  while (fetched < 100) std::this_thread::yield();
  stop = true;
  // InStep reads the instances without a lock, so the render thread has to be finished first.
  render.join();
  EXPECT_TRUE(inst.InStep());
  // log is destroyed before the model is, so the audio clips let go of their pointer to it here.
  for (int i = 0; i < audio->GetChildCount(); ++i)
    ZteeSetClipConverter(audio->GetChild(i), nullptr, nullptr);
}

}  // namespace
}  // namespace model_test

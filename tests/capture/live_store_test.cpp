// The live-frame store and its frame callback, driven with made-up frames.
#include <capture/LiveStore.h>

#include "capture_fakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <testsupport/scratch.h>

namespace {

// Plays the camera's part by handing frames straight to OnCameraFrame, which returns 1 for a frame
// it takes and 0 for one it drops, and then looks at the store's buffers. The tests tell three
// pictures apart: m_raw before adjustments, m_live without the overlay, and m_work as the preview
// shows it. Buffers are read and changed under a Guard, which must be released before another
// frame is fed from another thread. Time is the tick passed in with each frame, so the throttle is
// tested without waiting.
BITMAPINFOHEADER Header(int w, int h, WORD bits = 24) {
  BITMAPINFOHEADER b{};
  b.biSize = sizeof b;
  b.biWidth = w;
  b.biHeight = h;
  b.biPlanes = 1;
  b.biBitCount = bits;
  return b;
}

std::vector<BYTE> Frame(int w, int h, BYTE value) { return std::vector<BYTE>(live::FrameBytes(w, h), value); }

// Runs ZtTestApp() from a base class because bases are constructed before members, and the
// fixture's TestStudio is a widget, which needs the application first.
struct WithApp {
  WithApp() { ZtTestApp(); }
};

struct StoreTest : ::testing::Test, WithApp {
  TestStudio studio;
  // Declared after studio, to which it is bound, so it is also destroyed before it.
  CLiveStore store{studio};
  DWORD tick = 1000;
  // One frame 100 ms after the last one.
  int Feed(int w, int h, BYTE value) {
    const auto f = Frame(w, h, value);
    const auto bih = Header(w, h);
    // The 300 ms step is longer than both gaps accepted in ThrottleDropsEarlyFrames, 100 and 250,
    // so Feed is not held back by the throttle.
    tick += 300;
    return store.OnCameraFrame(&bih, f.data(), static_cast<DWORD>(f.size()), tick);
  }
};

}  // namespace

TEST_F(StoreTest, ThrottleDropsEarlyFrames) {
  // Wide frames must be further apart: at width 8 a gap of 99 ms is refused and 100 taken, while
  // at 1280 even 200 is refused and 250 taken.
  struct Case {
    int width;
    DWORD gap;
    int taken;
  } cases[] = {{8, 60, 0}, {8, 99, 0}, {8, 100, 1}, {1280, 200, 0}, {1280, 250, 1}};
  for (const auto& c : cases) {
    const auto f = Frame(c.width, 2, 50);
    const auto bih = Header(c.width, 2);
    tick += 1000;
    ASSERT_EQ(store.OnCameraFrame(&bih, f.data(), static_cast<DWORD>(f.size()), tick), 1);
    tick += c.gap;
    EXPECT_EQ(store.OnCameraFrame(&bih, f.data(), static_cast<DWORD>(f.size()), tick), c.taken)
        << c.width << " " << c.gap;
    // Holds after a dropped frame too, so the flag says that the camera delivers, not that this
    // frame was kept.
    EXPECT_TRUE(store.m_bFrameSeen);
  }
  store.m_bMovingWindow = true;
  EXPECT_EQ(Feed(8, 2, 1), 0);
}

// A new frame format empties the store and switches key and overlay off; the
// window hears of it by a posted message, from the streaming thread, without
// any window call made there.
TEST_F(StoreTest, FormatChangeEmptiesTheStoreAndPostsToTheWindow) {
  ASSERT_EQ(Feed(4, 2, 10), 1);
  {
    // The inner block frees the lock before the camera thread runs. Held any longer, the callback
    // would wait for it while join() waits for the callback.
    CLiveStore::Guard lock(store);
    store.m_overlay = Frame(4, 2, 200);
    store.m_chromaBg = Frame(4, 2, 1);
    store.m_keyMask.assign(8, 0);
  }
  store.m_bChromaKey = true;
  store.m_nOverlayPercent = 40;
  std::thread camera([&] { EXPECT_EQ(Feed(6, 3, 20), 1); });
  camera.join();
  EXPECT_FALSE(studio.calledOffUiThread);
  EXPECT_FALSE(store.m_bChromaKey);
  EXPECT_EQ(store.m_nOverlayPercent, 0);
  {
    CLiveStore::Guard lock(store);
    EXPECT_TRUE(store.m_overlay.empty());
    EXPECT_TRUE(store.m_chromaBg.empty());
    EXPECT_EQ(store.Width(), 6);
    EXPECT_EQ(store.Height(), 3);
    EXPECT_EQ(store.FrameBytes(), 54u);
    EXPECT_EQ(store.m_live, Frame(6, 3, 20));
  }
  // posted is filled in event(), so the queued message appears there only once the events have
  // been delivered.
  Drain();
  ASSERT_FALSE(studio.posted.empty());
  EXPECT_EQ(studio.posted.back(), (RecordedMessage{WM_LIVEFRAME_FORMAT, 6, 3}));
}

TEST_F(StoreTest, PaddedAnd32BitFramesAreStoredPacked) {
  // 3 x 2 at 32 bits: the store keeps 18 packed bytes, not the 24 delivered.
  std::vector<BYTE> rgb32(24);
  for (size_t i = 0; i < rgb32.size(); ++i) rgb32[i] = static_cast<BYTE>(i);
  const auto bih = Header(3, 2, 32);
  ASSERT_EQ(store.OnCameraFrame(&bih, rgb32.data(), 24, 5000), 1);
  CLiveStore::Guard lock(store);
  EXPECT_EQ(store.FrameBytes(), 18u);
  EXPECT_EQ(store.m_live, (std::vector<BYTE>{0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 16, 17, 18, 20, 21, 22}));
  // A format that cannot be repacked is dropped.
  const auto yuv = Header(3, 2, 16);
  // Tick 9000 is four seconds after the last frame, so the format and not the throttle causes the
  // refusal.
  EXPECT_EQ(store.OnCameraFrame(&yuv, rgb32.data(), 12, 9000), 0);
}

TEST_F(StoreTest, OverlayShowsInThePreviewButNeverInTheCapturedFrame) {
  ASSERT_EQ(Feed(4, 2, 10), 1);
  {
    CLiveStore::Guard lock(store);
    store.m_overlay = Frame(4, 2, 200);
  }
  store.m_nOverlayPercent = 100;
  // Same 4 x 2 format as the first frame; a change of format would have emptied the overlay set
  // above.
  ASSERT_EQ(Feed(4, 2, 30), 1);
  CLiveStore::Guard lock(store);
  EXPECT_EQ(store.m_work, Frame(4, 2, 200));
  EXPECT_EQ(store.m_live, Frame(4, 2, 30));
  EXPECT_EQ(store.m_raw, Frame(4, 2, 30));
}

TEST_F(StoreTest, StillImageRefreshDoesNotCompoundTheAdjustments) {
  ASSERT_EQ(Feed(3, 1, 0), 1);
  {
    CLiveStore::Guard lock(store);
    store.m_raw = {1, 1, 1, 2, 2, 2, 3, 3, 3};
  }
  store.m_bStillImage = true;
  store.m_bMirror = true;
  EXPECT_EQ(Feed(3, 1, 9), 0);  // camera frames are dropped
  // Two rounds are needed: a refresh that started from its own result would mirror back to 1, 2, 3
  // the second time.
  for (int i = 0; i < 2; ++i) {
    store.ReprocessStillFrame();
    CLiveStore::Guard lock(store);
    EXPECT_EQ(store.m_work, (std::vector<BYTE>{3, 3, 3, 2, 2, 2, 1, 1, 1})) << i;
    EXPECT_EQ(store.m_raw, (std::vector<BYTE>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
  }
}

TEST_F(StoreTest, FrozenModeWorksOnEverySixthFrameOnly) {
  ASSERT_EQ(Feed(4, 2, 10), 1);
  store.m_bAntiAliased = true;
  int taken = 0;
  // Twelve frames at one in six make two taken. Their values start at 100, so the 10 expected
  // below can only come from the frame fed first.
  for (int i = 0; i < 12; ++i) taken += Feed(4, 2, static_cast<BYTE>(100 + i));
  EXPECT_EQ(taken, 2);
  CLiveStore::Guard lock(store);
  EXPECT_EQ(store.m_work, Frame(4, 2, 10));  // the camera's pixels are not used
}

// Stopping the camera while the streaming thread waits for the lock that the
// stopping thread holds: the waiting callback gives up.
TEST_F(StoreTest, CallbackWaitingForTheLockGivesUpWhenTheCameraStops) {
  ASSERT_EQ(Feed(4, 2, 10), 1);
  store.Lock();
  auto callback = std::async(std::launch::async, [&] { return Feed(4, 2, 20); });
  // The timeout shows that the callback is still blocked on the lock and has not returned early
  // for another reason.
  EXPECT_EQ(callback.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  store.BeginCameraStop();
  // The lock is still held here, so the callback can only have finished by giving up, not by
  // getting its turn.
  ASSERT_EQ(callback.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(callback.get(), 0);
  // Ends the stopping state, after which the store takes frames again, as the last check confirms.
  store.EndCameraStop();
  store.Unlock();
  EXPECT_EQ(Feed(4, 2, 30), 1);
}

TEST_F(StoreTest, ReadersRefusePicturesOfAnotherSize) {
  ASSERT_EQ(Feed(4, 2, 10), 1);
  CxImage img;
  img.Create(5, 2);
  const std::string path = zt_test::ScratchRoot() + "/wrong.bmp";
  // A fatal check, so that the refusals below come from the width of 5 against 4 and not from a
  // missing file.
  ASSERT_TRUE(img.Save(path.c_str(), CXIMAGE_FORMAT_BMP));
  EXPECT_FALSE(store.LoadChromaBackground(path));
  EXPECT_FALSE(store.LoadOverlayBitmap(path));
  CLiveStore::Guard lock(store);
  EXPECT_TRUE(store.m_chromaBg.empty());
  EXPECT_TRUE(store.m_keyMask.empty());
  EXPECT_TRUE(store.m_overlay.empty());
}

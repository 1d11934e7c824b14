// Encoders in separate contexts never see each other's state.
#include "mpvenc_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace mpvtest;

namespace {

// Shows that encoders share no state by comparing files byte for byte. Each of two settings is
// first encoded alone in a fresh context, and those files are the reference for the same encodes
// run frame by frame in turn and then on two threads. A last test does the same for error text and
// frame size. Contexts made here are owned by a smart pointer that destroys them, while the one
// from Mpv() is just borrowed and closed.
struct ContextDeleter {
  void operator()(MpvEncContext* c) const { MpvEnc_DestroyContext(c); }
};
using ContextPtr = std::unique_ptr<MpvEncContext, ContextDeleter>;

// Two encoders that differ in everything the state holds: stream type, rate
// mode, size, search and content.
EncodeSettings Settings(int which) {
  EncodeSettings s;
  if (which == 0) {
    s.mux = MPVENC_MPEG1, s.cbr = 1, s.kbits = 1150, s.vbv = 20, s.width = 176;
    s.height = 144, s.search = 0, s.aspect = 7;
  } else {
    s.mux = MPVENC_MPEG2, s.cbr = 0, s.kbits = 800, s.vbv = 112, s.width = 200;
    s.height = 150, s.search = 1, s.interlaced = 1, s.noise = 20;
  }
  s.frames = 16;
  return s;
}

// Feeds frame k of encoder `which` to context c.
void Feed(MpvEncContext* c, int which, int k) {
  // The frame is laid out with the size held by the context, while the picture drawn in it has the
  // size from the settings. The offset of 5 per encoder gives the two different pictures at the
  // same k.
  const EncodeSettings s = Settings(which);
  std::vector<uint8_t> f;
  MakeFrame(f, c->s.width, c->s.height, s.width, s.height, k + 5 * which, s.noise);
  MpvEnc_EncodeFrame(c, f.data(), 0, 0);
}

std::vector<uint8_t> EncodeAlone(int which, const std::string& path) {
  ContextPtr c(MpvEnc_CreateContext());
  const EncodeSettings s = Settings(which);
  // A fatal gtest assertion needs a function returning void, so a failed open is recorded here and
  // the function carries on.
  EXPECT_TRUE(Open(s, path, s.frames, c.get()));
  for (int k = 0; k < s.frames; k++) Feed(c.get(), which, k);
  MpvEnc_Flush(c.get());
  MpvEnc_Close(c.get(), nullptr, nullptr);
  return ReadFile(path);
}

}  // namespace

TEST(EncoderContextTest, EncodersFedInTurnOrOnTwoThreadsWriteWhatEachWritesAlone) {
  const std::vector<uint8_t> alone[2] = {EncodeAlone(0, TempPath("ctx_alone0.mpv")),
                                         EncodeAlone(1, TempPath("ctx_alone1.mpv"))};
  // Two empty files would compare equal, so the references must hold real output before they are
  // used.
  ASSERT_GT(alone[0].size(), 1000u);
  ASSERT_GT(alone[1].size(), 1000u);

  {
    // In turn on one thread, the shared context as one of the two.
    ContextPtr own(MpvEnc_CreateContext());
    MpvEncContext* c[2] = {Mpv(), own.get()};
    const std::string path[2] = {TempPath("ctx_turn0.mpv"), TempPath("ctx_turn1.mpv")};
    for (int e = 0; e < 2; e++) ASSERT_TRUE(Open(Settings(e), path[e], 16, c[e]));
    for (int k = 0; k < 16; k++)
      for (int e = 0; e < 2; e++) Feed(c[e], e, k);
    // Encoder 0 is flushed and closed while encoder 1 still has its stream open, so closing one
    // must not disturb what the other has yet to write.
    for (int e = 0; e < 2; e++) {
      MpvEnc_Flush(c[e]);
      MpvEnc_Close(c[e], nullptr, nullptr);
      EXPECT_EQ(ReadFile(path[e]), alone[e]) << "encoder " << e << " in turn";
    }
  }

  // Each thread fills its own element and writes its own file. The elements are read after both
  // joins, so they need no lock.
  std::vector<uint8_t> threaded[2];
  std::thread t0([&] { threaded[0] = EncodeAlone(0, TempPath("ctx_thread0.mpv")); });
  std::thread t1([&] { threaded[1] = EncodeAlone(1, TempPath("ctx_thread1.mpv")); });
  t0.join();
  t1.join();
  EXPECT_EQ(threaded[0], alone[0]);
  EXPECT_EQ(threaded[1], alone[1]);
}

TEST(EncoderContextTest, ContextsKeepTheirOwnErrorText) {
  ContextPtr a(MpvEnc_CreateContext()), b(MpvEnc_CreateContext());
  EncodeSettings bad = Settings(1);
  bad.N = 13;  // not a multiple of M: the checks record a message
  ASSERT_TRUE(Open(bad, TempPath("ctx_err.mpv"), 4, a.get()));
  // Opened after the faulty one, so a message kept in common would be cleared for a or show up in
  // b.
  ASSERT_TRUE(Open(Settings(1), TempPath("ctx_ok.mpv"), 4, b.get()));
  EXPECT_STREQ(MpvEnc_GetError(a.get()), "N must be an integer multiple of M");
  EXPECT_STREQ(MpvEnc_GetError(b.get()), "");
  EXPECT_GT(MpvEnc_FrameBytes(b.get()), 0);
  MpvEnc_Close(a.get(), nullptr, nullptr);
  // A closed context can still be asked for its frame size and answers 0, although b remains open.
  EXPECT_EQ(MpvEnc_FrameBytes(a.get()), 0);
}

/*
 * Checks the streaming building blocks one at a time: allocator and samples, media types, worker
 * thread, pointer list, batching output queue, system clock and source seeking. The queue tests
 * share a fixture that connects a source to a renderer and pauses the renderer, then send samples
 * from an allocator of their own through the queue and compare the frame numbers the renderer
 * recorded. Allocators must be committed before they give out buffers, and a sample's buffer is
 * free again only once its last reference is gone. Where threads take part, results are read only
 * after a join or a wait.
 */
#include <gtest/gtest.h>

#include <dshow/streams.h>

#include <thread>

#include <win/windows.h>

#include <testsupport/test_filters.h>

using namespace dstest;

namespace {

// Returns an allocator with its properties set but not committed, so the caller must call Commit
// before GetBuffer. The checks are EXPECT because ASSERT can only be used in a function that
// returns void.
ComPtr<IMemAllocator> NewAllocator(LONG buffers, LONG size, LONG align = 1, LONG prefix = 0) {
  ComPtr<IMemAllocator> a;
  EXPECT_EQ(S_OK, CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                   reinterpret_cast<void**>(a.GetAddressOf())));
  ALLOCATOR_PROPERTIES req{buffers, size, align, prefix}, actual{};
  EXPECT_EQ(S_OK, a->SetProperties(&req, &actual));
  return a;
}

TEST(Allocator, PropertiesCommitAndBuffers) {
  ComPtr<IMemAllocator> a;
  CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                   reinterpret_cast<void**>(a.GetAddressOf()));
  // An alignment of 3 is no power of two, so the whole request is refused.
  ALLOCATOR_PROPERTIES req{2, 100, 3, 0}, actual{};
  EXPECT_EQ(VFW_E_BADALIGN, a->SetProperties(&req, &actual));
  // With these numbers 100 + 8 = 108 rounds up to 112, the next multiple of 16, and taking off the
  // prefix of 8 leaves 104 usable bytes.
  req = {2, 100, 16, 8};
  ASSERT_EQ(S_OK, a->SetProperties(&req, &actual));
  EXPECT_EQ(2, actual.cBuffers);
  EXPECT_EQ(104, actual.cbBuffer) << "size + prefix rounded up to the alignment, less the prefix";
  ComPtr<IMediaSample> s;
  EXPECT_EQ(VFW_E_NOT_COMMITTED, a->GetBuffer(s.GetAddressOf(), nullptr, nullptr, 0));
  ASSERT_EQ(S_OK, a->Commit());
  EXPECT_EQ(VFW_E_ALREADY_COMMITTED, a->SetProperties(&req, &actual));
  ComPtr<IMediaSample> s1, s2, s3;
  ASSERT_EQ(S_OK, a->GetBuffer(s1.GetAddressOf(), nullptr, nullptr, 0));
  ASSERT_EQ(S_OK, a->GetBuffer(s2.GetAddressOf(), nullptr, nullptr, 0));
  // Both buffers are out, so without AM_GBF_NOWAIT this call would block the test for good; the
  // flag turns the wait into a timeout error.
  EXPECT_EQ(VFW_E_TIMEOUT, a->GetBuffer(s3.GetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT));
  BYTE* p = nullptr;
  s1->GetPointer(&p);
  // GetPointer returns the address after the prefix, so it is the address 8 bytes earlier that
  // must be a multiple of 16.
  EXPECT_EQ(0u, (reinterpret_cast<uintptr_t>(p) - 8) % 16) << "prefix before an aligned block";
  EXPECT_EQ(104, s1->GetSize());
  s1.Reset();
  EXPECT_EQ(S_OK, a->GetBuffer(s3.GetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT));
  // Two samples are still out here and Decommit succeeds all the same. They are declared after the
  // allocator pointer, so they are released before it.
  EXPECT_EQ(S_OK, a->Decommit());
}

TEST(Allocator, DecommitReleasesBlockedGetBuffer) {
  auto a = NewAllocator(1, 16);
  ASSERT_EQ(S_OK, a->Commit());
  ComPtr<IMediaSample> held;
  ASSERT_EQ(S_OK, a->GetBuffer(held.GetAddressOf(), nullptr, nullptr, 0));
  // Written by the waiter and read only after join, so it needs no lock. It starts as S_OK so that
  // the final check can pass only if GetBuffer really returned the error.
  HRESULT blocked = S_OK;
  std::thread t([&] {
    IMediaSample* s = nullptr;
    blocked = a->GetBuffer(&s, nullptr, nullptr, 0);
    if (s) s->Release();
  });
  // The waiter is in GetBuffer or about to enter it; either way it must fail.
  std::this_thread::yield();
  a->Decommit();
  t.join();
  EXPECT_EQ(VFW_E_NOT_COMMITTED, blocked);
  held.Reset();  // the last sample back frees the memory
  ASSERT_EQ(S_OK, a->Commit());
  ComPtr<IMediaSample> again;
  // AM_GBF_NOWAIT makes this fail at once, instead of hanging, if the second commit had not made
  // the buffer available.
  EXPECT_EQ(S_OK, a->GetBuffer(again.GetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT));
  again.Reset();
  a->Decommit();
}

// Works in either order: if the release comes first the thread finds a free buffer, otherwise it
// is woken from its wait. After the release, held serves only as an address to compare.
TEST(Allocator, ReleasedSampleWakesWaiter) {
  auto a = NewAllocator(1, 16);
  a->Commit();
  IMediaSample* held = nullptr;
  a->GetBuffer(&held, nullptr, nullptr, 0);
  IMediaSample* got = nullptr;
  std::thread t([&] { a->GetBuffer(&got, nullptr, nullptr, 0); });
  held->Release();
  t.join();
  ASSERT_NE(nullptr, got);
  EXPECT_EQ(held, got) << "the one buffer came back";
  got->Release();
  a->Decommit();
}

TEST(MediaSample, TimesFlagsAndType) {
  auto a = NewAllocator(1, 32);
  a->Commit();
  ComPtr<IMediaSample> s;
  a->GetBuffer(s.GetAddressOf(), nullptr, nullptr, 0);
  REFERENCE_TIME t0 = 0, t1 = 0;
  EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, s->GetTime(&t0, &t1));
  // With a start but no stop time, GetTime makes up a stop one unit after the start, here 5 + 1 =
  // 6, and says so with a success code other than S_OK.
  REFERENCE_TIME a0 = 5;
  s->SetTime(&a0, nullptr);
  EXPECT_EQ(VFW_S_NO_STOP_TIME, s->GetTime(&t0, &t1));
  EXPECT_EQ(6, t1);
  REFERENCE_TIME a1 = 9;
  s->SetTime(&a0, &a1);
  EXPECT_EQ(S_OK, s->GetTime(&t0, &t1));
  EXPECT_EQ(9, t1);
  // The buffer holds 32 bytes, so 33 is the first length that does not fit.
  EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, s->SetActualDataLength(33));
  // The answer is in the HRESULT, S_OK for yes and S_FALSE for no; both are success codes, so
  // SUCCEEDED cannot tell them apart.
  EXPECT_EQ(S_FALSE, s->IsDiscontinuity());
  s->SetDiscontinuity(TRUE);
  EXPECT_EQ(S_OK, s->IsDiscontinuity());
  AM_MEDIA_TYPE* pmt = nullptr;
  EXPECT_EQ(S_FALSE, s->GetMediaType(&pmt));
  CMediaType mt = VideoType();
  s->SetMediaType(&mt);
  ASSERT_EQ(S_OK, s->GetMediaType(&pmt));
  EXPECT_TRUE(CMediaType(*pmt) == mt);
  // GetMediaType hands out an allocated copy, which the caller has to free.
  DeleteMediaType(pmt);
  // The allocator has a single buffer and the next GetBuffer may block, so this sample must go
  // back first.
  s.Reset();
  // A sample comes back from its allocator with its flags cleared.
  a->GetBuffer(s.GetAddressOf(), nullptr, nullptr, 0);
  EXPECT_EQ(S_FALSE, s->IsDiscontinuity());
  EXPECT_EQ(S_FALSE, s->GetMediaType(&pmt));
  s.Reset();
  a->Decommit();
}

TEST(MediaType, CopyCompareAndPartialMatch) {
  CMediaType a = VideoType();
  CMediaType b(a);
  EXPECT_TRUE(a == b);
  EXPECT_NE(a.Format(), b.Format()) << "format blocks are copied";
  // Changes only b's own format block; the comparison turns false because equality includes the
  // bytes of the format, not just the GUIDs.
  reinterpret_cast<VIDEOINFOHEADER*>(b.Format())->bmiHeader.biWidth = 32;
  EXPECT_FALSE(a == b);
  // GUIDs left unset act as wild cards in MatchesPartial: the major type alone matches, but once a
  // subtype is set it has to agree as well.
  CMediaType partial;
  partial.SetType(&MEDIATYPE_Video);
  EXPECT_TRUE(a.MatchesPartial(&partial));
  partial.SetSubtype(&MEDIASUBTYPE_RGB32);
  EXPECT_FALSE(a.MatchesPartial(&partial));
  EXPECT_TRUE(partial.IsPartiallySpecified());
  AM_MEDIA_TYPE* created = CreateMediaType(&a);
  EXPECT_TRUE(CMediaType(*created) == a);
  DeleteMediaType(created);
  DWORD fourcc = 0;
  EXPECT_TRUE(IsFourccGuid(MEDIASUBTYPE_YUY2, &fourcc));
  EXPECT_EQ(MAKEFOURCC('Y', 'U', 'Y', '2'), fourcc);
  EXPECT_FALSE(IsFourccGuid(MEDIASUBTYPE_RGB24));
}

// Answers each request with twice its value and ends on request 0. The reply comes before the exit
// test because CallWorker blocks until it is answered; returning first would leave the caller
// waiting.
class ThreadEcho : public CAMThread {
 public:
  DWORD ThreadProc() override {
    for (;;) {
      DWORD req = GetRequest();
      Reply(req * 2);
      if (req == 0) return 0;
    }
  }
};

TEST(AMThread, CallWorkerGetsReply) {
  ThreadEcho t;
  EXPECT_EQ(static_cast<DWORD>(E_FAIL), t.CallWorker(1)) << "no thread yet";
  ASSERT_TRUE(t.Create());
  EXPECT_FALSE(t.Create());
  EXPECT_EQ(14u, t.CallWorker(7));
  // Request 0 is answered with 0 and then ends ThreadProc. Close waits for the thread to finish,
  // so it must come after this.
  EXPECT_EQ(0u, t.CallWorker(0));
  t.Close();
  EXPECT_FALSE(t.ThreadExists());
}

// The list stores pointers and does not own what they point to, which is why addresses of locals
// will do.
TEST(BaseList, AddRemoveWalk) {
  CGenericList<int> list;
  int a = 1, b = 2, c = 3;
  list.AddTail(&b);
  list.AddHead(&a);
  POSITION pc = list.AddTail(&c);
  EXPECT_EQ(3, list.GetCount());
  std::vector<int> seen;
  // GetNext returns the entry at p and moves p on, leaving it null after the last entry, which
  // ends the loop.
  for (POSITION p = list.GetHeadPosition(); p;) seen.push_back(*list.GetNext(p));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), seen);
  EXPECT_EQ(&c, list.Remove(pc));
  EXPECT_EQ(&b, list.GetTail());
  EXPECT_EQ(list.Find(&a), list.GetHeadPosition());
  EXPECT_EQ(nullptr, list.Find(&c));
}

// A queue's downstream: a counting renderer connected to a source and
// paused, since a renderer pin that streams needs a peer and a non-stopped
// filter.
class OutputQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The references are taken before the graph sees the filters, so the raw pointers ren and src
    // stay valid for the whole test.
    keep = ComPtr<IBaseFilter>(ren->Filter());
    keepSrc = ComPtr<IBaseFilter>(src->Filter());
    g = NewGraph();
    g->AddFilter(src->Filter(), L"S");
    g->AddFilter(ren->Filter(), L"R");
    ComPtr<IPin> out;
    out = FirstPin(src->Filter(), PINDIR_OUTPUT);
    ASSERT_EQ(S_OK, g->ConnectDirect(out.Get(), ren->Pin(), nullptr));
    ren->Filter()->Pause();
  }
  // Runs even when a test leaves early on a failed ASSERT, so the renderer is stopped before its
  // references are dropped.
  void TearDown() override { ren->Filter()->Stop(); }

  // A free buffer of the allocator whose first 4 bytes hold n.
  static IMediaSample* Numbered(IMemAllocator* a, int n) {
    IMediaSample* s = nullptr;
    // Without waiting, a shortage of buffers gives null rather than a hang. On success the caller
    // owns the one reference.
    if (a->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT) != S_OK) return nullptr;
    s->SetActualDataLength(sizeof(int));
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, &n, sizeof(int));
    return s;
  }

  CountingRenderer* ren = new CountingRenderer;
  PushSource* src = new PushSource(1);
  ComPtr<IBaseFilter> keep, keepSrc;
  ComPtr<IGraphBuilder> g;
};

TEST_F(OutputQueueTest, FlushDropsQueuedSamples) {
  auto a = NewAllocator(8, 16);
  a->Commit();
  HRESULT hr = S_OK;
  // Automatic mode is off, the worker thread is on, and batches are exactly 5 samples, so the
  // three samples below stay in the queue.
  COutputQueue q(ren->Pin(), &hr, FALSE, TRUE, 5, TRUE);
  ASSERT_EQ(S_OK, hr);
  for (int i = 0; i < 3; ++i) {
    IMediaSample* s = Numbered(a.Get(), i);
    ASSERT_NE(nullptr, s);
    // The queue takes over the reference passed to Receive, so the test must not release the
    // sample.
    EXPECT_EQ(S_OK, q.Receive(s));
  }
  q.BeginFlush();
  q.EndFlush();
  EXPECT_TRUE(ren->frames.empty()) << "an incomplete batch waits and the flush drops it";
  // Every buffer is free again.
  std::vector<IMediaSample*> all(8);
  // Needs all 8 buffers at once: had the flush leaked one of the three dropped samples, a call
  // here would time out.
  for (auto*& s : all) EXPECT_EQ(S_OK, a->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT));
  for (int i = 0; i < 5; ++i) {
    all[i]->SetActualDataLength(sizeof(int));
    EXPECT_EQ(S_OK, q.Receive(all[i]));
  }
  // Only the first five went to the queue, filling one batch; these three still belong to the
  // test.
  for (int i = 5; i < 8; ++i) all[i]->Release();
  q.EOS();
  ren->WaitFor(5);
  EXPECT_EQ(5u, ren->frames.size());
  ren->Filter()->Stop();
  a->Decommit();
}

// With exact batches the queue sends every full batch as it fills and the
// rest only when told to, in order; a second SendAnyway has nothing to send.
TEST_F(OutputQueueTest, ExactBatchesGoOutWholeAndTheRestOnRequest) {
  auto a = NewAllocator(16, 16);
  a->Commit();
  HRESULT hr = S_OK;
  COutputQueue q(ren->Pin(), &hr, FALSE, TRUE, 5, TRUE);
  ASSERT_EQ(S_OK, hr);
  // Sends count samples numbered from first in a single ReceiveMultiple call. An ASSERT failing in
  // here leaves only the lambda, not the test.
  auto queue = [&](int first, int count) {
    std::vector<IMediaSample*> samples;
    for (int i = first; i < first + count; ++i) {
      IMediaSample* s = Numbered(a.Get(), i);
      ASSERT_NE(nullptr, s);
      samples.push_back(s);
    }
    LONG done = 0;
    EXPECT_EQ(S_OK, q.ReceiveMultiple(samples.data(), count, &done));
    EXPECT_EQ(count, done);
  };
  queue(0, 3);
  // Twelve samples are in by now: 0 to 4 and 5 to 9 go out as full batches, while 10 and 11 wait
  // for SendAnyway.
  queue(3, 9);  // the tenth sample completes the second batch
  ren->WaitFor(10);
  q.SendAnyway();
  ren->WaitFor(12);
  q.SendAnyway();
  q.EOS();
  ren->WaitFor(13);  // up to the end of the stream
  std::vector<int> expected(12);
  for (int i = 0; i < 12; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(expected, ren->frames);
  EXPECT_EQ(1, ren->eosCount);
  ren->Filter()->Stop();
  a->Decommit();
}

}  // namespace

namespace {

TEST(SystemClock, AdviseSetsTheEventAtItsTime) {
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(S_OK, DsCreateSystemClock(clock.GetAddressOf()));
  REFERENCE_TIME t0 = 0, t1 = 0;
  clock->GetTime(&t0);
  clock->GetTime(&t1);
  EXPECT_GT(t1, t0) << "never stands still or runs backwards";
  // An auto-reset event: each successful wait clears it, so every wait in the periodic loop below
  // needs a fresh signal.
  HANDLE ev = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  DWORD_PTR cookie = 0;
  // The due time is the sum of the first two arguments, a base time and an offset, here 20 ms
  // after t1.
  ASSERT_EQ(S_OK, clock->AdviseTime(t1, 20 * MILLISECONDS, reinterpret_cast<HEVENT>(ev), &cookie));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ev, 5000));
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  EXPECT_GE(now, t1 + 20 * MILLISECONDS) << "not before its time";
  EXPECT_EQ(S_FALSE, clock->Unadvise(cookie)) << "a one-shot advise is gone once it fired";
  ASSERT_EQ(S_OK, clock->AdvisePeriodic(now + MILLISECONDS, 2 * MILLISECONDS, reinterpret_cast<HSEMAPHORE>(ev), &cookie));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ev, 5000));
  // Unlike the one-shot, a periodic advise lasts until it is cancelled, hence S_OK. It must be
  // cancelled before the event handle is closed.
  EXPECT_EQ(S_OK, clock->Unadvise(cookie));
  EXPECT_EQ(E_INVALIDARG, clock->AdviseTime(0, 0, reinterpret_cast<HEVENT>(ev), &cookie));
  CloseHandle(ev);
}

}  // namespace

namespace {

class PlainSeeking final : public CSourceSeeking {
 public:
  explicit PlainSeeking(CCritSec* lock) : CSourceSeeking("Plain seeking", nullptr, nullptr, lock) {
    m_rtDuration = m_rtStop = 100 * UNITS;
  }
  HRESULT ChangeStart() override { ++starts; return S_OK; }
  HRESULT ChangeStop() override { ++stops; return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }
  int starts = 0, stops = 0;
};

TEST(SourceSeeking, PositioningFlagsOfStartAndStop) {
  CCritSec lock;
  PlainSeeking s(&lock);
  IMediaSeeking* seek = &s;
  // The rows run in order on one object, each starting from the positions the row before it left.
  // Row two, for example, moves 10 and 50 by +5 and -10 to reach 15 and 40.
  struct Case {
    LONGLONG cur;
    DWORD curFlags;
    LONGLONG stop;
    DWORD stopFlags;
    HRESULT hr;
    LONGLONG wantStart, wantStop;
  } cases[] = {
      {10 * UNITS, AM_SEEKING_AbsolutePositioning, 50 * UNITS, AM_SEEKING_AbsolutePositioning, S_OK, 10 * UNITS, 50 * UNITS},
      {5 * UNITS, AM_SEEKING_RelativePositioning, -10 * UNITS, AM_SEEKING_RelativePositioning, S_OK, 15 * UNITS, 40 * UNITS},
      // An incremental stop counts from the new start.
      {20 * UNITS, AM_SEEKING_AbsolutePositioning, 5 * UNITS, AM_SEEKING_IncrementalPositioning, S_OK, 20 * UNITS, 25 * UNITS},
      // No positioning with a modifier flag changes nothing and is no error.
      {0, AM_SEEKING_NoPositioning | AM_SEEKING_SeekToKeyFrame, 0, AM_SEEKING_NoPositioning, S_OK, 20 * UNITS, 25 * UNITS},
      // Incremental positioning is for the stop only.
      {1 * UNITS, AM_SEEKING_IncrementalPositioning, 0, AM_SEEKING_NoPositioning, E_INVALIDARG, 20 * UNITS, 25 * UNITS},
  };
  for (auto& c : cases) {
    LONGLONG cur = c.cur, stop = c.stop;
    EXPECT_EQ(c.hr, seek->SetPositions(&cur, c.curFlags, &stop, c.stopFlags)) << c.curFlags << " " << c.stopFlags;
    LONGLONG start = -1, end = -1;
    seek->GetPositions(&start, &end);
    EXPECT_EQ(c.wantStart, start);
    EXPECT_EQ(c.wantStop, end);
  }
  // The first three rows each change start and stop; the row without positioning and the refused
  // row must call neither hook.
  EXPECT_EQ(3, s.starts);
  EXPECT_EQ(3, s.stops);
}

}  // namespace

namespace {

// A source whose seek restarts a streaming thread that reads the new start
// under the seeking lock, as source streams do.
class RestartingSeeking final : public CSourceSeeking {
 public:
  explicit RestartingSeeking(CCritSec* lock) : CSourceSeeking("Restarting seeking", nullptr, nullptr, lock) {
    m_rtDuration = m_rtStop = 100 * UNITS;
  }
  // Fails instead of deadlocking if SetPositions calls it with the lock held: the worker could
  // then never set the event, and the wait gives up after two seconds.
  HRESULT ChangeStart() override {
    std::thread worker([this] {
      CAutoLock lock(m_pLock);
      seen = m_rtStart;
      done.Set();
    });
    const bool finished = done.Wait(2000);
    if (finished) worker.join();
    else worker.detach();  // blocked on the lock: the caller still holds it
    return finished ? S_OK : E_FAIL;
  }
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }
  CAMEvent done;
  LONGLONG seen = -1;
};

TEST(SourceSeeking, ChangeStartRunsWithoutThePositionLock) {
  static CCritSec lock;  // outlives a worker left blocked on it
  // On the heap rather than the stack so that it can be left alive when a worker is still blocked.
  auto* s = new RestartingSeeking(&lock);
  LONGLONG start = 7 * UNITS, stop = 0;
  // AM_SEEKING_ReturnTime asks for the resulting start to be written back into the variable, which
  // is checked below.
  EXPECT_EQ(S_OK, s->SetPositions(&start, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, &stop,
                                  AM_SEEKING_NoPositioning));
  EXPECT_EQ(7 * UNITS, s->seen);
  EXPECT_EQ(7 * UNITS, start);
  if (s->seen == 7 * UNITS) delete s;  // else a blocked worker may still touch it
}

}  // namespace

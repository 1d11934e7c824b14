/*
 * Exercises a source filter that answers asynchronous and synchronous read requests from a byte
 * stream, and the joblist functions that choose a stream subtype and add a source to a graph. The
 * tests run the filter over a stream in memory whose bytes follow from their position, so that
 * what arrives in a sample can be compared with the stream's own data. Byte ranges travel as
 * sample times, one UNITS per byte. The stream's gate holds a read in progress, which lets a test
 * watch a flush that has to wait for it.
 */
#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <engine/ZtJoblist.h>
#include <engine/ZtStreamSource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <testsupport/test_filters.h>

using namespace dstest;

namespace {

// A source stream over bytes in memory. With a gate, reads wait until it
// opens; a discontinuity position makes the read there answer OLE_S_FIRST.
class MemoryStream : public ZtSourceStream {
 public:
  MemoryStream(size_t size, DWORD align) : m_data(size), m_align(align) {
    // Thirteen is odd, so 256 neighbouring bytes all differ and a read that is a few bytes off is
    // noticed. Index 0 holds 5, index 1 holds 18, and index 20 holds 265 - 256 = 9.
    for (size_t i = 0; i < size; ++i) m_data[i] = static_cast<BYTE>(i * 13 + 5);
  }
  HRESULT SetPointer(LONGLONG pos) override {
    m_pos = pos;
    return S_OK;
  }
  HRESULT Read(BYTE* buf, LONG n, BOOL, LONG* read) override {
    {
      // The read is counted before it waits, so WaitReadsStarted also sees a read that is stuck at
      // the gate. The wait gives up the mutex, which leaves OpenGate free to take it.
      std::unique_lock<std::mutex> l(m_mutex);
      ++m_readsStarted;
      m_cv.notify_all();
      m_cv.wait(l, [&] { return !m_gate; });
    }
    LONGLONG avail = static_cast<LONGLONG>(m_data.size()) - m_pos;
    // At position 992 of 1000 a request for 16 gives 8. Past the end avail is negative, and the
    // lower bound turns it into an empty read.
    LONG k = static_cast<LONG>(std::max<LONGLONG>(0, std::min<LONGLONG>(n, avail)));
    if (k) std::memcpy(buf, m_data.data() + m_pos, static_cast<size_t>(k));
    *read = k;
    // Read does not advance m_pos, so this still compares the position where the read began, and a
    // second read without SetPointer returns the same bytes.
    return m_pos == m_discontinuityAt ? OLE_S_FIRST : S_OK;
  }
  LONGLONG Size(LONGLONG*) override { return static_cast<LONGLONG>(m_data.size()); }
  DWORD Alignment() override { return m_align; }
  void Lock() override {}
  void Unlock() override {}

  void CloseGate() {
    std::lock_guard<std::mutex> l(m_mutex);
    // No notification is needed here: closing the gate cannot end a wait.
    m_gate = true;
  }
  void OpenGate() {
    std::lock_guard<std::mutex> l(m_mutex);
    m_gate = false;
    m_cv.notify_all();
  }
  // The count runs from construction and is never reset, so n means reads started in the stream's
  // whole life.
  void WaitReadsStarted(int n) {
    std::unique_lock<std::mutex> l(m_mutex);
    m_cv.wait(l, [&] { return m_readsStarted >= n; });
  }
  std::vector<BYTE> m_data;
  LONGLONG m_discontinuityAt = -1;

 private:
  DWORD m_align;
  LONGLONG m_pos = 0;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_gate = false;
  int m_readsStarted = 0;
};

// Builds the filter over a MemoryStream and fetches its output pin's reader and a committed
// allocator. The raw pointers only give access; ref holds the reference that keeps the filter
// alive. It is declared before reader and alloc, so it is released after them.
struct Reader {
  MemoryStream* stream;
  CStreamSourceFilter* filter;
  ComPtr<IBaseFilter> ref;
  ComPtr<IAsyncReader> reader;
  ComPtr<IMemAllocator> alloc;

  Reader(size_t size, DWORD align, LONG buffers = 4, LONG bufSize = 512) {
    stream = new MemoryStream(size, align);
    HRESULT hr = S_OK;
    filter = new CStreamSourceFilter("Stream source", nullptr, stream, &hr);
    ref = static_cast<IBaseFilter*>(filter);
    ComPtr<IPin> out;
    ref->FindPin(L"Output", out.GetAddressOf());
    out.As(&reader);
    // The alignment is asked for as 0, so a larger value in the allocator's properties comes from
    // the filter.
    ALLOCATOR_PROPERTIES props{buffers, bufSize, 0, 0};
    EXPECT_EQ(S_OK, reader->RequestAllocator(nullptr, &props, alloc.GetAddressOf()));
    // The allocator hands out no buffers until it is committed.
    alloc->Commit();
  }
  ~Reader() {
    if (alloc) alloc->Decommit();
  }
  // Returns a sample whose times name the bytes to read: position 256 and length 256 become 256 *
  // UNITS to 512 * UNITS. The caller owns the reference and must release it. GetBuffer waits while
  // all buffers are in use, so a test may hold no more samples than the allocator has.
  IMediaSample* Sample(LONGLONG pos, LONGLONG len) {
    IMediaSample* s = nullptr;
    alloc->GetBuffer(&s, nullptr, nullptr, 0);
    REFERENCE_TIME t0 = pos * UNITS, t1 = (pos + len) * UNITS;
    s->SetTime(&t0, &t1);
    return s;
  }
};

TEST(StreamSource, QueuedReadsCompleteInOrderWithTheirData) {
  Reader r(1000, 16);
  ALLOCATOR_PROPERTIES props{};
  r.alloc->GetProperties(&props);
  EXPECT_EQ(16, props.cbAlign) << "the stream's alignment";
  IMediaSample* a = r.Sample(0, 256);
  IMediaSample* b = r.Sample(256, 256);
  ASSERT_EQ(S_OK, r.reader->Request(a, 11));
  ASSERT_EQ(S_OK, r.reader->Request(b, 22));
  for (auto [sample, user, pos] : {std::tuple{a, 11, 0}, std::tuple{b, 22, 256}}) {
    IMediaSample* got = nullptr;
    DWORD_PTR u = 0;
    // The 5000 ms are only an upper limit that keeps a lost request from hanging the test.
    ASSERT_EQ(S_OK, r.reader->WaitForNext(5000, &got, &u));
    EXPECT_EQ(sample, got);
    EXPECT_EQ(static_cast<DWORD_PTR>(user), u);
    EXPECT_EQ(256, got->GetActualDataLength());
    BYTE* p = nullptr;
    got->GetPointer(&p);
    EXPECT_EQ(0, std::memcmp(p, r.stream->m_data.data() + pos, 256));
  }
  // One release per sample is enough: the pointer WaitForNext returns brings no extra reference.
  a->Release();
  b->Release();
}

TEST(StreamSource, ReadPastTheEndWithinTheRoundingIsShortButSucceeds) {
  Reader r(1000, 16);
  IMediaSample* s = r.Sample(992, 16);  // ends at 1008, the size rounded up to 16
  ASSERT_EQ(S_OK, r.reader->Request(s, 0));
  IMediaSample* got = nullptr;
  DWORD_PTR u = 0;
  EXPECT_EQ(S_OK, r.reader->WaitForNext(5000, &got, &u));
  // Only 1000 - 992 = 8 bytes exist, yet the queued read reports S_OK; the synchronous one below
  // reports S_FALSE for the same shortage.
  EXPECT_EQ(8, got->GetActualDataLength());
  // A range reaching past the rounding is cut, and its stop time with it.
  IMediaSample* t = r.Sample(992, 64);
  EXPECT_EQ(S_FALSE, r.reader->SyncReadAligned(t)) << "a short synchronous read";
  REFERENCE_TIME t0 = 0, t1 = 0;
  t->GetTime(&t0, &t1);
  // The range asked for ended at 992 + 64 = 1056; 1000 rounded up to a multiple of 16 is 1008.
  EXPECT_EQ(1008 * UNITS, t1);
  EXPECT_EQ(8, t->GetActualDataLength());
  s->Release();
  t->Release();
}

TEST(StreamSource, AlignmentRules) {
  Reader r16(1000, 16);
  // The length is a multiple of 16 but the start is not, which is enough to have the sample
  // refused.
  IMediaSample* s = r16.Sample(8, 16);
  EXPECT_EQ(VFW_E_BADALIGN, r16.reader->Request(s, 0));
  IMediaSample* got = nullptr;
  DWORD_PTR u = 0;
  EXPECT_EQ(VFW_E_TIMEOUT, r16.reader->WaitForNext(0, &got, &u)) << "nothing was queued";
  EXPECT_EQ(VFW_E_BADALIGN, r16.reader->SyncReadAligned(s));
  BYTE buf[32];
  EXPECT_EQ(S_OK, r16.reader->SyncRead(3, 7, buf)) << "an unaligned synchronous read is allowed";
  EXPECT_EQ(0, std::memcmp(buf, r16.stream->m_data.data() + 3, 7));
  // 995 + 7 = 1002 passes the end at 1000, so just five bytes can be delivered.
  EXPECT_EQ(S_FALSE, r16.reader->SyncRead(995, 7, buf)) << "short";
  s->Release();

  // With an alignment of 1, the odd range from 3 to 10 is accepted.
  Reader r1(100, 1);
  IMediaSample* any = r1.Sample(3, 7);
  EXPECT_EQ(S_OK, r1.reader->Request(any, 0));
  EXPECT_EQ(S_OK, r1.reader->WaitForNext(5000, &got, &u));
  EXPECT_EQ(7, got->GetActualDataLength());
  any->Release();
  LONGLONG total = 0, avail = 0;
  EXPECT_EQ(S_OK, r1.reader->Length(&total, &avail));
  EXPECT_EQ(100, total);
  EXPECT_EQ(100, avail);
}

TEST(StreamSource, DiscontinuityFromTheStreamMarksTheSample) {
  Reader r(100, 1);
  r.stream->m_discontinuityAt = 10;
  IMediaSample* s = r.Sample(10, 5);
  // OLE_S_FIRST is a success code; the filter passes it on as the sample's discontinuity flag and
  // still returns S_OK.
  ASSERT_EQ(S_OK, r.reader->SyncReadAligned(s));
  EXPECT_EQ(S_OK, s->IsDiscontinuity());
  s->Release();
}

TEST(StreamSource, FlushReturnsQueuedRequestsAndWaitsForTheRunningOne) {
  Reader r(4096, 1);
  // The gate must close before the first request, or that read could finish before the flush
  // starts.
  r.stream->CloseGate();
  IMediaSample* s[3] = {r.Sample(0, 100), r.Sample(100, 100), r.Sample(200, 100)};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(S_OK, r.reader->Request(s[i], static_cast<DWORD_PTR>(i)));
  r.stream->WaitReadsStarted(1);  // the first is running, two are queued
  // BeginFlush needs a thread of its own: it returns only after the running read ends, and that
  // read waits for the OpenGate call further down.
  std::thread flusher([&] { r.reader->BeginFlush(); });
  // The flush takes the queued requests at once; then it waits for the running one.
  while (true) {
    IMediaSample* probe = r.Sample(300, 1);
    HRESULT hr = r.reader->Request(probe, 99);
    probe->Release();
    if (hr == VFW_E_WRONG_STATE) break;  // flushing: reads can no longer be queued
    // Queued before the flush began: it comes back with the others.
    std::this_thread::yield();
  }
  // The gate opens only once the flush is known to have begun; earlier, the queued reads could
  // have run normally instead of being returned.
  r.stream->OpenGate();
  flusher.join();
  std::vector<std::pair<DWORD_PTR, HRESULT>> results;
  for (;;) {
    IMediaSample* got = nullptr;
    DWORD_PTR u = 0;
    HRESULT hr = r.reader->WaitForNext(0, &got, &u);
    if (!got) {
      EXPECT_EQ(VFW_E_WRONG_STATE, hr) << "flushing with nothing done";
      break;
    }
    results.push_back({u, hr});
  }
  // Probes queued before the flush add entries of their own, so there may be more than three. That
  // is why the running read is looked up with back() and not by index.
  ASSERT_GE(results.size(), 3u);
  EXPECT_EQ((std::pair<DWORD_PTR, HRESULT>{1, VFW_E_TIMEOUT}), results[0]);
  EXPECT_EQ((std::pair<DWORD_PTR, HRESULT>{2, VFW_E_TIMEOUT}), results[1]);
  EXPECT_EQ((std::pair<DWORD_PTR, HRESULT>{0, S_OK}), results.back()) << "the running one with its own result";
  EXPECT_EQ(S_OK, r.reader->EndFlush());
  IMediaSample* got = nullptr;
  DWORD_PTR u = 0;
  // After EndFlush an empty wait times out again, where during the flush it gave
  // VFW_E_WRONG_STATE.
  EXPECT_EQ(VFW_E_TIMEOUT, r.reader->WaitForNext(0, &got, &u));
  for (auto* p : s) p->Release();
}

TEST(StreamSource, ConnectionNeedsAPinThatAsksForTheReader) {
  HRESULT hr = S_OK;
  auto* f = new CStreamSourceFilter("S", nullptr, new MemoryStream(10, 1), &hr);
  ComPtr<IBaseFilter> rf(static_cast<IBaseFilter*>(f));
  auto* ren = new CountingRenderer(MEDIATYPE_Stream);
  ComPtr<IBaseFilter> rr(ren->Filter());
  ComPtr<IPin> out;
  rf->FindPin(L"Output", out.GetAddressOf());
  EXPECT_EQ(VFW_E_NO_TRANSPORT, out->Connect(ren->Pin(), nullptr));
  ComPtr<IPin> peer;
  // The failed attempt must not leave the pin half connected.
  EXPECT_EQ(VFW_E_NOT_CONNECTED, out->ConnectedTo(peer.GetAddressOf()));

  CMediaType wild;
  wild.SetType(&MEDIATYPE_Stream);
  wild.SetSubtype(&MEDIASUBTYPE_NULL);
  struct Case {
    const GUID* own;
    const GUID* offered;
    HRESULT expected;
  } cases[] = {{&MEDIASUBTYPE_MPEG1System, &MEDIASUBTYPE_MPEG1System, S_OK},
               {&MEDIASUBTYPE_MPEG1System, &MEDIASUBTYPE_Avi, S_FALSE},
               {&MEDIASUBTYPE_NULL, &MEDIASUBTYPE_Avi, S_OK},
               {&MEDIASUBTYPE_NULL, &MEDIASUBTYPE_MPEG2_PROGRAM, S_OK}};
  for (auto& c : cases) {
    wild.SetSubtype(c.own);
    f->SetOutputType(wild);
    CMediaType offer;
    offer.SetType(&MEDIATYPE_Stream);
    offer.SetSubtype(c.offered);
    // Any answer other than S_OK counts as a refusal, so the table does not depend on the exact
    // code.
    EXPECT_EQ(c.expected, out->QueryAccept(&offer) == S_OK ? S_OK : S_FALSE);
  }
  CMediaType video = VideoType();
  // The last row left the output type with a null subtype. That accepts other subtypes of a
  // stream, but not another major type.
  EXPECT_EQ(S_FALSE, out->QueryAccept(&video));
}

TEST(JoblistSource, TypeTextsPickTheStreamSubtype) {
  struct Case {
    const char* type;
    const char* sub;
    const GUID* expected;
  } cases[] = {{"mpeg", "vcd", &MEDIASUBTYPE_MPEG1System}, {"MPEG", "Mpeg1", &MEDIASUBTYPE_MPEG1System},
               {"mpeg", "mpeg2", &MEDIASUBTYPE_MPEG2_PROGRAM}, {"mpeg", nullptr, &MEDIASUBTYPE_MPEG2_PROGRAM},
               {"avi", "", &MEDIASUBTYPE_Avi}, {"DVAVI", "x", &MEDIASUBTYPE_Avi},
               {"wmv", "", nullptr}, {nullptr, nullptr, nullptr}};
  // This compares GUID addresses, not contents, so the function has to return the very constants
  // named in the table. The null check keeps a null type from being streamed as text.
  for (auto& c : cases) EXPECT_EQ(c.expected, ZtStreamSubtypeFor(c.type, c.sub)) << (c.type ? c.type : "null");
}

TEST(JoblistSource, LocalFilesGoThroughTheGraphAndUnknownHostsFail) {
  ZtJoblist joblist("J", nullptr, nullptr, "");
  std::string dir = zt_test::ScratchRoot();
  std::string path = dir + "/source.avi";
  FILE* f = fopen(path.c_str(), "wb");
  // The length is given explicitly because the literal contains zero bytes, at which strlen would
  // stop.
  fwrite("RIFF\0\0\0\0AVI ", 1, 12, f);
  fclose(f);
  ComPtr<IGraphBuilder> g;
  g = NewGraph();
  ComPtr<IBaseFilter> src;
  ASSERT_EQ(S_OK, joblist.AddSourceFilter(g.Get(), path.c_str(), "avi", "", "File 1", src.GetAddressOf()));
  ComPtr<IBaseFilter> byName;
  EXPECT_EQ(S_OK, g->FindFilterByName(L"File 1", byName.GetAddressOf()));
  EXPECT_EQ(src.Get(), byName.Get());
  ComPtr<IBaseFilter> none;
  // The failed call has to leave the output pointer null, as the next check shows.
  EXPECT_EQ(VFW_E_NOT_FOUND, joblist.AddSourceFilter(g.Get(), "ztee://farhost/clip.mpg", "mpeg", "", "File 2",
                                                    none.GetAddressOf()));
  EXPECT_EQ(nullptr, none.Get());
  EXPECT_TRUE(FAILED(joblist.AddSourceFilter(g.Get(), (dir + "/missing.avi").c_str(), "avi", "", "File 3",
                                             none.GetAddressOf())));
}

}  // namespace

/*
 * Tests the frame grabber from opening a file to its callback, and the renderers on their own. For
 * the grabber, a resolver maps file names ending in ".grabtest" to a source that writes each
 * frame's number into its first bytes, so the callback can tell which frame arrived. The resolver
 * and class must be registered before the grabber opens such a file, which TestFile sees to. The
 * renderer tests bypass the graph and call the pins directly.
 */
#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <engine/ZtRenderers.h>

#include <dshow/registry.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include <testsupport/test_filters.h>

using namespace dstest;

namespace {

const GUID kGrabSource = {0x7e570010, 0, 0, {1, 2, 3, 4, 5, 6, 7, 0x10}};

// A seekable source of numbered 16 x 16 RGB24 frames that a graph opens for
// any file name ending in ".grabtest"; "empty.grabtest" delivers no frame.
class GrabSource final : public CSource, public IFileSourceFilter {
 public:
  GrabSource() : CSource("Grab source", nullptr, kGrabSource) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
  }
  // The stream is created here and not in the constructor because the file name decides its
  // length: 50 frames, or none for "empty.grabtest". Until Load is called the filter has no output
  // pin.
  HRESULT Load(LPCOLESTR name, const AM_MEDIA_TYPE*) override {
    HRESULT hr = S_OK;
    bool empty = std::wcsstr(name, L"empty.grabtest") != nullptr;
    auto* s = new PushStream(&hr, this, empty ? 0 : 50, VideoType(MEDIASUBTYPE_RGB24, 16, 16, 24), 2);
    // 16 x 16 pixels at 3 bytes make 768. A row of 48 bytes is already a multiple of four, so
    // there is no padding.
    s->bufferSize = 16 * 16 * 3;
    // The frame number goes into the first bytes of an otherwise black picture; OnFrame reads it
    // back from there.
    s->fill = [](int frame, BYTE* p, LONG n) {
      std::memset(p, 0, static_cast<size_t>(n));
      std::memcpy(p, &frame, sizeof(frame));
    };
    s->EnableSeeking(&m_seekLock);
    m_stream = s;
    return S_OK;
  }
  HRESULT GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE*) override {
    *name = nullptr;
    return E_NOTIMPL;
  }
  CCritSec m_seekLock;
  PushStream* m_stream = nullptr;
};

}  // namespace

namespace {

HRESULT CreateGrabSource(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* f = new GrabSource;
  f->NonDelegatingAddRef();
  HRESULT hr = f->NonDelegatingQueryInterface(riid, ppv);
  f->NonDelegatingRelease();
  return hr;
}

HRESULT ResolveGrabTest(LPCWSTR path, CLSID* clsid) {
  // The suffix has 9 characters. The length is tested first because path + n - 9 would otherwise
  // point before the start of a shorter name. Other names return S_FALSE and leave clsid unset.
  size_t n = std::wcslen(path);
  if (n < 9 || std::wcscmp(path + n - 9, L".grabtest") != 0) return S_FALSE;
  *clsid = kGrabSource;
  return S_OK;
}

// Registers the source on the first call only; the registration then stays for the rest of the
// process. It also creates the file empty, or empties it, since the grab source goes by the name
// and does not read the contents.
std::string TestFile(const char* name) {
  static bool registered = false;
  if (!registered) {
    ZtRegisterBuiltInClass(kGrabSource, CreateGrabSource);
    DsRegisterSourceResolver(ResolveGrabTest);
    registered = true;
  }
  std::string dir = zt_test::ScratchRoot();
  std::string path = dir + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f) fclose(f);
  return path;
}

// Frame numbers start at 0, so -1 means that no picture was delivered.
struct Grabbed {
  int calls = 0;
  int frame = -1;
  BITMAPINFOHEADER header{};
};

// Runs inside the grab and copies what it needs, so the test does not keep the header or bits
// pointers.
int OnFrame(void* context, int reserved, const BITMAPINFOHEADER* header, const void* bits) {
  auto* g = static_cast<Grabbed*>(context);
  EXPECT_EQ(0, reserved);
  ++g->calls;
  g->header = *header;
  std::memcpy(&g->frame, bits, sizeof(int));
  return 0;
}

// The expected numbers follow from 25 frames a second: 0.4 s is frame 10 and 1.2 s is frame 30,
// both within the 50 frames available.
TEST(FrameGrabber, GrabsFrameKAfterTheSeek) {
  struct Case {
    double start;
    int frame;
  } cases[] = {{0.4, 10}, {1.2, 30}, {-1.0, 0}};  // a negative start makes no seek
  for (auto& c : cases) {
    ZtFrameGrabber grabber;
    ASSERT_TRUE(grabber.Open(TestFile("clip.grabtest").c_str(), 0));
    Grabbed g;
    EXPECT_TRUE(grabber.Grab(c.start, c.start, OnFrame, &g));
    EXPECT_EQ(1, g.calls) << c.start;
    EXPECT_EQ(c.frame, g.frame) << c.start;
    EXPECT_EQ(16, g.header.biWidth);
    EXPECT_EQ(24, g.header.biBitCount);
  }
}

// Opening succeeds because connecting needs only the media type. The stream then ends at once, and
// the grab must report failure instead of waiting for a sample.
TEST(FrameGrabber, SourceThatEndsWithoutAFrameLeavesTheCallbackUncalled) {
  ZtFrameGrabber grabber;
  ASSERT_TRUE(grabber.Open(TestFile("empty.grabtest").c_str(), 0));
  Grabbed g;
  EXPECT_FALSE(grabber.Grab(0.0, 0.0, OnFrame, &g)) << "no picture came";
  EXPECT_EQ(0, g.calls);
}

TEST(FrameGrabber, OpenFailsForMissingOrUnconnectableFiles) {
  ZtFrameGrabber missing;
  EXPECT_FALSE(missing.Open("/nonexistent/clip.avi", 0));
  Grabbed g;
  EXPECT_FALSE(missing.Grab(0.0, 0.0, OnFrame, &g)) << "a grab after a failed open does nothing";
  EXPECT_EQ(0, g.calls);
  // A file of unknown bytes: a stream source that no parser takes.
  std::string path = TestFile("noise.bin");
  // Fills the empty file with text; its name does not end in ".grabtest", so the grab source is
  // not chosen for it.
  FILE* f = fopen(path.c_str(), "wb");
  fputs("not a media file", f);
  fclose(f);
  ZtFrameGrabber noise;
  EXPECT_FALSE(noise.Open(path.c_str(), 0));
}

// Feeds samples straight into the input pin, with times relative to the segment start in units of
// 100 ns. Samples ending at -400000 and -1 are passed over, the one ending at exactly 0 is
// delivered, and the next is ignored because a picture was already taken. Receive returns S_OK in
// all four cases.
TEST(GrabRendererPin, DeliversTheFirstSampleEndingAtOrAfterTheSegmentStart) {
  HRESULT hr = S_OK;
  auto* r = new CFrameGrabRenderer(nullptr, &hr);
  ComPtr<IBaseFilter> f;
  // This reference keeps the renderer alive while the test goes on using the plain pointer.
  r->NonDelegatingQueryInterface(IID_PPV_ARGS(&f));
  ComPtr<IMemInputPin> pin;
  r->m_pPin->NonDelegatingQueryInterface(IID_PPV_ARGS(&pin));
  ComPtr<IMemAllocator> a;
  CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                   reinterpret_cast<void**>(a.GetAddressOf()));
  // There is just one buffer of 16 bytes. The sample is released at the end of each turn, and if
  // the renderer kept it, the next GetBuffer would block.
  ALLOCATOR_PROPERTIES req{1, 16, 1, 0}, act{};
  a->SetProperties(&req, &act);
  // An allocator gives out no buffers until it has been committed.
  a->Commit();
  Grabbed g;
  r->m_pCallback = OnFrame;
  r->m_pContext = &g;
  struct Case {
    REFERENCE_TIME start, stop;
    int frame;
    int calls;
  } cases[] = {{-800000, -400000, 1, 0}, {-400000, -1, 2, 0}, {-1, 0, 3, 1}, {0, 400000, 4, 1}};
  for (auto& c : cases) {
    ComPtr<IMediaSample> s;
    a->GetBuffer(s.GetAddressOf(), nullptr, nullptr, 0);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, &c.frame, sizeof(int));
    s->SetTime(&c.start, &c.stop);
    EXPECT_EQ(S_OK, pin->Receive(s.Get()));
    EXPECT_EQ(c.calls, g.calls) << c.frame;
  }
  EXPECT_EQ(3, g.frame) << "only one picture is delivered";
  a->Decommit();
}

TEST(NullRenderers, MediaTypeChecks) {
  HRESULT hr = S_OK;
  auto* v = new CNullVideoRenderer(nullptr, &hr);
  auto* au = new CNullAudioRenderer(nullptr, &hr);
  auto* gr = new CFrameGrabRenderer(nullptr, &hr);
  ComPtr<IBaseFilter> fv, fa, fg;
  v->NonDelegatingQueryInterface(IID_PPV_ARGS(&fv));
  au->NonDelegatingQueryInterface(IID_PPV_ARGS(&fa));
  gr->NonDelegatingQueryInterface(IID_PPV_ARGS(&fg));
  CMediaType pcm8 = AudioType();
  // Only the bit depth changes, and the type is still expected to be accepted, so 8-bit PCM passes
  // as well.
  reinterpret_cast<WAVEFORMATEX*>(pcm8.Format())->wBitsPerSample = 8;
  CMediaType noWave = AudioType();
  // The wave format block stays in place and only its declared format type is wrong, so that alone
  // causes the refusal. The code is E_INVALIDARG here but E_FAIL for a wave that is not PCM.
  noWave.SetFormatType(&FORMAT_VideoInfo);
  struct Case {
    CSimpleRendererOwner* r;
    CMediaType mt;
    HRESULT expected;
  } cases[] = {
      {v, VideoType(), S_OK},
      {v, VideoType(MEDIASUBTYPE_RGB32, 16, 16, 32), E_INVALIDARG},
      {v, VideoType(MEDIASUBTYPE_RGB24, 16, 16, 24, FORMAT_VideoInfo2), E_INVALIDARG},
      {au, AudioType(), S_OK},
      {au, pcm8, S_OK},
      {au, AudioType(FourccGuid(0x55), 0x55), E_FAIL},
      {au, noWave, E_INVALIDARG},
      {gr, VideoType(), S_OK},
      {gr, VideoType(MEDIASUBTYPE_RGB24, 16, 16, 32), E_INVALIDARG},
  };
  // The pin is asked directly, without a connection. In the last case the subtype says RGB24 but
  // the depth is 32, which shows that the header is checked too.
  for (auto& c : cases) EXPECT_EQ(c.expected, c.r->m_pPin->CheckMediaType(&c.mt));
  ComPtr<IPin> in;
  EXPECT_EQ(S_OK, fv->FindPin(L"Input", in.GetAddressOf()));
  ComPtr<IMemInputPin> mip;
  in.As(&mip);
  // S_FALSE promises the upstream filter that Receive will not block.
  EXPECT_EQ(S_FALSE, mip->ReceiveCanBlock());
}

// Both queries must give the same seeking object, and that object must lead back to the filter
// when asked for IBaseFilter. It has no duration of its own and passes the question upstream, so
// it fails while the input is unconnected.
TEST(NullRenderers, SeekingIsOnePassThroughObject) {
  HRESULT hr = S_OK;
  auto* v = new CNullVideoRenderer(nullptr, &hr);
  ComPtr<IBaseFilter> f;
  v->NonDelegatingQueryInterface(IID_PPV_ARGS(&f));
  ComPtr<IMediaSeeking> s1, s2;
  ASSERT_EQ(S_OK, f.As(&s1));
  ASSERT_EQ(S_OK, f.As(&s2));
  EXPECT_EQ(s1.Get(), s2.Get());
  ComPtr<IMediaPosition> pos;
  EXPECT_EQ(S_OK, s1.As(&pos));
  ComPtr<IBaseFilter> back;
  EXPECT_EQ(S_OK, pos.As(&back))
      << "the pass-through answers for its owner";
  LONGLONG d = 0;
  EXPECT_TRUE(FAILED(s1->GetDuration(&d))) << "unconnected: nothing upstream";
}

}  // namespace

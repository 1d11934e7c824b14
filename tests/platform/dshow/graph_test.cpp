/*
 * Runs whole filter graphs, from building and connecting to streaming, seeking, events and
 * registration. A push source sends numbered frames and a counting renderer records them,
 * sometimes with a transform between, so a test can tell exactly which samples got through. The
 * usual order is to add filters, connect, run, wait for completion or a number of frames, and
 * stop. The renderer's lists are filled from the streaming thread, so touching them while the
 * graph runs needs its mutex. Registered decoders, the device provider and the window poster are
 * shared by the whole process, which is why their set-up is guarded or undone.
 */
#include <gtest/gtest.h>

#include <testsupport/scratch.h>

#include <dshow/streams.h>

#include <testsupport/test_filters.h>

#include <win/windows.h>
#include <registry/winreg.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <thread>

using namespace dstest;

namespace {

// A graph with one source connected to one renderer. The two references keep the raw pointers src
// and ren valid for as long as the Chain exists, whatever the graph does with its filters.
struct Chain : TestGraph {
  PushSource* src;
  CountingRenderer* ren;
  ComPtr<IBaseFilter> srcRef, renRef;

  explicit Chain(PushSource* s, CountingRenderer* r = new CountingRenderer) : src(s), ren(r) {
    srcRef = ComPtr<IBaseFilter>(src->Filter());
    renRef = ComPtr<IBaseFilter>(ren->Filter());
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a constructor; after a failure
    // here the test body still runs.
    EXPECT_EQ(S_OK, graph->AddFilter(src->Filter(), L"Source"));
    EXPECT_EQ(S_OK, graph->AddFilter(ren->Filter(), L"Renderer"));
    EXPECT_EQ(S_OK, Connect({src->Filter(), ren->Filter()}));
  }
};

TEST(Graph, FilterEnumeratorSkipsToItsEndAndEnumeratesPins) {
  Chain c(new PushSource(1));
  ComPtr<IEnumFilters> filters;
  ASSERT_EQ(S_OK, c.graph->EnumFilters(&filters));
  EXPECT_EQ(S_OK, filters->Skip(2));  // both filters skipped
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(S_FALSE, filters->Next(1, &f, nullptr));
  EXPECT_EQ(S_FALSE, filters->Skip(1));
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(S_OK, c.src->Filter()->EnumPins(&pins));
  IPin* got[2] = {};
  ULONG fetched = 0;
  // Asking for two pins where the source has one gives S_FALSE with a count of 1, so the count,
  // not the return code, says which entries of got are valid.
  EXPECT_EQ(S_FALSE, pins->Next(2, got, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_EQ(c.src->GetPin(0), got[0]);
  // Next added a reference for each pin it returned, and a raw array does not release it.
  got[0]->Release();
}

TEST(Graph, PushSourceDeliversEverySampleAndCompletes) {
  Chain c(new PushSource(25));
  ASSERT_EQ(S_OK, c.control->Run());
  EXPECT_EQ(EC_COMPLETE, c.NextEvent());
  EXPECT_EQ(25u, c.ren->frames.size());
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(i, c.ren->frames[i]);
    // Sample times follow the frame number: frame 0 starts at 0, frame 1 at kFrame, frame 24 at 24
    // * kFrame.
    EXPECT_EQ(i * kFrame, c.ren->starts[i]);
  }
  LONG code = 0;
  // NextEvent has already taken EC_COMPLETE off the queue, yet the graph still knows that the run
  // completed, so a timeout of zero is enough.
  EXPECT_EQ(S_OK, c.events->WaitForCompletion(0, &code));
  EXPECT_EQ(EC_COMPLETE, code);
  EXPECT_EQ(S_OK, c.control->Stop());
  EXPECT_EQ(0, c.NextEvent(0)) << "one EC_COMPLETE per run";
}

TEST(Graph, RunStopRunDeliversAgain) {
  Chain c(new PushSource(10));
  for (int round = 0; round < 3; ++round) {
    {
      // The streaming thread appends to frames under the same mutex. Clearing here makes each
      // round's count start from zero.
      std::lock_guard<std::mutex> l(c.ren->mutex);
      c.ren->frames.clear();
    }
    ASSERT_EQ(S_OK, c.control->Run());
    EXPECT_EQ(EC_COMPLETE, c.NextEvent());
    ASSERT_EQ(S_OK, c.control->Stop());
    EXPECT_EQ(10u, c.ren->frames.size());
  }
}

TEST(Graph, StopReleasesSourceBlockedInGetBuffer) {
  // Two buffers, both kept by the renderer: the source thread blocks in
  // GetBuffer until Stop decommits the allocator.
  auto* ren = new CountingRenderer;
  ren->holdCount = 2;
  Chain c(new PushSource(100, VideoType(), 2), ren);
  ASSERT_EQ(S_OK, c.control->Run());
  ren->WaitFor(2);
  EXPECT_EQ(S_OK, c.control->Stop());
  EXPECT_EQ(2u, ren->frames.size());
  // The source was stopped after two of its 100 frames, so it never reached the end of its stream.
  EXPECT_EQ(0, ren->eosCount);
  // The held samples go back only after Stop, which shows that Stop does not depend on the
  // renderer returning them.
  ren->ReleaseHeld();
}

TEST(Graph, StopReleasesRendererBlockedInReceive) {
  auto* ren = new CountingRenderer;
  ren->gateAfter = 3;
  Chain c(new PushSource(100), ren);
  ASSERT_EQ(S_OK, c.control->Run());
  // Returns once the renderer is stuck in Receive, so that Stop really meets a blocked streaming
  // thread.
  ren->WaitBlocked();
  // Stop goes renderers first; the renderer's gate opens on the flush that a
  // stop does not send, so open it from here as a renderer's Stop would.
  std::thread opener([&] { ren->OpenGate(); });
  EXPECT_EQ(S_OK, c.control->Stop());
  // Has to be joined before the test ends, because destroying a thread object that is still
  // joinable terminates the process.
  opener.join();
}

TEST(Graph, StateChangesGoRenderersFirst) {
  Chain c(new PushSource(5));
  // -1 is no filter state, so the check below passes only if GetState wrote a value.
  OAFilterState s = -1;
  EXPECT_EQ(S_OK, c.control->GetState(0, &s));
  EXPECT_EQ(State_Stopped, s);
  ASSERT_EQ(S_OK, c.control->Pause());
  FILTER_STATE fs;
  c.ren->Filter()->GetState(0, &fs);
  EXPECT_EQ(State_Paused, fs);
  c.src->Filter()->GetState(0, &fs);
  EXPECT_EQ(State_Paused, fs);
  // Paused: the renderer got the samples but holds end of stream back.
  c.ren->WaitFor(5);
  // Waits 50 ms for an event that must not come. Run then lets the held end of stream through, and
  // completion follows.
  EXPECT_EQ(0, c.NextEvent(50));
  ASSERT_EQ(S_OK, c.control->Run());
  EXPECT_EQ(EC_COMPLETE, c.NextEvent());
  ASSERT_EQ(S_OK, c.control->Stop());
}

TEST(Graph, SeekWhileStoppedStartsAtNewPosition) {
  Chain c(new PushSource(20, VideoType(), 2, true));
  ComPtr<IMediaSeeking> seek;
  ASSERT_EQ(S_OK, c.graph.As(&seek));
  LONGLONG dur = 0;
  EXPECT_EQ(S_OK, seek->GetDuration(&dur));
  EXPECT_EQ(20 * kFrame, dur);
  // Starting at frame 12 of 20 leaves frames 12 to 19, the 8 frames expected below.
  LONGLONG pos = 12 * kFrame;
  ASSERT_EQ(S_OK, seek->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  ASSERT_EQ(S_OK, c.control->Run());
  EXPECT_EQ(EC_COMPLETE, c.NextEvent());
  ASSERT_EQ(8u, c.ren->frames.size());
  EXPECT_EQ(12, c.ren->frames.front());
  EXPECT_EQ(0, c.ren->starts.front()) << "sample times count from the new segment";
  ASSERT_FALSE(c.ren->segments.empty());
  // The segment carries the absolute start while sample times restart at 0; the two together give
  // the position in the stream, here 12 * kFrame + 0 for the first frame.
  EXPECT_EQ(12 * kFrame, c.ren->segments.back());
}

TEST(Graph, SeekWhileRunningFlushesAndRestarts) {
  auto* ren = new CountingRenderer;
  ren->gateAfter = 3;
  Chain c(new PushSource(40, VideoType(), 2, true), ren);
  ComPtr<IMediaSeeking> seek;
  c.graph.As(&seek);
  ASSERT_EQ(S_OK, c.control->Run());
  // Seeking only once the renderer is blocked fixes what arrived before the seek: frames 0, 1 and
  // 2 recorded and one more sample held at the gate.
  ren->WaitBlocked();
  {
    std::lock_guard<std::mutex> l(ren->mutex);
    ren->gateAfter = -1;  // the flush releases the blocked sample; later ones pass
  }
  LONGLONG pos = 30 * kFrame;
  ASSERT_EQ(S_OK, seek->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  EXPECT_EQ(EC_COMPLETE, c.NextEvent());
  ASSERT_EQ(S_OK, c.control->Stop());
  // Three frames from before the seek and 30 to 39 after it make 13. The sample at the gate is
  // dropped by the flush and not counted.
  ASSERT_EQ(13u, ren->frames.size());
  EXPECT_EQ((std::vector<int>{0, 1, 2}), std::vector<int>(ren->frames.begin(), ren->frames.begin() + 3));
  EXPECT_EQ(30, ren->frames[3]);
  EXPECT_EQ(39, ren->frames.back());
  EXPECT_EQ(0, ren->starts[3]);
}

TEST(Graph, AddFilterNamesAndDuplicates) {
  ComPtr<IGraphBuilder> g;
  g = NewGraph();
  auto* a = new CountingRenderer;
  auto* b = new CountingRenderer;
  ComPtr<IBaseFilter> ra(a->Filter()), rb(b->Filter());
  EXPECT_EQ(S_OK, g->AddFilter(a->Filter(), L"Renderer"));
  EXPECT_EQ(VFW_S_DUPLICATE_NAME, g->AddFilter(b->Filter(), L"Renderer"));
  ComPtr<IBaseFilter> found;
  // The second filter is accepted under a name the graph made unique by adding a number, hence the
  // success code that is not S_OK.
  EXPECT_EQ(S_OK, g->FindFilterByName(L"Renderer 0001", found.GetAddressOf()));
  EXPECT_EQ(b->Filter(), found.Get());
  FILTER_INFO info{};
  a->Filter()->QueryFilterInfo(&info);
  EXPECT_STREQ(L"Renderer", info.achName);
  // The cast gives the IFilterGraph pointer of the same object, so that the comparison is between
  // equal interface types.
  EXPECT_EQ(static_cast<IFilterGraph*>(g.Get()), info.pGraph);
  // QueryFilterInfo adds a reference to the graph it returns; kept, it would stop the graph from
  // being destroyed.
  info.pGraph->Release();
  EXPECT_EQ(S_OK, g->RemoveFilter(a->Filter()));
  // The other filter keeps its numbered name after the removal, so the plain name finds nothing.
  EXPECT_EQ(VFW_E_NOT_FOUND, g->FindFilterByName(L"Renderer", found.ReleaseAndGetAddressOf()));
}

TEST(Graph, ConnectDirectRefusesWrongTypeAndDirection) {
  ComPtr<IGraphBuilder> g;
  g = NewGraph();
  auto* src = new PushSource(1, AudioType());
  auto* ren = new CountingRenderer(MEDIATYPE_Video);
  ComPtr<IBaseFilter> rs(src->Filter()), rr(ren->Filter());
  g->AddFilter(src->Filter(), L"S");
  g->AddFilter(ren->Filter(), L"R");
  ComPtr<IPin> out, in;
  out = FirstPin(src->Filter(), PINDIR_OUTPUT);
  in = FirstPin(ren->Filter(), PINDIR_INPUT);
  // The output pin has to come first; swapped pins are refused for their direction before types
  // matter.
  EXPECT_EQ(VFW_E_INVALID_DIRECTION, g->ConnectDirect(in.Get(), out.Get(), nullptr));
  // An audio source against a video renderer. Only failure is checked, not a particular code, and
  // the pin must be left unconnected afterwards.
  EXPECT_TRUE(FAILED(g->ConnectDirect(out.Get(), in.Get(), nullptr)));
  ComPtr<IPin> peer;
  EXPECT_EQ(VFW_E_NOT_CONNECTED, out->ConnectedTo(peer.GetAddressOf()));
}

}  // namespace

namespace {

const GUID kTestDecoderClsid = {0x5e1e0001, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
const GUID kTestDecoder2Clsid = {0x5e1e0002, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
const DWORD kTst1 = MAKEFOURCC('T', 'S', 'T', '1');

// Creation function for the filter table. The new object starts without references, so the AddRef
// and Release pair holds it during the query; if the query fails, the Release destroys it, and if
// it succeeds, the caller's reference remains.
HRESULT CreateTestDecoder(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* t = new TestTransform(kTestDecoderClsid, {VideoType(FourccGuid(kTst1))}, {VideoType()});
  t->NonDelegatingAddRef();
  HRESULT hr = t->NonDelegatingQueryInterface(riid, ppv);
  t->NonDelegatingRelease();
  return hr;
}

// Refuses every connection: the graph must try the next candidate.
HRESULT CreateRefusingDecoder(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  // The registration below offers video of any subtype, but the filter itself is built with
  // MEDIASUBTYPE_NULL as its input type, so a lookup finds it and connecting it fails.
  auto* t = new TestTransform(kTestDecoder2Clsid, {VideoType(MEDIASUBTYPE_NULL)}, {VideoType()});
  t->NonDelegatingAddRef();
  HRESULT hr = t->NonDelegatingQueryInterface(riid, ppv);
  t->NonDelegatingRelease();
  return hr;
}

// Several tests call this, in whatever order they run, so the flag keeps the process-wide
// registration to one time.
void RegisterTestDecoders() {
  static bool done = false;
  if (done) return;
  done = true;
  // A null subtype stands for any subtype of the major type, which is what makes this entry a wild
  // card.
  static const REGPINTYPES inTypes[] = {{&MEDIATYPE_Video, nullptr}};
  // The pin types hold pointers to GUIDs, so the computed one needs static storage and cannot be a
  // temporary.
  static GUID tst1;
  tst1 = FourccGuid(kTst1);
  static const REGPINTYPES decIn[] = {{&MEDIATYPE_Video, &tst1}};
  static const REGPINTYPES decOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
  static REGFILTERPINS pins[] = {
      {const_cast<LPWSTR>(L"In"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, decIn},
      {const_cast<LPWSTR>(L"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, decOut}};
  static REGFILTERPINS refusingPins[] = {
      {const_cast<LPWSTR>(L"In"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, inTypes},
      {const_cast<LPWSTR>(L"Out"), FALSE, TRUE, FALSE, FALSE, nullptr, nullptr, 1, decOut}};
  REGFILTER2 rf{};
  rf.dwVersion = 1;
  rf.dwMerit = MERIT_NORMAL;
  rf.cPins = 2;
  rf.rgPins = pins;
  DsRegisterBuiltinFilter(kTestDecoderClsid, L"Test Decoder", &rf, CreateTestDecoder);
  rf.dwMerit = MERIT_PREFERRED;  // tried first, and refuses
  rf.rgPins = refusingPins;
  DsRegisterBuiltinFilter(kTestDecoder2Clsid, L"Refusing Decoder", &rf, CreateRefusingDecoder);
}

TEST(IntelligentConnect, InsertsRegisteredDecoderAfterRefusals) {
  RegisterTestDecoders();
  ComPtr<IGraphBuilder> g;
  g = NewGraph();
  auto* src = new PushSource(6, VideoType(FourccGuid(kTst1)));
  auto* ren = new CountingRenderer(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
  ComPtr<IBaseFilter> rs(src->Filter()), rr(ren->Filter());
  g->AddFilter(src->Filter(), L"S");
  g->AddFilter(ren->Filter(), L"R");
  ComPtr<IPin> out;
  out = FirstPin(src->Filter(), PINDIR_OUTPUT);
  // The source offers only the test subtype and the renderer wants RGB24, so the direct way must
  // fail for the next step to prove that a decoder was put in between.
  EXPECT_TRUE(FAILED(g->ConnectDirect(out.Get(), ren->Pin(), nullptr)));
  ASSERT_EQ(S_OK, g->Connect(out.Get(), ren->Pin()));
  ComPtr<IBaseFilter> dec;
  EXPECT_EQ(S_OK, g->FindFilterByName(L"Test Decoder", dec.GetAddressOf()));
  EXPECT_EQ(VFW_E_NOT_FOUND, g->FindFilterByName(L"Refusing Decoder", dec.ReleaseAndGetAddressOf()))
      << "a candidate that does not connect leaves the graph again";
  ComPtr<IMediaControl> mc;
  ComPtr<IMediaEvent> ev;
  g.As(&mc);
  g.As(&ev);
  ASSERT_EQ(S_OK, mc->Run());
  LONG code = 0;
  EXPECT_EQ(S_OK, ev->WaitForCompletion(5000, &code));
  EXPECT_EQ(EC_COMPLETE, code);
  mc->Stop();
  // Six frames sent and six received: the inserted decoder neither loses nor repeats samples.
  EXPECT_EQ(6u, ren->frames.size());
}

TEST(IntelligentConnect, NothingMatchesGivesCannotConnect) {
  RegisterTestDecoders();
  ComPtr<IGraphBuilder> g;
  g = NewGraph();
  // An audio type, while both test decoders are registered for video only, so the graph finds no
  // candidate.
  auto* src = new PushSource(1, AudioType(FourccGuid(0x1234)));
  auto* ren = new CountingRenderer(MEDIATYPE_Video);
  ComPtr<IBaseFilter> rs(src->Filter()), rr(ren->Filter());
  g->AddFilter(src->Filter(), L"S");
  g->AddFilter(ren->Filter(), L"R");
  ComPtr<IPin> out;
  out = FirstPin(src->Filter(), PINDIR_OUTPUT);
  EXPECT_EQ(VFW_E_CANNOT_CONNECT, g->Connect(out.Get(), ren->Pin()));
  ComPtr<IEnumFilters> e;
  g->EnumFilters(e.GetAddressOf());
  IBaseFilter* f[4] = {};
  ULONG n = 0;
  e->Next(4, f, &n);
  for (ULONG i = 0; i < n; ++i) f[i]->Release();
  // Only the source and the renderer are left: a failed Connect must take out whatever it added
  // while trying.
  EXPECT_EQ(2u, n);
}

TEST(FilterMapper, EnumMatchingFiltersByTypeAndMerit) {
  RegisterTestDecoders();
  ComPtr<IFilterMapper2> m;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                   reinterpret_cast<void**>(m.GetAddressOf())));
  // A flat list of pairs, major type then subtype; the 1 passed with it counts pairs, not GUIDs.
  GUID types[2] = {MEDIATYPE_Video, FourccGuid(kTst1)};
  // Lists the friendly names in the order of the enumerator. merit is the lowest merit to include,
  // and exact tells whether wild-card registrations are left out.
  auto names = [&](DWORD merit, BOOL exact) {
    std::vector<std::wstring> out;
    ComPtr<IEnumMoniker> e;
    EXPECT_EQ(S_OK, m->EnumMatchingFilters(e.GetAddressOf(), 0, exact, merit, TRUE, 1, types, nullptr, nullptr, FALSE,
                                           FALSE, 0, nullptr, nullptr, nullptr));
    IMoniker* mk = nullptr;
    while (e->Next(1, &mk, nullptr) == S_OK) {
      ComPtr<IPropertyBag> bag;
      mk->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(bag.GetAddressOf()));
      VARIANT v{};
      bag->Read(L"FriendlyName", &v, nullptr);
      // The string is copied into the vector, so the BSTR that Read allocated can be freed
      // straight after.
      out.push_back(v.bstrVal);
      SysFreeString(v.bstrVal);
      mk->Release();
    }
    return out;
  };
  // Higher merit comes first, so the preferred decoder precedes the normal one; with
  // MERIT_PREFERRED as the lower limit, only the first is left.
  EXPECT_EQ((std::vector<std::wstring>{L"Refusing Decoder", L"Test Decoder"}), names(0, FALSE));
  EXPECT_EQ((std::vector<std::wstring>{L"Test Decoder"}), names(0, TRUE)) << "a wild-card subtype is no exact match";
  EXPECT_EQ((std::vector<std::wstring>{L"Refusing Decoder"}), names(MERIT_PREFERRED, FALSE));

  // A moniker's display name parses back to a moniker that creates the filter.
  ComPtr<IEnumMoniker> e;
  // Exact matching leaves just one filter, so the first moniker is known to be the one of the test
  // decoder.
  m->EnumMatchingFilters(e.GetAddressOf(), 0, TRUE, 0, TRUE, 1, types, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                         nullptr, nullptr);
  ComPtr<IMoniker> mk;
  ASSERT_EQ(S_OK, e->Next(1, mk.GetAddressOf(), nullptr));
  LPOLESTR name = nullptr;
  ASSERT_EQ(S_OK, mk->GetDisplayName(nullptr, nullptr, &name));
  // The 50 characters are 11 of prefix, 38 of GUID with its braces and 1 backslash; what follows
  // names the filter and is not compared.
  EXPECT_EQ(0, std::wcsncmp(name, L"@device:sw:{083863F1-70DE-11D0-BD40-00A0C911CE86}\\", 50));
  ComPtr<IBindCtx> bc;
  CreateBindCtx(0, bc.GetAddressOf());
  ComPtr<IMoniker> parsed;
  ULONG eaten = 0;
  ASSERT_EQ(S_OK, MkParseDisplayName(bc.Get(), name, &eaten, parsed.GetAddressOf()));
  // GetDisplayName allocates the string for the caller, and it can go only now that the parser has
  // read it.
  CoTaskMemFree(name);
  ComPtr<IBaseFilter> f;
  ASSERT_EQ(S_OK, parsed->BindToObject(bc.Get(), nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.GetAddressOf())));
  CLSID clsid;
  f->GetClassID(&clsid);
  EXPECT_EQ(kTestDecoderClsid, clsid);
}

// Called by the device enumerator to list the devices of the category. Kind and id together form
// the display name, here @device:pnp:test-camera-0, and the properties can be read from the
// moniker's property bag.
std::vector<DsDeviceInfo> TestCameras() {
  DsDeviceInfo d{};
  d.kind = L"pnp";
  d.id = L"test-camera-0";
  d.friendlyName = L"Test Camera";
  d.clsid = kTestDecoderClsid;
  d.properties.push_back({L"DevicePath", L"/dev/test0"});
  return {d};
}

TEST(DeviceEnum, CategoriesListTheirProvidersDevices) {
  RegisterTestDecoders();
  // A provider stays registered for the life of the process, so a repeated run of this test must
  // not add a second one.
  static bool registered = false;
  if (!registered) DsRegisterDeviceProvider(CLSID_VideoInputDeviceCategory, TestCameras);
  registered = true;
  ComPtr<ICreateDevEnum> de;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                   reinterpret_cast<void**>(de.GetAddressOf())));
  ComPtr<IEnumMoniker> e;
  // An empty category gives S_FALSE and a null enumerator. That is a success code, so callers have
  // to compare with S_OK before using the pointer.
  EXPECT_EQ(S_FALSE, de->CreateClassEnumerator(CLSID_AudioCompressorCategory, e.GetAddressOf(), 0));
  EXPECT_EQ(nullptr, e.Get());
  ASSERT_EQ(S_OK, de->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, e.GetAddressOf(), 0));
  ComPtr<IMoniker> mk;
  ASSERT_EQ(S_OK, e->Next(1, mk.GetAddressOf(), nullptr));
  ComPtr<IPropertyBag> bag;
  ASSERT_EQ(S_OK, mk->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(bag.GetAddressOf())));
  VARIANT v{};
  ASSERT_EQ(S_OK, bag->Read(L"DevicePath", &v, nullptr));
  EXPECT_STREQ(L"/dev/test0", v.bstrVal);
  SysFreeString(v.bstrVal);
  ComPtr<IMoniker> parsed;
  ComPtr<IBindCtx> bc;
  CreateBindCtx(0, bc.GetAddressOf());
  ULONG eaten = 0;
  ASSERT_EQ(S_OK, MkParseDisplayName(bc.Get(), L"@device:pnp:test-camera-0", &eaten, parsed.GetAddressOf()));
  // Parsing makes a new moniker, so the comparison is by the device it names and not by address.
  EXPECT_EQ(S_OK, parsed->IsEqual(mk.Get()));
  EXPECT_TRUE(FAILED(MkParseDisplayName(bc.Get(), L"@device:pnp:nobody", &eaten, parsed.ReleaseAndGetAddressOf())));
}

TEST(GraphEvents, HandleIsSetWhileEventsAreQueued) {
  Chain c(new PushSource(3));
  ComPtr<IMediaEventEx> ex;
  c.graph.As(&ex);
  OAEVENT h = 0;
  ASSERT_EQ(S_OK, ex->GetEventHandle(&h));
  HANDLE handle = reinterpret_cast<HANDLE>(h);
  // Waiting with zero milliseconds only looks at the state. Nothing is queued before the run, so
  // the handle must not be set.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(handle, 0));
  ASSERT_EQ(S_OK, c.control->Run());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(handle, 5000));
  EXPECT_EQ(EC_COMPLETE, c.NextEvent(0));
  // Taking the last event out of the queue clears the handle again; the wait before it did not.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(handle, 0));
  c.control->Stop();
}

TEST(GraphEvents, FilterErrorsPassThrough) {
  Chain c(new PushSource(3));
  ComPtr<IMediaEventSink> sink;
  ASSERT_EQ(S_OK, c.graph.As(&sink));
  // Sent through the sink interface that filters use, without running the graph, so this is the
  // only event in the queue.
  sink->Notify(EC_ERRORABORT, E_FAIL, 0);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(S_OK, c.events->GetEvent(&code, &p1, &p2, 0));
  EXPECT_EQ(EC_ERRORABORT, code);
  // Event parameters are pointer-sized, so the error code has to be narrowed to HRESULT before
  // comparing.
  EXPECT_EQ(E_FAIL, static_cast<HRESULT>(p1));
  EXPECT_EQ(E_ABORT, c.events->GetEvent(&code, &p1, &p2, 0));
}

TEST(AsyncReader, AddSourceFilterSniffsTheStreamType) {
  std::string dir = zt_test::ScratchRoot();
  // Each file gets only its first few bytes. Two cases share the extension .mpg but expect
  // different subtypes, so the contents and not the name must decide, and unknown contents give a
  // null subtype rather than an error.
  struct Case {
    const char* name;
    std::vector<BYTE> bytes;
    GUID subtype;
  } cases[] = {
      {"a.avi", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, MEDIASUBTYPE_Avi},
      {"a.wav", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, MEDIASUBTYPE_WAVE},
      {"a.mpg", {0, 0, 1, 0xBA, 0x44, 0, 0, 0}, MEDIASUBTYPE_MPEG2_PROGRAM},
      {"b.mpg", {0, 0, 1, 0xBA, 0x21, 0, 0, 0}, MEDIASUBTYPE_MPEG1System},
      {"a.bin", {1, 2, 3, 4, 5, 6, 7, 8}, MEDIASUBTYPE_NULL},
  };
  for (auto& c : cases) {
    std::string path = dir + "/" + c.name;
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    fclose(f);
    ComPtr<IGraphBuilder> g;
    g = NewGraph();
    ComPtr<IBaseFilter> src;
    std::wstring wpath(path.begin(), path.end());
    ASSERT_EQ(S_OK, g->AddSourceFilter(wpath.c_str(), L"SOURCE", src.GetAddressOf())) << c.name;
    ComPtr<IBaseFilter> byName;
    EXPECT_EQ(S_OK, g->FindFilterByName(L"SOURCE", byName.GetAddressOf()));
    ComPtr<IPin> out;
    out = FirstPin(src.Get(), PINDIR_OUTPUT);
    ComPtr<IEnumMediaTypes> e;
    out->EnumMediaTypes(e.GetAddressOf());
    AM_MEDIA_TYPE* mt = nullptr;
    ASSERT_EQ(S_OK, e->Next(1, &mt, nullptr));
    EXPECT_EQ(MEDIATYPE_Stream, mt->majortype) << c.name;
    EXPECT_EQ(c.subtype, mt->subtype) << c.name;
    DeleteMediaType(mt);
    ComPtr<IAsyncReader> reader;
    ASSERT_EQ(S_OK, out.As(&reader));
    LONGLONG total = 0, avail = 0;
    reader->Length(&total, &avail);
    EXPECT_EQ(static_cast<LONGLONG>(c.bytes.size()), total);
    BYTE buf[16] = {};
    EXPECT_EQ(S_OK, reader->SyncRead(0, 4, buf));
    EXPECT_EQ(0, std::memcmp(buf, c.bytes.data(), 4));
    // No file is longer than 12 bytes, so asking for 12 from offset 4 runs past the end in each
    // case: an 8-byte file has only 4 left.
    EXPECT_EQ(S_FALSE, reader->SyncRead(4, 12, buf)) << "a short read";
  }
  ComPtr<IGraphBuilder> g;
  g = NewGraph();
  ComPtr<IBaseFilter> none;
  EXPECT_EQ(VFW_E_NOT_FOUND, g->AddSourceFilter(L"/nonexistent/file.avi", L"S", none.GetAddressOf()));
}

}  // namespace

namespace {

// Run, stop part-way, run again, through a transform: the loop that the
// thread sanitizer check runs.
TEST(Graph, RunStopLoopThroughATransform) {
  ComPtr<IGraphBuilder> g;
  g = NewGraph();
  // Far more frames than the loop consumes, so each round stops the source in the middle of
  // streaming and not after its end.
  auto* src = new PushSource(1000000, VideoType(), 3, true);
  auto* mid = new TestTransform(GUID_NULL, {VideoType()}, {VideoType()});
  auto* ren = new CountingRenderer;
  ComPtr<IBaseFilter> rs(src->Filter()), rm(mid->Filter()), rr(ren->Filter());
  g->AddFilter(rs.Get(), L"S");
  g->AddFilter(rm.Get(), L"M");
  g->AddFilter(rr.Get(), L"R");
  ComPtr<IPin> out, midIn, midOut;
  out = FirstPin(rs.Get(), PINDIR_OUTPUT);
  midIn = FirstPin(rm.Get(), PINDIR_INPUT);
  midOut = FirstPin(rm.Get(), PINDIR_OUTPUT);
  ASSERT_EQ(S_OK, g->ConnectDirect(out.Get(), midIn.Get(), nullptr));
  ASSERT_EQ(S_OK, g->ConnectDirect(midOut.Get(), ren->Pin(), nullptr));
  ComPtr<IMediaControl> mc;
  ComPtr<IMediaSeeking> seek;
  g.As(&mc);
  g.As(&seek);
  for (int round = 0; round < 20; ++round) {
    size_t before;
    {
      std::lock_guard<std::mutex> l(ren->mutex);
      // Frames are never cleared between rounds, so each round waits for a total counted from
      // here: with 40 recorded so far, it goes on at 45.
      before = ren->frames.size();
    }
    ASSERT_EQ(S_OK, mc->Run());
    ren->WaitFor(static_cast<int>(before) + 5);
    // Rounds 1, 5, 9, 13 and 17 seek while streaming, to ten frames per round number; round 5, for
    // example, goes to frame 50.
    if (round % 4 == 1) {
      LONGLONG pos = round * 10 * kFrame;
      EXPECT_EQ(S_OK, seek->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
      ren->WaitFor(static_cast<int>(before) + 10);
    }
    // Rounds 2, 5, 8, 11, 14 and 17 stop from the paused state and the others from running, so
    // both ways down are covered; rounds 5 and 17 also seek.
    if (round % 3 == 2) {
      ASSERT_EQ(S_OK, mc->Pause());
    }
    ASSERT_EQ(S_OK, mc->Stop());
  }
  // Each of the 20 rounds waited for at least 5 new frames, which gives 100.
  EXPECT_GE(ren->frames.size(), 100u);
}

}  // namespace

// ---- module registration ----

namespace {
const GUID kModuleFilter = {0x5e1e0003, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}};

// Creation function called by the class factory. It returns an object that nobody has referenced
// yet, and leaves phr alone on success.
CUnknown* CreateModuleFilter(IUnknown* outer, HRESULT* phr) {
  if (outer) {
    *phr = CLASS_E_NOAGGREGATION;
    return nullptr;
  }
  return new CountingRenderer;
}

const AMOVIESETUP_MEDIATYPE kModuleTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM}};
const AMOVIESETUP_PIN kModulePins[] = {
    {const_cast<LPWSTR>(L"Input"), FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, kModuleTypes}};
// MERIT_DO_NOT_USE keeps the filter out of automatic connection, so registering it cannot change
// the connection tests; a lookup with a merit limit of 0 still lists it.
const AMOVIESETUP_FILTER kModuleSetup = {&kModuleFilter, L"Module Filter", MERIT_DO_NOT_USE, 1, kModulePins};
}  // namespace

// The base library's registration and class object functions look up these two variables by name,
// so they must stay outside the unnamed namespace, and the count must equal the number of entries.
CFactoryTemplate g_Templates[] = {{L"Module Filter", &kModuleFilter, CreateModuleFilter, nullptr, &kModuleSetup}};
int g_cTemplates = 1;

namespace {

// Names the filters whose registered input is exactly an MPEG-2 program stream. An empty result
// means that none is registered.
std::vector<std::wstring> StreamFilters() {
  ComPtr<IFilterMapper2> m;
  CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                   reinterpret_cast<void**>(m.GetAddressOf()));
  GUID types[2] = {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM};
  ComPtr<IEnumMoniker> e;
  m->EnumMatchingFilters(e.GetAddressOf(), 0, TRUE, 0, TRUE, 1, types, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                         nullptr, nullptr);
  std::vector<std::wstring> names;
  ComPtr<IMoniker> mk;
  // Releases the moniker of the previous turn before taking the next; plain GetAddressOf would
  // lose that reference.
  while (e->Next(1, mk.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    ComPtr<IPropertyBag> bag;
    mk->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(bag.GetAddressOf()));
    VARIANT v{};
    bag->Read(L"FriendlyName", &v, nullptr);
    names.push_back(v.bstrVal);
    SysFreeString(v.bstrVal);
  }
  return names;
}

TEST(ModuleRegistration, RegisterServerWritesClassAndFilterAndGetClassObjectCreates) {
  ASSERT_EQ(S_OK, AMovieDllRegisterServer2(TRUE));
  // Another process sees the filter through the registry, not this one's table.
  DsUnregisterFilter(kModuleFilter);
  // With the in-process entry gone, the name can only come from what the registration wrote to the
  // registry.
  EXPECT_EQ(std::vector<std::wstring>{L"Module Filter"}, StreamFilters());
  HKEY key = nullptr;
  std::string path = "CLSID\\" + ZtStringFromGUID(kModuleFilter) + "\\InprocServer32";
  EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key));
  // The check above does not stop the test, so the key may still be null here.
  if (key) RegCloseKey(key);

  ComPtr<IClassFactory> factory;
  ASSERT_EQ(S_OK, AMovieDllGetClassObject(kModuleFilter, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())));
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.GetAddressOf())));
  // The factory and the filter are both still held, so the module must say that it is in use.
  EXPECT_EQ(S_FALSE, AMovieDllCanUnloadNow()) << "objects are alive";
  ComPtr<IClassFactory> none;
  // Only classes listed in g_Templates are served, even though this one exists elsewhere in the
  // process.
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
            AMovieDllGetClassObject(CLSID_FilterGraph, IID_IClassFactory, reinterpret_cast<void**>(none.GetAddressOf())));

  // FALSE undoes the registration, so the filter does not show up in later lookups.
  ASSERT_EQ(S_OK, AMovieDllRegisterServer2(FALSE));
  EXPECT_TRUE(StreamFilters().empty());
}

}  // namespace

namespace {

TEST(IntelligentConnect, RoutesThroughAFilterAlreadyInTheGraph) {
  ComPtr<IGraphBuilder> g;
  g = NewGraph();
  // No decoder is registered for this subtype by name and the wild-card one refuses to connect, so
  // the filter already in the graph is the only way through.
  const GUID tst2 = FourccGuid(MAKEFOURCC('T', 'S', 'T', '2'));
  auto* src = new PushSource(4, VideoType(tst2));
  auto* conv = new TestTransform(GUID_NULL, {VideoType(tst2)}, {VideoType()});
  auto* ren = new CountingRenderer(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
  ComPtr<IBaseFilter> rs(src->Filter()), rc(conv->Filter()), rr(ren->Filter());
  g->AddFilter(rs.Get(), L"S");
  g->AddFilter(rc.Get(), L"ZT Color Space Converter");
  g->AddFilter(rr.Get(), L"R");
  ComPtr<IPin> out, convIn, peer;
  out = FirstPin(rs.Get(), PINDIR_OUTPUT);
  ASSERT_EQ(S_OK, g->Connect(out.Get(), ren->Pin()));
  convIn = FirstPin(rc.Get(), PINDIR_INPUT);
  ASSERT_EQ(S_OK, convIn->ConnectedTo(peer.GetAddressOf()));
  // The source's pin must be joined to this very converter; a working route through a newly added
  // filter would not pass.
  EXPECT_EQ(out.Get(), peer.Get());
}

}  // namespace

namespace {

struct Posted {
  HWND hwnd;
  UINT msg;
  LPARAM lParam;
};
std::vector<Posted> g_posted;
// Events may be posted from a streaming thread, so the list is shared between threads.
std::mutex g_postedMutex;

// Takes the place of posting to a real window: it keeps what a message would carry, except the
// WPARAM, and reports success.
BOOL RecordPost(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
  std::lock_guard<std::mutex> l(g_postedMutex);
  g_posted.push_back({hwnd, msg, lParam});
  return TRUE;
}

TEST(GraphEvents, NotifyWindowGetsAMessagePerEvent) {
  // The poster is shared by the whole process, so the test puts the default back at its end.
  DsSetWindowPoster(RecordPost);
  Chain c(new PushSource(2));
  ComPtr<IMediaEventEx> ex;
  c.graph.As(&ex);
  // Just a number to recognise in the recorded message; it is never used as a window.
  HWND window = reinterpret_cast<HWND>(0x1234);
  ASSERT_EQ(S_OK, ex->SetNotifyWindow(reinterpret_cast<OAHWND>(window), 0x44E, 7));
  ASSERT_EQ(S_OK, c.control->Run());
  EXPECT_EQ(EC_COMPLETE, c.NextEvent());
  c.control->Stop();
  {
    std::lock_guard<std::mutex> l(g_postedMutex);
    // One run raises one event, EC_COMPLETE, and so one message, carrying the chosen message
    // number and the 7 given as its LPARAM.
    ASSERT_EQ(1u, g_posted.size());
    EXPECT_EQ(window, g_posted[0].hwnd);
    EXPECT_EQ(0x44Eu, g_posted[0].msg);
    EXPECT_EQ(7, g_posted[0].lParam);
    g_posted.clear();
  }
  // With notification off, the event sent below must not reach the poster.
  ex->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY);
  ComPtr<IMediaEventSink> sink;
  c.graph.As(&sink);
  sink->Notify(EC_USER, 0, 0);
  EXPECT_TRUE(g_posted.empty());
  ex->SetNotifyWindow(0, 0, 0);
  DsSetWindowPoster(nullptr);
}

}  // namespace

namespace {

// A pinless live source: paused, it cannot cue data.
class LiveFilter final : public CBaseFilter {
 public:
  LiveFilter() : CBaseFilter("Live", nullptr, &m_lock, GUID_NULL) {}
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  // Only a successful answer in the paused state is changed; errors and the other states pass
  // through, and fs is read only when the base call succeeded.
  HRESULT GetState(DWORD ms, FILTER_STATE* fs) override {
    HRESULT hr = CBaseFilter::GetState(ms, fs);
    return (SUCCEEDED(hr) && *fs == State_Paused) ? VFW_S_CANT_CUE : hr;
  }
  CCritSec m_lock;
};

TEST(Graph, GetStateReportsALiveSourceThatCannotCue) {
  ComPtr<IGraphBuilder> graph;
  graph = NewGraph();
  ComPtr<IMediaControl> control;
  graph.As(&control);
  ComPtr<IBaseFilter> live(new LiveFilter);
  ASSERT_EQ(S_OK, graph->AddFilter(live.Get(), L"Live"));
  OAFilterState fs = -1;
  ASSERT_EQ(S_OK, control->Pause());
  // The graph passes on its filter's answer. VFW_S_CANT_CUE is a success code, so the state is
  // valid, but no data will arrive until the graph runs.
  EXPECT_EQ(VFW_S_CANT_CUE, control->GetState(0, &fs));
  EXPECT_EQ(State_Paused, fs);
  ASSERT_EQ(S_OK, control->Run());
  EXPECT_EQ(S_OK, control->GetState(0, &fs));
  EXPECT_EQ(State_Running, fs);
  control->Stop();
}

}  // namespace
namespace {

// Seeks, rate changes, state changes and queries from several threads while
// the graph streams (a race or lock-order fault shows under the sanitizers).
TEST(Graph, SeeksAndQueriesFromSeveralThreads) {
  auto* src = new PushSource(1000000, VideoType(), 3, true);
  Chain c(src);
  ComPtr<IMediaSeeking> seek;
  c.graph.As(&seek);
  ASSERT_EQ(S_OK, c.control->Run());
  std::atomic<bool> done{false};
  // Polls position, state, rate and events until told to stop. The results are not checked,
  // because they depend on what the other threads are doing at that moment.
  std::thread queries([&] {
    while (!done) {
      LONGLONG pos = 0;
      OAFilterState fs = 0;
      double rate = 0;
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      seek->GetCurrentPosition(&pos);
      c.control->GetState(0, &fs);
      seek->GetRate(&rate);
      // An event's parameters may hold resources, so each event that was taken must be freed.
      if (c.events->GetEvent(&code, &p1, &p2, 0) == S_OK) c.events->FreeEventParams(code, p1, p2);
    }
  });
  std::thread states([&] {
    for (int i = 0; i < 20; ++i) {
      // Switches between rates 1.0 and 2.0, so rate changes overlap with the seeks of the main
      // thread.
      seek->SetRate(1.0 + i % 2);
      c.control->Pause();
      c.control->Run();
    }
  });
  for (int i = 0; i < 30; ++i) {
    // Cycles through seven targets, frames 0, 10 and so on up to 60, so seeks go backwards as well
    // as forwards.
    LONGLONG t = (i % 7) * 10 * kFrame;
    EXPECT_EQ(S_OK, seek->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning));
  }
  states.join();
  // Set only after the state changes have ended, so the queries run beside them the whole time;
  // without it the join below would never return.
  done = true;
  queries.join();
  EXPECT_EQ(S_OK, c.control->Stop());
}

}  // namespace

#include <gtest/gtest.h>

#include <engine/ZtDsGraph.h>

#include <dshow/registry.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <testsupport/test_filters.h>

using namespace dstest;

namespace {

CMediaType Type(const GUID& major, const GUID& sub, const GUID& format = GUID_NULL) {
  if (format == FORMAT_VideoInfo || format == FORMAT_VideoInfo2) {
    CMediaType mt = VideoType(sub, 8, 2, 32, format);
    mt.SetType(&major);
    return mt;
  }
  if (format == FORMAT_WaveFormatEx) {
    CMediaType mt = AudioType(sub);
    mt.SetType(&major);
    return mt;
  }
  // Here only the three GUIDs are set and there is no format block, which suits stream types and
  // the rows that use FORMAT_Tagged or no format at all.
  CMediaType mt;
  mt.SetType(&major);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&format);
  return mt;
}

// Test filters standing in for the system's, created by their class ids.
std::map<GUID, std::function<CBaseFilter*()>, bool (*)(const GUID&, const GUID&)>& Makers() {
  // GUID has no ordering of its own, so the map compares raw bytes. The order itself carries no
  // meaning; it only has to be consistent for find and erase.
  static std::map<GUID, std::function<CBaseFilter*()>, bool (*)(const GUID&, const GUID&)> m(
      [](const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; });
  return m;
}

// The registry takes a plain function pointer, which cannot capture a class id, so the id is a
// template argument and each instantiation serves one class. The maker is looked up at creation
// time, so a later Reg for the same class takes effect without a new function.
template <const GUID* C>
HRESULT Create(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto it = Makers().find(*C);
  if (it == Makers().end()) return REGDB_E_CLASSNOTREG;
  CBaseFilter* f = it->second();
  // The reference held across the query decides the filter's fate: if the interface is refused,
  // the release below destroys the filter, and if it is granted, the caller's reference keeps it
  // alive.
  f->NonDelegatingAddRef();
  HRESULT hr = f->NonDelegatingQueryInterface(riid, ppv);
  f->NonDelegatingRelease();
  return hr;
}

// The first three are decoders for one audio subtype. SetUp gives them merits 0x800003, 0x800002
// and 0x800001, so in merit order kPref1 has index 0 and kPref3 has index 2.
const GUID kPref1 = {0x7e570001, 0, 0, {1, 2, 3, 4, 5, 6, 7, 1}};
const GUID kPref2 = {0x7e570002, 0, 0, {1, 2, 3, 4, 5, 6, 7, 2}};
const GUID kPref3 = {0x7e570003, 0, 0, {1, 2, 3, 4, 5, 6, 7, 3}};
const GUID kWmvDec = {0x7e570004, 0, 0, {1, 2, 3, 4, 5, 6, 7, 4}};
const GUID kMp3 = FourccGuid(0x55);
const GUID kDivx = FourccGuid(MAKEFOURCC('D', 'I', 'V', 'X'));
const GUID kMjpg = FourccGuid(MAKEFOURCC('M', 'J', 'P', 'G'));
const GUID kWmv2 = FourccGuid(MAKEFOURCC('W', 'M', 'V', '2'));

// Spells the display name of a software filter as "@device:sw:{category}\{class id}", the form the
// classification and the extra filter argument use. A GUID string has 38 characters plus the
// terminator, so 40 is enough. Narrowing character by character loses nothing because the text is
// ASCII.
std::string MonikerName(const GUID& clsid) {
  wchar_t cat[40], cls[40];
  StringFromGUID2(CLSID_LegacyAmFilterCategory, cat, 40);
  StringFromGUID2(clsid, cls, 40);
  std::wstring w = std::wstring(L"@device:sw:") + cat + L"\\" + cls;
  return std::string(w.begin(), w.end());
}

class GraphHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The splitter's only output is DIVX, so AVI sources take the colour converter route unless a
    // test registers another splitter.
    Reg<&CLSID_AviSplitter>({Type(MEDIATYPE_Stream, MEDIASUBTYPE_Avi)}, {Type(MEDIATYPE_Video, kDivx, FORMAT_VideoInfo)});
    // RGB24 is offered before RGB32, so a connection made in RGB32 cannot be explained by the
    // decoder's own order of preference.
    Reg<&CLSID_AVIDec>({Type(MEDIATYPE_Video, kDivx), Type(MEDIATYPE_Video, kMjpg)},
                       {Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo),
                        Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB32, FORMAT_VideoInfo)});
    // Its output is float only, which lets a test tell from the renderer's input type whether the
    // wrapper was used.
    Reg<&CLSID_ACMWrapper>({Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM), Type(MEDIATYPE_Audio, kMp3)},
                           {Type(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT, FORMAT_WaveFormatEx)});
    // This decoder and the next have no input types and refuse the connection, although their
    // merits put them ahead of the third, which does accept the subtype.
    Reg<&kPref1>({}, {Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx)}, L"Preferred 1", 0x800003, kMp3);
    Reg<&kPref2>({}, {Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx)}, L"Preferred 2", 0x800002, kMp3);
    Reg<&kPref3>({Type(MEDIATYPE_Audio, kMp3)}, {Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx)},
                 L"Preferred 3", 0x800001, kMp3);
    Reg<&kWmvDec>({Type(MEDIATYPE_Video, kWmv2)}, {Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo)},
                  L"WMV Decoder", MERIT_PREFERRED, kWmv2);
  }
  // Puts the system's classes back as they were: later tests of this program
  // open real files through them.
  void TearDown() override {
    // A null previous function means the class was not registered before the test, so it has to be
    // removed rather than restored.
    for (auto it = m_replaced.rbegin(); it != m_replaced.rend(); ++it) {
      if (it->second)
        ZtRegisterBuiltInClass(it->first, it->second);
      else
        ZtUnregisterBuiltInClass(it->first);
      // The maker goes only after the registry has stopped pointing at its Create function. For
      // classes registered through StandIn alone there is no maker and the erase does nothing.
      Makers().erase(it->first);
    }
    for (const GUID& c : m_listed) DsUnregisterFilter(c);
  }
  // Stands a test class in for clsid until the test ends.
  void StandIn(const GUID& clsid, ZtCreateInstanceFunction create) {
    ZtCreateInstanceFunction previous = ZtRegisterBuiltInClass(clsid, create);
    for (const auto& r : m_replaced)
      if (r.first == clsid) return;  // the first one replaced is the system's
    m_replaced.emplace_back(clsid, previous);
  }
  // Makes a class creatable by id with the given input and output types. With a name it is also
  // listed in the filter mapper under the given merit and subtype; without one, a search by merit
  // does not find it.
  template <const GUID* C>
  void Reg(std::vector<CMediaType> in, std::vector<CMediaType> out, LPCWSTR name = nullptr, DWORD merit = 0,
           GUID mapperSubtype = GUID_NULL) {
    // The type lists are captured by value because the maker runs later, when the graph creates
    // the filter. Assigning through the index replaces an earlier maker for the same class.
    Makers()[*C] = [=] { return new TestTransform(*C, in, out); };
    StandIn(*C, Create<C>);
    if (name) {
      // The mapper copies the records.
      GUID sub = mapperSubtype;
      // The subtype also settles the major type: kWmv2 is listed as video and anything else as
      // audio. A further video subtype would need this condition extended.
      REGPINTYPES types[1] = {{mapperSubtype == kWmv2 ? &MEDIATYPE_Video : &MEDIATYPE_Audio, &sub}};
      // One input pin with one media type; the second FALSE is what marks it as an input.
      REGFILTERPINS pins[1] = {{const_cast<LPWSTR>(L"In"), FALSE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, types}};
      REGFILTER2 rf{};
      // Version 1 selects the rgPins member of the record's union, so it has to match the pin
      // structure used here.
      rf.dwVersion = 1;
      rf.dwMerit = merit;
      rf.cPins = 1;
      rf.rgPins = pins;
      DsRegisterBuiltinFilter(*C, name, &rf, nullptr);
      m_listed.push_back(*C);
    }
  }

  // A graph that holds a source and a renderer, not yet connected. The media type of the source's
  // output is what the connection under test starts from.
  struct Setup {
    ComPtr<IGraphBuilder> g;
    ComPtr<IBaseFilter> src, ren;
    // A plain pointer for reaching the recorded frames and the pin; ren holds the reference that
    // keeps the object alive.
    CountingRenderer* renderer;
    Setup(CMediaType srcType, CountingRenderer* r, int frames = 3) : renderer(r) {
      g = NewGraph();
      auto* s = new PushSource(frames, srcType, 2);
      src = s->Filter();
      ren = r->Filter();
      g->AddFilter(src.Get(), L"SOURCE");
      g->AddFilter(ren.Get(), L"Renderer");
    }
    bool Has(LPCWSTR name) {
      ComPtr<IBaseFilter> f;
      return SUCCEEDED(g->FindFilterByName(name, f.GetAddressOf()));
    }
    // ConnectionMediaType allocates the format block for its caller, so the structure is copied
    // into a CMediaType and then freed here. Meant for use after a successful connection.
    CMediaType InputType() {
      AM_MEDIA_TYPE mt{};
      renderer->Pin()->ConnectionMediaType(&mt);
      CMediaType c(mt);
      FreeMediaType(mt);
      return c;
    }
    // Waits at most 5000 ms and does not report a timeout; callers notice one as too few frames.
    // The graph is stopped before returning so that the frame list is no longer being filled when
    // the test reads it.
    void RunToEnd() {
      ComPtr<IMediaControl> mc;
      ComPtr<IMediaEvent> ev;
      g.As(&mc);
      g.As(&ev);
      mc->Run();
      LONG code = 0;
      ev->WaitForCompletion(5000, &code);
      mc->Stop();
    }
  };

  // Class ids with the create function each had before the test, null if there was none. StandIn
  // keeps one entry for each class.
  std::vector<std::pair<GUID, ZtCreateInstanceFunction>> m_replaced;
  std::vector<GUID> m_listed;  // in the filter mapper
};

// One call per row, with several rows sharing a number where they cover variants of one rule. A
// null expectation means no class is found, while GUID_NULL is the answer for uncompressed video
// and PCM. The name is a second result: a compressed MP3 type yields the ACM wrapper plus the
// moniker of kPref1, the highest merit, whereas tag 0x161 has no decoder in the mapper and leaves
// the name empty.
TEST_F(GraphHelpers, ClassificationTable) {
  struct Row {
    // Used only in failure messages, to lead back to the rule.
    int row;
    CMediaType type;
    BOOL video;
    BOOL wms;
    const GUID* expected;
    std::string name;
  } rows[] = {
      {1, Type(MEDIATYPE_Stream, MEDIASUBTYPE_Avi), TRUE, FALSE, &CLSID_AviSplitter, ""},
      {2, Type(MEDIATYPE_Stream, MEDIASUBTYPE_Asf), TRUE, FALSE, nullptr, ""},
      {3, Type(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System), FALSE, FALSE, &CLSID_MPEG1Splitter, ""},
      {3, Type(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1VideoCD), TRUE, FALSE, &CLSID_MPEG1Splitter, ""},
      {3, Type(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1Video), TRUE, FALSE, &CLSID_MPEG1Splitter, ""},
      {4, Type(MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM), TRUE, FALSE, &CLSID_Mpeg2Splitter, ""},
      {4, Type(MEDIATYPE_Stream, GUID_NULL), FALSE, FALSE, &CLSID_Mpeg2Splitter, ""},
      {5, Type(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE), FALSE, FALSE, &CLSID_WAVEParser, ""},
      {5, Type(MEDIATYPE_Stream, MEDIASUBTYPE_WAVE), TRUE, FALSE, nullptr, ""},  // audio rules only
      {6, Type(MEDIATYPE_Stream, MEDIASUBTYPE_QTMovie), TRUE, FALSE, &CLSID_QuickTimeParser, ""},
      {7, Type(MEDIATYPE_Stream, MEDIASUBTYPE_AIFF), FALSE, FALSE, nullptr, ""},
      {8, Type(MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd), FALSE, FALSE, &CLSID_DVSplitter, ""},
      {8, Type(MEDIATYPE_Interleaved, MEDIASUBTYPE_dvhd), TRUE, FALSE, &CLSID_DVSplitter, ""},
      {8, Type(MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsl), TRUE, FALSE, &CLSID_DVSplitter, ""},
      {9, Type(MEDIATYPE_Interleaved, kMjpg), TRUE, FALSE, nullptr, ""},
      {10, Type(MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Payload), TRUE, FALSE, &CLSID_CMpegVideoCodec, ""},
      {10, Type(MEDIATYPE_Video, MEDIASUBTYPE_MPEG1Packet), TRUE, FALSE, &CLSID_CMpegVideoCodec, ""},
      {11, Type(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO), TRUE, FALSE, &CLSID_Mpeg2VideoDecoder, ""},
      {12, Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo), TRUE, FALSE, &GUID_NULL, ""},
      {12, Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24), TRUE, FALSE, &GUID_NULL, ""},
      {13, Type(MEDIATYPE_Video, MEDIASUBTYPE_dvsd), TRUE, FALSE, &CLSID_DVVideoCodec, ""},
      {14, Type(MEDIATYPE_Video, kMjpg, FORMAT_VideoInfo), TRUE, FALSE, &CLSID_AVIDec, ""},
      {14, Type(MEDIATYPE_Video, kWmv2, FORMAT_VideoInfo), TRUE, FALSE, &CLSID_AVIDec, ""},
      {14, Type(MEDIATYPE_Video, kWmv2, FORMAT_VideoInfo), TRUE, TRUE, &CLSID_AVIDec, MonikerName(kWmvDec)},
      {15, Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo2), TRUE, FALSE, &CLSID_Yuy2FilterMarker, ""},
      {15, Type(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, FORMAT_VideoInfo2), TRUE, FALSE, &CLSID_Yuy2FilterMarker, ""},
      {16, Type(MEDIATYPE_Video, kMjpg, FORMAT_Tagged), TRUE, FALSE, &CLSID_AVIDec, g_szDecryptTagDisplayName},
      {17, Type(MEDIATYPE_Video, kMjpg), TRUE, FALSE, nullptr, ""},
      {18, Type(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Audio), FALSE, FALSE, &CLSID_CMpegAudioCodec, ""},
      {18, Type(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1Payload), FALSE, FALSE, &CLSID_CMpegAudioCodec, ""},
      {18, Type(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG1AudioPayload), FALSE, FALSE, &CLSID_CMpegAudioCodec, ""},
      {19, Type(MEDIATYPE_Audio, MEDIASUBTYPE_MPEG2_AUDIO), FALSE, FALSE, &CLSID_Mpeg2AudioDecoder, ""},
      {20, Type(MEDIATYPE_Audio, MEDIASUBTYPE_DOLBY_AC3), FALSE, FALSE, &CLSID_Ac3AudioDecoder, ""},
      {21, Type(MEDIATYPE_Audio, MEDIASUBTYPE_DVD_LPCM_AUDIO), FALSE, FALSE, &CLSID_LpcmAudioDecoder, ""},
      {22, Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx), FALSE, FALSE, &GUID_NULL, ""},
      {23, Type(MEDIATYPE_Audio, kMp3, FORMAT_WaveFormatEx), FALSE, FALSE, &CLSID_ACMWrapper, MonikerName(kPref1)},
      {23, Type(MEDIATYPE_Audio, FourccGuid(0x161), FORMAT_WaveFormatEx), FALSE, FALSE, &CLSID_ACMWrapper, ""},
      {24, Type(MEDIATYPE_Audio, kMp3, FORMAT_Tagged), FALSE, FALSE, &CLSID_AVIDec, g_szDecryptTagDisplayName},
      {25, Type(MEDIATYPE_Audio, kMp3), FALSE, FALSE, nullptr, ""},
      {26, Type(MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_MPEG2_AUDIO), FALSE, FALSE, &CLSID_Mpeg2AudioDecoder, ""},
      {26, Type(MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_DOLBY_AC3), FALSE, FALSE, &CLSID_Ac3AudioDecoder, ""},
      {26, Type(MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_DVD_LPCM_AUDIO), FALSE, FALSE, &CLSID_LpcmAudioDecoder, ""},
      {27, Type(MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_MPEG2_VIDEO), FALSE, FALSE, nullptr, ""},
      {28, Type(MEDIATYPE_AsfStream, ASF_Video_Media), TRUE, FALSE, &CLSID_AsfVideoStreamHandler, ""},
      {28, Type(MEDIATYPE_AsfStream, ASF_Video_Media), FALSE, FALSE, nullptr, ""},
      {29, Type(MEDIATYPE_AsfStream, ASF_Audio_Media), FALSE, FALSE, &CLSID_AsfAudioStreamHandler, ""},
      {30, Type(MEDIATYPE_Text, GUID_NULL), TRUE, FALSE, nullptr, ""},
      // A type of the other kind yields none.
      {30, Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx), TRUE, FALSE, nullptr, ""},
      {30, Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo), FALSE, FALSE, nullptr, ""},
      {30, Type(MEDIATYPE_MPEG2_PES, MEDIASUBTYPE_MPEG2_AUDIO), TRUE, FALSE, nullptr, ""},
  };
  for (auto& r : rows) {
    // A fresh string for each row, so an expected empty name cannot be confused with a leftover
    // from the row before.
    std::string name;
    const GUID* got = DsGraph_FindFilterClsid(&r.type, r.video, &name, r.wms);
    if (r.expected == nullptr) {
      EXPECT_EQ(nullptr, got) << "row " << r.row;
    } else {
      // Asserts rather than expects, because the next line dereferences the result.
      ASSERT_NE(nullptr, got) << "row " << r.row;
      EXPECT_EQ(*r.expected, *got) << "row " << r.row;
      // Equal bytes are not enough for this answer: the address of GUID_NULL itself is required,
      // so that callers may compare pointers.
      if (r.expected == &GUID_NULL) {
        EXPECT_EQ(&GUID_NULL, got) << "row " << r.row;
      }
    }
    EXPECT_EQ(r.name, name) << "row " << r.row;
  }
}

// The index counts from zero in falling merit: 0x800003 is 0, 0x800002 is 1 and 0x800001 is 2.
// Index 3 is past the end, which returns 0 and must leave the caller's string alone. The numbers
// hold only while SetUp lists exactly three decoders for this subtype.
TEST_F(GraphHelpers, PreferredFilterLookupByIndex) {
  CMediaType mp3 = Type(MEDIATYPE_Audio, kMp3, FORMAT_WaveFormatEx);
  std::string name = "untouched";
  EXPECT_EQ(1, DsGraph_FindPreferredFilter(&mp3, &name, 2));
  EXPECT_EQ(MonikerName(kPref3), name);
  name = "untouched";
  EXPECT_EQ(0, DsGraph_FindPreferredFilter(&mp3, &name, 3));
  EXPECT_EQ("untouched", name);
}

// The expected chain is source, splitter, AVI decoder, colour converter, renderer. The decoder
// could feed RGB24 to the renderer directly, so finding the converter, with RGB32 on its input,
// shows that DIVX is treated specially.
TEST_F(GraphHelpers, DivxGoesThroughTheColorConverterWithRgb32) {
  Setup s(Type(MEDIATYPE_Stream, MEDIASUBTYPE_Avi), new CountingRenderer(MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
  ASSERT_EQ(S_OK, DsGraph_Connect(s.g.Get(), s.src.Get(), s.renderer->Pin(), TRUE, FALSE, nullptr, nullptr));
  ASSERT_TRUE(s.Has(L"Color Converter"));
  ComPtr<IBaseFilter> conv;
  s.g->FindFilterByName(L"Color Converter", conv.GetAddressOf());
  ComPtr<IPin> convIn, decOut;
  DsGraph_FindPin(conv.Get(), 0, convIn.GetAddressOf());
  // Relies on the converter listing its input pin first. ReleaseAndGetAddressOf lets go of the pin
  // held so far before the new one is stored.
  IEnumPins* e = nullptr;
  conv->EnumPins(&e);
  e->Next(1, convIn.ReleaseAndGetAddressOf(), nullptr);
  e->Release();
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(S_OK, convIn->ConnectionMediaType(&mt));
  EXPECT_EQ(MEDIASUBTYPE_RGB32, mt.subtype) << "decoder to converter in RGB32";
  FreeMediaType(mt);
  EXPECT_EQ(MEDIASUBTYPE_RGB24, *s.InputType().Subtype());
  s.RunToEnd();
  EXPECT_EQ(3u, s.renderer->frames.size());
}

// Same graph as the DIVX test except that the splitter now delivers MJPG. The decoder then
// connects to the renderer in RGB24 with nothing between them.
TEST_F(GraphHelpers, OtherCodecsConnectWithoutTheConverter) {
  Reg<&CLSID_AviSplitter>({Type(MEDIATYPE_Stream, MEDIASUBTYPE_Avi)}, {Type(MEDIATYPE_Video, kMjpg, FORMAT_VideoInfo)});
  Setup s(Type(MEDIATYPE_Stream, MEDIASUBTYPE_Avi), new CountingRenderer(MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
  ASSERT_EQ(S_OK, DsGraph_Connect(s.g.Get(), s.src.Get(), s.renderer->Pin(), TRUE, FALSE, nullptr, nullptr));
  EXPECT_FALSE(s.Has(L"Color Converter"));
  EXPECT_EQ(MEDIASUBTYPE_RGB24, *s.InputType().Subtype());
}

// PCM classifies as GUID_NULL, so no decoder is named for it. The renderer refuses PCM, and the
// wrapper has to be brought in to turn it into float.
TEST_F(GraphHelpers, PcmFallsBackToTheAcmWrapper) {
  Setup s(Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx),
          new CountingRenderer(MEDIATYPE_Audio, MEDIASUBTYPE_IEEE_FLOAT));
  ASSERT_EQ(S_OK, DsGraph_Connect(s.g.Get(), s.src.Get(), s.renderer->Pin(), FALSE, FALSE, nullptr, nullptr));
  EXPECT_TRUE(s.Has(L"ACM Wrapper"));
  EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, *s.InputType().Subtype());
}

TEST_F(GraphHelpers, PcmConnectsDirectlyWhenTheTargetTakesIt) {
  Setup s(Type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx),
          new CountingRenderer(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
  ASSERT_EQ(S_OK, DsGraph_Connect(s.g.Get(), s.src.Get(), s.renderer->Pin(), FALSE, FALSE, nullptr, nullptr));
  EXPECT_FALSE(s.Has(L"ACM Wrapper"));
}

// kPref1 and kPref2 come first by merit and refuse, then kPref3 accepts. Each refused filter has
// to be taken out of the graph again before the next attempt, which the name lookups check.
TEST_F(GraphHelpers, CompressedAudioTriesPreferredDecodersInTurn) {
  Setup s(Type(MEDIATYPE_Audio, kMp3, FORMAT_WaveFormatEx), new CountingRenderer(MEDIATYPE_Audio, MEDIASUBTYPE_PCM));
  ASSERT_EQ(S_OK, DsGraph_Connect(s.g.Get(), s.src.Get(), s.renderer->Pin(), FALSE, FALSE, nullptr, nullptr));
  EXPECT_TRUE(s.Has(L"Preferred 3"));
  EXPECT_FALSE(s.Has(L"Preferred 1")) << "refusing decoders leave the graph";
  EXPECT_FALSE(s.Has(L"Preferred 2"));
  EXPECT_FALSE(s.Has(L"ACM Wrapper")) << "the plain wrapper is not tried";
  EXPECT_EQ(MEDIASUBTYPE_PCM, *s.InputType().Subtype());
  s.RunToEnd();
  EXPECT_EQ(3u, s.renderer->frames.size());
}

// A source that answers for the Windows Media reader's header interface.
class WmSource final : public CSource {
 public:
  explicit WmSource(CMediaType mt) : CSource("WM source", nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    // The stream adds itself to this filter as a pin and is owned by it from then on, so the
    // pointer is not kept.
    new PushStream(&hr, this, 2, mt, 2);
  }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    static const GUID header = {0x96406BDA, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};
    // Hands out the filter's own IUnknown under the header interface's id. That is enough to
    // answer whether the interface exists, but only IUnknown methods may be called through it.
    if (riid == header) return GetInterface(GetNonDelegatingUnknown(), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
  }
};

// Searches by class id, so the test need not know the name under which the decoder was added.
bool GraphHasClass(IGraphBuilder* g, const GUID& clsid) {
  ComPtr<IEnumFilters> e;
  g->EnumFilters(e.GetAddressOf());
  ComPtr<IBaseFilter> f;
  while (e->Next(1, f.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
    CLSID c;
    if (SUCCEEDED(f->GetClassID(&c)) && c == clsid) return true;
  }
  return false;
}

// Runs the same WMV2 connection twice; the source differs only in whether it answers for the
// header interface. Without it the AVI decoder must be in the graph, with it kWmvDec, and in both
// cases not the other one.
TEST_F(GraphHelpers, WindowsMediaSourceUsesThePreferredDecoderInsteadOfAviDec) {
  // The AVI decoder from SetUp takes only DIVX and MJPG. Making it accept WMV2 leaves both
  // decoders able to do the job, so the outcome depends on the choice and not on a refusal.
  Reg<&CLSID_AVIDec>({Type(MEDIATYPE_Video, kWmv2)}, {Type(MEDIATYPE_Video, MEDIASUBTYPE_RGB24, FORMAT_VideoInfo)});
  for (bool wm : {false, true}) {
    ComPtr<IGraphBuilder> g;
    g = NewGraph();
    CMediaType wmv = Type(MEDIATYPE_Video, kWmv2, FORMAT_VideoInfo);
    ComPtr<IBaseFilter> src(wm ? static_cast<IBaseFilter*>(new WmSource(wmv))
                               : static_cast<IBaseFilter*>(new PushSource(2, wmv, 2)));
    auto* ren = new CountingRenderer(MEDIATYPE_Video, MEDIASUBTYPE_RGB24);
    ComPtr<IBaseFilter> rr(ren->Filter());
    g->AddFilter(src.Get(), L"SOURCE");
    g->AddFilter(rr.Get(), L"Renderer");
    ASSERT_EQ(S_OK, DsGraph_Connect(g.Get(), src.Get(), ren->Pin(), TRUE, FALSE, nullptr, nullptr)) << wm;
    EXPECT_EQ(wm, GraphHasClass(g.Get(), kWmvDec)) << wm;
    EXPECT_EQ(!wm, GraphHasClass(g.Get(), CLSID_AVIDec)) << wm;
  }
}

TEST_F(GraphHelpers, NothingClassifiableAndNoGraphConnectionIsEFail) {
  Setup s(Type(MEDIATYPE_Video, FourccGuid(MAKEFOURCC('Z', 'Z', 'Z', 'Z'))),
          new CountingRenderer(MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
  EXPECT_EQ(E_FAIL, DsGraph_Connect(s.g.Get(), s.src.Get(), s.renderer->Pin(), TRUE, FALSE, nullptr, nullptr));
}

// A transform has one input and one output, even with empty type lists. Index 0 must skip the
// input, and index 1 must fail without storing a pin.
TEST_F(GraphHelpers, FindPinCountsOutputPinsOnly) {
  auto* t = new TestTransform(GUID_NULL, {}, {});
  ComPtr<IBaseFilter> f(t->Filter());
  ComPtr<IPin> p;
  ASSERT_EQ(S_OK, DsGraph_FindPin(f.Get(), 0, p.GetAddressOf()));
  PIN_DIRECTION d;
  p->QueryDirection(&d);
  EXPECT_EQ(PINDIR_OUTPUT, d);
  ComPtr<IPin> none;
  EXPECT_EQ(E_FAIL, DsGraph_FindPin(f.Get(), 1, none.GetAddressOf()));
  EXPECT_EQ(nullptr, none.Get());
}

// A source with a video and an audio output.
class TwoPinSource final : public CSource {
 public:
  // Creation order fixes the pin order: video is output 0 and audio is output 1, which the test
  // below depends on.
  TwoPinSource() : CSource("Two pins", nullptr, GUID_NULL) {
    HRESULT hr = S_OK;
    new PushStream(&hr, this, 2, VideoType(), 2);
    new PushStream(&hr, this, 2, AudioType(), 2);
  }
};

// Builds source, transform and renderer by hand along the video path, leaving the source's audio
// output free. The search starts at the renderer's input and has to pass through the transform to
// reach it.
TEST_F(GraphHelpers, FindDecodablePinWalksTowardsTheSource) {
  ComPtr<IGraphBuilder> g;
  g = NewGraph();
  auto* src = new TwoPinSource;
  auto* mid = new TestTransform(GUID_NULL, {VideoType()}, {VideoType()});
  auto* ren = new CountingRenderer(MEDIATYPE_Video);
  ComPtr<IBaseFilter> rs(static_cast<IBaseFilter*>(src)), rm(mid->Filter()), rr(ren->Filter());
  g->AddFilter(rs.Get(), L"S");
  g->AddFilter(rm.Get(), L"M");
  g->AddFilter(rr.Get(), L"R");
  ComPtr<IPin> videoOut, audioOut, midIn, midOut;
  DsGraph_FindPin(rs.Get(), 0, videoOut.GetAddressOf());
  DsGraph_FindPin(rs.Get(), 1, audioOut.GetAddressOf());
  midIn = FirstPin(rm.Get(), PINDIR_INPUT);
  midOut = FirstPin(rm.Get(), PINDIR_OUTPUT);
  ASSERT_EQ(S_OK, g->ConnectDirect(videoOut.Get(), midIn.Get(), nullptr));
  ASSERT_EQ(S_OK, g->ConnectDirect(midOut.Get(), ren->Pin(), nullptr));

  ComPtr<IPin> found;
  ASSERT_EQ(S_OK, DsGraph_FindDecodablePin(ren->Pin(), FALSE, found.GetAddressOf()));
  EXPECT_EQ(audioOut.Get(), found.Get()) << "the still free audio output of the source";
  // Asking for video fails because the source's only video output is already connected.
  EXPECT_EQ(E_FAIL, DsGraph_FindDecodablePin(ren->Pin(), TRUE, found.ReleaseAndGetAddressOf()));
  ComPtr<IPin> unconnected;
  // The walk needs a peer to start from, so an unconnected pin gets its own error code.
  EXPECT_EQ(VFW_E_NOT_CONNECTED, DsGraph_FindDecodablePin(audioOut.Get(), FALSE, unconnected.GetAddressOf()));

  struct Case {
    int state;
    FILTER_STATE expected;
  } cases[] = {{1, State_Paused}, {5, State_Stopped}, {2, State_Running}, {0, State_Stopped}};
  for (auto& c : cases) {
    EXPECT_EQ(S_OK, DsGraph_SetStateDownstream(ren->Pin(), c.state));
    FILTER_STATE fs;
    rm->GetState(0, &fs);
    EXPECT_EQ(c.expected, fs) << c.state;
    rs->GetState(0, &fs);
    EXPECT_EQ(c.expected, fs) << c.state;
    rr->GetState(0, &fs);
    EXPECT_EQ(State_Stopped, fs) << "the target's own filter is not touched";
  }
}

}  // namespace

namespace {

const GUID kExtra = {0x7e570005, 0, 0, {1, 2, 3, 4, 5, 6, 7, 5}};

// The MPEG-2 video decoder stand-in records the control calls it gets.
std::vector<std::string> g_controlCalls;
// Created by the graph, so the test holds no pointer to it; the calls go to a global list instead.
// It takes MPEG-2 video in and gives RGB24 out, just enough for a connection.
class Mpeg2Decoder final : public CTransformFilter, public IMpeg2VideoDecoderControl {
 public:
  Mpeg2Decoder() : CTransformFilter("MPEG-2 decoder", nullptr, CLSID_Mpeg2VideoDecoder) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMpeg2VideoDecoderControl) return GetInterface(static_cast<IMpeg2VideoDecoderControl*>(this), ppv);
    return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT SetMode(DWORD v) override { return Log("mode", v); }
  HRESULT SetOutputLevel(DWORD v) override { return Log("level", v); }
  HRESULT SetFastDecoding(BYTE v) override { return Log("fast", v); }
  HRESULT CheckInputType(const CMediaType* mt) override {
    return *mt->Subtype() == MEDIASUBTYPE_MPEG2_VIDEO ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType*, const CMediaType* out) override {
    return *out->Subtype() == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Offers a single output type at index 0; VFW_S_NO_MORE_ITEMS ends the enumeration for higher
  // indexes.
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(VideoType());
  }
  // The size only has to satisfy the allocator during connection, as the test using this decoder
  // does not run the graph.
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
    p->cBuffers = 1;
    p->cbBuffer = 64;
    ALLOCATOR_PROPERTIES actual{};
    return a->SetProperties(p, &actual);
  }

 private:
  HRESULT Log(const char* what, DWORD v) {
    g_controlCalls.push_back(std::string(what) + "=" + std::to_string(v));
    return S_OK;
  }
};

// Reg can only make TestTransform filters, which lack the control interface, so this class has its
// own create function and goes through StandIn.
HRESULT CreateMpeg2Decoder(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  auto* f = new Mpeg2Decoder;
  f->NonDelegatingAddRef();
  HRESULT hr = f->NonDelegatingQueryInterface(riid, ppv);
  f->NonDelegatingRelease();
  return hr;
}

// Comparing whole lists checks values, order and the absence of extra calls together. The option
// reaches the decoder inverted: FALSE gives fast=1 and TRUE gives fast=0.
TEST_F(GraphHelpers, Mpeg2DecoderIsConfiguredInOrder) {
  StandIn(CLSID_Mpeg2VideoDecoder, CreateMpeg2Decoder);
  struct Case {
    BOOL option;
    std::vector<std::string> calls;
  } cases[] = {{FALSE, {"mode=0", "fast=1", "level=1"}}, {TRUE, {"mode=0", "fast=0", "level=1"}}};
  for (auto& c : cases) {
    // The list is shared by both cases, so calls from the first would otherwise count in the
    // second.
    g_controlCalls.clear();
    Setup s(Type(MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_VIDEO), new CountingRenderer(MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
    ASSERT_EQ(S_OK, DsGraph_Connect(s.g.Get(), s.src.Get(), s.renderer->Pin(), TRUE, c.option, nullptr, nullptr));
    EXPECT_EQ(c.calls, g_controlCalls);
  }
}

// The extra filter is given by moniker name and must sit between the decoder and the renderer,
// here source, splitter, AVI decoder, extra, renderer. MJPG keeps the colour converter out of the
// chain.
TEST_F(GraphHelpers, ExtraFilterGoesInFrontOfTheTargetOnce) {
  Reg<&kExtra>({VideoType()}, {VideoType()});
  Setup s(Type(MEDIATYPE_Stream, MEDIASUBTYPE_Avi), new CountingRenderer(MEDIATYPE_Video, MEDIASUBTYPE_RGB24));
  // Registering after Setup is early enough, since the splitter is created only while connecting.
  Reg<&CLSID_AviSplitter>({Type(MEDIATYPE_Stream, MEDIASUBTYPE_Avi)}, {Type(MEDIATYPE_Video, kMjpg, FORMAT_VideoInfo)});
  std::string name = MonikerName(kExtra);
  ASSERT_EQ(S_OK, DsGraph_Connect(s.g.Get(), s.src.Get(), s.renderer->Pin(), TRUE, FALSE, name.c_str(), nullptr));
  ComPtr<IBaseFilter> extra;
  ASSERT_EQ(S_OK, s.g->FindFilterByName(L"more filter", extra.GetAddressOf()));
  ComPtr<IPin> extraOut, peer;
  DsGraph_FindPin(extra.Get(), 0, extraOut.GetAddressOf());
  ASSERT_EQ(S_OK, extraOut->ConnectedTo(peer.GetAddressOf()));
  // The extra filter's output must lead straight to the renderer's pin, with nothing after it.
  EXPECT_EQ(s.renderer->Pin(), peer.Get());
  s.RunToEnd();
  EXPECT_EQ(3u, s.renderer->frames.size());
}

}  // namespace

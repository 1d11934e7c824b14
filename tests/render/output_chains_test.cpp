// The output chains against stand-in editor filters: what each builds, and
// that every connection that fails stops the chain with an error event.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <engine/ZtFlat.h>
#include <engine/ZtJoblist.h>
#include <media/media.h>
#include <media/writers.h>
#include <render/OutputChainSteps.h>
#include <render/ZtDShowEditTarget.h>
#include <render/ZtDShowEncodingInst.h>
#include <testsupport/scratch.h>
#include <testsupport/test_filters.h>
#include <testsupport/test_graph.h>
#include <vfw/compressors.h>

namespace {

// Builds an encoding instance's output chains in a short-lived filter graph, then judges each by
// its return value, the error texts it raised and the filters and pins it joined. The fixture
// makes a joblist whose event callback fills g_errors, and a target on that joblist; a case sets
// the target's parameters before it makes an instance and asks for a chain. g_errors outlives the
// single test, so set-up empties it, and so do the cases that count errors just before the step
// they measure. The last tests skip the instance and call the pin, mux and audio format steps
// directly.
std::vector<std::string> g_errors;

// Keeps the text of codes 3 and 13 and drops the rest, so notices and progress never count as
// errors. The null test matters because a std::string cannot be made from a null pointer.
int Collect(void*, const char*, int nCode, const char* pszText, int*) {
  if ((nCode == 3 || nCode == 13) && pszText != nullptr) g_errors.push_back(pszText);
  return 0;
}

// A type that neither a picture nor a sound input should take. A source that offers it makes
// exactly the connection under test fail, while the other source stays usable.
CMediaType TextType() {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Text);
  mt.SetSubtype(&GUID_NULL);
  mt.SetFormatType(&GUID_NULL);
  return mt;
}

class OutputChains : public ::testing::Test {
 protected:
  void SetUp() override {
    ZteeInitialize();
    // Has to run before ZteeCreateTarget: the static_cast below is unchecked and relies on the
    // installed factory making this class.
    ZtInstallRenderTargets();
    CoInitialize(nullptr);
    ZtMediaRegisterFilters();
    ZtRegisterCompressorCategories();
    g_errors.clear();
    dir = zt_test::MakeScratchFolder("chains");
    hJoblist = ZteeCreateJoblist("Chains", Collect, nullptr, nullptr);
    target = static_cast<ZtDShowEditTarget*>(ZteeCreateTarget(hJoblist, 3));
  }
  void TearDown() override {
    CoUninitialize();
    ZteeUninitialize();
    // Undoes ZtInstallRenderTargets, so the factory does not carry over into tests that follow.
    ZtSetTargetFactory(nullptr);
    zt_test::RemoveTree(dir);
  }
  // The graph's filter names.
  std::vector<std::wstring> Names(IGraphBuilder* graph) {
    std::vector<std::wstring> names;
    ComPtr<IEnumFilters> e;
    graph->EnumFilters(e.GetAddressOf());
    IBaseFilter* f = nullptr;
    // Asks for one filter at a time, which is what allows the null count pointer; the end of the
    // list returns S_FALSE.
    while (e->Next(1, &f, nullptr) == S_OK) {
      FILTER_INFO info{};
      f->QueryFilterInfo(&info);
      // QueryFilterInfo adds a reference to the graph it hands out. Left unreleased, it would keep
      // the graph alive after the test.
      if (info.pGraph) info.pGraph->Release();
      names.push_back(info.achName);
      f->Release();
    }
    return names;
  }
  // Two-sample push sources of those types in the graph, as the instance's
  // editors (the graph holds them).
  static void AddEditors(dstest::TestGraph& g, ZtDShowEncodingInst& inst, const CMediaType& videoType,
                         const CMediaType& audioType) {
    auto* video = new dstest::PushSource(2, videoType);
    auto* audio = new dstest::PushSource(2, audioType);
    g.graph->AddFilter(video->Filter(), L"Video Editor");
    g.graph->AddFilter(audio->Filter(), L"Audio Editor");
    inst.m_pVideoEditor = video->Filter();
    inst.m_pAudioEditor = audio->Filter();
  }
  std::string dir;
  ZtHandle hJoblist = nullptr;
  ZtDShowEditTarget* target = nullptr;
};

TEST_F(OutputChains, AConnectionThatFailsStopsTheChainWithAnError) {
  const char* avi = "type=avi;width=16;height=16;framerate=25;samplerate=48000;";
  const char* dv1 = "type=dvavi;subtype=type1;ntsc=no;samplerate=48000;";
  const char* dv2 = "type=dvavi;subtype=type2;ntsc=no;samplerate=48000;";
  // Each of the first six rows spoils one source only, so the failure belongs to the connection in
  // its name. "DV type 2 audio", for example, offers good pictures and text for sound, and goes to
  // BuildDvAviChain with the type 2 parameters.
  struct Case {
    const char* name;
    const char* params;
    bool textVideo, textAudio;
    int chain;  // 0 AVI, 1 WAV, 2 DV-AVI
  } cases[] = {{"AVI video", avi, true, false, 0},     {"AVI audio", avi, false, true, 0},
               {"WAV", avi, false, true, 1},           {"DV type 2 video", dv2, true, false, 2},
               {"DV type 2 audio", dv2, false, true, 2}, {"DV type 1 audio", dv1, false, true, 2},
               // 16 x 16 pictures are no DV frame: the encoder refuses them.
               {"DV type 1 size", dv1, false, false, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ZteeSetTargetParameters(target, c.params));
    // The previous row left one error behind; without this the count below would be 2 in the
    // second row.
    g_errors.clear();
    dstest::TestGraph g;
    // Declared after the graph and so destroyed before it, while the editors it points to still
    // exist.
    ZtDShowEncodingInst inst(target, nullptr);
    AddEditors(g, inst, c.textVideo ? TextType() : dstest::VideoType(),
               c.textAudio ? TextType() : dstest::AudioType());
    ComPtr<IMediaSeeking> seeking;
    const std::string out = dir + "/out";
    BOOL built = TRUE;
    if (c.chain == 0)
      built = inst.BuildAviChain(g.graph.Get(), FALSE, seeking.GetAddressOf(), out.c_str(), TRUE, TRUE);
    else if (c.chain == 1)
      built = inst.BuildWavChain(g.graph.Get(), seeking.GetAddressOf(), out.c_str());
    else
      built = inst.BuildDvAviChain(g.graph.Get(), FALSE, seeking.GetAddressOf(), out.c_str(), TRUE, TRUE);
    EXPECT_FALSE(built);
    // Exactly one: a chain that carried on after the failed step could report more, and a silent
    // failure would report none.
    EXPECT_EQ(g_errors.size(), 1u);
    EXPECT_TRUE(seeking);  // handed out before the failure, for the caller to release
  }
}

TEST_F(OutputChains, WmvChainFailsWhenTheProfilesSoundCannotConnect) {
  // Neighbouring rows isolate the cause. Rows one and two both offer text as sound and differ only
  // in the profile; rows one and three share the profile and differ only in the sound.
  struct Case {
    const char* params;
    bool textAudio;
    BOOL built;
    size_t errors;
  } cases[] = {
      {"wmv_index=0;", true, FALSE, 1},   // a profile with sound: no silent movie
      {"wmv_index=11;", true, TRUE, 0},   // "No audio": nothing to connect
      {"wmv_index=0;", false, TRUE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ASSERT_TRUE(ZteeSetTargetParameters(
        target, (std::string("type=asf;width=16;height=16;framerate=25;samplerate=44100;") + c.params).c_str()));
    g_errors.clear();
    dstest::TestGraph g;
    ZtDShowEncodingInst inst(target, nullptr);
    AddEditors(g, inst, dstest::VideoType(), c.textAudio ? TextType() : dstest::AudioType());
    ComPtr<IMediaSeeking> seeking;
    const std::string out = dir + "/out.wmv";
    EXPECT_EQ(inst.BuildWmvChain(g.graph.Get(), FALSE, seeking.GetAddressOf(), out.c_str()), c.built);
    EXPECT_EQ(g_errors.size(), c.errors);
  }
}

TEST_F(OutputChains, AviChainPutsEachWantedStreamIntoTheMux) {
  ASSERT_TRUE(ZteeSetTargetParameters(target, "type=avi;width=16;height=16;framerate=25;samplerate=48000;"));
  struct Case {
    BOOL video, audio;
    int connectedInputs;
  } cases[] = {{TRUE, TRUE, 2}, {TRUE, FALSE, 1}, {FALSE, TRUE, 1}};
  for (const Case& c : cases) {
    dstest::TestGraph g;
    ZtDShowEncodingInst inst(target, nullptr);
    AddEditors(g, inst, dstest::VideoType(), dstest::AudioType());
    ComPtr<IMediaSeeking> seeking;
    const std::string out = dir + "/pieces.avi";
    ASSERT_TRUE(inst.BuildAviChain(g.graph.Get(), TRUE, seeking.GetAddressOf(), out.c_str(), c.video, c.audio));
    // Not emptied between the rows, so it also covers the builds before this one.
    EXPECT_TRUE(g_errors.empty());
    ComPtr<IBaseFilter> mux;
    ASSERT_EQ(g.graph->FindFilterByName(L"Mux", mux.GetAddressOf()), S_OK);
    // One free input is left over after the connected ones.
    int connected = 0;
    // Walks the inputs by name until one has no peer. With both streams, "Input 01" and "Input 02"
    // are connected and "Input 03" is not, which leaves the count at 2. The bound of 4 ends the
    // walk in any case and keeps the number in the name to one digit.
    while (FindPinByName(mux.Get(), PINDIR_INPUT, 0) && connected < 4) {
      ComPtr<IPin> pin;
      std::wstring name = L"Input 0" + std::to_wstring(connected + 1);
      if (FAILED(mux->FindPin(name.c_str(), pin.GetAddressOf()))) break;
      IPin* peer = nullptr;
      if (pin->ConnectedTo(&peer) != S_OK) break;
      // ConnectedTo adds a reference to the peer; only the fact that there is one matters here.
      peer->Release();
      ++connected;
    }
    EXPECT_EQ(connected, c.connectedInputs);
    // The preview branch (a Smart Tee and its renderer) goes on the video
    // stream only.
    int preview = 0;
    // Each name adds 1 if it is either of the two and 0 otherwise, so one tee and one renderer
    // make 2.
    for (const auto& n : Names(g.graph.Get())) preview += n == L"Tee" || n == L"Preview";
    EXPECT_EQ(preview, c.video ? 2 : 0);
  }
}

TEST_F(OutputChains, CopiedVideoThatCannotBeWrittenFailsThePiece) {
  ASSERT_TRUE(ZteeSetTargetParameters(target, "type=avi;width=16;height=16;framerate=25;samplerate=48000;"));
  // Gets no editors, unlike in the tests above: this chain takes its video from the file named in
  // the call.
  ZtDShowEncodingInst inst(target, nullptr);
  const std::string out = dir + "/piece.avi";
  {
    // The inner scope lets go of the first graph before the second attempt starts.
    dstest::TestGraph g;
    ComPtr<IMediaSeeking> seeking;
    EXPECT_FALSE(inst.BuildAviVideoChain(g.graph.Get(), seeking.GetAddressOf(), (dir + "/missing.avi").c_str(),
                                         out.c_str()));
  }
  // A file that opens but whose stream reaches no mux input.
  const std::string junk = dir + "/junk.avi";
  ASSERT_TRUE(zt_test::WriteBytes(junk, std::string(4096, 'j')));
  // Drops whatever the missing file reported, so that the count below belongs to the junk file
  // alone.
  g_errors.clear();
  dstest::TestGraph g;
  ComPtr<IMediaSeeking> seeking;
  EXPECT_FALSE(inst.BuildAviVideoChain(g.graph.Get(), seeking.GetAddressOf(), junk.c_str(), out.c_str()));
  EXPECT_EQ(g_errors.size(), 1u);
}

TEST_F(OutputChains, PinSearchAndMuxSettings) {
  ComPtr<IBaseFilter> mux;
  ASSERT_EQ(CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(mux.GetAddressOf())), S_OK);
  // "Input 01" answers both the video and the audio search.
  for (int kind : {0, 1, 2}) {
    ComPtr<IPin> pin = FindPinByName(mux.Get(), PINDIR_INPUT, kind);
    ASSERT_TRUE(pin) << kind;
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    // QueryPinInfo returns the owning filter with a reference added, which the caller must give
    // back.
    info.pFilter->Release();
    EXPECT_STREQ(info.achName, L"Input 01");
  }
  EXPECT_FALSE(FindPinByName(mux.Get(), PINDIR_INPUT, 3));
  EXPECT_FALSE(FindPinByName(mux.Get(), PINDIR_OUTPUT, 1));  // "AVI Out" is no video input

  // Of these versions only 20 turns the compatibility index off; 0 gives the same result as 10.
  struct Case {
    int version;
    BOOL compat;
  } cases[] = {{10, TRUE}, {20, FALSE}, {0, TRUE}};
  for (const Case& c : cases) {
    ComPtr<IBaseFilter> m;
    CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(m.GetAddressOf()));
    ComPtr<IConfigInterleaving> interleave;
    m->QueryInterface(IID_IConfigInterleaving, reinterpret_cast<void**>(interleave.GetAddressOf()));
    // Starts from a mode other than the expected one, so that INTERLEAVE_FULL afterwards must come
    // from ConfigureAviMux.
    interleave->put_Mode(INTERLEAVE_NONE);
    ConfigureAviMux(m.Get(), c.version);
    InterleavingMode mode = INTERLEAVE_NONE;
    interleave->get_Mode(&mode);
    EXPECT_EQ(mode, INTERLEAVE_FULL);
    ComPtr<IConfigAviMux> config;
    m->QueryInterface(IID_IConfigAviMux, reinterpret_cast<void**>(config.GetAddressOf()));
    // Neither TRUE nor FALSE, so a getter that wrote nothing would fail every row.
    BOOL compat = -1;
    config->GetOutputCompatibilityIndex(&compat);
    EXPECT_EQ(compat, c.compat) << c.version;
  }
  EXPECT_FALSE(BindFilterMoniker(""));
  // A name in the proper form that matches no filter gives an empty result too.
  EXPECT_FALSE(BindFilterMoniker("@device:cm:{33D9A760-90C8-11D0-BD43-00A0C911CE86}\\NONE"));
}

// A compressor output whose current format is given and which keeps what it
// is set to.
class FormatConfig : public IAMStreamConfig {
 public:
  explicit FormatConfig(const CMediaType& current) : current(current) {}
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The counts are fixed and nothing is deleted on release, because the tests keep these objects
  // on the stack.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT SetFormat(AM_MEDIA_TYPE* pmt) override {
    // Copies the format block as well, so it can still be examined once the caller has freed its
    // own type.
    set = *pmt;
    ++sets;
    return S_OK;
  }
  // Hands out a newly allocated copy, as the interface demands: the caller frees it, and current
  // stays untouched.
  HRESULT GetFormat(AM_MEDIA_TYPE** ppmt) override {
    *ppmt = CreateMediaType(&current);
    return S_OK;
  }
  HRESULT GetNumberOfCapabilities(int*, int*) override { return E_NOTIMPL; }
  HRESULT GetStreamCaps(int, AM_MEDIA_TYPE**, BYTE*) override { return E_NOTIMPL; }
  CMediaType current, set;
  int sets = 0;
};

TEST(OutputChainSteps, AStoredAudioFormatIsSetAsAWholeWaveFormatEx) {
  CMediaType wave = dstest::AudioType();
  // A 16-byte PCM WAVEFORMAT goes out as 18 bytes with a size field of 0;
  // a longer block goes whole.
  WAVEFORMATEX pcm{};
  pcm.wFormatTag = WAVE_FORMAT_PCM;
  pcm.nChannels = 1;
  pcm.nSamplesPerSec = 22050;
  pcm.wBitsPerSample = 16;
  // The filler bytes make a lost or altered byte show. In the long block the size field reads
  // 0xCDCD, so the expected 24 can only come from the block's own length.
  std::vector<BYTE> shortBlock(16, 0xAB), longBlock(24, 0xCD);
  // Copies 16 of the structure's 18 bytes, which leaves out cbSize, the field the stored form
  // lacks.
  std::memcpy(shortBlock.data(), &pcm, 16);
  struct Case {
    const std::vector<BYTE>* block;
    size_t length;
  } cases[] = {{&shortBlock, 18}, {&longBlock, 24}};
  for (const Case& c : cases) {
    FormatConfig config(wave);
    ApplyAudioFormatBlob(&config, *c.block);
    ASSERT_EQ(config.sets, 1);
    // Type and subtype come from the output's current format; only the format block is replaced.
    EXPECT_EQ(*config.set.Type(), *wave.Type());
    EXPECT_EQ(*config.set.Subtype(), *wave.Subtype());
    EXPECT_EQ(*config.set.FormatType(), FORMAT_WaveFormatEx);
    ASSERT_EQ(config.set.FormatLength(), c.length);
    // Compares only the stored bytes, 16 in the short case; the two added ones are checked next.
    EXPECT_EQ(std::memcmp(config.set.Format(), c.block->data(), c.block->size()), 0);
    if (c.length == 18) {
      EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(config.set.Format())->cbSize, 0);
    }
  }
  // Nothing is set on an output whose format is no WAVEFORMATEX, nor
  // without a stored block.
  CMediaType text = TextType();
  FormatConfig other(text);
  ApplyAudioFormatBlob(&other, longBlock);
  FormatConfig none(wave);
  ApplyAudioFormatBlob(&none, {});
  // Neither counter can go below 0, so a sum of 0 means that both stayed there.
  EXPECT_EQ(other.sets + none.sets, 0);
}

}  // namespace

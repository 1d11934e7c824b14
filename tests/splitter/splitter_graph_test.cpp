/*
 * Runs the splitter filter in real filter graphs and checks what reaches the sinks against
 * payloads and time stamps taken from the same file by separate helpers. Most tests let SplitGraph
 * build the graph and then read the sink behind each output; two connect the filters by hand, one
 * to load an IFO before the input connects, the other to put a special sink on the video pin. The
 * usual order is build, seek, run until the end event, then compare. Times are in units of 100 ns,
 * so 10000000 is one second. The last tests leave the graph aside and use the split tool and the
 * loadable module found through ZT_PROGRAM_DIR.
 */
#include <splitter/IfoReader.h>
#include <splitter/Mpeg2Splitter.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <mutex>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "ps_fixtures.h"
#include "split_graph.h"

#include <testsupport/scratch.h>

using namespace fixtures;

namespace {

// Widens each char on its own and decodes nothing, so the result is the same path only for plain
// ASCII names.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Linux keeps one entry per thread of the process in this directory. Names that begin with a dot
// are skipped, which leaves out "." and "..". If the directory cannot be opened the result is 0.
int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
  }
  return n;
}

// The first video time stamp at or after a byte position, for comparing seeks.
struct Reference {
  // Declared before the parser, which keeps its address: members are built in this order and
  // destroyed in reverse, so the factory outlives the parser.
  RecordingFactory factory;
  CProgramStreamParser parser{&factory};
  std::vector<std::uint8_t> bytes;
  explicit Reference(const std::string& path) : bytes(ReadFile(path)) {
    // The cursor is gone once the constructor returns, so later calls on the parser must not need
    // to read through it. The tests ask only for PtsToTime and GetDuration.
    MemoryCursor cursor(bytes);
    parser.Open(&cursor);
  }
};

// The format that the filter's "LPCM" output offers first.
WAVEFORMATEX LpcmFormatOf(CBaseSplitterFilter* filter) {
  // Zeroed first: without an "LPCM" pin or a usable first type the caller gets 0 channels and a
  // rate of 0, and its comparisons fail.
  WAVEFORMATEX wf{};
  for (int i = 0; CSplitterOutputPin* p = filter->OutputPin(i); ++i) {
    if (std::wstring(p->Name()) != L"LPCM") continue;
    CMediaType mt;
    // The length check keeps the copy below from reading past a short format block. A longer block
    // is fine, as only its leading WAVEFORMATEX is taken.
    if (p->GetMediaType(0, &mt) == S_OK && mt.FormatLength() >= sizeof(WAVEFORMATEX))
      std::memcpy(&wf, mt.Format(), sizeof wf);
  }
  return wf;
}

TEST(SplitterGraph, EveryStreamArrivesCompleteWithItsTimes) {
  const std::string path = DvdStream();
  ASSERT_FALSE(path.empty());
  SplitGraph g;
  ASSERT_EQ(g.Build(Wide(path)), S_OK);
  ASSERT_EQ(g.outputs.size(), 5u);
  ASSERT_EQ(g.RunToEnd(20000), EC_COMPLETE);
  Reference ref(path);
  struct Stream {
    const wchar_t* pin;
    const char* selector;
  };
  // The selectors name streams by id. 0x1e0 and 0x1c0 are the start codes 00 00 01 E0 and 00 00 01
  // C0 of video and MPEG audio; 0x80, 0xa0 and 0x20 are the sub-stream ids that DVD puts inside
  // private stream 1.
  const Stream streams[] = {{L"Video", "i:0x1e0"}, {L"Audio", "i:0x1c0"}, {L"AC3", "i:0x80"},
                            {L"LPCM", "i:0xa0"},   {L"Subpicture", "i:0x20"}};
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.selector);
    SplitGraph::Output* o = g.Find(s.pin);
    ASSERT_NE(o, nullptr);
    const auto expected = std::string(s.selector) == "i:0xa0" ? FfmpegPcm(path, s.selector) : FfmpegPayload(path, s.selector);
    EXPECT_TRUE(o->sink->Bytes() == expected);
    std::set<LONGLONG> allowed;
    // The reference parser converts the raw time stamps to the time base that the filter uses. A
    // set is enough because only membership is tested: every sample time must be a real stamp of
    // its stream, but a stamp that no sample carries goes unnoticed.
    for (auto p : FfprobePts(path, s.selector)) allowed.insert(ref.parser.PtsToTime(static_cast<std::uint64_t>(p)));
    const auto times = o->sink->Times();
    ASSERT_FALSE(times.empty());
    for (LONGLONG t : times) EXPECT_TRUE(allowed.count(t)) << t;
    // The first sample after the start is a discontinuity after a new segment at 0.
    EXPECT_TRUE(o->sink->Discontinuities().front());
    ASSERT_FALSE(o->sink->Segments().empty());
    EXPECT_EQ(o->sink->Segments().front(), 0);
  }
}

// The seek is made before the first run, so the graph starts at the target at once and the segment
// and the bytes must show it from the first sample on.
TEST(SplitterGraph, SeekBeforeTheFirstSequenceHeaderRestartsAtTheTarget) {
  const std::string path = LongStream();
  ASSERT_FALSE(path.empty());
  SplitGraph g;
  ASSERT_EQ(g.Build(Wide(path)), S_OK);
  ASSERT_NE(g.Find(L"Video"), nullptr);
  const REFERENCE_TIME target = 200000000;  // 20 s
  ASSERT_EQ(g.SeekPin(L"Video", target), S_OK);
  ASSERT_EQ(g.RunToEnd(20000), EC_COMPLETE);
  CPayloadSink* video = g.Find(L"Video")->sink;
  const auto segments = video->Segments();
  ASSERT_FALSE(segments.empty());
  EXPECT_EQ(segments.front(), target);
  const auto bytes = video->Bytes();
  ASSERT_GE(bytes.size(), 4u);
  // 00 00 01 B3 is the start code of an MPEG sequence header, which a decoder needs before it can
  // decode any picture. After a seek it therefore has to come first.
  EXPECT_TRUE(bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == 0xB3);
  // After the sequence header the pictures start shortly before the target.
  const auto times = video->Times();
  // Entry 0 belongs to the sequence header, so the first picture is judged by entry 1.
  ASSERT_GE(times.size(), 3u);
  EXPECT_LE(times[1], 0);
  // Sample times count from the segment start. A value between -30000000 and 0 puts the picture at
  // most 3 s before the target, that is between 17 s and 20 s in the file.
  EXPECT_GE(times[1], -30000000);
  const auto full = FfmpegPayload(path, "i:0x1e0");
  // The upper limit shows that the seek skipped data, the lower one that the rest of the stream
  // still came through.
  EXPECT_LT(bytes.size(), full.size() / 2);
  EXPECT_GT(bytes.size(), full.size() / 5);
}

// The graph is not stopped between the first end and the seek, so the filter has to flush and
// start streaming again by itself.
TEST(SplitterGraph, SeekWhileRunningFlushesAndRestarts) {
  const std::string path = LongStream();
  ASSERT_FALSE(path.empty());
  SplitGraph g;
  ASSERT_EQ(g.Build(Wide(path)), S_OK);
  ASSERT_EQ(g.RunToEnd(20000), EC_COMPLETE);
  CPayloadSink* video = g.Find(L"Video")->sink;
  CPayloadSink* audio = g.Find(L"Audio")->sink;
  // The sinks go on recording across the seek. These counts, taken once the first pass has ended,
  // are the indexes of the first samples of the second pass.
  const std::size_t before = video->Times().size();
  const std::size_t audioBefore = audio->Times().size();
  const REFERENCE_TIME target = 100000000;  // 10 s
  ASSERT_EQ(g.SeekPin(L"Video", target), S_OK);
  ASSERT_TRUE(video->WaitForEnd(20000));
  ASSERT_TRUE(audio->WaitForEnd(20000));
  const auto times = video->Times();
  ASSERT_GT(times.size(), before);
  EXPECT_LE(times[before], 0);
  EXPECT_GE(times[before], -30000000);
  EXPECT_EQ(video->Segments().back(), target);
  // The audio pin followed the video pin's seek.
  const auto audioTimes = audio->Times();
  ASSERT_GT(audioTimes.size(), audioBefore);
  // Only a lower limit is set: audio may begin up to 3.5 s before the target, half a second more
  // than is allowed for video, and may also begin after it.
  EXPECT_GE(audioTimes[audioBefore], -35000000);
}

// Both seeks return S_OK although neither moves the starting point, so the result code proves
// nothing. The check is that the video output still equals the whole stream's payload.
TEST(SplitterGraph, SeeksThatChangeNothingOrStartAtZero) {
  const std::string path = LongStream();
  ASSERT_FALSE(path.empty());
  const auto fullVideo = FfmpegPayload(path, "i:0x1e0");
  struct Case {
    const wchar_t* pin;
    REFERENCE_TIME start;
  };
  // Under 1.5 s reading starts at byte 0; the audio pin's seek is ignored
  // while video and audio are the first two connected pins.
  for (const Case& c : {Case{L"Video", 10000000}, Case{L"Audio", 150000000}}) {
    SplitGraph g;
    ASSERT_EQ(g.Build(Wide(path)), S_OK);
    ASSERT_EQ(g.SeekPin(c.pin, c.start), S_OK);
    ASSERT_EQ(g.RunToEnd(20000), EC_COMPLETE);
    EXPECT_TRUE(g.Find(L"Video")->sink->Bytes() == fullVideo);
  }
}

// The duration runs to the end of the last picture; a seek from there on (or
// to the stop) delivers nothing but the end of the stream on every pin.
TEST(SplitterGraph, SeeksAtOrPastTheEndDeliverNothing) {
  const std::string path = LongStream();
  ASSERT_FALSE(path.empty());
  Reference ref(path);
  const LONGLONG duration = ref.parser.GetDuration();
  // The first start is exactly the duration, the smallest value that must deliver nothing; the
  // second lies 10 s beyond it.
  for (REFERENCE_TIME start : {duration, duration + 100000000}) {
    SCOPED_TRACE(start);
    SplitGraph g;
    ASSERT_EQ(g.Build(Wide(path)), S_OK);
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(g.Find(L"Video")->pin->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(seeking.GetAddressOf())),
              S_OK);
    LONGLONG reported = 0;
    ASSERT_EQ(seeking->GetDuration(&reported), S_OK);
    EXPECT_EQ(reported, duration);
    ASSERT_EQ(g.SeekPin(L"Video", start), S_OK);
    ASSERT_EQ(g.RunToEnd(20000), EC_COMPLETE);
    // The end event comes only after every renderer has seen the end of its stream, so reaching
    // this line already shows that no pin was left waiting.
    for (const SplitGraph::Output& o : g.outputs) EXPECT_TRUE(o.sink->Bytes().empty());
  }
}

// The thread count after a stop, once ended threads have left the process
// (a joined thread's entry can linger for a moment).
int SettledThreadCount(int expected) {
  int n = ThreadCount();
  // Looks again up to 200 times, 10 ms apart, so about 2 s at most. A count that stays too high is
  // returned as it is and fails the caller's comparison; one at or below the expected value
  // returns at once.
  for (int i = 0; i < 200 && n > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = ThreadCount();
  }
  return n;
}

TEST(SplitterGraph, StopRunLoopsLeaveNoThreadBehind) {
  const std::string path = LongStream();
  ASSERT_FALSE(path.empty());
  SplitGraph g;
  ASSERT_EQ(g.Build(Wide(path), std::string(), true), S_OK);
  // One cycle first, so that threads of the run-time itself already exist.
  ASSERT_EQ(g.control->Run(), S_OK);
  ASSERT_EQ(g.control->Stop(), S_OK);
  // Waits for the count to fall to the main thread alone. If threads of the run-time stay, the
  // wait runs out and the count reached by then is the baseline for the loop.
  const int before = SettledThreadCount(1);
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(g.control->Run(), S_OK);
    // Waits of 0, 3, 6, 9 and 12 ms let the stop hit the streaming thread at different points of
    // its start.
    std::this_thread::sleep_for(std::chrono::milliseconds(i * 3));
    ASSERT_EQ(g.control->Stop(), S_OK);
    EXPECT_EQ(SettledThreadCount(before), before) << i;
  }
  ASSERT_EQ(g.RunToEnd(20000), EC_COMPLETE);
  // The end event does not stop a graph, so the stop has to come before the threads are counted.
  g.control->Stop();
  EXPECT_EQ(SettledThreadCount(before), before);
}

// A seek on one thread while another stops and runs the graph: both take the
// filter's locks, and neither may wait for the other forever.
TEST(SplitterGraph, SeekWhileAnotherThreadStopsAndRunsDoesNotDeadlock) {
  const std::string path = LongStream();
  ASSERT_FALSE(path.empty());
  SplitGraph g;
  ASSERT_EQ(g.Build(Wide(path), std::string(), true), S_OK);
  ASSERT_EQ(g.control->Run(), S_OK);
  // This flag ends the seeking loop, and the counter next to it shows that the loop did some work.
  std::atomic<bool> seeking{true};
  std::atomic<int> seeks{0};
  std::thread seeker([&] {
    for (int i = 0; seeking.load(); ++i) {
      // Even rounds seek to 10 s and odd rounds to 0, so each seek asks for another place than the
      // one before. The result is not checked, because the call can meet the graph in any state.
      g.SeekPin(L"Video", (i % 2) ? 0 : 100000000);
      seeks.fetch_add(1);
    }
  });
  std::atomic<bool> done{false};
  // A test blocked on a lock cannot fail by itself. After 600 waits of 100 ms, about 60 s, the
  // process is aborted, which turns a hang into a visible failure.
  std::thread watchdog([&] {
    for (int i = 0; i < 600 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done.load()) {
      std::fprintf(stderr, "seek and stop wait for each other\n");
      std::abort();
    }
  });
  for (int i = 0; i < 40; ++i) {
    // EXPECT and not ASSERT: an ASSERT would leave the function with both threads still joinable,
    // and destroying a joinable std::thread ends the process.
    EXPECT_EQ(g.control->Stop(), S_OK);
    EXPECT_EQ(g.control->Run(), S_OK);
  }
  // The order matters. The seeker is joined while the watchdog still counts, since a blocked
  // seeker would hang this join; only then is the watchdog told to finish.
  seeking = false;
  seeker.join();
  done = true;
  watchdog.join();
  // Without a single seek the loop above would have tested nothing.
  EXPECT_GT(seeks.load(), 0);
  EXPECT_EQ(g.control->Stop(), S_OK);
}

TEST(SplitterGraph, InputTypesAndStreamsThatDoNotConnect) {
  ComPtr<IBaseFilter> f;
  ASSERT_EQ(CMpeg2SplitterFilter::CreateObject(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.GetAddressOf())),
            S_OK);
  // The cast goes through CBaseFilter because a filter class has several bases and the pointer may
  // need adjusting on the way. It is valid only because CreateObject made exactly this class.
  auto* splitter = static_cast<CMpeg2SplitterFilter*>(static_cast<CBaseFilter*>(f.Get()));
  struct Case {
    GUID major, sub;
    HRESULT hr;
  };
  // An unset subtype is accepted along with the MPEG-2 program stream, while the MPEG-1 subtype
  // and a wrong major type are refused. The refusal S_FALSE is itself a success code, so the exact
  // value has to be compared.
  const Case cases[] = {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM, S_OK},
                        {MEDIATYPE_Stream, GUID_NULL, S_OK},
                        {MEDIATYPE_Stream, MEDIASUBTYPE_MPEG1System, S_FALSE},
                        {MEDIATYPE_Video, MEDIASUBTYPE_MPEG2_PROGRAM, S_FALSE}};
  for (const Case& c : cases) {
    CMediaType mt;
    mt.majortype = c.major;
    mt.subtype = c.sub;
    EXPECT_EQ(splitter->CheckInputType(&mt), c.hr);
  }
  // A program stream without a time stamp does not connect.
  std::vector<std::uint8_t> s = PackHeader();
  // Builds a minimal stream: a pack header, one video packet, the program end code 00 00 01 B9 and
  // 300 zero bytes. The 0xFF padding adds nothing that could be taken for a 00 00 01 start code.
  std::vector<std::uint8_t> seq = SequenceStart();
  seq.resize(400, 0xFF);
  Append(s, Pes(0xE0, seq));
  Append(s, {0, 0, 1, 0xB9});
  s.resize(s.size() + 300, 0);
  const std::string file = TempDir() + "/no_pts.mpg";
  WriteFile(file, s);
  SplitGraph g;
  EXPECT_TRUE(FAILED(g.Build(Wide(file))));
  EXPECT_EQ(g.outputs.size(), 0u);
}

// The output pins exist only as long as the input is connected; this takes the input away while
// all five still have sinks.
TEST(SplitterGraph, DisconnectingTheInputRemovesTheOutputs) {
  const std::string path = DvdStream();
  ASSERT_FALSE(path.empty());
  SplitGraph g;
  ASSERT_EQ(g.Build(Wide(path)), S_OK);
  ASSERT_EQ(g.outputs.size(), 5u);
  ComPtr<IPin> in;
  ASSERT_EQ(g.splitter->FindPin(L"Input", in.GetAddressOf()), S_OK);
  ComPtr<IPin> upstream;
  in->ConnectedTo(upstream.GetAddressOf());
  ASSERT_TRUE(upstream);
  // Each pin keeps its own side of a connection, so the splitter's input and the pin upstream are
  // disconnected one after the other.
  EXPECT_EQ(g.graph->Disconnect(in.Get()), S_OK);
  upstream->Disconnect();
  auto* splitter = static_cast<CBaseFilter*>(g.splitter.Get());
  // Only the input pin is left.
  EXPECT_EQ(splitter->GetPinCount(), 1);
  for (auto& o : g.outputs) {
    ComPtr<IPin> peer;
    // Removing an output also has to release the sink it was connected to, or the sink would go on
    // pointing at a pin that is gone.
    EXPECT_EQ(o.sink->Pin()->ConnectedTo(peer.GetAddressOf()), VFW_E_NOT_CONNECTED);
  }
}

TEST(SplitterGraph, ControlInterfaceDescribesAndForcesDvdOutputs) {
  ComPtr<IBaseFilter> f;
  ASSERT_EQ(CMpeg2SplitterFilter::CreateObject(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.GetAddressOf())),
            S_OK);
  ComPtr<ISplitterControl> control;
  ASSERT_EQ(f.As(&control), S_OK);
  SplitterStreamInfo info;
  ASSERT_EQ(control->GetStreamInfo(&info), S_OK);
  EXPECT_EQ(info.audioCount, 0);
  EXPECT_EQ(info.subpictureCount, 0);
  EXPECT_EQ(info.hasAc3, 0);
  EXPECT_EQ(info.hasLpcm, 0);
  // The palette has its default entries before any IFO is loaded.
  EXPECT_EQ(info.palette[0][0], 0);
  EXPECT_EQ(info.palette[0][1], 128);
  EXPECT_EQ(info.palette[7][0], 255);
  // Starting from 1 shows that the call really writes its results. The bytes are unsigned, so a
  // sum of 0 means that each of them is 0.
  BYTE a = 1, l = 1, s = 1;
  EXPECT_EQ(control->GetSelectedStreams(&a, &l, &s), S_OK);
  EXPECT_EQ(a + l + s, 0);
  ComPtr<ISpecifyPropertyPages> pages;
  ASSERT_EQ(f.As(&pages), S_OK);
  CAUUID uuids{};
  ASSERT_EQ(pages->GetPages(&uuids), S_OK);
  ASSERT_EQ(uuids.cElems, 1u);
  EXPECT_EQ(uuids.pElems[0], CLSID_SplitterPropertyPage);
  // GetPages hands the array over to its caller, who has to free it.
  CoTaskMemFree(uuids.pElems);

  const std::string ifo = DvdIfo();
  ASSERT_FALSE(ifo.empty());
  EXPECT_EQ(control->SetTitle(5), S_OK);  // no such title: title 0 is described
  EXPECT_EQ(control->LoadIfoInfo(ifo.c_str()), S_OK);
  control->GetStreamInfo(&info);
  EXPECT_EQ(info.audioCount, 3);
  EXPECT_EQ(info.subpictureCount, 1);
  // An IFO that cannot be read leaves the description as it was.
  EXPECT_EQ(control->LoadIfoInfo((TempDir() + "/missing.IFO").c_str()), S_OK);
  SplitterStreamInfo again;
  control->GetStreamInfo(&again);
  EXPECT_EQ(std::memcmp(&info, &again, sizeof(info)), 0);
}

TEST(SplitterGraph, DescribedStreamsGetOutputsEvenWhenAbsent) {
  // A stream with video and MPEG audio only; the IFO announces AC-3, LPCM and a subpicture.
  const std::string path = TwoAudioStream();
  const std::string ifo = DvdIfo();
  ASSERT_FALSE(path.empty());
  ASSERT_FALSE(ifo.empty());
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(graph.GetAddressOf())),
            S_OK);
  ComPtr<IBaseFilter> source, splitter;
  CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(source.GetAddressOf()));
  ComPtr<IFileSourceFilter> load;
  source.As(&load);
  ASSERT_EQ(load->Load(Wide(path).c_str(), nullptr), S_OK);
  CMpeg2SplitterFilter::CreateObject(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(splitter.GetAddressOf()));
  ComPtr<ISplitterControl> control;
  splitter.As(&control);
  // Has to come before the input is connected: the output pins are made at that point, and the
  // description decides which are added beyond those found in the stream.
  control->LoadIfoInfo(ifo.c_str());
  graph->AddFilter(source.Get(), L"Source");
  graph->AddFilter(splitter.Get(), L"Splitter");
  ComPtr<IPin> out, in;
  source->FindPin(L"Output", out.GetAddressOf());
  // A source that does not know a pin by this id is asked for its first pin instead.
  if (!out) {
    ComPtr<IEnumPins> e;
    source->EnumPins(e.GetAddressOf());
    e->Next(1, out.GetAddressOf(), nullptr);
  }
  splitter->FindPin(L"Input", in.GetAddressOf());
  ASSERT_EQ(graph->ConnectDirect(out.Get(), in.Get(), nullptr), S_OK);
  // Two outputs share the name "Audio". A plain set would merge them and hide a missing one.
  std::multiset<std::wstring> names;
  auto* base = static_cast<CBaseSplitterFilter*>(static_cast<CBaseFilter*>(splitter.Get()));
  for (int i = 0; CSplitterOutputPin* p = base->OutputPin(i); ++i) names.insert(p->Name());
  EXPECT_EQ(names, (std::multiset<std::wstring>{L"Video", L"Audio", L"Audio", L"Subpicture", L"AC3", L"LPCM"}));
  BYTE a = 0, l = 0, s = 0;
  control->GetSelectedStreams(&a, &l, &s);
  EXPECT_EQ(a, 0x80);
  EXPECT_EQ(l, 0xA0);
  EXPECT_EQ(s, 0x20);
  // 0xFF stands for no subtitle and is stored like any other id.
  control->SelectStream(SPLITTER_STREAM_SUBPICTURE, 0xFF);
  control->GetSelectedStreams(&a, &l, &s);
  EXPECT_EQ(s, 0xFF);
  // The forced LPCM output has the channels and rate that the description
  // gives its stream.
  SplitterStreamInfo info;
  control->GetStreamInfo(&info);
  // Points into info, so it is valid only as long as info is and is not filled again. It stays
  // null if no entry has the id 0xA0.
  const SplitterAudioEntry* described = nullptr;
  for (int i = 0; i < info.audioCount; ++i)
    if (info.audio[i].substreamId == 0xA0) described = &info.audio[i];
  ASSERT_NE(described, nullptr);
  ASSERT_GT(described->channels, 0);
  ASSERT_GT(described->sampleRateKHz, 0);
  const WAVEFORMATEX wf = LpcmFormatOf(base);
  EXPECT_EQ(wf.nChannels, described->channels);
  EXPECT_EQ(wf.nSamplesPerSec, described->sampleRateKHz * 1000u);
  // Two bytes per sample and channel. Stereo at 48 kHz, for example, gives a block of 4 bytes and
  // 192000 bytes per second.
  EXPECT_EQ(wf.nBlockAlign, 2 * described->channels);
  EXPECT_EQ(wf.nAvgBytesPerSec, wf.nSamplesPerSec * wf.nBlockAlign);
  graph->RemoveFilter(splitter.Get());
  graph->RemoveFilter(source.Get());
}

// Outputs are added only while the filter is stopped: its streaming thread
// walks them without the pin-list lock.
TEST(SplitterGraph, EnableStreamOnlyWhileStopped) {
  const std::string path = TwoAudioStream();
  ASSERT_FALSE(path.empty());
  SplitGraph g;
  ASSERT_EQ(g.Build(Wide(path), std::string(), true), S_OK);
  ComPtr<ISplitterControl> control;
  ASSERT_EQ(g.splitter->QueryInterface(IID_ISplitterControl, reinterpret_cast<void**>(control.GetAddressOf())), S_OK);
  auto* base = static_cast<CBaseSplitterFilter*>(static_cast<CBaseFilter*>(g.splitter.Get()));
  // Counts by walking the pins until OutputPin returns null.
  auto pins = [base] {
    int n = 0;
    while (base->OutputPin(n)) ++n;
    return n;
  };
  const int before = pins();
  // Pausing is enough to be refused, because a paused filter already streams.
  ASSERT_EQ(g.control->Pause(), S_OK);
  EXPECT_EQ(control->EnableStream(SPLITTER_STREAM_LPCM), VFW_E_NOT_STOPPED);
  // A refused call must leave the pin list as it was.
  EXPECT_EQ(pins(), before);
  ASSERT_EQ(g.control->Stop(), S_OK);
  EXPECT_EQ(control->EnableStream(SPLITTER_STREAM_LPCM), S_OK);
  // The new pin is there at once, although the stream itself carries no LPCM.
  ASSERT_EQ(pins(), before + 1);
  // Without a description: DVD's usual stereo at 48 kHz.
  const WAVEFORMATEX wf = LpcmFormatOf(base);
  EXPECT_EQ(wf.nChannels, 2);
  EXPECT_EQ(wf.nSamplesPerSec, 48000u);
}

// A renderer that keeps every sample it gets until told to let go.
class HoldingSink : public CBaseFilter {
 public:
  class Pin : public CRenderedInputPin {
   public:
    Pin(HoldingSink* f, CCritSec* lock) : CRenderedInputPin("Holding pin", f, lock, nullptr, L"In"), m_f(f) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    // S_FALSE promises the pin upstream that Receive does not block, which holds here because a
    // sample is only stored.
    HRESULT ReceiveCanBlock() override { return S_FALSE; }
    HRESULT Receive(IMediaSample* sample) override {
      // Refuses samples while the filter is stopped or flushing and passes that result back to the
      // splitter.
      HRESULT hr = CheckStreaming();
      if (hr != S_OK) return hr;
      std::lock_guard<std::mutex> l(m_f->m_mutex);
      // The extra reference keeps the sample from going back to its allocator, so its buffer stays
      // in use until LetGo.
      sample->AddRef();
      m_f->m_held.push_back(sample);
      return S_OK;
    }

   private:
    HoldingSink* m_f;
  };
  HoldingSink() : CBaseFilter("Holding sink", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock) {}
  // Also covers a test that leaves early, before it has released the samples itself.
  ~HoldingSink() override { LetGo(); }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  // Joins the buffers in the order they arrived and reads them only now, so any change made to a
  // buffer after its delivery shows up in the result.
  std::vector<BYTE> Bytes() {
    std::lock_guard<std::mutex> l(m_mutex);
    std::vector<BYTE> out;
    for (IMediaSample* s : m_held) {
      BYTE* p = nullptr;
      s->GetPointer(&p);
      out.insert(out.end(), p, p + s->GetActualDataLength());
    }
    return out;
  }
  void LetGo() {
    std::lock_guard<std::mutex> l(m_mutex);
    for (IMediaSample* s : m_held) s->Release();
    m_held.clear();
  }
  // Declared before the pin, which keeps a pointer to it, so that the lock is built first and
  // destroyed last.
  CCritSec m_lock;
  Pin m_pin;
  // Guards m_held, which the streaming thread fills and the test's thread reads and empties.
  std::mutex m_mutex;
  std::vector<IMediaSample*> m_held;
};

// A downstream that holds every video sample does not keep the other outputs
// waiting, and the bytes it holds stay as they were delivered.
TEST(SplitterGraph, HeldSamplesOnOnePinDoNotStallTheOthers) {
  const std::string path = DvdStream();
  ASSERT_FALSE(path.empty());
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(graph.GetAddressOf())),
            S_OK);
  {
    ComPtr<IMediaFilter> mf;
    graph.As(&mf);
    // Without a clock the graph runs as fast as the data comes and does not wait for the time of
    // each sample.
    mf->SetSyncSource(nullptr);
  }
  ComPtr<IBaseFilter> source, splitter;
  CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                   reinterpret_cast<void**>(source.GetAddressOf()));
  ComPtr<IFileSourceFilter> load;
  source.As(&load);
  ASSERT_EQ(load->Load(Wide(path).c_str(), nullptr), S_OK);
  CMpeg2SplitterFilter::CreateObject(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(splitter.GetAddressOf()));
  graph->AddFilter(source.Get(), L"Source");
  graph->AddFilter(splitter.Get(), L"Splitter");
  ComPtr<IPin> out, in;
  {
    ComPtr<IEnumPins> e;
    source->EnumPins(e.GetAddressOf());
    e->Next(1, out.GetAddressOf(), nullptr);
  }
  splitter->FindPin(L"Input", in.GetAddressOf());
  ASSERT_EQ(graph->ConnectDirect(out.Get(), in.Get(), nullptr), S_OK);
  auto* base = static_cast<CBaseSplitterFilter*>(static_cast<CBaseFilter*>(splitter.Get()));
  auto* holder = new HoldingSink;
  // A new CBaseFilter starts with a reference count of zero. This takes the first reference and
  // keeps the raw pointer usable until the end of the test.
  ComPtr<IBaseFilter> holderRef(static_cast<IBaseFilter*>(holder));
  std::vector<ComPtr<IBaseFilter>> sinkRefs;
  CPayloadSink* audio = nullptr;
  for (int i = 0; CSplitterOutputPin* p = base->OutputPin(i); ++i) {
    if (std::wcscmp(p->Name(), L"Video") == 0) {
      graph->AddFilter(holder, L"Holder");
      ASSERT_EQ(graph->ConnectDirect(p, &holder->m_pin, nullptr), S_OK);
      continue;
    }
    auto* sink = new CPayloadSink;
    sinkRefs.emplace_back(sink->Filter());
    graph->AddFilter(sink->Filter(), p->Name());
    ASSERT_EQ(graph->ConnectDirect(p, sink->Pin(), nullptr), S_OK);
    if (std::wcscmp(p->Name(), L"Audio") == 0) audio = sink;
  }
  ASSERT_NE(audio, nullptr);
  ComPtr<IMediaControl> control;
  graph.As(&control);
  ASSERT_EQ(control->Run(), S_OK);
  // This is where a stall would show: if held video samples could block the streaming thread, the
  // audio would not reach its end and the wait would run out.
  EXPECT_TRUE(audio->WaitForEnd(20000));
  EXPECT_TRUE(audio->Bytes() == FfmpegPayload(path, "i:0x1c0"));
  // Has to be read before LetGo, which drops the samples and with them the bytes.
  EXPECT_TRUE(holder->Bytes() == FfmpegPayload(path, "i:0x1e0"));
  holder->LetGo();
  control->Stop();
  graph->RemoveFilter(splitter.Get());
  graph->RemoveFilter(source.Get());
}

TEST(SplitterGraph, SplitToolWritesPayloadsAndTimes) {
  const char* dir = std::getenv("ZT_PROGRAM_DIR");
  ASSERT_NE(dir, nullptr);
  const std::string path = DvdStream();
  ASSERT_FALSE(path.empty());
  const std::string out = TempDir() + "/split-out";
  const std::string tool = std::string(dir) + "/split-tool";
  // Files of an earlier run must not be able to satisfy the checks below.
  zt_test::RemoveTree(out);
  ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
  ASSERT_TRUE(fixtures::Run({tool, path, out}));
  EXPECT_TRUE(ReadFile(out + "/Video") == FfmpegPayload(path, "i:0x1e0"));
  EXPECT_TRUE(ReadFile(out + "/AC3") == FfmpegPayload(path, "i:0x80"));
  const auto times = ReadFile(out + "/Video.times");
  // One line per time-stamped packet: at most one per video frame.
  const auto lines = static_cast<std::size_t>(std::count(times.begin(), times.end(), '\n'));
  EXPECT_GT(lines, 0u);
  EXPECT_LE(lines, FfprobePts(path, "i:0x1e0").size());
  EXPECT_EQ(std::string(times.begin(), times.begin() + 2), "0\n");
  // With a seek the video starts over with its sequence header and is shorter.
  const std::string long_ = LongStream();
  // Writes into the same folder again, so the size check also shows that the old Video file was
  // replaced and not added to.
  ASSERT_TRUE(fixtures::Run({tool, long_, out, "--seek", "20"}));
  const auto video = ReadFile(out + "/Video");
  ASSERT_GE(video.size(), 4u);
  EXPECT_TRUE(video[0] == 0 && video[1] == 0 && video[2] == 1 && video[3] == 0xB3);
  EXPECT_LT(video.size(), FfmpegPayload(long_, "i:0x1e0").size() / 2);
  EXPECT_FALSE(fixtures::Run({tool}));
}

TEST(SplitterGraph, SplitToolMakesAMissingOutputFolder) {
  const char* dir = std::getenv("ZT_PROGRAM_DIR");
  ASSERT_NE(dir, nullptr);
  const std::string tool = std::string(dir) + "/split-tool";
  const std::string path = DvdStream();
  ASSERT_FALSE(path.empty());
  const std::string base = TempDir() + "/split-missing";
  zt_test::RemoveTree(base);
  // Neither of the two levels nor their parent exists, so the tool has to make the whole chain.
  const std::string out = base + "/two/levels";
  ASSERT_TRUE(fixtures::Run({tool, path, out}));
  EXPECT_TRUE(ReadFile(out + "/Video") == FfmpegPayload(path, "i:0x1e0"));
  // A file in the folder's place is reported as such.
  const zt_test::ProgramResult r = zt_test::RunProgram({tool, path, out + "/Video"});
  EXPECT_NE(r.status, 0);
  const std::string& text = r.err;
  EXPECT_EQ(text, "split-tool: " + out + "/Video is not a folder\n");
}

TEST(SplitterGraph, RegisteredModuleIsCreatedByItsClassId) {
  const char* dir = std::getenv("ZT_PROGRAM_DIR");
  ASSERT_NE(dir, nullptr);
  const std::string module = std::string(dir) + "/ztmpeg2splitter.so";
  // RTLD_NOW resolves every symbol here, so a missing one fails the load and not a later call.
  // RTLD_LOCAL keeps the module's symbols out of the program's own lookups.
  void* lib = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Entry = HRESULT (*)();
  auto reg = reinterpret_cast<Entry>(dlsym(lib, "DllRegisterServer"));
  auto unreg = reinterpret_cast<Entry>(dlsym(lib, "DllUnregisterServer"));
  ASSERT_TRUE(reg && unreg && dlsym(lib, "DllGetClassObject") && dlsym(lib, "DllCanUnloadNow"));
  ASSERT_EQ(reg(), S_OK);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_Mpeg2Splitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(filter.GetAddressOf())),
            S_OK);
  CLSID clsid{};
  filter->GetClassID(&clsid);
  EXPECT_EQ(clsid, CLSID_Mpeg2Splitter);
  // The filter is released before its class is unregistered.
  filter.Reset();
  EXPECT_EQ(unreg(), S_OK);
  ComPtr<IBaseFilter> none;
  // Creation has to fail now, which shows that the earlier success came from the registration.
  EXPECT_NE(CoCreateInstance(CLSID_Mpeg2Splitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(none.GetAddressOf())),
            S_OK);
}

}  // namespace

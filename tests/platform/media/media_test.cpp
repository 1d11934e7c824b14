/*
 * Makes short clips with ffmpeg and takes them through stream detection, header attributes,
 * rendering, splitter teardown, state changes, decoding and seeking. A fixture starts COM and
 * registers the filters before a test body creates objects by class ID. Two sink filters stand in
 * for renderers where the data itself matters: one gathers decoded PCM for comparison with
 * ffmpeg's output, the other holds the streaming thread at a gate so that a seek arrives in the
 * middle of the stream. The gate sink's records are shared between that thread and the test under
 * one mutex, while the PCM is read after the graph has stopped.
 */
#include <media/media.h>

#include <gtest/gtest.h>

#include <testsupport/process.h>
#include <testsupport/test_graph.h>

#include <com/comptr.h>
#include <dshow/media_type.h>
#include <dshow/streams.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "media_fixtures.h"

using zt_media::MakeMedia;
using zt_media::Tone;
using zt_media::Video;

namespace {

// A failing HRESULT is negative as a signed number, so success codes other than S_OK, such as
// S_FALSE at 1, do not count as failures here.
#define EXPECT_FAILED(expr) EXPECT_LT(static_cast<long>(expr), 0L)

// Widens byte by byte without decoding, which is correct for ASCII paths.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

std::string Avi() {
  return MakeMedia("m-mjpeg.avi", Video("320x240", "25", 1) + Tone(44100, 1) +
                                      "-c:v mjpeg -pix_fmt yuvj420p -c:a pcm_s16le -ac 2 -f avi");
}
std::string Wmv() {
  return MakeMedia("m-clip.wmv", Video("320x240", "25", 1) + Tone(44100, 1) +
                                     "-c:v wmv2 -c:a wmav2 -ac 2 -f asf");
}
// The picture is 352 wide where the other clips have 320, and the detector test expects that
// difference.
std::string Mpeg() {
  return MakeMedia("m-sys.mpg", Video("352x288", "25", 1) + Tone(44100, 1) +
                                    "-c:v mpeg1video -c:a mp2 -f mpeg");
}

std::string Mp4() {
  return MakeMedia("m-clip.mp4", Video("320x240", "25", 1) + Tone(44100, 1) +
                                     "-c:v mpeg4 -c:a aac -ac 2 -f mp4");
}

// The fixture surrounds each test body with COM. A body's local ComPtrs are destroyed when it
// returns, before TearDown runs, so no interface held by them outlives CoUninitialize.
class MediaLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitialize(nullptr);
    ZtMediaRegisterFilters();
  }
  void TearDown() override { CoUninitialize(); }

  // The detector comes back even when the file was refused, with the result of put_Filename in
  // phr. This lets a test check how a detector without a usable file answers.
  ComPtr<IMediaDet> Detector(const std::string& path, HRESULT* phr) {
    ComPtr<IMediaDet> det;
    EXPECT_EQ(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaDet,
                               reinterpret_cast<void**>(det.GetAddressOf())),
              S_OK);
    BSTR name = SysAllocString(Wide(path).c_str());
    *phr = det->put_Filename(name);
    // The caller owns the BSTR it passes in, so it is freed here whether or not the call
    // succeeded.
    SysFreeString(name);
    return det;
  }
};

TEST_F(MediaLayer, DetectorReportsStreamsAsTheSplittersOfferThem) {
  struct Case {
    std::string path;
    const GUID* videoSubtype;
    const GUID* videoFormat;
    const GUID* audioSubtype;
  } cases[] = {
      {Avi(), &MEDIASUBTYPE_MJPG, &FORMAT_VideoInfo, &MEDIASUBTYPE_PCM},
      {Mpeg(), &MEDIASUBTYPE_MPEG1Payload, &FORMAT_MPEGVideo, &MEDIASUBTYPE_MPEG1AudioPayload},
      {Wmv(), &MEDIASUBTYPE_WMV2, &FORMAT_VideoInfo, &MEDIASUBTYPE_WMAudioV8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Starting from a failure code means the result has to be set by Detector for the next
    // assertion to pass.
    HRESULT hr = E_FAIL;
    ComPtr<IMediaDet> det = Detector(c.path, &hr);
    ASSERT_EQ(hr, S_OK);
    LONG streams = 0;
    ASSERT_EQ(det->get_OutputStreams(&streams), S_OK);
    ASSERT_EQ(streams, 2);
    // Bit 1 stands for video and bit 2 for sound, so the streams may come in either order. Two
    // streams of the same kind would leave 1 or 2 instead of the 3 expected after the loop.
    int seen = 0;
    for (LONG i = 0; i < streams; ++i) {
      ASSERT_EQ(det->put_CurrentStream(i), S_OK);
      GUID major;
      ASSERT_EQ(det->get_StreamType(&major), S_OK);
      AM_MEDIA_TYPE mt{};
      ASSERT_EQ(det->get_StreamMediaType(&mt), S_OK);
      double length = 0, rate = 0;
      EXPECT_EQ(det->get_StreamLength(&length), S_OK);
      // Compressed sound comes in whole packets that need not end on the second, hence the
      // tolerance of a tenth.
      EXPECT_NEAR(length, 1.0, 0.1);
      if (major == MEDIATYPE_Video) {
        seen |= 1;
        EXPECT_EQ(mt.subtype, *c.videoSubtype);
        EXPECT_EQ(mt.formattype, *c.videoFormat);
        // The size is checked before the cast. The cast also holds for FORMAT_MPEGVideo, whose
        // MPEG1VIDEOINFO begins with a VIDEOINFOHEADER.
        ASSERT_GE(mt.cbFormat, sizeof(VIDEOINFOHEADER));
        EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biWidth,
                  c.videoSubtype == &MEDIASUBTYPE_MPEG1Payload ? 352 : 320);
        EXPECT_EQ(det->get_FrameRate(&rate), S_OK);
        EXPECT_DOUBLE_EQ(rate, 25.0);
      } else {
        seen |= 2;
        EXPECT_EQ(major, MEDIATYPE_Audio);
        EXPECT_EQ(mt.subtype, *c.audioSubtype);
        EXPECT_EQ(mt.formattype, FORMAT_WaveFormatEx);
        EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat)->nSamplesPerSec, 44100u);
        // A sound stream has no frame rate, and the detector says so with this specific error.
        EXPECT_EQ(det->get_FrameRate(&rate), VFW_E_INVALIDMEDIATYPE);
      }
      FreeMediaType(mt);
    }
    EXPECT_EQ(seen, 3);
    // With two streams the valid indexes are 0 and 1, so 2 is the first one past the end.
    EXPECT_EQ(det->put_CurrentStream(2), E_INVALIDARG);
  }
  HRESULT hr = S_OK;
  // The name ends in .avi but the content is 3000 letters, so the extension alone must not make
  // the file acceptable.
  ComPtr<IMediaDet> bad = Detector(zt_media::WriteFile("m-noise.avi", std::string(3000, 'x')), &hr);
  EXPECT_FAILED(hr);
  // The value starts at -1 to show that the failing call still stores 0.
  LONG streams = -1;
  EXPECT_FAILED(bad->get_OutputStreams(&streams));
  EXPECT_EQ(streams, 0);
  GUID major;
  EXPECT_EQ(bad->get_StreamType(&major), E_INVALIDARG);
}

TEST_F(MediaLayer, WindowsMediaReaderHeaderAttributes) {
  ComPtr<IGraphBuilder> graph = dstest::NewGraph();
  ASSERT_TRUE(graph);
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(graph->AddSourceFilter(Wide(Wmv()).c_str(), L"SOURCE", source.GetAddressOf()), S_OK);
  ComPtr<IWMHeaderInfo> header;
  ASSERT_EQ(source.As(&header),
            S_OK);
  WORD stream = 0, size = 0;
  WMT_ATTR_DATATYPE type;
  // A null buffer asks for the size alone. The 8 left in size then serves as the buffer length for
  // the real read below.
  ASSERT_EQ(header->GetAttributeByName(&stream, g_wszWMDuration, &type, nullptr, &size), S_OK);
  EXPECT_EQ(size, 8);
  EXPECT_EQ(type, WMT_TYPE_QWORD);
  QWORD duration = 0;
  EXPECT_EQ(header->GetAttributeByName(&stream, g_wszWMDuration, &type,
                                       reinterpret_cast<BYTE*>(&duration), &size),
            S_OK);
  // Durations are in units of 100 ns, so one second is 1e7 and the tolerance of 1e6 is a tenth of
  // a second.
  EXPECT_NEAR(static_cast<double>(duration), 1e7, 1e6);
  // The flag starts at a value that is neither TRUE nor FALSE, so a call that wrote nothing would
  // fail the check.
  BOOL flag = -1;
  size = sizeof(flag);
  EXPECT_EQ(header->GetAttributeByName(&stream, g_wszWMSeekable, &type, reinterpret_cast<BYTE*>(&flag),
                                       &size),
            S_OK);
  EXPECT_EQ(flag, TRUE);
  EXPECT_EQ(type, WMT_TYPE_BOOL);
  // The size goes in as the buffer's length and comes back as the attribute's, so it is set again
  // before the next read.
  size = sizeof(flag);
  EXPECT_EQ(header->GetAttributeByName(&stream, g_wszWMProtected, &type,
                                       reinterpret_cast<BYTE*>(&flag), &size),
            S_OK);
  EXPECT_EQ(flag, FALSE);
  BYTE one = 0;
  size = 1;  // too small for a BOOL
  EXPECT_FAILED(header->GetAttributeByName(&stream, g_wszWMSeekable, &type, &one, &size));
  // Even on failure the call reports the bytes needed, 4 for a BOOL, so a caller can retry with a
  // larger buffer.
  EXPECT_EQ(size, 4);
  EXPECT_FAILED(header->GetAttributeByName(&stream, L"NoSuchAttribute", &type, nullptr, &size));
  // Other files' sources have no Windows Media header.
  ComPtr<IBaseFilter> avi;
  ASSERT_EQ(graph->AddSourceFilter(Wide(Avi()).c_str(), L"AVI", avi.GetAddressOf()), S_OK);
  ComPtr<IWMHeaderInfo> none;
  // The source filter must refuse the interface itself, so callers can tell the file types apart
  // by the query.
  EXPECT_EQ(avi.As(&none),
            E_NOINTERFACE);
}

// Each output pin of the first filter that is not a source, downstream of
// the file's source after rendering.
TEST_F(MediaLayer, RenderedFilesEndInUncompressedTypes) {
  for (const std::string& path : {Avi(), Mpeg(), Wmv(), Mp4()}) {
    SCOPED_TRACE(path);
    ComPtr<IGraphBuilder> graph = dstest::NewGraph();
    ASSERT_TRUE(graph);
    ASSERT_EQ(graph->RenderFile(Wide(path).c_str(), nullptr), S_OK);
    // The renderers' inputs carry RGB or PCM.
    ComPtr<IEnumFilters> filters;
    ASSERT_EQ(graph->EnumFilters(filters.GetAddressOf()), S_OK);
    IBaseFilter* f = nullptr;
    int renderers = 0;
    while (filters->Next(1, &f, nullptr) == S_OK) {
      CLSID clsid;
      // The renderers are told apart from the other filters by class ID, because the graph
      // enumerates everything it inserted.
      f->GetClassID(&clsid);
      if (clsid == CLSID_VideoRenderer || clsid == CLSID_DSoundRender) {
        ++renderers;
        ComPtr<IEnumPins> pins;
        f->EnumPins(pins.GetAddressOf());
        IPin* pin = nullptr;
        // The first pin of a renderer is its input, and its connection type is what the decoding
        // chain finally delivered.
        ASSERT_EQ(pins->Next(1, &pin, nullptr), S_OK);
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(pin->ConnectionMediaType(&mt), S_OK);
        if (clsid == CLSID_VideoRenderer) {
          EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
          const auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat);
          EXPECT_GT(vih->bmiHeader.biHeight, 0);  // bottom-up
          // Rows are padded to a multiple of four bytes. At 320 pixels a row is 960 bytes and
          // needs no padding, so 240 rows give 230400.
          EXPECT_EQ(vih->bmiHeader.biSizeImage,
                    static_cast<DWORD>(((vih->bmiHeader.biWidth * 3 + 3) & ~3) * vih->bmiHeader.biHeight));
          // In units of 100 ns, 400000 is 40 ms, one frame at 25 a second.
          EXPECT_EQ(vih->AvgTimePerFrame, 400000);
        } else {
          EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
          EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat)->wBitsPerSample, 16);
        }
        // The format block, the pin and the filter were handed over with ownership, so each is
        // given back before the next turn.
        FreeMediaType(mt);
        pin->Release();
      }
      f->Release();
    }
    // Each clip has one picture and one sound stream, and both must have reached a renderer.
    EXPECT_EQ(renderers, 2);
    // It runs to its end as fast as it can (the graph has no clock).
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    graph.As(&control);
    graph.As(&events);
    // Run may return S_FALSE while the change of state is still under way, so success is tested
    // and not S_OK.
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
  }
}

// Intelligent connect tries a splitter, finds no way on and removes it: the
// graph holds the splitter's pins while it disconnects them, and the pins
// that the splitter closes then must stay valid until those references go.
TEST_F(MediaLayer, SplitterPinsOutliveTheInputThatMadeThem) {
  const std::string wav = MakeMedia("m-tone.wav", Tone(44100, 1) + "-c:a pcm_s16le -ac 2 -f wav");
  struct Case {
    std::string path;
    CLSID splitter;
  } cases[] = {{wav, CLSID_WAVEParser}, {Avi(), CLSID_AviSplitter}, {Mpeg(), CLSID_MPEG1Splitter}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ComPtr<IGraphBuilder> graph = dstest::NewGraph();
    ASSERT_TRUE(graph);
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(graph->AddSourceFilter(Wide(c.path).c_str(), L"file", source.GetAddressOf()), S_OK);
    ComPtr<IPin> out;
    // This pin is used twice, for the connection by hand and later for the graph's own search, so
    // it must be free again once the splitter is removed.
    ASSERT_EQ(source->FindPin(L"Output", out.GetAddressOf()), S_OK);

    // The splitter by hand: hold every pin, then take it out of the graph.
    ComPtr<IBaseFilter> splitter;
    ASSERT_EQ(CoCreateInstance(c.splitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(splitter.GetAddressOf())),
              S_OK);
    ASSERT_EQ(graph->AddFilter(splitter.Get(), L"splitter"), S_OK);
    ComPtr<IPin> in;
    ASSERT_EQ(splitter->FindPin(L"Input", in.GetAddressOf()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(out.Get(), in.Get(), nullptr), S_OK);
    std::vector<ComPtr<IPin>> held;
    {
      // The enumerator is confined to this block because a reference it kept on the splitter would
      // upset the count checked further down.
      ComPtr<IEnumPins> pins;
      ASSERT_EQ(splitter->EnumPins(pins.GetAddressOf()), S_OK);
      IPin* p = nullptr;
      while (pins->Next(1, &p, nullptr) == S_OK) held.emplace_back().Attach(p);
    }
    // The input and at least one output must be there, which shows that the connection made the
    // splitter parse the file.
    ASSERT_GE(held.size(), 2u);
    // Removal disconnects the splitter, and the pins in held are then used after that on the
    // strength of their references alone.
    ASSERT_EQ(graph->RemoveFilter(splitter.Get()), S_OK);
    for (const ComPtr<IPin>& p : held) {
      PIN_DIRECTION dir;
      EXPECT_EQ(p->QueryDirection(&dir), S_OK);
      ComPtr<IPin> peer;
      // A held pin must still answer calls and must have forgotten its peer.
      EXPECT_EQ(p->ConnectedTo(peer.GetAddressOf()), VFW_E_NOT_CONNECTED);
    }
    // The held references go first, together with the one in the input pointer, so that the
    // splitter's own count can be examined.
    held.clear();
    in.Reset();
    // AddRef returns the new count. A value of 2 means that the test's pointer was the sole holder
    // before this call; a reference lost or kept too long by a pin would change it.
    EXPECT_EQ(splitter->AddRef(), 2u);
    EXPECT_EQ(splitter->Release(), 1u) << "the pins' references were all given back";
    splitter.Reset();

    // The graph's own connect to a video renderer: a sound file has no way
    // there, an AVI or MPEG file finds one; nothing tried and dropped stays.
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CoCreateInstance(CLSID_VideoRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(renderer.GetAddressOf())),
              S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Get(), L"Render"), S_OK);
    ComPtr<IPin> video;
    ASSERT_EQ(renderer->FindPin(L"Input", video.GetAddressOf()), S_OK);
    const HRESULT hr = graph->Connect(out.Get(), video.Get());
    ComPtr<IEnumFilters> filters;
    ASSERT_EQ(graph->EnumFilters(filters.GetAddressOf()), S_OK);
    int count = 0;
    // The release sits in the loop's step, so each filter is given back after it has been counted.
    for (IBaseFilter* f = nullptr; filters->Next(1, &f, nullptr) == S_OK; f->Release()) ++count;
    if (c.splitter == CLSID_WAVEParser) {
      EXPECT_EQ(hr, VFW_E_CANNOT_CONNECT);
      // The source and the renderer are the two that remain when no route was found. A successful
      // route adds at least a splitter and a decoder between them, giving four or more.
      EXPECT_EQ(count, 2);
    } else {
      EXPECT_EQ(hr, S_OK);
      EXPECT_GE(count, 4);
    }
  }
}

TEST_F(MediaLayer, PauseRunAndStopFromEveryState) {
  const std::string wav = MakeMedia("m-tone.wav", Tone(44100, 0.5) + "-c:a pcm_s16le -ac 2 -f wav");
  ComPtr<IGraphBuilder> graph = dstest::NewGraph();
  ASSERT_TRUE(graph);
  ASSERT_EQ(graph->RenderFile(Wide(wav).c_str(), nullptr), S_OK);
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  graph.As(&control);
  graph.As(&events);
  // Starting from pause takes the graph through the paused state before Run, where the other tests
  // go straight from stopped to running.
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  LONG code = 0;
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // Stopping from pause and from a finished run leaves nothing blocked.
  control->Pause();
  control->Stop();
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  // The exact S_OK means that the stop had finished when the call returned, with no streaming
  // thread stuck on a sample in the paused renderer.
  EXPECT_EQ(control->Stop(), S_OK);
}

// A sink that keeps every PCM byte it receives.
class PcmSink final : public CBaseFilter {
 public:
  PcmSink() : CBaseFilter("pcm sink", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock) {}
  int GetPinCount() override { return 1; }
  // The pin is a member, so the pointer carries no added reference. Null for other indexes marks
  // the end of the pins.
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  // The streaming thread appends to this without a lock, so it is read after the graph has been
  // stopped.
  std::string bytes;

 private:
  class Pin final : public CRenderedInputPin {
   public:
    Pin(PcmSink* sink, CCritSec* lock) : CRenderedInputPin("pcm in", sink, lock, &m_hr, L"In"), m_sink(sink) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
      // Refusing everything but PCM forces the graph to put decoders in between. The base class
      // takes a result other than S_OK as a refusal, although S_FALSE is a success code.
      return pmt->majortype == MEDIATYPE_Audio && pmt->subtype == MEDIASUBTYPE_PCM ? S_OK : S_FALSE;
    }
    HRESULT Receive(IMediaSample* sample) override {
      // The base class checks first whether the pin is stopped or flushing. Its S_FALSE is passed
      // on so that the sender stops and the sample is not recorded.
      HRESULT hr = CBaseInputPin::Receive(sample);
      if (hr != S_OK) return hr;
      BYTE* data = nullptr;
      sample->GetPointer(&data);
      // The actual length is used because a sample's buffer may be larger than the data in it.
      m_sink->bytes.append(reinterpret_cast<char*>(data), static_cast<size_t>(sample->GetActualDataLength()));
      return S_OK;
    }

   private:
    HRESULT m_hr = S_OK;
    PcmSink* m_sink;
  };
  // The lock is declared before the pin, so it is built first and destroyed last; the pin keeps
  // its address.
  CCritSec m_lock;
  Pin m_pin;
};

TEST_F(MediaLayer, ProgramStreamSoundDecodesAsFfmpegDecodesIt) {
  struct Case {
    const char* name;
    const char* codec;
  } cases[] = {{"m-lpcm.vob", "pcm_s16be"},
               {"m-lpcm24.vob", "pcm_dvd -sample_fmt s32"},
               {"m-ac3.vob", "ac3"},
               {"m-mp2.vob", "mp2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The codec text goes straight into the command line, so an entry can carry further options,
    // as the 24-bit one does with its sample format.
    const std::string path = MakeMedia(c.name, Video("352x288", "25", 1) + Tone(48000, 1) +
                                                   "-c:v mpeg2video -ac 2 -c:a " + c.codec + " -f vob");
    ASSERT_FALSE(path.empty());
    const std::string ref = zt_media::MediaDir() + "/m-ref.pcm";
    ASSERT_TRUE(zt_test::RunProgram({"ffmpeg", "-nostdin", "-y", "-v", "quiet", "-i", path, "-f", "s16le", "-ac", "2", ref}).Ok());
    const std::string expected = zt_media::ReadAll(ref);
    // One second of 16-bit stereo at 48 kHz is 192000 bytes, so this floor catches a reference
    // that is empty or badly cut short.
    ASSERT_GT(expected.size(), 40000u);

    ComPtr<IGraphBuilder> graph = dstest::NewGraph();
    ASSERT_TRUE(graph);
    ComPtr<IBaseFilter> source;
    ASSERT_EQ(graph->AddSourceFilter(Wide(path).c_str(), L"SOURCE", source.GetAddressOf()), S_OK);
    auto* sink = new PcmSink;
    // A new filter starts with no references. This one belongs to the test and keeps the sink
    // alive independently of the graph.
    sink->NonDelegatingAddRef();
    ASSERT_EQ(graph->AddFilter(sink, L"sink"), S_OK);
    const ComPtr<IPin> out = dstest::FirstPin(source.Get(), PINDIR_OUTPUT);
    ASSERT_TRUE(out);
    // Connect may insert filters, so it has to find a splitter and a decoder that lead from the
    // file's bytes to the PCM the sink accepts.
    EXPECT_EQ(graph->Connect(out.Get(), sink->GetPin(0)), S_OK);
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEvent> events;
    graph.As(&control);
    graph.As(&events);
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    control->Stop();
    // The same samples from the start (the lossy ones to a step of rounding),
    // up to where either ends.
    ASSERT_GT(sink->bytes.size(), 40000u);
    // This counts 16-bit values over both channels, limited by the shorter buffer so that neither
    // is read past its end.
    const size_t n = std::min(sink->bytes.size(), expected.size()) / 2;
    int worst = 0;
    for (size_t i = 0; i < n; ++i) {
      // The bytes are combined low first. Going through uint8_t matters because a low byte of 0x80
      // would otherwise be extended to a negative number and overwrite the high byte in the OR.
      const int a = static_cast<int16_t>(static_cast<uint8_t>(sink->bytes[2 * i]) |
                                         (static_cast<uint8_t>(sink->bytes[2 * i + 1]) << 8));
      const int b = static_cast<int16_t>(static_cast<uint8_t>(expected[2 * i]) |
                                         (static_cast<uint8_t>(expected[2 * i + 1]) << 8));
      worst = std::max(worst, std::abs(a - b));
    }
    // The prefix test picks out both LPCM entries, which must match exactly. The lossy ac3 and mp2
    // may differ by up to 2 in a sample.
    EXPECT_LE(worst, std::string(c.codec).rfind("pcm", 0) == 0 ? 0 : 2);
    // Comparing up to the shorter end would hide a stream that stops early, so more than nine
    // tenths of the reference must have been covered.
    EXPECT_GT(n * 2, expected.size() * 9 / 10);
    graph.Reset();
    // This gives up the test's own reference, so the sink must not be touched afterwards.
    sink->NonDelegatingRelease();
  }
}

// A sink that holds each sample until its gate opens (a flush lets it go) and
// keeps the segment starts and the sample times it saw.
class GateSink final : public CBaseFilter {
 public:
  GateSink() : CBaseFilter("gate sink", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock) {}
  ~GateSink() override {
    // The helper is created on demand, so the pointer is null when seeking was never requested.
    if (m_position) m_position->NonDelegatingRelease();
  }
  DECLARE_IUNKNOWN
  // Seeking passes upstream, as a renderer's does.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMediaSeeking) {
      if (m_position == nullptr) {
        // The filter is passed as the helper's owner, so interfaces obtained from it count their
        // references on the filter. The pointer kept here is the helper's own, which is why the
        // destructor releases it without delegating.
        const HRESULT hr = CPosPassThru::Create("gate position", GetOwner(), &m_pin, &m_position);
        if (FAILED(hr)) return hr;
      }
      return m_position->NonDelegatingQueryInterface(riid, ppv);
    }
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }

  // The gate stays open for the rest of the sink's life, and the notification wakes a sample
  // already waiting in Receive.
  void Open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  // Returns false after ten seconds. Flush marks are stored in the same list and count towards the
  // total.
  bool WaitForSamples(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(10), [&] { return starts.size() >= count; });
  }
  // Guards the flags and records below, which the streaming thread and the test both use.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
  bool m_flushing = false;
  std::vector<REFERENCE_TIME> segments;
  std::vector<REFERENCE_TIME> starts;  // sample starts, a segment mark as -1e18 between
  // Counts the data bytes received once the first flush has ended; flushed is set then and not
  // cleared again.
  LONGLONG bytesAfterFlush = 0;
  bool flushed = false;

 private:
  class Pin final : public CRenderedInputPin {
   public:
    Pin(GateSink* sink, CCritSec* lock) : CRenderedInputPin("gate in", sink, lock, &m_hr, L"In"), m_sink(sink) {}
    HRESULT CheckMediaType(const CMediaType* pmt) override {
      return pmt->majortype == MEDIATYPE_Audio && pmt->subtype == MEDIASUBTYPE_PCM ? S_OK : S_FALSE;
    }
    HRESULT Receive(IMediaSample* sample) override {
      HRESULT hr = CBaseInputPin::Receive(sample);
      if (hr != S_OK) return hr;
      REFERENCE_TIME t0 = 0, t1 = 0;
      sample->GetTime(&t0, &t1);
      std::unique_lock<std::mutex> lock(m_sink->m_mutex);
      // The time is recorded before the wait, so the test can learn that a sample has arrived
      // while the streaming thread is held here.
      m_sink->starts.push_back(t0);
      if (m_sink->flushed) m_sink->bytesAfterFlush += sample->GetActualDataLength();
      m_sink->m_cv.notify_all();
      // Waiting releases the mutex, which lets Open and BeginFlush take it and change the
      // condition.
      m_sink->m_cv.wait(lock, [&] { return m_sink->m_open || m_sink->m_flushing; });
      return S_OK;
    }
    HRESULT BeginFlush() override {
      {
        std::lock_guard<std::mutex> lock(m_sink->m_mutex);
        // The flag is set and the waiting sample released before the base class is called. With
        // the gate closed, Receive would otherwise keep the streaming thread blocked while the
        // seek waits for it.
        m_sink->m_flushing = true;
        m_sink->m_cv.notify_all();
      }
      return CRenderedInputPin::BeginFlush();
    }
    HRESULT EndFlush() override {
      {
        std::lock_guard<std::mutex> lock(m_sink->m_mutex);
        m_sink->m_flushing = false;
        m_sink->flushed = true;
        // The mark goes in before the base class ends its flush. Samples are still being refused
        // at this point, so the first new one lands directly after the mark.
        m_sink->starts.push_back(-1);
      }
      return CRenderedInputPin::EndFlush();
    }
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
      {
        std::lock_guard<std::mutex> lock(m_sink->m_mutex);
        // Records where each segment starts, which shows whether a seek was announced downstream.
        m_sink->segments.push_back(tStart);
      }
      return CRenderedInputPin::NewSegment(tStart, tStop, dRate);
    }

   private:
    HRESULT m_hr = S_OK;
    GateSink* m_sink;
  };
  CCritSec m_lock;
  Pin m_pin;
  CPosPassThru* m_position = nullptr;
};

TEST_F(MediaLayer, SeekWhileRunningFlushesAndStartsANewSegment) {
  const std::string wav = MakeMedia("m-seek.wav", Tone(48000, 2) + "-c:a pcm_s16le -ac 2 -f wav");
  ComPtr<IGraphBuilder> graph = dstest::NewGraph();
  ASSERT_TRUE(graph);
  ComPtr<IBaseFilter> source;
  ASSERT_EQ(graph->AddSourceFilter(Wide(wav).c_str(), L"SOURCE", source.GetAddressOf()), S_OK);
  auto* sink = new GateSink;
  sink->NonDelegatingAddRef();
  ASSERT_EQ(graph->AddFilter(sink, L"sink"), S_OK);
  const ComPtr<IPin> out = dstest::FirstPin(source.Get(), PINDIR_OUTPUT);
  ASSERT_TRUE(out);
  ASSERT_EQ(graph->Connect(out.Get(), sink->GetPin(0)), S_OK);
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEvent> events;
  ComPtr<IMediaSeeking> seeking;
  graph.As(&control);
  graph.As(&events);
  graph.As(&seeking);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // The gate is closed, so once the first sample has arrived the stream cannot run on and the seek
  // is certain to come in mid-stream.
  ASSERT_TRUE(sink->WaitForSamples(1));  // the stream now waits in the sink
  LONGLONG to = 15000000;                // 1.5 s of 2 s
  // The gate is still closed here, so the held sample can be let go by the flush alone. A null
  // stop position with no positioning leaves the end as it was.
  EXPECT_EQ(seeking->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr,
                                  AM_SEEKING_NoPositioning),
            S_OK);
  // Opened after the seek, so that the samples of the new segment pass without waiting.
  sink->Open();
  LONG code = 0;
  EXPECT_EQ(events->WaitForCompletion(10000, &code), S_OK);
  control->Stop();
  {
    std::lock_guard<std::mutex> lock(sink->m_mutex);
    // One segment comes from the start of the run and one from the seek; the checks below expect 0
    // and then the seek target.
    ASSERT_EQ(sink->segments.size(), 2u);
    EXPECT_EQ(sink->segments[0], 0);
    EXPECT_EQ(sink->segments[1], to);
    EXPECT_TRUE(sink->flushed);
    // After the flush the times count from the seek point; half a second of
    // sound is left, to within one packet.
    auto mark = std::find(sink->starts.begin(), sink->starts.end(), -1);
    ASSERT_NE(mark, sink->starts.end());
    // At least one sample must follow the mark before it is read.
    ASSERT_NE(mark + 1, sink->starts.end());
    // The tolerance of 500000 is 50 ms. Times that still counted from the start of the file would
    // be near 15000000 here.
    EXPECT_LE(std::abs(*(mark + 1)), 500000);
    // A stereo sample takes 4 bytes, so half a second at 48 kHz is 96000 bytes, give or take 19200
    // for a tenth of a second.
    EXPECT_NEAR(static_cast<double>(sink->bytesAfterFlush), 0.5 * 48000 * 4, 48000 * 4 * 0.1);
  }
  graph.Reset();
  sink->NonDelegatingRelease();
}

}  // namespace

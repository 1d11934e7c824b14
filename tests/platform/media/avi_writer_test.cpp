// The AVI writer and the AVI Mux / File Writer filters over it, checked by
// ffprobe and ffmpeg, by AVIFile and by our AVI splitter.
#include <media/AviWriter.h>
#include <media/media.h>
#include <media/writers.h>
#include <vfw/vfw.h>

#include <gtest/gtest.h>

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>
#include <testsupport/wave_format.h>
#include <testsupport/test_filters.h>
#include <testsupport/test_graph.h>
#include <testsupport/video_format.h>

#include <com/comptr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media_fixtures.h"

using zt_test::ReadBytes;
using zt_test::RunProgram;

namespace {

// Copies the characters in memory order, so the value can be compared with, or written as, the
// four bytes of a tag. s must have at least four characters, because exactly four are read.
DWORD Fcc(const char* s) {
  DWORD v = 0;
  std::memcpy(&v, s, 4);
  return v;
}

// The -count_frames option makes ffprobe decode the stream, so nb_read_frames is what can really
// be read and not a number from the header. With csv=p=0 the result is bare values and a newline,
// which callers compare as one string. The values come in ffprobe's own order, whatever the order
// in entries.
std::string Probe(const std::string& path, const std::string& select, const std::string& entries) {
  auto r = RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", select,
                       "-show_entries", entries, "-of", "csv=p=0", path});
  EXPECT_TRUE(r.Ok()) << r.err;
  return r.out;
}


// The packets of one stream as ffmpeg copies them out, end to end.
std::vector<std::uint8_t> Packets(const std::string& path, const char* map, const std::string& out) {
  // Stream copy with the data format writes payloads only, without headers or decoding, so the
  // result can be compared with the bytes given to the writer. The -y option matters because
  // callers reuse the same output name for each case.
  auto r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-map", map, "-c", "copy",
                       "-f", "data", out});
  EXPECT_TRUE(r.Ok()) << r.err;
  return ReadBytes(out);
}

size_t Count(const std::vector<std::uint8_t>& bytes, const char* tag) {
  size_t n = 0;
  // Each byte offset is tried, so a tag inside picture or sound data would count too. Frame's
  // bytes rise by 13 (modulo 256), while 'A' to 'V' is 21 and 'i' to 'd' is -5, so its data never
  // adds an \"AVIX\" or \"idx1\". Writing i + 4 on the left keeps files shorter than four bytes
  // from wrapping the unsigned size.
  for (size_t i = 0; i + 4 <= bytes.size(); ++i) n += std::memcmp(&bytes[i], tag, 4) == 0;
  return n;
}

ZtAviStreamDesc VideoDesc(WORD w, WORD h) {
  ZtAviStreamDesc d;
  d.fccType = Fcc("vids");
  // Rate over scale is the frame rate: 25 / 1 here, so one unit of stream length is one picture of
  // 40 ms.
  d.scale = 1;
  d.rate = 25;
  d.width = w;
  d.height = h;
  BITMAPINFOHEADER bi = zt_test::Rgb24Format(w, h);
  // This leaves out row padding, so w * 3 must be a multiple of four, as it is for the widths used
  // here: 64 gives 192 and 8 gives 24.
  bi.biSizeImage = static_cast<DWORD>(w * h * 3);
  const auto* b = reinterpret_cast<const BYTE*>(&bi);
  d.format.assign(b, b + sizeof(bi));
  return d;
}

ZtAviStreamDesc PcmDesc() {
  ZtAviStreamDesc d;
  d.fccType = Fcc("auds");
  const WAVEFORMATEX wf = zt_test::PcmFormat(48000, 2);
  d.scale = 1;
  d.rate = 48000;
  // Two channels of two bytes make 4 bytes per sample. With scale 1 and rate 48000 the stream
  // length therefore counts samples, not chunks.
  d.sampleSize = 4;
  const auto* b = reinterpret_cast<const BYTE*>(&wf);
  // The first 16 bytes are the plain PCM part of WAVEFORMATEX; the cbSize field that follows is
  // left out.
  d.format.assign(b, b + 16);
  return d;
}

std::vector<BYTE> Frame(int i, size_t size) {
  std::vector<BYTE> f(size);
  // Neighbouring values of i differ by 7 at each position, so a lost, doubled or swapped chunk
  // changes the joined data. Frame(1, 3), for example, is 7, 20, 33.
  for (size_t k = 0; k < size; ++k) f[k] = static_cast<BYTE>(i * 7 + k * 13);
  return f;
}

class AviWriterTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, made before the body and removed after it.
  void SetUp() override { m_dir = zt_test::MakeScratchFolder("aviwriter"); }
  void TearDown() override { zt_test::RemoveTree(m_dir); }
  std::string Path(const std::string& name) const { return m_dir + "/" + name; }
  std::string m_dir;
};

// Plain and segmented files (the OpenDML switch at a small limit, with and
// without the AVI 1.0 index) read back frame for frame.
TEST_F(AviWriterTest, FilesReadBackChunkForChunk) {
  struct Case {
    const char* name;
    std::uint64_t limit;
    bool compat;
  } cases[] = {{"plain.avi", CAviWriter::kDefaultRiffLimit, true},
               {"segments.avi", 64 * 1024, true},
               {"segments-noidx1.avi", 64 * 1024, false}};
  const int frames = 60;
  const WORD w = 64, h = 48;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    auto writer = CAviWriter::CreateFile(path.c_str());
    ASSERT_TRUE(writer);
    // The limit and the index choice are set before any stream or chunk is added, so the whole
    // file is laid out by them.
    writer->SetRiffLimit(c.limit);
    writer->SetCompatibilityIndex(c.compat);
    // AddStream returns the stream number, counted from 0 in the order of the calls. WriteChunk
    // below takes these numbers, and ffprobe and AVIFile later look for the same streams.
    ASSERT_EQ(writer->AddStream(VideoDesc(w, h)), 0);
    ASSERT_EQ(writer->AddStream(PcmDesc()), 1);
    std::vector<BYTE> video, audio;
    for (int i = 0; i < frames; ++i) {
      const auto f = Frame(i, w * h * 3u);
      // 1920 samples of 4 bytes last 40 ms at 48000 Hz, exactly one picture at 25 per second.
      // Adding 1000 to i starts the sound from other byte values than the picture of the same
      // turn.
      const auto a = Frame(i + 1000, 1920 * 4);
      ASSERT_TRUE(writer->WriteChunk(0, f.data(), static_cast<DWORD>(f.size()), true));
      ASSERT_TRUE(writer->WriteChunk(1, a.data(), static_cast<DWORD>(a.size()), true));
      video.insert(video.end(), f.begin(), f.end());
      audio.insert(audio.end(), a.begin(), a.end());
    }
    ASSERT_TRUE(writer->Finish()) << writer->GetError();
    // Lengths are in stream units: 60 pictures for video, and 60 * 1920 = 115200 samples for sound
    // although only 60 chunks were written.
    EXPECT_EQ(writer->StreamLength(0), 60u);
    EXPECT_EQ(writer->StreamLength(1), 60u * 1920);
    // Read now, because the writer is destroyed before the file is examined.
    const int segments = writer->SegmentCount();
    writer.reset();

    const auto bytes = ReadBytes(path);
    // The first RIFF segment has the form type 'AVI ' and each later one 'AVIX', so there is one
    // tag fewer than there are segments.
    EXPECT_EQ(Count(bytes, "AVIX"), static_cast<size_t>(segments - 1));
    // One turn writes 9216 bytes of video and 7680 of sound, so 60 turns make 1013760 bytes. At 64
    // KiB a segment that is about fifteen, well above five; the default limit holds it all in one.
    if (c.limit < CAviWriter::kDefaultRiffLimit) EXPECT_GT(segments, 5);
    else EXPECT_EQ(segments, 1);
    EXPECT_EQ(Count(bytes, "idx1"), c.compat ? 1u : 0u);

    EXPECT_EQ(Probe(path, "v", "stream=codec_name,width,height,r_frame_rate,nb_read_frames"),
              "rawvideo,64,48,25/1,60\n");
    EXPECT_EQ(Probe(path, "a", "stream=codec_name,sample_rate,channels,nb_frames"),
              "pcm_s16le,48000,2,115200\n");
    EXPECT_EQ(zt_test::FfmpegDecodeComplaints(path), "");
    // Payloads are compared end to end, so the check does not depend on how ffmpeg groups samples
    // into packets.
    EXPECT_EQ(Packets(path, "0:v", Path("v.raw")), video);
    EXPECT_EQ(Packets(path, "0:a", Path("a.raw")), audio);

    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
    PAVISTREAM vs = nullptr, as = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &vs, streamtypeVIDEO, 0), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(file, &as, streamtypeAUDIO, 0), AVIERR_OK);
    EXPECT_EQ(AVIStreamLength(vs), 60);
    EXPECT_EQ(AVIStreamLength(as), 60 * 1920);
    AVISTREAMINFOA info{};
    AVIStreamInfoA(vs, &info, sizeof(info));
    // Only the quotient is compared, so an equal fraction such as 50 / 2 would pass as well.
    EXPECT_EQ(info.dwRate / info.dwScale, 25u);
    EXPECT_EQ(info.rcFrame.right, 64);
    // The largest video chunk is one picture, 64 * 48 * 3 = 9216 bytes, and readers use this value
    // to size their buffers.
    EXPECT_EQ(info.dwSuggestedBufferSize, w * h * 3u);
    AVIStreamRelease(vs);
    AVIStreamRelease(as);
    AVIFileRelease(file);
  }
}

TEST_F(AviWriterTest, FailsWhenTheSuperIndexIsFullOrTheFileCannotBeMade) {
  auto writer = CAviWriter::CreateFile(Path("full.avi").c_str());
  ASSERT_TRUE(writer);
  writer->SetRiffLimit(16 * 1024);
  // Each segment needs an entry in the super index. Two frames of 9216 bytes already exceed 16
  // KiB, so segments fill at once and the two entries run out well within the 20 writes below.
  writer->SetSuperIndexEntries(2);
  ASSERT_EQ(writer->AddStream(VideoDesc(64, 48)), 0);
  const auto f = Frame(0, 64 * 48 * 3);
  bool ok = true;
  // Stops at the first refused write; the lines after it check that the failure sticks, so that
  // Finish cannot report a good file.
  for (int i = 0; i < 20 && ok; ++i) ok = writer->WriteChunk(0, f.data(), static_cast<DWORD>(f.size()), true);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(writer->Failed());
  EXPECT_FALSE(writer->Finish());
  EXPECT_EQ(writer->AddStream(VideoDesc(8, 8)), -1);  // too late for streams

  // A file that cannot be opened gives a null pointer at once, not a writer that fails later.
  EXPECT_EQ(CAviWriter::CreateFile(Path("no/such/folder.avi").c_str()), nullptr);
  auto empty = CAviWriter::CreateFile(Path("empty.avi").c_str());
  EXPECT_FALSE(empty->Finish());  // no streams
}

// Type-1 DV: one interleaved 'iavs' stream of whole DV frames.
TEST_F(AviWriterTest, InterleavedDvStreamReadsAsOneStreamAndAsDvVideoAndSound) {
  // The text in rate goes to ffmpeg, while scale and rate_ describe the same speed to the writer:
  // 30000 / 1001 is about 29.97 frames per second for NTSC.
  struct Case {
    const char* name;
    const char* size;
    const char* rate;
    size_t frameBytes;
    DWORD scale, rate_;
    WORD height;
  } cases[] = {{"pal", "720x576", "25", 144000, 1, 25, 576},
               {"ntsc", "720x480", "30000/1001", 120000, 1001, 30000, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dv = Path(std::string(c.name) + ".dv");
    // DV ties the chroma layout to the system: 4:2:0 for 576 lines and 4:1:1 for 480, hence the
    // choice by height.
    auto made = RunProgram(zt_test::Concat(
        {{"ffmpeg", "-nostdin", "-v", "error", "-y"},
         zt_test::Words(zt_media::Video(c.size, c.rate, 1) + zt_media::Tone(48000, 1)),
         {"-c:v", "dvvideo", "-pix_fmt", c.height == 576 ? "yuv420p" : "yuv411p", "-c:a", "pcm_s16le",
          "-ac", "2", "-f", "dv", dv}}));
    ASSERT_TRUE(made.Ok()) << made.err;
    const auto raw = ReadBytes(dv);
    // A raw DV file is frames of fixed size laid end to end, with no header, so any remainder
    // would mean the file is not what the loop below cuts up. The frame count comes from the size
    // and not from the nominal one second.
    ASSERT_EQ(raw.size() % c.frameBytes, 0u);
    const size_t frames = raw.size() / c.frameBytes;

    const std::string path = Path(std::string(c.name) + ".avi");
    auto writer = CAviWriter::CreateFile(path.c_str());
    ZtAviStreamDesc d;
    d.fccType = Fcc("iavs");
    d.fccHandler = Fcc("dvsd");
    d.scale = c.scale;
    d.rate = c.rate_;
    d.width = 720;
    d.height = c.height;
    d.format.assign(sizeof(DVINFO), 0);
    ASSERT_EQ(writer->AddStream(d), 0);
    // Each chunk is one whole DV frame with its sound inside. All are marked as key frames, since
    // a DV frame decodes without its neighbours.
    for (size_t i = 0; i < frames; ++i)
      ASSERT_TRUE(writer->WriteChunk(0, &raw[i * c.frameBytes], static_cast<DWORD>(c.frameBytes), true));
    ASSERT_TRUE(writer->Finish());
    writer.reset();

    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);
    PAVISTREAM s = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &s, 0, 0), AVIERR_OK);
    AVISTREAMINFOA info{};
    AVIStreamInfoA(s, &info, sizeof(info));
    EXPECT_EQ(info.fccType, Fcc("iavs"));
    EXPECT_EQ(info.fccHandler, Fcc("dvsd"));
    EXPECT_EQ(AVIStreamLength(s), static_cast<LONG>(frames));
    PAVISTREAM second = nullptr;
    // A type of 0 matches any stream, so asking for index 1 shows that there is no second stream
    // of any kind; the sound stays inside the first.
    EXPECT_EQ(AVIFileGetStream(file, &second, 0, 1), AVIERR_NODATA);
    AVIStreamRelease(s);
    AVIFileRelease(file);

    // Our AVI splitter takes the one interleaved stream and the DV splitter
    // parts it: the detector sees pictures and sound.
    {
      CoInitialize(nullptr);
      ZtMediaRegisterFilters();
      ComPtr<IMediaDet> det;
      ASSERT_EQ(CoCreateInstance(CLSID_MediaDet, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaDet,
                                 reinterpret_cast<void**>(det.GetAddressOf())), S_OK);
      // Widens byte by byte, which is right only for ASCII paths.
      const std::wstring wide(path.begin(), path.end());
      BSTR name = SysAllocString(wide.c_str());
      EXPECT_EQ(det->put_Filename(name), S_OK);
      // The caller owns the BSTR and frees it after the call.
      SysFreeString(name);
      LONG streams = 0;
      det->get_OutputStreams(&streams);
      EXPECT_EQ(streams, 2);
      GUID video{}, audio{};
      // get_StreamType answers for the current stream, so each query must follow its own
      // put_CurrentStream.
      det->put_CurrentStream(0);
      det->get_StreamType(&video);
      det->put_CurrentStream(1);
      det->get_StreamType(&audio);
      EXPECT_EQ(video, MEDIATYPE_Video);
      EXPECT_EQ(audio, MEDIATYPE_Audio);
      // The detector has to be released while COM is still up; left to the end of the block, it
      // would go after CoUninitialize.
      det.Reset();
      CoUninitialize();
    }
    EXPECT_EQ(Probe(path, "v", "stream=codec_name,width,height,nb_read_frames"),
              "dvvideo,720," + std::to_string(c.height) + "," + std::to_string(frames) + "\n");
    EXPECT_EQ(Probe(path, "a", "stream=codec_name,sample_rate,channels"), "pcm_s16le,48000,2\n");
    EXPECT_EQ(zt_test::FfmpegDecodeComplaints(path), "");
  }
}

// The filters: two pushed streams through the AVI Mux into the File Writer.
class AviMuxGraph : public AviWriterTest {
 protected:
  // The filters are registered before a test body asks CoCreateInstance for them. TearDown runs
  // after the body has returned, so the body's local COM pointers are already released when COM is
  // closed.
  void SetUp() override {
    AviWriterTest::SetUp();
    CoInitialize(nullptr);
    ZtMediaRegisterFilters();
  }
  void TearDown() override {
    CoUninitialize();
    AviWriterTest::TearDown();
  }
};

// Finds the first input pin without a peer, or returns an empty pointer. The mux adds inputs as
// they are used, so callers must connect one pin before asking for the next, or they get the same
// pin again.
ComPtr<IPin> FreeInput(IBaseFilter* f) {
  ComPtr<IEnumPins> pins;
  f->EnumPins(pins.GetAddressOf());
  IPin* p = nullptr;
  while (pins->Next(1, &p, nullptr) == S_OK) {
    ComPtr<IPin> pin;
    // Next hands over a reference, and Attach takes it without adding another.
    pin.Attach(p);
    PIN_DIRECTION dir;
    pin->QueryDirection(&dir);
    IPin* peer = nullptr;
    if (dir == PINDIR_INPUT && pin->ConnectedTo(&peer) == VFW_E_NOT_CONNECTED) return pin;
    // ConnectedTo gives a reference to the peer of a connected pin, which must be released. For
    // output pins the call is skipped and peer stays null.
    if (peer) peer->Release();
  }
  return {};
}

TEST_F(AviMuxGraph, InterleavesInTimeOrderAndReplacesAnOldFile) {
  const int frames = 50;
  dstest::TestGraph g;
  auto* video = new dstest::PushSource(frames, dstest::VideoType(MEDIASUBTYPE_RGB24, 16, 16), 2);
  video->Stream()->bufferSize = 16 * 16 * 3;
  // Fills each picture with its own number, 0 to 49, and the sound below with 100 to 149, so the
  // two never share a byte value.
  video->Stream()->fill = [](int i, BYTE* p, LONG n) { std::memset(p, i, static_cast<size_t>(n)); };
  auto* audio = new dstest::PushSource(frames, dstest::AudioType(), 2);
  // 7680 bytes are 1920 samples of 4 bytes; fifty buffers give the 96000 samples that ffprobe must
  // report further down.
  audio->Stream()->bufferSize = 7680;  // 40 ms
  audio->Stream()->fill = [](int i, BYTE* p, LONG n) { std::memset(p, 100 + i, static_cast<size_t>(n)); };
  ComPtr<IBaseFilter> mux, writer;
  ASSERT_EQ(CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(mux.GetAddressOf())), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(writer.GetAddressOf())), S_OK);
  const std::string path = Path("mux.avi");
  // The new file holds 50 * (768 + 7680) = 422400 bytes of payload. If the 4 MiB file were written
  // over without being cut, its size would stay above the 1 MiB checked later.
  ASSERT_TRUE(zt_test::WriteBytes(path, std::string(4 << 20, 'x')));  // an older, bigger file
  ComPtr<IFileSinkFilter2> sink;
  ASSERT_EQ(writer->QueryInterface(IID_IFileSinkFilter2, reinterpret_cast<void**>(sink.GetAddressOf())), S_OK);
  const std::wstring wide(path.begin(), path.end());
  ASSERT_EQ(sink->SetFileName(wide.c_str(), nullptr), S_OK);
  ASSERT_EQ(sink->SetMode(AM_FILE_OVERWRITE), S_OK);
  ComPtr<IConfigInterleaving> interleave;
  ASSERT_EQ(mux->QueryInterface(IID_IConfigInterleaving, reinterpret_cast<void**>(interleave.GetAddressOf())), S_OK);
  // Full interleaving orders chunks by time across the streams, which the check of the chunk order
  // at the end relies on.
  ASSERT_EQ(interleave->put_Mode(INTERLEAVE_FULL), S_OK);

  ASSERT_EQ(g.graph->AddFilter(video->Filter(), L"Video"), S_OK);
  ASSERT_EQ(g.graph->AddFilter(audio->Filter(), L"Audio"), S_OK);
  ASSERT_EQ(g.graph->AddFilter(mux.Get(), L"AVI Mux"), S_OK);
  ASSERT_EQ(g.graph->AddFilter(writer.Get(), L"File Writer"), S_OK);
  ComPtr<IPin> in1 = FreeInput(mux.Get());
  ASSERT_TRUE(in1);
  ASSERT_EQ(g.graph->ConnectDirect(dstest::FirstPin(video->Filter(), PINDIR_OUTPUT).Get(), in1.Get(), nullptr), S_OK);
  // Asked for only now, with the first input taken. The order of connection also sets the stream
  // numbers: video becomes 0 and sound 1.
  ComPtr<IPin> in2 = FreeInput(mux.Get());
  ASSERT_TRUE(in2);
  EXPECT_NE(in1.Get(), in2.Get());
  ASSERT_EQ(g.graph->ConnectDirect(dstest::FirstPin(audio->Filter(), PINDIR_OUTPUT).Get(), in2.Get(), nullptr), S_OK);
  ASSERT_EQ(g.graph->Connect(dstest::FirstPin(mux.Get(), PINDIR_OUTPUT).Get(),
                             dstest::FirstPin(writer.Get(), PINDIR_INPUT).Get()), S_OK);
  EXPECT_EQ(g.RunToEnd(10000), EC_COMPLETE);
  ComPtr<IMediaSeeking> progress;
  ASSERT_EQ(mux->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(progress.GetAddressOf())), S_OK);
  LONGLONG at = 0;
  EXPECT_EQ(progress->GetCurrentPosition(&at), S_OK);
  // The mux reports how far it has written as a position, and at the end that must be the length
  // of all fifty frames.
  EXPECT_EQ(at, frames * dstest::kFrame);

  EXPECT_LT(ReadBytes(path).size(), 1u << 20);  // nothing of the old file is left
  EXPECT_EQ(Probe(path, "v", "stream=codec_name,width,height,r_frame_rate,nb_read_frames"),
            "rawvideo,16,16,25/1,50\n");
  EXPECT_EQ(Probe(path, "a", "stream=codec_name,sample_rate,channels,nb_frames"), "pcm_s16le,48000,2,96000\n");
  EXPECT_EQ(zt_test::FfmpegDecodeComplaints(path), "");
  // Chunks in the file alternate video and sound, each at its time.
  const auto bytes = ReadBytes(path);
  std::string order;
  // Walks the RIFF chunks. RIFF and 'movi' LIST headers are stepped into by skipping their 12
  // bytes of tag, size and type; anything else, the header lists included, is stepped over whole.
  for (size_t at = 0; at + 12 <= bytes.size();) {
    if (std::memcmp(&bytes[at], "RIFF", 4) == 0) {
      at += 12;
      continue;
    }
    if (std::memcmp(&bytes[at], "LIST", 4) == 0 && std::memcmp(&bytes[at + 8], "movi", 4) == 0) {
      at += 12;
      continue;
    }
    DWORD size = 0;
    std::memcpy(&size, &bytes[at + 4], 4);
    // A data chunk's tag is two digits of stream number and then 'db' for pictures or 'wb' for
    // sound, so the byte at offset 1 is '0' or '1'. Index chunks do not match and add nothing.
    if (std::memcmp(&bytes[at + 2], "db", 2) == 0 || std::memcmp(&bytes[at + 2], "wb", 2) == 0)
      order += static_cast<char>(bytes[at + 1]);
    // Chunks start on even offsets, so an odd size is followed by a pad byte that size does not
    // count. A picture of 768 bytes moves on by 8 + 768 + 0 = 776.
    at += 8 + size + (size & 1);
  }
  std::string expected;
  for (int i = 0; i < frames; ++i) expected += "01";
  EXPECT_EQ(order, expected);
}

TEST_F(AviMuxGraph, TheMuxOffersANewInputPerConnectionAndNeedsAStreamDownstream) {
  ComPtr<IBaseFilter> mux;
  ASSERT_EQ(CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(mux.GetAddressOf())), S_OK);
  dstest::TestGraph g;
  auto* video = new dstest::PushSource(5);
  // The sink is built for the stream media type, so the media type alone is no reason to refuse
  // the connection tried below.
  auto* renderer = new dstest::CountingRenderer(MEDIATYPE_Stream);
  ASSERT_EQ(g.graph->AddFilter(video->Filter(), L"Video"), S_OK);
  ASSERT_EQ(g.graph->AddFilter(mux.Get(), L"AVI Mux"), S_OK);
  ASSERT_EQ(g.graph->AddFilter(renderer->Filter(), L"Sink"), S_OK);
  PIN_INFO info{};
  ComPtr<IPin> in1 = FreeInput(mux.Get());
  in1->QueryPinInfo(&info);
  // QueryPinInfo returns the filter with a reference added, which the caller must release; only
  // the name is needed here.
  info.pFilter->Release();
  EXPECT_STREQ(info.achName, L"Input 01");
  ASSERT_EQ(g.graph->ConnectDirect(dstest::FirstPin(video->Filter(), PINDIR_OUTPUT).Get(), in1.Get(), nullptr), S_OK);
  // Connecting the first input is what makes the mux offer a second, with the next number in its
  // name.
  ComPtr<IPin> in2 = FreeInput(mux.Get());
  in2->QueryPinInfo(&info);
  info.pFilter->Release();
  EXPECT_STREQ(info.achName, L"Input 02");
  // A sink without IStream cannot take the file.
  EXPECT_LT(g.graph->ConnectDirect(dstest::FirstPin(mux.Get(), PINDIR_OUTPUT).Get(), renderer->Pin(), nullptr), 0);
  // Unconnected output: the graph does not start.
  EXPECT_LT(g.control->Pause(), 0);
  // A refused Pause may leave some filters already paused, so the graph is stopped before it is
  // torn down.
  g.control->Stop();
}

}  // namespace

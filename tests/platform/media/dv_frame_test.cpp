// DV frame sound: samples laid into frames that ffmpeg encoded come back
// from ffmpeg's DV reader exactly, at every rate in both line systems.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <com/comptr.h>
#include <dshow/streams.h>
#include <media/AviWriter.h>
#include <media/DvFrame.h>
#include <media/media.h>
#include <vfw/vfw.h>
#include <testsupport/process.h>
#include <testsupport/scratch.h>

using zt_test::RunProgram;

namespace {

// The NTSC frame counts are the shortest runs whose sound comes to a whole number of samples. At
// 48 kHz a frame lasts 1601.6 samples, so five frames make 8008; at 44.1 kHz it takes 100 frames
// to reach 147147. PAL's 25 frames are one second, so the total there equals the rate.
TEST(DvFrame, SamplesPerFrameFollowTheRateWithoutDrift) {
  struct Case {
    int rate;
    bool pal;
    int frames, total, low, high;
  } cases[] = {
      {48000, false, 5, 8008, 1601, 1602},     // 1601.6 a frame
      {32000, false, 15, 16016, 1067, 1068},   // 1067.7
      {44100, false, 100, 147147, 1471, 1472},
      {48000, true, 25, 48000, 1920, 1920},
      {32000, true, 25, 32000, 1280, 1280},
      {44100, true, 25, 44100, 1764, 1764},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + (c.pal ? " PAL" : " NTSC"));
    int total = 0;
    for (int f = 0; f < c.frames; ++f) {
      // The count depends on the frame's index, so a caller has to number frames from the start of
      // the movie and not ask for frame 0 each time.
      const int n = media::DvSamplesInFrame(f, c.rate, c.pal);
      EXPECT_GE(n, c.low);
      EXPECT_LE(n, c.high);
      total += n;
    }
    // The range check alone would accept a constant 1601, which adds up to 8005 over five frames
    // instead of 8008. The exact total rules that out.
    EXPECT_EQ(total, c.total);
  }
}

TEST(DvFrame, PackedSoundReadsBackExactlyThroughFfmpeg) {
  const std::string dir = zt_test::ScratchFolder("dv_frame");
  for (const bool pal : {false, true}) {
    const std::string picture = dir + (pal ? "/pal.dv" : "/ntsc.dv");
    // A single encoded picture serves as the carrier for the sound. The pixel format follows the
    // line system, because 25 Mbit DV stores 4:2:0 colour for PAL and 4:1:1 for NTSC.
    auto made = RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            pal ? "testsrc=size=720x576:rate=25" : "testsrc=size=720x480:rate=30000/1001",
                            "-frames:v", "1", "-c:v", "dvvideo", "-pix_fmt", pal ? "yuv420p" : "yuv411p", "-f",
                            "rawvideo", picture});
    ASSERT_TRUE(made.Ok()) << made.err;
    const std::vector<std::uint8_t> frame = zt_test::ReadBytes(picture);
    ASSERT_EQ(frame.size(), pal ? media::kDvPalFrameBytes : media::kDvNtscFrameBytes);
    EXPECT_EQ(media::DvFrameIsPal(frame.data(), frame.size()), pal);
    for (const int rate : {48000, 44100, 32000}) {
      SCOPED_TRACE(std::to_string(rate) + (pal ? " PAL" : " NTSC"));
      // Ten frames of two different, full-range signals.
      std::vector<std::int16_t> sound;
      std::vector<std::uint8_t> movie;
      std::uint32_t seed = 12345;
      for (int f = 0; f < 10; ++f) {
        const int n = media::DvSamplesInFrame(f, rate, pal);
        // The count n is per channel and the samples are interleaved left and right, so the buffer
        // needs 2 * n values.
        std::vector<std::int16_t> samples(2 * static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
          // A linear congruential generator, relying on unsigned wrap at 32 bits. The fixed seed
          // makes every run lay down the same noise, and the upper 16 bits give the sample.
          seed = seed * 1664525u + 1013904223u;
          samples[2 * i] = static_cast<std::int16_t>(seed >> 16);
          // The right channel is a ramp that runs on across frames, since sound.size() / 2 counts
          // the samples per channel already laid. It starts at -30000, climbs by 37 and wraps at
          // 16 bits, so a swapped channel or a misplaced sample shows up in the comparison.
          samples[2 * i + 1] = static_cast<std::int16_t>((sound.size() / 2 + i) * 37 - 30000);
        }
        // Packing writes into the buffer it is given, so each frame starts from a fresh copy and
        // the encoder's frame stays intact for the comparison below.
        std::vector<std::uint8_t> copy = frame;
        ASSERT_TRUE(media::DvPackAudio(copy.data(), copy.size(), rate, samples.data(), n));
        sound.insert(sound.end(), samples.begin(), samples.end());
        movie.insert(movie.end(), copy.begin(), copy.end());
        // Only the audio blocks changed: the picture is the encoder's.
        for (size_t at = 0; at < copy.size(); at += 80) {
          // A DV frame is a row of 80-byte blocks, and the top three bits of a block's first byte
          // name its section. Section 3 is audio: a first byte of 0x70 to 0x7F shifts down to 3.
          if ((copy[at] >> 5) != 3) {
            ASSERT_EQ(std::memcmp(&copy[at], &frame[at], 80), 0) << at;
          }
        }
      }
      const std::string path = dir + "/sound.dv";
      ASSERT_TRUE(zt_test::WriteBytes(path, movie.data(), movie.size()));
      auto probe = RunProgram({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                               "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", path});
      EXPECT_EQ(probe.out, "pcm_s16le," + std::to_string(rate) + ",2\n") << probe.err;
      // With -xerror ffmpeg fails on a decoding error instead of carrying on, so damaged blocks
      // surface in Ok() and not just as altered samples.
      auto decoded = RunProgram({"ffmpeg", "-v", "error", "-xerror", "-i", path, "-map", "0:a", "-f", "s16le", "-"});
      ASSERT_TRUE(decoded.Ok()) << decoded.err;
      // Each sample takes two bytes. The sizes must match before the memcmp, which reads that many
      // bytes from both buffers.
      ASSERT_EQ(decoded.out.size(), sound.size() * 2);
      EXPECT_EQ(std::memcmp(decoded.out.data(), sound.data(), decoded.out.size()), 0);
      // The packs that describe the sound: rate, 16 bits, the line system.
      DVINFO info{};
      // The movie holds ten frames, but the length passed is that of one, so the packs come from
      // the first frame.
      media::DvFramePacks(movie.data(), frame.size(), &info);
      // The rate field in the audio source pack is a code: 0 for 48000, 1 for 44100 and 2 for
      // 32000.
      const int code = rate == 48000 ? 0 : rate == 44100 ? 1 : 2;
      EXPECT_EQ((info.dwDVAAuxSrc >> 27) & 7, static_cast<DWORD>(code));
      EXPECT_EQ((info.dwDVAAuxSrc >> 24) & 7, 0u);
      EXPECT_EQ((info.dwDVAAuxSrc >> 21) & 1, pal ? 1u : 0u);
      // The right half differs in its channel only.
      EXPECT_EQ(info.dwDVAAuxSrc1 & ~0xFF00u, info.dwDVAAuxSrc & ~0xFF00u);
      // The structure was zeroed beforehand, so a nonzero value shows that the pack was found and
      // copied.
      EXPECT_NE(info.dwDVAAuxCtl, 0u);
      EXPECT_NE(info.dwDVVAuxSrc, 0u);
    }
  }
  // What a frame cannot hold is refused and leaves the frame alone.
  std::vector<std::uint8_t> frame(media::kDvPalFrameBytes, 0x11);
  // The buffer has room for 2000 stereo samples, the largest count claimed below, so even a call
  // that wrongly went ahead would read within it.
  std::vector<std::int16_t> samples(2 * 2000, 0);
  // The three calls break one limit each: a rate outside the three DV rates, more samples than the
  // 1920 of a 48 kHz PAL frame, and a buffer far shorter than a frame. The samples are zeros over
  // a fill of 0x11, so a stray write would show.
  EXPECT_FALSE(media::DvPackAudio(frame.data(), frame.size(), 22050, samples.data(), 900));
  EXPECT_FALSE(media::DvPackAudio(frame.data(), frame.size(), 48000, samples.data(), 2000));
  EXPECT_FALSE(media::DvPackAudio(frame.data(), 1000, 48000, samples.data(), 1920));
  EXPECT_EQ(frame, std::vector<std::uint8_t>(media::kDvPalFrameBytes, 0x11));
}

TEST(DvFrame, AnInterleavedFileWithoutPacksInItsFormatIsReadAtItsFramesRate) {
  // PAL DV with 32 kHz sound in an 'iavs' AVI whose format block is empty.
  const std::string dir = zt_test::ScratchFolder("dv_frame");
  const std::string dv = dir + "/pal32.dv", avi = dir + "/pal32.avi";
  // The -ar option replaces the sound rate that the pal-dv target sets. At 25 frames a second, 0.4
  // s gives the ten frames checked below.
  auto made = RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f",
                          "lavfi", "-i", "sine=frequency=440:sample_rate=32000", "-t", "0.4", "-target", "pal-dv",
                          "-ar", "32000", "-ac", "2", dv});
  ASSERT_TRUE(made.Ok()) << made.err;
  const std::vector<std::uint8_t> frames = zt_test::ReadBytes(dv);
  ASSERT_EQ(frames.size(), 10 * media::kDvPalFrameBytes);
  {
    // The writer lives in its own block, so it is gone before the graph opens the file.
    auto writer = CAviWriter::CreateFile(avi.c_str());
    ASSERT_NE(writer, nullptr);
    ZtAviStreamDesc desc;
    desc.fccType = mmioFOURCC('i', 'a', 'v', 's');
    desc.fccHandler = mmioFOURCC('d', 'v', 's', 'd');
    desc.width = 720;
    desc.height = 576;
    // The format has the right size but is all zeros, so neither the rate nor the line system can
    // be learned from it.
    desc.format.assign(sizeof(DVINFO), 0);
    ASSERT_EQ(writer->AddStream(desc), 0);
    for (size_t at = 0; at < frames.size(); at += media::kDvPalFrameBytes)
      ASSERT_TRUE(writer->WriteChunk(0, &frames[at], media::kDvPalFrameBytes, true));
    ASSERT_TRUE(writer->Finish());
  }
  CoInitialize(nullptr);
  ZtMediaRegisterFilters();
  {
    // The graph and its filters sit in an inner block so that their pointers are released before
    // CoUninitialize.
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               reinterpret_cast<void**>(graph.GetAddressOf())),
              S_OK);
    ComPtr<IBaseFilter> source, avis, dvs;
    const std::wstring path(avi.begin(), avi.end());
    ASSERT_EQ(graph->AddSourceFilter(path.c_str(), L"file", source.GetAddressOf()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_AviSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(avis.GetAddressOf())),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_DVSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(dvs.GetAddressOf())),
              S_OK);
    ASSERT_EQ(graph->AddFilter(avis.Get(), L"AVI Splitter"), S_OK);
    ASSERT_EQ(graph->AddFilter(dvs.Get(), L"DV Splitter"), S_OK);
    // Finds the pin that comes after skip others of the wanted direction, or returns null when
    // they run out. The && leaves skip alone for pins facing the other way, so (dvs,
    // PINDIR_OUTPUT, 1) yields the second output. Attach takes over the reference that Next handed
    // out.
    auto pin = [](IBaseFilter* f, PIN_DIRECTION want, int skip) {
      ComPtr<IEnumPins> pins;
      f->EnumPins(pins.GetAddressOf());
      for (IPin* p = nullptr; pins->Next(1, &p, nullptr) == S_OK;) {
        ComPtr<IPin> held;
        held.Attach(p);
        PIN_DIRECTION d;
        held->QueryDirection(&d);
        if (d == want && skip-- == 0) return held;
      }
      return ComPtr<IPin>();
    };
    ASSERT_EQ(graph->ConnectDirect(pin(source.Get(), PINDIR_OUTPUT, 0).Get(), pin(avis.Get(), PINDIR_INPUT, 0).Get(),
                                   nullptr),
              S_OK);
    // The output is looked up after the input has been connected, since the splitter learns its
    // streams from the file.
    ComPtr<IPin> frames = pin(avis.Get(), PINDIR_OUTPUT, 0);
    ASSERT_EQ(graph->ConnectDirect(frames.Get(), pin(dvs.Get(), PINDIR_INPUT, 0).Get(), nullptr), S_OK);
    // The stream's format carries the first frame's packs: 32 kHz, PAL.
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(frames->ConnectionMediaType(&mt), S_OK);
    ASSERT_GE(mt.cbFormat, sizeof(DVINFO));
    // The structure is copied out so that it outlives the format block freed on the next line.
    const DVINFO info = *reinterpret_cast<const DVINFO*>(mt.pbFormat);
    FreeMediaType(mt);
    EXPECT_EQ((info.dwDVAAuxSrc >> 27) & 7, 2u);
    EXPECT_EQ((info.dwDVAAuxSrc >> 21) & 1, 1u);
    // So the DV Splitter offers the sound at its own rate.
    ComPtr<IPin> sound = pin(dvs.Get(), PINDIR_OUTPUT, 1);
    ASSERT_TRUE(sound);
    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(sound->EnumMediaTypes(types.GetAddressOf()), S_OK);
    AM_MEDIA_TYPE* offered = nullptr;
    ASSERT_EQ(types->Next(1, &offered, nullptr), S_OK);
    EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(offered->pbFormat)->nSamplesPerSec, 32000u);
    // The enumerator allocated both the structure and its format block, and DeleteMediaType frees
    // the two together; FreeMediaType would release the block alone.
    DeleteMediaType(offered);
    // The enumerator and the pins are let go before their filters leave the graph.
    types.Reset();
    sound.Reset();
    frames.Reset();
    graph->RemoveFilter(dvs.Get());
    graph->RemoveFilter(avis.Get());
    graph->RemoveFilter(source.Get());
  }
  CoUninitialize();
}

}  // namespace

/*
 * Tests the AVI reader, the video codec calls and the audio format lists. Good files are generated
 * from encoder arguments; the damaged ones are cut or altered copies of such a file, where
 * surviving and staying within the data matter more than the result. Formats are read through one
 * helper that asks for the size first and then for the bytes. Codec handles are opened by
 * four-character code and queried by messages, while audio formats arrive through a callback that
 * fills a list.
 */
#include <vfw/vfw.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_fixtures.h"

using zt_media::MakeMedia;
using zt_media::Tone;
using zt_media::Video;

namespace {

std::string FourCC(DWORD v) {
  std::string s(4, ' ');
  // The first character sits in the lowest byte: 0x47504A4D gives 4D, 4A, 50, 47, which is "MJPG".
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Returns the stream's format block, or an empty vector if its size is 0. Callers therefore check
// the size before casting the data to a header.
std::vector<BYTE> Format(PAVISTREAM s) {
  LONG size = 0;
  EXPECT_EQ(AVIStreamReadFormat(s, AVIStreamStart(s), nullptr, &size), AVIERR_OK);
  std::vector<BYTE> block(static_cast<size_t>(size));
  // An empty vector's data may be null, and a null buffer would turn this into a second size
  // query.
  if (size > 0) {
    EXPECT_EQ(AVIStreamReadFormat(s, 0, block.data(), &size), AVIERR_OK);
  }
  return block;
}

TEST(AviFile, StreamHeadersAndFormats) {
  struct Case {
    const char* name;
    std::string args;
    const char* compression;  // of the bitmap header, "" for 0
    int bits;
    // A negative height means that the rows are stored from the top down.
    int width, height;
    double rate;
  } cases[] = {
      {"raw.avi", Video("160x120", "25", 0.4) + Tone(44100, 0.4) +
                      "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2 -f avi",
       "", 24, 160, -120, 25.0},  // written top-down
      {"mjpeg.avi", Video("320x240", "30000/1001", 0.4) + Tone(44100, 0.4) +
                        "-c:v mjpeg -q:v 5 -pix_fmt yuvj420p -c:a pcm_s16le -ac 2 -f avi",
       "MJPG", 24, 320, 240, 30000.0 / 1001.0},
      {"dv2pal.avi", Video("720x576", "25", 0.2) + Tone(48000, 0.2) +
                         "-c:v dvvideo -pix_fmt yuv420p -c:a pcm_s16le -ac 2 -f avi",
       "dvsd", 24, 720, 576, 25.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeMedia(c.name, c.args);
    ASSERT_FALSE(path.empty());
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr), AVIERR_OK);

    PAVISTREAM video = nullptr, audio = nullptr, none = nullptr;
    // Type 0 matches streams of any kind, so the index runs over the whole file: 0 is the video
    // stream and 2 is past the two that exist.
    ASSERT_EQ(AVIFileGetStream(file, &video, 0, 0), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(file, &audio, streamtypeAUDIO, 0), AVIERR_OK);
    EXPECT_EQ(AVIFileGetStream(file, &none, 0, 2), AVIERR_NODATA);
    EXPECT_EQ(none, nullptr);
    AVIFileRelease(file);  // the streams keep their data

    AVISTREAMINFOA vi{}, ai{};
    ASSERT_EQ(AVIStreamInfoA(video, &vi, sizeof(vi)), AVIERR_OK);
    ASSERT_EQ(AVIStreamInfoA(audio, &ai, sizeof(ai)), AVIERR_OK);
    EXPECT_EQ(FourCC(vi.fccType), "vids");
    EXPECT_EQ(FourCC(ai.fccType), "auds");
    // The rate is a fraction: 30000/1001 is about 29.97 frames a second. Comparing the quotient
    // leaves the file free to scale both numbers.
    EXPECT_NEAR(static_cast<double>(vi.dwRate) / vi.dwScale, c.rate, 1e-6);
    EXPECT_EQ(vi.rcFrame.right - vi.rcFrame.left, c.width);
    // The frame rectangle has a positive height even for top-down video: raw.avi gives 120 here
    // and -120 in the bitmap header below.
    EXPECT_EQ(vi.rcFrame.bottom - vi.rcFrame.top, c.height < 0 ? -c.height : c.height);
    EXPECT_EQ(AVIStreamStart(video), 0);
    EXPECT_GT(AVIStreamLength(video), 0);

    const std::vector<BYTE> vf = Format(video);
    ASSERT_GE(vf.size(), sizeof(BITMAPINFOHEADER));
    const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(vf.data());
    EXPECT_EQ(bih->biWidth, c.width);
    EXPECT_EQ(bih->biHeight, c.height);
    // Uncompressed video has the code 0, which FourCC would turn into four NUL characters rather
    // than an empty string.
    EXPECT_EQ(bih->biCompression == 0 ? std::string() : FourCC(bih->biCompression),
              c.compression);
    EXPECT_EQ(bih->biBitCount, c.bits);

    const std::vector<BYTE> af = Format(audio);
    // A PCM format may end after wBitsPerSample, at byte 16, without the size field of
    // WAVEFORMATEX. The checks below stay within those 16 bytes.
    ASSERT_GE(af.size(), 16u);
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(af.data());
    EXPECT_EQ(wf->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wf->nChannels, 2);
    EXPECT_EQ(wf->wBitsPerSample, 16);

    // A buffer smaller than the format gets its first bytes and the size.
    BYTE two[2] = {};
    // Goes in as the room in the buffer and comes back as the full size of the format.
    LONG size = 2;
    EXPECT_EQ(AVIStreamReadFormat(audio, 0, two, &size), AVIERR_BUFFERTOOSMALL);
    EXPECT_EQ(size, static_cast<LONG>(af.size()));
    EXPECT_EQ(two[0], af[0]);
    AVIStreamRelease(video);
    AVIStreamRelease(audio);
  }
}

TEST(AviFile, UnreadableFilesAreRefused) {
  const std::string raw = MakeMedia("raw.avi", Video("160x120", "25", 0.4) + Tone(44100, 0.4) +
                                                   "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le "
                                                   "-ac 2 -f avi");
  const std::string whole = zt_media::ReadAll(raw);
  // The last case keeps just 12 bytes: the RIFF mark, the size and the form type, with no header
  // list behind them.
  struct Case {
    std::string path;
    HRESULT hr;
  } cases[] = {
      {zt_media::MediaDir() + "/missing.avi", AVIERR_FILEOPEN},
      {zt_media::WriteFile("empty.avi", ""), AVIERR_BADFORMAT},
      {zt_media::WriteFile("wave.avi", "RIFF\x10\0\0\0WAVEfmt "), AVIERR_BADFORMAT},
      {zt_media::WriteFile("riffonly.avi", whole.substr(0, 12)), AVIERR_BADFORMAT},
  };
  for (const Case& c : cases) {
    // Starts as a non-null dummy so that the null check proves a failed open clears the pointer.
    PAVIFILE file = reinterpret_cast<PAVIFILE>(1);
    EXPECT_EQ(AVIFileOpenA(&file, c.path.c_str(), OF_READ, nullptr), c.hr) << c.path;
    EXPECT_EQ(file, nullptr);
  }
  // Header lists cut anywhere or with wild sizes open without reading
  // outside the data; what is whole is kept.
  for (size_t cut : {30u, 100u, 200u, 300u, 1000u}) {
    const std::string path = zt_media::WriteFile("cut.avi", whole.substr(0, cut));
    PAVIFILE file = nullptr;
    const HRESULT hr = AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr);
    // Either result is allowed, depending on how much of the headers the cut leaves.
    EXPECT_TRUE(hr == AVIERR_OK || hr == AVIERR_BADFORMAT) << cut;
    PAVISTREAM s = nullptr;
    // Asks for streams by index until one is refused. The null test covers files that did not
    // open, and the comma makes reading the format and releasing the stream one loop body.
    for (LONG i = 0; file != nullptr && AVIFileGetStream(file, &s, 0, i) == AVIERR_OK; ++i)
      Format(s), AVIStreamRelease(s);
    AVIFileRelease(file);
  }
  std::string wild = whole.substr(0, 400);
  // The step of 37 shifts the position within a 4-byte field by one each time: 24, 61, 98 and 135
  // hit bytes 0, 1, 2 and 3. So large and small parts of the numbers are both spoiled.
  for (size_t i = 24; i + 4 < wild.size(); i += 37) wild[i] = '\xff';
  const std::string path = zt_media::WriteFile("wild.avi", wild);
  PAVIFILE file = nullptr;
  // Opening may succeed or fail; only a handle that was really given is released.
  if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) == AVIERR_OK) AVIFileRelease(file);
}

TEST(Codecs, DecompressorDescriptionsAndFormatTagNames) {
  for (DWORD fcc : {mmioFOURCC('M', 'J', 'P', 'G'), mmioFOURCC('d', 'v', 's', 'd'),
                    mmioFOURCC('D', 'V', 'S', 'D'), mmioFOURCC('c', 'v', 'i', 'd')}) {
    SCOPED_TRACE(FourCC(fcc));
    HIC hic = ICOpen(ICTYPE_VIDEO, fcc, ICMODE_QUERY);
    ASSERT_NE(hic, nullptr);
    ICINFO info{};
    info.dwSize = sizeof(info);
    // ICGetInfo returns the number of bytes filled in, not an error code, so 0 is the failure
    // value, as with the null handle below.
    EXPECT_EQ(ICGetInfo(hic, &info, sizeof(info)), static_cast<LRESULT>(sizeof(info)));
    EXPECT_NE(info.szDescription[0], 0);
    // The code comes back as it was asked for: "DVSD" is not turned into "dvsd".
    EXPECT_EQ(info.fccHandler, fcc);
    EXPECT_EQ(ICClose(hic), ICERR_OK);
  }
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('z', 'z', 'z', 'z'), ICMODE_QUERY), nullptr);
  // The same code under the audio type must not find the video codec.
  EXPECT_EQ(ICOpen(ICTYPE_AUDIO, mmioFOURCC('M', 'J', 'P', 'G'), ICMODE_QUERY), nullptr);
  EXPECT_EQ(ICGetInfo(nullptr, nullptr, 0), 0);

  struct Tag {
    DWORD tag;
    MMRESULT result;
    const char* name;  // nullptr: any non-empty name
  } tags[] = {{1, MMSYSERR_NOERROR, "PCM"},
              {0x55, MMSYSERR_NOERROR, nullptr},
              {0x2000, MMSYSERR_NOERROR, nullptr},
              {0x4321, ACMERR_NOTPOSSIBLE, ""},
              {0, ACMERR_NOTPOSSIBLE, ""}};
  for (const Tag& t : tags) {
    ACMFORMATTAGDETAILSA d{};
    d.cbStruct = sizeof(d);
    d.dwFormatTag = t.tag;
    EXPECT_EQ(acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG), t.result) << t.tag;
    // For the refused tags the expected name is "", so the zeroed field must still be empty after
    // the call.
    if (t.name != nullptr) {
      EXPECT_STREQ(d.szFormatTag, t.name) << t.tag;
    } else {
      EXPECT_NE(d.szFormatTag[0], 0) << t.tag;
    }
  }
  ACMFORMATTAGDETAILSA small{};
  // Smaller than the structure really is, so the call must refuse it by its declared size.
  small.cbStruct = 8;
  EXPECT_EQ(acmFormatTagDetailsA(nullptr, &small, ACM_FORMATTAGDETAILSF_FORMATTAG),
            static_cast<MMRESULT>(MMSYSERR_INVALPARAM));
}

TEST(Codecs, CompressorsOpenForTheirSettings) {
  // The two flags say whether the compressor offers a default quality and a default key-frame
  // rate.
  const struct { DWORD fcc; bool quality, keyFrames; } cases[] = {
      {mmioFOURCC('M', 'J', 'P', 'G'), true, false},
      {mmioFOURCC('f', 'm', 'p', '4'), true, true},  // any case
      {mmioFOURCC('d', 'v', 's', 'd'), false, false},
  };
  for (const auto& c : cases) {
    // The type is given in capitals here, while ICTYPE_VIDEO is lower case, so both spellings have
    // to work.
    HIC hic = ICOpen(mmioFOURCC('V', 'I', 'D', 'C'), c.fcc, ICMODE_COMPRESS);
    ASSERT_NE(hic, nullptr) << c.fcc;
    // The query flag only asks whether there is a settings dialog; none is opened.
    EXPECT_EQ(ICSendMessage(hic, ICM_CONFIGURE, ICQUERY_DIALOG, ICMF_CONFIGURE_QUERY), ICERR_OK);
    DWORD value = 0;
    // Compares whether the call succeeded with whether it should. The final 4 is the size of the
    // DWORD that receives the value.
    EXPECT_EQ(ICSendMessage(hic, ICM_GETDEFAULTQUALITY, reinterpret_cast<DWORD_PTR>(&value), 4) == ICERR_OK,
              c.quality);
    EXPECT_EQ(ICSendMessage(hic, ICM_GETDEFAULTKEYFRAMERATE, reinterpret_cast<DWORD_PTR>(&value), 4) == ICERR_OK,
              c.keyFrames);
    // Without a buffer the message returns the size needed. With one, it returns the bytes
    // written, or ICERR_BADSIZE if the room is too small.
    const LRESULT size = ICSendMessage(hic, ICM_GETSTATE, 0, 0);
    ASSERT_GT(size, 0);
    std::vector<BYTE> state(static_cast<size_t>(size));
    EXPECT_EQ(ICSendMessage(hic, ICM_GETSTATE, reinterpret_cast<DWORD_PTR>(state.data()), 1), ICERR_BADSIZE);
    EXPECT_EQ(ICSendMessage(hic, ICM_GETSTATE, reinterpret_cast<DWORD_PTR>(state.data()), state.size()), size);
    EXPECT_EQ(ICSendMessage(hic, ICM_SETSTATE, reinterpret_cast<DWORD_PTR>(state.data()), state.size()), size);
    // Another compressor's block is not taken.
    state[8] ^= 0x20;
    // Zero means that nothing was taken, in contrast to the full size returned for the accepted
    // block above.
    EXPECT_EQ(ICSendMessage(hic, ICM_SETSTATE, reinterpret_cast<DWORD_PTR>(state.data()), state.size()), 0);
    ICClose(hic);
  }
  HIC raw = ICOpen(ICTYPE_VIDEO, mmioFOURCC('D', 'I', 'B', ' '), ICMODE_COMPRESS);
  EXPECT_NE(raw, nullptr);
  ICClose(raw);
  EXPECT_EQ(ICOpen(ICTYPE_VIDEO, mmioFOURCC('z', 'z', 'z', 'z'), ICMODE_COMPRESS), nullptr);
  EXPECT_EQ(ICSendMessage(nullptr, ICM_GETSTATE, 0, 0), ICERR_BADPARAM);
}

// Collects what the callback sees: one text and one size per format, at the same index. stopAfter
// ends the listing after that many formats; 0 sets no limit.
struct Listed {
  std::vector<std::string> texts;
  std::vector<DWORD> sizes;
  size_t stopAfter = 0;
};

// Called once per format, with the Listed object passed as a number. Returning false ends the
// enumeration: with stopAfter 3 the third call finds 3 < 3 false and stops. The text is copied,
// since the caller's buffers do not outlive the listing.
BOOL Collect(HACMDRIVERID, ACMFORMATDETAILSA* pafd, DWORD_PTR instance, DWORD) {
  auto* out = reinterpret_cast<Listed*>(instance);
  out->texts.push_back(pafd->szFormat);
  out->sizes.push_back(pafd->cbwfx);
  EXPECT_EQ(pafd->pwfx->wFormatTag, pafd->dwFormatTag);
  return out->stopAfter == 0 || out->texts.size() < out->stopAfter;
}

TEST(Codecs, CompressionManagerListsTheFormatsOfEachCompressor) {
  DWORD largest = 0;
  // The largest size of any format, so that one buffer of this size is enough whichever tag is
  // listed.
  ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest), MMSYSERR_NOERROR);
  EXPECT_GE(largest, 20u);  // IMA ADPCM: 18 bytes and its samples per block
  // Lists the formats of one tag into "out". The tag goes into the format buffer because the
  // WFORMATTAG flag takes the filter from there. "room" must be at least the 18 bytes of
  // WAVEFORMATEX.
  auto list = [&](DWORD tag, DWORD room, Listed* out) {
    std::vector<BYTE> buffer(room);
    auto* wf = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
    wf->wFormatTag = static_cast<WORD>(tag);
    ACMFORMATDETAILSA d{};
    d.cbStruct = sizeof(d);
    d.pwfx = wf;
    d.cbwfx = room;
    return acmFormatEnumA(nullptr, &d, Collect, reinterpret_cast<DWORD_PTR>(out), ACM_FORMATENUMF_WFORMATTAG);
  };
  Listed pcm;
  ASSERT_EQ(list(1, largest, &pcm), MMSYSERR_NOERROR);
  ASSERT_EQ(pcm.texts.size(), 16u);
  EXPECT_EQ(pcm.texts.front(), "8000 Hz, 16 Bit, Mono");
  EXPECT_EQ(pcm.texts.back(), "96000 Hz, 16 Bit, Stereo");
  // PCM needs no extra data, so the size is the bare 18-byte WAVEFORMATEX.
  for (DWORD size : pcm.sizes) EXPECT_EQ(size, 18u);
  Listed adpcm;
  ASSERT_EQ(list(0x11, largest, &adpcm), MMSYSERR_NOERROR);
  ASSERT_FALSE(adpcm.sizes.empty());
  EXPECT_EQ(adpcm.sizes[0], 20u);
  Listed stopped;
  stopped.stopAfter = 3;
  // Stopping from the callback counts as success, not as an error.
  EXPECT_EQ(list(1, largest, &stopped), MMSYSERR_NOERROR);
  EXPECT_EQ(stopped.texts.size(), 3u);
  Listed none;
  // 18 bytes hold the plain header but not the 20 that IMA ADPCM needs. The same list serves the
  // unknown tag next, and its staying empty shows that neither call reached the callback.
  EXPECT_EQ(list(0x11, 18, &none), static_cast<MMRESULT>(MMSYSERR_INVALPARAM));  // too small for its formats
  EXPECT_EQ(list(0x4321, largest, &none), static_cast<MMRESULT>(ACMERR_NOTPOSSIBLE));
  EXPECT_TRUE(none.texts.empty());
  ACMFORMATTAGDETAILSA tag{};
  tag.cbStruct = sizeof(tag);
  tag.dwFormatTag = 0x50;
  ASSERT_EQ(acmFormatTagDetailsA(nullptr, &tag, ACM_FORMATTAGDETAILSF_FORMATTAG), MMSYSERR_NOERROR);
  EXPECT_STREQ(tag.szFormatTag, "MPEG Layer-2");  // the compressor's own name
}

TEST(AviFile, DamagedHeadersReadOnlyWhatIsThere) {
  const std::string whole = zt_media::ReadAll(MakeMedia(
      "raw.avi", Video("160x120", "25", 0.4) + Tone(44100, 0.4) +
                     "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le -ac 2 -f avi"));
  // Guarantees that the 4096-byte copy is full, which keeps the damaged positions, at most 12 +
  // 1999 = 2011, inside it.
  ASSERT_GT(whole.size(), 4096u);
  // A fixed start value makes the damage the same in each run. It must not be 0, because the
  // shifts and xors below would then give 0 for ever.
  unsigned x = 12345;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    return x;
  };
  for (int round = 0; round < 60; ++round) {
    std::string bytes = whole.substr(0, 4096);  // the header lists and some data
    // Changes one to eight bytes per round. Positions start at 12, so the RIFF mark, size and form
    // type stay whole and the damage lands in what follows.
    for (int i = 0; i < 1 + round % 8; ++i) bytes[12 + next() % 2000] = static_cast<char>(next());
    const std::string path = zt_media::WriteFile("damaged.avi", bytes);
    PAVIFILE file = nullptr;
    // Refusing a damaged file is a valid outcome; the checks below apply to files that did open.
    if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) != AVIERR_OK) continue;
    PAVISTREAM s = nullptr;
    for (LONG i = 0; AVIFileGetStream(file, &s, 0, i) == AVIERR_OK; ++i) {
      AVISTREAMINFOA info{};
      EXPECT_EQ(AVIStreamInfoA(s, &info, sizeof(info)), AVIERR_OK);
      // The name must end in NUL even if damage has altered the header fields it comes from.
      EXPECT_EQ(info.szName[sizeof(info.szName) - 1], 0);
      const std::vector<BYTE> format = Format(s);
      // A spoiled size field must not produce a format larger than the whole file.
      EXPECT_LE(format.size(), bytes.size());
      AVIStreamRelease(s);
    }
    AVIFileRelease(file);
  }
}

}  // namespace

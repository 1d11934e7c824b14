/*
 * Exercises the profile manager through its COM interfaces: the system profiles, the codec lists,
 * and the loading, changing and saving of profile text. Summarise reduces a profile to plain
 * values by reading each stream's format through MediaTypeOf, and the tests compare those values
 * with tables or with a second profile. Two tests turn the same values into one ffmpeg command
 * each, so they need that program and a media folder to write to. A failed EXPECT in a helper is
 * recorded but does not stop it, so the caller goes on with whatever came back.
 */
#include <wmf/wmsdk.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <testsupport/ffmpeg_fixture.h>
#include <testsupport/process.h>
#include <testsupport/wm_profile_text.h>

#include "media_fixtures.h"

using zt_test::kOwnWmProfile;

namespace {

// The manager is created under its first interface and then queried for the second, which adds the
// calls that choose the system profile version.
ComPtr<IWMProfileManager2> Manager() {
  ComPtr<IWMProfileManager> m;
  EXPECT_EQ(WMCreateProfileManager(&m), S_OK);
  ComPtr<IWMProfileManager2> m2;
  EXPECT_EQ(m->QueryInterface(IID_PPV_ARGS(&m2)), S_OK);
  return m2;
}

// Asks for the size with a null buffer, then fills a block of that size. The block holds a
// WM_MEDIA_TYPE with its format bytes behind it, and pbFormat points at those bytes. The vector
// must therefore outlive every use of the type, and a copy of the vector would still point into
// the original.
std::vector<BYTE> MediaTypeOf(IWMStreamConfig* config) {
  ComPtr<IWMMediaProps> props;
  EXPECT_EQ(config->QueryInterface(IID_PPV_ARGS(&props)), S_OK);
  DWORD size = 0;
  EXPECT_EQ(props->GetMediaType(nullptr, &size), S_OK);
  std::vector<BYTE> block(size);
  EXPECT_EQ(props->GetMediaType(reinterpret_cast<WM_MEDIA_TYPE*>(block.data()), &size), S_OK);
  return block;
}

// What a profile holds, in the units the settings dialogs show.
struct Summary {
  // The fields of a stream the profile lacks stay zero, which is also how the table below marks
  // audio-only and video-only profiles.
  DWORD audioBitrate = 0, sampleRate = 0, channels = 0;
  DWORD videoBitrate = 0;
  LONG width = 0, height = 0;
  // In units of 100 nanoseconds: 400000 is 25 frames a second, 333333 about 30.
  REFERENCE_TIME timePerFrame = 0;
  DWORD fourcc = 0;
  WORD formatTag = 0;
};

// Flattens the streams into one Summary and checks on the way that each format block agrees with
// its stream. There is room for one stream of each kind; a second video stream would overwrite the
// first.
Summary Summarise(IWMProfile* profile) {
  Summary s;
  DWORD count = 0;
  EXPECT_EQ(profile->GetStreamCount(&count), S_OK);
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IWMStreamConfig> config;
    EXPECT_EQ(profile->GetStream(i, &config), S_OK);
    DWORD bitrate = 0;
    config->GetBitrate(&bitrate);
    std::vector<BYTE> block = MediaTypeOf(config.Get());
    const auto* mt = reinterpret_cast<const WM_MEDIA_TYPE*>(block.data());
    if (mt->majortype == WMMEDIATYPE_Audio) {
      EXPECT_EQ(i, 0u) << "audio is stream 0";
      EXPECT_EQ(mt->formattype, WMFORMAT_WaveFormatEx);
      WAVEFORMATEX wf;
      std::memcpy(&wf, mt->pbFormat, sizeof(wf));
      // cbSize counts the codec bytes behind the 18-byte header, so 10 of them make a format of 28
      // bytes.
      EXPECT_EQ(mt->cbFormat, sizeof(wf) + wf.cbSize);
      s.audioBitrate = bitrate;
      s.sampleRate = wf.nSamplesPerSec;
      s.channels = wf.nChannels;
      s.formatTag = wf.wFormatTag;
      // The same rate in two units: 8000 bytes a second must go with 64000 bits.
      EXPECT_EQ(wf.nAvgBytesPerSec * 8, bitrate);
    } else {
      EXPECT_EQ(mt->majortype, WMMEDIATYPE_Video);
      EXPECT_EQ(mt->formattype, WMFORMAT_VideoInfo);
      VIDEOINFOHEADER v;
      // Copied into a local, so that the place of the format bytes within the block puts no
      // alignment demand on the reads.
      std::memcpy(&v, mt->pbFormat, sizeof(v));
      s.videoBitrate = bitrate;
      EXPECT_EQ(v.dwBitRate, bitrate);
      s.width = v.bmiHeader.biWidth;
      s.height = v.bmiHeader.biHeight;
      // The source rectangle has to cover the whole picture, with its right and bottom edges equal
      // to the width and height.
      EXPECT_EQ(v.rcSource.right, s.width);
      EXPECT_EQ(v.rcSource.bottom, s.height);
      s.timePerFrame = v.AvgTimePerFrame;
      s.fourcc = v.bmiHeader.biCompression;
    }
  }
  return s;
}

// The length from the first call counts the closing null. The string is made that long to receive
// it and is then cut by one character, so that it compares equal to a plain literal.
std::wstring Name(IWMProfile* profile) {
  DWORD length = 0;
  EXPECT_EQ(profile->GetName(nullptr, &length), S_OK);
  std::wstring name(length, L'\0');
  EXPECT_EQ(profile->GetName(name.data(), &length), S_OK);
  name.resize(length - 1);
  return name;
}

// Works like Name, but first tries a buffer one character short, which must be refused. The short
// length has its own variable because the call takes it by pointer and may change it, while the
// real save still needs the full length.
std::wstring Save(IWMProfileManager2* m, IWMProfile* profile) {
  DWORD length = 0;
  EXPECT_EQ(m->SaveProfile(profile, nullptr, &length), S_OK);
  std::wstring text(length, L'\0');
  DWORD small = length - 1;
  EXPECT_EQ(m->SaveProfile(profile, text.data(), &small), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(m->SaveProfile(profile, text.data(), &length), S_OK);
  text.resize(length - 1);
  return text;
}

// The characters of WMV1 and WMV2 with the first in the lowest byte: 0x57 is W, 0x4D is M, 0x56 is
// V, and 0x31 or 0x32 is the digit.
constexpr DWORD kWmv1 = 0x31564D57, kWmv2 = 0x32564D57;

// One expected profile: the version and index that load it, then the values Summarise should
// report. A bit rate of zero means there is no such stream, and the tests branch on that.
struct SystemCase {
  WMT_VERSION version;
  DWORD index;
  const wchar_t* name;
  DWORD audioBitrate, sampleRate, channels, videoBitrate;
  LONG width, height;
  REFERENCE_TIME timePerFrame;
};

// The rows of a version are counted against GetSystemProfileCount, so a profile added there needs
// a row here. The rates belong to the streams and need not add up to the figure in the name: the
// first row's 64000 and 320000 make 384 Kbps, but the row named 100 to 768 Kbps has 64000 and
// 250000, which make 314.
const SystemCase kSystemProfiles[] = {
    {WMT_VER_8_0, 0, L"Windows Media Video 8 for Local Area Network (384 Kbps)", 64000, 44100, 2, 320000, 320, 240, 333333},
    {WMT_VER_8_0, 1, L"Windows Media Video 8 for Local Area Network (768 Kbps)", 64000, 44100, 2, 704000, 640, 480, 333333},
    {WMT_VER_8_0, 2, L"Windows Media Video 8 for Local Area Network (100 Kbps)", 32000, 32000, 2, 68000, 320, 240, 666667},
    {WMT_VER_8_0, 3, L"Windows Media Video 8 for Dial-up Modems (56 Kbps)", 24000, 16000, 1, 32000, 160, 120, 666667},
    {WMT_VER_8_0, 4, L"Windows Media Video 8 for Dial-up Modems (28.8 Kbps)", 24000, 8000, 1, 5000, 160, 120, 1000000},
    {WMT_VER_8_0, 5, L"Windows Media Video 8 for Broadband (NTSC, 1400 Kbps)", 128000, 44100, 2, 1272000, 640, 480, 333667},
    {WMT_VER_8_0, 6, L"Windows Media Video 8 for Broadband (PAL, 1400 Kbps)", 128000, 48000, 2, 1272000, 720, 576, 400000},
    {WMT_VER_8_0, 7, L"Windows Media Video 8 for Broadband (NTSC, 700 Kbps)", 64000, 44100, 2, 636000, 352, 240, 333667},
    {WMT_VER_8_0, 8, L"Windows Media Video 8 for Broadband (PAL, 700 Kbps)", 64000, 44100, 2, 636000, 352, 288, 400000},
    {WMT_VER_8_0, 9, L"Windows Media Audio 8 for Broadband (Stereo, 128 Kbps)", 128000, 44100, 2, 0, 0, 0, 0},
    {WMT_VER_8_0, 10, L"Windows Media Audio 8 for Dial-up Modem (Mono, 28.8 Kbps)", 24000, 22050, 1, 0, 0, 0, 0},
    {WMT_VER_8_0, 11, L"Windows Media Video 8 for Local Area Network (No audio, 300 Kbps)", 0, 0, 0, 300000, 320, 240, 400000},
    {WMT_VER_7_0, 0, L"Video for Web servers (28.8 Kbps)", 24000, 8000, 1, 5000, 160, 120, 1000000},
    {WMT_VER_7_0, 1, L"Video for Web servers (56 Kbps)", 24000, 16000, 1, 32000, 176, 144, 666667},
    {WMT_VER_7_0, 2, L"Video for single-channel ISDN (64 Kbps)", 24000, 16000, 1, 40000, 176, 144, 666667},
    {WMT_VER_7_0, 3, L"Video for LAN, cable modem, or xDSL (100 to 768 Kbps)", 64000, 44100, 2, 250000, 320, 240, 333333},
    {WMT_VER_7_0, 4, L"Video for broadband NTSC (1400 Kbps)", 128000, 44100, 2, 1272000, 640, 480, 333667},
    {WMT_VER_7_0, 5, L"Audio for CD-quality transparency (Stereo, 128 Kbps)", 128000, 44100, 2, 0, 0, 0, 0},
};

// Checks the count and the index limit for both versions, then loads every row of the table. The
// chosen version is state kept in the manager, so it is set again before each row is loaded.
TEST(WmProfileManager, SystemProfilesOfBothVersions) {
  ComPtr<IWMProfileManager2> m = Manager();
  WMT_VERSION version{};
  ASSERT_EQ(m->GetSystemProfileVersion(&version), S_OK);
  // Read before any version is set, so this is the default.
  EXPECT_EQ(version, WMT_VER_8_0);
  // Version 9 cannot be selected for system profiles, although a profile loaded from text may
  // carry it, as a later test shows.
  EXPECT_EQ(m->SetSystemProfileVersion(WMT_VER_9_0), E_INVALIDARG);
  for (WMT_VERSION v : {WMT_VER_8_0, WMT_VER_7_0}) {
    ASSERT_EQ(m->SetSystemProfileVersion(v), S_OK);
    DWORD count = 0, listed = 0;
    ASSERT_EQ(m->GetSystemProfileCount(&count), S_OK);
    // Each comparison adds one for a row of this version, giving 12 for version 8 and 6 for
    // version 7.
    for (const SystemCase& c : kSystemProfiles) listed += c.version == v;
    EXPECT_EQ(count, listed);
    ComPtr<IWMProfile> none;
    // Indexes start at zero, so the count itself is the first one out of range.
    EXPECT_EQ(m->LoadSystemProfile(count, &none), E_INVALIDARG);
  }
  for (const SystemCase& c : kSystemProfiles) {
    SCOPED_TRACE(c.index);
    ASSERT_EQ(m->SetSystemProfileVersion(c.version), S_OK);
    ComPtr<IWMProfile> p;
    ASSERT_EQ(m->LoadSystemProfile(c.index, &p), S_OK);
    EXPECT_EQ(Name(p.Get()), c.name);
    WMT_VERSION pv{};
    p->GetVersion(&pv);
    EXPECT_EQ(pv, c.version);
    const Summary s = Summarise(p.Get());
    EXPECT_EQ(s.audioBitrate, c.audioBitrate);
    EXPECT_EQ(s.sampleRate, c.sampleRate);
    EXPECT_EQ(s.channels, c.channels);
    EXPECT_EQ(s.videoBitrate, c.videoBitrate);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.timePerFrame, c.timePerFrame);
    // An audio-only profile leaves the code at zero, so there is no codec to compare.
    if (c.videoBitrate) {
      EXPECT_EQ(s.fourcc, c.version == WMT_VER_7_0 ? kWmv1 : kWmv2);
    }
    if (c.audioBitrate) {
      EXPECT_EQ(s.formatTag, WAVE_FORMAT_WMAUDIO2);
    }

    // Saved as text and read back, the profile is the same.
    ComPtr<IWMProfile> again;
    // The string returned by Save is a temporary that lives until the end of the full expression,
    // long enough for the call that reads its c_str().
    ASSERT_EQ(m->LoadProfileByData(Save(m.Get(), p.Get()).c_str(), &again), S_OK);
    EXPECT_EQ(Name(again.Get()), c.name);
    const Summary t = Summarise(again.Get());
    EXPECT_EQ(std::memcmp(&s, &t, sizeof(s)), 0);
  }
}

// Each system profile's values are ones FFmpeg's encoders take: ASF files
// written with them (one ffmpeg run) read back with the same size, rate and
// channels.
TEST(WmProfileManager, SystemProfilesEncodeWithFfmpeg) {
  // Inputs and outputs are gathered apart because ffmpeg expects its inputs before the output
  // files. The counter numbers the inputs in the order they are added, so that -map names the
  // right one; a profile with both streams takes two numbers, video first.
  std::string inputs;
  std::vector<std::string> outputs;
  std::vector<std::string> paths;
  int input = 0;
  char buf[512];
  for (const SystemCase& c : kSystemProfiles) {
    if (c.videoBitrate) {
      // The frame rate is the inverse of the frame time: 10000000/400000 is 25 frames a second.
      // Passing the fraction avoids rounding it here for times such as 333667, which give no whole
      // rate.
      std::snprintf(buf, sizeof buf, "-f lavfi -i testsrc=size=%ldx%ld:rate=10000000/%lld:duration=0.2 ",
                    static_cast<long>(c.width), static_cast<long>(c.height),
                    static_cast<long long>(c.timePerFrame));
      inputs += buf;
      std::snprintf(buf, sizeof buf, "-map %d -c:v %s -b:v %u", input++,
                    c.version == WMT_VER_7_0 ? "wmv1" : "wmv2", c.videoBitrate);
      outputs = zt_test::Concat({outputs, zt_test::Words(buf)});
    }
    if (c.audioBitrate) {
      std::snprintf(buf, sizeof buf, "-f lavfi -i sine=sample_rate=%u:duration=0.2 ", c.sampleRate);
      inputs += buf;
      std::snprintf(buf, sizeof buf, "-map %d -c:a wmav2 -b:a %u -ac %u", input++, c.audioBitrate,
                    c.channels);
      outputs = zt_test::Concat({outputs, zt_test::Words(buf)});
    }
    // The high half of a version is its number, so 589824 shifted by 16 is 9. With it in the name,
    // index 0 of version 7 and index 0 of version 8 get separate files.
    paths.push_back(zt_media::MediaDir() + "/profile-" + std::to_string(c.version >> 16) + "-" +
                    std::to_string(c.index) + ".wmv");
    // In ffmpeg, output options apply to the next file name, so the name has to close each
    // profile's group of options.
    outputs = zt_test::Concat({outputs, {"-f", "asf", paths.back()}});
  }
  const auto made = zt_test::RunProgram(
      zt_test::Concat({{"ffmpeg", "-nostdin", "-y", "-v", "error"}, zt_test::Words(inputs), outputs}));
  ASSERT_TRUE(made.Ok()) << made.err;
  // The paths were added in table order, one for each row, so one index serves both.
  for (size_t i = 0; i < std::size(kSystemProfiles); ++i) {
    const SystemCase& c = kSystemProfiles[i];
    SCOPED_TRACE(paths[i]);
    const auto probe = zt_test::Ffprobe(paths[i], "", "stream=codec_type,width,height,sample_rate,channels");
    ASSERT_TRUE(probe.Ok()) << probe.err;
    // The expected text has one line for each stream, video first because it was mapped first. A
    // profile with a single stream gives a single line.
    std::string want;
    if (c.videoBitrate) want += "video," + std::to_string(c.width) + "," + std::to_string(c.height) + "\n";
    if (c.audioBitrate) want += "audio," + std::to_string(c.sampleRate) + "," + std::to_string(c.channels) + "\n";
    EXPECT_EQ(probe.out, want);
  }
}

// Every audio format the codec lists offer is one FFmpeg's encoder takes.
TEST(WmProfileManager, AudioFormatsEncodeWithFfmpeg) {
  // A single 48000 Hz tone is the input for every format, and -ar and -ac convert it to the rate
  // and channels of each output. Only the result of the whole run is checked, not the files.
  ComPtr<IWMProfileManager2> m = Manager();
  ComPtr<IWMCodecInfo2> info;
  ASSERT_EQ(m->QueryInterface(IID_PPV_ARGS(&info)), S_OK);
  // Indexed by codec, so the order must be that of the audio codec list, which has V1 before V2.
  const char* encoders[] = {"wmav1", "wmav2"};
  std::vector<std::string> cmd =
      zt_test::Words("ffmpeg -nostdin -y -v error -f lavfi -i sine=sample_rate=48000:duration=0.2");
  for (DWORD codec = 0; codec < 2; ++codec) {
    DWORD formats = 0;
    ASSERT_EQ(info->GetCodecFormatCount(WMMEDIATYPE_Audio, codec, &formats), S_OK);
    for (DWORD f = 0; f < formats; ++f) {
      ComPtr<IWMStreamConfig> config;
      ASSERT_EQ(info->GetCodecFormat(WMMEDIATYPE_Audio, codec, f, &config), S_OK);
      DWORD bitrate = 0;
      config->GetBitrate(&bitrate);
      std::vector<BYTE> block = MediaTypeOf(config.Get());
      WAVEFORMATEX wf;
      std::memcpy(&wf, reinterpret_cast<const WM_MEDIA_TYPE*>(block.data())->pbFormat, sizeof(wf));
      char args[256];
      std::snprintf(args, sizeof args, "-c:a %s -b:a %u -ar %u -ac %u -f asf", encoders[codec],
                    bitrate, wf.nSamplesPerSec, wf.nChannels);
      cmd = zt_test::Concat({cmd, zt_test::Words(args),
                             {zt_media::MediaDir() + "/format-" + encoders[codec] + "-" + std::to_string(f) + ".wma"}});
    }
  }
  const auto made = zt_test::RunProgram(cmd);
  EXPECT_TRUE(made.Ok()) << made.err;
}

// Walks both codec lists by index and compares them with the table. Entry i of the names and entry
// i of the subtypes describe the same codec, so the two lists must be kept in step.
TEST(WmProfileManager, CodecListsOfferTheWindowsMediaEncoders) {
  ComPtr<IWMProfileManager2> m = Manager();
  ComPtr<IWMCodecInfo2> info;
  ASSERT_EQ(m->QueryInterface(IID_PPV_ARGS(&info)), S_OK);
  struct {
    const GUID* type;
    std::vector<std::wstring> names;
    std::vector<GUID> subtypes;
    // The count for each codec, not for the whole type: both audio codecs offer 12.
    DWORD formats;
  } cases[] = {
      {&WMMEDIATYPE_Video, {L"Windows Media Video 7", L"Windows Media Video 8"},
       {WMMEDIASUBTYPE_WMV1, WMMEDIASUBTYPE_WMV2}, 1},
      {&WMMEDIATYPE_Audio, {L"Windows Media Audio V1", L"Windows Media Audio V2"},
       {WMMEDIASUBTYPE_MSAUDIO1, WMMEDIASUBTYPE_WMAudioV2}, 12},
  };
  for (const auto& c : cases) {
    DWORD count = 0;
    ASSERT_EQ(info->GetCodecInfoCount(*c.type, &count), S_OK);
    ASSERT_EQ(count, c.names.size());
    for (DWORD i = 0; i < count; ++i) {
      WCHAR name[64];
      // Goes in as the buffer's capacity in characters. It is set afresh in each round, so a
      // length written back by one call cannot limit the next.
      DWORD length = 64;
      ASSERT_EQ(info->GetCodecName(*c.type, i, name, &length), S_OK);
      EXPECT_EQ(std::wstring(name), c.names[i]);
      DWORD formats = 0;
      ASSERT_EQ(info->GetCodecFormatCount(*c.type, i, &formats), S_OK);
      EXPECT_EQ(formats, c.formats);
      ComPtr<IWMStreamConfig> config;
      ASSERT_EQ(info->GetCodecFormat(*c.type, i, 0, &config), S_OK);
      std::vector<BYTE> block = MediaTypeOf(config.Get());
      EXPECT_EQ(reinterpret_cast<const WM_MEDIA_TYPE*>(block.data())->subtype, c.subtypes[i]);
      // One past the end: with 12 formats the last valid index is 11.
      EXPECT_EQ(info->GetCodecFormat(*c.type, i, formats, &config), E_INVALIDARG);
    }
    // Here count is both the bad index and the place for the result. The index is passed by value,
    // so the call still sees the old count.
    EXPECT_EQ(info->GetCodecFormatCount(*c.type, count, &count), E_INVALIDARG);
  }
  // An audio format's description and configuration agree.
  ComPtr<IWMStreamConfig> config;
  WCHAR desc[64];
  DWORD length = 64;
  // Codec 1 is V2 and format 4 is its fifth format. One call returns both the text and the
  // configuration, so the 64 kbps in the text can be held against the bit rate of 64000.
  ASSERT_EQ(info->GetCodecFormatDesc(WMMEDIATYPE_Audio, 1, 4, &config, desc, &length), S_OK);
  EXPECT_EQ(std::wstring(desc), L"64 kbps, 44 kHz, stereo");
  DWORD bitrate = 0;
  config->GetBitrate(&bitrate);
  EXPECT_EQ(bitrate, 64000u);
  DWORD n = 0;
  // A type that is neither audio nor video is an error, not an empty list.
  EXPECT_EQ(info->GetCodecInfoCount(GUID_NULL, &n), E_INVALIDARG);
}

// A ".prx" file as a UTF-16 little-endian text with its byte-order mark.
std::string Utf16File(const std::string& text) {
  std::string bytes = "\xFF\xFE";
  for (char ch : text) {
    bytes += ch;
    // The zero high byte makes correct UTF-16 only for ASCII text: 'A' becomes 41 00. It is added
    // as a character because an empty string literal would add nothing.
    bytes += '\0';
  }
  return bytes;
}

// The first part loads the same profile from UTF-16 and from plain bytes and expects the same
// values both times. The second part follows one edit from a stream copy into the profile and
// through its text form.
TEST(WmProfileManager, LoadsAProfileFileAndWritesItsChangesBack) {
  ComPtr<IWMProfileManager2> m = Manager();
  const std::string file = Utf16File(kOwnWmProfile);
  for (const std::string& bytes : {file, std::string(kOwnWmProfile)}) {
    const std::wstring text =
        ZtWmProfileTextFromBytes(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size());
    ComPtr<IWMProfile> p;
    ASSERT_EQ(m->LoadProfileByData(text.c_str(), &p), S_OK);
    EXPECT_EQ(Name(p.Get()), L"Stop motion 25");
    WMT_VERSION v{};
    p->GetVersion(&v);
    EXPECT_EQ(v, WMT_VER_9_0);
    const Summary s = Summarise(p.Get());
    EXPECT_EQ(s.audioBitrate, 48000u);
    EXPECT_EQ(s.sampleRate, 44100u);
    EXPECT_EQ(s.channels, 2u);
    EXPECT_EQ(s.videoBitrate, 500000u);
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 480);
    EXPECT_EQ(s.timePerFrame, 400000);
    EXPECT_EQ(s.fourcc, kWmv2);
  }

  // A changed video bit rate and key-frame spacing survive ReconfigStream,
  // saving and loading; the codec bytes of the audio format too.
  ComPtr<IWMProfile> p;
  const std::wstring text =
      ZtWmProfileTextFromBytes(reinterpret_cast<const BYTE*>(kOwnWmProfile), sizeof kOwnWmProfile);
  ASSERT_EQ(m->LoadProfileByData(text.c_str(), &p), S_OK);
  ComPtr<IWMStreamConfig> video;
  ASSERT_EQ(p->GetStream(1, &video), S_OK);
  ASSERT_EQ(video->SetBitrate(300000), S_OK);
  ComPtr<IWMVideoMediaProps> vprops;
  ASSERT_EQ(video->QueryInterface(IID_PPV_ARGS(&vprops)), S_OK);
  LONGLONG spacing = 0;
  vprops->GetMaxKeyFrameSpacing(&spacing);
  // In units of 100 nanoseconds, so this is 5 seconds; the next step changes it to 2.
  EXPECT_EQ(spacing, 50000000);
  ASSERT_EQ(vprops->SetMaxKeyFrameSpacing(20000000), S_OK);
  DWORD quality = 0;
  vprops->GetQuality(&quality);
  EXPECT_EQ(quality, 90u);
  ComPtr<IWMStreamConfig> audio;
  ASSERT_EQ(p->GetStream(0, &audio), S_OK);
  ComPtr<IWMVideoMediaProps> none;
  // The video properties belong to video streams only, so an audio stream has to refuse the
  // interface.
  EXPECT_EQ(audio->QueryInterface(IID_PPV_ARGS(&none)), E_NOINTERFACE);
  {
    ComPtr<IWMStreamConfig> untouched;
    p->GetStream(1, &untouched);
    DWORD bitrate = 0;
    untouched->GetBitrate(&bitrate);
    EXPECT_EQ(bitrate, 500000u) << "a stream copy changes nothing before ReconfigStream";
  }
  // Until this call the edits exist only in the stream copy, so it has to come before Save.
  ASSERT_EQ(p->ReconfigStream(video.Get()), S_OK);
  ComPtr<IWMProfile> again;
  ASSERT_EQ(m->LoadProfileByData(Save(m.Get(), p.Get()).c_str(), &again), S_OK);
  ComPtr<IWMStreamConfig> v2;
  ASSERT_EQ(again->GetStream(1, &v2), S_OK);
  DWORD bitrate = 0;
  v2->GetBitrate(&bitrate);
  EXPECT_EQ(bitrate, 300000u);
  ComPtr<IWMVideoMediaProps> vprops2;
  ASSERT_EQ(v2->QueryInterface(IID_PPV_ARGS(&vprops2)), S_OK);
  vprops2->GetMaxKeyFrameSpacing(&spacing);
  EXPECT_EQ(spacing, 20000000);
  ComPtr<IWMStreamConfig> a2;
  ASSERT_EQ(again->GetStream(0, &a2), S_OK);
  // 18 bytes of WAVEFORMATEX and 10 codec bytes, which the profile text holds as the 20 hex digits
  // of codecdata.
  EXPECT_EQ(MediaTypeOf(a2.Get()).size(), sizeof(WM_MEDIA_TYPE) + 18 + 10);
  const std::vector<BYTE> before = MediaTypeOf(audio.Get()), after = MediaTypeOf(a2.Get());
  // The comparison starts behind the WM_MEDIA_TYPE because that part contains pbFormat, an address
  // that differs between the two blocks.
  EXPECT_EQ(std::memcmp(before.data() + sizeof(WM_MEDIA_TYPE), after.data() + sizeof(WM_MEDIA_TYPE), 28), 0);
}

// Changes the first match only. A text without a match fails the test, since the case would
// otherwise be the unchanged profile, which loads.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(WmProfileManager, RefusesMalformedProfileText) {
  ComPtr<IWMProfileManager2> m = Manager();
  const std::string prx = kOwnWmProfile;
  // The Replace cases change one spot in a text that loads in the test above, so a refusal comes
  // from that change. Some values lie just past a limit: quality 101 is above 100, and stream
  // number 64 is above the 63 that ASF allows. The bit rate 99999999999 does not fit in a DWORD.
  const std::string cases[] = {
      "",
      "not a profile",
      prx.substr(0, prx.size() / 2),                                          // cut short
      Replace(prx, "<profile ", "<profiles "),                                 // wrong root
      Replace(prx, "</profile>", "</profile><profile/>"),                      // two roots
      "<profile version=\"589824\" name=\"empty\"></profile>",                  // no streams
      Replace(prx, "version=\"589824\"", "version=\"x\""),
      Replace(prx, "streamnumber=\"2\"", "streamnumber=\"1\""),                // number twice
      Replace(prx, "streamnumber=\"2\"", "streamnumber=\"64\""),
      Replace(prx, "bitrate=\"500000\"", "bitrate=\"-5\""),
      Replace(prx, "bitrate=\"48000\"", "bitrate=\"99999999999\""),
      Replace(prx, "{73647561-0000-0010-8000-00AA00389B71}", "{73647561-0000}"),
      Replace(prx, "{73646976-0000-0010-8000-00AA00389B71}", "{73747874-0000-0010-8000-00AA00389B71}"),
      Replace(prx, "<waveformatex", "<waveformat"),
      Replace(prx, "nChannels=\"2\"", "nChannels=\"0\""),
      Replace(prx, "codecdata=\"008800000F0000000000\"", "codecdata=\"0G\""),
      Replace(prx, "biwidth=\"640\"", "biwidth=\"-640\""),
      Replace(prx, "<bitmapinfoheader", "<bitmapheader"),
      Replace(prx, "quality=\"90\"", "quality=\"101\""),
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c.substr(0, 60));
    ComPtr<IWMProfile> p;
    const std::wstring text = ZtWmProfileTextFromBytes(reinterpret_cast<const BYTE*>(c.data()), c.size());
    EXPECT_EQ(m->LoadProfileByData(text.c_str(), &p), NS_E_INVALID_PROFILE);
    // A refusal must leave the result null, so that no half-read profile reaches the caller.
    EXPECT_EQ(p.Get(), nullptr);
  }
  ComPtr<IWMProfile> p;
  // A null text is a wrong call and has its own code, while an empty text counts as an invalid
  // profile.
  EXPECT_EQ(m->LoadProfileByData(nullptr, &p), E_POINTER);
}

}  // namespace

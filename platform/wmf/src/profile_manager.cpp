// The profile manager: system profiles of versions 7.0 and 8.0, profiles by
// text, and the codec information of the Windows Media encoders at hand.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "wm_internal.h"

namespace wmf_detail {
namespace {

// One system profile (FFmpeg's WMA encoders need 24000 bit/s at least): audio bit rate 0 means no audio stream, video bit
// rate 0 no video stream. Audio is stream 1 (index 0), video stream 2.
struct SystemProfile {
  const wchar_t* name;
  const wchar_t* description;
  DWORD audioBitrate;
  DWORD sampleRate;
  WORD channels;
  DWORD videoBitrate;
  LONG width;
  LONG height;
  // In units of 100 ns: 10,000,000 / 30 gives 333333 for 30 frames per second.
  REFERENCE_TIME timePerFrame;
};

// The position here is the index LoadSystemProfile takes, so reordering entries changes which
// profile an index names. Where an entry has both streams, their bit rates add up to the rate in
// the name, as 64000 + 320000 does for 384 Kbps; the 28.8 Kbps entry comes to 29000, as its audio
// alone takes 24000.
constexpr SystemProfile kVersion8[] = {
    {L"Windows Media Video 8 for Local Area Network (384 Kbps)",
     L"Video and audio for local area networks, 320 x 240 at 30 frames per second.", 64000, 44100, 2,
     320000, 320, 240, 333333},
    {L"Windows Media Video 8 for Local Area Network (768 Kbps)",
     L"Video and audio for local area networks, 640 x 480 at 30 frames per second.", 64000, 44100, 2,
     704000, 640, 480, 333333},
    {L"Windows Media Video 8 for Local Area Network (100 Kbps)",
     L"Video and audio for local area networks, 320 x 240 at 15 frames per second.", 32000, 32000, 2,
     68000, 320, 240, 666667},
    {L"Windows Media Video 8 for Dial-up Modems (56 Kbps)",
     L"Video and audio for dial-up modems, 160 x 120 at 15 frames per second.", 24000, 16000, 1,
     32000, 160, 120, 666667},
    {L"Windows Media Video 8 for Dial-up Modems (28.8 Kbps)",
     L"Video and audio for slow dial-up modems, 160 x 120 at 10 frames per second.", 24000, 8000, 1,
     5000, 160, 120, 1000000},
    {L"Windows Media Video 8 for Broadband (NTSC, 1400 Kbps)",
     L"Video and audio for broadband, 640 x 480 at 29.97 frames per second.", 128000, 44100, 2,
     1272000, 640, 480, 333667},
    {L"Windows Media Video 8 for Broadband (PAL, 1400 Kbps)",
     L"Video and audio for broadband, 720 x 576 at 25 frames per second.", 128000, 48000, 2,
     1272000, 720, 576, 400000},
    {L"Windows Media Video 8 for Broadband (NTSC, 700 Kbps)",
     L"Video and audio for broadband, 352 x 240 at 29.97 frames per second.", 64000, 44100, 2,
     636000, 352, 240, 333667},
    {L"Windows Media Video 8 for Broadband (PAL, 700 Kbps)",
     L"Video and audio for broadband, 352 x 288 at 25 frames per second.", 64000, 44100, 2, 636000,
     352, 288, 400000},
    {L"Windows Media Audio 8 for Broadband (Stereo, 128 Kbps)",
     L"Audio only, CD quality.", 128000, 44100, 2, 0, 0, 0, 0},
    {L"Windows Media Audio 8 for Dial-up Modem (Mono, 28.8 Kbps)",
     L"Audio only, voice quality.", 24000, 22050, 1, 0, 0, 0, 0},
    {L"Windows Media Video 8 for Local Area Network (No audio, 300 Kbps)",
     L"Video only, 320 x 240 at 25 frames per second.", 0, 0, 0, 300000, 320, 240, 400000},
};

// Has its own index numbering, used while the manager's version is 7.0.
constexpr SystemProfile kVersion7[] = {
    {L"Video for Web servers (28.8 Kbps)", L"Video and audio for 28.8 Kbps modems.", 24000, 8000, 1,
     5000, 160, 120, 1000000},
    {L"Video for Web servers (56 Kbps)", L"Video and audio for 56 Kbps modems.", 24000, 16000, 1,
     32000, 176, 144, 666667},
    {L"Video for single-channel ISDN (64 Kbps)", L"Video and audio for single-channel ISDN.", 24000,
     16000, 1, 40000, 176, 144, 666667},
    {L"Video for LAN, cable modem, or xDSL (100 to 768 Kbps)",
     L"Video and audio for fast connections, 320 x 240 at 30 frames per second.", 64000, 44100, 2,
     250000, 320, 240, 333333},
    {L"Video for broadband NTSC (1400 Kbps)",
     L"Video and audio for broadband, 640 x 480 at 29.97 frames per second.", 128000, 44100, 2,
     1272000, 640, 480, 333667},
    {L"Audio for CD-quality transparency (Stereo, 128 Kbps)", L"Audio only, CD quality.", 128000,
     44100, 2, 0, 0, 0, 0},
};

struct Codec {
  const char* encoder;  // FFmpeg's encoder name
  const wchar_t* name;
  // A pointer lets the constexpr tables refer to a GUID without needing its value at compile time.
  const GUID* subtype;
  DWORD tag;  // FOURCC (video) or format tag (audio)
};
// MakeSystemProfile picks from this table by position, so the order must stay. A tag holds its
// first letter in the lowest byte: 0x32564D57 is "WMV2".
constexpr Codec kVideoCodecs[] = {
    {"wmv1", L"Windows Media Video 7", &WMMEDIASUBTYPE_WMV1, 0x31564D57},
    {"wmv2", L"Windows Media Video 8", &WMMEDIASUBTYPE_WMV2, 0x32564D57},
};
// Entry 1 serves the audio of the system profiles of both versions, so its position matters too.
constexpr Codec kAudioCodecs[] = {
    {"wmav1", L"Windows Media Audio V1", &WMMEDIASUBTYPE_MSAUDIO1, WAVE_FORMAT_MSAUDIO1},
    {"wmav2", L"Windows Media Audio V2", &WMMEDIASUBTYPE_WMAudioV2, WAVE_FORMAT_WMAUDIO2},
};

struct AudioFormat {
  DWORD bitrate;
  DWORD sampleRate;
  WORD channels;
};
// The position is the format number that GetCodecFormat takes, and the one list serves both audio
// codecs.
constexpr AudioFormat kAudioFormats[] = {
    {192000, 48000, 2}, {160000, 44100, 2}, {128000, 44100, 2}, {96000, 44100, 2},
    {64000, 44100, 2},  {48000, 44100, 2},  {32000, 44100, 2},  {32000, 32000, 2},
    {32000, 22050, 2},  {24000, 22050, 1},  {24000, 16000, 1},  {24000, 8000, 1},
};

// The codecs of a table whose FFmpeg encoder is present.
template <size_t N>
std::vector<const Codec*> Present(const Codec (&table)[N]) {
  // The result keeps the table's order without gaps, so a codec's index is its place among the
  // encoders present: without wmv1, wmv2 becomes video codec 0. The pointers refer to static
  // tables and stay valid.
  std::vector<const Codec*> out;
  for (const Codec& c : table)
    if (avcodec_find_encoder_by_name(c.encoder)) out.push_back(&c);
  return out;
}
const std::vector<const Codec*>& VideoCodecs() {
  // Built at the first call and then kept, so codec indexes do not move while the process runs.
  // C++ makes the initialisation of a local static thread-safe.
  static const std::vector<const Codec*> codecs = Present(kVideoCodecs);
  return codecs;
}
const std::vector<const Codec*>& AudioCodecs() {
  static const std::vector<const Codec*> codecs = Present(kAudioCodecs);
  return codecs;
}

// The rate must not be 0, since the packet size is divided by it. For 64000 bit/s at 44100 Hz,
// nAvgBytesPerSec is 8000 and nBlockAlign is 64000 * 2048 / 8 / 44100 = 371, rounded down.
WmStream AudioStream(WORD number, const Codec& codec, DWORD bitrate, DWORD rate, WORD channels) {
  WmStream s;
  s.majortype = WMMEDIATYPE_Audio;
  s.number = number;
  s.name = L"Audio Stream";
  s.connection = L"Audio" + std::to_wstring(number);
  s.bitrate = bitrate;
  // In milliseconds, so three seconds; VideoStream uses five.
  s.bufferWindow = 3000;
  s.subtype = *codec.subtype;
  s.fixedSize = TRUE;
  WAVEFORMATEX wf{};
  wf.wFormatTag = static_cast<WORD>(codec.tag);
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  wf.nAvgBytesPerSec = bitrate / 8;
  // One packet holds 2048 samples of every channel.
  wf.nBlockAlign = static_cast<WORD>(static_cast<unsigned long long>(bitrate) * 2048 / 8 / rate);
  wf.wBitsPerSample = 16;
  wf.cbSize = 10;  // the codec's extra bytes: left zero, the encoder fills its own
  // fixedSize is set, so the sample size has to equal the size of one packet.
  s.sampleSize = wf.nBlockAlign;
  s.formattype = WMFORMAT_WaveFormatEx;
  // Makes room for the structure and its extra bytes, all zero; the copy then covers only the
  // structure in front.
  s.format.assign(sizeof(wf) + wf.cbSize, 0);
  std::memcpy(s.format.data(), &wf, sizeof(wf));
  return s;
}

// The format is a bare VIDEOINFOHEADER with no extra bytes, and the stream and the header take
// their bit rate from the same argument.
WmStream VideoStream(WORD number, const Codec& codec, DWORD bitrate, LONG width, LONG height,
                     REFERENCE_TIME timePerFrame) {
  WmStream s;
  s.majortype = WMMEDIATYPE_Video;
  s.number = number;
  s.name = L"Video Stream";
  s.connection = L"Video" + std::to_wstring(number);
  s.bitrate = bitrate;
  s.bufferWindow = 5000;
  s.maxKeyFrameSpacing = 80000000;  // 8 s
  s.quality = 75;
  s.subtype = *codec.subtype;
  s.temporalCompression = TRUE;
  VIDEOINFOHEADER v{};
  // Source and target both cover the whole frame, so no cropping or scaling is asked for.
  v.rcSource = RECT{0, 0, width, height};
  v.rcTarget = v.rcSource;
  v.dwBitRate = bitrate;
  v.AvgTimePerFrame = timePerFrame;
  v.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  v.bmiHeader.biWidth = width;
  v.bmiHeader.biHeight = height;
  v.bmiHeader.biPlanes = 1;
  v.bmiHeader.biBitCount = 24;
  v.bmiHeader.biCompression = codec.tag;
  s.formattype = WMFORMAT_VideoInfo;
  s.format.resize(sizeof(v));
  std::memcpy(s.format.data(), &v, sizeof(v));
  return s;
}

// The codecs come straight from the tables and not from the lists of encoders present, so a system
// profile loads even where FFmpeg lacks its encoder.
WmProfileData MakeSystemProfile(const SystemProfile& p, WMT_VERSION version) {
  // Version 8.0 profiles use the version-8 video codec, 7.0 the version-7 one.
  const Codec& video = kVideoCodecs[version == WMT_VER_7_0 ? 0 : 1];
  const Codec& audio = kAudioCodecs[1];
  WmProfileData d;
  d.version = version;
  d.name = p.name;
  d.description = p.description;
  // The stream numbers are fixed, not counted: a video-only profile has its single stream at index
  // 0 under number 2.
  if (p.audioBitrate) d.streams.push_back(AudioStream(1, audio, p.audioBitrate, p.sampleRate, p.channels));
  if (p.videoBitrate)
    d.streams.push_back(VideoStream(2, video, p.videoBitrate, p.width, p.height, p.timePerFrame));
  return d;
}

// For any other type it returns false and leaves video as it was, so callers give up before using
// the flag.
bool IsMediaType(REFGUID type, bool* video) {
  if (type == WMMEDIATYPE_Video) *video = true;
  else if (type == WMMEDIATYPE_Audio) *video = false;
  else return false;
  return true;
}

// Joins two interfaces in one object. The system profile methods depend on version_, which selects
// a table; the codec methods ignore it and work on the lists of encoders present.
// GetCodecFormatCount checks codec indexes for the other codec methods, which reach it through
// CheckFormat.
class ProfileManager final : public WmObject<IWMProfileManager2, IWMCodecInfo2> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    using Manager = IWMProfileManager2;
    using Codecs = IWMCodecInfo2;
    // Each older interface is answered through the newer one that extends it, and IUnknown through
    // the manager side alone, since two bases would otherwise offer two different IUnknown
    // pointers.
    return ZtQueryInterfaceFor<ZtVia<IUnknown, Manager>, ZtVia<IWMProfileManager, Manager>, Manager,
                               ZtVia<IWMCodecInfo, Codecs>, Codecs>(this, iid, object);
  }

  // The result is set to null before parsing, so a refused text does not leave the caller with an
  // old pointer. The text is narrowed because ParseProfileText takes UTF-8.
  HRESULT STDMETHODCALLTYPE LoadProfileByData(LPCWSTR text, IWMProfile** profile) override {
    if (!text || !profile) return E_POINTER;
    *profile = nullptr;
    WmProfileData d;
    if (!ParseProfileText(Narrow(text), &d)) return NS_E_INVALID_PROFILE;
    *profile = NewProfile(std::move(d));
    return S_OK;
  }
  // ProfileOf gives null for a null pointer or another class of profile, and both are refused. The
  // text is built anew on each call, so changing the profile between asking for the length and
  // fetching the text can change the length.
  HRESULT STDMETHODCALLTYPE SaveProfile(IWMProfile* profile, WCHAR* text, DWORD* length) override {
    const WmProfileData* d = ProfileOf(profile);
    if (!d) return E_INVALIDARG;
    return CopyText(Widen(WriteProfileText(*d)), text, length);
  }
  HRESULT STDMETHODCALLTYPE GetSystemProfileCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(version_ == WMT_VER_7_0 ? std::size(kVersion7) : std::size(kVersion8));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE LoadSystemProfile(DWORD index, IWMProfile** profile) override {
    if (!profile) return E_POINTER;
    *profile = nullptr;
    // The table and its size must follow the same version test, or the index check would not fit
    // the table.
    const SystemProfile* table = version_ == WMT_VER_7_0 ? kVersion7 : kVersion8;
    const size_t n = version_ == WMT_VER_7_0 ? std::size(kVersion7) : std::size(kVersion8);
    if (index >= n) return E_INVALIDARG;
    *profile = NewProfile(MakeSystemProfile(table[index], version_));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSystemProfileVersion(WMT_VERSION* version) override {
    return GiveValue(version, version_);
  }
  HRESULT STDMETHODCALLTYPE SetSystemProfileVersion(WMT_VERSION version) override {
    if (version != WMT_VER_7_0 && version != WMT_VER_8_0) return E_INVALIDARG;
    // Only later calls are affected; a profile already loaded holds its own data and version.
    version_ = version;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCodecInfoCount(REFGUID type, DWORD* count) override {
    bool video = false;
    if (!count) return E_POINTER;
    if (!IsMediaType(type, &video)) return E_INVALIDARG;
    *count = static_cast<DWORD>((video ? VideoCodecs() : AudioCodecs()).size());
    return S_OK;
  }
  // The codec index is checked against the same list that GetCodecInfoCount counts. A video codec
  // has one format, an audio codec the 12 of kAudioFormats.
  HRESULT STDMETHODCALLTYPE GetCodecFormatCount(REFGUID type, DWORD codec, DWORD* count) override {
    bool video = false;
    if (!count) return E_POINTER;
    if (!IsMediaType(type, &video) || codec >= (video ? VideoCodecs() : AudioCodecs()).size())
      return E_INVALIDARG;
    *count = video ? 1 : static_cast<DWORD>(std::size(kAudioFormats));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCodecFormat(REFGUID type, DWORD codec, DWORD format,
                                           IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    // Once this passes, both indexes are in range and the type is audio or video, so the lookups
    // need no further tests and the else branch means audio.
    const HRESULT hr = CheckFormat(type, codec, format);
    if (FAILED(hr)) return hr;
    if (type == WMMEDIATYPE_Video) {
      *config = NewStreamConfig(VideoStream(1, *VideoCodecs()[codec], 250000, 320, 240, 333333));
    } else {
      const AudioFormat& f = kAudioFormats[format];
      *config = NewStreamConfig(AudioStream(1, *AudioCodecs()[codec], f.bitrate, f.sampleRate, f.channels));
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCodecName(REFGUID type, DWORD codec, WCHAR* name,
                                         DWORD* length) override {
    // Each codec has a format 0, so passing 0 checks just the type and the codec.
    const HRESULT hr = CheckFormat(type, codec, 0);
    if (FAILED(hr)) return hr;
    const Codec* c = (type == WMMEDIATYPE_Video ? VideoCodecs() : AudioCodecs())[codec];
    return CopyText(c->name, name, length);
  }
  // The text comes first and the config is made only if CopyText succeeds, so a failed copy leaves
  // no object to release. A null config asks for the text alone.
  HRESULT STDMETHODCALLTYPE GetCodecFormatDesc(REFGUID type, DWORD codec, DWORD format,
                                               IWMStreamConfig** config, WCHAR* text,
                                               DWORD* length) override {
    if (!length) return E_POINTER;
    HRESULT hr = CheckFormat(type, codec, format);
    if (FAILED(hr)) return hr;
    std::wstring desc;
    if (type == WMMEDIATYPE_Video) {
      // Must match the fixed size and frame time that GetCodecFormat passes to VideoStream.
      desc = L"320 x 240, 30 fps";
    } else {
      const AudioFormat& f = kAudioFormats[format];
      // Integer division drops the fraction, so 44100 Hz shows as 44 kHz. The longest text, "192
      // kbps, 48 kHz, stereo", has 24 characters and fits.
      wchar_t buffer[64];
      std::swprintf(buffer, std::size(buffer), L"%u kbps, %u kHz, %ls", f.bitrate / 1000,
                    f.sampleRate / 1000, f.channels == 2 ? L"stereo" : L"mono");
      desc = buffer;
    }
    hr = CopyText(desc, text, length);
    if (FAILED(hr)) return hr;
    if (config) return GetCodecFormat(type, codec, format, config);
    return S_OK;
  }

 private:
  // S_OK when the media type, the codec and its format are on the lists.
  HRESULT CheckFormat(REFGUID type, DWORD codec, DWORD format) {
    // GetCodecFormatCount already checks the type and the codec, so only the format is left to
    // compare: 12 audio formats allow 0 to 11.
    DWORD count = 0;
    const HRESULT hr = GetCodecFormatCount(type, codec, &count);
    if (FAILED(hr)) return hr;
    return format < count ? S_OK : E_INVALIDARG;
  }

  WMT_VERSION version_ = WMT_VER_8_0;
};

}  // namespace
}  // namespace wmf_detail

// Each call makes a separate manager that starts at version 8.0, so a version set on one does not
// affect another.
HRESULT WMCreateProfileManager(IWMProfileManager** manager) {
  if (!manager) return E_POINTER;
  *manager = new wmf_detail::ProfileManager();
  return S_OK;
}

// Bytes are UTF-8 when they start with the UTF-8 mark, or with '<' not followed by a zero byte;
// anything else is taken as UTF-16 little-endian, where '<' is followed by zero. Null gives an
// empty string.
std::wstring ZtWmProfileTextFromBytes(const BYTE* bytes, size_t size) {
  if (!bytes) return {};
  if (size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes += 3;
    size -= 3;
  } else if (size < 1 || bytes[0] != '<' || (size >= 2 && bytes[1] == 0)) {
    // UTF-16 little-endian, surrogate pairs joined.
    size_t i = (size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) ? 2 : 0;
    std::wstring out;
    // A unit needs two bytes, so an odd last byte is ignored.
    while (i + 1 < size) {
      char32_t u = static_cast<char32_t>(bytes[i] | bytes[i + 1] << 8);
      i += 2;
      // A zero unit ends the text, so whatever follows a terminator in the buffer is dropped.
      if (u == 0) break;
      if (u >= 0xD800 && u < 0xDC00 && i + 1 < size) {
        // 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. That goes into
        // one wchar_t, which must be wider than 16 bits to hold it. A high surrogate without its
        // partner is kept as it is.
        const char32_t low = static_cast<char32_t>(bytes[i] | bytes[i + 1] << 8);
        if (low >= 0xDC00 && low < 0xE000) {
          u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      out.push_back(static_cast<wchar_t>(u));
    }
    return out;
  }
  // Ends at the first zero byte, as the UTF-16 branch does; size bounds the search, so the bytes
  // need no terminator.
  const size_t n = strnlen(reinterpret_cast<const char*>(bytes), size);
  return wmf_detail::Widen(std::string(reinterpret_cast<const char*>(bytes), n));
}

// The compressor categories of the device enumerator and the compressor
// state block.
#include <vfw/compressors.h>

#include <cstring>

#include "compressor_filters.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// The first letter lands in the lowest byte, so 'M','J','P','G' gives 0x47504A4D. Going through
// unsigned char keeps a negative char from sign-extending over the other letters' bytes.
constexpr DWORD Fourcc(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<unsigned char>(a)) |
         static_cast<DWORD>(static_cast<unsigned char>(b)) << 8 |
         static_cast<DWORD>(static_cast<unsigned char>(c)) << 16 |
         static_cast<DWORD>(static_cast<unsigned char>(d)) << 24;
}

// Codes must stay unique within a table, because lookups by code stop at the first match.
const ZtCompressorInfo kVideo[] = {
    {true, Fourcc('M', 'J', 'P', 'G'), "mjpeg", L"Motion JPEG", true, false},
    {true, Fourcc('d', 'v', 's', 'd'), "dvvideo", L"DV Video", false, false},
    {true, Fourcc('F', 'M', 'P', '4'), "mpeg4", L"MPEG-4 Part 2", true, true},
    {true, Fourcc('F', 'F', 'V', '1'), "ffv1", L"FFV1 Lossless", false, true},
    {true, Fourcc('H', 'F', 'Y', 'U'), "huffyuv", L"HuffYUV Lossless", false, false},
    {true, Fourcc('D', 'I', 'B', ' '), "rawvideo", L"Uncompressed", false, false},
};
const ZtCompressorInfo kAudio[] = {
    {false, 0x0001, "pcm_s16le", L"PCM", false, false},
    {false, 0x0055, "libmp3lame", L"MPEG Layer-3", false, false},
    {false, 0x0050, "mp2", L"MPEG Layer-2", false, false},
    {false, 0x0006, "pcm_alaw", L"CCITT A-Law", false, false},
    {false, 0x0007, "pcm_mulaw", L"CCITT u-Law", false, false},
    {false, 0x0011, "adpcm_ima_wav", L"IMA ADPCM", false, false},
};

// Keeps the table's order and drops entries whose encoder the linked libavcodec does not have. The
// results are copies, so their addresses are good only as long as the vector.
template <size_t N>
std::vector<ZtCompressorInfo> Present(const ZtCompressorInfo (&table)[N]) {
  std::vector<ZtCompressorInfo> out;
  for (const ZtCompressorInfo& c : table)
    if (avcodec_find_encoder_by_name(c.encoder)) out.push_back(c);
  return out;
}

std::wstring CategoryText(const ZtCompressorInfo& info) {
  return info.video ? L"{33D9A760-90C8-11D0-BD43-00A0C911CE86}"
                    : L"{33D9A761-90C8-11D0-BD43-00A0C911CE86}";
}

// The part after the category: the FOURCC's letters, or the format tag in
// decimal followed directly by the friendly name.
std::wstring CodeText(const ZtCompressorInfo& info) {
  // For example, code 0x0055 gives "85MPEG Layer-3".
  if (!info.video) return std::to_wstring(info.code) + info.friendlyName;
  wchar_t text[5];
  // Lowest byte first, undoing Fourcc; the trailing space of 'DIB ' is kept.
  for (int i = 0; i < 4; ++i) text[i] = static_cast<wchar_t>(info.code >> (8 * i) & 0xFF);
  text[4] = L'\0';
  return text;
}

// The table's own entry of a compressor (the device binds with it).
const ZtCompressorInfo* TableEntry(const ZtCompressorInfo& c) {
  // Matches by code within the table of the right kind and returns a pointer to static storage,
  // never to the argument.
  for (const ZtCompressorInfo& t : kVideo)
    if (c.video && t.code == c.code) return &t;
  for (const ZtCompressorInfo& t : kAudio)
    if (!c.video && t.code == c.code) return &t;
  return nullptr;
}

std::vector<DsDeviceInfo> Devices(const std::vector<ZtCompressorInfo>& list) {
  std::vector<DsDeviceInfo> out;
  for (const ZtCompressorInfo& c : list) {
    DsDeviceInfo d{};
    d.kind = L"cm";
    d.id = CategoryText(c) + L"\\" + CodeText(c);
    d.friendlyName = c.friendlyName;
    d.clsid = c.video ? CLSID_AVICo : CLSID_ACMWrapper;
    // The context must not point at c, which dies with the caller's temporary list. The cast only
    // fits the void pointer type: the tables are const and must not be written through it.
    d.context = const_cast<ZtCompressorInfo*>(TableEntry(c));
    d.createWithContext = ZtCreateCompressorFilter;
    if (c.video)
      d.numbers.push_back({L"FccHandler", static_cast<LONG>(c.code)});
    else
      d.numbers.push_back({L"FormatTag", static_cast<LONG>(c.code)});
    out.push_back(std::move(d));
  }
  return out;
}

// State block: "ZTCS", version, FOURCC, quality, key-frame rate; each a
// little-endian 32-bit word.
constexpr BYTE kMagic[4] = {'Z', 'T', 'C', 'S'};
constexpr DWORD kStateVersion = 1;
// Four magic bytes plus four words of four bytes.
constexpr size_t kStateSize = 20;

// Shifting makes the byte order independent of the host: 1 is stored as 01 00 00 00.
void Put(std::vector<BYTE>& out, DWORD v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(v >> (8 * i)));
}
DWORD Get(const BYTE* p) {
  return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
         static_cast<DWORD>(p[3]) << 24;
}

}  // namespace

// Rewrites an id of the earlier form and returns any other unchanged. For example, the digits 0055
// make tag 85, and the id then ends in "85MPEG Layer-3", as CodeText writes it.
std::string ZtCurrentAudioCompressorId(const std::string& id) {
  // The earlier form: the category, a backslash and four hexadecimal digits.
  const std::string prefix = "@device:cm:{33D9A761-90C8-11D0-BD43-00A0C911CE86}\\";
  if (id.size() != prefix.size() + 4 || id.compare(0, prefix.size(), prefix) != 0) return id;
  DWORD tag = 0;
  for (size_t i = prefix.size(); i < id.size(); ++i) {
    const char c = id[i];
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    // The length test alone is not enough: the current PCM id ends in "1PCM", also four
    // characters, and is kept because 'P' is no hexadecimal digit.
    if (digit < 0) return id;
    tag = tag * 16 + static_cast<DWORD>(digit);
  }
  // Searches the whole table, so an id is converted even when its encoder is absent.
  for (const ZtCompressorInfo& c : kAudio) {
    if (c.code != tag) continue;
    std::string name;
    for (const wchar_t* w = c.friendlyName; *w != 0; ++w) name += static_cast<char>(*w);  // ASCII names
    return prefix + std::to_string(tag) + name;
  }
  return id;
}

std::vector<ZtCompressorInfo> ZtVideoCompressors() { return Present(kVideo); }
std::vector<ZtCompressorInfo> ZtAudioCompressors() { return Present(kAudio); }

// Must stay in step with the id built in Devices and with the prefix in
// ZtCurrentAudioCompressorId.
std::wstring ZtCompressorDisplayName(const ZtCompressorInfo& info) {
  return L"@device:cm:" + CategoryText(info) + L"\\" + CodeText(info);
}

std::vector<DsDeviceInfo> ZtListVideoCompressorDevices() { return Devices(ZtVideoCompressors()); }
std::vector<DsDeviceInfo> ZtListAudioCompressorDevices() { return Devices(ZtAudioCompressors()); }

HRESULT NewDvVideoEncoder(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  // Takes the entry straight from the table, without asking libavcodec whether the encoder is
  // present.
  for (const ZtCompressorInfo& c : kVideo)
    if (c.code == Fourcc('d', 'v', 's', 'd')) return ZtCreateCompressorFilter(const_cast<ZtCompressorInfo*>(&c), riid, ppv);
  return E_FAIL;
}

void ZtRegisterCompressorCategories() {
  // The static's initialiser runs once, even with concurrent callers, so repeated calls register
  // nothing twice.
  static const bool registered = [] {
    DsRegisterDeviceProvider(CLSID_VideoCompressorCategory, ZtListVideoCompressorDevices);
    DsRegisterDeviceProvider(CLSID_AudioCompressorCategory, ZtListAudioCompressorDevices);
    ZtRegisterBuiltInClass(CLSID_DVVideoEnc, NewDvVideoEncoder);
    return true;
  }();
  (void)registered;
}

// The order of the words fixes the offsets that ZtLoadCompressorState reads: version at 4, FOURCC
// at 8, quality at 12, key-frame rate at 16.
std::vector<BYTE> ZtSaveCompressorState(const ZtCompressorSettings& s) {
  std::vector<BYTE> out(kMagic, kMagic + 4);
  Put(out, kStateVersion);
  Put(out, s.fccHandler);
  Put(out, static_cast<DWORD>(s.quality));
  Put(out, s.keyFrameRate);
  return out;
}

bool ZtLoadCompressorState(const BYTE* state, size_t size, ZtCompressorSettings* settings) {
  // The size is tested before any byte is read, which keeps the comparison and the Get calls
  // inside the block.
  if (!state || !settings || size != kStateSize || std::memcmp(state, kMagic, 4) != 0 ||
      Get(state + 4) != kStateVersion)
    return false;
  // Filled locally first, so a rejected block leaves the caller's settings untouched.
  ZtCompressorSettings s;
  s.fccHandler = Get(state + 8);
  s.quality = static_cast<LONG>(Get(state + 12));
  s.keyFrameRate = Get(state + 16);
  // ICQUALITY_DEFAULT is -1, outside the low to high range, so it needs its own test.
  if (s.quality != ICQUALITY_DEFAULT && (s.quality < ICQUALITY_LOW || s.quality > ICQUALITY_HIGH))
    return false;
  bool listed = false;
  // Checks against the encoders present now, so a state saved where an encoder existed is refused
  // where it does not.
  for (const ZtCompressorInfo& c : ZtVideoCompressors()) listed |= c.code == s.fccHandler;
  if (!listed) return false;
  *settings = s;
  return true;
}

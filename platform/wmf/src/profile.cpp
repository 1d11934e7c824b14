// Profiles and their stream configurations, and their ".prx" text.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <tinyxml2.h>

#include "wm_internal.h"

namespace wmf_detail {
namespace {

// Holds its own copy of one WmStream, and the setters change only that copy; a profile takes the
// changes when the object goes back through Profile::ReconfigStream. One class serves audio and
// video: the major type given at construction decides which formats and interfaces it accepts, and
// no setter changes it.
class StreamConfig final : public WmObject<IWMStreamConfig, IWMVideoMediaProps> {
 public:
  explicit StreamConfig(const WmStream& s) : s_(s) {}
  const WmStream& Data() const { return s_; }
  bool IsVideo() const { return s_.majortype == WMMEDIATYPE_Video; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    // Both base interfaces derive from IUnknown, so IUnknown is answered through IWMStreamConfig
    // alone; COM callers compare that pointer to tell whether two interfaces belong to one object.
    HRESULT hr =
        ZtQueryInterfaceFor<ZtVia<IUnknown, IWMStreamConfig>, IWMStreamConfig, IWMMediaProps>(this, iid, object);
    // An audio stream keeps E_NOINTERFACE here. The answer stays the same for the object's whole
    // life, as COM requires, because SetMediaType refuses another major type.
    if (hr == E_NOINTERFACE && IsVideo()) hr = ZtQueryInterfaceFor<IWMVideoMediaProps>(this, iid, object);
    return hr;
  }

  HRESULT STDMETHODCALLTYPE GetStreamType(GUID* type) override {
    return GiveValue(type, s_.majortype);
  }
  HRESULT STDMETHODCALLTYPE GetStreamNumber(WORD* number) override {
    return GiveValue(number, s_.number);
  }
  HRESULT STDMETHODCALLTYPE SetStreamNumber(WORD number) override {
    // ParseStream accepts the same range, so a number set here can be written as text and read
    // back.
    if (number < 1 || number > 63) return E_INVALIDARG;
    s_.number = number;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStreamName(WCHAR* name, WORD* length) override {
    return CopyText(s_.name, name, length);
  }
  HRESULT STDMETHODCALLTYPE GetConnectionName(WCHAR* name, WORD* length) override {
    return CopyText(s_.connection, name, length);
  }
  HRESULT STDMETHODCALLTYPE GetBitrate(DWORD* bitrate) override {
    return GiveValue(bitrate, s_.bitrate);
  }
  HRESULT STDMETHODCALLTYPE SetBitrate(DWORD bitrate) override {
    s_.bitrate = bitrate;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferWindow(DWORD* milliseconds) override {
    if (!milliseconds) return E_POINTER;
    *milliseconds = s_.bufferWindow;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetBufferWindow(DWORD milliseconds) override {
    s_.bufferWindow = milliseconds;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetType(GUID* type) override { return GetStreamType(type); }
  // Callers call twice: with a null type to learn the size, then with a block of at least that
  // size. The block holds the WM_MEDIA_TYPE followed directly by the format bytes.
  HRESULT STDMETHODCALLTYPE GetMediaType(WM_MEDIA_TYPE* type, DWORD* size) override {
    if (!size) return E_POINTER;
    const DWORD needed = static_cast<DWORD>(sizeof(WM_MEDIA_TYPE) + s_.format.size());
    if (!type) {
      *size = needed;
      return S_OK;
    }
    // A block that is too small is left untouched, and the needed size is reported so that the
    // caller can allocate again.
    if (*size < needed) {
      *size = needed;
      return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    // Clearing first leaves members not assigned below, such as pUnk, at zero instead of what the
    // caller's block held.
    std::memset(type, 0, sizeof(WM_MEDIA_TYPE));
    type->majortype = s_.majortype;
    type->subtype = s_.subtype;
    type->bFixedSizeSamples = s_.fixedSize;
    type->bTemporalCompression = s_.temporalCompression;
    type->lSampleSize = s_.sampleSize;
    type->formattype = s_.formattype;
    type->cbFormat = static_cast<ULONG>(s_.format.size());
    // pbFormat points into the caller's own block, so it must not be freed separately, and a byte
    // copy of the block would still point into the first one.
    BYTE* bytes = reinterpret_cast<BYTE*>(type) + sizeof(WM_MEDIA_TYPE);
    if (!s_.format.empty()) std::memcpy(bytes, s_.format.data(), s_.format.size());
    type->pbFormat = s_.format.empty() ? nullptr : bytes;
    *size = needed;
    return S_OK;
  }
  // The checks all come before the first assignment, so a refused type leaves the stream as it
  // was. The format bytes are copied, so the caller keeps its block.
  HRESULT STDMETHODCALLTYPE SetMediaType(WM_MEDIA_TYPE* type) override {
    if (!type) return E_POINTER;
    if (type->majortype != s_.majortype) return E_INVALIDARG;
    const bool video = IsVideo();
    const GUID wanted = video ? WMFORMAT_VideoInfo : WMFORMAT_WaveFormatEx;
    // The minimum lets WriteProfileText copy a whole header out of the format. Bytes beyond it are
    // kept; for audio they are the codec data that is written as hex.
    const size_t least = video ? sizeof(VIDEOINFOHEADER) : sizeof(WAVEFORMATEX);
    if (type->formattype != wanted || !type->pbFormat || type->cbFormat < least)
      return E_INVALIDARG;
    s_.subtype = type->subtype;
    s_.fixedSize = type->bFixedSizeSamples;
    s_.temporalCompression = type->bTemporalCompression;
    s_.sampleSize = type->lSampleSize;
    s_.formattype = type->formattype;
    s_.format.assign(type->pbFormat, type->pbFormat + type->cbFormat);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetMaxKeyFrameSpacing(LONGLONG* time) override {
    if (!time) return E_POINTER;
    *time = s_.maxKeyFrameSpacing;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetMaxKeyFrameSpacing(LONGLONG time) override {
    if (time < 0) return E_INVALIDARG;
    s_.maxKeyFrameSpacing = time;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetQuality(DWORD* quality) override {
    return GiveValue(quality, s_.quality);
  }
  HRESULT STDMETHODCALLTYPE SetQuality(DWORD quality) override {
    // ParseVideoFormat applies the same upper limit of 100 to the text form.
    if (quality > 100) return E_INVALIDARG;
    s_.quality = quality;
    return S_OK;
  }

 private:
  WmStream s_;
};

// Owns its data by value and hands out copies, so changing a stream takes three steps: GetStream,
// the setters of the config, then ReconfigStream. The number of streams stays as it was at
// construction.
class Profile final : public WmObject<IWMProfile> {
 public:
  explicit Profile(WmProfileData d) : d_(std::move(d)) {}
  const WmProfileData& Data() const { return d_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    return ZtQueryInterfaceFor<ZtVia<IUnknown, IWMProfile>, IWMProfile>(this, iid, object);
  }

  HRESULT STDMETHODCALLTYPE GetVersion(WMT_VERSION* version) override {
    return GiveValue(version, d_.version);
  }
  HRESULT STDMETHODCALLTYPE GetName(WCHAR* name, DWORD* length) override {
    return CopyText(d_.name, name, length);
  }
  HRESULT STDMETHODCALLTYPE GetDescription(WCHAR* text, DWORD* length) override {
    return CopyText(d_.description, text, length);
  }
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<DWORD>(d_.streams.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetStream(DWORD index, IWMStreamConfig** config) override {
    if (!config) return E_POINTER;
    *config = nullptr;
    // The index is the position in the list, counted from 0, not the stream number: with streams
    // listed as 1 and 2, index 0 gives stream 1.
    if (index >= d_.streams.size()) return E_INVALIDARG;
    *config = NewStreamConfig(d_.streams[index]);
    return S_OK;
  }
  // The target is found by stream number, so a config whose number the profile lacks is refused.
  // So is a config that is null or of another class, for which StreamOf gives null.
  HRESULT STDMETHODCALLTYPE ReconfigStream(IWMStreamConfig* config) override {
    const WmStream* s = StreamOf(config);
    if (!s) return E_INVALIDARG;
    for (WmStream& mine : d_.streams)
      if (mine.number == s->number) {
        if (mine.majortype != s->majortype) return E_INVALIDARG;
        // The whole record is copied, so later changes to the config reach the profile only when
        // it is passed in again. The numbers are already equal, so the profile's numbering does
        // not change.
        mine = *s;
        return S_OK;
      }
    return E_INVALIDARG;
  }

 private:
  WmProfileData d_;
};

// ---- text form ---------------------------------------------------------------

bool ReadUnsigned(const tinyxml2::XMLElement* e, const char* name, unsigned long long max,
                  unsigned long long* out, bool required = true) {
  // An absent attribute and an empty one are treated alike: the result is 0, which counts as
  // success only when the attribute is optional. A default set earlier by the caller is then
  // overwritten with 0.
  const char* text = e->Attribute(name);
  if (!text || !*text) {
    *out = 0;
    return !required;
  }
  char* end = nullptr;
  // strtoull reports overflow through errno but never clears it, so an older error would otherwise
  // look like a failure here.
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 10);
  // The whole text must be a number: "12x" stops at the x and fails. strtoull accepts a minus sign
  // and wraps the value, so "-1" is refused by its first character.
  if (errno || *end || text[0] == '-' || v > max) return false;
  *out = v;
  return true;
}
template <class T>
bool Read(const tinyxml2::XMLElement* e, const char* name, T* out, bool required = true) {
  unsigned long long v = 0;
  // The limit is the largest value of an unsigned T. The inner cast is needed because ~ promotes a
  // WORD to int: ~WORD(0) is -1, and casting it back gives 65535.
  if (!ReadUnsigned(e, name, static_cast<unsigned long long>(static_cast<T>(~T(0))), &v, required))
    return false;
  *out = static_cast<T>(v);
  return true;
}
// There is no optional form: an absent or empty attribute fails, so callers look for the attribute
// first when it may be missing.
bool ReadSigned(const tinyxml2::XMLElement* e, const char* name, LONG* out) {
  const char* text = e->Attribute(name);
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<LONG>(v);
  return true;
}
bool ReadGuid(const tinyxml2::XMLElement* e, const char* name, GUID* out) {
  const char* text = e->Attribute(name);
  return text && ZtGUIDFromString(text, out);
}
// A missing rectangle reads as all zeros, but one that is present must have all four sides.
bool ReadRect(const tinyxml2::XMLElement* parent, const char* name, RECT* r) {
  const tinyxml2::XMLElement* e = parent->FirstChildElement(name);
  if (!e) {
    *r = RECT{0, 0, 0, 0};
    return true;
  }
  return ReadSigned(e, "left", &r->left) && ReadSigned(e, "top", &r->top) &&
         ReadSigned(e, "right", &r->right) && ReadSigned(e, "bottom", &r->bottom);
}
// A compression code: its four letters, or a number.
bool ReadFourcc(const tinyxml2::XMLElement* e, const char* name, DWORD* out) {
  const char* text = e->Attribute(name);
  if (!text) return false;
  // The first character goes into the lowest byte, so "WMV2" becomes 0x32564D57. Four characters
  // that start with a digit, such as "1234", are read as a decimal number instead.
  if (std::strlen(text) == 4 && !(text[0] >= '0' && text[0] <= '9')) {
    *out = static_cast<DWORD>(static_cast<unsigned char>(text[0])) |
           static_cast<DWORD>(static_cast<unsigned char>(text[1])) << 8 |
           static_cast<DWORD>(static_cast<unsigned char>(text[2])) << 16 |
           static_cast<DWORD>(static_cast<unsigned char>(text[3])) << 24;
    return true;
  }
  return Read(e, name, out);
}
// Turns digit pairs of either case into bytes: "0aFF" gives 0x0A and 0xFF. A missing attribute
// means no bytes and succeeds; an odd length or any other character fails, and out may then hold
// the bytes read so far.
bool ReadHex(const char* text, std::vector<BYTE>* out) {
  out->clear();
  if (!text) return true;
  const size_t n = std::strlen(text);
  if (n % 2) return false;
  for (size_t i = 0; i < n; i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<BYTE>(hi << 4 | lo));
  }
  return true;
}

// Builds the audio format block: a WAVEFORMATEX followed directly by the codec's extra bytes. The
// stream is changed only after every check has passed.
bool ParseAudioFormat(const tinyxml2::XMLElement* mt, WmStream* s) {
  const tinyxml2::XMLElement* w = mt->FirstChildElement("waveformatex");
  if (!w) return false;
  WAVEFORMATEX wf{};
  std::vector<BYTE> extra;
  if (!Read(w, "wFormatTag", &wf.wFormatTag) || !Read(w, "nChannels", &wf.nChannels) ||
      !Read(w, "nSamplesPerSec", &wf.nSamplesPerSec) ||
      !Read(w, "nAvgBytesPerSec", &wf.nAvgBytesPerSec) || !Read(w, "nBlockAlign", &wf.nBlockAlign) ||
      !Read(w, "wBitsPerSample", &wf.wBitsPerSample) || !ReadHex(w->Attribute("codecdata"), &extra))
    return false;
  // cbSize is a WORD, so more than 65535 extra bytes could not be counted in it.
  if (wf.nChannels == 0 || wf.nSamplesPerSec == 0 || extra.size() > 0xFFFF) return false;
  // The text carries no cbSize of its own; taking it from the decoded bytes keeps the two in
  // agreement.
  wf.cbSize = static_cast<WORD>(extra.size());
  s->formattype = WMFORMAT_WaveFormatEx;
  s->format.resize(sizeof(wf) + extra.size());
  std::memcpy(s->format.data(), &wf, sizeof(wf));
  if (!extra.empty()) std::memcpy(s->format.data() + sizeof(wf), extra.data(), extra.size());
  return true;
}

// Builds a VIDEOINFOHEADER from two nested elements, both required. Of their own attributes only
// width, height and compression must be present; the others become 0 when absent.
bool ParseVideoFormat(const tinyxml2::XMLElement* mt, WmStream* s) {
  const tinyxml2::XMLElement* v = mt->FirstChildElement("videoinfoheader");
  if (!v) return false;
  const tinyxml2::XMLElement* b = v->FirstChildElement("bitmapinfoheader");
  if (!b) return false;
  VIDEOINFOHEADER vih{};
  // h refers into vih, so filling it also fills the block that is copied into the format below.
  BITMAPINFOHEADER& h = vih.bmiHeader;
  unsigned long long avg = 0;
  if (!Read(v, "dwbitrate", &vih.dwBitRate, false) || !Read(v, "dwbiterrorrate", &vih.dwBitErrorRate, false) ||
      !ReadUnsigned(v, "avgtimeperframe", INT64_MAX, &avg, false) ||
      !ReadRect(v, "rcsource", &vih.rcSource) || !ReadRect(v, "rctarget", &vih.rcTarget) ||
      !ReadSigned(b, "biwidth", &h.biWidth) || !ReadSigned(b, "biheight", &h.biHeight) ||
      !Read(b, "biplanes", &h.biPlanes, false) || !Read(b, "bibitcount", &h.biBitCount, false) ||
      !ReadFourcc(b, "bicompression", &h.biCompression) ||
      !Read(b, "bisizeimage", &h.biSizeImage, false) || !Read(b, "biclrused", &h.biClrUsed, false) ||
      !Read(b, "biclrimportant", &h.biClrImportant, false))
    return false;
  LONG ppm = 0;
  if (b->Attribute("bixpelspermeter") && !ReadSigned(b, "bixpelspermeter", &ppm)) return false;
  h.biXPelsPerMeter = ppm;
  // Reset, so that a missing vertical value does not take over the horizontal one.
  ppm = 0;
  if (b->Attribute("biypelspermeter") && !ReadSigned(b, "biypelspermeter", &ppm)) return false;
  h.biYPelsPerMeter = ppm;
  // A negative height passes, since bitmap headers use it for rows stored top to bottom; only zero
  // is refused.
  if (h.biWidth <= 0 || h.biHeight == 0) return false;
  h.biSize = sizeof(BITMAPINFOHEADER);
  vih.AvgTimePerFrame = static_cast<REFERENCE_TIME>(avg);
  s->formattype = WMFORMAT_VideoInfo;
  s->format.resize(sizeof(vih));
  std::memcpy(s->format.data(), &vih, sizeof(vih));
  // videomediaprops is a sibling of wmmediatype, hence the step up to the parent. Without the
  // element both settings keep the values the stream came with; with it, an attribute left out
  // becomes 0.
  if (const tinyxml2::XMLElement* p = mt->Parent()->ToElement()->FirstChildElement("videomediaprops")) {
    unsigned long long spacing = 0;
    if (!ReadUnsigned(p, "maxkeyframespacing", INT64_MAX, &spacing, false) ||
        !Read(p, "quality", &s->quality, false) || s->quality > 100)
      return false;
    s->maxKeyFrameSpacing = static_cast<LONGLONG>(spacing);
  }
  return true;
}

// Reads what both media types share, then leaves the format to the parser for the major type. On
// failure s may be partly filled, so ParseProfileText reads into a temporary and drops it.
bool ParseStream(const tinyxml2::XMLElement* sc, WmStream* s) {
  if (!ReadGuid(sc, "majortype", &s->majortype) || !Read(sc, "streamnumber", &s->number) ||
      s->number < 1 || s->number > 63 || !Read(sc, "bitrate", &s->bitrate) ||
      !Read(sc, "bufferwindow", &s->bufferWindow, false))
    return false;
  if (const char* n = sc->Attribute("streamname")) s->name = Widen(n);
  if (const char* n = sc->Attribute("inputname")) s->connection = Widen(n);
  const tinyxml2::XMLElement* mt = sc->FirstChildElement("wmmediatype");
  if (!mt || !ReadGuid(mt, "subtype", &s->subtype) ||
      !Read(mt, "bfixedsizesamples", &s->fixedSize, false) ||
      !Read(mt, "btemporalcompression", &s->temporalCompression, false) ||
      !Read(mt, "lsamplesize", &s->sampleSize, false))
    return false;
  if (s->majortype == WMMEDIATYPE_Audio) return ParseAudioFormat(mt, s);
  if (s->majortype == WMMEDIATYPE_Video) return ParseVideoFormat(mt, s);
  // Other major types have no format parser, so a single such stream makes the whole profile fail.
  return false;
}

// The counterpart of ReadFourcc: 0x32564D57 gives "WMV2", while a code with any byte that is not a
// letter or digit is written as a decimal number, so 0 gives "0".
std::string FourccText(DWORD code) {
  char c[4];
  for (int i = 0; i < 4; ++i) c[i] = static_cast<char>(code >> (8 * i) & 0xFF);
  for (char ch : c)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')))
      return std::to_string(code);
  // ReadFourcc takes text that starts with a digit as a number, so such a code must be written as
  // one to survive the round trip.
  if (c[0] >= '0' && c[0] <= '9') return std::to_string(code);
  return std::string(c, 4);
}

void WriteRect(tinyxml2::XMLPrinter& p, const char* name, const RECT& r) {
  p.OpenElement(name);
  // The casts name the PushAttribute overload outright, since LONG may be a type for which the
  // call would be ambiguous.
  p.PushAttribute("left", static_cast<int>(r.left));
  p.PushAttribute("top", static_cast<int>(r.top));
  p.PushAttribute("right", static_cast<int>(r.right));
  p.PushAttribute("bottom", static_cast<int>(r.bottom));
  p.CloseElement();
}

}  // namespace

std::wstring Widen(const std::string& utf8) {
  // The first call only measures. The length is passed explicitly, so no terminating null is
  // counted. Empty input or a failed conversion gives an empty string.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}
std::string Narrow(const std::wstring& wide) {
  // Measures first and converts second, as Widen does, with the same empty result on failure.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

IWMStreamConfig* NewStreamConfig(const WmStream& stream) { return new StreamConfig(stream); }
IWMProfile* NewProfile(WmProfileData data) { return new Profile(std::move(data)); }

// dynamic_cast gives null for a null pointer and for an object of another class, so callers must
// test the result. The pointer refers into the object and is valid only while that object lives.
const WmStream* StreamOf(IWMStreamConfig* config) {
  auto* mine = dynamic_cast<StreamConfig*>(config);
  return mine ? &mine->Data() : nullptr;
}
const WmProfileData* ProfileOf(IWMProfile* profile) {
  auto* mine = dynamic_cast<Profile*>(profile);
  return mine ? &mine->Data() : nullptr;
}

// Works on a local WmProfileData and moves it to out at the very end, so a refused text leaves out
// unchanged.
bool ParseProfileText(const std::string& utf8, WmProfileData* out) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(utf8.data(), utf8.size()) != tinyxml2::XML_SUCCESS) return false;
  const tinyxml2::XMLElement* root = doc.RootElement();
  // tinyxml2 accepts several top-level elements, so a second one has to be refused here.
  if (!root || std::strcmp(root->Name(), "profile") != 0 || root->NextSiblingElement()) return false;
  WmProfileData d;
  DWORD version = 0;
  if (!Read(root, "version", &version) || version == 0) return false;
  d.version = static_cast<WMT_VERSION>(version);
  if (const char* n = root->Attribute("name")) d.name = Widen(n);
  if (const char* n = root->Attribute("description")) d.description = Widen(n);
  std::set<WORD> numbers;
  for (const tinyxml2::XMLElement* sc = root->FirstChildElement("streamconfig"); sc;
       sc = sc->NextSiblingElement("streamconfig")) {
    WmStream s;
    // insert reports false for a number already seen. ReconfigStream stops at the first stream
    // with a matching number, so a duplicate could never be reached.
    if (!ParseStream(sc, &s) || !numbers.insert(s.number).second) return false;
    d.streams.push_back(std::move(s));
  }
  if (d.streams.empty()) return false;
  *out = std::move(d);
  return true;
}

// Writes the layout that ParseProfileText reads. biSize and cbSize are left out because the parser
// works them out again.
std::string WriteProfileText(const WmProfileData& d) {
  tinyxml2::XMLPrinter p;
  p.OpenElement("profile");
  p.PushAttribute("version", static_cast<unsigned>(d.version));
  p.PushAttribute("storageformat", 1);
  // The temporary string lives until the end of the statement, which is enough because XMLPrinter
  // writes the text into its own buffer, escaping it on the way.
  p.PushAttribute("name", Narrow(d.name).c_str());
  p.PushAttribute("description", Narrow(d.description).c_str());
  for (const WmStream& s : d.streams) {
    p.OpenElement("streamconfig");
    p.PushAttribute("majortype", ZtStringFromGUID(s.majortype).c_str());
    p.PushAttribute("streamnumber", static_cast<unsigned>(s.number));
    p.PushAttribute("streamname", Narrow(s.name).c_str());
    p.PushAttribute("inputname", Narrow(s.connection).c_str());
    p.PushAttribute("bitrate", static_cast<unsigned>(s.bitrate));
    p.PushAttribute("bufferwindow", static_cast<unsigned>(s.bufferWindow));
    const bool video = s.majortype == WMMEDIATYPE_Video;
    if (video) {
      p.OpenElement("videomediaprops");
      p.PushAttribute("maxkeyframespacing", static_cast<int64_t>(s.maxKeyFrameSpacing));
      p.PushAttribute("quality", static_cast<unsigned>(s.quality));
      p.CloseElement();
    }
    p.OpenElement("wmmediatype");
    p.PushAttribute("subtype", ZtStringFromGUID(s.subtype).c_str());
    p.PushAttribute("bfixedsizesamples", static_cast<unsigned>(s.fixedSize ? 1 : 0));
    p.PushAttribute("btemporalcompression", static_cast<unsigned>(s.temporalCompression ? 1 : 0));
    p.PushAttribute("lsamplesize", static_cast<unsigned>(s.sampleSize));
    // A format shorter than the header gets no videoinfoheader element, as the copy below would
    // read past its end.
    if (video && s.format.size() >= sizeof(VIDEOINFOHEADER)) {
      VIDEOINFOHEADER v;
      std::memcpy(&v, s.format.data(), sizeof(v));
      p.OpenElement("videoinfoheader");
      p.PushAttribute("dwbitrate", static_cast<unsigned>(v.dwBitRate));
      p.PushAttribute("dwbiterrorrate", static_cast<unsigned>(v.dwBitErrorRate));
      p.PushAttribute("avgtimeperframe", static_cast<int64_t>(v.AvgTimePerFrame));
      WriteRect(p, "rcsource", v.rcSource);
      WriteRect(p, "rctarget", v.rcTarget);
      const BITMAPINFOHEADER& h = v.bmiHeader;
      p.OpenElement("bitmapinfoheader");
      p.PushAttribute("biwidth", static_cast<int>(h.biWidth));
      p.PushAttribute("biheight", static_cast<int>(h.biHeight));
      p.PushAttribute("biplanes", static_cast<unsigned>(h.biPlanes));
      p.PushAttribute("bibitcount", static_cast<unsigned>(h.biBitCount));
      p.PushAttribute("bicompression", FourccText(h.biCompression).c_str());
      p.PushAttribute("bisizeimage", static_cast<unsigned>(h.biSizeImage));
      p.PushAttribute("bixpelspermeter", static_cast<int>(h.biXPelsPerMeter));
      p.PushAttribute("biypelspermeter", static_cast<int>(h.biYPelsPerMeter));
      p.PushAttribute("biclrused", static_cast<unsigned>(h.biClrUsed));
      p.PushAttribute("biclrimportant", static_cast<unsigned>(h.biClrImportant));
      // Closes bitmapinfoheader, then videoinfoheader.
      p.CloseElement();
      p.CloseElement();
    } else if (!video && s.format.size() >= sizeof(WAVEFORMATEX)) {
      WAVEFORMATEX w;
      std::memcpy(&w, s.format.data(), sizeof(w));
      std::string hex;
      char pair[3];
      // Whatever follows the structure is codec data, counted by the vector's size and not by
      // cbSize. Each byte gives two digits, so 0x0A becomes "0A", and pair has room for the
      // terminating null.
      for (size_t i = sizeof(w); i < s.format.size(); ++i) {
        std::snprintf(pair, sizeof(pair), "%02X", s.format[i]);
        hex += pair;
      }
      p.OpenElement("waveformatex");
      p.PushAttribute("wFormatTag", static_cast<unsigned>(w.wFormatTag));
      p.PushAttribute("nChannels", static_cast<unsigned>(w.nChannels));
      p.PushAttribute("nSamplesPerSec", static_cast<unsigned>(w.nSamplesPerSec));
      p.PushAttribute("nAvgBytesPerSec", static_cast<unsigned>(w.nAvgBytesPerSec));
      p.PushAttribute("nBlockAlign", static_cast<unsigned>(w.nBlockAlign));
      p.PushAttribute("wBitsPerSample", static_cast<unsigned>(w.wBitsPerSample));
      p.PushAttribute("codecdata", hex.c_str());
      p.CloseElement();
    }
    // Closes wmmediatype, then streamconfig.
    p.CloseElement();
    p.CloseElement();
  }
  p.CloseElement();
  // The text is copied into the returned string before the printer that owns it is destroyed.
  return p.CStr();
}

}  // namespace wmf_detail

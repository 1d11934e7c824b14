// Decompressor information and audio format-tag names from the codecs that
// libavcodec offers, found through libavformat's RIFF tag tables; the listed
// video compressors opened for their settings, and the formats that each
// listed audio compressor makes.
#include <vfw/vfw.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <vfw/compressors.h>

#include "compressor_dialogs.h"
#include "compressor_filters.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// What an HIC points to, in two kinds: a decoder found by ICOpen, with id set, or a listed
// compressor from OpenCompressor, with compress true and id left at AV_CODEC_ID_NONE. ICClose
// deletes both.
struct ZtIcData {
  DWORD fccType;
  DWORD fccHandler;
  AVCodecID id;
  ZtCompressorInfo compressor{};  // ICMODE_COMPRESS: the listed compressor
  bool compress = false;
  // Replaced by ICM_SETSTATE and saved by ICM_GETSTATE; its fccHandler stays equal to
  // compressor.code.
  ZtCompressorSettings settings{};
};

namespace {

// Widens byte by byte without decoding; the unsigned char step keeps bytes above 0x7F from turning
// negative. NULL text gives an empty string, and long text is cut to count - 1 characters, so
// count must be at least 1.
void CopyWide(WCHAR* out, size_t count, const char* text) {
  size_t i = 0;
  for (; text != nullptr && text[i] != 0 && i + 1 < count; ++i)
    out[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
  out[i] = 0;
}

AVCodecID VideoCodecOf(DWORD fcc) {
  // av_codec_get_id takes a list of tables that ends with a null pointer.
  const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
  return av_codec_get_id(tables, fcc);
}

AVCodecID AudioCodecOf(DWORD tag) {
  const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
  return av_codec_get_id(tables, tag);
}

}  // namespace

namespace {

// Lowers the ASCII letters in each of the four bytes and keeps the rest, so 'DX50' becomes 'dx50'.
// Both sides of a comparison go through it.
DWORD LowerFourcc(DWORD code) {
  DWORD out = 0;
  for (int i = 0; i < 4; ++i) {
    const int c = static_cast<int>(code >> (8 * i) & 0xFF);
    out |= static_cast<DWORD>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) << (8 * i);
  }
  return out;
}

HIC OpenCompressor(DWORD fccHandler) {
  for (const ZtCompressorInfo& c : ZtVideoCompressors()) {
    if (LowerFourcc(c.code) != LowerFourcc(fccHandler)) continue;
    auto* hic = new (std::nothrow) ZtIcData{ICTYPE_VIDEO, c.code, AV_CODEC_ID_NONE};
    if (hic == nullptr) return nullptr;
    hic->compressor = c;
    hic->compress = true;
    // Takes the listed spelling of the code rather than the caller's, because ICM_SETSTATE
    // compares codes exactly.
    hic->settings.fccHandler = c.code;
    return hic;
  }
  return nullptr;
}

// Expects a handle with compress set, which ICSendMessage checks first.
LRESULT CompressorMessage(ZtIcData* hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) {
  const ZtCompressorInfo& c = hic->compressor;
  switch (msg) {
    case ICM_CONFIGURE:
    case ICM_ABOUT:
      // Must come before the cast below: the query value is -1, not a window.
      if (dw1 == ICQUERY_DIALOG) return ICERR_OK;
      ZtShowCompressorDialog(reinterpret_cast<HWND>(dw1), c, msg == ICM_ABOUT);
      return ICERR_OK;
    case ICM_GETSTATE: {
      const std::vector<BYTE> block = ZtSaveCompressorState(hic->settings);
      // Callers ask for the size first, then pass a buffer of at least that many bytes.
      if (dw1 == 0) return static_cast<LRESULT>(block.size());
      if (dw2 < block.size()) return ICERR_BADSIZE;
      std::memcpy(reinterpret_cast<void*>(dw1), block.data(), block.size());
      return static_cast<LRESULT>(block.size());
    }
    case ICM_SETSTATE: {
      // Loads into a local copy, so a rejected block or one for another compressor leaves the
      // current settings untouched.
      ZtCompressorSettings s;
      if (dw1 == 0 || !ZtLoadCompressorState(reinterpret_cast<const BYTE*>(dw1), dw2, &s) ||
          s.fccHandler != c.code)
        return 0;
      hic->settings = s;
      return static_cast<LRESULT>(dw2);
    }
    case ICM_GETDEFAULTQUALITY:
      // Tested before the pointer, so an unsupported setting is reported as such even with a null
      // dw1. The value is a fixed default on the 0 to 10000 scale, not the handle's current
      // quality.
      if (!c.hasQuality) return ICERR_UNSUPPORTED;
      if (dw1 == 0) return ICERR_BADPARAM;
      *reinterpret_cast<DWORD*>(dw1) = 7500;
      return ICERR_OK;
    case ICM_GETDEFAULTKEYFRAMERATE:
      if (!c.hasKeyFrames) return ICERR_UNSUPPORTED;
      if (dw1 == 0) return ICERR_BADPARAM;
      *reinterpret_cast<DWORD*>(dw1) = 12;
      return ICERR_OK;
    default:
      return ICERR_UNSUPPORTED;
  }
}

}  // namespace

HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode) {
  if (LowerFourcc(fccType) != ICTYPE_VIDEO) return nullptr;
  // Compression wins when several mode bits are set, and the decoder lookup below is then not
  // tried.
  if (wMode & ICMODE_COMPRESS) return OpenCompressor(fccHandler);
  if ((wMode & (ICMODE_QUERY | ICMODE_DECOMPRESS)) == 0) return nullptr;
  const AVCodecID id = VideoCodecOf(fccHandler);
  // The tag table can know a codec for which this libavcodec build has no decoder, so both are
  // checked.
  if (id == AV_CODEC_ID_NONE || avcodec_find_decoder(id) == nullptr) return nullptr;
  return new (std::nothrow) ZtIcData{fccType, fccHandler, id};
}

LRESULT ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb) {
  // The buffer must hold at least the six DWORD fields before szName, 24 bytes.
  if (hic == nullptr || picinfo == nullptr || cb < offsetof(ICINFO, szName)) return 0;
  ICINFO info{};
  info.dwSize = sizeof(ICINFO);
  info.fccType = hic->fccType;
  info.fccHandler = hic->fccHandler;
  info.dwVersionICM = 0x0104;
  const AVCodecDescriptor* d = avcodec_descriptor_get(hic->id);
  CopyWide(info.szName, 16, d != nullptr ? d->name : "");
  CopyWide(info.szDescription, 128, d != nullptr && d->long_name ? d->long_name : "");
  CopyWide(info.szDriver, 128, "libavcodec");
  // A shorter buffer gets the leading part of the record, while dwSize inside it still states the
  // full size.
  const DWORD n = cb < sizeof(ICINFO) ? cb : static_cast<DWORD>(sizeof(ICINFO));
  std::memcpy(picinfo, &info, n);
  return static_cast<LRESULT>(n);
}

LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR dw1, DWORD_PTR dw2) {
  if (hic == nullptr) return ICERR_BADPARAM;
  if (!hic->compress) return ICERR_UNSUPPORTED;
  return CompressorMessage(hic, msg, dw1, dw2);
}

LRESULT ICClose(HIC hic) {
  // Deleting a null handle does nothing, so closing one also returns ICERR_OK.
  delete hic;
  return ICERR_OK;
}

MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA* paftd, DWORD fdwDetails) {
  if (paftd == nullptr || paftd->cbStruct < sizeof(ACMFORMATTAGDETAILSA)) return MMSYSERR_INVALPARAM;
  if (had != nullptr) return MMSYSERR_INVALPARAM;
  if (fdwDetails != ACM_FORMATTAGDETAILSF_FORMATTAG) return MMSYSERR_NOTSUPPORTED;
  const DWORD tag = paftd->dwFormatTag;
  // A wave format tag is 16 bits wide, and 0 names no format.
  if (tag == 0 || tag > 0xFFFF) return ACMERR_NOTPOSSIBLE;
  const AVCodecID id = AudioCodecOf(tag);
  if (id == AV_CODEC_ID_NONE || avcodec_find_decoder(id) == nullptr) return ACMERR_NOTPOSSIBLE;
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  // A listed compressor's tag carries the compressor's name, as its
  // driver names it; the manager's own name for uncompressed audio is "PCM".
  std::string listed;
  for (const ZtCompressorInfo& c : ZtAudioCompressors())
    if (c.code == tag)
      for (const wchar_t* w = c.friendlyName; *w != 0; ++w) listed += static_cast<char>(*w);
  const char* name = tag == 1 ? "PCM" : !listed.empty() ? listed.c_str() : d != nullptr && d->long_name ? d->long_name : "";
  paftd->dwFormatTagIndex = 0;
  // PCM needs just the 16 bytes before cbSize; other tags need the full 18-byte WAVEFORMATEX.
  paftd->cbFormatSize = tag == 1 ? 16 : 18;
  paftd->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
  paftd->cFormats = 1;
  std::strncpy(paftd->szFormatTag, name, ACMFORMATTAGDETAILS_FORMATTAG_CHARS - 1);
  // strncpy adds no terminator when the name fills the 47 characters it may copy.
  paftd->szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS - 1] = 0;
  return MMSYSERR_NOERROR;
}

namespace {

// The largest format block: 18 bytes and at most 32 extra bytes.
constexpr DWORD kLargestFormat = sizeof(WAVEFORMATEX) + 32;

// One format that a compressor makes: its block and description.
struct AcmFormat {
  std::vector<BYTE> block;
  std::string text;
};

// The formats of one listed audio compressor, tried on its encoder once.
const std::vector<AcmFormat>& FormatsOf(const ZtCompressorInfo& c) {
  // The returned reference stays valid after the lock is released: map entries do not move when
  // others are added, and a filled entry is not changed again.
  static std::mutex mutex;
  static std::map<DWORD, std::vector<AcmFormat>> cache;
  std::lock_guard<std::mutex> lock(mutex);
  auto it = cache.find(c.code);
  if (it != cache.end()) return it->second;
  // The entry exists before it is filled, but the lock is held until the end, so other threads do
  // not see it half done.
  std::vector<AcmFormat>& out = cache[c.code];
  static const DWORD kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
  // These two tags get one format per bit rate, at most 40 in all: 4 low rates x 2 layouts x 2 bit
  // rates plus 4 x 2 x 3. Other tags get one per rate and layout.
  const bool coded = c.code == 0x0050 || c.code == 0x0055;
  static const DWORD kBitRates[] = {64000, 128000, 192000};
  const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
  for (DWORD rate : kRates) {
    // The encoder's rate list ends with 0. Without an encoder or a list, no rate is ruled out here
    // and ZtMakeAudioCompressorFormat decides.
    if (codec != nullptr && codec->supported_samplerates != nullptr) {
      bool supported = false;
      for (const int* r = codec->supported_samplerates; *r != 0; ++r) supported |= static_cast<DWORD>(*r) == rate;
      if (!supported) continue;
    }
    for (WORD channels = 1; channels <= 2; ++channels) {
      for (DWORD bitRate : kBitRates) {
        // The half-rate MPEG layers stop at 160 kbit/s.
        if (coded && rate < 32000 && bitRate > 160000) continue;
        AcmFormat f;
        // Dropping blocks above kLargestFormat keeps the size that acmMetrics reports true.
        if (!ZtMakeAudioCompressorFormat(c, rate, channels, coded ? bitRate : 0, &f.block) ||
            f.block.size() > kLargestFormat)
          continue;
        const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(f.block.data());
        char text[ACMFORMATDETAILS_FORMAT_CHARS];
        const char* layout = channels == 2 ? "Stereo" : "Mono";
        // The bit rate shown is the one in the finished block: 16000 bytes per second gives "128
        // kBit/s".
        if (coded)
          std::snprintf(text, sizeof(text), "%u kBit/s, %u Hz, %s", static_cast<unsigned>(wf->nAvgBytesPerSec * 8 / 1000),
                        static_cast<unsigned>(rate), layout);
        else
          std::snprintf(text, sizeof(text), "%u Hz, %u Bit, %s", static_cast<unsigned>(rate),
                        static_cast<unsigned>(wf->wBitsPerSample), layout);
        f.text = text;
        out.push_back(std::move(f));
        // The bit rate plays no part for these tags, so further passes would add duplicates.
        if (!coded) break;
      }
    }
  }
  return out;
}

}  // namespace

MMRESULT acmMetrics(HACMOBJ hao, UINT uMetric, LPVOID pMetric) {
  if (pMetric == nullptr || hao != nullptr) return MMSYSERR_INVALPARAM;
  if (uMetric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
  // Known without trying every encoder: a compressor's formats are listed
  // only when they keep to it.
  *static_cast<DWORD*>(pMetric) = kLargestFormat;
  return MMSYSERR_NOERROR;
}

MMRESULT acmFormatEnumA(HACMDRIVER had, ACMFORMATDETAILSA* pafd, ACMFORMATENUMCBA fnCallback, DWORD_PTR dwInstance,
                        DWORD fdwEnum) {
  // The smallest buffer accepted is 16 bytes, a PCM format without cbSize.
  if (had != nullptr || pafd == nullptr || fnCallback == nullptr || pafd->cbStruct < sizeof(ACMFORMATDETAILSA) ||
      pafd->pwfx == nullptr || pafd->cbwfx < sizeof(WAVEFORMATEX) - 2)
    return MMSYSERR_INVALPARAM;
  if (fdwEnum != ACM_FORMATENUMF_WFORMATTAG) return MMSYSERR_NOTSUPPORTED;
  // Tag and buffer size are saved now, because the loop overwrites both in the caller's record.
  const DWORD tag = pafd->pwfx->wFormatTag;
  const DWORD room = pafd->cbwfx;
  for (const ZtCompressorInfo& c : ZtAudioCompressors()) {
    if (c.code != tag) continue;
    const std::vector<AcmFormat>& formats = FormatsOf(c);
    // Sizes are checked for the whole list first, so a buffer that is too small fails before the
    // callback has run at all.
    for (const AcmFormat& f : formats)
      if (f.block.size() > room) return MMSYSERR_INVALPARAM;
    DWORD index = 0;
    for (const AcmFormat& f : formats) {
      std::memcpy(pafd->pwfx, f.block.data(), f.block.size());
      pafd->cbwfx = static_cast<DWORD>(f.block.size());
      pafd->dwFormatIndex = index++;
      pafd->dwFormatTag = tag;
      pafd->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
      std::snprintf(pafd->szFormat, sizeof(pafd->szFormat), "%s", f.text.c_str());
      const BOOL more = fnCallback(nullptr, pafd, dwInstance, ACMDRIVERDETAILS_SUPPORTF_CODEC);
      // Restores the buffer size that the loop replaced with the format's size, also when the
      // callback stops the enumeration, which still counts as success.
      pafd->cbwfx = room;
      if (!more) break;
    }
    return MMSYSERR_NOERROR;
  }
  return ACMERR_NOTPOSSIBLE;
}

// Decompressor information and audio format-tag names from the codecs that
// libavcodec offers, found through libavformat's RIFF tag tables.
#include <vfw/vfw.h>

#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct ZtIcData {
  DWORD fccType;
  DWORD fccHandler;
  AVCodecID id;
};

namespace {

void CopyWide(WCHAR* out, size_t count, const char* text) {
  size_t i = 0;
  for (; text != nullptr && text[i] != 0 && i + 1 < count; ++i)
    out[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
  out[i] = 0;
}

AVCodecID VideoCodecOf(DWORD fcc) {
  const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
  return av_codec_get_id(tables, fcc);
}

AVCodecID AudioCodecOf(DWORD tag) {
  const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
  return av_codec_get_id(tables, tag);
}

}  // namespace

HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT wMode) {
  if (fccType != ICTYPE_VIDEO || (wMode & (ICMODE_QUERY | ICMODE_DECOMPRESS)) == 0) return nullptr;
  const AVCodecID id = VideoCodecOf(fccHandler);
  if (id == AV_CODEC_ID_NONE || avcodec_find_decoder(id) == nullptr) return nullptr;
  return new (std::nothrow) ZtIcData{fccType, fccHandler, id};
}

LRESULT ICGetInfo(HIC hic, ICINFO* picinfo, DWORD cb) {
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
  const DWORD n = cb < sizeof(ICINFO) ? cb : static_cast<DWORD>(sizeof(ICINFO));
  std::memcpy(picinfo, &info, n);
  return static_cast<LRESULT>(n);
}

LRESULT ICClose(HIC hic) {
  delete hic;
  return ICERR_OK;
}

MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA* paftd, DWORD fdwDetails) {
  if (paftd == nullptr || paftd->cbStruct < sizeof(ACMFORMATTAGDETAILSA)) return MMSYSERR_INVALPARAM;
  if (had != nullptr) return MMSYSERR_INVALPARAM;
  if (fdwDetails != ACM_FORMATTAGDETAILSF_FORMATTAG) return MMSYSERR_NOTSUPPORTED;
  const DWORD tag = paftd->dwFormatTag;
  if (tag == 0 || tag > 0xFFFF) return ACMERR_NOTPOSSIBLE;
  const AVCodecID id = AudioCodecOf(tag);
  if (id == AV_CODEC_ID_NONE || avcodec_find_decoder(id) == nullptr) return ACMERR_NOTPOSSIBLE;
  const AVCodecDescriptor* d = avcodec_descriptor_get(id);
  // The manager's own name for uncompressed audio.
  const char* name = tag == 1 ? "PCM" : d != nullptr && d->long_name ? d->long_name : "";
  paftd->dwFormatTagIndex = 0;
  paftd->cbFormatSize = tag == 1 ? 16 : 18;
  paftd->fdwSupport = ACMDRIVERDETAILS_SUPPORTF_CODEC;
  paftd->cFormats = 1;
  std::strncpy(paftd->szFormatTag, name, ACMFORMATTAGDETAILS_FORMATTAG_CHARS - 1);
  paftd->szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS - 1] = 0;
  return MMSYSERR_NOERROR;
}

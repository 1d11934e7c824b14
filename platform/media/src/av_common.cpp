// Reading through IAsyncReader or a file, stream media types and the codec of
// a media type.
#include "av_common.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace media {

namespace {

// Size of the buffer handed to avio_alloc_context when the input is an IAsyncReader; file input
// leaves the buffering to libavformat.
constexpr int kIoBuffer = 64 * 1024;

// FOURCC subtypes and wave format tags share one GUID pattern in which only Data1 varies, and
// MEDIASUBTYPE_PCM (Data1 = 1) serves as the template. Wave tag 0x55, for example, gives the PCM
// GUID with 0x55 in Data1.
GUID FourCCGuid(DWORD fcc) {
  GUID g = MEDIASUBTYPE_PCM;
  g.Data1 = fcc;
  return g;
}

// Copies g's own Data1 into the template, so the comparison really tests the other fields.
// Subtypes outside the pattern, such as MEDIASUBTYPE_RGB24, fail here, and their Data1 is not
// mistaken for a FOURCC.
bool IsFourCCGuid(const GUID& g) {
  GUID base = MEDIASUBTYPE_PCM;
  base.Data1 = g.Data1;
  return base == g;
}

// Frame duration in 100 ns units, from the average rate or, when that is unset, from r_frame_rate;
// 0 means unknown. A rate of 30000/1001 gives 333666.67, which the added 0.5 rounds to 333667.
REFERENCE_TIME FrameTime(const AVStream* st) {
  AVRational r = st->avg_frame_rate;
  if (r.num <= 0 || r.den <= 0) r = st->r_frame_rate;
  if (r.num <= 0 || r.den <= 0) return 0;
  return static_cast<REFERENCE_TIME>(10000000.0 * r.den / r.num + 0.5);
}

// Fills the header with a positive height and the container's codec tag as compression. The image
// size assumes three bytes per pixel without row padding; callers that need an exact size or a
// cleared tag overwrite these fields afterwards.
void FillBitmapHeader(const AVCodecParameters* par, BITMAPINFOHEADER* bih) {
  *bih = BITMAPINFOHEADER{};
  bih->biSize = sizeof(BITMAPINFOHEADER);
  bih->biWidth = par->width;
  bih->biHeight = par->height;
  bih->biPlanes = 1;
  bih->biBitCount = static_cast<WORD>(par->bits_per_coded_sample > 0 ? par->bits_per_coded_sample : 24);
  bih->biCompression = par->codec_tag;
  bih->biSizeImage = static_cast<DWORD>(par->width) * static_cast<DWORD>(par->height) * 3;
}

// VIDEOINFOHEADER of the stream followed by its codec's extra bytes.
void AviVideoType(const AVStream* st, CMediaType* pmt) {
  const AVCodecParameters* par = st->codecpar;
  // Raw pictures: the demuxer marks bottom-up ones; the others are stored
  // top-down, which a negative height tells.
  const bool raw = par->codec_id == AV_CODEC_ID_RAWVIDEO;
  // The marker is nine bytes at the very end of the extradata because its terminating zero counts.
  const bool bottomUp = raw && par->extradata_size >= 9 &&
                        std::memcmp(par->extradata + par->extradata_size - 9, "BottomUp", 9) == 0;
  // The extradata of raw streams is not passed on, as the sign of the height carries the
  // orientation instead.
  const int extraSize = raw ? 0 : par->extradata_size;
  const ULONG size = sizeof(VIDEOINFOHEADER) + static_cast<ULONG>(extraSize);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(size));
  std::memset(vih, 0, size);
  vih->AvgTimePerFrame = FrameTime(st);
  vih->dwBitRate = static_cast<DWORD>(par->bit_rate);
  FillBitmapHeader(par, &vih->bmiHeader);
  if (raw && !bottomUp) vih->bmiHeader.biHeight = -par->height;
  // The size covers the codec bytes too, so a reader of the bitmap header can tell how many follow
  // it.
  vih->bmiHeader.biSize += static_cast<DWORD>(extraSize);
  if (extraSize > 0)
    std::memcpy(reinterpret_cast<BYTE*>(vih) + sizeof(VIDEOINFOHEADER), par->extradata,
                static_cast<size_t>(extraSize));
  DWORD fcc = par->codec_tag;
  // Some containers store no FOURCC. The RIFF table supplies the usual one for the codec, and the
  // header is updated along with it so that header and subtype agree.
  if (fcc == 0 && par->codec_id != AV_CODEC_ID_RAWVIDEO) {
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    av_codec_get_tag2(tables, par->codec_id, reinterpret_cast<unsigned*>(&fcc));
    vih->bmiHeader.biCompression = fcc;
  }
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  if (fcc == 0) {
    const WORD bits = vih->bmiHeader.biBitCount;
    pmt->SetSubtype(bits == 32 ? &MEDIASUBTYPE_RGB32 : bits == 16 ? &MEDIASUBTYPE_RGB555
                    : bits == 8 ? &MEDIASUBTYPE_RGB8 : &MEDIASUBTYPE_RGB24);
    // Rows of RGB pictures are padded to four bytes: 101 pixels at 24 bits take 303 bytes, rounded
    // up to 304. The height is made positive here because a top-down picture would otherwise give
    // a negative size.
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(((par->width * bits / 8 + 3) & ~3) *
                                                    (par->height < 0 ? -par->height : par->height));
    pmt->SetSampleSize(vih->bmiHeader.biSizeImage);
    pmt->SetTemporalCompression(FALSE);
  } else {
    // With a tag present the subtype is derived from it. CodecOfMediaType relies on the same value
    // when it turns the type back into a codec.
    GUID sub = FourCCGuid(fcc);
    pmt->SetSubtype(&sub);
    pmt->SetTemporalCompression(TRUE);
    pmt->SetVariableSize();
  }
}

// Builds a WAVEFORMATEX followed by the codec's extra bytes. The subtype is passed apart from the
// tag because AC-3 and DVD LPCM have subtypes of their own that cannot be derived from the tag.
void WaveType(const AVStream* st, WORD tag, const GUID& subtype, CMediaType* pmt) {
  const AVCodecParameters* par = st->codecpar;
  const ULONG size = sizeof(WAVEFORMATEX) + static_cast<ULONG>(par->extradata_size);
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(size));
  std::memset(wf, 0, size);
  wf->wFormatTag = tag;
  wf->nChannels = static_cast<WORD>(par->ch_layout.nb_channels);
  wf->nSamplesPerSec = static_cast<DWORD>(par->sample_rate);
  // Only DVD LPCM takes its depth from the raw sample field, and only when that field is set;
  // other codecs use the coded depth.
  wf->wBitsPerSample = static_cast<WORD>(par->bits_per_raw_sample > 0 && par->codec_id == AV_CODEC_ID_PCM_DVD
                                             ? par->bits_per_raw_sample
                                             : par->bits_per_coded_sample);
  wf->nBlockAlign = static_cast<WORD>(par->block_align);
  wf->nAvgBytesPerSec = static_cast<DWORD>(par->bit_rate / 8);
  // For PCM the block size and byte rate must match the layout exactly, so they are computed
  // rather than taken from the demuxer. Two channels of 24 bits give 2 * 3 = 6 bytes a block and
  // 288000 bytes a second at 48000 Hz. A missing depth counts as 16.
  if (tag == WAVE_FORMAT_PCM) {
    if (wf->wBitsPerSample == 0) wf->wBitsPerSample = 16;
    wf->nBlockAlign = static_cast<WORD>(wf->nChannels * ((wf->wBitsPerSample + 7) / 8));
    wf->nAvgBytesPerSec = wf->nBlockAlign * wf->nSamplesPerSec;
  }
  wf->cbSize = static_cast<WORD>(par->extradata_size);
  if (par->extradata_size > 0)
    std::memcpy(reinterpret_cast<BYTE*>(wf) + sizeof(WAVEFORMATEX), par->extradata,
                static_cast<size_t>(par->extradata_size));
  pmt->SetType(&MEDIATYPE_Audio);
  pmt->SetSubtype(&subtype);
  pmt->SetFormatType(&FORMAT_WaveFormatEx);
  if (tag == WAVE_FORMAT_PCM) pmt->SetSampleSize(wf->nBlockAlign);
}

// Describes MPEG audio with the longer MPEG1WAVEFORMAT, whose layer field lets CodecOfMediaType
// tell MP1, MP2 and MP3 apart; the wave tag is the same for all three.
void MpegAudioType(const AVStream* st, CMediaType* pmt, const GUID& subtype) {
  const AVCodecParameters* par = st->codecpar;
  auto* mwf = reinterpret_cast<MPEG1WAVEFORMAT*>(pmt->AllocFormatBuffer(sizeof(MPEG1WAVEFORMAT)));
  std::memset(mwf, 0, sizeof(MPEG1WAVEFORMAT));
  mwf->wfx.wFormatTag = 0x0050;
  mwf->wfx.nChannels = static_cast<WORD>(par->ch_layout.nb_channels);
  mwf->wfx.nSamplesPerSec = static_cast<DWORD>(par->sample_rate);
  mwf->wfx.nAvgBytesPerSec = static_cast<DWORD>(par->bit_rate / 8);
  mwf->wfx.nBlockAlign = 1;
  // cbSize counts only the bytes after the WAVEFORMATEX part, here the MPEG fields.
  mwf->wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
  // Any codec other than MP1 and MP3 is written as layer 2, which is also what CodecOfMediaType
  // assumes when no layer is given.
  mwf->fwHeadLayer = par->codec_id == AV_CODEC_ID_MP1   ? ACM_MPEG_LAYER1
                     : par->codec_id == AV_CODEC_ID_MP3 ? ACM_MPEG_LAYER3
                                                        : ACM_MPEG_LAYER2;
  mwf->dwHeadBitrate = static_cast<DWORD>(par->bit_rate);
  // The mode is derived from the channel count alone, so joint stereo is not told apart from plain
  // stereo.
  mwf->fwHeadMode = mwf->wfx.nChannels == 1 ? ACM_MPEG_SINGLECHANNEL : ACM_MPEG_STEREO;
  mwf->fwHeadFlags = ACM_MPEG_ID_MPEG1;
  pmt->SetType(&MEDIATYPE_Audio);
  pmt->SetSubtype(&subtype);
  pmt->SetFormatType(&FORMAT_WaveFormatEx);
}

// Puts the stream's extradata into the format block as the sequence header. The flag chooses
// between the MPEG-1 and MPEG-2 structures, whose headers differ in size, so format type and
// structure must change together.
void MpegVideoType(const AVStream* st, CMediaType* pmt, bool mpeg2) {
  const AVCodecParameters* par = st->codecpar;
  const ULONG seq = static_cast<ULONG>(par->extradata_size);
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetTemporalCompression(TRUE);
  pmt->SetVariableSize();
  if (!mpeg2) {
    // Both structures end in a placeholder array, so the size is counted up to that array plus the
    // real bytes. With an empty sequence header the block is shorter than the C++ structure, and
    // only the fields before the array may be touched.
    const ULONG size = static_cast<ULONG>(offsetof(MPEG1VIDEOINFO, bSequenceHeader)) + seq;
    auto* info = reinterpret_cast<MPEG1VIDEOINFO*>(pmt->AllocFormatBuffer(size));
    std::memset(info, 0, size);
    info->hdr.AvgTimePerFrame = FrameTime(st);
    info->hdr.dwBitRate = static_cast<DWORD>(par->bit_rate);
    FillBitmapHeader(par, &info->hdr.bmiHeader);
    // FillBitmapHeader put the container's tag here. It is cleared because format type and subtype
    // already name the codec.
    info->hdr.bmiHeader.biCompression = 0;
    info->cbSequenceHeader = seq;
    if (seq) std::memcpy(info->bSequenceHeader, par->extradata, seq);
    pmt->SetSubtype(&MEDIASUBTYPE_MPEG1Payload);
    pmt->SetFormatType(&FORMAT_MPEGVideo);
  } else {
    const ULONG size = static_cast<ULONG>(offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) + seq;
    auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(pmt->AllocFormatBuffer(size));
    std::memset(info, 0, size);
    info->hdr.AvgTimePerFrame = FrameTime(st);
    info->hdr.dwBitRate = static_cast<DWORD>(par->bit_rate);
    FillBitmapHeader(par, &info->hdr.bmiHeader);
    info->hdr.bmiHeader.biCompression = 0;
    info->hdr.dwPictAspectRatioX = 4;
    info->hdr.dwPictAspectRatioY = 3;
    // The length is in bytes although the array is declared in DWORDs; the allocation, the copy
    // and CodecOfMediaType all count it that way.
    info->cbSequenceHeader = seq;
    if (seq) std::memcpy(info->dwSequenceHeader, par->extradata, seq);
    pmt->SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    pmt->SetFormatType(&FORMAT_MPEG2Video);
  }
}

}  // namespace

// Rounds to the nearest unit: 3003 ticks of a 1/90000 time base become 333667. AV_NOPTS_VALUE is
// not kept as a marker by av_rescale_q, so callers must test for it before converting.
REFERENCE_TIME ToRefTime(int64_t ts, AVRational tb) {
  return av_rescale_q(ts, tb, AVRational{1, 10000000});
}

// The inverse conversion, also to the nearest tick: 333667 in a 1/90000 time base gives 3003
// again.
int64_t FromRefTime(REFERENCE_TIME t, AVRational tb) {
  return av_rescale_q(t, AVRational{1, 10000000}, tb);
}

// Opens a demuxer whose bytes come from the reader. The length is asked for before the reference
// is taken, so a null or failing reader leaves nothing held. After a later failure the reader, and
// the I/O context if it was made, stay until Close or the destructor.
bool AvInput::OpenReader(IAsyncReader* reader, const char* fmt) {
  Close();
  LONGLONG total = 0, available = 0;
  if (reader == nullptr || FAILED(reader->Length(&total, &available))) return false;
  m_reader = reader;
  m_reader->AddRef();
  m_length = total;
  m_pos = 0;
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (buffer == nullptr) return false;
  // The context keeps `this` as its callback argument, so the object must stay at the same address
  // while open. There is no write callback, as the input is only read.
  m_io = avio_alloc_context(buffer, kIoBuffer, 0, this, &AvInput::Read, nullptr, &AvInput::Seek);
  if (m_io == nullptr) {
    // Without a context nothing else owns the buffer yet, so it has to be freed here.
    av_free(buffer);
    return false;
  }
  // The URL is empty because the bytes arrive through m_io.
  return Finish(fmt, "");
}

// Close has cleared m_io, so Finish sees no custom I/O and libavformat opens the path itself.
bool AvInput::OpenFile(const std::string& path, const char* fmt) {
  Close();
  return Finish(fmt, path.c_str());
}

// Common end of both open paths. It returns true only when the stream parameters have been probed
// as well, since StreamMediaType depends on them.
bool AvInput::Finish(const char* fmt, const char* url) {
  m_ctx = avformat_alloc_context();
  if (m_ctx == nullptr) return false;
  // Must be set before avformat_open_input, which then reads through it. libavformat does not free
  // an I/O context supplied this way, so that is left to Close.
  if (m_io != nullptr) m_ctx->pb = m_io;
  // An unknown demuxer name yields null here and so leads to probing, just as a null fmt does.
  const AVInputFormat* input = fmt != nullptr ? av_find_input_format(fmt) : nullptr;
  if (avformat_open_input(&m_ctx, url, input, nullptr) < 0) {
    m_ctx = nullptr;  // freed by avformat_open_input
    return false;
  }
  if (avformat_find_stream_info(m_ctx, nullptr) < 0) {
    avformat_close_input(&m_ctx);
    return false;
  }
  return true;
}

// Tears down from the user to the provider: the demuxer may still refer to m_io, and m_io's
// callbacks use m_reader. Each pointer ends up null, so a second call finds nothing to do.
void AvInput::Close() {
  if (m_ctx != nullptr) avformat_close_input(&m_ctx);
  if (m_io != nullptr) {
    // The buffer is freed through the context and not through the pointer first allocated, because
    // libavformat may have replaced it meanwhile.
    av_freep(&m_io->buffer);
    avio_context_free(&m_io);
  }
  if (m_reader != nullptr) m_reader->Release();
  m_reader = nullptr;
}

// Supplies libavformat with bytes from the current position. The position moves only after a
// successful read, so a failed one can be repeated from the same place.
int AvInput::Read(void* opaque, uint8_t* buf, int size) {
  auto* self = static_cast<AvInput*>(opaque);
  const LONGLONG left = self->m_length - self->m_pos;
  // The end has to be reported as AVERROR_EOF, as a return of 0 is not a valid end mark for this
  // callback.
  if (left <= 0) return AVERROR_EOF;
  // The request is cut to what remains: at position 90 of 100 bytes, a request for 64 reads 10.
  const LONG n = static_cast<LONG>(std::min<LONGLONG>(left, size));
  if (FAILED(self->m_reader->SyncRead(self->m_pos, n, buf))) return AVERROR(EIO);
  self->m_pos += n;
  return n;
}

// Only moves m_pos; the reader is not touched until the next Read. A position past the end is
// accepted, and Read then reports the end.
int64_t AvInput::Seek(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<AvInput*>(opaque);
  // AVSEEK_FORCE is a flag that may be combined with the origin, so it is masked out before the
  // comparison.
  switch (whence & ~AVSEEK_FORCE) {
    // This is a question about the length and must leave the position alone.
    case AVSEEK_SIZE:
      return self->m_length;
    case SEEK_SET:
      self->m_pos = offset;
      break;
    case SEEK_CUR:
      self->m_pos += offset;
      break;
    case SEEK_END:
      self->m_pos = self->m_length + offset;
      break;
    default:
      return -1;
  }
  // A seek before the start ends at 0 instead of failing.
  if (self->m_pos < 0) self->m_pos = 0;
  return self->m_pos;
}

// Chooses the format block from codec and style together. Video with a known size gets a type in
// every style, while audio is refused when no wave format tag can describe it.
bool StreamMediaType(const AVStream* st, TypeStyle style, CMediaType* pmt) {
  const AVCodecParameters* par = st->codecpar;
  pmt->InitMediaType();
  // Cover art and other attached pictures are a tag of the file, not video.
  if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    if (par->width <= 0 || par->height <= 0) return false;
    // Both MPEG styles can meet either version of MPEG video, so the codec decides which header is
    // built. Everything else gets the AVI layout.
    if (style == TypeStyle::Mpeg1 && par->codec_id == AV_CODEC_ID_MPEG1VIDEO)
      MpegVideoType(st, pmt, false);
    else if ((style == TypeStyle::Mpeg1 || style == TypeStyle::Mpeg2) &&
             par->codec_id == AV_CODEC_ID_MPEG2VIDEO)
      MpegVideoType(st, pmt, true);
    else if (style == TypeStyle::Mpeg2 && par->codec_id == AV_CODEC_ID_MPEG1VIDEO)
      MpegVideoType(st, pmt, false);
    else
      AviVideoType(st, pmt);
    return true;
  }
  if (par->codec_type != AVMEDIA_TYPE_AUDIO || par->sample_rate <= 0) return false;
  const AVCodecID id = par->codec_id;
  const bool mpegAudio = id == AV_CODEC_ID_MP1 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3;
  // Layer 3 is left out here and goes on to the wave tag lookup below, so it is offered with its
  // own tag.
  if (style == TypeStyle::Mpeg1 && mpegAudio && id != AV_CODEC_ID_MP3) {
    MpegAudioType(st, pmt, MEDIASUBTYPE_MPEG1AudioPayload);
    return true;
  }
  if (style == TypeStyle::Mpeg2) {
    if (mpegAudio) {
      MpegAudioType(st, pmt, MEDIASUBTYPE_MPEG2_AUDIO);
      return true;
    }
    if (id == AV_CODEC_ID_AC3) {
      WaveType(st, 0x2000, MEDIASUBTYPE_DOLBY_AC3, pmt);
      return true;
    }
    // The PCM tag makes WaveType compute block size and byte rate, while the subtype keeps these
    // samples apart from ordinary wave PCM.
    if (id == AV_CODEC_ID_PCM_DVD) {
      WaveType(st, WAVE_FORMAT_PCM, MEDIASUBTYPE_DVD_LPCM_AUDIO, pmt);
      return true;
    }
  }
  unsigned tag = par->codec_tag;
  // A wave format tag has 16 bits. A larger value is a FOURCC from a container such as QuickTime
  // and would be cut off, so the RIFF table is asked for the codec's wave tag.
  if (tag == 0 || tag > 0xFFFF) {
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    tag = 0;
    if (!av_codec_get_tag2(tables, id, &tag)) return false;
  }
  if (tag == WAVE_FORMAT_PCM && id != AV_CODEC_ID_PCM_S16LE && id != AV_CODEC_ID_PCM_U8 &&
      id != AV_CODEC_ID_PCM_S24LE && id != AV_CODEC_ID_PCM_S32LE)
    return false;  // big-endian or other PCM is not a wave PCM layout
  WaveType(st, static_cast<WORD>(tag), tag == WAVE_FORMAT_PCM ? MEDIASUBTYPE_PCM : FourCCGuid(tag),
           pmt);
  return true;
}

// Every derived field follows from rate and channel count: 44100 Hz stereo gives 4 bytes a block
// and 176400 bytes a second.
void PcmMediaType(int rate, int channels, CMediaType* pmt) {
  pmt->InitMediaType();
  auto* wf = reinterpret_cast<WAVEFORMATEX*>(pmt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  *wf = WAVEFORMATEX{};
  wf->wFormatTag = WAVE_FORMAT_PCM;
  wf->nChannels = static_cast<WORD>(channels);
  wf->nSamplesPerSec = static_cast<DWORD>(rate);
  wf->wBitsPerSample = 16;
  wf->nBlockAlign = static_cast<WORD>(channels * 2);
  wf->nAvgBytesPerSec = wf->nBlockAlign * wf->nSamplesPerSec;
  pmt->SetType(&MEDIATYPE_Audio);
  pmt->SetSubtype(&MEDIASUBTYPE_PCM);
  pmt->SetFormatType(&FORMAT_WaveFormatEx);
  pmt->SetSampleSize(wf->nBlockAlign);
}

void VideoMediaType(const GUID& subtype, int width, int height, REFERENCE_TIME avgTimePerFrame,
                    CMediaType* pmt) {
  pmt->InitMediaType();
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  *vih = VIDEOINFOHEADER{};
  vih->AvgTimePerFrame = avgTimePerFrame;
  BITMAPINFOHEADER& bih = vih->bmiHeader;
  bih.biSize = sizeof(BITMAPINFOHEADER);
  bih.biWidth = width;
  bih.biHeight = height;
  bih.biPlanes = 1;
  // YUY2 packs two bytes per pixel, so 320 x 240 takes 153600 bytes. Any subtype other than YUY2
  // and RGB32 is laid out as 24-bit RGB.
  if (subtype == MEDIASUBTYPE_YUY2) {
    bih.biBitCount = 16;
    bih.biCompression = MAKEFOURCC('Y', 'U', 'Y', '2');
    bih.biSizeImage = static_cast<DWORD>(width * 2 * height);
  } else {
    bih.biBitCount = subtype == MEDIASUBTYPE_RGB32 ? 32 : 24;
    // Rows are rounded up to a multiple of four bytes. The compression field stays 0, which means
    // plain RGB.
    bih.biSizeImage = static_cast<DWORD>(((width * bih.biBitCount / 8 + 3) & ~3) * height);
  }
  vih->rcSource = RECT{0, 0, width, height};
  vih->rcTarget = vih->rcSource;
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&subtype);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  pmt->SetTemporalCompression(FALSE);
  pmt->SetSampleSize(bih.biSizeImage);
}

// Works in steps: the format block gives the picture header, the extra bytes and perhaps the
// codec; subtype, FOURCC or wave tag settle the rest; then a decoder must exist. Pass a fresh par,
// because its extradata pointer is overwritten without being freed. The extradata allocated here
// belongs to par.
bool CodecOfMediaType(const AM_MEDIA_TYPE* pmt, AVCodecParameters* par) {
  if (pmt == nullptr || pmt->pbFormat == nullptr) return false;
  const BYTE* fmt = pmt->pbFormat;
  const ULONG cb = pmt->cbFormat;
  if (pmt->majortype == MEDIATYPE_Video || pmt->majortype == MEDIATYPE_Interleaved) {
    const BITMAPINFOHEADER* bih = nullptr;
    const BYTE* extra = nullptr;
    size_t extraSize = 0;
    AVCodecID id = AV_CODEC_ID_NONE;
    if (pmt->formattype == FORMAT_VideoInfo && cb >= sizeof(VIDEOINFOHEADER)) {
      bih = &reinterpret_cast<const VIDEOINFOHEADER*>(fmt)->bmiHeader;
      extra = fmt + sizeof(VIDEOINFOHEADER);
      // Whatever follows the fixed header counts as codec data, which is where AviVideoType puts
      // it.
      extraSize = cb - sizeof(VIDEOINFOHEADER);
    } else if (pmt->formattype == FORMAT_VideoInfo2 && cb >= sizeof(VIDEOINFOHEADER2)) {
      bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(fmt)->bmiHeader;
    } else if (pmt->formattype == FORMAT_MPEGVideo && cb >= offsetof(MPEG1VIDEOINFO, bSequenceHeader)) {
      const auto* info = reinterpret_cast<const MPEG1VIDEOINFO*>(fmt);
      bih = &info->hdr.bmiHeader;
      id = AV_CODEC_ID_MPEG1VIDEO;
      extra = info->bSequenceHeader;
      // The declared length is limited to the bytes really present: a header claiming 200 bytes
      // with 140 left in the block yields 140.
      extraSize = std::min<size_t>(info->cbSequenceHeader, cb - offsetof(MPEG1VIDEOINFO, bSequenceHeader));
    } else if (pmt->formattype == FORMAT_MPEG2Video &&
               cb >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
      const auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(fmt);
      bih = &info->hdr.bmiHeader;
      id = AV_CODEC_ID_MPEG2VIDEO;
      extra = reinterpret_cast<const BYTE*>(info->dwSequenceHeader);
      extraSize = std::min<size_t>(info->cbSequenceHeader,
                                   cb - offsetof(MPEG2VIDEOINFO, dwSequenceHeader));
    } else if (pmt->formattype == FORMAT_DvInfo || pmt->majortype == MEDIATYPE_Interleaved) {
      // No bitmap header is read for DV, so width, height and tag in par keep the values they had.
      id = AV_CODEC_ID_DVVIDEO;
    } else {
      return false;
    }
    // An MPEG subtype outranks what the format block suggested, so MPEG video described by a plain
    // VIDEOINFOHEADER is recognised too.
    if (pmt->subtype == MEDIASUBTYPE_MPEG1Payload || pmt->subtype == MEDIASUBTYPE_MPEG1Packet)
      id = AV_CODEC_ID_MPEG1VIDEO;
    else if (pmt->subtype == MEDIASUBTYPE_MPEG2_VIDEO)
      id = AV_CODEC_ID_MPEG2VIDEO;
    // The header's compression field comes first; the subtype is used only if it follows the
    // FOURCC pattern, otherwise the code is 0.
    const DWORD fcc = bih != nullptr && bih->biCompression != 0 ? bih->biCompression
                      : IsFourCCGuid(pmt->subtype) ? pmt->subtype.Data1 : 0;
    const bool raw = pmt->subtype == MEDIASUBTYPE_RGB24 || pmt->subtype == MEDIASUBTYPE_RGB32 ||
                     pmt->subtype == MEDIASUBTYPE_RGB555 || pmt->subtype == MEDIASUBTYPE_RGB565 ||
                     pmt->subtype == MEDIASUBTYPE_RGB8;
    if (id == AV_CODEC_ID_NONE && raw) id = AV_CODEC_ID_RAWVIDEO;
    if (id == AV_CODEC_ID_NONE && fcc != 0) {
      const AVCodecTag* const riff[] = {avformat_get_riff_video_tags(), nullptr};
      const AVCodecTag* const mov[] = {avformat_get_mov_video_tags(), nullptr};
      // The RIFF table has priority, and the QuickTime table serves for codes that only it knows.
      id = av_codec_get_id(riff, fcc);
      if (id == AV_CODEC_ID_NONE) id = av_codec_get_id(mov, fcc);
    }
    if (id == AV_CODEC_ID_NONE || avcodec_find_decoder(id) == nullptr) return false;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = id;
    if (bih != nullptr) {
      par->width = bih->biWidth;
      // par takes the size of the height without its sign; for raw pictures the orientation is
      // passed on by the marker below.
      par->height = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
      par->bits_per_coded_sample = bih->biBitCount;
      // Raw RGB goes by its bit count; raw YUV (YUY2, UYVY, Y800, I420, YV12...)
      // by its FOURCC.
      par->codec_tag = id == AV_CODEC_ID_RAWVIDEO && fcc <= BI_BITFIELDS ? 0 : fcc;
    }
    // Raw pictures stored bottom-up are marked for the raw decoder.
    static const char kBottomUp[9] = "BottomUp";
    const bool bottomUp = id == AV_CODEC_ID_RAWVIDEO && bih != nullptr && bih->biHeight > 0;
    // For bottom-up raw pictures the nine marker bytes, terminating zero included, take the place
    // of any extra bytes from the format.
    const size_t total = bottomUp ? sizeof(kBottomUp) : extraSize;
    // Extra data of 16 MiB or more is left out, and the call still succeeds without it.
    if (total > 0 && total < (1u << 24)) {
      // libavcodec may read somewhat past the end of extradata, so zeroed padding is allocated but
      // not counted in extradata_size.
      par->extradata = static_cast<uint8_t*>(av_mallocz(total + AV_INPUT_BUFFER_PADDING_SIZE));
      if (par->extradata == nullptr) return false;
      std::memcpy(par->extradata, bottomUp ? reinterpret_cast<const BYTE*>(kBottomUp) : extra, total);
      par->extradata_size = static_cast<int>(total);
    }
    return true;
  }
  // The first 16 bytes reach through wBitsPerSample, so a block without cbSize is accepted.
  // Nothing below may read cbSize before checking for a longer block.
  if (pmt->majortype != MEDIATYPE_Audio || cb < 16 || pmt->formattype != FORMAT_WaveFormatEx)
    return false;
  const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(fmt);
  AVCodecID id = AV_CODEC_ID_NONE;
  // AC-3 and DVD LPCM are recognised by subtype before the wave tag is looked at, because
  // StreamMediaType gives LPCM the ordinary PCM tag.
  if (pmt->subtype == MEDIASUBTYPE_DOLBY_AC3) {
    id = AV_CODEC_ID_AC3;
  } else if (pmt->subtype == MEDIASUBTYPE_DVD_LPCM_AUDIO) {
    // The samples without the packet's LPCM header (the decoder puts one back).
    if (wf->wBitsPerSample != 16 && wf->wBitsPerSample != 20 && wf->wBitsPerSample != 24 &&
        wf->wBitsPerSample != 0)
      return false;
    id = AV_CODEC_ID_PCM_DVD;
  } else if (pmt->subtype == MEDIASUBTYPE_MPEG2_AUDIO || pmt->subtype == MEDIASUBTYPE_MPEG1AudioPayload ||
             pmt->subtype == MEDIASUBTYPE_MPEG1Audio || pmt->subtype == MEDIASUBTYPE_MPEG1Payload ||
             wf->wFormatTag == 0x0050) {
    // Layer 2 is assumed unless the block is long enough to hold the MPEG fields and names another
    // layer.
    id = AV_CODEC_ID_MP2;
    if (cb >= sizeof(MPEG1WAVEFORMAT)) {
      const WORD layer = reinterpret_cast<const MPEG1WAVEFORMAT*>(fmt)->fwHeadLayer;
      if (layer == ACM_MPEG_LAYER1) id = AV_CODEC_ID_MP1;
      else if (layer == ACM_MPEG_LAYER3) id = AV_CODEC_ID_MP3;
    }
  } else if (wf->wFormatTag == WAVE_FORMAT_PCM) {
    // Depths other than 8, 24 and 32 are treated as 16-bit samples.
    id = wf->wBitsPerSample == 8    ? AV_CODEC_ID_PCM_U8
         : wf->wBitsPerSample == 24 ? AV_CODEC_ID_PCM_S24LE
         : wf->wBitsPerSample == 32 ? AV_CODEC_ID_PCM_S32LE
                                    : AV_CODEC_ID_PCM_S16LE;
  } else {
    const AVCodecTag* const riff[] = {avformat_get_riff_audio_tags(), nullptr};
    id = av_codec_get_id(riff, wf->wFormatTag);
  }
  if (id == AV_CODEC_ID_NONE || avcodec_find_decoder(id) == nullptr) return false;
  if (wf->nChannels == 0 || wf->nChannels > 8 || wf->nSamplesPerSec == 0) return false;
  par->codec_type = AVMEDIA_TYPE_AUDIO;
  par->codec_id = id;
  par->codec_tag = wf->wFormatTag;
  par->sample_rate = static_cast<int>(wf->nSamplesPerSec);
  // The format gives only a channel count, so the usual layout for that count is assumed, such as
  // 5.1 for six channels.
  av_channel_layout_default(&par->ch_layout, wf->nChannels);
  par->block_align = wf->nBlockAlign;
  par->bits_per_coded_sample = wf->wBitsPerSample;
  if (id == AV_CODEC_ID_PCM_DVD && par->bits_per_coded_sample == 0) par->bits_per_coded_sample = 16;
  // Bytes per second become bits per second: 176400 gives 1411200.
  par->bit_rate = static_cast<int64_t>(wf->nAvgBytesPerSec) * 8;
  // cbSize is read only when the block extends beyond WAVEFORMATEX, and it is limited to the bytes
  // that are there.
  const size_t extraSize = cb > sizeof(WAVEFORMATEX) ? std::min<size_t>(wf->cbSize, cb - sizeof(WAVEFORMATEX)) : 0;
  // For MPEG audio these bytes are the MPEG1WAVEFORMAT fields, which describe the stream and are
  // not setup data for the decoder.
  if (extraSize > 0 && id != AV_CODEC_ID_MP1 && id != AV_CODEC_ID_MP2 && id != AV_CODEC_ID_MP3) {
    par->extradata = static_cast<uint8_t*>(av_mallocz(extraSize + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr) return false;
    std::memcpy(par->extradata, fmt + sizeof(WAVEFORMATEX), extraSize);
    par->extradata_size = static_cast<int>(extraSize);
  }
  return true;
}

}  // namespace media

// One decoder filter over libavcodec, configured per class: the MPEG-1 and
// MPEG-2 video and audio decoders, AC-3, LPCM, DV, the AVI Decompressor for
// other video and the ACM Wrapper for other audio (and for PCM at another
// rate, once its output format is set). Video comes out as bottom-up RGB24
// (or RGB32, YUY2), audio as 16-bit PCM.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <new>
#include <numeric>

#include <media/AudioFormatPin.h>

#include "av_common.h"
#include "filters.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace media {
namespace {

class Decoder final : public CTransformFilter {
 public:
  Decoder(DecoderKind kind, const CLSID& clsid, bool video, const GUID* const* subtypes, HRESULT* phr)
      : CTransformFilter("decoder", nullptr, clsid), m_kind(kind), m_video(video) {
    for (int i = 0; i < 5; ++i) m_subtypes[i] = subtypes[i];
    if (kind == DecoderKind::AcmWrapper) {
      m_pInput = new (std::nothrow) CTransformInputPin("Transform input pin", this, phr, L"XForm In");
      // IAMStreamConfig sets the PCM rate and channels the sound leaves as.
      m_pOutput = new (std::nothrow) CAudioFormatPin<Decoder>(this, phr, L"XForm Out");
      if (m_pInput == nullptr || m_pOutput == nullptr) *phr = E_OUTOFMEMORY;
    }
  }

  // The PCM the sound leaves as (ACM Wrapper): 0 keeps the input's rate.
  bool SetOutputFormat(const WAVEFORMATEX& wf) {
    if (wf.wFormatTag != WAVE_FORMAT_PCM || wf.wBitsPerSample != 16 || wf.nChannels < 1 || wf.nChannels > 2 ||
        wf.nSamplesPerSec < 8000 || wf.nSamplesPerSec > 192000)
      return false;
    m_outRate = static_cast<int>(wf.nSamplesPerSec);
    m_outChannels = wf.nChannels;
    return true;
  }
  ~Decoder() override { Close(); }

  HRESULT CheckInputType(const CMediaType* mtIn) override {
    if (*mtIn->Type() != (m_video ? MEDIATYPE_Video : MEDIATYPE_Audio)) return VFW_E_TYPE_NOT_ACCEPTED;
    bool listed = m_subtypes[0] == nullptr;
    for (const GUID* g : m_subtypes)
      if (g != nullptr && *g == mtIn->subtype) listed = true;
    if (!listed) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_video && mtIn->subtype == MEDIASUBTYPE_RGB24 && mtIn->formattype == FORMAT_VideoInfo &&
        m_kind == DecoderKind::AviDec) {
      // Already what comes out: only a top-down picture needs the turn.
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mtIn->pbFormat);
      if (vih == nullptr || vih->bmiHeader.biHeight > 0) return VFW_E_TYPE_NOT_ACCEPTED;
    }
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (par == nullptr) return E_OUTOFMEMORY;
    const bool ok = CodecOfMediaType(mtIn, par) && (m_video ? par->width > 0 && par->height > 0 : true);
    avcodec_parameters_free(&par);
    return ok ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    return GetMediaTypeFor(m_pInput->CurrentMediaType(), iPosition, pmt);
  }

  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override {
    for (int i = 0;; ++i) {
      CMediaType offered;
      if (GetMediaTypeFor(*mtIn, i, &offered) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
      if (offered.majortype == mtOut->majortype && offered.subtype == mtOut->subtype &&
          offered.formattype == mtOut->formattype && offered.cbFormat <= mtOut->cbFormat &&
          mtOut->pbFormat != nullptr) {
        if (!m_video) {
          const auto* a = reinterpret_cast<const WAVEFORMATEX*>(offered.pbFormat);
          const auto* b = reinterpret_cast<const WAVEFORMATEX*>(mtOut->pbFormat);
          if (a->nSamplesPerSec == b->nSamplesPerSec && a->nChannels == b->nChannels &&
              b->wBitsPerSample == 16)
            return S_OK;
        } else {
          const auto& a = reinterpret_cast<const VIDEOINFOHEADER*>(offered.pbFormat)->bmiHeader;
          const auto& b = reinterpret_cast<const VIDEOINFOHEADER*>(mtOut->pbFormat)->bmiHeader;
          if (a.biWidth == b.biWidth && (a.biHeight == b.biHeight || a.biHeight == -b.biHeight))
            return S_OK;
        }
      }
    }
  }

  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
    const CMediaType& out = m_pOutput->CurrentMediaType();
    LONG size = 0;
    if (m_video) {
      size = static_cast<LONG>(reinterpret_cast<const VIDEOINFOHEADER*>(out.pbFormat)->bmiHeader.biSizeImage);
      if (pProps->cBuffers < 3) pProps->cBuffers = 3;
    } else {
      const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(out.pbFormat);
      size = static_cast<LONG>(wf->nAvgBytesPerSec / 4);  // a quarter second
      if (size < 65536) size = 65536;
      if (pProps->cBuffers < 8) pProps->cBuffers = 8;
    }
    if (pProps->cbBuffer < size) pProps->cbBuffer = size;
    if (pProps->cbAlign < 1) pProps->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pProps, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < size ? E_FAIL : S_OK;
  }

  HRESULT StartStreaming() override {
    Close();
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (par == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = E_FAIL;
    if (CodecOfMediaType(&m_pInput->CurrentMediaType(), par)) {
      const AVCodec* codec = avcodec_find_decoder(par->codec_id);
      m_ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
      if (m_ctx != nullptr && avcodec_parameters_to_context(m_ctx, par) >= 0) {
        m_ctx->pkt_timebase = AVRational{1, 10000000};
        m_ctx->thread_count = 1;
        if (avcodec_open2(m_ctx, codec, nullptr) >= 0) hr = S_OK;
      }
    }
    avcodec_parameters_free(&par);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_frame == nullptr || m_packet == nullptr) hr = E_OUTOFMEMORY;
    if (FAILED(hr)) Close();
    m_next = 0;
    m_haveNext = false;
    m_gridPending = true;
    ForgetInputTimes();
    if (SUCCEEDED(hr)) RestartParser();
    return hr;
  }
  HRESULT StopStreaming() override {
    Close();
    return S_OK;
  }

  HRESULT Receive(IMediaSample* pSample) override {
    if (m_ctx == nullptr) return E_UNEXPECTED;
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data))) return E_FAIL;
    const LONG size = pSample->GetActualDataLength();
    if (size <= 0) return S_OK;
    // DVD LPCM arrives as bare samples: the decoder reads the sample size,
    // rate and channels from a three-byte header in front of each packet.
    const int header = m_ctx->codec_id == AV_CODEC_ID_PCM_DVD ? 3 : 0;
    if (av_new_packet(m_packet, size + header) < 0) return E_OUTOFMEMORY;
    if (header) {
      const int bits = m_ctx->bits_per_coded_sample;
      const int rate = m_ctx->sample_rate;
      m_packet->data[0] = 0;
      m_packet->data[1] = static_cast<uint8_t>(((bits == 24 ? 2 : bits == 20 ? 1 : 0) << 6) |
                                               ((rate == 96000 ? 1 : rate == 44100 ? 2 : rate == 32000 ? 3 : 0) << 4) |
                                               ((m_ctx->ch_layout.nb_channels - 1) & 7));
      m_packet->data[2] = 0x80;
    }
    REFERENCE_TIME t0 = 0, t1 = 0;
    const bool timed = SUCCEEDED(pSample->GetTime(&t0, &t1));
    if (m_parser != nullptr) {
      av_packet_unref(m_packet);
      LONGLONG m0 = 0, m1 = 0;
      m_decodeOrder = pSample->GetMediaTime(&m0, &m1) == S_OK;
      return Parse(data, size, timed ? t0 : AV_NOPTS_VALUE);
    }
    std::memcpy(m_packet->data + header, data, static_cast<size_t>(size));
    if (timed) {
      m_packet->pts = t0;
      if (m_video) NoteInputTime(pSample, t0);
    }
    if (pSample->IsSyncPoint() == S_OK) m_packet->flags |= AV_PKT_FLAG_KEY;
    const int sent = avcodec_send_packet(m_ctx, m_packet);
    av_packet_unref(m_packet);
    if (sent < 0 && sent != AVERROR(EAGAIN)) return S_OK;  // a bad packet is skipped
    return Drain();
  }

  HRESULT EndOfStream() override {
    if (m_ctx != nullptr) {
      if (m_parser != nullptr) Parse(nullptr, 0, AV_NOPTS_VALUE);
      avcodec_send_packet(m_ctx, nullptr);
      Drain();
      if (m_video) DeliverHeld(m_haveNext ? m_next : 0);
      if (!m_video) FlushResampler();
      avcodec_flush_buffers(m_ctx);
    }
    return CTransformFilter::EndOfStream();
  }
  HRESULT EndFlush() override {
    {
      CAutoLock lock(&m_csReceive);
      if (m_ctx != nullptr) avcodec_flush_buffers(m_ctx);
      swr_free(&m_swr);  // what it held belongs before the flush
      m_gridPending = true;
      m_haveNext = false;
      ForgetInputTimes();
      RestartParser();
      DropHeld();
    }
    return CTransformFilter::EndFlush();
  }
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override {
    m_segmentStart = tStart;
    m_haveNext = false;
    ForgetInputTimes();
    DropHeld();
    return CTransformFilter::NewSegment(tStart, tStop, dRate);
  }

 private:
  static void InputPicture(const CMediaType& in, int* w, int* h, REFERENCE_TIME* avg) {
    const BITMAPINFOHEADER* bih = nullptr;
    if (in.formattype == FORMAT_VideoInfo || in.formattype == FORMAT_MPEGVideo) {
      bih = &reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat)->bmiHeader;
      *avg = reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat)->AvgTimePerFrame;
    } else if (in.formattype == FORMAT_VideoInfo2 || in.formattype == FORMAT_MPEG2Video) {
      bih = &reinterpret_cast<const VIDEOINFOHEADER2*>(in.pbFormat)->bmiHeader;
      *avg = reinterpret_cast<const VIDEOINFOHEADER2*>(in.pbFormat)->AvgTimePerFrame;
    }
    *w = bih != nullptr ? bih->biWidth : 0;
    *h = bih != nullptr ? (bih->biHeight < 0 ? -bih->biHeight : bih->biHeight) : 0;
  }

  HRESULT GetMediaTypeFor(const CMediaType& in, int iPosition, CMediaType* pmt) {
    // GetMediaType reads the connected input type; CheckTransform may be
    // asked about another, so build from the one given.
    if (m_video) {
      static const GUID* const kOut[3] = {&MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_YUY2};
      if (iPosition >= 3) return VFW_S_NO_MORE_ITEMS;
      int w = 0, h = 0;
      REFERENCE_TIME avg = 0;
      InputPicture(in, &w, &h, &avg);
      VideoMediaType(*kOut[iPosition], w, h, avg, pmt);
      return S_OK;
    }
    if (in.pbFormat == nullptr) return VFW_S_NO_MORE_ITEMS;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(in.pbFormat);
    if (m_outRate > 0) {
      if (iPosition >= 1) return VFW_S_NO_MORE_ITEMS;
      PcmMediaType(m_outRate, m_outChannels, pmt);
      return S_OK;
    }
    const int channels = wf->nChannels >= 2 ? 2 : 1;
    if (iPosition == 0) {
      PcmMediaType(static_cast<int>(wf->nSamplesPerSec), channels, pmt);
      return S_OK;
    }
    // Without a format set, the ACM Wrapper offers 16-bit PCM at the usual
    // rates in stereo and mono after the sound's own, so that a pin which
    // takes one exact format finds it.
    static const int kRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};
    const int n = iPosition - 1;
    if (m_kind != DecoderKind::AcmWrapper || n >= 2 * static_cast<int>(std::size(kRates)))
      return VFW_S_NO_MORE_ITEMS;
    PcmMediaType(kRates[n / 2], n % 2 == 0 ? 2 : 1, pmt);
    return S_OK;
  }

  // Pictures leave a decoder that reorders in display order, each with the
  // time of its own packet. That is its presentation time, unless the source
  // times its samples in decode order (AVI, whose samples carry their frame
  // numbers as media times): then the picture that comes out after a packet
  // is the one shown the decoder's delay before that packet's time. Pictures
  // the decoder drops (B-frames whose reference is missing after a seek) leave
  // no hole that way.
  void NoteInputTime(IMediaSample* pSample, REFERENCE_TIME t) {
    LONGLONG m0 = 0, m1 = 0;
    m_decodeOrder = pSample->GetMediaTime(&m0, &m1) == S_OK;
    m_lastInput = t;
    m_haveLastInput = true;
  }
  void ForgetInputTimes() { m_haveLastInput = false; }

  // MPEG video may come in pieces that are not its pictures (the payloads of
  // program-stream packets, each with the time of its packet): a parser cuts
  // it into pictures, each with the time of the packet its picture starts in.
  // Until a key picture has been decoded after a start or a flush, pictures
  // that refer to missing ones are not shown.
  void RestartParser() {
    const bool mpeg = m_ctx != nullptr && (m_ctx->codec_id == AV_CODEC_ID_MPEG1VIDEO ||
                                           m_ctx->codec_id == AV_CODEC_ID_MPEG2VIDEO);
    if (m_parser != nullptr) av_parser_close(m_parser);
    m_parser = mpeg ? av_parser_init(m_ctx->codec_id) : nullptr;
    m_waitForKey = m_parser != nullptr;
  }
  HRESULT Parse(const BYTE* data, int size, int64_t pts) {
    const int64_t dts = m_decodeOrder ? pts : AV_NOPTS_VALUE;
    const int64_t shown = m_decodeOrder ? AV_NOPTS_VALUE : pts;
    bool first = true;
    do {
      uint8_t* out = nullptr;
      int outSize = 0;
      const int used = av_parser_parse2(m_parser, m_ctx, &out, &outSize, data, size,
                                        first ? shown : AV_NOPTS_VALUE, first ? dts : AV_NOPTS_VALUE, 0);
      first = false;
      if (used < 0) return S_OK;
      data += used;
      size -= used;
      if (outSize > 0) {
        if (av_new_packet(m_packet, outSize) < 0) return E_OUTOFMEMORY;
        std::memcpy(m_packet->data, out, static_cast<size_t>(outSize));
        m_packet->pts = m_parser->pts;
        if (m_decodeOrder && m_parser->dts != AV_NOPTS_VALUE) {
          m_lastInput = m_parser->dts;
          m_haveLastInput = true;
        }
        const int sent = avcodec_send_packet(m_ctx, m_packet);
        av_packet_unref(m_packet);
        if (sent >= 0 || sent == AVERROR(EAGAIN)) {
          const HRESULT hr = Drain();
          if (hr != S_OK) return hr;
        }
      }
    } while (size > 0);
    return S_OK;
  }
  // The presentation time of the picture just decoded.
  REFERENCE_TIME PictureTime(REFERENCE_TIME frameTime) {
    REFERENCE_TIME t = m_haveNext ? m_next : 0;
    if (m_decodeOrder && m_haveLastInput) {
      const REFERENCE_TIME shown = m_lastInput - m_ctx->has_b_frames * frameTime;
      if (!m_haveNext || shown > t) t = shown;
    } else if (m_frame->pts != AV_NOPTS_VALUE) {
      t = m_frame->pts;
    }
    return t;
  }

  HRESULT Drain() {
    for (;;) {
      const int got = avcodec_receive_frame(m_ctx, m_frame);
      if (got < 0) return S_OK;
      const HRESULT hr = m_video ? DeliverPicture() : DeliverSound();
      av_frame_unref(m_frame);
      if (hr != S_OK) return hr;
    }
  }

  // How long a picture stays on screen.
  REFERENCE_TIME FrameTime() const {
    const CMediaType& out = m_pOutput->CurrentMediaType();
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(out.pbFormat);
    REFERENCE_TIME frameTime = vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : 400000;
    // MPEG video shows its pictures at the sequence header's rate, each
    // repeated field (3:2 pulldown) half a picture longer.
    const bool mpeg = m_ctx->codec_id == AV_CODEC_ID_MPEG1VIDEO || m_ctx->codec_id == AV_CODEC_ID_MPEG2VIDEO;
    if (mpeg && m_ctx->framerate.num > 0 && m_ctx->framerate.den > 0)
      frameTime = av_rescale(10000000, m_ctx->framerate.den, m_ctx->framerate.num);
    return frameTime;
  }
  REFERENCE_TIME ShownFor(const AVFrame* frame) const {
    const REFERENCE_TIME frameTime = FrameTime();
    return frameTime + frame->repeat_pict * frameTime / 2;
  }

  // A picture whose packet carried no time (in a program stream, one that
  // starts in a packet behind the picture the packet's time is for) takes
  // its time from the picture before it. The first ones after a start or a
  // seek have none before them: they wait for the next timed picture and
  // are shown just before it.
  HRESULT DeliverPicture() {
    if (m_waitForKey) {
      if (!m_frame->key_frame && m_frame->pict_type != AV_PICTURE_TYPE_I) return S_OK;
      m_waitForKey = false;
    }
    const bool untimed = !m_haveNext && !(m_decodeOrder && m_haveLastInput) && m_frame->pts == AV_NOPTS_VALUE;
    if (untimed && m_heldCount < m_held.size()) {
      AVFrame* kept = av_frame_clone(m_frame);
      if (kept != nullptr) {
        m_held[m_heldCount++] = kept;
        return S_OK;
      }
    }
    if (m_heldCount > 0) {
      REFERENCE_TIME start = untimed ? 0 : PictureTime(FrameTime());
      if (!untimed)
        for (size_t i = 0; i < m_heldCount; ++i) start -= ShownFor(m_held[i]);
      const HRESULT hr = DeliverHeld(start);
      if (hr != S_OK) return hr;
    }
    return SendPicture(m_frame, PictureTime(FrameTime()));
  }
  // Sends the waiting pictures one after the other from start.
  HRESULT DeliverHeld(REFERENCE_TIME start) {
    HRESULT hr = S_OK;
    for (size_t i = 0; i < m_heldCount; ++i) {
      if (hr == S_OK) hr = SendPicture(m_held[i], start);
      start += ShownFor(m_held[i]);
    }
    DropHeld();
    return hr;
  }
  void DropHeld() {
    for (size_t i = 0; i < m_heldCount; ++i) av_frame_free(&m_held[i]);
    m_heldCount = 0;
  }

  HRESULT SendPicture(const AVFrame* frame, REFERENCE_TIME t0) {
    const CMediaType& out = m_pOutput->CurrentMediaType();
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(out.pbFormat);
    const int w = vih->bmiHeader.biWidth;
    const int h = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
    const bool bottomUp = out.subtype != MEDIASUBTYPE_YUY2 && vih->bmiHeader.biHeight > 0;
    const AVPixelFormat dstFormat = out.subtype == MEDIASUBTYPE_RGB32  ? AV_PIX_FMT_BGR0
                                    : out.subtype == MEDIASUBTYPE_YUY2 ? AV_PIX_FMT_YUYV422
                                                                       : AV_PIX_FMT_BGR24;
    const int bpp = out.subtype == MEDIASUBTYPE_RGB32 ? 4 : out.subtype == MEDIASUBTYPE_YUY2 ? 2 : 3;
    const int stride = (w * bpp + 3) & ~3;
    m_sws = sws_getCachedContext(m_sws, frame->width, frame->height,
                                 static_cast<AVPixelFormat>(frame->format), w, h, dstFormat,
                                 SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (m_sws == nullptr) return S_OK;
    IMediaSample* sample = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr) || sample == nullptr) return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (sample->GetSize() < stride * h) {
      sample->Release();
      return E_FAIL;
    }
    uint8_t* dst[4] = {bottomUp ? data + static_cast<size_t>(stride) * (h - 1) : data, nullptr,
                       nullptr, nullptr};
    int dstStride[4] = {bottomUp ? -stride : stride, 0, 0, 0};
    sws_scale(m_sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
    sample->SetActualDataLength(stride * h);
    REFERENCE_TIME t1 = t0 + ShownFor(frame);
    m_next = t1;
    m_haveNext = true;
    sample->SetTime(&t0, &t1);
    sample->SetSyncPoint(TRUE);
    hr = m_pOutput->Deliver(sample);
    sample->Release();
    return hr;
  }

  HRESULT DeliverSound() {
    const CMediaType& out = m_pOutput->CurrentMediaType();
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(out.pbFormat);
    if (m_swr == nullptr) {
      AVChannelLayout outLayout;
      av_channel_layout_default(&outLayout, wf->nChannels);
      if (swr_alloc_set_opts2(&m_swr, &outLayout, AV_SAMPLE_FMT_S16,
                              static_cast<int>(wf->nSamplesPerSec), &m_frame->ch_layout,
                              static_cast<AVSampleFormat>(m_frame->format), m_frame->sample_rate,
                              0, nullptr) < 0) {
        swr_free(&m_swr);
        return S_OK;
      }
      // Mono sound plays on both channels at its own level.
      const double both[2] = {1.0, 1.0};
      if (m_frame->ch_layout.nb_channels == 1 && wf->nChannels == 2) swr_set_matrix(m_swr, both, 1);
      if (swr_init(m_swr) < 0) {
        swr_free(&m_swr);
        return S_OK;
      }
    }
    IMediaSample* sample = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr) || sample == nullptr) return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    uint8_t* dst[1] = {data};
    const int capacity = sample->GetSize() / wf->nBlockAlign;
    const uint8_t* planes[AV_NUM_DATA_POINTERS] = {};
    const int planeCount = std::min(av_sample_fmt_is_planar(static_cast<AVSampleFormat>(m_frame->format))
                                        ? m_frame->ch_layout.nb_channels
                                        : 1,
                                    AV_NUM_DATA_POINTERS);
    for (int i = 0; i < planeCount; ++i) planes[i] = m_frame->extended_data[i];
    int count = m_frame->nb_samples;
    REFERENCE_TIME pts = m_frame->best_effort_timestamp;
    if (m_gridPending && pts != AV_NOPTS_VALUE && m_frame->sample_rate != static_cast<int>(wf->nSamplesPerSec)) {
      // A resampled stream starts at a source time on both rates' grids,
      // so that its samples fall where those of a resampling from the
      // file's start would, whatever the point it was sought to.
      const int skip = SamplesToCommonGrid(m_segmentStart + pts, m_frame->sample_rate, wf->nSamplesPerSec);
      if (skip >= count) {
        sample->Release();
        return S_OK;
      }
      const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(m_frame->format)) * skip *
                        (planeCount == 1 ? m_frame->ch_layout.nb_channels : 1);
      for (int i = 0; i < planeCount; ++i) planes[i] += bytes;
      count -= skip;
      pts += static_cast<REFERENCE_TIME>(skip) * 10000000 / m_frame->sample_rate;
    }
    m_gridPending = false;
    // What the resampler still holds comes out first: it starts that much
    // before this frame.
    const int64_t held = swr_get_delay(m_swr, 10000000);
    const int n = swr_convert(m_swr, dst, capacity, planes, count);
    if (n <= 0) {
      sample->Release();
      return S_OK;
    }
    sample->SetActualDataLength(n * wf->nBlockAlign);
    REFERENCE_TIME t0 = pts != AV_NOPTS_VALUE ? pts - held : (m_haveNext ? m_next : 0);
    return DeliverPcm(sample, n, t0);
  }

  // Samples from source time t (100 ns) to the next time that is a whole
  // number of samples at both rates.
  static int SamplesToCommonGrid(REFERENCE_TIME t, int inRate, DWORD outRate) {
    const int64_t period = inRate / std::gcd<int64_t>(inRate, outRate);
    const int64_t first = static_cast<int64_t>(std::llround(static_cast<double>(t) * inRate / 1e7));
    int64_t r = first % period;
    if (r < 0) r += period;
    return r == 0 ? 0 : static_cast<int>(period - r);
  }

  // At the end, the sound the resampler still holds.
  void FlushResampler() {
    if (m_swr == nullptr || !m_pOutput->IsConnected()) return;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(m_pOutput->CurrentMediaType().pbFormat);
    IMediaSample* sample = nullptr;
    if (FAILED(m_pOutput->GetDeliveryBuffer(&sample, nullptr, nullptr, 0)) || sample == nullptr) return;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    uint8_t* dst[1] = {data};
    const int n = swr_convert(m_swr, dst, sample->GetSize() / wf->nBlockAlign, nullptr, 0);
    if (n <= 0) {
      sample->Release();
      return;
    }
    sample->SetActualDataLength(n * wf->nBlockAlign);
    DeliverPcm(sample, n, m_haveNext ? m_next : 0);
  }

  HRESULT DeliverPcm(IMediaSample* sample, int n, REFERENCE_TIME t0) {
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(m_pOutput->CurrentMediaType().pbFormat);
    REFERENCE_TIME t1 = t0 + static_cast<REFERENCE_TIME>(n) * 10000000 / wf->nSamplesPerSec;
    m_next = t1;
    m_haveNext = true;
    sample->SetTime(&t0, &t1);
    sample->SetSyncPoint(TRUE);
    const HRESULT hr = m_pOutput->Deliver(sample);
    sample->Release();
    return hr;
  }

  void Close() {
    DropHeld();
    if (m_parser != nullptr) av_parser_close(m_parser);
    m_parser = nullptr;
    if (m_ctx != nullptr) avcodec_free_context(&m_ctx);
    if (m_frame != nullptr) av_frame_free(&m_frame);
    if (m_packet != nullptr) av_packet_free(&m_packet);
    if (m_sws != nullptr) sws_freeContext(m_sws);
    m_sws = nullptr;
    swr_free(&m_swr);
  }

  DecoderKind m_kind;
  bool m_video;
  int m_outRate = 0;
  WORD m_outChannels = 2;
  const GUID* m_subtypes[5] = {};
  AVCodecContext* m_ctx = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  SwsContext* m_sws = nullptr;
  SwrContext* m_swr = nullptr;
  REFERENCE_TIME m_next = 0;
  bool m_haveNext = false;
  bool m_gridPending = true;  // the next sound starts a resampled stream
  REFERENCE_TIME m_segmentStart = 0;
  AVCodecParserContext* m_parser = nullptr;
  bool m_waitForKey = false;
  REFERENCE_TIME m_lastInput = 0;  // the time of the last packet in
  bool m_haveLastInput = false;
  bool m_decodeOrder = false;
  std::array<AVFrame*, 4> m_held{};  // untimed pictures waiting for a time
  size_t m_heldCount = 0;
};

struct DecoderInfo {
  DecoderKind kind;
  const CLSID* clsid;
  bool video;
  const GUID* subtypes[5];  // accepted subtypes; none listed: any
};

const DecoderInfo kDecoders[] = {
    {DecoderKind::Mpeg1Video, &CLSID_CMpegVideoCodec, true,
     {&MEDIASUBTYPE_MPEG1Payload, &MEDIASUBTYPE_MPEG1Packet}},
    {DecoderKind::Mpeg1Audio, &CLSID_CMpegAudioCodec, false,
     {&MEDIASUBTYPE_MPEG1AudioPayload, &MEDIASUBTYPE_MPEG1Payload, &MEDIASUBTYPE_MPEG1Audio,
      &MEDIASUBTYPE_MPEG1Packet}},
    {DecoderKind::Mpeg2Video, &CLSID_ZtMpeg2VideoDecoder, true, {&MEDIASUBTYPE_MPEG2_VIDEO}},
    {DecoderKind::Mpeg2Audio, &CLSID_ZtMpeg2AudioDecoder, false, {&MEDIASUBTYPE_MPEG2_AUDIO}},
    {DecoderKind::Ac3, &CLSID_ZtAc3Decoder, false, {&MEDIASUBTYPE_DOLBY_AC3}},
    {DecoderKind::Lpcm, &CLSID_ZtLpcmDecoder, false, {&MEDIASUBTYPE_DVD_LPCM_AUDIO}},
    {DecoderKind::DvVideo, &CLSID_DVVideoCodec, true,
     {&MEDIASUBTYPE_dvsd, &MEDIASUBTYPE_dvhd, &MEDIASUBTYPE_dvsl}},
    {DecoderKind::AviDec, &CLSID_AVIDec, true, {}},
    {DecoderKind::AcmWrapper, &CLSID_ACMWrapper, false, {}},
};

}  // namespace

HRESULT CreateDecoder(DecoderKind kind, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const DecoderInfo& d : kDecoders) {
    if (d.kind != kind) continue;
    return DsCreateObject<Decoder>(riid, ppv, d.kind, *d.clsid, d.video, d.subtypes);
  }
  return E_INVALIDARG;
}

}  // namespace media

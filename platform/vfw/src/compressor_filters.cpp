// The filters that the compressor devices bind to: a video compressor (RGB24
// in, the compressor's FOURCC out, with IAMVideoCompression and the state
// block of IAMVfwCompressDialogs) and an audio compressor (16-bit PCM in, the
// format tag's coding out, the output format through IAMStreamConfig), both
// over FFmpeg's encoders.
#include "compressor_filters.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include <dshow/transform.h>
#include <media/AudioFormatPin.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

GUID FourccGuid(DWORD fcc) {
  GUID g = MEDIATYPE_Video;  // the FOURCC base: {xxxxxxxx-0000-0010-8000-00AA00389B71}
  g.Data1 = fcc;
  return g;
}

// Returns 0 when the type has no VIDEOINFOHEADER to read; Open takes 0 or less as unknown and
// falls back to its own frame time.
REFERENCE_TIME FrameTimeOf(const CMediaType& mt) {
  if (mt.formattype != FORMAT_VideoInfo || mt.cbFormat < sizeof(VIDEOINFOHEADER)) return 0;
  return reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
}

// An encoder of the compressor for rate, channels and bit rate (0: the
// encoder's own), 16-bit input; null when it does not take them.
AVCodecContext* OpenAudioEncoder(const ZtCompressorInfo& info, DWORD rate, WORD channels, std::int64_t bitRate) {
  // The encoder is looked up by its FFmpeg name, so an FFmpeg built without it ends here with
  // null, and the caller reports the format as not possible.
  const AVCodec* codec = avcodec_find_encoder_by_name(info.encoder);
  if (codec == nullptr) return nullptr;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (ctx == nullptr) return nullptr;
  ctx->sample_rate = static_cast<int>(rate);
  av_channel_layout_default(&ctx->ch_layout, channels);
  ctx->sample_fmt = AV_SAMPLE_FMT_S16;
  if (codec->sample_fmts != nullptr) {
    bool s16 = false;
    // Encoders list the layouts they accept. Interleaved 16-bit is taken when listed, else planar
    // 16-bit is tried; Encode handles just these two, so another format here would need a new copy
    // loop there.
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) s16 |= *f == AV_SAMPLE_FMT_S16;
    if (!s16) ctx->sample_fmt = AV_SAMPLE_FMT_S16P;
  }
  // With no bit rate asked for, two format tags get 192000 bit/s; the others keep the default that
  // FFmpeg gave the context.
  if (bitRate > 0) ctx->bit_rate = bitRate;
  else if (info.code == 0x0050 || info.code == 0x0055) ctx->bit_rate = 192000;
  // One tick is one sample per channel. Encode counts pts in samples and Drain reads packet
  // durations as samples, so both depend on this time base.
  ctx->time_base = AVRational{1, static_cast<int>(rate)};
  // avcodec_free_context also sets ctx to null, so a refused rate, channel count or bit rate comes
  // back as null through the return below.
  if (avcodec_open2(ctx, codec, nullptr) < 0) avcodec_free_context(&ctx);
  return ctx;
}

// ---- Video ------------------------------------------------------------------

class VideoCompressor;

// The output pin holds no settings itself: it reads and writes those of its filter through
// m_owner, so this interface and the state block of GetState and SetState see the same values. The
// methods are defined after VideoCompressor because they need the complete class.
class VideoCompressorPin final : public CTransformOutputPin, public IAMVideoCompression {
 public:
  VideoCompressorPin(VideoCompressor* filter, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<IAMVideoCompression>(this, riid, ppv);
    // Only E_NOINTERFACE passes the request on to the base class; any other result, success or
    // error, is final.
    return hr != E_NOINTERFACE ? hr : CTransformOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT put_KeyFrameRate(LONG KeyFrameRate) override;
  HRESULT get_KeyFrameRate(LONG* pKeyFrameRate) override;
  // The calls that answer E_NOTIMPL agree with GetInfo, which reports no capabilities beyond
  // quality and key frames.
  HRESULT put_PFramesPerKeyFrame(LONG) override { return E_NOTIMPL; }
  HRESULT get_PFramesPerKeyFrame(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Quality(double Quality) override;
  HRESULT get_Quality(double* pQuality) override;
  HRESULT put_WindowSize(DWORDLONG) override { return E_NOTIMPL; }
  HRESULT get_WindowSize(DWORDLONG*) override { return E_NOTIMPL; }
  HRESULT GetInfo(LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription, int* pcbDescription,
                  LONG* pDefaultKeyFrameRate, LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
                  LONG* pCapabilities) override;
  HRESULT OverrideKeyFrame(LONG) override { return E_NOTIMPL; }
  HRESULT OverrideFrameSize(LONG, LONG) override { return E_NOTIMPL; }

 private:
  VideoCompressor* m_owner;
};

// Turns one RGB24 picture into at most one coded sample. The order is: CheckInputType fixes what
// may connect, StartStreaming opens the encoder from the connected type and the current settings,
// Transform runs per picture, and StopStreaming frees everything. The raw 'DIB ' compressor goes
// the same way but has no encoder and copies the pictures.
class VideoCompressor final : public CTransformFilter, public IAMVfwCompressDialogs, public IDVEnc {
 public:
  VideoCompressor(const ZtCompressorInfo& info, HRESULT* phr)
      : CTransformFilter("Video compressor", nullptr, info.code == MAKEFOURCC('d', 'v', 's', 'd') ? CLSID_DVVideoEnc
                                                                                                 : CLSID_AVICo),
        m_info(info) {
    // Both pins are made here because the output must be a VideoCompressorPin, which carries
    // IAMVideoCompression. A failed allocation is reported through phr, as a constructor returns
    // nothing.
    m_pInput = new (std::nothrow) CTransformInputPin("Compressor input", this, phr, L"Input");
    m_pOutput = new (std::nothrow) VideoCompressorPin(this, phr);
    if ((m_pInput == nullptr || m_pOutput == nullptr) && phr) *phr = E_OUTOFMEMORY;
  }
  ~VideoCompressor() override { Close(); }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    HRESULT hr = ZtQueryInterfaceFor<IAMVfwCompressDialogs>(this, riid, ppv);
    // IDVEnc is offered just by the DV compressor, so asking for it tells a caller whether the DV
    // settings apply.
    if (hr == E_NOINTERFACE && Dv()) hr = ZtQueryInterfaceFor<IDVEnc>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  // IDVEnc: the DV system and size to make. Pictures are always coded at the
  // full size of the system; the smaller sizes are kept for what asks.
  HRESULT get_IFormatResolution(int* VideoFormat, int* DVFormat, int* Resolution, BYTE, DVINFO*) override {
    if (!VideoFormat || !DVFormat || !Resolution) return E_POINTER;
    *VideoFormat = m_dvSystem;
    *DVFormat = DVENCODERFORMAT_DVSD;
    *Resolution = m_dvResolution;
    return S_OK;
  }
  HRESULT put_IFormatResolution(int VideoFormat, int DVFormat, int Resolution, BYTE, DVINFO*) override {
    // The resolution is tested as a range, which relies on the constants running in sequence from
    // 720x480 to 88x60.
    if ((VideoFormat != DVENCODERVIDEOFORMAT_NTSC && VideoFormat != DVENCODERVIDEOFORMAT_PAL) ||
        DVFormat != DVENCODERFORMAT_DVSD || Resolution < DVENCODERRESOLUTION_720x480 ||
        Resolution > DVENCODERRESOLUTION_88x60)
      return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    // CheckInputType measures the picture height against m_dvSystem, so the system must not change
    // under a type that is already connected.
    if (m_pInput->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    m_dvSystem = VideoFormat;
    m_dvResolution = Resolution;
    return S_OK;
  }

  HRESULT CheckInputType(const CMediaType* mt) override {
    // The size test on cbFormat matters beyond this method: GetMediaType, DecideBufferSize,
    // Transform and Open cast the connected type to VIDEOINFOHEADER without testing again.
    if (mt->majortype != MEDIATYPE_Video || mt->subtype != MEDIASUBTYPE_RGB24 || mt->formattype != FORMAT_VideoInfo ||
        mt->cbFormat < sizeof(VIDEOINFOHEADER))
      return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& bi = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
    // A negative height is allowed and means top-down rows; zero is not a picture.
    if (bi.biWidth <= 0 || bi.biHeight == 0 || bi.biBitCount != 24) return VFW_E_TYPE_NOT_ACCEPTED;
    // DV has fixed picture sizes and nothing here scales, so the input must be 720x480 for NTSC or
    // 720x576 for PAL, in either row order.
    if (Dv() && (bi.biWidth != 720 || std::abs(bi.biHeight) != (m_dvSystem == DVENCODERVIDEOFORMAT_NTSC ? 480 : 576)))
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    // The output type is derived from the input's size and frame time, so there is none to offer
    // before the input is connected.
    if (!m_pInput->IsConnected()) return E_UNEXPECTED;
    const CMediaType& in = m_pInput->CurrentMediaType();
    // A copy of the fixed header alone: bytes that follow it in the input's format block are not
    // carried into the output type.
    VIDEOINFOHEADER vih = *reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat);
    BITMAPINFOHEADER& bi = vih.bmiHeader;
    bi.biSize = sizeof(BITMAPINFOHEADER);
    bi.biHeight = std::abs(bi.biHeight);
    const bool raw = Raw();
    bi.biCompression = raw ? BI_RGB : m_info.code;
    // The size of the uncompressed picture, with rows padded to four bytes: a width of 10 gives
    // (30 + 3) & ~3 = 32 bytes a row. Coded samples differ in length, hence SetVariableSize below.
    bi.biSizeImage = static_cast<DWORD>(((bi.biWidth * 3 + 3) & ~3) * bi.biHeight);
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Video);
    const GUID sub = raw ? MEDIASUBTYPE_RGB24 : FourccGuid(m_info.code);
    pmt->SetSubtype(&sub);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih));
    // Without key-frame support Open sets a group size of 1, so each picture stands alone and the
    // type says so.
    pmt->SetTemporalCompression(m_info.hasKeyFrames ? TRUE : FALSE);
    pmt->SetVariableSize();
    return S_OK;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    if (CheckInputType(in) != S_OK || out->majortype != MEDIATYPE_Video || out->formattype != FORMAT_VideoInfo ||
        out->cbFormat < sizeof(VIDEOINFOHEADER))
      return VFW_E_TYPE_NOT_ACCEPTED;
    const BITMAPINFOHEADER& bi = reinterpret_cast<const VIDEOINFOHEADER*>(out->pbFormat)->bmiHeader;
    // The output is matched by biCompression, which GetMediaType sets from the same code.
    return bi.biCompression == (Raw() ? static_cast<DWORD>(BI_RGB) : m_info.code) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
    const BITMAPINFOHEADER& bi =
        reinterpret_cast<const VIDEOINFOHEADER*>(m_pInput->CurrentMediaType().pbFormat)->bmiHeader;
    req->cBuffers = std::max<LONG>(req->cBuffers, 2);
    // Room for a whole uncompressed picture plus 64 KiB, because a coded picture can come out
    // larger than expected and Transform fails if the packet does not fit. For 720x480 this is
    // 2160 * 480 + 65536 = 1102336 bytes.
    req->cbBuffer = ((bi.biWidth * 3 + 3) & ~3) * std::abs(bi.biHeight) + 65536;
    if (req->cbAlign == 0) req->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(req, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may grant less than was asked without returning an error, so the granted size
    // is compared too.
    return actual.cbBuffer < req->cbBuffer ? E_FAIL : S_OK;
  }

  // Raw output needs no encoder, so Open is skipped and m_ctx stays null.
  HRESULT StartStreaming() override { return Raw() || Open() ? S_OK : E_FAIL; }
  HRESULT StopStreaming() override {
    Close();
    return S_OK;
  }

  // Returns S_OK with one coded picture in pOut, S_FALSE when the encoder has taken the picture
  // but has no packet yet, which tells the base class to deliver nothing, or E_FAIL.
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    if (FAILED(pIn->GetPointer(&src)) || FAILED(pOut->GetPointer(&dst))) return E_FAIL;
    const BITMAPINFOHEADER& bi =
        reinterpret_cast<const VIDEOINFOHEADER*>(m_pInput->CurrentMediaType().pbFormat)->bmiHeader;
    const int w = bi.biWidth, h = std::abs(bi.biHeight);
    const int stride = (w * 3 + 3) & ~3;
    if (Raw()) {
      // The copy is held to the smaller of the data present and the room in the output.
      const LONG n = std::min<LONG>(pIn->GetActualDataLength(), pOut->GetSize());
      std::memcpy(dst, src, static_cast<size_t>(n));
      pOut->SetActualDataLength(n);
      pOut->SetSyncPoint(TRUE);
      return S_OK;
    }
    if (m_ctx == nullptr) return E_FAIL;
    // Bottom-up rows unless the height says top-down.
    const uint8_t* planes[1] = {bi.biHeight > 0 ? src + static_cast<size_t>(stride) * (h - 1) : src};
    // With a negative stride sws_scale starts at the last row in memory, which is the top of a
    // bottom-up picture, and steps back. For 720x480 it starts at byte 2160 * 479 = 1034640.
    const int strides[1] = {bi.biHeight > 0 ? -stride : stride};
    // The encoder may still hold a reference to the buffers of the picture before; this gives the
    // frame buffers of its own, so that sws_scale does not draw over them.
    if (av_frame_make_writable(m_frame) < 0) return E_FAIL;
    sws_scale(m_sws, planes, strides, 0, h, m_frame->data, m_frame->linesize);
    // Pts counts pictures, one tick of time_base each; the times of the incoming samples play no
    // part in the coding.
    m_frame->pts = m_pts++;
    // With AV_CODEC_FLAG_QSCALE, encoders may take the quantiser from the frame, not the context,
    // so the value chosen in Open is put on each one.
    m_frame->quality = m_ctx->global_quality;
    if (m_forceKey) m_frame->pict_type = AV_PICTURE_TYPE_I;
    if (avcodec_send_frame(m_ctx, m_frame) < 0) return E_FAIL;
    const int r = avcodec_receive_packet(m_ctx, m_packet);
    // EAGAIN is no error here: the encoder wants more input before it gives a packet.
    if (r == AVERROR(EAGAIN)) return S_FALSE;
    if (r < 0) return E_FAIL;
    const bool fits = m_packet->size <= pOut->GetSize();
    if (fits) {
      std::memcpy(dst, m_packet->data, static_cast<size_t>(m_packet->size));
      pOut->SetActualDataLength(m_packet->size);
      // Only the encoder knows where it placed key frames, so the sync point follows the packet's
      // flag.
      pOut->SetSyncPoint((m_packet->flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
    }
    // The packet is released whether or not it fitted, before the result is returned.
    av_packet_unref(m_packet);
    return fits ? S_OK : E_FAIL;
  }

  // IAMVfwCompressDialogs
  HRESULT ShowDialog(int, HWND) override { return E_NOTIMPL; }
  // Works in two calls: with a null pState it only reports the size needed, then the caller comes
  // back with a buffer. A buffer that is too small gives E_INVALIDARG and leaves *pcbState as it
  // was.
  HRESULT GetState(LPVOID pState, int* pcbState) override {
    if (pcbState == nullptr) return E_POINTER;
    ZtCompressorSettings s;
    s.fccHandler = m_info.code;
    // The 0..1 quality is stored as 0..10000, rounded to nearest: 0.75 becomes 7500 and 0.33336
    // becomes 3334. The internal -1 is saved as ICQUALITY_DEFAULT.
    s.quality = m_quality < 0 ? ICQUALITY_DEFAULT : static_cast<LONG>(m_quality * 10000 + 0.5);
    s.keyFrameRate = m_keyFrames < 0 ? 0 : static_cast<DWORD>(m_keyFrames);
    const std::vector<BYTE> block = ZtSaveCompressorState(s);
    if (pState == nullptr) {
      *pcbState = static_cast<int>(block.size());
      return S_OK;
    }
    if (*pcbState < static_cast<int>(block.size())) return E_INVALIDARG;
    std::memcpy(pState, block.data(), block.size());
    *pcbState = static_cast<int>(block.size());
    return S_OK;
  }
  // Accepts a block only when it loads and carries this compressor's own FOURCC, so settings saved
  // for another one are refused before anything is changed.
  HRESULT SetState(LPVOID pState, int cbState) override {
    ZtCompressorSettings s;
    if (pState == nullptr || cbState <= 0 ||
        !ZtLoadCompressorState(static_cast<const BYTE*>(pState), static_cast<size_t>(cbState), &s) ||
        s.fccHandler != m_info.code)
      return E_INVALIDARG;
    CAutoLock lock(&m_csFilter);
    // A default quality or a key-frame rate of 0 in the block leaves the present setting alone, as
    // does a value for something this compressor does not support.
    if (m_info.hasQuality && s.quality != ICQUALITY_DEFAULT) m_quality = s.quality / 10000.0;
    if (m_info.hasKeyFrames && s.keyFrameRate > 0) m_keyFrames = static_cast<LONG>(s.keyFrameRate);
    return S_OK;
  }
  LRESULT SendDriverMessage(int, LONG, LONG) override { return 0; }

  const ZtCompressorInfo& Info() const { return m_info; }
  // Public because VideoCompressorPin reads and writes both settings. The encoder gets them in
  // Open, so a change made while streaming takes hold at the next StartStreaming.
  double m_quality = -1;  // 0..1, -1 the compressor's default
  LONG m_keyFrames = -1;  // frames between key frames, -1 the default

 private:
  bool Raw() const { return m_info.code == MAKEFOURCC('D', 'I', 'B', ' '); }
  bool Dv() const { return m_info.code == MAKEFOURCC('d', 'v', 's', 'd'); }

  // Builds encoder, frame, packet and scaler as one set. A step that fails after the context
  // exists calls Close, so that no half-built set is left and Transform sees a null m_ctx.
  bool Open() {
    Close();
    const CMediaType& in = m_pInput->CurrentMediaType();
    const BITMAPINFOHEADER& bi = reinterpret_cast<const VIDEOINFOHEADER*>(in.pbFormat)->bmiHeader;
    const AVCodec* codec = avcodec_find_encoder_by_name(m_info.encoder);
    if (codec == nullptr) return false;
    m_ctx = avcodec_alloc_context3(codec);
    if (m_ctx == nullptr) return false;
    const int w = bi.biWidth, h = std::abs(bi.biHeight);
    m_ctx->width = w;
    m_ctx->height = h;
    // An unknown frame time is taken as 400000 units of 100 ns, which is 25 pictures a second.
    const REFERENCE_TIME perFrame = FrameTimeOf(in) > 0 ? FrameTimeOf(in) : 400000;
    AVRational tb{1001, 30000};
    // The NTSC frame time is 1001/30000 s, which 100 ns units can only round to 333667 or 333666,
    // so those two map to the exact fraction. Others are reduced as they are: 400000 / 10000000
    // becomes 1/25.
    if (perFrame != 333667 && perFrame != 333666) av_reduce(&tb.num, &tb.den, perFrame, 10000000, 1 << 30);
    m_ctx->time_base = tb;
    m_ctx->framerate = av_inv_q(m_ctx->time_base);
    m_ctx->sample_aspect_ratio = AVRational{1, 1};
    AVPixelFormat fmt = AV_PIX_FMT_YUV420P;
    // The planes must be in a layout the chosen encoder accepts, as avcodec_open2 refuses others;
    // 4:2:0 is used unless the encoder is named here.
    if (std::strcmp(m_info.encoder, "mjpeg") == 0) {
      fmt = AV_PIX_FMT_YUVJ420P;
    } else if (std::strcmp(m_info.encoder, "huffyuv") == 0) {
      fmt = AV_PIX_FMT_YUV422P;
    } else if (std::strcmp(m_info.encoder, "dvvideo") == 0) {
      // CheckInputType lets DV through only at 480 or 576 rows, so the height alone tells NTSC
      // (4:1:1) from PAL (4:2:0) and picks the pixel shape.
      fmt = h == 480 ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV420P;
      m_ctx->sample_aspect_ratio = h == 480 ? AVRational{8, 9} : AVRational{16, 15};
    }
    m_ctx->pix_fmt = fmt;
    if (m_info.hasQuality) {
      const double q = m_quality < 0 ? 0.75 : m_quality;
      m_ctx->flags |= AV_CODEC_FLAG_QSCALE;
      // Maps quality 1 to quantiser 1 and quality 0 to quantiser 31, so a higher quality means a
      // smaller number. The default 0.75 gives 1 + 0.25 * 30 = 8.5, which FF_QP2LAMBDA scales to
      // FFmpeg's lambda units.
      m_ctx->global_quality = static_cast<int>(FF_QP2LAMBDA * (1.0 + (1.0 - q) * 30.0));
    }
    // A rate of 0 or less counts as not set and gives 12; a compressor without key-frame control
    // gets 1, so that each picture is a key frame.
    m_ctx->gop_size = m_info.hasKeyFrames && m_keyFrames > 0 ? m_keyFrames : (m_info.hasKeyFrames ? 12 : 1);
    // B-frames would be held back and come out in another order, while Transform expects the
    // packet of the picture it has just sent.
    m_ctx->max_b_frames = 0;
    // Slice threads: pictures come out one for one, with no frame delay.
    if (codec->capabilities & AV_CODEC_CAP_SLICE_THREADS) {
      m_ctx->thread_type = FF_THREAD_SLICE;
      // hardware_concurrency may return 0 when the count is unknown, so at least one thread is
      // asked for, and at most eight.
      m_ctx->thread_count = static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
    } else {
      m_ctx->thread_count = 1;
    }
    if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
      Close();
      return false;
    }
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_frame == nullptr || m_packet == nullptr) {
      Close();
      return false;
    }
    // Format, width and height have to be set before av_frame_get_buffer, which works out the
    // plane sizes from them.
    m_frame->format = fmt;
    m_frame->width = w;
    m_frame->height = h;
    if (av_frame_get_buffer(m_frame, 0) < 0) {
      Close();
      return false;
    }
    // Motion JPEG's full-range planes are made as plain 4:2:0 told to keep the full range.
    const bool full = fmt == AV_PIX_FMT_YUVJ420P;
    // RGB24 in a media type is stored blue first, which FFmpeg calls BGR24. Source and target
    // sizes are equal, so only the colour format changes.
    m_sws = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, full ? AV_PIX_FMT_YUV420P : fmt, SWS_BICUBIC, nullptr,
                           nullptr, nullptr);
    if (m_sws == nullptr) {
      Close();
      return false;
    }
    if (full) {
      const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
      // The two 1s mark source and target as full range; 0 leaves the brightness as it is, and 1
      // << 16 is a factor of 1.0 in 16.16 fixed point for contrast and saturation.
      sws_setColorspaceDetails(m_sws, coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    m_pts = 0;
    return true;
  }
  // May be called at any time and more than once: Open, StopStreaming and the destructor all do.
  // The av_ functions null the pointers they free, but sws_freeContext does not, so m_sws is
  // cleared by hand.
  void Close() {
    if (m_ctx) avcodec_free_context(&m_ctx);
    if (m_frame) av_frame_free(&m_frame);
    if (m_packet) av_packet_free(&m_packet);
    if (m_sws) sws_freeContext(m_sws);
    m_sws = nullptr;
  }

  // A reference, not a copy: the compressor's entry must outlive the filter.
  const ZtCompressorInfo& m_info;
  AVCodecContext* m_ctx = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  SwsContext* m_sws = nullptr;
  int64_t m_pts = 0;
  bool m_forceKey = false;
  int m_dvSystem = DVENCODERVIDEOFORMAT_NTSC;
  int m_dvResolution = DVENCODERRESOLUTION_720x480;
};

VideoCompressorPin::VideoCompressorPin(VideoCompressor* filter, HRESULT* phr)
    : CTransformOutputPin("Compressor output", filter, phr, L"Output"), m_owner(filter) {}

HRESULT VideoCompressorPin::put_KeyFrameRate(LONG KeyFrameRate) {
  // E_NOTIMPL tells the caller that this compressor has no such setting, in line with the
  // capabilities from GetInfo.
  if (!m_owner->Info().hasKeyFrames) return E_NOTIMPL;
  m_owner->m_keyFrames = KeyFrameRate;
  return S_OK;
}
HRESULT VideoCompressorPin::get_KeyFrameRate(LONG* p) {
  if (!p) return E_POINTER;
  *p = m_owner->m_keyFrames;
  return S_OK;
}
HRESULT VideoCompressorPin::put_Quality(double Quality) {
  if (!m_owner->Info().hasQuality) return E_NOTIMPL;
  if (Quality > 1.0) return E_INVALIDARG;
  // Any negative value is stored as -1, the one mark for the default that get_Quality hands back.
  m_owner->m_quality = Quality < 0 ? -1 : Quality;
  return S_OK;
}
HRESULT VideoCompressorPin::get_Quality(double* p) {
  if (!p) return E_POINTER;
  *p = m_owner->m_quality;
  return S_OK;
}
HRESULT VideoCompressorPin::GetInfo(LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription, int* pcbDescription,
                                    LONG* pDefaultKeyFrameRate, LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
                                    LONG* pCapabilities) {
  // Sizes are in bytes and include the terminator. The size needed is written back even when
  // nothing was copied, so a caller can ask with a null buffer first and then allocate.
  auto copy = [](LPWSTR out, int* size, const wchar_t* text) {
    if (size == nullptr) return;
    const int need = static_cast<int>((std::wcslen(text) + 1) * sizeof(WCHAR));
    if (out != nullptr && *size >= need) std::memcpy(out, text, static_cast<size_t>(need));
    *size = need;
  };
  copy(pszVersion, pcbVersion, L"1.0");
  copy(pszDescription, pcbDescription, m_owner->Info().friendlyName);
  // These defaults must stay equal to the ones Open falls back on: 12 pictures between key frames
  // and a quality of 0.75.
  if (pDefaultKeyFrameRate) *pDefaultKeyFrameRate = m_owner->Info().hasKeyFrames ? 12 : 1;
  if (pDefaultPFramesPerKey) *pDefaultPFramesPerKey = 0;
  if (pDefaultQuality) *pDefaultQuality = m_owner->Info().hasQuality ? 0.75 : -1;
  if (pCapabilities)
    *pCapabilities = (m_owner->Info().hasQuality ? CompressionCaps_CanQuality : 0) |
                     (m_owner->Info().hasKeyFrames ? CompressionCaps_CanKeyFrame : 0);
  return S_OK;
}

// ---- Audio ------------------------------------------------------------------

class AudioCompressor;

using AudioCompressorPin = CAudioFormatPin<AudioCompressor>;

// Does not use the one-in, one-out path of the base class, since encoders want frames of a set
// length while input comes in blocks of any size. Receive gathers samples in m_pending, Encode
// cuts them into frames, Drain fetches the packets and Deliver sends them on with times of its
// own. PCM goes from Encode straight to Deliver.
class AudioCompressor final : public CTransformFilter {
 public:
  AudioCompressor(const ZtCompressorInfo& info, HRESULT* phr)
      : CTransformFilter("Audio compressor", nullptr, CLSID_ACMWrapper), m_info(info) {
    m_pInput = new (std::nothrow) CTransformInputPin("Compressor input", this, phr, L"Input");
    m_pOutput = new (std::nothrow) AudioCompressorPin(this, phr, L"Output");
    if ((m_pInput == nullptr || m_pOutput == nullptr) && phr) *phr = E_OUTOFMEMORY;
  }
  ~AudioCompressor() override { Close(); }

  HRESULT CheckInputType(const CMediaType* mt) override {
    // 16 bytes reach through wBitsPerSample, the last field read here, so a PCM format without
    // cbSize is accepted too.
    if (mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM || mt->formattype != FORMAT_WaveFormatEx ||
        mt->cbFormat < 16)
      return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
    return wf->wBitsPerSample == 16 && wf->nChannels >= 1 && wf->nChannels <= 2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CompleteConnect(PIN_DIRECTION dir, IPin*) override {
    if (dir == PINDIR_INPUT) {
      const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(m_pInput->CurrentMediaType().pbFormat);
      // A bit rate picked for another rate or channel count may not be valid for this one, so it
      // falls back to the encoder's own choice.
      if (m_rate != wf->nSamplesPerSec || m_channels != wf->nChannels) m_bitRate = 0;
      m_rate = wf->nSamplesPerSec;
      m_channels = wf->nChannels;
      // MakeFormat opens the encoder for a trial, so an input it cannot code is refused at
      // connection and not at the start of streaming.
      return MakeFormat() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    if (m_format.empty()) return E_UNEXPECTED;
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Audio);
    GUID sub = MEDIATYPE_Audio;
    // The subtype of a format tag is the common base GUID with the tag in Data1, and
    // MEDIATYPE_Audio already has that base.
    sub.Data1 = m_info.code;
    pmt->SetSubtype(&sub);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetFormat(m_format.data(), static_cast<ULONG>(m_format.size()));
    pmt->SetSampleSize(reinterpret_cast<const WAVEFORMATEX*>(m_format.data())->nBlockAlign);
    return S_OK;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    if (CheckInputType(in) != S_OK || out->majortype != MEDIATYPE_Audio || out->formattype != FORMAT_WaveFormatEx ||
        out->cbFormat < 16)
      return VFW_E_TYPE_NOT_ACCEPTED;
    return reinterpret_cast<const WAVEFORMATEX*>(out->pbFormat)->wFormatTag == m_info.code ? S_OK
                                                                                            : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
    req->cBuffers = std::max<LONG>(req->cBuffers, 4);
    // 1152 samples of up to two 16-bit channels take 4608 bytes; this asks for at least 17408,
    // which leaves room for larger packets. Deliver fails when a packet is larger than the buffer.
    req->cbBuffer = std::max<LONG>(req->cbBuffer, 1152 * 4 * 2 + 8192);
    if (req->cbAlign == 0) req->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(req, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < req->cbBuffer ? E_FAIL : S_OK;
  }
  HRESULT StartStreaming() override { return Open() ? S_OK : E_FAIL; }
  HRESULT StopStreaming() override {
    Close();
    return S_OK;
  }

  HRESULT Receive(IMediaSample* pSample) override {
    BYTE* p = nullptr;
    if (FAILED(pSample->GetPointer(&p))) return E_FAIL;
    REFERENCE_TIME t0 = 0, t1 = 0;
    // Only the first time stamp sets the start of the output; from then on Deliver counts the
    // samples it has sent, so later stamps and gaps in the input have no effect on the times.
    if (m_pending.empty() && pSample->GetTime(&t0, &t1) == S_OK && !m_started) {
      m_t0 = t0;
      m_started = true;
    }
    const LONG n = pSample->GetActualDataLength();
    const auto* s = reinterpret_cast<const int16_t*>(p);
    // Stored as interleaved 16-bit values, so n bytes give n / 2 entries.
    m_pending.insert(m_pending.end(), s, s + n / 2);
    return Encode(false);
  }
  HRESULT EndOfStream() override {
    // The rest is coded and delivered before the end is passed on, so that the data arrives
    // downstream ahead of the end-of-stream notice.
    HRESULT hr = Encode(true);
    if (FAILED(hr)) return hr;
    return CTransformFilter::EndOfStream();
  }

  // Returns false for a foreign format tag or for values the encoder refuses. Nothing here
  // resamples or mixes channels, so once the input is connected the rate and channel count must
  // equal the input's.
  bool SetOutputFormat(const WAVEFORMATEX& wf) {
    if (wf.wFormatTag != m_info.code) return false;
    if (m_pInput->IsConnected() && (wf.nSamplesPerSec != m_rate || wf.nChannels != m_channels)) return false;
    m_rate = wf.nSamplesPerSec;
    m_channels = wf.nChannels;
    // The format gives bytes per second and the encoder takes bits: 16000 becomes 128000 bit/s.
    m_bitRate = wf.nAvgBytesPerSec * 8;
    return MakeFormat();
  }
  const std::vector<BYTE>& Format() const { return m_format; }

 private:
  bool Pcm() const { return m_info.code == WAVE_FORMAT_PCM; }

  bool MakeFormat() {
    if (m_rate == 0 || m_channels == 0) return false;
    return ZtMakeAudioCompressorFormat(m_info, m_rate, m_channels, m_bitRate, &m_format);
  }

  AVCodecContext* OpenEncoder() { return OpenAudioEncoder(m_info, m_rate, m_channels, m_bitRate); }

  bool Open() {
    Close();
    m_pending.clear();
    m_started = false;
    m_samplesOut = 0;
    // PCM is passed through, so m_ctx stays null and Encode takes its own branch before it tests
    // for an encoder.
    if (Pcm()) return true;
    m_ctx = OpenEncoder();
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    return m_ctx != nullptr && m_frame != nullptr && m_packet != nullptr;
  }
  void Close() {
    if (m_ctx) avcodec_free_context(&m_ctx);
    if (m_frame) av_frame_free(&m_frame);
    if (m_packet) av_packet_free(&m_packet);
  }

  // samples counts per channel, not single values: it moves the clock on, while size is in bytes.
  HRESULT Deliver(const BYTE* data, int size, std::int64_t samples) {
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    if (size > out->GetSize()) {
      // GetDeliveryBuffer hands over a reference, which has to be released on each way out or the
      // allocator runs short of buffers.
      out->Release();
      return E_FAIL;
    }
    BYTE* p = nullptr;
    out->GetPointer(&p);
    std::memcpy(p, data, static_cast<size_t>(size));
    out->SetActualDataLength(size);
    // Times come from the running total and not from adding up durations, so rounding does not
    // build up, and each end equals the next start. At 48000 Hz the first 1152 samples run from
    // m_t0 to m_t0 + 240000, which is 24 ms.
    REFERENCE_TIME t0 = m_t0 + static_cast<REFERENCE_TIME>(m_samplesOut * 10000000.0 / m_rate);
    m_samplesOut += samples;
    REFERENCE_TIME t1 = m_t0 + static_cast<REFERENCE_TIME>(m_samplesOut * 10000000.0 / m_rate);
    out->SetTime(&t0, &t1);
    out->SetSyncPoint(TRUE);
    hr = m_pOutput->Deliver(out);
    out->Release();
    return hr;
  }

  HRESULT Drain() {
    for (;;) {
      const int r = avcodec_receive_packet(m_ctx, m_packet);
      // EAGAIN means the encoder needs more input, and AVERROR_EOF follows the last packet after
      // the closing null frame. Both end the loop normally, since one frame can yield no packet or
      // several.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return S_OK;
      if (r < 0) return E_FAIL;
      // The duration is in samples because of the encoder's time base; a packet without one counts
      // as a full frame.
      const std::int64_t samples = m_packet->duration > 0 ? m_packet->duration : m_ctx->frame_size;
      HRESULT hr = Deliver(m_packet->data, m_packet->size, samples);
      av_packet_unref(m_packet);
      if (FAILED(hr)) return hr;
    }
  }

  // Codes what is pending in whole frames; at the end also the rest, the
  // last frame filled up with silence.
  HRESULT Encode(bool end) {
    const size_t ch = m_channels;
    if (Pcm()) {
      const size_t chunk = 1152 * ch;
      size_t at = 0;
      // In stereo a block is 2304 values. With 5000 pending, two blocks go out and 392 values wait
      // for the next call; at the end they are sent as a short block of 196 samples per channel.
      while (m_pending.size() - at >= chunk || (end && at < m_pending.size())) {
        const size_t n = std::min(chunk, m_pending.size() - at);
        HRESULT hr = Deliver(reinterpret_cast<const BYTE*>(&m_pending[at]), static_cast<int>(n * 2),
                             static_cast<std::int64_t>(n / ch));
        if (FAILED(hr)) return hr;
        at += n;
      }
      // Removed once after the loop and not per block, which would shift the whole remainder each
      // time.
      m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
      return S_OK;
    }
    if (m_ctx == nullptr) return E_FAIL;
    // A frame_size of 0 means the encoder takes any length, so 1152 samples are used as a
    // convenient block.
    const size_t frame = m_ctx->frame_size > 0 ? static_cast<size_t>(m_ctx->frame_size) : 1152;
    size_t at = 0;
    while (m_pending.size() - at >= frame * ch || (end && at < m_pending.size())) {
      const size_t have = std::min(frame * ch, m_pending.size() - at);
      const bool variable = (m_ctx->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) != 0;
      // Decides the length of a short last frame. With 392 stereo values left and a frame of 1152,
      // an encoder of fixed size gets 1152 samples, 956 of them silent, while one that takes
      // variable sizes gets just the 196 present.
      const size_t samples = m_ctx->frame_size > 0 && !variable ? frame : have / ch;
      m_frame->nb_samples = static_cast<int>(samples);
      m_frame->format = m_ctx->sample_fmt;
      av_channel_layout_copy(&m_frame->ch_layout, &m_ctx->ch_layout);
      m_frame->sample_rate = m_ctx->sample_rate;
      // Sample count, format and channel layout must be set first, as the buffer size follows from
      // them. The frame was emptied at the end of the pass before, so each pass gets a new buffer.
      if (av_frame_get_buffer(m_frame, 0) < 0) return E_FAIL;
      if (m_ctx->sample_fmt == AV_SAMPLE_FMT_S16P) {
        for (size_t c = 0; c < ch; ++c) {
          auto* d = reinterpret_cast<int16_t*>(m_frame->data[c]);
          // Takes the interleaved values apart: sample i of channel c lies at i * ch + c, so in
          // stereo sample 3 of channel 1 is value 7. Positions at or past have are filled with 0.
          for (size_t i = 0; i < samples; ++i) d[i] = i * ch + c < have ? m_pending[at + i * ch + c] : 0;
        }
      } else {
        auto* d = reinterpret_cast<int16_t*>(m_frame->data[0]);
        // The whole frame is cleared before the copy, so whatever the pending values do not cover
        // is silence.
        std::memset(d, 0, samples * ch * 2);
        std::memcpy(d, &m_pending[at], have * 2);
      }
      m_frame->pts = m_pts;
      m_pts += static_cast<int64_t>(samples);
      const int r = avcodec_send_frame(m_ctx, m_frame);
      // Dropped before the result is tested, so the frame is empty on the error path as well; the
      // encoder keeps a reference of its own if it still needs the data.
      av_frame_unref(m_frame);
      if (r < 0) return E_FAIL;
      HRESULT hr = Drain();
      if (FAILED(hr)) return hr;
      at += have;
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
    if (end) {
      // A null frame tells the encoder that no more input follows, and Drain then collects what it
      // held back. After this it takes no frames until Open makes a new one.
      avcodec_send_frame(m_ctx, nullptr);
      return Drain();
    }
    return S_OK;
  }

  const ZtCompressorInfo& m_info;
  DWORD m_rate = 0;
  WORD m_channels = 0;
  std::int64_t m_bitRate = 0;
  // The complete output format block, empty until MakeFormat first succeeds; GetMediaType refuses
  // to answer until then.
  std::vector<BYTE> m_format;
  AVCodecContext* m_ctx = nullptr;
  AVFrame* m_frame = nullptr;
  AVPacket* m_packet = nullptr;
  // Interleaved values not yet coded. After a successful Encode(false) less than one frame is left
  // here.
  std::vector<int16_t> m_pending;
  bool m_started = false;
  REFERENCE_TIME m_t0 = 0;
  std::int64_t m_samplesOut = 0;
  int64_t m_pts = 0;
};

template <class F>
HRESULT Create(const ZtCompressorInfo& info, REFIID riid, void** ppv) {
  return DsCreateObject<F>(riid, ppv, info);
}

}  // namespace

// context must point to a ZtCompressorInfo that outlives the filter, because both filter classes
// keep a reference to it.
HRESULT ZtCreateCompressorFilter(void* context, REFIID riid, void** ppv) {
  const auto* info = static_cast<const ZtCompressorInfo*>(context);
  if (info == nullptr) return E_INVALIDARG;
  return info->video ? Create<VideoCompressor>(*info, riid, ppv) : Create<AudioCompressor>(*info, riid, ppv);
}

// Opens a real encoder for a moment, because block size and final bit rate are known only once it
// has accepted the settings. A false result therefore also means that the encoder does not take
// this combination.
bool ZtMakeAudioCompressorFormat(const ZtCompressorInfo& info, DWORD rate, WORD channels, std::int64_t bitRate,
                                 std::vector<BYTE>* format) {
  if (rate == 0 || channels == 0 || format == nullptr) return false;
  std::vector<BYTE> extra;
  WAVEFORMATEX wf{};
  wf.wFormatTag = static_cast<WORD>(info.code);
  wf.nChannels = channels;
  wf.nSamplesPerSec = rate;
  if (info.code == WAVE_FORMAT_PCM) {
    wf.wBitsPerSample = 16;
    wf.nBlockAlign = static_cast<WORD>(2 * channels);
    // In stereo at 48000 Hz a block is 4 bytes and the rate 192000 bytes a second.
    wf.nAvgBytesPerSec = rate * wf.nBlockAlign;
  } else {
    AVCodecContext* ctx = OpenAudioEncoder(info, rate, channels, bitRate);
    if (ctx == nullptr) return false;
    wf.wBitsPerSample = static_cast<WORD>(av_get_bits_per_sample(ctx->codec_id));
    // Encoders without a fixed block size report 0; 1 is written instead, so the block size is
    // never 0.
    wf.nBlockAlign = static_cast<WORD>(ctx->block_align > 0 ? ctx->block_align : 1);
    wf.nAvgBytesPerSec = ctx->bit_rate > 0 ? static_cast<DWORD>(ctx->bit_rate / 8)
                                            : rate * wf.nBlockAlign / std::max(1, ctx->frame_size);
    // For these two tags the rate is set to one byte per sample and channel, in place of the
    // figure derived above.
    if (info.code == 0x0006 || info.code == 0x0007) wf.nAvgBytesPerSec = rate * channels;
    if (info.code == 0x0011) {  // IMA ADPCM: samples per block
      const WORD perBlock = static_cast<WORD>(ctx->frame_size);
      extra.assign(reinterpret_cast<const BYTE*>(&perBlock), reinterpret_cast<const BYTE*>(&perBlock) + 2);
      // Bytes per second follow from whole blocks: with 1024-byte blocks of 1017 samples, 44100 *
      // 1024 / 1017 gives 44403. The product is made in 64 bits so that it cannot wrap.
      wf.nAvgBytesPerSec = static_cast<DWORD>(static_cast<std::uint64_t>(rate) * wf.nBlockAlign / perBlock);
    }
    avcodec_free_context(&ctx);
  }
  // cbSize counts only the bytes after the WAVEFORMATEX, so it has to match what is appended
  // below; it is 0 when there are none.
  wf.cbSize = static_cast<WORD>(extra.size());
  format->assign(reinterpret_cast<const BYTE*>(&wf), reinterpret_cast<const BYTE*>(&wf) + sizeof(wf));
  format->insert(format->end(), extra.begin(), extra.end());
  return true;
}

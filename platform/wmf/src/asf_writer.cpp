// The WM ASF Writer: one input pin per stream of its profile ("Video Input
// 01", "Audio Input 01"), RGB24 pictures and 16-bit PCM in, a Windows Media
// file out through FFmpeg's WMV and WMA coders and its ASF muxer. Pictures
// are scaled and sound resampled to what the profile asks.
#include <wmf/asf_writer.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <com/comptr.h>
#include <dshow/streams.h>
#include <dshow/writer_support.h>
#include <win/windows.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// What the writer makes of one stream of its profile.
struct StreamPlan {
  bool video = false;
  // Zero makes Open fall back to a default rate for the kind of stream.
  DWORD bitrate = 0;
  int width = 320, height = 240;
  // In units of 100 ns; this value is 1001/30000 of a second, or about 29.97 pictures a second.
  REFERENCE_TIME perFrame = 333667;
  int rate = 44100, channels = 2;
};

class AsfWriter;

// Checks the offered format and carries the coding state of one stream. The writer's Open fills
// that state and its Close releases it; samples and end-of-stream are passed on to the writer's
// Take and Ended.
class AsfInputPin final : public CBaseInputPin {
 public:
  AsfInputPin(AsfWriter* writer, CCritSec* lock, HRESULT* phr, LPCWSTR name, int index, bool video);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (pmt->pbFormat == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_video)
      return pmt->majortype == MEDIATYPE_Video && pmt->subtype == MEDIASUBTYPE_RGB24 &&
                     pmt->formattype == FORMAT_VideoInfo && pmt->cbFormat >= sizeof(VIDEOINFOHEADER)
                 ? S_OK
                 : VFW_E_TYPE_NOT_ACCEPTED;
    // The first 16 bytes of WAVEFORMATEX reach through wBitsPerSample, so the shorter PCM form
    // without cbSize is accepted too.
    if (pmt->majortype != MEDIATYPE_Audio || pmt->subtype != MEDIASUBTYPE_PCM ||
        pmt->formattype != FORMAT_WaveFormatEx || pmt->cbFormat < 16)
      return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
    return wf->wBitsPerSample == 16 && wf->nChannels >= 1 && wf->nChannels <= 2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }
  int Index() const { return m_index; }
  bool Video() const { return m_video; }

  // Coding state, under the writer's lock.
  AVStream* stream = nullptr;
  AVCodecContext* codec = nullptr;
  SwsContext* sws = nullptr;
  SwrContext* swr = nullptr;
  AVFrame* frame = nullptr;
  std::vector<int16_t> pending;  // resampled sound not yet coded
  // Next timestamp in the coder's time base: one tick per picture for video, one per sample and
  // channel group for sound.
  int64_t pts = 0;
  bool ended = false;
  // End of the coded material in 100 ns units, which WrittenTime draws on for progress.
  REFERENCE_TIME written = 0;

 private:
  AsfWriter* m_writer;
  int m_index;
  bool m_video;
};

// A profile decides the pins, Pause from the stopped state opens the file and coders, Take codes
// each sample, and Ended completes the file once all connected pins have ended. Stop closes
// whatever is still open. m_lock is held for state changes and profile configuration, while m_io
// keeps the FFmpeg objects from being freed under a streaming thread. Where both are needed,
// m_lock is taken first.
class AsfWriter final : public CBaseFilter, public IFileSinkFilter2, public IConfigAsfWriter,
                        public CWrittenPositionSeeking {
 public:
  explicit AsfWriter(HRESULT* phr) : CBaseFilter("WM ASF Writer", nullptr, &m_lock, CLSID_WMAsfWriter, phr) {
    StreamPlan v, a;
    v.video = true;
    v.bitrate = 250000;
    a.bitrate = 64000;
    SetPlan({v, a});
  }
  ~AsfWriter() override {
    // Close walks the pins to free their coders, so it has to run before they are deleted.
    Close();
    for (AsfInputPin* p : m_pins) delete p;
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<ZtVia<IFileSinkFilter, IFileSinkFilter2>, IFileSinkFilter2, IConfigAsfWriter,
                                           IMediaSeeking>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return static_cast<int>(m_pins.size()); }
  CBasePin* GetPin(int n) override {
    return n >= 0 && n < static_cast<int>(m_pins.size()) ? m_pins[static_cast<size_t>(n)] : nullptr;
  }

  // IFileSinkFilter2
  HRESULT SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) override {
    CAutoLock lock(&m_lock);
    return m_name.Set(name);
  }
  HRESULT GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (ppszFileName == nullptr) return E_POINTER;
    // A zeroed type has a null format pointer, leaving the caller no format block to free.
    if (pmt) std::memset(pmt, 0, sizeof(*pmt));
    return m_name.Copy(ppszFileName);
  }
  HRESULT SetMode(DWORD dwFlags) override {
    m_mode = dwFlags;
    return S_OK;
  }
  HRESULT GetMode(DWORD* p) override {
    if (!p) return E_POINTER;
    *p = m_mode;
    return S_OK;
  }

  // IConfigAsfWriter
  HRESULT ConfigureFilterUsingProfileId(DWORD) override { return E_NOTIMPL; }
  HRESULT GetCurrentProfileId(DWORD*) override { return E_NOTIMPL; }
  HRESULT ConfigureFilterUsingProfileGuid(REFGUID) override { return E_NOTIMPL; }
  HRESULT GetCurrentProfileGuid(GUID*) override { return E_NOTIMPL; }
  HRESULT ConfigureFilterUsingProfile(IWMProfile* profile) override {
    if (profile == nullptr) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    // SetPlan deletes all the pins, which a connected peer would still be pointing to.
    for (AsfInputPin* p : m_pins)
      if (p->IsConnected()) return VFW_E_ALREADY_CONNECTED;
    DWORD count = 0;
    if (FAILED(profile->GetStreamCount(&count)) || count == 0) return E_INVALIDARG;
    std::vector<StreamPlan> plans;
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IWMStreamConfig> config;
      if (FAILED(profile->GetStream(i, config.GetAddressOf())) || !config) return E_INVALIDARG;
      StreamPlan plan;
      GUID type{};
      config->GetStreamType(&type);
      // Other stream kinds get neither plan nor pin, so later indexes close up: video, script,
      // audio gives plans 0 and 1.
      if (type != WMMEDIATYPE_Video && type != WMMEDIATYPE_Audio) continue;
      plan.video = type == WMMEDIATYPE_Video;
      config->GetBitrate(&plan.bitrate);
      ComPtr<IWMMediaProps> props;
      if (SUCCEEDED(config->QueryInterface(IID_IWMMediaProps, reinterpret_cast<void**>(props.GetAddressOf())))) {
        DWORD size = 0;
        // The first call only asks for the size; the block then has room for the type and the
        // format bytes behind it.
        props->GetMediaType(nullptr, &size);
        std::vector<BYTE> block(size);
        auto* mt = reinterpret_cast<WM_MEDIA_TYPE*>(block.data());
        // The size is checked before the block is used as a media type. If anything here fails,
        // the plan keeps its default dimensions or sound format.
        if (size >= sizeof(WM_MEDIA_TYPE) && SUCCEEDED(props->GetMediaType(mt, &size)) && mt->pbFormat != nullptr) {
          if (plan.video && mt->cbFormat >= sizeof(VIDEOINFOHEADER)) {
            const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
            plan.width = vih->bmiHeader.biWidth;
            // A negative height only marks top-down rows, so the plan keeps the magnitude.
            plan.height = std::abs(vih->bmiHeader.biHeight);
            if (vih->AvgTimePerFrame > 0) plan.perFrame = vih->AvgTimePerFrame;
          } else if (!plan.video && mt->cbFormat >= 16) {
            const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt->pbFormat);
            plan.rate = static_cast<int>(wf->nSamplesPerSec);
            plan.channels = wf->nChannels;
          }
        }
      }
      plans.push_back(plan);
    }
    if (plans.empty()) return E_INVALIDARG;
    // The old pins stay in place until the whole profile has been read, so a refused profile
    // changes nothing.
    SetPlan(plans);
    return S_OK;
  }
  HRESULT GetCurrentProfile(IWMProfile**) override { return E_NOTIMPL; }
  HRESULT SetIndexMode(BOOL bIndexFile) override {
    m_index = bIndexFile != FALSE;
    return S_OK;
  }
  HRESULT GetIndexMode(BOOL* pbIndexFile) override {
    if (!pbIndexFile) return E_POINTER;
    *pbIndexFile = m_index ? TRUE : FALSE;
    return S_OK;
  }

  // Progress: the time written on every stream.
  REFERENCE_TIME WrittenTime() override {
    std::lock_guard<std::mutex> io(m_io);
    return LeastWritten(m_pins);
  }

  HRESULT Pause() override {
    CAutoLock lock(&m_lock);
    // Only the step out of the stopped state opens the file; pausing a running graph continues
    // with the same one.
    if (m_State == State_Stopped) {
      std::lock_guard<std::mutex> io(m_io);
      if (!Open()) {
        // Open returns at its first failure with some objects already made, and Close releases
        // those.
        Close();
        return E_FAIL;
      }
    }
    return CBaseFilter::Pause();
  }
  HRESULT Stop() override {
    CAutoLock lock(&m_lock);
    HRESULT hr = CBaseFilter::Stop();
    // Taking m_io waits for a Take or Ended in progress, so Close can't free a coder in use.
    std::lock_guard<std::mutex> io(m_io);
    Close();
    return hr;
  }

  // Codes one sample on the thread that delivers it. Pictures are scaled and coded at once; sound
  // is resampled into the pin's pending buffer and coded in whole frames.
  HRESULT Take(AsfInputPin* pin, IMediaSample* sample) {
    std::lock_guard<std::mutex> io(m_io);
    // The codec is null for a pin that was not connected at Open, and for all pins after Close.
    if (m_ctx == nullptr || m_failed || pin->codec == nullptr) return E_FAIL;
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p))) return E_FAIL;
    const LONG n = sample->GetActualDataLength();
    if (pin->Video()) {
      const CMediaType& mt = pin->CurrentMediaType();
      const BITMAPINFOHEADER& bi = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
      // Rows of a DIB are padded to a multiple of 4 bytes: a width of 322 needs 966 bytes and gets
      // a stride of 968.
      const int w = bi.biWidth, h = std::abs(bi.biHeight), stride = (w * 3 + 3) & ~3;
      if (n < stride * h) return E_FAIL;
      // A positive height means the bottom row comes first. Starting at the last row with a
      // negative stride turns the picture over without a copy: 4 by 2 pixels start at p + 12 with
      // stride -12.
      const uint8_t* planes[1] = {bi.biHeight > 0 ? p + static_cast<size_t>(stride) * (h - 1) : p};
      const int strides[1] = {bi.biHeight > 0 ? -stride : stride};
      // The coder may still hold a reference to the previous picture's buffer; this gives the
      // frame a buffer of its own before it is overwritten.
      if (av_frame_make_writable(pin->frame) < 0) return Failure();
      sws_scale(pin->sws, planes, strides, 0, h, pin->frame->data, pin->frame->linesize);
      // Timestamps count pictures and do not come from the sample's own times.
      pin->frame->pts = pin->pts++;
      if (!Code(pin, pin->frame)) return Failure();
      // With a time base of 1001/30000, 30 pictures give 10010000 units, or 1.001 seconds.
      pin->written = av_rescale_q(pin->pts, pin->codec->time_base, AVRational{1, 10000000});
      return S_OK;
    }
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(pin->CurrentMediaType().pbFormat);
    const int inSamples = n / wf->nBlockAlign;
    // An upper bound that includes samples held inside the resampler, so the output buffer can't
    // be too short.
    const int outMax = swr_get_out_samples(pin->swr, inSamples);
    std::vector<int16_t> out(static_cast<size_t>(std::max(outMax, 0)) * pin->codec->ch_layout.nb_channels);
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const uint8_t* src[1] = {p};
    const int got = swr_convert(pin->swr, dst, outMax, src, inSamples);
    if (got < 0) return Failure();
    // Only the samples really produced are kept, as the buffer was sized for the upper bound.
    pin->pending.insert(pin->pending.end(), out.begin(),
                        out.begin() + static_cast<std::ptrdiff_t>(got) * pin->codec->ch_layout.nb_channels);
    return CodeSound(pin, false) ? S_OK : Failure();
  }

  HRESULT Ended(AsfInputPin* pin) {
    std::lock_guard<std::mutex> io(m_io);
    // After a failure the abort event has already gone out, and a repeated end has nothing more to
    // flush, so both count as success.
    if (m_ctx == nullptr || m_failed || pin->ended) return S_OK;
    pin->ended = true;
    // A null frame flushes the video coder; CodeSound first pads and codes the remaining sound,
    // then flushes its coder itself.
    if (pin->Video() ? !Code(pin, nullptr) : !CodeSound(pin, true)) return Failure();
    // Unconnected pins never get an end of stream, so waiting for them would keep the file from
    // being completed.
    for (AsfInputPin* p : m_pins)
      if (p->IsConnected() && !p->ended) return S_OK;
    if (av_write_trailer(m_ctx) < 0) return Failure();
    // The file is closed before the completion event, so a listener can open it as soon as it
    // hears of it.
    Close();
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    return S_OK;
  }

 private:
  // Rebuilds the pins so that pin i belongs to plan i, the pairing Open relies on. Callers must
  // make sure that no pin is connected.
  void SetPlan(const std::vector<StreamPlan>& plans) {
    for (AsfInputPin* p : m_pins) delete p;
    m_pins.clear();
    m_plans = plans;
    int video = 0, audio = 0;
    for (size_t i = 0; i < plans.size(); ++i) {
      wchar_t name[32];
      // Each kind has its own count: video, audio, video gives "Video Input 01", "Audio Input 01",
      // "Video Input 02".
      std::swprintf(name, 32, plans[i].video ? L"Video Input %02d" : L"Audio Input %02d",
                    plans[i].video ? ++video : ++audio);
      HRESULT hr = S_OK;
      m_pins.push_back(new AsfInputPin(this, &m_lock, &hr, name, static_cast<int>(i), plans[i].video));
    }
    // Tells existing pin enumerators that their view of the pins is out of date.
    IncrementPinVersion();
  }

  // Builds coders, converters and streams for the connected pins, then opens the file and writes
  // its header. It needs a file name and at least one connected pin. On false the caller must call
  // Close.
  bool Open() {
    if (m_name.Path().empty()) return false;
    bool any = false;
    for (AsfInputPin* p : m_pins) any |= p->IsConnected() != FALSE;
    if (!any) return false;
    if (avformat_alloc_output_context2(&m_ctx, nullptr, "asf", m_name.Path().c_str()) < 0 || m_ctx == nullptr)
      return false;
    for (AsfInputPin* pin : m_pins) {
      // The pins survive from one run to the next, so counters and leftover sound are reset even
      // for pins not connected now.
      pin->ended = false;
      pin->pts = 0;
      pin->written = 0;
      pin->pending.clear();
      if (!pin->IsConnected()) continue;
      const StreamPlan& plan = m_plans[static_cast<size_t>(pin->Index())];
      const AVCodec* codec = avcodec_find_encoder_by_name(plan.video ? "wmv2" : "wmav2");
      if (codec == nullptr) return false;
      pin->codec = avcodec_alloc_context3(codec);
      pin->stream = avformat_new_stream(m_ctx, nullptr);
      if (pin->codec == nullptr || pin->stream == nullptr) return false;
      AVCodecContext* c = pin->codec;
      c->bit_rate = plan.bitrate > 0 ? plan.bitrate : (plan.video ? 250000 : 64000);
      if (plan.video) {
        const CMediaType& mt = pin->CurrentMediaType();
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
        // The frame time of the connected type wins over the one in the profile.
        REFERENCE_TIME perFrame = vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : plan.perFrame;
        // YUV 4:2:0 halves the chroma planes both ways, so odd sizes are rounded down: 321 becomes
        // 320.
        c->width = plan.width & ~1;
        c->height = plan.height & ~1;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        AVRational tb{1001, 30000};
        // Both roundings of the 29.97 rate keep the exact 1001/30000. Other times are reduced, for
        // example 400000/10000000 to 1/25.
        if (perFrame != 333667 && perFrame != 333666) av_reduce(&tb.num, &tb.den, perFrame, 10000000, 1 << 30);
        c->time_base = tb;
        c->framerate = av_inv_q(tb);
        c->gop_size = 12 * 3;
        const BITMAPINFOHEADER& bi = vih->bmiHeader;
        // DirectShow's RGB24 stores blue first, which FFmpeg calls BGR24. The height is positive
        // here because Take expresses the row order through the stride.
        pin->sws = sws_getContext(bi.biWidth, std::abs(bi.biHeight), AV_PIX_FMT_BGR24, c->width, c->height,
                                  AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        pin->frame = av_frame_alloc();
        if (pin->sws == nullptr || pin->frame == nullptr) return false;
        pin->frame->format = AV_PIX_FMT_YUV420P;
        pin->frame->width = c->width;
        pin->frame->height = c->height;
        if (av_frame_get_buffer(pin->frame, 0) < 0) return false;
      } else {
        const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(pin->CurrentMediaType().pbFormat);
        c->sample_rate = plan.rate;
        av_channel_layout_default(&c->ch_layout, plan.channels);
        // The coder takes planar float while the resampler delivers interleaved 16-bit samples;
        // CodeSound converts between them.
        c->sample_fmt = AV_SAMPLE_FMT_FLTP;
        c->time_base = AVRational{1, plan.rate};
        AVChannelLayout inLayout;
        av_channel_layout_default(&inLayout, wf->nChannels);
        // Output settings come first and input settings after: the rate and channels change here,
        // the sample format does not.
        if (swr_alloc_set_opts2(&pin->swr, &c->ch_layout, AV_SAMPLE_FMT_S16, plan.rate, &inLayout,
                                AV_SAMPLE_FMT_S16, static_cast<int>(wf->nSamplesPerSec), 0, nullptr) < 0 ||
            swr_init(pin->swr) < 0)
          return false;
        // No buffer is attached yet, because the coder's frame size is known only after
        // avcodec_open2; CodeSound attaches one for each frame.
        pin->frame = av_frame_alloc();
        if (pin->frame == nullptr) return false;
      }
      // Must be set before the coder is opened, since it decides whether the coder's headers go
      // into its extradata.
      if (m_ctx->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      if (avcodec_open2(c, codec, nullptr) < 0) return false;
      // Copied after opening, so that extradata the coder made while opening reaches the muxer.
      if (avcodec_parameters_from_context(pin->stream->codecpar, c) < 0) return false;
      pin->stream->time_base = c->time_base;
    }
    // Opening for writing truncates an existing file, so it waits until all the coders have been
    // set up.
    if (avio_open(&m_ctx->pb, m_name.Path().c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(m_ctx, nullptr) < 0) return false;
    // The only place that clears the flag, so a failure holds until a later Open succeeds.
    m_failed = false;
    return true;
  }

  // Can be called repeatedly and on a half-built state, since each object is tested and its
  // pointer ends up null.
  void Close() {
    for (AsfInputPin* pin : m_pins) {
      if (pin->codec) avcodec_free_context(&pin->codec);
      if (pin->frame) av_frame_free(&pin->frame);
      if (pin->sws) sws_freeContext(pin->sws);
      // sws_freeContext takes the pointer by value, unlike the other free calls here, so it is
      // cleared by hand.
      pin->sws = nullptr;
      if (pin->swr) swr_free(&pin->swr);
      // The stream belongs to the format context and is freed with it below.
      pin->stream = nullptr;
    }
    if (m_ctx != nullptr) {
      if (m_ctx->pb != nullptr) avio_closep(&m_ctx->pb);
      avformat_free_context(m_ctx);
      m_ctx = nullptr;
    }
  }

  // Sends a frame (null: the end) and writes what the coder gives back.
  bool Code(AsfInputPin* pin, AVFrame* frame) {
    // Each call drains the coder afterwards, so it has room for the next frame.
    if (avcodec_send_frame(pin->codec, frame) < 0) return false;
    AVPacket* pkt = av_packet_alloc();
    if (pkt == nullptr) return false;
    bool ok = true;
    for (;;) {
      const int r = avcodec_receive_packet(pin->codec, pkt);
      // The first result asks for more input and the second follows a flush; neither is an error.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
      if (r < 0) {
        ok = false;
        break;
      }
      // Writing the header may have replaced the stream's time base with the muxer's own, so
      // packet times are converted.
      av_packet_rescale_ts(pkt, pin->codec->time_base, pin->stream->time_base);
      pkt->stream_index = pin->stream->index;
      // The muxer takes over the packet's data and leaves the packet blank, so it can be used
      // again in the next round.
      if (av_interleaved_write_frame(m_ctx, pkt) < 0) {
        ok = false;
        break;
      }
    }
    av_packet_free(&pkt);
    return ok;
  }

  // Codes pending sound in frames of the coder's size and keeps the rest for the next call. With
  // end set, the rest is padded with silence and the coder is flushed.
  bool CodeSound(AsfInputPin* pin, bool end) {
    AVCodecContext* c = pin->codec;
    const size_t ch = static_cast<size_t>(c->ch_layout.nb_channels);
    const size_t frame = c->frame_size > 0 ? static_cast<size_t>(c->frame_size) : 1024;
    size_t at = 0;
    // For stereo and a frame size of 2048, 5000 pending values give one frame of 4096 and leave
    // 904. At the end those become 452 samples per channel followed by 1596 zeros.
    while (pin->pending.size() - at >= frame * ch || (end && at < pin->pending.size())) {
      const size_t have = std::min(frame * ch, pin->pending.size() - at) / ch;
      AVFrame* f = pin->frame;
      // The format fields are set in every round because av_frame_unref below resets them along
      // with the buffer.
      f->nb_samples = static_cast<int>(frame);
      f->format = c->sample_fmt;
      av_channel_layout_copy(&f->ch_layout, &c->ch_layout);
      f->sample_rate = c->sample_rate;
      if (av_frame_get_buffer(f, 0) < 0) return false;
      for (size_t k = 0; k < ch; ++k) {
        auto* d = reinterpret_cast<float*>(f->data[k]);
        // Splits the interleaved samples into one plane per channel and scales them to the range
        // from -1 up to just under 1.
        for (size_t i = 0; i < frame; ++i) d[i] = i < have ? pin->pending[at + i * ch + k] / 32768.0f : 0.0f;
      }
      f->pts = pin->pts;
      // Advances by the full frame, padding included, so the written time also counts the silence
      // at the end.
      pin->pts += static_cast<int64_t>(frame);
      const bool ok = Code(pin, f);
      av_frame_unref(f);
      if (!ok) return false;
      at += have * ch;
      pin->written = av_rescale_q(pin->pts, c->time_base, AVRational{1, 10000000});
    }
    // Removing used samples once after the loop avoids shifting the buffer for each frame.
    pin->pending.erase(pin->pending.begin(), pin->pending.begin() + static_cast<std::ptrdiff_t>(at));
    return end ? Code(pin, nullptr) : true;
  }

  // Only the first failure of a run sends the abort event; the flag then makes Take refuse further
  // samples.
  HRESULT Failure() {
    if (!m_failed) {
      m_failed = true;
      NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    }
    return E_FAIL;
  }

  CCritSec m_lock;
  std::vector<AsfInputPin*> m_pins;
  // Parallel to m_pins, indexed by AsfInputPin::Index().
  std::vector<StreamPlan> m_plans;
  CFileSinkName m_name;
  DWORD m_mode = 0;
  bool m_index = false;
  std::mutex m_io;
  // Non-null only from Open until Close, which is how Take and Ended tell that a file is open.
  AVFormatContext* m_ctx = nullptr;
  bool m_failed = false;
};

AsfInputPin::AsfInputPin(AsfWriter* writer, CCritSec* lock, HRESULT* phr, LPCWSTR name, int index, bool video)
    : CBaseInputPin("ASF Writer input", writer, lock, phr, name), m_writer(writer), m_index(index), m_video(video) {}

HRESULT AsfInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE also stops here and is passed upstream unchanged, so the sample is not coded.
  if (hr != S_OK) return hr;
  return m_writer->Take(this, pSample);
}

HRESULT AsfInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_writer->Ended(this);
}

HRESULT NewAsfWriter(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  return DsCreateObject<AsfWriter>(riid, ppv);
}

}  // namespace

void ZtRegisterAsfWriter() {
  // The static initialiser runs once even when several threads call this together.
  static const bool registered = [] {
    ZtRegisterBuiltInClass(CLSID_WMAsfWriter, NewAsfWriter);
    return true;
  }();
  (void)registered;
}

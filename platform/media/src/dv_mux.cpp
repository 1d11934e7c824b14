// The DV Mux: DV video frames and PCM sound in, whole DV frames with the
// sound in their audio blocks out (the interleaved stream of a type-1 DV
// AVI file). libavformat's DV muxer lays the sound into the frames.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include <media/writers.h>

#include "filters.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace media {
namespace {

class DvMux;

class DvMuxInputPin final : public CBaseInputPin {
 public:
  DvMuxInputPin(DvMux* mux, CCritSec* lock, HRESULT* phr, bool video);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (pmt->pbFormat == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_video)
      return pmt->majortype == MEDIATYPE_Video && pmt->subtype == MEDIASUBTYPE_dvsd ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    if (pmt->majortype != MEDIATYPE_Audio || pmt->subtype != MEDIASUBTYPE_PCM ||
        pmt->formattype != FORMAT_WaveFormatEx || pmt->cbFormat < 16)
      return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
    const bool rate = wf->nSamplesPerSec == 48000 || wf->nSamplesPerSec == 44100 || wf->nSamplesPerSec == 32000;
    return rate && wf->nChannels == 2 && wf->wBitsPerSample == 16 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }
  bool Video() const { return m_video; }

 private:
  DvMux* m_mux;
  bool m_video;
};

class DvMuxOutputPin final : public CBaseOutputPin {
 public:
  DvMuxOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
      : CBaseOutputPin("DV Mux output", filter, lock, phr, L"AV Out") {}
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt->majortype == MEDIATYPE_Interleaved && pmt->subtype == MEDIASUBTYPE_dvsd ? S_OK
                                                                                          : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    DVINFO info{};
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Interleaved);
    pmt->SetSubtype(&MEDIASUBTYPE_dvsd);
    pmt->SetFormatType(&FORMAT_DvInfo);
    pmt->SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* req) override {
    req->cBuffers = std::max<LONG>(req->cBuffers, 4);
    req->cbBuffer = 144000;
    if (req->cbAlign == 0) req->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = alloc->SetProperties(req, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < req->cbBuffer ? E_FAIL : S_OK;
  }
};

class DvMux final : public CBaseFilter {
 public:
  explicit DvMux(HRESULT* phr)
      : CBaseFilter("DV Mux", nullptr, &m_lock, CLSID_DVMux, phr),
        m_video(this, &m_lock, phr, true),
        m_audio(this, &m_lock, phr, false),
        m_output(this, &m_lock, phr) {}
  ~DvMux() override { Close(); }

  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override {
    switch (n) {
      case 0: return &m_video;
      case 1: return &m_audio;
      case 2: return &m_output;
      default: return nullptr;
    }
  }

  HRESULT Pause() override {
    CAutoLock lock(&m_lock);
    if (m_State == State_Stopped) {
      std::lock_guard<std::mutex> io(m_io);
      if (!m_video.IsConnected() || !m_audio.IsConnected() || !m_output.IsConnected()) return VFW_E_NOT_CONNECTED;
      if (!Open()) {
        Close();
        return E_FAIL;
      }
    }
    return CBaseFilter::Pause();
  }
  HRESULT Stop() override {
    CAutoLock lock(&m_lock);
    HRESULT hr = CBaseFilter::Stop();
    std::lock_guard<std::mutex> io(m_io);
    Close();
    return hr;
  }

  HRESULT Take(bool video, IMediaSample* sample) {
    std::lock_guard<std::mutex> io(m_io);
    if (m_ctx == nullptr || m_failed) return E_FAIL;
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p))) return E_FAIL;
    const int n = sample->GetActualDataLength();
    if (n <= 0) return S_OK;
    AVPacket* pkt = av_packet_alloc();
    if (pkt == nullptr || av_new_packet(pkt, n) < 0) {
      av_packet_free(&pkt);
      return Failure();
    }
    std::memcpy(pkt->data, p, static_cast<size_t>(n));
    pkt->stream_index = video ? 0 : 1;
    if (video) {
      pkt->pts = pkt->dts = m_frames++;
      pkt->duration = 1;
    } else {
      const int samples = n / 4;
      pkt->pts = pkt->dts = m_samples;
      pkt->duration = samples;
      m_samples += samples;
    }
    pkt->flags |= AV_PKT_FLAG_KEY;
    const int r = av_interleaved_write_frame(m_ctx, pkt);
    av_packet_free(&pkt);
    if (r < 0) return Failure();
    return DeliverFrames();
  }
  HRESULT Ended(bool video) {
    std::lock_guard<std::mutex> io(m_io);
    if (m_ctx == nullptr || m_failed) return S_OK;
    (video ? m_videoEnded : m_audioEnded) = true;
    if (!m_videoEnded || !m_audioEnded) return S_OK;
    if (av_write_trailer(m_ctx) < 0) return Failure();
    HRESULT hr = DeliverFrames();
    if (FAILED(hr)) return hr;
    Close();
    return m_output.DeliverEndOfStream();
  }

 private:
  static int WritePacket(void* opaque, uint8_t* buf, int size) {
    auto* self = static_cast<DvMux*>(opaque);
    self->m_bytes.insert(self->m_bytes.end(), buf, buf + size);
    return size;
  }

  bool Open() {
    Close();
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(m_audio.CurrentMediaType().pbFormat);
    if (avformat_alloc_output_context2(&m_ctx, nullptr, "dv", nullptr) < 0 || m_ctx == nullptr) return false;
    const bool ntsc = m_ntsc = NtscOf(m_video.CurrentMediaType());
    m_frameBytes = ntsc ? 120000 : 144000;
    AVStream* v = avformat_new_stream(m_ctx, nullptr);
    AVStream* a = avformat_new_stream(m_ctx, nullptr);
    if (v == nullptr || a == nullptr) return false;
    v->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    v->codecpar->codec_id = AV_CODEC_ID_DVVIDEO;
    v->codecpar->width = 720;
    v->codecpar->height = ntsc ? 480 : 576;
    v->codecpar->format = ntsc ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV420P;
    v->time_base = ntsc ? AVRational{1001, 30000} : AVRational{1, 25};
    v->avg_frame_rate = av_inv_q(v->time_base);
    a->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    a->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    a->codecpar->sample_rate = static_cast<int>(wf->nSamplesPerSec);
    av_channel_layout_default(&a->codecpar->ch_layout, 2);
    a->time_base = AVRational{1, static_cast<int>(wf->nSamplesPerSec)};
    m_ioBuffer = static_cast<uint8_t*>(av_malloc(65536));
    if (m_ioBuffer == nullptr) return false;
    m_ctx->pb = avio_alloc_context(m_ioBuffer, 65536, 1, this, nullptr, WritePacket, nullptr);
    if (m_ctx->pb == nullptr) {
      av_free(m_ioBuffer);
      m_ioBuffer = nullptr;
      return false;
    }
    m_ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_write_header(m_ctx, nullptr) < 0) return false;
    m_frames = m_samples = 0;
    m_delivered = 0;
    m_bytes.clear();
    m_videoEnded = m_audioEnded = m_failed = false;
    return true;
  }
  void Close() {
    if (m_ctx == nullptr) return;
    if (m_ctx->pb != nullptr) {
      av_freep(&m_ctx->pb->buffer);
      avio_context_free(&m_ctx->pb);
    }
    m_ioBuffer = nullptr;
    avformat_free_context(m_ctx);
    m_ctx = nullptr;
  }

  static bool NtscOf(const CMediaType& mt) {
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
      return std::abs(vih->bmiHeader.biHeight) == 480;
    }
    return true;
  }

  // Whole DV frames that the muxer has written go out, stamped by their number.
  HRESULT DeliverFrames() {
    if (m_ctx != nullptr && m_ctx->pb != nullptr) avio_flush(m_ctx->pb);
    size_t at = 0;
    while (m_bytes.size() - at >= m_frameBytes) {
      IMediaSample* out = nullptr;
      HRESULT hr = m_output.GetDeliveryBuffer(&out, nullptr, nullptr, 0);
      if (FAILED(hr)) return Failure();
      BYTE* p = nullptr;
      out->GetPointer(&p);
      std::memcpy(p, &m_bytes[at], m_frameBytes);
      out->SetActualDataLength(static_cast<LONG>(m_frameBytes));
      const double d = m_ntsc ? 333666.67 : 400000.0;
      REFERENCE_TIME t0 = static_cast<REFERENCE_TIME>(m_delivered * d);
      REFERENCE_TIME t1 = static_cast<REFERENCE_TIME>((m_delivered + 1) * d);
      out->SetTime(&t0, &t1);
      out->SetSyncPoint(TRUE);
      hr = m_output.Deliver(out);
      out->Release();
      ++m_delivered;
      at += m_frameBytes;
      if (FAILED(hr)) return hr;
    }
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return S_OK;
  }
  HRESULT Failure() {
    if (!m_failed) {
      m_failed = true;
      NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    }
    return E_FAIL;
  }

  CCritSec m_lock;
  DvMuxInputPin m_video;
  DvMuxInputPin m_audio;
  DvMuxOutputPin m_output;
  std::mutex m_io;
  AVFormatContext* m_ctx = nullptr;
  uint8_t* m_ioBuffer = nullptr;
  std::vector<BYTE> m_bytes;
  size_t m_frameBytes = 144000;
  bool m_ntsc = false;
  std::int64_t m_frames = 0, m_samples = 0, m_delivered = 0;
  bool m_videoEnded = false, m_audioEnded = false, m_failed = false;
};

DvMuxInputPin::DvMuxInputPin(DvMux* mux, CCritSec* lock, HRESULT* phr, bool video)
    : CBaseInputPin("DV Mux input", mux, lock, phr, video ? L"Video" : L"Audio"), m_mux(mux), m_video(video) {}

HRESULT DvMuxInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return m_mux->Take(m_video, pSample);
}

HRESULT DvMuxInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_mux->Ended(m_video);
}

}  // namespace

HRESULT CreateDvMux(REFIID riid, void** ppv) { return CreateFilterObject<DvMux>(riid, ppv); }

}  // namespace media

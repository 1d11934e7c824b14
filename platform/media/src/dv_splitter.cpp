// The DV splitter: whole interleaved DV frames in; the DV video frames and the
// 16-bit PCM sound they carry out, on two pins made when the input connects.
#include <cstring>
#include <new>
#include <vector>

#include "av_common.h"
#include "filters.h"
#include "output_pins.h"

namespace media {
namespace {

// The sound of one DV frame, read with libavformat's DV demuxer.
bool FrameSound(const BYTE* frame, int size, int* rate, int* channels, std::vector<BYTE>* pcm) {
  // A read cursor over the caller's frame, which is not copied; it must outlive the demuxer, and
  // does, as everything is freed before returning.
  struct Memory {
    const BYTE* data;
    int size;
    int pos;
  } mem{frame, size, 0};
  auto read = [](void* opaque, uint8_t* buf, int n) -> int {
    auto* m = static_cast<Memory*>(opaque);
    const int left = m->size - m->pos;
    // libavformat expects this code at the end of the data; a return of 0 is not a valid end mark.
    if (left <= 0) return AVERROR_EOF;
    if (n > left) n = left;
    std::memcpy(buf, m->data + m->pos, static_cast<size_t>(n));
    m->pos += n;
    return n;
  };
  auto seek = [](void* opaque, int64_t offset, int whence) -> int64_t {
    auto* m = static_cast<Memory*>(opaque);
    // AVSEEK_SIZE asks for the total length and must not move the cursor. AVSEEK_FORCE may be
    // combined with any mode, so it is masked off first.
    if ((whence & ~AVSEEK_FORCE) == AVSEEK_SIZE) return m->size;
    int64_t to = (whence & ~AVSEEK_FORCE) == SEEK_CUR ? m->pos + offset
                 : (whence & ~AVSEEK_FORCE) == SEEK_END ? m->size + offset
                                                        : offset;
    // A seek to exactly the end is allowed; the next read then reports the end of the data.
    if (to < 0 || to > m->size) return -1;
    m->pos = static_cast<int>(to);
    return to;
  };
  const int kBuffer = 32768;
  // The buffer must come from av_malloc, because the AVIO context may free or replace it.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
  if (buffer == nullptr) return false;
  AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &mem, read, nullptr, seek);
  if (io == nullptr) {
    av_free(buffer);
    return false;
  }
  AVFormatContext* ctx = avformat_alloc_context();
  bool ok = false;
  if (ctx != nullptr) {
    // With pb set beforehand, libavformat treats the I/O as the caller's, so avformat_close_input
    // leaves it alone and it is freed below.
    ctx->pb = io;
    if (avformat_open_input(&ctx, "", av_find_input_format("dv"), nullptr) >= 0) {
      AVPacket* pkt = av_packet_alloc();
      int audioStream = -1;
      while (pkt != nullptr && av_read_frame(ctx, pkt) >= 0) {
        const AVCodecParameters* par = ctx->streams[pkt->stream_index]->codecpar;
        // The first audio stream to deliver a packet is kept and others are skipped, so two sound
        // tracks are never mixed into one PCM run. Video packets are read and dropped.
        if (par->codec_type == AVMEDIA_TYPE_AUDIO &&
            (audioStream < 0 || audioStream == pkt->stream_index)) {
          audioStream = pkt->stream_index;
          *rate = par->sample_rate;
          *channels = par->ch_layout.nb_channels;
          pcm->insert(pcm->end(), pkt->data, pkt->data + pkt->size);
          ok = true;
        }
        av_packet_unref(pkt);
      }
      av_packet_free(&pkt);
      avformat_close_input(&ctx);
    } else {
      // A failed open has already freed the context, so there is nothing to close.
      ctx = nullptr;
    }
  }
  // Frees the buffer through the context rather than the local pointer, which is stale if
  // libavformat has replaced the buffer.
  av_freep(&io->buffer);
  avio_context_free(&io);
  return ok;
}

class DvSplitter;

// Holds no stream state of its own: it makes and closes the splitter's outputs as it connects and
// disconnects, and passes data and stream events on to them.
class DvInputPin final : public CBaseInputPin {
 public:
  DvInputPin(DvSplitter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (pmt->majortype != MEDIATYPE_Interleaved) return VFW_E_TYPE_NOT_ACCEPTED;
    return pmt->subtype == MEDIASUBTYPE_dvsd || pmt->subtype == MEDIASUBTYPE_dvhd ||
                   pmt->subtype == MEDIASUBTYPE_dvsl
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  DvSplitter* m_splitter;
};

// Used for both the video and the sound output. The type and the least buffer size are fixed when
// MakePins creates the pin, so a new input format means new pins.
class DvOutputPin final : public CBaseOutputPin {
 public:
  DvOutputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
              const CMediaType& mt, LONG bufferSize)
      : CBaseOutputPin("dv output", filter, lock, phr, name), m_type(mt), m_size(bufferSize) {
    m_position = nullptr;
  }
  ~DvOutputPin() override {
    // The pass-through is aggregated by this pin, so an ordinary Release would go to the owner's
    // count; this one drops the object's own reference.
    if (m_position) m_position->NonDelegatingRelease();
  }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    // Only the major type and subtype are compared; a differing format block does not cause a
    // refusal here.
    return pmt->majortype == m_type.majortype && pmt->subtype == m_type.subtype
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pmt = m_type;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
    if (pProps->cBuffers < 4) pProps->cBuffers = 4;
    // The downstream request is raised where it is too small and never lowered.
    if (pProps->cbBuffer < m_size) pProps->cbBuffer = m_size;
    if (pProps->cbAlign < 1) pProps->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pProps, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < m_size ? E_FAIL : S_OK;
  }
  // Copies bytes into a fresh sample with the given times and delivers it.
  HRESULT Send(const BYTE* data, LONG size, REFERENCE_TIME* t0, REFERENCE_TIME* t1) {
    // An unconnected output counts as success, so a graph using just one of the two still runs.
    if (!IsConnected()) return S_OK;
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr) || sample == nullptr) return hr;
    BYTE* out = nullptr;
    sample->GetPointer(&out);
    // Data longer than the buffer is cut to fit, so the copy cannot run past its end.
    if (size > sample->GetSize()) size = sample->GetSize();
    std::memcpy(out, data, static_cast<size_t>(size));
    sample->SetActualDataLength(size);
    // A null t0 leaves the sample without times, and t1 is then not used.
    if (t0 != nullptr) sample->SetTime(t0, t1);
    sample->SetSyncPoint(TRUE);
    hr = Deliver(sample);
    sample->Release();
    return hr;
  }
  // Defined further down, because DvSplitter is still incomplete here.
  IPin* Upstream() const;

 private:
  CMediaType m_type;
  LONG m_size;
  CPosPassThru* m_position;
};

// Before the input connects there are no outputs. MakePins derives two from the input type, and
// Split then feeds each frame to the video output first and its decoded sound to the other.
class DvSplitter final : public CBaseFilter {
 public:
  explicit DvSplitter(HRESULT* phr)
      : CBaseFilter("dv splitter", nullptr, &m_lock, CLSID_DVSplitter, phr) {
    m_input = new (std::nothrow) DvInputPin(this, &m_lock, phr);
  }
  ~DvSplitter() override {
    ClosePins();
    m_outputs.DeleteAll();
    delete m_input;
  }
  int GetPinCount() override { return 1 + static_cast<int>(m_outputs.size()); }
  CBasePin* GetPin(int n) override {
    if (n == 0) return m_input;
    return n - 1 < static_cast<int>(m_outputs.size()) && n >= 1 ? m_outputs[static_cast<size_t>(n - 1)]
                                                                : nullptr;
  }

  // Builds both output types from the connection format alone, before any frame is seen. A missing
  // or short DVINFO leaves the packs zero, which gives PAL at 48000 Hz.
  HRESULT MakePins(const CMediaType& in) {
    DVINFO info{};
    if (in.formattype == FORMAT_DvInfo && in.pbFormat != nullptr && in.cbFormat >= sizeof(DVINFO))
      std::memcpy(&info, in.pbFormat, sizeof(DVINFO));
    // 50-field systems (PAL) by the video or the sound source pack; PAL when
    // neither says.
    const bool havePacks = info.dwDVVAuxSrc != 0 || info.dwDVAAuxSrc != 0;
    const DWORD src = info.dwDVVAuxSrc != 0 ? info.dwDVVAuxSrc : info.dwDVAAuxSrc;
    // Bit 21 is bit 5 of a pack's third value byte, the 0x20 that DvPackAudio sets for PAL.
    const bool pal = !havePacks || ((src >> 21) & 1) != 0;
    // The rate code sits in bits 3 to 5 of the fourth value byte. For 32000 Hz that byte is 0x90:
    // 0x90000000 >> 27 is 18, and 18 & 7 is 2. A code other than 1 or 2 is taken as 48000.
    const int smp = static_cast<int>((info.dwDVAAuxSrc >> 27) & 7);
    m_rate = smp == 1 ? 44100 : smp == 2 ? 32000 : 48000;
    const int width = in.subtype == MEDIASUBTYPE_dvsl ? 360 : 720;
    const int height = (pal ? 576 : 480) / (in.subtype == MEDIASUBTYPE_dvsl ? 2 : 1);
    const LONG frameBytes = (pal ? 144000 : 120000) * (in.subtype == MEDIASUBTYPE_dvhd ? 2 : 1);

    CMediaType video;
    video.InitMediaType();
    // The header lies inside the media type's own format block, so the assignments below fill in
    // `video` directly.
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(video.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    *vih = VIDEOINFOHEADER{};
    vih->AvgTimePerFrame = pal ? 400000 : 333667;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = 24;
    // For these subtypes the first GUID field is the FOURCC itself, which is what biCompression
    // takes.
    vih->bmiHeader.biCompression = in.subtype.Data1;
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(frameBytes);
    vih->rcSource = RECT{0, 0, width, height};
    vih->rcTarget = vih->rcSource;
    video.SetType(&MEDIATYPE_Video);
    video.SetSubtype(&in.subtype);
    video.SetFormatType(&FORMAT_VideoInfo);
    video.SetSampleSize(static_cast<ULONG>(frameBytes));
    CMediaType audio;
    PcmMediaType(m_rate, 2, &audio);

    HRESULT hr = S_OK;
    auto* v = new (std::nothrow) DvOutputPin(this, &m_lock, &hr, L"DVVidOut0", video, frameBytes);
    // 64 KB is ample for one frame's sound: 1920 stereo samples, a PAL frame at 48000 Hz, take
    // 7680 bytes.
    auto* a = new (std::nothrow) DvOutputPin(this, &m_lock, &hr, L"AudOut00", audio, 64 * 1024);
    if (v == nullptr || a == nullptr || FAILED(hr)) {
      // One pin may exist while the other failed; deleting a null pointer does nothing, so both
      // cases end here.
      delete v;
      delete a;
      return E_OUTOFMEMORY;
    }
    // The order matters: Split addresses the video output as index 0 and the sound output as index
    // 1.
    m_outputs.Add(v);
    m_outputs.Add(a);
    // Tells existing pin enumerators that their list is out of date.
    IncrementPinVersion();
    return S_OK;
  }
  void ClosePins() { m_outputs.Close(this); }

  HRESULT Split(IMediaSample* pSample) {
    BYTE* data = nullptr;
    if (FAILED(pSample->GetPointer(&data))) return E_FAIL;
    const LONG size = pSample->GetActualDataLength();
    REFERENCE_TIME t0 = 0, t1 = 0;
    const bool timed = SUCCEEDED(pSample->GetTime(&t0, &t1));
    if (m_outputs.size() != 2) return S_OK;
    // The frame goes out whole and unchanged, with its sound blocks still in it. A failure here
    // ends the call before any sound is decoded.
    HRESULT hr = m_outputs[0]->Send(data, size, timed ? &t0 : nullptr, &t1);
    if (FAILED(hr)) return hr;
    // Opening a demuxer for each frame is costly, so it is skipped when nobody takes the sound.
    if (!m_outputs[1]->IsConnected()) return S_OK;
    int rate = 0, channels = 0;
    std::vector<BYTE> pcm;
    // The sound pin's type was fixed at connection, so a frame whose sound has another rate or
    // channel count goes out as video only, without an error.
    if (FrameSound(data, size, &rate, &channels, &pcm) && rate == m_rate && channels == 2 &&
        !pcm.empty()) {
      // Four bytes make one stereo sample, and the end time follows from the real count: 7680
      // bytes are 1920 samples, at 48000 Hz 400000 units of 100 ns, one PAL frame.
      REFERENCE_TIME a1 = t0 + static_cast<REFERENCE_TIME>(pcm.size() / 4) * 10000000 / rate;
      hr = m_outputs[1]->Send(pcm.data(), static_cast<LONG>(pcm.size()), timed ? &t0 : nullptr, &a1);
    }
    // Success codes such as S_FALSE become S_OK, so one output that declines data does not stop
    // the upstream filter from feeding the other.
    return FAILED(hr) ? hr : S_OK;
  }
  template <class F>
  void ForOutputs(F&& f) {
    for (DvOutputPin* p : m_outputs)
      if (p->IsConnected()) f(p);
  }
  DvInputPin* Input() const { return m_input; }
  // Serializes Receive and EndOfStream; public because the input pin locks it. BeginFlush must not
  // take it, since a Receive blocked downstream would hold it until the flush frees it.
  CCritSec m_receive;

 private:
  CCritSec m_lock;
  DvInputPin* m_input = nullptr;
  OutputPins<DvOutputPin> m_outputs;
  // Rate announced on the sound pin; Split compares each frame's own rate with it.
  int m_rate = 48000;
};

DvInputPin::DvInputPin(DvSplitter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("dv input", filter, lock, phr, L"Input"), m_splitter(filter) {}

HRESULT DvInputPin::CompleteConnect(IPin* pReceivePin) {
  // The outputs are made from the type just agreed; if that fails, the connection fails with it.
  HRESULT hr = m_splitter->MakePins(CurrentMediaType());
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}
HRESULT DvInputPin::BreakConnect() {
  m_splitter->ClosePins();
  return CBaseInputPin::BreakConnect();
}
HRESULT DvInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lock(&m_splitter->m_receive);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // The base class returns S_FALSE during a flush, and the sample must then be dropped, so
  // anything but S_OK goes straight back.
  if (hr != S_OK) return hr;
  return m_splitter->Split(pSample);
}
HRESULT DvInputPin::EndOfStream() {
  // Waits for a frame still being split, so the end of stream cannot overtake its video or sound.
  CAutoLock lock(&m_splitter->m_receive);
  m_splitter->ForOutputs([](DvOutputPin* p) { p->DeliverEndOfStream(); });
  return S_OK;
}
HRESULT DvInputPin::BeginFlush() {
  // This pin starts refusing samples first; the flush then goes downstream, where it releases a
  // delivery that is blocked.
  HRESULT hr = CBaseInputPin::BeginFlush();
  m_splitter->ForOutputs([](DvOutputPin* p) { p->DeliverBeginFlush(); });
  return hr;
}
HRESULT DvInputPin::EndFlush() {
  // The reverse order of BeginFlush: the outputs leave the flush before this pin accepts samples
  // again, so no new frame meets a branch that is still flushing.
  m_splitter->ForOutputs([](DvOutputPin* p) { p->DeliverEndFlush(); });
  return CBaseInputPin::EndFlush();
}
HRESULT DvInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_splitter->ForOutputs([&](DvOutputPin* p) { p->DeliverNewSegment(tStart, tStop, dRate); });
  return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

IPin* DvOutputPin::Upstream() const {
  // The cast holds because MakePins, which creates these pins, passes its own DvSplitter as the
  // filter.
  return static_cast<DvSplitter*>(m_pFilter)->Input();
}

HRESULT DvOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  // Seek and position requests on an output are passed through the input pin to the upstream
  // filter. The helper is created at the first request and kept for later ones.
  if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
    if (m_position == nullptr) {
      const HRESULT hr = CPosPassThru::Create("dv position", GetOwner(), Upstream(), &m_position);
      if (FAILED(hr)) return hr;
    }
    return m_position->NonDelegatingQueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

}  // namespace

HRESULT CreateDvSplitter(REFIID riid, void** ppv) { return DsCreateObject<DvSplitter>(riid, ppv); }

}  // namespace media

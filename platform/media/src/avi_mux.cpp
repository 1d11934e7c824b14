// The AVI Mux: one input pin per stream (a new free one appears whenever one
// is connected) and one output pin that writes the file through the IStream
// of the File Writer's input pin. With full interleaving the chunks of all
// streams go into the file in time order.
#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include <media/AviWriter.h>
#include <media/DvFrame.h>
#include <media/writers.h>

#include "filters.h"
#include "mux_input.h"
#include "stream_output.h"

namespace media {
namespace {

// Pump compares with >, so a stream with 96 queued samples still waits for the others and the 97th
// makes it write anyway. Without this bound a connected stream that delivers nothing would make
// the others pile up in memory.
constexpr size_t kMaxQueued = 96;  // samples a stream may run ahead of the others

// The first character lands in the lowest byte, so the code reads in order in a little-endian
// file: "vids" gives 0x73646976. Going through unsigned char keeps characters above 127 from
// spreading sign bits over the other bytes.
DWORD Fourcc(const char* s) {
  return static_cast<DWORD>(static_cast<unsigned char>(s[0])) |
         static_cast<DWORD>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<DWORD>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<DWORD>(static_cast<unsigned char>(s[3])) << 24;
}

// Euclid's method. RateOf passes 10000000 as b, so the result is not zero there and can be divided
// by: for 400000 the pair goes (400000, 10000000), (10000000, 400000), (400000, 0) and gives
// 400000.
DWORD Gcd(DWORD a, DWORD b) {
  while (b != 0) {
    const DWORD t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// Frames per second as scale and rate: the NTSC rates exactly, others from
// the frame duration in 100 ns units.
void RateOf(REFERENCE_TIME perFrame, DWORD* scale, DWORD* rate) {
  // An unknown duration counts as 25 frames per second. Describe falls back to the same 400000 for
  // the pin's unit, so the rate in the header and the computed times agree.
  if (perFrame <= 0) perFrame = 400000;
  struct Known {
    REFERENCE_TIME d;
    DWORD scale, rate;
  };
  // 1001/30000 s is 333666.67 units, so callers may round it either way and both values are
  // listed.
  static const Known kKnown[] = {{333667, 1001, 30000}, {333666, 1001, 30000},
                                 {417083, 1001, 24000}, {166833, 1001, 60000}};
  for (const Known& k : kKnown)
    if (perFrame == k.d) {
      *scale = k.scale;
      *rate = k.rate;
      return;
    }
  // 400000 has the divisor 400000 in common with 10000000 and becomes 1/25; 166667 has none and
  // becomes 166667/10000000.
  const DWORD d = static_cast<DWORD>(perFrame);
  const DWORD g = Gcd(d, 10000000);
  *scale = d / g;
  *rate = 10000000 / g;
}

class AviMux;

// One stream's entrance to the mux. The pin itself checks the type and reports its connection; its
// queue and clock are worked on by AviMux in Open, Take, Ended, Pump and Stop.
class AviMuxInputPin final : public MuxInputPin<AviMux, AviMuxInputPin> {
 public:
  AviMuxInputPin(AviMux* mux, CCritSec* lock, HRESULT* phr, LPCWSTR name)
      : MuxInputPin("AVI Mux input", mux, lock, phr, name) {}
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;

  // A sample copied out of its media sample, so it can wait in the queue after Take has returned.
  struct Pending {
    std::vector<BYTE> data;
    REFERENCE_TIME start;
    bool key;
  };
  // Mux state, under the mux's own lock.
  int stream = -1;
  // Once set, Pump no longer waits for this stream when its queue is empty.
  bool eos = false;
  // Kept in order of arrival, not sorted by start; Pump compares only the front entries of the
  // streams.
  std::deque<Pending> queue;
  REFERENCE_TIME next = 0;  // the start of the next sample that has no time
  // Zero for audio, whose chunks vary in length; Pump then works out the duration from the byte
  // count.
  REFERENCE_TIME unit = 0;  // its length
  // The latest end time among the chunks already written, read for progress by WrittenTime.
  REFERENCE_TIME written = 0;
};

// Open builds the writer from the connected pins, Take queues samples, Pump moves them into the
// file, and Ended completes it after the last stream. m_lock guards filter state and settings,
// m_mux the writer and the queues. Where both are held, m_lock is taken first; the reverse order
// could deadlock against Pause or Stop.
class AviMux final : public CBaseFilter, public IConfigInterleaving, public IConfigAviMux,
                     public CWrittenPositionSeeking {
 public:
  explicit AviMux(HRESULT* phr) : CBaseFilter("AVI Mux", nullptr, &m_lock, CLSID_AviDest, phr) {
    m_output = new (std::nothrow) StreamOutputPin(this, &m_lock, phr, L"AVI Out", &MEDIASUBTYPE_Avi);
    if (m_output == nullptr && phr) *phr = E_OUTOFMEMORY;
    // Touches *phr only on failure, so an error left there by the output pin is not overwritten
    // with success.
    AddFreeInput(phr);
  }
  // The filter owns its pins through plain pointers.
  ~AviMux() override {
    delete m_output;
    for (AviMuxInputPin* p : m_inputs) delete p;
  }

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<IConfigInterleaving, IConfigAviMux, IMediaSeeking>(this, riid, ppv);
    // Only E_NOINTERFACE goes on to the base class; any other result, good or bad, is final.
    return hr != E_NOINTERFACE ? hr : CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  int GetPinCount() override { return static_cast<int>(m_inputs.size()) + 1; }
  CBasePin* GetPin(int n) override {
    if (n < 0) return nullptr;
    // Inputs come first and the output last, so the output's index moves as inputs are added: with
    // three inputs it is 3, and 4 gives null.
    if (n < static_cast<int>(m_inputs.size())) return m_inputs[static_cast<size_t>(n)];
    return n == static_cast<int>(m_inputs.size()) ? m_output : nullptr;
  }

  // A new free input pin once the last one is connected.
  void AddFreeInput(HRESULT* phr = nullptr) {
    wchar_t name[16];
    std::swprintf(name, 16, L"Input %02u", static_cast<unsigned>(m_inputs.size() + 1));
    HRESULT hr = S_OK;
    auto* pin = new (std::nothrow) AviMuxInputPin(this, &m_lock, &hr, name);
    if (pin == nullptr || FAILED(hr)) {
      // Covers both causes, as deleting a null pointer does nothing.
      delete pin;
      if (phr) *phr = pin == nullptr ? E_OUTOFMEMORY : hr;
      return;
    }
    m_inputs.push_back(pin);
    // Lets pin enumerators already handed out notice that the list has changed.
    IncrementPinVersion();
  }
  void InputConnected(AviMuxInputPin* pin) {
    // Only the last pin triggers this. With inputs 01 to 03 and 03 free, reconnecting 01 adds
    // nothing, while connecting 03 adds 04.
    if (!m_inputs.empty() && m_inputs.back() == pin) AddFreeInput();
  }

  HRESULT Pause() override {
    CAutoLock lock(&m_lock);
    // The writer is made only when leaving the stopped state, so pausing a running graph goes on
    // with the same file. It has to exist before the base class activates the pins, because Take
    // refuses samples without it.
    if (m_State == State_Stopped) {
      HRESULT hr = Open();
      if (FAILED(hr)) return hr;
    }
    return CBaseFilter::Pause();
  }
  HRESULT Stop() override {
    CAutoLock lock(&m_lock);
    HRESULT hr = CBaseFilter::Stop();
    std::lock_guard<std::mutex> mux(m_mux);
    // The writer keeps a plain pointer to the sink, so it goes first.
    m_writer.reset();
    m_sink.reset();
    for (AviMuxInputPin* p : m_inputs) p->queue.clear();
    return hr;
  }

  // IConfigInterleaving
  HRESULT put_Mode(InterleavingMode mode) override {
    if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED) return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    // Pump tells only INTERLEAVE_FULL from the rest: in the other modes samples are written as
    // they come, without waiting for other streams.
    m_mode = mode;
    return S_OK;
  }
  HRESULT get_Mode(InterleavingMode* pMode) override {
    if (!pMode) return E_POINTER;
    *pMode = m_mode;
    return S_OK;
  }
  HRESULT put_Interleaving(const REFERENCE_TIME* prtInterleave, const REFERENCE_TIME* prtPreroll) override {
    CAutoLock lock(&m_lock);
    // A null argument leaves its value as it was, so either one can be set alone.
    if (prtInterleave) m_interleave = *prtInterleave;
    if (prtPreroll) m_preroll = *prtPreroll;
    return S_OK;
  }
  HRESULT get_Interleaving(REFERENCE_TIME* prtInterleave, REFERENCE_TIME* prtPreroll) override {
    if (prtInterleave) *prtInterleave = m_interleave;
    if (prtPreroll) *prtPreroll = m_preroll;
    return S_OK;
  }
  // IConfigAviMux
  HRESULT SetMasterStream(LONG iStream) override {
    m_master = iStream;
    return S_OK;
  }
  HRESULT GetMasterStream(LONG* pStream) override {
    if (!pStream) return E_POINTER;
    *pStream = m_master;
    return S_OK;
  }
  HRESULT SetOutputCompatibilityIndex(BOOL fOldIndex) override {
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    // Passed to the writer in Open, which is why it can change only while stopped.
    m_compatIndex = fOldIndex != FALSE;
    return S_OK;
  }
  HRESULT GetOutputCompatibilityIndex(BOOL* pfOldIndex) override {
    if (!pfOldIndex) return E_POINTER;
    *pfOldIndex = m_compatIndex ? TRUE : FALSE;
    return S_OK;
  }

  // Progress: how far every stream is written.
  REFERENCE_TIME WrittenTime() override {
    std::lock_guard<std::mutex> mux(m_mux);
    return LeastWritten(m_inputs);
  }

  // Streaming, from the input pins.
  HRESULT Take(AviMuxInputPin* pin, IMediaSample* sample) {
    std::lock_guard<std::mutex> mux(m_mux);
    // No samples are taken before Open, after Stop or once a write has failed.
    if (!m_writer || m_failed) return E_FAIL;
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return E_FAIL;
    const LONG n = sample->GetActualDataLength();
    REFERENCE_TIME t0 = 0, t1 = 0;
    if (sample->GetTime(&t0, &t1) == S_OK) {
      // The end of this sample becomes the start of a following one without a time; a stop time
      // not after the start is replaced by the unit length.
      pin->next = t1 > t0 ? t1 : t0 + pin->unit;
    } else {
      // Samples without times follow one another: with a unit of 400000 they start at 0, 400000,
      // 800000.
      t0 = pin->next;
      pin->next += pin->unit;
    }
    AviMuxInputPin::Pending p;
    // A negative length is stored as an empty chunk.
    p.data.assign(data, data + (n > 0 ? n : 0));
    p.start = t0;
    p.key = sample->IsSyncPoint() == S_OK;
    // Must come before the push: LearnShape knows the first frame by the queue being empty, and
    // the data is moved away on the next line.
    LearnShape(pin, p);
    pin->queue.push_back(std::move(p));
    return Pump();
  }
  HRESULT Ended(AviMuxInputPin* pin) {
    std::lock_guard<std::mutex> mux(m_mux);
    if (!m_writer || m_failed) return S_OK;
    pin->eos = true;
    // The stream that just ended may be the one the others were waiting for, so their samples are
    // written before checking whether all are done.
    HRESULT hr = Pump();
    if (FAILED(hr)) return hr;
    // The free input at the end is not connected and would otherwise keep the file from being
    // completed.
    for (AviMuxInputPin* p : m_inputs)
      if (p->IsConnected() && !p->eos) return S_OK;
    // When this is reached Pump has emptied all queues. The header goes out before the end of
    // stream is passed on, so the receiver gets it while still expecting data.
    if (!m_writer->Finish()) return Failure();
    if (IPin* peer = m_output->GetConnected()) peer->EndOfStream();
    return S_OK;
  }

  void SetRiffLimit(ULONGLONG bytes) { m_riffLimit = bytes; }

 private:
  // Called from Pause with m_lock held; takes m_mux itself.
  HRESULT Open() {
    IStream* stream = m_output->Stream();
    if (stream == nullptr) return VFW_E_NOT_CONNECTED;
    std::lock_guard<std::mutex> mux(m_mux);
    m_failed = false;
    m_sink = std::make_unique<StreamSink>(stream);
    m_writer = std::make_unique<CAviWriter>(m_sink.get());
    m_writer->SetRiffLimit(m_riffLimit);
    m_writer->SetCompatibilityIndex(m_compatIndex);
    for (AviMuxInputPin* p : m_inputs) {
      // Unconnected pins keep -1, which Pump skips. Stream numbers count connected pins only: with
      // inputs 01 and 03 connected they are 0 and 1.
      p->stream = -1;
      p->eos = false;
      p->queue.clear();
      p->next = 0;
      p->written = 0;
      if (!p->IsConnected()) continue;
      ZtAviStreamDesc desc;
      if (!Describe(p->CurrentMediaType(), &desc, &p->unit)) return VFW_E_TYPE_NOT_ACCEPTED;
      p->stream = m_writer->AddStream(desc);
      if (p->stream < 0) return E_FAIL;
    }
    return S_OK;
  }

  // The stream of a connection's media type.
  static bool Describe(const CMediaType& mt, ZtAviStreamDesc* d, REFERENCE_TIME* unit) {
    // The accepted cases must match those of CheckMediaType, or a type taken at connection would
    // make Pause fail here.
    if (mt.majortype == MEDIATYPE_Video && mt.formattype == FORMAT_VideoInfo &&
        mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
      const BITMAPINFOHEADER& bi = vih->bmiHeader;
      d->fccType = Fourcc("vids");
      // A handler of 0 makes the writer name the chunks as uncompressed ("db") instead of
      // compressed ("dc").
      d->fccHandler = bi.biCompression == BI_RGB ? 0 : bi.biCompression;
      RateOf(vih->AvgTimePerFrame, &d->scale, &d->rate);
      d->width = static_cast<WORD>(bi.biWidth);
      // A negative height means rows stored top down. The frame size gets the plain number, while
      // the copied format keeps the sign.
      d->height = static_cast<WORD>(bi.biHeight < 0 ? -bi.biHeight : bi.biHeight);
      const BYTE* b = reinterpret_cast<const BYTE*>(&vih->bmiHeader);
      // Takes everything from the bitmap header to the end, so a palette or codec data behind it
      // goes into the file too.
      d->format.assign(b, b + (mt.cbFormat - offsetof(VIDEOINFOHEADER, bmiHeader)));
      *unit = vih->AvgTimePerFrame > 0 ? vih->AvgTimePerFrame : 400000;
      return true;
    }
    if (mt.majortype == MEDIATYPE_Audio && mt.formattype == FORMAT_WaveFormatEx &&
        mt.cbFormat >= 16) {
      const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
      // Pump divides by the byte rate, and the writer refuses a stream whose scale or rate is
      // zero.
      if (wf->nBlockAlign == 0 || wf->nAvgBytesPerSec == 0) return false;
      d->fccType = Fourcc("auds");
      d->fccHandler = 0;
      // PCM counts samples at the sample rate; other fixed-size formats
      // count blocks of nBlockAlign bytes.
      const bool pcm = wf->wFormatTag == WAVE_FORMAT_PCM;
      // Rate divided by scale is units per second: 1 and 48000 for 48 kHz PCM; 512 and 16000, or
      // 31.25 blocks, for a 512-byte block format at 16000 bytes per second.
      d->scale = pcm ? 1 : wf->nBlockAlign;
      d->rate = pcm ? wf->nSamplesPerSec : wf->nAvgBytesPerSec;
      d->sampleSize = wf->nBlockAlign;
      size_t size = mt.cbFormat;
      // cbSize is read only when the whole structure is there; bytes beyond the size it states are
      // dropped.
      if (wf->wFormatTag != WAVE_FORMAT_PCM && size >= sizeof(WAVEFORMATEX))
        size = std::min<size_t>(size, sizeof(WAVEFORMATEX) + wf->cbSize);
      d->format.assign(mt.pbFormat, mt.pbFormat + size);
      *unit = 0;
      return true;
    }
    if (mt.majortype == MEDIATYPE_Interleaved && mt.formattype == FORMAT_DvInfo &&
        mt.cbFormat >= sizeof(DVINFO)) {
      d->fccType = Fourcc("iavs");
      // Subtypes made from a four-character code carry it in their first field.
      d->fccHandler = mt.subtype.Data1;
      // PAL until the first frame tells.
      d->scale = 1;
      d->rate = 25;
      d->width = 720;
      d->height = 576;
      // Exactly one DVINFO, so that LearnShape can later replace it with one of the same size.
      d->format.assign(mt.pbFormat, mt.pbFormat + sizeof(DVINFO));
      *unit = 400000;
      return true;
    }
    return false;
  }

  // A DV stream learns its system, and the packs its format tells when its
  // media type has none, from its first frame.
  void LearnShape(AviMuxInputPin* pin, const AviMuxInputPin::Pending& p) {
    const CMediaType& mt = pin->CurrentMediaType();
    if (pin->stream < 0 || mt.majortype != MEDIATYPE_Interleaved) return;
    // Acts only while nothing of the stream is written or queued, which is its first frame.
    if (m_writer->StreamLength(pin->stream) > 0 || pin->queue.size() > 0) return;
    const bool ntsc = !DvFrameIsPal(p.data.data(), p.data.size());
    if (ntsc) {
      // Possible after writing has begun, because the header is written last and these fields do
      // not change its size.
      m_writer->SetStreamShape(pin->stream, 1001, 30000, 720, 480);
      pin->unit = 333667;
    }
    DVINFO info{};
    // Works on a copy, leaving the connection's media type as it is.
    std::memcpy(&info, mt.pbFormat, sizeof(DVINFO));
    if (info.dwDVAAuxSrc == 0 && info.dwDVVAuxSrc == 0) {
      DvFramePacks(p.data.data(), p.data.size(), &info);
      m_writer->SetStreamFormat(pin->stream, &info, sizeof(info));
    }
  }

  // Writes what may be written: the earliest pending sample once every
  // stream still running has one (full interleaving), or all of them.
  HRESULT Pump() {
    // Each round writes one chunk at most, then looks at all queues again. The callers hold m_mux.
    for (;;) {
      AviMuxInputPin* pick = nullptr;
      bool waiting = false, overflow = false;
      for (AviMuxInputPin* p : m_inputs) {
        if (p->stream < 0) continue;
        if (p->queue.empty()) {
          if (!p->eos) waiting = true;
          continue;
        }
        if (p->queue.size() > kMaxQueued) overflow = true;
        // Strictly less, so at equal start times the lower-numbered input goes first.
        if (pick == nullptr || p->queue.front().start < pick->queue.front().start) pick = p;
      }
      if (pick == nullptr) return S_OK;
      // With video queued at 0 and 400000 and nothing from a running audio stream, nothing is
      // written until audio arrives, ends, or the video queue grows past its bound.
      if (m_mode == INTERLEAVE_FULL && waiting && !overflow) return S_OK;
      AviMuxInputPin::Pending& p = pick->queue.front();
      if (!m_writer->WriteChunk(pick->stream, p.data.data(), static_cast<DWORD>(p.data.size()), p.key))
        return Failure();
      REFERENCE_TIME end = pick->unit > 0 ? p.start + pick->unit : p.start;
      if (pick->unit == 0) {
        const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(pick->CurrentMediaType().pbFormat);
        // 19200 bytes at 192000 bytes per second last 1000000 units, a tenth of a second.
        end = p.start + static_cast<REFERENCE_TIME>(p.data.size() * 10000000.0 / wf->nAvgBytesPerSec);
      }
      // A sample may start earlier than the one before it; the maximum keeps progress from going
      // back.
      pick->written = std::max(pick->written, end);
      // Ends the life of p, which refers into the queue, so it comes after the last use.
      pick->queue.pop_front();
    }
  }

  HRESULT Failure() { return ReportStreamingFailure(this, &m_failed); }

  CCritSec m_lock;
  std::mutex m_mux;
  std::vector<AviMuxInputPin*> m_inputs;
  StreamOutputPin* m_output = nullptr;
  InterleavingMode m_mode = INTERLEAVE_FULL;
  REFERENCE_TIME m_interleave = 10000000;
  REFERENCE_TIME m_preroll = 0;
  LONG m_master = -1;
  bool m_compatIndex = true;
  ULONGLONG m_riffLimit = CAviWriter::kDefaultRiffLimit;
  // Declared before the writer so that it is destroyed after it.
  std::unique_ptr<StreamSink> m_sink;
  std::unique_ptr<CAviWriter> m_writer;
  // Cleared by Open; while set, Take refuses samples and Ended does nothing.
  bool m_failed = false;
};

HRESULT AviMuxInputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt->pbFormat == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
  if (pmt->majortype == MEDIATYPE_Video && pmt->formattype == FORMAT_VideoInfo &&
      pmt->cbFormat >= sizeof(VIDEOINFOHEADER))
    return S_OK;
  // 16 bytes hold the fields up to the sample width but not cbSize, and both fields tested here
  // lie within them.
  if (pmt->majortype == MEDIATYPE_Audio && pmt->formattype == FORMAT_WaveFormatEx && pmt->cbFormat >= 16) {
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
    return wf->nBlockAlign != 0 && wf->nAvgBytesPerSec != 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (pmt->majortype == MEDIATYPE_Interleaved && pmt->formattype == FORMAT_DvInfo &&
      pmt->cbFormat >= sizeof(DVINFO))
    return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AviMuxInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  // Only a completed connection uses up the free pin, so a failed one adds none.
  if (SUCCEEDED(hr)) m_mux->InputConnected(this);
  return hr;
}

}  // namespace

HRESULT CreateAviMux(REFIID riid, void** ppv) { return CreateFilterObject<AviMux>(riid, ppv); }

}  // namespace media

void ZtAviMuxSetRiffLimit(IBaseFilter* mux, ULONGLONG bytes) {
  // A null pointer or a filter of another class is ignored.
  if (auto* m = dynamic_cast<media::AviMux*>(mux)) m->SetRiffLimit(bytes);
}

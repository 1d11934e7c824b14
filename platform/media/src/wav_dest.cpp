// The WAV destination: sound in, the bytes of a RIFF WAVE file out to the
// File Writer. The header goes first with room for its sizes, which are
// filled in at the end of the stream.
#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

#include <media/writers.h>

#include "filters.h"
#include "stream_output.h"

namespace media {
namespace {

// Turns a run of sound samples into one file, with m_data as both the write position and the final
// length. Pause from the stopped state opens the sink and writes a provisional header, OnReceive
// appends behind it, and Ended pads the data and writes the header again with the real sizes. Stop
// drops the sink. The file state is shared by streaming and control calls under m_io; where m_lock
// is needed too, it is taken first.
class WavDest;

// The end of the stream completes the file and goes on to the writer.
class WavInputPin final : public CSinkInputPin<CBaseInputPin> {
 public:
  WavInputPin(WavDest* filter, CCritSec* lock, HRESULT* phr);
  HRESULT EndOfStream() override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

 private:
  WavDest* m_dest;
};

class WavDest final : public CBaseFilter, public CWrittenPositionSeeking, public CBaseSink {
 public:
  explicit WavDest(HRESULT* phr)
      : CBaseFilter("WAV destination", nullptr, &m_lock, CLSID_WavDest, phr),
        m_input(this, &m_lock, phr),
        m_output(this, &m_lock, phr, L"Out", &MEDIASUBTYPE_WAVE) {}

  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    const HRESULT hr = ZtQueryInterfaceFor<IMediaSeeking>(this, riid, ppv);
    return hr != E_NOINTERFACE ? hr : CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override {
    if (n == 0) return &m_input;
    return n == 1 ? &m_output : nullptr;
  }

  HRESULT Pause() override {
    CAutoLock lock(&m_lock);
    // Only a start from the stopped state begins a new file; pausing a running graph keeps the
    // current one.
    if (m_State == State_Stopped) {
      if (m_output.Stream() == nullptr || !m_input.IsConnected()) return VFW_E_NOT_CONNECTED;
      std::lock_guard<std::mutex> io(m_io);
      m_sink = std::make_unique<StreamSink>(m_output.Stream());
      m_data = 0;
      m_stop = 0;
      m_failed = false;
      m_ended = false;
      const CMediaType& mt = m_input.CurrentMediaType();
      size_t size = mt.cbFormat;
      const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
      // PCM takes the 16-byte PCMWAVEFORMAT; others their extra bytes.
      if (wf->wFormatTag == WAVE_FORMAT_PCM) size = 16;
      else if (size >= sizeof(WAVEFORMATEX)) size = std::min<size_t>(size, sizeof(WAVEFORMATEX) + wf->cbSize);
      // The copy never goes past cbFormat, and cbSize is read only if the block is long enough to
      // hold it. An 18-byte PCM format gives 16 bytes; a coded one of 50 bytes with a cbSize of 12
      // gives 18 + 12 = 30.
      m_format.assign(mt.pbFormat, mt.pbFormat + size);
      m_rate = wf->nAvgBytesPerSec;
      // With m_data at 0 this reserves the header's room, and a stream that cannot be written
      // fails the start before the base class changes state.
      if (!WriteHeader()) return E_FAIL;
    }
    return CBaseFilter::Pause();
  }
  HRESULT Stop() override {
    CAutoLock lock(&m_lock);
    HRESULT hr = CBaseFilter::Stop();
    // Waits for a write in progress. A sample that comes later finds no sink and gets E_FAIL.
    std::lock_guard<std::mutex> io(m_io);
    m_sink.reset();
    return hr;
  }

  HRESULT CheckInputType(const CMediaType* pmt) override {
    if (pmt->majortype != MEDIATYPE_Audio || pmt->formattype != FORMAT_WaveFormatEx || pmt->pbFormat == nullptr ||
        pmt->cbFormat < 16)
      return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* wf = reinterpret_cast<const WAVEFORMATEX*>(pmt->pbFormat);
    // WrittenTime divides by the byte rate, so a zero rate is refused.
    return wf->nAvgBytesPerSec != 0 && wf->nBlockAlign != 0 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT OnReceive(IMediaSample* sample) override {
    std::lock_guard<std::mutex> io(m_io);
    if (!m_sink || m_failed || m_ended) return E_FAIL;
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p))) return E_FAIL;
    const LONG n = sample->GetActualDataLength();
    if (n <= 0) return S_OK;
    // The sizes in the file are 32-bit. With a 44-byte header the data may reach 4294967251 bytes,
    // which still leaves room for the pad byte.
    if (m_data + static_cast<std::uint64_t>(n) > 0xFFFFFFFFull - HeaderBytes()) return Failure();
    // Samples are laid end to end in order of arrival; their times do not affect the position.
    if (!m_sink->WriteAt(HeaderBytes() + m_data, p, static_cast<size_t>(n))) return Failure();
    m_data += static_cast<std::uint64_t>(n);
    REFERENCE_TIME t0 = 0, t1 = 0;
    // Only S_OK means that both times are set; the success code for a missing stop time is passed
    // over. The latest end feeds the "fact" chunk.
    if (sample->GetTime(&t0, &t1) == S_OK) m_stop = std::max(m_stop, t1);
    return S_OK;
  }
  HRESULT Ended() {
    std::lock_guard<std::mutex> io(m_io);
    if (!m_sink || m_failed || m_ended) return S_OK;
    // Set before the last writes, so later samples are refused and a second end does nothing.
    m_ended = true;
    // RIFF chunks start at even offsets. The pad byte counts in the RIFF size but not in the data
    // size: 1001 bytes of PCM give 1001 and 36 + 1002 = 1038.
    if (m_data & 1) {
      const BYTE pad = 0;
      if (!m_sink->WriteAt(HeaderBytes() + m_data, &pad, 1)) return Failure();
    }
    if (!WriteHeader()) return Failure();
    // The writer hears of the end only once the final header is in place.
    if (IPin* peer = m_output.GetConnected()) peer->EndOfStream();
    return S_OK;
  }

  // Progress: the time of the sound written.
  REFERENCE_TIME WrittenTime() override {
    std::lock_guard<std::mutex> io(m_io);
    // In units of 100 ns: 88200 bytes at 176400 bytes per second give 5000000, half a second.
    // Before the first start the rate is 0, and so is the time.
    return m_rate > 0 ? static_cast<REFERENCE_TIME>(m_data * 10000000.0 / m_rate) : 0;
  }

 private:
  // Coded sound (not PCM) has a "fact" chunk: its length in samples.
  bool Coded() const { return m_format.size() >= 2 && (m_format[0] | (m_format[1] << 8)) != WAVE_FORMAT_PCM; }
  // Must equal the length WriteHeader produces, because the sound starts at this offset. A 16-byte
  // PCM format gives 44, a 30-byte coded one 12 + 8 + 30 + 12 + 8 = 70.
  std::uint64_t HeaderBytes() const {
    return 12 + 8 + m_format.size() + (m_format.size() & 1) + (Coded() ? 12 : 0) + 8;
  }

  bool WriteHeader() {
    std::vector<BYTE> h;
    auto u32 = [&](DWORD v) {
      for (int i = 0; i < 4; ++i) h.push_back(static_cast<BYTE>(v >> (8 * i)));
    };
    auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    const std::uint64_t body = m_data + (m_data & 1);
    tag("RIFF");
    // The RIFF size leaves out its own tag and size field, hence the 8.
    u32(static_cast<DWORD>(HeaderBytes() - 8 + body));
    tag("WAVE");
    tag("fmt ");
    u32(static_cast<DWORD>(m_format.size()));
    h.insert(h.end(), m_format.begin(), m_format.end());
    if (m_format.size() & 1) h.push_back(0);
    if (Coded()) {
      // Bytes 4 to 7 of the format hold the sample rate, low byte first.
      const DWORD rate = static_cast<DWORD>(m_format[4] | m_format[5] << 8 | m_format[6] << 16 | m_format[7] << 24);
      tag("fact");
      u32(4);
      // The end time times the rate, rounded: 20000000 at 44100 Hz gives 88200.
      u32(static_cast<DWORD>((m_stop * static_cast<double>(rate)) / 10000000.0 + 0.5));
    }
    tag("data");
    u32(static_cast<DWORD>(m_data));
    return m_sink->WriteAt(0, h.data(), h.size());
  }
  // Called with m_io held. The graph is told of the abort once per start, however many calls fail.
  HRESULT Failure() {
    if (!m_failed) {
      m_failed = true;
      NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    }
    return E_FAIL;
  }

  CCritSec m_lock;
  WavInputPin m_input;
  StreamOutputPin m_output;
  std::mutex m_io;
  std::unique_ptr<StreamSink> m_sink;
  std::vector<BYTE> m_format;
  std::uint64_t m_data = 0;
  REFERENCE_TIME m_stop = 0;  // end of the last sample
  DWORD m_rate = 0;
  bool m_failed = false;
  bool m_ended = false;
};

WavInputPin::WavInputPin(WavDest* filter, CCritSec* lock, HRESULT* phr)
    : CSinkInputPin("WAV destination input", filter, lock, phr, L"In", filter), m_dest(filter) {}

HRESULT WavInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_dest->Ended();
}

}  // namespace

HRESULT CreateWavDest(REFIID riid, void** ppv) { return CreateFilterObject<WavDest>(riid, ppv); }

}  // namespace media

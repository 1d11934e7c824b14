/*
 * Ends a filter graph with a sink that takes any media type and records what arrives. The pin gets
 * the calls from upstream, hands samples, end, flushes and segments to the filter's On... methods,
 * and then lets the base class do its part. Those run on the streaming thread while a test reads
 * through the getters, so one mutex guards the records and the getters return copies. The mode
 * decides whether payloads go to files, to memory or just into the byte count.
 */
#include <testsupport/payload_sink.h>

#include <chrono>
#include <cinttypes>

CPayloadSinkPin::CPayloadSinkPin(CPayloadSink* sink, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin("Payload sink pin", sink, lock, phr, L"In"), m_sink(sink) {}

HRESULT CPayloadSinkPin::CheckMediaType(const CMediaType*) { return S_OK; }

HRESULT CPayloadSinkPin::Receive(IMediaSample* sample) {
  // Anything but S_OK, such as S_FALSE during a flush, goes back upstream and the sample is not
  // recorded.
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  REFERENCE_TIME start = 0, stop = 0;
  // GetTime also succeeds for a sample with a start but no stop time, which is enough here, as
  // only the start is passed on.
  const HRESULT timed = sample->GetTime(&start, &stop);
  m_sink->OnSample(data, sample->GetActualDataLength(), SUCCEEDED(timed), start, sample->IsDiscontinuity() == S_OK);
  return S_OK;
}

HRESULT CPayloadSinkPin::EndOfStream() {
  m_sink->OnEnd();
  return CRenderedInputPin::EndOfStream();
}

HRESULT CPayloadSinkPin::EndFlush() {
  m_sink->OnFlush();
  return CRenderedInputPin::EndFlush();
}

HRESULT CPayloadSinkPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  m_sink->OnSegment(start);
  return CRenderedInputPin::NewSegment(start, stop, rate);
}

CPayloadSink::CPayloadSink(Mode mode, const std::string& path)
    : CBaseFilter("Payload sink", nullptr, &m_lock, GUID_NULL), m_pin(this, &m_lock, nullptr), m_mode(mode) {
  // A file that cannot be opened leaves a null pointer, which the writing, flushing and closing
  // code checks for.
  if (mode == Write) {
    m_data = std::fopen(path.c_str(), "wb");
    m_times = std::fopen((path + ".times").c_str(), "w");
  }
}

CPayloadSink::~CPayloadSink() {
  if (m_data) std::fclose(m_data);
  if (m_times) std::fclose(m_times);
}

void CPayloadSink::OnSample(const BYTE* data, LONG length, bool hasTime, REFERENCE_TIME start, bool discontinuity) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_count += static_cast<unsigned long long>(length);
  if (m_mode == Write) {
    if (m_data && length > 0) std::fwrite(data, 1, static_cast<std::size_t>(length), m_data);
    if (m_times && hasTime) std::fprintf(m_times, "%" PRId64 "\n", static_cast<std::int64_t>(start));
  } else if (m_mode == Keep) {
    m_bytes.insert(m_bytes.end(), data, data + length);
    // Untimed samples add no start time but do add a discontinuity entry, so the two lists line up
    // only when every sample had a time.
    if (hasTime) m_startTimes.push_back(start);
    m_discontinuities.push_back(discontinuity);
  }
}

void CPayloadSink::OnEnd() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Flushed before the end is announced, so a test may read the files after WaitForEnd while the
  // sink still exists.
  if (m_data) std::fflush(m_data);
  if (m_times) std::fflush(m_times);
  m_end = true;
  m_cv.notify_all();
}

void CPayloadSink::OnFlush() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Only the end mark is taken back; bytes, times and the count from before the flush stay.
  m_end = false;
}

void CPayloadSink::OnSegment(REFERENCE_TIME start) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_segments.push_back(start);
}

std::vector<BYTE> CPayloadSink::Bytes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bytes;
}
std::vector<LONGLONG> CPayloadSink::Times() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_startTimes;
}
std::vector<bool> CPayloadSink::Discontinuities() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_discontinuities;
}
std::vector<REFERENCE_TIME> CPayloadSink::Segments() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_segments;
}
unsigned long long CPayloadSink::ByteCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_count;
}
bool CPayloadSink::AtEnd() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_end;
}
bool CPayloadSink::WaitForEnd(int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // The condition is tested before waiting, so an end that came earlier returns true at once; a
  // time-out returns false.
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_end; });
}

// A renderer for developer tools, tests and benchmarks of the splitter: it
// accepts any media type and keeps (or writes out, or only counts) the
// payload bytes and the start times of what it receives.
#pragma once

#include <dshow/streams.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

class CPayloadSink;

class CPayloadSinkPin : public CRenderedInputPin {
 public:
  CPayloadSinkPin(CPayloadSink* sink, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT ReceiveCanBlock() override { return S_FALSE; }

 private:
  CPayloadSink* m_sink;
};

class CPayloadSink : public CBaseFilter {
 public:
  enum Mode { Keep, Write, Count };
  // With Write, the payload goes to path and the start times to path + ".times".
  explicit CPayloadSink(Mode mode = Keep, const std::string& path = std::string());
  ~CPayloadSink() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IBaseFilter* Filter() { return static_cast<IBaseFilter*>(this); }
  IPin* Pin() { return &m_pin; }
  bool Opened() const { return m_mode != Write || (m_data && m_times); }

  // What arrived (under the sink's own lock; copies).
  std::vector<BYTE> Bytes();
  std::vector<LONGLONG> Times();
  std::vector<bool> Discontinuities();
  std::vector<REFERENCE_TIME> Segments();
  unsigned long long ByteCount();
  bool AtEnd();
  // Waits until the end of the stream arrived; false after timeoutMs.
  bool WaitForEnd(int timeoutMs);

 private:
  friend class CPayloadSinkPin;
  void OnSample(const BYTE* data, LONG length, bool hasTime, REFERENCE_TIME start, bool discontinuity);
  void OnEnd();
  void OnFlush();
  void OnSegment(REFERENCE_TIME start);

  CCritSec m_lock;
  CPayloadSinkPin m_pin;
  Mode m_mode;
  std::FILE* m_data = nullptr;
  std::FILE* m_times = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<BYTE> m_bytes;
  std::vector<LONGLONG> m_startTimes;
  std::vector<bool> m_discontinuities;
  std::vector<REFERENCE_TIME> m_segments;
  unsigned long long m_count = 0;
  bool m_end = false;
};

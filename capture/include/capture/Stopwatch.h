// Elapsed time on the monotonic high-resolution clock. Stop records the
// current time as the stop time without halting anything, so that it also
// serves to read a running time.
#pragma once

#include <cstdint>

class CStopwatch {
 public:
  CStopwatch();
  virtual ~CStopwatch() = default;
  void Start();
  void Stop();
  // Seconds from start to stop; 0.0 before a start.
  double GetElapsed() const;
  void Reset();

 private:
  bool m_available = false;
  std::int64_t m_frequency = 0;
  std::int64_t m_start = 0;
  std::int64_t m_stop = 0;
};

/*
 * Measures seconds between two steady-clock stamps in nanoseconds, so changes to the system time
 * do not affect it.
 */
#include <capture/Stopwatch.h>

#include <chrono>

namespace {
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

CStopwatch::CStopwatch() : m_available(true), m_frequency(1000000000) {}

void CStopwatch::Start() { m_start = Now(); }
void CStopwatch::Stop() { m_stop = Now(); }

double CStopwatch::GetElapsed() const {
  // A zero start stamp means not started, so the result after Reset is 0.
  if (!m_available || m_frequency == 0 || m_start == 0) return 0.0;
  return static_cast<double>(m_stop - m_start) / static_cast<double>(m_frequency);
}

void CStopwatch::Reset() {
  m_start = 0;
  m_stop = 0;
}

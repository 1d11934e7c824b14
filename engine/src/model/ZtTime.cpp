#include <engine/ZtTime.h>

#include <charconv>
#include <cmath>
#include <limits>

double ZtRoundTime(double seconds) {
  if (!std::isfinite(seconds)) return seconds;
  // Large enough for the longest fixed form of a double with 10 decimals.
  char buffer[400];
  auto printed = std::to_chars(buffer, buffer + sizeof(buffer), seconds,
                               std::chars_format::fixed, 10);
  if (printed.ec != std::errc()) return seconds;
  double value = 0.0;
  auto read = std::from_chars(buffer, printed.ptr, value);
  if (read.ec != std::errc()) return seconds;
  return value;
}

std::int64_t ZtSecondsToUnits(double seconds) {
  double units = std::trunc(seconds * static_cast<double>(kZtUnitsPerSecond));
  if (std::isnan(units)) return 0;
  // 2^63 is exactly representable; anything at or beyond it saturates.
  constexpr double kLimit = 9223372036854775808.0;
  if (units >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (units < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(units);
}

double ZtUnitsToSeconds(std::int64_t units) {
  return static_cast<double>(units) * 0.0000001;
}

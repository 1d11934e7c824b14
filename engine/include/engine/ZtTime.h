// Engine time: timeline and source times are double seconds; render
// instances count signed 64-bit units of 100 ns.
#pragma once

#include <cstdint>

constexpr std::int64_t kZtUnitsPerSecond = 10000000;

// The value that printing with "%.10f" and reading back gives (locale-free).
double ZtRoundTime(double seconds);

// trunc(seconds * 10,000,000) toward zero; values beyond the 64-bit range
// saturate and NaN gives 0.
std::int64_t ZtSecondsToUnits(double seconds);

// units * 0.0000001.
double ZtUnitsToSeconds(std::int64_t units);

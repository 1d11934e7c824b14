/*
 * Checks that time rounding agrees with printing ten decimals and reading them back, and that
 * seconds convert to units of 100 nanoseconds.
 */
#include <engine/ZtTime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

double PrintfRound(double x) {
  // The largest double has 309 digits before the point, so sign, point and ten decimals still fit.
  char buffer[400];
  std::snprintf(buffer, sizeof(buffer), "%.10f", x);
  return std::strtod(buffer, nullptr);
}

TEST(ZtTimeTest, RoundingMatchesPrintingWithTenDecimals) {
  const double values[] = {1.0 / 3.0, 0.2 * 7, 2.0 / 3.0, -1.0 / 3.0, 0.0,
                           12345.678901234567, 1e-11, 0.00000000005, 199.99999999995};
  for (double v : values) EXPECT_EQ(ZtRoundTime(v), PrintfRound(v)) << v;
  EXPECT_EQ(ZtRoundTime(1.0 / 3.0), 0.3333333333);
  EXPECT_TRUE(std::isnan(ZtRoundTime(std::nan(""))));
}

TEST(ZtTimeTest, UnitsTruncateTowardZero) {
  EXPECT_EQ(ZtSecondsToUnits(2.5), 25000000);
  // This is 1.9 units; the fraction is dropped, not rounded.
  EXPECT_EQ(ZtSecondsToUnits(0.00000019), 1);
  EXPECT_EQ(ZtSecondsToUnits(-0.00000019), -1);
  EXPECT_EQ(ZtSecondsToUnits(0.2), 2000000);
  // Values out of range stop at the limits of the integer type.
  EXPECT_EQ(ZtSecondsToUnits(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ZtSecondsToUnits(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(ZtSecondsToUnits(std::nan("")), 0);
  EXPECT_DOUBLE_EQ(ZtUnitsToSeconds(2500000), 0.25);
}

}  // namespace

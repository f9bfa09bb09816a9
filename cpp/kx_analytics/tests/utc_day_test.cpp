/*
 * Checks UtcDayBounds against the plain division it stands in for, over pairs of stamps gathered
 * around day edges and the int64 limits.
 */
#include "kx_analytics/utc_day.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace kx_analytics {
namespace {

TEST(UtcDayBounds, HoldExactlyTheStampsOfTheSameDayNumber) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kDay = kNanosPerDay;
  std::vector<int64_t> stamps = {kMin, kMin + 1, kMax,     kMax - 1,  0,
                                 1,    -1,       kDay,     -kDay,     2 * kDay,
                                 -2 * kDay,      20'000 * kDay};
  // Each stamp's day edges and their neighbours on both sides.
  const std::vector<int64_t> centres = stamps;
  for (int64_t centre : centres) {
    const UtcDayBounds day(centre);
    for (int64_t edge : {day.low, day.high}) {
      for (int64_t offset : {-1, 0, 1}) {
        // Stepping past either int64 limit would be signed overflow.
        if ((offset < 0 && edge == kMin) || (offset > 0 && edge == kMax)) continue;
        stamps.push_back(edge + offset);
      }
    }
  }
  for (int64_t first : stamps) {
    const UtcDayBounds day(first);
    for (int64_t other : stamps) {
      // Division truncates toward zero, so -1 and 1 share day 0 while -kDay already belongs to day
      // -1.
      EXPECT_EQ(day.contains(other), first / kDay == other / kDay) << first << " and " << other;
    }
  }
}

}  // namespace
}  // namespace kx_analytics

#pragma once

#include <cstdint>
#include <limits>

#include "kx_analytics/returns.h"

namespace kx_analytics {

// The timestamps sharing the UTC day number of one (timestamp / kNanosPerDay truncated toward
// zero): day 0 runs from -(N - 1) to N - 1, a later day from its base upward, an earlier one
// from its base downward. Testing a stamp against them costs no division.
struct UtcDayBounds {
  int64_t low;
  int64_t high;

  explicit UtcDayBounds(int64_t stamp) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kSpan = kNanosPerDay - 1;
    const int64_t day = stamp / kNanosPerDay;
    const int64_t base = day * kNanosPerDay;  // no overflow: |base| <= |stamp|
    low = day > 0 ? base : (base < kMin + kSpan ? kMin : base - kSpan);
    high = day < 0 ? base : (base > kMax - kSpan ? kMax : base + kSpan);
  }

  // One unsigned comparison of the distance from the low bound.
  uint64_t width() const { return static_cast<uint64_t>(high) - static_cast<uint64_t>(low); }
  bool contains(int64_t stamp) const {
    return static_cast<uint64_t>(stamp) - static_cast<uint64_t>(low) <= width();
  }
};

}  // namespace kx_analytics

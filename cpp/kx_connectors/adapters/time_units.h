#pragma once

#include <cstdint>
#include <optional>

#include "kx_common/civil.h"
#include "kx_common/numbers.h"

namespace kx_connectors {

inline constexpr int64_t kNanosPerMilli = 1'000'000;
inline constexpr int64_t kNanosPerSecond = 1'000'000'000;

// A venue time in `unit` nanoseconds as nanoseconds; none when that leaves the 64-bit range.
inline std::optional<int64_t> to_nanos(int64_t value, int64_t unit) {
  return kx_common::checked_mul(value, unit);
}

// Millisecond bounds of a request: the range start floored (venues get -1 ms for -1 ns, not 0),
// and the exclusive range end sent as an inclusive bound (the last whole millisecond before it).
// floor(INT64_MIN / 1e6) lies far above INT64_MIN, so subtracting one cannot overflow.
inline int64_t start_millis(int64_t start) { return kx_common::floor_div(start, kNanosPerMilli); }
inline int64_t inclusive_end_millis(int64_t end) {
  return kx_common::floor_div(end, kNanosPerMilli) - 1;
}

}  // namespace kx_connectors

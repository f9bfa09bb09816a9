/*
 * Converts between nanosecond ranges and the coarser units of venue requests and replies.
 */
#include "kx_connectors/adapters/time_bounds.h"

#include "kx_common/civil.h"
#include "kx_common/numbers.h"

namespace kx_connectors::adapters {

namespace {
constexpr int64_t kNanosPerMilli = 1'000'000;
}

int64_t start_millis(const kx_common::TimeRange& range) {
  // Flooring differs from plain division below zero: -1 ns gives -1 ms, where truncation would
  // give 0.
  return kx_common::floor_div(range.start, kNanosPerMilli);
}

// floor(INT64_MIN / 1e6) is far above INT64_MIN, so subtracting one cannot overflow.
int64_t inclusive_end_millis(const kx_common::TimeRange& range) {
  // An end of 5'000'000 ns gives 5 - 1 = 4, which keeps the bar or trade at 5 ms out.
  return kx_common::floor_div(range.end, kNanosPerMilli) - 1;
}

std::optional<int64_t> millis_to_nanos(int64_t millis) {
  return kx_common::checked_mul(millis, kNanosPerMilli);
}

std::optional<int64_t> seconds_to_nanos(int64_t seconds) {
  // 9'223'372'036 seconds still fits; one second more gives nullopt.
  return kx_common::checked_mul(seconds, int64_t{1'000'000'000});
}

}  // namespace kx_connectors::adapters

/*
 * Builds checked ranges and their debug text; make also refuses an empty range, so 5 to 5 gives an
 * error naming both bounds.
 */
#include "kx_common/time_range.h"

namespace kx_common {

Result<TimeRange> TimeRange::make(int64_t start, int64_t end) {
  if (start < end) return TimeRange{start, end};
  return DataError::time_range("invalid range: start " + std::to_string(start) +
                               " must be < end " + std::to_string(end));
}

std::string TimeRange::debug() const {
  return "TimeRange { start: " + std::to_string(start) + ", end: " + std::to_string(end) + " }";
}

}  // namespace kx_common

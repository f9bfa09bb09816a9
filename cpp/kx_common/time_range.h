#pragma once

#include <cstdint>
#include <string>

#include "kx_common/result.h"

namespace kx_common {

// Half-open range [start, end) of UTC nanoseconds since the Unix epoch. `make` guarantees
// start < end; a range read from JSON holds whatever the text said.
struct TimeRange {
  int64_t start = 0;
  int64_t end = 0;

  static Result<TimeRange> make(int64_t start, int64_t end);

  bool contains(int64_t timestamp) const { return start <= timestamp && timestamp < end; }
  // "TimeRange { start: S, end: E }"
  std::string debug() const;

  bool operator==(const TimeRange&) const = default;
};

}  // namespace kx_common

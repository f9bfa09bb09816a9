#pragma once

#include <cstdint>
#include <limits>

namespace kx_analytics {

// to - from in nanoseconds, saturated at the int64 bounds instead of overflowing.
inline int64_t saturating_elapsed(int64_t from, int64_t to) {
  int64_t difference = 0;
  if (!__builtin_sub_overflow(to, from, &difference)) return difference;
  return to > from ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace kx_analytics

#pragma once

#include <bit>
#include <cstdint>

namespace kx_common {

// `condition ? when_true : when_false` through a bit mask. Compilers often keep a select of
// doubles as a branch, which costs dearly when the condition is as random as a price move.
inline double branchless_select(bool condition, double when_true, double when_false) {
  const uint64_t mask = uint64_t{0} - static_cast<uint64_t>(condition);
  return std::bit_cast<double>((std::bit_cast<uint64_t>(when_true) & mask) |
                               (std::bit_cast<uint64_t>(when_false) & ~mask));
}

}  // namespace kx_common

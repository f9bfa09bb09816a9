#pragma once

#include <bit>
#include <cstdint>

namespace kx_expr {

// An unsigned key whose order is the IEEE 754 total order of doubles: -NaN < -inf < ... < -0 <
// +0 < ... < +inf < +NaN. Lets values that may be NaN be sorted with plain integer compares.
inline uint64_t total_order_key(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  return (bits & 0x8000000000000000ULL) != 0 ? ~bits : bits | 0x8000000000000000ULL;
}

inline double from_total_order_key(uint64_t key) {
  return std::bit_cast<double>((key & 0x8000000000000000ULL) != 0 ? key & ~0x8000000000000000ULL
                                                                  : ~key);
}

}  // namespace kx_expr

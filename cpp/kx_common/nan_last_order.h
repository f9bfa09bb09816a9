#pragma once

#include <cmath>

namespace kx_common {

// A strict weak order on doubles for sorting simulated figures: ascending by less-than, every
// NaN after every number (NaNs equivalent to each other). Plain less-than is no order once a NaN
// is present, and sorting with it is undefined.
struct NanLastLess {
  bool operator()(double a, double b) const { return a < b || (!std::isnan(a) && std::isnan(b)); }
};

}  // namespace kx_common

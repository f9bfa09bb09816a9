#pragma once

#include <algorithm>
#include <cmath>

namespace kx_analytics {

// max and min that skip a NaN on either side (NaN only when both are NaN).
inline double max_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::max(a, b);
}

inline double min_ignoring_nan(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

}  // namespace kx_analytics

#pragma once

#include <cmath>

namespace kx_analytics {

// max and min that skip a NaN on either side (NaN only when both are NaN). One comparison and a
// select each, so the simulation row loops can call them as freely as the metrics do.
inline double max_ignoring_nan(double a, double b) { return std::isnan(a) || b > a ? b : a; }
inline double min_ignoring_nan(double a, double b) { return std::isnan(a) || b < a ? b : a; }

}  // namespace kx_analytics

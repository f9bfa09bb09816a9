#pragma once

#include "kx_expr/indicators/kernel_frame.h"

namespace kx_expr::indicators {

// Boolean columns, true on the row where input a moves from at or below input b to strictly
// above it (cross_above) or from at or above to strictly below (cross_below). Row 0 is false;
// a row is null when a or b is NaN on it or on the row before.
ArrayResult cross_above(InputArrays inputs, size_t input_count);
ArrayResult cross_below(InputArrays inputs, size_t input_count);

}  // namespace kx_expr::indicators

#pragma once

#include <cstdint>

#include "kx_expr/indicators/kernel_frame.h"

namespace kx_expr::indicators {

// Median of the last `window` rows; a row has a value only when none of them is NaN.
// A window of 0 is refused.
ArrayResult rolling_median(InputArrays inputs, size_t input_count, uint64_t window);

}  // namespace kx_expr::indicators

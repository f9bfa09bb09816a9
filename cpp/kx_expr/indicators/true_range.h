#pragma once

#include "kx_expr/indicators/kernel_frame.h"

namespace kx_expr::indicators {

// TrueRange: inputs high, low, close; the true range of every row (row 0 is high - low).
ArrayResult true_range(InputArrays inputs, size_t input_count);

}  // namespace kx_expr::indicators

#pragma once

#include "kx_expr/indicators/kernel_frame.h"

namespace kx_expr::indicators {

// TrueRange: inputs high, low, close; the true range of every row (row 0 is high - low). Given a
// store of shared series, this and the kernels built on the true range compute it once.
ArrayResult true_range(InputArrays inputs, size_t input_count);
ArrayResult true_range_shared(InputArrays inputs, size_t input_count, SharedSeries* shared);

}  // namespace kx_expr::indicators

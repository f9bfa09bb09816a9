#pragma once

#include <cstdint>

#include "kx_expr/indicators/kernel_frame.h"

namespace kx_expr::indicators {

// Raw stochastic %K: inputs high, low, close; where close lies between the lowest low and the
// highest high of the last `period` rows, 0 to 100 (50 for a flat range).
ArrayResult stoch_k(InputArrays inputs, size_t input_count, uint64_t period);

// Williams %R: the same position measured from the highest high, -100 to 0 (-50 for a flat
// range).
ArrayResult williams_r(InputArrays inputs, size_t input_count, uint64_t period);

// Commodity channel index: inputs high, low, close; the typical price's distance from its
// `period`-row mean in units of 0.015 mean absolute deviations (0 when the deviation is 0).
ArrayResult cci(InputArrays inputs, size_t input_count, uint64_t period);

}  // namespace kx_expr::indicators

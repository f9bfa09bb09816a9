#pragma once

#include <cstdint>

#include "kx_expr/indicators/kernel_frame.h"

namespace kx_expr::indicators {

// SuperTrend: inputs high, low, close; the trailing band of the current trend, bands set
// `multiplier` simple average true ranges of `period` rows around the bar's midpoint.
ArrayResult supertrend(InputArrays inputs, size_t input_count, uint64_t period, double multiplier);
ArrayResult supertrend_shared(InputArrays inputs, size_t input_count, uint64_t period,
                              double multiplier, SharedSeries* shared);

// ParabolicSar: inputs high, low; Wilder's stop-and-reverse level, the acceleration factor
// starting at `af_step` and growing by it up to `af_max`.
ArrayResult parabolic_sar(InputArrays inputs, size_t input_count, double af_step, double af_max);

// Adx: inputs high, low, close; the mean over `period` rows of the directional movement index,
// each index taken from plain `period`-row sums of true range and directional movement.
ArrayResult adx(InputArrays inputs, size_t input_count, uint64_t period);
ArrayResult adx_shared(InputArrays inputs, size_t input_count, uint64_t period,
                       SharedSeries* shared);

}  // namespace kx_expr::indicators

#pragma once

#include <cstdint>

#include "kx_expr/indicators/kernel_frame.h"

namespace kx_expr::indicators {

// Natr: inputs high, low, close; the simple average true range over `period` rows as a
// percentage of close, NaN where close is 0.
ArrayResult natr(InputArrays inputs, size_t input_count, uint64_t period);
ArrayResult natr_shared(InputArrays inputs, size_t input_count, uint64_t period,
                        SharedSeries* shared);

// Bollinger bands over the population deviation of `window` rows: the mean plus or minus
// `num_std` deviations, and the width (upper - lower) / mean, NaN where the mean is 0.
ArrayResult bollinger_upper(InputArrays inputs, size_t input_count, uint64_t window,
                            double num_std);
ArrayResult bollinger_lower(InputArrays inputs, size_t input_count, uint64_t window,
                            double num_std);
ArrayResult bollinger_width(InputArrays inputs, size_t input_count, uint64_t window,
                            double num_std);

// Keltner channels: inputs high, low, close; the exponential mean of close plus or minus
// `multiplier` simple average true ranges of the same period.
ArrayResult keltner_upper(InputArrays inputs, size_t input_count, uint64_t period,
                          double multiplier);
ArrayResult keltner_upper_shared(InputArrays inputs, size_t input_count, uint64_t period,
                                 double multiplier, SharedSeries* shared);
ArrayResult keltner_lower(InputArrays inputs, size_t input_count, uint64_t period,
                          double multiplier);
ArrayResult keltner_lower_shared(InputArrays inputs, size_t input_count, uint64_t period,
                                 double multiplier, SharedSeries* shared);

}  // namespace kx_expr::indicators

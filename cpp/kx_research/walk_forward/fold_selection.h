#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "kx_core/results/batch_result_lite.h"

namespace kx_research {

// The figure a fold ranks a lite result by. Lite runs report the drawdown as a positive
// fraction; it is read as its negative, the sign of a full run's metrics, so that the largest
// value is the smallest drawdown here as well.
double selection_metric(const kx_core::BatchResultLite& result, std::string_view metric);

// The index of the result with the largest figure; a later result wins a tie, and NaN ranks
// below every number (among NaNs the last wins). 0 for an empty list.
size_t best_combination(const std::vector<kx_core::BatchResultLite>& results,
                        std::string_view metric);

}  // namespace kx_research

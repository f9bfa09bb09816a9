#pragma once

#include <span>
#include <vector>

#include "kx_research/results/percentile_stats.h"

namespace kx_research {

// Summarises one figure over all bootstrap paths. Sorts `values` in place (NaN last), then:
// mean and population std summed in sorted order, min and max the first and last sorted values,
// and for each level p the sorted value at round(p * (n - 1)) (halves away from zero, saturated
// at 0 and capped at n - 1), without interpolation. No values give an all-zero summary.
PercentileStats bootstrap_summary(std::vector<double>& values, std::span<const double> levels);

}  // namespace kx_research

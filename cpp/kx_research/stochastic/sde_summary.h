#pragma once

#include <span>

#include "kx_research/results/percentile_stats.h"

namespace kx_research {

// Summarises one figure over all simulated paths. Sums run in parallel over fixed chunks of
// values whose partial results are combined in chunk order, so every figure is bit-identical
// whatever the number of threads. min and max pass over NaN (all NaN gives +inf and -inf); the
// mean and std do not. Each level p takes the value of rank round(p * (n - 1)) (halves away
// from zero, NaN and negatives 0, capped at n - 1) in ascending order with NaN last, without
// interpolation. No values give 0 everywhere. Throws std::bad_alloc when the copy for the
// selection cannot be made.
PercentileStats sde_summary(std::span<const double> values, std::span<const double> levels);

}  // namespace kx_research

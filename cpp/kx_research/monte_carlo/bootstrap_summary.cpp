/*
 * Reduces one figure per simulated path to mean, spread, extremes and percentiles, all taken from
 * a single sort of the caller's buffer.
 */
#include "kx_research/monte_carlo/bootstrap_summary.h"

#include <algorithm>
#include <cmath>

#include "kx_common/nan_last_order.h"
#include "kx_common/numbers.h"

namespace kx_research {

PercentileStats bootstrap_summary(std::vector<double>& values, std::span<const double> levels) {
  PercentileStats stats;
  stats.percentiles.reserve(levels.size());
  if (values.empty()) {
    for (double level : levels) stats.percentiles.emplace_back(level, 0.0);
    return stats;
  }
  std::sort(values.begin(), values.end(), kx_common::NanLastLess{});
  const auto n = static_cast<double>(values.size());
  // Negative zero is the neutral start of a sum: starting from 0.0 would turn a sum of only
  // negative zeros positive.
  double sum = -0.0;
  for (double v : values) sum += v;
  stats.mean = sum / n;
  double squares = -0.0;
  for (double v : values) squares += (v - stats.mean) * (v - stats.mean);
  stats.std = std::sqrt(squares / n);
  stats.min = values.front();
  stats.max = values.back();
  const uint64_t last = values.size() - 1;
  for (double level : levels) {
    // With 5 values, level 0.95 gives 0.95 * 4 = 3.8, which rounds to index 4, the largest value.
    const uint64_t index =
        std::min(kx_common::saturating_u64(std::round(level * static_cast<double>(last))), last);
    stats.percentiles.emplace_back(level, values[index]);
  }
  return stats;
}

}  // namespace kx_research

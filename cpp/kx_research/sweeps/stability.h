#pragma once

#include <span>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/config/research_config.h"
#include "kx_data/store.h"
#include "kx_research/results/stability_result.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_research {

struct MetricSpread {
  double mean = 0.0;
  double deviation = 0.0;  // sample standard deviation; 0 for fewer than two values
  double score = 0.0;  // 1 - std / |mean| clamped to [0, 1]; 0 when the mean is 0 or NaN
};

// How much the values move around their mean; all 0 for no values. A NaN among the values
// carries through to the mean and the deviation; a NaN ratio stays NaN in the score.
MetricSpread metric_spread(std::span<const double> values);

// Lite runs of the strategy with `param_name` set to each value in turn, through
// run_batch_lite, and the spread of the chosen metric over them. An unknown metric is refused
// before any data is loaded.
kx_common::Result<StabilityResult> stability(const kx_strategy::CompiledStrategy& strategy,
                                             const kx_core::StabilityConfig& stability_config,
                                             const kx_core::BacktestConfig& config,
                                             const kx_data::StoreBackend& store);

}  // namespace kx_research

#pragma once

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/config/research_config.h"
#include "kx_data/store.h"
#include "kx_research/results/walk_forward_result.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_research {

// Walk-forward optimisation: the configured range is cut into folds; in each fold's training
// window every combination of the grid runs as a lite run on a pool of `max_parallelism`
// threads (0: 10), the one with the largest `optimize_metric` wins, and the winner runs in full
// on the training and on the test window. The bars and the exogenous series are loaded and
// aligned once; every run of a fold gets their slices to its window. The first error of any step
// ends the call.
kx_common::Result<WalkForwardResult> walk_forward(const kx_strategy::CompiledStrategy& strategy,
                                                  const kx_core::WalkForwardConfig& wf_config,
                                                  const kx_core::BacktestConfig& config,
                                                  const kx_data::StoreBackend& store);

}  // namespace kx_research

#pragma once

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/config/research_config.h"
#include "kx_data/store.h"
#include "kx_research/results/sweep_2d_result.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_research {

// Lite runs of every (x value, y value) pair through run_batch_lite, and the chosen metric of
// each laid out as a grid of one row per x value and one column per y value. `results` keep the
// order of the runs: the parameter whose name sorts first varies slowest. An unknown metric and
// the same parameter on both axes are refused before any data is loaded.
kx_common::Result<Sweep2dResult> sweep_2d(const kx_strategy::CompiledStrategy& strategy,
                                          const kx_core::Sweep2dConfig& sweep_config,
                                          const kx_core::BacktestConfig& config,
                                          const kx_data::StoreBackend& store);

}  // namespace kx_research

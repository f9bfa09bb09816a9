#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/config/param_grid.h"
#include "kx_core/drivers/shared_run_data.h"
#include "kx_core/pipeline/run_output.h"
#include "kx_data/store.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core::orchestrator {

// One full backtest per combination of the grid (in param_grid_combos order) on one load of the
// data, on a pool of exactly max_parallelism threads, which must be greater than 0. A failure of
// any combination fails the whole sweep with the error of the first failing combination, after
// every combination has run.
kx_common::Result<std::vector<RunOutput>> run_sweep(const kx_strategy::CompiledStrategy& strategy,
                                                    const ParamGrid& param_grid,
                                                    const BacktestConfig& config,
                                                    const kx_data::StoreBackend& store,
                                                    uint64_t max_parallelism);

// The body of one sweep item: the combination applied to the strategy, then run with an
// evaluator of its own.
kx_common::Result<std::pair<size_t, RunOutput>> sweep_combo_task(
    const SharedRunData& shared, const BacktestConfig& config,
    const kx_strategy::CompiledStrategy& strategy, size_t index, ParamCombo combo);

}  // namespace kx_core::orchestrator

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/config/param_grid.h"
#include "kx_core/drivers/shared_run_data.h"
#include "kx_core/results/batch_result_lite.h"
#include "kx_data/store.h"
#include "kx_expr/evaluator/eval_cache.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core::orchestrator {

// One lite run per combination of the grid (in param_grid_combos order) on one load of the
// data, brought to the signal interval once, on a pool of max_parallelism threads (0: 10); the
// runs share one evaluation cache. A failure of any combination fails the call with the error
// of the first failing combination, after every combination has run.
kx_common::Result<std::vector<BatchResultLite>> run_sweep_lite(
    const kx_strategy::CompiledStrategy& strategy, const ParamGrid& param_grid,
    const BacktestConfig& config, const kx_data::StoreBackend& store, uint64_t max_parallelism);

// The body of one sweep-lite item: the combination applied to the strategy, then a lite run
// with an evaluator of its own on the cache.
kx_common::Result<std::pair<size_t, BatchResultLite>> sweep_lite_combo_task(
    const SharedRunData& shared, const BacktestConfig& config,
    const std::shared_ptr<kx_expr::EvalCache>& cache, const kx_strategy::CompiledStrategy& strategy,
    size_t index, ParamCombo combo);

}  // namespace kx_core::orchestrator

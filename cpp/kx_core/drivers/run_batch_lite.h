#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/drivers/shared_run_data.h"
#include "kx_core/results/batch_result_lite.h"
#include "kx_data/store.h"
#include "kx_expr/evaluator/eval_cache.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core::orchestrator {

// Threads of a lite pool when max_parallelism is 0, for both lite drivers.
inline constexpr uint64_t kDefaultLiteThreads = 10;

// One lite run per strategy on one load of the data, brought to the signal interval once, on a
// pool of max_parallelism threads (0: 10); the runs share one evaluation cache. Results come in
// input order; a failure of any strategy fails the call with the error of the first failing
// strategy, after every strategy has run.
kx_common::Result<std::vector<BatchResultLite>> run_batch_lite(
    const std::vector<kx_strategy::CompiledStrategy>& strategies, const BacktestConfig& config,
    const kx_data::StoreBackend& store, uint64_t max_parallelism);

// The body of one batch-lite item: the strategy run with an evaluator of its own on the cache.
kx_common::Result<std::pair<size_t, BatchResultLite>> batch_lite_item_task(
    const SharedRunData& shared, const BacktestConfig& config,
    const std::shared_ptr<kx_expr::EvalCache>& cache, size_t index,
    const kx_strategy::CompiledStrategy& strategy);

}  // namespace kx_core::orchestrator

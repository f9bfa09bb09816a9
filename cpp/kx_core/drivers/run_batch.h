#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/drivers/shared_run_data.h"
#include "kx_core/pipeline/run_output.h"
#include "kx_data/store.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core::orchestrator {

// Threads of a batch pool when max_parallelism is 0.
inline constexpr uint64_t kDefaultBatchThreads = 10;

// One full backtest per strategy on one load of the data, on a pool of max_parallelism threads
// (0: 10). Outputs come in input order; a failure of any strategy fails the whole batch with the
// error of the first failing strategy, after every strategy has run.
kx_common::Result<std::vector<RunOutput>> run_batch(
    const std::vector<kx_strategy::CompiledStrategy>& strategies, const BacktestConfig& config,
    const kx_data::StoreBackend& store, uint64_t max_parallelism);

// The body of one batch item: the strategy run with an evaluator of its own.
kx_common::Result<std::pair<size_t, RunOutput>> batch_item_task(
    const SharedRunData& shared, const BacktestConfig& config, size_t index,
    const kx_strategy::CompiledStrategy& strategy);

}  // namespace kx_core::orchestrator

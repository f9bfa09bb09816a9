#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/pipeline/phase_clock.h"
#include "kx_core/pipeline/run_output.h"
#include "kx_data/store.h"
#include "kx_expr/evaluator/signal_evaluator.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core {

// What every lite run of one call works out alike from the shared bars, worked out once.
struct LiteCallConstants {
  int64_t grid_step_ns = 0;
  std::vector<double> benchmark_returns;  // the equal-weight benchmark of the symbols' closes
};

// What a batch or sweep loads once and every task of the call reads: the aligned bars, the
// exogenous series on their grid and the exogenous source batches; for the lite drivers also
// what their runs would otherwise each compute again.
struct SharedRunData {
  AlignedData data;
  ExoColumns exo_columns;
  ExoSourceBatches exo_sources;
  std::optional<LiteCallConstants> lite;
};

// Loads and aligns the bars, then the exogenous series and sources; the first error is returned.
kx_common::Result<SharedRunData> load_shared_run_data(const BacktestConfig& config,
                                                      const kx_data::StoreBackend& store);

// Phases 3 to 6 of one strategy on the shared data.
kx_common::Result<RunOutput> run_on_shared_data(const kx_expr::SignalEvaluator& evaluator,
                                                const kx_strategy::CompiledStrategy& strategy,
                                                const BacktestConfig& config,
                                                const SharedRunData& shared);

// What one task of a batch or sweep gives: its item's index with the output, or the error.
using ItemResult = kx_common::Result<std::pair<size_t, RunOutput>>;

// The results of a call's tasks, one per item in item order: the error of the first failing
// item, or every output with the loading and alignment times of the shared data and total_us
// read from `clock` as each output is taken.
template <typename Output>
kx_common::Result<std::vector<Output>> collect_item_results(
    std::vector<kx_common::Result<std::pair<size_t, Output>>>& results, const AlignedData& data,
    const PhaseClock& clock) {
  // The results sit in item order, so the first failure is the lowest-indexed failing item.
  for (auto& result : results) {
    if (!result.ok()) return std::move(result).error();
  }
  std::vector<Output> outputs;
  outputs.reserve(results.size());
  for (auto& result : results) {
    Output output = std::move(result).value().second;
    output.profile.data_load_us = data.data_load_us;
    output.profile.align_us = data.align_us;
    output.profile.total_us = clock.elapsed_us();
    outputs.push_back(std::move(output));
  }
  return outputs;
}

}  // namespace kx_core

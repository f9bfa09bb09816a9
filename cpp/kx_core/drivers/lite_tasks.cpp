/*
 * Holds the units of work of the lite batch and the lite sweep. A sweep task first lays its
 * combination over the strategy and then continues as a batch task, so both run the same way on
 * the shared data. The index travels with the result to tell which item it belongs to.
 */
#include <utility>

#include "kx_core/drivers/apply_combo.h"
#include "kx_core/drivers/lite_run.h"
#include "kx_core/drivers/run_batch_lite.h"
#include "kx_core/drivers/run_sweep_lite.h"
#include "kx_expr/evaluator/expr_evaluator.h"

namespace kx_core::orchestrator {

kx_common::Result<std::pair<size_t, BatchResultLite>> batch_lite_item_task(
    const SharedRunData& shared, const BacktestConfig& config,
    const std::shared_ptr<kx_expr::EvalCache>& cache, size_t index,
    const kx_strategy::CompiledStrategy& strategy) {
  // Each task has its own evaluator, but all evaluators made from one handle share that cache.
  const kx_expr::ExprEvaluator evaluator = kx_expr::ExprEvaluator::with_handle(cache);
  const AlignedData& data = shared.data;
  KX_ASSIGN_OR_RETURN(BatchResultLite result,
                      run_lite_on_aligned(evaluator, strategy, config, data.aligned,
                                          data.exec_bars, data.symbols, shared.exo_columns,
                                          shared.exo_sources,
                                          shared.lite ? &*shared.lite : nullptr));
  return std::pair<size_t, BatchResultLite>(index, std::move(result));
}

kx_common::Result<std::pair<size_t, BatchResultLite>> sweep_lite_combo_task(
    const SharedRunData& shared, const BacktestConfig& config,
    const std::shared_ptr<kx_expr::EvalCache>& cache, const kx_strategy::CompiledStrategy& strategy,
    size_t index, ParamCombo combo) {
  // The resolved strategy is local to this task and outlives the run below, which takes it by
  // reference.
  KX_ASSIGN_OR_RETURN(const kx_strategy::CompiledStrategy resolved, apply_combo(strategy, combo));
  return batch_lite_item_task(shared, config, cache, index, resolved);
}

}  // namespace kx_core::orchestrator

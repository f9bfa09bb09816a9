/*
 * Runs a full backtest for each combination of a parameter grid against one strategy template.
 * Arguments are checked before anything is loaded, then the data is loaded once and shared as
 * const by the pool's tasks. Each task builds its own resolved strategy and evaluator, so tasks
 * share no strategy state, and its index travels with the output.
 */
#include "kx_core/drivers/run_sweep.h"

#include "kx_common/log.h"
#include "kx_core/drivers/apply_combo.h"
#include "kx_core/drivers/declared_parameters.h"
#include "kx_core/drivers/driver_pool.h"
#include "kx_core/drivers/param_grid_combos.h"
#include "kx_core/pipeline/phase_clock.h"
#include "kx_expr/evaluator/expr_evaluator.h"

namespace kx_core::orchestrator {

kx_common::Result<std::pair<size_t, RunOutput>> sweep_combo_task(
    const SharedRunData& shared, const BacktestConfig& config,
    const kx_strategy::CompiledStrategy& strategy, size_t index, ParamCombo combo) {
  // The template strategy stays untouched, since other tasks read it at the same time; a
  // combination that can't be applied becomes the error of this item alone until results are
  // collected.
  KX_ASSIGN_OR_RETURN(const kx_strategy::CompiledStrategy resolved, apply_combo(strategy, combo));
  const kx_expr::ExprEvaluator evaluator;
  KX_ASSIGN_OR_RETURN(RunOutput output, run_on_shared_data(evaluator, resolved, config, shared));
  return std::pair<size_t, RunOutput>(index, std::move(output));
}

kx_common::Result<std::vector<RunOutput>> run_sweep(const kx_strategy::CompiledStrategy& strategy,
                                                    const ParamGrid& param_grid,
                                                    const BacktestConfig& config,
                                                    const kx_data::StoreBackend& store,
                                                    uint64_t max_parallelism) {
  // Declared first, so that the workers end after the pool and everything the tasks used.
  const kx_common::WorkerThreadsScope worker_threads;
  namespace log = kx_common::log;
  const log::Span span(log::Level::Info, kOrchestratorTarget, "run_sweep");
  const auto entered = span.enter();
  const PhaseClock clock;
  // Zero is refused here and does not select a default, unlike in the lite sweep.
  if (max_parallelism == 0) {
    return kx_common::DataError::strategy("max_parallelism must be greater than zero");
  }
  // Checking the grid against the strategy's declared parameters this early makes a bad grid fail
  // without the cost of a data load.
  KX_TRY(check_declared_parameters(strategy, param_grid));
  std::vector<ParamCombo> combos = param_grid_combos(param_grid);
  KX_INFO(kOrchestratorTarget, "starting parameter sweep",
          {"combos", static_cast<uint64_t>(combos.size())});

  KX_ASSIGN_OR_RETURN(const SharedRunData shared, load_shared_run_data(config, store));
  KX_ASSIGN_OR_RETURN(const auto pool, build_driver_pool(max_parallelism, "sweep"));

  std::vector<ItemResult> results = pool->run([&] {
    return kx_common::parallel_map(combos.size(), [&](size_t index) {
      // Each index belongs to one task, so moving its combination out of the shared vector does
      // not disturb the others; this is why `combos` is not const.
      return sweep_combo_task(shared, config, strategy, index, std::move(combos[index]));
    });
  });
  return collect_item_results(results, shared.data, clock);
}

}  // namespace kx_core::orchestrator

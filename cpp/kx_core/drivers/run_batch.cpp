/*
 * Runs several strategies over market data loaded once, on a thread pool built for the call. Data
 * and pool are prepared first, and a failure of either ends the call before a strategy runs. The
 * tasks then only read the shared data, and their results are gathered into one list of outputs.
 */
#include "kx_core/drivers/run_batch.h"

#include "kx_common/log.h"
#include "kx_core/drivers/driver_pool.h"
#include "kx_core/pipeline/phase_clock.h"
#include "kx_expr/evaluator/expr_evaluator.h"

namespace kx_core::orchestrator {

kx_common::Result<std::pair<size_t, RunOutput>> batch_item_task(
    const SharedRunData& shared, const BacktestConfig& config, size_t index,
    const kx_strategy::CompiledStrategy& strategy) {
  // Made afresh for each task and given no cache handle, unlike the evaluators of the lite tasks.
  const kx_expr::ExprEvaluator evaluator;
  KX_ASSIGN_OR_RETURN(RunOutput output, run_on_shared_data(evaluator, strategy, config, shared));
  return std::pair<size_t, RunOutput>(index, std::move(output));
}

kx_common::Result<std::vector<RunOutput>> run_batch(
    const std::vector<kx_strategy::CompiledStrategy>& strategies, const BacktestConfig& config,
    const kx_data::StoreBackend& store, uint64_t max_parallelism) {
  // Declared first, so that the workers end after the pool and everything the tasks used.
  const kx_common::WorkerThreadsScope worker_threads;
  namespace log = kx_common::log;
  const log::Span span(log::Level::Info, kOrchestratorTarget, "run_batch");
  // The guard needs a name: an unnamed one would be destroyed at once, and the span left before
  // the work starts.
  const auto entered = span.enter();
  const PhaseClock clock;
  // Zero must be replaced here, because build_driver_pool refuses it.
  const uint64_t threads = max_parallelism == 0 ? kDefaultBatchThreads : max_parallelism;
  KX_INFO(kOrchestratorTarget, "starting batch run",
          {"strategies", static_cast<uint64_t>(strategies.size())}, {"threads", threads});

  KX_ASSIGN_OR_RETURN(const SharedRunData shared, load_shared_run_data(config, store));
  KX_ASSIGN_OR_RETURN(const auto pool, build_driver_pool(threads, "batch"));

  // Each item yields its own result or error, so one failing strategy does not discard the others
  // at this point; collect_item_results turns the list into outputs or an error.
  std::vector<ItemResult> results = pool->run([&] {
    return kx_common::parallel_map(strategies.size(), [&](size_t index) {
      return batch_item_task(shared, config, index, strategies[index]);
    });
  });
  KX_ASSIGN_OR_RETURN(std::vector<RunOutput> outputs,
                      collect_item_results(results, shared.data, clock));

  KX_INFO(kOrchestratorTarget, "batch run complete",
          {"strategies", static_cast<uint64_t>(strategies.size())});
  return outputs;
}

}  // namespace kx_core::orchestrator

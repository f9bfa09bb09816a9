/*
 * Runs a list of strategies over one load of the bars and returns a short result for each.
 * Loading, resampling and the per-call constants are finished before the pool gets any work, and
 * the tasks then take the shared data by const reference, with one evaluation cache between them.
 * An error in the preparation returns before any strategy starts, while an error inside a strategy
 * waits in its result slot until the collection at the end.
 */
#include "kx_core/drivers/run_batch_lite.h"

#include "kx_common/log.h"
#include "kx_core/drivers/driver_pool.h"
#include "kx_core/drivers/lite_shared_data.h"
#include "kx_core/pipeline/phase_clock.h"

namespace kx_core::orchestrator {

kx_common::Result<std::vector<BatchResultLite>> run_batch_lite(
    const std::vector<kx_strategy::CompiledStrategy>& strategies, const BacktestConfig& config,
    const kx_data::StoreBackend& store, uint64_t max_parallelism) {
  // Declared first, so that the workers end after the pool and everything the tasks used.
  const kx_common::WorkerThreadsScope worker_threads;
  namespace log = kx_common::log;
  const log::Span span(log::Level::Info, kOrchestratorTarget, "run_batch_lite");
  const auto entered = span.enter();
  const PhaseClock clock;
  const uint64_t threads = max_parallelism == 0 ? kDefaultLiteThreads : max_parallelism;
  const auto count = static_cast<uint64_t>(strategies.size());
  KX_INFO(kOrchestratorTarget, "starting batch lite", {"strategies", count},
          {"threads", threads});

  KX_ASSIGN_OR_RETURN(SharedRunData shared, load_shared_run_data(config, store));
  // This must come before the constants are prepared: they are worked out from the shared bars, so
  // they have to see the bars as the runs will read them.
  KX_TRY(pre_resample_to_signal_interval(config, shared));
  prepare_lite_call_constants(shared);
  KX_ASSIGN_OR_RETURN(const auto pool, build_driver_pool(threads, "batch"));
  const std::shared_ptr<kx_expr::EvalCache> cache = kx_expr::new_eval_cache();

  const PhaseClock simulation_clock;
  std::vector<kx_common::Result<std::pair<size_t, BatchResultLite>>> results = pool->run([&] {
    return kx_common::parallel_map(strategies.size(), [&](size_t index) {
      return batch_lite_item_task(shared, config, cache, index, strategies[index]);
    });
  });
  // This is logged even when some strategies failed, because their errors are still held in
  // `results`; the completion message further down is reached only if all succeeded.
  KX_INFO(kOrchestratorTarget, "batch lite: simulation complete",
          {"elapsed_ms", simulation_clock.elapsed_us() / 1000}, {"strategies", count});

  KX_ASSIGN_OR_RETURN(std::vector<BatchResultLite> outputs,
                      collect_item_results(results, shared.data, clock));
  KX_INFO(kOrchestratorTarget, "batch lite complete", {"total_ms", clock.elapsed_us() / 1000},
          {"strategies", count});
  return outputs;
}

}  // namespace kx_core::orchestrator

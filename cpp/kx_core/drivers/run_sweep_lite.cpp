/*
 * Runs a lite backtest for each combination of a parameter grid. The grid is checked and expanded
 * first, then the data is loaded, brought to the signal interval and completed with the per-call
 * constants, all before the tasks start. The tasks share that data and one evaluation cache, and
 * their results are turned into outputs or a single error at the end.
 */
#include "kx_core/drivers/run_sweep_lite.h"

#include "kx_common/log.h"
#include "kx_core/drivers/declared_parameters.h"
#include "kx_core/drivers/driver_pool.h"
#include "kx_core/drivers/lite_shared_data.h"
#include "kx_core/drivers/param_grid_combos.h"
#include "kx_core/drivers/run_batch_lite.h"
#include "kx_core/pipeline/phase_clock.h"

namespace kx_core::orchestrator {

kx_common::Result<std::vector<BatchResultLite>> run_sweep_lite(
    const kx_strategy::CompiledStrategy& strategy, const ParamGrid& param_grid,
    const BacktestConfig& config, const kx_data::StoreBackend& store, uint64_t max_parallelism) {
  // Declared first, so that the workers end after the pool and everything the tasks used.
  const kx_common::WorkerThreadsScope worker_threads;
  namespace log = kx_common::log;
  const log::Span span(log::Level::Info, kOrchestratorTarget, "run_sweep_lite");
  const auto entered = span.enter();
  const PhaseClock clock;
  KX_TRY(check_declared_parameters(strategy, param_grid));
  const uint64_t threads = max_parallelism == 0 ? kDefaultLiteThreads : max_parallelism;
  std::vector<ParamCombo> combos = param_grid_combos(param_grid);
  const auto count = static_cast<uint64_t>(combos.size());
  KX_INFO(kOrchestratorTarget, "starting sweep lite", {"combos", count}, {"threads", threads});

  KX_ASSIGN_OR_RETURN(SharedRunData shared, load_shared_run_data(config, store));
  // A value here is the bar count after resampling, and an empty optional skips the message below.
  // The step has to precede prepare_lite_call_constants, whose figures must match the bars the
  // runs will use.
  KX_ASSIGN_OR_RETURN(const std::optional<size_t> coarse_bars,
                      pre_resample_to_signal_interval(config, shared));
  if (coarse_bars) {
    KX_INFO(kOrchestratorTarget, "sweep lite: pre-resampled to signal interval",
            {"coarse_bars", static_cast<uint64_t>(*coarse_bars)});
  }
  prepare_lite_call_constants(shared);
  // The cache is created for this call and ends with its users. All its tasks evaluate over the
  // same shared bars, which is what lets them share cached work across combinations.
  const std::shared_ptr<kx_expr::EvalCache> cache = kx_expr::new_eval_cache();
  KX_ASSIGN_OR_RETURN(const auto pool, build_driver_pool(threads, "sweep"));

  const PhaseClock simulation_clock;
  std::vector<kx_common::Result<std::pair<size_t, BatchResultLite>>> results = pool->run([&] {
    return kx_common::parallel_map(combos.size(), [&](size_t index) {
      return sweep_lite_combo_task(shared, config, cache, strategy, index,
                                   std::move(combos[index]));
    });
  });
  KX_INFO(kOrchestratorTarget, "sweep lite: simulation complete",
          {"elapsed_ms", simulation_clock.elapsed_us() / 1000}, {"combos", count});
  // Timings are written into each output's profile here: load and alignment times are those of the
  // single shared load, so they repeat in each output and must not be summed.
  return collect_item_results(results, shared.data, clock);
}

}  // namespace kx_core::orchestrator

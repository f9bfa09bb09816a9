/*
 * Chains a whole backtest: bars are loaded and aligned, the exogenous inputs are prepared, and
 * everything goes to run_on_aligned for the remaining phases. The first step to fail ends the run
 * with its error.
 */
#include "kx_common/log.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_core/pipeline/phase_clock.h"

namespace kx_core::orchestrator {

kx_common::Result<RunOutput> run(const kx_expr::SignalEvaluator& evaluator,
                                 const kx_strategy::CompiledStrategy& strategy,
                                 const BacktestConfig& config,
                                 const kx_data::StoreBackend& store) {
  namespace log = kx_common::log;
  const log::Span span(log::Level::Info, kOrchestratorTarget, "run");
  const auto entered = span.enter();
  // Started before loading so that the total covers the whole call.
  const PhaseClock clock;
  KX_INFO(kOrchestratorTarget, "backtest run started");

  KX_ASSIGN_OR_RETURN(const AlignedData data, load_and_align(config, store));
  // The exogenous series are laid on the master grid, which exists only once load_and_align has
  // returned.
  KX_ASSIGN_OR_RETURN(const ExoColumns exo_columns,
                      align_exo_to_bar_grid(config, store, data.aligned.timestamps));
  KX_ASSIGN_OR_RETURN(const ExoSourceBatches exo_sources, load_exo_sources(config, store));
  KX_ASSIGN_OR_RETURN(RunOutput output,
                      run_on_aligned(evaluator, strategy, config, data.aligned, data.exec_bars,
                                     data.symbols, data.data_version, exo_columns, exo_sources));

  // The parts need not add up to the total: the exogenous loading above has no timing of its own
  // and counts only in total_us.
  output.profile.data_load_us = data.data_load_us;
  output.profile.align_us = data.align_us;
  output.profile.total_us = clock.elapsed_us();
  // Used for the log line only; a null or empty curve is logged as 0.
  const double final_equity =
      output.equity_curve != nullptr && output.equity_curve->length() > 0
          ? output.equity_curve->Value(output.equity_curve->length() - 1)
          : 0.0;
  KX_INFO(kOrchestratorTarget, "backtest complete", {"total_ms", output.profile.total_us / 1000},
          {"trades", output.trade_count()}, {"final_equity", final_equity});
  return output;
}

}  // namespace kx_core::orchestrator

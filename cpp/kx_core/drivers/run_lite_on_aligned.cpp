/*
 * Takes one strategy from aligned bars to lite metrics. The grid is chosen first and decides which
 * bars the simulation reads; the signal phase then yields the sizing that drives the simulation,
 * and the metrics are computed from the simulated result on those same bars. The first step to
 * fail ends the run with its error.
 */
#include <utility>

#include "kx_common/cancellation.h"
#include "kx_core/drivers/lite_run.h"
#include "kx_core/drivers/lite_signal_phase.h"
#include "kx_core/drivers/lite_simulation.h"
#include "kx_core/pipeline/phase_clock.h"

namespace kx_core::orchestrator {

kx_common::Result<BatchResultLite> run_lite_on_aligned(
    const kx_expr::SignalEvaluator& evaluator, const kx_strategy::CompiledStrategy& strategy,
    const BacktestConfig& config, const AlignedBars& aligned,
    const std::optional<SymbolBatches>& exec_bars, const std::vector<SymbolId>& symbols,
    const ExoColumns& exo_columns, const ExoSourceBatches& exo_sources,
    const LiteCallConstants* constants) {
  KX_TRY(kx_common::check_cancelled());
  // Without call constants the grid step is passed as nullopt; with them, the step already worked
  // out for the whole call is reused.
  KX_ASSIGN_OR_RETURN(const LiteGrid grid,
                      prepare_lite_grid(config, aligned,
                                        constants ? std::optional(constants->grid_step_ns)
                                                  : std::nullopt));
  KX_ASSIGN_OR_RETURN(const MtfColumns timeframe_columns,
                      lite_timeframe_columns(config, aligned, grid));
  KX_ASSIGN_OR_RETURN(const LiteSignals signals,
                      run_lite_signal_phase(evaluator, strategy, config, aligned, symbols,
                                            exo_columns, exo_sources, grid, timeframe_columns));

  // A second check between the two costly halves lets a cancellation that arrived during signal
  // evaluation stop the run before the simulation begins.
  KX_TRY(kx_common::check_cancelled());
  const PhaseClock simulation_clock;
  const AlignedBars& bars = grid.simulation_bars(aligned);
  // The lite result carries no warnings.
  Warnings warnings;
  KX_ASSIGN_OR_RETURN(LiteSimulation simulation,
                      simulate_lite(config, bars, exec_bars, symbols, signals.sizing,
                                    grid.bar_length_ns, warnings));
  BatchResultLite result;
  // The call's benchmark is that of `aligned`, so it serves when the run simulates on it.
  const std::vector<double>* benchmark =
      constants != nullptr && !grid.coarse ? &constants->benchmark_returns : nullptr;
  KX_ASSIGN_OR_RETURN(result.metrics,
                      lite_metrics(config, simulation, bars, symbols, benchmark));
  result.strategy_name = strategy.name;
  result.final_equity = simulation.final_equity;
  result.trade_count = simulation.trade_count;
  result.profile.signal_eval_us = signals.signal_eval_us;
  // The clock is read after the metrics, so this time covers both the simulation and the metrics
  // computation.
  result.profile.simulation_us = simulation_clock.elapsed_us();
  return result;
}

}  // namespace kx_core::orchestrator

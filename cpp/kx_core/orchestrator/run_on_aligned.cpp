/*
 * Takes aligned bars through signals, runtime preparation, simulation and output, each phase
 * consuming what the one before it produced. The intervals are derived once from the grid and
 * shared by the later steps. An error in any step returns at once, so no partial output leaves the
 * function.
 */
#include <utility>

#include "kx_common/cancellation.h"
#include "kx_core/orchestrator/orchestrator.h"
#include "kx_core/pipeline/phases.h"

namespace kx_core::orchestrator {

kx_common::Result<RunOutput> run_on_aligned(const kx_expr::SignalEvaluator& evaluator,
                                            const kx_strategy::CompiledStrategy& strategy,
                                            const BacktestConfig& config,
                                            const AlignedBars& aligned,
                                            const std::optional<SymbolBatches>& exec_bars,
                                            const std::vector<SymbolId>& symbols,
                                            const std::string& data_version,
                                            const ExoColumns& exo_columns,
                                            const ExoSourceBatches& exo_sources) {
  // Cancellation is polled here and again after the signal phase; a cancelled run returns the
  // error instead of starting the next piece of work.
  KX_TRY(kx_common::check_cancelled());
  const RunIntervals intervals = compute_run_intervals(config, aligned.timestamps);
  // The signal phase and the runtime preparation are both given this one object, so they work from
  // the same timeframe data.
  KX_ASSIGN_OR_RETURN(TimeframePrep timeframes, prepare_timeframes(config, aligned, intervals));

  KX_ASSIGN_OR_RETURN(SignalPhaseOutput signals,
                      run_signal_phase(evaluator, strategy, config, aligned, symbols, exo_columns,
                                       exo_sources, intervals, timeframes));
  KX_TRY(kx_common::check_cancelled());
  // One collector passes through preparation and simulation, so the output carries the warnings of
  // both.
  Warnings warnings;
  KX_ASSIGN_OR_RETURN(RuntimePhaseOutput runtime,
                      prepare_runtime(config, aligned, exec_bars, symbols, signals.sizing,
                                      timeframes, intervals, warnings));
  KX_ASSIGN_OR_RETURN(SimulationPhaseOutput simulation,
                      run_simulation_phase(config, runtime.inputs, symbols,
                                           aligned.timestamps.size(), warnings));

  // Loading, alignment and the total belong to the caller that did them.
  PhaseTimings timings;
  // Each phase reports its own duration; output_build_us is filled in by build_run_output.
  timings.signal_eval_us = signals.signal_eval_us;
  timings.runtime_prep_us = runtime.runtime_prep_us;
  timings.simulation_us = simulation.simulation_us;
  // The simulation result is moved because the output step takes over its buffers; nothing here
  // may read it afterwards.
  return build_run_output(std::move(simulation.result), std::move(warnings), aligned, symbols,
                          data_version, config, strategy, intervals, timings);
}

}  // namespace kx_core::orchestrator

#pragma once

// The stages of one run on aligned data, in the order run_on_aligned calls them. Each stage
// reads what the earlier ones produced and never changes it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/pipeline/run_context.h"
#include "kx_core/pipeline/run_output.h"
#include "kx_core/pipeline/runtime_inputs.h"
#include "kx_core/pipeline/simulation_result.h"
#include "kx_expr/evaluator/signal_evaluator.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core {

// Before phase 3: the grid step and the signal interval.
RunIntervals compute_run_intervals(const BacktestConfig& config,
                                   const std::vector<int64_t>& timestamps);

// Before phase 3: hybrid-mode coarse bars and extra-timeframe columns.
kx_common::Result<TimeframePrep> prepare_timeframes(const BacktestConfig& config,
                                                    const AlignedBars& aligned,
                                                    const RunIntervals& intervals);

// Phase 3: signals and position sizing; emits "phase 3/6: signals evaluated".
struct SignalPhaseOutput {
  SizingSeries sizing;
  uint64_t signal_eval_us = 0;
};
kx_common::Result<SignalPhaseOutput> run_signal_phase(
    const kx_expr::SignalEvaluator& evaluator, const kx_strategy::CompiledStrategy& strategy,
    const BacktestConfig& config, const AlignedBars& aligned, const std::vector<SymbolId>& symbols,
    const ExoColumns& exo_columns, const ExoSourceBatches& exo_sources,
    const RunIntervals& intervals, const TimeframePrep& timeframes);

// Phase 4: the simulation's inputs; emits "phase 4/6: runtime prepared". Warnings go to
// `warnings`.
struct RuntimePhaseOutput {
  RuntimeInputs inputs;
  uint64_t runtime_prep_us = 0;
};
kx_common::Result<RuntimePhaseOutput> prepare_runtime(
    const BacktestConfig& config, const AlignedBars& aligned,
    const std::optional<SymbolBatches>& exec_bars, const std::vector<SymbolId>& symbols,
    const SizingSeries& sizing, const TimeframePrep& timeframes, const RunIntervals& intervals,
    Warnings& warnings);

// True when the run uses no order feature, so the single-pass kernel serves it.
bool is_fast_path_eligible(const BacktestConfig& config);

// Phase 5: picks the kernel (fast path when eligible, else the bar loop), runs it and emits
// "phase 5/6: simulation complete". Warnings go to `warnings`.
struct SimulationPhaseOutput {
  SimulationResult result;
  uint64_t simulation_us = 0;
};
kx_common::Result<SimulationPhaseOutput> run_simulation_phase(const BacktestConfig& config,
                                                              const RuntimeInputs& inputs,
                                                              const std::vector<SymbolId>& symbols,
                                                              size_t grid_length,
                                                              Warnings& warnings);

// Phase 6: output tables, metrics and manifest; emits "phase 6/6: output built". `timings`
// carries the earlier phases; output_build_us is filled here.
kx_common::Result<RunOutput> build_run_output(SimulationResult simulation, Warnings warnings,
                                              const AlignedBars& aligned,
                                              const std::vector<SymbolId>& symbols,
                                              const std::string& data_version,
                                              const BacktestConfig& config,
                                              const kx_strategy::CompiledStrategy& strategy,
                                              const RunIntervals& intervals, PhaseTimings timings);

}  // namespace kx_core

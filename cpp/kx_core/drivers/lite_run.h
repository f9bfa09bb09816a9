#pragma once

#include <optional>
#include <vector>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/drivers/shared_run_data.h"
#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/results/batch_result_lite.h"
#include "kx_expr/evaluator/signal_evaluator.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core::orchestrator {

// One strategy over aligned data, keeping only summary figures: signals (on bars resampled to
// the signal interval when the grid is finer), a simulation on the signal bars, and metrics of
// the daily equity. The profile carries signal_eval_us and simulation_us only. Logs nothing but
// the debug event of the fast kernel; the arguments are only read, so runs may share them.
// `constants`, when given, are those of `aligned` and `symbols` (prepare_lite_call_constants).
kx_common::Result<BatchResultLite> run_lite_on_aligned(
    const kx_expr::SignalEvaluator& evaluator, const kx_strategy::CompiledStrategy& strategy,
    const BacktestConfig& config, const AlignedBars& aligned,
    const std::optional<SymbolBatches>& exec_bars, const std::vector<SymbolId>& symbols,
    const ExoColumns& exo_columns, const ExoSourceBatches& exo_sources,
    const LiteCallConstants* constants = nullptr);

}  // namespace kx_core::orchestrator

#pragma once

// The simulation side of a lite run: its inputs, the kernel, and the metrics of its daily
// equity.

#include <cstdint>
#include <optional>
#include <vector>

#include "kx_analytics/performance_metrics.h"
#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/pipeline/run_context.h"
#include "kx_core/pipeline/simulation_result.h"

namespace kx_core {

// Simulates on `bars` (the signal bars: one row per sizing value), the execution bars laid on
// its timestamps where a symbol has them; the fast kernel when the configuration allows it.
// `bar_length_ns` prices borrow per bar. Warnings go to `warnings`.
kx_common::Result<LiteSimulation> simulate_lite(const BacktestConfig& config,
                                                const AlignedBars& bars,
                                                const std::optional<SymbolBatches>& exec_bars,
                                                const std::vector<SymbolId>& symbols,
                                                const SizingSeries& sizing, int64_t bar_length_ns,
                                                Warnings& warnings);

// The metrics of the simulation's daily equity (its final equity as the value of the last
// bar's day) preceded by the initial capital, stamped with the first bar; alpha and beta of the
// returns between days against the equal-weight benchmark of the symbols' closes in `bars`
// (`benchmark` when the caller has those returns already), and the simulation's own drawdown, a
// fraction >= 0 over every bar.
kx_common::Result<kx_analytics::PerformanceMetrics> lite_metrics(
    const BacktestConfig& config, LiteSimulation& simulation, const AlignedBars& bars,
    const std::vector<SymbolId>& symbols, const std::vector<double>* benchmark = nullptr);

}  // namespace kx_core

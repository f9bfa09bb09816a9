#pragma once

#include <arrow/array.h>

#include <memory>
#include <span>
#include <vector>

#include "kx_analytics/performance_metrics.h"
#include "kx_analytics/trade_stats.h"
#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/pipeline/simulation_result.h"

namespace kx_core {

// next / previous - 1 over consecutive values, 0 where the previous value is 0.
std::vector<double> equity_returns(std::span<const double> daily_values);

// The Float64 "close" column of every symbol that has one, in list order; others are left out.
std::vector<std::shared_ptr<arrow::DoubleArray>> benchmark_closes(
    const SymbolBatches& bars, std::span<const SymbolId> symbols);

// The statistics of the simulation's fills, with their exit reasons and price extremes.
kx_analytics::TradeStats fill_trade_stats(const FillColumns& fills);

// What the metrics step of phase 6 hands on.
struct RunMetrics {
  kx_analytics::PerformanceMetrics metrics;  // with trade statistics, alpha and beta
  std::vector<double> daily_returns;         // of the full-resolution equity
};

// Metrics of the full-resolution equity on the master grid, alpha and beta against the
// equal-weight benchmark of the symbols' closes, and the fills' trade statistics.
kx_common::Result<RunMetrics> compute_run_metrics(const SimulationResult& simulation,
                                                  const AlignedBars& aligned,
                                                  std::span<const SymbolId> symbols,
                                                  const BacktestConfig& config,
                                                  double bar_seconds);

}  // namespace kx_core

/*
 * Computes the performance figures of a finished simulation from its equity history, its fills and
 * the aligned bars. compute_run_metrics first gets the base metrics, then regresses the daily
 * equity returns on an equal-weight benchmark, and finally adds the trade statistics from
 * fill_trade_stats. The heavy arithmetic is left to kx_analytics; the code here selects and
 * reshapes the inputs and merges the results into one RunMetrics.
 */
#include "kx_core/output/run_metrics.h"

#include <algorithm>
#include <utility>

#include "kx_analytics/regression.h"
#include "kx_analytics/returns.h"
#include "kx_common/pooled_vector.h"
#include "kx_core/orchestrator/load_tasks.h"

namespace kx_core {

std::vector<double> equity_returns(std::span<const double> daily_values) {
  return kx_analytics::simple_returns(daily_values);
}

std::vector<std::shared_ptr<arrow::DoubleArray>> benchmark_closes(
    const SymbolBatches& bars, std::span<const SymbolId> symbols) {
  std::vector<std::shared_ptr<arrow::DoubleArray>> closes;
  closes.reserve(symbols.size());
  for (SymbolId symbol : symbols) {
    std::shared_ptr<arrow::DoubleArray> close = orchestrator::column_values_by_symbol(bars, symbol);
    // A symbol without a close column is skipped, so the result can be shorter than `symbols` and
    // its indexes do not line up with that list.
    if (close != nullptr) closes.push_back(std::move(close));
  }
  return closes;
}

kx_analytics::TradeStats fill_trade_stats(const FillColumns& fills) {
  // Bounded by every vector read, so a short one cannot be read past its end.
  const size_t count = std::min({fills.execution_timestamp.size(), fills.symbol_id.size(),
                                 fills.side.size(), fills.quantity.size(),
                                 fills.fill_price.size(), fills.fees.size()});
  // Pool memory: at a few hundred thousand fills, fresh pages would cost more than the copy.
  kx_common::PooledVector<kx_analytics::Fill> records;
  records.reserve(count);
  // Turns the separate fill columns into one record per fill, the layout that compute_trade_stats
  // takes.
  for (size_t i = 0; i < count; ++i) {
    records.push_back({.execution_timestamp = fills.execution_timestamp[i],
                  .symbol_id = fills.symbol_id[i],
                  .side = fills.side[i],
                  .quantity = fills.quantity[i],
                  .fill_price = fills.fill_price[i],
                  .fees = fills.fees[i]});
  }
  // The extremes are counted apart from the fills, so their number may differ from `count`. If
  // either column is empty, no extremes are passed on.
  const size_t pairs = std::min(fills.high_since_entry.size(), fills.low_since_entry.size());
  kx_common::PooledVector<kx_analytics::PriceExtremes> extremes;
  extremes.reserve(pairs);
  for (size_t i = 0; i < pairs; ++i) {
    extremes.push_back({.highest = fills.high_since_entry[i], .lowest = fills.low_since_entry[i]});
  }
  // Without fills the exit reasons are passed as absent.
  const std::span<const uint8_t> exit_reasons =
      count == 0 ? std::span<const uint8_t>() : std::span<const uint8_t>(fills.exit_reason);
  return kx_analytics::compute_trade_stats(records, exit_reasons,
                                           std::span<const kx_analytics::PriceExtremes>(extremes));
}

kx_common::Result<RunMetrics> compute_run_metrics(const SimulationResult& simulation,
                                                  const AlignedBars& aligned,
                                                  std::span<const SymbolId> symbols,
                                                  const BacktestConfig& config,
                                                  double bar_seconds) {
  // Both spans only borrow from `simulation` and `aligned`, while the returned RunMetrics owns its
  // daily returns.
  const std::span<const double> equity = simulation.equity_history;
  const std::span<const int64_t> timestamps = aligned.timestamps;
  // An error here returns at once, before any benchmark or trade work is done.
  KX_ASSIGN_OR_RETURN(kx_analytics::PerformanceMetrics metrics,
                      kx_analytics::compute_performance_metrics_with_rf(
                          equity, timestamps, bar_seconds, config.trading_days_per_year,
                          config.risk_free_rate));

  // The benchmark weights only the symbols whose closes were found, and it is given the same
  // timestamps as the equity so that both series refer to one grid.
  const std::vector<double> benchmark = kx_analytics::equal_weight_benchmark_returns(
      benchmark_closes(aligned.bars, symbols), timestamps);
  // The regression's strategy returns and the result's daily returns are the same series.
  std::vector<double> daily_returns =
      equity_returns(kx_analytics::resample_daily_last(equity, timestamps));
  const kx_analytics::AlphaBeta regression =
      kx_analytics::regress_alpha_beta(daily_returns, benchmark, config.trading_days_per_year);
  // These three and trade_stats are assigned after the base metrics call, so they replace whatever
  // it left in those fields.
  metrics.alpha = regression.alpha;
  metrics.beta = regression.beta;
  metrics.tstat_alpha = regression.tstat_alpha;
  metrics.trade_stats = fill_trade_stats(simulation.fills);
  // daily_returns is moved out only here, since the regression above still reads it.
  return RunMetrics{std::move(metrics), std::move(daily_returns)};
}

}  // namespace kx_core

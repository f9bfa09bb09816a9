#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kx_analytics/trade_stats.h"
#include "kx_common/result.h"

namespace kx_analytics {

// Performance figures of one equity curve, all fractions. The period returns behind the "day"
// figures are daily when the curve spans two or more UTC days, per bar otherwise. Field order is
// the key order of its JSON form.
struct PerformanceMetrics {
  double total_return = 0.0;
  double cagr = 0.0;
  double volatility = 0.0;
  double sharpe = 0.0;
  double sortino = 0.0;
  double calmar = 0.0;
  double max_drawdown = 0.0;  // <= 0
  double skewness = 0.0;
  double kurtosis = 0.0;  // excess
  double tail_ratio = 0.0;
  double omega_ratio = 0.0;
  double ulcer_index = 0.0;
  double best_day = 0.0;
  double worst_day = 0.0;
  double avg_daily_return = 0.0;
  double pct_positive_days = 0.0;
  double max_drawdown_duration_days = 0.0;
  double tstat_sharpe = 0.0;
  // Regression on the benchmark; the caller fills these.
  double alpha = 0.0;
  double beta = 0.0;
  double tstat_alpha = 0.0;
  std::optional<TradeStats> trade_stats;  // attached by the caller

  bool operator==(const PerformanceMetrics&) const = default;
};

// Metrics of `equity` (one value per bar, stamped by `timestamps`). `bar_seconds` is the bar
// length (below 1 or NaN counts as 1); `risk_free_rate` is annual.
kx_common::Result<PerformanceMetrics> compute_performance_metrics_with_rf(
    std::span<const double> equity, std::span<const int64_t> timestamps, double bar_seconds,
    double trading_days_per_year, double risk_free_rate);

}  // namespace kx_analytics

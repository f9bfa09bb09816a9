#pragma once

#include <array>
#include <string_view>

#include "kx_analytics/performance_metrics.h"
#include "kx_common/result.h"

namespace kx_research {

// The figures a research tool can rank or tabulate, in the record's field order.
inline constexpr std::array<std::string_view, 17> kMetricNames = {
    "total_return", "cagr",      "volatility", "sharpe",      "sortino",  "calmar",
    "max_drawdown", "skewness",  "kurtosis",   "tail_ratio",  "omega_ratio",
    "ulcer_index",  "best_day",  "worst_day",  "avg_daily_return", "pct_positive_days",
    "max_drawdown_duration_days"};

// The named figure of `metrics`, unchanged (NaN and infinity pass through). A name outside
// kMetricNames (the match is exact, byte for byte) logs a warning and reads as 0.0.
double metric_by_name(const kx_analytics::PerformanceMetrics& metrics, std::string_view name);

// The Strategy error "{tool}: unknown metric '{name}'; ..." listing the known names, for a name
// outside kMetricNames. The tools check before loading anything, so a misspelt name is not
// answered by a table of zeros.
kx_common::Status check_metric_name(std::string_view tool, std::string_view name);

}  // namespace kx_research

#include "kx_analytics/performance_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kx_analytics/elapsed.h"
#include "kx_analytics/nan_aware.h"
#include "kx_analytics/order_statistics.h"
#include "kx_analytics/returns.h"
#include "kx_common/branchless.h"
#include "kx_common/float_list.h"
#include "kx_common/log.h"
#include "kx_common/numbers.h"

namespace kx_analytics {

namespace {

using kx_common::DataError;
using kx_common::Result;

constexpr std::string_view kTarget = "kx_analytics::metrics";
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Deepest drawdown and ulcer index share one walk of the running peak over the per-bar curve.
// Block by block the peaks come first, then both divisions for every row in a loop that
// vectorises, then the sums in row order.
void fill_drawdowns(std::span<const double> equity, PerformanceMetrics& metrics) {
  constexpr size_t kBlock = 1024;
  double peaks[kBlock];
  double ratios[kBlock];
  double drawdowns[kBlock];
  double peak = equity.front();
  double deepest = 0.0;
  double squared_sum = 0.0;
  size_t counted = 0;
  for (size_t start = 0; start < equity.size(); start += kBlock) {
    const size_t rows = std::min(kBlock, equity.size() - start);
    const double* values = equity.data() + start;
    for (size_t k = 0; k < rows; ++k) {
      peak = max_ignoring_nan(peak, values[k]);
      peaks[k] = peak;
    }
    for (size_t k = 0; k < rows; ++k) {
      ratios[k] = values[k] / peaks[k] - 1.0;
      drawdowns[k] = (values[k] - peaks[k]) / peaks[k];
    }
    for (size_t k = 0; k < rows; ++k) {
      if (peaks[k] != 0.0) deepest = min_ignoring_nan(deepest, ratios[k]);
      if (peaks[k] > 0.0) {
        squared_sum += drawdowns[k] * drawdowns[k];
        ++counted;
      }
    }
  }
  metrics.max_drawdown = deepest;
  if (equity.size() > 1 && counted > 0) {
    metrics.ulcer_index = std::sqrt(squared_sum / static_cast<double>(counted));
  }
}

// Longest stretch between new equity highs (an equal value is a new high), in days.
double max_drawdown_duration_days(std::span<const double> equity,
                                  std::span<const int64_t> timestamps) {
  if (equity.size() == 1) return 0.0;
  double peak_value = equity.front();
  int64_t peak_time = timestamps.front();
  int64_t longest = 0;
  for (size_t i = 0; i < equity.size(); ++i) {
    if (equity[i] >= peak_value) {
      if (timestamps[i] != peak_time) {
        longest = std::max(longest, saturating_elapsed(peak_time, timestamps[i]));
      }
      peak_time = timestamps[i];
      peak_value = equity[i];
    }
  }
  longest = std::max(longest, saturating_elapsed(peak_time, timestamps.back()));
  return static_cast<double>(longest) / static_cast<double>(kNanosPerDay);
}

// |95th / 5th percentile| with nearest-index percentiles, from 20 returns up.
double tail_ratio(std::span<const double> returns) {
  const size_t count = returns.size();
  if (count < 20) return 0.0;
  const auto index_at = [count](double fraction) {
    return std::min<size_t>(kx_common::saturating_u64(fraction * static_cast<double>(count)),
                            count - 1);
  };
  const auto [p5, p95] = order_statistics(returns, index_at(0.05), index_at(0.95));
  if (p5 != 0.0) return std::abs(p95 / p5);
  return p95 != 0.0 && !std::isnan(p95) ? kInfinity : 0.0;
}

// Every figure of the period returns r, annualised with `periods_per_year` where it applies.
void fill_return_figures(std::span<const double> returns, double periods_per_year,
                         double risk_free_rate, PerformanceMetrics& metrics) {
  const size_t m = returns.size();
  const double count = static_cast<double>(m);
  double sum = 0.0;
  double gains = 0.0;
  double losses = 0.0;
  double best = -kInfinity;
  double worst = kInfinity;
  size_t positive = 0;
  size_t negative = 0;
  double negative_sum = 0.0;
  // The sign of a return is a coin toss, so the sums take it without a branch: adding +0 to a
  // sum that started at +0 leaves it as it was.
  for (double r : returns) {
    sum += r;
    const bool up = r > 0.0;
    const bool down = r < 0.0;
    gains += kx_common::branchless_select(up, r, 0.0);
    losses += kx_common::branchless_select(up, 0.0, -r);  // zero and NaN returns land here too
    positive += up;
    negative += down;
    negative_sum += kx_common::branchless_select(down, r, 0.0);
    best = max_ignoring_nan(best, r);
    worst = min_ignoring_nan(worst, r);
  }
  const double mean = m > 0 ? sum / count : 0.0;
  const double negative_mean = negative > 0 ? negative_sum / static_cast<double>(negative) : 0.0;

  double m2_sum = 0.0;
  double m3_sum = 0.0;
  double m4_sum = 0.0;
  double negative_squares = 0.0;
  for (double r : returns) {
    const double deviation = r - mean;
    const double squared = deviation * deviation;
    m2_sum += squared;
    m3_sum += squared * deviation;
    m4_sum += squared * squared;
    const double below = r - negative_mean;
    negative_squares += kx_common::branchless_select(r < 0.0, below * below, 0.0);
  }

  const double root_periods = std::sqrt(periods_per_year);
  metrics.volatility = m > 1 ? root_periods * std::sqrt(m2_sum / (count - 1.0)) : 0.0;
  const double excess = mean * periods_per_year - risk_free_rate;
  metrics.sharpe = metrics.volatility != 0.0 ? excess / metrics.volatility : 0.0;
  // Spread of the losing returns around their own mean.
  const double downside =
      negative > 1 ? root_periods * std::sqrt(negative_squares / static_cast<double>(negative - 1))
                   : 0.0;
  metrics.sortino = downside != 0.0 ? excess / downside : 0.0;

  if (m > 0) {
    const double m2 = m2_sum / count;
    const double m3 = m3_sum / count;
    const double m4 = m4_sum / count;
    if (m >= 3 && m2 != 0.0) {
      const double deviation = std::sqrt(m2);
      metrics.skewness = m3 / (deviation * deviation * deviation);
    }
    if (m >= 4 && m2 != 0.0) metrics.kurtosis = m4 / (m2 * m2) - 3.0;
    if (losses != 0.0) {
      metrics.omega_ratio = gains / losses;
    } else {
      metrics.omega_ratio = gains > 0.0 ? kInfinity : 0.0;
    }
    metrics.pct_positive_days = static_cast<double>(positive) / count;
  }
  metrics.tail_ratio = tail_ratio(returns);
  metrics.best_day = std::isinf(best) ? 0.0 : best;
  metrics.worst_day = std::isinf(worst) ? 0.0 : worst;
  metrics.avg_daily_return = mean;
}

}  // namespace

Result<PerformanceMetrics> compute_performance_metrics_with_rf(std::span<const double> equity,
                                                               std::span<const int64_t> timestamps,
                                                               double bar_seconds,
                                                               double trading_days_per_year,
                                                               double risk_free_rate) {
  kx_common::log::Span span(kx_common::log::Level::Debug, kTarget,
                            "compute_performance_metrics_with_rf");
  auto entered = span.enter();

  const size_t n = equity.size();
  if (n == 0) return DataError::data("cannot compute metrics from empty equity curve");
  if (timestamps.size() != n) {
    return DataError::data("equity and timestamps must have the same length");
  }
  const double initial = equity.front();
  const double final_value = equity.back();
  if (initial <= 0.0 || final_value <= 0.0) {
    std::string text = "equity values must be > 0, got initial=";
    kx_common::append_f64_display(text, initial);
    text += ", final=";
    kx_common::append_f64_display(text, final_value);
    return DataError::data(std::move(text));
  }

  PerformanceMetrics metrics;
  fill_drawdowns(equity, metrics);

  const double bars_per_year = 86400.0 * trading_days_per_year / max_ignoring_nan(bar_seconds, 1.0);
  const double periods = static_cast<double>(std::max<size_t>(n - 1, 1));
  const double growth = final_value / initial;
  metrics.total_return = growth - 1.0;
  // The exponent comes from the bar count even when the period returns are daily.
  metrics.cagr = std::pow(growth, bars_per_year / periods) - 1.0;
  metrics.calmar =
      metrics.max_drawdown != 0.0 ? metrics.cagr / std::abs(metrics.max_drawdown) : 0.0;
  metrics.max_drawdown_duration_days = max_drawdown_duration_days(equity, timestamps);

  {
    const std::vector<double> daily = resample_daily_last(equity, timestamps);
    const bool use_daily = daily.size() > 1;
    const std::span<const double> values = use_daily ? std::span<const double>(daily) : equity;
    // Per-bar returns are as long as the curve: a pooled list spares the page faults.
    kx_common::FloatList returns(values.size() > 1 ? values.size() - 1 : 0);
    simple_returns_into(values, returns);
    fill_return_figures(returns, use_daily ? trading_days_per_year : bars_per_year, risk_free_rate,
                        metrics);
  }
  metrics.tstat_sharpe = metrics.sharpe * std::sqrt(periods / bars_per_year);
  return metrics;
}

}  // namespace kx_analytics

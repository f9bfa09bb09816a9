#include "kx_analytics/performance_metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kx_analytics/elapsed.h"
#include "kx_analytics/nan_aware.h"
#include "kx_analytics/order_statistics.h"
#include "kx_analytics/returns.h"
#include "kx_analytics/utc_day.h"
#include "kx_common/branchless.h"
#include "kx_common/float_list.h"
#include "kx_common/log.h"
#include "kx_common/numbers.h"
#include "kx_common/vector_clones.h"

namespace kx_analytics {

namespace {

using kx_common::DataError;
using kx_common::Result;

constexpr std::string_view kTarget = "kx_analytics::metrics";
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Rows per block: the block's peaks, quotients and returns stay in the first-level cache.
constexpr size_t kBlock = 1024;

// The per-row terms of the sums are computed a block at a time in loops that vectorise (each
// lane is one row, each term the row's own formula); the sums then add them in row order, as
// they would add the terms computed in place. Counts are integers and need no order.

// Where the peak is 0 the ratio is NaN, which the NaN-skipping minimum passes over; where it is
// not above 0 the squared drawdown is +0, which leaves the sum as it was.
KX_VECTOR_CLONES
size_t drawdown_terms(const double* values, const double* peaks, size_t rows, double* ratios,
                      double* squares) {
  size_t counted = 0;
  for (size_t k = 0; k < rows; ++k) {
    const double peak = peaks[k];
    ratios[k] = kx_common::branchless_select(peak != 0.0, values[k] / peak - 1.0,
                                             std::numeric_limits<double>::quiet_NaN());
    const double drawdown = (values[k] - peak) / peak;
    squares[k] = kx_common::branchless_select(peak > 0.0, drawdown * drawdown, 0.0);
    counted += peak > 0.0;
  }
  return counted;
}

// The sign of a return is a coin toss, so the sums take it without a branch: adding +0 to a sum
// that started at +0 leaves it as it was.
struct SignCounts {
  size_t positive = 0;
  size_t negative = 0;
};

KX_VECTOR_CLONES
SignCounts return_terms(const double* returns, size_t rows, double* gains, double* losses,
                        double* negatives) {
  size_t up_count = 0;
  size_t down_count = 0;
  for (size_t k = 0; k < rows; ++k) {
    const double r = returns[k];
    const bool up = r > 0.0;
    const bool down = r < 0.0;
    gains[k] = kx_common::branchless_select(up, r, 0.0);
    losses[k] = kx_common::branchless_select(up, 0.0, -r);  // zero and NaN returns land here too
    negatives[k] = kx_common::branchless_select(down, r, 0.0);
    up_count += up;
    down_count += down;
  }
  return {up_count, down_count};
}

KX_VECTOR_CLONES
void spread_terms(const double* returns, size_t rows, double mean, double negative_mean,
                  double* squares, double* cubes, double* fourths, double* below_squares) {
  for (size_t k = 0; k < rows; ++k) {
    const double r = returns[k];
    const double deviation = r - mean;
    const double squared = deviation * deviation;
    squares[k] = squared;
    cubes[k] = squared * deviation;
    fourths[k] = squared * squared;
    const double below = r - negative_mean;
    below_squares[k] = kx_common::branchless_select(r < 0.0, below * below, 0.0);
  }
}

// Deepest drawdown and ulcer index, from one walk of the running peak over the per-bar curve.
struct Drawdowns {
  double peak;
  double deepest = 0.0;
  double squared_sum = 0.0;
  size_t counted = 0;

  explicit Drawdowns(double initial) : peak(initial) {}
};

// The sums of the returns that need no mean.
struct ReturnSums {
  double sum = 0.0;
  double gains = 0.0;
  double losses = 0.0;
  double best = -kInfinity;
  double worst = kInfinity;
  size_t positive = 0;
  size_t negative = 0;
  double negative_sum = 0.0;
};

// The sums around the mean of all returns and around the mean of the losing ones.
struct SpreadSums {
  double mean;
  double negative_mean;
  double m2_sum = 0.0;
  double m3_sum = 0.0;
  double m4_sum = 0.0;
  double negative_squares = 0.0;
};

// One block's rows and the terms of their sums.
struct Block {
  double peaks[kBlock];
  double ratios[kBlock];
  double squares[kBlock];
  double returns[kBlock];
  double gains[kBlock];
  double losses[kBlock];
  double negatives[kBlock];

  // The returns of values[0 .. rows] and their terms. The sums are taken by value: a sum whose
  // address reached another function would live in memory rather than in a register.
  void return_rows(const double* values, size_t rows, ReturnSums& sums) {
    simple_returns_into({values, rows + 1}, {returns, kBlock});
    const SignCounts signs = return_terms(returns, rows, gains, losses, negatives);
    sums.positive += signs.positive;
    sums.negative += signs.negative;
  }
  void add_return(size_t k, ReturnSums& sums, uint32_t* counts) const {
    const double r = returns[k];
    sums.sum += r;
    sums.gains += gains[k];
    sums.losses += losses[k];
    sums.negative_sum += negatives[k];
    sums.best = max_ignoring_nan(sums.best, r);
    sums.worst = min_ignoring_nan(sums.worst, r);
    if (counts != nullptr) ++counts[TwoRanks::bucket_of(r)];
  }
  void add_drawdown(size_t k, Drawdowns& drawdowns) const {
    drawdowns.deepest = min_ignoring_nan(drawdowns.deepest, ratios[k]);
    drawdowns.squared_sum += squares[k];
  }
};

// Whether every one of `rows` stamps lies within `day`, without a division per row: one unsigned
// comparison of the distance from the low bound.
KX_VECTOR_CLONES
bool within_day(const UtcDayBounds& day, const int64_t* stamps, size_t rows) {
  const uint64_t low = static_cast<uint64_t>(day.low);
  const uint64_t width = day.width();
  uint64_t outside = 0;
  for (size_t k = 0; k < rows; ++k) outside |= (static_cast<uint64_t>(stamps[k]) - low) > width;
  return outside == 0;
}

// Longest stretch between new equity highs (an equal value is a new high; NaN never is).
struct HighStretch {
  double value;
  int64_t time;
  int64_t longest = 0;

  void add(double v, int64_t stamp) {
    if (v >= value) {
      if (stamp != time) longest = std::max(longest, saturating_elapsed(time, stamp));
      time = stamp;
      value = v;
    }
  }
  double days(int64_t last_stamp) const {
    const int64_t stretch = std::max(longest, saturating_elapsed(time, last_stamp));
    return static_cast<double>(stretch) / static_cast<double>(kNanosPerDay);
  }
};

// The first walk over the per-bar curve, block by block: drawdowns and the longest stretch
// between highs always; the per-bar returns' sums (and the counts behind their percentiles,
// with `ranks`) while every timestamp so far lies within the first one's UTC day. Returns
// whether all of them did, that is whether `sums` and `ranks` hold the per-bar figures. The
// returns are computed per block rather than kept.
bool first_curve_walk(std::span<const double> curve, std::span<const int64_t> timestamps,
                      Drawdowns& drawdowns, HighStretch& stretch, ReturnSums& sums,
                      TwoRanks* ranks) {
  // The running figures live in locals, which stay in registers across the rows.
  Drawdowns drawn = drawdowns;
  HighStretch high = stretch;
  ReturnSums summed = sums;
  uint32_t* const counts = ranks != nullptr ? ranks->counts() : nullptr;
  const UtcDayBounds day(timestamps.front());
  bool one_day = true;
  const size_t n = curve.size();
  Block block;
  for (size_t start = 0; start < n; start += kBlock) {
    const size_t rows = std::min(kBlock, n - start);
    const double* values = curve.data() + start;
    const int64_t* stamps = timestamps.data() + start;
    one_day = one_day && within_day(day, stamps, rows);
    for (size_t k = 0; k < rows; ++k) {
      drawn.peak = max_ignoring_nan(drawn.peak, values[k]);
      block.peaks[k] = drawn.peak;
      high.add(values[k], stamps[k]);
    }
    drawn.counted += drawdown_terms(values, block.peaks, rows, block.ratios, block.squares);
    // Return i needs value i + 1: the last block has one fewer.
    const size_t return_rows = std::min(rows, n - 1 - start);
    if (one_day) {
      block.return_rows(values, return_rows, summed);
      for (size_t k = 0; k < return_rows; ++k) {
        block.add_drawdown(k, drawn);
        block.add_return(k, summed, counts);
      }
    } else {
      for (size_t k = 0; k < return_rows; ++k) block.add_drawdown(k, drawn);
    }
    if (return_rows < rows) block.add_drawdown(rows - 1, drawn);
  }
  drawdowns = drawn;
  stretch = high;
  sums = summed;
  return one_day;
}

// The first walk over the returns of `values` alone (the daily values).
void first_return_walk(std::span<const double> values, ReturnSums& sums, TwoRanks* ranks) {
  ReturnSums summed = sums;
  uint32_t* const counts = ranks != nullptr ? ranks->counts() : nullptr;
  const size_t n = values.size();
  Block block;
  for (size_t start = 0; start + 1 < n; start += kBlock) {
    const size_t return_rows = std::min(kBlock, n - 1 - start);
    block.return_rows(values.data() + start, return_rows, summed);
    for (size_t k = 0; k < return_rows; ++k) block.add_return(k, summed, counts);
  }
  sums = summed;
}

// The second walk over the returns of `values`, with the means from the first.
void second_walk(std::span<const double> values, SpreadSums& spread, TwoRanks* ranks) {
  SpreadSums summed = spread;
  const size_t n = values.size();
  double returns[kBlock];
  double squares[kBlock];
  double cubes[kBlock];
  double fourths[kBlock];
  double below_squares[kBlock];
  for (size_t start = 0; start + 1 < n; start += kBlock) {
    const size_t return_rows = std::min(kBlock, n - 1 - start);
    simple_returns_into({values.data() + start, return_rows + 1}, {returns, kBlock});
    spread_terms(returns, return_rows, summed.mean, summed.negative_mean, squares, cubes, fourths,
                 below_squares);
    for (size_t k = 0; k < return_rows; ++k) {
      summed.m2_sum += squares[k];
      summed.m3_sum += cubes[k];
      summed.m4_sum += fourths[k];
      summed.negative_squares += below_squares[k];
    }
    if (ranks != nullptr) {
      for (size_t k = 0; k < return_rows; ++k) ranks->collect(returns[k]);
    }
  }
  spread = summed;
}

// Ranks of the 5th and 95th percentiles, nearest index, among `count` returns.
std::pair<size_t, size_t> percentile_ranks(size_t count) {
  const auto index_at = [count](double fraction) {
    return std::min<size_t>(kx_common::saturating_u64(fraction * static_cast<double>(count)),
                            count - 1);
  };
  return {index_at(0.05), index_at(0.95)};
}

// |95th / 5th percentile|, from 20 returns up.
double tail_ratio(double p5, double p95) {
  if (p5 != 0.0) return std::abs(p95 / p5);
  return p95 != 0.0 && !std::isnan(p95) ? kInfinity : 0.0;
}

// The ranks of the percentiles among the m returns of `m + 1` values, when their counts fit.
std::optional<TwoRanks> percentile_selection(size_t m) {
  if (m < 20 || m > TwoRanks::kMaxValues) return std::nullopt;
  const auto [low_rank, high_rank] = percentile_ranks(m);
  return TwoRanks(low_rank, high_rank);
}

// Every figure of the period returns of `values`, annualised with `periods_per_year` where it
// applies, from the first walk's `sums` and `ranks` (made by percentile_selection): the second
// walk follows here.
void fill_return_figures(std::span<const double> values, double periods_per_year,
                         double risk_free_rate, const ReturnSums& sums,
                         std::optional<TwoRanks>& ranks, PerformanceMetrics& metrics) {
  const size_t m = values.size() > 1 ? values.size() - 1 : 0;
  const double count = static_cast<double>(m);
  const double mean = m > 0 ? sums.sum / count : 0.0;
  const double negative_mean =
      sums.negative > 0 ? sums.negative_sum / static_cast<double>(sums.negative) : 0.0;

  SpreadSums spread{mean, negative_mean};
  if (ranks) ranks->start_collecting();
  second_walk(values, spread, ranks ? &*ranks : nullptr);

  const double root_periods = std::sqrt(periods_per_year);
  metrics.volatility = m > 1 ? root_periods * std::sqrt(spread.m2_sum / (count - 1.0)) : 0.0;
  const double excess = mean * periods_per_year - risk_free_rate;
  metrics.sharpe = metrics.volatility != 0.0 ? excess / metrics.volatility : 0.0;
  // Spread of the losing returns around their own mean.
  const double downside =
      sums.negative > 1
          ? root_periods *
                std::sqrt(spread.negative_squares / static_cast<double>(sums.negative - 1))
          : 0.0;
  metrics.sortino = downside != 0.0 ? excess / downside : 0.0;

  if (m > 0) {
    const double m2 = spread.m2_sum / count;
    const double m3 = spread.m3_sum / count;
    const double m4 = spread.m4_sum / count;
    if (m >= 3 && m2 != 0.0) {
      const double deviation = std::sqrt(m2);
      metrics.skewness = m3 / (deviation * deviation * deviation);
    }
    if (m >= 4 && m2 != 0.0) metrics.kurtosis = m4 / (m2 * m2) - 3.0;
    if (sums.losses != 0.0) {
      metrics.omega_ratio = sums.gains / sums.losses;
    } else {
      metrics.omega_ratio = sums.gains > 0.0 ? kInfinity : 0.0;
    }
    metrics.pct_positive_days = static_cast<double>(sums.positive) / count;
  }
  if (ranks) {
    const auto [p5, p95] = ranks->ranks();
    metrics.tail_ratio = tail_ratio(p5, p95);
  } else if (m >= 20) {
    // Too many returns for the bucket counts: the selection sorts a copy of them.
    kx_common::FloatList returns(m);
    simple_returns_into(values, returns);
    const auto [low_rank, high_rank] = percentile_ranks(m);
    const auto [p5, p95] = order_statistics(returns, low_rank, high_rank);
    metrics.tail_ratio = tail_ratio(p5, p95);
  }
  metrics.best_day = std::isinf(sums.best) ? 0.0 : sums.best;
  metrics.worst_day = std::isinf(sums.worst) ? 0.0 : sums.worst;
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
  const double bars_per_year = 86400.0 * trading_days_per_year / max_ignoring_nan(bar_seconds, 1.0);
  const double periods = static_cast<double>(std::max<size_t>(n - 1, 1));
  const double growth = final_value / initial;
  metrics.total_return = growth - 1.0;
  // The exponent comes from the bar count even when the period returns are daily.
  metrics.cagr = std::pow(growth, bars_per_year / periods) - 1.0;

  // Within one UTC day the returns are per bar, and their first walk is the curve's own walk;
  // no list of returns is kept.
  Drawdowns drawdowns(initial);
  HighStretch stretch{initial, timestamps.front()};
  ReturnSums sums;
  std::optional<TwoRanks> ranks = percentile_selection(n - 1);
  if (first_curve_walk(equity, timestamps, drawdowns, stretch, sums, ranks ? &*ranks : nullptr)) {
    fill_return_figures(equity, bars_per_year, risk_free_rate, sums, ranks, metrics);
  } else {
    const std::vector<double> daily = resample_daily_last(equity, timestamps);
    ReturnSums daily_sums;
    std::optional<TwoRanks> daily_ranks = percentile_selection(daily.size() - 1);
    first_return_walk(daily, daily_sums, daily_ranks ? &*daily_ranks : nullptr);
    fill_return_figures(daily, trading_days_per_year, risk_free_rate, daily_sums, daily_ranks,
                        metrics);
  }
  metrics.max_drawdown = drawdowns.deepest;
  if (n > 1 && drawdowns.counted > 0) {
    metrics.ulcer_index =
        std::sqrt(drawdowns.squared_sum / static_cast<double>(drawdowns.counted));
  }
  metrics.calmar =
      metrics.max_drawdown != 0.0 ? metrics.cagr / std::abs(metrics.max_drawdown) : 0.0;
  metrics.max_drawdown_duration_days = n > 1 ? stretch.days(timestamps.back()) : 0.0;
  metrics.tstat_sharpe = metrics.sharpe * std::sqrt(periods / bars_per_year);
  return metrics;
}

}  // namespace kx_analytics

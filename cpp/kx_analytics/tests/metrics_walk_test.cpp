// The metrics computed in blocks, with the returns never stored, give exactly the figures of the
// plain row-by-row formulas: one loop per figure over a stored list of returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "kx_analytics/elapsed.h"
#include "kx_analytics/nan_aware.h"
#include "kx_analytics/performance_metrics.h"
#include "kx_analytics/returns.h"
#include "kx_common/branchless.h"
#include "kx_common/numbers.h"

namespace kx_analytics {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int64_t kDay = kNanosPerDay;

// From a sorted copy with every NaN last.
double tail_of(std::vector<double> r) {
  const size_t m = r.size();
  // With fewer than 20 returns the ratio is defined as 0.
  if (m < 20) return 0.0;
  // Ordering NaN after every number keeps the comparison a strict weak ordering, which the sort
  // requires; a plain a < b would break it once a NaN appears.
  std::stable_sort(r.begin(), r.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    return std::isnan(b) || a < b;
  });
  const auto at = [&](double fraction) {
    // With 20 returns the fractions 0.05 and 0.95 pick positions 1 and 19; the cap keeps the index
    // inside the list.
    return r[std::min<size_t>(kx_common::saturating_u64(fraction * static_cast<double>(m)), m - 1)];
  };
  const double p5 = at(0.05);
  const double p95 = at(0.95);
  if (p5 != 0.0) return std::abs(p95 / p5);
  // A zero fifth percentile leaves no divisor: the ratio is infinite when the upper tail is
  // nonzero, and 0 when that is zero or NaN.
  return p95 != 0.0 && !std::isnan(p95) ? kInf : 0.0;
}

// The reference for the comparison, needing at least one value and a stamp per value. Results are
// compared bit for bit, so even an algebraically equal rewrite or a different order of summation
// can make the test fail. Alpha, beta and tstat_alpha are not computed here.
PerformanceMetrics plain_metrics(const std::vector<double>& equity,
                                 const std::vector<int64_t>& stamps, double bar_seconds,
                                 double days_per_year, double risk_free) {
  const size_t n = equity.size();
  PerformanceMetrics out;
  double peak = equity[0];
  double squares = 0.0;
  size_t counted = 0;
  for (double v : equity) {
    peak = max_ignoring_nan(peak, v);
    // The drawdown is v / peak - 1 here and (v - peak) / peak for the ulcer index below. The two
    // can round differently, so they are not shared. Their guards differ too: any nonzero peak
    // counts here, only a positive one there.
    if (peak != 0.0) out.max_drawdown = min_ignoring_nan(out.max_drawdown, v / peak - 1.0);
    if (peak > 0.0) {
      const double drawdown = (v - peak) / peak;
      squares += drawdown * drawdown;
      ++counted;
    }
  }
  if (n > 1 && counted > 0) out.ulcer_index = std::sqrt(squares / static_cast<double>(counted));
  // Bars per year: 60-second bars and 252 days give 86400 * 252 / 60 = 362880. Bars shorter than a
  // second count as one second.
  const double bars = 86400.0 * days_per_year / max_ignoring_nan(bar_seconds, 1.0);
  // At least 1, so a single value does not divide by zero in the exponent below.
  const double periods = static_cast<double>(std::max<size_t>(n - 1, 1));
  out.total_return = equity.back() / equity[0] - 1.0;
  out.cagr = std::pow(equity.back() / equity[0], bars / periods) - 1.0;
  out.calmar = out.max_drawdown != 0.0 ? out.cagr / std::abs(out.max_drawdown) : 0.0;
  if (n > 1) {
    double high = equity[0];
    int64_t high_time = stamps[0];
    int64_t longest = 0;
    for (size_t i = 0; i < n; ++i) {
      // The negated test skips NaN rows as well as lower ones. A row equal to the high restarts
      // the clock, so a flat stretch adds no long duration.
      if (!(equity[i] >= high)) continue;
      if (stamps[i] != high_time) {
        longest = std::max(longest, saturating_elapsed(high_time, stamps[i]));
      }
      high_time = stamps[i];
      high = equity[i];
    }
    // A drawdown still open at the end runs to the last stamp: highs at seconds 0 and 10 with the
    // curve ending at 25 give 15 seconds.
    longest = std::max(longest, saturating_elapsed(high_time, stamps.back()));
    out.max_drawdown_duration_days = static_cast<double>(longest) / static_cast<double>(kDay);
  }

  const std::vector<double> daily = resample_daily_last(equity, stamps);
  const std::vector<double>& values = daily.size() > 1 ? daily : equity;
  // The annualising factor must match the returns used: days when there are at least two daily
  // values, otherwise bars.
  const double a = daily.size() > 1 ? days_per_year : bars;
  std::vector<double> r;
  for (size_t i = 0; i + 1 < values.size(); ++i) {
    r.push_back(values[i] == 0.0 ? 0.0 : values[i + 1] / values[i] - 1.0);
  }
  const size_t m = r.size();
  const double count = static_cast<double>(m);
  double sum = 0.0;
  for (double x : r) sum += x;
  const double mean = m > 0 ? sum / count : 0.0;
  double m2 = 0.0, m3 = 0.0, m4 = 0.0;
  for (double x : r) m2 += (x - mean) * (x - mean);
  for (double x : r) m3 += (x - mean) * (x - mean) * (x - mean);
  // The fourth power is a product of two squares; multiplying from left to right could round
  // differently.
  for (double x : r) m4 += (x - mean) * (x - mean) * ((x - mean) * (x - mean));
  // Volatility divides by count - 1, while skewness and kurtosis below divide the same sum by
  // count.
  out.volatility = m > 1 ? std::sqrt(a) * std::sqrt(m2 / (count - 1.0)) : 0.0;
  const double excess = mean * a - risk_free;
  out.sharpe = out.volatility != 0.0 ? excess / out.volatility : 0.0;
  std::vector<double> losing;
  // The downside deviation is taken over the negative returns alone, around their own mean rather
  // than around zero, and needs two of them.
  for (double x : r) {
    if (x < 0.0) losing.push_back(x);
  }
  double losing_sum = 0.0;
  for (double x : losing) losing_sum += x;
  const double losing_mean =
      losing.empty() ? 0.0 : losing_sum / static_cast<double>(losing.size());
  double losing_squares = 0.0;
  for (double x : losing) losing_squares += (x - losing_mean) * (x - losing_mean);
  const double downside =
      losing.size() > 1
          ? std::sqrt(a) * std::sqrt(losing_squares / static_cast<double>(losing.size() - 1))
          : 0.0;
  out.sortino = downside != 0.0 ? excess / downside : 0.0;
  if (m > 0) {
    if (m >= 3 && m2 / count != 0.0) {
      out.skewness = (m3 / count) / (std::sqrt(m2 / count) * std::sqrt(m2 / count) *
                                     std::sqrt(m2 / count));
    }
    if (m >= 4 && m2 / count != 0.0) {
      out.kurtosis = (m4 / count) / ((m2 / count) * (m2 / count)) - 3.0;
    }
    double gains = 0.0, losses = 0.0;
    size_t positive = 0;
    for (double x : r) {
      if (x > 0.0) {
        gains += x;
        ++positive;
      }
      // Through a mask, as the engine adds it: a compiler may turn `losses += -x` into
      // `losses - x`, which gives a NaN return's sign unflipped.
      losses += kx_common::branchless_select(x > 0.0, 0.0, -x);
    }
    // With no losses the ratio is infinite if there were gains and 0 if there were none.
    out.omega_ratio = losses != 0.0 ? gains / losses : (gains > 0.0 ? kInf : 0.0);
    out.pct_positive_days = static_cast<double>(positive) / count;
  }
  out.tail_ratio = tail_of(r);
  double best = -kInf, worst = kInf;
  for (double x : r) {
    best = max_ignoring_nan(best, x);
    worst = min_ignoring_nan(worst, x);
  }
  // Still infinite means that no finite return replaced the starting value, so 0 is reported.
  out.best_day = std::isinf(best) ? 0.0 : best;
  out.worst_day = std::isinf(worst) ? 0.0 : worst;
  out.avg_daily_return = mean;
  // periods / bars is the length of the curve in years.
  out.tstat_sharpe = out.sharpe * std::sqrt(periods / bars);
  return out;
}

// The order gives the number printed on a mismatch, counted from 0: figure 9 is the tail ratio.
std::array<double, 18> figures(const PerformanceMetrics& m) {
  return {m.total_return, m.cagr,         m.volatility,  m.sharpe,      m.sortino,
          m.calmar,       m.max_drawdown, m.skewness,    m.kurtosis,    m.tail_ratio,
          m.omega_ratio,  m.ulcer_index,  m.best_day,    m.worst_day,   m.avg_daily_return,
          m.pct_positive_days, m.max_drawdown_duration_days, m.tstat_sharpe};
}

// A wandering curve with edge values planted at chosen rows.
std::vector<double> curve(size_t n, const std::vector<std::pair<size_t, double>>& planted) {
  std::vector<double> values(n);
  uint64_t state = 12345;
  double level = 100.0;
  for (size_t i = 0; i < n; ++i) {
    // The fixed starting state makes each run identical. The top 53 bits become a fraction in [0,
    // 1), so a step moves the level by at most 1 percent.
    state = state * 6364136223846793005u + 1442695040888963407u;
    level *= 1.0 + (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * 0.02;
    values[i] = level;
  }
  for (const auto& [row, value] : planted) {
    if (row < n) values[row] = value;
  }
  return values;
}

std::vector<int64_t> stamps_from(int64_t first, int64_t step, size_t n) {
  std::vector<int64_t> stamps(n);
  for (size_t i = 0; i < n; ++i) stamps[i] = first + static_cast<int64_t>(i) * step;
  return stamps;
}

struct Case {
  std::string name;
  std::vector<double> equity;
  std::vector<int64_t> stamps;
};

TEST(MetricsWalk, EveryFigureEqualsThePlainFormulasBitForBit) {
  const int64_t second = 1'000'000'000;
  const int64_t noon = 20'000 * kDay + kDay / 2;
  std::vector<Case> cases;
  // Lengths around the block of 1024 rows and the 20 returns of the tail ratio.
  for (size_t n : {1, 2, 3, 20, 21, 22, 1023, 1024, 1025, 1026, 2049, 5000}) {
    // Stamps one second apart from 06:00 stay within one UTC day even for 5000 values, so these
    // cases take the per-bar path.
    cases.push_back({"per bar, " + std::to_string(n) + " values", curve(n, {}),
                     stamps_from(noon - kDay / 4, second, n)});
  }
  // Rows 1023 and 1024 lie on either side of a block boundary and 2047 ends the second block. The
  // adjacent zeros at 300 and 301 test returns with a zero base.
  const std::vector<std::pair<size_t, double>> edges = {
      {5, kNaN}, {300, 0.0}, {301, 0.0}, {302, 50.0}, {700, -0.0}, {1023, kNaN},
      {1024, 1e300}, {1500, kInf}, {1501, 90.0}, {2000, -5.0}, {2047, 5e-324}};
  cases.push_back({"NaN, zeros, infinity, huge and negative values", curve(3000, edges),
                   stamps_from(noon, second, 3000)});
  // Zero returns and no drawdown exercise the guards against dividing by zero.
  cases.push_back({"a curve that never falls", std::vector<double>(1500, 7.0),
                   stamps_from(noon, second, 1500)});
  std::vector<double> peak_zero = curve(1100, {{3, 0.0}});
  // Row 0 holds 1 and rows 1 to 39 hold 0, so the peak stays 1 until the jump at row 40, whose
  // return has a zero base and counts as 0.
  for (size_t i = 0; i < 40; ++i) peak_zero[i] = i == 0 ? 1.0 : 0.0;
  cases.push_back({"a curve at zero for a while", peak_zero, stamps_from(noon, second, 1100)});
  // Day changes: inside the first block, on the last and first rows of blocks, on the last row.
  for (size_t change : {10, 1023, 1024, 2900, 2999}) {
    // Puts row `change` exactly on the midnight that begins day 20,001.
    const int64_t first = 20'001 * kDay - static_cast<int64_t>(change) * second;
    cases.push_back({"the day changes at row " + std::to_string(change), curve(3000, edges),
                     stamps_from(first, second, 3000)});
  }
  // Row 1500 has stamp 0. Truncation toward zero merges the day on each side of it into day 0, so
  // rows 0 to 60 form day -1, rows 61 to 2939 day 0 and the rest day 1.
  cases.push_back({"days around the epoch, negative stamps", curve(3000, {}),
                   stamps_from(-1500 * 60 * second, 60 * second, 3000)});
  cases.push_back({"within day 0 from below zero", curve(2000, {}),
                   stamps_from(-kDay + second, 40 * second, 2000)});
  std::vector<int64_t> recurring = stamps_from(noon, second, 2000);
  // Rows 1200 to 1299 move to the next day, which makes three runs, ending at rows 1199, 1299 and
  // 1999, and so two daily returns.
  for (size_t i = 1200; i < 1300; ++i) recurring[i] += kDay;
  cases.push_back({"a day that recurs", curve(2000, {}), recurring});
  cases.push_back({"stamps out of order within one day", curve(1500, {}),
                   [&] {
                     std::vector<int64_t> stamps = stamps_from(noon, second, 1500);
                     // After the reversal a later high can carry an earlier stamp than the one
                     // before it.
                     std::reverse(stamps.begin() + 500, stamps.begin() + 900);
                     return stamps;
                   }()});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (double bar_seconds : {1.0, 60.0}) {
      const auto metrics =
          compute_performance_metrics_with_rf(c.equity, c.stamps, bar_seconds, 252.0, 0.02);
      ASSERT_TRUE(metrics.ok());
      const std::array<double, 18> actual = figures(*metrics);
      const std::array<double, 18> expected =
          figures(plain_metrics(c.equity, c.stamps, bar_seconds, 252.0, 0.02));
      for (size_t k = 0; k < actual.size(); ++k) {
        // Comparing bits tells 0.0 from -0.0 and lets identical NaNs match, which == would not do.
        EXPECT_EQ(std::bit_cast<uint64_t>(actual[k]), std::bit_cast<uint64_t>(expected[k]))
            << "figure " << k << ": " << actual[k] << " vs " << expected[k];
      }
    }
  }
}

}  // namespace
}  // namespace kx_analytics

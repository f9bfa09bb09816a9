/*
 * Pins down compute_performance_metrics_with_rf through small equity curves whose results can be
 * worked out by hand, through reference fixtures, and through the records it logs. Most tests go
 * through metrics_of, which unwraps the result, and then compare fields directly or by way of
 * kFields, the table that lets a loop reach the numeric fields by name. Timestamps matter as much
 * as equity: their day numbers decide whether returns are taken per day or per bar, while the bar
 * length and days per year set the annualisation.
 */
#include "kx_analytics/performance_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fixture_reader.h"
#include "kx_analytics/returns.h"
#include "kx_common/log.h"

namespace kx_analytics {
namespace {

using testing::expect_relative_near;

constexpr int64_t kDay = kNanosPerDay;
constexpr int64_t kHour = kDay / 24;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Field = double PerformanceMetrics::*;
// Pairs a name with a pointer to member, so one loop can read each field and name it in a failure.
// expect_fields demands zero for listed fields a case leaves out, and the fixture test looks its
// columns up by these names; a field missing from this table is checked by neither loop.
const std::vector<std::pair<std::string, Field>> kFields = {
    {"total_return", &PerformanceMetrics::total_return},
    {"cagr", &PerformanceMetrics::cagr},
    {"volatility", &PerformanceMetrics::volatility},
    {"sharpe", &PerformanceMetrics::sharpe},
    {"sortino", &PerformanceMetrics::sortino},
    {"calmar", &PerformanceMetrics::calmar},
    {"max_drawdown", &PerformanceMetrics::max_drawdown},
    {"skewness", &PerformanceMetrics::skewness},
    {"kurtosis", &PerformanceMetrics::kurtosis},
    {"tail_ratio", &PerformanceMetrics::tail_ratio},
    {"omega_ratio", &PerformanceMetrics::omega_ratio},
    {"ulcer_index", &PerformanceMetrics::ulcer_index},
    {"best_day", &PerformanceMetrics::best_day},
    {"worst_day", &PerformanceMetrics::worst_day},
    {"avg_daily_return", &PerformanceMetrics::avg_daily_return},
    {"pct_positive_days", &PerformanceMetrics::pct_positive_days},
    {"max_drawdown_duration_days", &PerformanceMetrics::max_drawdown_duration_days},
    {"tstat_sharpe", &PerformanceMetrics::tstat_sharpe},
    {"alpha", &PerformanceMetrics::alpha},
    {"beta", &PerformanceMetrics::beta},
    {"tstat_alpha", &PerformanceMetrics::tstat_alpha},
};

// One stamp per day number starting at 0, so with these stamps daily resampling keeps each bar and
// the daily returns are the per-bar returns.
std::vector<int64_t> days(size_t count) {
  std::vector<int64_t> stamps(count);
  for (size_t i = 0; i < count; ++i) stamps[i] = static_cast<int64_t>(i) * kDay;
  return stamps;
}

// A refused curve is recorded as a failure and yields default metrics, so the caller carries on
// without reading the value of a failed result.
PerformanceMetrics metrics_of(const std::vector<double>& equity,
                              const std::vector<int64_t>& timestamps, double bar_seconds,
                              double days_per_year, double risk_free) {
  auto result = compute_performance_metrics_with_rf(equity, timestamps, bar_seconds, days_per_year,
                                                    risk_free);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().display());
  return result.ok() ? *result : PerformanceMetrics{};
}

// Listed fields to within 1e-12 relative (infinities exactly); every other field exactly 0.
void expect_fields(const PerformanceMetrics& metrics, const std::map<std::string, double>& listed) {
  for (const auto& [name, field] : kFields) {
    const double actual = metrics.*field;
    const auto found = listed.find(name);
    const double expected = found == listed.end() ? 0.0 : found->second;
    // Infinity needs the exact branch because the difference of two equal infinities is NaN, which
    // no tolerance accepts. For an expected zero the relative tolerance would itself be zero.
    if (std::isinf(expected) || expected == 0.0) {
      EXPECT_EQ(actual, expected) << name;
    } else {
      EXPECT_NEAR(actual, expected, 1e-12 * std::abs(expected)) << name;
    }
  }
  EXPECT_FALSE(metrics.trade_stats.has_value());
}

TEST(PerformanceMetrics, DegenerateCurves) {
  struct Case {
    const char* what;
    std::vector<double> equity;
    double days_per_year;
    std::map<std::string, double> expected;
  };
  // With 3 days per year, three daily returns make exactly one year, so the growth exponent is 1
  // and cagr equals total_return: 800 / 100 - 1 = 7. In the losing curve the drawdowns are 0,
  // -0.5, -0.75 and -0.875; the ulcer index averages their squares over all four points, including
  // the zero at the peak. Calmar is -0.875 / 0.875 = -1. Sharpe stays 0 in each case even with a
  // risk-free rate of 0.02, since returns without spread have no volatility to divide by.
  const std::vector<Case> cases = {
      {"one point", {100.0}, 365.25, {}},
      // Every equal value is a new high, so the longest stretch is one step.
      {"flat curve", {100, 100, 100, 100}, 365.25, {{"max_drawdown_duration_days", 1.0}}},
      {"all gains",
       {100, 200, 400, 800},
       3.0,
       {{"total_return", 7.0},
        {"cagr", 7.0},
        {"omega_ratio", kInf},
        {"best_day", 1.0},
        {"worst_day", 1.0},
        {"avg_daily_return", 1.0},
        {"pct_positive_days", 1.0},
        {"max_drawdown_duration_days", 1.0}}},
      // Identical losses have no spread, so neither ratio is defined.
      {"all losses",
       {800, 400, 200, 100},
       3.0,
       {{"total_return", -0.875},
        {"cagr", -0.875},
        {"calmar", -1.0},
        {"max_drawdown", -0.875},
        {"ulcer_index", std::sqrt((0.25 + 0.5625 + 0.765625) / 4.0)},
        {"best_day", -0.5},
        {"worst_day", -0.5},
        {"avg_daily_return", -0.5},
        {"max_drawdown_duration_days", 3.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_fields(metrics_of(c.equity, days(c.equity.size()), 86400.0, c.days_per_year, 0.02),
                  c.expected);
  }
}

TEST(PerformanceMetrics, RefusesBadCurves) {
  struct Case {
    std::vector<double> equity;
    std::vector<int64_t> timestamps;
    const char* message;
  };
  // The order of the checks shows in the messages: an empty curve with one timestamp is reported
  // as empty, not as a length mismatch. The value check names the first and last equity, which are
  // the same element for a single point, so -5 appears twice.
  const std::vector<Case> cases = {
      {{}, {}, "data error: cannot compute metrics from empty equity curve"},
      {{}, {1}, "data error: cannot compute metrics from empty equity curve"},
      {{1, 2}, {1}, "data error: equity and timestamps must have the same length"},
      {{0, 2}, {1, 2}, "data error: equity values must be > 0, got initial=0, final=2"},
      {{100, -0.5}, {1, 2}, "data error: equity values must be > 0, got initial=100, final=-0.5"},
      {{-5}, {1}, "data error: equity values must be > 0, got initial=-5, final=-5"},
      {{100, 50, 0}, {1, 2, 3}, "data error: equity values must be > 0, got initial=100, final=0"},
  };
  for (const Case& c : cases) {
    auto result = compute_performance_metrics_with_rf(c.equity, c.timestamps, 60.0, 365.25, 0.0);
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error().kind(), kx_common::DataError::Kind::Data);
    EXPECT_EQ(result.error().display(), c.message);
  }
  // Non-positive values between the ends are allowed; a NaN end passes the check.
  EXPECT_TRUE(compute_performance_metrics_with_rf(std::vector<double>{100, -20, 50}, days(3), 60.0,
                                                  365.25, 0.0)
                  .ok());
  EXPECT_TRUE(compute_performance_metrics_with_rf(std::vector<double>{kNaN, 100}, days(2), 60.0,
                                                  365.25, 0.0)
                  .ok());
}

// Returns -0.25, 0.5, -0.5, 1 (exact in binary), one bar per day, four periods a year.
TEST(PerformanceMetrics, HandComputedRecord) {
  const PerformanceMetrics metrics =
      metrics_of({128, 96, 144, 72, 144}, days(5), 86400.0, 4.0, 0.05);
  // The mean return is 0.75 / 4 = 0.1875 and the squared deviations from it sum to 1.421875.
  // Volatility uses the sample variance, divided by 3, and the factor 2 is the square root of four
  // periods a year.
  const double volatility = 2.0 * std::sqrt(1.421875 / 3.0);
  // The moments for skewness and kurtosis divide by the count 4, not by 3 as volatility does. The
  // cubed deviations -0.4375, 0.3125, -0.6875 and 0.8125 sum to 0.158203125.
  const double m2 = 1.421875 / 4.0;
  const double m3 = 0.158203125 / 4.0;
  const double m4 =
      (std::pow(0.4375, 4) + std::pow(0.3125, 4) + std::pow(0.6875, 4) + std::pow(0.8125, 4)) / 4.0;
  // The 0.7 is the annualised mean less the risk-free rate, 4 * 0.1875 - 0.05. For sortino the two
  // losses lie 0.125 either side of their mean, giving a sample variance of 0.03125, or 0.125 once
  // multiplied by 4. Omega is gains of 1.5 over losses of 0.75. The drawdowns 0, -0.25, 0, -0.5, 0
  // have a mean square of 0.0625, hence the ulcer index 0.25. The record spans exactly one year,
  // so the t-statistic equals sharpe. Tail ratio, alpha and beta are left out and must be 0.
  expect_fields(metrics, {
                             {"total_return", 0.125},
                             {"cagr", 0.125},  // four bars a year over four periods
                             {"volatility", volatility},
                             {"sharpe", 0.7 / volatility},
                             // Negative returns -0.25 and -0.5 spread around their mean -0.375.
                             {"sortino", 0.7 / std::sqrt(0.125)},
                             {"calmar", 0.25},
                             {"max_drawdown", -0.5},
                             {"skewness", m3 / std::pow(m2, 1.5)},
                             {"kurtosis", m4 / (m2 * m2) - 3.0},
                             {"omega_ratio", 2.0},
                             {"ulcer_index", 0.25},
                             {"best_day", 1.0},
                             {"worst_day", -0.5},
                             {"avg_daily_return", 0.1875},
                             {"pct_positive_days", 0.5},
                             {"max_drawdown_duration_days", 2.0},
                             {"tstat_sharpe", 0.7 / volatility},
                         });
}

TEST(PerformanceMetrics, MatchesReferenceMoments) {
  for (const auto& fixture : testing::read_fixture("metrics.txt")) {
    SCOPED_TRACE(fixture.name);
    const PerformanceMetrics metrics = metrics_of(
        fixture.doubles("equity"), fixture.integers("timestamps"), fixture.scalar("bar_seconds"),
        fixture.scalar("trading_days_per_year"), fixture.scalar("risk_free_rate"));
    for (const auto& [name, field] : kFields) {
      // A fixture need not carry every metric; those it leaves out are not compared.
      if (fixture.fields.count(name)) {
        expect_relative_near(metrics.*field, fixture.scalar(name), name);
      }
    }
  }
}

TEST(PerformanceMetrics, PeriodReturnsFollowTheDaySpan) {
  const std::vector<double> equity = {100, 101, 99, 102};
  // Inside one day: three per-bar returns annualised with bars per year.
  const PerformanceMetrics intraday =
      metrics_of(equity, {0, kHour, 2 * kHour, 3 * kHour}, 3600.0, 365.0, 0.0);
  // The three bar returns are about 0.0100, -0.0198 and 0.0303, so the best is the last step and
  // the worst the middle one.
  EXPECT_EQ(intraday.best_day, 102.0 / 99.0 - 1.0);
  EXPECT_EQ(intraday.worst_day, 99.0 / 101.0 - 1.0);
  EXPECT_GT(intraday.volatility, 0.0);
  // Over two days: one daily return (101 -> 102), which has no spread.
  const PerformanceMetrics two_days =
      metrics_of(equity, {0, kHour, kDay, kDay + kHour}, 3600.0, 365.0, 0.0);
  // The last bars of the two days are 101 and 102; the opening 100 and the 99 are not the last of
  // their day and drop out.
  const double daily = 102.0 / 101.0 - 1.0;
  EXPECT_EQ(two_days.avg_daily_return, daily);
  EXPECT_EQ(two_days.best_day, daily);
  EXPECT_EQ(two_days.worst_day, daily);
  EXPECT_EQ(two_days.pct_positive_days, 1.0);
  EXPECT_EQ(two_days.volatility, 0.0);
  EXPECT_EQ(two_days.sharpe, 0.0);
  // The growth exponent comes from the bar count in both cases: 8760 bars a year over 3 bars.
  EXPECT_DOUBLE_EQ(two_days.cagr, std::pow(1.02, 8760.0 / 3.0) - 1.0);
  EXPECT_EQ(two_days.cagr, intraday.cagr);
}

TEST(PerformanceMetrics, CagrExponentFromBarCount) {
  // Three eight-hour bars a day over two days: 1095 bars a year, 5 periods.
  const std::vector<int64_t> stamps = {0,    8 * kHour,        16 * kHour,
                                       kDay, kDay + 8 * kHour, kDay + 16 * kHour};
  const PerformanceMetrics metrics =
      metrics_of({100, 100.5, 99, 100.2, 100.7, 101}, stamps, 28800.0, 365.0, 0.0);
  // 1095 bars a year over 5 periods gives the exponent 219, and the base is 101 / 100. Counting
  // the two days instead of the bars would give a different exponent.
  EXPECT_DOUBLE_EQ(metrics.cagr, std::pow(1.01, 219.0) - 1.0);
  EXPECT_EQ(metrics.total_return, 101.0 / 100.0 - 1.0);
  // The daily returns (two days) are annualised with days per year, the t-statistic with bars.
  EXPECT_EQ(metrics.volatility, 0.0);
  // The day closes are 99 and 101, so the single daily return starts from 99, while total_return
  // above starts from the first bar, 100.
  EXPECT_DOUBLE_EQ(metrics.avg_daily_return, 101.0 / 99.0 - 1.0);
}

// Equity whose per-day returns are exactly the given dyadic fractions.
std::vector<double> curve_from_returns(const std::vector<double>& returns) {
  // The curve has one point more than there are returns. Starting at a power of two and
  // multiplying by dyadic factors keeps short products exact in binary, which lets the tests
  // compare ratios with EXPECT_EQ.
  std::vector<double> equity = {1024.0};
  for (double r : returns) equity.push_back(equity.back() * (1.0 + r));
  return equity;
}

TEST(PerformanceMetrics, TailRatioByNearestIndex) {
  // The four values that matter come first and the filler of plus and minus 0.125 lies strictly
  // between them, so the sorted order is -0.5, -0.25, the filler, 0.5, 1. The ratio is then 1 /
  // 0.25 = 4.
  std::vector<double> returns = {-0.5, -0.25, 1.0, 0.5};
  while (returns.size() < 20) {
    returns.push_back(returns.size() % 2 == 0 ? 0.125 : -0.125);
  }
  const auto tail_of = [](const std::vector<double>& r) {
    const std::vector<double> equity = curve_from_returns(r);
    return metrics_of(equity, days(equity.size()), 86400.0, 365.0, 0.0).tail_ratio;
  };
  // 20 returns: sorted[1] = -0.25 and sorted[19] = 1; interpolated percentiles would not give 4.
  ASSERT_EQ(simple_returns(curve_from_returns(returns)).size(), 20u);
  EXPECT_EQ(tail_of(returns), 4.0);
  // Dropping one return leaves 19, too few for a tail ratio, so the result is 0.
  EXPECT_EQ(tail_of(std::vector<double>(returns.begin(), returns.end() - 1)), 0.0);

  // A zero 5th percentile: infinite with a non-zero 95th, 0 when both are zero.
  std::vector<double> zero_low(20, 0.0);
  // Sorted, this is -0.5, eighteen zeros and 0.25: index 1 holds a zero and index 19 holds 0.25.
  // Clearing element 7 below makes index 19 zero as well.
  zero_low[0] = -0.5;
  zero_low[7] = 0.25;
  EXPECT_EQ(tail_of(zero_low), kInf);
  zero_low[7] = 0.0;
  EXPECT_EQ(tail_of(zero_low), 0.0);
}

TEST(PerformanceMetrics, TailRatioOrdersNaNAfterNumbers) {
  // 60 returns; the NaN bar yields two NaN returns, which sort after every number.
  std::vector<double> returns;
  for (int i = 0; i < 59; ++i) returns.push_back(i % 3 == 0 ? -0.125 : 0.0625);
  returns[10] = -0.5;
  returns[20] = -0.25;
  returns[30] = -0.25;
  returns[40] = 0.5;
  std::vector<double> equity = curve_from_returns(returns);
  // The 59 returns make 60 points, and the inserted NaN makes 61. The step it splits turns into
  // two NaN returns, leaving 58 numbers among 60 returns. The ranks still come from all 60: 60 /
  // 20 = 3 and 60 * 19 / 20 = 57, the last position before the NaN.
  equity.insert(equity.begin() + 50, kNaN);
  ASSERT_EQ(equity.size(), 61u);
  const PerformanceMetrics metrics = metrics_of(equity, days(equity.size()), 86400.0, 365.0, 0.0);
  // Index 3 of the 58 numbers is -0.125 (after -0.5, -0.25, -0.25); index 57 is the top, 0.5.
  EXPECT_NEAR(metrics.tail_ratio, 4.0, 1e-12);
  EXPECT_TRUE(std::isnan(metrics.volatility));
}

TEST(PerformanceMetrics, OmegaAndSortinoEdges) {
  // Only one negative return: no downside deviation.
  const PerformanceMetrics one_loss = metrics_of({100, 50, 100, 200}, days(4), 86400.0, 365.0, 0.0);
  EXPECT_EQ(one_loss.sortino, 0.0);
  EXPECT_NE(one_loss.sharpe, 0.0);
  EXPECT_EQ(one_loss.omega_ratio, 2.0 / 0.5);
  // Zero returns count on the loss side but add nothing: gains over nothing is infinite.
  const PerformanceMetrics gains_and_flat =
      metrics_of({100, 100, 200, 200}, days(4), 86400.0, 365.0, 0.0);
  EXPECT_EQ(gains_and_flat.omega_ratio, kInf);
}

TEST(PerformanceMetrics, DrawdownDurations) {
  // Never falls: the longest step between bars, each a new high.
  const PerformanceMetrics rising =
      metrics_of({1, 2, 2, 3}, {0, kDay, 4 * kDay, 5 * kDay}, 86400.0, 365.0, 0.0);
  EXPECT_EQ(rising.max_drawdown_duration_days, 3.0);
  EXPECT_EQ(rising.max_drawdown, 0.0);
  EXPECT_EQ(rising.calmar, 0.0);
  EXPECT_EQ(rising.ulcer_index, 0.0);
  // Peaks on the first bar: the whole span.
  const PerformanceMetrics falling =
      metrics_of({10, 9, 8, 7}, {0, 2 * kDay, 3 * kDay, 7 * kDay + kDay / 2}, 86400.0, 365.0, 0.0);
  EXPECT_EQ(falling.max_drawdown_duration_days, 7.5);
  // Timestamps far apart do not overflow the gap.
  const PerformanceMetrics extreme = metrics_of(
      {10, 9}, {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}, 86400.0,
      365.0, 0.0);
  // The true distance between the stamps is 2^64 - 1 nanoseconds, more than int64_t can hold. The
  // expected value is the largest int64_t, so the gap saturates there instead of wrapping to a
  // negative number.
  EXPECT_DOUBLE_EQ(extreme.max_drawdown_duration_days,
                   static_cast<double>(std::numeric_limits<int64_t>::max()) / kDay);
}

TEST(PerformanceMetrics, NaNBarsLeaveThePeak) {
  // The returns are -0.5, NaN, NaN and -0.5. Both falls, 100 to 50 and 120 to 60, are halvings, so
  // the drawdown is -0.5 whichever peak it is measured from.
  const PerformanceMetrics metrics =
      metrics_of({100, 50, kNaN, 120, 60}, days(5), 86400.0, 365.0, 0.0);
  EXPECT_EQ(metrics.max_drawdown, -0.5);
  // A NaN is never a new high: 100 on day 0 stays the peak until 120 on day 3.
  EXPECT_EQ(metrics.max_drawdown_duration_days, 3.0);
  // The NaN returns on either side of the NaN bar are skipped.
  EXPECT_EQ(metrics.best_day, -0.5);
  EXPECT_EQ(metrics.worst_day, -0.5);
}

TEST(PerformanceMetrics, ShortOrMissingBarLengthCountsAsOneSecond) {
  // The bars are one second apart and stay inside one day, so the per-bar returns are annualised
  // from the bar length. That makes volatility depend on bar_seconds, which the last check
  // confirms: without it, the loop would also pass if the argument were ignored.
  const std::vector<double> equity = {100, 100.5, 99.5, 101, 100.8};
  const std::vector<int64_t> seconds = {0, 1'000'000'000, 2'000'000'000, 3'000'000'000,
                                        4'000'000'000};
  const PerformanceMetrics reference = metrics_of(equity, seconds, 1.0, 365.25, 0.01);
  // Each of these is below one second or not a number, and must give exactly the results of a bar
  // length of 1.0.
  for (double bar_seconds : {0.0, -30.0, 0.25, kNaN}) {
    SCOPED_TRACE(bar_seconds);
    const PerformanceMetrics metrics = metrics_of(equity, seconds, bar_seconds, 365.25, 0.01);
    for (const auto& [name, field] : kFields) EXPECT_EQ(metrics.*field, reference.*field) << name;
  }
  EXPECT_NE(metrics_of(equity, seconds, 2.0, 365.25, 0.01).volatility, reference.volatility);
}

TEST(PerformanceMetrics, RunsInsideItsSpan) {
  // Capturing from Trace upward is needed because six of the eight expected records are at that
  // level.
  auto capture = std::make_shared<kx_common::log::CaptureSink>(kx_common::log::Level::Trace);
  kx_common::log::replace_sink(capture);
  (void)compute_performance_metrics_with_rf(std::vector<double>{100, 110}, days(2), 60.0, 365.0,
                                            0.0);
  (void)compute_performance_metrics_with_rf(std::vector<double>{}, std::vector<int64_t>{}, 60.0,
                                            365.0, 0.0);
  // The sink is swapped out before the records are read, so they hold just the two calls above.
  // The local shared pointer keeps the capture alive after the swap.
  kx_common::log::replace_sink(nullptr);
  const auto records = capture->records();
  std::vector<std::string> above_trace;
  for (const auto& record : records) {
    EXPECT_EQ(record.target, "kx_analytics::metrics");
    if (record.level != kx_common::log::Level::Trace) {
      EXPECT_EQ(record.level, kx_common::log::Level::Debug);
      above_trace.push_back(record.text);
    }
  }
  // One Debug record per call, with the same text for the successful call and for the one refused
  // for an empty curve: an early error return still opens and closes its span.
  EXPECT_EQ(above_trace, (std::vector<std::string>{"compute_performance_metrics_with_rf;",
                                                   "compute_performance_metrics_with_rf;"}));
  EXPECT_EQ(records.size(), 8u);  // open, enter, leave, close for each call
}

}  // namespace
}  // namespace kx_analytics

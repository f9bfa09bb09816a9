/*
 * Checks how metrics are looked up by name and how strategy variants are built from parameter
 * values. The lookup tests fill a metrics record with distinct numbers, so a name wired to the
 * wrong field shows up as a wrong number, and they capture the log to count warnings. The strategy
 * tests compile one crossover strategy as a base and inspect the parameters of the variants made
 * from it, including empty input and values of the wrong type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kx_common/log.h"
#include "kx_core/tests/support/log_capture.h"
#include "kx_research/common/combo_strategies.h"
#include "kx_research/common/metric_by_name.h"
#include "kx_research/tests/research_fixtures.h"

namespace kx_research {
namespace {

using kx_analytics::PerformanceMetrics;
using kx_common::DataError;
using kx_common::LiteralValue;
using kx_core::testing::LogCapture;

namespace log = kx_common::log;

// Every field a distinct value: its position in the record, counting from 1.
PerformanceMetrics numbered_metrics() {
  PerformanceMetrics m;
  // The order here has to match kMetricNames for its first 17 entries, since the test below
  // expects name i to read i + 1. The last four, from tstat_sharpe on, have no listed name and get
  // 18 to 21, so reading one of them by mistake would give a nonzero value.
  double* fields[] = {&m.total_return, &m.cagr,        &m.volatility,  &m.sharpe,
                      &m.sortino,      &m.calmar,      &m.max_drawdown, &m.skewness,
                      &m.kurtosis,     &m.tail_ratio,  &m.omega_ratio, &m.ulcer_index,
                      &m.best_day,     &m.worst_day,   &m.avg_daily_return,
                      &m.pct_positive_days, &m.max_drawdown_duration_days, &m.tstat_sharpe,
                      &m.alpha,        &m.beta,        &m.tstat_alpha};
  double value = 1.0;
  for (double* field : fields) *field = value++;
  return m;
}

TEST(MetricByName, EachNameReadsItsOwnField) {
  const PerformanceMetrics metrics = numbered_metrics();
  // The capture has to exist before the lookups, as it is what shows at the end that known names
  // log no warning.
  const LogCapture capture(log::Level::Warn);
  for (size_t i = 0; i < kMetricNames.size(); ++i) {
    EXPECT_EQ(metric_by_name(metrics, kMetricNames[i]), static_cast<double>(i + 1))
        << kMetricNames[i];
  }
  // One of these names is a prefix of the other, so a lookup that matched on prefixes would
  // confuse 7 with 17.
  EXPECT_EQ(metric_by_name(metrics, "max_drawdown"), 7.0);
  EXPECT_EQ(metric_by_name(metrics, "max_drawdown_duration_days"), 17.0);
  EXPECT_TRUE(capture.texts("kx_research").empty());
}

TEST(MetricByName, NonFiniteFiguresPassThrough) {
  PerformanceMetrics metrics;
  metrics.sharpe = std::numeric_limits<double>::quiet_NaN();
  metrics.calmar = -std::numeric_limits<double>::infinity();
  // NaN compares unequal even to itself, so this needs isnan where the infinity below can use
  // plain equality.
  EXPECT_TRUE(std::isnan(metric_by_name(metrics, "sharpe")));
  EXPECT_EQ(metric_by_name(metrics, "calmar"), -std::numeric_limits<double>::infinity());
}

TEST(MetricByName, AnyOtherNameIsZeroWithOneWarningPerCall) {
  const PerformanceMetrics metrics = numbered_metrics();
  const LogCapture capture(log::Level::Warn);
  // Case, blanks, prefixes and the record's unlisted fields all miss.
  const std::vector<std::string> names = {"Sharpe", "sharpe ", "alpha", "tstat_sharpe",
                                          "max_draw", "", "trade_stats"};
  std::vector<std::string> expected;
  for (const std::string& name : names) {
    EXPECT_EQ(metric_by_name(metrics, name), 0.0) << name;
    expected.push_back("unknown metric name, returning 0.0 metric=\"" + name + "\"");
  }
  // Asking for the first bad name again must log again: warnings are not merged by name, so eight
  // calls give eight lines, the last equal to the first.
  EXPECT_EQ(metric_by_name(metrics, "Sharpe"), 0.0);
  expected.push_back(expected.front());
  EXPECT_EQ(capture.texts("kx_research"), expected);
}

TEST(CheckMetricName, RefusesAnUnknownNameListingTheKnownOnes) {
  // The same list drives the lookup test above, so a name accepted here is also one that
  // metric_by_name can read.
  for (const std::string_view name : kMetricNames) EXPECT_TRUE(check_metric_name("t", name).ok());
  const auto refused = check_metric_name("sweep_2d", "Sharpe");
  ASSERT_FALSE(refused.ok());
  // The caller's name heads the message. The list is spelled out in full, so adding, removing or
  // reordering a metric name means updating this text.
  EXPECT_EQ(refused.error(),
            DataError::strategy(
                "sweep_2d: unknown metric 'Sharpe'; known metrics: total_return, cagr, "
                "volatility, sharpe, sortino, calmar, max_drawdown, skewness, kurtosis, "
                "tail_ratio, omega_ratio, ulcer_index, best_day, worst_day, avg_daily_return, "
                "pct_positive_days, max_drawdown_duration_days"));
}

TEST(ComboStrategies, OneStrategyPerCombinationInOrder) {
  const auto base = kx_core::testing::compile_json(testing::crossover_strategy());
  // The second combination leaves out "slow" on purpose, to show what happens to a parameter that
  // is not mentioned.
  const std::vector<kx_core::ParamCombo> combos = {
      {{"fast", LiteralValue::int64(3)}, {"slow", LiteralValue::int64(9)}},
      {{"fast", LiteralValue::int64(4)}}};
  auto strategies = combo_strategies(base, combos);
  ASSERT_TRUE(strategies.ok()) << strategies.error().display();
  ASSERT_EQ(strategies->size(), 2u);
  EXPECT_EQ((*strategies)[0].parameters.at("fast"), LiteralValue::int64(3));
  EXPECT_EQ((*strategies)[0].parameters.at("slow"), LiteralValue::int64(9));
  EXPECT_EQ((*strategies)[1].parameters.at("fast"), LiteralValue::int64(4));
  // The value 5 comes from the base strategy. It is not the 9 of the combination before, so
  // variants start from the base and do not build on one another.
  EXPECT_EQ((*strategies)[1].parameters.at("slow"), LiteralValue::int64(5));
  auto none = combo_strategies(base, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(ComboStrategies, TheFirstFailingCombinationEndsTheCall) {
  const auto base = kx_core::testing::compile_json(testing::crossover_strategy());
  // Two good combinations come before two bad ones with different parameters. The error names
  // "fast", which shows that the third combination ended the call and that the good ones before it
  // are not returned as a partial list.
  const std::vector<kx_core::ParamCombo> combos = {
      {{"fast", LiteralValue::int64(3)}},
      {{"fast", LiteralValue::int64(4)}},
      {{"fast", LiteralValue::utf8("x")}},
      {{"slow", LiteralValue::utf8("y")}}};
  auto strategies = combo_strategies(base, combos);
  ASSERT_FALSE(strategies.ok());
  EXPECT_EQ(strategies.error(), DataError::expression("period param 'fast' must be numeric"));
}

TEST(StabilityStrategies, SetsTheOneParameterToEachValue) {
  const auto base = kx_core::testing::compile_json(testing::crossover_strategy());
  auto strategies =
      stability_strategies(base, "slow", {LiteralValue::int64(7), LiteralValue::int64(11)});
  ASSERT_TRUE(strategies.ok()) << strategies.error().display();
  ASSERT_EQ(strategies->size(), 2u);
  EXPECT_EQ((*strategies)[0].parameters.at("slow"), LiteralValue::int64(7));
  EXPECT_EQ((*strategies)[1].parameters.at("slow"), LiteralValue::int64(11));
  // The parameter that is not being varied keeps the base value of 2.
  EXPECT_EQ((*strategies)[1].parameters.at("fast"), LiteralValue::int64(2));
  auto none = stability_strategies(base, "slow", {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // A good value ahead of the bad one does not save the call: the outcome is an error, not a
  // shorter list.
  auto refused = stability_strategies(base, "slow", {LiteralValue::int64(7),
                                                      LiteralValue::utf8("y")});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), DataError::expression("period param 'slow' must be numeric"));
}

}  // namespace
}  // namespace kx_research

/*
 * Checks the choice of a fold's best parameter combination, and then whole walk-forward runs,
 * against figures worked out by hand. The selection tests set metrics directly on lite results and
 * look at the winning index. The run tests put a strategy whose exposure is the "size" parameter
 * over twenty daily bars that rise in the first half and fall in the second, so the best size of a
 * fold follows from its training window. Expected returns and equity curves are computed from the
 * fixture's closes, not typed in. The closing tests pin which errors come before data is loaded
 * and which come after.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kx_common/log.h"
#include "kx_core/tests/support/column_fixtures.h"
#include "kx_core/tests/support/log_capture.h"
#include "kx_research/tests/research_fixtures.h"
#include "kx_research/walk_forward/fold_selection.h"
#include "kx_research/walk_forward/walk_forward.h"

namespace kx_research {
namespace {

using kx_common::DataError;
using kx_common::LiteralValue;
using kx_common::TimeRange;
using kx_core::BatchResultLite;
using kx_core::WalkForwardConfig;
using kx_core::WalkForwardMethod;
using testing::daily_close;
using testing::kDay;
using testing::kStart;

namespace log = kx_common::log;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Only these two metrics are set; the rest keep their defaults, so selection tests built on this
// helper should rank by total_return or max_drawdown.
BatchResultLite lite_with(double total_return, double max_drawdown = 0.0) {
  BatchResultLite result;
  result.metrics.total_return = total_return;
  result.metrics.max_drawdown = max_drawdown;
  return result;
}

// The ranking rules on plain values. For {-1.0, NaN, -2.0} the first value leads, NaN ranks below
// it and -2.0 is smaller, so index 0 stays. With three NaNs each one ties with the one before, and
// the tie rule moves the winner on to index 2.
TEST(BestCombination, LargestWinsTiesGoLaterAndNaNRanksLowest) {
  struct Case {
    const char* name;
    std::vector<double> values;
    size_t expected;
  };
  const Case cases[] = {
      {"largest", {0.1, 0.3, 0.2}, 1},
      {"tie goes to the later", {0.3, 0.1, 0.3}, 2},
      {"NaN after a number loses", {0.1, kNaN}, 0},
      {"NaN before a number loses", {kNaN, -5.0}, 1},
      {"NaN between numbers", {-1.0, kNaN, -2.0}, 0},
      {"all NaN: the last", {kNaN, kNaN, kNaN}, 2},
      {"minus infinity beats NaN", {kNaN, -std::numeric_limits<double>::infinity()}, 1},
      {"one result", {kNaN}, 0},
  };
  for (const Case& c : cases) {
    std::vector<BatchResultLite> results;
    for (const double value : c.values) results.push_back(lite_with(value));
    EXPECT_EQ(best_combination(results, "total_return"), c.expected) << c.name;
  }
}

// The drawdowns are scored as -0.3, -0.1, -0.2 and NaN, so the largest score is at index 1. The
// NaN stands last on purpose: a NaN that tied with or beat numbers would win here.
TEST(BestCombination, TheSmallestLiteDrawdownWins) {
  // Lite drawdowns are positive fractions: 0.1 is the best of these.
  const std::vector<BatchResultLite> results = {lite_with(0.0, 0.3), lite_with(0.0, 0.1),
                                                lite_with(0.0, 0.2), lite_with(0.0, kNaN)};
  EXPECT_EQ(best_combination(results, "max_drawdown"), 1u);
  // Negation is exact in floating point, so plain equality is enough.
  EXPECT_EQ(selection_metric(results[0], "max_drawdown"), -0.3);
  // Other figures keep their sign.
  EXPECT_EQ(selection_metric(lite_with(0.25, 0.3), "total_return"), 0.25);
}

// An empty list still yields the "size" key, but with no values, which leaves the grid without a
// single combination. The failure test further down relies on this.
kx_core::ParamGrid size_grid(std::vector<double> sizes) {
  std::vector<LiteralValue> values;
  for (const double size : sizes) values.push_back(LiteralValue::float64(size));
  return {{"size", values}};
}

// The shared base configuration: two folds, half of the data for training, and three sizes. Tests
// that need something else change the returned copy.
WalkForwardConfig wf_config(WalkForwardMethod method, const std::string& metric = "total_return",
                            size_t max_parallelism = 2) {
  WalkForwardConfig config;
  config.method = method;
  config.n_splits = 2;
  config.train_ratio = 0.5;
  config.optimize_metric = metric;
  // Grid order matters to the tests: result i of a fold belongs to size 0.5 * i, so index 0 is no
  // exposure and index 2 is full exposure.
  config.param_grid = size_grid({0.0, 0.5, 1.0});
  config.max_parallelism = max_parallelism;
  return config;
}

// The end is exclusive: days(0, 5) covers the closes of days 0 to 4, and days(5, 10) starts
// exactly where it stops, with no shared bar.
TimeRange days(size_t first, size_t end) {
  return {kStart + static_cast<int64_t>(first) * kDay, kStart + static_cast<int64_t>(end) * kDay};
}

// Fully invested from the close of `first_day`, with no costs: the equity follows the close.
std::vector<double> invested_equity(size_t first_day, size_t end_day) {
  std::vector<double> equity;
  for (size_t day = first_day; day < end_day; ++day) {
    // The first point is always 10,000, because the first close is divided by itself. Every window
    // therefore starts from fresh capital, whatever an earlier window earned.
    equity.push_back(10'000.0 * daily_close(day) / daily_close(first_day));
  }
  return equity;
}

void expect_near_all(const std::vector<double>& actual, const std::vector<double>& expected,
                     const char* what) {
  // A fatal assertion leaves only this helper, not the calling test. It has to come before the
  // loop, which indexes both vectors by the length of the first.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << what;
}

kx_core::ParamCombo size_combo(double size) { return {{"size", LiteralValue::float64(size)}}; }

// Rolling, two folds of ten days, each training on its first five: the rise picks full
// exposure, the fall picks none.
TEST(WalkForward, RollingFoldsTrainSelectAndTestAsWorkedOutByHand) {
  const auto store = testing::daily_store();
  const auto strategy = kx_core::testing::compile_json(testing::exposure_strategy());
  auto result =
      walk_forward(strategy, wf_config(WalkForwardMethod::Rolling), testing::daily_config(), store);
  // Must be fatal: the lines below dereference the result, which holds no folds after an error.
  ASSERT_TRUE(result.ok()) << result.error().display();
  ASSERT_EQ(result->folds.size(), 2u);
  const WalkForwardFold& rise = result->folds[0];
  const WalkForwardFold& fall = result->folds[1];

  EXPECT_EQ(rise.fold_index, 0u);
  EXPECT_EQ(rise.train_range, days(0, 5));
  EXPECT_EQ(rise.test_range, days(5, 10));
  EXPECT_EQ(fall.fold_index, 1u);
  EXPECT_EQ(fall.train_range, days(10, 15));
  EXPECT_EQ(fall.test_range, days(15, 20));

  // Every combination in grid order; total returns 0, half and all of the move.
  for (const WalkForwardFold* fold : {&rise, &fall}) {
    // Guards the fixed indexes 0 to 2 used further down.
    ASSERT_EQ(fold->all_is_results.size(), 3u);
    for (const BatchResultLite& lite : fold->all_is_results) {
      EXPECT_EQ(lite.strategy_name, "exposure");
    }
  }
  // The last training close is day 4, not day 5, since the window excludes its end. The return is
  // measured from the close of day 0, where the position is taken, and the fall does the same with
  // days 10 and 14.
  const double rise_return = daily_close(4) / daily_close(0) - 1.0;
  const double fall_return = daily_close(14) / daily_close(10) - 1.0;
  // Exposure scales the return linearly: with a move of 8 percent the three sizes would give 0, 4
  // and 8 percent.
  for (size_t i = 0; i < 3; ++i) {
    const double size = 0.5 * static_cast<double>(i);
    EXPECT_NEAR(rise.all_is_results[i].metrics.total_return, size * rise_return, 1e-9);
    EXPECT_NEAR(fall.all_is_results[i].metrics.total_return, size * fall_return, 1e-9);
  }

  EXPECT_EQ(rise.best_params, size_combo(1.0));
  EXPECT_EQ(fall.best_params, size_combo(0.0));
  EXPECT_EQ(result->best_params_per_fold,
            (std::vector<kx_core::ParamCombo>{size_combo(1.0), size_combo(0.0)}));
  // The in-sample metrics of the full run must equal those of the winning lite run exactly, not
  // just closely. Index 2 is size 1.0 and index 0 is size 0.0.
  EXPECT_EQ(rise.is_metrics, rise.all_is_results[2].metrics);
  EXPECT_EQ(fall.is_metrics, fall.all_is_results[0].metrics);

  // The winners' full runs on their own windows.
  expect_near_all(rise.is_equity, invested_equity(0, 5), "rise in sample");
  // The out-of-sample run starts again at 10,000 on day 5 and does not carry on from the equity
  // reached in training.
  expect_near_all(rise.oos_equity, invested_equity(5, 10), "rise out of sample");
  expect_near_all(fall.is_equity, std::vector<double>(5, 10'000.0), "fall in sample");
  expect_near_all(fall.oos_equity, std::vector<double>(5, 10'000.0), "fall out of sample");
  EXPECT_NEAR(rise.oos_metrics.total_return, daily_close(9) / daily_close(5) - 1.0, 1e-9);
  // Without exposure the capital is never touched, so the return is exactly zero and needs no
  // tolerance.
  EXPECT_EQ(fall.oos_metrics.total_return, 0.0);
}

// A regime series that allows exposure for the first ten days only. Every run of a fold reads
// the part of it inside the fold's window: the rise trains and tests invested, the fall stays out
// although its rows come after those of the rise.
TEST(WalkForward, EveryRunReadsTheExogenousSeriesOfItsWindow) {
  auto store = testing::daily_store();
  std::vector<int64_t> stamps;
  std::vector<std::optional<double>> regime;
  for (size_t day = 0; day < testing::kDays; ++day) {
    stamps.push_back(kStart + static_cast<int64_t>(day) * kDay);
    // The value switches between day 9 and day 10, exactly on the border of the two rolling folds,
    // so each fold sees one constant value.
    regime.push_back(day < 10 ? 1.0 : 0.0);
  }
  store.exo["regime"] = kx_core::testing::batch_of(
      {{"timestamp", kx_core::testing::stamps(stamps)}, {"on", kx_core::testing::f64s(regime)}});
  kx_core::BacktestConfig config = testing::daily_config();
  // The name has to match the key in the store and the middle part of "exo.regime.on" in the
  // strategy; the last part is the column.
  config.exo_data = {"regime"};
  // Exposure is "size" while the regime is above 0.5 and zero otherwise. A run that read rows from
  // the wrong fold would therefore trade in the fall or stay out in the rise.
  const auto strategy = kx_core::testing::compile_json(
      R"({"name": "regime", "signals": {"c": {"Column": "close"}},
          "position_sizing": {"IfElse": [{"Gt": [{"Column": "exo.regime.on"}, {"Literal": {"Float64": 0.5}}]},
                                         {"Parameter": "size"}, {"Literal": {"Float64": 0.0}}]},
          "parameters": {)" +
      kx_core::testing::parameter_json("size", R"({"Float64": 1.0})") +
      R"(}, "constraints": [], "metadata": {}})");
  auto result = walk_forward(strategy, wf_config(WalkForwardMethod::Rolling), config, store);
  ASSERT_TRUE(result.ok()) << result.error().display();
  ASSERT_EQ(result->folds.size(), 2u);
  const WalkForwardFold& rise = result->folds[0];
  const WalkForwardFold& fall = result->folds[1];
  ASSERT_EQ(rise.all_is_results.size(), 3u);
  ASSERT_EQ(fall.all_is_results.size(), 3u);
  const double rise_return = daily_close(4) / daily_close(0) - 1.0;
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(rise.all_is_results[i].metrics.total_return, 0.5 * i * rise_return, 1e-9) << i;
    // With the regime at 0 all three sizes stay flat and tie, so the winning size of this fold
    // would say nothing about the series. The missing trades are the evidence, which is why the
    // fall's best parameters are not compared.
    EXPECT_EQ(fall.all_is_results[i].trade_count, 0u) << i;
  }
  EXPECT_EQ(rise.best_params, size_combo(1.0));
  expect_near_all(rise.is_equity, invested_equity(0, 5), "rise in sample");
  expect_near_all(rise.oos_equity, invested_equity(5, 10), "rise out of sample");
  expect_near_all(fall.is_equity, std::vector<double>(5, 10'000.0), "fall in sample");
  expect_near_all(fall.oos_equity, std::vector<double>(5, 10'000.0), "fall out of sample");
}

// Anchored, the test windows tile the last half: stitched, they cover days 10 to 19 once.
TEST(WalkForward, AnchoredTestWindowsStitchIntoTheTail) {
  const auto store = testing::daily_store();
  const auto strategy = kx_core::testing::compile_json(testing::exposure_strategy());
  auto result = walk_forward(strategy, wf_config(WalkForwardMethod::Anchored),
                             testing::daily_config(), store);
  ASSERT_TRUE(result.ok()) << result.error().display();
  ASSERT_EQ(result->folds.size(), 2u);
  // Of the twenty days the first ten train, and the other ten are split into two tests of five.
  // Training always starts at day 0 and grows by the preceding test window, so the second fold
  // trains on 15 days.
  EXPECT_EQ(result->folds[0].train_range, days(0, 10));
  EXPECT_EQ(result->folds[0].test_range, days(10, 15));
  EXPECT_EQ(result->folds[1].train_range, days(0, 15));
  EXPECT_EQ(result->folds[1].test_range, days(15, 20));
  // Both training windows end above their start (118 and 108 against 100): full exposure.
  EXPECT_EQ(result->best_params_per_fold,
            (std::vector<kx_core::ParamCombo>{size_combo(1.0), size_combo(1.0)}));
  // One equity point per bar of the training window.
  EXPECT_EQ(result->folds[1].is_equity.size(), 15u);

  std::vector<double> stitched = result->folds[0].oos_equity;
  const auto& second = result->folds[1].oos_equity;
  stitched.insert(stitched.end(), second.begin(), second.end());
  // Two curves are joined rather than one taken from day 10 to 20, because each fold's test starts
  // over at 10,000: the sixth point is 10,000 again.
  std::vector<double> expected = invested_equity(10, 15);
  const auto tail = invested_equity(15, 20);
  expected.insert(expected.end(), tail.begin(), tail.end());
  expect_near_all(stitched, expected, "stitched out of sample");
}

TEST(WalkForward, MaxDrawdownPicksTheShallowestDrawdown) {
  const auto store = testing::daily_store();
  const auto strategy = kx_core::testing::compile_json(testing::exposure_strategy());
  auto result = walk_forward(strategy, wf_config(WalkForwardMethod::Rolling, "max_drawdown"),
                             testing::daily_config(), store);
  ASSERT_TRUE(result.ok()) << result.error().display();
  // The rise has no drawdown at any size (a tie: the last wins); in the fall only staying out
  // avoids one.
  const WalkForwardFold& fall = result->folds[1];
  // Drawdown grows with exposure, so after the sign flip size 1.0 scores lowest. Size 0.0 has none
  // and wins, which shows that the metric is minimised and not maximised.
  EXPECT_GT(fall.all_is_results[2].metrics.max_drawdown,
            fall.all_is_results[1].metrics.max_drawdown);
  EXPECT_GT(fall.all_is_results[1].metrics.max_drawdown, 0.0);
  EXPECT_EQ(result->best_params_per_fold,
            (std::vector<kx_core::ParamCombo>{size_combo(1.0), size_combo(0.0)}));
}

// Runs the same grid with one thread as the reference and then with other limits. The order of the
// results, the winners and every figure must not depend on which run finishes first.
TEST(WalkForward, ResultsDoNotDependOnThePoolSize) {
  const auto store = testing::daily_store();
  const auto strategy = kx_core::testing::compile_json(
      testing::exposure_strategy());
  WalkForwardConfig config = wf_config(WalkForwardMethod::Rolling, "sharpe", 1);
  // Two values for each of two parameters give four combinations per fold, more than any of the
  // explicit thread counts tried below.
  config.param_grid = {{"size", {LiteralValue::float64(0.25), LiteralValue::float64(0.75)}},
                       {"slow", {LiteralValue::int64(2), LiteralValue::int64(3)}}};
  // Takes its argument by value, so the reference stays intact for the next round. Profiles are
  // removed because they are not part of what must be equal; everything else is compared exactly.
  const auto strip = [](WalkForwardResult result) {
    for (WalkForwardFold& fold : result.folds) {
      for (BatchResultLite& lite : fold.all_is_results) lite = testing::without_profile(lite);
    }
    return result;
  };
  auto reference = walk_forward(strategy, config, testing::daily_config(), store);
  ASSERT_TRUE(reference.ok()) << reference.error().display();
  ASSERT_EQ(reference->folds[0].all_is_results.size(), 4u);
  // Zero has to be accepted as a limit too, and must give the same results as one thread.
  for (const size_t threads : {2u, 3u, 0u}) {
    config.max_parallelism = threads;
    auto again = walk_forward(strategy, config, testing::daily_config(), store);
    ASSERT_TRUE(again.ok()) << again.error().display();
    EXPECT_EQ(strip(*again), strip(*reference)) << threads << " threads";
  }
}

TEST(WalkForward, LogsEachFoldWithItsWindows) {
  const auto store = testing::daily_store();
  const auto strategy = kx_core::testing::compile_json(testing::exposure_strategy());
  // The capture has to exist before the run, or the fold lines would be logged with nobody
  // collecting them.
  const kx_core::testing::LogCapture capture(log::Level::Info);
  auto result =
      walk_forward(strategy, wf_config(WalkForwardMethod::Rolling), testing::daily_config(), store);
  ASSERT_TRUE(result.ok()) << result.error().display();
  const auto bound = [](size_t day) {
    return std::to_string(kStart + static_cast<int64_t>(day) * kDay);
  };
  // Comparing the whole list also fixes the count and the order: one line per fold, fold 0 first,
  // and nothing else at this level from the same log target.
  EXPECT_EQ(capture.texts("kx_research::walk_forward"),
            (std::vector<std::string>{
                "walk_forward: processing fold fold=0 train_start=" + bound(0) +
                    " train_end=" + bound(5) + " test_start=" + bound(5) + " test_end=" + bound(10),
                "walk_forward: processing fold fold=1 train_start=" + bound(10) +
                    " train_end=" + bound(15) + " test_start=" + bound(15) +
                    " test_end=" + bound(20)}));
}

// Refusals of the inputs come before any data is loaded: the store here holds no bars at all.
TEST(WalkForward, RefusesBadInputsBeforeLoading) {
  const kx_core::testing::MapStore empty_store;
  const auto strategy = kx_core::testing::compile_json(testing::exposure_strategy());
  struct Case {
    const char* name;
    size_t n_splits;
    double train_ratio;
    std::string metric;
    std::string expected;
  };
  // The first case also carries the unknown metric "Sharpe" yet expects the n_splits message, so
  // the split count is checked before the metric. Metric names are case sensitive: "sharpe" passes
  // in the ratio cases, "Sharpe" does not. Both ends of the ratio range are excluded.
  const Case cases[] = {
      {"no splits", 0, 0.5, "Sharpe", "strategy error: walk_forward: n_splits must be > 0"},
      {"ratio 0", 2, 0.0, "sharpe", "strategy error: walk_forward: train_ratio must be in (0, 1)"},
      {"ratio 1", 2, 1.0, "sharpe", "strategy error: walk_forward: train_ratio must be in (0, 1)"},
      {"unknown metric", 2, 0.5, "Sharpe",
       "strategy error: walk_forward: unknown metric 'Sharpe'; known metrics: total_return, "
       "cagr, volatility, sharpe, sortino, calmar, max_drawdown, skewness, kurtosis, tail_ratio, "
       "omega_ratio, ulcer_index, best_day, worst_day, avg_daily_return, pct_positive_days, "
       "max_drawdown_duration_days"},
  };
  for (const Case& c : cases) {
    WalkForwardConfig config = wf_config(WalkForwardMethod::Rolling, c.metric);
    config.n_splits = c.n_splits;
    config.train_ratio = c.train_ratio;
    auto result = walk_forward(strategy, config, testing::daily_config(), empty_store);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().display(), c.expected) << c.name;
  }
  WalkForwardConfig undeclared = wf_config(WalkForwardMethod::Rolling);
  // The valid "size" entry stays in the grid, so a single undeclared name is enough for a refusal.
  undeclared.param_grid.emplace("sizes", std::vector<LiteralValue>{LiteralValue::float64(1.0)});
  auto refused = walk_forward(strategy, undeclared, testing::daily_config(), empty_store);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(),
            "strategy error: walk_forward: unknown parameter 'sizes'; declared parameters: size, "
            "slow, unused");
  // Accepted inputs reach the store, which has nothing to give.
  auto loaded = walk_forward(strategy, wf_config(WalkForwardMethod::Rolling),
                             testing::daily_config(), empty_store);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().display(),
            "data error: backtest received empty bar dataset for symbol SymbolId(1)");
}

// Errors that arise once the inputs have been accepted. Each one ends the whole walk-forward with
// an error instead of returning the folds that did work.
TEST(WalkForward, FailuresAfterLoading) {
  const auto store = testing::daily_store();
  const auto strategy = kx_core::testing::compile_json(testing::exposure_strategy());

  WalkForwardConfig no_values = wf_config(WalkForwardMethod::Rolling);
  // The parameter is declared, so the input checks pass, but no values means no runs and nothing
  // to choose from.
  no_values.param_grid = size_grid({});
  auto no_results = walk_forward(strategy, no_values, testing::daily_config(), store);
  ASSERT_FALSE(no_results.ok());
  EXPECT_EQ(no_results.error(), DataError::strategy("walk_forward: no IS results"));

  // Three nanoseconds of range in five folds: fold 0 is empty.
  kx_core::BacktestConfig tiny = testing::daily_config();
  // Three nanoseconds divided by five folds is zero in whole numbers, so fold 0 starts and ends at
  // kStart. The message shows that same number twice.
  tiny.time_range = {kStart, kStart + 3};
  WalkForwardConfig five = wf_config(WalkForwardMethod::Rolling);
  five.n_splits = 5;
  auto empty_fold = walk_forward(strategy, five, tiny, store);
  ASSERT_FALSE(empty_fold.ok());
  EXPECT_EQ(empty_fold.error(),
            DataError::time_range("invalid range: start " + std::to_string(kStart) +
                                  " must be < end " + std::to_string(kStart)));

  // Forty days over twenty days of bars: the second fold's window holds none, and the first
  // fold's work is dropped.
  auto beyond = walk_forward(strategy, wf_config(WalkForwardMethod::Rolling),
                             testing::daily_config(40), store);
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error(), DataError::data("slice_aligned_bars: no bars in range [" +
                                            std::to_string(days(20, 30).start) + ", " +
                                            std::to_string(days(20, 30).end) + ")"));

  // A combination that does not compile: a window length that is not a number.
  WalkForwardConfig bad_period = wf_config(WalkForwardMethod::Rolling);
  // The value 2 compiles and "x" does not: one bad combination out of two fails the run, rather
  // than being skipped.
  bad_period.param_grid = {{"slow", {LiteralValue::int64(2), LiteralValue::utf8("x")}}};
  auto not_compiled = walk_forward(strategy, bad_period, testing::daily_config(), store);
  ASSERT_FALSE(not_compiled.ok());
  EXPECT_EQ(not_compiled.error(), DataError::expression("period param 'slow' must be numeric"));

  WalkForwardConfig huge_pool = wf_config(WalkForwardMethod::Rolling);
  // No system can start this many threads. The failure has to come back as an error value and must
  // not escape as an exception.
  huge_pool.max_parallelism = std::numeric_limits<size_t>::max();
  auto no_pool = walk_forward(strategy, huge_pool, testing::daily_config(), store);
  ASSERT_FALSE(no_pool.ok());
  // Finding the prefix at position 0 means the text starts with it. The rest is left open and only
  // printed on failure.
  EXPECT_EQ(no_pool.error().display().rfind("strategy error: thread pool error: ", 0), 0u)
      << no_pool.error().display();
}

}  // namespace
}  // namespace kx_research

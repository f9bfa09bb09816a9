/*
 * Tests the two parameter sweeps, sweep_2d and stability, together with the metric_spread figures
 * that stability reports. The main method is comparison with independent runs: single_run applies
 * one combination and backtests it alone, and each sweep cell must equal that result once the
 * profile is removed. swing_store supplies prices that make window lengths matter, while an empty
 * store shows which refusals come before data is loaded. Further tests cover empty axes and
 * values, and demand the same results for different parallelism settings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kx_core/drivers/apply_combo.h"
#include "kx_core/drivers/run_batch_lite.h"
#include "kx_research/sweeps/stability.h"
#include "kx_research/sweeps/sweep_2d.h"
#include "kx_research/tests/research_fixtures.h"

namespace kx_research {
namespace {

using kx_common::DataError;
using kx_common::LiteralValue;
using kx_core::BatchResultLite;
using kx_core::ParamCombo;
using kx_strategy::CompiledStrategy;
using testing::kDay;
using testing::kStart;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Shared by the price series and the backtest configuration, so that the two stay in step.
constexpr size_t kSwingDays = 60;

TEST(MetricSpread, MeanSampleDeviationAndScore) {
  struct Case {
    const char* name;
    std::vector<double> values;
    double mean, deviation, score;
  };
  // The deviation divides by n - 1 and the score is 1 - deviation / |mean|, held at 0 from below.
  // For 1, 2, 3 the squares sum to 2, so the deviation is sqrt(2 / 2) = 1 and the score 1 - 1 / 2
  // = 0.5. For 1, 9, -4 they sum to 86, the deviation is sqrt(43), about 6.56, and 1 - 6.56 / 2 is
  // negative, hence 0. A mean of 1e-16 counts as zero and scores 0, although a single value has no
  // deviation.
  const Case cases[] = {
      {"no values", {}, 0.0, 0.0, 0.0},
      {"one value", {5.0}, 5.0, 0.0, 1.0},
      {"one value near zero", {1e-16}, 1e-16, 0.0, 0.0},
      {"1, 2, 3", {1.0, 2.0, 3.0}, 2.0, 1.0, 0.5},
      {"mean zero", {1.0, -1.0}, 0.0, std::sqrt(2.0), 0.0},
      {"negative mean uses its size", {-2.0, -4.0}, -3.0, std::sqrt(2.0),
       1.0 - std::sqrt(2.0) / 3.0},
      {"deviation above the mean clamps to 0", {1.0, 9.0, -4.0}, 2.0, std::sqrt(43.0), 0.0},
      {"equal values", {0.5, 0.5, 0.5}, 0.5, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    const MetricSpread spread = metric_spread(c.values);
    EXPECT_DOUBLE_EQ(spread.mean, c.mean) << c.name;
    EXPECT_DOUBLE_EQ(spread.deviation, c.deviation) << c.name;
    EXPECT_DOUBLE_EQ(spread.score, c.score) << c.name;
  }
}

TEST(MetricSpread, NonFiniteValues) {
  // A NaN value: the mean is NaN, so the score is 0.
  const MetricSpread with_nan = metric_spread(std::vector<double>{1.0, kNaN});
  // NaN is unequal to itself, so these figures need isnan instead of an equality check.
  EXPECT_TRUE(std::isnan(with_nan.mean));
  EXPECT_TRUE(std::isnan(with_nan.deviation));
  EXPECT_EQ(with_nan.score, 0.0);
  // Infinite values: inf - inf makes the deviation NaN, and the NaN ratio is kept, not clamped.
  const MetricSpread infinite = metric_spread(std::vector<double>{kInf, kInf});
  EXPECT_EQ(infinite.mean, kInf);
  EXPECT_TRUE(std::isnan(infinite.deviation));
  EXPECT_TRUE(std::isnan(infinite.score));
}

// Sixty days of a slow wave with a drift, so that window lengths change the trades.
kx_core::testing::MapStore swing_store() {
  std::vector<int64_t> timestamps;
  std::vector<double> closes;
  for (size_t day = 0; day < kSwingDays; ++day) {
    const double t = static_cast<double>(day);
    timestamps.push_back(kStart + static_cast<int64_t>(day) * kDay);
    // One wave lasts 8 * pi, about 25 days, so the series holds a little over two of them. The
    // drift adds 11.8 by the last day, which keeps the waves from repeating at the same prices.
    closes.push_back(100.0 + 8.0 * std::sin(t / 4.0) + 0.2 * t);
  }
  kx_core::testing::MapStore store;
  // The key 1 is the symbol that the loading error in the refusal test names as SymbolId(1).
  store.bars[1] = kx_core::testing::close_bars(timestamps, closes);
  return store;
}

std::vector<LiteralValue> ints(std::vector<int64_t> values) {
  std::vector<LiteralValue> out;
  for (const int64_t value : values) out.push_back(LiteralValue::int64(value));
  return out;
}

// Axis values are plain integers here. Tests that need another metric or a value of another type
// change the returned struct or build their own.
kx_core::Sweep2dConfig sweep_config(std::string x_param, std::vector<int64_t> x_values,
                                    std::string y_param, std::vector<int64_t> y_values,
                                    size_t max_parallelism = 2) {
  // Filled by position, so the order has to follow the fields of Sweep2dConfig: x name, x values,
  // y name, y values, metric, parallelism.
  return {std::move(x_param), ints(std::move(x_values)), std::move(y_param),
          ints(std::move(y_values)), "total_return", max_parallelism};
}

// The lite result of one combination run on its own.
BatchResultLite single_run(const CompiledStrategy& base, const ParamCombo& combo,
                           const kx_core::BacktestConfig& config,
                           const kx_data::StoreBackend& store) {
  // Goes through apply_combo and a batch of one strategy on one thread, without calling either
  // sweep, so that a mistake in how a sweep pairs values with runs cannot hide in the expected
  // result.
  auto strategy = kx_core::apply_combo(base, combo);
  EXPECT_TRUE(strategy.ok());
  auto results = kx_core::orchestrator::run_batch_lite({*strategy}, config, store, 1);
  EXPECT_TRUE(results.ok() && results->size() == 1);
  // EXPECT does not stop the function, so the condition is repeated here to avoid calling front()
  // on a failed or empty result. The profile is dropped because whole results are compared for
  // equality.
  return results.ok() && results->size() == 1 ? testing::without_profile(results->front())
                                              : BatchResultLite{};
}

// Takes its argument by value, so the results held by the caller keep their profiles.
std::vector<BatchResultLite> without_profiles(std::vector<BatchResultLite> results) {
  for (BatchResultLite& result : results) result = testing::without_profile(result);
  return results;
}

// x = slow, y = fast: fast sorts first, so the runs are y-major, yet row i of the grid still
// belongs to the i-th slow value.
TEST(Sweep2d, EveryCellIsTheSingleRunOfItsPair) {
  const auto store = swing_store();
  const auto config = testing::daily_config(kSwingDays);
  const auto base = kx_core::testing::compile_json(testing::crossover_strategy());
  // Two slow values against three fast ones: with unequal lengths, a transposed grid already fails
  // the size checks.
  const std::vector<int64_t> slows = {6, 10};
  const std::vector<int64_t> fasts = {2, 3, 4};
  auto sweep = sweep_2d(base, sweep_config("slow", slows, "fast", fasts), config, store);
  ASSERT_TRUE(sweep.ok()) << sweep.error().display();
  EXPECT_EQ(sweep->x_param, "slow");
  EXPECT_EQ(sweep->y_param, "fast");
  EXPECT_EQ(sweep->x_values, ints(slows));
  EXPECT_EQ(sweep->y_values, ints(fasts));
  ASSERT_EQ(sweep->metric_grid.size(), 2u);
  ASSERT_EQ(sweep->results.size(), 6u);

  std::vector<double> distinct;
  for (size_t i = 0; i < slows.size(); ++i) {
    ASSERT_EQ(sweep->metric_grid[i].size(), 3u);
    for (size_t j = 0; j < fasts.size(); ++j) {
      const ParamCombo combo = {{"fast", LiteralValue::int64(fasts[j])},
                                {"slow", LiteralValue::int64(slows[i])}};
      const BatchResultLite alone = single_run(base, combo, config, store);
      // The grid is indexed by slow first, the flat results by fast first. Slow 10 with fast 3 is
      // i = 1, j = 1: metric_grid[1][1], but results[1 * 2 + 1], the fourth run.
      EXPECT_EQ(sweep->metric_grid[i][j], alone.metrics.total_return) << i << ", " << j;
      // Run k paired fast value k / 2 with slow value k % 2.
      EXPECT_EQ(testing::without_profile(sweep->results[j * 2 + i]), alone) << i << ", " << j;
      distinct.push_back(alone.metrics.total_return);
    }
  }
  // std::unique removes only neighbouring duplicates, so the values are sorted first. At least
  // three different returns are required among the six cells; if they were all alike, swapped
  // cells would go unnoticed.
  std::sort(distinct.begin(), distinct.end());
  EXPECT_GT(std::unique(distinct.begin(), distinct.end()) - distinct.begin(), 2)
      << "the fixture should tell the cells apart";

  // Swapping the axes transposes the grid, and the runs are now x-major.
  auto swapped = sweep_2d(base, sweep_config("fast", fasts, "slow", slows), config, store);
  ASSERT_TRUE(swapped.ok()) << swapped.error().display();
  ASSERT_EQ(swapped->metric_grid.size(), 3u);
  for (size_t i = 0; i < fasts.size(); ++i) {
    ASSERT_EQ(swapped->metric_grid[i].size(), 2u);
    for (size_t j = 0; j < slows.size(); ++j) {
      // Exact equality is intended: both sweeps run the same pairs, only the axes are named the
      // other way round.
      EXPECT_EQ(swapped->metric_grid[i][j], sweep->metric_grid[j][i]);
    }
  }
  // The flat list is the same in both calls, because its order follows the parameter names and not
  // which of them is x.
  EXPECT_EQ(without_profiles(swapped->results), without_profiles(sweep->results));
}

TEST(Sweep2d, ResultsDoNotDependOnThePoolSize) {
  const auto store = swing_store();
  const auto config = testing::daily_config(kSwingDays);
  const auto base = kx_core::testing::compile_json(testing::crossover_strategy());
  // The reference uses a parallelism of 1, so the sequence of runs there cannot hide an ordering
  // mistake that more threads would cause.
  auto reference = sweep_2d(base, sweep_config("fast", {2, 3}, "slow", {6, 8, 12}, 1), config,
                            store);
  ASSERT_TRUE(reference.ok()) << reference.error().display();
  // 0 is an accepted setting too and has to give the same results as an explicit number.
  for (const size_t threads : {3u, 0u}) {
    auto again = sweep_2d(base, sweep_config("fast", {2, 3}, "slow", {6, 8, 12}, threads),
                          config, store);
    ASSERT_TRUE(again.ok()) << again.error().display();
    EXPECT_EQ(again->metric_grid, reference->metric_grid) << threads;
    EXPECT_EQ(without_profiles(again->results), without_profiles(reference->results)) << threads;
  }
}

TEST(Sweep2d, AnEmptyAxisGivesAGridWithoutCells) {
  const auto store = swing_store();
  const auto config = testing::daily_config(kSwingDays);
  const auto base = kx_core::testing::compile_json(testing::crossover_strategy());
  auto no_x = sweep_2d(base, sweep_config("slow", {}, "fast", {2, 3}), config, store);
  ASSERT_TRUE(no_x.ok()) << no_x.error().display();
  EXPECT_TRUE(no_x->metric_grid.empty());
  EXPECT_TRUE(no_x->results.empty());
  auto no_y = sweep_2d(base, sweep_config("slow", {6, 8}, "fast", {}), config, store);
  ASSERT_TRUE(no_y.ok()) << no_y.error().display();
  // Rows belong to x values, so an empty y axis still leaves one empty row for each of the two
  // slow values, while an empty x axis above leaves no rows at all.
  EXPECT_EQ(no_y->metric_grid, (std::vector<std::vector<double>>{{}, {}}));
  EXPECT_TRUE(no_y->results.empty());
}

TEST(Sweep2d, RefusalsComeBeforeLoading) {
  // Makes the order of checks visible: a call that reaches loading fails with the store's own
  // error, so any other error shows that the refusal came first.
  const kx_core::testing::MapStore empty_store;
  const auto config = testing::daily_config(kSwingDays);
  const auto base = kx_core::testing::compile_json(testing::crossover_strategy());
  auto same = sweep_2d(base, sweep_config("fast", {2}, "fast", {3}), config, empty_store);
  ASSERT_FALSE(same.ok());
  EXPECT_EQ(same.error(),
            DataError::strategy("sweep_2d: x_param and y_param must differ, both are 'fast'"));
  kx_core::Sweep2dConfig unknown = sweep_config("slow", {6}, "fast", {2});
  // Differs from the real name only by a space in place of the underscore, so metric names are
  // matched exactly.
  unknown.metric = "total return";
  auto refused = sweep_2d(base, unknown, config, empty_store);
  ASSERT_FALSE(refused.ok());
  // rfind from position 0 that returns 0 means "starts with". Only the first two metrics are
  // pinned, so the list may grow after them without changing this test.
  EXPECT_EQ(refused.error().display().rfind(
                "strategy error: sweep_2d: unknown metric 'total return'; known metrics: "
                "total_return, cagr, ",
                0),
            0u)
      << refused.error().display();
  // The loading error of the empty store, for comparison: the refusals above never got there.
  auto loaded = sweep_2d(base, sweep_config("slow", {6}, "fast", {2}), config, empty_store);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().display(),
            "data error: backtest received empty bar dataset for symbol SymbolId(1)");
  // A value that does not compile ends the call with the compiler's error.
  auto bad = sweep_2d(base,
                      {"slow", {LiteralValue::utf8("x")}, "fast", ints({2}), "sharpe", 1}, config,
                      swing_store());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), DataError::expression("period param 'slow' must be numeric"));
}

// Always varies slow. The metric can be chosen, and tests that need another name or parallelism
// overwrite the field afterwards.
kx_core::StabilityConfig stability_config(std::vector<int64_t> values,
                                          const std::string& metric = "total_return") {
  return {"slow", ints(std::move(values)), metric, 2};
}

TEST(Stability, SummarisesTheSingleRunsOfEachValue) {
  const auto store = swing_store();
  const auto config = testing::daily_config(kSwingDays);
  const auto base = kx_core::testing::compile_json(testing::crossover_strategy());
  const std::vector<int64_t> slows = {5, 8, 13};
  auto result = stability(base, stability_config(slows), config, store);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result->param_name, "slow");
  EXPECT_EQ(result->values, ints(slows));
  ASSERT_EQ(result->results.size(), 3u);
  std::vector<double> expected;
  for (size_t i = 0; i < slows.size(); ++i) {
    // Only slow is set in the combination; fast is left to the base strategy, just as in the sweep
    // over a single parameter.
    const BatchResultLite alone =
        single_run(base, {{"slow", LiteralValue::int64(slows[i])}}, config, store);
    EXPECT_EQ(testing::without_profile(result->results[i]), alone) << slows[i];
    expected.push_back(alone.metrics.total_return);
  }
  // Besides the numbers this checks their order: the metric at index i belongs to the i-th slow
  // value.
  EXPECT_EQ(result->metric_values, expected);
  // The formulas have their own tests above. Here it only matters that stability passes its metric
  // values on and puts mean, deviation and score into the right fields.
  const MetricSpread spread = metric_spread(expected);
  EXPECT_EQ(result->mean_metric, spread.mean);
  EXPECT_EQ(result->std_metric, spread.deviation);
  EXPECT_EQ(result->stability_score, spread.score);
  // With a constant metric, mixed-up runs would still agree with the expected list, so the test
  // insists on some variation.
  EXPECT_GT(result->std_metric, 0.0) << "the fixture should move the metric";

  // The first call ran with a parallelism of 2; one thread and the setting 0 must reproduce it
  // exactly.
  for (const size_t threads : {1u, 0u}) {
    kx_core::StabilityConfig other = stability_config(slows);
    other.max_parallelism = threads;
    auto again = stability(base, other, config, store);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->metric_values, result->metric_values) << threads;
    EXPECT_EQ(without_profiles(again->results), without_profiles(result->results)) << threads;
  }
}

TEST(Stability, EmptyValuesAndRefusals) {
  const auto store = swing_store();
  const auto config = testing::daily_config(kSwingDays);
  const auto base = kx_core::testing::compile_json(testing::crossover_strategy());
  auto none = stability(base, stability_config({}), config, store);
  ASSERT_TRUE(none.ok()) << none.error().display();
  EXPECT_TRUE(none->results.empty());
  EXPECT_TRUE(none->metric_values.empty());
  // No values give zeros and not NaN, in line with the "no values" row of the spread table.
  EXPECT_EQ(none->mean_metric, 0.0);
  EXPECT_EQ(none->std_metric, 0.0);
  EXPECT_EQ(none->stability_score, 0.0);

  const kx_core::testing::MapStore empty_store;
  // The store is empty, so getting the metric error and not a loading error shows that the name is
  // checked first.
  auto refused = stability(base, stability_config({5}, "alpha"), config, empty_store);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display().rfind(
                "strategy error: stability: unknown metric 'alpha'; known metrics: ", 0),
            0u)
      << refused.error().display();
}

// A name the strategy does not declare would give every variant the same run; both tools refuse it
// before any data is read (the store here holds no bars).
TEST(Sweeps, RefuseAParameterTheStrategyDoesNotDeclare) {
  const kx_core::testing::MapStore empty_store;
  const auto config = testing::daily_config(kSwingDays);
  const auto base = kx_core::testing::compile_json(testing::crossover_strategy());
  // Both tools end their message with this list, so the expected texts differ only in the tool's
  // name and the refused parameter.
  const std::string declared = "; declared parameters: fast, slow";
  // Three kinds of near miss are tried: swapped letters here, a capital on the y axis next, and a
  // trailing space for stability. None of them is trimmed or matched loosely.
  auto x_sweep = sweep_2d(base, sweep_config("slwo", {6}, "fast", {2}), config, empty_store);
  ASSERT_FALSE(x_sweep.ok());
  EXPECT_EQ(x_sweep.error().display(),
            "strategy error: sweep_2d: unknown parameter 'slwo'" + declared);
  auto y_sweep = sweep_2d(base, sweep_config("slow", {6}, "Fast", {2}), config, empty_store);
  ASSERT_FALSE(y_sweep.ok());
  EXPECT_EQ(y_sweep.error().display(),
            "strategy error: sweep_2d: unknown parameter 'Fast'" + declared);
  kx_core::StabilityConfig misspelt = stability_config({5, 8});
  misspelt.param_name = "slow ";
  auto stable = stability(base, misspelt, config, empty_store);
  ASSERT_FALSE(stable.ok());
  EXPECT_EQ(stable.error().display(),
            "strategy error: stability: unknown parameter 'slow '" + declared);
}

}  // namespace
}  // namespace kx_research

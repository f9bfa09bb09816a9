#include "kx_analytics/returns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "fixture_reader.h"

namespace kx_analytics {
namespace {

using testing::expect_relative_near;
using testing::read_fixture;

constexpr int64_t kDay = kNanosPerDay;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void expect_same(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(actual[i])) << "at " << i;
    } else {
      EXPECT_EQ(actual[i], expected[i]) << "at " << i;
    }
  }
}

TEST(SimpleReturns, Cases) {
  struct Case {
    std::vector<double> values;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{5.0}, {}},
      {{100.0, 0.0, 50.0}, {-1.0, 0.0}},  // a zero base gives exactly 0, not infinity
      {{100.0, 125.0, 250.0, 125.0}, {0.25, 1.0, -0.5}},
      {{kNaN, 10.0, 20.0}, {kNaN, 1.0}},  // NaN is not zero and divides
      {{-0.0, 3.0}, {0.0}},
  };
  for (const Case& c : cases) expect_same(simple_returns(c.values), c.expected);
}

TEST(ResampleDailyLast, RunsOfDayNumbers) {
  struct Case {
    const char* what;
    std::vector<double> values;
    std::vector<int64_t> timestamps;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}, {}},
      {"one day", {1, 2, 3}, {10, 20, 30}, {3}},
      {"two days", {1, 2, 3, 4}, {0, kDay - 1, kDay, kDay + 5}, {2, 4}},
      {"a recurring day starts a new run", {1, 2, 3}, {5, kDay + 5, 6}, {1, 2, 3}},
      {"day numbers truncate toward zero", {1, 2, 3}, {-kDay, -1, 1}, {1, 3}},
      {"the shorter input bounds the walk", {1, 2, 3, 4}, {0, kDay}, {1, 2}},
      {"values without timestamps", {1, 2}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_same(resample_daily_last(c.values, c.timestamps), c.expected);
  }
}

TEST(ComputeDailyReturns, NeedsTwoDailyValues) {
  const std::vector<int64_t> one_day = {0, 100, 200};
  EXPECT_TRUE(compute_daily_returns(std::vector<double>{1, 2, 4}, one_day).empty());
  const std::vector<int64_t> two_days = {0, 100, kDay};
  expect_same(compute_daily_returns(std::vector<double>{1, 2, 4}, two_days), {1.0});
}

TEST(DailyResampling, MatchesPandasOnIrregularBars) {
  for (const auto& fixture : read_fixture("daily.txt")) {
    SCOPED_TRACE(fixture.name);
    const std::vector<int64_t> timestamps = fixture.integers("timestamps");
    const std::vector<double> closes = fixture.doubles("close_a");
    const std::vector<double> daily = resample_daily_last(closes, timestamps);
    // Daily last values are copies, so they match exactly.
    expect_same(daily, fixture.doubles("daily_a"));
    const std::vector<double> returns = compute_daily_returns(closes, timestamps);
    const std::vector<double> expected = fixture.doubles("daily_returns_a");
    ASSERT_EQ(returns.size(), expected.size());
    for (size_t i = 0; i < returns.size(); ++i) {
      expect_relative_near(returns[i], expected[i], "daily return " + std::to_string(i));
    }

    const std::vector<double> b = fixture.doubles("close_b");
    const std::vector<double> c = fixture.doubles("close_c");
    const std::vector<std::span<const double>> series = {closes, b, c};
    const std::vector<double> benchmark = equal_weight_benchmark_returns(series, timestamps);
    const std::vector<double> expected_benchmark = fixture.doubles("benchmark");
    ASSERT_EQ(benchmark.size(), expected_benchmark.size());
    for (size_t i = 0; i < benchmark.size(); ++i) {
      expect_relative_near(benchmark[i], expected_benchmark[i], "benchmark " + std::to_string(i));
    }
  }
}

TEST(EqualWeightBenchmarkReturns, Cases) {
  const std::vector<int64_t> days = {0, kDay, 2 * kDay, 3 * kDay};
  const std::vector<double> doubling = {1, 2, 4, 8};  // returns 1, 1, 1
  const std::vector<double> flat = {5, 5, 5, 5};      // returns 0, 0, 0
  const std::vector<double> shorter = {10, 20, 10};   // returns 1, -0.5 (one value short)
  const std::vector<double> single = {3};

  using Series = std::vector<std::span<const double>>;
  // Each term is divided by the number of series before it is added.
  expect_same(equal_weight_benchmark_returns(Series{doubling, flat}, days), {0.5, 0.5, 0.5});
  expect_same(equal_weight_benchmark_returns(Series{doubling, flat, shorter}, days),
              {1.0 / 3 + 0.0 / 3 + 1.0 / 3, 1.0 / 3 + 0.0 / 3 + -0.5 / 3});
  // A series with fewer than two daily values empties the whole benchmark.
  EXPECT_TRUE(equal_weight_benchmark_returns(Series{doubling, single}, days).empty());
  EXPECT_TRUE(equal_weight_benchmark_returns(Series{}, days).empty());
  EXPECT_TRUE(equal_weight_benchmark_returns(Series{doubling}, std::vector<int64_t>{}).empty());
  // Bars inside one day give no daily return.
  const std::vector<int64_t> one_day = {0, 1, 2, 3};
  EXPECT_TRUE(equal_weight_benchmark_returns(Series{doubling}, one_day).empty());
}

}  // namespace
}  // namespace kx_analytics

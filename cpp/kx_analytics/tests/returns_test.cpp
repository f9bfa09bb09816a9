/*
 * Tests the steps that turn bars into daily returns: simple returns between neighbouring values,
 * the last value of each day, the two combined, and the equal-weight mean of such returns over
 * several close series. Small tables of cases give exact expected values, compared by expect_same,
 * and a fixture adds longer irregular series. The benchmark takes Arrow arrays, which closes
 * builds with or without nulls. Exact comparison is deliberate: some cases differ only in how a
 * sum is rounded.
 */
#include "kx_analytics/returns.h"

#include <arrow/array.h>
#include <arrow/buffer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "fixture_reader.h"

namespace kx_analytics {
namespace {

using testing::expect_relative_near;
using testing::read_fixture;

constexpr int64_t kDay = kNanosPerDay;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Closes = std::vector<std::shared_ptr<arrow::DoubleArray>>;

// A close series; a position in `null_rows` is null while its stored value stays in place.
std::shared_ptr<arrow::DoubleArray> closes(std::vector<double> values,
                                           const std::vector<size_t>& null_rows = {}) {
  // The length is read before values is moved into the data buffer below, after which the vector
  // can no longer be relied on for its size.
  const auto length = static_cast<int64_t>(values.size());
  // Without null rows the bitmap stays a null pointer, which Arrow takes to mean that every value
  // is valid.
  std::shared_ptr<arrow::Buffer> validity;
  if (!null_rows.empty()) {
    // Arrow validity bits are set for valid rows and numbered from the least significant bit. All
    // start set and each null row clears its own: row 10 is bit 2 of byte 1.
    std::vector<uint8_t> bits((values.size() + 7) / 8, 0xFF);
    for (size_t row : null_rows) bits[row / 8] &= static_cast<uint8_t>(~(1u << (row % 8)));
    validity = arrow::Buffer::FromVector(std::move(bits));
  }
  // The null count is the number of listed rows, so null_rows must hold distinct positions inside
  // the series to agree with the bitmap.
  return std::make_shared<arrow::DoubleArray>(length, arrow::Buffer::FromVector(std::move(values)),
                                              validity,
                                              static_cast<int64_t>(null_rows.size()));
}

// NaN never equals itself, so an expected NaN is tested separately. The size assertion returns
// from this helper on a mismatch, which keeps the loop from indexing past the shorter vector.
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
  // A value is kept when the next stamp has a different day number, or at the end. In the
  // truncation case the stamps -kDay, -1 and 1 divide to -1, 0 and 0, so the last two share a day
  // and the result is 1 and 3; rounding down would put -1 on day -1 and give 2 and 3.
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
  // The daily values are 2 and 4, a single return of 1; the opening 1 is replaced by the later bar
  // of its day.
  expect_same(compute_daily_returns(std::vector<double>{1, 2, 4}, two_days), {1.0});
}

TEST(DailyResampling, MatchesPandasOnIrregularBars) {
  for (const auto& fixture : read_fixture("daily.txt")) {
    SCOPED_TRACE(fixture.name);
    const std::vector<int64_t> timestamps = fixture.integers("timestamps");
    const std::vector<double> closes_a = fixture.doubles("close_a");
    const std::vector<double> daily = resample_daily_last(closes_a, timestamps);
    // Daily last values are copies, so they match exactly.
    expect_same(daily, fixture.doubles("daily_a"));
    const std::vector<double> returns = compute_daily_returns(closes_a, timestamps);
    const std::vector<double> expected = fixture.doubles("daily_returns_a");
    ASSERT_EQ(returns.size(), expected.size());
    for (size_t i = 0; i < returns.size(); ++i) {
      expect_relative_near(returns[i], expected[i], "daily return " + std::to_string(i));
    }

    // The three series share one set of timestamps and hold no nulls; any gap in them is a stored
    // NaN.
    const Closes series = {closes(closes_a), closes(fixture.doubles("close_b")),
                           closes(fixture.doubles("close_c"))};
    const std::vector<double> benchmark = equal_weight_benchmark_returns(series, timestamps);
    const std::vector<double> expected_benchmark = fixture.doubles("benchmark");
    ASSERT_EQ(benchmark.size(), expected_benchmark.size());
    for (size_t i = 0; i < benchmark.size(); ++i) {
      expect_relative_near(benchmark[i], expected_benchmark[i], "benchmark " + std::to_string(i));
    }
  }
}

TEST(EqualWeightBenchmarkReturns, MeanOfEachDaysFiniteReturns) {
  // All cases use these four stamps, one per day, so a shorter series simply ends early.
  const std::vector<int64_t> days = {0, kDay, 2 * kDay, 3 * kDay};
  struct Case {
    const char* what;
    Closes series;
    std::vector<double> expected;
  };
  // A return needs both closes: a symbol first priced on day 2 contributes from day 3, where 15 /
  // 10 - 1 = 0.5 joins the mean. The shortest series fixes the number of days, counted from the
  // start, so three closes give two results. In the infinite case the second series returns
  // infinity, -1 and 1; only the first is dropped, because falling from infinity to 1 is a finite
  // -1. Expected values are written as the same sequence of divisions and additions as the result,
  // since the comparison is exact.
  const std::vector<Case> cases = {
      {"doubling and flat", {closes({1, 2, 4, 8}), closes({5, 5, 5, 5})}, {0.5, 0.5, 0.5}},
      {"cut to the shortest series",
       {closes({1, 2, 4, 8}), closes({5, 5, 5, 5}), closes({10, 20, 10})},
       {(1.0 + 0.0 + 1.0) / 3, (1.0 + 0.0 - 0.5) / 3}},
      // The second symbol is listed on day 2: days 1 and 2 average the first symbol alone.
      {"late listing leaves earlier days to the listed symbols",
       {closes({1, 2, 4, 8}), closes({kNaN, kNaN, 10, 15})},
       {1.0, 1.0, (1.0 + 0.5) / 2}},
      // Stored bytes under a null must not be read: 100 would give finite returns.
      {"a null close is NaN whatever is stored under it",
       {closes({1, 2, 4, 8}), closes({100, 100, 10, 15}, {0, 1})},
       {1.0, 1.0, (1.0 + 0.5) / 2}},
      {"a day without any finite return is 0",
       {closes({kNaN, 2, 4}), closes({kNaN, kNaN, 3})},
       {0.0, 1.0}},
      {"an infinite return is left out",
       {closes({1, 1, 1, 1}), closes({1, std::numeric_limits<double>::infinity(), 1, 2})},
       {0.0, (0.0 - 1.0) / 2, (0.0 + 1.0) / 2}},
      {"a zero base counts as a finite 0 return", {closes({0, 4}), closes({2, 4})}, {0.5}},
      // Dividing each return first rounds differently from dividing their sum (1.4615...617).
      {"each return is divided by the count before it is added",
       {closes({1, 2}), closes({1, 4}), closes({13, 18})},
       {1.0 / 3.0 + 3.0 / 3.0 + (18.0 / 13.0 - 1.0) / 3.0}},
      {"a day missing a return divides the others by their own count first",
       {closes({1, 2}), closes({kNaN, 1}), closes({1, 4}), closes({13, 18})},
       {1.0 / 3.0 + 3.0 / 3.0 + (18.0 / 13.0 - 1.0) / 3.0}},
      {"a series with one daily value empties the basket", {closes({1, 2, 4, 8}), closes({3})},
       {}},
      {"null pointers are skipped", {nullptr, closes({1, 2})}, {1.0}},
      {"no series", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_same(equal_weight_benchmark_returns(c.series, days), c.expected);
  }
  const Closes doubling = {closes({1, 2, 4, 8})};
  EXPECT_TRUE(equal_weight_benchmark_returns(doubling, std::vector<int64_t>{}).empty());
  // Bars inside one day give no daily return.
  EXPECT_TRUE(equal_weight_benchmark_returns(doubling, std::vector<int64_t>{0, 1, 2, 3}).empty());
}

}  // namespace
}  // namespace kx_analytics

/*
 * Runs stoch_k, williams_r, cci, the two crossovers and rolling_median on small hand-worked
 * series, with random data for the median and stored reference columns for the numeric kernels. A
 * kernel takes a vector of Arrow arrays, their count and, except for the crossovers, a period or
 * window, and returns a Result holding an array or an error. Failure tests match the error text,
 * while the others unwrap the array and compare it with expected rows. Missing rows are NaN in the
 * numeric outputs and null in the boolean ones. The tests share no mutable state, so their order
 * does not matter.
 */
#include "kx_expr/indicators/oscillators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "kx_expr/indicators/crossover.h"
#include "kx_expr/indicators/rolling_median.h"
#include "kx_expr/tests/fixture_table.h"
#include "kx_expr/tests/series_test_support.h"
#include "kx_expr/total_order.h"

namespace kx_expr::testing {
namespace {

using Inputs = std::vector<std::shared_ptr<arrow::Array>>;
using indicators::cci;
using indicators::cross_above;
using indicators::cross_below;
using indicators::rolling_median;
using indicators::stoch_k;
using indicators::williams_r;

// Adding 1 to this value wraps to 0, so a kernel has to compare it with the row count without such
// arithmetic.
constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();

// Several calls are wrong in more than one way, and the expected text shows which check comes
// first: the input count, then the window, then the conversion of the arrays.
TEST(Oscillators, InputCountThenSettingThenConversion) {
  const auto x = f64({1.0, 2.0});
  const auto text = utf8({"a", "b"});
  EXPECT_TRUE(fails_with(stoch_k(Inputs{x, x}, 2, 3), "stoch_k expects 3 inputs, got 2"));
  EXPECT_TRUE(
      fails_with(williams_r(Inputs{x, x, x, x}, 4, 3), "williams_r expects 3 inputs, got 4"));
  // With no inputs at all the count must be refused before an array is touched.
  EXPECT_TRUE(fails_with(cci(Inputs{}, 0, 3), "cci expects 3 inputs, got 0"));
  EXPECT_TRUE(fails_with(cross_above(Inputs{x}, 1), "cross_above expects 2 inputs, got 1"));
  EXPECT_TRUE(fails_with(cross_below(Inputs{x, x, x}, 3), "cross_below expects 2 inputs, got 3"));
  EXPECT_TRUE(
      fails_with(rolling_median(Inputs{x, x}, 2, 0), "rolling_median expects 1 inputs, got 2"));
  // The window is refused before the input is read.
  EXPECT_TRUE(fails_with(rolling_median(Inputs{text}, 1, 0), "rolling_median window must be > 0"));
  // The same text input with a usable window now gets as far as the conversion, which shows that
  // the previous error came from the window alone.
  EXPECT_TRUE(fails_with(rolling_median(Inputs{text}, 1, 2), "expected numeric array, got Utf8"));
  // The first input that cannot be read decides; periods the kernels cannot use are not errors.
  EXPECT_TRUE(fails_with(stoch_k(Inputs{x, text, boolean({true, false})}, 3, 0),
                         "expected numeric array, got Utf8"));
  EXPECT_TRUE(fails_with(cci(Inputs{x, x, boolean({true, false})}, 3, 2),
                         "expected numeric array, got Boolean"));
  // Both inputs are unreadable here; the message names Boolean because the inputs are converted
  // from first to last.
  EXPECT_TRUE(fails_with(cross_above(Inputs{boolean({true}), text}, 2),
                         "expected numeric array, got Boolean"));
}

// A period of 14 needs rows 0 to 13, so 13 rows give no value and 14 rows give exactly one, in the
// last row. Periods 0, 15 and kHuge fit no window and must yield NaN rows of the input's length,
// not an error.
TEST(Oscillators, WarmUpAndUnusablePeriods) {
  std::vector<Cell> rising;
  for (int i = 0; i < 14; ++i) rising.push_back(10.0 + i);
  const auto full = f64(rising);
  const auto short_one = f64(std::vector<Cell>(rising.begin(), rising.end() - 1));
  // The braced list deduces a single function pointer type, so the three kernels must keep the
  // same signature for this loop to compile.
  for (auto kernel : {stoch_k, williams_r, cci}) {
    auto over_13 = kernel(Inputs{short_one, short_one, short_one}, 3, 14);
    EXPECT_TRUE(float_result(over_13, std::vector<Cell>(13, kNaN)));
    auto over_14 = kernel(Inputs{full, full, full}, 3, 14);
    ASSERT_TRUE(over_14.ok());
    const auto cells = cells_of(**over_14);
    for (size_t row = 0; row < 13; ++row) EXPECT_TRUE(std::isnan(*cells[row])) << row;
    EXPECT_FALSE(std::isnan(*cells[13]));
    for (uint64_t period : {uint64_t{0}, uint64_t{15}, kHuge}) {
      EXPECT_TRUE(
          float_result(kernel(Inputs{full, full, full}, 3, period), std::vector<Cell>(14, kNaN)));
    }
    EXPECT_TRUE(float_result(kernel(Inputs{f64({}), f64({}), f64({})}, 3, 1), {}));
  }
}

// Row 2 has close 10 in the range 8 to 12: stoch_k measures from the low, (10 - 8) / 4 * 100 = 50,
// and williams_r from the high, (12 - 10) / 4 * -100 = -50. Row 4 has close 11.5 in 9.5 to 13,
// which gives 2 / 3.5 and 1.5 / 3.5. The range comes from the whole window, but the close from its
// last row alone.
TEST(RangeOscillators, PositionWithinTheWindowRange) {
  const auto high = f64({10.0, 12.0, 11.0, 13.0, 12.0, 12.0});
  const auto low = f64({8.0, 9.0, 10.0, 9.5, 11.0, 12.0});
  const auto close = f64({9.0, 12.0, 10.0, 9.0, 11.5, 12.0});
  // Windows of 3: rows 2 .. 5 have (HH, LL) = (12, 8), (13, 9), (13, 9.5), (13, 9.5).
  EXPECT_TRUE(float_result(stoch_k(Inputs{high, low, close}, 3, 3),
                           {kNaN, kNaN, 50.0, 0.0, 2.0 / 3.5 * 100.0, 2.5 / 3.5 * 100.0}, 1e-15));
  EXPECT_TRUE(float_result(williams_r(Inputs{high, low, close}, 3, 3),
                           {kNaN, kNaN, -50.0, -100.0, 1.5 / 3.5 * -100.0, 1.0 / 3.5 * -100.0},
                           1e-15));
}

TEST(RangeOscillators, FlatRangesExtremesAndMissingValues) {
  const auto flat = f64({5.0, 5.0, 5.0});
  // The highest high equals the lowest low, so the formula would divide 0 by 0; the kernels answer
  // with the middle of their scale instead.
  EXPECT_TRUE(float_result(stoch_k(Inputs{flat, flat, flat}, 3, 2), {kNaN, 50.0, 50.0}));
  EXPECT_TRUE(float_result(williams_r(Inputs{flat, flat, flat}, 3, 2), {kNaN, -50.0, -50.0}));
  // A close at the high gives 100 and -0.0 (0 times -100), at the low 0 and -100.
  const auto high = f64({10.0, 12.0});
  const auto low = f64({8.0, 9.0});
  EXPECT_TRUE(float_result(stoch_k(Inputs{high, low, f64({9.0, 12.0})}, 3, 2), {kNaN, 100.0}));
  EXPECT_TRUE(float_result(williams_r(Inputs{high, low, f64({9.0, 12.0})}, 3, 2), {kNaN, -0.0}));
  EXPECT_TRUE(float_result(stoch_k(Inputs{high, low, f64({9.0, 8.0})}, 3, 2), {kNaN, 0.0}));
  EXPECT_TRUE(float_result(williams_r(Inputs{high, low, f64({9.0, 8.0})}, 3, 2), {kNaN, -100.0}));

  // A NaN (or null) high is passed over; a window without any high, or a NaN close, has none.
  const auto gappy_high = f64({20.0, kNaN, null, 14.0, kNaN, kNaN, kNaN});
  // Row 2 still sees the high 20 from row 0: (12 - 8) / (20 - 8) is a third. Row 3 is lost to its
  // own NaN close, but rows 4 and 5 use its high 14 and give (12 - 10) / (14 - 10) = 50. In row 6
  // that high has left the window.
  const auto lows = f64({8.0, 9.0, 10.0, 10.0, 10.0, 10.0, 10.0});
  const auto closes = f64({12.0, 12.0, 12.0, kNaN, 12.0, 12.0, 12.0});
  EXPECT_TRUE(float_result(stoch_k(Inputs{gappy_high, lows, closes}, 3, 3),
                           {kNaN, kNaN, 100.0 / 3.0, kNaN, 50.0, 50.0, kNaN}, 1e-15));
}

TEST(Cci, ConstantSeriesAndExactZeroTest) {
  const auto twos = f64(std::vector<Cell>(8, 2.0));
  EXPECT_TRUE(float_result(cci(Inputs{twos, twos, twos}, 3, 3),
                           {kNaN, kNaN, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}));
  // 0.1 does not average back to itself: the deviation is tiny, not 0.
  const auto tenths = f64(std::vector<Cell>(12, 0.1));
  // When the window mean misses the constant price by a rounding error d, each row deviates by the
  // same d, so the result is d / (0.015 * |d|), about 66.67 in size. The sign depends on the
  // rounding, hence the fabs below. Treating a tiny deviation as zero would give 0 and fail here.
  auto result = cci(Inputs{tenths, tenths, tenths}, 3, 7);
  ASSERT_TRUE(result.ok());
  const auto cells = cells_of(**result);
  for (size_t row = 6; row < cells.size(); ++row) {
    EXPECT_NEAR(std::fabs(*cells[row]), 66.67, 0.01) << row;
  }
  // A NaN in one input spoils the `period` windows holding it.
  std::vector<Cell> values;
  // The series runs 1, 3, 5, 2, 4 and repeats, so no window of three is constant and the
  // zero-deviation case stays out of this comparison.
  for (int i = 0; i < 10; ++i) values.push_back(1.0 + (i * 7 % 5));
  std::vector<Cell> spoiled = values;
  spoiled[4] = kNaN;
  auto clean = cci(Inputs{f64(values), f64(values), f64(values)}, 3, 3);
  auto gap = cci(Inputs{f64(values), f64(values), f64(spoiled)}, 3, 3);
  ASSERT_TRUE(clean.ok() && gap.ok());
  std::vector<Cell> expected = cells_of(**clean);
  // The NaN at row 4 lies in the windows ending at rows 4, 5 and 6. From row 7 on the output must
  // match the clean run again, so a NaN must not linger in a running sum.
  for (size_t row = 4; row < 7; ++row) expected[row] = kNaN;
  EXPECT_TRUE(same_cells(cells_of(**gap), expected));
  // Typical prices 3, 1, 5: mean 3, mean deviation 4/3, so (5 - 3) / (4/3 * 0.015) = 100.
  EXPECT_TRUE(float_result(
      cci(Inputs{f64({3.0, 1.0, 5.0}), f64({3.0, 1.0, 5.0}), f64({3.0, 1.0, 5.0})}, 3, 3),
      {kNaN, kNaN, 100.0}, 1e-13));
}

::testing::AssertionResult boolean_result(
    const kx_common::Result<std::shared_ptr<arrow::Array>>& result,
    const std::vector<std::optional<bool>>& expected) {
  if (!result.ok()) return ::testing::AssertionFailure() << result.error().display();
  const auto wanted = boolean(expected);
  // Equals compares type, length and validity as well as values, so a null row does not match
  // false.
  if (!(*result)->Equals(*wanted)) {
    return ::testing::AssertionFailure()
           << "got " << (*result)->ToString() << "\nexpected " << wanted->ToString();
  }
  return ::testing::AssertionSuccess();
}

// A cross above needs the previous row at or below the other series and the current row strictly
// above it: 2 then 3 against 2 counts, 1 then 2 does not. cross_below mirrors this. Row 0 has no
// previous row and is false.
TEST(Crossover, TouchingCountsAsTheStartingSide) {
  const auto twos = f64({2.0, 2.0});
  EXPECT_TRUE(boolean_result(cross_above(Inputs{f64({1.0, 3.0}), twos}, 2), {false, true}));
  EXPECT_TRUE(boolean_result(cross_above(Inputs{f64({2.0, 3.0}), twos}, 2), {false, true}));
  EXPECT_TRUE(boolean_result(cross_above(Inputs{f64({1.0, 2.0}), twos}, 2), {false, false}));
  EXPECT_TRUE(boolean_result(cross_below(Inputs{f64({3.0, 1.0}), twos}, 2), {false, true}));
  EXPECT_TRUE(boolean_result(cross_below(Inputs{f64({2.0, 1.0}), twos}, 2), {false, true}));
  EXPECT_TRUE(boolean_result(cross_below(Inputs{f64({3.0, 2.0}), twos}, 2), {false, false}));
  EXPECT_TRUE(boolean_result(cross_above(Inputs{f64({}), f64({})}, 2), {}));
}

TEST(Crossover, MissingValuesGiveNullRowsExceptRowZero) {
  const auto a = f64({kNaN, 1.0, 3.0, 1.0, kNaN, 3.0, 1.0, 3.0});
  const auto b = f64({2.0, 2.0, 2.0, 2.0, 2.0, 2.0, null, 2.0});
  EXPECT_TRUE(boolean_result(
      cross_above(Inputs{a, b}, 2),
      {false, std::nullopt, true, false, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_TRUE(boolean_result(
      cross_below(Inputs{a, b}, 2),
      {false, std::nullopt, false, true, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  auto result = cross_above(Inputs{a, b}, 2);
  ASSERT_TRUE(result.ok());
  // Rows 1, 4, 5, 6 and 7 are null because a value is missing in the row itself or in the one
  // before. Row 0 is false although its own value is NaN.
  EXPECT_EQ((*result)->null_count(), 5);
}

TEST(RollingMedian, MedianOfFullCleanWindows) {
  const auto run = [](std::vector<Cell> cells, uint64_t window) {
    return rolling_median(Inputs{f64(cells)}, 1, window);
  };
  EXPECT_TRUE(float_result(run({3.0, kNaN, null, -1.0}, 1), {3.0, kNaN, kNaN, -1.0}));
  // An even window averages the two middle values: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5.
  EXPECT_TRUE(float_result(run({1.0, 4.0, 2.0, 3.0}, 4), {kNaN, kNaN, kNaN, 2.5}));
  EXPECT_TRUE(float_result(run({5.0, 1.0, 4.0, 2.0, 8.0}, 3), {kNaN, kNaN, 4.0, 2.0, 4.0}));
  EXPECT_TRUE(float_result(run({5.0, 1.0, 4.0}, 4), {kNaN, kNaN, kNaN}));
  EXPECT_TRUE(float_result(run({5.0, 1.0, 4.0}, kHuge), {kNaN, kNaN, kNaN}));
  EXPECT_TRUE(float_result(run({}, 3), {}));
  // A NaN at row 2 blanks rows 2 .. 4; the window refills from row 3.
  EXPECT_TRUE(float_result(run({1.0, 9.0, kNaN, 7.0, 3.0, 5.0, 5.0, -kInf}, 3),
                           {kNaN, kNaN, kNaN, kNaN, kNaN, 5.0, 5.0, 5.0}));
  // Repeated values leave one copy at a time.
  EXPECT_TRUE(
      float_result(run({2.0, 2.0, 1.0, 1.0, 1.0, 3.0}, 2), {kNaN, 2.0, 1.5, 1.0, 1.0, 2.0}));
  // Row 1 is NaN without any missing input, since its two middle values are -inf and +inf and
  // their sum is undefined. The following windows average an infinity with 0 and stay infinite.
  EXPECT_TRUE(float_result(run({kInf, -kInf, 0.0, kInf}, 2), {kNaN, kNaN, -kInf, kInf}));
  // Signed zeros sort -0 before +0, whatever their arrival order.
  EXPECT_TRUE(float_result(run({0.0, -0.0, -0.0, 0.0, 0.0}, 3), {kNaN, kNaN, -0.0, -0.0, 0.0}));
}

// Compares the kernel with a direct calculation that copies and sorts each window. The fixed seed
// makes the draws repeatable from run to run.
TEST(RollingMedian, EqualsSortingEachWindowOnValuesWithTiesZerosAndGaps) {
  std::mt19937_64 generator(5);
  // Entry 0 is the NaN, which the index 1 + pick % 10 below cannot reach, so gaps come from the 5
  // percent draw alone. 2.5 is listed twice to make ties more frequent.
  const double palette[] = {kNaN, -0.0, 0.0, 1.0, -1.0, kInf, -kInf, 2.5, 2.5, 3.0, 7.0};
  std::uniform_int_distribution<size_t> pick(0, std::size(palette) - 1);
  std::bernoulli_distribution gap(0.05);
  for (size_t n : {1, 5, 64, 300}) {
    std::vector<double> x(n);
    // Few gaps, so that long windows fill.
    for (double& value : x) value = gap(generator) ? kNaN : palette[1 + pick(generator) % 10];
    // The limit n + 1 includes a window one row longer than the series where n is small: for n =
    // 5, w reaches 6, the loop over i does not run and all expected rows stay NaN. For 64 and 300
    // rows the cap of 40 applies.
    for (size_t w = 1; w <= std::min<size_t>(n + 1, 40); ++w) {
      std::vector<Cell> expected(n, kNaN);
      for (size_t i = w - 1; i < n; ++i) {
        std::vector<double> window(x.begin() + (i + 1 - w), x.begin() + i + 1);
        if (std::any_of(window.begin(), window.end(), [](double v) { return std::isnan(v); })) {
          continue;
        }
        // Plain < treats -0 and +0 as equal and would leave their order open, so the sort goes by
        // the total order key. Windows with a NaN have been skipped already.
        std::sort(window.begin(), window.end(),
                  [](double a, double b) { return total_order_key(a) < total_order_key(b); });
        // For w = 5 this takes index 2; for w = 4 it averages indexes 1 and 2.
        expected[i] = w % 2 == 1 ? window[w / 2] : (window[w / 2 - 1] + window[w / 2]) * 0.5;
      }
      // ASSERT ends the test at the first mismatch, so one defect does not repeat its message for
      // the remaining sizes.
      ASSERT_TRUE(float_result(rolling_median(Inputs{f64_values(x)}, 1, w), expected))
          << "n " << n << " w " << w;
    }
  }
}

// The reference columns are found by names built from kernel and setting, such as stoch_k_5 or
// median_4(close), so a new period in these loops also needs a column in the reference table.
TEST(OscillatorsReference, MatchTaLibAndPandas) {
  const FixtureTable inputs("series_inputs.csv");
  const FixtureTable reference("oscillators_reference.csv");
  const Inputs bars{f64_values(inputs.column("high")), f64_values(inputs.column("low")),
                    f64_values(inputs.column("close"))};
  const auto values = [](const kx_common::Result<std::shared_ptr<arrow::Array>>& result) {
    EXPECT_TRUE(result.ok());
    std::vector<double> out;
    if (!result.ok()) return out;
    // Dereferencing the cell relies on the numeric kernels marking missing rows with NaN, because
    // a null cell would be an empty optional.
    for (const Cell& cell : cells_of(**result)) out.push_back(*cell);
    return out;
  };
  for (uint64_t period : {5, 14}) {
    const std::string suffix = "_" + std::to_string(period);
    EXPECT_TRUE(
        matches_reference(values(stoch_k(bars, 3, period)), reference.column("stoch_k" + suffix)));
    EXPECT_TRUE(matches_reference(values(williams_r(bars, 3, period)),
                                  reference.column("williams_r" + suffix)));
  }
  for (uint64_t period : {14, 20}) {
    EXPECT_TRUE(matches_reference(values(cci(bars, 3, period)),
                                  reference.column("cci_" + std::to_string(period)), 1e-9, 1e-9));
  }
  for (const std::string column : {"close", "gappy"}) {
    for (uint64_t window : {4, 15}) {
      const std::string name = "median_" + std::to_string(window) + "(" + column + ")";
      SCOPED_TRACE(name);
      EXPECT_TRUE(matches_reference(
          values(rolling_median(Inputs{f64_values(inputs.column(column))}, 1, window)),
          reference.column(name), 1e-11, 0.0));
    }
  }
}

}  // namespace
}  // namespace kx_expr::testing

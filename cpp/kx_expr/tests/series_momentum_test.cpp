/*
 * Tests the RSI, ATR and linear regression operators on small Arrow columns. The eval_ functions
 * are first checked for their errors and the order in which these are found, then for numbers
 * worked out by hand; RSI is also compared with a plain row-by-row recurrence. Rows without a
 * result are NaN. The tests also pin how long a bad value has an effect: a NaN stays in Wilder's
 * averages, while a regression drops it with the window.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "kx_expr/series/atr.h"
#include "kx_expr/series/linreg.h"
#include "kx_expr/series/rsi.h"
#include "kx_expr/tests/series_test_support.h"

namespace kx_expr::testing {
namespace {

using Inputs = std::vector<std::shared_ptr<arrow::Array>>;
constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();

// Several inputs here break two rules at once, so the message shows which check comes first:
// argument count, then period or window, then conversion to numbers, then equal lengths.
TEST(MomentumOperators, ArgumentSettingConversionAndLengthChecksInOrder) {
  const auto text = utf8({"a", "b"});
  const auto column = f64({1.0, 2.0});
  EXPECT_TRUE(fails_with(eval_rsi(Inputs{}, 14), "rsi expects one argument"));
  EXPECT_TRUE(fails_with(eval_rsi(Inputs{text}, 0), "rsi period must be > 0"));
  EXPECT_TRUE(fails_with(eval_rsi(Inputs{text}, 2), "expected numeric array, got Utf8"));

  EXPECT_TRUE(fails_with(eval_atr(Inputs{column, column}, 0),
                         "atr expects 3 arguments (high, low, close), got 2"));
  EXPECT_TRUE(
      fails_with(eval_atr(Inputs{}, 3), "atr expects 3 arguments (high, low, close), got 0"));
  EXPECT_TRUE(fails_with(eval_atr(Inputs{column, column, column, column}, 3),
                         "atr expects 3 arguments (high, low, close), got 4"));
  EXPECT_TRUE(fails_with(eval_atr(Inputs{text, text, text}, 0), "atr period must be > 0"));
  EXPECT_TRUE(fails_with(eval_atr(Inputs{column, boolean({true, false}), text}, 1),
                         "expected numeric array, got Boolean"));
  EXPECT_TRUE(fails_with(eval_atr(Inputs{column, column, f64({1.0})}, 1),
                         "atr: high, low, close arrays must have the same length"));

  EXPECT_TRUE(
      fails_with(eval_linreg(Inputs{}, 3, LinRegKind::Slope), "linreg expects one argument"));
  for (uint64_t window : {uint64_t{0}, uint64_t{1}}) {
    EXPECT_TRUE(fails_with(eval_linreg(Inputs{text}, window, LinRegKind::R2),
                           "linreg window must be >= 2"));
  }
  EXPECT_TRUE(fails_with(eval_linreg(Inputs{text}, 2, LinRegKind::Value),
                         "expected numeric array, got Utf8"));

  // Empty inputs give empty outputs; inputs shorter than the period give NaN rows.
  const auto empty = f64({});
  EXPECT_TRUE(float_result(eval_rsi(Inputs{empty}, 3), {}));
  EXPECT_TRUE(float_result(eval_atr(Inputs{empty, empty, empty}, 3), {}));
  EXPECT_TRUE(float_result(eval_linreg(Inputs{empty}, 3, LinRegKind::Slope), {}));
  for (uint64_t period : {uint64_t{2}, uint64_t{3}, kHuge}) {
    EXPECT_TRUE(float_result(eval_rsi(Inputs{column}, period), {kNaN, kNaN}));
    EXPECT_TRUE(float_result(eval_atr(Inputs{column, column, column}, period), {kNaN, kNaN}));
    // A window of 2 is already full at row 1, so the regression would have a value there; RSI and
    // ATR need one row more for their first average.
    if (period > 2) {
      EXPECT_TRUE(
          float_result(eval_linreg(Inputs{column}, period, LinRegKind::Value), {kNaN, kNaN}));
    }
  }
}

// The first average is the mean of the first p changes and lands in row p; later ones are
// (previous * (p - 1) + new) / p. For 1, 2, 4, 3, 1 with p = 2 the seed is gain 1.5 and loss 0.
// Row 3 gives 0.75 and 0.5, so 100 - 100 / 2.5 = 60.
TEST(Rsi, WilderSmoothingSeededByPlainMean) {
  // Rising and flat series both read 100 (no loss at all).
  EXPECT_TRUE(
      float_result(eval_rsi(Inputs{f64({1.0, 2.0, 3.0, 4.0})}, 2), {kNaN, kNaN, 100.0, 100.0}));
  EXPECT_TRUE(
      float_result(eval_rsi(Inputs{f64({5.0, 5.0, 5.0, 5.0})}, 2), {kNaN, kNaN, 100.0, 100.0}));
  // Seed gains 1 + 2 over 2 changes, then a loss of 1 and a loss of 2.
  EXPECT_TRUE(float_result(eval_rsi(Inputs{f64({1.0, 2.0, 4.0, 3.0, 1.0})}, 2),
                           {kNaN, kNaN, 100.0, 60.0, 100.0 - 100.0 / (0.375 / 1.25 + 1.0)}));
  // A NaN change is a NaN loss, and the average loss stays NaN.
  EXPECT_TRUE(float_result(eval_rsi(Inputs{f64({1.0, 2.0, kNaN, 3.0, 4.0})}, 1),
                           {kNaN, 100.0, kNaN, kNaN, kNaN}));
  EXPECT_TRUE(float_result(eval_rsi(Inputs{f64({3.0, 1.0})}, 1), {kNaN, 0.0}));
}

// Unlike a NaN, a null never enters the averages: smoothing goes on from the last good state. In
// 1, null, 3, 2, 4 with p = 3 the seed holds just the loss of 1, averaged to 1/3. The gain of 2
// then makes 2/3 against 2/9, a ratio of 3 and an RSI of 75.
TEST(Rsi, NullRowsContributeNoChangeAndKeepTheState) {
  // A null at row 4 spoils the changes of rows 4 and 5; row 6 continues from row 3's state.
  EXPECT_TRUE(
      float_result(eval_rsi(Inputs{f64({1.0, 2.0, 4.0, 3.0, null, 6.0, 4.0})}, 2),
                   {kNaN, kNaN, 100.0, 60.0, kNaN, kNaN, 100.0 - 100.0 / (0.375 / 1.25 + 1.0)}));
  // Inside the seed a skipped change still counts in the divisor.
  EXPECT_TRUE(float_result(eval_rsi(Inputs{f64({1.0, null, 3.0, 2.0, 4.0})}, 3),
                           {kNaN, kNaN, kNaN, 0.0, 75.0}, 1e-15));
  // Row p receives the seed even when its own change is missing.
  EXPECT_TRUE(
      float_result(eval_rsi(Inputs{f64({1.0, 2.0, null, 5.0})}, 2), {kNaN, kNaN, 100.0, kNaN}));
}

// Wilder's RSI row by row, as the recurrence is written down.
std::vector<Cell> row_by_row_rsi(const std::vector<double>& x, uint64_t p) {
  std::vector<Cell> out(x.size(), kNaN);
  // The seed needs p changes and so p + 1 rows. p must be at least 1, as it is a divisor below.
  if (x.size() <= p) return out;
  const auto strength = [](double g, double l) {
    // A flat series has 0 / 0 here, so zero loss is settled before dividing. A NaN loss fails the
    // comparison and comes out as NaN.
    return l == 0.0 ? 100.0 : 100.0 - 100.0 / (g / l + 1.0);
  };
  double g = 0.0;
  double l = 0.0;
  for (size_t i = 1; i <= p; ++i) {
    const double d = x[i] - x[i - 1];
    // A NaN change isn't greater than 0, so it adds 0 to the gain and NaN to the loss.
    g += d > 0.0 ? d : 0.0;
    l += d > 0.0 ? 0.0 : -d;
  }
  const double period = static_cast<double>(p);
  g /= period;
  l /= period;
  out[p] = strength(g, l);
  for (size_t i = p + 1; i < x.size(); ++i) {
    const double d = x[i] - x[i - 1];
    // With a period of 1 the old state is weighted by 0, which drops a finite average but turns an
    // infinite one into NaN for good.
    g = (g * (period - 1.0) + (d > 0.0 ? d : 0.0)) / period;
    l = (l * (period - 1.0) + (d > 0.0 ? 0.0 : -d)) / period;
    out[i] = strength(g, l);
  }
  return out;
}

// Each altered copy aims at an edge of the recurrence: no loss, zeros of either sign, changes
// beyond the double range, and NaN that never leaves the averages.
TEST(Rsi, ColumnsWithoutNullsEqualTheRowByRowRecurrence) {
  std::vector<double> walk;
  uint64_t state = 7;
  for (int i = 0; i < 300; ++i) {
    // Unsigned arithmetic wraps at 2^64, so the fixed seed gives the same series on every run. The
    // top 24 bits divided by 2^20 lie between 0 and just under 16, which puts the prices between
    // 100 and 116.
    state = state * 6364136223846793005u + 1442695040888963407u;
    walk.push_back(100.0 + static_cast<double>(state >> 40) / (1 << 20));
  }
  const auto with = [&](size_t row, std::vector<double> values) {
    std::vector<double> x = walk;
    std::copy(values.begin(), values.end(), x.begin() + static_cast<std::ptrdiff_t>(row));
    return x;
  };
  const double huge = std::numeric_limits<double>::max();
  const std::vector<std::pair<const char*, std::vector<double>>> series = {
      {"walk", walk},
      {"flat start", with(0, std::vector<double>(40, 5.0))},
      {"signed zeros", with(0, {0.0, -0.0, 0.0, 0.0, -0.0, -0.0, 0.0, -0.0, 0.0, -0.0, 0.0, -0.0,
                                 0.0, -0.0, 0.0, 0.0, -0.0, 0.0, -0.0, 0.0, 0.0, -0.0, 0.0})},
      {"overflowing changes", with(30, {huge, -huge, huge})},
      {"infinities", with(25, {kInf, 1.0, -kInf, kInf})},
      {"a late NaN", with(50, {kNaN})},
  };
  for (const auto& [name, x] : series) {
    for (uint64_t p : {uint64_t{1}, uint64_t{2}, uint64_t{14}}) {
      SCOPED_TRACE(std::string(name) + ", period " + std::to_string(p));
      EXPECT_TRUE(float_result(eval_rsi(Inputs{f64_values(x)}, p), row_by_row_rsi(x, p)));
    }
  }
  // Every length around the ends of the blocks the rows are taken in.
  for (size_t n = 0; n <= 48; ++n) {
    SCOPED_TRACE("length " + std::to_string(n));
    const std::vector<double> x(walk.begin(), walk.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_TRUE(float_result(eval_rsi(Inputs{f64_values(x)}, 14), row_by_row_rsi(x, 14)));
  }
}

// A true range is the largest of high - low and the distances of high and low from the previous
// close, so row 0 has none. Row 1 is max(2, 2.5, 0.5) = 2.5. With period 2 the seed is (2.5 + 2) /
// 2 = 2.25.
TEST(Atr, WilderSmoothingOfTrueRange) {
  const auto high = f64({10.0, 12.0, 11.0, 15.0, 14.0, 16.0});
  const auto low = f64({9.0, 10.0, 9.0, 12.0, 13.0, 13.0});
  const auto close = f64({9.5, 11.0, 10.0, 14.0, 13.5, 15.0});
  // True ranges of rows 1 .. 5: 2.5, 2, 5, 1, 3.
  EXPECT_TRUE(float_result(eval_atr(Inputs{high, low, close}, 2),
                           {kNaN, kNaN, 2.25, 3.625, 2.3125, 2.65625}));
  EXPECT_TRUE(float_result(eval_atr(Inputs{high, low, close}, 1), {kNaN, 2.5, 2.0, 5.0, 1.0, 3.0}));
  // Integer columns go through the numeric view.
  EXPECT_TRUE(float_result(
      eval_atr(Inputs{int64s({10, 12, 11}), int64s({9, 10, 9}), int64s({9, 11, 10})}, 2),
      {kNaN, kNaN, 2.5}));
  // A NaN candidate is passed over; only three NaN candidates give NaN, which then stays.
  EXPECT_TRUE(float_result(
      eval_atr(Inputs{f64({10.0, kNaN, 11.0}), f64({9.0, 8.0, 10.0}), f64({9.5, 9.0, 10.5})}, 1),
      {kNaN, 1.5, 2.0}));
  EXPECT_TRUE(float_result(
      eval_atr(Inputs{f64({10.0, kNaN, 11.0}), f64({9.0, kNaN, 10.0}), f64({kNaN, 9.0, 10.5})}, 1),
      {kNaN, kNaN, kNaN}));
}

// A close serves its own row and the next, so a null at row 3 blanks rows 3 and 4, and row 5
// resumes from row 2 with (2.25 + 3) / 2 = 2.625. A high serves only its own row, so row 4 is
// already (2.25 + 1) / 2 = 1.625.
TEST(Atr, NullCloseSpoilsTwoRowsNullHighOne) {
  const auto high = f64({10.0, 12.0, 11.0, 15.0, 14.0, 16.0});
  const auto low = f64({9.0, 10.0, 9.0, 12.0, 13.0, 13.0});
  const auto close = f64({9.5, 11.0, 10.0, 14.0, 13.5, 15.0});
  EXPECT_TRUE(float_result(eval_atr(Inputs{high, low, f64({9.5, 11.0, 10.0, null, 13.5, 15.0})}, 2),
                           {kNaN, kNaN, 2.25, kNaN, kNaN, 2.625}));
  EXPECT_TRUE(
      float_result(eval_atr(Inputs{f64({10.0, 12.0, 11.0, null, 14.0, 16.0}), low, close}, 2),
                   {kNaN, kNaN, 2.25, kNaN, 1.625, 2.3125}));
  // A null inside the seed leaves its true range out of the sum, not out of the divisor.
  EXPECT_TRUE(
      float_result(eval_atr(Inputs{high, f64({9.0, null, 9.0, 12.0, 13.0, 13.0}), close}, 2),
                   {kNaN, kNaN, 1.0, 3.0, 2.0, 2.5}));
}

// Value is the fitted line at the window's last row. For 2, 3, 5 the mean is 10/3 and the slope (5
// - 2) / 2 = 1.5, so the line ends at 10/3 + 1.5 = 29/6, with an R2 of 27/28.
TEST(LinReg, SlopeValueAndFit) {
  const auto column = f64({1.0, 2.0, 3.0, 5.0});
  EXPECT_TRUE(
      float_result(eval_linreg(Inputs{column}, 3, LinRegKind::Slope), {kNaN, kNaN, 1.0, 1.5}));
  EXPECT_TRUE(float_result(eval_linreg(Inputs{column}, 3, LinRegKind::Value),
                           {kNaN, kNaN, 3.0, 29.0 / 6.0}, 1e-15));
  EXPECT_TRUE(float_result(eval_linreg(Inputs{column}, 3, LinRegKind::R2),
                           {kNaN, kNaN, 1.0, 0.9642857142857143}, 1e-15));
  EXPECT_TRUE(float_result(eval_linreg(Inputs{f64({4.0, 4.0, 4.0})}, 2, LinRegKind::R2),
                           {kNaN, kNaN, kNaN}));
  EXPECT_TRUE(float_result(eval_linreg(Inputs{f64({4.0, 4.0, 4.0})}, 2, LinRegKind::Slope),
                           {kNaN, 0.0, 0.0}));
  EXPECT_TRUE(float_result(eval_linreg(Inputs{f64({3.0, 1.0, -1.0})}, 3, LinRegKind::Value),
                           {kNaN, kNaN, -1.0}));
}

// A running sum can't shed a NaN or infinity by subtraction, since both leave NaN behind; these
// cases pin that the windows after one are unaffected.
TEST(LinReg, MissingAndInfiniteValuesLeaveOnlyTheirWindows) {
  EXPECT_TRUE(float_result(eval_linreg(Inputs{f64({kNaN, 1.0, 2.0, 3.0})}, 2, LinRegKind::Slope),
                           {kNaN, kNaN, 1.0, 1.0}));
  EXPECT_TRUE(float_result(eval_linreg(Inputs{f64({null, 1.0, 2.0, 3.0})}, 2, LinRegKind::Slope),
                           {kNaN, kNaN, 1.0, 1.0}));
  for (double spoiler : {kNaN, kInf, -kInf}) {
    for (auto kind : {LinRegKind::Slope, LinRegKind::Value, LinRegKind::R2}) {
      auto result = eval_linreg(Inputs{f64({1.0, 3.0, spoiler, 2.0, 4.0, 6.0, 9.0})}, 3, kind);
      auto clean = eval_linreg(Inputs{f64({2.0, 4.0, 6.0, 9.0})}, 3, kind);
      ASSERT_TRUE(result.ok() && clean.ok());
      const auto cells = cells_of(**result);
      for (size_t row = 0; row < 5; ++row) EXPECT_TRUE(std::isnan(*cells[row])) << row;
      // The windows after the spoiler equal fits over those windows alone.
      EXPECT_TRUE(
          same_cells({cells[5], cells[6]}, {cells_of(**clean)[2], cells_of(**clean)[3]}, 1e-14));
    }
  }
}

// Finite values so large that their squares, or the sums holding them, overflow: once they have
// left the window the fit is that of the window alone again.
TEST(LinReg, OverflowingSumsRecoverWhenTheirValuesLeave) {
  // 2e154 squared is 4e308, past the double limit of about 1.8e308, while 1.7e308 twice overflows
  // the plain sum as well.
  const std::vector<std::pair<double, double>> spoilers = {
      {2e154, 5.0}, {1e300, 5.0}, {-1e300, 5.0}, {1.7e308, 1.7e308}};
  for (const auto& [first, second] : spoilers) {
    for (auto kind : {LinRegKind::Slope, LinRegKind::Value, LinRegKind::R2}) {
      SCOPED_TRACE(std::to_string(first) + " kind " + std::to_string(static_cast<int>(kind)));
      auto result =
          eval_linreg(Inputs{f64({1.0, 3.0, first, second, 2.0, 4.0, 6.0, 9.0})}, 3, kind);
      auto clean = eval_linreg(Inputs{f64({2.0, 4.0, 6.0, 9.0})}, 3, kind);
      ASSERT_TRUE(result.ok() && clean.ok());
      const auto cells = cells_of(**result);
      const auto fresh = cells_of(**clean);
      // The second value sits in row 3 and is last seen by the window of row 5, so rows 6 and 7
      // are the first fits over 2, 4, 6 and 4, 6, 9.
      EXPECT_TRUE(same_cells({cells[6], cells[7]}, {fresh[2], fresh[3]}, 1e-14));
    }
  }
  // A square that overflows leaves the slope of its own windows finite.
  auto slope = eval_linreg(Inputs{f64({0.0, 2e154})}, 2, LinRegKind::Slope);
  ASSERT_TRUE(slope.ok());
  EXPECT_TRUE(same_cells({cells_of(**slope)[1]}, {2e154}, 1e-14));
}

// The kernels are called without the checks of the eval_ functions, so settings that those report
// as errors give NaN rows here.
TEST(PlainSequenceKernels, UnusableSettingsAndUnequalLengthsGiveNaNRows) {
  const std::vector<double> high{10.0, 12.0, 11.0, 15.0};
  const std::vector<double> close{9.5, 11.0, 10.0, 14.0};
  // Rows past the shortest sequence are not read.
  const std::vector<double> short_low{9.0, 10.0};
  EXPECT_TRUE(
      same_cells(cells_of(*atr_series(high, short_low, close, 1)), {kNaN, 2.5, kNaN, kNaN}));
  const std::vector<double> low{9.0, 10.0, 9.0, 12.0};
  EXPECT_TRUE(same_cells(cells_of(*atr_series(high, low, close, 0)), {kNaN, kNaN, kNaN, kNaN}));
  for (uint64_t window : {uint64_t{0}, uint64_t{1}}) {
    for (auto kind : {LinRegKind::Slope, LinRegKind::Value, LinRegKind::R2}) {
      EXPECT_TRUE(
          same_cells(cells_of(*linreg_series(high, window, kind)), {kNaN, kNaN, kNaN, kNaN}));
    }
  }
}

}  // namespace
}  // namespace kx_expr::testing

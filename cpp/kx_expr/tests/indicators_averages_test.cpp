#include <gtest/gtest.h>

#include "indicators_test_support.h"
#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/moving_averages.h"

namespace kx_expr::indicators {
namespace {

using namespace testing;

ArrayList column(const std::vector<double>& values) { return {f64_array(values)}; }

TEST(Dema, NoWarmUpRows) {
  EXPECT_TRUE(series_equal(output_values(eval_dema(column({1, 2, 3}), 1, 1)), {1, 2, 3}));
  // e1 = [1, 1.5, 2.25], e2 = [1, 1.25, 1.75].
  EXPECT_TRUE(series_equal(output_values(eval_dema(column({1, 2, 3}), 1, 3)), {1, 1.75, 2.75}));
  EXPECT_TRUE(series_equal(output_values(eval_dema(column({kNaN, 2, kNaN, 4}), 1, 3)),
                           {kNaN, 2, kNaN, 3.5}));
}

TEST(Tema, ConstantSeriesIsItself) {
  EXPECT_TRUE(series_equal(output_values(eval_tema(column(std::vector<double>(50, 7.25)), 1, 9)),
                           std::vector<double>(50, 7.25), 1e-14));
  // e1 = [1, 1.5, 2.25], e2 = [1, 1.25, 1.75], e3 = [1, 1.125, 1.4375].
  EXPECT_TRUE(series_equal(output_values(eval_tema(column({1, 2, 3}), 1, 3)),
                           {1, (4.5 - 3.75) + 1.125, (6.75 - 5.25) + 1.4375}));
}

TEST(Wma, WindowLongerThanTheData) {
  EXPECT_TRUE(series_equal(output_values(eval_wma(column({1, 2, 3}), 1, 4)), {kNaN, kNaN, kNaN}));
  EXPECT_TRUE(series_equal(output_values(eval_wma(column({1, 2, 3}), 1, 3)),
                           {kNaN, kNaN, 14.0 / 6}));
}

TEST(Hma, WindowTwoAndFirstRows) {
  // w1 = x, w2 = [NaN, 5/3, 8/3, 11/3], raw = [NaN, 7/3, 10/3, 13/3]; root 1 gives raw itself.
  EXPECT_TRUE(series_equal(output_values(eval_hma(column({1, 2, 3, 4}), 1, 2)),
                           {kNaN, 2 * 2 - 5.0 / 3, 2 * 3 - 8.0 / 3, 2 * 4 - 11.0 / 3}));
  std::vector<double> ramp;
  for (int i = 0; i < 40; ++i) ramp.push_back(i * 0.5 + (i % 4) * 0.1);
  // Window 9: half 4, root 3, first value on row 10; window 16: half 8, root 4, row 18.
  for (auto [window, first] : {std::pair<uint64_t, size_t>{9, 10}, {16, 18}}) {
    const auto values = output_values(eval_hma(column(ramp), 1, window));
    EXPECT_TRUE(std::isnan(values[first - 1])) << window;
    EXPECT_FALSE(std::isnan(values[first])) << window;
  }
  // The input count is checked before the window.
  EXPECT_EQ(error_text(eval_hma({f64_array({1}), f64_array({1})}, 2, 1)),
            "expression error: hma expects 1 inputs, got 2");
}

TEST(Kama, SeedAndAdaptiveFactor) {
  EXPECT_TRUE(series_equal(output_values(eval_kama(column({1, 1, 1, 1, 1}), 1, 3)),
                           {kNaN, kNaN, 1, 1, 1}));
  // Period 2 over [1, 2, 4, 3]: seed 2 on row 1. Row 2: change 3 over volatility 1 + 2, so the
  // factor is (2/3)^2; row 3: change 1 over volatility 2 + 1.
  const double fastest = 0.6021505376344085 + 0.06451612903225806;
  const double row2 = 2 + (4 - 2) * (fastest * fastest);
  const double third = 1.0 / 3 * 0.6021505376344085 + 0.06451612903225806;
  const double row3 = row2 + (3 - row2) * (third * third);
  EXPECT_TRUE(series_equal(output_values(eval_kama(column({1, 2, 4, 3}), 1, 2)),
                           {kNaN, 2, row2, row3}, 1e-15));
  EXPECT_NEAR(row2, 2 + 2 * 4.0 / 9, 1e-12);
  // A period not below the length gives all NaN; 0 is refused.
  EXPECT_TRUE(series_equal(output_values(eval_kama(column({1, 2, 3}), 1, 3)), {kNaN, kNaN, kNaN}));
  EXPECT_EQ(error_text(eval_kama(column({1, 2, 3}), 1, 0)),
            "expression error: kama period must be > 0");
}

TEST(Kama, NullKeepsEveryLaterRowNaN) {
  std::vector<std::optional<double>> cells;
  for (int i = 0; i < 20; ++i) cells.push_back(10.0 + i % 5);
  cells[5] = std::nullopt;
  const auto values = output_values(eval_kama({f64_array_with_nulls(cells)}, 1, 3));
  EXPECT_FALSE(std::isnan(values[4]));
  for (size_t row = 5; row < values.size(); ++row) EXPECT_TRUE(std::isnan(values[row])) << row;
}

TEST(Roc, PercentChangeAgainstTheValuePeriodRowsBack) {
  EXPECT_TRUE(series_equal(output_values(eval_roc(column({0, 5, 10}), 1, 1)), {kNaN, kNaN, 100}));
  EXPECT_TRUE(series_equal(output_values(eval_roc(column({4, 5, kNaN, 6, 8}), 1, 2)),
                           {kNaN, kNaN, kNaN, 20, kNaN}));
  // Period 0: each row against itself.
  EXPECT_TRUE(series_equal(output_values(eval_roc(column({2, 0, kNaN, kInf, -3}), 1, 0)),
                           {0, kNaN, kNaN, kNaN, 0}));
  EXPECT_TRUE(series_equal(output_values(eval_roc(column({1, 2}), 1, 2)), {kNaN, kNaN}));
}

TEST(Macd, LinesStartAtZeroAndSkipNaNRows) {
  const std::vector<double> x = {10, 11, 9, 12, 13};
  for (const auto& values : {output_values(eval_macd(column(x), 1, 3, 6)),
                             output_values(eval_macd_signal(column(x), 1, 3, 6, 2)),
                             output_values(eval_macd_hist(column(x), 1, 3, 6, 2))}) {
    EXPECT_EQ(values[0], 0.0);
  }
  // Fast 1 and slow 3 over [1, NaN, 3]: the fast mean is the input, the slow one 1 then 2.
  EXPECT_TRUE(series_equal(output_values(eval_macd(column({1, kNaN, 3}), 1, 1, 3)), {0, kNaN, 1}));
  // A NaN row leaves the later rows as if it were absent.
  const auto gappy = output_values(eval_macd_hist(column({10, 11, kNaN, 9, 12}), 1, 3, 6, 2));
  const auto dense = output_values(eval_macd_hist(column({10, 11, 9, 12}), 1, 3, 6, 2));
  EXPECT_TRUE(series_equal({gappy[0], gappy[1], gappy[3], gappy[4]}, dense));
  EXPECT_TRUE(std::isnan(gappy[2]));
  // Equal fast and slow give 0; the signal is the mean of the line; the histogram their gap.
  EXPECT_TRUE(series_equal(output_values(eval_macd(column(x), 1, 4, 4)), std::vector<double>(5, 0)));
  // Fast 1 and slow 3 over [1, 3]: line [0, 1]; the signal with factor 2/3: [0, 2/3].
  EXPECT_TRUE(series_equal(output_values(eval_macd_signal(column({1, 3}), 1, 1, 3, 2)),
                           {0, 2.0 / 3}, 1e-15));
  EXPECT_TRUE(series_equal(output_values(eval_macd_hist(column({1, 3}), 1, 1, 3, 2)),
                           {0, 1.0 / 3}, 1e-15));
  EXPECT_TRUE(series_equal(output_values(eval_macd_signal(column(x), 1, 3, 6, 0)),
                           std::vector<double>(5, kNaN)));
}

// The exponential mean one row at a time: NaN rows give NaN and leave the state alone, a NaN
// state is seeded by the next usable row.
std::vector<double> stepwise_ema(const std::vector<double>& x, uint64_t w) {
  const double alpha = 2.0 / (static_cast<double>(w) + 1.0);
  double state = kNaN;
  std::vector<double> out;
  for (const double value : x) {
    if (!std::isnan(value)) {
      state = std::isnan(state) ? value : (1.0 - alpha) * state + alpha * value;
    }
    out.push_back(std::isnan(value) ? kNaN : state);
  }
  return out;
}

std::vector<double> guarded_gap(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (size_t row = 0; row < a.size(); ++row) {
    out.push_back(std::isnan(a[row]) || std::isnan(b[row]) ? kNaN : a[row] - b[row]);
  }
  return out;
}

// Long series take their plain rows in runs; a NaN, an infinity or a huge value late in the
// series (or first) must switch to the tested rows exactly there, giving the row-by-row values.
TEST(Macd, LongSeriesMatchTheRowByRowMeans) {
  for (const auto& [row, value] : std::vector<std::pair<size_t, double>>{
           {5000, 0.0}, {0, kNaN}, {700, kNaN}, {1300, kInf}, {2049, 1e301}, {4999, kNaN}}) {
    SCOPED_TRACE(::testing::Message() << row << " " << value);
    std::vector<double> x(5000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 100.0 + std::sin(0.01 * static_cast<double>(i));
    if (row < x.size()) x[row] = value;
    const std::vector<double> line = guarded_gap(stepwise_ema(x, 3), stepwise_ema(x, 7));
    const std::vector<double> signal = stepwise_ema(line, 4);
    EXPECT_TRUE(series_equal(ema_series(x, 7), stepwise_ema(x, 7)));
    EXPECT_TRUE(series_equal(output_values(eval_macd(column(x), 1, 3, 7)), line));
    EXPECT_TRUE(series_equal(output_values(eval_macd_signal(column(x), 1, 3, 7, 4)), signal));
    EXPECT_TRUE(series_equal(output_values(eval_macd_hist(column(x), 1, 3, 7, 4)),
                             guarded_gap(line, signal)));
  }
}

}  // namespace
}  // namespace kx_expr::indicators

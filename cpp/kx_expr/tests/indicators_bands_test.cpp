#include <gtest/gtest.h>

#include "indicators_test_support.h"
#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/volatility.h"

namespace kx_expr::indicators {
namespace {

using namespace testing;

// tr = [1, 1.5, 2.5, 1, 2.5, 2].
const std::vector<double> kHigh = {11, 12, 14, 13, 15, 16};
const std::vector<double> kLow = {10, 11, 12, 12, 13, 15};
const std::vector<double> kClose = {10.5, 11.5, 13, 12.5, 14, 15.5};

TEST(Natr, SimpleAverageTrueRangeOverClose) {
  EXPECT_TRUE(series_equal(
      output_values(natr(f64_arrays({kHigh, kLow, kClose}), 3, 3)),
      {kNaN, kNaN, kNaN, (1.5 + 2.5 + 1) / 3 / 12.5 * 100, (2.5 + 1 + 2.5) / 3 / 14 * 100,
       (1 + 2.5 + 2) / 3 / 15.5 * 100}));
  // Over exactly `period` rows there is no value.
  EXPECT_TRUE(series_equal(
      output_values(natr(f64_arrays({{11, 12, 14}, {10, 11, 12}, {10.5, 11.5, 13}}), 3, 3)),
      {kNaN, kNaN, kNaN}));
  // A close of 0 blanks its row only (row 3); a NaN true range after the seed (row 4) blanks its
  // row and the next windows pass over it, still dividing by 3.
  std::vector<double> close = kClose;
  close[3] = 0.0;
  std::vector<double> low = kLow;
  low[4] = kNaN;
  EXPECT_TRUE(series_equal(output_values(natr(f64_arrays({kHigh, low, close}), 3, 3)),
                           {kNaN, kNaN, kNaN, kNaN, kNaN, (1 + 2) / 3.0 / 15.5 * 100}));
}

TEST(Bollinger, BandsAndWidthOverThePopulationDeviation) {
  const ArrayList x = {f64_array({1, 2, 3, 4, 5})};
  const double sd = std::sqrt(2.0 / 3.0);
  EXPECT_TRUE(series_equal(output_values(bollinger_upper(x, 1, 3, 2.0)),
                           {kNaN, kNaN, 2 + 2 * sd, 3 + 2 * sd, 4 + 2 * sd}, 1e-12));
  EXPECT_TRUE(series_equal(output_values(bollinger_lower(x, 1, 3, 2.0)),
                           {kNaN, kNaN, 2 - 2 * sd, 3 - 2 * sd, 4 - 2 * sd}, 1e-12));
  EXPECT_TRUE(series_equal(output_values(bollinger_width(x, 1, 3, 2.0)),
                           {kNaN, kNaN, 4 * sd / 2, 4 * sd / 3, 4 * sd / 4}, 1e-12));
  // A negative factor is computed with, not refused.
  EXPECT_TRUE(series_equal(output_values(bollinger_upper(x, 1, 3, -1.0)),
                           {kNaN, kNaN, 2 - sd, 3 - sd, 4 - sd}, 1e-12));
}

TEST(Bollinger, ZeroMiddleAndNaNWindows) {
  const ArrayList centred = {f64_array({-1, 0, 1})};
  EXPECT_TRUE(series_equal(output_values(bollinger_width(centred, 1, 3, 2.0)), {kNaN, kNaN, kNaN}));
  EXPECT_TRUE(series_equal(output_values(bollinger_upper(centred, 1, 3, 2.0)),
                           {kNaN, kNaN, 2 * std::sqrt(2.0 / 3.0)}, 1e-12));
  // A NaN spoils the three windows that hold it; the next full window has a value again.
  const ArrayList gappy = {f64_array({1, 1, kNaN, 1, 1, 1, 2})};
  EXPECT_TRUE(series_equal(output_values(bollinger_upper(gappy, 1, 3, 2.0)),
                           {kNaN, kNaN, kNaN, kNaN, kNaN, 1, 4.0 / 3 + 2 * std::sqrt(2.0 / 9)},
                           1e-12));
  // A constant 0.1 has a variance just below zero by rounding: the bands close on the mean.
  const ArrayList flat = {f64_array({0.1, 0.1, 0.1})};
  const auto upper = output_values(bollinger_upper(flat, 1, 3, 2.0));
  EXPECT_TRUE(series_equal(upper, output_values(bollinger_lower(flat, 1, 3, 2.0))));
  EXPECT_TRUE(series_equal(output_values(bollinger_width(flat, 1, 3, 2.0)), {kNaN, kNaN, 0.0}));
}

TEST(Keltner, BandsStartWhereTheAverageTrueRangeStarts) {
  const ArrayList inputs = f64_arrays({kHigh, kLow, kClose});
  const std::vector<double> mid = ema_series(kClose, 3);
  const std::vector<double> atr = simple_atr_series(kHigh, kLow, kClose, 3);
  ASSERT_FALSE(std::isnan(mid[0]));  // the middle line has values before the bands
  std::vector<double> upper(6, kNaN), lower(6, kNaN);
  for (size_t i = 3; i < 6; ++i) {
    upper[i] = (1.5 * atr[i]) + mid[i];
    lower[i] = mid[i] - (1.5 * atr[i]);
  }
  EXPECT_TRUE(series_equal(output_values(keltner_upper(inputs, 3, 3, 1.5)), upper));
  EXPECT_TRUE(series_equal(output_values(keltner_lower(inputs, 3, 3, 1.5)), lower));
  // Row 4 by hand: the mean with factor 0.5 runs 10.5, 11, 12, 12.25, 13.125; atr is 2.
  EXPECT_DOUBLE_EQ(mid[4], 13.125);
  EXPECT_DOUBLE_EQ(upper[4], 1.5 * 2.0 + 13.125);
}

}  // namespace
}  // namespace kx_expr::indicators

#include <gtest/gtest.h>

#include "indicators_test_support.h"
#include "kx_expr/indicators/volume.h"

namespace kx_expr::indicators {
namespace {

using namespace testing;

// Bars whose high, low and close all equal `price`.
ArrayList flat_bars(const std::vector<double>& price, const std::vector<double>& volume) {
  return f64_arrays({price, price, price, volume});
}

TEST(Obv, RunningTotalFromZero) {
  EXPECT_TRUE(series_equal(output_values(eval_obv(f64_arrays({{10, 11, 11, 9}, {5, 6, 7, 8}}), 2)),
                           {0, 6, 6, -2}));
  // Row 3 compares with the NaN close of row 2.
  EXPECT_TRUE(series_equal(
      output_values(eval_obv(f64_arrays({{10, 11, kNaN, 12, 13}, {1, 1, 1, 1, 1}}), 2)),
      {0, 1, kNaN, kNaN, 2}));
  EXPECT_TRUE(series_equal(output_values(eval_obv(f64_arrays({{10}, {kNaN}}), 2)), {0}));
}

TEST(Vwap, CumulativeFromTheFirstVolume) {
  EXPECT_TRUE(series_equal(output_values(eval_vwap(flat_bars({10, 10, 10}, {0, 0, 5}), 4)),
                           {kNaN, kNaN, 10}));
  EXPECT_TRUE(
      series_equal(output_values(eval_vwap(flat_bars({10, 20}, {1, 3}), 4)), {10, 17.5}));
  // An incomplete row is NaN and leaves the sums alone.
  EXPECT_TRUE(series_equal(output_values(eval_vwap(flat_bars({10, kNaN, 20}, {1, 5, 3}), 4)),
                           {10, kNaN, 17.5}));
  // Typical price ((high + low) + close) / 3.
  EXPECT_TRUE(series_equal(output_values(eval_vwap(f64_arrays({{12}, {6}, {9}, {2}}), 4)), {9}));
}

TEST(AdLine, MoneyFlowMultiplierTimesVolume) {
  EXPECT_TRUE(series_equal(output_values(eval_ad_line(f64_arrays({{10}, {0}, {10}, {2}}), 4)), {2}));
  // Row 1 has high = low and contributes 0; row 2 is incomplete; row 3 closes at the low.
  EXPECT_TRUE(series_equal(output_values(eval_ad_line(f64_arrays({{10, 5, 8, 8},
                                                               {0, 5, 4, 4},
                                                               {10, 5, 6, 4},
                                                               {2, 9, kNaN, 3}}),
                                                      4)),
                           {2, 2, kNaN, -1}));
}

TEST(Mfi, RatioOfRisingToFallingFlow) {
  // Typical prices 10, 11, 10.5, 12 with volumes 1, 2, 3, 4: flows +22, -31.5, +48.
  EXPECT_TRUE(series_equal(output_values(eval_mfi(flat_bars({10, 11, 10.5, 12}, {1, 2, 3, 4}), 4,
                                                  2)),
                           {kNaN, kNaN, 100 - 100 / (22 / 31.5 + 1), 100 - 100 / (48 / 31.5 + 1)}));
  EXPECT_TRUE(series_equal(output_values(eval_mfi(flat_bars({1, 2, 3, 4}, {1, 1, 1, 1}), 4, 1)),
                           {kNaN, 100, 100, 100}));
  EXPECT_TRUE(series_equal(output_values(eval_mfi(flat_bars({4, 3, 2, 1}, {1, 1, 1, 1}), 4, 1)),
                           {kNaN, 0, 0, 0}));
  EXPECT_TRUE(series_equal(output_values(eval_mfi(flat_bars({5, 5, 5, 5}, {1, 1, 1, 1}), 4, 2)),
                           {kNaN, kNaN, 100, 100}));
  EXPECT_TRUE(series_equal(output_values(eval_mfi(flat_bars({1, 2, 3}, {1, 1, 1}), 4, 3)),
                           {kNaN, kNaN, kNaN}));
}

TEST(Mfi, StepsWithNaNAreSkipped) {
  // The step into row 2 (NaN volume) and the steps around the NaN price of row 4 add nothing.
  EXPECT_TRUE(series_equal(
      output_values(eval_mfi(flat_bars({10, 11, 12, 11, kNaN, 12}, {1, 1, kNaN, 2, 1, 1}), 4, 3)),
      {kNaN, kNaN, kNaN, 100 - 100 / (11 / 22.0 + 1), 0, 0}));
}

}  // namespace
}  // namespace kx_expr::indicators

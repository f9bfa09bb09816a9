#include <gtest/gtest.h>

#include "indicators_test_support.h"
#include "kx_expr/indicators/trend.h"

namespace kx_expr::indicators {
namespace {

using namespace testing;

// Period 2, multiplier 1. True ranges 2, 2, 2, 2, 3.5, 3, 7.5, 2, 4; average true range from
// row 2: 2, 2, 2.75, 3.25, 5.25, 4.75, 3.
struct SuperTrendBars {
  std::vector<double> high = {10, 11, 12, 13, 12, 11, 16, 17, 12};
  std::vector<double> low = {8, 9, 10, 11, 9, 8, 14, 15, 10};
  std::vector<double> close = {9, 10, 11, 12.5, 9.5, 8.5, 15.5, 14, 10.5};
  ArrayList inputs() const { return f64_arrays({high, low, close}); }
};

TEST(SuperTrend, FollowsTheTrailingBandAndTurns) {
  // Down on the upper band until row 6 closes above it, up on the lower band, down again at 8.
  EXPECT_TRUE(series_equal(output_values(supertrend(SuperTrendBars{}.inputs(), 3, 2, 1.0)),
                           {kNaN, kNaN, 13, 13, 13, 12.75, 9.75, 11.25, 14}));
}

TEST(SuperTrend, NaNCloseKeepsTheTrendAndNaNRangeSkipsTheRow) {
  SuperTrendBars bars;
  bars.close[6] = kNaN;  // would have turned the trend up; also blanks row 7's true range
  // Row 8 compares with close[7] although row 7 was passed over.
  EXPECT_TRUE(series_equal(output_values(supertrend(bars.inputs(), 3, 2, 1.0)),
                           {kNaN, kNaN, 13, 13, 13, 12.75, 12.75, kNaN, 13}));
}

TEST(SuperTrend, FirstRowAndShortInputs) {
  SuperTrendBars bars;
  // Row 2: midpoint 11, band 0.25 * 2: a close strictly above the upper band 11.5 starts the
  // trend up, on the lower band; a close on it starts down, on the upper band.
  bars.close[2] = 11.75;
  EXPECT_EQ(output_values(supertrend(bars.inputs(), 3, 2, 0.25))[2], 10.5);
  bars.close[2] = 11.5;
  EXPECT_EQ(output_values(supertrend(bars.inputs(), 3, 2, 0.25))[2], 11.5);
  // Over exactly `period` rows there is no value.
  EXPECT_TRUE(series_equal(
      output_values(supertrend(f64_arrays({{10, 11}, {8, 9}, {9, 10}}), 3, 2, 1.0)), {kNaN, kNaN}));
  // Without any average true range (a NaN in the seed) every row is NaN.
  bars.high[1] = kNaN;
  EXPECT_TRUE(series_equal(output_values(supertrend(bars.inputs(), 3, 2, 1.0)),
                           std::vector<double>(9, kNaN)));
}

// af_step 0.5, af_max 1.
struct SarBars {
  std::vector<double> high = {10, 11, 12, 13, 12, 9, 14, kNaN, 15};
  std::vector<double> low = {9, 10, 11, 12, 10, 8, 12, 10, 13};
  ArrayList inputs() const { return f64_arrays({high, low}); }
};

TEST(ParabolicSar, RunsReversesAndRestartsTheFactor) {
  // Long from low[0]; af 0.5 then capped at 1; row 4 falls through the stop (output: the run's
  // extreme 13); short until row 6 rises through it (output: the short run's extreme 8). Row 7 is
  // passed over, but its low (10) still bounds the stop of row 8.
  EXPECT_TRUE(series_equal(output_values(parabolic_sar(SarBars{}.inputs(), 2, 0.5, 1.0)),
                           {9, 9, 9, 10, 13, 13, 8, kNaN, 10}));
  // A NaN among the two previous lows is passed over: the candidate (14 - 8) * 0.5 + 8 wins.
  SarBars bars;
  bars.low[7] = kNaN;
  EXPECT_EQ(output_values(parabolic_sar(bars.inputs(), 2, 0.5, 1.0))[8], 11.0);
}

TEST(ParabolicSar, StartOfTheSeries) {
  EXPECT_TRUE(series_equal(output_values(parabolic_sar(f64_arrays({{}, {}}), 2, 0.02, 0.2)), {}));
  EXPECT_TRUE(
      series_equal(output_values(parabolic_sar(f64_arrays({{10}, {9}}), 2, 0.02, 0.2)), {kNaN}));
  // Equal highs start long on low[0]; a falling second high starts short on high[0].
  EXPECT_TRUE(series_equal(output_values(parabolic_sar(f64_arrays({{10, 10}, {9, 8}}), 2, 0.02, 0.2)),
                           {9, 9}));
  EXPECT_TRUE(series_equal(output_values(parabolic_sar(f64_arrays({{10, 9}, {9, 8}}), 2, 0.02, 0.2)),
                           {10, 10}));
  EXPECT_TRUE(series_equal(
      output_values(parabolic_sar(f64_arrays({{kNaN, 9}, {9, 8}}), 2, 0.02, 0.2)), {kNaN, kNaN}));
}

TEST(ParabolicSar, FactorGrowsByStepUpToTheCap) {
  // A steady rise: every row makes a new high, so af goes 0.02, 0.04, ... and stops at 0.2; the
  // stop then closes the gap to the extreme by a fifth each row. Only row 2 is bounded by a low
  // (low[0], where the stop started).
  std::vector<double> high, low;
  for (int i = 0; i < 30; ++i) {
    high.push_back(100.0 + 10.0 * i);
    low.push_back(99.0 + 10.0 * i);
  }
  const auto sar = output_values(parabolic_sar(f64_arrays({high, low}), 2, 0.02, 0.2));
  // Gap to the extreme of the row before, then the share of it the stop moved.
  auto share = [&](int i) { return (sar[i] - sar[i - 1]) / (high[i - 1] - sar[i - 1]); };
  EXPECT_EQ(sar[2], 99.0);
  EXPECT_NEAR(share(3), 0.04, 1e-12);
  EXPECT_NEAR(share(4), 0.06, 1e-12);
  EXPECT_NEAR(share(10), 0.18, 1e-12);
  EXPECT_NEAR(share(11), 0.2, 1e-12);
  EXPECT_NEAR(share(12), 0.2, 1e-12);
  EXPECT_NEAR(share(29), 0.2, 1e-12);
}

// Period 2. Plus movement 2, 0, 3, 0, 2, 0 and minus 0, 2, 0, 1, 0, 2 on rows 1 .. 6; true
// ranges 3, 4, 6, 4, 5, 4; DX of the two-row windows ending at rows 2 .. 6: 0, 20, 50, 100/3, 0.
struct AdxBars {
  std::vector<double> high = {10, 12, 11, 14, 13, 15, 14};
  std::vector<double> low = {8, 9, 7, 10, 9, 12, 10};
  std::vector<double> close = {9, 11, 8, 13, 10, 14, 11};
  ArrayList inputs() const { return f64_arrays({high, low, close}); }
};

TEST(Adx, MeanOfDirectionalIndexesFromPlainSums) {
  EXPECT_TRUE(series_equal(output_values(adx(AdxBars{}.inputs(), 3, 2)),
                           {kNaN, kNaN, kNaN, 10, 35, (50 + 100.0 / 3) / 2, (100.0 / 3) / 2},
                           1e-12));
}

TEST(Adx, LaterNaNTrueRangeIsPassedOver) {
  AdxBars bars;
  bars.close[4] = kNaN;  // true range of row 5 is NaN
  // Row 6: T = 4 (row 5 counts as nothing), P = 2, M = 2: DX 0; its mean skips row 5.
  EXPECT_TRUE(series_equal(output_values(adx(bars.inputs(), 3, 2)),
                           {kNaN, kNaN, kNaN, 10, 35, kNaN, 0}));
}

TEST(Adx, LengthLimitsFlatSeriesAndSeedGaps) {
  auto flat = [](size_t rows) {
    std::vector<double> price(rows, 5.0);
    return f64_arrays({price, price, price});
  };
  EXPECT_TRUE(series_equal(output_values(adx(flat(28), 3, 14)), std::vector<double>(28, kNaN)));
  // 29 rows: values at rows 27 and 28; every true range 0 gives DX 0 and ADX 0.
  std::vector<double> expected(29, kNaN);
  expected[27] = expected[28] = 0.0;
  EXPECT_TRUE(series_equal(output_values(adx(flat(29), 3, 14)), expected));
  // A NaN among the first `period` true ranges blanks the whole column.
  std::vector<double> high(40, 5.0);
  high[14] = kNaN;
  std::vector<double> price(40, 5.0);
  EXPECT_TRUE(series_equal(output_values(adx(f64_arrays({high, price, price}), 3, 14)),
                           std::vector<double>(40, kNaN)));
}

}  // namespace
}  // namespace kx_expr::indicators

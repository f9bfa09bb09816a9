#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>

#include "indicators_test_support.h"
#include "kx_expr/indicators/building_blocks.h"
#include "kx_expr/indicators/shared_series.h"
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

// The index row by row, each window summed in its own loop, as a reader of the formula would
// write it; the kernel must give exactly these bits.
std::vector<double> adx_row_by_row(const std::vector<double>& high, const std::vector<double>& low,
                                   const std::vector<double>& close, size_t n) {
  const size_t m = high.size();
  std::vector<double> out(m, kNaN);
  if (n == 0 || m <= 2 * n) return out;
  std::vector<double> plus(m, 0.0), minus(m, 0.0), tr(m, kNaN);
  tr[0] = high[0] - low[0];
  for (size_t i = 1; i < m; ++i) {
    const double up = high[i] - high[i - 1];
    const double down = low[i - 1] - low[i];
    if (up > 0 && up > down) plus[i] = up;
    if (down > up && down > 0) minus[i] = down;
    if (!std::isnan(high[i]) && !std::isnan(low[i]) && !std::isnan(close[i - 1])) {
      tr[i] = true_range_of(high[i], low[i], close[i - 1]);
    }
  }
  for (size_t i = 1; i <= n; ++i) {
    if (std::isnan(tr[i])) return out;
  }
  std::vector<double> dx(m, kNaN);
  for (size_t i = n; i < m; ++i) {
    if (std::isnan(tr[i])) continue;
    double t = 0.0, p = 0.0, q = 0.0;
    for (size_t k = i + 1 - n; k <= i; ++k) {
      if (!std::isnan(tr[k])) t += tr[k];
      p += plus[k];
      q += minus[k];
    }
    double pdi = 0.0, mdi = 0.0;
    if (t != 0.0) {
      pdi = (p * 100) / t;
      mdi = (q * 100) / t;
    }
    const double s = pdi + mdi;
    dx[i] = s == 0.0 ? 0.0 : (std::fabs(pdi - mdi) * 100) / s;
  }
  double seed = 0.0;
  for (size_t k = n; k < 2 * n; ++k) {
    if (std::isnan(dx[k])) return out;
    seed += dx[k];
  }
  out[2 * n - 1] = seed / static_cast<double>(n);
  for (size_t k = 2 * n; k < m; ++k) {
    if (std::isnan(dx[k])) continue;
    double sum = 0.0;
    size_t count = 0;
    for (size_t j = k + 1 - n; j <= k; ++j) {
      if (std::isnan(dx[j])) continue;
      sum += dx[j];
      ++count;
    }
    out[k] = sum / static_cast<double>(count);
  }
  return out;
}

// NaN matches NaN; every other value must have the same bits (so -0 differs from +0).
::testing::AssertionResult same_bits(const std::vector<double>& actual,
                                     const std::vector<double>& expected) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "lengths differ";
  size_t values = 0;
  for (size_t row = 0; row < actual.size(); ++row) {
    if (std::isnan(actual[row]) && std::isnan(expected[row])) continue;
    if (std::memcmp(&actual[row], &expected[row], sizeof(double)) != 0) {
      return ::testing::AssertionFailure() << "row " << row << ": " << std::setprecision(17)
                                           << actual[row] << ", expected " << expected[row];
    }
    ++values;
  }
  return ::testing::AssertionSuccess() << values << " rows with values";
}

struct Walk {
  std::vector<double> high, low, close;
};

Walk random_walk(size_t rows) {
  std::mt19937_64 random(rows);
  std::normal_distribution<double> step(0.0, 0.01);
  std::uniform_real_distribution<double> spread(0.0, 0.01);
  Walk walk;
  double price = 100.0;
  for (size_t row = 0; row < rows; ++row) {
    price *= std::exp(step(random));
    walk.close.push_back(price);
    walk.high.push_back(price * (1.0 + spread(random)));
    walk.low.push_back(price * (1.0 - spread(random)));
  }
  return walk;
}

// Every value the rows can meet past the seed: NaN in each input (an undefined true range, an
// undefined movement), infinities and sums that overflow (undefined indexes), flat stretches
// (zero sums), ties of up and down movement and of -0 and +0; some of them next to the edges of
// the 256-row blocks the kernel works in and of their four-row steps. Rows before `from` stay
// plain.
Walk rough_walk(size_t rows, size_t from) {
  Walk walk = random_walk(rows);
  auto at = [&](std::vector<double>& column, size_t row, double value) {
    if (row < rows && row >= from) column[row] = value;
  };
  // Undefined true ranges at these rows.
  for (size_t row : {from + 1, size_t{256}, size_t{269}, size_t{270}, size_t{525}, size_t{1037},
                     rows - 2}) {
    at(walk.close, row - 1, kNaN);
  }
  at(walk.high, 800, kNaN);
  at(walk.low, 830, kNaN);
  for (size_t row = 900; row < 940; ++row) {  // flat
    at(walk.high, row, 90.0);
    at(walk.low, row, 90.0);
    at(walk.close, row, 90.0);
  }
  for (size_t row = 1100; row < 1110; ++row) {  // up and down tie
    at(walk.high, row, 100.0 + static_cast<double>(row - 1100));
    at(walk.low, row, 99.0 - static_cast<double>(row - 1100));
  }
  at(walk.high, 1200, 0.0);
  at(walk.high, 1201, -0.0);
  at(walk.low, 1200, -0.0);
  at(walk.low, 1201, 0.0);
  at(walk.close, 1200, 0.0);
  at(walk.high, 1300, kInf);
  at(walk.low, 1400, -kInf);
  at(walk.close, 1500, kInf);
  at(walk.high, 1600, 1e308);
  at(walk.high, 1601, 1e308);
  at(walk.low, 1700, -1e300);
  return walk;
}

// The kernel takes its rows in blocks and takes shortcuts where a block has no gaps: every path
// must give the row-by-row result, with and without a store that keeps the true range.
TEST(Adx, BlockedPassEqualsTheRowByRowFormula) {
  struct Case {
    const char* name;
    size_t rows;
    size_t period;
    bool rough;
    bool nulls;  // the NaN lows of the rough walk given as nulls
  };
  const Case cases[] = {
      {"one row windows", 3000, 1, true, false},
      {"two row windows", 3000, 2, true, false},
      {"plain walk", 3000, 14, false, false},
      {"rough walk", 3000, 14, true, false},
      {"rough walk with nulls", 3000, 14, true, true},
      {"odd period", 2000, 17, true, false},
      {"shortest series", 29, 14, false, false},
      {"one block", 14 + 256, 14, false, false},
      {"one block and a row", 14 + 257, 14, false, false},
      {"windows longer than a block", 1500, 300, true, false},
      {"long windows, shortest series", 601, 300, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Walk walk = c.rough ? rough_walk(c.rows, 3 * c.period) : random_walk(c.rows);
    std::vector<std::optional<double>> low(walk.low.begin(), walk.low.end());
    if (c.nulls) {
      for (auto& value : low) {
        if (std::isnan(*value)) value.reset();
      }
    }
    const ArrayList inputs = {f64_array(walk.high),
                              c.nulls ? f64_array_with_nulls(low) : f64_array(walk.low),
                              f64_array(walk.close)};
    const std::vector<double> expected = adx_row_by_row(walk.high, walk.low, walk.close, c.period);
    EXPECT_TRUE(same_bits(output_values(adx(inputs, 3, c.period)), expected));
    SharedSeries shared;
    EXPECT_TRUE(same_bits(output_values(adx_shared(inputs, 3, c.period, &shared)), expected));
    // The store now holds the true range: a second kernel reads it from there.
    EXPECT_TRUE(same_bits(output_values(adx_shared(inputs, 3, c.period, &shared)), expected));
  }
}

}  // namespace
}  // namespace kx_expr::indicators

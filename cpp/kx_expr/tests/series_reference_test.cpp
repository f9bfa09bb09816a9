// Cross-checks of the series and momentum operators against pandas, numpy and ta-lib values
// (tests/reference/make_series_fixtures.py).
#include <gtest/gtest.h>

#include "kx_expr/series/atr.h"
#include "kx_expr/series/cumulative.h"
#include "kx_expr/series/difference.h"
#include "kx_expr/series/ewm.h"
#include "kx_expr/series/linreg.h"
#include "kx_expr/series/rank.h"
#include "kx_expr/series/rolling.h"
#include "kx_expr/series/rsi.h"
#include "kx_expr/series/zscore.h"
#include "kx_expr/tests/fixture_table.h"
#include "kx_expr/tests/series_test_support.h"

namespace kx_expr::testing {
namespace {

using Inputs = std::vector<std::shared_ptr<arrow::Array>>;

// Loaded on the first call and then shared by all tests below, so the input columns must stay
// unchanged.
const FixtureTable& inputs() {
  static const FixtureTable table("series_inputs.csv");
  return table;
}

std::shared_ptr<arrow::Array> input(const std::string& name) {
  return f64_values(inputs().column(name));
}

// The column with its NaN rows turned into nulls.
std::shared_ptr<arrow::Array> input_with_nulls(const std::string& name) {
  std::vector<Cell> cells;
  // An empty Cell becomes a null when the array is built, so the two helpers give the same gaps in
  // both forms.
  for (double value : inputs().column(name)) cells.push_back(std::isnan(value) ? Cell{} : value);
  return f64(cells);
}

std::vector<double> values(const kx_common::Result<std::shared_ptr<arrow::Array>>& result) {
  // ASSERT can't be used in a function that returns a value, so a failed result is recorded and
  // gives an empty vector.
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().display());
  if (!result.ok()) return {};
  // The cast isn't checked, so the operator must return a Float64 array.
  const auto& doubles = static_cast<const arrow::DoubleArray&>(**result);
  // raw_values ignores the validity bitmap, so a null would be read as whatever number lies in its
  // slot. Rows without a result are expected as NaN, and this check fails if an operator returns a
  // null instead.
  EXPECT_EQ(doubles.null_count(), 0);
  return {doubles.raw_values(), doubles.raw_values() + doubles.length()};
}

// Each column is run once with NaN gaps and once with null gaps against the same reference column,
// so both forms of a missing value must give the same windows. Column names are built from the
// parts, for example mean_20(close).
TEST(SeriesReference, RollingStatisticsMatchPandas) {
  const FixtureTable reference("series_reference.csv");
  const struct {
    const char* name;
    RollingKind kind;
  } kinds[] = {{"mean", RollingKind::Mean},
               {"sum", RollingKind::Sum},
               {"std", RollingKind::Std},
               {"min", RollingKind::Min},
               {"max", RollingKind::Max}};
  const struct {
    const char* column;
    uint64_t window;
    // The deviation comes from sums of squares, which cancel for prices near 100 (pandas
    // updates a centred form instead); price changes near 0 show the full agreement.
    double deviation_tolerance;
  } cases[] = {{"close", 20, 1e-6},
               {"gappy", 3, 1e-6},
               {"gappy", 20, 1e-6},
               {"change", 3, 1e-9},
               {"change", 20, 1e-9}};
  for (const auto& c : cases) {
    for (const auto& source : {input(c.column), input_with_nulls(c.column)}) {
      const std::string suffix = "_" + std::to_string(c.window) + "(" + c.column + ")";
      for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name + suffix);
        const double tolerance = kind.kind == RollingKind::Std ? c.deviation_tolerance : 1e-9;
        EXPECT_TRUE(matches_reference(values(eval_rolling(Inputs{source}, c.window, kind.kind)),
                                      reference.column(kind.name + suffix), tolerance));
      }
      // The z-score divides by the deviation and inherits its error, so it takes the same wider
      // tolerance.
      SCOPED_TRACE("zscore" + suffix);
      EXPECT_TRUE(matches_reference(values(eval_zscore(Inputs{source}, c.window)),
                                    reference.column("zscore" + suffix), c.deviation_tolerance,
                                    1e-9));
    }
  }
}

TEST(SeriesReference, ElementwiseSeriesMatchPandas) {
  const FixtureTable reference("series_reference.csv");
  for (const std::string column : {"close", "gappy"}) {
    SCOPED_TRACE(column);
    const auto x = input(column);
    EXPECT_TRUE(matches_reference(values(eval_ewm_mean(Inputs{x}, 10.0)),
                                  reference.column("ewm_10(" + column + ")")));
    // Differences of close prices can come out near 0, where a purely relative tolerance would be
    // too strict, so a second tolerance is passed.
    EXPECT_TRUE(matches_reference(values(eval_diff(Inputs{x}, 3)),
                                  reference.column("diff_3(" + column + ")"), 1e-9, 1e-9));
    EXPECT_TRUE(matches_reference(values(eval_pct_change(Inputs{x}, 3)),
                                  reference.column("pct_change_3(" + column + ")")));
  }
  EXPECT_TRUE(matches_reference(values(eval_cumsum(Inputs{input_with_nulls("gappy")})),
                                reference.column("cumsum(gappy)")));
  std::vector<double> scaled = inputs().column("close");
  // Scaling keeps the factors near 1: a product of prices near 100 passes the double limit after
  // about 155 rows. The reference column is named for the same quotient.
  for (double& value : scaled) value /= 100.0;
  EXPECT_TRUE(matches_reference(values(eval_cumprod(Inputs{f64_values(scaled)})),
                                reference.column("cumprod(close/100)")));
  // Both tolerances are 0, so the ranks must match exactly.
  EXPECT_TRUE(matches_reference(values(eval_rank(Inputs{input("close")})),
                                reference.column("rank(close)"), 0.0, 0.0));
}

// The two periods per operator cover a longer and a shorter warm-up: the first value falls in row
// 14, or in row 5 for RSI and row 3 for ATR.
TEST(MomentumReference, RsiAndAtrMatchTaLib) {
  const FixtureTable reference("momentum_reference.csv");
  const auto close = input("close");
  EXPECT_TRUE(
      matches_reference(values(eval_rsi(Inputs{close}, 14)), reference.column("rsi_14(close)")));
  EXPECT_TRUE(
      matches_reference(values(eval_rsi(Inputs{close}, 5)), reference.column("rsi_5(close)")));
  // eval_atr tells the arrays apart only by position, so the order must be high, low, close.
  const Inputs bars{input("high"), input("low"), close};
  EXPECT_TRUE(matches_reference(values(eval_atr(bars, 14)), reference.column("atr_14")));
  EXPECT_TRUE(matches_reference(values(eval_atr(bars, 3)), reference.column("atr_3")));
}

// As with the rolling statistics, NaN and null gaps share one reference column. Names take the
// form linreg_slope_5(close).
TEST(MomentumReference, LinearRegressionMatchesFreshFits) {
  const FixtureTable reference("momentum_reference.csv");
  const struct {
    const char* name;
    LinRegKind kind;
  } kinds[] = {{"slope", LinRegKind::Slope}, {"value", LinRegKind::Value}, {"r2", LinRegKind::R2}};
  const struct {
    const char* column;
    uint64_t window;
  } cases[] = {{"close", 5}, {"close", 20}, {"gappy", 5}};
  for (const auto& c : cases) {
    for (const auto& source : {input(c.column), input_with_nulls(c.column)}) {
      for (const auto& kind : kinds) {
        const std::string name = std::string("linreg_") + kind.name + "_" +
                                 std::to_string(c.window) + "(" + c.column + ")";
        SCOPED_TRACE(name);
        // Running sums over prices near 100 cancel in the slope's numerator; the absolute
        // floor is far below the prices' own precision.
        EXPECT_TRUE(matches_reference(values(eval_linreg(Inputs{source}, c.window, kind.kind)),
                                      reference.column(name), 1e-9, 1e-9));
      }
    }
  }
  const auto close = input("close");
  // A second reference for slope and value, at window 14; its columns carry the suffix /talib.
  EXPECT_TRUE(matches_reference(values(eval_linreg(Inputs{close}, 14, LinRegKind::Slope)),
                                reference.column("linreg_slope_14(close)/talib"), 1e-9, 1e-9));
  EXPECT_TRUE(matches_reference(values(eval_linreg(Inputs{close}, 14, LinRegKind::Value)),
                                reference.column("linreg_value_14(close)/talib")));
}

}  // namespace
}  // namespace kx_expr::testing

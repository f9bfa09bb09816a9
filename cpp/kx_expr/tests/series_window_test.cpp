/*
 * Runs the series operators on short hand-worked columns and compares the rows they return. A
 * table of operators with fixed settings drives the checks they share: missing input, text input,
 * empty and one-row columns. The tests after it take one family at a time, with expected values
 * that can be followed by hand. Shifts keep the column's type and mark vacated rows as null, so
 * their cells are compared directly. The numeric operators must return Float64 without a validity
 * bitmap and mark missing rows as NaN, which the result helper enforces.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "kx_expr/series/cumulative.h"
#include "kx_expr/series/difference.h"
#include "kx_expr/series/ewm.h"
#include "kx_expr/series/rank.h"
#include "kx_expr/series/rolling.h"
#include "kx_expr/series/shift.h"
#include "kx_expr/series/zscore.h"
#include "kx_expr/tests/series_test_support.h"

namespace kx_expr::testing {
namespace {

using Inputs = std::vector<std::shared_ptr<arrow::Array>>;
using Operator = std::function<kx_common::Result<std::shared_ptr<arrow::Array>>(const Inputs&)>;

// The largest window or period there is: adding 1 to it wraps to 0, so index arithmetic that adds
// before comparing would take it for a small one.
constexpr uint64_t kHuge = std::numeric_limits<uint64_t>::max();

// Wraps an operator with its settings already bound, so that different signatures can be called
// alike. The message is the one expected when no input is given.
struct NamedOperator {
  const char* name;
  Operator run;
  const char* missing_message;
};

// Every operator of the family with a usable setting.
std::vector<NamedOperator> all_operators() {
  return {
      {"lag", [](const Inputs& in) { return eval_shift(in, 1, true); },
       "shift op expects one argument"},
      {"lead", [](const Inputs& in) { return eval_shift(in, 1, false); },
       "shift op expects one argument"},
      {"mean", [](const Inputs& in) { return eval_rolling(in, 2, RollingKind::Mean); },
       "rolling op expects one argument"},
      {"std", [](const Inputs& in) { return eval_rolling(in, 2, RollingKind::Std); },
       "rolling op expects one argument"},
      {"sum", [](const Inputs& in) { return eval_rolling(in, 2, RollingKind::Sum); },
       "rolling op expects one argument"},
      {"min", [](const Inputs& in) { return eval_rolling(in, 2, RollingKind::Min); },
       "rolling op expects one argument"},
      {"max", [](const Inputs& in) { return eval_rolling(in, 2, RollingKind::Max); },
       "rolling op expects one argument"},
      {"ewm", [](const Inputs& in) { return eval_ewm_mean(in, 3.0); },
       "ewm_mean expects one argument"},
      {"diff", [](const Inputs& in) { return eval_diff(in, 1); }, "diff expects one argument"},
      {"pct_change", [](const Inputs& in) { return eval_pct_change(in, 1); },
       "pct_change expects one argument"},
      {"cumsum", [](const Inputs& in) { return eval_cumsum(in); }, "cumsum expects one argument"},
      {"cumprod", [](const Inputs& in) { return eval_cumprod(in); },
       "cumprod expects one argument"},
      {"rank", [](const Inputs& in) { return eval_rank(in); }, "rank expects one argument"},
      {"zscore", [](const Inputs& in) { return eval_zscore(in, 2); },
       "zscore expects one argument"},
  };
}

TEST(SeriesOperators, RefuseMissingInputAndNonNumericInput) {
  for (const NamedOperator& op : all_operators()) {
    SCOPED_TRACE(op.name);
    // An empty input list has to be refused before the first column is touched.
    EXPECT_TRUE(fails_with(op.run({}), op.missing_message));
    // The name picks the message: lag and lead begin with "l" and refuse text in their own words,
    // the others fail in the numeric conversion. A new entry whose name begins with "l" would be
    // expected to give the shift message.
    const std::string type_message = std::string(op.name).starts_with("l")
                                         ? "shift op unsupported for Utf8"
                                         : "expected numeric array, got Utf8";
    EXPECT_TRUE(fails_with(op.run({utf8({"a", "b"})}), type_message));
  }
  // Booleans are not read as 0 and 1 here, although the shifts accept them.
  EXPECT_TRUE(fails_with(eval_rolling(Inputs{boolean({true})}, 3, RollingKind::Mean),
                         "expected numeric array, got Boolean"));
}

TEST(SeriesOperators, EmptyAndShortInputs) {
  for (const NamedOperator& op : all_operators()) {
    SCOPED_TRACE(op.name);
    auto empty = op.run({f64({})});
    // ASSERT stops the test here, because the next line dereferences the result.
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ((*empty)->length(), 0);
    // Further inputs are ignored.
    auto one = op.run({f64({5.0}), utf8({"ignored"})});
    ASSERT_TRUE(one.ok());
    // A single row is shorter than the window of 2 used in the table, yet the length of the input
    // is kept.
    EXPECT_EQ((*one)->length(), 1);
  }
}

TEST(SeriesOperators, SettingChecksComeBeforeConversion) {
  // A text column would fail conversion too, so the message that comes back shows which check ran
  // first.
  const Inputs text{utf8({"a"})};
  EXPECT_TRUE(fails_with(eval_rolling(text, 0, RollingKind::Max), "rolling window must be > 0"));
  EXPECT_TRUE(fails_with(eval_zscore(text, 0), "zscore window must be > 0"));
  EXPECT_TRUE(fails_with(eval_ewm_mean(text, 0.0), "ewm span must be > 0"));
  EXPECT_TRUE(fails_with(eval_ewm_mean(text, -2.0), "ewm span must be > 0"));
  EXPECT_TRUE(fails_with(eval_ewm_mean(text, -kInf), "ewm span must be > 0"));
  // Without input the argument check wins over the setting check.
  EXPECT_TRUE(
      fails_with(eval_rolling(Inputs{}, 0, RollingKind::Sum), "rolling op expects one argument"));
  EXPECT_TRUE(fails_with(eval_zscore(Inputs{}, 0), "zscore expects one argument"));
}

TEST(Shift, LagAndLeadOfFloatAndBooleanColumns) {
  const auto column = f64({1.0, 2.0, 3.0, 4.0});
  auto lag = eval_shift(Inputs{column}, 2, true);
  ASSERT_TRUE(lag.ok());
  // With lag 2, row 2 takes row 0 and row 3 takes row 1; the two leading rows have no source and
  // become null, not NaN.
  EXPECT_TRUE(same_cells(cells_of(**lag), {null, null, 1.0, 2.0}));
  auto lead = eval_shift(Inputs{column}, 2, false);
  ASSERT_TRUE(lead.ok());
  // Lead runs the other way: row 0 takes row 2, and the last two rows have no source.
  EXPECT_TRUE(same_cells(cells_of(**lead), {3.0, 4.0, null, null}));
  // A period equal to the length, one beyond it and the largest possible one all leave four null
  // rows.
  for (uint64_t periods : {uint64_t{4}, uint64_t{5}, kHuge}) {
    for (bool lag_side : {true, false}) {
      auto shifted = eval_shift(Inputs{column}, periods, lag_side);
      ASSERT_TRUE(shifted.ok());
      EXPECT_EQ((*shifted)->null_count(), 4);
    }
  }

  // NaN is copied as a value, nulls move with their rows; the input's offset is honoured.
  const auto sliced = f64({9.0, kNaN, null, 3.0, 4.0})->Slice(1);
  // The slice holds NaN, null, 3, 4. Row 0 must be null: the 9.0 still lies in the buffer just
  // before the slice and must not slip in.
  auto lagged = eval_shift(Inputs{sliced}, 1, true);
  ASSERT_TRUE(lagged.ok());
  EXPECT_TRUE(same_cells(cells_of(**lagged), {null, kNaN, null, 3.0}));
  auto led = eval_shift(Inputs{sliced}, 1, false);
  ASSERT_TRUE(led.ok());
  EXPECT_TRUE(same_cells(cells_of(**led), {null, 3.0, 4.0, null}));

  // Arrow packs booleans as bits, so this offset of 1 starts inside a byte. The slice reads false,
  // null, true, false.
  const auto flags = boolean({true, false, std::nullopt, true, false})->Slice(1);
  auto lag_flags = eval_shift(Inputs{flags}, 1, true);
  ASSERT_TRUE(lag_flags.ok());
  const auto expected = boolean({std::nullopt, false, std::nullopt, true});
  EXPECT_TRUE((*lag_flags)->Equals(*expected)) << (*lag_flags)->ToString();
  auto lead_flags = eval_shift(Inputs{flags}, 3, false);
  ASSERT_TRUE(lead_flags.ok());
  // With lead 3 on four rows, row 0 alone has a source: row 3, which is false.
  EXPECT_TRUE((*lead_flags)->Equals(*boolean({false, std::nullopt, std::nullopt, std::nullopt})));
}

TEST(Shift, ZeroPeriodReturnsTheInputItselfWhateverItsType) {
  const auto text = utf8({"a", "b"});
  auto same = eval_shift(Inputs{text}, 0, true);
  ASSERT_TRUE(same.ok());
  // The pointers are compared, so an equal copy would not do. Period 0 returns before the type
  // check, which is why text passes here and fails with period 1 below.
  EXPECT_EQ(same->get(), text.get());
  EXPECT_TRUE(fails_with(eval_shift(Inputs{text}, 1, true), "shift op unsupported for Utf8"));
  EXPECT_TRUE(
      fails_with(eval_shift(Inputs{int64s({1})}, 1, false), "shift op unsupported for Int64"));
}

TEST(Difference, DiffAndPctChange) {
  // The null in row 1 spoils both differences it takes part in, rows 1 and 2; row 3 is 6 - 4 = 2.
  EXPECT_TRUE(
      float_result(eval_diff(Inputs{f64({1.0, null, 4.0, 6.0})}, 1), {kNaN, kNaN, kNaN, 2.0}));
  // A base of zero gives NaN instead of infinity, and -0.0 counts as zero too. Row 2 is (10 - 5) /
  // 5 = 1.
  EXPECT_TRUE(float_result(eval_pct_change(Inputs{f64({0.0, 5.0, 10.0})}, 1), {kNaN, kNaN, 1.0}));
  EXPECT_TRUE(float_result(eval_pct_change(Inputs{f64({-0.0, 5.0, 10.0})}, 1), {kNaN, kNaN, 1.0}));
  EXPECT_TRUE(float_result(eval_diff(Inputs{f64({1.0, kNaN, 4.0, 6.0, 10.0})}, 2),
                           {kNaN, kNaN, 3.0, kNaN, 6.0}));
  // Row 2 is measured against row 0: (3 - 2) / 2 = 0.5.
  EXPECT_TRUE(float_result(eval_pct_change(Inputs{f64({2.0, 4.0, 3.0})}, 2), {kNaN, kNaN, 0.5}));
  // Period zero compares a row with itself.
  EXPECT_TRUE(float_result(eval_diff(Inputs{f64({2.0, kInf, null})}, 0), {0.0, kNaN, kNaN}));
  // The zero base rule outranks the comparison with itself, so 0 against 0 is NaN and not 0.
  EXPECT_TRUE(float_result(eval_pct_change(Inputs{f64({2.0, 0.0})}, 0), {0.0, kNaN}));
  for (uint64_t periods : {uint64_t{3}, kHuge}) {
    EXPECT_TRUE(float_result(eval_diff(Inputs{f64({1.0, 2.0, 3.0})}, periods), {kNaN, kNaN, kNaN}));
  }
  // Integer input goes through the numeric view.
  EXPECT_TRUE(float_result(eval_diff(Inputs{int64s({1, 4, 9})}, 1), {kNaN, 3.0, 5.0}));
}

TEST(Cumulative, NullsAreSkippedNaNPropagates) {
  // The null row shows NaN, but the total of 1 is carried past it and row 2 becomes 3.
  EXPECT_TRUE(float_result(eval_cumsum(Inputs{f64({1.0, null, 2.0})}), {1.0, kNaN, 3.0}));
  // Unlike a null, a NaN value enters the product and stays there, so row 2 is NaN although 3.0 is
  // usable.
  EXPECT_TRUE(float_result(eval_cumprod(Inputs{f64({2.0, kNaN, 3.0})}), {2.0, kNaN, kNaN}));
  // A null before the first value does not disturb the start: the product is 2, then 2 * 3 = 6.
  EXPECT_TRUE(
      float_result(eval_cumprod(Inputs{f64({null, 2.0, null, 3.0})}), {kNaN, 2.0, kNaN, 6.0}));
  EXPECT_TRUE(float_result(eval_cumsum(Inputs{f64({kNaN, 1.0, null})}), {kNaN, kNaN, kNaN}));
}

TEST(Rolling, MeanSumStdNeedFullCleanWindows) {
  const auto column = f64({1.0, 2.0, kNaN, 4.0, 5.0, 6.0});
  // Rows 0 and 1 lack a full window, and the NaN in row 2 lies in the windows of rows 2 to 4. Row
  // 5 is the first usable one: (4 + 5 + 6) / 3 = 5.
  EXPECT_TRUE(float_result(eval_rolling(Inputs{column}, 3, RollingKind::Mean),
                           {kNaN, kNaN, kNaN, kNaN, kNaN, 5.0}));
  EXPECT_TRUE(float_result(eval_rolling(Inputs{column}, 2, RollingKind::Sum),
                           {kNaN, 3.0, kNaN, kNaN, 9.0, 11.0}));
  // Nulls spoil a window like NaN does.
  EXPECT_TRUE(float_result(eval_rolling(Inputs{f64({1.0, null, 3.0, 5.0})}, 2, RollingKind::Sum),
                           {kNaN, kNaN, kNaN, 8.0}));
  // The deviation divides by the number of rows: the mean is 2, the squares sum to 2, and sqrt(2 /
  // 2) = 1. Dividing by one less would give about 1.414.
  EXPECT_TRUE(
      float_result(eval_rolling(Inputs{f64({1.0, 3.0})}, 2, RollingKind::Std), {kNaN, 1.0}));
  // The comparison is by bits, so a constant window has to give exactly 0, without rounding
  // residue.
  EXPECT_TRUE(float_result(eval_rolling(Inputs{f64({7.0, 7.0, 7.0})}, 3, RollingKind::Std),
                           {kNaN, kNaN, 0.0}));
  // Window 1 is the identity for clean rows.
  EXPECT_TRUE(float_result(eval_rolling(Inputs{f64({1.5, null, -2.0})}, 1, RollingKind::Mean),
                           {1.5, kNaN, -2.0}));
  // No row can fill a window longer than the column, whichever kind is asked for.
  for (uint64_t window : {uint64_t{4}, kHuge}) {
    for (auto kind : {RollingKind::Mean, RollingKind::Std, RollingKind::Sum, RollingKind::Min,
                      RollingKind::Max}) {
      EXPECT_TRUE(float_result(eval_rolling(Inputs{f64({1.0, 2.0, 3.0})}, window, kind),
                               {kNaN, kNaN, kNaN}));
    }
  }
}

// The square root of a negative number is NaN, so a variance rounded to just below zero must end
// as a deviation of zero or more.
TEST(Rolling, DeviationOfAlmostConstantWindowIsNeverNaN) {
  // Values whose running sums round so that the variance difference comes out negative.
  std::vector<Cell> values;
  for (int i = 0; i < 200; ++i) values.push_back(0.1 * 3.0 + (i % 2 ? 1e-17 : 0.0));
  auto result = eval_rolling(Inputs{f64(values)}, 20, RollingKind::Std);
  ASSERT_TRUE(result.ok());
  const auto cells = cells_of(**result);
  // Row 19 is the first with 20 rows behind it; the rows before it are NaN by the full window
  // rule.
  for (size_t i = 19; i < cells.size(); ++i) {
    ASSERT_FALSE(std::isnan(*cells[i])) << i;
    EXPECT_GE(*cells[i], 0.0);
  }
}

TEST(Rolling, InfinityAffectsOnlyTheWindowsHoldingIt) {
  const auto column = f64({1.0, kInf, 2.0, 3.0, -kInf, kInf, 5.0, 6.0});
  // Row 5 holds -inf and inf, whose sum is NaN. Row 7 must be 5 + 6 = 11 again: a running sum that
  // had taken in infinity and subtracted it later would be stuck at NaN.
  EXPECT_TRUE(float_result(eval_rolling(Inputs{column}, 2, RollingKind::Sum),
                           {kNaN, kInf, kInf, 5.0, -kInf, kNaN, kInf, 11.0}));
  EXPECT_TRUE(float_result(eval_rolling(Inputs{column}, 2, RollingKind::Mean),
                           {kNaN, kInf, kInf, 2.5, -kInf, kNaN, kInf, 5.5}));
  // An infinite window has no finite spread; the deviation rule maps it to 0.
  EXPECT_TRUE(float_result(eval_rolling(Inputs{column}, 2, RollingKind::Std),
                           {kNaN, 0.0, 0.0, 0.5, 0.0, 0.0, 0.0, 0.5}));
  // A deviation of 0 gives no score, so the windows with an infinity are NaN here. Row 3 is (3 -
  // 2.5) / 0.5 = 1.
  EXPECT_TRUE(
      float_result(eval_zscore(Inputs{column}, 2), {kNaN, kNaN, kNaN, 1.0, kNaN, kNaN, kNaN, 1.0}));
  // For the extremes infinity is an ordinary value: row 5, NaN in the sum, is inf here and -inf
  // for the minimum.
  EXPECT_TRUE(float_result(eval_rolling(Inputs{column}, 2, RollingKind::Max),
                           {kNaN, kInf, kInf, 3.0, 3.0, kInf, kInf, 6.0}));
  EXPECT_TRUE(float_result(eval_rolling(Inputs{column}, 2, RollingKind::Min),
                           {kNaN, 1.0, 2.0, 2.0, -kInf, -kInf, 5.0, 5.0}));
}

TEST(Rolling, MinMaxPassOverMissingValues) {
  const auto column = f64({1.0, 2.0, kNaN, 4.0, 5.0, 6.0});
  // A NaN inside the window is passed over, so row 2 is the larger of 1 and 2. The window must
  // still be full, hence the NaN in rows 0 and 1.
  EXPECT_TRUE(float_result(eval_rolling(Inputs{column}, 3, RollingKind::Max),
                           {kNaN, kNaN, 2.0, 4.0, 5.0, 6.0}));
  EXPECT_TRUE(float_result(eval_rolling(Inputs{column}, 3, RollingKind::Min),
                           {kNaN, kNaN, 1.0, 2.0, 4.0, 4.0}));
  const auto gappy = f64({3.0, null, kNaN, null, 1.0, 1.0, 2.0, 0.5});
  // Row 3 sees null, NaN and null, so there is nothing to pick and it is NaN; row 4 recovers with
  // the lone 1.0.
  EXPECT_TRUE(float_result(eval_rolling(Inputs{gappy}, 3, RollingKind::Max),
                           {kNaN, kNaN, 3.0, kNaN, 1.0, 1.0, 2.0, 2.0}));
  EXPECT_TRUE(float_result(eval_rolling(Inputs{gappy}, 3, RollingKind::Min),
                           {kNaN, kNaN, 3.0, kNaN, 1.0, 1.0, 1.0, 0.5}));
  // Equal values: the newest index is kept, so the extreme survives until its last copy leaves.
  EXPECT_TRUE(
      float_result(eval_rolling(Inputs{f64({5.0, 5.0, 1.0, 1.0, 1.0})}, 2, RollingKind::Max),
                   {kNaN, 5.0, 5.0, 1.0, 1.0}));
}

// With a NaN span the weight is NaN too: 1, 2, 3 gives 1, then NaN, and 3 starts afresh because
// the state was lost.
TEST(Ewm, SeedsWithFirstUsableRowAndSkipsMissingRows) {
  // Span 3 gives the new value a weight of 2 / (3 + 1) = 0.5. Row 1 seeds with 2, row 2 is (2 + 4)
  // / 2 = 3, the null leaves that state alone, and row 4 is (3 + 8) / 2 = 5.5.
  EXPECT_TRUE(float_result(eval_ewm_mean(Inputs{f64({kNaN, 2.0, 4.0, null, 8.0})}, 3.0),
                           {kNaN, 2.0, 3.0, kNaN, 5.5}));
  EXPECT_TRUE(float_result(eval_ewm_mean(Inputs{f64({2.0, kNaN, 4.0, null})}, 3.0),
                           {2.0, kNaN, 3.0, kNaN}));
  // This column has no nulls, so the missing row has to be recognised by its NaN value, not by the
  // validity bitmap.
  EXPECT_TRUE(
      float_result(eval_ewm_mean(Inputs{f64_values({2.0, kNaN, 4.0})}, 3.0), {2.0, kNaN, 3.0}));
  // An infinite input turns the state NaN; the next usable row seeds it again.
  EXPECT_TRUE(float_result(eval_ewm_mean(Inputs{f64({1.0, kInf, -kInf, 4.0, 6.0})}, 3.0),
                           {1.0, kInf, kNaN, 4.0, 5.0}));
  // A NaN span is not refused.
  EXPECT_TRUE(float_result(eval_ewm_mean(Inputs{f64({1.0, 2.0, 3.0})}, kNaN), {1.0, kNaN, 3.0}));
}

TEST(Rank, WholeColumnStableTotalOrder) {
  // Ranks start at 1 for the smallest value. The two 3.0 rows get 3 and 4 in row order rather than
  // a shared rank, and the null gets none.
  EXPECT_TRUE(
      float_result(eval_rank(Inputs{f64({3.0, 1.0, 3.0, null, 2.0})}), {3.0, 1.0, 4.0, kNaN, 2.0}));
  // Negation sets the sign bit, which places this NaN below -inf, while the positive one ranks
  // above inf. -0.0 comes before 0.0.
  const double negative_nan = -std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(
      float_result(eval_rank(Inputs{f64({kNaN, 0.0, -0.0, kInf, negative_nan, -kInf, null, 0.0})}),
                   {7.0, 4.0, 3.0, 6.0, 1.0, 2.0, kNaN, 5.0}));
  EXPECT_TRUE(float_result(eval_rank(Inputs{f64({null, null})}), {kNaN, kNaN}));
}

TEST(ZScore, PopulationScoreOverTheWindow) {
  // Row 1 scores its newest value: (3 - 2) / 1 = 1. Rows 2 and 3 see equal values, so the
  // deviation is 0 and the score NaN.
  EXPECT_TRUE(float_result(eval_zscore(Inputs{f64({1.0, 3.0, 3.0, 3.0, 5.0})}, 2),
                           {kNaN, 1.0, kNaN, kNaN, 1.0}));
  // The window 1, 2, 6 has mean 3 and variance 14 / 3, so its score is 3 / 2.1602 = 1.3887. These
  // roots are not exact, hence the tolerance. The null spoils rows 3 to 5.
  EXPECT_TRUE(float_result(eval_zscore(Inputs{f64({1.0, 2.0, 3.0, null, 1.0, 2.0, 6.0})}, 3),
                           {kNaN, kNaN, 1.224744871391589, kNaN, kNaN, kNaN, 1.3887301496588271},
                           1e-15));
  EXPECT_TRUE(float_result(eval_zscore(Inputs{f64({1.0, 2.0})}, kHuge), {kNaN, kNaN}));
}

}  // namespace
}  // namespace kx_expr::testing

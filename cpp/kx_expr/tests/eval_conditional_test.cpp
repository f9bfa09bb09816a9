/*
 * Checks the kernels that choose or derive values row by row: if_else, the calendar fields of
 * timestamps, and the cross-sectional mean and rank. Each test builds small columns, calls a
 * kernel directly and compares the rows, or for a refusal the exact message. The cross-sectional
 * kernels work across columns: row i of each output depends on row i of all the inputs, and there
 * is one output per input column.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "eval_test_support.h"
#include "kx_expr/evaluator/cross_sectional.h"
#include "kx_expr/evaluator/datetime_part.h"
#include "kx_expr/evaluator/if_else.h"

namespace kx_expr {
namespace {

using namespace kx_expr::testing;
using kx_expr::testing::kNaN;

TEST(EvalIfElse, NullsComeFromTheConditionAndTheChosenBranchOnly) {
  const auto condition = boolean({true, null, false});
  const auto when_true = f64_values({1.0, 2.0, 3.0});
  // Row 1 is null because its condition is, although when_true holds 2.0 there. Row 2 takes the
  // third argument: 30.0 here, null in the next check.
  EXPECT_TRUE(nullable_float_result(eval_if_else({condition, when_true, f64({10.0, null, 30.0})}),
                                    {1.0, null, 30.0}));
  EXPECT_TRUE(nullable_float_result(eval_if_else({condition, when_true, f64({10.0, 20.0, null})}),
                                    {1.0, null, null}));
  // The branch not taken may hold a null; NaN is copied like any value.
  EXPECT_TRUE(nullable_float_result(
      eval_if_else({boolean({true, false}), f64({kNaN, null}), int64s({5, 6})}), {kNaN, 6.0}));
  EXPECT_TRUE(float_result(
      eval_if_else({boolean({false, true, true}), int64s({1, 2, 3}), f64_values({7.0, 8.0, 9.0})}),
      {7.0, 2.0, 3.0}));
  // The slice reads true, false, true from bit offset 1. A kernel that ignored the offset would
  // read true, true, false and give 1.0, 2.0, 6.0.
  const auto sliced = boolean({true, true, false, true})->Slice(1);
  EXPECT_TRUE(float_result(
      eval_if_else({sliced, f64_values({1.0, 2.0, 3.0}), f64_values({4.0, 5.0, 6.0})}),
      {1.0, 5.0, 3.0}));
}

TEST(EvalIfElse, Refusals) {
  const auto flags = boolean({true, false});
  const auto numbers = f64_values({1.0, 2.0});
  EXPECT_TRUE(fails_with(eval_if_else({flags, numbers}), "if_else expects 3 arguments, got 2"));
  EXPECT_TRUE(fails_with(eval_if_else({flags, numbers, numbers, numbers}),
                         "if_else expects 3 arguments, got 4"));
  EXPECT_TRUE(fails_with(eval_if_else({numbers, numbers, numbers}),
                         "expected boolean array, got Float64"));
  EXPECT_TRUE(fails_with(eval_if_else({flags, utf8({"a", "b"}), numbers}),
                         "if_else currently supports numeric branches only"));
  // The same Boolean column is valid as the condition but refused as a branch.
  EXPECT_TRUE(fails_with(eval_if_else({flags, numbers, flags}),
                         "if_else currently supports numeric branches only"));
  EXPECT_TRUE(fails_with(eval_if_else({flags, numbers, f64_values({1.0})}),
                         "if_else argument length mismatch"));
}

// One instant, in nanoseconds since 1970 UTC, with the fields expected of it. Weekdays count from
// Monday as 0, so Thursday is 3 and Sunday 6; months and days count from 1.
struct CalendarCase {
  int64_t nanos;
  double hour, minute, weekday, month, day;
};

TEST(EvalDatetime, FieldsOfUtcTimestamps) {
  // Instants before 1970 must round down: -1 belongs to 23:59 of the day before, where division
  // truncating toward zero would give 00:00 of 1970-01-01. The two int64 limits are the ends of
  // the representable range.
  const std::vector<CalendarCase> cases = {
      {0, 0, 0, 3, 1, 1},                                   // 1970-01-01 Thursday
      {-1, 23, 59, 2, 12, 31},                              // 1969-12-31 23:59:59.999999999
      {951782400'000'000'000 + 13 * 3'600'000'000'000 + 7 * 60'000'000'000,
       13, 7, 1, 2, 29},                                    // 2000-02-29 13:07 Tuesday
      {1'704'067'199'999'999'999, 23, 59, 6, 12, 31},       // 2023-12-31 Sunday
      {std::numeric_limits<int64_t>::max(), 23, 47, 4, 4, 11},  // 2262-04-11 23:47 Friday
      {std::numeric_limits<int64_t>::min(), 0, 12, 1, 9, 21},   // 1677-09-21 00:12 Tuesday
  };
  std::vector<std::optional<int64_t>> cells;
  for (const auto& c : cases) cells.push_back(c.nanos);
  // If the zone were applied, the first case would read 19:00 on 1969-12-31 instead of hour 0.
  const auto column = timestamps(cells, "America/New_York");  // zone is not applied
  const DatetimePart parts[] = {DatetimePart::Hour, DatetimePart::Minute, DatetimePart::DayOfWeek,
                                DatetimePart::Month, DatetimePart::DayOfMonth};
  for (int p = 0; p < 5; ++p) {
    std::vector<Cell> expected;
    for (const auto& c : cases) {
      // Must list the fields in the order of parts, since p indexes both.
      const double fields[] = {c.hour, c.minute, c.weekday, c.month, c.day};
      expected.push_back(fields[p]);
    }
    SCOPED_TRACE(p);
    EXPECT_TRUE(float_result(eval_datetime_part({column}, parts[p]), expected));
  }
}

// In the float column -0.5 becomes 0 and gives minute 0; rounding down would give -1 and minute
// 59. 1e300 becomes the greatest int64, whose minute is 47 as in the calendar cases.
TEST(EvalDatetime, IntegerAndFloatColumnsAndNulls) {
  EXPECT_TRUE(nullable_float_result(
      eval_datetime_part({int64_cells({3'600'000'000'000, null})}, DatetimePart::Hour),
      {1.0, null}));
  // NaN counts as null; fractions truncate toward zero; huge values saturate.
  EXPECT_TRUE(nullable_float_result(
      eval_datetime_part({f64({kNaN, -0.5, 60e9 + 0.9, null, 1e300})}, DatetimePart::Minute),
      {null, 0.0, 1.0, null, 47.0}));
  EXPECT_TRUE(float_result(eval_datetime_part({timestamps({})}, DatetimePart::Month), {}));
}

TEST(EvalDatetime, Refusals) {
  EXPECT_TRUE(fails_with(eval_datetime_part({}, DatetimePart::Hour),
                         "datetime op expects one argument"));
  EXPECT_TRUE(fails_with(eval_datetime_part({boolean({true})}, DatetimePart::Hour),
                         "datetime op requires a timestamp column, got Boolean"));
  // The unit is part of the type: a millisecond column is refused, not rescaled to nanoseconds.
  arrow::TimestampBuilder millis(arrow::timestamp(arrow::TimeUnit::MILLI),
                                 arrow::default_memory_pool());
  ASSERT_TRUE(millis.Append(1).ok());
  EXPECT_TRUE(
      fails_with(eval_datetime_part({millis.Finish().ValueOrDie()}, DatetimePart::Hour),
                 "datetime op requires a timestamp column, got Timestamp(Millisecond, None)"));
  // Int64 is read as nanoseconds, but the narrower Int32 is not widened to it.
  arrow::Int32Builder int32s;
  ASSERT_TRUE(int32s.Append(1).ok());
  EXPECT_TRUE(
      fails_with(eval_datetime_part({int32s.Finish().ValueOrDie()}, DatetimePart::DayOfMonth),
                 "datetime op requires a timestamp column, got Int32"));
}

// The cast is unchecked and relies on f64 building a DoubleArray.
Float64Columns doubles(const std::vector<std::vector<Cell>>& columns) {
  Float64Columns out;
  for (const auto& cells : columns) {
    out.push_back(std::static_pointer_cast<arrow::DoubleArray>(f64(cells)));
  }
  return out;
}

// Row 0 averages 1.0 and 3.0 to 2.0, and row 3 gives (4 + 4 + 1) / 3 = 3.0. Row 1 has nothing to
// average and gives NaN, not null. In row 2 the two infinities are left out, so 2.0 remains.
TEST(EvalCrossSectional, MeanSkipsMissingAndNonFiniteEntries) {
  const auto result = cross_sectional_mean(doubles({{1.0, null, kInf, 4.0},
                                                    {kNaN, kNaN, 2.0, 4.0},
                                                    {3.0, null, -kInf, 1.0}}));
  ASSERT_EQ(result.size(), 3u);
  // The mean of a row is the same for each column, so one array serves as all the outputs.
  EXPECT_EQ(result[0].get(), result[1].get());
  EXPECT_EQ(result[0].get(), result[2].get());
  EXPECT_TRUE(float_result(result[0], {2.0, kNaN, 2.0, 3.0}));
  EXPECT_TRUE(cross_sectional_mean({}).empty());
}

// A rank is the position among the row's finite values divided by their count less one; ties take
// their average position. In row 0 the two 20.0 share positions 1 and 2, so each gets 1.5 / 2 =
// 0.75. In row 1 a lone value has no range to scale by and gets 0.5. In row 3 -0.0 and 0.0 tie at
// 1.5 / 3 = 0.5.
TEST(EvalCrossSectional, RankScalesPositionsAndSharesTies) {
  const auto result = cross_sectional_rank(doubles({{10.0, 7.0, kInf, -0.0, 1.0},
                                                    {20.0, null, 5.0, 0.0, 1.0},
                                                    {20.0, kNaN, 7.0, -1.0, 1.0},
                                                    {kNaN, kNaN, null, 3.0, 1.0}}));
  ASSERT_EQ(result.size(), 4u);
  EXPECT_TRUE(float_result(result[0], {0.0, 0.5, kNaN, 0.5, 0.5}));
  EXPECT_TRUE(float_result(result[1], {0.75, kNaN, 0.0, 0.5, 0.5}));
  EXPECT_TRUE(float_result(result[2], {0.75, kNaN, 1.0, 0.0, 0.5}));
  EXPECT_TRUE(float_result(result[3], {kNaN, kNaN, kNaN, 1.0, 0.5}));
  EXPECT_TRUE(cross_sectional_rank({}).empty());
}

TEST(EvalCrossSectional, ManySymbolsRankInValueOrder) {
  std::vector<std::vector<Cell>> columns;
  // 17 and 41 have no common factor, so the values are 0..40 in shuffled order without ties. Each
  // value is then its own position: symbol 1 holds 17 and ranks 17 / 40.
  for (int symbol = 0; symbol < 41; ++symbol) columns.push_back({double((symbol * 17) % 41)});
  const auto result = cross_sectional_rank(doubles(columns));
  for (int symbol = 0; symbol < 41; ++symbol) {
    EXPECT_TRUE(float_result(result[symbol], {((symbol * 17) % 41) / 40.0}));
  }
}

// The outputs have the length of the longest column. In row 1 only the first column has a value,
// so the mean is 2.0 and its rank that of a lone value, while the short column is filled with NaN.
TEST(EvalCrossSectional, ShorterColumnsCountAsMissingRows) {
  const auto mean = cross_sectional_mean(doubles({{1.0, 2.0}, {3.0}}));
  EXPECT_TRUE(float_result(mean[0], {2.0, 2.0}));
  const auto rank = cross_sectional_rank(doubles({{1.0, 2.0}, {3.0}}));
  EXPECT_TRUE(float_result(rank[0], {0.0, 0.5}));
  EXPECT_TRUE(float_result(rank[1], {1.0, kNaN}));
}

}  // namespace
}  // namespace kx_expr

/*
 * Exercises the two as-of operations, which give each target timestamp the last source row at or
 * before it. asof_align refits a whole batch to the grid and keeps its schema, while
 * asof_join_exo_columns returns only float columns, in a map under names prefixed with "exo.".
 * They treat nulls differently: the first keeps a null of the row it takes, the second turns it
 * into NaN. Both put unordered rows in order first and refuse a missing or mistyped timestamp
 * column.
 */
#include "kx_core/alignment/asof.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_core/tests/support/column_fixtures.h"

namespace kx_core::alignment {
namespace {

using kx_common::DataError;
using testing::batch_of;
using testing::BarSpec;
using testing::f64s;
using testing::kNaN;
using testing::make_bars;
using testing::numbers;
using testing::read_values;
using testing::stamps;
using testing::utf8s;

// Against source rows at 10, 20 and 30 these cover a target before the first row (5), exact hits
// (10 and 20), one between rows (15) and one past the last (35).
const std::vector<int64_t> kTargets = {5, 10, 15, 20, 35};

TEST(AsofAlign, TakesTheLastRowAtOrBeforeEachGridRow) {
  BarSpec spec;
  spec.timestamp = {10, 20, 30};
  spec.close = {1, 2, 3};
  spec.trade_count = {4, 5, 6};
  spec.is_gap = {true, false, true};
  spec.bid = {1.5, std::nullopt, 3.5};
  const BatchPtr batch = make_bars(spec);
  // Target 5 finds no row, 10 and 15 take the row at 10, 20 takes the row at 20, and 35 takes the
  // row at 30. The expected columns below all follow this pattern.
  auto aligned = asof_align(batch, kTargets);
  ASSERT_TRUE(aligned.ok()) << aligned.error().display();
  EXPECT_EQ((*aligned)->schema(), batch->schema());
  ASSERT_EQ((*aligned)->num_rows(), 5);
  // The timestamp column holds the grid itself and not the times of the rows taken: the third row
  // reads 15, though its values come from 10.
  EXPECT_EQ((read_values<arrow::TimestampArray, int64_t>((*aligned)->column(0))),
            (std::vector<std::optional<int64_t>>{5, 10, 15, 20, 35}));
  // Before the first row: NaN, 0 and false, never null.
  EXPECT_F64_COLUMN((*aligned)->GetColumnByName("close"), {kNaN, 1.0, 1.0, 2.0, 3.0});
  EXPECT_EQ((read_values<arrow::UInt32Array, uint32_t>((*aligned)->GetColumnByName("trade_count"))),
            (std::vector<std::optional<uint32_t>>{0, 4, 4, 5, 6}));
  EXPECT_EQ((read_values<arrow::BooleanArray, bool>((*aligned)->GetColumnByName("is_gap"))),
            (std::vector<std::optional<bool>>{false, true, true, false, true}));
  // A null in the source stays null where its row is taken.
  EXPECT_F64_COLUMN((*aligned)->GetColumnByName("bid"), {kNaN, 1.5, 1.5, std::nullopt, 3.5});
}

TEST(AsofAlign, OrdersRowsAndLetsTheLaterOfEqualTimestampsWin) {
  // File order: 30, then two rows at 10.
  BarSpec spec;
  spec.timestamp = {30, 10, 10};
  spec.close = {3, 1, 2};
  // Ordering keeps the file order of equal timestamps, giving closes 1, 2, 3 at 10, 10, 30. The
  // last row at or before 10 is therefore the one with close 2.
  auto aligned = asof_align(make_bars(spec), std::vector<int64_t>{10, 30});
  ASSERT_TRUE(aligned.ok()) << aligned.error().display();
  EXPECT_F64_COLUMN((*aligned)->GetColumnByName("close"), {2.0, 3.0});

  // A batch without rows is not an error; no target finds a row, so each one reads NaN.
  BarSpec none;
  auto empty = asof_align(make_bars(none), std::vector<int64_t>{1, 2});
  ASSERT_TRUE(empty.ok());
  EXPECT_F64_COLUMN((*empty)->GetColumnByName("close"), {kNaN, kNaN});
}

TEST(AsofAlign, OtherTypesBecomeNullAndTimestampsMustBeNanosecondsInUtc) {
  auto with_int = asof_align(
      batch_of({{"timestamp", stamps({10})}, {"n", numbers<arrow::Int64Builder, int64_t>({7})}}),
      kTargets);
  ASSERT_TRUE(with_int.ok()) << with_int.error().display();
  // All five rows are null, including those from 10 onwards that do have a source row, because
  // Int64 values are not carried over.
  EXPECT_EQ((*with_int)->column(1)->null_count(), 5);

  struct Case {
    BatchPtr batch;
    std::string display;
  };
  // The last two cases get past the timestamp checks and fail when the result is put together: the
  // new grid column is in UTC while the kept schema has no zone, and nulls fill a column declared
  // non-nullable.
  const std::vector<Case> cases = {
      {batch_of({{"close", f64s({1.0})}}), "data error: asof_align: missing timestamp column"},
      {batch_of({{"timestamp", numbers<arrow::Int64Builder, int64_t>({1})}}),
       "data error: asof_align: timestamp not i64 nanos"},
      {batch_of({{"timestamp", stamps({1}, "")}}),
       "arrow error: Invalid: Column 0 type not match schema: timestamp[ns, tz=UTC] vs "
       "timestamp[ns]"},
      {batch_of({{"timestamp", stamps({1})},
                 {"n", numbers<arrow::Int64Builder, int64_t>({1}), false}}),
       "arrow error: Invalid: Column 'n' is declared as non-nullable but contains null values"},
  };
  for (const Case& c : cases) {
    auto result = asof_align(c.batch, kTargets);
    ASSERT_FALSE(result.ok()) << c.display;
    EXPECT_EQ(result.error().display(), c.display);
  }
}

TEST(AsofJoinExoColumns, JoinsFloatColumnsAsOfTheTargets) {
  const BatchPtr source = batch_of({{"timestamp", stamps({10, 20, 30})},
                                    {"close", f64s({1.0, std::nullopt, 3.0})},
                                    {"name", utf8s({"a", "b", "c"})},
                                    {"symbol_id", f64s({1.0, 1.0, 1.0})}});
  // Target 20 takes the source row at 20 even though its close is null; it does not fall back to
  // the value at 10.
  auto joined = asof_join_exo_columns(*source, kTargets);
  ASSERT_TRUE(joined.ok()) << joined.error().display();
  // Only close is joined. "name" is left out as text, and symbol_id is left out although it holds
  // floats here, so its exclusion goes by name and not by type.
  ASSERT_EQ(joined->size(), 1u);
  // A null source value reads as NaN; the joined column holds no nulls.
  EXPECT_F64_COLUMN(joined->at("exo.close"), {kNaN, 1.0, 1.0, kNaN, 3.0});

  BarSpec spec;
  spec.timestamp = {10};
  spec.close = {1};
  // A full bar batch yields its eleven float columns; timestamp, symbol_id, trade_count and is_gap
  // do not appear.
  auto bars = asof_join_exo_columns(*make_bars(spec), kTargets);
  ASSERT_TRUE(bars.ok());
  std::vector<std::string> names;
  for (const auto& entry : *bars) names.push_back(entry.first);
  // Sorted so that the comparison does not depend on the iteration order of the returned map.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"exo.ask", "exo.bid", "exo.buy_volume", "exo.close",
                                             "exo.high", "exo.low", "exo.open", "exo.sell_volume",
                                             "exo.spread", "exo.volume", "exo.vwap"}));
}

TEST(AsofJoinExoColumns, SortsRowsStablyAndRefusesMissingOrMistypedTimestamps) {
  // Ordered stably, the rows are 1.0 at 10, then 2.0 and 2.5 at 20. Target 20 takes the last of
  // them, 2.5; an unstable sort could give 2.0.
  const BatchPtr unsorted = batch_of(
      {{"timestamp", stamps({20, 10, 20})}, {"close", f64s({2.0, 1.0, 2.5})}});
  auto joined = asof_join_exo_columns(*unsorted, std::vector<int64_t>{10, 20});
  ASSERT_TRUE(joined.ok());
  EXPECT_F64_COLUMN(joined->at("exo.close"), {1.0, 2.5});

  auto missing = asof_join_exo_columns(*batch_of({{"close", f64s({1.0})}}), kTargets);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "data error: exo batch missing 'timestamp' column");
  // An Int64 column is refused even though its values could be read as nanoseconds: the column
  // must have the timestamp type.
  auto mistyped = asof_join_exo_columns(
      *batch_of({{"timestamp", numbers<arrow::Int64Builder, int64_t>({1})}}), kTargets);
  ASSERT_FALSE(mistyped.ok());
  EXPECT_EQ(mistyped.error().display(), "data error: exo timestamp is not i64 nanos");
}

}  // namespace
}  // namespace kx_core::alignment

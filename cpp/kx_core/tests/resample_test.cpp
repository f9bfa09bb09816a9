/*
 * Checks how fine bars are grouped into buckets, aggregated into coarse bars and mapped back onto
 * the fine rows. A BucketList holds pairs of first and last row, both inclusive, and links the
 * steps: resample_bucket_ranges cuts it from timestamps, resample_bars aggregates over it, and the
 * conversion functions spread, place or gather columns with it. Most tests write the buckets by
 * hand, so they do not depend on the cutting. NaN and null are distinct results throughout.
 */
#include "kx_core/alignment/resample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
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

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;

std::shared_ptr<arrow::Array> column(const BatchPtr& batch, const std::string& name) {
  return batch->GetColumnByName(name);
}

// Builds a mask without nulls; ValueOrDie aborts the run if the array cannot be finished.
std::shared_ptr<arrow::BooleanArray> flags(const std::vector<bool>& values) {
  arrow::BooleanBuilder builder;
  (void)builder.AppendValues(values);
  return std::static_pointer_cast<arrow::BooleanArray>(builder.Finish().ValueOrDie());
}

TEST(ResampleBucketRanges, CutsAtWholeMultiplesOfTheIntervalFromTheEpoch) {
  std::vector<int64_t> minutes;
  for (int64_t i = 0; i < 120; ++i) minutes.push_back(10 * kHour + i * kMinute);
  struct Case {
    const char* name;
    std::vector<int64_t> timestamps;
    int64_t interval;
    BucketList expected;
  };
  // The key is timestamp / interval, and rows with equal keys share a bucket. The minutes start at
  // 10:00, a whole hour, so 120 rows fill exactly two buckets. For the pre-1970 rows the keys are
  // -1, 0, 0 and 1. An interval of 0 cannot divide, so each row becomes its own bucket.
  const std::vector<Case> cases = {
      {"hours over minutes", minutes, kHour, {{0, 59}, {60, 119}}},
      // Truncation toward zero: -30 s and +30 s share key 0, so the bucket around the epoch is
      // two minutes wide.
      {"pre-1970", {-90 * kSecond, -30 * kSecond, 30 * kSecond, 90 * kSecond}, kMinute,
       {{0, 0}, {1, 2}, {3, 3}}},
      {"no rows", {}, kMinute, {}},
      {"repeated timestamps stay together", {5, 5, 5}, 10, {{0, 2}}},
      {"no positive interval keeps every row", {1, 2}, 0, {{0, 0}, {1, 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resample_bucket_ranges(c.timestamps, c.interval), c.expected) << c.name;
  }
}

TEST(ResampleBars, AggregatesEveryColumnByItsRule) {
  BarSpec spec;
  spec.timestamp = {1, 2, 3, 4};
  spec.open = {10, 11, 12, 13};
  // NaN is skipped in the extremes: the first high is 15 and the second low is 12.
  spec.high = {15, kNaN, 14, 16};
  spec.low = {9, 8, kNaN, 12};
  spec.close = {11, 12, 13, 14};
  spec.vwap = {10, 20, 30, 40};
  spec.volume = {1, 3, 0, 0};
  // The largest count plus 1 would wrap to 0; the sum is expected to stay at the maximum.
  spec.trade_count = {std::numeric_limits<uint32_t>::max(), 1, 2, 3};
  // A bucket is a gap only if all its rows are, so the single false clears the second one.
  spec.is_gap = {true, true, true, false};
  // Nulls are left out of the sum, giving 2.0; a bucket of nothing but nulls stays null. Bid
  // instead takes the last row as it is, so its null wins over the earlier 3.0.
  spec.buy_volume = {std::nullopt, 2.0, std::nullopt, std::nullopt};
  spec.bid = {1.0, 2.0, 3.0, std::nullopt};
  spec.symbol_id = 7;
  const BatchPtr batch = make_bars(spec);
  auto resampled = resample_bars(batch, {{0, 1}, {2, 3}});
  ASSERT_TRUE(resampled.ok()) << resampled.error().display();
  const BatchPtr& out = *resampled;
  EXPECT_EQ(out->schema(), batch->schema());
  ASSERT_EQ(out->num_rows(), 2);
  // A coarse bar carries the timestamp of its last row, the moment its values are complete.
  EXPECT_EQ((read_values<arrow::TimestampArray, int64_t>(column(out, "timestamp"))),
            (std::vector<std::optional<int64_t>>{2, 4}));
  EXPECT_EQ((read_values<arrow::UInt32Array, uint32_t>(column(out, "symbol_id"))),
            (std::vector<std::optional<uint32_t>>{7, 7}));
  EXPECT_F64_COLUMN(column(out, "open"), {10.0, 12.0});
  EXPECT_F64_COLUMN(column(out, "high"), {15.0, 16.0});
  EXPECT_F64_COLUMN(column(out, "low"), {8.0, 12.0});
  EXPECT_F64_COLUMN(column(out, "close"), {12.0, 14.0});
  // (10 x 1 + 20 x 3) / 4; the second bucket traded nothing and keeps its last vwap.
  EXPECT_F64_COLUMN(column(out, "vwap"), {17.5, 40.0});
  EXPECT_F64_COLUMN(column(out, "volume"), {4.0, 0.0});
  EXPECT_EQ((read_values<arrow::UInt32Array, uint32_t>(column(out, "trade_count"))),
            (std::vector<std::optional<uint32_t>>{std::numeric_limits<uint32_t>::max(), 5}));
  EXPECT_EQ((read_values<arrow::BooleanArray, bool>(column(out, "is_gap"))),
            (std::vector<std::optional<bool>>{true, false}));
  EXPECT_F64_COLUMN(column(out, "buy_volume"), {2.0, std::nullopt});
  EXPECT_F64_COLUMN(column(out, "sell_volume"), {std::nullopt, std::nullopt});
  EXPECT_F64_COLUMN(column(out, "bid"), {2.0, std::nullopt});
}

// A late-listed symbol laid on a grid: two rows before its first bar, two own bars, then two
// rows repeating its last bar.
TEST(ResampleBars, SumsOwnRowsOnlyAndGivesNaNForBucketsWithoutValues) {
  BarSpec spec;
  spec.timestamp = {1, 2, 3, 4, 5, 6};
  spec.close = {kNaN, kNaN, 5, 6, 6, 6};
  spec.vwap = {kNaN, kNaN, 5, 6, 6, 6};
  spec.volume = {kNaN, kNaN, 10, 20, 20, 20};
  spec.trade_count = {0, 0, 1, 2, 2, 2};
  const BatchPtr batch = make_bars(spec);
  const BucketList buckets = {{0, 1}, {2, 3}, {4, 5}};
  // The mask limits the sums to the symbol's own rows, but prices still read all rows, so the
  // third bucket keeps the repeated price of 6.
  const auto own = flags({false, false, true, true, false, false});

  auto resampled = resample_bars(batch, buckets, own.get());
  ASSERT_TRUE(resampled.ok()) << resampled.error().display();
  EXPECT_F64_COLUMN(column(*resampled, "open"), {kNaN, 5.0, 6.0});
  EXPECT_F64_COLUMN(column(*resampled, "high"), {kNaN, 6.0, 6.0});
  EXPECT_F64_COLUMN(column(*resampled, "low"), {kNaN, 5.0, 6.0});
  EXPECT_F64_COLUMN(column(*resampled, "close"), {kNaN, 6.0, 6.0});
  // A bucket without own rows sums to 0.0, not NaN.
  EXPECT_F64_COLUMN(column(*resampled, "volume"), {0.0, 30.0, 0.0});
  // Own rows give (5 x 10 + 6 x 20) / 30; the third bucket has no own volume and keeps its last
  // vwap.
  EXPECT_F64_COLUMN(column(*resampled, "vwap"), {kNaN, 170.0 / 30.0, 6.0});
  EXPECT_EQ((read_values<arrow::UInt32Array, uint32_t>(column(*resampled, "trade_count"))),
            (std::vector<std::optional<uint32_t>>{0, 3, 0}));

  // Without the mask every row counts: the repeated bar's volume is summed again.
  auto every_row = resample_bars(batch, buckets);
  ASSERT_TRUE(every_row.ok());
  EXPECT_F64_COLUMN(column(*every_row, "volume"), {kNaN, 30.0, 40.0});
}

TEST(ResampleBars, RefusesColumnsOfTheWrongType) {
  const auto ts = stamps({1, 2});
  const auto f64 = f64s({1.0, 2.0});
  const auto i64 = numbers<arrow::Int64Builder, int64_t>({1, 2});
  const auto u32 = numbers<arrow::UInt32Builder, uint32_t>({1, 2});
  struct Case {
    std::vector<testing::Column> columns;
    std::string message;
  };
  // A column with an unknown name, like x, must be Float64. Vwap is weighted by volume, so a
  // missing or wrongly typed volume is reported as needed for vwap when vwap comes first. The last
  // cases carry no timestamp, which shows that each column is checked without one.
  const std::vector<Case> cases = {
      {{{"timestamp", ts}, {"x", i64}}, "expected Float64Array"},
      {{{"timestamp", ts}, {"open", u32}}, "expected Float64Array"},
      {{{"timestamp", ts}, {"volume", i64}}, "expected Float64Array"},
      {{{"timestamp", ts}, {"vwap", f64}}, "volume column needed for vwap resampling"},
      {{{"timestamp", ts}, {"vwap", f64}, {"volume", i64}},
       "volume column needed for vwap resampling"},
      {{{"timestamp", ts}, {"volume", f64}, {"vwap", i64}}, "expected Float64Array for vwap"},
      {{{"timestamp", ts}, {"is_gap", f64}}, "expected BooleanArray for is_gap"},
      {{{"timestamp", i64}}, "expected TimestampNanosecondArray"},
      {{{"symbol_id", f64}}, "expected UInt32Array for symbol_id"},
      {{{"trade_count", f64}}, "expected UInt32Array for trade_count"},
      {{{"gap_fill_method", u32}}, "expected UInt8Array for gap_fill_method"},
  };
  for (const Case& c : cases) {
    auto result = resample_bars(batch_of(c.columns), {{0, 1}});
    ASSERT_FALSE(result.ok()) << c.message;
    EXPECT_EQ(result.error().display(), "data error: " + c.message);
  }
}

TEST(ResampleBars, RefusesATimestampFieldOutsideUtcAndBucketsBeyondTheBatch) {
  // An empty zone gives a plain timestamp[ns] column. The refusal comes from Arrow's own schema
  // check, hence the Arrow kind instead of a data error.
  auto zoneless = resample_bars(batch_of({{"timestamp", stamps({1, 2}, "")}}), {{0, 1}});
  ASSERT_FALSE(zoneless.ok());
  EXPECT_EQ(zoneless.error().kind(), DataError::Kind::Arrow);
  EXPECT_EQ(zoneless.error().display(),
            "arrow error: Invalid: Column 0 type not match schema: timestamp[ns, tz=UTC] vs "
            "timestamp[ns]");

  // The end row is inclusive, so row 2 is already one past a batch of two.
  auto beyond = resample_bars(batch_of({{"timestamp", stamps({1, 2})}}), {{0, 2}});
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().display(), "data error: bucket rows 0..2 do not fit a batch of 2 rows");
}

TEST(BucketConversions, SpreadAndReduceColumnsWithoutLookAhead) {
  const BucketList buckets = {{0, 1}, {2, 3}, {4, 5}};
  // Rows show the value of the bucket before theirs, since their own is not complete yet. The
  // first bucket has nothing to show, and the last value, 3.0, never appears.
  EXPECT_F64_COLUMN(broadcast_to_fine_grid(*f64s({1.0, 2.0, 3.0}), buckets, 6),
                    {kNaN, kNaN, 1.0, 1.0, 2.0, 2.0});
  // A null coarse value leaves the rows that would have shown it NaN; the result has no nulls.
  auto spread = broadcast_prev_bucket(*f64s({std::nullopt, 2.0, 3.0}), buckets, 6);
  EXPECT_EQ(spread->null_count(), 0);
  EXPECT_F64_COLUMN(spread, {kNaN, kNaN, kNaN, kNaN, 2.0, 2.0});

  // Each value lands on its bucket's last row. The rows between are NaN when the input has no
  // nulls, but turn null as soon as it has one.
  auto placed = place_at_bucket_ends(*f64s({1.0, 2.0, 3.0}), buckets, 6);
  EXPECT_EQ(placed->null_bitmap_data(), nullptr);
  EXPECT_F64_COLUMN(placed, {kNaN, 1.0, kNaN, 2.0, kNaN, 3.0});
  EXPECT_F64_COLUMN(place_at_bucket_ends(*f64s({1.0, std::nullopt, 3.0}), buckets, 6),
                    {std::nullopt, 1.0, std::nullopt, std::nullopt, std::nullopt, 3.0});

  EXPECT_EQ(bucket_of_row(6, buckets), (std::vector<uint64_t>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(coarse_grid_timestamps(buckets, std::vector<int64_t>{10, 20, 30, 40, 50, 60}),
            (std::vector<int64_t>{20, 40, 60}));

  // The last row of the third bucket lies past the five-row array: clamped to its last row.
  // A null stays null.
  EXPECT_F64_COLUMN(gather_f64_clamped(buckets, *f64s({1.0, 2.0, 3.0, std::nullopt, 5.0})),
                    {2.0, std::nullopt, 5.0});

  // Takes rows 0, 2 and 4 as they are: the leading null is kept, not replaced by the 2.0 behind
  // it.
  auto firsts = first_row_per_bucket(
      {{"1h.close", f64s({std::nullopt, 2.0, 3.0, 4.0, 5.0, 6.0})}}, buckets);
  ASSERT_TRUE(firsts.ok());
  ASSERT_EQ(firsts->size(), 1u);
  EXPECT_EQ(firsts->front().first, "1h.close");
  EXPECT_F64_COLUMN(firsts->front().second, {std::nullopt, 3.0, 5.0});
}

}  // namespace
}  // namespace kx_core::alignment

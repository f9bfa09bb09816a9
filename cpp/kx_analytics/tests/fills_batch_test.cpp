/*
 * Runs trade_pnls_from_fills_batch on small Arrow record batches and checks the profit of each
 * closing fill. The tests share the partial_close fills and then retype, remove, duplicate or null
 * a column. Unusable input must give an empty result, while harmless changes must still give 38
 * and -61.
 */
#include "kx_analytics/fills_batch.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kx_analytics/tests/support/fills_table.h"

namespace kx_analytics {
namespace {

using testing::batch_of;
using testing::build;
using testing::Columns;

// The worked partial close: buy 10 at 100, sell 4 at 110, sell 6 at 90, one unit of fee each.
Columns partial_close() {
  // The first sale earns 4 * 10 less the entry fee and its own, 38; the second loses 6 * 10 and
  // pays only its own fee, -61, as the entry fee is already spent.
  return {{7, 7, 7}, {1, 2, 3}, {1, 2, 2}, {10, 4, 6}, {100, 110, 90}, {1, 1, 1}};
}

TEST(TradePnlsFromFillsBatch, ReadsTheRoundTrips) {
  EXPECT_EQ(trade_pnls_from_fills_batch(*batch_of(partial_close())),
            (std::vector<double>{38.0, -61.0}));
  // Any time zone, or none, is accepted.
  EXPECT_EQ(trade_pnls_from_fills_batch(
                *batch_of(partial_close(), arrow::timestamp(arrow::TimeUnit::NANO))),
            (std::vector<double>{38.0, -61.0}));
  EXPECT_TRUE(trade_pnls_from_fills_batch(*batch_of(Columns{})).empty());
}

TEST(TradePnlsFromFillsBatch, MissingOrMistypedColumnsGiveNothing) {
  const auto good = batch_of(partial_close());
  EXPECT_TRUE(trade_pnls_from_fills_batch(
                  *batch_of(partial_close(), arrow::timestamp(arrow::TimeUnit::MICRO, "UTC")))
                  .empty());
  // Dropping each column in turn shows that none of them is optional.
  for (int column = 0; column < good->num_columns(); ++column) {
    SCOPED_TRACE(good->schema()->field(column)->name());
    EXPECT_TRUE(trade_pnls_from_fills_batch(*good->RemoveColumn(column).ValueOrDie()).empty());
  }
  // "side" as Int32.
  const auto side = build(arrow::Int32Builder(), std::vector<int32_t>{1, 2, 2});
  const auto retyped = good->SetColumn(2, arrow::field("side", arrow::int32()), side).ValueOrDie();
  EXPECT_TRUE(trade_pnls_from_fills_batch(*retyped).empty());
}

TEST(TradePnlsFromFillsBatch, ANameHeldTwiceIsReadFromItsFirstColumn) {
  const auto good = batch_of(partial_close());
  const auto zero_fees = build(arrow::DoubleBuilder(), std::vector<double>{0, 0, 0});
  // The second "fees" goes in at index 6, behind the original at 5. Reading its zeros would give
  // 40 and -60 instead.
  const auto doubled =
      good->AddColumn(6, arrow::field("fees", arrow::float64()), zero_fees).ValueOrDie();
  EXPECT_EQ(trade_pnls_from_fills_batch(*doubled), (std::vector<double>{38.0, -61.0}));
  // The first one decides the type check too.
  const auto side = build(arrow::Int32Builder(), std::vector<int32_t>{1, 2, 2});
  // Inserted at index 0, the Int32 "side" precedes the valid one, which must not rescue the batch.
  const auto mistyped_first =
      good->AddColumn(0, arrow::field("side", arrow::int32()), side).ValueOrDie();
  EXPECT_TRUE(trade_pnls_from_fills_batch(*mistyped_first).empty());
}

TEST(TradePnlsFromFillsBatch, NullSlotsReadTheirStoredValues) {
  const auto good = batch_of(partial_close());
  // The fees column with its middle slot marked null over a stored 1.
  std::shared_ptr<arrow::ArrayData> data = good->column(5)->data()->Copy();
  // The bitmap starts all zero, so setting bits 0 and 2 leaves only slot 1 null. Taking that null
  // as a zero fee would turn 38 into 39.
  std::shared_ptr<arrow::Buffer> validity = arrow::AllocateEmptyBitmap(3).ValueOrDie();
  arrow::bit_util::SetBit(validity->mutable_data(), 0);
  arrow::bit_util::SetBit(validity->mutable_data(), 2);
  data->buffers[0] = validity;
  data->null_count = 1;
  const auto with_null =
      good->SetColumn(5, good->schema()->field(5), arrow::MakeArray(data)).ValueOrDie();
  ASSERT_EQ(with_null->column(5)->null_count(), 1);
  EXPECT_EQ(trade_pnls_from_fills_batch(*with_null), (std::vector<double>{38.0, -61.0}));
}

}  // namespace
}  // namespace kx_analytics

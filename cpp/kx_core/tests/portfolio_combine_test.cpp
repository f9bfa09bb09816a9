/*
 * Checks how the outputs of several portfolio slots are merged into one equity curve, one trade
 * table and one list of curve timestamps. Slots are told apart by their place in the vector, and a
 * slot may lack a curve or a trade batch, which the merge must tolerate.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx_core/portfolio/combine_outputs.h"
#include "kx_core/tests/support/column_fixtures.h"

namespace kx_core::portfolio_runner {
namespace {

using testing::batch_of;
using testing::f64s;
using testing::stamps;

RunOutput with_curve(std::shared_ptr<arrow::DoubleArray> curve) {
  RunOutput output;
  output.equity_curve = std::move(curve);
  return output;
}

// The first curve fixes the length at 3: row 0 is 1 + 10 + 100 = 111, row 2 is 3 + 300 = 303
// because the second curve has ended, and the fourth curve's 400 is dropped.
TEST(PortfolioCombine, EquitySpansTheFirstCurveAndAddsWhatOthersReach) {
  const std::vector<RunOutput> outputs = {with_curve(f64s({1, 2, 3})),
                                          with_curve(f64s({10, 20})), with_curve(nullptr),
                                          with_curve(f64s({100, 200, 300, 400}))};
  auto sum = combined_equity(outputs);
  ASSERT_TRUE(sum.ok());
  EXPECT_F64_COLUMN(*sum, {111, 222, 303});

  // A missing first curve gives an empty sum, even though the second slot has a value.
  const std::vector<RunOutput> first_missing = {with_curve(nullptr), with_curve(f64s({1}))};
  auto empty = combined_equity(first_missing);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ((*empty)->length(), 0);
}

// Slot 1 has no rows and slot 2 no batch, so both record the same start as slot 3, row 2.
TEST(PortfolioCombine, TradesJoinInSlotOrderAndRecordWhereEachSlotBegins) {
  std::vector<RunOutput> outputs(4);
  outputs[0].trades = batch_of({{"quantity", f64s({1, 2})}});
  outputs[1].trades = batch_of({{"quantity", f64s({})}});
  outputs[3].trades = batch_of({{"quantity", f64s({3})}});
  auto joined = combined_trades(outputs);
  ASSERT_TRUE(joined.ok()) << joined.error().display();
  EXPECT_F64_COLUMN(joined->trades->column(0), {1, 2, 3});
  EXPECT_EQ(joined->slot_starts, (std::vector<uint64_t>{0, 2, 2, 2}));

  outputs[1].trades = batch_of({{"quantity", stamps({5})}});
  auto mismatched = combined_trades(outputs);
  ASSERT_FALSE(mismatched.ok());
  EXPECT_EQ(mismatched.error().display().rfind(
                "data error: failed to concatenate trade batches: ", 0),
            0u)
      << mismatched.error().display();
}

// Stamps keep the order of first appearance: 3, 1, 3, 2, 1 gives 3, 1, 2, unsorted.
TEST(PortfolioCombine, CurveTimestampsAreTheDistinctNanosecondStamps) {
  arrow::TimestampBuilder micro(arrow::timestamp(arrow::TimeUnit::MICRO, "UTC"),
                                arrow::default_memory_pool());
  (void)micro.AppendValues(std::vector<int64_t>{1, 2});
  struct Case {
    std::shared_ptr<arrow::RecordBatch> positions;
    std::vector<int64_t> expected;
  };
  for (const Case& c : std::vector<Case>{
           {batch_of({{"timestamp", stamps({5, 5, 7, 7, 9, 9})}}), {5, 7, 9}},
           {batch_of({{"timestamp", stamps({3, 1, 3, 2, 1})}}), {3, 1, 2}},
           {batch_of({{"timestamp", micro.Finish().ValueOrDie()}}), {}},
           {batch_of({{"time", stamps({1})}}), {}},
           {nullptr, {}},
       }) {
    EXPECT_EQ(curve_timestamps(c.positions), c.expected);
  }
}

}  // namespace
}  // namespace kx_core::portfolio_runner

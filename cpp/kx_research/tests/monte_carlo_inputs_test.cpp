#include "kx_research/monte_carlo/monte_carlo_inputs.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kx_analytics/tests/support/fills_table.h"

namespace kx_research {
namespace {

using kx_analytics::testing::build;

struct Fills {
  std::vector<uint32_t> symbol_id;
  std::vector<uint8_t> side;
  std::vector<double> quantity;
  std::vector<double> fill_price;
};

// No fees, one nanosecond per row.
std::shared_ptr<arrow::RecordBatch> trades_of(const Fills& fills) {
  std::vector<int64_t> timestamps(fills.side.size());
  for (size_t i = 0; i < timestamps.size(); ++i) timestamps[i] = static_cast<int64_t>(i);
  return kx_analytics::testing::batch_of({fills.symbol_id, timestamps, fills.side, fills.quantity,
                                          fills.fill_price,
                                          std::vector<double>(fills.side.size(), 0.0)});
}

// Two portfolio slots trading symbol 7. Slot one buys 10 at 100 and holds; slot two buys 5 at
// 110 and sells them at 120 (a gain of 50). Read as one book, slot two's sale would close part of
// a 15-unit position averaged at 103.33 and report a made-up 83.33.
Fills two_slots() { return {{7, 7, 7}, {1, 1, 2}, {10, 5, 5}, {100, 110, 120}}; }

TEST(TradePnlsBySlot, EachSlotKeepsItsOwnBook) {
  const auto trades = trades_of(two_slots());
  const std::vector<int64_t> slots = {0, 1};
  auto by_slot = trade_pnls_by_slot(*trades, slots);
  ASSERT_TRUE(by_slot.ok());
  EXPECT_EQ(*by_slot, std::vector<double>{50.0});

  auto one_book = trade_pnls_by_slot(*trades, {});
  ASSERT_TRUE(one_book.ok());
  ASSERT_EQ(one_book->size(), 1u);
  EXPECT_NEAR((*one_book)[0], 5.0 * (120.0 - 1550.0 / 15.0), 1e-9);
}

TEST(TradePnlsBySlot, SlotsAreConcatenatedInOrderAndEmptySlotsSkipped) {
  // Slot one: buy 2 at 10, sell at 13 (+6). Slot two: nothing. Slot three: sell 1 short at 50,
  // buy back at 45 (+5).
  const auto trades = trades_of({{1, 1, 2, 2}, {1, 2, 2, 1}, {2, 2, 1, 1}, {10, 13, 50, 45}});
  const std::vector<int64_t> slots = {0, 2, 2};
  auto pnls = trade_pnls_by_slot(*trades, slots);
  ASSERT_TRUE(pnls.ok());
  EXPECT_EQ(*pnls, (std::vector<double>{6.0, 5.0}));
}

TEST(TradePnlsBySlot, RefusesBoundariesOutOfOrderOrPastTheEnd) {
  const auto trades = trades_of(two_slots());
  for (const std::vector<int64_t>& slots :
       {std::vector<int64_t>{0, 2, 1}, std::vector<int64_t>{0, 4}, std::vector<int64_t>{-1}}) {
    auto pnls = trade_pnls_by_slot(*trades, slots);
    ASSERT_FALSE(pnls.ok());
    EXPECT_EQ(pnls.error().kind(), kx_common::DataError::Kind::Data);
  }
  EXPECT_TRUE(trade_pnls_by_slot(*trades, std::vector<int64_t>{0, 3}).ok());
}

TEST(MonteCarloInputs, CopiesTheEquityCurveAndRebuildsTrades) {
  kx_core::RunOutput run;
  run.equity_curve = std::static_pointer_cast<arrow::DoubleArray>(
      build(arrow::DoubleBuilder(), std::vector<double>{100.0, 104.0, 99.0}));
  run.trades = trades_of(two_slots());
  run.slot_trade_starts = {0, 1};  // a portfolio of two slots
  auto inputs = monte_carlo_inputs(run);
  ASSERT_TRUE(inputs.ok());
  EXPECT_EQ(inputs->equity, (std::vector<double>{100.0, 104.0, 99.0}));
  EXPECT_EQ(inputs->trade_pnls, std::vector<double>{50.0});

  // A run without tables gives empty inputs rather than failing.
  auto empty = monte_carlo_inputs(kx_core::RunOutput{});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->equity.empty());
  EXPECT_TRUE(empty->trade_pnls.empty());
}

}  // namespace
}  // namespace kx_research

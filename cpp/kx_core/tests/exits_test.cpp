/*
 * Follows an exit rule from its configuration to a fill. init_exit_state turns percentages, an
 * entry price and a signed position into price levels; check_exit_hits and take_profit_hit compare
 * those levels with a bar's high and low; the ratchet functions move the trailing level as prices
 * improve. evaluate_exit joins the hit tests with slippage, fees and missing data for one row of a
 * bar table. It returns an error, an empty optional when nothing is filled, or a fill, and adds to
 * a warnings list owned by the caller.
 */
#include "kx_core/pipeline/exits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_core/tests/support/column_edits.h"

namespace kx_core {
namespace {

using testing::BarSpec;
using testing::make_bars;
using testing::with_f64_column;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sets all three exit rules at once. The arguments are in percent, so 2.0 means 2 % and not a
// factor of two.
OrderConfig all_exits(double stop_pct, double profit_pct, double trail_pct, bool use_high = true) {
  OrderConfig orders;
  orders.stop_loss = StopLossConfig{stop_pct};
  orders.take_profit = TakeProfitConfig{profit_pct};
  orders.trailing_stop = TrailingStopConfig{trail_pct, use_high};
  return orders;
}

TEST(ExitStateTest, LevelsFromTheEntryBySide) {
  // For a long, the stop levels lie below the entry and the profit level above: 100 less 2 % is
  // 98, plus 5 % is 105, less 3 % is 97. The position of 4 contributes its sign, kept as direction
  // 1.0, and the extreme starts at the entry price.
  const auto long_state = init_exit_state(all_exits(2.0, 5.0, 3.0), 100.0, 4.0);
  ASSERT_TRUE(long_state.has_value());
  EXPECT_DOUBLE_EQ(long_state->stop_price, 98.0);
  EXPECT_DOUBLE_EQ(long_state->take_profit_price, 105.0);
  EXPECT_DOUBLE_EQ(long_state->trailing_stop_price, 97.0);
  EXPECT_EQ(long_state->direction, 1.0);
  EXPECT_EQ(long_state->entry_price, 100.0);
  EXPECT_EQ(long_state->extreme, 100.0);
  EXPECT_TRUE(long_state->has_stop && long_state->has_take_profit && long_state->has_trailing);

  // A short mirrors the levels around the same entry: the stops move up to 102 and 103, and the
  // target down to 95.
  const auto short_state = init_exit_state(all_exits(2.0, 5.0, 3.0), 100.0, -4.0);
  ASSERT_TRUE(short_state.has_value());
  EXPECT_DOUBLE_EQ(short_state->stop_price, 102.0);
  EXPECT_DOUBLE_EQ(short_state->take_profit_price, 95.0);
  EXPECT_DOUBLE_EQ(short_state->trailing_stop_price, 103.0);
  EXPECT_EQ(short_state->direction, -1.0);

  // A NaN position still yields a state, but its direction is NaN rather than a long or short
  // sign.
  const auto nan_state = init_exit_state(all_exits(2.0, 5.0, 3.0), 100.0, kNaN);
  ASSERT_TRUE(nan_state.has_value());
  EXPECT_TRUE(std::isnan(nan_state->direction));
}

TEST(ExitStateTest, OnlyConfiguredRulesSetLevels) {
  OrderConfig none;
  none.limit_entry = LimitOrderConfig{};  // an entry rule, not an exit rule
  // Without an exit rule there is no state at all, so callers must test the optional before they
  // use it.
  EXPECT_FALSE(init_exit_state(none, 100.0, 1.0).has_value());

  OrderConfig stop_only;
  stop_only.stop_loss = StopLossConfig{2.0};
  const auto state = init_exit_state(stop_only, 100.0, 1.0);
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->has_stop);
  EXPECT_FALSE(state->has_take_profit);
  EXPECT_FALSE(state->has_trailing);
}

TEST(ExitHitsTest, StopBeforeTrailingAndTakeProfitApart) {
  const ExitState long_state = *init_exit_state(all_exits(2.0, 5.0, 3.0), 100.0, 1.0);
  const ExitState short_state = *init_exit_state(all_exits(2.0, 5.0, 3.0), 100.0, -1.0);
  // With all three rules set, a long's stop at 98 lies above its trailing level of 97, so a
  // falling bar reaches the stop first and the trailing reason would not show. A state with just
  // the trailing rule brings it out.
  OrderConfig trailing_only;
  trailing_only.trailing_stop = TrailingStopConfig{3.0, true};
  const ExitState trailing_state = *init_exit_state(trailing_only, 100.0, 1.0);
  struct Case {
    const char* label;
    // A reference, so the states above must outlive the table.
    const ExitState& state;
    double high, low;
    uint8_t reason;
    double level;
    bool take_profit;
  };
  // Touching a level counts as a hit: a low of exactly 98 stops the long and a high of exactly 105
  // takes its profit, while 98.5 and 104 leave it alone. For a short the roles swap, with the high
  // tested against the stop at 102 and the low against the target at 95.
  const std::vector<Case> cases = {
      {"long untouched", long_state, 104.0, 98.5, kExitNone, 0.0, false},
      {"long stop at the level", long_state, 104.0, 98.0, kExitStopLoss, 98.0, false},
      // Stop and take profit on one bar: both tests hit, the caller lets the stop win.
      {"long stop and profit", long_state, 106.0, 97.5, kExitStopLoss, 98.0, true},
      {"long profit", long_state, 105.0, 99.0, kExitNone, 0.0, true},
      {"long trailing", trailing_state, 101.0, 96.5, kExitTrailingStop, 97.0, false},
      {"short stop", short_state, 102.0, 99.0, kExitStopLoss, 102.0, false},
      {"short profit", short_state, 101.0, 95.0, kExitNone, 0.0, true},
      {"short untouched", short_state, 101.9, 95.1, kExitNone, 0.0, false},
  };
  for (const Case& c : cases) {
    const ExitHit hit = check_exit_hits(c.state, c.high, c.low);
    EXPECT_EQ(hit.reason, c.reason) << c.label;
    // The level is compared just for a stop or trailing hit; without one, the 0.0 in the table is
    // a filler.
    if (c.reason != kExitNone) {
      EXPECT_DOUBLE_EQ(hit.level, c.level) << c.label;
    }
    EXPECT_EQ(take_profit_hit(c.state, c.high, c.low), c.take_profit) << c.label;
  }
}

TEST(TrailingStopTest, RatchetFollowsHighsLowsOrClosesOnlyInFavour) {
  ExitState long_state = *init_exit_state(all_exits(2.0, 5.0, 10.0), 100.0, 1.0);
  // The prices are high, low and close, followed by the trail in percent. With the flag true a
  // long follows the high: 120 less 10 % puts the stop at 108.
  ratchet_trailing_stop(long_state, true, 120.0, 95.0, 110.0, 10.0);
  EXPECT_EQ(long_state.extreme, 120.0);
  EXPECT_DOUBLE_EQ(long_state.trailing_stop_price, 108.0);
  ratchet_trailing_stop(long_state, true, 115.0, 90.0, 112.0, 10.0);  // lower high: stays
  EXPECT_EQ(long_state.extreme, 120.0);
  EXPECT_DOUBLE_EQ(long_state.trailing_stop_price, 108.0);

  ExitState by_close = *init_exit_state(all_exits(2.0, 5.0, 10.0), 100.0, 1.0);
  // With the flag false the same bar is judged by its close, so the extreme is 110 and the stop
  // 99, although the high reached 120.
  ratchet_trailing_stop(by_close, false, 120.0, 95.0, 110.0, 10.0);
  EXPECT_EQ(by_close.extreme, 110.0);
  EXPECT_DOUBLE_EQ(by_close.trailing_stop_price, 99.0);

  ExitState short_state = *init_exit_state(all_exits(2.0, 5.0, 10.0), 100.0, -1.0);
  // A short follows the low instead, and its stop sits above it: 80 plus 10 % is 88.
  ratchet_trailing_stop(short_state, true, 105.0, 80.0, 90.0, 10.0);
  EXPECT_EQ(short_state.extreme, 80.0);
  EXPECT_DOUBLE_EQ(short_state.trailing_stop_price, 88.0);
  // The low of 70 would have been a new extreme, but with the flag false the close of 85 is what
  // counts.
  ratchet_trailing_stop(short_state, false, 105.0, 70.0, 85.0, 10.0);  // close above: stays
  EXPECT_EQ(short_state.extreme, 80.0);

  OrderConfig stop_only;
  stop_only.stop_loss = StopLossConfig{2.0};
  ExitState no_trailing = *init_exit_state(stop_only, 100.0, 1.0);
  // A state without a trailing rule is left untouched, even though this bar has a higher high.
  ratchet_trailing_stop(no_trailing, true, 120.0, 95.0, 110.0, 10.0);
  EXPECT_EQ(no_trailing.extreme, 100.0);
}

TEST(TrailingStopTest, ExtremeUpdateFromOnePrice) {
  const OrderConfig orders = all_exits(2.0, 5.0, 10.0);
  ExitState long_state = *init_exit_state(orders, 100.0, 1.0);
  // This variant takes a single price and reads the trail from the optional rule, in place of a
  // whole bar and a separate percentage.
  update_trailing_extreme(long_state, orders.trailing_stop, 120.0);
  EXPECT_EQ(long_state.extreme, 120.0);
  EXPECT_DOUBLE_EQ(long_state.trailing_stop_price, 108.0);
  update_trailing_extreme(long_state, orders.trailing_stop, 110.0);
  update_trailing_extreme(long_state, orders.trailing_stop, kNaN);  // NaN ignored
  EXPECT_EQ(long_state.extreme, 120.0);
  EXPECT_DOUBLE_EQ(long_state.trailing_stop_price, 108.0);

  ExitState short_state = *init_exit_state(orders, 100.0, -1.0);
  update_trailing_extreme(short_state, orders.trailing_stop, 80.0);
  EXPECT_EQ(short_state.extreme, 80.0);
  EXPECT_DOUBLE_EQ(short_state.trailing_stop_price, 88.0);

  // A price of 50 would be a better extreme for the short, so the unchanged 80 shows that the
  // missing rule stops the update.
  update_trailing_extreme(short_state, std::nullopt, 50.0);  // no trailing stop configured
  EXPECT_EQ(short_state.extreme, 80.0);
}

// One bar at timestamp 1000 with the given open, high and low; volume 1000.
BarColumns exit_bar(std::optional<double> open, std::optional<double> high,
                    std::optional<double> low, bool is_gap = false) {
  BarSpec spec;
  spec.timestamp = {1000};
  spec.close = {100.0};
  spec.is_gap = {is_gap};
  auto batch = make_bars(spec);
  // Open, high and low are replaced after the batch is built, as optionals, so a test can place a
  // null or a NaN in one of them. The close stays at 100 whatever the range, and nothing here
  // orders high above low, which lets a test build an inverted bar.
  batch = with_f64_column(batch, "open", {open});
  batch = with_f64_column(batch, "high", {high});
  batch = with_f64_column(batch, "low", {low});
  auto columns = BarColumns::from_batch(batch);
  // This check records a failure but does not return, so the dereference below still relies on the
  // columns being valid.
  EXPECT_TRUE(columns.ok());
  return *columns;
}

VenueFees exit_fees() {
  VenueFees fees;
  // The maker and taker rates differ by a factor of ten, so a fee shows which one was applied. The
  // zero minimum keeps a fee floor out of the numbers.
  fees.maker_fee_bps = 1.0;
  fees.taker_fee_bps = 10.0;
  fees.min_fee = 0.0;
  return fees;
}

TEST(EvaluateExitTest, StopFillsAtTheLevelOrAGappedOpenWithinTheBar) {
  // The 30 % trail puts the trailing levels at 70 and 130, beyond every bar below, so the stop
  // loss is the rule that fires.
  const ExitState long_state = *init_exit_state(all_exits(2.0, 5.0, 30.0), 100.0, 10.0);
  const ExitState short_state = *init_exit_state(all_exits(2.0, 5.0, 30.0), 100.0, -10.0);
  const SlippageConfig slippage = FixedBps{10.0};
  struct Case {
    const char* label;
    const ExitState& state;
    double position;
    double open, high, low;
    double fill_price;
  };
  // Slippage works against the trader: a long sells lower and a short buys back higher. The short
  // at its level pays 102 plus 10 bps, or 102.102. Opening at 103, beyond the stop, it starts from
  // the open and pays 103.103, unless the bar's high of 103.05 caps the price.
  const std::vector<Case> cases = {
      // Opens above the stop of 98 and trades through it: fills at 98 less 10 bps.
      {"long through the level", long_state, 10.0, 99.0, 99.5, 97.0, 97.902},
      // Opens at 95, below the stop: fills at the open less 10 bps.
      {"long gap below", long_state, 10.0, 95.0, 96.0, 94.0, 94.905},
      // The slipped open would fall below the bar's low: clamped to the low.
      {"long clamped to low", long_state, 10.0, 95.0, 96.0, 94.95, 94.95},
      {"short through the level", short_state, -10.0, 101.0, 102.5, 100.0, 102.102},
      {"short gap above", short_state, -10.0, 103.0, 104.0, 102.5, 103.103},
      {"short clamped to high", short_state, -10.0, 103.0, 103.05, 102.5, 103.05},
  };
  for (const Case& c : cases) {
    Warnings warnings;
    const BarColumns bar = exit_bar(c.open, c.high, c.low);
    // The 7 is the symbol id that warnings quote, and the 0 is the row of the bar in the columns.
    auto exit = evaluate_exit(c.state, c.position, 7, bar, 0, slippage, exit_fees(), warnings);
    ASSERT_TRUE(exit.ok()) << c.label;
    ASSERT_TRUE(exit->has_value()) << c.label;
    const ExitFill& fill = **exit;
    EXPECT_EQ(fill.reason, kExitStopLoss) << c.label;
    // The intended price stays at the stop level even when the fill starts from a gapped open. The
    // reported slippage therefore includes the gap: for the long that opens at 95 it is 98 -
    // 94.905 = 3.095, not just the 10 bps.
    EXPECT_DOUBLE_EQ(fill.intended_price, c.state.stop_price) << c.label;
    EXPECT_DOUBLE_EQ(fill.fill_price, c.fill_price) << c.label;
    EXPECT_NEAR(fill.slippage, std::fabs(c.fill_price - c.state.stop_price), 1e-9) << c.label;
    // Taker rate: 10 units x price x 10 bps.
    EXPECT_DOUBLE_EQ(fill.fees, 10.0 * c.fill_price * 0.001) << c.label;
    EXPECT_TRUE(warnings.empty()) << c.label;
  }
}

TEST(EvaluateExitTest, TakeProfitPaysMakerWithoutSlippage) {
  const ExitState state = *init_exit_state(all_exits(2.0, 5.0, 30.0), 100.0, 10.0);
  Warnings warnings;
  const BarColumns bar = exit_bar(100.0, 106.0, 99.0, /*is_gap=*/true);
  // A slippage of 10 bps is passed in on purpose, to show that a take profit does not use it. The
  // fill is at the level of 105, not at the high of 106, and the maker fee is 10 x 105 x 0.0001 =
  // 0.105. The bar's gap flag is carried over to the fill.
  auto exit = evaluate_exit(state, 10.0, 7, bar, 0, FixedBps{10.0}, exit_fees(), warnings);
  ASSERT_TRUE(exit.ok());
  ASSERT_TRUE(exit->has_value());
  const ExitFill& fill = **exit;
  EXPECT_EQ(fill.reason, kExitTakeProfit);
  EXPECT_DOUBLE_EQ(fill.fill_price, 105.0);
  EXPECT_DOUBLE_EQ(fill.intended_price, 105.0);
  EXPECT_EQ(fill.slippage, 0.0);
  EXPECT_DOUBLE_EQ(fill.fees, 10.0 * 105.0 * 0.0001);
  EXPECT_TRUE(fill.is_gap);
}

TEST(EvaluateExitTest, StopWinsOverTakeProfitOnOneBar) {
  const ExitState state = *init_exit_state(all_exits(2.0, 5.0, 30.0), 100.0, 1.0);
  Warnings warnings;
  // The low of 97.5 is past the stop at 98 and the high of 106 is past the target at 105. High and
  // low do not tell which came first, and the result is the less favourable exit.
  const BarColumns bar = exit_bar(100.0, 106.0, 97.5);
  auto exit = evaluate_exit(state, 1.0, 7, bar, 0, FixedBps{0.0}, exit_fees(), warnings);
  ASSERT_TRUE(exit.ok());
  ASSERT_TRUE(exit->has_value());
  EXPECT_EQ((*exit)->reason, kExitStopLoss);
  EXPECT_DOUBLE_EQ((*exit)->fill_price, 98.0);
}

TEST(EvaluateExitTest, MissingBarValuesWarnFallBackOrFail) {
  const ExitState state = *init_exit_state(all_exits(2.0, 5.0, 30.0), 100.0, 1.0);
  {
    Warnings warnings;
    // The low of 97 is past the stop, yet a null high skips the whole check. The position stays
    // open, and the warning with the symbol and bar timestamp is the trace it leaves.
    auto exit = evaluate_exit(state, 1.0, 7, exit_bar(100.0, std::nullopt, 97.0), 0,
                              FixedBps{0.0}, exit_fees(), warnings);
    ASSERT_TRUE(exit.ok());
    EXPECT_FALSE(exit->has_value());
    EXPECT_EQ(warnings,
              Warnings{"SL/TP check skipped for SymbolId(7) at 1000: null high/low"});
  }
  {
    // A null (or NaN) open fills at the level.
    for (const std::optional<double> open : {std::optional<double>(), std::optional(kNaN)}) {
      Warnings warnings;
      auto exit = evaluate_exit(state, 1.0, 7, exit_bar(open, 99.0, 97.0), 0, FixedBps{0.0},
                                exit_fees(), warnings);
      ASSERT_TRUE(exit.ok());
      ASSERT_TRUE(exit->has_value());
      EXPECT_DOUBLE_EQ((*exit)->fill_price, 98.0);
    }
  }
  {
    // An infinite spread gives no finite slipped price: the exit fills at its base price.
    BarColumns bar = exit_bar(99.0, 99.0, 97.0);
    // SpreadBased slippage needs a spread, so that column is added and the bar rebuilt from the
    // changed batch. The open of 99 is above the stop, which makes the level of 98 the base price.
    auto batch = with_f64_column(bar.batch, "spread", {std::numeric_limits<double>::infinity()});
    bar = *BarColumns::from_batch(batch);
    Warnings warnings;
    auto exit = evaluate_exit(state, 1.0, 7, bar, 0, SpreadBased{1.0}, exit_fees(), warnings);
    ASSERT_TRUE(exit.ok());
    ASSERT_TRUE(exit->has_value());
    EXPECT_DOUBLE_EQ((*exit)->fill_price, 98.0);
  }
  {
    BarColumns bar = exit_bar(99.0, 99.0, 97.0);
    bar = *BarColumns::from_batch(with_f64_column(bar.batch, "volume", {std::nullopt}));
    Warnings warnings;
    // A null volume is reported as an error, unlike a null high or low, which gives a warning and
    // no exit. The row in the message is the row argument.
    auto exit = evaluate_exit(state, 1.0, 7, bar, 0, FixedBps{0.0}, exit_fees(), warnings);
    ASSERT_FALSE(exit.ok());
    EXPECT_EQ(exit.error().display(), "data error: column 'volume' is null at row 0");
  }
  {
    // An inverted bar is no range to clamp into; the run goes on with the slipped price.
    Warnings warnings;
    // The high of 96 is below the low of 97. The stop still hits because the low is under 98, and
    // the fill stays at 98, which is outside both bounds and so shows that no clamping took place.
    auto exit = evaluate_exit(state, 1.0, 7, exit_bar(99.0, 96.0, 97.0), 0, FixedBps{0.0},
                              exit_fees(), warnings);
    ASSERT_TRUE(exit.ok());
    ASSERT_TRUE(exit->has_value());
    EXPECT_DOUBLE_EQ((*exit)->fill_price, 98.0);
  }
}

TEST(EvaluateExitTest, NothingHitLeavesThePositionOpen) {
  const ExitState state = *init_exit_state(all_exits(2.0, 5.0, 30.0), 100.0, 1.0);
  Warnings warnings;
  // The bar stays just inside both levels: 98.5 is above the stop at 98 and 104 is below the
  // target at 105. An ok result with an empty optional means no exit, and the empty warnings set
  // it apart from a skipped check.
  auto exit = evaluate_exit(state, 1.0, 7, exit_bar(100.0, 104.0, 98.5), 0, FixedBps{0.0},
                            exit_fees(), warnings);
  ASSERT_TRUE(exit.ok());
  EXPECT_FALSE(exit->has_value());
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace kx_core

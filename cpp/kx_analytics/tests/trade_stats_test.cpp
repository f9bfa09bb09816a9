/*
 * Checks compute_trade_stats on fills built from one-unit round trips, whose profit is simply exit
 * price minus entry price. The helpers trip and join build the input, and the order of the joined
 * parts sets the order in which round trips are emitted, which several tests depend on. The cases
 * cover the early returns, averages and ratios with their zero denominators, streak order, holding
 * times, signal quality and NaN profits.
 */
#include "kx_analytics/trade_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace kx_analytics {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Fill times are in nanoseconds while the holding figures are in seconds, so the tests scale their
// times by this.
constexpr int64_t kSecond = 1'000'000'000;

Fill fill(int64_t time, uint8_t side, double quantity, double price, double fees = 0.0,
          uint32_t symbol = 1) {
  return {time, symbol, side, quantity, price, fees};
}

// One long round trip of one unit per symbol: opened at `open`, closed at `close`.
std::vector<Fill> trip(uint32_t symbol, int64_t open, int64_t close, double entry, double exit) {
  return {fill(open, 1, 1, entry, 0, symbol), fill(close, 2, 1, exit, 0, symbol)};
}

// Parts are appended as given and not sorted by time, so fills of different symbols may step back
// in time. Trips are therefore emitted in the order of the parts, whatever their exit times.
std::vector<Fill> join(std::initializer_list<std::vector<Fill>> parts) {
  std::vector<Fill> fills;
  for (const auto& part : parts) fills.insert(fills.end(), part.begin(), part.end());
  return fills;
}

// The state expected when no round trip closed: the figures are plain zeros, not the NaN that
// dividing by a count of zero would give. Totals, fees and exit counts are left to the caller
// because they may still be set.
void expect_only_counts(const TradeStats& stats) {
  EXPECT_EQ(stats.round_trips, 0u);
  for (double figure : {stats.win_rate, stats.profit_factor, stats.expectancy, stats.avg_win,
                        stats.avg_loss, stats.avg_holding_seconds, stats.median_holding_seconds,
                        stats.min_holding_seconds, stats.max_holding_seconds}) {
    EXPECT_EQ(figure, 0.0);
  }
  EXPECT_EQ(stats.max_consecutive_wins, 0u);
  EXPECT_EQ(stats.max_consecutive_losses, 0u);
  EXPECT_FALSE(stats.signal_quality.has_value());
}

TEST(ComputeTradeStats, WithoutRoundTrips) {
  // Only the codes 1, 2 and 3 have a counter, so 0 and 7 must not show up in any of them.
  const std::vector<uint8_t> reasons = {1, 2, 3, 3, 0, 7};
  const std::vector<PriceExtremes> extremes = {{1, 1}, {1, 1}};

  // Exit reasons are counted even without fills.
  const TradeStats none = compute_trade_stats({}, reasons, extremes);
  EXPECT_EQ(none.total_trades, 0u);
  EXPECT_EQ(none.total_fees, 0.0);
  EXPECT_EQ(none.sl_exits, 1u);
  EXPECT_EQ(none.tp_exits, 1u);
  EXPECT_EQ(none.trailing_exits, 2u);
  expect_only_counts(none);

  // Fills that only open positions: counted and charged, nothing else.
  const std::vector<Fill> opens = {fill(0, 1, 1, 10, 0.25), fill(1, 2, 3, 10, 0.5, 2)};
  const TradeStats open_only = compute_trade_stats(opens, {}, extremes);
  EXPECT_EQ(open_only.total_trades, 2u);
  EXPECT_EQ(open_only.total_fees, 0.75);
  EXPECT_EQ(open_only.sl_exits + open_only.tp_exits + open_only.trailing_exits, 0u);
  expect_only_counts(open_only);
}

TEST(ComputeTradeStats, MixedOutcomes) {
  // Emission order W L W L; exit-time order L L W W. A zero pnl is a loss.
  const std::vector<Fill> fills =
      join({trip(1, 0, 400 * kSecond, 100, 130), trip(2, 10 * kSecond, 100 * kSecond, 100, 90),
            trip(3, 20 * kSecond, 300 * kSecond, 100, 110),
            trip(4, 30 * kSecond, 200 * kSecond, 100, 100)});
  // The profits are 30, -10, 10 and 0. Expectancy is 30/4, the average win 40/2, the average loss
  // -10/2 because the zero counts among the losses, and the profit factor 40/10. Emission order
  // would give streaks of 1, so the expected 2 and 2 prove the sort by exit time. The median lies
  // midway between 170 and 280.
  const TradeStats stats = compute_trade_stats(fills, {}, std::nullopt);
  EXPECT_EQ(stats.total_trades, 8u);
  EXPECT_EQ(stats.round_trips, 4u);
  EXPECT_EQ(stats.win_rate, 0.5);
  EXPECT_EQ(stats.expectancy, 30.0 / 4.0);
  EXPECT_EQ(stats.avg_win, 20.0);
  EXPECT_EQ(stats.avg_loss, -5.0);
  EXPECT_EQ(stats.profit_factor, 4.0);
  EXPECT_EQ(stats.max_consecutive_wins, 2u);
  EXPECT_EQ(stats.max_consecutive_losses, 2u);
  // Held 400, 90, 280 and 170 seconds.
  EXPECT_EQ(stats.min_holding_seconds, 90.0);
  EXPECT_EQ(stats.max_holding_seconds, 400.0);
  EXPECT_EQ(stats.median_holding_seconds, 225.0);
  EXPECT_EQ(stats.avg_holding_seconds, 235.0);
  EXPECT_FALSE(stats.signal_quality.has_value());
}

TEST(ComputeTradeStats, StreaksKeepEmissionOrderOnTies) {
  // Win at 100 s, loss at 50 s, loss at 100 s: L W L once sorted, never two losses in a row.
  const std::vector<Fill> fills =
      join({trip(1, 0, 100 * kSecond, 100, 101), trip(2, 0, 50 * kSecond, 100, 99),
            trip(3, 0, 100 * kSecond, 100, 99)});
  // A sort that moved the loss at 100 s ahead of the win would put it next to the loss at 50 s and
  // report a streak of 2.
  const TradeStats stats = compute_trade_stats(fills, {}, std::nullopt);
  EXPECT_EQ(stats.max_consecutive_wins, 1u);
  EXPECT_EQ(stats.max_consecutive_losses, 1u);
  EXPECT_EQ(stats.median_holding_seconds, 100.0);
}

TEST(ComputeTradeStats, OnlyWinsAndHoldingTimes) {
  // Both trips use symbol 1, and the second opens at the moment the first closes, so the parts
  // must stay in this order for the book to be flat in between.
  const std::vector<Fill> fills =
      join({trip(1, 0, 60 * kSecond, 100, 101), trip(1, 60 * kSecond, 240 * kSecond, 100, 102)});
  const TradeStats stats = compute_trade_stats(fills, {}, std::nullopt);
  EXPECT_EQ(stats.profit_factor, kInf);
  EXPECT_EQ(stats.avg_loss, 0.0);
  EXPECT_EQ(stats.max_consecutive_losses, 0u);
  EXPECT_EQ(stats.max_consecutive_wins, 2u);
  EXPECT_EQ(stats.median_holding_seconds, 120.0);
  EXPECT_EQ(stats.avg_holding_seconds, 120.0);
  EXPECT_EQ(stats.min_holding_seconds, 60.0);
  EXPECT_EQ(stats.max_holding_seconds, 180.0);

  // Only break-even trips: no win, no loss magnitude, profit factor 0.
  const TradeStats flat = compute_trade_stats(trip(1, 0, kSecond, 100, 100), {}, std::nullopt);
  EXPECT_EQ(flat.profit_factor, 0.0);
  EXPECT_EQ(flat.win_rate, 0.0);
  EXPECT_EQ(flat.max_consecutive_losses, 1u);
}

TEST(ComputeTradeStats, MeanHoldingTimeIsSummedInAscendingOrder) {
  // Held 1, 7 and 3 ns: 1e-9 + 7e-9 + 3e-9 and 1e-9 + 3e-9 + 7e-9 round differently.
  const std::vector<Fill> fills =
      join({trip(1, 0, 1, 100, 101), trip(2, 0, 7, 100, 101), trip(3, 0, 3, 100, 101)});
  const TradeStats stats = compute_trade_stats(fills, {}, std::nullopt);
  // Guards the test itself: if both orders rounded to the same mean, the next check would pass
  // whatever order the sum used.
  ASSERT_NE((1e-9 + 7e-9 + 3e-9) / 3.0, (1e-9 + 3e-9 + 7e-9) / 3.0);
  EXPECT_EQ(stats.avg_holding_seconds, (1e-9 + 3e-9 + 7e-9) / 3.0);
  EXPECT_EQ(stats.median_holding_seconds, 3e-9);
  EXPECT_EQ(stats.min_holding_seconds, 1e-9);
  EXPECT_EQ(stats.max_holding_seconds, 7e-9);
}

TEST(ComputeTradeStats, SignalQualityAveragesEveryTrip) {
  const std::vector<Fill> fills =
      join({trip(1, 0, 1, 100, 105), trip(2, 0, 2, 100, 105), trip(3, 0, 3, 100, 101)});
  // Pairs run parallel to the fills, so each trip's closing pair is at an odd index: {110, 95},
  // then NaN, then {102, 100}.
  const std::vector<PriceExtremes> extremes = {{100, 100},   {110, 95},  {100, 100},
                                               {kNaN, kNaN}, {100, 100}, {102, 100}};
  const TradeStats stats = compute_trade_stats(fills, {}, extremes);
  ASSERT_TRUE(stats.signal_quality.has_value());
  const SignalQuality& quality = *stats.signal_quality;
  // Trip 1: mae 0.05, mfe 0.1; trip 2 untracked (zeros); trip 3: mae 0, mfe 0.02, exit 0.5.
  EXPECT_DOUBLE_EQ(quality.avg_mae, 0.05 / 3);
  EXPECT_DOUBLE_EQ(quality.avg_mfe, 0.12 / 3);
  // The untracked trip adds zeros but is still counted, hence the division by 3. Trip 3 never went
  // below its entry, which gives it an entry efficiency of 1.
  EXPECT_DOUBLE_EQ(quality.avg_entry_efficiency, (2.0 / 3.0 + 1.0) / 3);
  EXPECT_DOUBLE_EQ(quality.avg_exit_efficiency, 1.0 / 3);
  // The ratio of the two means, not a mean of per-trip ratios; trip 3 alone has no adverse
  // excursion to divide by.
  EXPECT_DOUBLE_EQ(quality.edge_ratio, 0.12 / 0.05);

  // No adverse excursion anywhere: an infinite edge; no excursion at all: 0.
  const std::vector<PriceExtremes> favourable = {{100, 100}, {102, 100}};
  EXPECT_EQ(compute_trade_stats(trip(1, 0, 1, 100, 101), {}, favourable).signal_quality->edge_ratio,
            kInf);
  const std::vector<PriceExtremes> still = {{100, 100}, {100, 100}};
  EXPECT_EQ(compute_trade_stats(trip(1, 0, 1, 100, 100), {}, still).signal_quality->edge_ratio,
            0.0);
}

TEST(ComputeTradeStats, NaNProfitCountsAsLoss) {
  const std::vector<Fill> fills = join({trip(1, 0, 1, 100, 110), trip(2, 0, 1, 100, kNaN)});
  // NaN > 0 is false, so the second trip falls among the losses. It spoils the loss average and
  // the profit factor, while the win figures are summed apart and stay exact.
  const TradeStats stats = compute_trade_stats(fills, {}, std::nullopt);
  EXPECT_EQ(stats.win_rate, 0.5);
  EXPECT_EQ(stats.avg_win, 10.0);
  // NaN compares unequal even to itself, so EXPECT_EQ could not check these two.
  EXPECT_TRUE(std::isnan(stats.avg_loss));
  EXPECT_TRUE(std::isnan(stats.profit_factor));
  EXPECT_EQ(stats.max_consecutive_losses, 1u);
}

}  // namespace
}  // namespace kx_analytics

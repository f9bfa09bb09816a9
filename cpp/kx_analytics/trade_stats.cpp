/*
 * Condenses a run's fills into one TradeStats. Exit reasons and fees are totalled first, since
 * they need no closed position; then round_trips_from_fills pairs the fills, and everything else
 * is computed from the resulting trips. The helpers each write their own fields of the shared
 * stats object, and those that divide by the number of trips rely on compute_trade_stats returning
 * early when there are none.
 */
#include "kx_analytics/trade_stats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "kx_analytics/elapsed.h"

namespace kx_analytics {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Each comparison adds 0 or 1, so a code outside the three known ones is counted nowhere.
void count_exit_reasons(std::span<const uint8_t> exit_reasons, TradeStats& stats) {
  for (uint8_t reason : exit_reasons) {
    stats.sl_exits += reason == kStopLoss;
    stats.tp_exits += reason == kTakeProfit;
    stats.trailing_exits += reason == kTrailingStop;
  }
}

// Longest runs of wins and of losses in exit-time order (ties keep emission order).
void fill_streaks(std::span<const RoundTrip> trips, TradeStats& stats) {
  std::vector<std::pair<int64_t, bool>> outcomes;
  outcomes.reserve(trips.size());
  for (const RoundTrip& trip : trips) outcomes.emplace_back(trip.exit_time, trip.pnl > 0.0);
  // Compares times only. The default pair ordering would also compare the flag and put losses
  // before wins at equal times, breaking the tie rule.
  const auto by_exit_time = [](const auto& a, const auto& b) { return a.first < b.first; };
  // Trips that already closed in time order skip the sort.
  if (!std::is_sorted(outcomes.begin(), outcomes.end(), by_exit_time)) {
    std::stable_sort(outcomes.begin(), outcomes.end(), by_exit_time);
  }
  uint64_t wins = 0;
  uint64_t losses = 0;
  for (const auto& [exit_time, win] : outcomes) {
    // Each outcome extends one run and resets the other, so W L L leaves wins at 0 and losses at 2
    // while the maxima keep 1 and 2.
    wins = win ? wins + 1 : 0;
    losses = win ? 0 : losses + 1;
    stats.max_consecutive_wins = std::max(stats.max_consecutive_wins, wins);
    stats.max_consecutive_losses = std::max(stats.max_consecutive_losses, losses);
  }
}

// Needs at least one trip: front and back are undefined on an empty vector, and the mean would
// divide by zero.
void fill_holding_times(std::span<const RoundTrip> trips, TradeStats& stats) {
  std::vector<double> seconds;
  seconds.reserve(trips.size());
  for (const RoundTrip& trip : trips) {
    const int64_t nanos = saturating_elapsed(trip.entry_time, trip.exit_time);
    seconds.push_back(static_cast<double>(nanos) / 1e9);
  }
  // Never NaN (they come from integers). The mean is summed in ascending order, so it does not
  // depend on the order in which the trips closed.
  std::sort(seconds.begin(), seconds.end());
  double sum = 0.0;
  for (double value : seconds) sum += value;
  const size_t count = seconds.size();
  stats.avg_holding_seconds = sum / static_cast<double>(count);
  stats.min_holding_seconds = seconds.front();
  stats.max_holding_seconds = seconds.back();
  // Relies on the sort above. With 4 values middle is 2, so the median averages indexes 1 and 2;
  // with 3 values it is index 1.
  const size_t middle = count / 2;
  stats.median_holding_seconds =
      count % 2 == 1 ? seconds[middle] : (seconds[middle - 1] + seconds[middle]) / 2.0;
}

// The avg_ fields hold running sums until they are divided by the count, so the edge ratio must
// come last. Needs at least one trip.
SignalQuality signal_quality_of(std::span<const RoundTrip> trips) {
  SignalQuality quality;
  for (const RoundTrip& trip : trips) {
    quality.avg_mae += trip.mae;
    quality.avg_mfe += trip.mfe;
    quality.avg_entry_efficiency += trip.entry_efficiency;
    quality.avg_exit_efficiency += trip.exit_efficiency;
  }
  const double count = static_cast<double>(trips.size());
  quality.avg_mae /= count;
  quality.avg_mfe /= count;
  quality.avg_entry_efficiency /= count;
  quality.avg_exit_efficiency /= count;
  if (quality.avg_mae > 0.0) {
    quality.edge_ratio = quality.avg_mfe / quality.avg_mae;
  } else {
    quality.edge_ratio = quality.avg_mfe > 0.0 ? kInfinity : 0.0;
  }
  return quality;
}

}  // namespace

TradeStats compute_trade_stats(std::span<const Fill> fills, std::span<const uint8_t> exit_reasons,
                               std::optional<std::span<const PriceExtremes>> extremes) {
  TradeStats stats;
  count_exit_reasons(exit_reasons, stats);
  // Exit reasons are already counted here, so they are reported even for a run without fills.
  if (fills.empty()) return stats;
  for (const Fill& fill : fills) stats.total_fees += fill.fees;
  stats.total_trades = fills.size();

  const kx_common::PooledVector<RoundTrip> trips = round_trips_from_fills(fills, extremes);
  if (trips.empty()) return stats;
  const double count = static_cast<double>(trips.size());
  stats.round_trips = trips.size();

  uint64_t wins = 0;
  double total_pnl = 0.0;
  double winning_pnl = 0.0;
  double losing_pnl = 0.0;
  double losing_magnitude = 0.0;
  for (const RoundTrip& trip : trips) {
    total_pnl += trip.pnl;
    // Zero and NaN profits fail this test and go to the losses, the same rule fill_streaks uses.
    if (trip.pnl > 0.0) {
      ++wins;
      winning_pnl += trip.pnl;
    } else {
      losing_pnl += trip.pnl;
      losing_magnitude += std::abs(trip.pnl);
    }
  }
  const uint64_t losses = trips.size() - wins;
  stats.win_rate = static_cast<double>(wins) / count;
  stats.expectancy = total_pnl / count;
  stats.avg_win = wins > 0 ? winning_pnl / static_cast<double>(wins) : 0.0;
  stats.avg_loss = losses > 0 ? losing_pnl / static_cast<double>(losses) : 0.0;
  // A NaN magnitude also passes this test and so reaches the profit factor as NaN; with > 0.0 it
  // would fall to the branch below and could be reported as infinity.
  if (losing_magnitude != 0.0) {
    stats.profit_factor = winning_pnl / losing_magnitude;
  } else {
    stats.profit_factor = winning_pnl > 0.0 ? kInfinity : 0.0;
  }
  fill_streaks(trips, stats);
  fill_holding_times(trips, stats);
  // Present whenever extremes were passed and a trip closed, even if all the trips' figures are
  // zero.
  if (extremes) stats.signal_quality = signal_quality_of(trips);
  return stats;
}

}  // namespace kx_analytics

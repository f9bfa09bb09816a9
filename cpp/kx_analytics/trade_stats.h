#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kx_analytics/round_trips.h"

namespace kx_analytics {

// How well entries and exits sat inside each round trip's price range; means over all trips.
struct SignalQuality {
  double avg_mae = 0.0;
  double avg_mfe = 0.0;
  double avg_entry_efficiency = 0.0;
  double avg_exit_efficiency = 0.0;
  double edge_ratio = 0.0;

  bool operator==(const SignalQuality&) const = default;
};

// Summary of a run's fills and round trips. Field order is the key order of its JSON form.
struct TradeStats {
  uint64_t total_trades = 0;  // fills, not round trips
  uint64_t round_trips = 0;
  double win_rate = 0.0;
  double profit_factor = 0.0;
  double expectancy = 0.0;
  double avg_win = 0.0;
  double avg_loss = 0.0;
  uint64_t max_consecutive_wins = 0;
  uint64_t max_consecutive_losses = 0;
  double avg_holding_seconds = 0.0;
  double median_holding_seconds = 0.0;
  double min_holding_seconds = 0.0;
  double max_holding_seconds = 0.0;
  double total_fees = 0.0;
  uint64_t sl_exits = 0;
  uint64_t tp_exits = 0;
  uint64_t trailing_exits = 0;
  std::optional<SignalQuality> signal_quality;  // only when extremes were given

  bool operator==(const TradeStats&) const = default;
};

// Exit reasons (parallel to the fills, empty when none were recorded).
enum ExitReason : uint8_t { kStopLoss = 1, kTakeProfit = 2, kTrailingStop = 3 };

TradeStats compute_trade_stats(std::span<const Fill> fills, std::span<const uint8_t> exit_reasons,
                               std::optional<std::span<const PriceExtremes>> extremes);

}  // namespace kx_analytics

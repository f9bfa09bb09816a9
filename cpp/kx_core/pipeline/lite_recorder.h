#pragma once

// What the lite kernels keep of a simulation: one equity value per UTC day, the peak and the
// deepest drawdown, and the trade count. Serves the fast pass and the bar loop alike.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "kx_analytics/returns.h"
#include "kx_core/pipeline/fast_pass.h"
#include "kx_core/pipeline/simulation_recording.h"
#include "kx_core/pipeline/simulation_result.h"

namespace kx_core {

class LiteRecorder {
 public:
  static constexpr bool kTracksExtremes = false;
  // About three years of days.
  static constexpr size_t kReservedDays = 1100;

  LiteRecorder(std::span<const int64_t> timestamps, double initial_capital)
      : timestamps_(timestamps) {
    result_.daily_equity.reserve(kReservedDays);
    result_.day_timestamps.reserve(kReservedDays);
    result_.final_equity = initial_capital;
    result_.peak_equity = initial_capital;
  }

  void on_fill(const FastFill&) { ++result_.trade_count; }
  void on_fill_row(const FillRow&) { ++result_.trade_count; }

  void after_row(size_t row, double, double equity, const std::vector<double>&,
                 const std::vector<double>&) {
    const int64_t timestamp = timestamps_[row];
    if (!result_.day_timestamps.empty() && day_first_ <= timestamp && timestamp <= day_last_) {
      result_.daily_equity.back() = equity;
    } else {
      result_.daily_equity.push_back(equity);
      result_.day_timestamps.push_back(timestamp);
      set_day_bounds(timestamp / kx_analytics::kNanosPerDay);
    }
    // A NaN equity leaves the peak and the deepest drawdown as they were; at or above the peak
    // there is no drawdown, so the division is left out there.
    if (equity > result_.peak_equity) result_.peak_equity = equity;
    if (equity < result_.peak_equity) {
      const double drawdown = (result_.peak_equity - equity) / result_.peak_equity;
      if (drawdown > result_.max_drawdown) result_.max_drawdown = drawdown;
    }
    result_.final_equity = equity;
  }

  LiteSimulation take() { return std::move(result_); }

 private:
  // The timestamps whose day number (timestamp / kNanosPerDay, truncated toward zero) is `day`,
  // so that a row of the same day is recognised without a division.
  void set_day_bounds(int64_t day) {
    constexpr __int128 kDay = kx_analytics::kNanosPerDay;
    const __int128 first = day > 0 ? day * kDay : day < 0 ? (day - 1) * kDay + 1 : -(kDay - 1);
    const __int128 last = day > 0 ? (day + 1) * kDay - 1 : day < 0 ? day * kDay : kDay - 1;
    constexpr __int128 kMin = std::numeric_limits<int64_t>::min();
    constexpr __int128 kMax = std::numeric_limits<int64_t>::max();
    day_first_ = static_cast<int64_t>(std::max(first, kMin));
    day_last_ = static_cast<int64_t>(std::min(last, kMax));
  }

  std::span<const int64_t> timestamps_;
  LiteSimulation result_;
  int64_t day_first_ = 0;
  int64_t day_last_ = -1;
};

}  // namespace kx_core

#pragma once

// What the lite kernels keep of a simulation: one equity value per UTC day, the peak and the
// deepest drawdown, and the trade count. Serves the fast pass and the bar loop alike.

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kx_core/pipeline/fast_pass.h"
#include "kx_core/pipeline/simulation_recording.h"
#include "kx_core/pipeline/simulation_result.h"

namespace kx_core {

class LiteRecorder {
 public:
  static constexpr bool kTracksExtremes = false;
  static constexpr int64_t kNanosPerDay = 86'400'000'000'000;
  // About three years of days.
  static constexpr size_t kReservedDays = 1100;

  LiteRecorder(std::span<const int64_t> timestamps, double initial_capital)
      : timestamps_(timestamps) {
    result_.daily_equity.reserve(kReservedDays);
    result_.day_timestamps.reserve(kReservedDays);
    result_.final_equity = initial_capital;
    result_.peak_equity = initial_capital;
  }

  void before_orders(size_t, const std::vector<double>&) {}
  void on_fill(const FastFill&) { ++result_.trade_count; }
  void on_fill_row(const FillRow&) { ++result_.trade_count; }

  void after_row(size_t row, double, double equity, const std::vector<double>&,
                 const std::vector<double>&) {
    const int64_t timestamp = timestamps_[row];
    const int64_t day = timestamp / kNanosPerDay;
    if (!result_.day_timestamps.empty() &&
        result_.day_timestamps.back() / kNanosPerDay == day) {
      result_.daily_equity.back() = equity;
    } else {
      result_.daily_equity.push_back(equity);
      result_.day_timestamps.push_back(timestamp);
    }
    // A NaN equity leaves the peak and the deepest drawdown as they were.
    if (equity > result_.peak_equity) result_.peak_equity = equity;
    const double drawdown = (result_.peak_equity - equity) / result_.peak_equity;
    if (drawdown > result_.max_drawdown) result_.max_drawdown = drawdown;
    result_.final_equity = equity;
  }

  LiteSimulation take() { return std::move(result_); }

 private:
  std::span<const int64_t> timestamps_;
  LiteSimulation result_;
};

}  // namespace kx_core

#pragma once

// The interval figures a run derives from its configuration and its master grid.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kx_common/result.h"
#include "kx_core/config/backtest_config.h"

namespace kx_core {

// Count x unit seconds x 1e9 in double precision, saturating at the largest signed 64-bit value;
// 0 for a count of 0.
int64_t interval_length_ns(const BarInterval& interval);

// The count and the unit letter ("5m", "1h"): names a provider's interval directory.
std::string interval_label(const BarInterval& interval);

// What the store is asked for: 1 ns (its finest bars) when `precise`, else the length of
// bar_interval.
int64_t load_interval_ns(const BacktestConfig& config);

// The length of resample_to when set, else of bar_interval.
int64_t signal_interval_ns(const BacktestConfig& config);

// Refuses a signal interval of zero length, naming the setting it comes from: every phase after
// the load divides by it (bucket keys, warm-up scaling, output buckets).
kx_common::Status check_signal_interval(const BacktestConfig& config);

// The grid step: the most frequent positive difference between consecutive timestamps (ties to
// the smaller), never below one second; one second for fewer than two timestamps. The first
// difference alone would misread a grid that starts across a gap (daily bars from a Friday).
int64_t grid_step_ns(std::span<const int64_t> timestamps);

struct GridSteps {
  int64_t step_ns = 0;  // as grid_step_ns
  // The smallest difference of consecutive timestamps, 0 when one is not above the one before;
  // none for fewer than two timestamps.
  std::optional<uint64_t> smallest_ns;
};

// Both figures in one scan of the grid.
GridSteps grid_steps(std::span<const int64_t> timestamps);

}  // namespace kx_core

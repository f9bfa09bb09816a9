#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kx_core/config/backtest_config.h"

namespace kx_core {

// The interval of the output equity curve and positions table in nanoseconds: output_resolution,
// else resample_to, else bar_interval (saturating; NaN gives 0).
int64_t resolve_output_resolution(const BacktestConfig& config);

// The ascending grid rows kept at `resolution_ns`: row 0, then the last row of every bucket
// (timestamp / resolution, truncated toward zero). Every row when the resolution is 0 or less.
std::vector<size_t> select_output_rows(std::span<const int64_t> timestamps,
                                       int64_t resolution_ns);

// True when select_output_rows would keep every row, found without dividing: the resolution is
// 0 or less, or the grid starts at or after 1970 and consecutive rows are at least one
// resolution apart (so no two share a bucket). False means "not known", not "some row dropped".
bool keeps_every_row(std::span<const int64_t> timestamps, int64_t resolution_ns);

// The same from the grid's smallest step (GridSteps::smallest_ns), without a scan of the grid.
bool keeps_every_row(std::span<const int64_t> timestamps, std::optional<uint64_t> smallest_step_ns,
                     int64_t resolution_ns);

}  // namespace kx_core

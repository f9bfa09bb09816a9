#pragma once

#include <arrow/type_fwd.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kx_analytics {

// Nanoseconds in one UTC day; a day number is timestamp / this, truncated toward zero.
inline constexpr int64_t kNanosPerDay = 86'400'000'000'000;

// n - 1 period returns values[i+1] / values[i] - 1, exactly 0 where values[i] is 0.
std::vector<double> simple_returns(std::span<const double> values);
// The same written into `out`, which holds at least n - 1 values.
void simple_returns_into(std::span<const double> values, std::span<double> out);

// The value at the last position of every run of consecutive positions sharing a UTC day number,
// over the first min(len(values), len(timestamps)) positions. A day that recurs after another
// day starts a new run. Values without timestamps give no daily values.
std::vector<double> resample_daily_last(std::span<const double> values,
                                        std::span<const int64_t> timestamps);

// Returns of the daily-resampled values; empty with fewer than two daily values.
std::vector<double> compute_daily_returns(std::span<const double> values,
                                          std::span<const int64_t> timestamps);

// Daily returns of an equal-weight basket of close series on the shared timestamps. A null close
// reads as NaN. Each series gives its daily returns (as compute_daily_returns does), all cut to
// the shortest; day j sums that day's finite returns, each divided by their count first, and is 0
// when there is none, so a symbol listed late (NaN before its first bar) leaves the other days
// alone.
// Empty when there is no series or no timestamp; null pointers are skipped.
std::vector<double> equal_weight_benchmark_returns(
    std::span<const std::shared_ptr<arrow::DoubleArray>> closes,
    std::span<const int64_t> timestamps);

}  // namespace kx_analytics

#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kx_analytics {

// Nanoseconds in one UTC day; a day number is timestamp / this, truncated toward zero.
inline constexpr int64_t kNanosPerDay = 86'400'000'000'000;

// n - 1 period returns values[i+1] / values[i] - 1, exactly 0 where values[i] is 0.
std::vector<double> simple_returns(std::span<const double> values);

// The value at the last position of every run of consecutive positions sharing a UTC day number,
// over the first min(len(values), len(timestamps)) positions. A day that recurs after another
// day starts a new run. Values without timestamps give no daily values.
std::vector<double> resample_daily_last(std::span<const double> values,
                                        std::span<const int64_t> timestamps);

// Returns of the daily-resampled values; empty with fewer than two daily values.
std::vector<double> compute_daily_returns(std::span<const double> values,
                                          std::span<const int64_t> timestamps);

// Daily returns of an equal-weight basket of the given series on the shared timestamps: element
// j is the sum of r_s[j] / k over the k series, up to the shortest return vector.
std::vector<double> equal_weight_benchmark_returns(std::span<const std::span<const double>> series,
                                                   std::span<const int64_t> timestamps);

}  // namespace kx_analytics

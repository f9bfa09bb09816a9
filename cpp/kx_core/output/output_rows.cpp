#include "kx_core/output/output_rows.h"

#include <numeric>

namespace kx_core {

int64_t resolve_output_resolution(const BacktestConfig& config) {
  if (config.output_resolution) return config.output_resolution->nanoseconds();
  if (config.resample_to) return config.resample_to->nanoseconds();
  return config.bar_interval.nanoseconds();
}

std::vector<size_t> select_output_rows(std::span<const int64_t> timestamps,
                                       int64_t resolution_ns) {
  const size_t n = timestamps.size();
  std::vector<size_t> rows;
  if (n == 0) return rows;
  if (resolution_ns <= 0) {
    rows.resize(n);
    std::iota(rows.begin(), rows.end(), size_t{0});
    return rows;
  }
  rows.reserve(n);
  rows.push_back(0);
  int64_t bucket = timestamps[0] / resolution_ns;
  for (size_t i = 0; i + 1 < n; ++i) {
    const int64_t next_bucket = timestamps[i + 1] / resolution_ns;
    // Row 0 is already kept; a one-row first bucket must not be kept twice.
    if (next_bucket != bucket && i != 0) rows.push_back(i);
    bucket = next_bucket;
  }
  if (n - 1 != 0) rows.push_back(n - 1);
  return rows;
}

bool keeps_every_row(std::span<const int64_t> timestamps, int64_t resolution_ns) {
  if (resolution_ns <= 0 || timestamps.size() < 2) return true;
  // Before 1970 bucket 0 is almost two resolutions wide, so a step of one resolution can stay
  // inside it.
  if (timestamps[0] < 0) return false;
  bool apart = true;
  for (size_t i = 0; i + 1 < timestamps.size(); ++i) {
    // Tested in this order the difference of two non-negative values cannot overflow.
    apart &= timestamps[i + 1] >= timestamps[i] &&
             timestamps[i + 1] - timestamps[i] >= resolution_ns;
  }
  return apart;
}

bool keeps_every_row(std::span<const int64_t> timestamps, std::optional<uint64_t> smallest_step_ns,
                     int64_t resolution_ns) {
  if (resolution_ns <= 0 || timestamps.size() < 2) return true;
  if (timestamps[0] < 0 || !smallest_step_ns) return false;
  // A step of 0 stands for one that is not above the row before it.
  return *smallest_step_ns >= static_cast<uint64_t>(resolution_ns);
}

}  // namespace kx_core

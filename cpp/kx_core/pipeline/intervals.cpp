/*
 * Turns bar settings into nanosecond lengths and measures the spacing of a timestamp grid. The
 * configured lengths come straight from BarInterval, while the grid figures come from one scan
 * that counts the differences between neighbouring timestamps.
 */
#include "kx_core/pipeline/intervals.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

namespace kx_core {

namespace {

constexpr int64_t kOneSecondNs = 1'000'000'000;

}  // namespace

int64_t interval_length_ns(const BarInterval& interval) { return interval.nanoseconds(); }

std::string interval_label(const BarInterval& interval) { return interval.short_text(); }

int64_t load_interval_ns(const BacktestConfig& config) {
  return config.precise ? 1 : interval_length_ns(config.bar_interval);
}

int64_t signal_interval_ns(const BacktestConfig& config) {
  return interval_length_ns(config.resample_to.value_or(config.bar_interval));
}

kx_common::Status check_signal_interval(const BacktestConfig& config) {
  if (signal_interval_ns(config) > 0) return kx_common::ok_status();
  const bool resampled = config.resample_to.has_value();
  const BarInterval& interval = resampled ? *config.resample_to : config.bar_interval;
  return kx_common::DataError::data(std::string("signal interval has zero length: ") +
                                    (resampled ? "resample_to " : "bar_interval ") +
                                    interval.debug());
}

// With gaps of 60, 60, 180 and 60 seconds the runs add up to 60 s three times and 180 s once, so
// both step_ns and smallest_ns are 60 s.
GridSteps grid_steps(std::span<const int64_t> timestamps) {
  GridSteps steps;
  uint64_t smallest = UINT64_MAX;
  // Runs of equal differences are counted at once: a regular grid costs one map entry.
  std::unordered_map<uint64_t, uint64_t> counts;
  // Counted steps are positive, so 0 matches none of them and the first one opens a run.
  uint64_t run_step = 0;
  uint64_t run_length = 0;
  for (size_t i = 1; i < timestamps.size(); ++i) {
    if (timestamps[i] <= timestamps[i - 1]) {
      // Once 0, the unsigned minimum stays 0; the pair is not counted and does not end the current
      // run.
      smallest = 0;
      continue;
    }
    // Unsigned subtraction of ascending values is exact where the signed one could overflow.
    const uint64_t step =
        static_cast<uint64_t>(timestamps[i]) - static_cast<uint64_t>(timestamps[i - 1]);
    smallest = std::min(smallest, step);
    if (step == run_step) {
      ++run_length;
      continue;
    }
    if (run_length > 0) counts[run_step] += run_length;
    run_step = step;
    run_length = 1;
  }
  if (run_length > 0) counts[run_step] += run_length;
  uint64_t best_step = 0;
  uint64_t best_count = 0;
  for (const auto& [step, count] : counts) {
    // The map has no fixed order, so the tie rule keeps the result deterministic.
    if (count > best_count || (count == best_count && step < best_step)) {
      best_step = step;
      best_count = count;
    }
  }
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // Capping first keeps the cast from going negative; without any positive difference best_step is
  // 0 and one second results.
  steps.step_ns = std::max(kOneSecondNs, static_cast<int64_t>(std::min(best_step, limit)));
  if (timestamps.size() >= 2) steps.smallest_ns = smallest;
  return steps;
}

int64_t grid_step_ns(std::span<const int64_t> timestamps) { return grid_steps(timestamps).step_ns; }

}  // namespace kx_core

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kx_core/pipeline/fast_pass.h"
#include "kx_core/pipeline/simulation.h"

namespace kx_core {
namespace {

constexpr int64_t kNanosPerDay = 86'400'000'000'000;
// About three years of days.
constexpr size_t kReservedDays = 1100;

// Keeps the summary figures only: one equity value per UTC day, the peak and the drawdown.
class LiteRecorder {
 public:
  LiteRecorder(std::span<const int64_t> timestamps, double initial_capital)
      : timestamps_(timestamps) {
    result_.daily_equity.reserve(kReservedDays);
    result_.day_timestamps.reserve(kReservedDays);
    result_.final_equity = initial_capital;
    result_.peak_equity = initial_capital;
  }

  void before_orders(size_t, const std::vector<double>&) {}
  void on_fill(const FastFill&) { ++result_.trade_count; }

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

}  // namespace

LiteSimulation simulate_lite_fast_path(size_t grid_length, const std::vector<const double*>& closes,
                                       const std::vector<F64View>& sizing,
                                       std::span<const int64_t> timestamps,
                                       const BacktestConfig& config, uint32_t signal_delay) {
  LiteRecorder recorder(timestamps, config.initial_capital);
  // The lite run walks the coarse bars in hybrid mode, so the warm-up counts its own rows.
  run_fast_pass(config, grid_length, closes, sizing, config.warmup_bars, signal_delay, recorder);
  return recorder.take();
}

}  // namespace kx_core

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "kx_core/pipeline/fast_pass.h"
#include "kx_core/pipeline/lite_recorder.h"
#include "kx_core/pipeline/simulation.h"

namespace kx_core {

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

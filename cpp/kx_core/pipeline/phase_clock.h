/*
 * Measures the time from construction, or from the last restart, to each reading, and defines two
 * target name strings.
 */
#pragma once

#include <chrono>
#include <cstdint>

namespace kx_core {

// A monotonic stopwatch; readings are whole microseconds (seconds x 10^6 + sub-second ns / 1000).
class PhaseClock {
 public:
  PhaseClock() : start_(std::chrono::steady_clock::now()) {}
  void restart() { start_ = std::chrono::steady_clock::now(); }
  uint64_t elapsed_us() const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    // A non-positive difference reads as 0, which also keeps the unsigned cast from wrapping.
    // Division truncates, so 1,999 ns reads as 1.
    return ns <= 0 ? 0 : static_cast<uint64_t>(ns) / 1000;
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

inline constexpr const char* kOrchestratorTarget = "kx_core::orchestrator";
inline constexpr const char* kAlignmentTarget = "kx_core::alignment";

}  // namespace kx_core

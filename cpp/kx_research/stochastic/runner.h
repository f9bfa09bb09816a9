#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kx_common/result.h"
#include "kx_research/results/stochastic_result.h"
#include "kx_research/stochastic/sde_program.h"

namespace kx_research {

struct StochasticSettings {
  std::optional<uint64_t> rng_seed;  // none: a fresh seed from the system's entropy
  std::vector<double> confidence_levels;
  std::string precision = "f64";  // carried along, not read
  uint64_t n_paths = 0;
  uint64_t n_steps = 0;
  double dt = 0.0;  // step length in the model's unit of time
  double s0 = 0.0;  // starting price
  bool store_paths = false;
};

// What one simulated path yields.
struct SdePathResult {
  std::optional<std::vector<double>> path;  // s0 and the price after every step, when stored
  double final_price = 0.0;
  double max_drawdown = 0.0;      // a fraction of the running peak
  double sum_squared_returns = 0.0;  // of the steps' log-returns, jumps included
};

// Simulates `n_paths` paths of `n_steps` Euler-Maruyama steps of the log-price in parallel on
// the calling task's pool and summarises five figures of them. Each path owns a generator
// seeded from the base seed and its index, and the summaries' sums use a fixed split, so one
// seed gives bit-identical results on any number of threads. Refusals are DataError::Strategy
// texts beginning "stochastic: ", checked before any work.
kx_common::Result<StochasticResult> run_stochastic(const CompiledSdeModel& model,
                                                   const StochasticSettings& settings);

// Path `index` under `base_seed`. Allocates only its state, scratch and stored path; throws
// std::bad_alloc when those cannot be had.
SdePathResult simulate_sde_path(const CompiledSdeModel& model, const StochasticSettings& settings,
                                uint64_t base_seed, uint64_t index);

}  // namespace kx_research

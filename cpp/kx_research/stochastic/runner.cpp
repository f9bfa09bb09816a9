/*
 * Simulates many paths of a compiled model in parallel and reduces them to percentile statistics.
 * run_stochastic checks the settings, fixes one base seed and has each task fill its own entry of
 * a vector; the generator comes from that seed and the path's index, so results do not depend on
 * scheduling. figures_of then turns the finished paths into five lists, which are summarised one
 * by one. Allocation failures inside tasks are collected and returned as an error after the loop,
 * and a cancelled run is dropped before figures are computed.
 */
#include "kx_research/stochastic/runner.h"

#include <atomic>
#include <cmath>
#include <new>
#include <stdexcept>
#include <utility>

#include "kx_common/cancellation.h"
#include "kx_common/numbers.h"
#include "kx_common/pool.h"
#include "kx_common/random/chacha_rng.h"
#include "kx_common/random/entropy_seed.h"
#include "kx_common/random/normal.h"
#include "kx_common/random/poisson.h"
#include "kx_common/random/uniform.h"
#include "kx_research/stochastic/sde_ops.h"
#include "kx_research/stochastic/sde_summary.h"

namespace kx_research {

namespace {

using kx_common::ChaCha8Rng;
using kx_common::DataError;
using kx_common::Result;

// Below this expected count a step has at most one jump: a single Bernoulli trial.
constexpr double kBernoulliMean = 0.1;
// The mean drawn with when the Poisson sampler cannot take the step's.
constexpr double kFallbackPoissonMean = 0.01;
// Steps between two looks at the cancellation: a path may be billions of steps long.
constexpr uint64_t kStepsPerCancelCheck = uint64_t{1} << 16;

DataError out_of_memory(const char* what) {
  return DataError::strategy(std::string("stochastic: out of memory for ") + what)
      .as_out_of_memory();
}

// Zero has to be refused here because figures_of divides by s0, n_steps and dt.
Result<void> check_settings(const StochasticSettings& settings) {
  if (settings.n_paths == 0) return DataError::strategy("stochastic: n_paths must be > 0");
  if (settings.n_steps == 0) return DataError::strategy("stochastic: n_steps must be > 0");
  if (settings.dt <= 0.0) return DataError::strategy("stochastic: dt must be > 0");
  if (settings.s0 <= 0.0) return DataError::strategy("stochastic: s0 must be > 0");
  return {};
}

// A mean of 0.05 gives one jump when the uniform draw is below 0.05, otherwise none. A mean the
// sampler refuses is replaced by the small fallback, as this function has no way to report an
// error. Moving the threshold can change the draws taken, and so the rest of a path for the same
// seed.
uint64_t jump_count(double mean, ChaCha8Rng& rng) {
  if (mean < kBernoulliMean) return kx_common::uniform01(rng) < mean ? 1 : 0;
  auto sampler = kx_common::PoissonSampler::create(mean);
  if (!sampler.ok()) sampler = kx_common::PoissonSampler::create(kFallbackPoissonMean);
  return sampler->sample(rng);
}

// The five figures of every path, in path order.
struct Figures {
  std::vector<double> final_price;
  std::vector<double> final_return;
  std::vector<double> max_drawdown;
  std::vector<double> annualized_return;
  std::vector<double> annualized_vol;
};

Figures figures_of(const std::vector<SdePathResult>& outcomes, const StochasticSettings& settings) {
  Figures figures;
  const size_t n = outcomes.size();
  // Sizing the lists before the loop lets each task write its own index without locking, and keeps
  // these allocations on the calling thread, where run_stochastic catches a failure.
  for (auto* list : {&figures.final_price, &figures.final_return, &figures.max_drawdown,
                     &figures.annualized_return, &figures.annualized_vol}) {
    list->resize(n);
  }
  const double horizon = static_cast<double>(settings.n_steps) * settings.dt;
  const double steps = static_cast<double>(settings.n_steps);
  kx_common::parallel_for(n, [&](size_t i) {
    const SdePathResult& path = outcomes[i];
    const double ratio = path.final_price / settings.s0;
    figures.final_price[i] = path.final_price;
    figures.final_return[i] = ratio - 1.0;
    figures.max_drawdown[i] = path.max_drawdown;
    // Compounds to one unit of time: a ratio of 1.21 over a horizon of 2 gives 1.21^0.5 - 1 = 0.1.
    // A ratio that is zero, negative or NaN gives 0.
    figures.annualized_return[i] =
        horizon > 0.0 && ratio > 0.0 ? std::pow(ratio, 1.0 / horizon) - 1.0 : 0.0;
    double vol = 0.0;
    // Root mean square of the step returns, without subtracting their mean, scaled to one unit of
    // time. A sum of 0.04 over 4 steps with dt 0.25 gives sqrt(0.04 / 4 / 0.25) = 0.2. A
    // single-step run reports 0.
    if (settings.n_steps > 1 && path.sum_squared_returns > 0.0) {
      vol = std::sqrt(path.sum_squared_returns / steps / settings.dt);
    }
    figures.annualized_vol[i] = vol;
  });
  return figures;
}

}  // namespace

// All programs and samplers of a path share one generator, so the order of evaluation is part of
// the result: drift, diffusion, the normal draw, intensity, jump count, jump sizes, state updates.
// Swapping any two that draw changes the path for the same seed.
SdePathResult simulate_sde_path(const CompiledSdeModel& model, const StochasticSettings& settings,
                                uint64_t base_seed, uint64_t index) {
  ChaCha8Rng rng = ChaCha8Rng::for_path(base_seed, index);
  std::vector<double> state = model.state_initial;
  // Entry 0 is the price S, for which the compiled model holds only 0.0.
  state[0] = settings.s0;
  std::vector<double> scratch(model.scratch_size, 0.0);
  SdePathResult result;
  if (settings.store_paths) {
    result.path.emplace();
    result.path->reserve(settings.n_steps + 1);  // the runner checked that this fits
    result.path->push_back(settings.s0);
  }
  const std::span<const double> params = model.param_values;
  const double dt = settings.dt;
  const double sqrt_dt = std::sqrt(dt);
  double price = settings.s0;
  double peak = settings.s0;
  double max_drawdown = 0.0;
  double sum_squares = 0.0;
  SdeStepContext context;
  context.dt = dt;
  for (uint64_t k = 0; k < settings.n_steps; ++k) {
    // A cancelled path ends unfinished; the runner discards it.
    if (k % kStepsPerCancelCheck == 0 && kx_common::cancel_requested()) break;
    context.t = static_cast<double>(k) * dt;
    context.step = k;
    const double mu = eval_sde_ops(model.drift, scratch, state, params, context, rng);
    const double sigma = eval_sde_ops(model.diffusion, scratch, state, params, context, rng);
    const double z = kx_common::standard_normal(rng);
    // The step is taken in log price, hence the -0.5 * sigma * sigma term. With mu 0.05, sigma
    // 0.2, dt 0.01 and z 1 it is 0.01 * 0.03 + 0.2 * 0.1 = 0.0203.
    double r = dt * (mu - 0.5 * sigma * sigma) + sigma * sqrt_dt * z;
    if (model.jump_intensity) {
      const double lambda =
          eval_sde_ops(*model.jump_intensity, scratch, state, params, context, rng);
      // A zero, negative or NaN intensity means no jump and no draw for the count.
      if (lambda > 0.0) {
        const uint64_t jumps = jump_count(lambda * dt, rng);
        if (model.jump_size) {
          for (uint64_t j = 0; j < jumps; ++j) {
            // Evaluated anew for each jump, so random sizes differ. Sizes add to the log return:
            // -0.05 multiplies the price by exp(-0.05).
            r += eval_sde_ops(*model.jump_size, scratch, state, params, context, rng);
          }
        }
      }
    }
    price *= std::exp(r);
    // Written before the updates so that they read the new price; drift, diffusion and the jump
    // programs of this step saw the old one.
    state[0] = price;
    // In place and in order: a later update sees the earlier ones' new values.
    for (const auto& [slot, program] : model.state_updates) {
      state[slot] = eval_sde_ops(program, scratch, state, params, context, rng);
    }
    if (price > peak) peak = price;  // a NaN price leaves the peak alone
    if (peak > 0.0) {
      // A fraction of the running peak: a peak of 120 and a price of 90 give 0.25.
      const double drawdown = (peak - price) / peak;
      if (drawdown > max_drawdown) max_drawdown = drawdown;
    }
    if (result.path) result.path->push_back(price);
    sum_squares += r * r;
    // Set last, so programs evaluated during the next step, its state updates included, read this
    // step's return as ret.
    context.ret = r;
  }
  result.final_price = price;
  result.max_drawdown = max_drawdown;
  result.sum_squared_returns = sum_squares;
  return result;
}

Result<StochasticResult> run_stochastic(const CompiledSdeModel& model,
                                        const StochasticSettings& settings) {
  KX_TRY(check_settings(settings));
  if (settings.store_paths) {
    // Only tests that the byte count of all stored paths fits in 64 bits, which also keeps n_steps
    // + 1 from wrapping in simulate_sde_path. Whether the memory exists shows when it is
    // allocated.
    const auto values = kx_common::checked_add(settings.n_steps, uint64_t{1});
    const auto total = values ? kx_common::checked_mul(*values, settings.n_paths) : std::nullopt;
    if (!total || !kx_common::checked_mul(*total, uint64_t{sizeof(double)})) {
      return out_of_memory("the stored paths");
    }
  }
  // Drawn once, before the parallel loop, because all paths derive their generators from it.
  KX_ASSIGN_OR_RETURN(const uint64_t base_seed, kx_common::seed_or_entropy(settings.rng_seed));

  std::vector<SdePathResult> outcomes;
  try {
    outcomes.resize(settings.n_paths);
  } catch (const std::bad_alloc&) {
    return out_of_memory("the paths");
  } catch (const std::length_error&) {
    return out_of_memory("the paths");
  }
  // Relaxed stores are enough: the flag carries no other data and is read only after the loop.
  std::atomic<bool> allocation_failed{false};
  kx_common::parallel_for(settings.n_paths, [&](size_t i) {
    try {
      outcomes[i] = simulate_sde_path(model, settings, base_seed, i);
    } catch (const std::bad_alloc&) {
      allocation_failed.store(true, std::memory_order_relaxed);
    } catch (const std::length_error&) {
      allocation_failed.store(true, std::memory_order_relaxed);
    }
  });
  if (allocation_failed.load()) return out_of_memory("the stored paths");
  // Must precede the figures, since a cancelled path stops early and would be scaled as if it had
  // run all n_steps.
  KX_TRY(kx_common::check_cancelled());

  StochasticResult result;
  result.n_paths = settings.n_paths;
  result.n_steps = settings.n_steps;
  try {
    Figures figures = figures_of(outcomes, settings);
    // Matched with lists by position, so both must keep the same order and the count of 5 passed
    // to the loop.
    PercentileStats* targets[] = {&result.final_price, &result.final_return,
                                  &result.max_drawdown, &result.annualized_return,
                                  &result.annualized_vol};
    const std::vector<double>* lists[] = {&figures.final_price, &figures.final_return,
                                          &figures.max_drawdown, &figures.annualized_return,
                                          &figures.annualized_vol};
    kx_common::parallel_for(5, [&](size_t k) {
      *targets[k] = sde_summary(*lists[k], settings.confidence_levels);
    });
    if (settings.store_paths) {
      std::vector<std::vector<double>> paths;
      paths.reserve(outcomes.size());
      // Each path exists here because simulate_sde_path creates it whenever store_paths is set.
      // Moving it out is fine only now that the figures have been taken from outcomes.
      for (SdePathResult& outcome : outcomes) paths.push_back(std::move(*outcome.path));
      result.paths = std::move(paths);
    }
  } catch (const std::bad_alloc&) {
    return out_of_memory("the summaries");
  }
  return result;
}

}  // namespace kx_research

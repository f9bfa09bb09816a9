// Stochastic price simulation: 10,000 paths of 252 steps of GBM and of the GARCH jump-diffusion,
// paths per second and nanoseconds per step on one core and on every core.

#include <benchmark/benchmark.h>

#include <string>

#include "kx_common/pool.h"
#include "kx_research/stochastic/compiler.h"
#include "kx_research/stochastic/presets.h"
#include "kx_research/stochastic/runner.h"

namespace {

constexpr uint64_t kPaths = 10'000;
constexpr uint64_t kSteps = 252;

kx_research::CompiledSdeModel compiled_preset(const std::string& name) {
  return std::move(kx_research::compile_sde_model(*kx_research::sde_preset(name))).value();
}

// Arg 0: the preset (0 gbm, 1 garch_jd); arg 1: pool threads, 0 for every available core.
void BM_StochasticPaths(benchmark::State& state) {
  const char* name = state.range(0) == 0 ? "gbm" : "garch_jd";
  const kx_research::CompiledSdeModel model = compiled_preset(name);
  kx_research::StochasticSettings settings;
  settings.rng_seed = 42;
  settings.confidence_levels = {0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95};
  settings.n_paths = kPaths;
  settings.n_steps = kSteps;
  settings.dt = 1.0 / 252;
  settings.s0 = 100.0;
  kx_common::WorkerPool pool(static_cast<size_t>(state.range(1)));
  for (auto _ : state) {
    auto result = pool.run([&] { return kx_research::run_stochastic(model, settings); });
    if (!result.ok()) state.SkipWithError(result.error().display().c_str());
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(name);
  state.counters["threads"] = static_cast<double>(pool.size());
  state.counters["paths_per_s"] = benchmark::Counter(
      static_cast<double>(kPaths), benchmark::Counter::kIsIterationInvariantRate);
  // Wall-clock nanoseconds per simulated step (multiply by the threads for the per-core cost);
  // an inverted rate, so the report prints it with an "s" suffix.
  state.counters["ns_per_step"] = benchmark::Counter(
      static_cast<double>(kPaths * kSteps) * 1e-9,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StochasticPaths)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"model", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

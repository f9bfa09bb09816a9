// Monte Carlo bootstraps and the generator behind them: return-bootstrap paths per second on one
// core and on every core, and standard normal draws per second.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "kx_common/pool.h"
#include "kx_common/random/chacha_rng.h"
#include "kx_common/random/normal.h"
#include "kx_common/random/uniform.h"
#include "kx_research/monte_carlo/monte_carlo.h"

namespace {

constexpr size_t kPaths = 10'000;
constexpr size_t kSteps = 2'520;  // ten years of daily bars

// An equity curve of kSteps returns, deterministic and without a trend.
std::vector<double> equity_curve() {
  std::vector<double> equity = {10'000.0};
  auto rng = kx_common::ChaCha8Rng::seed_from_u64(1);
  for (size_t i = 0; i < kSteps; ++i) {
    equity.push_back(equity.back() * (1.0 + 0.01 * kx_common::standard_normal(rng)));
  }
  return equity;
}

// Arg: pool threads, 0 for every available core.
void BM_ReturnBootstrap(benchmark::State& state) {
  const std::vector<double> equity = equity_curve();
  kx_core::MonteCarloConfig config;
  config.n_paths = kPaths;
  config.method = kx_core::ReturnBootstrap{};
  config.rng_seed = 42;
  config.initial_capital = 10'000.0;
  kx_common::WorkerPool pool(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto result = pool.run([&] { return kx_research::run_monte_carlo(equity, {}, config); });
    if (!result.ok()) state.SkipWithError(result.error().display().c_str());
    benchmark::DoNotOptimize(result);
  }
  state.counters["threads"] = static_cast<double>(pool.size());
  state.counters["paths_per_s"] =
      benchmark::Counter(static_cast<double>(kPaths), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["steps_per_s"] = benchmark::Counter(static_cast<double>(kPaths * kSteps),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReturnBootstrap)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr size_t kDrawsPerIteration = 1 << 20;

void BM_StandardNormal(benchmark::State& state) {
  auto rng = kx_common::ChaCha8Rng::seed_from_u64(7);
  for (auto _ : state) {
    double sum = 0.0;
    for (size_t i = 0; i < kDrawsPerIteration; ++i) sum += kx_common::standard_normal(rng);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["draws_per_s"] = benchmark::Counter(
      static_cast<double>(kDrawsPerIteration), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StandardNormal)->Unit(benchmark::kMillisecond);

// The raw keystream and the bounded integer draw the return bootstrap makes per step.
void BM_UniformBelow(benchmark::State& state) {
  auto rng = kx_common::ChaCha8Rng::seed_from_u64(7);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (size_t i = 0; i < kDrawsPerIteration; ++i) sum += kx_common::uniform_below(rng, kSteps);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["draws_per_s"] = benchmark::Counter(
      static_cast<double>(kDrawsPerIteration), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_UniformBelow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A parameter sweep of 200 combinations of an SMA crossover over 4 symbols x 100,000 minute
// bars, on one thread and on every processor: combinations per second, and the parallel
// efficiency (speed-up over one thread divided by the thread count). Also the cost of applying
// one combination to a 2-signal strategy, with periods named by parameters (compiled again) and
// without (parameters laid over).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kx_common/pool.h"
#include "kx_core/drivers/apply_combo.h"
#include "kx_core/drivers/param_grid_combos.h"
#include "kx_core/drivers/run_sweep.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_core/tests/support/run_fixtures.h"
#include "kx_strategy/strategy_compiler.h"
#include "kx_strategy/strategy_def.h"

namespace {

using kx_common::LiteralValue;
using kx_core::testing::MapStore;

constexpr size_t kBars = 100'000;
constexpr uint32_t kSymbols = 4;
constexpr int64_t kMinute = 60'000'000'000;
constexpr int64_t kStart = 1'577'836'800'000'000'000;  // 2020-01-01

const MapStore& store() {
  static const MapStore data = [] {
    MapStore out;
    std::mt19937_64 generator(5);
    std::normal_distribution<double> step(0.0, 0.001);
    std::vector<int64_t> timestamps(kBars);
    for (size_t i = 0; i < kBars; ++i) timestamps[i] = kStart + static_cast<int64_t>(i) * kMinute;
    for (uint32_t symbol = 1; symbol <= kSymbols; ++symbol) {
      kx_core::testing::BarSpec spec;
      spec.symbol_id = symbol;
      spec.timestamp = timestamps;
      spec.close.resize(kBars);
      double price = 100.0;
      for (double& close : spec.close) close = price *= std::exp(step(generator));
      out.bars[symbol] = kx_core::testing::make_bars(spec);
    }
    return out;
  }();
  return data;
}

// The windows are the parameters "fast" and "slow" when `dynamic`, fixed numbers otherwise.
kx_strategy::CompiledStrategy sma_crossover(bool dynamic) {
  const std::string fast = dynamic ? R"("fast")" : "20";
  const std::string slow = dynamic ? R"("slow")" : "100";
  const std::string text = R"({"name": "sma_cross", "signals": {
      "fast": {"RollingMean": [{"Column": "close"}, )" + fast + R"(]},
      "slow": {"RollingMean": [{"Column": "close"}, )" + slow + R"(]}},
    "position_sizing": {"IfElse": [{"Gt": [{"Column": "fast"}, {"Column": "slow"}]},
                                   {"Parameter": "size"}, {"Literal": {"Float64": 0.0}}]},
    "parameters": {
      "fast": {"name": "fast", "default": {"Int64": 20}, "description": ""},
      "slow": {"name": "slow", "default": {"Int64": 100}, "description": ""},
      "size": {"name": "size", "default": {"Float64": 0.25}, "description": ""}},
    "constraints": [], "metadata": {}})";
  auto definition = kx_strategy::parse_json_strategy_def(text);
  return kx_strategy::compile_strategy(*definition).value();
}

// `extra` is spliced into the configuration object (it starts with a comma).
kx_core::BacktestConfig config(const std::string& extra = "") {
  const std::string text = kx_core::testing::minute_config_json(
      "[1,2,3,4]", kStart, kStart + static_cast<int64_t>(kBars) * kMinute, extra);
  return kx_core::parse_json_backtest_config(text).value();
}

// 10 fast windows x 20 slow windows.
kx_core::ParamGrid grid() {
  kx_core::ParamGrid out;
  for (int64_t fast = 5; fast <= 50; fast += 5) out["fast"].push_back(LiteralValue::int64(fast));
  for (int64_t slow = 60; slow <= 250; slow += 10) out["slow"].push_back(LiteralValue::int64(slow));
  return out;
}

// Combinations per second of the one-thread runs (minute output, hourly output), the bases of
// the parallel efficiency.
double one_thread_rates[2] = {0.0, 0.0};

void sweep(benchmark::State& state, const kx_core::BacktestConfig& run_config) {
  const auto threads = static_cast<uint64_t>(state.range(0));
  const kx_strategy::CompiledStrategy strategy = sma_crossover(true);
  const kx_core::ParamGrid combos = grid();
  // One sweep untimed: the first one also pays the page faults of the 200 outputs' tables,
  // which later sweeps take back from the memory pool.
  if (auto warm = kx_core::orchestrator::run_sweep(strategy, combos, run_config, store(), threads);
      !warm.ok()) {
    state.SkipWithError(warm.error().display().c_str());
    return;
  }
  size_t outputs = 0;
  uint64_t load_align_us = 0;
  uint64_t last_output_us = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto sweep = kx_core::orchestrator::run_sweep(strategy, combos, run_config, store(), threads);
    if (!sweep.ok()) {
      state.SkipWithError(sweep.error().display().c_str());
      return;
    }
    outputs = sweep->size();
    // Loading and alignment run once per sweep, before the pool's tasks; what the result
    // list's release costs is the rest of the iteration after the last output was taken.
    load_align_us += sweep->front().profile.data_load_us + sweep->front().profile.align_us;
    last_output_us += sweep->back().profile.total_us;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double rate = static_cast<double>(outputs * state.iterations()) / seconds;
  double& one_thread_rate = one_thread_rates[run_config.output_resolution.has_value()];
  if (threads == 1) one_thread_rate = rate;
  if (threads > 1 && one_thread_rate > 0.0) {
    state.counters["parallel_efficiency"] =
        rate / (one_thread_rate * static_cast<double>(threads));
  }
  state.counters["combos"] = static_cast<double>(outputs);
  state.counters["combos_per_s"] = benchmark::Counter(
      static_cast<double>(outputs), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["threads"] = static_cast<double>(threads);
  const auto per_sweep_ms = [&](uint64_t us) {
    return static_cast<double>(us) / 1000.0 / static_cast<double>(state.iterations());
  };
  state.counters["load_align_ms"] = per_sweep_ms(load_align_us);
  state.counters["until_last_output_ms"] = per_sweep_ms(last_output_us);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Every output at the bar interval: 400,000 position rows per combination.
void BM_Sweep(benchmark::State& state) { sweep(state, config()); }

// Outputs at one hour: the same runs with 60 times fewer output rows to write.
void BM_SweepHourlyOutput(benchmark::State& state) {
  sweep(state, config(R"(,"output_resolution":{"Hours":1})"));
}

void BM_ApplyCombo(benchmark::State& state) {
  const bool dynamic = state.range(0) != 0;
  const kx_strategy::CompiledStrategy base = sma_crossover(dynamic);
  const kx_core::ParamCombo combo = {{"fast", LiteralValue::int64(15)},
                                     {"slow", LiteralValue::int64(120)},
                                     {"size", LiteralValue::float64(0.5)}};
  for (auto _ : state) {
    auto applied = kx_core::apply_combo(base, combo);
    benchmark::DoNotOptimize(applied);
  }
  state.SetLabel(dynamic ? "periods named by parameters" : "fixed periods");
}

}  // namespace

BENCHMARK(BM_Sweep)
    ->Arg(1)
    ->Arg(4)
    ->Arg(static_cast<int64_t>(kx_common::available_parallelism()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_SweepHourlyOutput)
    ->Arg(1)
    ->Arg(4)
    ->Arg(static_cast<int64_t>(kx_common::available_parallelism()))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);
BENCHMARK(BM_ApplyCombo)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();

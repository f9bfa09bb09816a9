// A sweep of 1,000 parameter combinations of an SMA crossover over 1 symbol x 10^6 minute bars,
// through the lite driver on one thread and on every processor, and through the full sweep
// driver on every processor (100 combinations of the grid; see kFullCombos). Reports combinations per second, ns per combination-bar, the
// parallel efficiency of the lite sweep (one-thread time / (threads x all-thread time)) and the
// speed-up of the lite sweep over the full one. The benchmarks run in registration order; the
// later ones read the times of the earlier ones.
#include <arrow/api.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kx_common/pool.h"
#include "kx_core/config/backtest_config.h"
#include "kx_core/drivers/run_sweep.h"
#include "kx_core/drivers/run_sweep_lite.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_strategy/strategy_compiler.h"

namespace {

using kx_core::testing::MapStore;

constexpr size_t kBars = 1'000'000;
constexpr int64_t kMinute = 60'000'000'000;
constexpr int64_t kStart = 1'577'836'800'000'000'000;  // 2020-01-01

kx_data::BatchPtr generated_bars() {
  std::mt19937_64 generator(17);
  std::normal_distribution<double> step(0.0, 0.001);
  kx_core::testing::BarSpec spec;
  spec.timestamp.resize(kBars);
  spec.close.resize(kBars);
  spec.volume.assign(kBars, 1000.0);
  double price = 100.0;
  for (size_t i = 0; i < kBars; ++i) {
    spec.timestamp[i] = kStart + static_cast<int64_t>(i) * kMinute;
    price *= std::exp(step(generator));
    spec.close[i] = price;
  }
  return kx_core::testing::make_bars(spec);
}

const MapStore& store() {
  static const MapStore data = [] {
    MapStore out;
    out.bars[1] = generated_bars();
    return out;
  }();
  return data;
}

kx_strategy::CompiledStrategy crossover() {
  const char* text = R"({"name": "sma_cross", "signals": {
      "fast": {"RollingMean": [{"Column": "close"}, "fast"]},
      "slow": {"RollingMean": [{"Column": "close"}, "slow"]}},
    "position_sizing": {"IfElse": [{"Gt": [{"Column": "fast"}, {"Column": "slow"}]},
                                   {"Literal": {"Float64": 1.0}}, {"Literal": {"Float64": 0.0}}]},
    "parameters": {
      "fast": {"name": "fast", "default": {"Int64": 10}, "description": ""},
      "slow": {"name": "slow", "default": {"Int64": 60}, "description": ""}},
    "constraints": [], "metadata": {}})";
  return kx_strategy::compile_strategy(*kx_strategy::parse_json_strategy_def(text)).value();
}

// 10 fast windows x `slow_count` slow windows (100 for the whole grid).
kx_core::ParamGrid grid(int64_t slow_count = 100) {
  kx_core::ParamGrid out;
  for (int64_t fast = 5; fast <= 50; fast += 5) {
    out["fast"].push_back(kx_common::LiteralValue::int64(fast));
  }
  for (int64_t slow = 60; slow < 60 + 2 * slow_count; slow += 2) {
    out["slow"].push_back(kx_common::LiteralValue::int64(slow));
  }
  return out;
}
constexpr double kCombos = 1000.0;
// The full sweep keeps every run's equity curve and tables (about 50 MB each at 10^6 bars), so
// the whole grid does not fit in memory; it runs the first 100 combinations of the same grid
// and is compared per combination.
constexpr int64_t kFullSlowCount = 10;
constexpr double kFullCombos = 100.0;

kx_core::BacktestConfig config() {
  const std::string text =
      R"({"universe":[1],"time_range":{"start":)" + std::to_string(kStart) + R"(,"end":)" +
      std::to_string(kStart + static_cast<int64_t>(kBars) * kMinute) +
      R"(},"bar_interval":{"Minutes":1},"initial_capital":10000.0,"currency":"USD",)"
      R"("execution":{"signal_delay":1,"execution_price":"AtClose","max_position_pct":1.0,)"
      R"("allow_short":false,"allow_fractional":true,"skip_gap_bars":false},)"
      R"("fees":{"maker_fee_bps":2,"taker_fee_bps":5,"borrow_rate_annual_bps":0,"min_fee":0},)"
      R"("slippage":{"FixedBps":{"bps":1}}})";
  return kx_core::parse_json_backtest_config(text).value();
}

uint64_t all_threads() { return kx_common::available_parallelism(); }

double single_thread_lite_seconds = 0.0;
double all_thread_lite_seconds = 0.0;

void report(benchmark::State& state, double seconds, double combos) {
  state.counters["combos_per_s"] = combos / seconds;
  state.counters["ns_per_combo_bar"] = seconds * 1e9 / (combos * static_cast<double>(kBars));
  state.counters["threads"] = static_cast<double>(state.range(0));
}

// The mean signal and simulation phases of one combination, in milliseconds.
template <class Results, class Signal, class Simulation>
void report_phases(benchmark::State& state, const Results& results, Signal signal_us,
                   Simulation simulation_us) {
  if (!results.ok() || results->empty()) return;
  double signal = 0.0;
  double simulation = 0.0;
  for (const auto& result : *results) {
    signal += static_cast<double>(signal_us(result));
    simulation += static_cast<double>(simulation_us(result));
  }
  const double count = static_cast<double>(results->size()) * 1000.0;
  state.counters["signal_ms_per_combo"] = signal / count;
  state.counters["simulation_ms_per_combo"] = simulation / count;
}

void BM_SweepLite(benchmark::State& state) {
  const auto strategy = crossover();
  const auto param_grid = grid();
  const auto run_config = config();
  const auto threads = static_cast<uint64_t>(state.range(0));
  store();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto results =
        kx_core::orchestrator::run_sweep_lite(strategy, param_grid, run_config, store(), threads);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!results.ok() || results->size() != 1000) state.SkipWithError("sweep lite failed");
    report_phases(
        state, results, [](const auto& r) { return r.profile.signal_eval_us; },
        [](const auto& r) { return r.profile.simulation_us; });
  }
  report(state, seconds, kCombos);
  if (threads == 1) {
    single_thread_lite_seconds = seconds;
  } else {
    all_thread_lite_seconds = seconds;
    if (single_thread_lite_seconds > 0.0) {
      state.counters["parallel_efficiency"] =
          single_thread_lite_seconds / (static_cast<double>(threads) * seconds);
    }
  }
}

void BM_FullSweep(benchmark::State& state) {
  const auto strategy = crossover();
  const auto param_grid = grid(kFullSlowCount);
  const auto run_config = config();
  const auto threads = static_cast<uint64_t>(state.range(0));
  store();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto results =
        kx_core::orchestrator::run_sweep(strategy, param_grid, run_config, store(), threads);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!results.ok() || results->size() != 100) state.SkipWithError("full sweep failed");
    report_phases(
        state, results, [](const auto& r) { return r.profile.signal_eval_us; },
        [](const auto& r) { return r.profile.simulation_us + r.profile.output_build_us; });
  }
  report(state, seconds, kFullCombos);
  if (all_thread_lite_seconds > 0.0) {
    // Per combination, all threads on both sides.
    state.counters["lite_speedup"] = (seconds / kFullCombos) / (all_thread_lite_seconds / kCombos);
  }
}

BENCHMARK(BM_SweepLite)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_SweepLite)
    ->Arg(static_cast<int64_t>(all_threads()))
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_FullSweep)
    ->Arg(static_cast<int64_t>(all_threads()))
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

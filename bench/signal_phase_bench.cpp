// The signal phase of a run: a strategy of five signals (two of them on a second dependency
// level) and a position sizing over 100 symbols of 100,000 bars each, on one worker and on every
// available core. Parallel efficiency = time on one core / (cores x time on all cores).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "kx_common/pool.h"
#include "kx_core/pipeline/phases.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/evaluator/expr_evaluator.h"

namespace {

using kx_common::LiteralValue;
using kx_expr::Expr;
using K = kx_expr::ExprKind;

// With kRows this makes 10^7 symbol-bars for each pass of the benchmark.
constexpr size_t kSymbols = 100;
constexpr size_t kRows = 100'000;

Expr col(const char* name) { return Expr::column(name); }
Expr num(double value) { return Expr::literal(LiteralValue::float64(value)); }
Expr op(K kind, Expr left, Expr right) { return Expr::make(kind, {left, right}); }
Expr window(K kind, Expr operand, uint64_t period) { return Expr::make(kind, {operand}, {period}); }

kx_expr::CompiledExpr compile(Expr expr) { return kx_expr::compile_expr(std::move(expr)).value(); }

// The names given to emplace are also the column names that later expressions read. Here trend
// needs fast and slow, and momentum needs rsi, so these two can only be evaluated after the other
// three.
kx_strategy::CompiledStrategy five_signal_strategy() {
  kx_strategy::CompiledStrategy strategy;
  strategy.name = "five signals";
  const Expr close = col("close");
  strategy.signals.emplace("fast", compile(window(K::RollingMean, close, 10)));
  strategy.signals.emplace("slow", compile(window(K::RollingMean, close, 50)));
  strategy.signals.emplace("rsi", compile(window(K::Rsi, close, 14)));
  strategy.signals.emplace("trend", compile(op(K::Sub, col("fast"), col("slow"))));
  // Scales rsi from 0..100 to 0..1. At an rsi of 50 the divisor is 0.5, so momentum is twice the
  // 10-bar change.
  const Expr rsi_fraction = op(K::Div, col("rsi"), num(100.0));
  strategy.signals.emplace("momentum",
                           compile(op(K::Div, window(K::PctChange, close, 10), rsi_fraction)));
  // Half of the full size while trend is positive, otherwise nothing. It reads a second-level
  // signal, so it has to come after both levels.
  strategy.position_sizing =
      compile(Expr::make(K::IfElse, {op(K::Gt, col("trend"), num(0.0)), num(0.5), num(0.0)}));
  return strategy;
}

// Geometric random walks, one per symbol, on one shared minute grid.
kx_core::AlignedBars universe_bars() {
  kx_core::AlignedBars aligned;
  aligned.timestamps.resize(kRows);
  for (size_t i = 0; i < kRows; ++i) {
    // The grid starts at minute 1, not at 0, and rises by one minute per row.
    aligned.timestamps[i] = static_cast<int64_t>(i + 1) * 60'000'000'000;
  }
  // One generator runs on through all symbols, so their walks differ, while the fixed seed makes
  // the whole set repeatable.
  std::mt19937_64 generator(11);
  std::normal_distribution<double> step(0.0, 0.01);
  for (size_t s = 0; s < kSymbols; ++s) {
    kx_core::testing::BarSpec spec;
    // Every symbol gets the same timestamps, so row i means the same minute in all of them.
    spec.timestamp = aligned.timestamps;
    spec.close.resize(kRows);
    double price = 100.0;
    for (double& close : spec.close) {
      price *= std::exp(step(generator));
      close = price;
    }
    // Ids run from 1 to 100, and the Inputs constructor must list the same ones.
    spec.symbol_id = static_cast<uint32_t>(s + 1);
    aligned.bars[spec.symbol_id] = kx_core::testing::make_bars(spec);
  }
  return aligned;
}

// Everything the signal phase reads, prepared before timing. The bars are built already aligned,
// so no loading or aligning step is needed.
struct Inputs {
  kx_strategy::CompiledStrategy strategy = five_signal_strategy();
  kx_core::AlignedBars aligned = universe_bars();
  std::vector<kx_core::SymbolId> symbols;
  kx_core::BacktestConfig config;
  kx_core::ExoColumns exo_columns;
  kx_core::ExoSourceBatches exo_sources;
  // Both intervals are one minute and must match the step of the grid in universe_bars().
  kx_core::RunIntervals intervals{60'000'000'000, 60'000'000'000};
  kx_core::TimeframePrep timeframes;
  kx_expr::ExprEvaluator evaluator;
  Inputs() {
    for (size_t s = 0; s < kSymbols; ++s) symbols.push_back(static_cast<uint32_t>(s + 1));
  }
};

// Built once and shared by all worker counts, so each of them measures the same work.
const Inputs& inputs() {
  static const Inputs data;
  return data;
}

void BM_SignalPhase(benchmark::State& state) {
  const Inputs& in = inputs();
  // Created before the loop, so starting the threads is not timed.
  kx_common::WorkerPool pool(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto output = pool.run([&] {
      return kx_core::run_signal_phase(in.evaluator, in.strategy, in.config, in.aligned,
                                       in.symbols, in.exo_columns, in.exo_sources, in.intervals,
                                       in.timeframes);
    });
    if (!output.ok()) {
      state.SkipWithError(output.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(output->sizing.size());
  }
  // Reports the pool's real size, since an argument of 0 does not tell how many workers were used.
  state.counters["threads"] = static_cast<double>(pool.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSymbols * kRows));
}

}  // namespace

// The work runs in a pool, so wall-clock time is what shows the gain from more workers. For
// example, 800 ms on one worker and 250 ms on four give an efficiency of 800 / (4 x 250) = 0.8.
BENCHMARK(BM_SignalPhase)
    ->Arg(1)
    ->Arg(4)
    ->Arg(0)  // every available processor
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

BENCHMARK_MAIN();

// Strategy compilation: a 50-signal strategy compiled whole, and the per-combination work of a
// sweep (resolve the kept expressions with one combination's values, compile every graph) over
// 10,000 combinations. Times are per strategy, in microseconds.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <unordered_map>

#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/model/resolve.h"
#include "kx_strategy/strategy_compiler.h"
#include "kx_strategy/validation.h"

namespace {

using kx_common::LiteralValue;
using kx_expr::DynPeriod;
using kx_expr::Expr;
using K = kx_expr::ExprKind;

// Builds a 50-signal strategy from expression trees and times its compilation as a whole, in
// parts, and as a sweep repeats it. signal() makes one tree that still names its parameters, and
// fifty_signal_strategy() joins fifty of them with a sizing expression and the parameters'
// defaults. The sweep benchmark compiles that strategy once, then starts from its raw expressions
// for each combination: resolve with the values first, compile second. The one-signal benchmarks
// and the validation benchmark time single steps of this work.
Expr column(const char* name) { return Expr::column(name); }
Expr number(double value) { return Expr::literal(LiteralValue::float64(value)); }

// Signal i: a trend filter, an oscillator band and a volatility term, with the fast window, the
// RSI period and the band width named by parameters and the slow window fixed per signal.
Expr signal(int i) {
  const Expr close = column("close");
  const Expr fast = Expr::make(K::RollingMean, {close}, {DynPeriod::named("fast")});
  // The window depends on i, running from 20 to 69 over the fifty signals, so no two signals are
  // the same tree.
  const Expr slow = Expr::make(K::Wma, {close}, {static_cast<uint64_t>(20 + i)});
  const Expr rsi = Expr::make(K::Rsi, {close}, {DynPeriod::named("rsi_period")});
  const Expr band = Expr::make(K::BollingerUpper, {close}, {20}, {kx_expr::DynFloat::named("k")});
  const Expr atr = Expr::make(K::Atr, {column("high"), column("low"), close}, {14});
  const Expr trend = Expr::make(K::Gt, {fast, slow});
  // True while the RSI is strictly between 30 and 70.
  const Expr oscillator = Expr::make(
      K::And, {Expr::make(K::Gt, {rsi, number(30.0)}), Expr::make(K::Lt, {rsi, number(70.0)})});
  // The close must pass the upper band by half an ATR: with a band of 105 and an ATR of 2, it has
  // to be above 106.
  const Expr breakout = Expr::make(
      K::Gt, {close, Expr::make(K::Add, {band, Expr::make(K::Mul, {atr, number(0.5)})})});
  // A breakout is enough by itself; the trend counts only together with the oscillator.
  return Expr::make(K::Or, {Expr::make(K::And, {trend, oscillator}), breakout});
}

kx_strategy::ParamSpec param(const char* name, LiteralValue value) {
  return kx_strategy::ParamSpec{name, std::move(value), std::nullopt, ""};
}

kx_strategy::StrategyDef fifty_signal_strategy() {
  kx_strategy::StrategyDef definition;
  definition.name = "fifty";
  for (int i = 0; i < 50; ++i) definition.signals.emplace("signal_" + std::to_string(i), signal(i));
  // The size is the inverse of NATR, so a reading of 2 gives 0.5 and a calmer market a larger
  // size. It names `fast` too, so a sweep has to resolve the sizing again along with the signals.
  definition.position_sizing = Expr::make(
      K::Div, {number(1.0), Expr::make(K::Natr, {column("high"), column("low"), column("close")},
                                       {DynPeriod::named("fast")})});
  // These keys must match the names used in signal() and in the sizing above, since named settings
  // are looked up by them.
  definition.parameters.emplace("fast", param("fast", LiteralValue::int64(10)));
  definition.parameters.emplace("rsi_period", param("rsi_period", LiteralValue::int64(14)));
  definition.parameters.emplace("k", param("k", LiteralValue::float64(2.0)));
  return definition;
}

// For setup code: an error is printed and ends the process with status 1, so the caller gets a
// usable strategy without checking.
kx_strategy::CompiledStrategy compile_or_exit(const kx_strategy::StrategyDef& definition) {
  auto compiled = kx_strategy::compile_strategy(definition);
  if (!compiled.ok()) {
    std::cerr << compiled.error().display() << "\n";
    std::exit(1);
  }
  return std::move(compiled).value();
}

void BM_CompileStrategy50Signals(benchmark::State& state) {
  const kx_strategy::StrategyDef definition = fifty_signal_strategy();
  for (auto _ : state) {
    auto compiled = kx_strategy::compile_strategy(definition);
    benchmark::DoNotOptimize(compiled);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompileStrategy50Signals)->Unit(benchmark::kMicrosecond);

// The parts of one signal's share: resolution, folding and graph building, validation.
void BM_ResolveOneSignal(benchmark::State& state) {
  // Signal 7 has a fixed slow window of 27; its other named settings are filled in from the values
  // below on every iteration.
  const Expr raw = signal(7);
  const kx_expr::ParameterValues values = {{"fast", LiteralValue::int64(10)},
                                           {"rsi_period", LiteralValue::int64(14)},
                                           {"k", LiteralValue::float64(2.0)}};
  for (auto _ : state) benchmark::DoNotOptimize(kx_expr::resolve_dynamic_periods(raw, values));
}
BENCHMARK(BM_ResolveOneSignal)->Unit(benchmark::kMicrosecond);

void BM_CompileOneSignal(benchmark::State& state) {
  // Resolved once before the loop, so that only compile_expr is timed.
  const Expr resolved =
      kx_expr::resolve_dynamic_periods(signal(7), {{"fast", LiteralValue::int64(10)}}).value();
  for (auto _ : state) benchmark::DoNotOptimize(kx_expr::compile_expr(resolved));
}
BENCHMARK(BM_CompileOneSignal)->Unit(benchmark::kMicrosecond);

void BM_Validate50Signals(benchmark::State& state) {
  // The definition is built outside the loop, leaving validation alone in the measured time.
  const kx_strategy::StrategyDef definition = fifty_signal_strategy();
  for (auto _ : state) benchmark::DoNotOptimize(kx_strategy::validate_strategy(definition));
}
BENCHMARK(BM_Validate50Signals)->Unit(benchmark::kMicrosecond);

// One combination: the defaults overlaid by the combination's values, every kept expression
// resolved with them and compiled again.
void BM_ResolveAndCompile10000Combinations(benchmark::State& state) {
  // Compiled once, untimed. The loop reads its default parameters and the raw expressions, which
  // still carry their parameter names.
  const kx_strategy::CompiledStrategy base = compile_or_exit(fifty_signal_strategy());
  constexpr int kCombinations = 10000;
  size_t nodes = 0;
  for (auto _ : state) {
    for (int combination = 0; combination < kCombinations; ++combination) {
      // A fresh copy of the defaults for each combination, so the shared base stays unchanged and
      // the three writes below replace only their own entries.
      kx_expr::ParameterValues values = base.parameters;
      // The remainder drives the fast window and the quotient the RSI period, so the 10,000 pairs
      // are all different. Combination 1234 gives fast 5 + 34 = 39, RSI period 7 + 12 = 19 and, as
      // 1234 % 7 is 2, a band width of 1.02.
      values["fast"] = LiteralValue::int64(5 + combination % 100);
      values["rsi_period"] = LiteralValue::int64(7 + combination / 100);
      values["k"] = LiteralValue::float64(1.0 + 0.01 * (combination % 7));
      std::unordered_map<std::string, kx_expr::CompiledExpr> signals;
      for (const auto& [name, raw] : *base.raw_signals) {
        auto resolved = kx_expr::resolve_dynamic_periods(raw, values);
        auto compiled = kx_expr::compile_expr(std::move(resolved).value());
        // Read before the next line moves the compiled graph into the map. The total goes to
        // DoNotOptimize at the end, so the count is not dropped as unused.
        nodes += compiled->nodes.size();
        signals.emplace(name, std::move(compiled).value());
      }
      // The sizing names `fast`, so it is resolved and compiled for each combination just like the
      // signals.
      auto sizing = kx_expr::compile_expr(
          kx_expr::resolve_dynamic_periods(*base.raw_position_sizing, values).value());
      benchmark::DoNotOptimize(sizing);
      benchmark::DoNotOptimize(signals);
    }
  }
  benchmark::DoNotOptimize(nodes);
  // One iteration covers 10,000 strategies, so an iteration of 2 s means 200 us per strategy in
  // the counter below.
  state.SetItemsProcessed(state.iterations() * kCombinations);
  // Seconds per strategy, shown with its SI prefix (us).
  state.counters["per_strategy"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kCombinations),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ResolveAndCompile10000Combinations)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

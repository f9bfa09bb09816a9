// Whole-graph evaluation over 1e6 rows: a strategy of fourteen signals sharing about fifty
// nodes, and a graph of element-wise operators alone, in nanoseconds per row per node.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "kernel_bench.h"
#include "elementwise_graph.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/evaluator/expr_evaluator.h"

namespace {

using kx_common::LiteralValue;
using kx_expr::Expr;
using K = kx_expr::ExprKind;

// Builds expression graphs and times their evaluation over the bars from kernel_bench.h.
// strategy_graph() writes the signals as trees that reuse common parts and compiles them together
// into one graph. columns() hands out the same input for every benchmark, and evaluate() is the
// shared timed loop that also reports the node count and the time per row and node. The benchmarks
// differ in the graph and evaluator they pass; the warm one evaluates once beforehand to fill its
// cache.
Expr col(const char* name) { return Expr::column(name); }
Expr num(double value) { return Expr::literal(LiteralValue::float64(value)); }
Expr op(K kind, Expr left, Expr right) { return Expr::make(kind, {left, right}); }
Expr window(K kind, Expr operand, uint64_t period) { return Expr::make(kind, {operand}, {period}); }

kx_expr::CompiledExpr strategy_graph() {
  const Expr close = col("close");
  const Expr volume = col("volume");
  const Expr fast = window(K::RollingMean, close, 10);
  const Expr slow = window(K::RollingMean, close, 50);
  // Used by six of the fourteen signals, directly or through mean_reversion, which makes it the
  // main shared part of the graph.
  const Expr trend_up = op(K::Gt, fast, slow);
  const Expr rsi = window(K::Rsi, close, 14);
  const Expr atr = Expr::make(K::Atr, {col("high"), col("low"), close}, {14});
  const Expr z = window(K::ZScore, close, 20);
  const Expr mean_reversion = op(K::And, op(K::Lt, z, num(-2.0)), trend_up);
  // Volume against its own 20-row mean: 1,600 over a mean of 1,000 is 1.6 and counts as a spike,
  // 1,400 does not.
  const Expr volume_spike =
      op(K::Gt, op(K::Div, volume, window(K::RollingMean, volume, 20)), num(1.5));
  const Expr momentum = window(K::PctChange, close, 10);
  // The keys name the outputs. Among them, fresh_trend holds only on rows where trend_up is true
  // and was not true one row earlier, and size is ten times the absolute momentum during an
  // uptrend (0.03 gives 0.3) and 0 otherwise.
  std::map<std::string, Expr> signals = {
      {"trend_up", trend_up},
      {"oversold", op(K::Lt, rsi, num(30.0))},
      {"breakout", op(K::Gt, close, op(K::Add, slow, op(K::Mul, atr, num(2.0))))},
      {"mean_reversion", mean_reversion},
      {"ema_gap", op(K::Div,
                     op(K::Sub, Expr::make(K::EwmMean, {close}, {}, {12.0}),
                        Expr::make(K::EwmMean, {close}, {}, {26.0})),
                     close)},
      {"volume_spike", volume_spike},
      {"range", op(K::Div, op(K::Sub, col("high"), col("low")), close)},
      {"entry", op(K::Or, op(K::And, trend_up, volume_spike), mean_reversion)},
      {"exit", op(K::Or, op(K::Gt, rsi, num(70.0)), Expr::make(K::Not, {trend_up}))},
      {"squeeze", op(K::Lt, Expr::make(K::BollingerWidth, {close}, {20}, {2.0}), num(0.02))},
      {"macd_up", op(K::Gt, Expr::make(K::MacdHist, {close}, {12, 26, 9}), num(0.0))},
      {"stoch_low",
       op(K::Lt, Expr::make(K::StochK, {col("high"), col("low"), close}, {14}), num(20.0))},
      {"fresh_trend",
       op(K::And, trend_up, Expr::make(K::Not, {window(K::Lag, trend_up, 1)}))},
      {"size", Expr::make(K::IfElse, {trend_up,
                                      op(K::Mul, Expr::function("abs", {momentum}), num(10.0)),
                                      num(0.0)})},
  };
  return *kx_expr::compile_named_exprs(signals);
}

const kx_expr::InputColumns& columns() {
  // Initialized on the first call and returned by reference afterwards, so the priming evaluation
  // and the timed ones of the warm benchmark see the same columns.
  static const kx_expr::InputColumns data = [] {
    const auto& bars = velmora_bench::bars();
    return kx_expr::InputColumns{
        {"high", bars.high}, {"low", bars.low}, {"close", bars.close}, {"volume", bars.volume}};
  }();
  return data;
}

// The caller owns the graph and the evaluator, and one evaluator serves all iterations; whatever
// cache it holds therefore lives across them.
void evaluate(benchmark::State& state, const kx_expr::CompiledExpr& compiled,
              const kx_expr::ExprEvaluator& evaluator) {
  for (auto _ : state) {
    auto outputs = evaluator.evaluate(compiled, columns(), {});
    // Leaves before the counters are set, so a failed evaluation reports its error and no timing
    // per node.
    if (!outputs.ok()) {
      state.SkipWithError(outputs.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(outputs->size());
  }
  // Taken from the compiled graph, not from the trees, so the time is divided by the nodes the
  // graph really has. With 1,000,000 rows and 50 nodes, an iteration of 100 ms gives 0.1 /
  // 50,000,000 = 2 ns.
  const double nodes = static_cast<double>(compiled.nodes.size());
  state.counters["nodes"] = nodes;
  // Time per (row x node), reported in seconds with an SI prefix (n = nanoseconds).
  state.counters["per_row_node"] = benchmark::Counter(
      static_cast<double>(velmora_bench::kRows) * nodes,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_StrategyGraph(benchmark::State& state) {
  evaluate(state, strategy_graph(), kx_expr::ExprEvaluator());
}

// The same graph evaluated again over the same columns with a warm shared cache, as every task
// of a sweep after the first does.
void BM_StrategyGraphWarmCache(benchmark::State& state) {
  // Kept in a variable because the priming call and the timed loop must be given the same graph.
  const auto compiled = strategy_graph();
  // The cache is new for this call of the benchmark, so it holds only what the evaluation on the
  // next line puts there.
  const auto evaluator = kx_expr::ExprEvaluator::with_handle(kx_expr::new_eval_cache());
  (void)evaluator.evaluate(compiled, columns(), {});
  evaluate(state, compiled, evaluator);
}

void BM_ElementwiseGraph(benchmark::State& state) {
  // Uses the graph shared with the numpy comparison, with a default evaluator as in
  // BM_StrategyGraph.
  evaluate(state, velmora_bench::elementwise_graph(), kx_expr::ExprEvaluator());
}

BENCHMARK(BM_StrategyGraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StrategyGraphWarmCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ElementwiseGraph)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A scan of three states (the cascaded exponential means of Tema) over 1e6 rows, next to the
// built-in Tema kernel that computes the same column; and a one-state exponential mean next to
// EwmMean. Both sides are whole evaluations of a compiled graph; time is reported per row.
#include <benchmark/benchmark.h>

#include <string>

#include "kernel_bench.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/evaluator/expr_evaluator.h"

namespace {

using kx_common::LiteralValue;
using kx_expr::Expr;
using K = kx_expr::ExprKind;

constexpr uint64_t kPeriod = 10;

Expr num(double value) { return Expr::literal(LiteralValue::float64(value)); }
Expr op(K kind, Expr left, Expr right) { return Expr::make(kind, {left, right}); }

// alpha * input + (1 - alpha) * previous state
Expr smooth(Expr input, const std::string& state) {
  const double alpha = 2.0 / (static_cast<double>(kPeriod) + 1.0);
  return op(K::Add, op(K::Mul, num(alpha), input),
            op(K::Mul, num(1.0 - alpha), Expr::scan_prev(state)));
}

Expr scan_tema() {
  kx_expr::ScanBody body;
  body.state_names = {"e1", "e2", "e3"};
  body.init_exprs = {Expr::column("close"), Expr::column("close"), Expr::column("close")};
  body.update_names = {"e1", "e2", "e3", "tema"};
  body.update_exprs = {
      smooth(Expr::column("close"), "e1"), smooth(Expr::scan_var("e1"), "e2"),
      smooth(Expr::scan_var("e2"), "e3"),
      op(K::Add,
         op(K::Sub, op(K::Mul, Expr::scan_var("e1"), num(3.0)),
            op(K::Mul, Expr::scan_var("e2"), num(3.0))),
         Expr::scan_var("e3"))};
  body.output = "tema";
  return Expr::scan(std::move(body));
}

Expr scan_ema() {
  kx_expr::ScanBody body;
  body.state_names = {"e"};
  body.init_exprs = {Expr::column("close")};
  body.update_names = {"e"};
  body.update_exprs = {smooth(Expr::column("close"), "e")};
  body.output = "e";
  return Expr::scan(std::move(body));
}

void evaluate(benchmark::State& state, const Expr& expr) {
  const kx_expr::CompiledExpr compiled = *kx_expr::compile_expr(expr);
  const kx_expr::InputColumns columns = {{"close", velmora_bench::bars().close}};
  const kx_expr::ExprEvaluator evaluator;
  for (auto _ : state) {
    auto outputs = evaluator.evaluate(compiled, columns, {});
    if (!outputs.ok()) {
      state.SkipWithError(outputs.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(outputs->size());
  }
  // Time per row, reported in seconds with an SI prefix (n = nanoseconds).
  state.counters["per_row"] =
      benchmark::Counter(static_cast<double>(velmora_bench::kRows),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ScanTema(benchmark::State& state) { evaluate(state, scan_tema()); }
void BM_BuiltInTema(benchmark::State& state) {
  evaluate(state, Expr::make(K::Tema, {Expr::column("close")}, {kPeriod}));
}
void BM_ScanEma(benchmark::State& state) { evaluate(state, scan_ema()); }
void BM_BuiltInEwmMean(benchmark::State& state) {
  evaluate(state, Expr::make(K::EwmMean, {Expr::column("close")}, {},
                             {static_cast<double>(kPeriod)}));
}

BENCHMARK(BM_ScanTema)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltInTema)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanEma)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuiltInEwmMean)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

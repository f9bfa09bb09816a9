// Costs of the expression tree on the road of a parameter sweep: reading a strategy's
// expression, copying it, asking whether it has named settings, resolving it with one
// combination's values, and the walks of validation.
#include <benchmark/benchmark.h>

#include <set>
#include <string>

#include "kx_expr/model/expr.h"
#include "kx_expr/model/expr_json.h"
#include "kx_expr/model/references.h"
#include "kx_expr/model/resolve.h"
#include "kx_expr/model/type_inference.h"

namespace {

using kx_expr::DynFloat;
using kx_expr::DynPeriod;
using kx_expr::Expr;
using kx_expr::ExprKind;
using kx_expr::LiteralValue;

// A signal of `terms` indicator comparisons joined by And, about 9 nodes per term; the first
// term's moving averages take their windows from the parameters fast and slow.
Expr signal(int terms) {
  const Expr close = Expr::column("close"), high = Expr::column("high"), low = Expr::column("low");
  // Replaced by the first term in the loop; with zero terms this default expression is what the
  // caller gets.
  Expr out;
  for (int i = 0; i < terms; ++i) {
    // Only term 0 names its windows. Later terms have fixed ones, such as 13 and 33 for term 3, so
    // in a ten-term tree nine terms have nothing to resolve.
    const DynPeriod fast = i == 0 ? DynPeriod::named("fast") : DynPeriod(10 + i);
    const DynPeriod slow = i == 0 ? DynPeriod::named("slow") : DynPeriod(30 + i);
    const Expr cross =
        Expr::make(ExprKind::Gt, {Expr::make(ExprKind::RollingMean, {close}, {fast}),
                                  Expr::make(ExprKind::RollingMean, {close}, {slow})});
    const Expr band =
        Expr::make(ExprKind::Lt, {Expr::make(ExprKind::Atr, {high, low, close}, {14}),
                                  Expr::make(ExprKind::BollingerWidth, {close}, {20}, {2.0})});
    const Expr term = Expr::make(ExprKind::And, {cross, band});
    // Joins to the left: three terms become And(And(t0, t1), t2). The tree gets one level deeper
    // with each term, and term 0 with the named windows ends up at the bottom.
    out = i == 0 ? term : Expr::make(ExprKind::And, {out, term});
  }
  return out;
}

// Writes the JSON text of the tree that signal() builds for the same number of terms. The two must
// be changed together, or BM_ReadJson would measure another expression than the remaining
// benchmarks.
std::string signal_json(int terms) {
  std::string out;
  const std::string c = R"({"Column": "close"})";
  for (int i = 0; i < terms; ++i) {
    // The quotes inside the string matter: a quoted word in the window's place is a parameter
    // name, a bare number a fixed window.
    const std::string fast = i == 0 ? "\"fast\"" : std::to_string(10 + i);
    const std::string slow = i == 0 ? "\"slow\"" : std::to_string(30 + i);
    const std::string term =
        R"({"And": [{"Gt": [{"RollingMean": [)" + c + ", " + fast + R"(]}, {"RollingMean": [)" +
        c + ", " + slow + R"(]}]}, {"Lt": [{"Atr": [{"Column": "high"}, {"Column": "low"}, )" +
        c + R"(, 14]}, {"BollingerWidth": [)" + c + R"(, 20, 2.0]}]}]})";
    // Wraps what has been written so far as the left operand, giving the same left-leaning shape
    // as signal().
    out = i == 0 ? term : R"({"And": [)" + out + ", " + term + "]}";
  }
  return out;
}

// What a resolution that shares nothing costs: one new node for every node.
Expr deep_copy(const Expr& expr) {
  // Starts from a copy of the node, which keeps its kind and settings, then replaces each operand
  // by its own deep copy. A node without operands ends the recursion, so the call depth equals the
  // height of the tree.
  kx_expr::ExprNode node = expr.node();
  for (size_t i = 0; i < expr.operands().size(); ++i) {
    node.set_operand(i, deep_copy(expr.operand(i)));
  }
  return Expr::from_node(std::move(node));
}

// One value is an integer and the other a float, although both fill window lengths, so resolving
// the first term handles both literal types.
const kx_expr::ParameterValues kValues = {{"fast", LiteralValue::int64(12)},
                                          {"slow", LiteralValue::float64(40.0)}};

void BM_ReadJson(benchmark::State& state) {
  const std::string text = signal_json(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kx_expr::parse_json_expr(text));
  // Text length times iterations, which reports parsing speed in bytes per second and makes the
  // one-term and ten-term runs comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Copy(benchmark::State& state) {
  const Expr tree = signal(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // The copy is destroyed at the end of each pass, so its release is timed together with its
    // creation.
    Expr copy = tree;
    benchmark::DoNotOptimize(copy);
  }
}

void BM_HasDynamicParams(benchmark::State& state) {
  const Expr tree = signal(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(kx_expr::has_dynamic_params(tree));
}

void BM_Resolve(benchmark::State& state) {
  const Expr tree = signal(static_cast<int>(state.range(0)));
  // The tree keeps its names from pass to pass, as the result is a separate value, so every
  // iteration resolves the same input. BM_DeepCopy on the same tree gives the cost to compare
  // with.
  for (auto _ : state) benchmark::DoNotOptimize(kx_expr::resolve_dynamic_periods(tree, kValues));
}

void BM_DeepCopy(benchmark::State& state) {
  const Expr tree = signal(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(deep_copy(tree));
}

void BM_InferType(benchmark::State& state) {
  const Expr tree = signal(static_cast<int>(state.range(0)));
  // The tree still names fast and slow, so the parameter values are passed along with it.
  for (auto _ : state) benchmark::DoNotOptimize(kx_expr::infer_expr_type_entry(tree, kValues));
}

void BM_CollectColumns(benchmark::State& state) {
  const Expr tree = signal(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A new set for each pass, so every iteration inserts from empty; it ends up with close, high
    // and low, however many terms the tree has.
    std::set<std::string> columns;
    kx_expr::collect_column_refs(tree, columns);
    benchmark::DoNotOptimize(columns);
  }
}

// The argument is the number of terms; running 1 and 10 shows how the cost grows with the size of
// the expression.
BENCHMARK(BM_ReadJson)->Arg(1)->Arg(10);
BENCHMARK(BM_Copy)->Arg(10);
BENCHMARK(BM_HasDynamicParams)->Arg(10);
BENCHMARK(BM_Resolve)->Arg(1)->Arg(10);
BENCHMARK(BM_DeepCopy)->Arg(1)->Arg(10);
BENCHMARK(BM_InferType)->Arg(1)->Arg(10);
BENCHMARK(BM_CollectColumns)->Arg(10);

}  // namespace

BENCHMARK_MAIN();

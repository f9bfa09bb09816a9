// The graph of 22 arithmetic, comparison and logic nodes shared by the evaluator benchmark and
// the comparison with numpy (bench/compare_peers.py writes the same expressions).
#pragma once

#include <map>
#include <string>

#include "kx_common/literal_value.h"
#include "kx_expr/compiler/graph_compiler.h"

namespace velmora_bench {

// Arithmetic, comparisons and logic only: the operators whose cost is the frame's own.
inline kx_expr::CompiledExpr elementwise_graph() {
  using kx_expr::Expr;
  using K = kx_expr::ExprKind;
  const auto num = [](double value) {
    return Expr::literal(kx_common::LiteralValue::float64(value));
  };
  const auto op = [](K kind, Expr left, Expr right) { return Expr::make(kind, {left, right}); };
  const Expr close = Expr::column("close");
  const Expr high = Expr::column("high");
  const Expr low = Expr::column("low");
  const Expr mid = op(K::Div, op(K::Add, high, low), num(2.0));
  const Expr spread = op(K::Sub, high, low);
  const Expr above = op(K::Gt, close, mid);
  const Expr wide = op(K::Gt, op(K::Div, spread, close), num(0.004));
  std::map<std::string, Expr> signals = {
      {"mid", mid},
      {"score", op(K::Mul, op(K::Sub, close, mid), op(K::Div, num(1.0), spread))},
      {"long", op(K::And, above, wide)},
      {"short", op(K::And, Expr::make(K::Not, {above}), wide)},
      {"flat", op(K::Or, op(K::Eq, close, mid), op(K::Lt, spread, num(0.0)))},
  };
  return *kx_expr::compile_named_exprs(signals);
}

}  // namespace velmora_bench

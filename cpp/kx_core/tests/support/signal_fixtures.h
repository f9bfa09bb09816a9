/*
 * Supplies inputs for signal tests: strategies compiled from small expression trees, a fixed set
 * of aligned bars, and two evaluators that share the SignalEvaluator interface. The expression
 * helpers feed strategy_of, which compiles each signal and the sizing expression. Outputs are read
 * back with values_of and checked with same_values, which accepts NaN where NaN is expected.
 */
#pragma once

// Strategies built from expressions and a three-symbol universe, for the signal phase's tests.

#include <arrow/api.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kx_core/pipeline/aligned_data.h"
#include "kx_core/tests/support/bar_fixtures.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/evaluator/expr_evaluator.h"
#include "kx_expr/model/expr.h"
#include "kx_strategy/compiled_strategy.h"

namespace kx_core::testing {

using kx_expr::Expr;
using Kind = kx_expr::ExprKind;

inline Expr col(const std::string& name) { return Expr::column(name); }
inline Expr lit(double value) { return Expr::literal(kx_common::LiteralValue::float64(value)); }
inline Expr binary(Kind kind, Expr left, Expr right) { return Expr::make(kind, {left, right}); }
inline Expr unary(Kind kind, Expr operand) { return Expr::make(kind, {operand}); }

inline kx_expr::CompiledExpr compiled(Expr expr) {
  auto result = kx_expr::compile_expr(std::move(expr));
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // good result. EXPECT does not stop the test, hence the empty expression returned below.
  EXPECT_TRUE(result.ok()) << result.error().display();
  return result.ok() ? *result : kx_expr::CompiledExpr{};
}

inline kx_strategy::CompiledStrategy strategy_of(
    const std::vector<std::pair<std::string, Expr>>& signals, Expr sizing) {
  kx_strategy::CompiledStrategy strategy;
  strategy.name = "test";
  for (const auto& [name, expr] : signals) strategy.signals.emplace(name, compiled(expr));
  strategy.position_sizing = compiled(std::move(sizing));
  return strategy;
}

// Symbols 3, 7 and 9 on one grid of four minute bars; symbol 7's last close is NaN.
struct Universe {
  AlignedBars aligned;
  std::vector<SymbolId> symbols;
};

// The static local is built once and lives until the program ends, so the returned reference stays
// valid.
inline const std::vector<int64_t>& minute_grid() {
  static const std::vector<int64_t> grid = {60'000'000'000, 120'000'000'000, 180'000'000'000,
                                            240'000'000'000};
  return grid;
}

inline Universe three_symbols() {
  Universe universe;
  universe.aligned.timestamps = minute_grid();
  // The ids have gaps, so an id mistaken for a position shows up: symbol 7 sits at index 1 of
  // `symbols`.
  const std::vector<std::pair<SymbolId, std::vector<double>>> closes = {
      {3, {10.0, 20.0, 30.0, 40.0}},
      {7, {11.0, 19.0, 31.0, NAN}},
      {9, {12.0, 18.0, 29.0, 41.0}},
  };
  for (const auto& [symbol, close] : closes) {
    BarSpec spec;
    spec.timestamp = minute_grid();
    spec.close = close;
    spec.symbol_id = symbol;
    universe.aligned.bars[symbol] = make_bars(spec);
    universe.symbols.push_back(symbol);
  }
  return universe;
}

// Needs a Float64 array. Validity is not consulted, so a null slot yields whatever its value
// buffer holds; raw_values already allows for a slice's offset.
inline std::vector<double> values_of(const arrow::Array& array) {
  const auto& doubles = static_cast<const arrow::DoubleArray&>(array);
  return {doubles.raw_values(), doubles.raw_values() + doubles.length()};
}

// Equal element by element, NaN matching NaN.
inline ::testing::AssertionResult same_values(const std::vector<double>& actual,
                                              const std::vector<double>& expected) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << "length " << actual.size() << ", expected " << expected.size();
  }
  for (size_t i = 0; i < actual.size(); ++i) {
    if (std::isnan(actual[i]) && std::isnan(expected[i])) continue;
    // A NaN on one side only is a difference: comparing it with anything is false.
    const bool one_nan = std::isnan(actual[i]) || std::isnan(expected[i]);
    // The tolerance is absolute: 0.1 + 0.2 matches 0.3, while 1.0 and 1.00000000001 differ. Equal
    // infinities pass, because their difference is NaN and the comparison is then false.
    if (one_nan || std::fabs(actual[i] - expected[i]) > 1e-12) {
      return ::testing::AssertionFailure()
             << "row " << i << ": " << actual[i] << ", expected " << expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// The standard evaluator, counting its calls.
class CountingEvaluator final : public kx_expr::SignalEvaluator {
 public:
  kx_common::Result<kx_expr::OutputColumns> evaluate(
      const kx_expr::CompiledExpr& compiled, const kx_expr::InputColumns& columns,
      const kx_expr::ParameterValues& params) const override {
    // Counted before delegating, so evaluations that return an error are included.
    calls.fetch_add(1);
    return inner_.evaluate(compiled, columns, params);
  }
  // Mutable because evaluate is const, and atomic so that calls from several threads are not lost.
  mutable std::atomic<int> calls{0};

 private:
  kx_expr::ExprEvaluator inner_;
};

// Every evaluation yields no outputs at all.
class EmptyEvaluator final : public kx_expr::SignalEvaluator {
 public:
  kx_common::Result<kx_expr::OutputColumns> evaluate(
      const kx_expr::CompiledExpr&, const kx_expr::InputColumns&,
      const kx_expr::ParameterValues&) const override {
    // This is a successful result with nothing in it, not an error, so a caller gets past its
    // error check and meets the absent outputs.
    return kx_expr::OutputColumns{};
  }
};

}  // namespace kx_core::testing

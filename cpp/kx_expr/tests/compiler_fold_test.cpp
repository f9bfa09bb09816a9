/*
 * Builds small expression trees by hand, folds them, and compares the result with the tree
 * expected. Structural equality shows what a fold produced, while same_node shows whether the
 * input node itself came back, which matters because unchanged trees must not be rebuilt. NaN
 * results go through is_float_nan_literal, and describe turns a folded tree into text when a check
 * fails. Beside fold_constants, the last test calls the per-operator folds directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kx_expr/compiler/fold_constants.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/tests/eq_fold_cases.h"
#include "kx_expr/tests/expr_test_support.h"

namespace kx_expr {
namespace {

using namespace kx_expr::testing;
using K = ExprKind;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A readable form of a resolved tree for failure messages: its compiled graph.
std::string describe(const Expr& expr) {
  // Compilation can throw on some trees, such as a scan_prev outside its scan, so the exception
  // text becomes the description and the failure message still appears. Compiling also folds, so a
  // tree wrongly left as 1 + 2 would be printed here as the literal 3.0.
  try {
    auto compiled = compile_expr(expr);
    return compiled.ok() ? render_compiled_expr(compiled.value()) : compiled.error().display();
  } catch (const std::exception& error) {
    return std::string("<") + error.what() + ">";
  }
}

bool is_float_nan_literal(const Expr& expr) {
  // The two kind checks must come first, since as_float64 is meant for a Float64 literal. A
  // literal of the separate NaN kind, as nan_lit makes, is rejected: folding has to yield a
  // Float64.
  return expr.kind() == K::Literal && expr.literal().kind() == LiteralValue::Kind::Float64 &&
         std::isnan(expr.literal().as_float64());
}

// One folding rule: `label` names the case when the comparison fails.
struct FoldCase {
  const char* label;
  Expr input;
  Expr expected;
};

TEST(ConstantFolding, RulesByVariant) {
  const Expr x = col("x");
  const Expr y = col("y");
  // Arithmetic gives Float64 even from two integers, and works from the leaves up: in the cascade
  // 1 + 2 becomes 3.0, then 3.0 + 3 becomes 6.0. A decided if-else gives way to its branch when
  // that is x + 0 against a dropped 7, or 2 * 3 against a dropped null. With column y as the
  // dropped branch the node stays, though its condition and its other branch are still folded.
  const std::vector<FoldCase> cases = {
      {"int plus int is a float", binary(K::Add, int_lit(2), int_lit(3)), float_lit(5.0)},
      {"mixed product", binary(K::Mul, int_lit(4), float_lit(0.5)), float_lit(2.0)},
      {"left minus right", binary(K::Sub, int_lit(2), float_lit(5.0)), float_lit(-3.0)},
      {"left over right", binary(K::Div, float_lit(1.0), int_lit(4)), float_lit(0.25)},
      {"cascade", binary(K::Add, binary(K::Add, int_lit(1), int_lit(2)), int_lit(3)),
       float_lit(6.0)},
      {"greater", binary(K::Gt, int_lit(2), float_lit(1.5)), bool_lit(true)},
      {"less", binary(K::Lt, int_lit(2), float_lit(1.5)), bool_lit(false)},
      {"NaN is never greater", binary(K::Gt, nan_lit(), int_lit(1)), bool_lit(false)},
      {"NaN is never less", binary(K::Lt, nan_lit(), int_lit(1)), bool_lit(false)},
      {"negated comparison", unary(K::Not, binary(K::Gt, int_lit(2), int_lit(1))), bool_lit(false)},
      {"and", binary(K::And, bool_lit(true), bool_lit(false)), bool_lit(false)},
      {"or", binary(K::Or, bool_lit(false), bool_lit(true)), bool_lit(true)},
      {"not", unary(K::Not, bool_lit(false)), bool_lit(true)},
      {"decided if-else takes then",
       Expr::make(K::IfElse,
                  {binary(K::Lt, int_lit(1), int_lit(2)), binary(K::Add, x, int_lit(0)),
                   int_lit(7)}),
       binary(K::Add, x, int_lit(0))},
      {"decided if-else takes else",
       Expr::make(K::IfElse,
                  {bool_lit(false), null_lit(), binary(K::Mul, int_lit(2), int_lit(3))}),
       float_lit(6.0)},
      {"a decided if-else whose dropped branch is a column stays, folded",
       Expr::make(K::IfElse, {binary(K::Lt, int_lit(1), int_lit(2)),
                              binary(K::Add, int_lit(1), int_lit(1)), y}),
       Expr::make(K::IfElse, {bool_lit(true), float_lit(2.0), y})},
      {"lag of zero removed", Expr::make(K::Lag, {binary(K::Add, int_lit(1), int_lit(1))}, {0}),
       float_lit(2.0)},
      {"lead of zero removed", Expr::make(K::Lead, {x}, {0}), x},
      {"operands of every variant",
       Expr::make(K::RollingMean, {binary(K::Add, int_lit(1), int_lit(2))}, {5}),
       Expr::make(K::RollingMean, {float_lit(3.0)}, {5})},
      {"indicator operands in order",
       Expr::make(K::BollingerUpper, {binary(K::Sub, int_lit(5), int_lit(1))}, {20}, {2.0}),
       Expr::make(K::BollingerUpper, {float_lit(4.0)}, {20}, {2.0})},
      {"symbol reference operand", Expr::symbol_ref("ETH", unary(K::Not, bool_lit(true))),
       Expr::symbol_ref("ETH", bool_lit(false))},
      {"function arguments",
       Expr::function("max", {x, binary(K::Add, int_lit(1), int_lit(1)), unary(K::Not, y)}),
       Expr::function("max", {x, float_lit(2.0), unary(K::Not, y)})},
  };
  for (const FoldCase& c : cases) {
    const Expr folded = fold_constants(c.input);
    EXPECT_EQ(folded, c.expected) << c.label << ": got " << describe(folded);
  }
}

// Folding departs from IEEE division here: 1 / 0 and -3.0 / -0.0 would both be infinite, yet any
// zero divisor, of either sign, has to give NaN.
TEST(ConstantFolding, DivisionByZeroAndNaNGiveFloatNaN) {
  const std::vector<Expr> inputs = {
      binary(K::Div, int_lit(1), int_lit(0)), binary(K::Div, float_lit(-3.0), float_lit(-0.0)),
      binary(K::Div, int_lit(0), int_lit(0)), binary(K::Div, int_lit(1), nan_lit()),
      binary(K::Add, nan_lit(), int_lit(1)),  binary(K::Mul, float_lit(kNaN), float_lit(0.0)),
  };
  for (const Expr& input : inputs) {
    const Expr folded = fold_constants(input);
    EXPECT_TRUE(is_float_nan_literal(folded)) << describe(folded);
  }
}

TEST(ConstantFolding, WhatCannotBeDecidedIsKept) {
  const Expr x = col("x");
  // Booleans, nulls and text are not taken as numbers, nor numbers as conditions. One known side
  // is not enough either: `false and x` and `true or x` stay whole, and so does x * 0, which is
  // NaN rather than 0 where x is NaN. A named period has no value yet that could be found to be
  // zero.
  const std::vector<Expr> unchanged = {
      binary(K::Add, bool_lit(true), int_lit(1)),
      binary(K::Add, null_lit(), int_lit(1)),
      binary(K::Sub, text_lit("a"), int_lit(1)),
      binary(K::Gt, null_lit(), int_lit(1)),
      binary(K::And, bool_lit(true), x),
      binary(K::And, bool_lit(false), x),
      binary(K::Or, bool_lit(true), x),
      binary(K::And, int_lit(1), bool_lit(true)),
      binary(K::Mul, x, int_lit(0)),
      binary(K::Add, x, int_lit(0)),
      unary(K::Not, int_lit(0)),
      Expr::make(K::IfElse, {int_lit(1), x, col("y")}),
      // A decided condition, but the chosen branch is a column (any type) or an integer.
      Expr::make(K::IfElse, {bool_lit(true), x, float_lit(1.0)}),
      Expr::make(K::IfElse, {bool_lit(false), float_lit(1.0), int_lit(5)}),
      Expr::make(K::Lag, {x}, {1}),
      Expr::make(K::Lag, {x}, {named_period("n")}),
      Expr::make(K::Lead, {x}, {named_period("n")}),
      param("p"),
      binary(K::Add, param("p"), int_lit(1)),
  };
  // Equality alone would also accept an equal copy, so the node check is the stricter of the two.
  for (const Expr& input : unchanged) {
    const Expr folded = fold_constants(input);
    EXPECT_EQ(folded, input) << describe(folded);
    // Nothing changed, so nothing was rebuilt.
    EXPECT_TRUE(folded.same_node(input)) << describe(folded);
  }
}

// Only the path down to a change is new: 2 * 3 becomes 6.0, so the subtraction above it is
// rebuilt, while the Rsi operand is carried over as the same node.
TEST(ConstantFolding, RebuildsOnlyWhatChanged) {
  const Expr kept = Expr::make(K::Rsi, {col("close")}, {14});
  const Expr input = binary(K::Sub, kept, binary(K::Mul, int_lit(2), int_lit(3)));
  const Expr folded = fold_constants(input);
  EXPECT_EQ(folded, binary(K::Sub, kept, float_lit(6.0)));
  EXPECT_TRUE(folded.operand(0).same_node(kept));
}

// Both expression lists of a scan are folded: the initial 1 + 1 becomes 2.0 and the 2 * 3 inside
// the update becomes 6.0. The addition around it stays, because scan_prev has no constant value.
TEST(ConstantFolding, ScanExpressionsFoldWithNamesKept) {
  ScanBody body;
  body.state_names = {"s"};
  body.init_exprs = {binary(K::Add, int_lit(1), int_lit(1))};
  body.update_names = {"s"};
  body.update_exprs = {
      binary(K::Add, Expr::scan_prev("s"), binary(K::Mul, int_lit(2), int_lit(3)))};
  body.output = "s";
  const Expr folded = fold_constants(Expr::scan(body));

  ScanBody expected = body;
  expected.init_exprs = {float_lit(2.0)};
  expected.update_exprs = {binary(K::Add, Expr::scan_prev("s"), float_lit(6.0))};
  // Asserted rather than expected, so that scan() is not read from a node of another kind.
  ASSERT_EQ(folded.kind(), K::Scan);
  EXPECT_EQ(folded.scan(), expected);
}

TEST(ConstantFolding, EqualityAgreesWithEvaluation) {
  for (const EqFoldCase& c : eq_fold_cases()) {
    const Expr input = binary(K::Eq, Expr::literal(c.left), Expr::literal(c.right));
    const Expr folded = fold_constants(input);
    // A case without a folded value is a pair that folding must leave alone, so the very same node
    // has to come back.
    if (c.folded.has_value()) {
      EXPECT_EQ(folded, bool_lit(*c.folded)) << c.label << ": got " << describe(folded);
    } else {
      EXPECT_TRUE(folded.same_node(input)) << c.label << ": got " << describe(folded);
    }
  }
  // Operands are folded before the pair is compared.
  EXPECT_EQ(fold_constants(binary(K::Eq, binary(K::Add, int_lit(1), int_lit(1)), int_lit(2))),
            bool_lit(true));
  EXPECT_EQ(fold_constants(binary(K::Eq, col("x"), int_lit(2))),
            binary(K::Eq, col("x"), int_lit(2)));
}

// These functions take operands that are not folded yet: fold_sub turns 1 + 1 into 2.0 and then
// gives 2.0 - 3 = -1.0. When the operator can't be decided they return it over the folded
// operands, as in x * 4.0, and fold_or(false, x) is not shortened to x.
TEST(ConstantFolding, NamedOperatorFolds) {
  EXPECT_EQ(fold_add(int_lit(2), int_lit(3)), float_lit(5.0));
  EXPECT_EQ(fold_sub(binary(K::Add, int_lit(1), int_lit(1)), int_lit(3)), float_lit(-1.0));
  EXPECT_EQ(fold_mul(col("x"), binary(K::Mul, int_lit(2), int_lit(2))),
            binary(K::Mul, col("x"), float_lit(4.0)));
  EXPECT_TRUE(is_float_nan_literal(fold_div(int_lit(5), float_lit(-0.0))));
  EXPECT_EQ(fold_gt(float_lit(1.0), int_lit(1)), bool_lit(false));
  EXPECT_EQ(fold_lt(int_lit(-1), int_lit(1)), bool_lit(true));
  EXPECT_EQ(fold_and(unary(K::Not, bool_lit(false)), bool_lit(true)), bool_lit(true));
  EXPECT_EQ(fold_or(bool_lit(false), col("x")), binary(K::Or, bool_lit(false), col("x")));
}

}  // namespace
}  // namespace kx_expr

/*
 * Checks that folding constants while compiling leaves the outcome of an expression unchanged.
 * Each test evaluates the graph from compile_expr beside one that still holds the operator, either
 * laid out by hand or kept from folding by a column condition. same_outcome then compares the two
 * and counts equal refusals as agreement. Both graphs run on the same input columns, so a folded
 * literal has to fill as many rows as the operator's own result.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_test_support.h"
#include "kx_expr/compiler/fold_constants.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/evaluator/expr_evaluator.h"
#include "kx_expr/tests/eq_fold_cases.h"
#include "kx_expr/tests/expr_test_support.h"

namespace kx_expr {
namespace {

using kx_common::LiteralValue;
using kx_common::render_literal;
using namespace kx_expr::testing;
using kx_expr::testing::kNaN;
using K = ExprKind;

// Both evaluations fail with one text, or both give arrays of one type and equal rows.
::testing::AssertionResult same_outcome(const kx_common::Result<OutputColumns>& folded,
                                        const kx_common::Result<OutputColumns>& unfolded) {
  // A side that succeeded gets the text "a value", so one success beside one refusal compares
  // unequal and the message still shows both. Two refusals agree only when their displayed texts
  // are identical.
  if (!folded.ok() || !unfolded.ok()) {
    const std::string a = folded.ok() ? "a value" : folded.error().display();
    const std::string b = unfolded.ok() ? "a value" : unfolded.error().display();
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "folded: " << a << "\nunfolded: " << b;
  }
  const arrow::Array& a = *folded->at("output");
  const arrow::Array& b = *unfolded->at("output");
  // Arrow compares the type as well as the rows, so int64 2 against float64 2.0 is a mismatch.
  // Without nans_equal, rows that are NaN on both sides would count as different.
  if (a.Equals(b, arrow::EqualOptions::Defaults().nans_equal(true))) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "folded: " << a.ToString() << "\nunfolded: "
                                       << b.ToString();
}

// The operator over two literal nodes, as the compiler would lay it out without folding.
CompiledExpr unfolded_graph(NodeOp op, const LiteralValue& left, const LiteralValue& right) {
  CompiledExpr compiled;
  // A node's position is its index: the literals are 0 and 1, and the operator is 2 and reads {0,
  // 1}. Left must stay first, since Sub and Div depend on the order.
  compiled.nodes = {{node::Literal{left}, {}}, {node::Literal{right}, {}}, {std::move(op), {0, 1}}};
  compiled.output_indices = {2};
  compiled.output_names = {"output"};
  return compiled;
}

// Literal pairs do not read close; it sets the length to three rows, so a folded literal has to be
// broadcast like any other. The static is built once and handed out by reference.
const InputColumns& three_rows() {
  static const InputColumns columns = {{"close", f64_values({1.0, 2.0, 3.0})}};
  return columns;
}

TEST(EvalFolding, EqualityFoldsAgreeWithEvaluation) {
  const ExprEvaluator evaluator;
  for (const EqFoldCase& c : eq_fold_cases()) {
    SCOPED_TRACE(c.label);
    auto compiled = compile_expr(binary(K::Eq, Expr::literal(c.left), Expr::literal(c.right)));
    ASSERT_TRUE(compiled.ok());
    const auto folded = evaluator.evaluate(*compiled, three_rows(), {});
    const auto unfolded =
        evaluator.evaluate(unfolded_graph(node::Eq{}, c.left, c.right), three_rows(), {});
    EXPECT_TRUE(same_outcome(folded, unfolded));
    // Agreement alone would pass if folding and evaluation were wrong in the same way. Where the
    // case states its folded value, evaluation must give it in each of the three rows; otherwise
    // only agreement is checked.
    if (c.folded) {
      ASSERT_TRUE(unfolded.ok());
      EXPECT_TRUE(bool_result(unfolded->at("output"), {*c.folded, *c.folded, *c.folded}));
    }
  }
}

// Every folding operator on every pair of literal kinds: folding never changes what evaluation
// gives, refusals included.
TEST(EvalFolding, EveryBinaryFoldAgreesWithEvaluation) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // (1 << 53) + 1 is 9007199254740993, which a double cannot hold and rounds to 9007199254740992.
  // If only one of folding and evaluation went through doubles, this literal could expose the
  // difference.
  const std::vector<LiteralValue> literals = {
      LiteralValue::null(),          LiteralValue::nan(),          LiteralValue::boolean(true),
      LiteralValue::boolean(false),  LiteralValue::int64(0),       LiteralValue::int64(-3),
      LiteralValue::int64((int64_t{1} << 53) + 1), LiteralValue::float64(0.0),
      LiteralValue::float64(-0.0),   LiteralValue::float64(2.5),   LiteralValue::float64(nan),
      LiteralValue::utf8("a"),       LiteralValue::utf8("")};
  // Each pair must name one operator twice, as the kind to compile and as the node to lay out by
  // hand. Nine operators over 13 by 13 literals make 1521 comparisons.
  const std::vector<std::pair<K, NodeOp>> operators = {
      {K::Add, node::Add{}}, {K::Sub, node::Sub{}}, {K::Mul, node::Mul{}},
      {K::Div, node::Div{}}, {K::Gt, node::Gt{}},   {K::Lt, node::Lt{}},
      {K::Eq, node::Eq{}},   {K::And, node::And{}}, {K::Or, node::Or{}}};
  const ExprEvaluator evaluator;
  for (const auto& [kind, op] : operators) {
    for (const LiteralValue& left : literals) {
      for (const LiteralValue& right : literals) {
        SCOPED_TRACE(std::string(expr_kind_name(kind)) + " " + render_literal(left) + " " +
                     render_literal(right));
        auto compiled = compile_expr(binary(kind, Expr::literal(left), Expr::literal(right)));
        ASSERT_TRUE(compiled.ok());
        EXPECT_TRUE(same_outcome(evaluator.evaluate(*compiled, three_rows(), {}),
                                 evaluator.evaluate(unfolded_graph(op, left, right), three_rows(),
                                                    {})));
      }
    }
  }
}

TEST(EvalFolding, UnaryAndConditionalFoldsAgreeWithEvaluation) {
  const ExprEvaluator evaluator;
  const std::vector<LiteralValue> conditions = {LiteralValue::boolean(true),
                                                LiteralValue::boolean(false),
                                                LiteralValue::null(), LiteralValue::int64(1)};
  for (const LiteralValue& condition : conditions) {
    SCOPED_TRACE(render_literal(condition));
    auto folded = compile_expr(unary(K::Not, Expr::literal(condition)));
    ASSERT_TRUE(folded.ok());
    CompiledExpr negation;
    negation.nodes = {{node::Literal{condition}, {}}, {node::Not{}, {0}}};
    negation.output_indices = {1};
    negation.output_names = {"output"};
    EXPECT_TRUE(same_outcome(evaluator.evaluate(*folded, three_rows(), {}),
                             evaluator.evaluate(negation, three_rows(), {})));

    // The branches differ in their values, so taking the wrong one shows: true picks close, which
    // is 1.0, 2.0, 3.0, and false picks -1.0 in each row.
    auto choice = compile_expr(Expr::make(K::IfElse, {Expr::literal(condition), col("close"),
                                                      float_lit(-1.0)}));
    ASSERT_TRUE(choice.ok());
    CompiledExpr unfolded_choice;
    unfolded_choice.nodes = {{node::Literal{condition}, {}},
                             {node::Column{"close"}, {}},
                             {node::Literal{LiteralValue::float64(-1.0)}, {}},
                             {node::IfElse{}, {0, 1, 2}}};
    unfolded_choice.output_indices = {3};
    unfolded_choice.output_names = {"output"};
    EXPECT_TRUE(same_outcome(evaluator.evaluate(*choice, three_rows(), {}),
                             evaluator.evaluate(unfolded_choice, three_rows(), {})));
  }
}

// A decided IfElse against the same IfElse whose condition is a column of that one value, which
// nothing folds: the two must evaluate alike, refusals included, also where the fold is taken.
TEST(EvalFolding, DecidedIfElseFoldsAgreeWithEvaluation) {
  const InputColumns columns = {{"close", f64_values({1.0, 2.0, 3.0})},
                                {"flag", boolean({true, false, true})},
                                {"count", int64s({4, 5, 6})},
                                {"always", boolean({true, true, true})},
                                {"never", boolean({false, false, false})}};
  struct Case {
    std::string label;
    bool condition;
    Expr when_true, when_false;
    // Whether fold_constants must replace the IfElse with something else; false means the node has
    // to stay.
    bool folds;
  };
  // The IfElse has to stay where removing it could change the outcome: dropping the branch that
  // reads "absent", for example, would also drop the refusal of that unknown column. In the last
  // case the failing branch is the chosen one, so both graphs still refuse and the fold may
  // happen.
  const std::vector<Case> cases = {
      {"an integer literal is not taken", true, int_lit(5), col("close"), false},
      {"a boolean column is not taken", true, col("flag"), col("close"), false},
      {"a boolean column is not dropped", false, col("close"), col("flag"), false},
      {"an integer column is not taken", true, col("count"), col("close"), false},
      {"a missing column is not dropped", true, binary(K::Add, col("close"), int_lit(1)),
       col("absent"), false},
      {"a text literal is not dropped", false, text_lit("x"), float_lit(1.0), false},
      {"arithmetic over a dropped integer", true, binary(K::Add, col("close"), int_lit(1)),
       int_lit(0), true},
      {"a float literal over a dropped integer", false, int_lit(5), float_lit(1.5), true},
      {"a null literal over a dropped float", true, null_lit(), float_lit(1.5), true},
      {"a failing chosen branch fails alike", true, binary(K::Add, col("absent"), int_lit(1)),
       nan_lit(), true},
  };
  const ExprEvaluator evaluator;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Expr decided =
        Expr::make(K::IfElse, {bool_lit(c.condition), c.when_true, c.when_false});
    // Checked apart from the outcomes, because two graphs that both kept their IfElse would agree
    // without any fold having been tested.
    EXPECT_EQ(fold_constants(decided).kind() != K::IfElse, c.folds);
    // The column holds the same boolean in each of the three rows, but its values are known only
    // at evaluation, so the compiler cannot decide the branch.
    const Expr by_column =
        Expr::make(K::IfElse, {col(c.condition ? "always" : "never"), c.when_true, c.when_false});
    auto folded = compile_expr(decided);
    auto unfolded = compile_expr(by_column);
    ASSERT_TRUE(folded.ok() && unfolded.ok());
    EXPECT_TRUE(same_outcome(evaluator.evaluate(*folded, columns, {}),
                             evaluator.evaluate(*unfolded, columns, {})));
  }
}

}  // namespace
}  // namespace kx_expr

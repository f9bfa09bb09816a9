// Element-wise operators evaluated with a literal operand taken as a number give what they give
// over a column of the literal's copies: values, nulls and refusals alike.
#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "eval_test_support.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/evaluator/arithmetic.h"
#include "kx_expr/evaluator/comparison.h"
#include "kx_expr/evaluator/expr_evaluator.h"
#include "kx_expr/evaluator/if_else.h"
#include "kx_expr/evaluator/literal_broadcast.h"

namespace kx_expr {
namespace {

using kx_common::LiteralValue;
using namespace kx_expr::testing;
using K = ExprKind;
using kx_expr::testing::kInf;
using kx_expr::testing::kNaN;

// Calls the kernel that takes two full columns, as the reference for the compiled evaluation.
// Equality is the default branch, so a kind outside the seven tested would silently be evaluated
// as Eq.
OperatorResult over_columns(K kind, InputArrays in) {
  switch (kind) {
    case K::Add:
      return eval_add(in);
    case K::Sub:
      return eval_sub(in);
    case K::Mul:
      return eval_mul(in);
    case K::Div:
      return eval_div(in);
    case K::Gt:
      return eval_gt(in);
    case K::Lt:
      return eval_lt(in);
    default:
      return eval_eq(in);
  }
}

TEST(ScalarOperand, EveryOperatorOnEitherSideEqualsTheBroadcastColumn) {
  // Eleven rows, with nulls at 1 and 10, so the second null falls beyond the first eight validity
  // bits.
  const auto x = f64({1.5, null, -0.0, 0.0, kNaN, kInf, -2.0, 3.0, 4.0, 5.0, null});
  // An integer column whose values include 0, 2 and 3: a zero divisor when the literal comes
  // first, and a match for the literals 2.0 and 3 in the equality runs.
  const auto counts = int64s({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // The literals include both zeros, a NaN, an infinity and one integer, so each operator also
  // meets a literal whose type differs from that of one of the two columns.
  const std::vector<LiteralValue> literals = {
      LiteralValue::float64(2.0), LiteralValue::float64(0.0), LiteralValue::float64(-0.0),
      LiteralValue::nan(),        LiteralValue::int64(3),     LiteralValue::float64(kInf)};
  const std::vector<K> kinds = {K::Add, K::Sub, K::Mul, K::Div, K::Gt, K::Lt, K::Eq};
  for (const std::shared_ptr<arrow::Array>& column : Arrays{x, counts}) {
    const InputColumns columns = {{"x", column}};
    for (size_t which = 0; which < literals.size(); ++which) {
      const LiteralValue& literal = literals[which];
      // The reference needs as many copies as the column has rows, since its kernels work on two
      // columns of one length.
      const auto broadcast = broadcast_literal(literal, column->length());
      ASSERT_TRUE(broadcast.ok());
      for (K kind : kinds) {
        // The side matters for the operators that don't commute: 1.5 - 2.0 is -0.5, but 2.0 - 1.5
        // is 0.5. An operand taken as a number must keep its place.
        for (bool literal_first : {false, true}) {
          SCOPED_TRACE("literal " + std::to_string(which) +
                       (literal_first ? " first, kind " : " second, kind ") +
                       std::to_string(static_cast<int>(kind)) + " over " +
                       column->type()->ToString());
          const Expr operand = Expr::literal(literal);
          const Expr expr = literal_first ? Expr::make(kind, {operand, Expr::column("x")})
                                          : Expr::make(kind, {Expr::column("x"), operand});
          auto compiled = compile_named_exprs(std::map<std::string, Expr>{{"out", expr}});
          ASSERT_TRUE(compiled.ok()) << compiled.error().display();
          auto outputs = ExprEvaluator().evaluate(*compiled, columns, {});
          ASSERT_TRUE(outputs.ok()) << outputs.error().display();
          // The order must mirror the one in expr, or Sub, Div, Gt and Lt would be compared with
          // their reverse.
          const Arrays in = literal_first ? Arrays{*broadcast, column} : Arrays{column, *broadcast};
          auto expected = over_columns(kind, in);
          ASSERT_TRUE(expected.ok());
          EXPECT_TRUE(same_array(*outputs->at("out"), **expected));
        }
      }
    }
  }
}

// A choice between two literals, over conditions with and without nulls, read at an offset or
// not, gives what the choice between columns of their copies gives; a condition that is not
// Boolean is refused as before.
TEST(ScalarOperand, ChoiceBetweenTwoLiteralsEqualsTheBroadcastColumns) {
  // In turn: nulls at rows 1 and 4; no nulls; five rows read from offset 1, which are false, null,
  // true, true, false; and a float column, which is refused.
  const Arrays conditions = {boolean({true, null, false, true, null}),
                             boolean({false, true, true, false, true}),
                             boolean({true, false, null, true, true, false})->Slice(1),
                             f64({1.0, 2.0})};
  // NaN against -0.0 shows whether a branch value is copied unchanged, sign included. The last
  // pair mixes an integer with a float branch.
  const std::vector<std::pair<LiteralValue, LiteralValue>> branches = {
      {LiteralValue::float64(1.0), LiteralValue::float64(0.0)},
      {LiteralValue::nan(), LiteralValue::float64(-0.0)},
      {LiteralValue::int64(3), LiteralValue::float64(kInf)}};
  for (size_t which = 0; which < conditions.size(); ++which) {
    const std::shared_ptr<arrow::Array>& condition = conditions[which];
    for (const auto& [yes, no] : branches) {
      SCOPED_TRACE("condition " + std::to_string(which));
      const Expr expr = Expr::make(K::IfElse, {Expr::column("c"), Expr::literal(yes),
                                               Expr::literal(no)});
      auto compiled = compile_named_exprs(std::map<std::string, Expr>{{"out", expr}});
      ASSERT_TRUE(compiled.ok()) << compiled.error().display();
      auto outputs = ExprEvaluator().evaluate(*compiled, {{"c", condition}}, {});
      auto expected = eval_if_else({condition, *broadcast_literal(yes, condition->length()),
                                    *broadcast_literal(no, condition->length())});
      // Both ways must agree on success before either result is opened. For the float condition
      // both fail, so the messages are compared and the loop moves on, as there is no array to
      // read.
      ASSERT_EQ(outputs.ok(), expected.ok());
      if (!expected.ok()) {
        EXPECT_EQ(outputs.error().display(), expected.error().display());
        continue;
      }
      EXPECT_TRUE(same_array(*outputs->at("out"), **expected));
    }
  }
}

// A literal read by a node that needs a column, or given as an output, becomes one; an operand
// of a type the operators refuse is refused as before.
TEST(ScalarOperand, OtherReadersGetAColumnAndRefusalsStay) {
  const auto x = f64({1.0, 2.0, 3.0, 4.0});
  const Expr two = Expr::literal(LiteralValue::float64(2.0));
  const Expr gt = Expr::make(K::Gt, {Expr::column("x"), two});
  // Three uses of one literal: as an output by itself, as a branch of a choice whose other branch
  // is a column, and inside an addition whose result feeds a rolling window.
  auto compiled = compile_named_exprs(std::map<std::string, Expr>{
      {"two", two},
      {"picked", Expr::make(K::IfElse, {gt, Expr::column("x"), two})},
      {"mean", Expr::make(K::RollingMean, {Expr::make(K::Add, {two, Expr::column("x")})}, {2})}});
  ASSERT_TRUE(compiled.ok()) << compiled.error().display();
  auto outputs = ExprEvaluator().evaluate(*compiled, {{"x", x}}, {});
  ASSERT_TRUE(outputs.ok()) << outputs.error().display();
  // The literal reads no column, yet its output has four rows, the row count of the input frame.
  EXPECT_TRUE(float_result(outputs->at("two"), {2.0, 2.0, 2.0, 2.0}));
  // The comparison is strict: 1 and 2 are not above 2 and give the literal, while 3 and 4 pass
  // through.
  EXPECT_TRUE(float_result(outputs->at("picked"), {2.0, 2.0, 3.0, 4.0}));
  // The sums are 3, 4, 5, 6. Row 0 has no full window of two and gives NaN; then (3 + 4) / 2 =
  // 3.5, and so on.
  EXPECT_TRUE(float_result(outputs->at("mean"), {kNaN, 3.5, 4.5, 5.5}));

  auto text = compile_named_exprs(
      std::map<std::string, Expr>{{"bad", Expr::make(K::Add, {Expr::column("s"), two})}});
  // Compiling succeeds because the expression names its column without a type; the text is found
  // only when the columns are supplied.
  ASSERT_TRUE(text.ok());
  const auto refused = ExprEvaluator().evaluate(*text, {{"s", utf8({"a", "b"})}}, {});
  ASSERT_FALSE(refused.ok());
  // The expected message is taken from the addition over two columns, so this check holds the two
  // ways together without fixing the wording.
  EXPECT_EQ(refused.error().display(),
            eval_add(Arrays{utf8({"a", "b"}), *broadcast_literal(LiteralValue::float64(2.0), 2)})
                .error()
                .display());
}

}  // namespace
}  // namespace kx_expr

// Chains of element-wise operators computed together, block by block, give what the operators
// give one node at a time over whole columns: the same bits, nulls and bitmaps.
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "eval_test_support.h"
#include "kx_common/literal_value.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/evaluator/expr_evaluator.h"

namespace kx_expr {
namespace {

using kx_common::LiteralValue;
using namespace kx_expr::testing;
using K = ExprKind;
using kx_expr::testing::kInf;
using kx_expr::testing::kNaN;

// Every node by its own kernel over whole columns, literals broadcast: the plain evaluation.
OutputColumns node_by_node(const CompiledExpr& compiled, const InputColumns& columns) {
  const ExprEvaluator evaluator;
  // The row count comes from the first column, so there must be at least one column and they must
  // share one length.
  const int64_t length = columns.begin()->second->length();
  std::vector<std::shared_ptr<arrow::Array>> slots;
  // Each result is appended at its node's own index, which lets node.inputs index slots directly.
  // This needs every node to come after the nodes it reads.
  for (const CompiledNode& node : compiled.nodes) {
    Arrays inputs;
    for (const uint64_t input : node.inputs) inputs.push_back(slots[input]);
    auto result = eval_node_op(evaluator, node.op, inputs, columns, {}, length);
    // A non-fatal check, since the fatal ASSERT form can't be used in a function that returns a
    // value.
    EXPECT_TRUE(result.ok()) << result.error().display();
    slots.push_back(*result);
  }
  OutputColumns outputs;
  // output_names and output_indices run in parallel: entry k names an output and gives the node
  // whose result it is. Two names may share one node.
  for (size_t k = 0; k < compiled.output_names.size(); ++k) {
    outputs[compiled.output_names[k]] = slots[compiled.output_indices[k]];
  }
  return outputs;
}

// Arithmetic, comparisons and logic around a lag, so the chain is cut and picked up again, and
// some steps are read both before and after the cut.
CompiledExpr mixed_graph() {
  const auto num = [](double value) { return Expr::literal(LiteralValue::float64(value)); };
  const auto op = [](K kind, Expr left, Expr right) { return Expr::make(kind, {left, right}); };
  const Expr a = Expr::column("a");
  const Expr b = Expr::column("b");
  const Expr c = Expr::column("c");
  const Expr flag = Expr::column("flag");
  // Shared by several outputs: mid is an output itself and also feeds score, flat and, through
  // above, long and short. Its value must survive until the last of them has read it.
  const Expr mid = op(K::Div, op(K::Add, a, b), num(2.0));
  const Expr spread = op(K::Sub, a, b);
  const Expr above = op(K::Gt, c, mid);
  const Expr wide = op(K::Gt, op(K::Div, spread, c), num(0.004));
  // A row of the lag needs the product from the row before, so it can't be had from the current
  // row's operands alone. after_lag adds the same product, unlagged, to the lagged one, while
  // lag_cut joins the lag with wide, which doesn't depend on it.
  const Expr lagged = Expr::make(K::Lag, {op(K::Mul, spread, c)}, {1});
  std::map<std::string, Expr> signals = {
      {"mid", mid},
      {"score", op(K::Mul, op(K::Sub, c, mid), op(K::Div, num(1.0), spread))},
      {"ratio", op(K::Div, a, b)},
      {"long", op(K::And, above, wide)},
      {"short", op(K::And, Expr::make(K::Not, {above}), wide)},
      {"flat", op(K::Or, op(K::Eq, c, mid), op(K::Lt, spread, num(0.0)))},
      {"flagged", op(K::Or, flag, op(K::Lt, num(1.0), a))},
      {"after_lag", op(K::Sub, op(K::Add, lagged, op(K::Mul, spread, c)),
                       Expr::literal(LiteralValue::int64(3)))},
      {"lag_cut", op(K::And, op(K::Gt, lagged, num(0.0)), wide)},
  };
  return *compile_named_exprs(signals);
}

// Edge values in a cycle of a length prime to 8, so each lands on every bit position.
std::vector<double> edge_values(int64_t length, int shift) {
  // Seventeen values: both zeros, NaN, both infinities, numbers near the overflow limit and the
  // smallest subnormal, mixed with ordinary ones. Sums of large values overflow, as 1e308 + 1e308
  // does.
  static const std::vector<double> edges = {
      1.5,     -2.25, 0.0,    -0.0, kNaN, kInf, -kInf, 1e308, -1e308,
      5e-324,  2.0,   100.25, 3.0,  -1.0, 0.5,  7.0,   1e-300};
  std::vector<double> values(static_cast<size_t>(length));
  for (int64_t row = 0; row < length; ++row) {
    // Steps of 7 through 17 entries visit each entry once in 17 rows, as the two share no factor.
    // With shift 0 the rows start at entries 0, 7, 14 and 4, that is 1.5, 1e308, 0.5 and NaN.
    values[row] = edges[static_cast<size_t>(row * 7 + shift) % edges.size()];
  }
  return values;
}

// True on rows 0, 3, 6 and so on, without nulls. A period of 3 doesn't divide 8, so neighbouring
// bytes of the packed bits differ.
std::shared_ptr<arrow::Array> flags(int64_t length) {
  std::vector<std::optional<bool>> cells;
  for (int64_t row = 0; row < length; ++row) cells.push_back(row % 3 == 0);
  return boolean(cells);
}

// One input shape for the comparison. The name serves the failure trace only; columns is called
// with length and must return columns of exactly that many rows.
struct Frame {
  const char* name;
  int64_t length;
  // Turns the plain columns of `length` rows into the frame's columns.
  std::function<InputColumns(int64_t)> columns;
};

// Different shifts make the columns meet in unlike values: row 0 holds 1.5 in a, -0.0 in b and
// 100.25 in c.
InputColumns plain_columns(int64_t length) {
  return {{"a", f64_values(edge_values(length, 0))},
          {"b", f64_values(edge_values(length, 3))},
          {"c", f64_values(edge_values(length, 11))},
          {"flag", flags(length)}};
}

TEST(FusedElementwise, EqualsTheOperatorsNodeByNode) {
  // The plain lengths cover no rows, one row, and both sides of 8 and 1024, where a byte of packed
  // bits or a run of rows is just short, just full or just exceeded; 3001 leaves a partial run
  // after several full ones.
  const std::vector<Frame> frames = {
      {"plain", 0, plain_columns},
      {"plain", 1, plain_columns},
      {"plain", 7, plain_columns},
      {"plain", 8, plain_columns},
      {"plain", 1023, plain_columns},
      {"plain", 1024, plain_columns},
      {"plain", 1025, plain_columns},
      {"plain", 3001, plain_columns},
      {"a column with nulls", 1500,
       [](int64_t length) {
         InputColumns columns = plain_columns(length);
         std::vector<Cell> cells;
         for (double value : edge_values(length, 5)) cells.push_back(value);
         // The single null is at row 1024, so the first 1024 rows of b hold none and the null
         // shows up only further in.
         cells[1024] = null;
         columns["b"] = f64(cells);
         return columns;
       }},
      {"sliced columns", 1030,
       [](int64_t length) {
         // Sixteen spare rows leave enough behind either offset; Arrow would otherwise shorten the
         // slice to what remains.
         InputColumns columns = plain_columns(length + 16);
         // The flags start at bit 8, a whole byte in, while the float columns start at element 3.
         // Code that ignored an array's offset would read the wrong rows.
         for (auto& [name, column] : columns) column = column->Slice(name == "flag" ? 8 : 3, length);
         return columns;
       }},
      {"flags off a byte edge", 1030,
       [](int64_t length) {
         InputColumns columns = plain_columns(length);
         // Offset 5 puts the first flag in the middle of a byte, so its bits can't be taken over
         // byte by byte without shifting.
         columns["flag"] = flags(length + 5)->Slice(5, length);
         return columns;
       }},
      {"whole-number column", 1030,
       [](int64_t length) {
         InputColumns columns = plain_columns(length);
         std::vector<std::optional<int64_t>> cells;
         // The values cycle through -2, -1, 0, 1, 2, which gives integer operands beside floats
         // and a zero divisor in every fifth row.
         for (int64_t row = 0; row < length; ++row) cells.push_back(row % 5 - 2);
         columns["c"] = int64_cells(cells);
         return columns;
       }},
  };
  const CompiledExpr compiled = mixed_graph();
  const ExprEvaluator evaluator;
  for (const Frame& frame : frames) {
    SCOPED_TRACE(std::string(frame.name) + ", " + std::to_string(frame.length) + " rows");
    const InputColumns columns = frame.columns(frame.length);
    const auto fused = evaluator.evaluate(compiled, columns, {});
    ASSERT_TRUE(fused.ok()) << fused.error().display();
    const OutputColumns expected = node_by_node(compiled, columns);
    // The loop below walks the expected names only, so the sizes must agree first or an extra
    // output would pass unnoticed.
    ASSERT_EQ(fused->size(), expected.size());
    for (const auto& [name, array] : expected) {
      SCOPED_TRACE(name);
      const arrow::Array& actual = *fused->at(name);
      EXPECT_TRUE(same_array(actual, *array));
      // Arrow may leave the validity bitmap out when there are no nulls, so equal cells don't
      // imply that both arrays carry one. Its presence is compared on its own.
      EXPECT_EQ(has_validity_bitmap(actual), has_validity_bitmap(*array));
      EXPECT_TRUE(actual.ValidateFull().ok());
    }
  }
}

TEST(FusedElementwise, RefusalsStayTheOperatorsOwn) {
  const auto op = [](K kind, Expr left, Expr right) { return Expr::make(kind, {left, right}); };
  const Expr a = Expr::column("a");
  const Expr flag = Expr::column("flag");
  const InputColumns columns = plain_columns(40);
  const ExprEvaluator evaluator;
  // A Boolean operand of arithmetic and a number beside logic are refused as without the batch.
  for (const Expr& expr : {op(K::Add, op(K::Gt, a, a), a), op(K::And, flag, a)}) {
    // Compilation is expected to accept both expressions; the type mismatch comes out only when
    // they are evaluated.
    const auto compiled_or = compile_named_exprs(std::map<std::string, Expr>{{"out", expr}});
    ASSERT_TRUE(compiled_or.ok());
    const CompiledExpr& compiled = *compiled_or;
    const auto result = evaluator.evaluate(compiled, columns, {});
    ASSERT_FALSE(result.ok());
    const ExprEvaluator plain;
    Arrays slots;
    std::string expected;
    // Runs the nodes singly up to the first refusal and keeps its text. In the first expression
    // the comparison succeeds and its Boolean result is stored, then the addition refuses it; in
    // the second the And refuses the float column.
    for (const CompiledNode& node : compiled.nodes) {
      Arrays inputs;
      for (const uint64_t input : node.inputs) inputs.push_back(slots[input]);
      auto one = eval_node_op(plain, node.op, inputs, columns, {}, 40);
      if (!one.ok()) {
        expected = one.error().display();
        break;
      }
      slots.push_back(*one);
    }
    EXPECT_EQ(result.error().display(), expected);
  }
}

}  // namespace
}  // namespace kx_expr

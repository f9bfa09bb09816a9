/*
 * Pins the exact text of operations, scan programs, nodes and whole graphs, and the agreement
 * between the NodeOp variant and ExprKind. The renderings nest: a graph contains its nodes, a node
 * its operation, and a Scan operation its complete program. A change to a small piece, such as the
 * format of a float, therefore shows up in the larger texts too. The program built by
 * running_sum_scan is shared by the program, graph and equality tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "kx_expr/compiler/compiled_expr.h"
#include "kx_expr/compiler/compiled_scan.h"
#include "kx_expr/compiler/node_op.h"

namespace kx_expr {
namespace {

using kx_common::LiteralValue;

// Uses one number both as a position in the variant and as an ExprKind value, so it fails if
// either order changes without the other. The name is read from the type, with no need to
// construct the operation.
template <size_t Index>
void expect_name_matches_expr_kind() {
  using Op = std::variant_alternative_t<Index, NodeOp>;
  EXPECT_EQ(Op::kName, expr_kind_name(static_cast<ExprKind>(Index)));
}

// The fold over the comma operator runs the check once for each index in the sequence.
template <size_t... Index>
void expect_names_match_expr_kinds(std::index_sequence<Index...>) {
  (expect_name_matches_expr_kind<Index>(), ...);
}

TEST(NodeOpRendering, VariantIndicesAndNamesFollowTheExpressionKinds) {
  // Covers kNodeOpCount alternatives; a count larger than the variant would not compile, because
  // variant_alternative_t rejects the index.
  expect_names_match_expr_kinds(std::make_index_sequence<kNodeOpCount>());
  const NodeOp op = node::RollingMedian{.window = 3};
  EXPECT_EQ(node_op_kind(op), ExprKind::RollingMedian);
  EXPECT_EQ(node_op_name(op), "RollingMedian");
}

TEST(NodeOpRendering, LiteralPayloads) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Whole floats keep ".0", which tells Float64(2.0) from Int64(2), and the sign of negative zero
  // survives. Small values change to exponent form between 0.0001 and 1e-5. Large ones change at
  // 1e16: the double just below it is still written out as 9999999999999998.0. The null and NaN
  // literals have payloads of their own, so LiteralValue::nan() and a Float64 holding NaN render
  // differently.
  const struct {
    LiteralValue value;
    const char* text;
  } cases[] = {
      {LiteralValue::null(), "Literal(Null)"},
      {LiteralValue::nan(), "Literal(NaN)"},
      {LiteralValue::float64(nan), "Literal(Float64(NaN))"},
      {LiteralValue::boolean(true), "Literal(Bool(true))"},
      {LiteralValue::int64(2), "Literal(Int64(2))"},
      {LiteralValue::int64(-3), "Literal(Int64(-3))"},
      {LiteralValue::float64(2.0), "Literal(Float64(2.0))"},
      {LiteralValue::float64(2.5), "Literal(Float64(2.5))"},
      {LiteralValue::float64(0.0), "Literal(Float64(0.0))"},
      {LiteralValue::float64(-0.0), "Literal(Float64(-0.0))"},
      {LiteralValue::float64(0.02), "Literal(Float64(0.02))"},
      {LiteralValue::float64(1e-5), "Literal(Float64(1e-5))"},
      {LiteralValue::float64(0.0001), "Literal(Float64(0.0001))"},
      {LiteralValue::float64(1.5e-7), "Literal(Float64(1.5e-7))"},
      {LiteralValue::float64(1e16), "Literal(Float64(1e16))"},
      {LiteralValue::float64(std::nextafter(1e16, 0.0)), "Literal(Float64(9999999999999998.0))"},
      {LiteralValue::float64(2.5e20), "Literal(Float64(2.5e20))"},
      {LiteralValue::float64(inf), "Literal(Float64(inf))"},
      {LiteralValue::float64(-inf), "Literal(Float64(-inf))"},
      {LiteralValue::utf8("x"), "Literal(Utf8(\"x\"))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_node_op(node::Literal{c.value}), c.text);
  }
}

TEST(NodeOpRendering, NamesAreQuotedWithEscapes) {
  EXPECT_EQ(render_node_op(node::Column{"close"}), "Column(\"close\")");
  // Both the quote and the backslash inside the name gain a backslash, so the closing quote stays
  // unambiguous.
  EXPECT_EQ(render_node_op(node::Column{"a\"b\\c"}), "Column(\"a\\\"b\\\\c\")");
  // The length is given because the name ends in a zero character, at which a plain C string would
  // stop. The eight characters are four letters, each followed by one that needs an escape.
  EXPECT_EQ(render_node_op(node::Column{std::string("t\tr\rn\nz\0", 8)}),
            "Column(\"t\\tr\\rn\\nz\\0\")");
  // A control character without a short escape is written as its hexadecimal code in braces.
  EXPECT_EQ(render_node_op(node::Column{"\x01"}), "Column(\"\\u{1}\")");
  EXPECT_EQ(render_node_op(node::Parameter{"fast"}), "Parameter(\"fast\")");
  // Column and Parameter put their name in parentheses, whereas SymbolRef and Function name the
  // field in braces.
  EXPECT_EQ(render_node_op(node::SymbolRef{"BTC\"USD"}), "SymbolRef { symbol: \"BTC\\\"USD\" }");
  EXPECT_EQ(render_node_op(node::Function{"abs"}), "Function { name: \"abs\" }");
}

TEST(NodeOpRendering, SettingsInDeclaredOrder) {
  // Operations without settings render as the bare name. Integer settings are plain digits, while
  // float settings keep ".0", as in period: 14 against span: 10.0. The largest uint64_t guards
  // against a signed conversion, which would print -1.
  const struct {
    NodeOp op;
    const char* text;
  } cases[] = {
      {node::Add{}, "Add"},
      {node::CumSum{}, "CumSum"},
      {node::TrueRange{}, "TrueRange"},
      {node::Hour{}, "Hour"},
      {node::Lag{.periods = 5}, "Lag { periods: 5 }"},
      {node::RollingMean{.window = 20}, "RollingMean { window: 20 }"},
      {node::EwmMean{.span = 10.0}, "EwmMean { span: 10.0 }"},
      {node::Rsi{.period = 14}, "Rsi { period: 14 }"},
      {node::Macd{.fast = 12, .slow = 26}, "Macd { fast: 12, slow: 26 }"},
      {node::MacdHist{.fast = 12, .slow = 26, .signal = 9},
       "MacdHist { fast: 12, slow: 26, signal: 9 }"},
      {node::BollingerUpper{.window = 20, .num_std = 2.0},
       "BollingerUpper { window: 20, num_std: 2.0 }"},
      {node::SuperTrend{.period = 10, .multiplier = 3.0},
       "SuperTrend { period: 10, multiplier: 3.0 }"},
      {node::ParabolicSar{.af_step = 0.02, .af_max = 0.2},
       "ParabolicSar { af_step: 0.02, af_max: 0.2 }"},
      {node::Lag{.periods = std::numeric_limits<uint64_t>::max()},
       "Lag { periods: 18446744073709551615 }"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_node_op(c.op), c.text);
}

// The worked register program of a running sum: s = s + close.
CompiledScan running_sum_scan() {
  CompiledScan scan;
  scan.num_states = 1;
  // Node 0 gives the state its initial value and node 1 supplies the column, so a Scan node
  // holding this program takes the inputs 0 and 1.
  scan.init_node_indices = {0};
  scan.data_column_names = {"close"};
  scan.data_node_indices = {1};
  // Each instruction writes the register of its own position: register 0 gets the previous s,
  // register 1 gets close, and register 2 their sum. That is why the result is register 2 and
  // three registers are needed.
  scan.instructions = {scan_op::LoadPrev{0}, scan_op::LoadData{0}, scan_op::Add{0, 1}};
  scan.step_result_registers = {2};
  // Each pair is a step and a state: the result of step 0, held in register 2, goes back to state
  // 0.
  scan.state_writeback = {{0, 0}};
  scan.output_register = 2;
  scan.num_registers = 3;
  return scan;
}

TEST(ScanRendering, InstructionsAndProgram) {
  EXPECT_EQ(render_scan_op(scan_op::Literal{1.0}), "Literal(1.0)");
  EXPECT_EQ(render_scan_op(scan_op::Literal{-1e-7}), "Literal(-1e-7)");
  EXPECT_EQ(render_scan_op(scan_op::LoadData{0}), "LoadData(0)");
  EXPECT_EQ(render_scan_op(scan_op::LoadParam{1}), "LoadParam(1)");
  EXPECT_EQ(render_scan_op(scan_op::LoadPrev{2}), "LoadPrev(2)");
  EXPECT_EQ(render_scan_op(scan_op::LoadVar{4}), "LoadVar(4)");
  EXPECT_EQ(render_scan_op(scan_op::Neg{3}), "Neg(3)");
  EXPECT_EQ(render_scan_op(scan_op::Sqrt{3}), "Sqrt(3)");
  EXPECT_EQ(render_scan_op(scan_op::Not{7}), "Not(7)");
  EXPECT_EQ(render_scan_op(scan_op::Max{2, 5}), "Max(2, 5)");
  EXPECT_EQ(render_scan_op(scan_op::Or{0, 1}), "Or(0, 1)");
  // With three operands the fields are named, unlike the one- and two-operand instructions above.
  EXPECT_EQ(render_scan_op(scan_op::IfElse{4, 5, 6}),
            "IfElse { cond: 4, then_val: 5, else_val: 6 }");

  EXPECT_EQ(render_compiled_scan(running_sum_scan()),
            "CompiledScan { num_states: 1, init_node_indices: [0], data_column_names: "
            "[\"close\"], data_node_indices: [1], param_names: [], instructions: [LoadPrev(0), "
            "LoadData(0), Add(0, 1)], step_result_registers: [2], state_writeback: [(0, 0)], "
            "output_register: 2, num_registers: 3 }");

  // Only the parameter names are set, so this also pins how a default program renders: empty lists
  // as [] and the counters as 0.
  CompiledScan empty;
  empty.param_names = {"a", "b"};
  EXPECT_EQ(render_compiled_scan(empty),
            "CompiledScan { num_states: 0, init_node_indices: [], data_column_names: [], "
            "data_node_indices: [], param_names: [\"a\", \"b\"], instructions: [], "
            "step_result_registers: [], state_writeback: [], output_register: 0, "
            "num_registers: 0 }");
}

TEST(GraphRendering, NodesGraphsAndScanNodes) {
  EXPECT_EQ(render_compiled_node(CompiledNode{node::Add{}, {0, 1}}),
            "CompiledNode { op: Add, inputs: [0, 1] }");

  // The literal and the column are added in this order so that they become nodes 0 and 1, the
  // indices that the shared program names as its init and data nodes.
  CompiledExpr graph;
  graph.nodes.push_back(CompiledNode{node::Literal{LiteralValue::int64(0)}, {}});
  graph.nodes.push_back(CompiledNode{node::Column{"close"}, {}});
  graph.nodes.push_back(
      CompiledNode{node::Scan{std::make_shared<const CompiledScan>(running_sum_scan())}, {0, 1}});
  graph.output_indices = {2};
  graph.output_names = {"output"};
  // The program is held through a shared pointer, yet its contents are rendered in place, not an
  // address.
  EXPECT_EQ(render_compiled_expr(graph),
            "CompiledExpr { nodes: [CompiledNode { op: Literal(Int64(0)), inputs: [] }, "
            "CompiledNode { op: Column(\"close\"), inputs: [] }, CompiledNode { op: "
            "Scan(CompiledScan { num_states: 1, init_node_indices: [0], data_column_names: "
            "[\"close\"], data_node_indices: [1], param_names: [], instructions: [LoadPrev(0), "
            "LoadData(0), Add(0, 1)], step_result_registers: [2], state_writeback: [(0, 0)], "
            "output_register: 2, num_registers: 3 }), inputs: [0, 1] }], output_indices: [2], "
            "output_names: [\"output\"] }");

  EXPECT_EQ(render_compiled_expr(CompiledExpr{}),
            "CompiledExpr { nodes: [], output_indices: [], output_names: [] }");
}

TEST(GraphRendering, ScanOpsCompareByProgram) {
  // The two programs are equal but allocated separately, so comparing the pointers alone would
  // call them different.
  const node::Scan a{std::make_shared<const CompiledScan>(running_sum_scan())};
  const node::Scan b{std::make_shared<const CompiledScan>(running_sum_scan())};
  EXPECT_EQ(a, b);
  CompiledScan other = running_sum_scan();
  // One changed field is enough for inequality; register 1 holds close instead of the sum.
  other.output_register = 1;
  EXPECT_NE(a, (node::Scan{std::make_shared<const CompiledScan>(other)}));
}

}  // namespace
}  // namespace kx_expr

/*
 * Compiles expression trees into flat graphs and compares the nodes, their inputs and the outputs
 * with exact expected text and numbers. A node refers to its inputs by their position in the node
 * list, and operands stand before the nodes that use them, so the numbering shows both the
 * visiting order and what is shared. Most tests go through compile_ok or compile_named_ok and read
 * the graph with node_lines. The failure tests separate returned errors, for bad requests, from
 * thrown InternalError, for trees that should not have reached the compiler.
 */
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kx_common/log.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/compiler/internal_error.h"
#include "kx_expr/tests/compiler_test_support.h"
#include "kx_expr/tests/expr_test_support.h"

namespace kx_expr {
namespace {

using namespace kx_expr::testing;
using K = ExprKind;
using kx_common::DataError;

// On failure the error is recorded and an empty graph returned, so the caller's comparisons fail
// in turn instead of reading a value that isn't there.
CompiledExpr compile_named_ok(const std::map<std::string, Expr>& exprs) {
  auto compiled = compile_named_exprs(exprs);
  EXPECT_TRUE(compiled.ok()) << compiled.error().display();
  return compiled.ok() ? compiled.value() : CompiledExpr{};
}

// One line per node: "<op> <inputs>".
std::vector<std::string> node_lines(const CompiledExpr& graph) {
  std::vector<std::string> lines;
  for (const CompiledNode& node : graph.nodes) {
    std::string line = render_node_op(node.op) + " [";
    for (size_t i = 0; i < node.inputs.size(); ++i) {
      if (i > 0) line += ", ";
      line += std::to_string(node.inputs[i]);
    }
    lines.push_back(line + "]");
  }
  return lines;
}

Expr rolling_mean(Expr operand, uint64_t window) {
  return Expr::make(K::RollingMean, {std::move(operand)}, {window});
}

// The full rendering is compared here, including the name "output" given to the result of a single
// expression. In close + close both operands resolve to node 0, so the addition lists it twice and
// is itself node 1.
TEST(GraphCompiler, SingleColumnAndSelfSharing) {
  const CompiledExpr column = compile_ok(col("close"));
  EXPECT_EQ(render_compiled_expr(column),
            "CompiledExpr { nodes: [CompiledNode { op: Column(\"close\"), inputs: [] }], "
            "output_indices: [0], output_names: [\"output\"] }");

  const CompiledExpr doubled = compile_ok(binary(K::Add, col("close"), col("close")));
  EXPECT_EQ(render_compiled_expr(doubled),
            "CompiledExpr { nodes: [CompiledNode { op: Column(\"close\"), inputs: [] }, "
            "CompiledNode { op: Add, inputs: [0, 0] }], output_indices: [1], output_names: "
            "[\"output\"] }");
}

// Settings are part of what makes two nodes equal. Two means of window 20 become one node, used
// twice by Sub; windows 20 and 21 give two nodes, which still share the column below them.
TEST(GraphCompiler, EqualSubExpressionsBecomeOneNode) {
  const CompiledExpr same =
      compile_ok(binary(K::Sub, rolling_mean(col("close"), 20), rolling_mean(col("close"), 20)));
  EXPECT_EQ(node_lines(same),
            (std::vector<std::string>{"Column(\"close\") []", "RollingMean { window: 20 } [0]",
                                      "Sub [1, 1]"}));
  EXPECT_EQ(same.output_indices, std::vector<uint64_t>{2});

  const CompiledExpr different =
      compile_ok(binary(K::Sub, rolling_mean(col("close"), 20), rolling_mean(col("close"), 21)));
  EXPECT_EQ(node_lines(different),
            (std::vector<std::string>{"Column(\"close\") []", "RollingMean { window: 20 } [0]",
                                      "RollingMean { window: 21 } [0]", "Sub [1, 2]"}));
}

// Outputs are visited by name, so x comes first although y is listed first. It creates close 0,
// the mean 1, volume 2 and Add 3. Then y needs only Mul, as node 4, whose inputs keep their
// operand order [2, 1]. Finally z finds the addition at node 3 and adds the literal 5 and Gt 6.
// Changing the visiting order would renumber nodes even where the results stayed the same.
TEST(GraphCompiler, NodesInPostOrderOfFirstOccurrenceAcrossOutputs) {
  const Expr mean = rolling_mean(col("close"), 5);
  const CompiledExpr graph = compile_named_ok({
      {"y", binary(K::Mul, col("volume"), mean)},
      {"x", binary(K::Add, mean, col("volume"))},
      {"z", binary(K::Gt, binary(K::Add, mean, col("volume")), float_lit(1.5))},
  });
  EXPECT_EQ(node_lines(graph), (std::vector<std::string>{
                                   "Column(\"close\") []",
                                   "RollingMean { window: 5 } [0]",
                                   "Column(\"volume\") []",
                                   "Add [1, 2]",
                                   "Mul [2, 1]",
                                   "Literal(Float64(1.5)) []",
                                   "Gt [3, 5]",
                               }));
  EXPECT_EQ(graph.output_names, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(graph.output_indices, (std::vector<uint64_t>{3, 4, 6}));
}

TEST(GraphCompiler, OutputsInByteOrderAndEqualExpressionsShareTheirNode) {
  // An unordered_map has no dependable iteration order, so the names must be sorted before
  // compiling for the numbering to be repeatable. By bytes "B" precedes "a": open is node 0, then
  // "a" adds close as 1 and its mean as 2. The remaining outputs add nothing: "ab" and the
  // non-ASCII name point to 1, and "b" to 2.
  const std::unordered_map<std::string, Expr> exprs = {
      {"b", rolling_mean(col("close"), 3)},
      {"a", rolling_mean(col("close"), 3)},
      {"ab", col("close")},
      {"B", col("open")},
      {"\xc3\xa9", col("close")},  // a non-ASCII name sorts after every ASCII one
  };
  auto compiled = compile_named_exprs(exprs);
  ASSERT_TRUE(compiled.ok());
  EXPECT_EQ(compiled->output_names, (std::vector<std::string>{"B", "a", "ab", "b", "\xc3\xa9"}));
  EXPECT_EQ(compiled->output_indices, (std::vector<uint64_t>{0, 2, 1, 2, 1}));
  EXPECT_EQ(node_lines(*compiled),
            (std::vector<std::string>{"Column(\"open\") []", "Column(\"close\") []",
                                      "RollingMean { window: 3 } [1]"}));
  // The caller's map is left as it was.
  EXPECT_EQ(exprs.size(), 5u);
}

TEST(GraphCompiler, LiteralsShareOnlyWithTheSameKindAndBits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Numeric equality is not the test for sharing: the integer 1 and 1.0 stay apart, and so do 0.0
  // and -0.0. The Float64 NaNs are the reverse case, unequal as numbers and here of opposite sign,
  // yet both outputs point to node 2. The literal from nan_lit is of another kind and gets node 3.
  const CompiledExpr graph = compile_named_ok({
      {"int", int_lit(1)},
      {"float", float_lit(1.0)},
      {"nan_a", float_lit(nan)},
      {"nan_b", float_lit(-nan)},
      {"zero", float_lit(0.0)},
      {"negative_zero", float_lit(-0.0)},
      {"nan_kind", nan_lit()},
  });
  EXPECT_EQ(graph.output_names, (std::vector<std::string>{"float", "int", "nan_a", "nan_b",
                                                          "nan_kind", "negative_zero", "zero"}));
  EXPECT_EQ(graph.output_indices, (std::vector<uint64_t>{0, 1, 2, 2, 3, 4, 5}));
  EXPECT_EQ(node_lines(graph),
            (std::vector<std::string>{"Literal(Float64(1.0)) []", "Literal(Int64(1)) []",
                                      "Literal(Float64(NaN)) []", "Literal(NaN) []",
                                      "Literal(Float64(-0.0)) []", "Literal(Float64(0.0)) []"}));
}

// Only the folded result reaches the graph: 1 + 2 + 3 leaves a single literal 6.0 with no nodes
// for its terms, and a lag of zero leaves just its column.
TEST(GraphCompiler, FoldsBeforeCompiling) {
  const CompiledExpr graph =
      compile_ok(binary(K::Add, binary(K::Add, int_lit(1), int_lit(2)), int_lit(3)));
  EXPECT_EQ(node_lines(graph), std::vector<std::string>{"Literal(Float64(6.0)) []"});

  const CompiledExpr lag_zero = compile_ok(Expr::make(K::Lag, {col("close")}, {0}));
  EXPECT_EQ(node_lines(lag_zero), std::vector<std::string>{"Column(\"close\") []"});
}

// An unknown function, a missing column, a window of 0 and a negative span all compile, and the
// settings are kept as given. Compiling is therefore no proof that an expression can be evaluated:
// eval_zscore, for instance, refuses a window of 0 itself.
TEST(GraphCompiler, NothingIsCheckedAgainstData) {
  const CompiledExpr call = compile_ok(Expr::function("no_such_function", {}));
  EXPECT_EQ(node_lines(call),
            std::vector<std::string>{"Function { name: \"no_such_function\" } []"});

  const CompiledExpr window_zero = compile_ok(rolling_mean(col("missing"), 0));
  EXPECT_EQ(node_lines(window_zero),
            (std::vector<std::string>{"Column(\"missing\") []", "RollingMean { window: 0 } [0]"}));
  // The span is a factor and not a period, hence the empty period list before it.
  const CompiledExpr negative = compile_ok(Expr::make(K::EwmMean, {col("c")}, {}, {-3.0}));
  EXPECT_EQ(node_lines(negative).back(), "EwmMean { span: -3.0 } [0]");
}

TEST(GraphCompiler, FunctionArgumentsAreInputsInOrder) {
  // Repeated arguments share a node but keep their places, since position matters to a function:
  // b, a, b, p becomes [0, 1, 0, 2].
  const CompiledExpr graph =
      compile_ok(Expr::function("max", {col("b"), col("a"), col("b"), param("p")}));
  EXPECT_EQ(node_lines(graph),
            (std::vector<std::string>{"Column(\"b\") []", "Column(\"a\") []", "Parameter(\"p\") []",
                                      "Function { name: \"max\" } [0, 1, 0, 2]"}));

  // More arguments than any operator has, one of them a call of the same width: the inner call
  // is built once and both of its uses share it.
  const Expr inner = Expr::function("g", {col("x"), col("x"), col("y"), col("x"), col("y")});
  // The first argument creates x 0, y 1 and g 2, and the next adds z 3. The other four arguments
  // are found again as 2, 1, 3 and 0, so h is node 4.
  const CompiledExpr wide =
      compile_ok(Expr::function("h", {inner, col("z"), inner, col("y"), col("z"), col("x")}));
  EXPECT_EQ(node_lines(wide), (std::vector<std::string>{
                                  "Column(\"x\") []", "Column(\"y\") []",
                                  "Function { name: \"g\" } [0, 0, 1, 0, 1]", "Column(\"z\") []",
                                  "Function { name: \"h\" } [2, 3, 2, 1, 3, 0]"}));
  EXPECT_EQ(wide.output_indices, std::vector<uint64_t>{4});
}

TEST(GraphCompiler, EmptySetIsRefusedInsideTheSpan) {
  // The sink is shared with the logger, so its records can still be read after it has been
  // replaced. It is installed before the call in order to catch what the compiler logs on the way
  // to refusing the empty set.
  auto sink = std::make_shared<kx_common::log::CaptureSink>(kx_common::log::Level::Debug);
  kx_common::log::replace_sink(sink);
  auto compiled = compile_named_exprs(std::map<std::string, Expr>{});
  // The capturing sink is taken out before the first assertion, because a failed ASSERT leaves the
  // test at once and would otherwise keep it in place for later tests.
  kx_common::log::replace_sink(nullptr);
  ASSERT_FALSE(compiled.ok());
  EXPECT_EQ(compiled.error(), DataError::expression("cannot compile empty expression set"));
  EXPECT_EQ(compiled.error().display(), "expression error: cannot compile empty expression set");

  const auto records = sink->records();
  // The count is asserted before records[0] is read. A single record is expected even though the
  // call returned an error.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, kx_common::log::Level::Debug);
  EXPECT_EQ(records[0].target, "kx_expr::compiler");
  EXPECT_EQ(records[0].text, "compile_named_exprs;");
}

// Passes only if compiling throws InternalError with exactly this text. A normal return counts as
// a failure even when it carries an error value, and an exception of another type is not caught
// here, so it fails the calling test.
void expect_internal_error(const Expr& expr, const std::string& message) {
  try {
    (void)compile_expr(expr);
    ADD_FAILURE() << "no internal error for " << message;
  } catch (const InternalError& error) {
    EXPECT_EQ(error.what(), message);
  }
}

TEST(GraphCompiler, BrokenInvariantsAreInternalErrors) {
  // A period or factor that is still a name can't become a setting. Each slot counts: MacdSignal
  // is refused for its third period although 12 and 26 are numbers. Where the Bollinger node has
  // both a named period and a named factor, the period's message wins, so swapping the two checks
  // would change the error. The scan_prev and scan_var cases have no enclosing scan to give them a
  // meaning.
  expect_internal_error(Expr::make(K::Rsi, {col("c")}, {named_period("n")}),
                        "unresolved DynPeriod -- call resolve_dynamic_periods first");
  // Deep inside an operand, and the period checked before the factor.
  expect_internal_error(
      binary(K::Add, col("c"),
             Expr::make(K::BollingerUpper, {col("c")}, {named_period("n")}, {named_factor("k")})),
      "unresolved DynPeriod -- call resolve_dynamic_periods first");
  expect_internal_error(Expr::make(K::BollingerUpper, {col("c")}, {20}, {named_factor("k")}),
                        "unresolved DynFloat");
  expect_internal_error(Expr::make(K::MacdSignal, {col("c")}, {12, 26, named_period("signal")}),
                        "unresolved DynPeriod -- call resolve_dynamic_periods first");
  expect_internal_error(binary(K::Add, Expr::scan_prev("s"), int_lit(1)),
                        "ScanPrev('s') found outside of Scan context \u2014 this is a bug");
  expect_internal_error(Expr::scan_var("v"),
                        "ScanVar('v') found outside of Scan context \u2014 this is a bug");
  // lower_expr_op is called directly because, as its message says, compile_node handles a scan
  // before lowering; going through compile_expr would not reach this error.
  try {
    (void)lower_expr_op(Expr::scan(ScanBody{}));
    ADD_FAILURE() << "a Scan was lowered";
  } catch (const InternalError& error) {
    EXPECT_STREQ(error.what(),
                 "internal error: entered unreachable code: Scan should be intercepted by "
                 "compile_node");
  }
}

// The key is the rendered operation, a bar and the input numbers, with empty brackets for a leaf.
// Node numbers are enough to identify the operands, since equal operands already have the same
// number. Any setting left out of the rendering would let different operations share a key.
TEST(GraphCompiler, SharingKeyText) {
  EXPECT_EQ(sharing_key(node::RollingMean{.window = 20}, {0}), "RollingMean { window: 20 }|[0]");
  EXPECT_EQ(sharing_key(node::Literal{LiteralValue::float64(2.5)}, {}), "Literal(Float64(2.5))|[]");
  EXPECT_EQ(sharing_key(node::Add{}, {0, 4}), "Add|[0, 4]");
}

// Every operation with settings lowers them in declared order, and its operands in operand
// order: columns a, b, c, d stand for the operands, periods 5, 6, 7 and factors 2.5, 0.5 for
// the settings.
TEST(GraphCompiler, EveryVariantLowersWithItsSettings) {
  // The table must match the kinds visited below exactly: a kind without an entry makes
  // expected.at throw, and an entry that is never visited makes the final count differ.
  const std::map<K, std::string> expected = {
      {K::Add, "Add"},
      {K::Sub, "Sub"},
      {K::Mul, "Mul"},
      {K::Div, "Div"},
      {K::Gt, "Gt"},
      {K::Lt, "Lt"},
      {K::Eq, "Eq"},
      {K::And, "And"},
      {K::Or, "Or"},
      {K::Not, "Not"},
      {K::Lag, "Lag { periods: 5 }"},
      {K::Lead, "Lead { periods: 5 }"},
      {K::RollingMean, "RollingMean { window: 5 }"},
      {K::RollingStd, "RollingStd { window: 5 }"},
      {K::RollingSum, "RollingSum { window: 5 }"},
      {K::RollingMin, "RollingMin { window: 5 }"},
      {K::RollingMax, "RollingMax { window: 5 }"},
      {K::EwmMean, "EwmMean { span: 2.5 }"},
      {K::Diff, "Diff { periods: 5 }"},
      {K::PctChange, "PctChange { periods: 5 }"},
      {K::CumSum, "CumSum"},
      {K::CumProd, "CumProd"},
      {K::Rank, "Rank"},
      {K::ZScore, "ZScore { window: 5 }"},
      {K::Rsi, "Rsi { period: 5 }"},
      {K::Atr, "Atr { period: 5 }"},
      {K::LinRegSlope, "LinRegSlope { window: 5 }"},
      {K::LinRegValue, "LinRegValue { window: 5 }"},
      {K::LinRegR2, "LinRegR2 { window: 5 }"},
      {K::Dema, "Dema { period: 5 }"},
      {K::Tema, "Tema { period: 5 }"},
      {K::Wma, "Wma { window: 5 }"},
      {K::Hma, "Hma { window: 5 }"},
      {K::Kama, "Kama { period: 5 }"},
      {K::Roc, "Roc { period: 5 }"},
      {K::Macd, "Macd { fast: 5, slow: 6 }"},
      {K::MacdSignal, "MacdSignal { fast: 5, slow: 6, signal: 7 }"},
      {K::MacdHist, "MacdHist { fast: 5, slow: 6, signal: 7 }"},
      {K::StochK, "StochK { period: 5 }"},
      {K::WilliamsR, "WilliamsR { period: 5 }"},
      {K::Cci, "Cci { period: 5 }"},
      {K::Adx, "Adx { period: 5 }"},
      {K::TrueRange, "TrueRange"},
      {K::Natr, "Natr { period: 5 }"},
      {K::BollingerUpper, "BollingerUpper { window: 5, num_std: 2.5 }"},
      {K::BollingerLower, "BollingerLower { window: 5, num_std: 2.5 }"},
      {K::BollingerWidth, "BollingerWidth { window: 5, num_std: 2.5 }"},
      {K::KeltnerUpper, "KeltnerUpper { period: 5, multiplier: 2.5 }"},
      {K::KeltnerLower, "KeltnerLower { period: 5, multiplier: 2.5 }"},
      {K::SuperTrend, "SuperTrend { period: 5, multiplier: 2.5 }"},
      {K::Obv, "Obv"},
      {K::Vwap, "Vwap"},
      {K::AdLine, "AdLine"},
      {K::Mfi, "Mfi { period: 5 }"},
      {K::CrossAbove, "CrossAbove"},
      {K::CrossBelow, "CrossBelow"},
      {K::RollingMedian, "RollingMedian { window: 5 }"},
      {K::ParabolicSar, "ParabolicSar { af_step: 2.5, af_max: 0.5 }"},
      {K::IfElse, "IfElse"},
      {K::CrossSectionalMean, "CrossSectionalMean"},
      {K::CrossSectionalRank, "CrossSectionalRank"},
      {K::Hour, "Hour"},
      {K::Minute, "Minute"},
      {K::DayOfWeek, "DayOfWeek"},
      {K::Month, "Month"},
      {K::DayOfMonth, "DayOfMonth"},
  };
  // The columns differ from each other so that no two operands merge into one node. These lists
  // must be at least as long as the largest counts in any visited shape, because the loops below
  // index them unchecked; a kind with a fifth operand or a fourth period needs them extended.
  const std::vector<Expr> columns = {col("a"), col("b"), col("c"), col("d")};
  const std::vector<DynPeriod> periods = {5, 6, 7};
  const std::vector<DynFloat> factors = {2.5, 0.5};
  size_t checked = 0;
  // The range relies on the declaration order of ExprKind: it starts at Add and stops before
  // Function. A kind declared outside it is not covered by this loop.
  for (size_t index = static_cast<size_t>(K::Add); index < static_cast<size_t>(K::Function);
       ++index) {
    const K kind = static_cast<K>(index);
    // SymbolRef also needs a symbol, which the shape counts don't supply, so it is compiled
    // separately after the loop.
    if (kind == K::SymbolRef) continue;
    const ExprShape& shape = expr_shape(kind);
    ExprNode node(kind);
    for (size_t i = 0; i < shape.operand_count; ++i) node.set_operand(i, columns[i]);
    for (size_t i = 0; i < shape.period_count; ++i) node.set_period(i, periods[i]);
    for (size_t i = 0; i < shape.factor_count; ++i) node.set_factor(i, factors[i]);
    const CompiledExpr graph = compile_ok(Expr::from_node(std::move(node)));
    // One node per operand plus the operation itself; a three-operand kind gives four. This is
    // asserted first because the last node is then read as the root.
    ASSERT_EQ(graph.nodes.size(), shape.operand_count + 1u) << shape.name;
    const CompiledNode& root = graph.nodes.back();
    // The position of the operation among the node types must equal the value of its ExprKind, so
    // the two lists have to be kept in the same order.
    EXPECT_EQ(root.op.index(), index);
    EXPECT_EQ(render_node_op(root.op), expected.at(kind));
    std::vector<uint64_t> inputs;
    // The columns were compiled in operand order, so three operands must appear as inputs 0, 1, 2;
    // swapped operands would show up here.
    for (uint64_t i = 0; i < shape.operand_count; ++i) inputs.push_back(i);
    EXPECT_EQ(root.inputs, inputs) << shape.name;
    ++checked;
  }
  EXPECT_EQ(checked, expected.size());

  const CompiledExpr symbol_ref = compile_ok(Expr::symbol_ref("ETH", col("close")));
  EXPECT_EQ(
      node_lines(symbol_ref),
      (std::vector<std::string>{"Column(\"close\") []", "SymbolRef { symbol: \"ETH\" } [0]"}));
  const CompiledExpr parameter = compile_ok(param("threshold"));
  EXPECT_EQ(node_lines(parameter), std::vector<std::string>{"Parameter(\"threshold\") []"});
}

}  // namespace
}  // namespace kx_expr

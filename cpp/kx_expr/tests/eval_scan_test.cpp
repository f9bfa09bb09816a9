/*
 * Runs row-by-row recursions, called scans, and compares them with hand-worked rows, with plain
 * loops and with a built-in kernel. Most tests build an expression, which run compiles and
 * evaluates; the last one hands eval_scan a program assembled by hand. In a scan, a state starts
 * from row 0 of its initial expression, prev reads the value it had after the previous row, var
 * reads a step already computed in this row, and states are written back once the row's steps are
 * done. Nulls entering a scan count as 0, whereas a NaN is carried on as a value.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "eval_test_support.h"
#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/compiler/internal_error.h"
#include "kx_expr/evaluator/expr_evaluator.h"
#include "kx_expr/evaluator/scan_execution.h"
#include "kx_expr/float_input.h"
#include "kx_expr/tests/expr_test_support.h"
#include "kx_expr/tests/scan_test_support.h"

namespace kx_expr {
namespace {

using namespace kx_expr::testing;
using kx_common::LiteralValue;
using kx_expr::testing::kNaN;
using K = ExprKind;

// Compiles and evaluates one expression. An error from either stage is handed back unchanged, so a
// test can check its text without knowing which stage refused. compile_expr gives its single
// result the name "output", which is looked up at the end.
kx_common::Result<std::shared_ptr<arrow::Array>> run(const Expr& expr,
                                                     const InputColumns& columns,
                                                     const ParameterValues& params = {}) {
  auto compiled = compile_expr(expr);
  if (!compiled.ok()) return compiled.error();
  const ExprEvaluator evaluator;
  auto outputs = evaluator.evaluate(*compiled, columns, params);
  if (!outputs.ok()) return outputs.error();
  return outputs->at("output");
}

// The output is the state after the row's addition, so row 0 already holds init plus the first
// data value. With init 0 and data 1, 2, 3 the rows are 1, 3, 6.
Expr running_sum_of(Expr init, Expr data) {
  return scan_of({{"s", std::move(init)}}, {{"s", binary(K::Add, prev("s"), std::move(data))}},
                 "s");
}

// One expression with its input frame and the rows it must give; label goes into the failure
// trace.
struct RowCase {
  std::string label;
  Expr expr;
  InputColumns columns;
  std::vector<Cell> expected;
};

TEST(EvalScan, RowsStatesAndMissingValues) {
  // Some scans below read no column at all. These zeros then serve just to set the number of rows.
  const InputColumns three_rows = {{"close", f64_values({0.0, 0.0, 0.0})}};
  // Each row computes a = s + 1 and then s = a * 2. Starting from 1, a is 2, 5, 11 and s is 4, 10,
  // 22. The argument picks which of the two is returned, so one recursion checks both a state and
  // a plain step as output.
  const auto doubled_step = [](std::string output) {
    return scan_of({{"s", float_lit(1.0)}},
                   {{"a", binary(K::Add, prev("s"), float_lit(1.0))},
                    {"s", binary(K::Mul, var("a"), float_lit(2.0))}},
                   std::move(output));
  };
  // In the swap case row 0 sets a = 2 and b = 1, giving 1, and row 1 swaps them back, giving -1;
  // writing a back before b's step ran would make both equal. The rolling mean's first row is a
  // NaN, not a null, so it spoils the whole sum. With max against 0 that row becomes 0, the later
  // means are 2, 4, 6, and the sums are 0, 2, 6, 12.
  const std::vector<RowCase> cases = {
      {"running sum", running_sum_of(float_lit(0.0), col("close")),
       {{"close", f64_values({1.0, 2.0, 3.0})}}, {1.0, 3.0, 6.0}},
      {"only row 0 of the init counts",
       scan_of({{"s", col("close")}}, {{"s", binary(K::Add, prev("s"), float_lit(1.0))}}, "s"),
       {{"close", f64_values({5.0, 7.0, 9.0})}}, {6.0, 7.0, 8.0}},
      {"a null data value reads as 0", running_sum_of(float_lit(0.0), col("close")),
       {{"close", f64({1.0, null, 3.0})}}, {1.0, 1.0, 4.0}},
      {"a null initial value reads as 0", running_sum_of(col("first"), col("close")),
       {{"close", f64_values({1.0, 2.0, 3.0})}, {"first", f64({null, 5.0, 5.0})}},
       {1.0, 3.0, 6.0}},
      {"only nulls: zeros, no nulls", running_sum_of(col("close"), col("close")),
       {{"close", f64({null, null, null})}}, {0.0, 0.0, 0.0}},
      {"a NaN stays a present NaN", running_sum_of(float_lit(0.0), col("close")),
       {{"close", f64_values({1.0, kNaN, 3.0})}}, {1.0, kNaN, kNaN}},
      {"integer inputs are read as floats", running_sum_of(col("n"), col("n")),
       {{"n", int64s({2, 3, 4})}}, {4.0, 7.0, 11.0}},
      {"ScanVar reads this row's step", doubled_step("s"), three_rows, {4.0, 10.0, 22.0}},
      {"the per-row variable as output", doubled_step("a"), three_rows, {2.0, 5.0, 11.0}},
      {"ScanPrev sees the previous row even after the state's step ran",
       scan_of({{"s", float_lit(1.0)}},
               {{"s", binary(K::Add, prev("s"), float_lit(1.0))},
                {"t", binary(K::Mul, prev("s"), float_lit(10.0))}},
               "t"),
       three_rows, {10.0, 20.0, 30.0}},
      {"an output naming the old state is not overwritten by the new one",
       scan_of({{"s", float_lit(1.0)}},
               {{"s", binary(K::Add, prev("s"), float_lit(1.0))}, {"o", prev("s")}}, "o"),
       three_rows, {1.0, 2.0, 3.0}},
      {"a state without update keeps its initial value",
       scan_of({{"s", col("close")}, {"t", float_lit(0.0)}},
               {{"t", binary(K::Add, prev("t"), prev("s"))}}, "t"),
       {{"close", f64_values({5.0, 7.0, 9.0})}}, {5.0, 10.0, 15.0}},
      {"states swap through their previous values",
       scan_of({{"a", float_lit(1.0)}, {"b", float_lit(2.0)}},
               {{"a", prev("b")}, {"b", prev("a")}, {"o", binary(K::Sub, var("a"), var("b"))}},
               "o"),
       three_rows, {1.0, -1.0, 1.0}},
      {"the later of two write-backs to one state remains",
       scan_of({{"s", float_lit(0.0)}},
               {{"s", binary(K::Add, prev("s"), float_lit(1.0))},
                {"s", binary(K::Add, prev("s"), float_lit(10.0))}},
               "s"),
       three_rows, {10.0, 20.0, 30.0}},
      {"a hoisted window feeds the rows",
       running_sum_of(float_lit(0.0), Expr::make(K::RollingMean, {col("close")}, {2})),
       {{"close", f64_values({1.0, 3.0, 5.0, 7.0})}}, {kNaN, kNaN, kNaN, kNaN}},
      {"a hoisted window after its warm-up",
       running_sum_of(float_lit(0.0),
                      call("max", {Expr::make(K::RollingMean, {col("close")}, {2}),
                                   float_lit(0.0)})),
       {{"close", f64_values({1.0, 3.0, 5.0, 7.0})}}, {0.0, 2.0, 6.0, 12.0}},
      {"a nested scan", running_sum_of(float_lit(0.0), running_sum_of(float_lit(0.0), col("c"))),
       {{"c", f64_values({1.0, 1.0, 1.0})}}, {1.0, 3.0, 6.0}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.label);
    // run's result goes in unopened, so a scan that fails to compile or evaluate fails its own
    // case and the loop goes on.
    EXPECT_TRUE(float_result(run(c.expr, c.columns), c.expected));
  }
}

// One step over a single row. Both columns are supplied in each case, so expressions that read
// only the first carry an unused second number.
struct ValueCase {
  std::string label;
  Expr update;  // over the one-row columns a and b
  double a, b;
  double expected;
};

// Operands come from columns, so folding leaves every instruction to the row loop.
TEST(EvalScan, InstructionValues) {
  const Expr a = col("a");
  const Expr b = col("b");
  const double inf = std::numeric_limits<double>::infinity();
  // Equality allows a small absolute difference: 0.1 + 0.2 misses 0.3 by about 6e-17 and passes,
  // while 1 and 1 + 1e-15 do not. Equal infinities fail because their difference is NaN. Division
  // by either zero gives NaN, not an infinity. Logic counts whatever is not zero as true, so NaN
  // is true in And, Or, Not and IfElse, although comparisons with NaN give 0.
  const std::vector<ValueCase> cases = {
      {"add", binary(K::Add, a, b), 1.5, 2.0, 3.5},
      {"sub", binary(K::Sub, a, b), 1.5, 2.0, -0.5},
      {"mul", binary(K::Mul, a, b), 1.5, 2.0, 3.0},
      {"div", binary(K::Div, a, b), 6.0, 3.0, 2.0},
      {"div by zero", binary(K::Div, a, b), 1.0, 0.0, kNaN},
      {"div by negative zero", binary(K::Div, a, b), 1.0, -0.0, kNaN},
      {"zero by zero", binary(K::Div, a, b), 0.0, 0.0, kNaN},
      {"eq within the absolute tolerance",
       binary(K::Eq, binary(K::Add, a, b), float_lit(0.3)), 0.1, 0.2, 1.0},
      {"eq of tiny values", binary(K::Eq, a, b), 1e-17, 0.0, 1.0},
      {"eq beyond the tolerance", binary(K::Eq, a, b), 1.0, 1.0 + 1e-15, 0.0},
      {"eq of equal infinities", binary(K::Eq, a, b), inf, inf, 0.0},
      {"eq of NaN", binary(K::Eq, a, b), kNaN, kNaN, 0.0},
      {"gt", binary(K::Gt, a, b), 2.0, 1.0, 1.0},
      {"gt of NaN", binary(K::Gt, a, b), kNaN, 1.0, 0.0},
      {"lt", binary(K::Lt, a, b), 1.0, 2.0, 1.0},
      {"lt of NaN", binary(K::Lt, a, b), 1.0, kNaN, 0.0},
      {"and with NaN is true", binary(K::And, a, b), kNaN, 1.0, 1.0},
      {"and with zero", binary(K::And, a, b), 0.0, 1.0, 0.0},
      {"or of zeros", binary(K::Or, a, b), 0.0, -0.0, 0.0},
      {"or with NaN", binary(K::Or, a, b), 0.0, kNaN, 1.0},
      {"not of zero", unary(K::Not, a), 0.0, 0.0, 1.0},
      {"not of NaN", unary(K::Not, a), kNaN, 0.0, 0.0},
      {"if-else on NaN takes then", Expr::make(K::IfElse, {a, float_lit(1.0), b}), kNaN, 2.0,
       1.0},
      {"if-else on zero takes else", Expr::make(K::IfElse, {a, float_lit(1.0), b}), 0.0, 2.0,
       2.0},
      {"max with one NaN", call("max", {a, b}), kNaN, 3.0, 3.0},
      {"min with one NaN", call("min", {a, b}), 2.0, kNaN, 2.0},
      {"max of two NaN", call("max", {a, b}), kNaN, kNaN, kNaN},
      {"min", call("min", {a, b}), -1.0, 3.0, -1.0},
      {"abs", call("abs", {a}), -2.5, 0.0, 2.5},
      {"sqrt of a negative", call("sqrt", {a}), -1.0, 0.0, kNaN},
      {"sqrt", call("sqrt", {a}), 9.0, 0.0, 3.0},
      {"log of zero", call("log", {a}), 0.0, 0.0, -inf},
      {"log of a negative", call("log", {a}), -1.0, 0.0, kNaN},
      {"exp", call("exp", {a}), 0.0, 0.0, 1.0},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The scan has no states, so nothing is carried between rows and the output is the bare value
    // of the one step.
    const Expr scan = scan_of({}, {{"v", c.update}}, "v");
    EXPECT_TRUE(float_result(run(scan, {{"a", f64_values({c.a})}, {"b", f64_values({c.b})}}),
                             {c.expected}));
  }
}

// Random prices with a few nulls; every fifth row flagged.
struct Series {
  // An empty cell is a null close; the flag of the same row is kept at the same index in the other
  // vector.
  std::vector<Cell> close;
  std::vector<double> flag;
};

// A random walk from 100. The seed is fixed, so repeated runs with the same standard library see
// the same prices.
Series random_series(size_t rows) {
  std::mt19937_64 generator(7);
  std::normal_distribution<double> step(0.0, 1.0);
  Series series;
  double price = 100.0;
  for (size_t i = 0; i < rows; ++i) {
    price += step(generator);
    // Nulls fall on rows 3, 40, 77 and so on. Row 0 is not among them, so recursions seeded by the
    // first close start from a real price. The walk moves on under a null, and the next close
    // carries both steps.
    series.close.push_back(i % 37 == 3 ? Cell{} : Cell{price});
    series.flag.push_back(i % 5 == 0 ? 1.0 : 0.0);
  }
  return series;
}

// Gives the plain loops the scan's reading of nulls; without it the expected values would part
// from the scan at row 3.
double value_or_zero(const Cell& cell) { return cell ? *cell : 0.0; }

TEST(EvalScan, RecursionsMatchPlainLoops) {
  const Series series = random_series(500);
  const InputColumns columns = {{"close", f64(series.close)}, {"reset", f64_values(series.flag)}};
  const size_t n = series.close.size();

  // Exponential mean with its factor from a parameter, seeded by the first close.
  const double alpha = 2.0 / 21.0;
  // The weight on the previous mean is also built from the parameter, as 1 - alpha, so the
  // parameter is read twice in each row.
  const Expr ema = scan_of(
      {{"e", col("close")}},
      {{"e", binary(K::Add, binary(K::Mul, param("alpha"), col("close")),
                    binary(K::Mul, binary(K::Sub, float_lit(1.0), param("alpha")), prev("e")))}},
      "e");
  std::vector<Cell> expected_ema;
  // The seed counts as the value before row 0, and the loop still processes row 0. Both terms then
  // hold the first close, so the first mean equals it up to rounding.
  double e = value_or_zero(series.close[0]);
  for (size_t i = 0; i < n; ++i) {
    // Grouped like the scan's expression, because another order of the same operations could round
    // differently. A null close adds 0, which leaves (1 - alpha) * e.
    e = alpha * value_or_zero(series.close[i]) + (1.0 - alpha) * e;
    expected_ema.push_back(e);
  }
  // The factor is supplied with the columns at evaluation; the compiled scan knows it only by
  // name.
  EXPECT_TRUE(float_result(run(ema, columns, {{"alpha", LiteralValue::float64(alpha)}}),
                           expected_ema));

  // Running maximum that restarts from the close on flagged rows.
  const Expr running_max = scan_of(
      {{"m", col("close")}},
      {{"m", Expr::make(K::IfElse, {binary(K::Gt, col("reset"), float_lit(0.5)), col("close"),
                                    call("max", {prev("m"), col("close")})})}},
      "m");
  std::vector<Cell> expected_max;
  double m = value_or_zero(series.close[0]);
  for (size_t i = 0; i < n; ++i) {
    const double x = value_or_zero(series.close[i]);
    // A flagged row drops the old maximum even when the close is lower, and a null there restarts
    // it from 0. On other rows a null can't raise a positive maximum.
    m = series.flag[i] > 0.5 ? x : std::fmax(m, x);
    expected_max.push_back(m);
  }
  EXPECT_TRUE(float_result(run(running_max, columns), expected_max));

  // Two accumulators: the sum of closes and the count of rising rows; the output is their ratio.
  const Expr accumulator = scan_of(
      {{"total", float_lit(0.0)}, {"rises", float_lit(0.0)}},
      {{"total", binary(K::Add, prev("total"), col("close"))},
       {"rises", binary(K::Add, prev("rises"),
                        Expr::make(K::IfElse, {binary(K::Gt, col("close"),
                                                      Expr::make(K::Lag, {col("close")}, {1})),
                                               float_lit(1.0), float_lit(0.0)}))},
       {"ratio", binary(K::Div, var("total"), var("rises"))}},
      "ratio");
  std::vector<Cell> expected_ratio;
  double total = 0.0;
  double rises = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double x = value_or_zero(series.close[i]);
    total += x;
    // Only the lag is hoisted; its null rows (the first, and each after a null) read as 0.
    const double before = i > 0 ? value_or_zero(series.close[i - 1]) : 0.0;
    // The comparison is strict. Row 0 counts as a rise when its close is above 0; a null row reads
    // as 0 and is no rise after a positive close, while the row after it is compared with 0 and
    // does count.
    rises += x > before ? 1.0 : 0.0;
    // The ratio uses this row's updated sums, as var does in the scan. NaN stands for a zero count
    // because the scan's division gives NaN there.
    expected_ratio.push_back(rises == 0.0 ? kNaN : total / rises);
  }
  EXPECT_TRUE(float_result(run(accumulator, columns), expected_ratio));
}

// The three cascaded exponential means of Tema, written as a scan of three states.
TEST(EvalScan, ThreeStateTemaAgreesWithTheBuiltInKernel) {
  const Series series = random_series(2000);
  std::vector<double> close;
  // Missing closes become 100 before either side runs, so the comparison covers the recursion
  // alone and not how each side treats nulls.
  for (const Cell& cell : series.close) close.push_back(cell.value_or(100.0));
  const InputColumns columns = {{"close", f64_values(close)}};
  // A window of 10 gives the factor 2 / (10 + 1), so this must change together with the window
  // passed to the built-in kernel.
  const Expr alpha = float_lit(2.0 / 11.0);
  const Expr keep = float_lit(1.0 - 2.0 / 11.0);
  // Blends this row's input with the state's value from the previous row. The next stage takes the
  // earlier one through var; reading it through prev would delay each stage by a row.
  const auto smooth = [&](Expr input, const std::string& state) {
    return binary(K::Add, binary(K::Mul, alpha, std::move(input)),
                  binary(K::Mul, keep, prev(state)));
  };
  // The three states start from the same close, so at row 0 the output 3 * e1 - 3 * e2 + e3 comes
  // down to that close. The steps must stay in this order, since e2 reads e1 and e3 reads e2 of
  // the same row.
  const Expr tema = scan_of(
      {{"e1", col("close")}, {"e2", col("close")}, {"e3", col("close")}},
      {{"e1", smooth(col("close"), "e1")},
       {"e2", smooth(var("e1"), "e2")},
       {"e3", smooth(var("e2"), "e3")},
       {"tema", binary(K::Add,
                       binary(K::Sub, binary(K::Mul, var("e1"), float_lit(3.0)),
                              binary(K::Mul, var("e2"), float_lit(3.0))),
                       var("e3"))}},
      "tema");
  auto built_in = run(Expr::make(K::Tema, {col("close")}, {10}), columns);
  ASSERT_TRUE(built_in.ok()) << built_in.error().display();
  // The two sides may group their operations differently, so the comparison gets a bound of 1e-12.
  EXPECT_TRUE(float_result(run(tema, columns), cells_of(**built_in), 1e-12));
}

TEST(EvalScan, ParametersAreCheckedBeforeTheRows) {
  const InputColumns columns = {{"close", f64_values({1.0, 2.0})}};
  // The parameter is read only in the branch never taken, and still must have a value.
  const Expr scan = running_sum_of(
      float_lit(0.0), Expr::make(K::IfElse, {float_lit(1.0), col("close"), param("p")}));
  EXPECT_TRUE(fails_with(run(scan, columns), "scan references missing parameter 'p'"));
  // A Boolean is not taken as 0 or 1, and a null parameter is refused although a null data value
  // reads as 0. The message shows the offending value in the rendering beside it.
  const std::vector<std::pair<LiteralValue, std::string>> refused = {
      {LiteralValue::boolean(true), "Bool(true)"},
      {LiteralValue::utf8("x"), "Utf8(\"x\")"},
      {LiteralValue::null(), "Null"}};
  for (const auto& [value, rendering] : refused) {
    EXPECT_TRUE(fails_with(run(scan, columns, {{"p", value}}),
                           "scan parameter 'p' must be numeric, got " + rendering));
  }
  const Expr scaled = running_sum_of(float_lit(0.0), binary(K::Mul, col("close"), param("p")));
  // An integer parameter is accepted and read as a float: 1 * 3 = 3, then 3 + 2 * 3 = 9.
  EXPECT_TRUE(float_result(run(scaled, columns, {{"p", LiteralValue::int64(3)}}), {3.0, 9.0}));
  // NaN is a number here, so it passes the check and spoils each row of the sum.
  EXPECT_TRUE(float_result(run(scaled, columns, {{"p", LiteralValue::nan()}}), {kNaN, kNaN}));
}

TEST(EvalScan, NonNumericInputsAreRefusedWithTheConversionError) {
  const auto text = utf8({"a", "b"});
  // The expected text comes from the conversion itself, so the test demands that the scan passes
  // the refusal on unchanged, whatever its wording.
  const std::string refusal = as_float64_array(text).error().detail();
  const InputColumns columns = {{"close", f64_values({1.0, 2.0})}, {"name", text}};
  // The text column is tried first as row data and then as the initial value, as both are
  // converted to floats.
  EXPECT_TRUE(fails_with(run(running_sum_of(float_lit(0.0), col("name")), columns), refusal));
  EXPECT_TRUE(fails_with(run(running_sum_of(col("name"), col("close")), columns), refusal));
}

TEST(EvalScan, ZeroRowsGiveAnEmptyColumn) {
  const InputColumns empty = {{"close", f64_values({})}};
  // The initial value is a column as well, so with no rows there is no row 0 to seed the state
  // from, and the scan must still succeed.
  EXPECT_TRUE(float_result(run(running_sum_of(col("close"), col("close")), empty), {}));
}

// Builds a program with one state, one data column and one step, whose result is both the output
// and the state's next value. The instruction at index i fills register i, which is how later
// instructions name their operands.
CompiledScan hand_built(std::vector<ScanOp> instructions, uint64_t output) {
  CompiledScan scan;
  scan.num_states = 1;
  scan.data_column_names = {"x"};
  // Must be taken before the vector is moved away on the next line, or the count would no longer
  // match the instructions.
  scan.num_registers = instructions.size();
  scan.instructions = std::move(instructions);
  scan.step_result_registers = {output};
  // The pair is step index, then state index: step 0 is stored in state 0 after the row.
  scan.state_writeback = {{0, 0}};
  scan.output_register = output;
  return scan;
}

// Neg has no expression of its own; the row loop still runs it.
TEST(EvalScan, HandBuiltProgramsRunAndBrokenOnesAreInternalErrors) {
  // The initial values come first and the data column second. Only the leading 1 of the first
  // array is used.
  const Arrays inputs = {f64_values({1.0, 0.0, 0.0}), f64_values({1.0, 2.0, 3.0})};
  // s = -(s + x)
  const CompiledScan negated =
      hand_built({scan_op::LoadPrev{0}, scan_op::LoadData{0}, scan_op::Add{0, 1}, scan_op::Neg{2}},
                 3);
  // Registers 0 and 1 load s and x, register 2 adds them and register 3 negates. The rows give -(1
  // + 1) = -2, then -(-2 + 2) = -0.0, then -(-0.0 + 3) = -3.
  EXPECT_TRUE(float_result(eval_scan(negated, inputs, {}, 3), {-2.0, -0.0, -3.0}));

  // Each program breaks one rule: an operand register must be filled by an earlier instruction, so
  // Add at index 0 can't read register 0; data, state and parameter indexes must exist, here one
  // column, one state and no parameters; and the output must name a register that exists.
  const std::vector<std::pair<std::string, CompiledScan>> broken = {
      {"an operand that is not earlier", hand_built({scan_op::Add{0, 0}}, 0)},
      {"a data column out of range", hand_built({scan_op::LoadData{1}}, 0)},
      {"a state out of range", hand_built({scan_op::LoadPrev{1}}, 0)},
      {"a parameter out of range", hand_built({scan_op::LoadParam{0}}, 0)},
      {"an output register out of range", hand_built({scan_op::LoadData{0}}, 1)},
  };
  for (const auto& [label, scan] : broken) {
    SCOPED_TRACE(label);
    // A malformed program throws, while bad user data comes back as an error result. The cast
    // drops the unused return value.
    EXPECT_THROW((void)eval_scan(scan, inputs, {}, 3), InternalError);
  }
  CompiledScan bad_step = negated;
  // The program has a single step, so step 1 does not exist, although state 0 does.
  bad_step.state_writeback = {{1, 0}};
  EXPECT_THROW((void)eval_scan(bad_step, inputs, {}, 3), InternalError);
  // The scan needs two arrays, one for its state's initial value and one for its data column; a
  // short list is treated as a broken call, not as bad data.
  EXPECT_THROW((void)eval_scan(negated, {inputs[0]}, {}, 3), InternalError);
}

}  // namespace
}  // namespace kx_expr

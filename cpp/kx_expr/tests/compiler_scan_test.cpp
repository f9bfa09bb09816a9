/*
 * Compiles scans, which carry named states from row to row, into register programs and compares
 * the nodes and programs with expected text. A Scan node takes its init nodes first, then the
 * columns its body reads, then the hoisted expressions, meaning subtrees compiled as ordinary
 * nodes outside the body and read like columns. Tables of cases drive the accepted and the refused
 * scans, and accepted programs must also meet the structural invariants. The last tests call the
 * body compiler and the reference collectors directly, to reach behaviour that whole compilations
 * hide.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kx_expr/compiler/graph_compiler.h"
#include "kx_expr/compiler/scan_body.h"
#include "kx_expr/compiler/scan_compiler.h"
#include "kx_expr/compiler/scan_references.h"
#include "kx_expr/tests/compiler_test_support.h"
#include "kx_expr/tests/expr_test_support.h"
#include "kx_expr/tests/scan_test_support.h"

namespace kx_expr {
namespace {

using namespace kx_expr::testing;
using K = ExprKind;

// "<op> [inputs]" per node, a Scan node written as "Scan"; the programs are checked apart.
std::vector<std::string> node_lines(const CompiledExpr& graph) {
  std::vector<std::string> lines;
  for (const CompiledNode& node : graph.nodes) {
    // Rendering a Scan would put its whole program into the line, so only the name is kept.
    std::string line =
        std::holds_alternative<node::Scan>(node.op) ? "Scan" : render_node_op(node.op);
    line += " [";
    for (size_t i = 0; i < node.inputs.size(); ++i) {
      if (i > 0) line += ", ";
      line += std::to_string(node.inputs[i]);
    }
    lines.push_back(line + "]");
  }
  return lines;
}

// Lists the registers an instruction reads. The branch is chosen by the members the instruction
// type has, so Add(0, 1) gives {0, 1}, while LoadPrev(0) gives nothing because its number is a
// state and not a register.
std::vector<uint64_t> register_operands(const ScanOp& op) {
  return std::visit(
      [](const auto& instruction) -> std::vector<uint64_t> {
        using Op = std::decay_t<decltype(instruction)>;
        if constexpr (std::is_same_v<Op, scan_op::IfElse>) {
          return {instruction.cond, instruction.then_val, instruction.else_val};
        } else if constexpr (std::is_same_v<Op, scan_op::LoadVar>) {
          // LoadVar is the one load whose number is a register: it holds the result of an earlier
          // step.
          return {instruction.reg};
        } else if constexpr (requires { instruction.b; }) {
          // This test must precede the one for a alone: two-operand instructions have both
          // members, and the other order would lose b.
          return {instruction.a, instruction.b};
        } else if constexpr (requires { instruction.a; }) {
          return {instruction.a};
        } else {
          return {};
        }
      },
      op);
}

// What the evaluator relies on: inputs are the init nodes then the data nodes, every operand
// names an earlier register, and every index is in range.
void expect_program_invariants(const CompiledNode& node, uint64_t position) {
  // std::get throws for another kind of operation, so callers must pass a Scan node. The position
  // is the index of that node in its graph.
  const CompiledScan& scan = *std::get<node::Scan>(node.op).scan;
  std::vector<uint64_t> inputs = scan.init_node_indices;
  inputs.insert(inputs.end(), scan.data_node_indices.begin(), scan.data_node_indices.end());
  EXPECT_EQ(node.inputs, inputs);
  // Inputs must stand before the Scan node, so that a single forward pass over the graph finds
  // their values ready.
  for (uint64_t input : node.inputs) EXPECT_LT(input, position);
  EXPECT_EQ(scan.init_node_indices.size(), scan.num_states);
  EXPECT_EQ(scan.data_column_names.size(), scan.data_node_indices.size());
  // There is one register per instruction, and instruction k writes register k. The check below
  // therefore means that an operand was computed before it is read; it also rules out an
  // instruction that reads its own result.
  EXPECT_EQ(scan.num_registers, scan.instructions.size());
  for (size_t k = 0; k < scan.instructions.size(); ++k) {
    for (uint64_t reg : register_operands(scan.instructions[k])) EXPECT_LT(reg, k);
  }
  for (uint64_t reg : scan.step_result_registers) EXPECT_LT(reg, scan.num_registers);
  EXPECT_LT(scan.output_register, scan.num_registers);
  // A step whose name is not a state has no pair here, so this list may be shorter than the list
  // of step results. Pairs hold positions in the two lists, not registers.
  for (const auto& [step, state] : scan.state_writeback) {
    EXPECT_LT(step, scan.step_result_registers.size());
    EXPECT_LT(state, scan.num_states);
  }
}

// Computes s = s + close from 0.0. Compiled alone it gives three nodes: the literal at 0, the
// column at 1 and the Scan at 2.
Expr running_sum() {
  return scan_of({{"s", float_lit(0.0)}}, {{"s", binary(K::Add, prev("s"), col("close"))}}, "s");
}

// Holds only while the literal is node 0 and close is node 1, since the node indices are part of
// the text.
constexpr std::string_view kRunningSumProgram =
    "CompiledScan { num_states: 1, init_node_indices: [0], data_column_names: [\"close\"], "
    "data_node_indices: [1], param_names: [], instructions: [LoadPrev(0), LoadData(0), "
    "Add(0, 1)], step_result_registers: [2], state_writeback: [(0, 0)], output_register: 2, "
    "num_registers: 3 }";

// Pairs an expression with the graph it must compile to: nodes are written as by node_lines and
// programs as by render_compiled_scan. The label identifies the case when a check fails.
struct ProgramCase {
  std::string label;
  Expr expr;
  std::vector<std::string> nodes;
  std::vector<std::string> programs;  // one per Scan node, in node order
};

// Covers ordinary programs and the edge cases of naming: repeated states, repeated updates and
// names without an expression. Expected indices follow from the order of compilation, so
// reordering the init, column or hoisted nodes would change many of these texts at once.
std::vector<ProgramCase> program_cases() {
  // Filled in by hand because scan_of takes names and expressions in pairs and so cannot express a
  // name without an update.
  ScanBody surplus_names;
  surplus_names.state_names = {"s"};
  surplus_names.init_exprs = {float_lit(0.0)};
  surplus_names.update_names = {"s", "extra"};
  surplus_names.update_exprs = {binary(K::Add, prev("s"), float_lit(1.0))};
  surplus_names.output = "s";

  // Used below as part of another scan's update. It gets a Scan node and a program of its own, at
  // node 3, and the outer program reads it as the column __hoisted_0.
  const Expr inner =
      scan_of({{"t", float_lit(1.0)}}, {{"t", binary(K::Add, prev("t"), col("close"))}}, "t");

  // In the repeated update case s + 1 lands in register 2, the second step reads it with
  // LoadVar(2) and leaves its product in register 5, and both o and the output then use 5. With a
  // lag beside a plain close, close takes slot 0 and the lag slot 1, though the lag is met first;
  // hence LoadData(1) precedes LoadData(0). A column read only by an init still becomes a data
  // input, giving [0, 1, 0]. Parameters are loaded by slot and add no node.
  return {
      {"running sum",
       running_sum(),
       {"Literal(Float64(0.0)) []", "Column(\"close\") []", "Scan [0, 1]"},
       {std::string(kRunningSumProgram)}},
      {"per-row variable, a state without update, a column named only by an init",
       scan_of({{"s", col("close")}, {"t", float_lit(1.0)}},
               {{"a", binary(K::Add, prev("t"), int_lit(5))}}, "a"),
       {"Column(\"close\") []", "Literal(Float64(1.0)) []", "Scan [0, 1, 0]"},
       {"CompiledScan { num_states: 2, init_node_indices: [0, 1], data_column_names: "
        "[\"close\"], data_node_indices: [0], param_names: [], instructions: [LoadPrev(1), "
        "Literal(5.0), Add(0, 1)], step_result_registers: [2], state_writeback: [], "
        "output_register: 2, num_registers: 3 }"}},
      {"a repeated update name: ScanVar and output take the later step, both write back",
       scan_of({{"s", float_lit(0.0)}},
               {{"s", binary(K::Add, prev("s"), float_lit(1.0))},
                {"s", binary(K::Mul, var("s"), float_lit(2.0))},
                {"o", binary(K::Sub, var("s"), col("x"))}},
               "s"),
       {"Literal(Float64(0.0)) []", "Column(\"x\") []", "Scan [0, 1]"},
       {"CompiledScan { num_states: 1, init_node_indices: [0], data_column_names: [\"x\"], "
        "data_node_indices: [1], param_names: [], instructions: [LoadPrev(0), Literal(1.0), "
        "Add(0, 1), LoadVar(2), Literal(2.0), Mul(3, 4), LoadVar(5), LoadData(0), Sub(6, 7)], "
        "step_result_registers: [2, 5, 8], state_writeback: [(0, 0), (1, 0)], "
        "output_register: 5, num_registers: 9 }"}},
      {"a lag is hoisted and its column is not collected",
       scan_of({{"s", float_lit(0.0)}},
               {{"s", binary(K::Add, prev("s"), Expr::make(K::Lag, {col("close")}, {1}))}}, "s"),
       {"Literal(Float64(0.0)) []", "Column(\"close\") []", "Lag { periods: 1 } [1]",
        "Scan [0, 2]"},
       {"CompiledScan { num_states: 1, init_node_indices: [0], data_column_names: "
        "[\"__hoisted_0\"], data_node_indices: [2], param_names: [], instructions: "
        "[LoadPrev(0), LoadData(0), Add(0, 1)], step_result_registers: [2], state_writeback: "
        "[(0, 0)], output_register: 2, num_registers: 3 }"}},
      {"hoisted columns follow the collected ones",
       scan_of({{"s", float_lit(0.0)}},
               {{"s", binary(K::Add,
                             binary(K::Add, prev("s"), Expr::make(K::Lag, {col("close")}, {1})),
                             col("close"))}},
               "s"),
       {"Literal(Float64(0.0)) []", "Column(\"close\") []", "Lag { periods: 1 } [1]",
        "Scan [0, 1, 2]"},
       {"CompiledScan { num_states: 1, init_node_indices: [0], data_column_names: [\"close\", "
        "\"__hoisted_0\"], data_node_indices: [1, 2], param_names: [], instructions: "
        "[LoadPrev(0), LoadData(1), Add(0, 1), LoadData(0), Add(2, 3)], step_result_registers: "
        "[4], state_writeback: [(0, 0)], output_register: 4, num_registers: 5 }"}},
      {"parameters, conditions and scalar functions",
       scan_of({{"m", col("close")}},
               {{"m", Expr::make(K::IfElse, {binary(K::Gt, col("close"), param("limit")),
                                             call("max", {prev("m"), col("close")}),
                                             call("abs", {param("floor")})})}},
               "m"),
       {"Column(\"close\") []", "Scan [0, 0]"},
       {"CompiledScan { num_states: 1, init_node_indices: [0], data_column_names: "
        "[\"close\"], data_node_indices: [0], param_names: [\"limit\", \"floor\"], "
        "instructions: [LoadData(0), LoadParam(0), Gt(0, 1), LoadPrev(0), LoadData(0), "
        "Max(3, 4), LoadParam(1), Abs(6), IfElse { cond: 2, then_val: 5, else_val: 7 }], "
        "step_result_registers: [8], state_writeback: [(0, 0)], output_register: 8, "
        "num_registers: 9 }"}},
      {"the other instructions, and a NaN literal",
       scan_of({{"s", float_lit(0.0)}},
               {{"s", binary(K::Or,
                             binary(K::And, binary(K::Lt, prev("s"), nan_lit()),
                                    unary(K::Not, binary(K::Eq, prev("s"), float_lit(1.0)))),
                             binary(K::Div, call("sqrt", {call("log", {call("exp", {prev("s")})})}),
                                    call("min", {prev("s"), binary(K::Sub, prev("s"),
                                                                   float_lit(2.0))})))}},
               "s"),
       {"Literal(Float64(0.0)) []", "Scan [0]"},
       {"CompiledScan { num_states: 1, init_node_indices: [0], data_column_names: [], "
        "data_node_indices: [], param_names: [], instructions: [LoadPrev(0), Literal(NaN), "
        "Lt(0, 1), LoadPrev(0), Literal(1.0), Eq(3, 4), Not(5), And(2, 6), LoadPrev(0), Exp(8), "
        "Log(9), Sqrt(10), LoadPrev(0), LoadPrev(0), Literal(2.0), Sub(13, 14), Min(12, 15), "
        "Div(11, 16), Or(7, 17)], step_result_registers: [18], state_writeback: [(0, 0)], "
        "output_register: 18, num_registers: 19 }"}},
      {"update names beyond the last update are ignored",
       Expr::scan(surplus_names),
       {"Literal(Float64(0.0)) []", "Scan [0]"},
       {"CompiledScan { num_states: 1, init_node_indices: [0], data_column_names: [], "
        "data_node_indices: [], param_names: [], instructions: [LoadPrev(0), Literal(1.0), "
        "Add(0, 1)], step_result_registers: [2], state_writeback: [(0, 0)], "
        "output_register: 2, num_registers: 3 }"}},
      {"repeated state names: the first one is read and written",
       scan_of({{"s", float_lit(0.0)}, {"s", float_lit(1.0)}},
               {{"s", binary(K::Add, prev("s"), float_lit(1.0))}}, "s"),
       {"Literal(Float64(0.0)) []", "Literal(Float64(1.0)) []", "Scan [0, 1]"},
       {"CompiledScan { num_states: 2, init_node_indices: [0, 1], data_column_names: [], "
        "data_node_indices: [], param_names: [], instructions: [LoadPrev(0), Literal(1.0), "
        "Add(0, 1)], step_result_registers: [2], state_writeback: [(0, 0)], "
        "output_register: 2, num_registers: 3 }"}},
      {"a nested scan is one hoisted column with its own program",
       scan_of({{"s", float_lit(0.0)}}, {{"s", binary(K::Add, prev("s"), inner)}}, "s"),
       {"Literal(Float64(0.0)) []", "Literal(Float64(1.0)) []", "Column(\"close\") []",
        "Scan [1, 2]", "Scan [0, 3]"},
       {"CompiledScan { num_states: 1, init_node_indices: [1], data_column_names: [\"close\"], "
        "data_node_indices: [2], param_names: [], instructions: [LoadPrev(0), LoadData(0), "
        "Add(0, 1)], step_result_registers: [2], state_writeback: [(0, 0)], "
        "output_register: 2, num_registers: 3 }",
        "CompiledScan { num_states: 1, init_node_indices: [0], data_column_names: "
        "[\"__hoisted_0\"], data_node_indices: [3], param_names: [], instructions: "
        "[LoadPrev(0), LoadData(0), Add(0, 1)], step_result_registers: [2], state_writeback: "
        "[(0, 0)], output_register: 2, num_registers: 3 }"}},
      {"equal scans are two nodes; ordinary nodes are shared in and out of them",
       binary(K::Add, binary(K::Add, running_sum(), running_sum()), col("close")),
       {"Literal(Float64(0.0)) []", "Column(\"close\") []", "Scan [0, 1]", "Scan [0, 1]",
        "Add [2, 3]", "Add [4, 1]"},
       {std::string(kRunningSumProgram), std::string(kRunningSumProgram)}},
  };
}

TEST(ScanCompiler, ProgramsAndTheirNodes) {
  for (const ProgramCase& c : program_cases()) {
    SCOPED_TRACE(c.label);
    const CompiledExpr graph = compile_ok(c.expr);
    EXPECT_EQ(node_lines(graph), c.nodes);
    std::vector<std::string> programs;
    for (size_t i = 0; i < graph.nodes.size(); ++i) {
      const CompiledNode& node = graph.nodes[i];
      // The invariant check and the program rendering both need a Scan operation, so other nodes
      // are passed over.
      if (!std::holds_alternative<node::Scan>(node.op)) continue;
      programs.push_back(render_compiled_scan(*std::get<node::Scan>(node.op).scan));
      expect_program_invariants(node, i);
    }
    // Comparing the whole list after the loop also catches a missing or an additional Scan node.
    EXPECT_EQ(programs, c.programs);
    // The root is compiled after everything it depends on, so the single output is the last node.
    EXPECT_EQ(graph.output_indices, std::vector<uint64_t>{graph.nodes.size() - 1});
  }
}

TEST(ScanCompiler, ScanNodesStayOutOfTheSharingTable) {
  std::vector<CompiledNode> nodes;
  SharingTable table;
  // The first scan is compiled directly and the second through the general entry point, with the
  // same node list and table, so a shared scan would show up as a repeated index.
  auto first = compile_scan_node(running_sum(), nodes, table);
  ASSERT_TRUE(first.ok()) << first.error().display();
  auto second = compile_node(running_sum(), nodes, table);
  ASSERT_TRUE(second.ok()) << second.error().display();
  // The literal and the column take 0 and 1, which puts the first scan at 2. The second finds both
  // in the table and adds only its own Scan node at 3, for four nodes in all.
  EXPECT_EQ(*first, 2u);
  EXPECT_EQ(*second, 3u);
  EXPECT_EQ(nodes.size(), 4u);
  EXPECT_EQ(table.size(), 2u);  // the literal and the column
}

// The message leaves out the "expression error: " prefix, which the test adds before comparing.
struct RefusalCase {
  std::string label;
  Expr expr;
  std::string message;
};

// Wraps an update in the smallest scan: one state s starting at 0.0 and one update, also named s.
// Passing another output name makes the scan ask for a result that no update produces.
Expr one_state(Expr update, std::string output = "s") {
  return scan_of({{"s", float_lit(0.0)}}, {{"s", std::move(update)}}, std::move(output));
}

std::vector<RefusalCase> refusal_cases() {
  // Two updates share a single name, so the second has none. Like the next two bodies, it is set
  // up field by field because the mismatch cannot be written as pairs.
  ScanBody unnamed;
  unnamed.state_names = {"s"};
  unnamed.init_exprs = {float_lit(0.0)};
  unnamed.update_names = {"s"};
  unnamed.update_exprs = {col("a"), col("b")};
  unnamed.output = "s";

  // State t has no init expression, and without one it would have no value on the first row.
  ScanBody missing_init;
  missing_init.state_names = {"s", "t"};
  missing_init.init_exprs = {float_lit(0.0)};
  missing_init.update_names = {"s"};
  missing_init.update_exprs = {col("a")};
  missing_init.output = "s";

  // The output is a listed name, but one with no update behind it. The lookup counts only names
  // that have an expression, whereas the message prints the full list, so extra appears in it as
  // well.
  ScanBody surplus_output;
  surplus_output.state_names = {"s"};
  surplus_output.init_exprs = {float_lit(0.0)};
  surplus_output.update_names = {"s", "extra"};
  surplus_output.update_exprs = {col("a")};
  surplus_output.output = "extra";

  // Follows the function name and the number of arguments. Names are matched by case and the count
  // matters too: ABS is refused with one argument, and so is max.
  const std::string function_text =
      " is not supported inside scan body; only scalar math functions (abs, sqrt, log, exp, "
      "max, min) are allowed";
  // Begins with the bracket that closes the number each case puts in front of it.
  const std::string hoist_text =
      ") contains ScanPrev/ScanVar references but is not a supported scan primitive; "
      "windowed/vectorized operations cannot depend on scan state";
  // Begins with the quote that closes the variable name; each case then appends the names known at
  // that step.
  const std::string scan_var_text =
      "') references variable not yet computed in this scan step; ensure it appears earlier in "
      "the update dict. Known: ";

  // A step sees only the steps before it: reading a from its own update finds nothing known, and
  // reading b from the second step knows only x. Windowed operations are hoisted out of the body,
  // where no scan state exists, so a state reference at any depth inside them is refused. The same
  // holds for the init of a nested scan that reads the enclosing state. An error raised while
  // compiling an inner scan reaches the caller with its text unchanged.
  return {
      {"a window over scan state",
       one_state(Expr::make(K::RollingMean, {prev("s")}, {3})),
       "expression type Discriminant(15" + hoist_text},
      {"scan state deep inside a lag",
       one_state(call("abs", {Expr::make(K::Lag, {binary(K::Add, var("s0"), col("c"))}, {1})})),
       "expression type Discriminant(13" + hoist_text},
      {"a function name in capitals", one_state(call("ABS", {prev("s")})),
       "function 'ABS' with 1 args" + function_text},
      {"max with one argument", one_state(call("max", {prev("s")})),
       "function 'max' with 1 args" + function_text},
      {"exp without arguments", one_state(call("exp", {})),
       "function 'exp' with 0 args" + function_text},
      {"a boolean literal", one_state(binary(K::Add, prev("s"), bool_lit(true))),
       "scan body only supports numeric literals, got Bool(true)"},
      {"a text literal", one_state(binary(K::Mul, text_lit("x"), prev("s"))),
       "scan body only supports numeric literals, got Utf8(\"x\")"},
      {"a null literal", one_state(null_lit()), "scan body only supports numeric literals, got Null"},
      {"no update expressions", scan_of({{"s", float_lit(0.0)}}, {}, "s"),
       "scan output 's' is not in update_names: []"},
      {"an output that no update bears", one_state(col("a"), "z"),
       "scan output 'z' is not in update_names: [\"s\"]"},
      {"an output named beyond the last update", Expr::scan(surplus_output),
       "scan output 'extra' is not in update_names: [\"s\", \"extra\"]"},
      {"ScanPrev of an unknown state", one_state(binary(K::Add, prev("q"), float_lit(1.0))),
       "ScanPrev('q') references unknown state variable; known: [\"s\"]"},
      {"ScanVar of the current step",
       scan_of({{"s", float_lit(0.0)}}, {{"a", binary(K::Add, var("a"), float_lit(1.0))}}, "a"),
       "ScanVar('a" + scan_var_text + "[]"},
      {"ScanVar of a later step",
       scan_of({{"s", float_lit(0.0)}},
               {{"x", col("c")}, {"a", binary(K::Add, var("x"), var("b"))}, {"b", col("c")}},
               "a"),
       "ScanVar('b" + scan_var_text + "[\"x\"]"},
      {"fewer update names than updates", Expr::scan(unnamed),
       "scan has 2 update expressions but only 1 update names; every update expression needs a "
       "name"},
      {"fewer init expressions than states", Expr::scan(missing_init),
       "scan has 2 state names but 1 init expressions; every state needs exactly one"},
      {"a nested scan whose init reads the enclosing state",
       one_state(binary(K::Add, prev("s"),
                        scan_of({{"t", prev("s")}}, {{"t", binary(K::Add, prev("t"), col("c"))}},
                                "t"))),
       "scan init_expr[0] contains ScanPrev/ScanVar references; initial values cannot depend on "
       "the state of an enclosing scan"},
      {"a failing scan inside an init expression is passed on",
       scan_of({{"s", scan_of({{"t", float_lit(0.0)}}, {{"t", col("c")}}, "nope")}},
               {{"s", col("c")}}, "s"),
       "scan output 'nope' is not in update_names: [\"t\"]"},
  };
}

TEST(ScanCompiler, RefusalsNameTheirCause) {
  for (const RefusalCase& c : refusal_cases()) {
    SCOPED_TRACE(c.label);
    auto compiled = compile_expr(c.expr);
    ASSERT_FALSE(compiled.ok());
    // Comparing the full display text pins the prefix together with the lists of known names,
    // including their order and quoting.
    EXPECT_EQ(compiled.error().display(), "expression error: " + c.message);
  }
}

// The collectors walk exactly what the body compiles, so these guards only fire for a context
// built by hand.
TEST(ScanCompiler, BodyRefusesNamesThatWereNotCollected) {
  // The context knows the state s, the column open and the parameter q, and no earlier steps. The
  // two lookups below ask for other names.
  const std::vector<std::string> states = {"s"};
  const std::map<std::string, uint64_t> steps;
  const std::vector<uint64_t> results;
  const std::vector<std::string> columns = {"open"};
  const std::vector<std::string> params = {"q"};
  std::vector<ScanOp> instructions;
  std::vector<Expr> hoisted;
  // The members are set by position, so this order must follow their declaration. States, columns
  // and parameters are lists of the same type, and swapping two of them would still compile.
  ScanBodyContext context{states, steps, results, columns, params, instructions, hoisted};

  // The body only looks a column up in the collected names; it does not add a missing one, because
  // the slot number has to match the inputs of the Scan node.
  auto column = compile_scan_body(col("close"), context);
  ASSERT_FALSE(column.ok());
  EXPECT_EQ(column.error().display(),
            "expression error: scan references column 'close' but it wasn't collected; known: "
            "[\"open\"]");
  // Parameters have a list of their own, so the message names q and not the column open.
  auto parameter = compile_scan_body(param("p"), context);
  ASSERT_FALSE(parameter.ok());
  EXPECT_EQ(parameter.error().display(),
            "expression error: scan references parameter 'p' but it wasn't collected; known: "
            "[\"q\"]");
}

TEST(ScanReferences, StateReferencesAndCollectedNames) {
  const Expr nested =
      scan_of({{"t", float_lit(0.0)}}, {{"t", binary(K::Add, prev("t"), col("z"))}}, "t");
  // The search goes through the arguments of a function whatever its name, even one that the body
  // would refuse.
  EXPECT_TRUE(references_scan_state(call("f", {col("a"), var("v")})));
  // The reference is the last of three operands, so looking at the first alone would miss it.
  EXPECT_TRUE(references_scan_state(Expr::make(K::Atr, {col("h"), col("l"), prev("s")}, {14})));
  // The references inside a nested scan belong to its own state and do not count. If they did, the
  // nested scan could not be hoisted out of the enclosing body.
  EXPECT_FALSE(references_scan_state(nested));
  EXPECT_FALSE(references_scan_state(binary(K::Add, nested, col("a"))));

  // Order of first occurrence; only instruction forms are entered.
  const Expr update = Expr::make(
      K::IfElse,
      {binary(K::Gt, col("b"), param("p")),
       call("ANY", {col("a"), col("b"), param("q")}),
       binary(K::Add, Expr::make(K::RollingMean, {col("hidden")}, {3}), param("p"))});
  // The list already holds a, so the walk, which meets b, a and b again, adds only b behind it.
  // Existing entries keep their slots.
  std::vector<std::string> columns = {"a"};
  // The column hidden stays out because the rolling mean above it is not an instruction; it would
  // be hoisted and read its column outside the program. The arguments of ANY are still entered,
  // although the body accepts no such function.
  collect_scan_columns(update, columns);
  EXPECT_EQ(columns, (std::vector<std::string>{"a", "b"}));
  std::vector<std::string> params;
  // The walk meets p in the comparison, q in the call and p again in the sum, which leaves p in
  // slot 0 and q in slot 1.
  collect_scan_parameters(update, params);
  EXPECT_EQ(params, (std::vector<std::string>{"p", "q"}));
}

}  // namespace
}  // namespace kx_expr

/*
 * Exercises compile_strategy from JSON text or hand-built definitions to the finished graphs,
 * comparing rendered nodes and exact error texts. The tests cover how named periods get their
 * values, when the raw expressions are kept, which columns are listed, which failure is reported
 * when several are present, and what is logged. Small helpers read and compile definitions that
 * are expected to succeed; tests of failures call compile_strategy directly and inspect the error.
 * Because graphs are compared as text, a change in node order or rendering shows up here even when
 * the computed values stay the same.
 */
#include "kx_strategy/strategy_compiler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kx_common/log.h"

namespace kx_strategy {
namespace {

using kx_common::DataError;
using kx_expr::render_compiled_expr;

// A failed read marks the test as failed but does not stop it; the empty definition returned keeps
// the caller from reading the value of an error.
StrategyDef read_definition(std::string_view text) {
  auto result = parse_json_strategy_def(text);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().display());
  return result.ok() ? std::move(result).value() : StrategyDef{};
}

// As with reading, a failure is recorded and an empty strategy returned. Looking up a signal in it
// with at() then throws.
CompiledStrategy compile_ok(const StrategyDef& definition) {
  auto compiled = compile_strategy(definition);
  EXPECT_TRUE(compiled.ok()) << (compiled.ok() ? "" : compiled.error().display());
  return compiled.ok() ? std::move(compiled).value() : CompiledStrategy{};
}

// The default is spliced in as raw JSON, without quoting or escaping. For n and {"Int64": 3} the
// text is "n": {"name": "n", "default": {"Int64": 3}, "description": ""}. No range is written.
std::string parameter(const std::string& name, const std::string& default_value) {
  return "\"" + name + "\": {\"name\": \"" + name + "\", \"default\": " + default_value +
         ", \"description\": \"\"}";
}

// A strategy whose entry signal's window is the parameter "fast".
constexpr std::string_view kCrossover = R"({
  "name": "crossover",
  "signals": {
    "entry": {"Gt": [{"Column": "close"}, {"RollingMean": [{"Column": "close"}, "fast"]}]},
    "exit": {"Lt": [{"Column": "close"}, {"RollingMean": [{"Column": "close"}, 30]}]}
  },
  "position_sizing": {"Mul": [{"Parameter": "size"}, {"Literal": {"Float64": 0.5}}]},
  "parameters": {
    "fast": {"name": "fast", "default": {"Int64": 10}, "range": [{"Int64": 5}, {"Int64": 50}],
             "description": "fast window"},
    "size": {"name": "size", "default": {"Float64": 1.0}, "description": ""}
  },
  "constraints": [{"RequireColumn": "volume"}, {"MinHistory": 30}],
  "metadata": {"description": "close against its mean"}
})";

// The definition mixes a named period, a fixed one and a parameter used as a value, so each of the
// three treatments can be told apart in one result.
TEST(CompileStrategy, ParameterNamedPeriodIsResolvedAndTheRawExpressionsKept) {
  const StrategyDef definition = read_definition(kCrossover);
  const CompiledStrategy compiled = compile_ok(definition);

  EXPECT_EQ(compiled.name, "crossover");
  ASSERT_EQ(compiled.signals.size(), 2u);
  // The window is 10, the default of "fast". Inputs come before the nodes that use them, and the
  // column is read twice but appears once, as node 0.
  EXPECT_EQ(render_compiled_expr(compiled.signals.at("entry")),
            "CompiledExpr { nodes: [CompiledNode { op: Column(\"close\"), inputs: [] }, "
            "CompiledNode { op: RollingMean { window: 10 }, inputs: [0] }, CompiledNode { op: "
            "Gt, inputs: [0, 1] }], output_indices: [2], output_names: [\"output\"] }");
  EXPECT_EQ(render_compiled_expr(compiled.signals.at("exit")),
            "CompiledExpr { nodes: [CompiledNode { op: Column(\"close\"), inputs: [] }, "
            "CompiledNode { op: RollingMean { window: 30 }, inputs: [0] }, CompiledNode { op: "
            "Lt, inputs: [0, 1] }], output_indices: [2], output_names: [\"output\"] }");
  // "size" is used as a value and not as a period, so it stays a Parameter node, to be looked up
  // at evaluation; its default 1.0 is not written into the graph.
  EXPECT_EQ(render_compiled_expr(compiled.position_sizing),
            "CompiledExpr { nodes: [CompiledNode { op: Parameter(\"size\"), inputs: [] }, "
            "CompiledNode { op: Literal(Float64(0.5)), inputs: [] }, CompiledNode { op: Mul, "
            "inputs: [0, 1] }], output_indices: [2], output_names: [\"output\"] }");

  EXPECT_EQ(compiled.parameters, (kx_expr::ParameterValues{{"fast", LiteralValue::int64(10)},
                                                           {"size", LiteralValue::float64(1.0)}}));
  // No expression reads volume; it is listed because of the RequireColumn constraint.
  EXPECT_EQ(compiled.required_columns, (std::vector<std::string>{"close", "volume"}));
  EXPECT_TRUE(compiled.required_features.empty());
  EXPECT_EQ(compiled.metadata.description, "close against its mean");

  EXPECT_TRUE(compiled.has_dynamic_periods);
  ASSERT_TRUE(compiled.raw_signals.has_value());
  EXPECT_EQ(*compiled.raw_signals, definition.signals);
  const kx_expr::Expr& raw_entry = compiled.raw_signals->at("entry");
  // Operand 1 is the rolling mean. Its period still carries the name here, while the compiled
  // graph above holds the number 10.
  ASSERT_TRUE(raw_entry.operand(1).period(0).is_named());
  EXPECT_EQ(raw_entry.operand(1).period(0).name(), "fast");
  ASSERT_TRUE(compiled.raw_position_sizing.has_value());
  EXPECT_EQ(*compiled.raw_position_sizing, definition.position_sizing);
}

// Declaring a parameter is not enough to make a strategy dynamic: some period or factor has to
// name it.
TEST(CompileStrategy, FixedPeriodsKeepNoRawExpressions) {
  const StrategyDef definition = read_definition(R"({
    "name": "fixed",
    "signals": {"entry": {"Rsi": [{"Column": "close"}, 14]}},
    "position_sizing": {"Literal": {"Float64": 1.0}},
    "parameters": {)" + parameter("unused", R"({"Int64": 3})") +
                                                 R"(},
    "constraints": [], "metadata": {}
  })");
  const CompiledStrategy compiled = compile_ok(definition);
  EXPECT_FALSE(compiled.has_dynamic_periods);
  EXPECT_FALSE(compiled.raw_signals.has_value());
  EXPECT_FALSE(compiled.raw_position_sizing.has_value());
  // The default is carried over even though no expression uses the parameter.
  EXPECT_EQ(compiled.parameters, (kx_expr::ParameterValues{{"unused", LiteralValue::int64(3)}}));
  EXPECT_EQ(render_compiled_expr(compiled.signals.at("entry")),
            "CompiledExpr { nodes: [CompiledNode { op: Column(\"close\"), inputs: [] }, "
            "CompiledNode { op: Rsi { period: 14 }, inputs: [0] }], output_indices: [1], "
            "output_names: [\"output\"] }");
  EXPECT_FALSE(compiled.metadata.description.has_value());
}

// The signal "s" is Lag(close, "n") and the sizing is EwmMean(close, "k"), with the parameter
// n declared by `parameters`.
StrategyDef named_lag_strategy(const std::string& parameters) {
  // The argument is the inside of the JSON object: empty text declares nothing, and several
  // entries are joined with a comma. Unless the caller adds "k", that factor stays undeclared.
  return read_definition(R"({
    "name": "lag",
    "signals": {"s": {"Lag": [{"Column": "close"}, "n"]}},
    "position_sizing": {"EwmMean": [{"Column": "close"}, "k"]},
    "parameters": {)" + parameters +
                         R"(},
    "constraints": [], "metadata": {}
  })");
}

// Pins how a default becomes a period: fractions are cut toward zero (2.9 gives 2, -0.5 gives 0),
// negative numbers and NaN give 0, values too large stop at the 64-bit maximum, and Null falls
// back to 2.
TEST(CompileStrategy, PeriodsTakeTheirParameterDefaults) {
  // The root of the signal's graph: a lag resolved to 0 is folded away.
  const struct {
    // Raw JSON, passed on to parameter().
    std::string default_value;
    // The expected text of the graph's last node.
    std::string root;
  } cases[] = {
      {R"({"Int64": 10})", "Lag { periods: 10 }"},
      {R"("Null")", "Lag { periods: 2 }"},
      {R"({"Float64": 2.9})", "Lag { periods: 2 }"},
      {R"({"Int64": -4})", "Column(\"close\")"},
      {R"({"Float64": -0.5})", "Column(\"close\")"},
      {R"("NaN")", "Column(\"close\")"},
      {R"({"Float64": 1e300})", "Lag { periods: 18446744073709551615 }"},
  };
  for (const auto& c : cases) {
    const CompiledStrategy compiled =
        compile_ok(named_lag_strategy(parameter("n", c.default_value)));
    const kx_expr::CompiledExpr& signal = compiled.signals.at("s");
    // back() on an empty vector is undefined, and the non-fatal check in compile_ok would let the
    // loop get this far.
    ASSERT_FALSE(signal.nodes.empty()) << c.default_value;
    // The root is the last node, since inputs come first. With a lag of 0 only the column is left,
    // so it is the root.
    EXPECT_EQ(kx_expr::render_node_op(signal.nodes.back().op), c.root) << c.default_value;
    // The undeclared factor name passes validation and resolves to 2.0.
    EXPECT_EQ(kx_expr::render_node_op(compiled.position_sizing.nodes.back().op),
              "EwmMean { span: 2.0 }");
  }
  // An undeclared period name resolves to 2 as well.
  const CompiledStrategy undeclared = compile_ok(named_lag_strategy(""));
  // Node 0 is the column, node 1 the lag on it.
  EXPECT_EQ(kx_expr::render_node_op(undeclared.signals.at("s").nodes[1].op), "Lag { periods: 2 }");
  // Falling back to 2 does not add the undeclared name to the strategy's parameters.
  EXPECT_TRUE(undeclared.parameters.empty());
}

// A wrongly typed default passes validation and is refused only when a period or factor asks for
// its number. Periods and factors have separate messages.
TEST(CompileStrategy, NonNumericDefaultsAreRefusedAtResolution) {
  auto period = compile_strategy(named_lag_strategy(parameter("n", R"({"Bool": true})")));
  ASSERT_FALSE(period.ok());
  EXPECT_EQ(period.error().display(), "expression error: period param 'n' must be numeric");

  // "n" is a good period here, so the signal resolves and the error comes from the sizing. The
  // text "2" is refused although it looks like a number.
  auto factor = compile_strategy(named_lag_strategy(parameter("n", R"({"Int64": 1})") + ", " +
                                                    parameter("k", R"({"Utf8": "2"})")));
  ASSERT_FALSE(factor.ok());
  EXPECT_EQ(factor.error(), DataError::expression("float param 'k' must be numeric"));
}

// The search for names has to reach nested arguments and the sizing, not just the top of a signal.
TEST(CompileStrategy, DynamicPeriodsAnywhereMakeTheStrategyDynamic) {
  // Inside a function argument.
  const CompiledStrategy function = compile_ok(read_definition(R"({
    "name": "f",
    "signals": {"s": {"Function": ["max", [{"Column": "close"},
                                           {"Wma": [{"Column": "close"}, "w"]}]]}},
    "position_sizing": {"Literal": {"Float64": 1.0}},
    "parameters": {)" + parameter("w", R"({"Int64": 7})") + R"(},
    "constraints": [], "metadata": {}
  })"));
  EXPECT_TRUE(function.has_dynamic_periods);
  // Node 1 is the average because both uses of close share node 0.
  EXPECT_EQ(kx_expr::render_node_op(function.signals.at("s").nodes[1].op), "Wma { window: 7 }");
  EXPECT_TRUE(function.raw_signals.has_value());

  // Only in the position sizing: both raw fields are kept.
  const StrategyDef sizing_only = read_definition(R"({
    "name": "sizing",
    "signals": {"s": {"Column": "close"}},
    "position_sizing": {"BollingerWidth": [{"Column": "close"}, 20, "k"]},
    "parameters": {)" + parameter("k", R"({"Float64": 1.5})") +
                                                  R"(},
    "constraints": [], "metadata": {}
  })");
  const CompiledStrategy sizing = compile_ok(sizing_only);
  EXPECT_TRUE(sizing.has_dynamic_periods);
  // The signal names no parameter, yet it is kept as well: the raw fields are filled together or
  // not at all.
  ASSERT_TRUE(sizing.raw_signals.has_value());
  EXPECT_EQ(*sizing.raw_signals, sizing_only.signals);
  ASSERT_TRUE(sizing.raw_position_sizing.has_value());
  EXPECT_EQ(*sizing.raw_position_sizing, sizing_only.position_sizing);
  // Only the named factor is replaced; the fixed window of 20 goes through resolution unchanged.
  EXPECT_EQ(kx_expr::render_node_op(sizing.position_sizing.nodes.back().op),
            "BollingerWidth { window: 20, num_std: 1.5 }");
}

// The definition names close in both signals and in a constraint, and reads funding only through a
// reference to another symbol.
TEST(CompileStrategy, RequiredColumnsAreDistinctSortedAndOwnSymbolOnly) {
  const CompiledStrategy compiled = compile_ok(read_definition(R"({
    "name": "columns",
    "signals": {
      "a": {"Gt": [{"Column": "volume"}, {"Column": "close"}]},
      "b": {"Lt": [{"Column": "close"}, {"SymbolRef": ["BTC", {"Column": "funding"}]}]}
    },
    "position_sizing": {"Column": "Weight"},
    "parameters": {},
    "constraints": [{"RequireColumn": "close"}, {"MaxAbsPosition": 2.0},
                    {"RequireColumn": "vwap"}],
    "metadata": {}
  })"));
  // "Weight" comes first because capitals sort before small letters in byte order. close is listed
  // once, funding is left out as it belongs to the other symbol, and the position cap adds
  // nothing.
  EXPECT_EQ(compiled.required_columns,
            (std::vector<std::string>{"Weight", "close", "volume", "vwap"}));
  EXPECT_TRUE(compiled.required_features.empty());
}

// The first definition is wrong in three ways: a blank name, a range running from 9 down to 1, and
// a Bool default for a period. Only the name is reported, and a space with a tab counts as empty.
TEST(CompileStrategy, ValidationComesFirst) {
  auto blank = compile_strategy(read_definition(R"({
    "name": " \t",
    "signals": {"s": {"Lag": [{"Column": "close"}, "n"]}},
    "position_sizing": {"Literal": {"Float64": 1.0}},
    "parameters": {"n": {"name": "n", "default": {"Bool": true},
                         "range": [{"Int64": 9}, {"Int64": 1}], "description": ""}},
    "constraints": [], "metadata": {}
  })"));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().display(), "strategy error: strategy name cannot be empty");

  // A type error is reported before the period that cannot resolve.
  auto typed = compile_strategy(read_definition(R"({
    "name": "typed",
    "signals": {"s": {"Add": [{"Literal": {"Bool": true}}, {"Lag": [{"Column": "c"}, "n"]}]}},
    "position_sizing": {"Literal": {"Float64": 1.0}},
    "parameters": {)" + parameter("n", R"({"Bool": true})") +
                                                R"(},
    "constraints": [], "metadata": {}
  })"));
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().kind(), DataError::Kind::Strategy);
  // Tests the prefix only, so the wording of the type error after it is free to change.
  EXPECT_EQ(typed.error().detail().rfind("signal 's' failed type validation: ", 0), 0u)
      << typed.error().display();
}

// Signals named s00 .. s11, inserted in that order (a hash map then yields the later ones first).
std::vector<std::string> signal_names() {
  std::vector<std::string> names;
  // The padding makes byte order agree with number order; without it "s10" would sort before "s2",
  // and the first name by order would be less plain to see.
  for (int i = 0; i < 12; ++i) names.push_back((i < 10 ? "s0" : "s") + std::to_string(i));
  return names;
}

kx_expr::Expr column(const std::string& name) { return kx_expr::Expr::column(name); }

// A running sum whose output names no update: every signal fails with its own text.
kx_expr::Expr broken_scan(const std::string& output) {
  // The state "total" starts at 0.0 and adds close on each bar, so the body is sound apart from
  // the output name given.
  kx_expr::ScanBody body;
  body.state_names = {"total"};
  body.init_exprs = {kx_expr::Expr::literal(LiteralValue::float64(0.0))};
  body.update_names = {"total"};
  body.update_exprs = {
      kx_expr::Expr::make(kx_expr::ExprKind::Add,
                          {kx_expr::Expr::scan_prev("total"), column("close")})};
  // With "total" as the output the scan is valid, which the test below uses to repair expressions
  // one group at a time.
  body.output = output;
  return kx_expr::Expr::scan(std::move(body));
}

// The list in the message is fixed, as "total" is the one update that broken_scan declares.
std::string output_error(const std::string& output) {
  return "expression error: scan output '" + output + "' is not in update_names: [\"total\"]";
}

// Goes through resolution first and compilation second, with every signal failing each time, so
// that only the order of work decides which error comes out.
TEST(CompileStrategy, FailuresAreReportedInSignalNameOrder) {
  StrategyDef periods;
  periods.name = "periods";
  periods.position_sizing = kx_expr::Expr::literal(LiteralValue::float64(1.0));
  // Each signal has its own parameter with a Bool default, so all twelve would fail and the
  // parameter name in the message tells which was tried first.
  for (const std::string& name : signal_names()) {
    const std::string key = "p_" + name;
    periods.signals.emplace(
        name, kx_expr::Expr::make(kx_expr::ExprKind::Lag, {column("close")},
                                  {kx_expr::DynPeriod::named(key)}));
    periods.parameters.emplace(key, ParamSpec{key, LiteralValue::boolean(true), {}, ""});
  }
  auto unresolved = compile_strategy(periods);
  ASSERT_FALSE(unresolved.ok());
  EXPECT_EQ(unresolved.error().display(),
            "expression error: period param 'p_s00' must be numeric");

  // No period is named here, so resolution is skipped and the errors come from compilation. The
  // sizing is broken too, but the error of s00 must win.
  StrategyDef scans;
  scans.name = "scans";
  scans.position_sizing = broken_scan("sizing");
  for (const std::string& name : signal_names()) scans.signals.emplace(name, broken_scan(name));
  auto failed = compile_strategy(scans);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), output_error("s00"));

  // The position sizing is compiled after every signal.
  for (auto& [name, expr] : scans.signals) expr = broken_scan("total");
  // The signals are valid by now, which leaves the sizing as the only possible failure.
  auto sizing = compile_strategy(scans);
  ASSERT_FALSE(sizing.ok());
  EXPECT_EQ(sizing.error().display(), output_error("sizing"));

  scans.position_sizing = broken_scan("total");
  const CompiledStrategy compiled = compile_ok(scans);
  EXPECT_EQ(compiled.signals.size(), signal_names().size());
  // Column collection looks inside scan bodies: close appears nowhere else in this definition.
  EXPECT_EQ(compiled.required_columns, std::vector<std::string>{"close"});
}

// Compiles once with success and once with a failure under a capturing sink, and compares what
// each leaves behind.
TEST(CompileStrategy, SpanAndEventOnSuccessOnly) {
  auto sink = std::make_shared<kx_common::log::CaptureSink>(kx_common::log::Level::Info);
  kx_common::log::replace_sink(sink);
  const CompiledStrategy compiled = compile_ok(read_definition(kCrossover));
  // Copied out before the sink is cleared, so the two compilations do not mix.
  std::vector<kx_common::log::CaptureSink::Captured> success = sink->records();
  sink->clear();
  auto failed = compile_strategy(named_lag_strategy(parameter("n", R"({"Bool": true})")));
  std::vector<kx_common::log::CaptureSink::Captured> failure = sink->records();
  // The sink is process-wide, so it is taken out before the first ASSERT, which could return early
  // and leave it in place for later tests.
  kx_common::log::replace_sink(nullptr);

  // The span's record comes first, then the event emitted inside it.
  ASSERT_EQ(success.size(), 2u);
  EXPECT_EQ(success[0].level, kx_common::log::Level::Info);
  EXPECT_EQ(success[0].target, "kx_strategy::compiler");
  EXPECT_EQ(success[0].text, "compile_strategy;");
  EXPECT_EQ(success[1].level, kx_common::log::Level::Info);
  EXPECT_EQ(success[1].target, "kx_strategy::compiler");
  EXPECT_EQ(success[1].text, "compiled strategy name=crossover has_dynamic_periods=true");

  EXPECT_FALSE(failed.ok());
  // The span opens before any check runs, so a failed compilation still leaves its record, but not
  // the event.
  ASSERT_EQ(failure.size(), 1u);
  EXPECT_EQ(failure[0].text, "compile_strategy;");
}

}  // namespace
}  // namespace kx_strategy

/*
 * Checks which value type is inferred for an expression tree without any data, and which error a
 * badly typed tree gives. The tests list expressions with the expected type name or error text,
 * and one helper folds both outcomes into a string so that a single loop can compare them. Columns
 * have no known type at this stage, so Unknown runs through the cases as a type that fits wherever
 * a type is required. Several trees hold two mistakes at once, which pins down the order in which
 * operands are inferred and checked.
 */
#include "kx_expr/model/type_inference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx_expr/tests/expr_test_support.h"

namespace kx_expr {
namespace {

using namespace kx_expr::testing;
using K = ExprKind;

// The inferred type's name, or the error's display text.
std::string infer(const Expr& expr, const ParameterValues& parameters = {}) {
  auto result = infer_expr_type_entry(expr, parameters);
  if (result.ok()) return std::string(value_type_name(*result));
  // Runs for failing cases, so each expected error also has its kind checked, which the text alone
  // would not prove.
  EXPECT_EQ(result.error().kind(), kx_common::DataError::Kind::Expression);
  return result.error().display();
}

// The expected string is either a type name or a full error text, matching what the inference
// helper returns.
struct Case {
  Expr expr;
  std::string expected;
};

std::string prefixed(const std::string& message) { return "expression error: " + message; }

TEST(TypeInference, LeavesAndArithmetic) {
  // Null and NaN literals part ways here: a null parameter has type Unknown, a NaN parameter is
  // Float64. A name that is absent from the map is Unknown as well, not an error.
  const ParameterValues parameters = {{"n", LiteralValue::int64(3)},
                                      {"x", LiteralValue::float64(1.5)},
                                      {"flag", LiteralValue::boolean(true)},
                                      {"label", LiteralValue::utf8("a")},
                                      {"none", LiteralValue::null()},
                                      {"nan", LiteralValue::nan()}};
  // Int64 survives arithmetic when both operands are Int64, division included. With a Float64 or
  // an Unknown operand the result is Float64, so even null times null is Float64.
  const std::vector<Case> cases = {
      {col("close"), "Unknown"},
      {null_lit(), "Unknown"},
      {nan_lit(), "Float64"},
      {bool_lit(true), "Bool"},
      {int_lit(1), "Int64"},
      {float_lit(1.0), "Float64"},
      {text_lit("a"), "Utf8"},
      {param("n"), "Int64"},
      {param("x"), "Float64"},
      {param("flag"), "Bool"},
      {param("label"), "Utf8"},
      {param("none"), "Unknown"},
      {param("nan"), "Float64"},
      {param("undeclared"), "Unknown"},
      {binary(K::Add, int_lit(1), int_lit(2)), "Int64"},
      {binary(K::Div, param("n"), int_lit(2)), "Int64"},
      {binary(K::Add, int_lit(1), float_lit(2.0)), "Float64"},
      {binary(K::Sub, col("close"), int_lit(1)), "Float64"},
      {binary(K::Mul, null_lit(), null_lit()), "Float64"},
      {binary(K::Add, null_lit(), bool_lit(true)),
       prefixed("arithmetic rhs must be numeric, got Bool")},
      {binary(K::Mul, param("label"), int_lit(2)),
       prefixed("arithmetic lhs must be numeric, got Utf8")},
      // Both operands are inferred before either is checked.
      {binary(K::Add, bool_lit(true), binary(K::Sub, text_lit("a"), int_lit(1))),
       prefixed("arithmetic lhs must be numeric, got Utf8")},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the expected text is printed to tell
  // the cases apart.
  for (const Case& c : cases) EXPECT_EQ(infer(c.expr, parameters), c.expected) << c.expected;
}

TEST(TypeInference, ComparisonsLogicAndConditionals) {
  // Comparisons do not promote as arithmetic does: Int64 against Float64 is refused, while an
  // Unknown side matches text. Two if/else branches of the same known type keep it; if one of them
  // is Unknown the result is Float64, even when the other is text.
  const std::vector<Case> cases = {
      {binary(K::Gt, int_lit(1), float_lit(1.0)),
       prefixed("type mismatch in comparison: Int64 vs Float64")},
      {binary(K::Eq, bool_lit(true), text_lit("a")),
       prefixed("type mismatch in comparison: Bool vs Utf8")},
      {binary(K::Eq, col("c"), text_lit("a")), "Bool"},
      {binary(K::Lt, text_lit("a"), text_lit("b")), "Bool"},
      {binary(K::Eq, bool_lit(false), bool_lit(true)), "Bool"},
      {binary(K::And, binary(K::Gt, col("a"), col("b")), int_lit(1)),
       prefixed("boolean rhs must be bool, got Int64")},
      {binary(K::Or, float_lit(1.0), int_lit(1)),
       prefixed("boolean lhs must be bool, got Float64")},
      {binary(K::And, col("a"), bool_lit(true)), "Bool"},
      {unary(K::Not, float_lit(1.0)), prefixed("boolean expression must be bool, got Float64")},
      {unary(K::Not, col("c")), "Bool"},
      {Expr::make(K::IfElse, {bool_lit(true), bool_lit(true), col("c")}), "Float64"},
      {Expr::make(K::IfElse, {col("c"), col("a"), col("b")}), "Float64"},
      {Expr::make(K::IfElse, {col("c"), text_lit("a"), text_lit("b")}), "Utf8"},
      {Expr::make(K::IfElse, {col("c"), int_lit(1), int_lit(2)}), "Int64"},
      {Expr::make(K::IfElse, {col("c"), text_lit("a"), col("b")}), "Float64"},
      {Expr::make(K::IfElse, {col("c"), int_lit(1), float_lit(2.0)}),
       prefixed("if/else branch type mismatch: Int64 vs Float64")},
      // The condition is checked before the branches are looked at.
      {Expr::make(K::IfElse, {float_lit(1.0), unary(K::Not, int_lit(1)), col("b")}),
       prefixed("if/else condition must be bool, got Float64")},
      {Expr::make(K::IfElse, {col("c"), unary(K::Not, int_lit(1)), col("b")}),
       prefixed("boolean expression must be bool, got Int64")},
  };
  for (const Case& c : cases) EXPECT_EQ(infer(c.expr), c.expected) << c.expected;
}

TEST(TypeInference, SeriesIndicatorsAndCalls) {
  // The short names stand for columns of Unknown type, which pass the numeric checks, so an error
  // in these cases comes from the literal operand.
  const Expr h = col("h"), l = col("l"), c = col("c"), v = col("v");
  // The list after the operands carries whole-number settings and the one after that the
  // fractional ones: SuperTrend has {10} and {3.0}, and EwmMean leaves the first list empty. Hour
  // accepts text, but an error inside a time part's operand still surfaces, as Month shows. A
  // function call without arguments is typed Float64; the number of arguments plays no part here.
  const std::vector<Case> cases = {
      {Expr::make(K::Rsi, {bool_lit(true)}, {14}),
       prefixed("timeseries expression must be numeric, got Bool")},
      {Expr::make(K::EwmMean, {int_lit(1)}, {}, {2.0}), "Float64"},
      {unary(K::CrossSectionalRank, text_lit("x")),
       prefixed("timeseries expression must be numeric, got Utf8")},
      {Expr::make(K::Atr, {h, text_lit("low"), c}, {14}),
       prefixed("indicator low must be numeric, got Utf8")},
      // An operand's own error comes before a wrong type of an earlier operand.
      {Expr::make(K::Atr, {text_lit("high"), c, unary(K::Not, int_lit(1))}, {14}),
       prefixed("boolean expression must be bool, got Int64")},
      {Expr::make(K::TrueRange, {h, l, bool_lit(true)}),
       prefixed("indicator close must be numeric, got Bool")},
      {Expr::make(K::Mfi, {h, l, c, text_lit("v")}, {14}),
       prefixed("indicator volume must be numeric, got Utf8")},
      {Expr::make(K::SuperTrend, {h, l, c}, {10}, {3.0}), "Float64"},
      {Expr::make(K::Obv, {c, bool_lit(false)}), prefixed("obv volume must be numeric, got Bool")},
      {Expr::make(K::Obv, {text_lit("c"), v}), prefixed("obv close must be numeric, got Utf8")},
      {binary(K::CrossAbove, c, v), "Bool"},
      {binary(K::CrossBelow, bool_lit(true), v),
       prefixed("crossover lhs must be numeric, got Bool")},
      {Expr::make(K::ParabolicSar, {h, text_lit("l")}, {}, {0.02, 0.2}),
       prefixed("parabolic_sar low must be numeric, got Utf8")},
      {Expr::symbol_ref("BTC", bool_lit(true)), prefixed("SymbolRef must be numeric, got Bool")},
      {Expr::symbol_ref("BTC", c), "Float64"},
      {unary(K::Hour, text_lit("x")), "Float64"},
      {unary(K::Month, unary(K::Not, int_lit(1))),
       prefixed("boolean expression must be bool, got Int64")},
      {Expr::function("abs", {}), "Float64"},
      {Expr::function("max", {bool_lit(true), c}),
       prefixed("function 'max' argument must be numeric, got Bool")},
      {Expr::function("min", {c, text_lit("b")}),
       prefixed("function 'min' argument must be numeric, got Utf8")},
  };
  for (const Case& c : cases) EXPECT_EQ(infer(c.expr), c.expected) << c.expected;
}

// Names stay at one state and one update however many expressions are passed, so a case may give
// none or two. The inference is expected to judge the expressions alone, not whether the lists
// match.
ScanBody scan_body(std::vector<Expr> init, std::vector<Expr> update) {
  ScanBody body;
  body.state_names = {"s"};
  body.init_exprs = std::move(init);
  body.update_names = {"u"};
  body.update_exprs = std::move(update);
  body.output = "missing";  // not examined here
  return body;
}

TEST(TypeInference, ScanStateOnlyInsideUpdates) {
  // The same message serves for both kinds of scan reference, wherever outside an update they turn
  // up.
  const std::string outside =
      prefixed("ScanPrev/ScanVar can only appear inside a Scan update expression");
  const Expr prev = Expr::scan_prev("s");
  // The variable sits in the init expression, which would be refused if this scan stood alone; it
  // is accepted below because the whole scan is placed inside another one's update.
  const Expr nested = Expr::scan(scan_body({Expr::scan_var("x")}, {float_lit(1.0)}));
  // The number in a message counts from 0 within its own list, so init_expr[1] is the second init
  // expression. The state passes as a numeric operand, as prev + c shows, whereas an init
  // expression may not refer to it.
  const std::vector<Case> cases = {
      {Expr::scan_var("u"), outside},
      {binary(K::Add, col("c"), prev), outside},
      {Expr::scan(scan_body({float_lit(0.0)}, {binary(K::Add, prev, col("c"))})), "Float64"},
      {Expr::scan(scan_body({prev}, {float_lit(1.0)})), outside},
      {Expr::scan(scan_body({float_lit(0.0), bool_lit(true)}, {})),
       prefixed("scan init_expr[1] must be numeric, got Bool")},
      {Expr::scan(scan_body({}, {prev, text_lit("x")})),
       prefixed("scan update_expr[1] must be numeric, got Utf8")},
      // Inside an update the flag holds for nested scans too, their init expressions included.
      {Expr::scan(scan_body({}, {nested})), "Float64"},
      {Expr::scan(scan_body({}, {unary(K::Not, col("c"))})),
       prefixed("scan update_expr[0] must be numeric, got Bool")},
  };
  for (const Case& c : cases) EXPECT_EQ(infer(c.expr), c.expected) << c.expected;
  // The last argument starts the inference as if already inside an update, so the bare reference
  // that fails above is accepted.
  EXPECT_TRUE(infer_expr_type(prev, {}, true).ok());
}

TEST(TypeInference, RequirementsAndLookup) {
  // Unknown meets both requirements, because a column's type is not known yet and refusing it
  // would reject ordinary expressions.
  EXPECT_TRUE(require_bool_type(ValueType::Unknown, "x").ok());
  EXPECT_TRUE(require_numeric_type(ValueType::Unknown, "x").ok());
  // The label opens the message, and detail() leaves out the "expression error: " prefix that the
  // display text of the earlier tests carries.
  EXPECT_EQ(require_numeric_type(ValueType::Bool, "lbl").error().detail(),
            "lbl must be numeric, got Bool");
  EXPECT_EQ(require_bool_type(ValueType::Utf8, "lbl").error().detail(),
            "lbl must be bool, got Utf8");
  const ParameterValues parameters = {{"a", LiteralValue::nan()}};
  // A NaN literal counts as a Float64 value, not as a missing type.
  EXPECT_EQ(lookup_parameter_type(parameters, "a"), ValueType::Float64);
  // Names are case-sensitive, and a missing one gives an empty optional; turning that into Unknown
  // is left to the inference, as the undeclared parameter above shows.
  EXPECT_FALSE(lookup_parameter_type(parameters, "A").has_value());
}

}  // namespace
}  // namespace kx_expr

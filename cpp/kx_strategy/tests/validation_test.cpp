/*
 * Runs validate_strategy on definitions built in memory and compares the displayed error with the
 * full expected text. Tests start from valid_definition and break it in one or more places; where
 * several faults are present, the expected message shows which check comes first. The order seen
 * here is name, signals present, parameters, expression types with signals before position sizing,
 * unknown columns, and last undefined parameters. Within a group, faults are found or listed in
 * sorted order, so messages do not depend on how the maps iterate.
 */
#include "kx_strategy/validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx_expr/tests/expr_test_support.h"

namespace kx_strategy {
namespace {

using namespace kx_expr::testing;
using kx_expr::ExprKind;
using kx_expr::ValueType;

// Leaves the description empty, and gives no range unless one is passed.
ParamSpec spec(std::string name, LiteralValue default_value,
               std::optional<std::pair<LiteralValue, LiteralValue>> range = std::nullopt) {
  return ParamSpec{std::move(name), std::move(default_value), std::move(range), ""};
}

// The baseline has to pass all checks, or a test would see an unrelated error. The signal uses the
// parameter "level", which is declared with a Float64 default, and its range mixes an Int64
// minimum with a Float64 maximum on purpose.
StrategyDef valid_definition() {
  StrategyDef def;
  def.name = "trend";
  def.signals["entry"] = binary(ExprKind::Gt, col("close"), param("level"));
  def.position_sizing = float_lit(1.0);
  def.parameters["level"] = spec("level", LiteralValue::float64(100.0),
                                 std::pair{LiteralValue::int64(0), LiteralValue::float64(1e3)});
  return def;
}

// Reduces the status to "ok" or the display text, which carries the "strategy error: " prefix.
// With columns left null the column check does not take place.
std::string validate(const StrategyDef& def, const ColumnTypes* columns = nullptr) {
  const kx_common::Status status = validate_strategy(def, columns);
  if (status.ok()) return "ok";
  EXPECT_EQ(status.error().kind(), kx_common::DataError::Kind::Strategy);
  return status.error().display();
}

TEST(ValidateStrategy, AcceptsAWellFormedDefinition) {
  EXPECT_EQ(validate(valid_definition()), "ok");
  StrategyDef inner = valid_definition();
  // Surrounding blanks and an inner tab are fine, since only a name made up entirely of blanks is
  // refused.
  inner.name = " trend\tfollowing ";
  // A parameter-named period passes even when undeclared; resolution deals with it.
  inner.signals["exit"] = kx_expr::Expr::make(ExprKind::Rsi, {col("close")},
                                              {named_period("undeclared")});
  // Declaring a parameter that no expression uses is not an error; only the opposite case is.
  inner.parameters["unused"] = spec("unused", LiteralValue::utf8("x"));
  // Bounds are refused when min > max, and a comparison with NaN is false, so this pair passes.
  inner.parameters["nan_range"] = spec("nan_range", LiteralValue::null(),
                                       std::pair{LiteralValue::nan(), LiteralValue::int64(-5)});
  // Equal bounds are allowed, even when one is Int64 3 and the other Float64 3.0.
  inner.parameters["equal"] = spec("equal", LiteralValue::null(),
                                   std::pair{LiteralValue::int64(3), LiteralValue::float64(3.0)});
  EXPECT_EQ(validate(inner), "ok");
}

TEST(ValidateStrategy, StructuralFailuresInOrder) {
  // The last entry consists of bytes outside ASCII, so a blank test that knows only ASCII
  // whitespace would let it through.
  const std::vector<std::string> blanks = {"", "   ", "\t\n\r", "\xc2\xa0\xe3\x80\x80"};
  for (const std::string& name : blanks) {
    StrategyDef def = valid_definition();
    def.name = name;
    def.signals.clear();  // the name is reported first
    EXPECT_EQ(validate(def), "strategy error: strategy name cannot be empty");
  }
  StrategyDef no_signals = valid_definition();
  no_signals.signals.clear();
  // This parameter is faulty as well, its key being "bad" and its name "other", which shows that
  // the missing signals are reported before parameters are looked at.
  no_signals.parameters["bad"] = spec("other", LiteralValue::null());
  EXPECT_EQ(validate(no_signals), "strategy error: strategy must define at least one signal");

  StrategyDef key_mismatch = valid_definition();
  // The range is not numeric either, so the expected message proves that the key is compared with
  // the name before the range is examined.
  key_mismatch.parameters["fast"] =
      spec("slow", LiteralValue::null(), std::pair{LiteralValue::utf8("a"), LiteralValue::null()});
  EXPECT_EQ(validate(key_mismatch),
            "strategy error: parameter key 'fast' must match spec.name 'slow'");
}

TEST(ValidateStrategy, ParameterRanges) {
  // Puts one pair of bounds on an otherwise sound parameter, so the outcome depends on the range
  // alone.
  const auto range_error = [](LiteralValue min, LiteralValue max) {
    StrategyDef def = valid_definition();
    def.parameters["fast"] = spec("fast", LiteralValue::int64(5), std::pair{min, max});
    return validate(def);
  };
  const std::string not_numeric = "strategy error: parameter 'fast' range must be numeric";
  EXPECT_EQ(range_error(LiteralValue::utf8("1"), LiteralValue::int64(5)), not_numeric);
  EXPECT_EQ(range_error(LiteralValue::int64(1), LiteralValue::boolean(true)), not_numeric);
  EXPECT_EQ(range_error(LiteralValue::null(), LiteralValue::null()), not_numeric);
  // Bounds of different numeric types are compared by value: 50 > 10.5.
  EXPECT_EQ(range_error(LiteralValue::int64(50), LiteralValue::float64(10.5)),
            "strategy error: parameter 'fast' range is invalid: min 50 > max 10.5");
  // The Float64 50.0 prints as 50, just like the Int64 above, so the message does not show which
  // type a bound had.
  EXPECT_EQ(range_error(LiteralValue::float64(50.0), LiteralValue::int64(10)),
            "strategy error: parameter 'fast' range is invalid: min 50 > max 10");
  EXPECT_EQ(range_error(LiteralValue::float64(0.5), LiteralValue::float64(0.25)),
            "strategy error: parameter 'fast' range is invalid: min 0.5 > max 0.25");
  // Very large and very small bounds are written out in full digits, never with an exponent.
  EXPECT_EQ(range_error(LiteralValue::float64(1e20), LiteralValue::float64(-1e-7)),
            "strategy error: parameter 'fast' range is invalid: min 100000000000000000000 > max "
            "-0.0000001");
  // NaN counts as numeric here, and 1.0 > NaN is false, so neither range error applies.
  EXPECT_EQ(range_error(LiteralValue::float64(1.0), LiteralValue::nan()), "ok");
}

TEST(ValidateStrategy, FirstFaultyParameterInAscendingKeyOrder) {
  StrategyDef def = valid_definition();
  // Inserted out of order, each with a name that differs from its key, so all five are faulty and
  // only the order of checking decides which one is reported.
  for (const char* key : {"zeta", "b", "ab", "a_", "B"}) {
    def.parameters[key] = spec(std::string(key) + "!", LiteralValue::null());
  }
  // "B" < "a_" < "ab" < "b" < "zeta" byte for byte.
  for (int run = 0; run < 3; ++run) {
    EXPECT_EQ(validate(def), "strategy error: parameter key 'B' must match spec.name 'B!'");
    def.parameters.erase("B");
    // Changing the bucket count can change the iteration order of the map. The same key must still
    // be reported, so validation cannot simply take the first fault it meets while iterating.
    def.parameters.rehash(64);
    EXPECT_EQ(validate(def), "strategy error: parameter key 'a_' must match spec.name 'a_!'");
    // Puts the erased entry back so that the next run starts with the same five faults, now in a
    // map with a different history.
    def.parameters["B"] = spec("B!", LiteralValue::null());
  }
}

TEST(ValidateStrategy, TypeFailuresKeepTheInnerDisplay) {
  StrategyDef def = valid_definition();
  // The message nests two levels: the strategy error names the signal, and the full display of the
  // expression error follows it.
  def.signals["entry"] = binary(ExprKind::Add, bool_lit(true), col("close"));
  EXPECT_EQ(validate(def),
            "strategy error: signal 'entry' failed type validation: expression error: arithmetic "
            "lhs must be numeric, got Bool");
  // Int64 and Float64 are not converted for a comparison, so this signal is faulty too. It stays
  // hidden behind "after" until that one is erased.
  def.signals["entry"] = binary(ExprKind::Gt, int_lit(1), float_lit(1.0));
  def.signals["after"] = unary(ExprKind::Not, int_lit(1));
  // Signals are checked by ascending name.
  EXPECT_EQ(validate(def),
            "strategy error: signal 'after' failed type validation: expression error: boolean "
            "expression must be bool, got Int64");
  def.signals.erase("after");
  EXPECT_EQ(validate(def),
            "strategy error: signal 'entry' failed type validation: expression error: type "
            "mismatch in comparison: Int64 vs Float64");

  // Parameters take the type of their default.
  StrategyDef typed = valid_definition();
  typed.parameters["label"] = spec("label", LiteralValue::utf8("x"));
  // The label default is a string, so the parameter has type Utf8 and cannot be multiplied. Had it
  // been treated as undeclared, no type error would be expected.
  typed.position_sizing = binary(ExprKind::Mul, param("label"), float_lit(2.0));
  EXPECT_EQ(validate(typed),
            "strategy error: position_sizing failed type validation: expression error: arithmetic "
            "lhs must be numeric, got Utf8");
  // A signal failure comes before one of the position sizing.
  typed.signals["entry"] = kx_expr::Expr::scan_var("x");
  EXPECT_EQ(validate(typed),
            "strategy error: signal 'entry' failed type validation: expression error: "
            "ScanPrev/ScanVar can only appear inside a Scan update expression");
}

TEST(ValidateStrategy, UndefinedParametersAreListedOnceSorted) {
  StrategyDef def = valid_definition();
  // An undeclared parameter does not fail the type check, so these expressions get as far as the
  // search for undefined names. The name foo occurs in both signals and in the sizing but is
  // listed once.
  def.signals["entry"] = binary(ExprKind::Add, param("foo"), param("b"));
  def.signals["exit"] = binary(ExprKind::Sub, param("foo"), param("a"));
  def.position_sizing = kx_expr::Expr::symbol_ref("BTC", param("foo"));
  EXPECT_EQ(validate(def), "strategy error: strategy uses undefined parameters: a, b, foo");
  def.signals.erase("entry");
  def.signals.erase("exit");
  // A signal without parameters is needed here, because an empty signal map would be refused
  // before the parameters were searched.
  def.signals["only"] = col("close");
  // A Parameter inside a SymbolRef counts.
  EXPECT_EQ(validate(def), "strategy error: strategy uses undefined parameters: foo");
}

TEST(ValidateStrategy, ColumnTypesAreCheckedOnlyWhenGiven) {
  StrategyDef def = valid_definition();
  def.signals["volume"] = binary(ExprKind::Add, col("volume"), col("zeta"));
  // The column btc_only is in neither map below, yet it is not reported: columns inside a
  // SymbolRef are not checked against these types.
  def.signals["other"] = kx_expr::Expr::symbol_ref("BTC", col("btc_only"));
  // A required column is checked like one used in an expression, so vwap appears in the error
  // although no signal reads it.
  def.constraints = {StrategyConstraint::require_column("vwap"),
                     StrategyConstraint::min_history(10)};
  def.position_sizing = binary(ExprKind::Mul, col("close"), param("undeclared"));
  const ColumnTypes columns = {{"close", ValueType::Float64}, {"volume", ValueType::Float64}};
  // Without a map the unknown columns pass and the undefined parameter is reported.
  EXPECT_EQ(validate(def), "strategy error: strategy uses undefined parameters: undeclared");
  // The undeclared parameter is still there, but unknown columns are reported before undefined
  // parameters.
  EXPECT_EQ(validate(def, &columns),
            "strategy error: strategy references unknown columns: vwap, zeta");
  // A column listed with type Unknown still counts as present, so zeta no longer fails and the
  // undefined parameter comes to the front.
  const ColumnTypes all = {{"close", ValueType::Float64},
                           {"volume", ValueType::Float64},
                           {"zeta", ValueType::Unknown},
                           {"vwap", ValueType::Float64}};
  EXPECT_EQ(validate(def, &all), "strategy error: strategy uses undefined parameters: undeclared");
}

}  // namespace
}  // namespace kx_strategy

/*
 * Checks how named settings in an expression tree are turned into fixed numbers from a map of
 * parameter values. The first tests pass one named period or factor at a time to
 * resolve_dyn_period and resolve_dyn_float and pin the conversion, the fallback and the refusals.
 * The later ones run resolve_dynamic_periods over whole trees and check the rebuilt tree, the
 * sharing of unaffected nodes and which of several failures is reported.
 */
#include "kx_expr/model/resolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kx_expr/tests/expr_test_support.h"

namespace kx_expr {
namespace {

using namespace kx_expr::testing;
using K = ExprKind;

// The outcome is as if each value went through a double, was cut towards zero and then clamped to
// the uint64_t range: 20.9 gives 20, NaN and negative values give 0, and 2^64 or more gives
// UINT64_MAX. Integers round too, so 2^53 + 1 comes out as 2^53. The last case, 2^64 - 2048, is
// the largest double below the limit and must pass unclamped.
TEST(ResolveDynPeriod, ValuesAndDefaults) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<LiteralValue, uint64_t>> cases = {
      {LiteralValue::int64(20), 20},
      {LiteralValue::float64(20.9), 20},
      {LiteralValue::float64(0.5), 0},
      {LiteralValue::float64(-3.0), 0},
      {LiteralValue::float64(-0.0), 0},
      {LiteralValue::int64(-7), 0},
      {LiteralValue::nan(), 0},
      {LiteralValue::float64(std::nan("")), 0},
      {LiteralValue::null(), 2},
      {LiteralValue::float64(1e30), UINT64_MAX},
      {LiteralValue::float64(18446744073709551616.0), UINT64_MAX},
      {LiteralValue::float64(inf), UINT64_MAX},
      {LiteralValue::float64(-inf), 0},
      {LiteralValue::int64((int64_t{1} << 53) + 1), uint64_t{1} << 53},
      {LiteralValue::int64(std::numeric_limits<int64_t>::max()), uint64_t{1} << 63},
      {LiteralValue::float64(18446744073709549568.0), 18446744073709549568u},
  };
  for (const auto& [value, expected] : cases) {
    auto resolved = resolve_dyn_period(named_period("n"), {{"n", value}});
    ASSERT_TRUE(resolved.ok()) << render_literal(value);
    EXPECT_FALSE(resolved->is_named());
    EXPECT_EQ(resolved->value(), expected) << render_literal(value);
  }
  // A missing name gives the same 2 as a null, and lookup is case-sensitive, so a value for N does
  // not reach n. Fixed periods ignore the map and keep even 0 and UINT64_MAX.
  EXPECT_EQ(resolve_dyn_period(named_period("n"), {})->value(), 2u);
  EXPECT_EQ(resolve_dyn_period(named_period("n"), {{"N", LiteralValue::int64(9)}})->value(), 2u);
  EXPECT_EQ(resolve_dyn_period(DynPeriod::fixed(0), {{"n", LiteralValue::int64(9)}})->value(), 0u);
  EXPECT_EQ(resolve_dyn_period(DynPeriod::fixed(UINT64_MAX), {})->value(), UINT64_MAX);
}

// Factors share the fallback of 2 but are neither truncated nor clamped: -1.5 and minus infinity
// come back as they are. A 64-bit integer may still round on its way to a double, as 2^53 + 1
// does.
TEST(ResolveDynFloat, ValuesAndDefaults) {
  const std::vector<std::pair<LiteralValue, double>> cases = {
      {LiteralValue::int64(3), 3.0},
      {LiteralValue::float64(-1.5), -1.5},
      {LiteralValue::float64(1e300), 1e300},
      {LiteralValue::float64(-std::numeric_limits<double>::infinity()),
       -std::numeric_limits<double>::infinity()},
      {LiteralValue::int64((int64_t{1} << 53) + 1), 9007199254740992.0},
      {LiteralValue::null(), 2.0},
  };
  for (const auto& [value, expected] : cases) {
    auto resolved = resolve_dyn_float(named_factor("k"), {{"k", value}});
    ASSERT_TRUE(resolved.ok());
    EXPECT_EQ(resolved->value(), expected) << render_literal(value);
  }
  // NaN compares unequal to itself, so it can't sit in the table above with EXPECT_EQ.
  EXPECT_TRUE(
      std::isnan(resolve_dyn_float(named_factor("k"), {{"k", LiteralValue::nan()}})->value()));
  EXPECT_EQ(resolve_dyn_float(named_factor("k"), {})->value(), 2.0);
  // A fixed factor is kept bit for bit.
  auto negative_zero = resolve_dyn_float(DynFloat::fixed(-0.0), {});
  EXPECT_TRUE(std::signbit(negative_zero->value()));
}

// Text is refused even when it reads as a number, and a boolean isn't taken as 0 or 1. The message
// names the parameter and says whether a period or a float was wanted.
TEST(ResolveDynamicValues, BoolAndTextAreRefused) {
  const std::vector<LiteralValue> refused = {LiteralValue::boolean(true), LiteralValue::utf8("20")};
  for (const LiteralValue& value : refused) {
    auto period = resolve_dyn_period(named_period("n"), {{"n", value}});
    ASSERT_FALSE(period.ok());
    EXPECT_EQ(period.error().display(), "expression error: period param 'n' must be numeric");
    auto factor = resolve_dyn_float(named_factor("k"), {{"k", value}});
    ASSERT_FALSE(factor.ok());
    EXPECT_EQ(factor.error().display(), "expression error: float param 'k' must be numeric");
  }
}

// Named settings are placed in function arguments, under a symbol reference and in both the init
// and update expressions of a scan, so a walk that skips one of these leaves a name behind.
TEST(ResolveDynamicPeriods, ReplacesNamesEverywhere) {
  const Expr c = col("close");
  ScanBody body;
  body.state_names = {"s"};
  body.init_exprs = {Expr::make(K::Lag, {c}, {named_period("init")})};
  body.update_names = {"u"};
  body.update_exprs = {Expr::make(K::EwmMean, {c}, {}, {named_factor("update")})};
  body.output = "u";
  const Expr tree = Expr::make(
      K::Add,
      {Expr::function("max", {Expr::make(K::Rsi, {c}, {named_period("arg")}), param("p")}),
       Expr::make(K::Mul,
                  {Expr::symbol_ref("BTC", Expr::make(K::Macd, {c}, {named_period("fast"), 26})),
                   Expr::scan(body)})});
  ASSERT_TRUE(has_dynamic_params(tree));
  // fast is cut from 12.7 to 12, the null for init gives 2, and p names a value rather than a
  // setting, so its text must neither be refused nor substituted.
  const ParameterValues values = {{"arg", LiteralValue::int64(7)},
                                  {"fast", LiteralValue::float64(12.7)},
                                  {"init", LiteralValue::null()},
                                  {"update", LiteralValue::int64(5)},
                                  {"p", LiteralValue::utf8("untouched")}};
  auto resolved = resolve_dynamic_periods(tree, values);
  ASSERT_TRUE(resolved.ok()) << resolved.error().display();
  // Holds although the parameter p is still in the tree, since has_dynamic_params counts only
  // named settings.
  EXPECT_FALSE(has_dynamic_params(*resolved));

  ScanBody expected_body = body;
  expected_body.init_exprs = {Expr::make(K::Lag, {c}, {2})};
  expected_body.update_exprs = {Expr::make(K::EwmMean, {c}, {}, {5.0})};
  const Expr expected = Expr::make(
      K::Add, {Expr::function("max", {Expr::make(K::Rsi, {c}, {7}), param("p")}),
               Expr::make(K::Mul, {Expr::symbol_ref("BTC", Expr::make(K::Macd, {c}, {12, 26})),
                                   Expr::scan(expected_body)})});
  EXPECT_TRUE(*resolved == expected);
  // The input is unchanged and resolves again with other values.
  EXPECT_TRUE(has_dynamic_params(tree));
  auto again = resolve_dynamic_periods(tree, {});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->operand(0).arguments()[0].period(0).value(), 2u);
  EXPECT_EQ(again->operand(1).operand(1).scan().update_exprs[0].factor(0).value(), 2.0);
}

TEST(ResolveDynamicPeriods, TreesWithoutNamesComeBackEqualAndShared) {
  const Expr unchanged = binary(K::Add, Expr::make(K::Rsi, {col("c")}, {14}), param("p"));
  EXPECT_FALSE(has_dynamic_params(unchanged));
  // A boolean for p would be refused as a setting, so success shows that value parameters aren't
  // looked up.
  auto resolved = resolve_dynamic_periods(unchanged, {{"p", LiteralValue::boolean(true)}});
  ASSERT_TRUE(resolved.ok());
  EXPECT_TRUE(*resolved == unchanged);
  EXPECT_TRUE(resolved->same_node(unchanged));
  // Only the path to a named setting is rebuilt.
  const Expr fixed_branch = Expr::make(K::Wma, {col("c")}, {5});
  const Expr mixed =
      binary(K::Sub, fixed_branch, Expr::make(K::Wma, {col("c")}, {named_period("n")}));
  auto partly = resolve_dynamic_periods(mixed, {});
  ASSERT_TRUE(partly.ok());
  EXPECT_TRUE(partly->operand(0).same_node(fixed_branch));
  EXPECT_FALSE(partly->same_node(mixed));
}

TEST(ResolveDynamicPeriods, FirstFailureInWalkOrder) {
  const ParameterValues all_bool = {{"p", LiteralValue::boolean(true)},
                                    {"q", LiteralValue::boolean(false)},
                                    {"k", LiteralValue::utf8("x")}};
  const Expr c = col("c");
  // Every bound value is of a refused type, so the message shows which setting was visited first.
  // The lambda returns a string, which rules out ASSERT; on an unexpected success the text ok
  // makes the comparison fail.
  const auto error_of = [&](const Expr& expr) {
    auto result = resolve_dynamic_periods(expr, all_bool);
    EXPECT_FALSE(result.ok());
    return result.ok() ? std::string("ok") : result.error().detail();
  };
  // Earlier children first.
  EXPECT_EQ(error_of(binary(K::Add, Expr::make(K::RollingMean, {c}, {named_period("p")}),
                            Expr::make(K::RollingMean, {c}, {named_period("q")}))),
            "period param 'p' must be numeric");
  // Children before the node's own settings.
  EXPECT_EQ(error_of(Expr::make(K::RollingMean,
                                {Expr::make(K::RollingMean, {c}, {named_period("q")})},
                                {named_period("p")})),
            "period param 'q' must be numeric");
  // Own settings in declared order: the period before the factor.
  EXPECT_EQ(error_of(Expr::make(K::BollingerUpper, {c}, {named_period("p")}, {named_factor("k")})),
            "period param 'p' must be numeric");
  EXPECT_EQ(
      error_of(Expr::make(K::ParabolicSar, {c, c}, {}, {named_factor("k"), named_factor("p")})),
            "float param 'k' must be numeric");
  // Init expressions of a scan before its update expressions.
  ScanBody body;
  body.init_exprs = {Expr::make(K::EwmMean, {c}, {}, {named_factor("k")})};
  body.update_exprs = {Expr::make(K::Lag, {c}, {named_period("p")})};
  EXPECT_EQ(error_of(Expr::scan(body)), "float param 'k' must be numeric");
}

}  // namespace
}  // namespace kx_expr

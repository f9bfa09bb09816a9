/*
 * Exercises apply_combo, which lays a set of parameter values over a compiled strategy. When the
 * periods are fixed, the compiled graphs stay and only the parameter map changes; when a period
 * names a parameter, the raw expressions are compiled again with the new values. The strategies
 * come from one JSON template and are compared field by field. An unusable value comes back as an
 * error result, while a strategy that lacks its raw expressions throws.
 */
#include "kx_core/drivers/apply_combo.h"

#include <gtest/gtest.h>

#include <string>

#include "kx_expr/compiler/internal_error.h"
#include "kx_core/tests/support/run_fixtures.h"

namespace kx_core {
namespace {

using kx_common::DataError;
using kx_common::LiteralValue;
using kx_strategy::CompiledStrategy;
using testing::compile_json;
using testing::parameter_json;

// The entry signal's window is the parameter "fast" when `fast_period` is its name.
std::string crossover(const std::string& fast_period, const std::string& fast_default) {
  // Both arguments are spliced in as raw JSON. The text 10 makes a fixed window, while a parameter
  // name must bring its own quotes, as in R"("fast")", and makes the period dynamic. The exit
  // window stays at 30 in both cases.
  return R"({"name": "cross", "signals": {
      "entry": {"Gt": [{"Column": "close"}, {"RollingMean": [{"Column": "close"}, )" +
         fast_period + R"(]}]},
      "exit": {"Lt": [{"Column": "close"}, {"RollingMean": [{"Column": "close"}, 30]}]}},
    "position_sizing": {"Mul": [{"Parameter": "size"}, {"Literal": {"Float64": 0.5}}]},
    "parameters": {)" +
         parameter_json("fast", fast_default) + ", " +
         parameter_json("size", R"({"Float64": 1.0})") +
         R"(}, "constraints": [{"RequireColumn": "volume"}], "metadata": {}})";
}

// Comparing field by field lets a failure name the part that differs. The raw expressions are
// included because their loss would otherwise show only when a combination is applied to the
// result.
void expect_same_strategy(const CompiledStrategy& actual, const CompiledStrategy& expected) {
  EXPECT_EQ(actual.name, expected.name);
  EXPECT_EQ(actual.signals, expected.signals);
  EXPECT_EQ(actual.position_sizing, expected.position_sizing);
  EXPECT_EQ(actual.parameters, expected.parameters);
  EXPECT_EQ(actual.required_columns, expected.required_columns);
  EXPECT_EQ(actual.has_dynamic_periods, expected.has_dynamic_periods);
  EXPECT_EQ(actual.raw_signals, expected.raw_signals);
  EXPECT_EQ(actual.raw_position_sizing, expected.raw_position_sizing);
}

TEST(ApplyCombo, FixedPeriodsKeepTheGraphsAndOverlayTheParameters) {
  const CompiledStrategy base = compile_json(crossover("10", R"({"Int64": 10})"));
  ASSERT_FALSE(base.has_dynamic_periods);
  // "size" replaces its default of 1.0, "fast" is not mentioned and keeps 10, and the undeclared
  // name is added instead of refused.
  auto applied = apply_combo(base, {{"size", LiteralValue::float64(2.0)},
                                    {"undeclared", LiteralValue::boolean(true)}});
  ASSERT_TRUE(applied.ok()) << applied.error().display();
  EXPECT_EQ(applied->signals, base.signals);
  // The sizing graph stays equal although "size" changed, because it refers to the parameter by
  // name and holds no value.
  EXPECT_EQ(applied->position_sizing, base.position_sizing);
  EXPECT_EQ(applied->parameters, (kx_expr::ParameterValues{
                                     {"fast", LiteralValue::int64(10)},
                                     {"size", LiteralValue::float64(2.0)},
                                     {"undeclared", LiteralValue::boolean(true)}}));
  EXPECT_EQ(applied->required_columns, base.required_columns);
}

TEST(ApplyCombo, DynamicPeriodsAreCompiledAgainWithTheNewValues) {
  const CompiledStrategy base = compile_json(crossover(R"("fast")", R"({"Int64": 10})"));
  ASSERT_TRUE(base.has_dynamic_periods);
  auto applied = apply_combo(base, {{"fast", LiteralValue::int64(20)}});
  ASSERT_TRUE(applied.ok()) << applied.error().display();
  // The same as a strategy whose default was 20 all along, raw expressions still unresolved.
  expect_same_strategy(*applied, compile_json(crossover(R"("fast")", R"({"Int64": 20})")));
  // A window of 20 instead of 10 must change the entry graph; without this check, a parameter
  // change that never reached the graph would be harder to spot.
  EXPECT_NE(applied->signals.at("entry"), base.signals.at("entry"));

  // Applying again to the result changes nothing: the raw expressions were kept unresolved.
  auto twice = apply_combo(*applied, {{"fast", LiteralValue::int64(20)}});
  ASSERT_TRUE(twice.ok());
  expect_same_strategy(*twice, *applied);
  // An empty combination gives the base back, compiled afresh from its defaults.
  auto empty = apply_combo(base, {});
  ASSERT_TRUE(empty.ok());
  expect_same_strategy(*empty, base);
}

TEST(ApplyCombo, AValueThatCannotServeAsAPeriodIsTheCompilersError) {
  const CompiledStrategy base = compile_json(crossover(R"("fast")", R"({"Int64": 10})"));
  // The text value is not refused when it is overlaid; it fails when the period is resolved, and
  // the compiler's error is passed on unchanged.
  auto applied = apply_combo(base, {{"fast", LiteralValue::utf8("ten")}});
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error(), DataError::expression("period param 'fast' must be numeric"));
}

TEST(ApplyCombo, ADynamicStrategyWithoutItsRawExpressionsIsAnInternalError) {
  CompiledStrategy broken = compile_json(crossover(R"("fast")", R"({"Int64": 10})"));
  // has_dynamic_periods stays true, so a recompile is due but has no source. Either missing raw
  // part is enough to throw, even for an empty combination, which is why the strategy is rebuilt
  // before the second part is removed.
  broken.raw_signals.reset();
  EXPECT_THROW((void)apply_combo(broken, {}), kx_expr::InternalError);
  broken = compile_json(crossover(R"("fast")", R"({"Int64": 10})"));
  broken.raw_position_sizing.reset();
  EXPECT_THROW((void)apply_combo(broken, {}), kx_expr::InternalError);
}

}  // namespace
}  // namespace kx_core

/*
 * Evaluates named functions over Arrow arrays, mostly by looking the name up in a FunctionRegistry
 * through eval_function, and checks values or the exact refusal text. The number passed last is
 * the count of arguments, not of rows. A lookup by name meets the registry's checks first: an
 * unknown name, then the allowed argument range. The calls to builtin_min, builtin_max and
 * builtin_abs go round the registry and so reach the builtins' own checks for missing arguments,
 * types and lengths.
 */
#include <arrow/api.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eval_test_support.h"
#include "kx_expr/evaluator/function_registry.h"

namespace kx_expr {
namespace {

using kx_common::DataError;
using namespace kx_expr::testing;
using kx_expr::testing::kNaN;

TEST(EvalFunctions, UnknownNamesAndArityAreRefusedByTheRegistry) {
  const FunctionRegistry registry;
  const auto x = f64_values({1.0, 2.0, 3.0});
  // Names match by case: "ABS" is unknown although "abs" is registered.
  EXPECT_TRUE(fails_as(eval_function(registry, "ABS", {x}, 1), DataError::Kind::Unsupported,
                       "unknown expression function 'ABS'"));
  EXPECT_TRUE(fails_as(eval_function(registry, "clip", {x}, 1), DataError::Kind::Unsupported,
                       "unknown expression function 'clip'"));
  // The range in the message is inclusive at both ends, so 2..=2 means exactly two arguments.
  EXPECT_TRUE(fails_with(eval_function(registry, "min", {x, x, x}, 3),
                         "function 'min' expected 2..=2 args, got 3"));
  EXPECT_TRUE(fails_with(eval_function(registry, "abs", {}, 0),
                         "function 'abs' expected 1..=1 args, got 0"));
  EXPECT_TRUE(fails_with(eval_function(registry, "sqrt", {x, x}, 2),
                         "function 'sqrt' expected 1..=1 args, got 2"));
}

TEST(EvalFunctions, OneArgumentBuiltins) {
  const FunctionRegistry registry;
  // Whole numbers come back as floats, and a null cell stays null instead of turning into 0.
  EXPECT_TRUE(nullable_float_result(eval_function(registry, "abs", {int64_cells({-3, null, 4})}, 1),
                                    {3.0, null, 4.0}));
  // The sign bits are read directly because -0.0 == 0.0 holds and a NaN equals nothing, so a
  // comparison of values would miss a sign left in place.
  auto absolute = eval_function(registry, "abs", {f64_values({-0.0, -kNaN, -kInf})}, 1);
  ASSERT_TRUE(absolute.ok());
  const auto& abs_values = static_cast<const arrow::DoubleArray&>(**absolute);
  EXPECT_FALSE(std::signbit(abs_values.Value(0)));
  EXPECT_TRUE(std::isnan(abs_values.Value(1)) && !std::signbit(abs_values.Value(1)));
  EXPECT_EQ(abs_values.Value(2), kInf);

  // A root of a negative number is a present NaN, neither a null nor an error, and the root of
  // -0.0 keeps its sign.
  EXPECT_TRUE(float_result(eval_function(registry, "sqrt", {f64_values({4.0, -1.0, kNaN, -0.0})},
                                         1),
                           {2.0, kNaN, kNaN, -0.0}));
  EXPECT_TRUE(float_result(eval_function(registry, "log", {f64_values({1.0, 0.0, -1.0})}, 1),
                           {0.0, -kInf, kNaN}));
  EXPECT_TRUE(nullable_float_result(eval_function(registry, "exp", {f64({0.0, null, -kInf})}, 1),
                                    {1.0, null, 0.0}));
}

TEST(EvalFunctions, MinAndMaxIgnoreOneNaNAndKeepTheSecondOfEquals) {
  const FunctionRegistry registry;
  const auto a = f64({1.0, kNaN, kNaN, null, -0.0});
  const auto b = f64({2.0, 3.0, kNaN, 5.0, 0.0});
  // Row by row: 1 against 2 gives 1; NaN against 3 gives 3; two NaNs give NaN; a null on one side
  // gives null although the other holds 5; -0.0 and 0.0 compare equal, so the second argument's
  // 0.0 is taken.
  EXPECT_TRUE(nullable_float_result(eval_function(registry, "min", {a, b}, 2),
                                    {1.0, 3.0, kNaN, null, 0.0}));
  EXPECT_TRUE(nullable_float_result(eval_function(registry, "max", {a, b}, 2),
                                    {2.0, 3.0, kNaN, null, 0.0}));
  // Here the NaN stands second, the mirror of row 1 above, so neither position may let it win.
  EXPECT_TRUE(float_result(eval_function(registry, "max", {f64_values({4.0}), f64_values({kNaN})},
                                         2),
                           {4.0}));
}

TEST(EvalFunctions, ArgumentsMustBeNumericAndOfOneLength) {
  const FunctionRegistry registry;
  const auto x = f64_values({1.0, 2.0, 3.0});
  EXPECT_TRUE(fails_with(eval_function(registry, "max", {boolean({true, false, true}), x}, 2),
                         "expected numeric array for function evaluation, got Boolean"));
  EXPECT_TRUE(fails_with(eval_function(registry, "log", {utf8({"a"})}, 1),
                         "expected numeric array for function evaluation, got Utf8"));
  // The first argument's failure wins.
  EXPECT_TRUE(fails_with(builtin_min({utf8({"a"}), boolean({true})}, 2),
                         "expected numeric array for function evaluation, got Utf8"));
  // The lengths are named in argument order, 3 for the first and 4 for the second.
  EXPECT_TRUE(fails_with(builtin_min({x, f64_values({1.0, 2.0, 3.0, 4.0})}, 2),
                         "binary function argument length mismatch: 3 vs 4"));
  // Through the registry an empty list would fail the argument range first; the direct call
  // reaches the builtin's own message.
  EXPECT_TRUE(fails_with(builtin_abs({}, 0), "unary function missing argument"));
  EXPECT_TRUE(fails_with(builtin_max({}, 0), "binary function missing lhs"));
  EXPECT_TRUE(fails_with(builtin_max({x}, 1), "binary function missing rhs"));
  // A count beyond the list never reads past it.
  EXPECT_TRUE(fails_with(builtin_max({x}, 2), "binary function missing rhs"));
}

TEST(EvalFunctions, RegisteringReplacesAnEntry) {
  FunctionRegistry registry;
  // The replacement returns its second argument as it is, so the pointer comparison below proves
  // that this callable ran and not the built-in one. The minimum of 2 is what makes reading
  // arguments[1] valid.
  registry.register_function(
      "abs", 2, 3,
      std::make_shared<const FunctionCallable>(
          [](InputArrays arguments, size_t) -> OperatorResult { return arguments[1]; }));
  const auto second = f64_values({7.0});
  auto result = eval_function(registry, "abs", {f64_values({1.0}), second}, 2);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->get(), second.get());
  // One argument was enough for the built-in entry; its refusal shows that the range was replaced
  // along with the callable.
  EXPECT_TRUE(fails_with(eval_function(registry, "abs", {second}, 1),
                         "function 'abs' expected 2..=3 args, got 1"));
}

}  // namespace
}  // namespace kx_expr

#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kx_common/literal_value.h"

namespace kx_expr::testing {

// Pairs of literals under Eq with what folding makes of them: a Bool literal, or nothing when
// the pair is left for evaluation (its rows would be null, or evaluation refuses it). Folding
// must agree with evaluation: evaluating the folded tree gives what evaluating Eq(left, right)
// unfolded gives, for every pair.
struct EqFoldCase {
  std::string label;
  kx_common::LiteralValue left;
  kx_common::LiteralValue right;
  std::optional<bool> folded;
};

inline std::vector<EqFoldCase> eq_fold_cases() {
  using kx_common::LiteralValue;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const int64_t two_53 = int64_t{1} << 53;
  return {
      {"equal integers", LiteralValue::int64(1), LiteralValue::int64(1), true},
      {"different integers", LiteralValue::int64(1), LiteralValue::int64(2), false},
      {"integer and equal float", LiteralValue::int64(1), LiteralValue::float64(1.0), true},
      {"float and equal integer", LiteralValue::float64(-4.0), LiteralValue::int64(-4), true},
      {"integer and different float", LiteralValue::int64(1), LiteralValue::float64(1.5), false},
      // Integers compare through their nearest doubles, as evaluation reads them.
      {"integers equal as doubles", LiteralValue::int64(two_53), LiteralValue::int64(two_53 + 1),
       true},
      {"equal floats", LiteralValue::float64(0.5), LiteralValue::float64(0.5), true},
      {"signed zeros", LiteralValue::float64(0.0), LiteralValue::float64(-0.0), true},
      {"infinities", LiteralValue::float64(inf), LiteralValue::float64(inf), true},
      {"opposite infinities", LiteralValue::float64(inf), LiteralValue::float64(-inf), false},
      {"float NaNs", LiteralValue::float64(nan), LiteralValue::float64(nan), false},
      {"NaN literals", LiteralValue::nan(), LiteralValue::nan(), false},
      {"NaN literal and float NaN", LiteralValue::nan(), LiteralValue::float64(nan), false},
      {"NaN literal and integer", LiteralValue::nan(), LiteralValue::int64(1), false},
      {"equal booleans", LiteralValue::boolean(true), LiteralValue::boolean(true), true},
      {"false booleans", LiteralValue::boolean(false), LiteralValue::boolean(false), true},
      {"different booleans", LiteralValue::boolean(true), LiteralValue::boolean(false), false},
      {"equal texts", LiteralValue::utf8("a"), LiteralValue::utf8("a"), true},
      {"text and its prefix", LiteralValue::utf8("ab"), LiteralValue::utf8("a"), false},
      {"empty texts", LiteralValue::utf8(""), LiteralValue::utf8(""), true},
      // Null rows stay null; evaluation gives no truth value to fold.
      {"nulls", LiteralValue::null(), LiteralValue::null(), std::nullopt},
      {"null and integer", LiteralValue::null(), LiteralValue::int64(1), std::nullopt},
      {"float and null", LiteralValue::float64(1.0), LiteralValue::null(), std::nullopt},
      {"null and NaN literal", LiteralValue::null(), LiteralValue::nan(), std::nullopt},
      {"null and boolean", LiteralValue::null(), LiteralValue::boolean(true), std::nullopt},
      // Evaluation refuses these pairs ("expected numeric array"); the refusal must survive.
      {"boolean and integer", LiteralValue::boolean(true), LiteralValue::int64(1), std::nullopt},
      {"text and integer", LiteralValue::utf8("1"), LiteralValue::int64(1), std::nullopt},
      {"float and text", LiteralValue::float64(1.0), LiteralValue::utf8("1"), std::nullopt},
      {"boolean and text", LiteralValue::boolean(true), LiteralValue::utf8("true"), std::nullopt},
      {"NaN literal and boolean", LiteralValue::nan(), LiteralValue::boolean(false), std::nullopt},
  };
}

}  // namespace kx_expr::testing

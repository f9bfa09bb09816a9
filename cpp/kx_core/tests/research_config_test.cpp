/*
 * Checks how research settings are read from JSON: parameter grids, walk-forward, two-dimensional
 * sweep, stability and Monte Carlo configs. Accepted texts are compared as whole records, and
 * expected records also go through expect_round_trip; tables of failing texts then fix the exact
 * messages. The record types accept an object with keys in any order, or an array whose positions
 * follow the order of the fields. Reordering fields therefore changes both the array form and
 * which missing field is reported first.
 */
#include "kx_core/config/research_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kx_core/config/param_grid.h"
#include "kx_core/tests/config_test_support.h"

namespace kx_core {
namespace {

using kx_common::LiteralValue;
using testing::read_error;
using testing::read_message;
using testing::read_ok;

// Pairs a text that must fail with its message. The message leaves out the line and column, so a
// case can be laid out freely.
struct MessageCase {
  std::string text;
  std::string message;
};
// The type argument has to be given at the call, since it picks the reader and cannot be deduced
// from the cases.
template <class T>
void expect_messages(const std::vector<MessageCase>& cases) {
  for (const MessageCase& c : cases) EXPECT_EQ(read_message<T>(c.text), c.message) << c.text;
}

const std::string kLiteralNames =
    "expected one of `Null`, `NaN`, `Bool`, `Int64`, `Float64`, `Utf8`";

// Null and NaN are written as bare strings, the other literals as objects with one key naming the
// type. An empty name and an empty list are both accepted. The comparison with the expected grid
// works because the NaN literal equals itself, unlike a double NaN.
TEST(ParamGrid, NamesMapToListsOfLiterals) {
  auto grid = parse_json_param_grid(
      R"({"b": [{"Int64": 1}, {"Int64": 2}], "a": ["Null", "NaN", {"Float64": 2.5},
          {"Bool": true}, {"Utf8": "x"}], "": []})");
  ASSERT_TRUE(grid.ok()) << grid.error().display();
  const ParamGrid expected = {
      {"", {}},
      {"a",
       {LiteralValue::null(), LiteralValue::nan(), LiteralValue::float64(2.5),
        LiteralValue::boolean(true), LiteralValue::utf8("x")}},
      {"b", {LiteralValue::int64(1), LiteralValue::int64(2)}}};
  EXPECT_EQ(*grid, expected);
  // Names come out in byte order, whatever the order of the text.
  std::vector<std::string> names;
  for (const auto& [name, values] : *grid) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"", "a", "b"}));

  // A name given twice keeps its last list.
  EXPECT_EQ(read_ok<ParamGrid>(R"({"p": [{"Int64": 1}], "p": [{"Int64": 9}, "Null"]})"),
            (ParamGrid{{"p", {LiteralValue::int64(9), LiteralValue::null()}}}));
  EXPECT_TRUE(read_ok<ParamGrid>("{}").empty());
  testing::expect_round_trip(expected);
}

TEST(ParamGrid, Messages) {
  // A grid must be an object: a list of pairs is refused, although the record types do accept
  // arrays. A bare 3 is no literal, because its type has to be named.
  expect_messages<ParamGrid>({
      {"[]", "invalid type: sequence, expected a map"},
      {R"([["a", []]])", "invalid type: sequence, expected a map"},
      {"null", "invalid type: null, expected a map"},
      {R"({"a": 1})", "invalid type: integer `1`, expected a sequence"},
      {R"({"a": {"Int64": 1}})", "invalid type: map, expected a sequence"},
      {R"({"a": [{"Int65": 1}]})", "unknown variant `Int65`, " + kLiteralNames},
      {R"({"a": [3]})", "expected value"},
      {R"({"a": []} [])", "trailing characters"},
  });
  // The full error adds the position: the 1 is the seventh character of the text.
  EXPECT_EQ(read_error<ParamGrid>(R"({"a": 1})"),
            "invalid type: integer `1`, expected a sequence at line 1 column 7");
}

// The keys are deliberately out of field order, so reading them by position would fail.
const char* kWalkForward =
    R"({"n_splits": 4, "param_grid": {"fast": [{"Int64": 5}]}, "optimize_metric": "sharpe",
        "max_parallelism": 0, "train_ratio": 0.7, "method": "Rolling"})";

TEST(WalkForwardConfig, BothFormsReadTheSameRecord) {
  const WalkForwardConfig expected{WalkForwardMethod::Rolling,
                                   4,
                                   0.7,
                                   "sharpe",
                                   ParamGrid{{"fast", {LiteralValue::int64(5)}}},
                                   0};
  auto read = parse_json_walk_forward_config(kWalkForward);
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(*read, expected);
  testing::expect_round_trip(expected);
  // In the array form the position alone decides the field, so the values stand in the order of
  // the struct.
  EXPECT_EQ(
      read_ok<WalkForwardConfig>(R"(["Rolling", 4, 0.7, "sharpe", {"fast": [{"Int64": 5}]}, 0])"),
      expected);
  // A method may also be an object holding null, a whole number is accepted for the floating point
  // ratio, and max_parallelism takes the largest unsigned 64-bit value without loss.
  EXPECT_EQ(read_ok<WalkForwardConfig>(
                R"({"method": {"Anchored": null}, "n_splits": 1, "train_ratio": 1,
                    "optimize_metric": "", "param_grid": {}, "max_parallelism": 18446744073709551615})")
                .max_parallelism,
            18446744073709551615u);
}

TEST(WalkForwardConfig, Messages) {
  // Missing fields are named in field order, so an empty object reports method. A bad value is
  // reported as soon as it is read, before the fields still missing: n_splits of -1 fails although
  // train_ratio is absent too. A repeated field is an error here, whereas a repeated grid name
  // keeps its last list. Whole numbers out of range are an invalid value, fractions an invalid
  // type.
  expect_messages<WalkForwardConfig>({
      {"{}", "missing field `method`"},
      {R"({"method": "Anchored"})", "missing field `n_splits`"},
      {R"({"method": "Anchored", "n_splits": 1, "train_ratio": 0.5, "optimize_metric": "x",
           "param_grid": {}})",
       "missing field `max_parallelism`"},
      {R"({"method": "anchored"})", "unknown variant `anchored`, expected `Anchored` or `Rolling`"},
      {R"({"method": "Rolling", "method": "Rolling"})", "duplicate field `method`"},
      {R"({"method": 1})", "expected value"},
      {R"([4, "Rolling", 0.7, "sharpe", {}, 0])", "expected value"},
      {R"(["Rolling", 4])", "invalid length 2, expected struct WalkForwardConfig with 6 elements"},
      {"[]", "invalid length 0, expected struct WalkForwardConfig with 6 elements"},
      {R"(["Rolling", 4, 0.7, "sharpe", {}, 0, 1])", "trailing characters"},
      {R"("Rolling")", "invalid type: string \"Rolling\", expected struct WalkForwardConfig"},
      {R"({"method": "Rolling", "n_splits": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"method": "Rolling", "n_splits": 1.5})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"method": "Rolling", "n_splits": 2, "train_ratio": "0.5"})",
       "invalid type: string \"0.5\", expected f64"},
      {R"({"method": "Rolling", "n_splits": 2, "train_ratio": 0.5, "optimize_metric": null})",
       "invalid type: null, expected a string"},
      {R"({"method": "Rolling", "n_splits": 2, "train_ratio": 0.5, "optimize_metric": "x",
           "param_grid": []})",
       "invalid type: sequence, expected a map"},
  });
}

TEST(Sweep2dAndStabilityConfig, FormsAndMessages) {
  const Sweep2dConfig sweep{"fast",   {LiteralValue::int64(5), LiteralValue::int64(10)},
                            "slow",   {LiteralValue::float64(0.5)},
                            "sharpe", 8};
  // The unknown key other is skipped together with its nested value.
  EXPECT_EQ(read_ok<Sweep2dConfig>(
                R"({"metric": "sharpe", "y_values": [{"Float64": 0.5}], "x_param": "fast",
                    "max_parallelism": 8, "y_param": "slow",
                    "x_values": [{"Int64": 5}, {"Int64": 10}], "other": [1, {"x": null}]})"),
            sweep);
  auto sweep_read = parse_json_sweep2d_config(
      R"(["fast", [{"Int64": 5}, {"Int64": 10}], "slow", [{"Float64": 0.5}], "sharpe", 8])");
  ASSERT_TRUE(sweep_read.ok());
  EXPECT_EQ(*sweep_read, sweep);
  testing::expect_round_trip(sweep);

  const StabilityConfig stability{"fast", {LiteralValue::int64(3), LiteralValue::nan()}, "cagr", 0};
  auto stability_read = parse_json_stability_config(
      R"({"param_name": "fast", "values": [{"Int64": 3}, "NaN"], "metric": "cagr",
          "max_parallelism": 0})");
  ASSERT_TRUE(stability_read.ok());
  EXPECT_EQ(*stability_read, stability);
  testing::expect_round_trip(stability);
  // The object form of NaN must read as the same literal as the bare string above.
  EXPECT_EQ(read_ok<StabilityConfig>(R"(["fast", [{"Int64": 3}, {"NaN": null}], "cagr", 0])"),
            stability);

  // An array that is too short reports how many elements it had, here 3 of 6. Wrong values inside
  // the objects are reported even though x_param is missing, since reading stops at the first bad
  // value.
  expect_messages<Sweep2dConfig>({
      {"{}", "missing field `x_param`"},
      {R"({"x_param": "a", "x_values": [], "y_param": "b", "y_values": []})",
       "missing field `metric`"},
      {R"(["a", [], "b"])", "invalid length 3, expected struct Sweep2dConfig with 6 elements"},
      {"true", "invalid type: boolean `true`, expected struct Sweep2dConfig"},
      {R"({"x_values": {}})", "invalid type: map, expected a sequence"},
      {R"({"x_values": [5]})", "expected value"},
      {R"({"max_parallelism": -2})", "invalid value: integer `-2`, expected usize"},
  });
  expect_messages<StabilityConfig>({
      {"{}", "missing field `param_name`"},
      {R"({"param_name": "a", "values": [], "metric": "m"})", "missing field `max_parallelism`"},
      {R"(["a", []])", "invalid length 2, expected struct StabilityConfig with 4 elements"},
      {"1", "invalid type: integer `1`, expected struct StabilityConfig"},
      {R"({"values": ["Maybe"]})", "unknown variant `Maybe`, " + kLiteralNames},
      {R"({"param_name": "a", "param_name": "b"})", "duplicate field `param_name`"},
  });
}

TEST(MonteCarloConfig, DefaultsAndMethods) {
  // The same list is expected from the function, from a text that leaves the field out and from a
  // default-built config, so the three cannot drift apart.
  const std::vector<double> levels = {0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95};
  EXPECT_EQ(default_confidence_levels(), levels);

  auto read = parse_json_monte_carlo_config(
      R"({"n_paths": 1000, "method": {"type": "return_bootstrap"}, "initial_capital": 1e4})");
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(*read,
            (MonteCarloConfig{1000, ReturnBootstrap{}, levels, std::nullopt, 10000.0, false}));
  EXPECT_EQ(MonteCarloConfig{}.confidence_levels, levels);

  struct Case {
    std::string text;
    MonteCarloConfig expected;
  };
  // An empty list of levels stays empty; just an absent one takes the defaults. A null seed means
  // no seed. The method's type may come after its other keys, and keys the method does not use are
  // ignored, such as block_size for return_bootstrap. Reading checks types, not sense: a block
  // size of 0 and a capital of -3 both pass.
  const std::vector<Case> cases = {
      {R"({"n_paths": 5, "method": {"type": "return_bootstrap", "block_size": 3},
           "initial_capital": 1, "rng_seed": null, "store_paths": true,
           "confidence_levels": []})",
       {5, ReturnBootstrap{}, {}, std::nullopt, 1.0, true}},
      {R"({"n_paths": 5, "method": {"block_size": 0, "type": "block_bootstrap"},
           "initial_capital": 1, "rng_seed": 18446744073709551615})",
       {5, BlockBootstrap{0}, levels, 18446744073709551615u, 1.0, false}},
      {R"({"n_paths": 5, "method": ["block_bootstrap", 20], "initial_capital": 1,
           "confidence_levels": [0.5, 1]})",
       {5, BlockBootstrap{20}, {0.5, 1.0}, std::nullopt, 1.0, false}},
      {R"({"n_paths": 5, "method": ["trade_bootstrap"], "initial_capital": -3})",
       {5, TradeBootstrap{}, levels, std::nullopt, -3.0, false}},
      // The array form: levels and store_paths may be left off, the seed may not.
      {R"([5, {"type": "trade_bootstrap", "x": [1]}, [0.5], null, 100])",
       {5, TradeBootstrap{}, {0.5}, std::nullopt, 100.0, false}},
      {R"([5, {"type": "trade_bootstrap"}, [0.5], 7, 100, true])",
       {5, TradeBootstrap{}, {0.5}, 7u, 100.0, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_ok<MonteCarloConfig>(c.text), c.expected) << c.text;
    testing::expect_round_trip(c.expected);
  }
}

TEST(MonteCarloConfig, Messages) {
  const std::string methods =
      "expected one of `return_bootstrap`, `block_bootstrap`, `trade_bootstrap`";
  // Inserts the method as raw JSON, so the caller supplies any quotes. The required fields around
  // it are valid, which leaves the method as the cause of the error.
  auto with_method = [](const std::string& method) {
    return R"({"n_paths": 1, "initial_capital": 1, "method": )" + method + "}";
  };
  // Arrays of two and three elements both report length 3: absent levels fall back to their
  // default, so the count moves past them and stops at the seed. A null is accepted for the seed
  // but not for store_paths or the levels. In the array form of a method the length counts what
  // follows the type, so block_bootstrap alone has length 0, and surplus elements are refused
  // where the object form ignores surplus keys.
  expect_messages<MonteCarloConfig>({
      {"{}", "missing field `n_paths`"},
      {R"({"n_paths": 1})", "missing field `method`"},
      {R"({"n_paths": 1, "method": {"type": "trade_bootstrap"}})",
       "missing field `initial_capital`"},
      {"[1, {\"type\": \"trade_bootstrap\"}]",
       "invalid length 3, expected struct MonteCarloConfig with 6 elements"},
      {"[1, {\"type\": \"trade_bootstrap\"}, [0.5]]",
       "invalid length 3, expected struct MonteCarloConfig with 6 elements"},
      {"[1, {\"type\": \"trade_bootstrap\"}, [0.5], null]",
       "invalid length 4, expected struct MonteCarloConfig with 6 elements"},
      {"[]", "invalid length 0, expected struct MonteCarloConfig with 6 elements"},
      {"[1, {\"type\": \"trade_bootstrap\"}, [], null, 1, false, 0]", "trailing characters"},
      {R"("x")", "invalid type: string \"x\", expected struct MonteCarloConfig"},
      {R"({"n_paths": 1, "rng_seed": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"n_paths": 1, "rng_seed": 1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"n_paths": 1, "store_paths": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"n_paths": 1, "store_paths": null})", "invalid type: null, expected a boolean"},
      {R"({"n_paths": 1, "confidence_levels": null})", "invalid type: null, expected a sequence"},
      {R"({"n_paths": 1, "confidence_levels": [0.5, "x"]})",
       "invalid type: string \"x\", expected f64"},
      {R"({"n_paths": -1})", "invalid value: integer `-1`, expected usize"},
      {with_method(R"("return_bootstrap")"),
       "invalid type: string \"return_bootstrap\", expected internally tagged enum "
       "MonteCarloMethod"},
      {with_method("null"), "invalid type: null, expected internally tagged enum MonteCarloMethod"},
      {with_method("{}"), "missing field `type`"},
      {with_method("[]"), "missing field `type`"},
      {with_method(R"({"type": 5})"), "invalid type: integer `5`, expected variant identifier"},
      {with_method(R"({"type": "ReturnBootstrap"})"),
       "unknown variant `ReturnBootstrap`, " + methods},
      {with_method(R"({"type": "block_bootstrap"})"), "missing field `block_size`"},
      {with_method(R"({"type": "block_bootstrap", "block_size": -1})"),
       "invalid value: integer `-1`, expected usize"},
      {with_method(R"({"type": "block_bootstrap", "block_size": 2, "block_size": 3})"),
       "duplicate field `block_size`"},
      {with_method(R"({"type": "block_bootstrap", "type": "block_bootstrap"})"),
       "duplicate field `type`"},
      {with_method(R"(["block_bootstrap"])"),
       "invalid length 0, expected struct variant MonteCarloMethod::BlockBootstrap with 1 "
       "element"},
      {with_method(R"(["block_bootstrap", 1, 2])"),
       "invalid length 2, expected 1 element in sequence"},
      {with_method(R"(["trade_bootstrap", 1])"),
       "invalid length 1, expected 0 elements in sequence"},
      {with_method(R"(["return_bootstrap", null])"),
       "invalid length 1, expected 0 elements in sequence"},
  });
}

}  // namespace
}  // namespace kx_core

/*
 * Describes the inputs of walk-forward, two-parameter sweep, stability and Monte Carlo runs as
 * plain structs with a JSON form. Each json_record or json_enum overload is chosen by its Tag type
 * and tells the JSON library how to fill the struct beside it, which the parse functions then
 * return. The order of the fields in a record is also their order in the array form, so moving one
 * changes the accepted input.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kx_common/json/json.h"
#include "kx_common/literal_value.h"
#include "kx_common/result.h"
#include "kx_core/config/param_grid.h"

namespace kx_core {

namespace json = kx_common::json;

// How walk-forward folds are laid out on the run's time range.
enum class WalkForwardMethod : uint8_t { Anchored, Rolling };
// Lists the variants in enumerator order, Anchored then Rolling; keep the two in step.
inline constexpr auto json_enum(json::Tag<WalkForwardMethod>) {
  return json::enumeration("WalkForwardMethod", json::unit_variant("Anchored"),
                           json::unit_variant("Rolling"));
}

// Values out of range (no splits, a train ratio outside (0, 1)) are refused by the tool, not
// by the reader.
struct WalkForwardConfig {
  WalkForwardMethod method = WalkForwardMethod::Anchored;  // first: the array form starts with it
  size_t n_splits = 0;
  double train_ratio = 0.0;
  std::string optimize_metric;  // largest value selects each fold's combination
  ParamGrid param_grid;
  size_t max_parallelism = 0;
  bool operator==(const WalkForwardConfig&) const = default;
};
// No key has a default here, so a text must give all of them, max_parallelism included. The
// initializers in the struct serve only values built in code.
inline auto json_record(json::Tag<WalkForwardConfig>) {
  using C = WalkForwardConfig;
  return json::record<C>(
      "WalkForwardConfig", json::field("method", &C::method),
      json::field("n_splits", &C::n_splits).with_codec<json::UsizeCodec>(),
      json::field("train_ratio", &C::train_ratio),
      json::field("optimize_metric", &C::optimize_metric),
      json::field("param_grid", &C::param_grid),
      json::field("max_parallelism", &C::max_parallelism).with_codec<json::UsizeCodec>());
}

// Two named parameters, each with its own list of values, and one metric. Nothing here requires
// the lists to be non-empty, equally long or free of duplicates.
struct Sweep2dConfig {
  std::string x_param;
  std::vector<kx_common::LiteralValue> x_values;
  std::string y_param;
  std::vector<kx_common::LiteralValue> y_values;
  std::string metric;
  size_t max_parallelism = 0;
  bool operator==(const Sweep2dConfig&) const = default;
};
inline auto json_record(json::Tag<Sweep2dConfig>) {
  using C = Sweep2dConfig;
  return json::record<C>(
      "Sweep2dConfig", json::field("x_param", &C::x_param), json::field("x_values", &C::x_values),
      json::field("y_param", &C::y_param), json::field("y_values", &C::y_values),
      json::field("metric", &C::metric),
      json::field("max_parallelism", &C::max_parallelism).with_codec<json::UsizeCodec>());
}

// The one-parameter counterpart of Sweep2dConfig: a single name with the values to try.
struct StabilityConfig {
  std::string param_name;
  std::vector<kx_common::LiteralValue> values;
  std::string metric;
  size_t max_parallelism = 0;
  bool operator==(const StabilityConfig&) const = default;
};
inline auto json_record(json::Tag<StabilityConfig>) {
  using C = StabilityConfig;
  return json::record<C>(
      "StabilityConfig", json::field("param_name", &C::param_name),
      json::field("values", &C::values), json::field("metric", &C::metric),
      json::field("max_parallelism", &C::max_parallelism).with_codec<json::UsizeCodec>());
}

// Bootstrap methods, tagged by "type" with snake-case tag values.
struct ReturnBootstrap {
  // There are no members to compare, so two values of this type are equal. The variant's own
  // comparison needs this operator on each alternative.
  bool operator==(const ReturnBootstrap&) const = default;
};
struct BlockBootstrap {
  size_t block_size = 0;  // 0 is accepted; the tool then uses blocks of one bar
  bool operator==(const BlockBootstrap&) const = default;
};
struct TradeBootstrap {
  bool operator==(const TradeBootstrap&) const = default;
};
// Only BlockBootstrap needs a record, since the other two methods carry no fields and are told by
// their tag alone. An object with type "block_bootstrap" and block_size 5 becomes a BlockBootstrap
// whose block_size is 5.
inline auto json_record(json::Tag<BlockBootstrap>) {
  return json::record<BlockBootstrap>(
      "BlockBootstrap",
      json::field("block_size", &BlockBootstrap::block_size).with_codec<json::UsizeCodec>());
}
// The alternatives stand in the same order as the variants in json_enum below; add a new method at
// the same position in both.
struct MonteCarloMethod : std::variant<ReturnBootstrap, BlockBootstrap, TradeBootstrap> {
  using variant::variant;
};
inline constexpr auto json_enum(json::Tag<MonteCarloMethod>) {
  return json::tagged_enumeration("MonteCarloMethod", "type",
                                  json::unit_variant("ReturnBootstrap").rename("return_bootstrap"),
                                  json::struct_variant("BlockBootstrap").rename("block_bootstrap"),
                                  json::unit_variant("TradeBootstrap").rename("trade_bootstrap"));
}

// 0.05, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95.
std::vector<double> default_confidence_levels();

struct MonteCarloConfig {
  size_t n_paths = 0;
  // This initializer serves structs built in code; json_record gives method no default, so a text
  // must name one.
  MonteCarloMethod method = ReturnBootstrap{};
  // Comes from the same function as the JSON default, so a struct built in code and a text without
  // the key get equal levels.
  std::vector<double> confidence_levels = default_confidence_levels();
  std::optional<uint64_t> rng_seed;  // none: a fresh random seed
  double initial_capital = 0.0;
  bool store_paths = false;
  // Doubles are compared by value, so a NaN in initial_capital or confidence_levels makes a config
  // unequal even to itself.
  bool operator==(const MonteCarloConfig&) const = default;
};
inline auto json_record(json::Tag<MonteCarloConfig>) {
  using C = MonteCarloConfig;
  // rng_seed has no default in the array form: its element must be present, null for none.
  return json::record<C>(
      "MonteCarloConfig", json::field("n_paths", &C::n_paths).with_codec<json::UsizeCodec>(),
      json::field("method", &C::method),
      json::with_default("confidence_levels", &C::confidence_levels, default_confidence_levels),
      json::field("rng_seed", &C::rng_seed), json::field("initial_capital", &C::initial_capital),
      json::with_default("store_paths", &C::store_paths, false));
}

// The text does not say which configuration it holds, so the caller picks the matching function.
kx_common::Result<WalkForwardConfig> parse_json_walk_forward_config(std::string_view text);
kx_common::Result<Sweep2dConfig> parse_json_sweep2d_config(std::string_view text);
kx_common::Result<StabilityConfig> parse_json_stability_config(std::string_view text);
kx_common::Result<MonteCarloConfig> parse_json_monte_carlo_config(std::string_view text);

}  // namespace kx_core

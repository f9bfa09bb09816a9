#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kx_common/json/json.h"
#include "kx_common/literal_value.h"
#include "kx_common/result.h"
#include "kx_expr/model/expr.h"
#include "kx_expr/model/expr_json.h"

namespace kx_strategy {

using kx_common::LiteralValue;
using kx_expr::Expr;

// One tunable parameter of a strategy.
struct ParamSpec {
  std::string name;  // the same text as its key in StrategyDef::parameters
  LiteralValue default_value;
  std::optional<std::pair<LiteralValue, LiteralValue>> range;  // minimum, then maximum
  std::string description;
};

// Free-text information about a strategy.
struct StrategyMetadata {
  std::optional<std::string> description;
};

// A constraint of a strategy: a bar column it requires, a position cap, or a minimum history.
class StrategyConstraint : public std::variant<std::string, double, uint64_t> {
 public:
  enum class Kind : uint8_t { RequireColumn, MaxAbsPosition, MinHistory };

  using variant::variant;
  static StrategyConstraint require_column(std::string column) {
    return StrategyConstraint(std::in_place_index<0>, std::move(column));
  }
  static StrategyConstraint max_abs_position(double value) {
    return StrategyConstraint(std::in_place_index<1>, value);
  }
  static StrategyConstraint min_history(uint64_t bars) {
    return StrategyConstraint(std::in_place_index<2>, bars);
  }

  Kind kind() const { return static_cast<Kind>(index()); }
  // The payload of the kind held (check kind() first).
  const std::string& column() const { return std::get<0>(*this); }
  double max_abs_position() const { return std::get<1>(*this); }
  uint64_t min_history() const { return std::get<2>(*this); }
};

// A strategy as the user wrote it. The maps are unordered; whoever needs an order sorts the
// names.
struct StrategyDef {
  std::string name;
  std::unordered_map<std::string, Expr> signals;
  Expr position_sizing;
  std::unordered_map<std::string, ParamSpec> parameters;
  std::vector<StrategyConstraint> constraints;
  StrategyMetadata metadata;
};

// Reads one whole strategy text; a reading error is DataError::Json with its position.
kx_common::Result<StrategyDef> parse_json_strategy_def(std::string_view text);

// ---- JSON declarations (read only: a definition is never written back).

inline auto json_record(kx_common::json::Tag<ParamSpec>) {
  namespace json = kx_common::json;
  return json::record<ParamSpec>("ParamSpec", json::field("name", &ParamSpec::name),
                                 json::field("default", &ParamSpec::default_value),
                                 json::field("range", &ParamSpec::range),
                                 json::field("description", &ParamSpec::description));
}

inline auto json_record(kx_common::json::Tag<StrategyMetadata>) {
  namespace json = kx_common::json;
  return json::record<StrategyMetadata>(
      "StrategyMetadata", json::field("description", &StrategyMetadata::description));
}

inline constexpr auto json_enum(kx_common::json::Tag<StrategyConstraint>) {
  namespace json = kx_common::json;
  return json::enumeration("StrategyConstraint", json::newtype_variant("RequireColumn"),
                           json::newtype_variant("MaxAbsPosition"),
                           json::newtype_variant("MinHistory"));
}

inline auto json_record(kx_common::json::Tag<StrategyDef>) {
  namespace json = kx_common::json;
  return json::record<StrategyDef>(
      "StrategyDef", json::field("name", &StrategyDef::name),
      json::field("signals", &StrategyDef::signals),
      json::field("position_sizing", &StrategyDef::position_sizing),
      json::field("parameters", &StrategyDef::parameters),
      json::field("constraints", &StrategyDef::constraints),
      json::field("metadata", &StrategyDef::metadata));
}

}  // namespace kx_strategy

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kx_common/json/json.h"
#include "kx_common/result.h"

namespace kx_core {

namespace json = kx_common::json;

// One strategy of a portfolio. Reading checks form and types only; the portfolio run checks
// the weights and parses `strategy_json`.
struct StrategySlotJson {
  std::string name;           // named by StrategyKillSwitch rules
  std::string strategy_json;  // a whole strategy definition carried as a JSON string
  double weight = 0.0;
  bool operator==(const StrategySlotJson&) const = default;
};
inline auto json_record(json::Tag<StrategySlotJson>) {
  return json::record<StrategySlotJson>(
      "StrategySlotJson", json::field("name", &StrategySlotJson::name),
      json::field("strategy_json", &StrategySlotJson::strategy_json),
      json::field("weight", &StrategySlotJson::weight));
}

// Risk rules, percentages as written (20 means 20 %).
struct MaxDrawdownRule {
  double threshold_pct = 0.0;  // of the whole portfolio
  bool operator==(const MaxDrawdownRule&) const = default;
};
struct StrategyKillSwitchRule {
  std::string strategy;  // slot name
  double max_loss_pct = 0.0;
  bool operator==(const StrategyKillSwitchRule&) const = default;
};
struct MaxGrossExposureRule {
  double max_pct = 0.0;
  bool operator==(const MaxGrossExposureRule&) const = default;
};
struct MaxNetExposureRule {
  double max_pct = 0.0;
  bool operator==(const MaxNetExposureRule&) const = default;
};
inline auto json_record(json::Tag<MaxDrawdownRule>) {
  return json::record<MaxDrawdownRule>(
      "MaxDrawdown", json::field("threshold_pct", &MaxDrawdownRule::threshold_pct));
}
inline auto json_record(json::Tag<StrategyKillSwitchRule>) {
  return json::record<StrategyKillSwitchRule>(
      "StrategyKillSwitch", json::field("strategy", &StrategyKillSwitchRule::strategy),
      json::field("max_loss_pct", &StrategyKillSwitchRule::max_loss_pct));
}
inline auto json_record(json::Tag<MaxGrossExposureRule>) {
  return json::record<MaxGrossExposureRule>("MaxGrossExposure",
                                            json::field("max_pct", &MaxGrossExposureRule::max_pct));
}
inline auto json_record(json::Tag<MaxNetExposureRule>) {
  return json::record<MaxNetExposureRule>("MaxNetExposure",
                                          json::field("max_pct", &MaxNetExposureRule::max_pct));
}

struct RiskRuleJson : std::variant<MaxDrawdownRule, StrategyKillSwitchRule, MaxGrossExposureRule,
                                   MaxNetExposureRule> {
  using variant::variant;
};
// Tagged by "type"; tags match byte for byte, without aliases.
inline constexpr auto json_enum(json::Tag<RiskRuleJson>) {
  return json::tagged_enumeration("RiskRuleJson", "type", json::struct_variant("MaxDrawdown"),
                                  json::struct_variant("StrategyKillSwitch"),
                                  json::struct_variant("MaxGrossExposure"),
                                  json::struct_variant("MaxNetExposure"));
}

struct NoRebalance {
  bool operator==(const NoRebalance&) const = default;
};
struct PeriodicRebalance {
  uint32_t every_n_bars = 0;
  bool operator==(const PeriodicRebalance&) const = default;
};
struct ThresholdRebalance {
  double drift_pct = 0.0;
  bool operator==(const ThresholdRebalance&) const = default;
};
inline auto json_record(json::Tag<PeriodicRebalance>) {
  return json::record<PeriodicRebalance>(
      "Periodic", json::field("every_n_bars", &PeriodicRebalance::every_n_bars));
}
inline auto json_record(json::Tag<ThresholdRebalance>) {
  return json::record<ThresholdRebalance>("Threshold",
                                          json::field("drift_pct", &ThresholdRebalance::drift_pct));
}

struct RebalanceJson : std::variant<NoRebalance, PeriodicRebalance, ThresholdRebalance> {
  using variant::variant;
};
inline constexpr auto json_enum(json::Tag<RebalanceJson>) {
  return json::tagged_enumeration("RebalanceJson", "type", json::unit_variant("None"),
                                  json::struct_variant("Periodic"),
                                  json::struct_variant("Threshold"));
}

// Strategies side by side over one run configuration. Only read, never written back.
struct PortfolioJson {
  std::vector<StrategySlotJson> strategies;
  std::vector<RiskRuleJson> risk_rules;
  RebalanceJson rebalance = NoRebalance{};
  bool operator==(const PortfolioJson&) const = default;
};
inline auto json_record(json::Tag<PortfolioJson>) {
  return json::record<PortfolioJson>(
      "PortfolioJson", json::field("strategies", &PortfolioJson::strategies),
      json::with_default("risk_rules", &PortfolioJson::risk_rules, std::vector<RiskRuleJson>{}),
      json::with_default("rebalance", &PortfolioJson::rebalance, RebalanceJson{NoRebalance{}}));
}

kx_common::Result<PortfolioJson> parse_json_portfolio_json(std::string_view text);

// Rule readers at the reader's position: the whole array or object is taken in, then the tag
// picks the variant. False with the reader's error on failure.
[[nodiscard]] bool deserialize_risk_rule_json(json::Reader& reader, RiskRuleJson& out);
[[nodiscard]] bool deserialize_rebalance_json(json::Reader& reader, RebalanceJson& out);

enum class RiskRuleKind : uint8_t {
  MaxDrawdown,
  StrategyKillSwitch,
  MaxGrossExposure,
  MaxNetExposure
};
// The variant a tag names, byte for byte; an unknown tag is DataError::Json with the
// unknown-variant message.
kx_common::Result<RiskRuleKind> risk_rule_json_variant_from_str(std::string_view tag);

}  // namespace kx_core
